/*
 * Turns untrusted bytes from an FTP server into replies, list entries and lines. ReplyParser keeps
 * control-connection bytes in pending_, and Next() cuts whole replies from the unread part,
 * advancing consumed_, while Feed compacts the buffer. ParseListLine splits a LIST line into
 * blank-separated tokens and tries the Unix "ls -l" shape first, then the DOS shape. LineSplitter
 * builds one line at a time across Feed calls and passes each finished line to its visitor; Finish
 * is needed after the last Feed to deliver a line without a final break. Lengths are bounded by
 * kMaxReplyBytes and kMaxLineBytes.
 */
#include "loader/verification/FtpParsers.h"

#include <array>
#include <cctype>
#include <limits>

namespace vt::ftp {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// A reply line begins with a three-digit code whose first digit is 1 to 5.
bool HasReplyCode(std::string_view line) {
  return line.size() >= 3 && line[0] >= '1' && line[0] <= '5' && IsDigit(line[1]) && IsDigit(line[2]);
}

std::string_view StripCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Nothing for an empty, non-digit or too large field. The check runs before each multiplication:
// with value 922337203685477580, the digit 8 is refused because it would give one more than the
// int64 maximum, while 7 is accepted and gives exactly the maximum.
std::optional<int64_t> ParseSize(std::string_view digits) {
  if (!AllDigits(digits)) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    int d = c - '0';
    if (value > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

struct Token {
  size_t begin;
  size_t end;
};

// Tokens hold offsets into the line rather than copies, so a name can later be taken from the raw
// line with its inner blanks intact.
std::vector<Token> Tokens(std::string_view line) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    tokens.push_back({start, i});
  }
  return tokens;
}

bool IsMonth(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  if (s.size() != 3) return false;
  char lower[3];
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values;
  // lowering makes the month check case-insensitive.
  for (int i = 0; i < 3; ++i) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  for (auto m : kMonths)
    if (m == std::string_view(lower, 3)) return true;
  return false;
}

bool IsClockOrYear(std::string_view s) {
  if (s.size() == 4) return AllDigits(s);
  // H:MM or HH:MM
  size_t colon = s.find(':');
  // Accepts "9:05" and "12:00"; "123:45" fails because the colon sits past position 2, and ":30"
  // fails because it sits at 0.
  if (colon == std::string_view::npos || colon == 0 || colon > 2) return false;
  return AllDigits(s.substr(0, colon)) && s.size() - colon - 1 == 2 && AllDigits(s.substr(colon + 1));
}

bool IsUnixMode(std::string_view s) {
  // Only the first ten characters are checked, so a mode field with extra trailing characters
  // still passes.
  if (s.size() < 10) return false;
  if (std::string_view("-dlbcpsD").find(s[0]) == std::string_view::npos) return false;
  for (size_t i = 1; i < 10; ++i)
    if (std::string_view("rwxsStTlL-").find(s[i]) == std::string_view::npos) return false;
  return true;
}

std::optional<ListEntry> ParseUnix(std::string_view line, const std::vector<Token>& t) {
  auto tok = [&](size_t i) { return line.substr(t[i].begin, t[i].end - t[i].begin); };
  if (t.size() < 5 || !IsUnixMode(tok(0))) return std::nullopt;
  // The size stands right before the month; owner and group may be missing or hold blanks-free
  // names of any kind, so the date is what anchors the line.
  for (size_t m = 2; m + 2 < t.size(); ++m) {
    if (!IsMonth(tok(m))) continue;
    auto size = ParseSize(tok(m - 1));
    auto day = tok(m + 1);
    if (!size || day.size() > 2 || !AllDigits(day) || !IsClockOrYear(tok(m + 2))) continue;
    size_t name_start = t[m + 2].end + 1;  // one blank separates the date from the name
    // A date with nothing after it leaves no name, so the line is refused.
    if (name_start >= line.size()) return std::nullopt;
    ListEntry entry;
    entry.name = std::string(line.substr(name_start));
    entry.size = *size;
    switch (line[t[0].begin]) {
      case '-': entry.kind = EntryKind::File; break;
      case 'd': entry.kind = EntryKind::Directory; break;
      case 'l': {
        entry.kind = EntryKind::Link;
        size_t arrow = entry.name.find(" -> ");
        if (arrow != std::string::npos) entry.name.resize(arrow);
        break;
      }
      default: entry.kind = EntryKind::Unknown; break;
    }
    // A link whose name part begins with " -> " ends up empty here and is refused.
    if (entry.name.empty()) return std::nullopt;
    return entry;
  }
  return std::nullopt;
}

// MM-DD-YY or MM-DD-YYYY
bool IsDosDate(std::string_view s) {
  if (s.size() != 8 && s.size() != 10) return false;
  // Only the shape is checked, not the ranges of month or day.
  return AllDigits(s.substr(0, 2)) && s[2] == '-' && AllDigits(s.substr(3, 2)) && s[5] == '-' &&
         AllDigits(s.substr(6));
}

// HH:MM, optionally followed by AM or PM
bool IsDosTime(std::string_view s) {
  // A seven-character time such as "09:30PM" loses its suffix and then must match HH:MM.
  if (s.size() == 7) {
    char a = static_cast<char>(std::toupper(static_cast<unsigned char>(s[5])));
    char b = static_cast<char>(std::toupper(static_cast<unsigned char>(s[6])));
    if ((a != 'A' && a != 'P') || b != 'M') return false;
    s = s.substr(0, 5);
  }
  return s.size() == 5 && AllDigits(s.substr(0, 2)) && s[2] == ':' && AllDigits(s.substr(3));
}

std::optional<ListEntry> ParseDos(std::string_view line, const std::vector<Token>& t) {
  auto tok = [&](size_t i) { return line.substr(t[i].begin, t[i].end - t[i].begin); };
  if (t.size() < 4 || !IsDosDate(tok(0)) || !IsDosTime(tok(1))) return std::nullopt;
  ListEntry entry;
  // A directory keeps size -1; otherwise the third field must be a plain number, and "4096" gives
  // a File of size 4096.
  if (tok(2) == "<DIR>") {
    entry.kind = EntryKind::Directory;
  } else {
    auto size = ParseSize(tok(2));
    if (!size) return std::nullopt;
    entry.kind = EntryKind::File;
    entry.size = *size;
  }
  // The name keeps its inner blanks: it is everything from the fourth field on.
  entry.name = std::string(line.substr(t[3].begin));
  return entry;
}

}  // namespace

