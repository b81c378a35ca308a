// The program's forms on Win32: a top-level window made from the form's
// design table, with the program's controls over native ones (BUTTON, EDIT,
// STATIC, LISTBOX, COMBOBOX; controls.cpp and filecontrols.cpp), scaled to
// its monitor's DPI, and the form's commands. Every control is a child of
// the form itself, group boxes included, so that the form gets the
// controls' notifications; the z-order is the tab order, group boxes at the
// bottom.
#include <algorithm>
#include <exception>
#include <map>
#include <vector>

#include "core/errors.h"
#include "nativeform.h"
#include "window/application.h"

// After windows.h, which nativeform.h brings.
#include <commctrl.h>

namespace qv::win32 {

namespace {

// Builds a form in a fixed order (window, DPI, controls, z-order, hints) and then runs it from
// window messages. Proc finds the Win32Form through the window's user data, and Handle passes
// notifications and drawing to the control concerned, or runs a command, a rescale or the closing.
// A control's id is its place in the design table plus kFirstId; byId_ and byName_ point to
// objects that controls_ owns. Design sizes go through Px, which reads the shared gDpi, so a DPI
// change has to set gDpi and empty the font cache before anything is measured again.
constexpr wchar_t kFormClass[] = L"QuelvarForm";
// The control at index i of the design table has the id kFirstId + i. The constructor, AddHints
// and Rescale each work it out again, so the numbering has to stay the same in all of them.
constexpr int kFirstId = 100;
// The system menu's commands of the program's own: below the system's
// (0xF000 up), with the low four bits clear, as WM_SYSCOMMAND wants them.
constexpr UINT kFirstCommand = 0x0100;

// The windows' DPI (see Px).
int gDpi = 0;

int SystemDpi() {
  const HDC dc = ::GetDC(nullptr);
  const int dpi = dc != nullptr ? ::GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc != nullptr) {
    ::ReleaseDC(nullptr, dc);
  }
  return dpi > 0 ? dpi : 96;
}

// The DPI of the monitor a window is on, where the system tells it
// (GetDpiForWindow, Windows 10 1607 on); 0 elsewhere.
int DpiOfWindow(HWND window) {
  using Query = UINT(WINAPI*)(HWND);
  // Looked up at run time, so the program still starts on a system whose user32.dll lacks the
  // function; the static keeps the answer after the first call.
  static const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  return query != nullptr ? static_cast<int>(query(window)) : 0;
}

// The static makes the registration run once, however many forms are made; a failure is remembered
// too, and raises again for the next form.
void RegisterFormClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    // The default procedure stands in until the constructor has stored the object's pointer and
    // put Proc in its place, so messages sent during CreateWindowExW find no half-made form.
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A class brush given as a system colour is that colour's index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFormClass;
    return ::RegisterClassExW(&wc) != 0;
  }();
  if (!registered) {
    RaiseError();
  }
}

}  // namespace

// Design pixels are at 96 DPI: at 144, 10 becomes 15. MulDiv rounds to the nearest. Before a form
// has set gDpi, the system's DPI is used.
int Px(int pixels) {
  return ::MulDiv(pixels, gDpi > 0 ? gDpi : SystemDpi(), 96);
}

