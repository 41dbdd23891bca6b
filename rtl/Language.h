#pragma once
// The language of the texts that the program writes itself beside its numbered messages
// (dialogs, prompts, the console's last line, reasons of its own): the language that the numbered
// messages use (loader/uvtUpdTranslator.h chooses it at start-up), Portuguese until then.
#include <string>

namespace rtl {

void SetSpanishTexts(bool spanish);
bool SpanishTexts();

// The text in the chosen language.
std::string InLanguage(const char* portuguese, const char* spanish);

}  // namespace rtl
