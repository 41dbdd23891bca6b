// The line breaks of window texts as both views print and draw them, and how a word-wrapped
// label breaks its lines and fits its height.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/StatusView.h"

namespace {

TEST(WindowText, EveryKindOfLineBreakBecomesOneLf) {
  const struct {
    std::string text;
    std::string lines;
  } cases[] = {
      {"", ""},
      {"a\r\nb", "a\nb"},
      {"a\rb", "a\nb"},  // the task line's own break after a failure
      {"a\nb", "a\nb"},
      {"a\r\n", "a\n"},
      {"a\r", "a\n"},  // a CR at the very end reads nothing past the text
      {"\r\n\r\n", "\n\n"},
      {"\n\r", "\n\n"},  // LF then CR are two breaks, not one
      {"\r\r\n", "\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::WithLfLineBreaks(c.text), c.lines) << c.text;
}

// A font whose every character is 6 pixels wide (an accented letter, two bytes in UTF-8, too) at
// 12 pixels and proportionally narrower below; each line takes the font's height plus 3.
gui::TextMetrics FixedMetrics() {
  gui::TextMetrics metrics;
  metrics.width = [](int font_px, const std::string& text) {
    int characters = 0;
    for (const unsigned char c : text) characters += (c & 0xC0) == 0x80 ? 0 : 1;
    return characters * font_px / 2;
  };
  metrics.line_height = [](int font_px) { return font_px + 3; };
  return metrics;
}

using Lines = std::vector<std::string>;

TEST(WrappedLabel, BreaksAtBlanksAndAfterPathSeparators) {
  const struct {
    const char* name;
    std::string text;
    int width;  // pixels: 6 per character
    Lines lines;
  } cases[] = {
      {"fits", "Conectando...", 96, {"Conectando..."}},
      {"blank goes", "Buscando os requisitos", 60, {"Buscando", "os", "requisitos"}},
      {"blanks at the end of a line go", "ab   cd", 24, {"ab", "cd"}},
      {"after a slash", "http://servidor/scripts/vt", 90, {"http://", "servidor/", "scripts/vt"}},
      {"a run of slashes stays together", "http://ab", 42, {"http://", "ab"}},
      {"after a backslash", "Z:\\srv\\repositorio\\", 72, {"Z:\\srv\\", "repositorio\\"}},
      {"UNC prefix stays together", "\\\\srv\\share", 60, {"\\\\srv\\", "share"}},
      {"address after words",
       "Tentando conectar no endereço http://servidor.exemplo.com.br:8080/scripts/vtserver...",
       264,
       {"Tentando conectar no endereço http://", "servidor.exemplo.com.br:8080/scripts/", "vtserver..."}},
      {"a part wider than the line breaks between characters", "abcdefghij", 24, {"abcd", "efgh", "ij"}},
      {"characters, not bytes", "çãçãçã", 18, {"çãç", "ãçã"}},
      {"own line breaks stay", "Erro ao carregar.\rFavor contatar.", 600, {"Erro ao carregar.", "Favor contatar."}},
      {"empty text", "", 100, {""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gui::WrapLabelText(c.text, c.width, 12, FixedMetrics()), c.lines) << c.name;
  }
}

TEST(WrappedLabel, SmallerFontOnlyWhenTheLinesDoNotFitTheHeight) {
  // Three lines at every font from 12 px down to 8 px, 150 pixels wide.
  const std::string address = "Conectando em http://servidor.exemplo.com.br/scripts/vtserver...";
  const struct {
    const char* name;
    int height;
    int font_px;
  } cases[] = {
      {"fit at 12 px", 45, 12},
      {"one pixel short: 11 px", 44, 11},
      {"10 px", 39, 10},
      {"never below the smallest font", 30, gui::kSmallestLabelFontPx},
  };
  const auto without_blanks = [](std::string text) {
    std::erase(text, ' ');
    return text;
  };
  for (const auto& c : cases) {
    const gui::WrappedLabel label = gui::FitWrappedLabel(address, 150, c.height, 12, FixedMetrics());
    EXPECT_EQ(label.font_px, c.font_px) << c.name;
    EXPECT_EQ(label.lines, gui::WrapLabelText(address, 150, label.font_px, FixedMetrics())) << c.name;
    EXPECT_EQ(label.lines.size(), 3u) << c.name;
    std::string joined;
    for (const std::string& line : label.lines) joined += line;
    EXPECT_EQ(without_blanks(joined), without_blanks(address)) << c.name << ": only blanks at breaks may go";
  }
}

}  // namespace