Win32Form::Win32Form(ui::Form& owner, const FormDesign& design) : owner_(owner), design_(design) {
  RegisterFormClass();
  // No WS_CLIPCHILDREN: group boxes paint no inside of their own.
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!design.maximizeButton) {
    style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
  }
  // Set before the first Px, so that the frame and the first font are made at one DPI. The window
  // has to exist before its monitor can be asked, hence the correction further down.
  gDpi = SystemDpi();
  RECT frame{0, 0, Px(design.width), Px(design.height)};
  ::AdjustWindowRectEx(&frame, style, FALSE, 0);
  hwnd_ = ::CreateWindowExW(0, kFormClass, Wide(design.caption).c_str(), style, design.x, design.y,
                            frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                            ::GetModuleHandleW(nullptr), nullptr);
  if (hwnd_ == nullptr) {
    RaiseError();
  }
  ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc));
  Send(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(design.fontHeight)));
  if (HICON big = LoadIconOf(design.icon, ::GetSystemMetrics(SM_CXICON))) {
    Send(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  }
  if (HICON small = LoadIconOf(design.icon, ::GetSystemMetrics(SM_CXSMICON))) {
    Send(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  }
  // Its monitor's DPI, where the system's differs (a secondary monitor):
  // made at that one from the start.
  if (const int dpi = DpiOfWindow(hwnd_); dpi > 0 && dpi != gDpi) {
    gDpi = dpi;
    RECT resized{0, 0, Px(design.width), Px(design.height)};
    ::AdjustWindowRectEx(&resized, style, FALSE, 0);
    ::SetWindowPos(hwnd_, nullptr, 0, 0, resized.right - resized.left, resized.bottom - resized.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    std::map<int, HFONT> made;  // the form's font, at the system's DPI
    // Fonts are cached by design height, not by scaled height, so the old entries would still be
    // found after gDpi changes. Emptying the cache makes FontOf create new ones; the old are
    // deleted once the form has its new font.
    made.swap(fonts_);
    Send(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(design.fontHeight)));
    for (const auto& [height, font] : made) {
      ::DeleteObject(font);
    }
  }
  // After the DPI is settled, because MakeControl scales positions, sizes and fonts as it goes.
  for (int i = 0; i < design.controlCount; ++i) {
    MakeControl(design.controls[i], kFirstId + i);
  }
  // The z-order: the tab stops in their order, the other controls, the group
  // boxes last, so that they never cover the controls they frame.
  std::vector<const ControlDesign*> order;
  for (int i = 0; i < design.controlCount; ++i) {
    order.push_back(&design.controls[i]);
  }
  // A tab order of 3 ranks 3, a label without one 1000000, a group box without one 2000000. The
  // sort is stable, so controls of equal rank keep the design's order.
  const auto rank = [](const ControlDesign* c) {
    if (c->tabOrder >= 0) {
      return c->tabOrder;
    }
    return c->kind == ControlKind::GroupBox ? 2000000 : 1000000;
  };
  std::stable_sort(order.begin(), order.end(), [&](const ControlDesign* a, const ControlDesign* b) {
    return rank(a) < rank(b);
  });
  // Each control goes directly below the one placed before it, starting from the top. The entries
  // of `order` point into the design table, so the subtraction gives back the index and with it
  // the id.
  HWND after = HWND_TOP;
  for (const ControlDesign* c : order) {
    const HWND child = ::GetDlgItem(hwnd_, kFirstId + static_cast<int>(c - design.controls));
    ::SetWindowPos(child, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = child;
  }
  AddHints();
}

// A control's hint shows where the pointer rests on the control itself (for
// a group box: on its frame, between the controls it holds).
void Win32Form::AddHints() {
  for (int i = 0; i < design_.controlCount; ++i) {
    const ControlDesign& c = design_.controls[i];
    if (*c.hint == '\0') {
      continue;
    }
    // The tooltip window is made at the first hint found, so a form without hints has none. If it
    // can't be made, the form goes on without hints.
    if (hints_ == nullptr) {
      INITCOMMONCONTROLSEX init{sizeof init, ICC_WIN95_CLASSES};
      ::InitCommonControlsEx(&init);
      hints_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_,
                                 nullptr, ::GetModuleHandleW(nullptr), nullptr);
      if (hints_ == nullptr) {
        return;
      }
    }
    std::wstring text = Wide(c.hint);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The tooltip subclasses the form to see its mouse messages. The tool is a rectangle of the
    // form, not a child window, so its corners are turned from screen to client coordinates below.
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = hwnd_;
    tool.uId = static_cast<UINT_PTR>(kFirstId + i);
    ::GetWindowRect(::GetDlgItem(hwnd_, kFirstId + i), &tool.rect);
    ::MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&tool.rect), 2);
    // The tooltip control keeps its own copy of the text, so the string may go at the end of this
    // turn.
    tool.lpszText = text.data();
    Send(hints_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

// The user data is cleared first, so that Proc sends the messages of the teardown to the default
// procedure and not to a form partly gone. The maps of bare pointers are emptied before controls_
// frees what they point to, and the fonts go after the windows that use them.
Win32Form::~Win32Form() {
  ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  byId_.clear();
  byName_.clear();
  controls_.clear();
  if (hints_ != nullptr) {
    ::DestroyWindow(hints_);
  }
  ::DestroyWindow(hwnd_);
  for (const auto& [height, font] : fonts_) {
    ::DeleteObject(font);
  }
  for (const auto& [id, icon] : stockIcons_) {
    // StockIcon also stores a null for an icon it could not get. Icons from LoadIconOf are shared
    // ones and are not freed here.
    if (icon != nullptr) {
      ::DestroyIcon(icon);
    }
  }
}

// The height of an owner-drawn control's entries: the design's, else the
// taller of its font's text and a glyph.
int Win32Form::ItemHeightOf(const ControlDesign& design) {
  // A height from the design is scaled like other sizes: 16 gives 24 at 144 DPI.
  if (design.itemHeight > 0) {
    return Px(design.itemHeight);
  }
  const HDC dc = ::GetDC(nullptr);
  const auto old = ::SelectObject(dc, FontOf(design.fontHeight));
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  return std::max<int>(metrics.tmHeight, Px(kGlyph));
}

// Height 0 means the form's own, and both share one cache entry. The key is the unscaled height,
// the face is the form's for every control, and fonts_ keeps ownership, so callers must not delete
// the result.
HFONT Win32Form::FontOf(int height) {
  if (height == 0) {
    height = design_.fontHeight;
  }
  if (auto it = fonts_.find(height); it != fonts_.end()) {
    return it->second;
  }
  const HFONT font =
      ::CreateFontW(Px(height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                    DEFAULT_PITCH | FF_SWISS, Wide(design_.fontName).c_str());
  fonts_.emplace(height, font);
  return font;
}

// The plain kinds are tried first, then the file controls. The order below matters: the id is
// registered before the window exists, the window is attached before it is filled, and Made runs
// last, when the control can be found by id and by name.
void Win32Form::MakeControl(const ControlDesign& design, int id) {
  NativeControl made = MakePlainControl(*this, design);
  if (made.control == nullptr) {
    made = MakeFileControl(*this, design);
  }
  std::unique_ptr<ui::Control> control = std::move(made.control);
  Native* native = made.native;
  const wchar_t* cls = made.windowClass;
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS | made.style;
  DWORD exStyle = made.exStyle;
  // The extra height is in design pixels too, so it is added before scaling.
  const int height = design.height + made.extraHeight;
  // This bit is a list box style and means something else to other classes (read-only in an edit
  // box), so the flag belongs on list boxes alone.
  if (design.multiSelect) {
    style |= LBS_EXTENDEDSEL;
  }
  if (design.visible) {
    style |= WS_VISIBLE;
  }
  if (!design.enabled) {
    style |= WS_DISABLED;
  }
  if (design.tabOrder >= 0) {
    style |= WS_TABSTOP;
  }
  // A static control that shows an icon would read its caption as the name of an icon resource;
  // Dress sets the picture instead.
  const std::wstring caption =
      design.kind == ControlKind::Image ? std::wstring() : Wide(design.caption);
  // Known by its id already: owner-drawn controls measure their entries
  // (WM_MEASUREITEM) while they are being made.
  byId_.emplace(id, native);
  // For a child window the menu argument carries the control's id.
  const HWND hwnd = ::CreateWindowExW(exStyle, cls, caption.c_str(), style, Px(design.x),
                                      Px(design.y), Px(design.width), Px(height), hwnd_,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                      ::GetModuleHandleW(nullptr), nullptr);
  if (hwnd == nullptr) {
    // The error code is saved first, as later calls may change it. The id is taken back because
    // the control it points to dies with this function.
    const DWORD error = ::GetLastError();
    byId_.erase(id);
    RaiseError(error);
  }
  native->Attach(hwnd);
  Send(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(design.fontHeight)));
  for (int i = 0; i < design.itemCount; ++i) {
    AddListItem(hwnd, design.items[i]);
  }
  // Zero lifts the edit control's default limit on typed text to the largest it allows.
  if (design.kind == ControlKind::Memo) {
    Send(hwnd, EM_SETLIMITTEXT, 0);
  }
  Dress(design, hwnd);
  // With two controls of the same name, the first keeps the entry and the second can't be found by
  // name.
  byName_.emplace(design.name, control.get());
  controls_.push_back(std::move(control));
  native->Made();
}

// Applies what depends on the DPI apart from position and size. MakeControl and Rescale both call
// it, so a new setting of that sort placed here holds in both cases.
void Win32Form::Dress(const ControlDesign& design, HWND hwnd) {
  Send(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(design.fontHeight)));
  // The entries' height again once the font is set, which may have reset it.
  if (design.kind == ControlKind::FileListBox || design.kind == ControlKind::DirectoryListBox) {
    Send(hwnd, LB_SETITEMHEIGHT, 0, ItemHeightOf(design));
  } else if (design.kind == ControlKind::ListBox && design.itemHeight > 0) {
    Send(hwnd, LB_SETITEMHEIGHT, 0, Px(design.itemHeight));
  } else if (design.kind == ControlKind::DriveComboBox) {
    const int itemHeight = ItemHeightOf(design);
    Send(hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), itemHeight);  // the edit field
    Send(hwnd, CB_SETITEMHEIGHT, 0, itemHeight);
  }
  if (design.kind == ControlKind::Image) {
    if (HICON icon = LoadIconOf(design.picture, Px(design.width))) {
      Send(hwnd, STM_SETICON, reinterpret_cast<WPARAM>(icon));
    }
  }
  // After the font is set, since FitLabel asks the label for it.
  if (design.kind == ControlKind::Label && design.autoSize) {
    FitLabel(hwnd);
  }
}

