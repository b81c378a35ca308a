// Message boxes and the file-open dialog. They are shown through a dialog
// service, so that a different one (one that records and answers, for
// instance) can stand in for the window backend's own.
#pragma once

#include <optional>
#include <string>

namespace qv {

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageIcon { None, Information, Warning, Question, Critical };
enum class MessageResult { Ok, Cancel, Yes, No };

struct MessageRequest {
  std::string text;
  std::string caption;
  MessageButtons buttons = MessageButtons::Ok;
  MessageIcon icon = MessageIcon::None;
};

struct OpenFileRequest {
  std::string fileName;  // the path the dialog starts with; empty for none
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  // Shows a modal message box and returns the button that closed it.
  virtual MessageResult ShowMessage(const MessageRequest& request) = 0;
  // Lets the user choose a file, or type the name of one that need not
  // exist: its full path, or nothing when the user cancels.
  virtual std::optional<std::string> OpenFile(const OpenFileRequest& request) = 0;
};

// The dialog service in use: the backend's unless another one is set.
DialogService& Dialogs();
// Sets the dialog service; nullptr goes back to the backend's.
void SetDialogService(DialogService* service);
// The backend's own dialogs (each window backend defines it).
DialogService& BackendDialogs();

// The file-open dialog as a part of a form: all files, the default title,
// resizable, starting with the last path chosen; a typed name is taken
// whether or not such a file exists.
class OpenDialog {
 public:
  // Shows the dialog. True when the user chose a file; FileName then holds
  // its full path. On cancel nothing changes.
  bool Execute();
  const std::string& FileName() const { return fileName_; }
  void SetFileName(std::string fileName) { fileName_ = std::move(fileName); }

 private:
  std::string fileName_;
};

}  // namespace qv
