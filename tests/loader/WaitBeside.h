#pragma once
// The loader's wait for the business system (TvtUpdEsperaChamador, on this platform's process
// list), run beside a test.
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "gui/StatusView.h"
#include "loader/uvtUpdEsperaChamador.h"
#include "tests/support/TestProcess.h"

namespace vt::test {

// No window, no messages: the wait runs without a status window.
struct QuietUi : gui::Ui {
  std::unique_ptr<gui::StatusView> OpenStatusView(gui::StatusEvents&) override { return nullptr; }
  void ProcessMessages() override {}
  void ShowError(const std::string&, const std::string&) override {}
};

// Started at construction, with no status window; the constructor returns once the wait has
// ended or has reported a poll that found the program running. A wait still going when the
// object goes is abandoned at its next poll, so that a failing test ends within one poll, not
// after the wait's two minutes.
class WaitBeside {
 public:
  explicit WaitBeside(const std::string& program) : espera_(program) {
    espera_.SetOnLog([this](const std::string&) {
      ++reports_;
      if (abandoned_) throw Abandoned();
    });
    thread_ = std::thread([this] {
      try {
        espera_.AguardarAteEncerramentoAplicacao();
      } catch (const std::exception& e) {
        failure_ = e.what();
      }
      ended_ = true;
    });
    testsupport::WaitUntil([this] { return ended_ || reports_ > 0; }, std::chrono::seconds(60));
  }
  ~WaitBeside() {
    abandoned_ = true;
    Join();
  }
  WaitBeside(const WaitBeside&) = delete;
  WaitBeside& operator=(const WaitBeside&) = delete;

  bool Ended() const { return ended_; }
  int Reports() const { return reports_; }
  // Waits for the wait's end; what it raised, empty when it ended normally.
  std::string Join() {
    if (thread_.joinable()) thread_.join();
    return failure_;
  }

 private:
  struct Abandoned : std::exception {};

  QuietUi ui_;
  gui::ScopedUi scoped_ui_{ui_};
  TvtUpdEsperaChamador espera_;
  std::atomic<int> reports_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> abandoned_{false};
  std::string failure_;
  std::thread thread_;
};

}  // namespace vt::test
