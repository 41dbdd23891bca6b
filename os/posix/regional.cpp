/*
 * Turns the C library's strftime date and time patterns for a locale into the Windows pattern
 * notation. Tokenize splits a pattern into field tokens and merged literal runs, FirstSeparator
 * takes the separators from those tokens, RemoveSeconds trims the time pattern, and Join writes
 * the result with literal letters quoted. PosixRegional converts the user's locale once, on first
 * use, and answers every pattern query from that cached result; LocalNow reads the real-time clock
 * and splits it into local fields.
 */
#include "os/posix/regional.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/time.h>
#include <time.h>

#include <vector>

#include "os/posix/posix.h"
#include "os/regional.h"

namespace os::posix {
namespace {

struct Token {
  bool field = false;
  std::string text;  // Windows notation of a field, or literal text
};

std::string_view Expansion(char directive) {
  switch (directive) {
    case 'D': return "%m/%d/%y";
    case 'F': return "%Y-%m-%d";
    case 'T': return "%H:%M:%S";
    case 'R': return "%H:%M";
    case 'r': return "%I:%M:%S %p";
    default: return {};
  }
}

std::string_view FieldFor(char directive) {
  switch (directive) {
    case 'd': return "dd";
    case 'e': return "d";
    case 'm': return "MM";
    case 'y': return "yy";
    case 'Y': return "yyyy";
    case 'b': case 'h': return "MMM";
    case 'B': return "MMMM";
    case 'a': return "ddd";
    case 'A': return "dddd";
    case 'H': return "HH";
    case 'k': return "H";
    case 'I': return "hh";
    case 'l': return "h";
    case 'M': return "mm";
    case 'S': return "ss";
    case 'p': case 'P': return "tt";
    default: return {};
  }
}

// Consecutive literal characters are merged into one token, so a separator such as ". " is a
// single token that FirstSeparator and RemoveSeconds can compare whole.
void AddLiteral(std::vector<Token>& tokens, std::string_view text) {
  if (text.empty()) return;
  if (!tokens.empty() && !tokens.back().field) {
    tokens.back().text.append(text);
  } else {
    tokens.push_back(Token{false, std::string(text)});
  }
}

void Tokenize(std::string_view format, std::vector<Token>& tokens, int depth = 0) {
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A lone % at the end of the pattern is kept as literal text.
    if (c != '%' || i + 1 >= format.size()) {
      AddLiteral(tokens, std::string_view(&format[i], 1));
      continue;
    }
    char directive = format[++i];
    if ((directive == 'E' || directive == 'O') && i + 1 < format.size()) directive = format[++i];
    if (directive == '%') {
      AddLiteral(tokens, "%");
    } else if (directive == 'n' || directive == 't') {
      AddLiteral(tokens, " ");
    } else if (const std::string_view expanded = Expansion(directive); !expanded.empty()) {
      // The depth limit bounds the recursion; the expansions hold only plain fields, so one level
      // is used. Example: %D adds MM "/" dd "/" yy.
      if (depth < 2) Tokenize(expanded, tokens, depth + 1);
    } else if (const std::string_view field = FieldFor(directive); !field.empty()) {
      tokens.push_back(Token{true, std::string(field)});
    }
    // Anything else (time zone, week number, ...) has no place in a short pattern.
  }
}

std::string FirstSeparator(const std::vector<Token>& tokens, const char* fallback) {
  for (size_t i = 1; i + 1 < tokens.size(); ++i) {
    // Example: "%d.%m.%Y" gives dd "." MM "." yyyy, whose separator is "."; a pattern with no
    // literal between two fields gets the fallback.
    if (!tokens[i].field && tokens[i - 1].field && tokens[i + 1].field) return tokens[i].text;
  }
  return fallback;
}

std::string Join(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& token : tokens) {
    if (token.field) {
      out += token.text;
      continue;
    }
    // Letters are pattern characters in the Windows notation: quote them.
    bool quoted = false;
    for (const char c : token.text) {
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      // A quote opens before the first letter of a run and closes before the next non-letter, so
      // "%Hh%M" becomes HH'h'mm; an apostrophe is doubled whether inside or outside quotes.
      if (letter != quoted) {
        out += '\'';
        quoted = letter;
      }
      if (c == '\'') {
        out += "''";
      } else {
        out += c;
      }
    }
    if (quoted) out += '\'';
  }
  return out;
}

// Drops the seconds field and the literal that joins it to the pattern.
void RemoveSeconds(std::vector<Token>& tokens, const std::string& separator) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!tokens[i].field || tokens[i].text != "ss") continue;
    size_t first = i;
    size_t last = i + 1;
    // The literal dropped is the separator before the seconds if present, else any literal after
    // them, else any literal before. Example: hh ":" mm ":" ss " " tt loses ":" ss, giving hh:mm
    // tt. Only the first seconds field is removed.
    if (i > 0 && !tokens[i - 1].field && tokens[i - 1].text == separator) {
      first = i - 1;
    } else if (i + 1 < tokens.size() && !tokens[i + 1].field) {
      last = i + 2;
    } else if (i > 0 && !tokens[i - 1].field) {
      first = i - 1;
    }
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(first),
                 tokens.begin() + static_cast<std::ptrdiff_t>(last));
    return;
  }
}

class PosixRegional : public os::Regional {
 public:
  std::string DateSeparator() override { return Formats().date_separator; }
  std::string TimeSeparator() override { return Formats().time_separator; }
  std::string ShortDatePattern() override { return Formats().short_date; }
  std::string ShortTimePattern() override { return Formats().short_time; }

  DateTime LocalNow() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    const time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    DateTime out;
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second shows as :59
    out.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return out;
  }

 private:
  static const RegionalFormats& Formats() {
    // Read once for the user's locale; later changes to the environment or locale are not seen by
    // these queries.
    static const RegionalFormats formats = LocaleFormats("");
    return formats;
  }
};

}  // namespace

RegionalFormats ConvertLocaleFormats(std::string_view d_fmt, std::string_view t_fmt) {
  std::vector<Token> date;
  std::vector<Token> time;
  Tokenize(d_fmt, date);
  Tokenize(t_fmt, time);
  RegionalFormats out;
  out.date_separator = FirstSeparator(date, "/");
  // The time separator is taken before RemoveSeconds, which uses it to choose the literal to drop.
  out.time_separator = FirstSeparator(time, ":");
  out.short_date = Join(date);
  RemoveSeconds(time, out.time_separator);
  out.short_time = Join(time);
  return out;
}

RegionalFormats LocaleFormats(const char* locale_name) {
  locale_t locale = ::newlocale(LC_TIME_MASK, locale_name, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) {
    locale = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  }
  // With neither locale available the C locale's patterns are used, giving "MM/dd/yy" and "HH:mm".
  if (locale == static_cast<locale_t>(nullptr)) return ConvertLocaleFormats("%m/%d/%y", "%H:%M:%S");
  // The text from nl_langinfo_l is copied before freelocale, since it belongs to the locale's
  // data.
  const std::string d_fmt = ::nl_langinfo_l(D_FMT, locale);
  const std::string t_fmt = ::nl_langinfo_l(T_FMT, locale);
  ::freelocale(locale);
  return ConvertLocaleFormats(d_fmt, t_fmt);
}

os::Regional* Regional() {
  // Built on the first call; every call returns the same object.
  static PosixRegional regional;
  return &regional;
}

}  // namespace os::posix
