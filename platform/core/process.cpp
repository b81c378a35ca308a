// What a program's handle does the same on every system: it moves, and it
// gives up its program when it is dropped (Release, per system).
#include "core/process.h"

#include <utility>

namespace qv {

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      handle_(std::exchange(other.handle_, -1)),
      ended_(std::exchange(other.ended_, false)),
      end_(std::exchange(other.end_, {})) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = std::exchange(other.pid_, -1);
    handle_ = std::exchange(other.handle_, -1);
    ended_ = std::exchange(other.ended_, false);
    end_ = std::exchange(other.end_, {});
  }
  return *this;
}

Process::~Process() {
  Release();
}

}  // namespace qv
