#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/process.h"

namespace {

struct Case {
  const char* text;
  std::vector<std::string> args;
};

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"\ta\t", {"a"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(ab"c d"e)", {"abc de"}},
      // Empty arguments.
      {R"("")", {""}},
      {R"(a "" b)", {"a", "", "b"}},
      // Backslashes are literal unless they stand before a quote.
      {R"(a\b c\\d)", {R"(a\b)", R"(c\\d)"}},
      {R"(C:\App\ x)", {R"(C:\App\)", "x"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a\\" b)", {R"(a\)", "b"}},
      // The classic trap: a quoted directory ending in a backslash escapes its closing quote.
      {R"("C:\Program Files\" x)", {R"(C:\Program Files" x)"}},
      // Doubled quotes.
      {R"("a""b")", {R"(a"b)"}},
      {R"("a""b c")", {R"(a"b)", "c"}},
      {R"("a"""b c")", {R"(a"b c)"}},
      {R"(""")", {R"(")"}},
      // Unbalanced quotes run to the end of the text.
      {R"("unclosed arg)", {"unclosed arg"}},
      {R"(a "b  c)", {"a", "b  c"}},
      {R"(")", {""}},
      {R"(a\)", {R"(a\)"}},
      // UTF-8 passes through untouched.
      {"\"S\xC3\xA3o Paulo\" \xC3\xA7", {"S\xC3\xA3o Paulo", "\xC3\xA7"}},
      // The parameter texts the loader builds for the updater and the business system.
      {R"("C:\App\XYZAPP.exe" "-v" "x" "a b")", {R"(C:\App\XYZAPP.exe)", "-v", "x", "a b"}},
      {R"("vtUpdate" "" "x")", {"vtUpdate", "", "x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os::SplitCommandLine(c.text), c.args) << "text: [" << c.text << "]";
  }
}

}  // namespace
