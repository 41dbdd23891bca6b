/*
 * Converts components to and from a textual object format. Parser reads the text into a
 * ParsedObject: an optional name, a class name, and properties holding integers or UTF-16 texts.
 * Apply then checks every property against the component's Properties table before setting any.
 * TextToComponent obtains the instance from a process-wide registry that maps upper-cased class
 * names to factories under a mutex. ReadComponentText fills an existing component whose class name
 * matches. ComponentToText walks the same property table, and TextValueToText quotes texts through
 * AppendSegments in lines of kUnitsPerLine code units.
 */
#include "rtl/Component.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <variant>

#include "rtl/SysUtils.h"
#include "rtl/Utf.h"

namespace rtl {
namespace {

// Maximum number of UTF-16 code units per output line of a text value.
constexpr size_t kUnitsPerLine = 64;

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// ASCII letters, digits and "_" only, with no leading digit; an empty text fails.
bool IsValidIdent(std::string_view text) {
  if (text.empty() || !IsIdentStart(text.front())) return false;
  for (char c : text)
    if (!IsIdentChar(c)) return false;
  return true;
}

// The registry lives as long as the process; its lock guards registration against reading.
struct Registry {
  std::mutex lock;
  // Upper-casing the key makes registration and lookup ignore ASCII case.
  std::map<std::string, TComponentFactory> factories;  // key: upper-case class name
};
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Runs of printable ASCII (the apostrophe excepted) between apostrophes, every other code unit
// as "#" and its decimal code.
void AppendSegments(std::u16string_view units, std::string& out) {
  bool quoted = false;
  for (char16_t c : units) {
    // Printable units stay literal inside quotes; u"It's" becomes 'It'#39's', the apostrophe
    // closing the run and being written as #39.
    if (c >= 32 && c <= 127 && c != u'\'') {
      if (!quoted) out += '\'';
      quoted = true;
      out += static_cast<char>(c);
    } else {
      if (quoted) out += '\'';
      quoted = false;
      out += '#';
      out += std::to_string(static_cast<unsigned>(c));
    }
  }
  if (quoted) out += '\'';
}

// --- reading ------------------------------------------------------------------------------------

using Value = std::variant<int64_t, std::u16string>;

struct ParsedProperty {
  std::string name;
  Value value;
};

struct ParsedObject {
  std::string name;
  std::string class_name;
  std::vector<ParsedProperty> properties;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Expects "object", an optional "Name:" before the class, then "Prop = value" items up to "end",
  // then only blanks.
  ParsedObject Object() {
    ParsedObject object;
    SkipBlanks();
    const std::string keyword = Ident();
    if (!SameText(keyword, "object")) Error("'object' expected");
    std::string first = Ident();
    SkipBlanks();
    // A colon after the first identifier marks it as the component name rather than the class.
    if (Peek() == ':') {
      ++pos_;
      object.name = std::move(first);
      object.class_name = Ident();
    } else {
      object.class_name = std::move(first);
    }
    for (;;) {
      // Dotted names are read whole so that Apply reports them as unknown properties instead of
      // failing the parse.
      std::string word = Ident(true);
      if (SameText(word, "end")) break;
      if (SameText(word, "object") || SameText(word, "inherited") || SameText(word, "inline"))
        Error("Nested components are not supported");
      SkipBlanks();
      if (Peek() != '=') Error("'=' expected");
      ++pos_;
      object.properties.push_back(ParsedProperty{std::move(word), PropertyValue()});
    }
    SkipBlanks();
    // Trailing blanks and line breaks were already skipped, so only other text reaches this error.
    if (pos_ != text_.size()) Error("Text after the end of the object");
    return object;
  }

 private:
  [[noreturn]] void Error(const std::string& what) const {
    throw EParserError(Format("%s on line %d", {what, line_}));
  }

  // Returns '\0' at the end, which matches no token start the callers test for.
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool AtEnd() const { return pos_ >= text_.size(); }

