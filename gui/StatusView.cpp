/*
 * Chooses the process's user interface and holds the text helpers the views share. CurrentUi
 * returns the interface a ScopedUi installed, otherwise a default built on first use: the
 * platform's windows when OpenPlatformUi returns one, else the console. The free MessageBoxError,
 * ProcessMessages and ReportOutcome forward to it. WrapLabelText splits a text on its own line
 * breaks, cuts each line into breakable parts and packs those parts greedily up to the measured
 * width. FitWrappedLabel shrinks the font until the wrapped lines fit the height.
 */
#include "gui/StatusView.h"

#include <algorithm>

#include "gui/ConsoleUi.h"
#include "gui/PlatformUi.h"
#include "rtl/Language.h"

namespace gui {
namespace {

// Set only by ScopedUi. Nested scopes form a stack through each one's saved previous_, so they
// must end in reverse order.
Ui* installed = nullptr;

Ui& DefaultUi() {
  // Chosen once: a display that answers now is used for the whole run.
  static std::unique_ptr<Ui> ui = []() -> std::unique_ptr<Ui> {
    if (std::unique_ptr<Ui> windows = OpenPlatformUi()) return windows;
    return std::make_unique<ConsoleUi>();
  }();
  return *ui;
}

}  // namespace

CredentialsTexts TextsOf(const CredentialsQuestion& question) {
  CredentialsTexts texts;
  if (question.proxy) {
    texts.caption = rtl::InLanguage("Autenticação no proxy", "Autenticación en el proxy");
    texts.question = rtl::InLanguage("O proxy pede um usuário e uma senha para acessar ",
                                     "El proxy pide un usuario y una contraseña para acceder a ");
  } else {
    texts.caption = rtl::InLanguage("Autenticação no servidor", "Autenticación en el servidor");
    texts.question = rtl::InLanguage("O servidor pede um usuário e uma senha para ",
                                     "El servidor pide un usuario y una contraseña para ");
  }
  texts.question += question.address;
  texts.user_name = rtl::InLanguage("Usuário:", "Usuario:");
  texts.password = rtl::InLanguage("Senha:", "Contraseña:");
  texts.cancel = "Cancelar";
  return texts;
}

// The base interface has nobody to ask, so every request is cancelled.
std::optional<Credentials> Ui::AskCredentials(const CredentialsQuestion&) { return std::nullopt; }

void Ui::ReportOutcome(const std::string&) {}

Ui& CurrentUi() { return installed != nullptr ? *installed : DefaultUi(); }

ScopedUi::ScopedUi(Ui& ui) : previous_(installed) { installed = &ui; }
ScopedUi::~ScopedUi() { installed = previous_; }

void MessageBoxError(const std::string& caption, const std::string& text) {
  CurrentUi().ShowError(caption, text);
}

void ProcessMessages() { CurrentUi().ProcessMessages(); }

void ReportOutcome(const std::string& text) { CurrentUi().ReportOutcome(text); }

std::string WithLfLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // CR LF counts as one break because the LF after a CR is skipped; for example "a\r\nb\rc"
      // gives "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// The parts of a line between its break opportunities, each with what ends it (its blanks, or its
// run of separators).
std::vector<std::string> BreakableParts(const std::string& line) {
  // Each part ends after a run of blanks or a run of separators, and a blank followed by a
  // separator ends two parts. For example, "x/y z" gives "x/", "y ", "z", and "a  //b" gives "a
  // ", "//", "b".
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i < line.size(); ++i) {
    part.push_back(line[i]);
    const bool next_continues_run =
        i + 1 < line.size() && ((IsBlank(line[i]) && IsBlank(line[i + 1])) ||
                                (IsPathSeparator(line[i]) && IsPathSeparator(line[i + 1])));
    if ((IsBlank(line[i]) || IsPathSeparator(line[i])) && !next_continues_run) {
      parts.push_back(std::move(part));
      part.clear();
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

std::string WithoutTrailingBlanks(std::string text) {
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
  return text;
}

// Length of the UTF-8 sequence that starts at text[i].
std::size_t CodePointLength(const std::string& text, std::size_t i) {
  // Counts the lead byte plus the continuation bytes (10xxxxxx) after it, stopping at the text's
  // end, so a truncated sequence comes out shorter.
  std::size_t n = 1;
  while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

std::vector<std::string> WrapLabelText(const std::string& text, int width, int font_px, const TextMetrics& metrics) {
  // Trailing blanks are left out of the measure, so a blank that ends a line never pushes it past
  // the width.
  const auto fits = [&](const std::string& line) { return metrics.width(font_px, WithoutTrailingBlanks(line)) <= width; };
  std::vector<std::string> lines;
  const std::string all = WithLfLineBreaks(text);
  std::size_t start = 0;
  for (;;) {
    // When no LF follows, find returns npos and min turns it into the text size, so the last line
    // is taken too.
    const std::size_t end = std::min(all.find('\n', start), all.size());
    std::string line;
    for (const std::string& part : BreakableParts(all.substr(start, end - start))) {
      if (fits(line + part)) {
        line += part;
        continue;
      }
      // A part that does not fit closes the current line. The character loop below then refills it
      // with the part, splitting only if the part alone is too wide.
      if (!line.empty()) lines.push_back(WithoutTrailingBlanks(line));
      line.clear();
      // A part wider than the label: as many characters as fit on each line.
      for (std::size_t i = 0; i < part.size();) {
        const std::size_t n = CodePointLength(part, i);
        const std::string next = part.substr(i, n);
        // A line always takes at least one character, even one wider than the label, so the loop
        // always advances.
        if (!line.empty() && !fits(line + next)) {
          lines.push_back(WithoutTrailingBlanks(line));
          line.clear();
        }
        line += next;
        i += n;
      }
    }
    // Every source line yields at least one line, so an empty text or an empty line between breaks
    // gives an empty line.
    lines.push_back(WithoutTrailingBlanks(line));
    if (end >= all.size()) break;
    start = end + 1;
  }
  return lines;
}

std::string WrappedLabel::Text() const {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
  return text;
}

WrappedLabel FitWrappedLabel(const std::string& text, int width, int height, int font_px, const TextMetrics& metrics) {
  WrappedLabel label;
  label.font_px = font_px;
  label.lines = WrapLabelText(text, width, font_px, metrics);
  // Each smaller font is rewrapped and measured again. At kSmallestLabelFontPx the loop stops even
  // if the lines still overflow the height.
  while (label.font_px > kSmallestLabelFontPx &&
         static_cast<int>(label.lines.size()) * metrics.line_height(label.font_px) > height) {
    --label.font_px;
    label.lines = WrapLabelText(text, width, label.font_px, metrics);
  }
  return label;
}

}  // namespace gui
