// Opening the files the program rewrites: only regular files, never blocking,
// and symbolic links followed only where that is safe.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/replacefile.h"

namespace qv {

// What a file that is not a regular file is, in words ("una FIFO", "una
// carpeta", ...).
std::string FileTypeWords(mode_t mode);

// The message for a file that is left alone because it is no regular file.
std::string NotARegularFileMessage(const std::string& path, mode_t mode);

// Raises ESkipped when `path` is a symbolic link (or leads through one) that
// may not be followed: a link in a folder that others can write, owned by
// someone who is neither the runner nor the owner of the file it leads to.
// That is the rule by which the system protects links in shared folders;
// links the runner made, links in folders only their owner writes, and links
// to their owner's own files are followed.
void CheckLinkMayBeFollowed(const std::string& path);

// Opens the existing file at `path` with `flags` (O_RDONLY, O_WRONLY or
// O_RDWR, plus any others) without blocking, whatever it is, and stores what
// it is in `st`. Raises EInOutError when it cannot be opened and ESkipped when
// it is no regular file (a FIFO, a device, a socket, a folder). The
// descriptor is close-on-exec.
int OpenRegularFile(const std::string& path, int flags, struct stat& st);

// A file open for reading, as OpenFileToRead leaves it: its descriptor
// (POSIX) or its handle (Windows), closed when dropped, and what the opening
// saw of it, at no further cost.
class OpenedFile {
 public:
  OpenedFile() = default;
  // Takes over `native` (a descriptor or a handle; -1: none) of the file
  // that `st` describes, whose version is `version` and, on Windows,
  // attributes (FILE_ATTRIBUTE_*) `attributes`.
  OpenedFile(std::intptr_t native, const struct stat& st, const FileVersion& version,
             std::uint32_t attributes, bool wasLink);
  OpenedFile(OpenedFile&& other) noexcept;
  OpenedFile& operator=(OpenedFile&& other) noexcept;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile() { Close(); }

  // Reads at most `size` bytes at the current position: the number read (0
  // at the end), or -1 with errno set.
  std::ptrdiff_t Read(void* buffer, std::size_t size) const;
  void Close();
  bool IsOpen() const { return native_ != -1; }
  std::intptr_t Native() const { return native_; }
  // Gives up the descriptor or handle without closing it.
  std::intptr_t Release();

  // What fstat says of the file.
  const struct stat& Stat() const { return st_; }
  // The file as it was opened (see ReplaceOptions::readAs).
  const FileVersion& Version() const { return version_; }
  // Windows: its attributes (FILE_ATTRIBUTE_*); elsewhere 0.
  std::uint32_t Attributes() const { return attributes_; }
  // Whether the path opened was a symbolic link.
  bool WasLink() const { return wasLink_; }

 private:
  std::intptr_t native_ = -1;
  struct stat st_ {};
  FileVersion version_;
  std::uint32_t attributes_ = 0;
  bool wasLink_ = false;
};

// Opens the existing file at `path` for reading, as CheckLinkMayBeFollowed
// and OpenRegularFile together would, with fewer calls for a file that is no
// link. With `listed`, a listing of the folder has just seen a regular file
// (or a link to one) under that name, so that the name is opened at once,
// without following a link and without blocking, and only what the
// descriptor shows counts; whatever took the file's place since is still
// refused, or opened the careful way. The descriptor is close-on-exec.
OpenedFile OpenFileToRead(const std::string& path, bool listed = false);

}  // namespace qv
