// What every program does first, the same on every system once the process
// is prepared: completing what the journal holds from an earlier run.
#include "core/startup.h"

#include <cstdio>
#include <exception>

#include "core/journal.h"

namespace qv {

void StartUp(const char* programName) {
  PrepareProcess();
  try {
    for (const auto& message : RecoverJournal()) {
      std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", programName, e.what());
  }
}

}  // namespace qv
