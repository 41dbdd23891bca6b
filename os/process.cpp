#include "os/process.h"

#include <memory>
#include <utility>

namespace os {

std::string Processes::ExecutableDirectory() {
  std::string path = ExecutablePath();
  const auto slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return {};
  path.resize(slash + 1);
  path.back() = '\\';
  return path;
}

namespace {

class ImageFinder : public ProgramFinder {
 public:
  ImageFinder(Processes& processes, std::string program) : processes_(processes), program_(std::move(program)) {}
  std::vector<int> Find() override {
    std::vector<int> running;
    for (const ProcessEntry& entry : processes_.List()) {
      if (SameImagePath(entry.image_path, program_)) running.push_back(entry.pid);
    }
    return running;
  }

 private:
  Processes& processes_;
  std::string program_;
};

}  // namespace

std::unique_ptr<ProgramFinder> Processes::FindProgram(const std::string& program) {
  return std::make_unique<ImageFinder>(*this, program);
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool started = false;   // the current argument exists (a character or a quote was seen)
  bool in_quotes = false;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if ((c == ' ' || c == '\t') && !in_quotes) {
      if (started) {
        args.push_back(std::move(current));
        current.clear();
        started = false;
      }
      ++i;
      continue;
    }
    started = true;
    if (c == '\\') {
      size_t backslashes = 0;
      while (i < n && text[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < n && text[i] == '"') {
        current.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          current.push_back('"');  // escaped quote
          ++i;
        }
        // An even count leaves the quote to be handled as a quote below.
      } else {
        current.append(backslashes, '\\');
      }
      continue;
    }
    if (c == '"') {
      // A run of quotes. Counting from the state before the run (0 outside, 1 inside), each
      // quote adds one; on reaching 3 a literal quote is emitted and the count restarts at 0.
      // A count of 2 left at the end of the run means "closed".
      int count = in_quotes ? 1 : 0;
      while (i < n && text[i] == '"') {
        ++count;
        if (count == 3) {
          current.push_back('"');
          count = 0;
        }
        ++i;
      }
      in_quotes = (count == 1);
      continue;
    }
    current.push_back(c);
    ++i;
  }
  if (started) args.push_back(std::move(current));
  return args;
}

}  // namespace os
