// The transfer class: validation before writing, typed reading by class name, and the file form.
#include "loader/uvtTransferenciaObjeto.h"

#include <gtest/gtest.h>

#include "loader/uvtObjDadosRequisito.h"
#include "tests/loader/LoaderFixture.h"

namespace vt {
namespace {

// A transfer object with data of its own, as the server's side derives them.
class TMensagem : public TvtTransferenciaObjeto {
 public:
  // ClassName is the name written after "object" and the key the fixture registers. AsComponent
  // finds the class by this name to rebuild the object.
  std::string ClassName() const override { return "TMensagem"; }
  // Starting from the base class's list keeps its properties written and read, with Texto added
  // after them.
  std::vector<rtl::TPropInfo> Properties() const override {
    auto p = TvtTransferenciaObjeto::Properties();
    // The getter and setter overloads share one name. StringProperty's parameter types pick each
    // one out of &TMensagem::Texto.
    p.push_back(rtl::StringProperty<TMensagem>("Texto", &TMensagem::Texto, &TMensagem::Texto));
    return p;
  }
  std::string Texto() const { return texto_; }
  void Texto(const std::string& v) { texto_ = v; }

 private:
  std::string texto_;
};

// Registering TMensagem lets text naming it be turned back into an object. The destructor
// unregisters it so that later tests do not see it.
class Transferencia : public testing::LoaderFixture {
 protected:
  Transferencia() {
    Start();
    rtl::RegisterClass("TMensagem", [] { return std::make_unique<TMensagem>(); });
  }
  ~Transferencia() override { rtl::UnRegisterClass("TMensagem"); }
};

// The handler runs on each instance AsString. Writing is refused only when it clears
// pbDadosValidos and also leaves a message that is not blank.
TEST_F(Transferencia, ValidationRefusesOnlyWithAMessage) {
  TMensagem m;
  m.Texto("x");
  bool seen_valid = false;
  // The "?" start value lets the later check prove that the handler ran and was given an empty
  // message.
  std::string seen_message = "?";
  bool valid = true;
  std::string message;
  // The lambda captures by reference, so changing valid and message between calls changes the
  // handler's answer on the next AsString.
  m.OnVtValidarDados([&](TvtTransferenciaObjeto& sender, bool& pbDadosValidos, std::string& sMsg) {
    EXPECT_EQ(&sender, &m);
    seen_valid = pbDadosValidos;
    seen_message = sMsg;
    pbDadosValidos = valid;
    sMsg = message;
  });
  // The written form uses CRLF line ends, indents each property by two spaces and quotes strings.
  EXPECT_EQ(m.AsString(), "object TMensagem\r\n  Texto = 'x'\r\nend\r\n");
  EXPECT_TRUE(seen_valid);
  EXPECT_EQ(seen_message, "");

  valid = false;
  message = " \t ";  // refused without a reason: written all the same
  EXPECT_EQ(m.AsString(), "object TMensagem\r\n  Texto = 'x'\r\nend\r\n");

  // A refusal with a real reason throws, carrying that reason as the exception's message.
  message = "Texto obrigatório";
  try {
    m.AsString();
    ADD_FAILURE();
  } catch (const EMsgDadosInvalidosParaTransferencia& e) {
    EXPECT_EQ(e.Message(), "Texto obrigatório");
    EXPECT_EQ(e.ClassName(), "EMsgDadosInvalidosParaTransferencia");
  }
  // The class form writes without asking.
  EXPECT_EQ(TvtTransferenciaObjeto::AsString(m), "object TMensagem\r\n  Texto = 'x'\r\nend\r\n");
}

TEST_F(Transferencia, ReadingByClassName) {
  auto m = TvtTransferenciaObjeto::AsComponent("object TMensagem\r\n  Texto = 'ol'#225\r\nend\r\n");
  ASSERT_EQ(m->ClassName(), "TMensagem");
  // The #225 character code in the text is read back as a two-byte UTF-8 sequence.
  EXPECT_EQ(static_cast<TMensagem&>(*m).Texto(), "ol\xC3\xA1");

  // The request class is registered at start-up but is no transfer object.
  const std::string pedido = "object TvtObjDadosRequisito\r\n  CdSistema = 12\r\n  LocalIP = '10.1.2.3'\r\nend\r\n";
  // AsComponent throws EInvalidCast for a registered class that is not a transfer object.
  // AsComponentEx accepts any registered class.
  EXPECT_THROW(TvtTransferenciaObjeto::AsComponent(pedido), rtl::EInvalidCast);
  auto c = TvtTransferenciaObjeto::AsComponentEx(pedido);
  auto* r = dynamic_cast<TvtObjDadosRequisito*>(c.get());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->CdSistema(), 12);
  EXPECT_EQ(r->LocalIP(), "10.1.2.3");
  // Properties missing from the text are still written, holding 0.
  EXPECT_EQ(TvtTransferenciaObjeto::AsString(*r),
            "object TvtObjDadosRequisito\r\n  CdSistema = 12\r\n  CdSistemaGenerico = 0\r\n"
            "  CdLocalUpdate = 0\r\n  LocalIP = '10.1.2.3'\r\nend\r\n");

