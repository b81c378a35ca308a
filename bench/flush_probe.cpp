// bench_flush_probe DIR: writes 4 KiB to a new file in DIR, flushes it to
// disk and removes it; prints the microseconds of the write and the flush,
// which show the disk's state (a slow flush takes milliseconds).
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_flush_probe DIR\n");
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/.flush-probe";
  const std::string block(4096, 'x');
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool ok = fd >= 0 && ::write(fd, block.data(), block.size()) == 4096 && ::fsync(fd) == 0;
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  if (fd >= 0) {
    ::close(fd);
  }
  ::unlink(path.c_str());
  if (!ok) {
    std::perror(path.c_str());
    return 1;
  }
  std::printf("%.0f\n", us);
  return 0;
}
