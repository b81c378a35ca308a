// What both systems share of the maps' text.
#include "core/maptext.h"

namespace qv {

bool FolderIgnoresCase(const std::string& dir) {
  thread_local std::string lastDir;
  thread_local bool lastAnswer = false;
  thread_local bool asked = false;
  if (!asked || dir != lastDir) {
    lastAnswer = FolderIgnoresCaseNow(dir);
    lastDir = dir;
    asked = true;
  }
  return lastAnswer;
}

}  // namespace qv
