#include "filecontrols.h"

#include <QIcon>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

#include "core/errors.h"
#include "core/paths.h"
#include "qtext.h"
#include "window/application.h"

namespace qv {

namespace {

constexpr int kBytesRole = Qt::UserRole;      // the item's name or path, as bytes
constexpr int kLevelRole = Qt::UserRole + 1;  // the directory list's indentation level
constexpr int kIndentStep = 8;

std::string BytesOf(const QListWidgetItem* item) {
  return item->data(kBytesRole).toByteArray().toStdString();
}

std::string StartDirectory() {
  try {
    return CurrentDirectory();
  } catch (const Exception&) {
    return "/";  // the process's directory has gone
  }
}

// Items of a fixed height, indented by their level.
class ItemDelegate final : public FixedHeightDelegate {
 public:
  explicit ItemDelegate(QObject* parent) : FixedHeightDelegate(parent, 16) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem shifted(option);
    shifted.rect.adjust(Indent(index), 0, 0, 0);
    QStyledItemDelegate::paint(painter, shifted, index);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = FixedHeightDelegate::sizeHint(option, index);
    size.setWidth(size.width() + Indent(index));
    return size;
  }

 private:
  static int Indent(const QModelIndex& index) {
    return index.data(kLevelRole).toInt() * kIndentStep;
  }
};

template <typename T>
T* FindLinked(const QWidget* from, const QString& name) {
  if (name.isEmpty()) {
    return nullptr;
  }
  return from->window()->findChild<T*>(name);
}

QIcon ThemeIcon(const QWidget* w, const char* name, QStyle::StandardPixmap fallback) {
  return QIcon::fromTheme(QLatin1String(name), w->style()->standardIcon(fallback));
}

}  // namespace

// ---------------------------------------------------------------------------
// FileListBox

FileListBox::FileListBox(QWidget* parent)
    : ListBox(parent, new ItemDelegate(nullptr)), directory_(StartDirectory()) {
  setIconSize(QSize(16, 16));
}

void FileListBox::SetDirectory(const std::string& dir) {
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

void FileListBox::SetMask(const std::string& mask) {
  if (mask == mask_) {
    return;
  }
  if (!created_) {
    mask_ = mask;
    return;
  }
  Read(directory_, mask);
}

std::string FileListBox::Item(int index) const {
  return BytesOf(item(index));
}

QString FileListBox::FileMaskText() const {
  return QStr(mask_);
}

void FileListBox::setFileMask(const QString& mask) {
  SetMask(StdStr(mask));
}

void FileListBox::showEvent(QShowEvent* e) {
  QListWidget::showEvent(e);
  if (!created_) {
    created_ = true;
    Dispatch([this] { Read(directory_, mask_); });
  }
}

void FileListBox::Read(const std::string& dir, const std::string& mask) {
  const std::vector<std::string> names = ListFiles(dir, mask);
  directory_ = dir;
  mask_ = mask;
  const QIcon icon = ThemeIcon(this, "text-x-generic", QStyle::SP_FileIcon);
  clear();
  for (const auto& name : names) {
    auto* item = new QListWidgetItem(icon, QStr(name));
    item->setData(kBytesRole, Bytes(name));
    addItem(item);
  }
  emit changed();
}

// ---------------------------------------------------------------------------
// DirectoryListBox

DirectoryListBox::DirectoryListBox(QWidget* parent)
    : ListBox(parent, new ItemDelegate(nullptr)), directory_(StartDirectory()) {
  setIconSize(QSize(16, 16));
  connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    const std::string path = BytesOf(item);
    Dispatch([&] { SetDirectory(path); });
  });
}

void DirectoryListBox::SetDirectory(const std::string& dir) {
  const std::string target = NormalDirectory(dir);
  if (created_ && target == directory_) {
    return;
  }
  const std::vector<std::string> subdirectories = ListSubdirectories(target);
  if (FileListBox* files = FileList()) {
    files->SetDirectory(target);
  }
  directory_ = target;
  created_ = true;
  Build(subdirectories);
  emit directoryChanged();
}

FileListBox* DirectoryListBox::FileList() const {
  return FindLinked<FileListBox>(this, fileListName_);
}

void DirectoryListBox::showEvent(QShowEvent* e) {
  QListWidget::showEvent(e);
  if (!created_) {
    created_ = true;
    Dispatch([this] { Build(ListSubdirectories(directory_)); });
    emit directoryChanged();
  }
}

