// Opening the files the program rewrites: only regular files, never blocking,
// and symbolic links followed only where that is safe.
#pragma once

#include <sys/stat.h>
#include <string>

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

// Opens the existing file at `path` for reading, as CheckLinkMayBeFollowed
// and OpenRegularFile together would, with fewer calls for a file that is no
// link. `wasLink` tells whether `path` was a symbolic link. With `listed`, a
// listing of the folder has just seen a regular file (or a link to one) under
// that name, so that the name is opened at once, without following a link
// and without blocking, and only what the descriptor shows counts; whatever
// took the file's place since is still refused, or opened the careful way.
int OpenFileToRead(const std::string& path, struct stat& st, bool& wasLink, bool listed = false);

}  // namespace qv
