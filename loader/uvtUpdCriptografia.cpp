/*
 * Unscrambles passwords in three steps: subtracts a blank-padded 20-character key byte by byte in
 * the ANSI code page, reverses each group of four characters, then trims the result. The key is a
 * process-wide string, set from a built-in constant at start-up and cleared at shutdown.
 */
#include "loader/uvtUpdCriptografia.h"

#include "rtl/Encoding.h"
#include "rtl/SysUtils.h"
#include "rtl/Utf.h"

namespace vt {
namespace {

constexpr size_t kTamanhoSenha = 20;
// The application server scrambles passwords with this key.
constexpr char kChavePadrao[] = "m3kqzp8wcxh2anvdoue5";

std::string g_chave;

}  // namespace

const std::string& ChaveCriptografia() { return g_chave; }

void DefinaChave(std::string_view psChave) { g_chave = CompleteComEspacos(psChave, kTamanhoSenha); }

std::string CompleteComEspacos(std::string_view psTexto, uint8_t pnTamanho) {
  std::string resultado(psTexto);
  // Length counts UTF-16 units, not bytes, so a two-byte UTF-8 'ã' counts as one; 'ab' padded to 4
  // gives 'ab  '.
  const size_t tamanho = rtl::Utf16Length(psTexto);
  if (tamanho < pnTamanho) resultado.append(pnTamanho - tamanho, ' ');
  return resultado;
}

std::string SubtraiaChave(std::string_view psTexto) {
  if (rtl::Trim(psTexto).empty()) return {};
  const std::string a = rtl::Utf8ToAnsi(psTexto);
  const std::string k = rtl::Utf8ToAnsi(g_chave);
  std::string r(kTamanhoSenha, ' ');
  // Result bytes past the end of the text stay blank, and key positions past the key's end count
  // as blanks. Text byte 0x61 minus key byte 0x62 wraps to 0xFF.
  for (size_t i = 0; i < kTamanhoSenha && i < a.size(); ++i) {
    const auto byte_a = static_cast<unsigned char>(a[i]);
    const auto byte_k = static_cast<unsigned char>(i < k.size() ? k[i] : ' ');
    r[i] = static_cast<char>(static_cast<unsigned char>(byte_a - byte_k));
  }
  return rtl::AnsiToUtf8(r);
}

std::string InvertaBlocosDeQuatro(std::string_view psTexto) {
  const std::u16string t = rtl::Utf8ToUtf16(CompleteComEspacos(psTexto, kTamanhoSenha));
  std::u16string r;
  r.reserve(kTamanhoSenha);
  for (size_t inicio = 0; inicio < kTamanhoSenha; inicio += 4) {
    // k runs 3, 2, 1, 0, so 'abcdefgh' becomes 'dcbahgfe'; padding first makes sure indexes up to
    // 19 exist.
    for (size_t k = 4; k-- > 0;) r += t[inicio + k];
  }
  return rtl::Utf16ToUtf8(r);
}

std::string Descriptografe(std::string_view psSenha) {
  return rtl::Trim(InvertaBlocosDeQuatro(SubtraiaChave(psSenha)));
}

void uvtUpdCriptografia::Initialization() { DefinaChave(kChavePadrao); }

void uvtUpdCriptografia::Finalization() { g_chave.clear(); }

}  // namespace vt