void DirectoryListBox::Build(const std::vector<std::string>& subdirectories) {
  const QIcon open = ThemeIcon(this, "folder-open", QStyle::SP_DirOpenIcon);
  const QIcon closed = ThemeIcon(this, "folder", QStyle::SP_DirClosedIcon);
  clear();
  int level = 0;
  auto add = [&](const QIcon& icon, std::string_view text, std::string_view path, int indent) {
    auto* item = new QListWidgetItem(icon, QStr(text));
    item->setData(kBytesRole, Bytes(path));
    item->setData(kLevelRole, indent);
    addItem(item);
    return item;
  };
  // The path from the root down to the current directory.
  QListWidgetItem* current = nullptr;
  for (const PathStep& step : PathSteps(directory_)) {
    current = add(open, step.name, step.path, level++);
  }
  for (const auto& name : subdirectories) {
    add(closed, name, JoinPath(directory_, name), level);
  }
  setCurrentItem(current);
  scrollToItem(current);
}

// ---------------------------------------------------------------------------
// DriveComboBox

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent), source_(ListDrives) {
  setIconSize(QSize(16, 16));
  connect(this, &QComboBox::activated, this,
          [this](int index) { Dispatch([&] { Choose(index); }); });
  Refresh();
}

void DriveComboBox::SetDriveSource(DriveSource source) {
  source_ = std::move(source);
  Refresh();
}

DirectoryListBox* DriveComboBox::DirList() const {
  return FindLinked<DirectoryListBox>(this, dirListName_);
}

void DriveComboBox::showPopup() {
  Refresh();
  QComboBox::showPopup();
}

void DriveComboBox::showEvent(QShowEvent* e) {
  QComboBox::showEvent(e);
  Attach();
}

void DriveComboBox::Refresh() {
  drives_ = source_ ? source_() : ListDrives();
  if (drives_.empty()) {
    drives_.push_back({"/", false});
  }
  const QSignalBlocker block(this);
  clear();
  for (const auto& d : drives_) {
    addItem(d.removable ? ThemeIcon(this, "drive-removable-media", QStyle::SP_DriveFDIcon)
                        : ThemeIcon(this, "drive-harddisk", QStyle::SP_DriveHDIcon),
            QStr(d.root), Bytes(d.root));
  }
  ShowDrive();
}

void DriveComboBox::Attach() {
  if (attached_ != nullptr) {
    return;
  }
  attached_ = DirList();
  if (attached_ != nullptr) {
    connect(attached_, &DirectoryListBox::directoryChanged, this, [this] { Follow(); });
    connect(attached_, &QObject::destroyed, this, [this] { attached_ = nullptr; });
    Follow();
  }
}

void DriveComboBox::Follow() {
  const std::string& dir = attached_->Directory();
  if (const qv::Drive* d = DriveOf(dir, drives_)) {
    drive_ = d->root;
    folders_.Shown(drive_, dir);
  }
  ShowDrive();
}

void DriveComboBox::ShowDrive() {
  auto shown = std::find_if(drives_.begin(), drives_.end(),
                            [&](const qv::Drive& d) { return d.root == drive_; });
  if (shown == drives_.end()) {
    const qv::Drive* d =
        DriveOf(attached_ != nullptr ? attached_->Directory() : StartDirectory(), drives_);
    drive_ = d != nullptr ? d->root : drives_.front().root;
    shown = std::find_if(drives_.begin(), drives_.end(),
                         [&](const qv::Drive& x) { return x.root == drive_; });
  }
  const QSignalBlocker block(this);
  setCurrentIndex(static_cast<int>(shown - drives_.begin()));
}

void DriveComboBox::Choose(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= drives_.size()) {
    return;
  }
  const std::string root = drives_[static_cast<std::size_t>(index)].root;
  if (root == drive_) {
    return;
  }
  drive_ = root;
  Attach();
  if (attached_ == nullptr) {
    return;
  }
  folders_.Open(root, [this](const std::string& dir) { attached_->SetDirectory(dir); });
}

// ---------------------------------------------------------------------------
// FilterComboBox

FilterComboBox::FilterComboBox(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::activated, this,
          [this](int index) { Dispatch([&] { Choose(index); }); });
}

std::string FilterComboBox::Mask() const {
  const int i = currentIndex();
  return i >= 0 && static_cast<std::size_t>(i) < masks_.size() ? masks_[static_cast<std::size_t>(i)]
                                                               : std::string();
}

FileListBox* FilterComboBox::FileList() const {
  return FindLinked<FileListBox>(this, fileListName_);
}

void FilterComboBox::setFilter(const QString& filter) {
  filter_ = filter;
  masks_.clear();
  const QSignalBlocker block(this);
  clear();
  for (const ui::FilterEntry& entry : ui::FilterEntries(StdStr(filter))) {
    addItem(QStr(entry.description));
    masks_.push_back(entry.mask);
  }
}

void FilterComboBox::Choose(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= masks_.size()) {
    return;
  }
  if (FileListBox* files = FileList()) {
    files->SetMask(masks_[static_cast<std::size_t>(index)]);
  }
}

}  // namespace qv
