// The program's forms on Win32: a top-level window made from the form's
// design table, with the program's controls over native ones (BUTTON, EDIT,
// STATIC, LISTBOX, COMBOBOX). The file controls are owner-drawn: each entry
// with the shell's small stock icon before its text. Every control is a child of the form itself,
// group boxes included, so that the form gets the controls' notifications;
// the z-order is the tab order, group boxes at the bottom.
#include <algorithm>
#include <exception>
#include <map>
#include <vector>

#include "core/errors.h"
#include "core/listing.h"
#include "core/paths.h"
#include "win32form.h"
#include "window/application.h"
#include "window/filecontrols.h"

// After windows.h, which win32form.h brings.
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

namespace qv::win32 {

namespace {

constexpr wchar_t kFormClass[] = L"QuelvarForm";
constexpr wchar_t kControlProp[] = L"QuelvarControl";
constexpr int kFirstId = 100;
// The system menu's commands of the program's own: below the system's
// (0xF000 up), with the low four bits clear, as WM_SYSCOMMAND wants them.
constexpr UINT kFirstCommand = 0x0100;
constexpr int kIndentStep = 8;  // the directory list's indentation per level
constexpr int kGlyph = 16;      // the file controls' glyphs, square
constexpr int kGlyphGap = 4;    // between a glyph and its text
constexpr int kDropDown = 200;  // a combo box's height includes its dropped-down list

// The DPI the program's windows are drawn at. The design's pixels are at 96
// per inch, and the form scales places, sizes, fonts and pictures by it, as
// the forms of the class library did: the screen's at first, as the system
// tells a program aware of it (the manifest says it is, per monitor), then
// the new one when the window moves to a monitor of another DPI
// (WM_DPICHANGED). The program has one form: its DPI is its controls'.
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
  static const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  return query != nullptr ? static_cast<int>(query(window)) : 0;
}

// `pixels` of the design (at 96 DPI), at the windows' DPI.
int Px(int pixels) {
  return ::MulDiv(pixels, gDpi > 0 ? gDpi : SystemDpi(), 96);
}

class Win32Form;

std::string StartDirectory() {
  try {
    return CurrentDirectory();
  } catch (const Exception&) {
    return "C:\\";  // the process's directory has gone
  }
}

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

LRESULT Send(HWND hwnd, UINT message, WPARAM w = 0, LPARAM l = 0) {
  return ::SendMessageW(hwnd, message, w, l);
}

int ListCount(HWND list) {
  return static_cast<int>(Send(list, LB_GETCOUNT));
}

void AddListItem(HWND list, std::string_view utf8) {
  const std::wstring wide = Wide(utf8);
  Send(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

// `glyph` at half strength over the window's colour, for a disabled control.
void DrawFadedGlyph(HDC dc, int x, int y, HICON glyph) {
  const int glyphSize = Px(kGlyph);
  const HDC memory = ::CreateCompatibleDC(dc);
  const HBITMAP bitmap = ::CreateCompatibleBitmap(dc, glyphSize, glyphSize);
  if (memory == nullptr || bitmap == nullptr) {
    if (memory != nullptr) {
      ::DeleteDC(memory);
    }
    if (bitmap != nullptr) {
      ::DeleteObject(bitmap);
    }
    ::DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(glyph), 0, x, y, glyphSize,
                 glyphSize, DST_ICON | DSS_DISABLED);
    return;
  }
  const auto old = ::SelectObject(memory, bitmap);
  RECT all{0, 0, glyphSize, glyphSize};
  ::FillRect(memory, &all, ::GetSysColorBrush(COLOR_WINDOW));
  ::DrawIconEx(memory, 0, 0, glyph, glyphSize, glyphSize, 0, nullptr, DI_NORMAL);
  const BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
  ::GdiAlphaBlend(dc, x, y, glyphSize, glyphSize, memory, 0, 0, glyphSize, glyphSize, half);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
}

// One entry of a file control as the system's own draw theirs: `glyph`, when
// there is one, `indent` pixels in, then `text`; the selection in the
// highlight colours, a disabled control greyed, the focus rectangle.
void DrawEntry(const DRAWITEMSTRUCT& item, HICON glyph, std::wstring_view text, int indent) {
  const int glyphSize = Px(kGlyph);
  const HDC dc = item.hDC;
  const RECT& rc = item.rcItem;
  const bool disabled =
      (item.itemState & ODS_DISABLED) != 0 || ::IsWindowEnabled(item.hwndItem) == FALSE;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  int back = COLOR_WINDOW;
  int fore = COLOR_WINDOWTEXT;
  if (disabled) {
    back = selected ? COLOR_BTNFACE : COLOR_WINDOW;
    fore = COLOR_GRAYTEXT;
  } else if (selected) {
    back = COLOR_HIGHLIGHT;
    fore = COLOR_HIGHLIGHTTEXT;
  }
  ::FillRect(dc, &rc, ::GetSysColorBrush(back));
  int x = rc.left + 2 + indent;
  if (glyph != nullptr) {
    const int y = rc.top + (rc.bottom - rc.top - glyphSize) / 2;
    if (disabled) {
      DrawFadedGlyph(dc, x, y, glyph);
    } else {
      ::DrawIconEx(dc, x, y, glyph, glyphSize, glyphSize, 0, nullptr, DI_NORMAL);
    }
    x += glyphSize + Px(kGlyphGap);
  }
  RECT band{x, rc.top, rc.right - 1, rc.bottom};
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(fore));
  ::DrawTextW(dc, text.data(), static_cast<int>(text.size()), &band,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
    ::DrawFocusRect(dc, &rc);
  }
}

// ---------------------------------------------------------------------------
// The form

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

// ---------------------------------------------------------------------------
// The controls

class ButtonCtl final : public Over<ui::Button> {
 public:
  using Over::Over;
  std::string Caption() const override { return TextOf(hwnd_); }
  void SetCaption(std::string_view caption) override { SetTextOf(hwnd_, caption); }
  // As the system clicks it: BM_CLICK, then BN_CLICKED to the form.
  void Click() override {
    if (Enabled()) {
      Send(hwnd_, BM_CLICK);
    }
  }
  void Command(WORD code) override {
    if (code == BN_CLICKED) {
      Dispatch(OnClick);
    }
  }
};

// A button with a picture beside its text, drawn here (BS_OWNERDRAW).
class SpeedButtonCtl final : public Over<ui::Button> {
 public:
  SpeedButtonCtl(Win32Form& form, const ControlDesign& design) : Over(form, design) { Load(); }
  ~SpeedButtonCtl() override { Drop(); }
  void Rescaled() override {
    Drop();
    Load();
  }
  std::string Caption() const override { return TextOf(hwnd_); }
  void SetCaption(std::string_view caption) override {
    SetTextOf(hwnd_, caption);
    ::InvalidateRect(hwnd_, nullptr, TRUE);
  }
  // As the system clicks it: BM_CLICK, then BN_CLICKED to the form.
  void Click() override {
    if (Enabled()) {
      Send(hwnd_, BM_CLICK);
    }
  }
  void Command(WORD code) override {
    if (code == BN_CLICKED) {
      Dispatch(OnClick);
    }
  }
  void Draw(const DRAWITEMSTRUCT& item) override {
    RECT rc = item.rcItem;
    const bool pushed = (item.itemState & ODS_SELECTED) != 0;
    const bool off = (item.itemState & ODS_DISABLED) != 0;
    ::DrawFrameControl(item.hDC, &rc, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
    const int shift = pushed ? 1 : 0;
    const std::wstring text = WindowText(hwnd_);
    RECT extent{0, 0, 0, 0};
    ::DrawTextW(item.hDC, text.c_str(), -1, &extent, DT_CALCRECT | DT_SINGLELINE);
    const int gap = Px(4);
    const int width = (icon_ != nullptr ? glyph_ + gap : 0) + (extent.right - extent.left);
    int x = rc.left + (rc.right - rc.left - width) / 2 + shift;
    if (icon_ != nullptr) {
      ::DrawIconEx(item.hDC, x, rc.top + (rc.bottom - rc.top - glyph_) / 2 + shift, icon_, glyph_,
                   glyph_, 0, nullptr, DI_NORMAL);
      x += glyph_ + gap;
    }
    RECT band{x, rc.top + shift, rc.right, rc.bottom + shift};
    ::SetBkMode(item.hDC, TRANSPARENT);
    ::SetTextColor(item.hDC, ::GetSysColor(off ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    ::DrawTextW(item.hDC, text.c_str(), -1, &band, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  }

 private:
  void Load() {
    glyph_ = Px(design_.pictureSize > 0 ? design_.pictureSize : 16);
    if (*design_.picture != '\0') {
      icon_ = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                              Wide(design_.picture).c_str(), IMAGE_ICON, glyph_,
                                              glyph_, LR_DEFAULTCOLOR));
    }
  }
  void Drop() {
    if (icon_ != nullptr) {
      ::DestroyIcon(icon_);
      icon_ = nullptr;
    }
  }

  int glyph_ = 16;
  HICON icon_ = nullptr;
};

class CheckBoxCtl final : public Over<ui::CheckBox> {
 public:
  using Over::Over;
  bool Checked() const override { return Send(hwnd_, BM_GETCHECK) == BST_CHECKED; }
  void SetChecked(bool on) override { Send(hwnd_, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED); }
  // As the system clicks it: BM_CLICK toggles the box.
  void Click() override {
    if (Enabled()) {
      Send(hwnd_, BM_CLICK);
    }
  }
};

class EditCtl final : public Over<ui::Edit> {
 public:
  using Over::Over;
  std::string Text() const override { return TextOf(hwnd_); }
  void SetText(std::string_view text) override { SetTextOf(hwnd_, text); }
};

// Bytes shown one character each (Latin-1), lines split at "\n".
class MemoCtl final : public Over<ui::Memo> {
 public:
  using Over::Over;
  std::string Text() const override {
    const std::wstring wide = WindowText(hwnd_);
    std::string bytes;
    bytes.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
      if (wide[i] == L'\r' && i + 1 < wide.size() && wide[i + 1] == L'\n') {
        continue;
      }
      bytes += wide[i] <= 0xFF ? static_cast<char>(wide[i]) : '?';
    }
    return bytes;
  }
  void SetText(std::string_view bytes) override {
    std::wstring wide;
    wide.reserve(bytes.size() + bytes.size() / 16);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
        wide += L'\r';
      }
      wide += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
    }
    ::SetWindowTextW(hwnd_, wide.c_str());
  }
};

