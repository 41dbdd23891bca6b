#pragma once
// The Win32 user interface: native windows (user32, gdi32, comctl32, comdlg32).
//
// The status window is a top-level window of class kStatusWindowClass titled with the state's
// caption. Shapes, pictures and the animation strip are painted by the window itself; every other
// widget is a child window whose control identifier is kFirstControlId plus the widget's index in
// WindowState::widgets: labels are owner-drawn statics, buttons owner-drawn flat buttons, the memo
// a read-only multi-line edit, the progress bar the common control's.
//
// The windows belong to a thread of their own, which serves their messages while the program's
// thread is busy (a call to the server): they paint, move and answer the system as a window
// must. Clicks, the timer and closing reach the events on the program's thread, in the order
// they happened, from inside ProcessMessages and ShowModal.
#include <memory>
#include <string>

#include "gui/StatusView.h"

namespace gui {

class WindowThread;

inline constexpr wchar_t kStatusWindowClass[] = L"vtStatusView";
inline constexpr int kFirstControlId = 100;

class Win32Ui : public Ui {
 public:
  // Registers the window class and makes a trial window; nothing when no window can be made
  // (Wine without an X display), so that the console serves instead.
  static std::unique_ptr<Win32Ui> Open();

  std::unique_ptr<StatusView> OpenStatusView(StatusEvents& events) override;
  void ProcessMessages() override;
  // The system's message box, task-modal, with the error icon.
  void ShowError(const std::string& caption, const std::string& text) override;

  // The thread that owns the windows (tests find them there).
  unsigned long WindowThreadId() const;

  ~Win32Ui() override;

 private:
  Win32Ui();
  std::unique_ptr<WindowThread> thread_;
};

// The save dialog's filter in the platform's form: "description|pattern|..." pairs become
// "description\0pattern\0...\0\0".
std::wstring Win32FileFilter(const std::string& filter);

}  // namespace gui
