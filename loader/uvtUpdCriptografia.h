#pragma once
// Unscrambling of the update-location password that a requirement record carries (deSenha):
// 20 bytes of the ANSI code page, key subtracted byte by byte, then each group of four reversed.
// Texts are UTF-8 here; the byte steps convert to and from Windows-1252.
// The key is the one the application server scrambles the passwords with.
#include <cstdint>
#include <string>
#include <string_view>

namespace vt {

// The key in force; set by DefinaChave (the unit's start-up), cleared by its shutdown.
const std::string& ChaveCriptografia();

// ChaveCriptografia := the key padded with blanks to 20 characters.
void DefinaChave(std::string_view psChave);
// The text with blanks appended until it has at least pnTamanho characters (UTF-16 units).
std::string CompleteComEspacos(std::string_view psTexto, uint8_t pnTamanho);
// The 20 bytes of the text minus the key, modulo 256; empty for a blank text. A position past
// the end of a shorter text gives a blank.
std::string SubtraiaChave(std::string_view psTexto);
// The text padded to 20 characters with each group of four reversed; 20 characters.
std::string InvertaBlocosDeQuatro(std::string_view psTexto);
// The plain password of a scrambled one, without leading and trailing blanks and control
// characters; empty for a blank one.
std::string Descriptografe(std::string_view psSenha);

namespace uvtUpdCriptografia {
void Initialization();
void Finalization();
}  // namespace uvtUpdCriptografia

}  // namespace vt
