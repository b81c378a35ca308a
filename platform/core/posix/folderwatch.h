// How a folder index follows its folder on POSIX: an inotify descriptor, and
// the identity of the folder it watches. Part of FolderIndex (folderindex.h).
#pragma once

#include <sys/types.h>

namespace qv {

struct FolderWatch {
  int fd = -1;  // inotify, or -1 where the folder is read afresh every time
  dev_t dev = 0;
  ino_t ino = 0;
};

}  // namespace qv