// gDpi changes first and the font cache is emptied, so that Px and FontOf below give the new
// sizes. The old fonts are kept until the form and its controls have their new ones.
void Win32Form::Rescale(int dpi, const RECT* suggested) {
  gDpi = dpi;
  std::map<int, HFONT> old;
  old.swap(fonts_);
  Send(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(design_.fontHeight)));
  for (int i = 0; i < design_.controlCount; ++i) {
    const ControlDesign& design = design_.controls[i];
    // The constructor makes a control for each entry of the table, so the id is there; `at` would
    // throw otherwise.
    Native* native = byId_.at(kFirstId + i);
    // A combo box's window height includes its dropped list, while the design's height covers the
    // closed box.
    const bool combo =
        design.kind == ControlKind::DriveComboBox || design.kind == ControlKind::FilterComboBox;
    ::SetWindowPos(native->Window(), nullptr, Px(design.x), Px(design.y), Px(design.width),
                   Px(design.height + (combo ? kDropDown : 0)), SWP_NOZORDER | SWP_NOACTIVATE);
    Dress(design, native->Window());
    native->Rescaled();
  }
  // The system's suggested rectangle keeps the window in place under the pointer as it moves
  // between monitors. Without one, the form keeps its corner and takes the design's client size at
  // the new DPI.
  if (suggested != nullptr) {
    ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    RECT frame{0, 0, Px(design_.width), Px(design_.height)};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                         0);
    ::SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  for (const auto& [height, font] : old) {
    ::DeleteObject(font);
  }
  ::InvalidateRect(hwnd_, nullptr, TRUE);
}

