// What the descriptors' owner does the same on every system.
#include "core/fileio.h"

namespace qv::fileio {

void Fd::Reset(int fd) {
  if (fd_ >= 0) {
    CloseDescriptor(fd_);
  }
  fd_ = fd;
}

int Fd::Close() {
  const int fd = fd_;
  fd_ = -1;
  return fd < 0 ? 0 : CloseDescriptor(fd);
}

}  // namespace qv::fileio
