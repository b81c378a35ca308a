// Runs the window tests on one QApplication (QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <cstdlib>

#include "fixtures.h"

int RunApplicationTests(int argc, char** argv);
int RunWindowTests(int argc, char** argv);
int RunStartUpTests(int argc, char** argv);
int RunBatchTests(int argc, char** argv);
int RunWindowSettingsTests(int argc, char** argv);

int main(int argc, char** argv) {
  // The window reads and writes its settings file: never the user's own.
  const fixtures::ConfigHome config;
  QApplication qt(argc, argv);
  int failed = 0;
  failed += RunApplicationTests(argc, argv);
  failed += RunWindowTests(argc, argv);
  failed += RunStartUpTests(argc, argv);
  failed += RunBatchTests(argc, argv);
  failed += RunWindowSettingsTests(argc, argv);
  return failed == 0 ? 0 : 1;
}
