// The file controls of the Win32 form: the drive, directory, file and
// filter controls over native lists and combo boxes. The file controls are
// owner-drawn: each entry with the shell's small stock icon before its text.
#include <algorithm>

#include "core/errors.h"
#include "core/listing.h"
#include "core/paths.h"
#include "nativeform.h"
#include "window/application.h"
#include "window/filecontrols.h"

namespace qv::win32 {

namespace {

constexpr wchar_t kControlProp[] = L"QuelvarControl";
constexpr int kIndentStep = 8;  // the directory list's indentation per level

std::string StartDirectory() {
  try {
    return CurrentDirectory();
  } catch (const Exception&) {
    return "C:\\";  // the process's directory has gone
  }
}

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
