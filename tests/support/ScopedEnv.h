#pragma once
// Sets an environment variable for the life of the object (an empty value unsets it) and puts
// back what was there before.
#include <cstdlib>
#include <random>
#include <string>

namespace vt::test {

// Sets (or, for null, removes) a variable of this process's environment; the platform's call
// (tests/support/<platform>/Platform.cpp).
void SetEnvironmentVariable(const char* name, const char* value);

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    SetEnvironmentVariable(name, value.empty() ? nullptr : value.c_str());
  }
  ~ScopedEnv() { SetEnvironmentVariable(name_, had_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Gives the window marks of this process, and of the programs it starts, a scope of their own:
// loaders that other test runs on the machine show neither block nor see them.
class WindowMarkScope {
 public:
  WindowMarkScope() : env_("VT_WINDOW_MARK_SCOPE", "test" + std::to_string(std::random_device()())) {}

 private:
  ScopedEnv env_;
};

}  // namespace vt::test