class LabelCtl final : public Over<ui::Label> {
 public:
  using Over::Over;
  std::string Caption() const override { return TextOf(hwnd_); }
};

class GroupBoxCtl final : public Over<ui::GroupBox> {
 public:
  using Over::Over;
};

class ImageCtl final : public Over<ui::Image> {
 public:
  using Over::Over;
};

class ListBoxCtl final : public Over<ui::ListBox> {
 public:
  using Over::Over;
  int Count() const override { return ListCount(hwnd_); }
  std::string Item(int index) const override {
    const auto length = Send(hwnd_, LB_GETTEXTLEN, static_cast<WPARAM>(index));
    if (length < 0) {
      return {};
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    Send(hwnd_, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return Narrow(text);
  }
};

// The files of one folder that match a mask, read by the rules of ListFiles:
// first when the form is shown, then whenever the folder or the mask really
// changes. Every reading ends with OnChange, also when the list is empty.
class FileListCtl final : public Over<ui::FileListBox> {
 public:
  FileListCtl(Win32Form& form, const ControlDesign& design)
      : Over(form, design),
        directory_(StartDirectory()),
        mask_(*design.mask != '\0' ? design.mask : "*.*") {}

  int Count() const override { return static_cast<int>(names_.size()); }
  std::string Item(int index) const override { return names_.at(static_cast<std::size_t>(index)); }
  std::string Directory() const override { return directory_; }
  std::string Mask() const override { return mask_; }

  void SetDirectory(const std::string& dir) {
    const std::string target = NormalDirectory(dir);
    if (target == directory_) {
      return;
    }
    if (!created_) {
      directory_ = target;
      return;
    }
    Read(target, mask_);
  }
  void SetMask(const std::string& mask) {
    if (mask == mask_) {
      return;
    }
    if (!created_) {
      mask_ = mask;
      return;
    }
    Read(directory_, mask);
  }
  void Start() override {
    if (!created_) {
      created_ = true;
      Dispatch([this] { Read(directory_, mask_); });
    }
  }
  void Draw(const DRAWITEMSTRUCT& item) override {
    if (item.itemID >= names_.size()) {  // also none (-1): the focus of an empty list
      DrawEntry(item, nullptr, {}, 0);
      return;
    }
    DrawEntry(item, form_.StockIcon(SIID_DOCNOASSOC), Wide(names_[item.itemID]), 0);
  }

 private:
  void Read(const std::string& dir, const std::string& mask) {
    std::vector<std::string> names = ListFiles(dir, mask);
    directory_ = dir;
    mask_ = mask;
    names_ = std::move(names);
    Send(hwnd_, WM_SETREDRAW, FALSE);
    Send(hwnd_, LB_RESETCONTENT);
    for (const auto& name : names_) {
      AddListItem(hwnd_, name);
    }
    Send(hwnd_, WM_SETREDRAW, TRUE);
    ::InvalidateRect(hwnd_, nullptr, TRUE);
    Dispatch(OnChange);
  }

  std::string directory_;
  std::string mask_;
  std::vector<std::string> names_;
  bool created_ = false;
};

class DriveCtl;

// The folders from the drive's root down to the current directory, then the
// current directory's subfolders. Opening an entry (double-click or Enter)
// makes it the current directory.
class DirectoryListCtl final : public Over<ui::DirectoryListBox> {
 public:
  DirectoryListCtl(Win32Form& form, const ControlDesign& design)
      : Over(form, design), directory_(StartDirectory()) {}
  ~DirectoryListCtl() override {
    if (hwnd_ != nullptr && oldProc_ != nullptr) {
      ::SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(oldProc_));
      ::RemovePropW(hwnd_, kControlProp);
    }
  }

  std::string Directory() const override { return directory_; }
  void SetDirectory(const std::string& dir) override;
  FileListCtl* FileList() const;
  void Follow(DriveCtl* drive) { drive_ = drive; }

  void Start() override {
    // Enter opens the entry, as a double-click does.
    ::SetPropW(hwnd_, kControlProp, this);
    oldProc_ = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&KeyProc)));
    if (!created_) {
      created_ = true;
      Dispatch([this] { Build(ListSubdirectories(directory_)); });
    }
  }
  void Command(WORD code) override {
    if (code == LBN_DBLCLK) {
      OpenSelected();
    }
  }
  // The folders of the path down to the current one open, its subfolders
  // closed.
  void Draw(const DRAWITEMSTRUCT& item) override {
    if (item.itemID >= entries_.size()) {
      DrawEntry(item, nullptr, {}, 0);
      return;
    }
    const Entry& entry = entries_[item.itemID];
    DrawEntry(item, form_.StockIcon(entry.open ? SIID_FOLDEROPEN : SIID_FOLDER), Wide(entry.text),
              Px(entry.level * kIndentStep));
  }

 private:
  struct Entry {
    std::string text;
    std::string path;
    int level;
    bool open;  // on the path to the current directory
  };

  static LRESULT CALLBACK KeyProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto* self = static_cast<DirectoryListCtl*>(::GetPropW(hwnd, kControlProp));
    if (self == nullptr) {
      return ::DefWindowProcW(hwnd, message, w, l);
    }
    if (message == WM_GETDLGCODE && l != 0 &&
        reinterpret_cast<const MSG*>(l)->message == WM_KEYDOWN && w == VK_RETURN) {
      return DLGC_WANTALLKEYS;
    }
    if (message == WM_KEYDOWN && w == VK_RETURN) {
      self->OpenSelected();
      return 0;
    }
    return ::CallWindowProcW(self->oldProc_, hwnd, message, w, l);
  }

  void OpenSelected() {
    const auto index = Send(hwnd_, LB_GETCURSEL);
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) {
      return;
    }
    const std::string path = entries_[static_cast<std::size_t>(index)].path;
    Dispatch([&] { SetDirectory(path); });
  }

  void Build(const std::vector<std::string>& subdirectories);

  std::string directory_;
  std::vector<Entry> entries_;
  DriveCtl* drive_ = nullptr;
  WNDPROC oldProc_ = nullptr;
  bool created_ = false;
};

