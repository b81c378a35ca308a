#include "core/startup.h"

#include <algorithm>
#include <csignal>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qv {

namespace {

// Caught rather than ignored: an ignored signal would stay ignored in the
// per-map programs, a handler does not survive their exec.
void OnFileSizeLimit(int) {}

}  // namespace

void PrepareProcess() {
#ifdef __GLIBC__
  // The batch's worker threads would each get a heap of their own, which
  // grow apart over a long batch: as many heaps as processors.
  ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(2U, std::thread::hardware_concurrency())));
#endif
  struct sigaction action {};
  action.sa_handler = OnFileSizeLimit;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace qv
