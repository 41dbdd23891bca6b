// The line breaks of window texts as both views print and draw them.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