// Sizes an auto-sized label to its text in its font.
void Win32Form::FitLabel(HWND label) {
  // DT_CALCRECT measures without drawing. The label keeps its top left corner, so it grows or
  // shrinks to the right and downwards.
  const std::wstring text = WindowText(label);
  const HDC dc = ::GetDC(label);
  const auto old = ::SelectObject(dc, reinterpret_cast<HFONT>(Send(label, WM_GETFONT)));
  RECT extent{0, 0, 0, 0};
  ::DrawTextW(dc, text.c_str(), -1, &extent, DT_CALCRECT | DT_SINGLELINE);
  ::SelectObject(dc, old);
  ::ReleaseDC(label, dc);
  ::SetWindowPos(label, nullptr, 0, 0, extent.right - extent.left, extent.bottom - extent.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

ui::Control* Win32Form::Find(std::string_view name) {
  const auto it = byName_.find(name);
  return it != byName_.end() ? it->second : nullptr;
}

// The cast goes sideways, from the program's control to the native side of the same object; null
// for an unknown name.
Native* Win32Form::NativeByName(std::string_view name) const {
  const auto it = byName_.find(name);
  return it != byName_.end() ? dynamic_cast<Native*>(it->second) : nullptr;
}

// Ids are unique among the form's direct children only. The edit field inside a combo box has the
// combo as its parent, so it gives null even if its id happens to match.
Native* Win32Form::NativeOf(HWND control) const {
  if (control == nullptr || ::GetParent(control) != hwnd_) {
    return nullptr;
  }
  const auto it = byId_.find(::GetDlgCtrlID(control));
  return it != byId_.end() ? it->second : nullptr;
}

void Win32Form::Show() {
  if (!shown_) {
    // Set before ShowWindow, whose activation reaches Activate and may then fire OnActivate. Start
    // runs for the controls on the first showing only, while the window is still hidden.
    shown_ = true;
    for (const auto& control : controls_) {
      dynamic_cast<Native&>(*control).Start();
    }
  }
  ::ShowWindow(hwnd_, SW_SHOWNORMAL);
  ::SetForegroundWindow(hwnd_);
  ::UpdateWindow(hwnd_);
}

void Win32Form::AddCommand(const ui::FormCommand& command) {
  // Ids go up in steps of 16 to keep the low four bits clear: 0x0100, 0x0110, 0x0120. A command
  // without menu text still takes its place in commands_, so the index and the id stay in step.
  const UINT id = kFirstCommand + 16 * static_cast<UINT>(commands_.size());
  // Kept by address: the command must outlive the form's use of it and must not move.
  commands_.push_back(&command);
  if (command.menuText.empty()) {
    return;
  }
  HMENU menu = ::GetSystemMenu(hwnd_, FALSE);
  if (menu == nullptr) {
    return;
  }
  if (commands_.size() == 1) {
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  }
  const std::wstring text = Wide(command.menuText + "\tCtrl+" + command.key);
  ::AppendMenuW(menu, MF_STRING, id, text.c_str());
}

// True means the key is used up. A negative key state means held down; Alt is ruled out also
// because AltGr arrives as Ctrl with Alt.
bool Win32Form::CommandKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || ::GetKeyState(VK_CONTROL) >= 0 || ::GetKeyState(VK_MENU) < 0 ||
      ::GetKeyState(VK_SHIFT) < 0) {
    return false;
  }
  // A text box keeps Ctrl and its letters for itself.
  wchar_t kind[16];
  if (HWND focus = ::GetFocus();
      focus != nullptr && ::GetClassNameW(focus, kind, 16) > 0 && ::lstrcmpiW(kind, L"Edit") == 0) {
    return false;
  }
  for (const ui::FormCommand* command : commands_) {
    // Compared with a virtual-key code, which for letters is the capital, so the command's key has
    // to be a capital letter or a digit. A repeat is swallowed without running the command again.
    if (msg.wParam == static_cast<WPARAM>(command->key)) {
      if ((msg.lParam & (LPARAM{1} << 30)) == 0) {  // not a repeat of a key held down
        ui::RunCommand(*command);
      }
      return true;
    }
  }
  return false;
}

