#pragma once
// What a toolkit must offer the loader's status window: a window described by plain values
// (widgets with positions, texts, fonts and visibility), drawn by a view, and a message box.
// The window's behaviour lives in the loader (loader/ufvtUpdLoaderStatus.h); a view only draws
// the values it is given and reports clicks back. No toolkit header is included here.
//
// Two user interfaces exist: the platform's windows (FLTK on Linux, Win32 on Windows) and the
// console one (task lines on standard output), chosen once per process by CurrentUi(). Tests
// install their own with ScopedUi.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gui {

enum class WidgetKind {
  kShape,      // rectangle: filled (brush) and/or outlined (pen)
  kLabel,      // static text
  kButton,     // flat push button
  kMemo,       // read-only multi-line text with a vertical scroll bar
  kImage,      // picture shown unscaled from the widget's top left corner
  kProgress,   // progress bar
  kAnimation,  // animation strip (no clip: it shows an empty strip)
};

// Anchors: which edges of the window a widget keeps its distance to when the window resizes.
enum Anchor : unsigned {
  kAnchorLeft = 1,
  kAnchorTop = 2,
  kAnchorRight = 4,
  kAnchorBottom = 8,
};

enum class HAlign { kLeft, kCenter, kRight };
enum class VAlign { kTop, kCenter, kBottom };

// Colours are the platform's colour values: 0x00BBGGRR (red in the low byte).
inline constexpr std::uint32_t kColorBlack = 0x000000;
inline constexpr std::uint32_t kColorWhite = 0xFFFFFF;
inline constexpr std::uint32_t kColorButtonFace = 0xF0F0F0;

inline constexpr std::uint8_t RedOf(std::uint32_t color) { return color & 0xFF; }
inline constexpr std::uint8_t GreenOf(std::uint32_t color) { return (color >> 8) & 0xFF; }
inline constexpr std::uint8_t BlueOf(std::uint32_t color) { return (color >> 16) & 0xFF; }

struct Font {
  std::string name;
  int height_px = 11;  // character height in pixels at 96 dots per inch
  bool bold = false;
  std::uint32_t color = kColorBlack;
};

// A picture as plain RGB pixels, row by row from the top.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes
};

struct Widget {
  std::string name;  // the component's name (for tests and debugging)
  WidgetKind kind = WidgetKind::kShape;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  unsigned anchors = kAnchorLeft | kAnchorTop;
  bool visible = true;

  std::string text;  // caption of a label or button, lines of a memo (CR LF separated)
  std::string hint;  // tooltip, shown when show_hint is set
  bool show_hint = false;
  Font font;
  HAlign align = HAlign::kLeft;
  VAlign layout = VAlign::kTop;  // vertical placement of a label's text in its box
  bool word_wrap = false;
  bool auto_size = false;    // a label's box follows its text (the view measures it)
  bool transparent = false;  // a label draws no background

  std::uint32_t fill = kColorWhite;  // shape's brush
  std::uint32_t pen = kColorBlack;   // shape's outline (1 pixel)

  int position = 0;  // progress bar
  int maximum = 100;
  bool smooth = false;

  bool active = false;  // animation playing
  int tag = 0;          // the component's Tag

  std::shared_ptr<const Image> picture;  // kImage (may be null: nothing shown)

  int Right() const { return left + width; }
  int Bottom() const { return top + height; }
};

// The whole window: frame settings and its widgets in stacking order (first drawn first).
struct WindowState {
  std::string caption;
  int client_width = 0;
  int client_height = 0;
  bool border = false;  // false: no border and no caption bar
  bool centred = true;  // placed in the centre of the screen
  std::uint32_t color = kColorButtonFace;
  Font font;
  int timer_interval_ms = 0;  // 0: no timer
  bool timer_enabled = false;
  std::vector<const Widget*> widgets;
};

// What a view reports back. Called on the thread that uses the view, only from inside Show,
// ShowModal or ProcessMessages.
enum class Action {
  kClick,        // a button was clicked (the widget given)
  kTimer,        // the window's timer fired
  kCloseWindow,  // the user asked the window to close (window manager, Escape)
};

class StatusEvents {
 public:
  virtual ~StatusEvents() = default;
  // `widget` is the clicked button for kClick, else null. The window reports a failure of its
  // handler itself (a message box); nothing is thrown back into the view.
  virtual void OnAction(Action action, const Widget* widget) = 0;
};

// Draws one window. Update() hands over the window's current values; the widgets it points to
// belong to the window's model, which outlives its view, and the list of widgets never changes
// after the first Update().
class StatusView {
 public:
  virtual ~StatusView() = default;

