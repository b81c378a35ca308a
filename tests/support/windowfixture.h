// The main window for the window tests: created and shown as the program
// does it, with recording dialogs, and the helpers that drive its controls
// as the user does.
#pragma once

#include <QComboBox>
#include <functional>
#include <string>
#include <vector>

#include "UnitQuelvar.h"
#include "fakedialogs.h"
#include "filecontrols.h"
#include "qtwidgets.h"
#include "window/application.h"

namespace fixtures {

// The application title, the caption of the error boxes.
extern const std::string kTitle;

using Names = std::vector<std::string>;

// The main window, created and shown in `startDir` as the program does it,
// with recording dialogs. The current directory comes back afterwards. A
// window that was never closed leaves no settings file object behind.
class Window {
 public:
  // `onMessage` answers the message boxes from the start, those shown while
  // the window is created and shown included.
  explicit Window(const std::string& startDir, qv::DriveComboBox::DriveSource drives = {},
                  std::function<void(const qv::MessageRequest&)> onMessage = {});
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  bool active() const { return active_; }
  qv::Application& app() { return app_; }
  FakeDialogs dialogs;

 private:
  std::string saved_;
  qv::Application app_;
  bool active_ = false;
};

// The items of a file list, in its order.
Names Items(const qv::FileListBox* list);

// Opens the directory list's entry `text` as the user does: select, Enter.
bool OpenEntry(qv::DirectoryListBox* list, const std::string& text);

// Picks the entry `index` of a selector as the user does.
void Pick(QComboBox* combo, int index);

// Line `n` (from 1) of a file whose lines end in CR LF.
std::string LineOf(const std::string& file, int n);

}  // namespace fixtures
