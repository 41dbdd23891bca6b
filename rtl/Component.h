#pragma once
// Components and their textual form: a component with a name, a tag and published properties
// (integers and texts, in declaration order), classes registered by name, and the conversion of
// a component to the platform's textual component format and back:
//
//   object [Name: ]TClassName
//     Property = value
//   end
//
// each line ended by CR LF. Integers are decimal; texts are runs of characters 32..127 (the
// apostrophe excepted) between apostrophes and "#" + decimal code for every other UTF-16 code
// unit; a text longer than 64 code units starts on its own line, four blanks in, and continues
// on further lines joined by " +", at most 64 code units per line.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Exception.h"

namespace rtl {

RTL_DECLARE_EXCEPTION(EFilerError, EStreamError);
RTL_DECLARE_EXCEPTION(EClassNotFound, EFilerError);
RTL_DECLARE_EXCEPTION(EParserError, Exception);
RTL_DECLARE_EXCEPTION(EInvalidCast, Exception);
RTL_DECLARE_EXCEPTION(EComponentError, Exception);

class TComponent;

// One published property. Integers are written unless they equal their default (no default:
// always); texts are written when not empty.
struct TPropInfo {
  enum class Kind { Integer, String };
  std::string name;
  Kind kind = Kind::Integer;
  std::optional<int32_t> default_value;
  std::function<int32_t(const TComponent&)> get_integer;
  std::function<void(TComponent&, int32_t)> set_integer;
  std::function<std::string(const TComponent&)> get_string;
  std::function<void(TComponent&, const std::string&)> set_string;
};

// Builders for a class's property table from its accessor pair.
template <class C>
TPropInfo IntegerProperty(std::string name, int32_t (C::*get)() const, void (C::*set)(int32_t),
                          std::optional<int32_t> default_value = std::nullopt) {
  TPropInfo p;
  p.name = std::move(name);
  p.kind = TPropInfo::Kind::Integer;
  p.default_value = default_value;
  p.get_integer = [get](const TComponent& c) { return (static_cast<const C&>(c).*get)(); };
  p.set_integer = [set](TComponent& c, int32_t v) { (static_cast<C&>(c).*set)(v); };
  return p;
}

template <class C>
TPropInfo StringProperty(std::string name, std::string (C::*get)() const, void (C::*set)(const std::string&)) {
  TPropInfo p;
  p.name = std::move(name);
  p.kind = TPropInfo::Kind::String;
  p.get_string = [get](const TComponent& c) { return (static_cast<const C&>(c).*get)(); };
  p.set_string = [set](TComponent& c, const std::string& v) { (static_cast<C&>(c).*set)(v); };
  return p;
}

class TComponent {
 public:
  TComponent() = default;
  virtual ~TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  virtual std::string ClassName() const { return "TComponent"; }

  const std::string& Name() const { return name_; }
  // Empty or an identifier (a letter or "_", then letters, digits and "_"); EComponentError
  // "Component name \"%s\" is not a valid identifier" otherwise.
  void Name(const std::string& value);
  int32_t Tag() const { return tag_; }
  void Tag(int32_t value) { tag_ = value; }

  // The published properties after Name, in declaration order: Tag (default 0), then each
  // subclass's own. A subclass appends to its base's list.
  virtual std::vector<TPropInfo> Properties() const;

 private:
  std::string name_;
  int32_t tag_ = 0;
};

using TComponentFactory = std::function<std::unique_ptr<TComponent>()>;

// The class registry of the process (thread-safe). Registering a name again replaces it.
void RegisterClass(const std::string& class_name, TComponentFactory factory);
void UnRegisterClass(const std::string& class_name);
// Class names match without regard to ASCII case; EClassNotFound "Class %s not found".
std::unique_ptr<TComponent> CreateRegisteredClass(const std::string& class_name);

// The component in the textual component format.
std::string ComponentToText(const TComponent& component);
// A text value as the format writes it after " = " (the line splitting included: a value of
// more than 64 code units starts with CR LF and four blanks). Exposed for tests of the format.
std::string TextValueToText(std::string_view value);

// Reads a component of the class the text names (which must be registered): EParserError
// "%s on line %d" for text that is not in the format, EClassNotFound for an unknown class,
// EReadError "Error reading %s.%s: %s" for a property that does not exist or has a value of the
// wrong kind. Text after the final "end" other than blanks and line breaks is a parse error.
std::unique_ptr<TComponent> TextToComponent(std::string_view text);
// The same into an existing component, whose class name the text must name (EReadError
// "Invalid stream format" otherwise); the properties found are set, the others stay. Every
// property is checked before any is set: a failure leaves the component unchanged.
void ReadComponentText(std::string_view text, TComponent& component);

}  // namespace rtl
