/*
 * Reads scenario text into a map from lowercase "section/key" to the values given, in order, and
 * answers lookups from it. Parse trims, skips comments, tracks the current section, and either
 * unescapes a value or replaces an "@name" value by that file's raw content; Load supplies the
 * scenario's folder for those names. Get returns a key's last value and All every value, while
 * Flag, Int and FaultFor interpret a value, raising std::runtime_error for numbers or fault kinds
 * they cannot read.
 */
#include "peer/Scenario.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vt::peer {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A backslash at the very end stays, and an unknown escape keeps both characters, so \x stays \x;
// \0 puts a NUL byte into the value.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case '\\': out += '\\'; break;
      default: out += '\\', out += c;
    }
  }
  return out;
}

// Read in binary so line endings and bytes stay as they are.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

Scenario Scenario::Parse(const std::string& text, const std::string& base_dir) {
  Scenario sc;
  std::istringstream in(text);
  std::string line;
  std::string section;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // The CR of a CRLF line is removed before trimming.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    // A header needs both brackets after trimming; its name is trimmed and lowercased, and []
    // gives an empty section, whose keys then raise.
    if (t.front() == '[' && t.back() == ']') {
      section = Lower(Trim(t.substr(1, t.size() - 2)));
      continue;
    }
    const size_t eq = t.find('=');
    // A key line before any section, or one without '=', raises with its line number.
    if (eq == std::string::npos || section.empty()) {
      throw std::runtime_error("scenario line " + std::to_string(number) + " not understood: " + t);
    }
    const std::string key = Lower(Trim(t.substr(0, eq)));
    std::string value = Trim(t.substr(eq + 1));
    if (!value.empty() && value[0] == '@') {
      // File content is taken raw, neither trimmed nor unescaped; with an empty base_dir the name
      // is used as given.
      value = ReadFile((base_dir.empty() ? std::string() : base_dir + "/") + value.substr(1));
    } else {
      value = Unescape(value);
    }
    sc.values_[section + "/" + key].push_back(std::move(value));
  }
  return sc;
}

Scenario Scenario::Load(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // A path without '/' uses "." as its folder.
  return Parse(ReadFile(path), slash == std::string::npos ? "." : path.substr(0, slash));
}

bool Scenario::Has(const std::string& section, const std::string& key) const {
  return values_.count(Lower(section) + "/" + Lower(key)) != 0;
}

std::string Scenario::Get(const std::string& section, const std::string& key, const std::string& fallback) const {
  const auto it = values_.find(Lower(section) + "/" + Lower(key));
  // A key given twice answers with its last value.
  return it == values_.end() ? fallback : it->second.back();
}

std::vector<std::string> Scenario::All(const std::string& section, const std::string& key) const {
  const auto it = values_.find(Lower(section) + "/" + Lower(key));
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

bool Scenario::Flag(const std::string& section, const std::string& key, bool fallback) const {
  if (!Has(section, key)) return fallback;
  const std::string v = Lower(Get(section, key));
  // Compared without case; any other text, an empty value included, is false.
  return v == "true" || v == "1" || v == "yes" || v == "s";
}

int Scenario::Int(const std::string& section, const std::string& key, int fallback) const {
  if (!Has(section, key)) return fallback;
  try {
    // stoi reads a leading number, so "250ms" gives 250, while text that starts with no number
    // raises.
    return std::stoi(Get(section, key));
  } catch (const std::exception&) {
    throw std::runtime_error("scenario key " + section + "/" + key + " is not a number");
  }
}

Fault Scenario::FaultFor(const std::string& member) const {
  Fault f;
  if (!Has("faults", member)) return f;
  const std::string v = Get("faults", member);
  // Text before the first colon is the kind and the rest its argument; with no colon the whole
  // value is the kind, so "close" and "close:x" both close.
  const size_t colon = v.find(':');
  const std::string kind = Lower(v.substr(0, colon));
  const std::string rest = colon == std::string::npos ? std::string() : v.substr(colon + 1);
  if (kind == "error") {
    f.kind = Fault::Kind::kError, f.text = rest;
  } else if (kind == "exception") {
    f.kind = Fault::Kind::kException, f.text = rest;
  } else if (kind == "delay") {
    f.kind = Fault::Kind::kDelay;
    try {
      // "delay:250" gives a 250 ms wait.
      f.delay_ms = std::stoi(rest);
    } catch (const std::exception&) {
      throw std::runtime_error("fault delay of " + member + " is not a number");
    }
  } else if (kind == "close") {
    f.kind = Fault::Kind::kClose;
  } else {
    throw std::runtime_error("unknown fault for " + member + ": " + v);
  }
  return f;
}

}  // namespace vt::peer
