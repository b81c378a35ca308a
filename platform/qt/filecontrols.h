// The file controls: a drive selector, a directory list, a file list and a
// filter selector. The drive selector drives a directory list, the directory
// list drives a file list, and the filter selector sets the file list's mask.
// The design data links them by the linked control's object name.
//
// Paths and names are byte strings; the items keep their bytes, so names
// that are no valid text in the system's encoding are shown as well as they
// can be and still come back unchanged.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QString>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/listing.h"
#include "form.h"
#include "window/filecontrols.h"

namespace qv {

class DirectoryListBox;
class FileListBox;

// The list of the files of one folder that match a mask (ui::FileListLogic
// says which and when). Every reading ends with the changed() signal, also
// when the list comes out empty.
class FileListBox : public ListBox, public ui::FileListLogic {
  Q_OBJECT
  Q_PROPERTY(QString fileMask READ FileMaskText WRITE setFileMask)

 public:
  explicit FileListBox(QWidget* parent = nullptr);

  // The name of the item at `index`, as the system gave it.
  std::string Item(int index) const;

  QString FileMaskText() const;
  void setFileMask(const QString& mask);

 signals:
  void changed();

 protected:
  void showEvent(QShowEvent* e) override;
  void Listed() override;
};

// The folders from the root down to the current directory, then the current
// directory's subfolders (ui::DirectoryListLogic). Opening an entry
// (double-click or Enter) makes it the current directory. The directory text
// is the system's form: "/" for the root, no trailing "/" elsewhere.
class DirectoryListBox : public ListBox, public ui::DirectoryListLogic {
  Q_OBJECT
  Q_PROPERTY(QString fileList READ FileListName WRITE setFileList)

 public:
  explicit DirectoryListBox(QWidget* parent = nullptr);

  FileListBox* FileList() const override;

  const QString& FileListName() const { return fileListName_; }
  void setFileList(const QString& objectName) { fileListName_ = objectName; }

 signals:
  void directoryChanged();

 protected:
  void showEvent(QShowEvent* e) override;
  void Listed() override;
  void Moved() override { emit directoryChanged(); }

 private:
  QString fileListName_;
};

// The drives: the mounted file systems a user browses (ListDrives), chosen
// as ui::DriveListLogic has it; an error of a drive that cannot be read is
// shown in the error box.
class DriveComboBox : public QComboBox, public ui::DriveListLogic {
  Q_OBJECT
  Q_PROPERTY(QString dirList READ DirListName WRITE setDirList)

 public:
  using DriveSource = std::function<std::vector<qv::Drive>()>;

  explicit DriveComboBox(QWidget* parent = nullptr);

  // Where the drives come from (ListDrives unless set); read again now, and
  // whenever the user opens the list.
  void SetDriveSource(DriveSource source);
  DirectoryListBox* DirList() const;

  const QString& DirListName() const { return dirListName_; }
  void setDirList(const QString& objectName) { dirListName_ = objectName; }

  void showPopup() override;

 protected:
  void showEvent(QShowEvent* e) override;
  DirectoryListBox* Followed() const override { return attached_; }
  void Listed() override;
  void Select(std::size_t index) override;

 private:
  void Refresh();
  void Attach();

  DriveSource source_;
  QString dirListName_;
  DirectoryListBox* attached_ = nullptr;
};

// Entries "description|mask", several of them one after the other
// ("Mapas|*.map|Todos|*.*"), as ui::FilterListLogic has them: picking one
// sets the file list's mask.
class FilterComboBox : public QComboBox, public ui::FilterListLogic {
  Q_OBJECT
  Q_PROPERTY(QString filter READ Filter WRITE setFilter)
  Q_PROPERTY(QString fileList READ FileListName WRITE setFileList)

 public:
  explicit FilterComboBox(QWidget* parent = nullptr);

  // The mask of the entry shown.
  std::string Mask() const { return MaskAt(currentIndex()); }
  FileListBox* FileList() const override;

  const QString& Filter() const { return filter_; }
  void setFilter(const QString& filter);
  const QString& FileListName() const { return fileListName_; }
  void setFileList(const QString& objectName) { fileListName_ = objectName; }

 private:
  QString filter_;
  QString fileListName_;
};

}  // namespace qv
