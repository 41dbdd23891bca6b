#pragma once
// Numbered messages in Portuguese or Spanish. The language is chosen once, at start-up, from
// section "Geral" of the vtCFG.ini beside the executable.
#include <string>
#include <vector>

#include "rtl/SysUtils.h"

namespace vt {

// Language code read at start-up; empty when none is set.
extern std::string CodigoIdioma;
// True when CodigoIdioma is "10": every message is then given in Spanish.
extern bool IdiomaEspanhol;

// Message n (1 to 96, no 41) in the chosen language, its placeholders (%s text, %d integer)
// filled with the arguments in order. A number outside the table gives the empty text. A missing
// argument or one of the wrong kind raises rtl::EConvertError.
std::string GetMensagemTraduzida(int pnuMensagem, const std::vector<rtl::FormatArg>& pArgs);
// The same with no arguments, for texts without placeholders.
std::string GetMensagemTraduzida(int pnuMensagem);

// The unformatted text of message n in the given language; empty outside the table.
std::string GetTextoMensagem(int pnuMensagem, bool pbEspanhol);

namespace uvtUpdTranslator {
void Initialization();
void Finalization();
}  // namespace uvtUpdTranslator

}  // namespace vt
