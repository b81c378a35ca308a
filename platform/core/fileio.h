// Small helpers on file descriptors and folders shared by the file-writing code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::fileio {

// Writes all of `data` at `offset` (or at the current position when offset is
// negative). Returns 0 or the errno value of the failure.
int WriteAll(int fd, std::string_view data, std::int64_t offset = -1);

// Creates the file at `path` for writing, private to the user (mode 0600),
// only when nothing is there yet. Returns its descriptor (not inherited by
// the programs this process starts), or -1 with errno set (EEXIST when
// something is there).
int CreateNewFile(const std::string& path);

// Cuts the file back to `size` bytes. Returns 0 or an errno value.
int Truncate(int fd, std::uint64_t size);

// Flushes the file's contents (and what reading them back takes of its
// metadata) to disk. Returns 0 or an errno value.
int SyncData(int fd);

// Reads at most `size` bytes at the current position. Returns the number
// read (0 at the end), or -1 with errno set.
std::ptrdiff_t Read(int fd, void* buffer, std::size_t size);

// Reads at most `size` bytes at `offset`. Returns the number read (0 at the
// end), or -1 with errno set.
std::ptrdiff_t ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);

// Reads the whole file from offset 0 into `out`. Returns 0 or an errno value.
int ReadAll(int fd, std::string& out);

// Reads the whole regular file at `path` into `text`, never blocking: a FIFO
// or a device in its place is not read. Returns 0 or an errno value (EISDIR
// for a folder, EACCES for anything else that is no regular file).
int ReadRegularFile(const std::string& path, std::string& text);

// Creates the folder `path` (absolute) and its missing parents, private to
// the user (mode 0700). Returns 0 when a folder stands there then, else an
// errno value (ENOTDIR when something else does).
int MakeFolders(const std::string& path);

// Flushes the folder `dir` (its entries: new names, renames, removals) to
// disk. Returns 0 or an errno value.
int SyncFolder(const std::string& dir);

// Closes `fd`. Returns 0 or the errno value of the failure.
int CloseDescriptor(int fd);

// Closes the descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset(int fd = -1);
  // Gives up the descriptor without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; returns 0 or the errno value of the failure.
  int Close();

 private:
  int fd_;
};

}  // namespace qv::fileio
