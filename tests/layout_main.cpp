// Runs the layout tests on one QApplication, on whatever platform and at
// whatever scale the environment gives (QT_QPA_PLATFORM, QT_SCALE_FACTOR).
#include <QApplication>

#include "fixtures.h"

int RunLayoutTests(int argc, char** argv);

int main(int argc, char** argv) {
  const fixtures::ConfigHome config;
  QApplication qt(argc, argv);
  return RunLayoutTests(argc, argv) == 0 ? 0 : 1;
}