  EXPECT_NO_THROW(TvtTransferenciaObjeto::AsComponent("object TvtTransferenciaObjeto\r\nend\r\n"));
  Stop();  // the registrations end with the units
  // After Stop the lookup finds no class, so it throws EClassNotFound instead of EInvalidCast.
  EXPECT_THROW(TvtTransferenciaObjeto::AsComponentEx(pedido), rtl::EClassNotFound);
}

TEST_F(Transferencia, FileRoundTrip) {
  TMensagem m;
  m.Texto("linha 1\r\nlinha 2");
  fake_.files.AddDirectory("C:\\Dados");
  m.SaveToFile("C:\\Dados\\msg.dfm");
  // The line break inside the string is written as #13#10 between quoted pieces.
  EXPECT_EQ(fake_.files.Content("C:\\Dados\\msg.dfm"), "object TMensagem\r\n  Texto = 'linha 1'#13#10'linha 2'\r\nend\r\n");
  TMensagem back;
  // The fake file system matches paths in any letter case.
  back.LoadFromFile("c:\\dados\\MSG.DFM");
  EXPECT_EQ(back.Texto(), "linha 1\r\nlinha 2");
}

TEST_F(Transferencia, FileFailures) {
  TMensagem m;
  m.Texto("antes");
  try {
    m.LoadFromFile("C:\\Dados\\falta.dfm");
    ADD_FAILURE();
  } catch (const EArquivoNaoEncontrado& e) {
    EXPECT_EQ(e.Message(), "Não foi possível localizar o C:\\Dados\\falta.dfm.");
  }
  fake_.files.AddFile("C:\\Dados\\ruim.dfm", "object TMensagem\r\n  Texto = 'depois'\r\n  Outro = 1\r\nend\r\n");
  // An unknown property fails the read with EReadError, even though Texto came before it.
  EXPECT_THROW(m.LoadFromFile("C:\\Dados\\ruim.dfm"), rtl::EReadError);
  fake_.files.AddFile("C:\\Dados\\ruim.dfm", "object TMensagem\r\n  Texto = 'depois\r\nend\r\n");
  EXPECT_THROW(m.LoadFromFile("C:\\Dados\\ruim.dfm"), rtl::EParserError);
  // Both failed loads left Texto as it was, including the one whose first property was valid.
  EXPECT_EQ(m.Texto(), "antes");

  // The folder exists, so the save fails at the injected write and not on a missing folder.
  fake_.files.AddDirectory("C:\\Dados");
  fake_.files.FailOn(os::fake::FileOp::kWrite, "C:\\Dados\\msg.dfm", 13);
  EXPECT_THROW(m.SaveToFile("C:\\Dados\\msg.dfm"), rtl::EFCreateError);
}

}  // namespace
}  // namespace vt
