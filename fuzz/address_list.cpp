// Address texts as the settings file and the balancer give them: loaded as a list, added one by
// one, filtered by kind and stripped of their prefix. No crash, and the invariants hold: a kind's
// filter gives its entries each ended by CR LF, an added entry is never blank and holds its
// kind's prefix, and removing a prefix only ever takes a leading part away.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connection/uvtConexaoGenericaUtils.h"
#include "connection/uvtEnderecos.h"
#include "rtl/SysUtils.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using vt::TvtConexaoGenericaUtils;
  using vt::TvtTipoConexao;

  vt::TvtListaEnderecos loaded;
  loaded.SetText(text);
  for (const std::string& filtered :
       {loaded.FiltrarListaEnderecosPorIP(), loaded.FiltrarListaEnderecosPorIPS(), loaded.FiltrarListaEnderecosPorURL()}) {
    Check(filtered.empty() || EndsWith(filtered, "\r\n"));
  }

  vt::TvtListaEnderecos added;
  const TvtTipoConexao kinds[] = {TvtTipoConexao::Socket, TvtTipoConexao::SocketCriptografado, TvtTipoConexao::HTTP};
  for (int i = 0; i < loaded.Count() && i < 64; ++i) {
    const std::string& line = loaded[i];
    const TvtTipoConexao kind = kinds[i % 3];
    const int before = added.Count();
    added.AddEndereco(line, kind);
    Check(added.Count() == before || added.Count() == before + 1);
    if (added.Count() == before + 1) {
      const std::string& entry = added[before];
      Check(!rtl::Trim(entry).empty());
      Check(rtl::AnsiUpperCase(entry).find(vt::PrefixoTipoConexao(kind)) != std::string::npos);
      Check(EndsWith(entry, line));
    }
    const std::string without = TvtConexaoGenericaUtils::RetirarPrefixoEndereco(line);
    Check(EndsWith(line, without) && line.size() - without.size() <= 8);

    Check(TvtConexaoGenericaUtils::GetStringFromList(text, i) == line);
  }
  Check(TvtConexaoGenericaUtils::GetStringFromList(text, loaded.Count()).empty());
  const std::string one_line = TvtConexaoGenericaUtils::ReplaceBreakLine(text);
  Check(one_line.find("\r\n") == std::string::npos);
  return 0;
}