// The drives (ListDrives), read again whenever the user opens the list.
// Choosing another drive takes its directory list to the folder last shown
// on that drive in this run, else to the drive's root; the selector follows
// the directory list onto other drives.
class DriveCtl final : public Over<ui::DriveComboBox> {
 public:
  using Over::Over;

  std::string Drive() const override { return drive_; }

  void Made() override { Refresh(); }
  void Start() override {
    if (DirectoryListCtl* list = DirList()) {
      list->Follow(this);
      Follow(list->Directory());
    }
  }
  void Command(WORD code) override {
    if (code == CBN_DROPDOWN) {
      Refresh();
    } else if (code == CBN_SELCHANGE) {
      const auto index = Send(hwnd_, CB_GETCURSEL);
      Dispatch([&] { Choose(static_cast<int>(index)); });
    }
  }
  // The drive's glyph by its kind, then its root; the edit field unindented.
  void Draw(const DRAWITEMSTRUCT& item) override {
    if (item.itemID >= drives_.size()) {
      DrawEntry(item, nullptr, {}, 0);
      return;
    }
    const std::wstring root = Wide(drives_[item.itemID].root);
    DrawEntry(item, form_.StockIcon(glyphs_[item.itemID], root), root, 0);
  }
  // The directory list has gone to `dir`.
  void Follow(const std::string& dir) {
    if (const qv::Drive* d = DriveOf(dir, drives_)) {
      drive_ = d->root;
      folders_.Shown(drive_, dir);
    }
    ShowDrive();
  }

