// Runs the tests that need a real X server (through xvfb.sh) on one
// QApplication.
#include <QApplication>

#include "fixtures.h"

int RunDesktopTests(int argc, char** argv);

int main(int argc, char** argv) {
  // The window reads and writes its settings file: never the user's own.
  const fixtures::ConfigHome config;
  QApplication qt(argc, argv);
  return RunDesktopTests(argc, argv) == 0 ? 0 : 1;
}
