#pragma once
// A terminal stand-in for the console user interface: hands out the text "typed" on it one
// character at a time and records, for each character read, whether the terminal echoed at that
// moment. Its echo switch is the one the console turns off for a password.
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

namespace gui::test {

class ScriptedTerminal : public std::streambuf {
 public:
  explicit ScriptedTerminal(std::string typed) : typed_(std::move(typed)) {}

  // As os::SetStandardInputEcho: the previous state, nothing when the switch fails.
  std::optional<bool> SetEcho(bool on) {
    switches.push_back(on);
    if (broken_switch) return std::nullopt;
    const bool was = echo_;
    echo_ = on;
    return was;
  }

  bool echo() const { return echo_; }
  // The characters read so far, with and without echo.
  const std::string& shown() const { return shown_; }
  const std::string& hidden() const { return hidden_; }
  std::size_t consumed() const { return position_; }

  bool broken_switch = false;
  std::vector<bool> switches;  // every call of SetEcho, in order

 protected:
  int_type underflow() override {
    if (position_ >= typed_.size()) return traits_type::eof();
    current_ = typed_[position_++];
    (echo_ ? shown_ : hidden_) += current_;
    setg(&current_, &current_, &current_ + 1);
    return traits_type::to_int_type(current_);
  }

 private:
  std::string typed_;
  std::size_t position_ = 0;
  char current_ = 0;
  bool echo_ = true;
  std::string shown_;
  std::string hidden_;
};

}  // namespace gui::test
