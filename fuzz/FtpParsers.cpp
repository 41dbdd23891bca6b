// Feeds arbitrary bytes to the FTP reply parser (in pieces whose sizes come from the input) and
// to the directory-list parser and the passive-mode reply parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "loader/verification/FtpClient.h"
#include "loader/verification/FtpParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  vt::ftp::LineSplitter lines([](std::string_view line) {
    if (line.size() > vt::ftp::LineSplitter::kMaxLineBytes) __builtin_trap();
    if (auto entry = vt::ftp::ParseListLine(line)) {
      if (entry->name.empty() || entry->size < -1) __builtin_trap();
    }
  });
  for (size_t pos = 0; pos < size;) {
    size_t piece = 1 + data[pos] % 64;
    lines.Feed(input.substr(pos, piece));
    pos += piece;
  }
  lines.Finish();
  try {
    auto address = vt::ftp::ParsePassiveReply(input);
    if (address.port < 1 || address.port > 65535) __builtin_trap();
  } catch (const vt::ftp::EFtpProtocolError&) {
  }
  vt::ftp::ReplyParser parser;
  size_t pos = 0;
  try {
    while (pos < size) {
      size_t piece = 1 + data[pos] % 64;
      parser.Feed(input.substr(pos, piece));
      pos += piece;
      while (auto reply = parser.Next()) {
        if (reply->code < 100 || reply->code > 599) __builtin_trap();
      }
    }
  } catch (const vt::ftp::EFtpProtocolError&) {
  }
  return 0;
}