LRESULT CALLBACK Win32Form::Proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<Win32Form*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) {
    return ::DefWindowProcW(hwnd, message, w, l);
  }
  // The last net: no exception unwinds through the system's frames. The
  // handlers' own go through Dispatch already; this takes what drawing or
  // measuring might raise.
  try {
    return self->Handle(message, w, l);
  } catch (const std::exception& e) {
    HandleException(e);
  } catch (...) {
    HandleException(Exception("Error inesperado"));
  }
  return 0;
}

LRESULT Win32Form::Handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      // For a menu command `l` is 0, so NativeOf gives null and the message goes on to the default
      // procedure.
      if (Native* control = NativeOf(reinterpret_cast<HWND>(l))) {
        control->Command(HIWORD(w));
        return 0;
      }
      break;
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
      // Found by id, because this message carries no window handle and may come before the control
      // has one attached.
      if (const auto it = byId_.find(static_cast<int>(item->CtlID)); it != byId_.end()) {
        item->itemHeight = static_cast<UINT>(ItemHeightOf(it->second->Design()));
        return TRUE;
      }
      break;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(l);
      if (Native* control = NativeOf(item->hwndItem)) {
        control->Draw(*item);
        return TRUE;
      }
      break;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      const auto hdc = reinterpret_cast<HDC>(w);
      Native* control = NativeOf(reinterpret_cast<HWND>(l));
      // Read-only and disabled edit boxes ask for their colours through WM_CTLCOLORSTATIC as well;
      // they keep the system's.
      if (control == nullptr || control->Design().kind == ControlKind::Edit ||
          control->Design().kind == ControlKind::Memo) {
        break;
      }
      if (control->Design().color >= 0) {
        ::SetTextColor(hdc, static_cast<COLORREF>(control->Design().color));
      }
      ::SetBkColor(hdc, ::GetSysColor(COLOR_BTNFACE));
      // A system brush, which must not be deleted.
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_ACTIVATE:
      // The default procedure would put the focus on the form itself, so Activate takes its place.
      Activate(LOWORD(w) != WA_INACTIVE);
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits itself, so they are masked off. 0x0110 gives index 1;
      // commands from 0xF000 up, such as move or close, go to the default procedure.
      if (const UINT id = static_cast<UINT>(w & 0xFFF0); id >= kFirstCommand && id < 0xF000) {
        if (const std::size_t i = (id - kFirstCommand) / 16; i < commands_.size()) {
          ui::RunCommand(*commands_[i]);
          return 0;
        }
      }
      break;
    case WM_INITMENUPOPUP:
      if (HIWORD(l) != 0) {  // the system menu
        EnableCommands(reinterpret_cast<HMENU>(w));
      }
      break;
    case WM_DPICHANGED:
      Rescale(LOWORD(w), reinterpret_cast<const RECT*>(l));
      return 0;
    case WM_CLOSE:
      // The default procedure would destroy the window at once, so it isn't reached.
      AskToClose();
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, w, l);
}

