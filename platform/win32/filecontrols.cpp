// The file controls of the Win32 form: the drive, directory, file and
// filter controls over native lists and combo boxes. The file controls are
// owner-drawn: each entry with the shell's small stock icon before its text.
#include "window/filecontrols.h"

#include "core/listing.h"
#include "nativeform.h"
#include "window/application.h"

namespace qv::win32 {

namespace {

constexpr wchar_t kControlProp[] = L"QuelvarControl";

// The files of one folder that match a mask (ui::FileListLogic says which
// and when). Every reading ends with OnChange, also when the list is empty.
class FileListCtl final : public Over<ui::FileListBox>, public ui::FileListLogic {
 public:
  FileListCtl(Win32Form& form, const ControlDesign& design)
      : Over(form, design), FileListLogic(*design.mask != '\0' ? design.mask : "*.*") {}

  int Count() const override { return static_cast<int>(Names().size()); }
  std::string Item(int index) const override { return Names().at(static_cast<std::size_t>(index)); }
  std::string Directory() const override { return FileListLogic::Directory(); }
  std::string Mask() const override { return FileListLogic::Mask(); }

  void Start() override { Shown(); }
  void Draw(const DRAWITEMSTRUCT& item) override {
    if (item.itemID >= Names().size()) {  // also none (-1): the focus of an empty list
      DrawEntry(item, nullptr, {}, 0);
      return;
    }
    DrawEntry(item, form_.StockIcon(SIID_DOCNOASSOC), Wide(Names()[item.itemID]), 0);
  }

 private:
  void Listed() override {
    Send(hwnd_, WM_SETREDRAW, FALSE);
    Send(hwnd_, LB_RESETCONTENT);
    for (const auto& name : Names()) {
      AddListItem(hwnd_, name);
    }
    Send(hwnd_, WM_SETREDRAW, TRUE);
    ::InvalidateRect(hwnd_, nullptr, TRUE);
    Dispatch(OnChange);
  }
};

class DriveCtl;

// The folders from the drive's root down to the current directory, then the
// current directory's subfolders (ui::DirectoryListLogic). Opening an entry
// (double-click or Enter) makes it the current directory.
class DirectoryListCtl final : public Over<ui::DirectoryListBox>, public ui::DirectoryListLogic {
 public:
  using Over::Over;
  ~DirectoryListCtl() override {
    if (hwnd_ != nullptr && oldProc_ != nullptr) {
      ::SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(oldProc_));
      ::RemovePropW(hwnd_, kControlProp);
    }
  }

  std::string Directory() const override { return DirectoryListLogic::Directory(); }
  void SetDirectory(const std::string& dir) override { DirectoryListLogic::SetDirectory(dir); }
  FileListCtl* FileList() const override {
    return dynamic_cast<FileListCtl*>(form_.NativeByName(design_.link));
  }
  void Follow(DriveCtl* drive) { drive_ = drive; }

  void Start() override {
    // Enter opens the entry, as a double-click does.
    ::SetPropW(hwnd_, kControlProp, this);
    oldProc_ = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&KeyProc)));
    Shown();
  }
  void Command(WORD code) override {
    if (code == LBN_DBLCLK) {
      OpenSelected();
    }
  }
  // The folders of the path down to the current one open, its subfolders
  // closed.
  void Draw(const DRAWITEMSTRUCT& item) override {
    if (item.itemID >= Entries().size()) {
      DrawEntry(item, nullptr, {}, 0);
      return;
    }
    const ui::DirectoryEntry& entry = Entries()[item.itemID];
    DrawEntry(item, form_.StockIcon(entry.open ? SIID_FOLDEROPEN : SIID_FOLDER), Wide(entry.text),
              Px(entry.level * ui::kIndentStep));
  }

 private:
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
    if (index < 0 || static_cast<std::size_t>(index) >= Entries().size()) {
      return;
    }
    const std::string path = Entries()[static_cast<std::size_t>(index)].path;
    Dispatch([&] { SetDirectory(path); });
  }

  void Listed() override {
    Send(hwnd_, WM_SETREDRAW, FALSE);
    Send(hwnd_, LB_RESETCONTENT);
    for (const auto& entry : Entries()) {
      AddListItem(hwnd_, entry.text);
    }
    Send(hwnd_, LB_SETCURSEL, static_cast<WPARAM>(Current()));
    Send(hwnd_, WM_SETREDRAW, TRUE);
    ::InvalidateRect(hwnd_, nullptr, TRUE);
  }
  void Moved() override;

  DriveCtl* drive_ = nullptr;
  WNDPROC oldProc_ = nullptr;
};

