// Loading a semicolon table from arbitrary file bytes: every record and field is read, a record is
// edited, and a save followed by a load gives the same table back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "loader/uvtUpdUnidades.h"
#include "loader/verification/uvtUpdDadosHistorico.h"
#include "loader/verification/uvtUpdDadosRequisitos.h"
#include "os/fake/FakeOs.h"
#include "os/os.h"

namespace {

constexpr char kArquivo[] = "C:\\App\\log\\vtExec.req";

os::fake::FakeOs& Fake() {
  static os::fake::FakeOs* fake = [] {
    auto* f = new os::fake::FakeOs();  // lives for the whole run, with the units started
    f->files.AddDirectory("C:\\App\\log");
    static os::ScopedOs scoped(f->Services());
    static vt::TvtUpdUnidades unidades;
    return f;
  }();
  return *fake;
}

void Exercite(vt::TvtUpdDBFlatFile& tabela, const std::string& bytes) {
  Fake().files.AddFile(kArquivo, bytes);
  if (!tabela.LoadFromFile(kArquivo)) std::abort();
  int registros = 0;
  for (tabela.First(); !tabela.Eof(); tabela.Next()) {
    for (const auto& campo : tabela.Campos()) {
      const std::string valor = tabela.GetFieldValue(campo);
      if (valor.find(';') != std::string::npos) std::abort();
    }
    ++registros;
  }
  if (registros != tabela.RecordCount()) std::abort();

  if (!tabela.IsEmpty()) {
    tabela.Last();
    tabela.Edit();
    tabela.SetFieldValue(tabela.Campos().front(), " a;b ");
    tabela.Post();
    if (tabela.GetFieldValueOnIndex(0) != "ab") std::abort();
  }
  tabela.Insert();
  tabela.Post();

  const std::string antes = tabela.Data();
  tabela.SaveToFile(kArquivo);
  if (!tabela.LoadFromFile(kArquivo)) std::abort();
  if (tabela.Data() != antes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  vt::TvtUpdDadosRequisitos requisitos(5060);
  Exercite(requisitos, bytes);
  vt::TvtUpdDadosHistorico historico;
  Exercite(historico, bytes);
  return 0;
}
