/*
 * Describes the requirement request to the component streaming layer by listing its published
 * properties. It also builds a CR LF list of each network interface's address and mask from the
 * platform's interface text. It registers the class by name, so component text that names it can
 * be read back into a new object.
 */
#include "loader/uvtObjDadosRequisito.h"

#include <memory>

#include "connection/uvtFuncoes.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

namespace vt {

std::vector<rtl::TPropInfo> TvtObjDadosRequisito::Properties() const {
  using T = TvtObjDadosRequisito;
  std::vector<rtl::TPropInfo> p = TComponent::Properties();
  p.push_back(rtl::StringProperty<T>("Esquema", &T::Esquema, &T::Esquema));
  p.push_back(rtl::IntegerProperty<T>("CdSistema", &T::CdSistema, &T::CdSistema));
  p.push_back(rtl::IntegerProperty<T>("CdSistemaGenerico", &T::CdSistemaGenerico, &T::CdSistemaGenerico));
  p.push_back(rtl::IntegerProperty<T>("CdLocalUpdate", &T::CdLocalUpdate, &T::CdLocalUpdate));
  p.push_back(rtl::StringProperty<T>("Endereco", &T::Endereco, &T::Endereco));
  p.push_back(rtl::StringProperty<T>("NomeMaquina", &T::NomeMaquina, &T::NomeMaquina));
  p.push_back(rtl::StringProperty<T>("UsuarioMaquina", &T::UsuarioMaquina, &T::UsuarioMaquina));
  p.push_back(rtl::StringProperty<T>("LocalIP", &T::LocalIP, &T::LocalIP));
  // This pair uses Get/Set names instead of overloads; both forms bind as getter and setter alike.
  p.push_back(rtl::StringProperty<T>("DeVersaoCliente", &T::GetDeVersaoCliente, &T::SetDeVersaoCliente));
  return p;
}

void GetEnderecosIPMascara(std::string& psEnderecos) {
  // The list reads "(IP=a, Mask=m, Broadcast=b, ...);" per interface; blanks mean nothing in it.
  const std::string sInterfaces = RemoverCaractere(PegarInterfacesRede(false), u' ');
  rtl::TStringList oInterfaces;
  SepararCampos(sInterfaces, ";", oInterfaces);
  // Each entry loses one parenthesis at each end, and an entry left empty, such as the one after
  // the final ';', adds no line.
  for (const std::string& sEntrada : oInterfaces) {
    std::string sCorpo = sEntrada;
    if (!sCorpo.empty() && sCorpo.front() == '(') sCorpo.erase(0, 1);
    if (!sCorpo.empty() && sCorpo.back() == ')') sCorpo.pop_back();
    if (sCorpo.empty()) continue;
    rtl::TStringList oCampos;
    SepararCampos(sCorpo, ",", oCampos);
    psEnderecos += rtl::Format("IP=%s|MASK=%s", {oCampos.Values("IP"), oCampos.Values("Mask")}) + "\r\n";
  }
}

namespace uvtObjDadosRequisito {

void Initialization() {
  rtl::RegisterClass("TvtObjDadosRequisito", [] { return std::make_unique<TvtObjDadosRequisito>(); });
}

void Finalization() { rtl::UnRegisterClass("TvtObjDadosRequisito"); }

}  // namespace uvtObjDadosRequisito

}  // namespace vt
