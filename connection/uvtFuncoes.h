#pragma once
// Field helpers for separator-delimited lines of text, and host information (names, addresses,
// interfaces, user, executable version). No routine raises for a failed query: it answers with
// an empty text.
//
// Field helpers count characters as UTF-16 code units and compare exactly. They work on the
// UTF-8 bytes directly: a valid UTF-8 separator matches a valid UTF-8 text exactly where its
// UTF-16 form would match the text's UTF-16 form, so the fields are the same.
#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {
class TStringList;
}

namespace vt {

// The text with every occurrence of the character removed.
std::string RemoverCaractere(std::string_view psTexto, char16_t pcCaractere);
// Field pnCampo (counted from 1), untrimmed; empty when it does not exist, for pnCampo <= 0 and
// for an empty separator.
std::string PegarCampo(std::string_view psTexto, std::string_view psSeparador, int32_t pnCampo);
// Separator occurrences + 1 (an empty text has one field); 0 for an empty separator.
int32_t ContarCampos(std::string_view psTexto, std::string_view psSeparador);
// Appends every field, in order, to the list (which is not cleared first).
void SepararCampos(std::string_view psTexto, std::string_view psSeparador, rtl::TStringList& poLista);

// The IPv4 interfaces as one line, each entry
// "(IP=a, Mask=m, Broadcast=b, Status=UP|DOWN, Broadcasts=YES|NOT, Interface=LOOPBACK|NETWORK);"
// Loopback entries only with pbIncluirLoopback.
std::string PegarInterfacesRede(bool pbIncluirLoopback);
// The host name as configured.
std::string PegarNomeComputador();
// The first IPv4 address that the lookup of the host name gives, dotted decimal.
std::string PegarIPLocal();
// The official name that the same lookup gives.
std::string PegarNomeHost();
// The name of the user the process runs for.
std::string PegarUsuarioRede();
// The file's four-part version, "5.0.6.0".
std::string PegarVersaoArquivo(const std::string& psArquivo);

}  // namespace vt
