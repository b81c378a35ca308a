#include "core/startup.h"

#include <csignal>
#include <cstdio>
#include <exception>

#include "core/journal.h"

namespace qv {

namespace {

// Caught rather than ignored: an ignored signal would stay ignored in the
// per-map programs, a handler does not survive their exec.
void OnFileSizeLimit(int) {}

}  // namespace

void StartUp(const char* programName) {
  struct sigaction action {};
  action.sa_handler = OnFileSizeLimit;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGXFSZ, &action, nullptr);
  try {
    for (const auto& message : RecoverJournal()) {
      std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", programName, e.what());
  }
}

}  // namespace qv
