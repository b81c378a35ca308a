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
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/listing.h"
#include "form.h"
#include "window/filecontrols.h"

namespace qv {

class DirectoryListBox;
class FileListBox;

// The list of the files of one folder that match a mask, read by the rules
// of ListFiles: the folder becomes the current directory first. The list is
// read when it is first shown, then whenever its folder (compared byte for
// byte) or its mask (compared exactly) really changes. Every reading ends
// with the changed() signal, also when the list comes out empty.
class FileListBox : public ListBox {
  Q_OBJECT
  Q_PROPERTY(QString fileMask READ FileMaskText WRITE setFileMask)

 public:
  explicit FileListBox(QWidget* parent = nullptr);

  const std::string& Directory() const { return directory_; }
  // Reads the folder `dir` when it differs from the present one; raises
  // EInOutError when it cannot be read, and the list then stays as it was.
  void SetDirectory(const std::string& dir);
  const std::string& Mask() const { return mask_; }
  // Reads the folder again with `mask` when it differs from the present one.
  void SetMask(const std::string& mask);
  // The name of the item at `index`, as the system gave it.
  std::string Item(int index) const;

  QString FileMaskText() const;
  void setFileMask(const QString& mask);

 signals:
  void changed();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void Read(const std::string& dir, const std::string& mask);

  std::string directory_;
  std::string mask_ = "*.*";
  bool created_ = false;
};

// The folders from the root down to the current directory, then the current
// directory's subfolders. Opening an entry (double-click or Enter) makes it
// the current directory. The directory text is the system's form: "/" for
// the root, no trailing "/" elsewhere.
class DirectoryListBox : public ListBox {
  Q_OBJECT
  Q_PROPERTY(QString fileList READ FileListName WRITE setFileList)

 public:
  explicit DirectoryListBox(QWidget* parent = nullptr);

  const std::string& Directory() const { return directory_; }
  // Makes `dir` the current directory of the list and of its file list.
  // Raises EInOutError when either cannot read it; both then stay where they
  // were.
  void SetDirectory(const std::string& dir);
  FileListBox* FileList() const;

  const QString& FileListName() const { return fileListName_; }
  void setFileList(const QString& objectName) { fileListName_ = objectName; }

 signals:
  void directoryChanged();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void Build(const std::vector<std::string>& subdirectories);

  std::string directory_;
  QString fileListName_;
  bool created_ = false;
};

// The drives: the mounted file systems a user browses (ListDrives). Choosing
// a drive other than the present one takes its directory list to the folder
// last shown on that drive in this run, else to the drive's root. A drive
// that cannot be read raises EInOutError (shown in the error box); the
// selector then shows the new drive while the directory list stays where it
// was. The selector follows the directory list onto other drives.
class DriveComboBox : public QComboBox {
  Q_OBJECT
  Q_PROPERTY(QString dirList READ DirListName WRITE setDirList)

 public:
  using DriveSource = std::function<std::vector<qv::Drive>()>;

  explicit DriveComboBox(QWidget* parent = nullptr);

  // Where the drives come from (ListDrives unless set); read again now, and
  // whenever the user opens the list.
  void SetDriveSource(DriveSource source);
  const std::vector<qv::Drive>& Drives() const { return drives_; }
  // The root of the drive shown.
  const std::string& Drive() const { return drive_; }
  DirectoryListBox* DirList() const;

  const QString& DirListName() const { return dirListName_; }
  void setDirList(const QString& objectName) { dirListName_ = objectName; }

  void showPopup() override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void Refresh();
  void Attach();
  void Follow();
  void Choose(int index);
  void ShowDrive();

  DriveSource source_;
  std::vector<qv::Drive> drives_;
  std::string drive_;
  ui::DriveFolders folders_;
  QString dirListName_;
  DirectoryListBox* attached_ = nullptr;
};

// Entries "description|mask", several of them one after the other
// ("Mapas|*.map|Todos|*.*"). Sets the file list's mask when the user picks an
// entry; the same mask again changes nothing.
class FilterComboBox : public QComboBox {
  Q_OBJECT
  Q_PROPERTY(QString filter READ Filter WRITE setFilter)
  Q_PROPERTY(QString fileList READ FileListName WRITE setFileList)

 public:
  explicit FilterComboBox(QWidget* parent = nullptr);

  // The mask of the entry shown.
  std::string Mask() const;
  FileListBox* FileList() const;

  const QString& Filter() const { return filter_; }
  void setFilter(const QString& filter);
  const QString& FileListName() const { return fileListName_; }
  void setFileList(const QString& objectName) { fileListName_ = objectName; }

 private:
  void Choose(int index);

  QString filter_;
  std::vector<std::string> masks_;
  QString fileListName_;
};

}  // namespace qv