 private:
  DirectoryListCtl* DirList() const;

  void Refresh() {
    drives_ = ListDrives();
    if (drives_.empty()) {
      drives_.push_back({"C:\\", false});
    }
    glyphs_.clear();
    Send(hwnd_, CB_RESETCONTENT);
    for (const auto& d : drives_) {
      const std::wstring root = Wide(d.root);
      glyphs_.push_back(GlyphOf(root, d.removable));
      Send(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(root.c_str()));
    }
    ShowDrive();
  }

  static SHSTOCKICONID GlyphOf(const std::wstring& root, bool removable) {
    switch (::GetDriveTypeW(root.c_str())) {
      case DRIVE_FIXED:
        return SIID_DRIVEFIXED;
      case DRIVE_REMOTE:
        return SIID_DRIVENET;
      case DRIVE_CDROM:
        return SIID_DRIVECD;
      case DRIVE_RAMDISK:
        return SIID_DRIVERAM;
      case DRIVE_REMOVABLE:
        return SIID_DRIVEREMOVE;
      default:
        return removable ? SIID_DRIVEREMOVE : SIID_DRIVEUNKNOWN;
    }
  }

  void ShowDrive() {
    auto shown = std::find_if(drives_.begin(), drives_.end(),
                              [&](const qv::Drive& d) { return d.root == drive_; });
    if (shown == drives_.end()) {
      const DirectoryListCtl* list = DirList();
      const qv::Drive* d = DriveOf(list != nullptr ? list->Directory() : StartDirectory(), drives_);
      drive_ = d != nullptr ? d->root : drives_.front().root;
      shown = std::find_if(drives_.begin(), drives_.end(),
                           [&](const qv::Drive& x) { return x.root == drive_; });
    }
    Send(hwnd_, CB_SETCURSEL, static_cast<WPARAM>(shown - drives_.begin()));
  }

