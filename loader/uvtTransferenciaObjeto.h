#pragma once
// Components turned into their component text and back, for exchanges with the application
// server, and kept in files.
#include <functional>
#include <memory>
#include <string>

#include "rtl/Component.h"
#include "rtl/Dispatch.h"
#include "rtl/Exception.h"

namespace vt {

// A message meant for the user of the client.
RTL_DECLARE_EXCEPTION(EMsgAvisoCliente, rtl::Exception);
RTL_DECLARE_EXCEPTION(EMsgDadosInvalidosParaTransferencia, EMsgAvisoCliente);
RTL_DECLARE_EXCEPTION(EArquivoNaoEncontrado, EMsgAvisoCliente);

// {C06E2C7A-092F-4210-89BE-80F0C19AF9CA}
constexpr rtl::GUID IID_IvtTransferenciaObjeto{
    0xC06E2C7A, 0x092F, 0x4210, {0x89, 0xBE, 0x80, 0xF0, 0xC1, 0x9A, 0xF9, 0xCA}};

class IvtTransferenciaObjeto {
 public:
  virtual ~IvtTransferenciaObjeto() = default;
  virtual std::string AsString() = 0;
};

class TvtTransferenciaObjeto;

// Called before the object is written: clearing pbDadosValidos with a message refuses it.
using TOnVtValidarDados =
    std::function<void(TvtTransferenciaObjeto& Sender, bool& pbDadosValidos, std::string& sMsgValidarDados)>;

class TvtTransferenciaObjeto : public rtl::TComponent, public IvtTransferenciaObjeto {
 public:
  std::string ClassName() const override { return "TvtTransferenciaObjeto"; }

  // The component text of Value.
  static std::string AsString(const rtl::TComponent& Value);
  // Validation (OnVtValidarDados), then the object's own component text; a refusal with a
  // message raises EMsgDadosInvalidosParaTransferencia and nothing is written.
  std::string AsString() override;
  // A new object of the class the text names, which must be this class or derive from it
  // (rtl::EInvalidCast "Invalid class typecast" otherwise).
  static std::unique_ptr<TvtTransferenciaObjeto> AsComponent(const std::string& Value);
  // A new object of whatever registered class the text names.
  static std::unique_ptr<rtl::TComponent> AsComponentEx(const std::string& Value);

  // The file holds the object's component text (ASCII, CR LF); it is replaced atomically.
  // rtl::EFCreateError when it cannot be written.
  void SaveToFile(const std::string& FileName);
  // EArquivoNaoEncontrado "Não foi possível localizar o %s." for a missing file; the platform's
  // read and parse errors for a damaged one, which leave the object unchanged.
  void LoadFromFile(const std::string& FileName);

  const TOnVtValidarDados& OnVtValidarDados() const { return FOnVtValidarDados; }
  void OnVtValidarDados(TOnVtValidarDados pEvento) { FOnVtValidarDados = std::move(pEvento); }

 private:
  void ValideDados(bool& pbDadosValidos, std::string& psMsgValidarDados);
  static std::string ComponenteParaTexto(const rtl::TComponent& Value);
  static std::unique_ptr<rtl::TComponent> TextoParaComponente(const std::string& Value);

  TOnVtValidarDados FOnVtValidarDados;
};

namespace uvtTransferenciaObjeto {
// Registers TvtTransferenciaObjeto for reading by class name; Finalization removes it.
void Initialization();
void Finalization();
}  // namespace uvtTransferenciaObjeto

}  // namespace vt