  void SkipBlanks() {
    while (!AtEnd()) {
      const char c = text_[pos_];
      // Lines are counted at LF only, so CR LF counts once.
      if (c == '\n') {
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }

  // An identifier; property names may be dotted (they are then unknown, but read as one name).
  std::string Ident(bool dotted = false) {
    SkipBlanks();
    if (AtEnd() || !IsIdentStart(text_[pos_])) Error("Identifier expected");
    const size_t start = pos_;
    while (!AtEnd() && (IsIdentChar(text_[pos_]) || (dotted && text_[pos_] == '.'))) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  Value PropertyValue() {
    SkipBlanks();
    const char c = Peek();
    // A text value may be several string tokens joined by "+", with blanks and line breaks around
    // each "+".
    if (c == '\'' || c == '#') {
      std::u16string value = StringToken();
      for (;;) {
        SkipBlanks();
        if (Peek() != '+') break;
        ++pos_;
        SkipBlanks();
        if (Peek() != '\'' && Peek() != '#') Error("String expected");
        value += StringToken();
      }
      return value;
    }
    if (c == '-' || c == '+' || c == '$' || IsDigit(c)) return IntegerToken();
    // Error never returns, so no value is needed after it.
    Error("Invalid property value");
  }

  // Decimal or "$" hexadecimal; the magnitude is kept up to just past the 32-bit range, so
  // that the property check can tell it is out of range.
  int64_t Number(bool allow_sign) {
    bool negative = false;
    if (allow_sign && (Peek() == '-' || Peek() == '+')) {
      negative = Peek() == '-';
      ++pos_;
    }
    const bool hex = Peek() == '$';
    if (hex) ++pos_;
    const size_t start = pos_;
    int64_t magnitude = 0;
    // Caps the magnitude at 2^33 (8589934592) so that long digit runs cannot overflow;
    // "99999999999" reads as 8589934592 and still fails the 32-bit check in Apply.
    constexpr int64_t kCap = int64_t{1} << 33;
    while (!AtEnd() && (hex ? IsHexDigit(text_[pos_]) : IsDigit(text_[pos_]))) {
      const char d = text_[pos_];
      // OR-ing 0x20 lower-cases an ASCII letter, so 'F' and 'f' both give 15.
      const int digit = IsDigit(d) ? d - '0' : (d | 0x20) - 'a' + 10;
      magnitude = std::min(kCap, magnitude * (hex ? 16 : 10) + digit);
      ++pos_;
    }
    if (pos_ == start) Error("Number expected");
    // A number running straight into a letter, digit or dot, as in "12ab" or "1.5", is rejected.
    if (!AtEnd() && (IsIdentChar(text_[pos_]) || text_[pos_] == '.')) Error("Invalid number");
    return negative ? -magnitude : magnitude;
  }

  int64_t IntegerToken() { return Number(true); }

  // Adjacent quoted runs and "#" codes, with no blank between them.
  std::u16string StringToken() {
    std::u16string value;
    for (;;) {
      const char c = Peek();
      if (c == '\'') {
        ++pos_;
        std::string run;
        for (;;) {
          // A quoted run must close on the same line.
          if (AtEnd() || text_[pos_] == '\r' || text_[pos_] == '\n') Error("Unterminated string");
          if (text_[pos_] == '\'') {
            // A doubled apostrophe inside quotes stands for one, so 'It''s' reads as It's.
            if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
              run += '\'';
              pos_ += 2;
              continue;
            }
            ++pos_;
            break;
          }
          run += text_[pos_++];
        }
        // The bytes of a quoted run are taken as UTF-8 and converted to UTF-16.
        value += Utf8ToUtf16(run);
      } else if (c == '#') {
        ++pos_;
        // The code after "#" is decimal or "$" hex with no sign, so #39 and #$27 give the same
        // unit.
        const int64_t code = Number(false);
        // Each code must fit one UTF-16 unit; a character outside the basic plane needs two codes.
        if (code > 0xFFFF) Error("Invalid string constant");
        value += static_cast<char16_t>(code);
      } else {
        return value;
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

// Every property is checked before any is set, so that a bad text leaves the component as it was.
void Apply(const ParsedObject& object, TComponent& component) {
  if (!object.name.empty() && !IsValidIdent(object.name))
    throw EComponentError(Format("Component name \"%s\" is not a valid identifier", {object.name}));
  const std::vector<TPropInfo> properties = component.Properties();
  std::vector<const TPropInfo*> targets;
  for (const ParsedProperty& parsed : object.properties) {
    auto fail = [&](const std::string& why) {
      throw EReadError(Format("Error reading %s.%s: %s", {object.name.empty() ? object.class_name : object.name,
                                                           parsed.name, why}));
    };
    const TPropInfo* info = nullptr;
    for (const TPropInfo& p : properties)
      if (SameText(p.name, parsed.name)) info = &p;
    if (info == nullptr) fail("Property " + parsed.name + " does not exist");
    if (info->kind == TPropInfo::Kind::Integer) {
      const int64_t* v = std::get_if<int64_t>(&parsed.value);
      // An integer property needs an integer within 32 bits; a text given for it, or an integer
      // given for a text property, fails.
      if (v == nullptr || *v < INT32_MIN || *v > INT32_MAX) fail("Invalid property value");
    } else if (!std::holds_alternative<std::u16string>(parsed.value)) {
      fail("Invalid property value");
    }
    // targets[i] pairs with object.properties[i] for the setting pass below.
    targets.push_back(info);
  }
  // The name is set only after all checks have passed and only when the text gave one; it was
  // validated above.
  if (!object.name.empty()) component.Name(object.name);
  for (size_t i = 0; i < targets.size(); ++i) {
    const Value& value = object.properties[i].value;
    if (targets[i]->kind == TPropInfo::Kind::Integer)
      targets[i]->set_integer(component, static_cast<int32_t>(std::get<int64_t>(value)));
    else
      targets[i]->set_string(component, Utf16ToUtf8(std::get<std::u16string>(value)));
  }
}

}  // namespace

void TComponent::Name(const std::string& value) {
  // An empty value is allowed and clears the name.
  if (!value.empty() && !IsValidIdent(value))
    throw EComponentError(Format("Component name \"%s\" is not a valid identifier", {value}));
  name_ = value;
}

std::vector<TPropInfo> TComponent::Properties() const {
  // The base table holds only Tag, whose default 0 keeps it out of the text while it is 0.
  TPropInfo tag;
  tag.name = "Tag";
  tag.kind = TPropInfo::Kind::Integer;
  tag.default_value = 0;
  tag.get_integer = [](const TComponent& c) { return c.Tag(); };
  tag.set_integer = [](TComponent& c, int32_t v) { c.Tag(v); };
  return {tag};
}

void RegisterClass(const std::string& class_name, TComponentFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  // Assigning replaces any factory registered under the same name.
  r.factories[UpperCase(class_name)] = std::move(factory);
}

void UnRegisterClass(const std::string& class_name) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  r.factories.erase(UpperCase(class_name));
}

std::unique_ptr<TComponent> CreateRegisteredClass(const std::string& class_name) {
  // The factory is copied out so that it runs after the lock is released; a factory that
  // registered a class while the non-recursive mutex was held would deadlock.
  TComponentFactory factory;
  {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    auto it = r.factories.find(UpperCase(class_name));
    if (it == r.factories.end()) throw EClassNotFound(Format("Class %s not found", {class_name}));
    factory = it->second;
  }
  return factory();
}

std::string TextValueToText(std::string_view value) {
  const std::u16string units = Utf8ToUtf16(value);
  std::string out;
  // A short text stays on the property's line right after " = ".
  if (units.size() <= kUnitsPerLine) {
    AppendSegments(units, out);
    return out;
  }
  // A text of 130 units gives three lines of 64, 64 and 2 units, the first two ending in " +".
  for (size_t start = 0; start < units.size(); start += kUnitsPerLine) {
    out += "\r\n    ";
    AppendSegments(std::u16string_view(units).substr(start, kUnitsPerLine), out);
    if (start + kUnitsPerLine < units.size()) out += " +";
  }
  return out;
}

std::string ComponentToText(const TComponent& component) {
  std::string out = "object ";
  if (!component.Name().empty()) out += component.Name() + ": ";
  out += component.ClassName() + "\r\n";
  for (const TPropInfo& p : component.Properties()) {
    if (p.kind == TPropInfo::Kind::Integer) {
      const int32_t v = p.get_integer(component);
      // An integer equal to its default is skipped; a property without a default is always
      // written.
      if (p.default_value.has_value() && *p.default_value == v) continue;
      out += "  " + p.name + " = " + std::to_string(v) + "\r\n";
    } else {
      const std::string v = p.get_string(component);
      // Empty texts are skipped, so reading the result back leaves such a property as it was.
      if (v.empty()) continue;
      out += "  " + p.name + " = " + TextValueToText(v) + "\r\n";
    }
  }
  out += "end\r\n";
  return out;
}

std::unique_ptr<TComponent> TextToComponent(std::string_view text) {
  const ParsedObject object = Parser(text).Object();
  // The class is created from the text's class name; an unregistered name raises EClassNotFound
  // before any property is applied.
  std::unique_ptr<TComponent> component = CreateRegisteredClass(object.class_name);
  Apply(object, *component);
  return component;
}

void ReadComponentText(std::string_view text, TComponent& component) {
  const ParsedObject object = Parser(text).Object();
  // Class names are compared without regard to case.
  if (!SameText(object.class_name, component.ClassName())) throw EReadError("Invalid stream format");
  Apply(object, component);
}

}  // namespace rtl
