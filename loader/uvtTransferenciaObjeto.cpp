/*
 * Converts components to component text and back through the rtl streaming functions, and
 * registers the class so that text can name it. The instance AsString runs the validation event
 * before writing its own text, while the static overloads convert any component without
 * validation. Files are written as one atomic replace and read into the existing object.
 */
#include "loader/uvtTransferenciaObjeto.h"

#include "os/files.h"
#include "os/os.h"
#include "rtl/SysUtils.h"

namespace vt {

std::string TvtTransferenciaObjeto::ComponenteParaTexto(const rtl::TComponent& Value) {
  return rtl::ComponentToText(Value);
}

std::unique_ptr<rtl::TComponent> TvtTransferenciaObjeto::TextoParaComponente(const std::string& Value) {
  return rtl::TextToComponent(Value);
}

std::string TvtTransferenciaObjeto::AsString(const rtl::TComponent& Value) { return ComponenteParaTexto(Value); }

void TvtTransferenciaObjeto::ValideDados(bool& pbDadosValidos, std::string& psMsgValidarDados) {
  // The caller starts pbDadosValidos as true, so with no handler set the data always passes.
  if (FOnVtValidarDados) FOnVtValidarDados(*this, pbDadosValidos, psMsgValidarDados);
  // A refusal without a message lets the data through: only a stated reason stops it.
  if (!pbDadosValidos && !rtl::Trim(psMsgValidarDados).empty())
    throw EMsgDadosInvalidosParaTransferencia(psMsgValidarDados);
}

std::string TvtTransferenciaObjeto::AsString() {
  bool bDadosValidos = true;
  std::string sMsg;
  ValideDados(bDadosValidos, sMsg);
  return ComponenteParaTexto(*this);
}

std::unique_ptr<TvtTransferenciaObjeto> TvtTransferenciaObjeto::AsComponent(const std::string& Value) {
  std::unique_ptr<rtl::TComponent> componente = TextoParaComponente(Value);
  // The cast is checked before ownership moves: on failure the unique_ptr still owns the object
  // and frees it as the exception leaves.
  auto* objeto = dynamic_cast<TvtTransferenciaObjeto*>(componente.get());
  if (objeto == nullptr) throw rtl::EInvalidCast("Invalid class typecast");
  componente.release();
  return std::unique_ptr<TvtTransferenciaObjeto>(objeto);
}

std::unique_ptr<rtl::TComponent> TvtTransferenciaObjeto::AsComponentEx(const std::string& Value) {
  return TextoParaComponente(Value);
}

void TvtTransferenciaObjeto::SaveToFile(const std::string& FileName) {
  // The whole text is built before the write begins, so a streaming error throws before the file
  // is touched.
  const os::Status status = os::Current().Files().WriteFileAtomic(FileName, ComponenteParaTexto(*this));
  if (!status) throw rtl::EFCreateError(rtl::Format("Cannot create file \"%s\". %s", {FileName, status.Message()}));
}

void TvtTransferenciaObjeto::LoadFromFile(const std::string& FileName) {
  os::FileSystem& files = os::Current().Files();
  // The existence check comes first, so a missing file raises the user-facing
  // EArquivoNaoEncontrado rather than a generic open error.
  if (!files.FileExists(FileName))
    throw EArquivoNaoEncontrado(rtl::Format("Não foi possível localizar o %s.", {FileName}));
  const os::Result<std::string> texto = files.ReadFile(FileName);
  if (!texto) throw rtl::EFOpenError(rtl::Format("Cannot open file \"%s\". %s", {FileName, texto.Message()}));
  // The text is read into this object; no new object is created.
  rtl::ReadComponentText(texto.Value(), *this);
}

namespace uvtTransferenciaObjeto {

void Initialization() {
  rtl::RegisterClass("TvtTransferenciaObjeto", [] { return std::make_unique<TvtTransferenciaObjeto>(); });
}

void Finalization() { rtl::UnRegisterClass("TvtTransferenciaObjeto"); }

}  // namespace uvtTransferenciaObjeto

}  // namespace vt
