#pragma once
// Parsers for what an FTP server sends on the control connection (replies) and in a long
// directory list (LIST). Both take bytes straight from the network and never trust them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Exception.h"

namespace vt::ftp {

// The server spoke something that is not FTP (no reply code, a reply that never ends).
class EFtpProtocolError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
  std::string ClassName() const override { return "EFtpProtocolError"; }
};

struct Reply {
  int code = 0;      // 100..599
  std::string text;  // the reply's text without the code; lines of a multi-line reply joined by CR LF
};

// Collects bytes of the control connection, which may arrive in pieces of any size, and cuts
// them into replies. A multi-line reply "123-..." lasts until a line that starts with "123 ".
class ReplyParser {
 public:
  // Longest reply accepted; a server that sends more without ending its reply is not speaking FTP.
  static constexpr size_t kMaxReplyBytes = 256 * 1024;

  void Feed(std::string_view bytes);
  // The next complete reply, or nothing while more bytes are needed. Throws EFtpProtocolError
  // on a line that is not a reply or on a reply longer than kMaxReplyBytes.
  std::optional<Reply> Next();
  bool Empty() const { return pending_.size() == consumed_; }

 private:
  std::string pending_;
  size_t consumed_ = 0;
};

enum class EntryKind { File, Directory, Link, Unknown };

struct ListEntry {
  std::string name;
  EntryKind kind = EntryKind::Unknown;
  int64_t size = -1;
};

// One line of a LIST answer in the Unix "ls -l" form or the DOS/IIS form. Nothing when the
// line has neither form (totals, blank lines, other formats).
std::optional<ListEntry> ParseListLine(std::string_view line);

// Cuts a data-connection text (NLST or LIST) into lines while its bytes arrive, which may be in
// pieces of any size; CR LF and LF both end a line and empty lines are dropped. Only one line is
// held at a time: a line longer than kMaxLineBytes is dropped whole (no name is that long, and a
// cut line could pass for another name).
class LineSplitter {
 public:
  static constexpr size_t kMaxLineBytes = 16 * 1024;
  using Visitor = std::function<void(std::string_view line)>;
  explicit LineSplitter(Visitor visit) : visit_(std::move(visit)) {}
  void Feed(std::string_view bytes);
  // Hands over the last line when the text does not end with a line break.
  void Finish();

 private:
  void Emit();
  Visitor visit_;
  std::string line_;
  bool too_long_ = false;
};

}  // namespace vt::ftp
