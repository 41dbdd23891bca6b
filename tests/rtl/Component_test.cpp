// The textual component format: how text values are quoted and split, and reading a text back.
#include "rtl/Component.h"

#include <gtest/gtest.h>

namespace rtl {
namespace {

// One parameter row: the case name, the value to store, and the exact text TextValueToText must
// produce.
struct ValueCase {
  const char* name;
  std::string value;
  std::string text;
};

// gtest finds this overload by argument-dependent lookup and prints only the case name for a
// failing parameter.
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }

class TextValues : public ::testing::TestWithParam<ValueCase> {};

// 64 characters is the longest run kept on one line; a longer value is cut into runs of 64, each
// on its own indented line and joined by " +".
const std::string k64(64, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, TextValues,
    ::testing::Values(
        ValueCase{"LineBreaksOnly", "\r\n\r\n", "#13#10#13#10"},
        ValueCase{"ApostropheInside", "O'Neil", "'O'#39'Neil'"},
        ValueCase{"ApostropheAtEnd", "abc'", "'abc'#39"},
        ValueCase{"ApostropheOnly", "'", "#39"},
        ValueCase{"Accented", "Jos\xC3\xA9", "'Jos'#233"},
        ValueCase{"BlankAndDelete", " \x7F ", "' \x7F '"},
        ValueCase{"NoBreakSpace", "a\xC2\xA0" "b", "'a'#160'b'"},
        ValueCase{"ControlCharacters", std::string("\0\t", 2), "#0#9"},
        // Outside the basic plane: each half of the surrogate pair on its own.
        ValueCase{"SurrogatePair", "\xF0\x9F\x98\x80", "#55357#56832"},
        ValueCase{"SixtyFourStaysOnTheLine", k64, "'" + k64 + "'"},
        ValueCase{"SixtyFiveSplits", k64 + "b", "\r\n    '" + k64 + "' +\r\n    'b'"},
        ValueCase{"ExactlyTwoLines", k64 + k64, "\r\n    '" + k64 + "' +\r\n    '" + k64 + "'"},
        // A code counts as one character of the 64, however many digits it takes.
        ValueCase{"CodesCountAsOne", std::string(63, 'a') + "\xC3\xA9\xC3\xA9",
                  "\r\n    '" + std::string(63, 'a') + "'#233 +\r\n    #233"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

// Small component with one string and one integer property; Numero's declared default 5 matches
// the field's initial value, so an untouched Probe writes no Numero line.
class Probe : public TComponent {
 public:
  std::string ClassName() const override { return "TProbe"; }
  std::vector<TPropInfo> Properties() const override {
    // Starts from the base list so inherited properties such as Tag come first; the read test
    // below counts three properties in all.
    auto p = TComponent::Properties();
    p.push_back(StringProperty<Probe>("Texto", &Probe::Texto, &Probe::Texto));
    p.push_back(IntegerProperty<Probe>("Numero", &Probe::Numero, &Probe::Numero, 5));
    return p;
  }
  std::string Texto() const { return texto_; }
  void Texto(const std::string& v) { texto_ = v; }
  int32_t Numero() const { return numero_; }
  void Numero(int32_t v) { numero_ = v; }

 private:
  std::string texto_;
  int32_t numero_ = 5;
};

// TProbe registered while it lives.
struct Registration {
  // Registers a factory under "TProbe" so that TextToComponent can build a Probe from "object
  // TProbe"; the destructor removes it again, so each test starts with the name unregistered.
  Registration() { RegisterClass("TProbe", [] { return std::make_unique<Probe>(); }); }
  ~Registration() { UnRegisterClass("TProbe"); }
};

// Fixture that keeps TProbe registered for the whole of each test using it.
class Registered : public ::testing::Test {
  Registration registration_;
};

// Checks the exact text for the value, then writes a whole Probe and reads it back, proving that
// the text parses to the same bytes.
TEST_P(TextValues, WrittenAndReadBack) {
  EXPECT_EQ(TextValueToText(GetParam().value), GetParam().text);
  Registration registration;
  Probe probe;
  probe.Texto(GetParam().value);
  auto back = TextToComponent(ComponentToText(probe));
  EXPECT_EQ(static_cast<Probe&>(*back).Texto(), GetParam().value);
}

using ComponentText = Registered;

TEST_F(ComponentText, DefaultIntegersAreLeftOut) {
  Probe probe;
  // At their defaults, Tag and Numero are left out; once changed, both are written in property
  // order, base class first.
  EXPECT_EQ(ComponentToText(probe), "object TProbe\r\nend\r\n");
  probe.Numero(0);
  probe.Tag(-1);
  EXPECT_EQ(ComponentToText(probe), "object TProbe\r\n  Tag = -1\r\n  Numero = 0\r\nend\r\n");
}

TEST_F(ComponentText, ReadsWhatThePlatformAccepts) {
  // Names without regard to case, '' inside a run, "+" joins, hexadecimal numbers, a name.
  auto c = TextToComponent("object Caixa: tprobe\n\ttexto = 'it''s'#32 +\r\n   'ok'#$41\n numero = $10\nEND\n\n");
  auto& probe = static_cast<Probe&>(*c);
  EXPECT_EQ(probe.Name(), "Caixa");
  // 'it''s' gives it's, #32 a space, "+" joins 'ok', and #$41 is a hexadecimal character code,
  // here 'A'.
  EXPECT_EQ(probe.Texto(), "it's okA");
  EXPECT_EQ(probe.Numero(), 16);
}

struct BadText {
  const char* text;
  const char* message;
};

TEST_F(ComponentText, BadTextsAreRefusedWithTheirReason) {
  const BadText parse_errors[] = {
      {"", "Identifier expected on line 1"},
      {"objeto TProbe\nend", "'object' expected on line 1"},
      {"object TProbe\n  Texto 'a'\nend", "'=' expected on line 2"},
      {"object TProbe\n  Texto = 'a\nend", "Unterminated string on line 2"},
      {"object TProbe\n  Texto = 'a' +\nend", "String expected on line 3"},
      {"object TProbe\n  Texto = #70000\nend", "Invalid string constant on line 2"},
      {"object TProbe\n  Texto = True\nend", "Invalid property value on line 2"},
      {"object TProbe\n  Numero = 12x\nend", "Invalid number on line 2"},
      {"object TProbe\n  object Filho: TProbe\n  end\nend", "Nested components are not supported on line 2"},
      {"object TProbe\nend\nobject TProbe\nend", "Text after the end of the object on line 3"},
      {"object TProbe\n  Texto = 'a'", "Identifier expected on line 2"},
  };
  for (const BadText& bad : parse_errors) {
    try {
      TextToComponent(bad.text);
      ADD_FAILURE() << bad.text;
    } catch (const EParserError& e) {
      EXPECT_EQ(e.Message(), bad.message) << bad.text;
    }
  }
  // Read errors come after a successful parse and name the object (its name, or the class when
  // unnamed) and the property; integers outside the 32-bit signed range are refused.
  const BadText read_errors[] = {
      {"object TProbe\n  Outra = 1\nend", "Error reading TProbe.Outra: Property Outra does not exist"},
      {"object TProbe\n  Numero = 'a'\nend", "Error reading TProbe.Numero: Invalid property value"},
      {"object P: TProbe\n  Texto = 1\nend", "Error reading P.Texto: Invalid property value"},
      {"object TProbe\n  Numero = 2147483648\nend", "Error reading TProbe.Numero: Invalid property value"},
      {"object TProbe\n  Numero = -99999999999999999999\nend", "Error reading TProbe.Numero: Invalid property value"},
  };
  for (const BadText& bad : read_errors) {
    try {
      TextToComponent(bad.text);
      ADD_FAILURE() << bad.text;
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), bad.message) << bad.text;
    }
  }
  // -2147483648, the smallest int32, is accepted.
  EXPECT_EQ(TextToComponent("object TProbe\n  Numero = -2147483648\nend")->Properties().size(), 3u);
  EXPECT_THROW(TextToComponent("object TOutra\nend"), EClassNotFound);
}

// ReadComponentText changes nothing unless the whole text reads: an unknown property or another
// class leaves Texto as it was.
TEST_F(ComponentText, FailedReadLeavesTheComponentUnchanged) {
  Probe probe;
  probe.Texto("antes");
  EXPECT_THROW(ReadComponentText("object TProbe\n  Texto = 'depois'\n  Nada = 1\nend", probe), EReadError);
  EXPECT_EQ(probe.Texto(), "antes");
  EXPECT_THROW(ReadComponentText("object TOutra\n  Texto = 'depois'\nend", probe), EReadError);
  EXPECT_EQ(probe.Texto(), "antes");
  ReadComponentText("object TProbe\n  Texto = 'depois'\nend", probe);
  EXPECT_EQ(probe.Texto(), "depois");
}

// A name may start with an underscore and contain digits, but not start with a digit or hold a
// blank; a refused name leaves the old one.
TEST(ComponentName, MustBeAnIdentifier) {
  Probe probe;
  probe.Name("_a1");
  EXPECT_THROW(probe.Name("1a"), EComponentError);
  EXPECT_THROW(probe.Name("a b"), EComponentError);
  EXPECT_EQ(probe.Name(), "_a1");
}

}  // namespace
}  // namespace rtl
