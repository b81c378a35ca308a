/*
 * Shows the application's message boxes and open-file dialog with Qt's own dialogs. Each request
 * is turned into a fresh dialog, run to its end in a nested event loop, and its outcome mapped
 * back to the toolkit-neutral result types. Both kinds take their parent from the same owner
 * lookup. One service object, handed out by reference, serves the whole program and keeps no state
 * between calls.
 */
#include "window/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

#include "qtext.h"
#include "qtform.h"
#include "window/application.h"

namespace qv {

namespace {

// The window that owns the application's dialogs: the main form when it is
// on screen.
QWidget* Owner() {
  if (Application* app = Application::Instance()) {
    if (QWidget* main = qt::WidgetOf(app->MainForm()); main != nullptr && main->isVisible()) {
      return main;
    }
  }
  // Without a visible main form the active window serves; it may be null, and the dialog then has
  // no parent.
  return QApplication::activeWindow();
}

class QtDialogService final : public DialogService {
 public:
  MessageResult ShowMessage(const MessageRequest& request) override {
    QMessageBox box(Owner());
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(QStr(request.caption));
    // Qt would otherwise guess the format, and a text holding something like "<b>" could be drawn
    // as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QStr(request.text));
    box.setIcon(IconOf(request.icon));
    switch (request.buttons) {
      case MessageButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
      case MessageButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
      case MessageButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
      case MessageButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    box.exec();
    // The button is read back from the box, which also covers a box closed with no button clicked:
    // that gives no standard button and falls to the default case.
    switch (box.standardButton(box.clickedButton())) {
      case QMessageBox::Yes:
        return MessageResult::Yes;
      case QMessageBox::No:
        return MessageResult::No;
      case QMessageBox::Ok:
        return MessageResult::Ok;
      default:
        // Cancel lands here, as does closing without a button. A box with only Ok has no Cancel to
        // report, so it answers Ok.
        return request.buttons == MessageButtons::Ok ? MessageResult::Ok : MessageResult::Cancel;
    }
  }

  std::optional<std::string> OpenFile(const OpenFileRequest& request) override {
    QFileDialog dialog(Owner());
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // As the open dialog's default options have it: a typed name that does
    // not exist (yet) can be confirmed too.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.fileName.empty()) {
      dialog.selectFile(QStr(request.fileName));
    } else {
      // Not the folder an earlier dialog of this run was left in.
      dialog.setDirectory(QDir::currentPath());
    }
    // The empty check guards front() below. Cancelling gives nullopt, never an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      return std::nullopt;
    }
    return StdStr(dialog.selectedFiles().front());
  }

 private:
  static QMessageBox::Icon IconOf(MessageIcon icon) {
    switch (icon) {
      case MessageIcon::Information:
        return QMessageBox::Information;
      case MessageIcon::Warning:
        return QMessageBox::Warning;
      case MessageIcon::Question:
        return QMessageBox::Question;
      case MessageIcon::Critical:
        return QMessageBox::Critical;
      case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
  }
};

}  // namespace

DialogService& BackendDialogs() {
  // Built at the first call and kept until the program ends; callers must not delete it.
  static QtDialogService dialogs;
  return dialogs;
}

}  // namespace qv