  void Choose(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= drives_.size()) {
      return;
    }
    const std::string root = drives_[static_cast<std::size_t>(index)].root;
    if (root == drive_) {
      return;
    }
    drive_ = root;
    DirectoryListCtl* list = DirList();
    if (list == nullptr) {
      return;
    }
    folders_.Open(root, [list](const std::string& dir) { list->SetDirectory(dir); });
  }

  std::vector<qv::Drive> drives_;
  std::vector<SHSTOCKICONID> glyphs_;  // by drive
  std::string drive_;
  ui::DriveFolders folders_;
};

// Entries "description|mask", one after the other. Choosing one sets the
// file list's mask; the same mask again changes nothing.
class FilterCtl final : public Over<ui::FilterComboBox> {
 public:
  FilterCtl(Win32Form& form, const ControlDesign& design) : Over(form, design) {
    for (ui::FilterEntry& entry : ui::FilterEntries(design.filter)) {
      names_.push_back(std::move(entry.description));
      masks_.push_back(std::move(entry.mask));
    }
  }

  std::string Mask() const override {
    const auto i = Send(hwnd_, CB_GETCURSEL);
    return i >= 0 && static_cast<std::size_t>(i) < masks_.size()
               ? masks_[static_cast<std::size_t>(i)]
               : std::string();
  }
  void Made() override {
    for (const auto& name : names_) {
      const std::wstring wide = Wide(name);
      Send(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    if (!names_.empty()) {
      Send(hwnd_, CB_SETCURSEL, 0);
    }
  }
  void Command(WORD code) override {
    if (code != CBN_SELCHANGE) {
      return;
    }
    const auto i = Send(hwnd_, CB_GETCURSEL);
    if (i < 0 || static_cast<std::size_t>(i) >= masks_.size()) {
      return;
    }
    auto* files = dynamic_cast<FileListCtl*>(form_.NativeByName(design_.link));
    if (files != nullptr) {
      const std::string mask = masks_[static_cast<std::size_t>(i)];
      Dispatch([&] { files->SetMask(mask); });
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::string> masks_;
};

FileListCtl* DirectoryListCtl::FileList() const {
  return dynamic_cast<FileListCtl*>(form_.NativeByName(design_.link));
}

void DirectoryListCtl::SetDirectory(const std::string& dir) {
  const std::string target = NormalDirectory(dir);
  if (created_ && target == directory_) {
    return;
  }
  const std::vector<std::string> subdirectories = ListSubdirectories(target);
  if (FileListCtl* files = FileList()) {
    files->SetDirectory(target);
  }
  directory_ = target;
  created_ = true;
  Build(subdirectories);
  if (drive_ != nullptr) {
    drive_->Follow(directory_);
  }
}

void DirectoryListCtl::Build(const std::vector<std::string>& subdirectories) {
  entries_.clear();
  int level = 0;
  for (PathStep& step : PathSteps(directory_)) {
    entries_.push_back({std::move(step.name), std::move(step.path), level++, true});
  }
  const int current = static_cast<int>(entries_.size()) - 1;
  for (const auto& name : subdirectories) {
    entries_.push_back({name, JoinPath(directory_, name), level, false});
  }
  Send(hwnd_, WM_SETREDRAW, FALSE);
  Send(hwnd_, LB_RESETCONTENT);
  for (const auto& entry : entries_) {
    AddListItem(hwnd_, entry.text);
  }
  Send(hwnd_, LB_SETCURSEL, static_cast<WPARAM>(current));
  Send(hwnd_, WM_SETREDRAW, TRUE);
  ::InvalidateRect(hwnd_, nullptr, TRUE);
}

DirectoryListCtl* DriveCtl::DirList() const {
  return dynamic_cast<DirectoryListCtl*>(form_.NativeByName(design_.link));
}

// ---------------------------------------------------------------------------
// The form's window

void RegisterFormClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFormClass;
    return ::RegisterClassExW(&wc) != 0;
  }();
  if (!registered) {
    RaiseError();
  }
}

HICON LoadIconOf(const char* name, int size) {
  if (*name == '\0') {
    return nullptr;
  }
  // Shared: the system frees them with the program.
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), Wide(name).c_str(),
                                         IMAGE_ICON, size, size, LR_DEFAULTCOLOR | LR_SHARED));
}

