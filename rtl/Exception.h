#pragma once
// Base of every failure of the system. The log prints class names ("ExceptionClass=", retry
// lines), so each class reports the platform's name for itself through ClassName().

#include <exception>
#include <string>

namespace rtl {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}

  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  virtual std::string ClassName() const { return "Exception"; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace rtl

// Declares an exception class that inherits its base's constructors and reports its own name.
#define RTL_DECLARE_EXCEPTION(Name, Base)                        \
  class Name : public Base {                                     \
    using BaseClass = Base;                                      \
                                                                 \
   public:                                                       \
    using BaseClass::BaseClass;                                  \
    std::string ClassName() const override { return #Name; }     \
  }

namespace rtl {

RTL_DECLARE_EXCEPTION(EAbort, Exception);
RTL_DECLARE_EXCEPTION(EConvertError, Exception);
RTL_DECLARE_EXCEPTION(EListError, Exception);
RTL_DECLARE_EXCEPTION(EVariantError, Exception);
RTL_DECLARE_EXCEPTION(EStreamError, Exception);
RTL_DECLARE_EXCEPTION(EFCreateError, EStreamError);
RTL_DECLARE_EXCEPTION(EFOpenError, EStreamError);
RTL_DECLARE_EXCEPTION(EWriteError, EStreamError);
RTL_DECLARE_EXCEPTION(EReadError, EStreamError);

// Input/output failure with the system's error code.
class EInOutError : public Exception {
 public:
  EInOutError(std::string message, int error_code) : Exception(std::move(message)), error_code_(error_code) {}
  int ErrorCode() const noexcept { return error_code_; }
  std::string ClassName() const override { return "EInOutError"; }

 private:
  int error_code_;
};

}  // namespace rtl
