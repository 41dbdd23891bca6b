#pragma once
// Secrets kept in a file beside the program (shared passwords). Such a file must be readable by
// its owner alone; a file that others can read is refused rather than trusted.
#include <cstddef>
#include <string>

namespace os {

struct SecretFile {
  enum class Status {
    kRead,     // content holds the file's bytes
    kMissing,  // no such file
    kTooOpen,  // group or others have some access to it, or it is not a regular file
    kFailed,   // it exists but could not be read, or is larger than allowed
  };
  Status status = Status::kMissing;
  std::string content;
  std::string error;  // system text for kFailed / kTooOpen
};

// Reads the file at a native path when it is a regular file with no access for group or others
// and at most max_size bytes long.
SecretFile ReadSecretFile(const std::string& native_path, size_t max_size);

// Native folder of the running executable, ending with the separator; empty when unknown.
std::string ExecutableFolder();

}  // namespace os