Win32Form::Win32Form(ui::Form& owner, const FormDesign& design) : owner_(owner), design_(design) {
  RegisterFormClass();
  // No WS_CLIPCHILDREN: group boxes paint no inside of their own.
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!design.maximizeButton) {
    style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
  }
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
    made.swap(fonts_);
    Send(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(design.fontHeight)));
    for (const auto& [height, font] : made) {
      ::DeleteObject(font);
    }
  }
  for (int i = 0; i < design.controlCount; ++i) {
    MakeControl(design.controls[i], kFirstId + i);
  }
  // The z-order: the tab stops in their order, the other controls, the group
  // boxes last, so that they never cover the controls they frame.
  std::vector<const ControlDesign*> order;
  for (int i = 0; i < design.controlCount; ++i) {
    order.push_back(&design.controls[i]);
  }
  const auto rank = [](const ControlDesign* c) {
    if (c->tabOrder >= 0) {
      return c->tabOrder;
    }
    return c->kind == ControlKind::GroupBox ? 2000000 : 1000000;
  };
  std::stable_sort(order.begin(), order.end(), [&](const ControlDesign* a, const ControlDesign* b) {
    return rank(a) < rank(b);
  });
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
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = hwnd_;
    tool.uId = static_cast<UINT_PTR>(kFirstId + i);
    ::GetWindowRect(::GetDlgItem(hwnd_, kFirstId + i), &tool.rect);
    ::MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&tool.rect), 2);
    tool.lpszText = text.data();
    Send(hints_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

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
    if (icon != nullptr) {
      ::DestroyIcon(icon);
    }
  }
}

// Where the system keeps no stock icons of its own (Wine answers without
// one), the small icon the shell shows for the same kind of entry: for a
// folder or a file without an application by its attributes alone, for a
// drive by its root.
HICON ShellIconOf(SHSTOCKICONID id, std::wstring_view drive) {
  std::wstring name;
  DWORD attributes = 0;
  UINT flags = SHGFI_ICON | SHGFI_SMALLICON;
  switch (id) {
    case SIID_FOLDEROPEN:
      flags |= SHGFI_OPENICON;
      [[fallthrough]];
    case SIID_FOLDER:
      name = L"carpeta";
      attributes = FILE_ATTRIBUTE_DIRECTORY;
      flags |= SHGFI_USEFILEATTRIBUTES;
      break;
    case SIID_DOCNOASSOC:
      name = L"fichero";  // no extension, so no application
      attributes = FILE_ATTRIBUTE_NORMAL;
      flags |= SHGFI_USEFILEATTRIBUTES;
      break;
    default:
      if (drive.empty()) {
        return nullptr;
      }
      name = drive;
      break;
  }
  // The shell wants COM on the thread that asks it.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHFILEINFOW info{};
  const bool found = ::SHGetFileInfoW(name.c_str(), attributes, &info, sizeof info, flags) != 0;
  if (SUCCEEDED(com)) {
    ::CoUninitialize();
  }
  return found ? info.hIcon : nullptr;
}

HICON Win32Form::StockIcon(SHSTOCKICONID id, std::wstring_view drive) {
  if (auto it = stockIcons_.find(id); it != stockIcons_.end()) {
    return it->second;
  }
  SHSTOCKICONINFO info{};
  info.cbSize = sizeof info;
  HICON icon = nullptr;
  if (SUCCEEDED(::SHGetStockIconInfo(id, SHGSI_ICON | SHGSI_SMALLICON, &info))) {
    icon = info.hIcon;
  }
  if (icon == nullptr) {
    icon = ShellIconOf(id, drive);
  }
  stockIcons_.emplace(id, icon);  // also none: asked once
  return icon;
}

