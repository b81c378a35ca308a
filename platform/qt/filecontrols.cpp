/*
 * Fills the Qt widgets from the lists that the ui:: logic classes hold, and passes the user's
 * choices back to that logic. The logic calls Listed() when a widget's items are to be rebuilt;
 * user choices go through Dispatch. Linked controls are found by object name within the same
 * window, at the time they are needed. The drive selector also connects itself to its directory
 * list, once, when first shown or used, and follows it from then on.
 */
#include "filecontrols.h"

#include <QIcon>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>

#include "qtext.h"
#include "window/application.h"

namespace qv {

namespace {

constexpr int kBytesRole = Qt::UserRole;      // the item's name or path, as bytes
constexpr int kLevelRole = Qt::UserRole + 1;  // the directory list's indentation level

// Reads the stored bytes and not the item's text, which may have lost bytes that are no valid
// text.
std::string BytesOf(const QListWidgetItem* item) {
  return item->data(kBytesRole).toByteArray().toStdString();
}

// Items of a fixed height, indented by their level.
class ItemDelegate final : public FixedHeightDelegate {
 public:
  explicit ItemDelegate(QObject* parent) : FixedHeightDelegate(parent, 16) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem shifted(option);
    // Only the copy of the option is shifted, so icon and text move right together.
    shifted.rect.adjust(Indent(index), 0, 0, 0);
    QStyledItemDelegate::paint(painter, shifted, index);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = FixedHeightDelegate::sizeHint(option, index);
    // Counts the indentation in, so that the width reported covers the whole shifted item.
    size.setWidth(size.width() + Indent(index));
    return size;
  }

 private:
  static int Indent(const QModelIndex& index) {
    // An item without a level, as in the file list, gives 0 and is not indented.
    return index.data(kLevelRole).toInt() * ui::kIndentStep;
  }
};

template <typename T>
T* FindLinked(const QWidget* from, const QString& name) {
  // An unset name is a null string, for which findChild would return a child of any name.
  if (name.isEmpty()) {
    return nullptr;
  }
  // The search starts at the top-level window and goes through all its descendants, so the two
  // controls need not be siblings.
  return from->window()->findChild<T*>(name);
}

QIcon ThemeIcon(const QWidget* w, const char* name, QStyle::StandardPixmap fallback) {
  return QIcon::fromTheme(QLatin1String(name), w->style()->standardIcon(fallback));
}

}  // namespace

// ---------------------------------------------------------------------------
// FileListBox

FileListBox::FileListBox(QWidget* parent) : ListBox(parent, new ItemDelegate(nullptr)) {
  setIconSize(QSize(16, 16));
}

std::string FileListBox::Item(int index) const {
  return BytesOf(item(index));
}

QString FileListBox::FileMaskText() const {
  return QStr(Mask());
}

void FileListBox::setFileMask(const QString& mask) {
  SetMask(StdStr(mask));
}

void FileListBox::showEvent(QShowEvent* e) {
  QListWidget::showEvent(e);
  Shown();
}

// Rebuilds the list from Names(); each item carries the text for display and the bytes for Item().
void FileListBox::Listed() {
  const QIcon icon = ThemeIcon(this, "text-x-generic", QStyle::SP_FileIcon);
  clear();
  for (const auto& name : Names()) {
    auto* item = new QListWidgetItem(icon, QStr(name));
    item->setData(kBytesRole, Bytes(name));
    addItem(item);
  }
  emit changed();
}

// ---------------------------------------------------------------------------
// DirectoryListBox

DirectoryListBox::DirectoryListBox(QWidget* parent) : ListBox(parent, new ItemDelegate(nullptr)) {
  setIconSize(QSize(16, 16));
  connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    // Copied before the directory changes: Listed() clears the list, which deletes `item`.
    const std::string path = BytesOf(item);
    Dispatch([&] { SetDirectory(path); });
  });
}

FileListBox* DirectoryListBox::FileList() const {
  return FindLinked<FileListBox>(this, fileListName_);
}

void DirectoryListBox::showEvent(QShowEvent* e) {
  QListWidget::showEvent(e);
  // Shown() tells whether this showing calls for the signal; a list shown again need not announce
  // its directory.
  if (Shown()) {
    emit directoryChanged();
  }
}

void DirectoryListBox::Listed() {
  const QIcon open = ThemeIcon(this, "folder-open", QStyle::SP_DirOpenIcon);
  const QIcon closed = ThemeIcon(this, "folder", QStyle::SP_DirClosedIcon);
  clear();
  for (const ui::DirectoryEntry& entry : Entries()) {
    auto* item = new QListWidgetItem(entry.open ? open : closed, QStr(entry.text));
    item->setData(kBytesRole, Bytes(entry.path));
    item->setData(kLevelRole, entry.level);
    addItem(item);
  }
  // Current() is a row among the entries just added, so this must follow the loop. The current
  // directory is selected and brought into view.
  QListWidgetItem* current = item(Current());
  setCurrentItem(current);
  scrollToItem(current);
}

// ---------------------------------------------------------------------------
// DriveComboBox

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent), source_(ListDrives) {
  setIconSize(QSize(16, 16));
  connect(this, &QComboBox::activated, this, [this](int index) {
    Dispatch([&] {
      // A choice may come before any attachment succeeded, so the directory list is looked up
      // before Choose acts on it.
      Attach();
      Choose(index);
    });
  });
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
  // Calling an empty function would throw, so an empty source falls back to ListDrives.
  SetDrives(source_ ? source_() : ListDrives());
}

void DriveComboBox::Listed() {
  // Clearing and refilling change the current index; blocked, these changes are not signalled as
  // if a choice had been made.
  const QSignalBlocker block(this);
  clear();
  for (const auto& d : Drives()) {
    addItem(d.removable ? ThemeIcon(this, "drive-removable-media", QStyle::SP_DriveFDIcon)
                        : ThemeIcon(this, "drive-harddisk", QStyle::SP_DriveHDIcon),
            QStr(d.root), Bytes(d.root));
  }
}

void DriveComboBox::Select(std::size_t index) {
  const QSignalBlocker block(this);
  setCurrentIndex(static_cast<int>(index));
}

void DriveComboBox::Attach() {
  // Attaching happens once: a second connection would run Follow twice per change. Setting another
  // dirList name later has no effect while a list is attached.
  if (attached_ != nullptr) {
    return;
  }
  attached_ = DirList();
  if (attached_ != nullptr) {
    connect(attached_, &DirectoryListBox::directoryChanged, this,
            [this] { Follow(attached_->Directory()); });
    // Drops the pointer when the list is deleted, so Followed() returns null and a later Attach()
    // can look again.
    connect(attached_, &QObject::destroyed, this, [this] { attached_ = nullptr; });
    // Changes made before the connection were not heard, so the present directory is taken up now.
    Follow(attached_->Directory());
  }
}

// ---------------------------------------------------------------------------
// FilterComboBox

FilterComboBox::FilterComboBox(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::activated, this,
          [this](int index) { Dispatch([&] { Choose(index); }); });
}

FileListBox* FilterComboBox::FileList() const {
  return FindLinked<FileListBox>(this, fileListName_);
}

void FilterComboBox::setFilter(const QString& filter) {
  filter_ = filter;
  SetFilter(StdStr(filter));
  const QSignalBlocker block(this);
  clear();
  for (const ui::FilterEntry& entry : Entries()) {
    addItem(QStr(entry.description));
  }
}

}  // namespace qv
