#pragma once
// Outcome of an os call. Facet calls never throw for a failure of the system: they return a
// Status (or a Result<T>) that carries the system's error code and its text.
//
// Codes are the platform's own: errno values on POSIX. A few coincide with the Windows codes
// that the core tests for (2 = file not found on both); the core only ever compares a code
// with 2 or prints it, so no translation table is kept.
#include <string>
#include <utility>

namespace os {

// The system's text for an error code, the way the core prints it: the message with trailing
// blanks, control characters (line breaks) and full stops removed, then " (", the code in
// decimal, ")". Example on glibc: SystemErrorMessage(2) == "No such file or directory (2)".
std::string SystemErrorMessage(int code);
// The message alone, trimmed the same way: "No such file or directory".
std::string SystemErrorText(int code);

class Status {
 public:
  // Success.
  Status() = default;
  // A failure with a non-zero system error code; the message is SystemErrorMessage(code).
  static Status Failure(int code) { return Status(code, SystemErrorMessage(code)); }
  // A failure whose text is given (the code still must be non-zero).
  static Status Failure(int code, std::string message) { return Status(code, std::move(message)); }

  bool Ok() const noexcept { return code_ == 0; }
  explicit operator bool() const noexcept { return Ok(); }
  // 0 on success.
  int Code() const noexcept { return code_; }
  // Empty on success, else the SystemErrorMessage-style text.
  const std::string& Message() const noexcept { return message_; }

 private:
  Status(int code, std::string message) : code_(code), message_(std::move(message)) {}
  int code_ = 0;
  std::string message_;
};

// A value or the Status of the failure that prevented it.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)), has_value_(true) {}  // NOLINT: implicit on purpose
  Result(Status failure) : status_(std::move(failure)) {}           // NOLINT: implicit on purpose

  bool Ok() const noexcept { return has_value_; }
  explicit operator bool() const noexcept { return has_value_; }
  // Precondition: Ok(). (Reading the value of a failure yields a default-constructed T.)
  T& Value() noexcept { return value_; }
  const T& Value() const noexcept { return value_; }
  const Status& Error() const noexcept { return status_; }
  int Code() const noexcept { return status_.Code(); }
  const std::string& Message() const noexcept { return status_.Message(); }

 private:
  T value_{};
  Status status_;
  bool has_value_ = false;
};

}  // namespace os