// The height of an owner-drawn control's entries: the design's, else the
// taller of its font's text and a glyph.
int Win32Form::ItemHeightOf(const ControlDesign& design) {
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

void Win32Form::MakeControl(const ControlDesign& design, int id) {
  const wchar_t* cls = L"STATIC";
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
  DWORD exStyle = 0;
  int height = design.height;
  std::unique_ptr<ui::Control> control;
  Native* native = nullptr;
  const auto make = [&](auto made) {
    native = made.get();
    control = std::move(made);
  };
  switch (design.kind) {
    case ControlKind::Label:
      style |= SS_LEFT;
      make(std::make_unique<LabelCtl>(*this, design));
      break;
    case ControlKind::Image:
      style |= SS_ICON | SS_CENTERIMAGE;
      make(std::make_unique<ImageCtl>(*this, design));
      break;
    case ControlKind::Button:
      cls = L"BUTTON";
      style |= BS_PUSHBUTTON;
      make(std::make_unique<ButtonCtl>(*this, design));
      break;
    case ControlKind::SpeedButton:
      cls = L"BUTTON";
      style |= BS_OWNERDRAW;
      make(std::make_unique<SpeedButtonCtl>(*this, design));
      break;
    case ControlKind::CheckBox:
      cls = L"BUTTON";
      style |= BS_AUTOCHECKBOX;
      make(std::make_unique<CheckBoxCtl>(*this, design));
      break;
    case ControlKind::GroupBox:
      cls = L"BUTTON";
      style |= BS_GROUPBOX;
      make(std::make_unique<GroupBoxCtl>(*this, design));
      break;
    case ControlKind::Edit:
      cls = L"EDIT";
      style |= ES_AUTOHSCROLL;
      exStyle |= WS_EX_CLIENTEDGE;
      make(std::make_unique<EditCtl>(*this, design));
      break;
    case ControlKind::Memo:
      cls = L"EDIT";
      style |= ES_MULTILINE | ES_AUTOVSCROLL;
      if (design.wantReturns) {
        style |= ES_WANTRETURN;
      }
      if (!design.wrap) {
        style |= ES_AUTOHSCROLL;
      }
      if (design.scrollBars) {
        style |= WS_VSCROLL | WS_HSCROLL;
      }
      exStyle |= WS_EX_CLIENTEDGE;
      make(std::make_unique<MemoCtl>(*this, design));
      break;
    case ControlKind::ListBox:
      cls = L"LISTBOX";
      style |= LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL;
      exStyle |= WS_EX_CLIENTEDGE;
      make(std::make_unique<ListBoxCtl>(*this, design));
      break;
    case ControlKind::FileListBox:
      cls = L"LISTBOX";
      style |= LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | WS_VSCROLL;
      exStyle |= WS_EX_CLIENTEDGE;
      make(std::make_unique<FileListCtl>(*this, design));
      break;
    case ControlKind::DirectoryListBox:
      cls = L"LISTBOX";
      style |= LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | WS_VSCROLL;
      exStyle |= WS_EX_CLIENTEDGE;
      make(std::make_unique<DirectoryListCtl>(*this, design));
      break;
    case ControlKind::DriveComboBox:
    case ControlKind::FilterComboBox:
      cls = L"COMBOBOX";
      style |= CBS_DROPDOWNLIST | WS_VSCROLL;
      height += kDropDown;
      if (design.kind == ControlKind::DriveComboBox) {
        style |= CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;
        make(std::make_unique<DriveCtl>(*this, design));
      } else {
        make(std::make_unique<FilterCtl>(*this, design));
      }
      break;
  }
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
  const std::wstring caption =
      design.kind == ControlKind::Image ? std::wstring() : Wide(design.caption);
  // Known by its id already: owner-drawn controls measure their entries
  // (WM_MEASUREITEM) while they are being made.
  byId_.emplace(id, native);
  const HWND hwnd = ::CreateWindowExW(exStyle, cls, caption.c_str(), style, Px(design.x),
                                      Px(design.y), Px(design.width), Px(height), hwnd_,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                      ::GetModuleHandleW(nullptr), nullptr);
  if (hwnd == nullptr) {
    const DWORD error = ::GetLastError();
    byId_.erase(id);
    RaiseError(error);
  }
  native->Attach(hwnd);
  Send(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(design.fontHeight)));
  for (int i = 0; i < design.itemCount; ++i) {
    AddListItem(hwnd, design.items[i]);
  }
  if (design.kind == ControlKind::Memo) {
    Send(hwnd, EM_SETLIMITTEXT, 0);
  }
  Dress(design, hwnd);
  byName_.emplace(design.name, control.get());
  controls_.push_back(std::move(control));
  native->Made();
}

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
  if (design.kind == ControlKind::Label && design.autoSize) {
    FitLabel(hwnd);
  }
}

