/*
 * Looks up numbered messages in a constant table taken from an included resource and returns their
 * Portuguese or Spanish text. A table built at compile time maps each number to its row, so
 * Procure answers in constant time and gives null for a number outside 1 to 96 or without a row.
 * GetMensagemTraduzida reads IdiomaEspanhol, which stays false, and so Portuguese, until
 * Initialization sets it; Finalization sets it back.
 */
#include "loader/uvtUpdTranslator.h"

#include <array>
#include <string_view>

#include "loader/uvtUpdUtil.h"
#include "rtl/IniFiles.h"
#include "rtl/Language.h"

namespace vt {

std::string CodigoIdioma;
bool IdiomaEspanhol = false;

namespace {

struct TMensagem {
  int numero;
  std::string_view portugues;
  std::string_view espanhol;
};

constexpr TMensagem kMensagens[] = {
#include "resources/MessageTable.inc"
};

constexpr int kPrimeiraMensagem = 1;
constexpr int kUltimaMensagem = 96;

// Index of each number in kMensagens, -1 where the table has no entry (41).
constexpr auto kIndice = [] {
  // Indexed by the message number itself, so it holds 97 slots for numbers up to 96 and slot 0 is
  // never filled.
  std::array<int, kUltimaMensagem + 1> indice{};
  for (int& i : indice) i = -1;
  // If a number appeared twice in the table, the later row would win.
  for (int i = 0; i < static_cast<int>(std::size(kMensagens)); ++i) indice[kMensagens[i].numero] = i;
  return indice;
}();

static_assert(std::size(kMensagens) == 95, "the table holds 1 to 96 except 41");
static_assert(kIndice[41] == -1);

const TMensagem* Procure(int numero) {
  if (numero < kPrimeiraMensagem || numero > kUltimaMensagem) return nullptr;
  int i = kIndice[numero];
  return i < 0 ? nullptr : &kMensagens[i];
}

}  // namespace

std::string GetTextoMensagem(int pnuMensagem, bool pbEspanhol) {
  const TMensagem* mensagem = Procure(pnuMensagem);
  if (mensagem == nullptr) return {};
  return std::string(pbEspanhol ? mensagem->espanhol : mensagem->portugues);
}

std::string GetMensagemTraduzida(int pnuMensagem, const std::vector<rtl::FormatArg>& pArgs) {
  // An unknown number returns the empty text before any formatting, whatever arguments were
  // passed.
  if (Procure(pnuMensagem) == nullptr) return {};
  return rtl::Format(GetTextoMensagem(pnuMensagem, IdiomaEspanhol), pArgs);
}

std::string GetMensagemTraduzida(int pnuMensagem) { return GetMensagemTraduzida(pnuMensagem, {}); }

namespace uvtUpdTranslator {

void Initialization() {
  // Always the vtCFG.ini beside the executable, read before the settings unit may restore it.
  CodigoIdioma.clear();
  try {
    rtl::TIniFile ini(GetDiretorioExecutavel() + "vtCFG.ini");
    // "Lingua" wins; "Idioma" is read only when "Lingua" is missing or blank after trimming.
    CodigoIdioma = rtl::Trim(ini.ReadString("Geral", "Lingua", ""));
    if (CodigoIdioma.empty()) CodigoIdioma = rtl::Trim(ini.ReadString("Geral", "Idioma", ""));
  } catch (const rtl::Exception&) {
    // An unreadable settings file leaves Portuguese, without a report.
    CodigoIdioma.clear();
  }
  // Only the exact code "10" selects Spanish; any other or empty code leaves Portuguese.
  IdiomaEspanhol = CodigoIdioma == "10";
  rtl::SetSpanishTexts(IdiomaEspanhol);
}

void Finalization() {
  CodigoIdioma.clear();
  IdiomaEspanhol = false;
  rtl::SetSpanishTexts(false);
}

}  // namespace uvtUpdTranslator

}  // namespace vt