  // Takes the window's values (texts, positions, visibility) and redraws when shown.
  virtual void Update(const WindowState& state) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Shows the window and dispatches its events until EndModal() is called (by a handler), then
  // hides it. Returns at once when the view has no user to wait for.
  virtual void ShowModal() = 0;
  virtual void EndModal() = 0;
  // The file-save dialog, opened in `folder` (a logical path) with `proposed_name` filled in:
  // returns the logical path the user chose, or nothing when cancelled (or when there is no
  // user to ask). `filter` is "description|pattern|..." pairs.
  virtual std::optional<std::string> AskSaveFileName(const std::string& folder, const std::string& proposed_name,
                                                     const std::string& filter,
                                                     const std::string& default_extension) = 0;
};

// A request for the credentials that a web server or a proxy asks for.
struct CredentialsQuestion {
  bool proxy = false;   // the proxy asks (to reach `address`), not the server
  std::string address;  // the address of the exchange
};

// The texts of the credentials dialog and prompts, in the language of the numbered messages.
struct CredentialsTexts {
  std::string caption;   // the dialog's title
  std::string question;  // who asks, for which address
  std::string user_name;
  std::string password;
  std::string cancel;
};
CredentialsTexts TextsOf(const CredentialsQuestion& question);

struct Credentials {
  std::string user_name;
  std::string password;
};

// A user interface: makes status windows and shows message boxes.
class Ui {
 public:
  virtual ~Ui() = default;
  virtual std::unique_ptr<StatusView> OpenStatusView(StatusEvents& events) = 0;
  // Handles the pending events of every window (repaints, clicks, timers) without waiting.
  virtual void ProcessMessages() = 0;
  // Message box with an error icon and a single OK button, centred on the screen; returns when
  // the user has confirmed it (at once on a console).
  virtual void ShowError(const std::string& caption, const std::string& text) = 0;
  // Asks the user for a user name and a password (the password is never shown). Nothing when
  // the user cancels, and at once when there is nobody to ask: a user interface that cannot ask
  // anyone keeps this answer.
  virtual std::optional<Credentials> AskCredentials(const CredentialsQuestion& question);
  // The outcome of the run, once the status window is gone: what it started and how, or why it
  // started nothing. A console prints it as the run's last line, so that its user needs no log;
  // a window user sees the started program or the failure's message box, so by default nothing
  // is shown.
  virtual void ReportOutcome(const std::string& text);
};

// The user interface of this process: the one a ScopedUi installed, else the default, chosen at
// the first call: the platform's windows when they can be shown (on Linux: DISPLAY set and the
// X server answers; on Windows: a window can be created), otherwise the console one.
Ui& CurrentUi();

// Installs another user interface for its lifetime (tests); restores the previous one after.
class ScopedUi {
 public:
  explicit ScopedUi(Ui& ui);
  ~ScopedUi();
  ScopedUi(const ScopedUi&) = delete;
  ScopedUi& operator=(const ScopedUi&) = delete;

 private:
  Ui* previous_;
};

// The message box of the current user interface.
void MessageBoxError(const std::string& caption, const std::string& text);
// Handles the pending events of the current user interface's windows.
void ProcessMessages();
// The run's outcome on the current user interface.
void ReportOutcome(const std::string& text);

// A window text with its line breaks (CR LF, CR or LF) as LF, as the views print or draw it.
std::string WithLfLineBreaks(const std::string& text);

// How a view measures text in its label font of a given character height (pixels).
struct TextMetrics {
  std::function<int(int font_px, const std::string& text)> width;  // one line of UTF-8 text
  std::function<int(int font_px)> line_height;
};

// A word-wrapped label as it is drawn: its lines and the font height they take.
struct WrappedLabel {
  int font_px = 0;
  std::vector<std::string> lines;
  // The lines joined by LF.
  std::string Text() const;
};

// The lines of a word-wrapped label `width` pixels wide. The text's own line breaks stay; a line
// wider than the label breaks after a blank (which goes), or after a "/" or "\" (which stays),
// so that an address breaks between its parts; a part wider than the label on its own breaks
// between characters.
std::vector<std::string> WrapLabelText(const std::string& text, int width, int font_px, const TextMetrics& metrics);

// The label wrapped in its font, or, when its lines would not all fit its height, in the largest
// smaller font (down to kSmallestLabelFontPx) in which they do, so that none is cut off.
inline constexpr int kSmallestLabelFontPx = 8;
WrappedLabel FitWrappedLabel(const std::string& text, int width, int height, int font_px, const TextMetrics& metrics);

}  // namespace gui
