#pragma once
// The regional conventions derived from the C library's locale data (nl_langinfo D_FMT and
// T_FMT), in the Windows notation that os/regional.h documents.
#include <string>
#include <string_view>

namespace os::posix {

struct RegionalFormats {
  std::string date_separator;   // the first literal text between two date fields, else "/"
  std::string time_separator;   // the first literal text between two time fields, else ":"
  std::string short_date;       // D_FMT in the Windows notation
  std::string short_time;       // T_FMT in the Windows notation, seconds removed
};

// Converts strftime patterns: %d dd, %e d, %m MM, %y yy, %Y yyyy, %b MMM, %B MMMM, %a ddd,
// %A dddd, %H HH, %k H, %I hh, %l h, %M mm, %S ss, %p tt; %D %F %T %R %r are expanded; E and O
// modifiers are ignored; other fields are dropped; literal letters are put in single quotes.
RegionalFormats ConvertLocaleFormats(std::string_view d_fmt, std::string_view t_fmt);

// The formats of a named locale ("" = the user's, from LC_ALL / LC_TIME / LANG). A locale that
// cannot be loaded gives those of the C locale. The process locale is not changed.
RegionalFormats LocaleFormats(const char* locale_name);

}  // namespace os::posix