void ReplyParser::Feed(std::string_view bytes) {
  // Compacts only once at least half of the buffer is read, so a long buffer is not shifted on
  // every Feed: with 100 bytes pending and 60 consumed, 60 are erased and 40 stay. Empty() still
  // holds because both counts shift together.
  if (consumed_ > 0 && consumed_ * 2 >= pending_.size()) {
    pending_.erase(0, consumed_);
    consumed_ = 0;
  }
  pending_.append(bytes);
}

std::optional<Reply> ReplyParser::Next() {
  // Nothing is consumed until a reply is whole, so a partial multi-line reply is parsed again from
  // its start on the next call.
  std::string_view rest(pending_);
  rest.remove_prefix(consumed_);
  auto too_long = [&] {
    if (rest.size() > kMaxReplyBytes) throw EFtpProtocolError("FTP reply too long");
  };
  size_t eol = rest.find('\n');
  if (eol == std::string_view::npos) {
    too_long();
    return std::nullopt;
  }
  std::string_view first = StripCr(rest.substr(0, eol));
  // The fourth character must be a blank, a dash or absent, so a bare "220" line is a complete
  // reply.
  if (!HasReplyCode(first) || (first.size() > 3 && first[3] != ' ' && first[3] != '-'))
    throw EFtpProtocolError("Invalid FTP reply: " + std::string(first.substr(0, 80)));
  Reply reply;
  reply.code = (first[0] - '0') * 100 + (first[1] - '0') * 10 + (first[2] - '0');
  std::string_view code = first.substr(0, 3);
  size_t end = eol + 1;
  if (first.size() <= 3 || first[3] == ' ') {
    reply.text = std::string(first.size() > 4 ? first.substr(4) : std::string_view());
  } else {
    reply.text = std::string(first.substr(4));
    bool done = false;
    while (!done) {
      size_t next = rest.find('\n', end);
      if (next == std::string_view::npos) {
        too_long();
        return std::nullopt;
      }
      std::string_view line = StripCr(rest.substr(end, next - end));
      end = next + 1;
      std::string_view text = line;
      // A line with the same code followed by a blank or nothing ends the reply; "123-" lines lose
      // their prefix, and other lines are kept whole. "211-Features", " MDTM", "211 End" give code
      // 211 and text "Features\r\n MDTM\r\nEnd".
      if (line.substr(0, 3) == code && (line.size() == 3 || line[3] == ' ')) {
        done = true;
        text = line.size() > 4 ? line.substr(4) : std::string_view();
      } else if (line.substr(0, 3) == code && line.size() > 3 && line[3] == '-') {
        text = line.substr(4);
      }
      reply.text += "\r\n";
      reply.text += text;
    }
  }
  // end counts this reply's bytes with their line breaks; a complete reply can still exceed the
  // limit when all of it arrived before Next ran.
  if (end > kMaxReplyBytes) throw EFtpProtocolError("FTP reply too long");
  consumed_ += end;
  return reply;
}

std::optional<ListEntry> ParseListLine(std::string_view line) {
  line = StripCr(line);
  auto tokens = Tokens(line);
  if (tokens.empty()) return std::nullopt;
  if (auto unix_entry = ParseUnix(line, tokens)) return unix_entry;
  return ParseDos(line, tokens);
}

// Once a line overflows, too_long_ drops its remaining pieces until the next LF, even across Feed
// calls.
void LineSplitter::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t eol = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, eol);
    if (!too_long_) {
      // One byte more than the longest line leaves room for its CR.
      if (line_.size() + piece.size() > kMaxLineBytes + 1) {
        too_long_ = true;
        line_.clear();
      } else {
        line_.append(piece);
      }
    }
    if (eol == std::string_view::npos) return;
    Emit();
    bytes.remove_prefix(eol + 1);
  }
}

// If the text ended with a line break, line_ is empty here and nothing is delivered.
void LineSplitter::Finish() { Emit(); }

void LineSplitter::Emit() {
  const std::string_view line = StripCr(line_);
  // Resetting too_long_ lets the next line start fresh after a dropped one; a line that is empty
  // once its CR is stripped is not delivered.
  if (!too_long_ && !line.empty() && line.size() <= kMaxLineBytes) visit_(line);
  line_.clear();
  too_long_ = false;
}

}  // namespace vt::ftp