void Win32Form::Activate(bool active) {
  if (!active) {
    focus_ = ::GetFocus();
    return;
  }
  // The remembered control may be gone by now, which IsChild tells; the first tab stop then gets
  // the focus.
  if (focus_ != nullptr && ::IsChild(hwnd_, focus_)) {
    ::SetFocus(focus_);
  } else if (HWND first = ::GetNextDlgTabItem(hwnd_, nullptr, FALSE)) {
    ::SetFocus(first);
  }
  if (shown_ && !activated_) {
    // Set before the handler runs, so that a handler which opens another window doesn't fire
    // OnActivate again on the way back.
    activated_ = true;
    Dispatch(owner_.OnActivate);
  }
}

void Win32Form::EnableCommands(HMENU menu) {
  for (std::size_t i = 0; i < commands_.size(); ++i) {
    // A command without an `available` function counts as enabled. The question is asked again
    // whenever the system menu opens.
    const bool on = !commands_[i]->available || commands_[i]->available();
    ::EnableMenuItem(menu, kFirstCommand + 16 * static_cast<UINT>(i),
                     MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
  }
}

void Win32Form::AskToClose() {
  if (!Dispatch(owner_.OnClose)) {
    return;  // the form stays open
  }
  Application* app = Application::Instance();
  // The main form's closing ends the program. Another form is only hidden and keeps its state; a
  // later Show brings it back without running Start again.
  if (app != nullptr && app->MainForm() == &owner_) {
    app->Terminate();  // on screen until the application ends
  } else {
    ::ShowWindow(hwnd_, SW_HIDE);
  }
}

std::unique_ptr<ui::FormImpl> MakeForm(ui::Form& owner, const FormDesign& design) {
  return std::make_unique<Win32Form>(owner, design);
}

// Separate from MakeForm: while the Win32Form is being constructed its owner has no implementation
// yet for a handler to use.
void CreateForm(ui::Form& form) {
  Dispatch(form.OnCreate);
}

void ShowForm(ui::Form& form) {
  if (auto* impl = dynamic_cast<Win32Form*>(&form.Impl())) {
    impl->Show();
  }
}

// `form` has to be a window of this class, as IsFormWindow tells: another window's user data would
// be taken for a Win32Form.
bool CommandKey(HWND form, const MSG& msg) {
  auto* self = reinterpret_cast<Win32Form*>(::GetWindowLongPtrW(form, GWLP_USERDATA));
  return self != nullptr && self->CommandKey(msg);
}

bool IsFormWindow(HWND window) {
  wchar_t name[64];
  return window != nullptr && ::GetClassNameW(window, name, 64) > 0 &&
         std::wstring_view(name) == kFormClass;
}

HWND WindowOf(const ui::Form* form) {
  if (form == nullptr) {
    return nullptr;
  }
  const auto* impl = dynamic_cast<const Win32Form*>(&form->Impl());
  return impl != nullptr ? impl->Window() : nullptr;
}

HWND WindowOf(const ui::Control* control) {
  const auto* native = dynamic_cast<const Native*>(control);
  return native != nullptr ? native->Window() : nullptr;
}

std::wstring WindowText(HWND window) {
  // The length may be reported larger than the text is, so the string is cut to the count really
  // copied. The extra character is room for the terminator.
  const int length = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int n = ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(n, 0)));
  return text;
}

std::string TextOf(HWND window) {
  return Narrow(WindowText(window));
}

void SetTextOf(HWND window, std::string_view utf8) {
  ::SetWindowTextW(window, Wide(utf8).c_str());
}

}  // namespace qv::win32
