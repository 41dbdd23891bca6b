#pragma once
// Regional facet: the user's date and time conventions and the local time.
#include <string>

#include "os/datetime.h"

namespace os {

class Regional {
 public:
  virtual ~Regional() = default;

  // The separator between day, month and year ("/" in the C locale, "." in German).
  virtual std::string DateSeparator() = 0;
  // The separator between hours, minutes and seconds (":" in the C locale).
  virtual std::string TimeSeparator() = 0;
  // The short date pattern in the Windows notation: d dd M MM yy yyyy, literal separators
  // ("MM/dd/yy" in the C locale, "dd.MM.yyyy" in German).
  virtual std::string ShortDatePattern() = 0;
  // The short time pattern in the Windows notation: h hh (12-hour) H HH (24-hour) mm tt
  // (AM/PM); no seconds ("HH:mm" in the C locale).
  virtual std::string ShortTimePattern() = 0;
  // Local date and time now, with milliseconds.
  virtual DateTime LocalNow() = 0;
};

}  // namespace os
