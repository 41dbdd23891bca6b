#pragma once
// The loader's request to the application server's newest requirement method, sent as its
// component text, and the workstation's interface addresses that the request names.
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/Component.h"

namespace vt {

class TvtObjDadosRequisito : public rtl::TComponent {
 public:
  std::string ClassName() const override { return "TvtObjDadosRequisito"; }
  // Esquema, CdSistema, CdSistemaGenerico, CdLocalUpdate, Endereco, NomeMaquina,
  // UsuarioMaquina, LocalIP, DeVersaoCliente after the inherited ones; the server reads them in
  // this order.
  std::vector<rtl::TPropInfo> Properties() const override;

  std::string Esquema() const { return FsEsquema; }
  void Esquema(const std::string& pValor) { FsEsquema = pValor; }
  int32_t CdSistema() const { return FnCdSistema; }
  void CdSistema(int32_t pValor) { FnCdSistema = pValor; }
  int32_t CdSistemaGenerico() const { return FnCdSistemaGenerico; }
  void CdSistemaGenerico(int32_t pValor) { FnCdSistemaGenerico = pValor; }
  int32_t CdLocalUpdate() const { return FnCdLocalUpdate; }
  void CdLocalUpdate(int32_t pValor) { FnCdLocalUpdate = pValor; }
  std::string Endereco() const { return FsEndereco; }
  void Endereco(const std::string& pValor) { FsEndereco = pValor; }
  std::string NomeMaquina() const { return FsNomeMaquina; }
  void NomeMaquina(const std::string& pValor) { FsNomeMaquina = pValor; }
  std::string UsuarioMaquina() const { return FsUsuarioMaquina; }
  void UsuarioMaquina(const std::string& pValor) { FsUsuarioMaquina = pValor; }
  std::string LocalIP() const { return FsLocalIP; }
  void LocalIP(const std::string& pValor) { FsLocalIP = pValor; }
  std::string GetDeVersaoCliente() const { return FsDeVersaoCliente; }
  void SetDeVersaoCliente(const std::string& Value) { FsDeVersaoCliente = Value; }

 private:
  int32_t FnCdSistemaGenerico = 0;
  int32_t FnCdLocalUpdate = 0;
  int32_t FnCdSistema = 0;
  std::string FsEsquema;
  std::string FsLocalIP;
  std::string FsEndereco;
  std::string FsNomeMaquina;
  std::string FsUsuarioMaquina;
  std::string FsDeVersaoCliente;
};

// Appends one line "IP=<address>|MASK=<netmask>" + CR LF per network interface other than
// loopback, in the system's order; nothing when there is none.
void GetEnderecosIPMascara(std::string& psEnderecos);

namespace uvtObjDadosRequisito {
// Registers TvtObjDadosRequisito for reading by class name; Finalization removes it.
void Initialization();
void Finalization();
}  // namespace uvtObjDadosRequisito

}  // namespace vt