// The drives (ListDrives), read again whenever the user opens the list, and
// chosen as ui::DriveListLogic has it.
class DriveCtl final : public Over<ui::DriveComboBox>, public ui::DriveListLogic {
 public:
  using Over::Over;

  std::string Drive() const override { return DriveListLogic::Drive(); }

  void Made() override { Refresh(); }
  void Start() override {
    if (DirectoryListCtl* list = Followed()) {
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
    if (item.itemID >= Drives().size()) {
      DrawEntry(item, nullptr, {}, 0);
      return;
    }
    const std::wstring root = Wide(Drives()[item.itemID].root);
    DrawEntry(item, form_.StockIcon(glyphs_[item.itemID], root), root, 0);
  }

 private:
  DirectoryListCtl* Followed() const override {
    return dynamic_cast<DirectoryListCtl*>(form_.NativeByName(design_.link));
  }

  void Refresh() { SetDrives(ListDrives()); }
  void Listed() override {
    glyphs_.clear();
    Send(hwnd_, CB_RESETCONTENT);
    for (const auto& d : Drives()) {
      const std::wstring root = Wide(d.root);
      glyphs_.push_back(GlyphOf(root, d.removable));
      Send(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(root.c_str()));
    }
  }
  void Select(std::size_t index) override { Send(hwnd_, CB_SETCURSEL, index); }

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

  std::vector<SHSTOCKICONID> glyphs_;  // by drive
};

// The filter's entries (ui::FilterListLogic), one after the other; the
// first one chosen.
class FilterCtl final : public Over<ui::FilterComboBox>, public ui::FilterListLogic {
 public:
  FilterCtl(Win32Form& form, const ControlDesign& design) : Over(form, design) {
    SetFilter(design.filter);
  }

  std::string Mask() const override { return MaskAt(static_cast<int>(Send(hwnd_, CB_GETCURSEL))); }
  FileListCtl* FileList() const override {
    return dynamic_cast<FileListCtl*>(form_.NativeByName(design_.link));
  }
  void Made() override {
    for (const auto& entry : Entries()) {
      const std::wstring wide = Wide(entry.description);
      Send(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    if (!Entries().empty()) {
      Send(hwnd_, CB_SETCURSEL, 0);
    }
  }
  void Command(WORD code) override {
    if (code == CBN_SELCHANGE) {
      const auto i = Send(hwnd_, CB_GETCURSEL);
      Dispatch([&] { Choose(static_cast<int>(i)); });
    }
  }
};

void DirectoryListCtl::Moved() {
  if (drive_ != nullptr) {
    drive_->Follow(Directory());
  }
}

}  // namespace

NativeControl MakeFileControl(Win32Form& form, const ControlDesign& design) {
  constexpr DWORD kOwnerDrawnList =
      LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | WS_VSCROLL;
  NativeControl made;
  switch (design.kind) {
    case ControlKind::FileListBox:
      return MakeNative<FileListCtl>(form, design, L"LISTBOX", kOwnerDrawnList, WS_EX_CLIENTEDGE);
    case ControlKind::DirectoryListBox:
      return MakeNative<DirectoryListCtl>(form, design, L"LISTBOX", kOwnerDrawnList,
                                          WS_EX_CLIENTEDGE);
    case ControlKind::DriveComboBox:
      made =
          MakeNative<DriveCtl>(form, design, L"COMBOBOX",
                               CBS_DROPDOWNLIST | WS_VSCROLL | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS);
      break;
    case ControlKind::FilterComboBox:
      made = MakeNative<FilterCtl>(form, design, L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL);
      break;
    default:
      return {};
  }
  made.extraHeight = kDropDown;
  return made;
}

}  // namespace qv::win32