void Win32Form::Rescale(int dpi, const RECT* suggested) {
  gDpi = dpi;
  std::map<int, HFONT> old;
  old.swap(fonts_);
  Send(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(design_.fontHeight)));
  for (int i = 0; i < design_.controlCount; ++i) {
    const ControlDesign& design = design_.controls[i];
    Native* native = byId_.at(kFirstId + i);
    const bool combo =
        design.kind == ControlKind::DriveComboBox || design.kind == ControlKind::FilterComboBox;
    ::SetWindowPos(native->Window(), nullptr, Px(design.x), Px(design.y), Px(design.width),
                   Px(design.height + (combo ? kDropDown : 0)), SWP_NOZORDER | SWP_NOACTIVATE);
    Dress(design, native->Window());
    native->Rescaled();
  }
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

Native* Win32Form::NativeByName(std::string_view name) const {
  const auto it = byName_.find(name);
  return it != byName_.end() ? dynamic_cast<Native*>(it->second) : nullptr;
}

Native* Win32Form::NativeOf(HWND control) const {
  if (control == nullptr || ::GetParent(control) != hwnd_) {
    return nullptr;
  }
  const auto it = byId_.find(::GetDlgCtrlID(control));
  return it != byId_.end() ? it->second : nullptr;
}

void Win32Form::Show() {
  if (!shown_) {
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
  const UINT id = kFirstCommand + 16 * static_cast<UINT>(commands_.size());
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
      if (Native* control = NativeOf(reinterpret_cast<HWND>(l))) {
        control->Command(HIWORD(w));
        return 0;
      }
      break;
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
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
      if (control == nullptr || control->Design().kind == ControlKind::Edit ||
          control->Design().kind == ControlKind::Memo) {
        break;
      }
      if (control->Design().color >= 0) {
        ::SetTextColor(hdc, static_cast<COLORREF>(control->Design().color));
      }
      ::SetBkColor(hdc, ::GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_ACTIVATE:
      if (LOWORD(w) == WA_INACTIVE) {
        focus_ = ::GetFocus();
      } else {
        if (focus_ != nullptr && ::IsChild(hwnd_, focus_)) {
          ::SetFocus(focus_);
        } else if (HWND first = ::GetNextDlgTabItem(hwnd_, nullptr, FALSE)) {
          ::SetFocus(first);
        }
        if (shown_ && !activated_) {
          activated_ = true;
          Dispatch(owner_.OnActivate);
        }
      }
      return 0;
    case WM_SYSCOMMAND:
      if (const UINT id = static_cast<UINT>(w & 0xFFF0); id >= kFirstCommand && id < 0xF000) {
        if (const std::size_t i = (id - kFirstCommand) / 16; i < commands_.size()) {
          ui::RunCommand(*commands_[i]);
          return 0;
        }
      }
      break;
    case WM_INITMENUPOPUP:
      if (HIWORD(l) != 0) {  // the system menu
        const auto menu = reinterpret_cast<HMENU>(w);
        for (std::size_t i = 0; i < commands_.size(); ++i) {
          const bool on = !commands_[i]->available || commands_[i]->available();
          ::EnableMenuItem(menu, kFirstCommand + 16 * static_cast<UINT>(i),
                           MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
        }
      }
      break;
    case WM_DPICHANGED:
      Rescale(LOWORD(w), reinterpret_cast<const RECT*>(l));
      return 0;
    case WM_CLOSE: {
      if (!Dispatch(owner_.OnClose)) {
        return 0;  // the form stays open
      }
      Application* app = Application::Instance();
      if (app != nullptr && app->MainForm() == &owner_) {
        app->Terminate();  // on screen until the application ends
      } else {
        ::ShowWindow(hwnd_, SW_HIDE);
      }
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, w, l);
}

}  // namespace

std::unique_ptr<ui::FormImpl> MakeForm(ui::Form& owner, const FormDesign& design) {
  return std::make_unique<Win32Form>(owner, design);
}

void CreateForm(ui::Form& form) {
  Dispatch(form.OnCreate);
}

void ShowForm(ui::Form& form) {
  if (auto* impl = dynamic_cast<Win32Form*>(&form.Impl())) {
    impl->Show();
  }
}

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
