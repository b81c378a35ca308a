/*
 * Brings up the main window inside a real application object and drives its controls through the
 * events and signals a user would cause. Window changes process-wide state, namely the current
 * directory and the globals Quelvar and FicheroIni, and its destructor resets them before the
 * members go.
 */
#include "windowfixture.h"

#include <unistd.h>
#include <QTest>
#include <stdexcept>

#include "core/listing.h"
#include "fixtures.h"
#include "qtext.h"

namespace fixtures {

namespace {

// Qt keeps references to argc and argv, so they live as long as the program.
int gArgc = 1;
char gName[] = "quelvar_gui_tests";
char* gArgv[] = {gName, nullptr};

}  // namespace

const std::string kTitle = "Quelvar de ficheros .map de OziExplorer";

Window::Window(const std::string& startDir, qv::DriveComboBox::DriveSource drives,
               std::function<void(const qv::MessageRequest&)> onMessage)
    : saved_(qv::CurrentDirectory()), app_(gArgc, gArgv) {
  // Set before CreateForm, so that boxes shown during creation are answered.
  dialogs.onMessage = std::move(onMessage);
  if (::chdir(startDir.c_str()) != 0) {
    throw std::runtime_error("cannot enter " + startDir);
  }
  app_.SetTitle(kTitle);
  app_.CreateForm(Quelvar);
  if (drives) {
    QW(Quelvar->DriveComboBox1)->SetDriveSource(std::move(drives));
  }
  QW(Quelvar)->show();
  QW(Quelvar)->activateWindow();
  active_ = QTest::qWaitForWindowActive(QW(Quelvar));
}

Window::~Window() {
  Quelvar = nullptr;  // app_ destroys the window
  // Deleting null is harmless when no settings object is left.
  delete FicheroIni;
  FicheroIni = nullptr;
  if (::chdir(saved_.c_str()) != 0) {
    qWarning("cannot return to %s", saved_.c_str());
  }
}

Names Items(const qv::FileListBox* list) {
  Names names;
  for (int i = 0; i < list->count(); ++i) {
    names.push_back(list->Item(i));
  }
  return names;
}

bool OpenEntry(qv::DirectoryListBox* list, const std::string& text) {
  const auto found = list->findItems(qv::QStr(text), Qt::MatchExactly);
  if (found.isEmpty()) {
    return false;
  }
  list->setCurrentItem(found.back());
  QTest::keyClick(list, Qt::Key_Return);
  return true;
}

void Pick(QComboBox* combo, int index) {
  // setCurrentIndex does not emit activated, which Qt reserves for user choices.
  combo->setCurrentIndex(index);
  emit combo->activated(index);
}

std::string LineOf(const std::string& file, int n) {
  std::string text = ReadFile(file);
  std::size_t start = 0;
  for (int i = 1; i < n; ++i) {
    // For "a\r\nbc\r\n" and n = 2, start becomes 1 + 2 = 3 and the result is "bc". The file must
    // have n lines.
    start = text.find("\r\n", start) + 2;
  }
  return text.substr(start, text.find("\r\n", start) - start);
}

}  // namespace fixtures
