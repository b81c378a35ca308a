// What the pieces of the Win32 form share: the form's window (Win32Form),
// the native side of every control (Native, Over) and how the form makes
// one of each kind, the design's pixels at the windows' DPI, and the icons
// and entries that the owner-drawn controls draw.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win32form.h"

// After windows.h, which win32form.h brings.
#include <shellapi.h>

namespace qv::win32 {

constexpr int kGlyph = 16;      // the file controls' glyphs, square
constexpr int kDropDown = 200;  // a combo box's height includes its dropped-down list

// The DPI the program's windows are drawn at. The design's pixels are at 96
// per inch, and the form scales places, sizes, fonts and pictures by it, as
// the forms of the class library did: the screen's at first, as the system
// tells a program aware of it (the manifest says it is, per monitor), then
// the new one when the window moves to a monitor of another DPI
// (WM_DPICHANGED). The program has one form: its DPI is its controls'.
// Px: `pixels` of the design (at 96 DPI), at the windows' DPI.
int Px(int pixels);

class Win32Form;

// What the form asks of each of its controls, whatever its kind.
class Native {
 public:
  Native(Win32Form& form, const ControlDesign& design) : form_(form), design_(design) {}
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  virtual ~Native() = default;

  HWND Window() const { return hwnd_; }
  const ControlDesign& Design() const { return design_; }
  void Attach(HWND hwnd) { hwnd_ = hwnd; }

  // A notification of WM_COMMAND.
  virtual void Command(WORD /*code*/) {}
  // WM_DRAWITEM of an owner-drawn control.
  virtual void Draw(const DRAWITEMSTRUCT& /*item*/) {}
  // Once its window is made, with its font.
  virtual void Made() {}
  // Once, just before the form is first shown.
  virtual void Start() {}
  // After the form was scaled to another DPI: what the control keeps of its
  // own at the old one (a picture) is made anew.
  virtual void Rescaled() {}

 protected:
  Win32Form& form_;
  const ControlDesign& design_;
  HWND hwnd_ = nullptr;
};

// What every control does, over its window.
template <typename Base>
class Over : public Base, public Native {
 public:
  using Native::Native;

  bool Enabled() const override { return ::IsWindowEnabled(hwnd_) != FALSE; }
  void SetEnabled(bool on) override { ::EnableWindow(hwnd_, on ? TRUE : FALSE); }
  bool Visible() const override {
    return (::GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0;
  }
};

// A message to a window, and the entries of a list box.
inline LRESULT Send(HWND hwnd, UINT message, WPARAM w = 0, LPARAM l = 0) {
  return ::SendMessageW(hwnd, message, w, l);
}

int ListCount(HWND list);
void AddListItem(HWND list, std::string_view utf8);

// The icon resource `name` (as LoadImageW takes it) at `size` pixels, shared
// (the system frees it with the program); nullptr for "" or none such.
HICON LoadIconOf(const char* name, int size);
// One entry of a file control as the system's own draw theirs: `glyph`, when
// there is one, `indent` pixels in, then `text`; the selection in the
// highlight colours, a disabled control greyed, the focus rectangle.
void DrawEntry(const DRAWITEMSTRUCT& item, HICON glyph, std::wstring_view text, int indent);

// A control of the program's, with what its window is made of beyond what
// every control's is (WS_CHILD and the design's flags).
struct NativeControl {
  std::unique_ptr<ui::Control> control;
  Native* native = nullptr;
  const wchar_t* windowClass = L"STATIC";
  DWORD style = 0;
  DWORD exStyle = 0;
  int extraHeight = 0;  // beyond the design's height: a combo box's list
};

// The control T of `design`, in a window of `windowClass` with `style`.
template <typename T>
NativeControl MakeNative(Win32Form& form, const ControlDesign& design, const wchar_t* windowClass,
                         DWORD style, DWORD exStyle = 0) {
  auto made = std::make_unique<T>(form, design);
  Native* native = made.get();
  return {std::move(made), native, windowClass, style, exStyle};
}

// The control of `design`'s kind, when it is one of the plain controls
// (controls.cpp) or of the file controls (filecontrols.cpp); an empty one
// (no control) for the other kinds.
NativeControl MakePlainControl(Win32Form& form, const ControlDesign& design);
NativeControl MakeFileControl(Win32Form& form, const ControlDesign& design);

// A form's window, made from its design table (form.cpp); its stock icons
// come from icons.cpp.
class Win32Form final : public ui::FormImpl {
 public:
  Win32Form(ui::Form& owner, const FormDesign& design);
  ~Win32Form() override;

  ui::Control* Find(std::string_view name) override;
  void Close() override { Send(hwnd_, WM_CLOSE); }
  bool Visible() const override { return ::IsWindowVisible(hwnd_) != FALSE; }
  std::string Caption() const override { return TextOf(hwnd_); }
  void AddCommand(const ui::FormCommand& command) override;

  HWND Window() const { return hwnd_; }
  // A key of a command's (Ctrl and its letter) pressed in the form: run, or
  // swallowed when it repeats; false for other keys.
  bool CommandKey(const MSG& msg);
  ui::Form& Owner() const { return owner_; }
  Native* NativeByName(std::string_view name) const;
  void Show();
  // The shell's small stock icon `id`, loaded the first time and destroyed
  // with the form; nullptr where the system has none. A drive's icon comes
  // with the root of a drive of that kind (`drive`).
  HICON StockIcon(SHSTOCKICONID id, std::wstring_view drive = {});

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  Native* NativeOf(HWND control) const;
  HFONT FontOf(int height);
  int ItemHeightOf(const ControlDesign& design);
  void MakeControl(const ControlDesign& design, int id);
  // What a control takes of the DPI beyond its place: its font, its
  // entries' height, its picture, an auto-sized label's width.
  void Dress(const ControlDesign& design, HWND hwnd);
  // Scales the form and its controls to `dpi`; the window takes `suggested`
  // (the system's, for a move to another monitor) or keeps its top left.
  void Rescale(int dpi, const RECT* suggested);
  void FitLabel(HWND label);
  void AddHints();
  // WM_ACTIVATE: the focus kept while the form is inactive, given back when
  // it is active again; OnActivate when it is first activated.
  void Activate(bool active);
  // The system menu's entries of the form's commands, greyed while not
  // available.
  void EnableCommands(HMENU menu);
  // WM_CLOSE: OnClose, then the main form terminates the application and
  // another form hides.
  void AskToClose();

  ui::Form& owner_;
  const FormDesign& design_;
  HWND hwnd_ = nullptr;
  HWND hints_ = nullptr;        // the tool tips, when a control has a hint
  std::map<int, HFONT> fonts_;  // by height
  std::map<SHSTOCKICONID, HICON> stockIcons_;
  std::vector<std::unique_ptr<ui::Control>> controls_;
  std::map<std::string, ui::Control*, std::less<>> byName_;
  std::map<int, Native*> byId_;
  std::vector<const ui::FormCommand*> commands_;  // the system menu's id of i: kFirstCommand + 16 i
  HWND focus_ = nullptr;
  bool shown_ = false;
  bool activated_ = false;
};

}  // namespace qv::win32
