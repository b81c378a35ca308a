// The steps that replacing a file takes on Windows, shared by ReplaceFile and
// the staged replacements of the engine, which are the one way a file is
// replaced: the file opened and asked what it is once, a new file written
// beside it with everything the old one had, and a rename by handle.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "core/replacefile.h"
#include "core/win32/stagedfile.h"
#include "core/win32/win32.h"

namespace qv::win32 {

// What one query of an open file tells of it.
struct FileFacts {
  FileVersion version;  // its creation time as its identity (see FileVersion)
  DWORD attributes = 0;
};

// Opens the existing file at `path` with `access`, sharing it with every
// other program, and asks what it is with one query. Raises ESkipped
// (NotARegularFileMessage, naming `path`) for a folder or a device, and
// EInOutError when it cannot be opened.
Handle OpenExistingFile(const std::string& path, DWORD access, FileFacts& facts);

// What fstat would say of the file `facts` describes.
struct stat StatOf(const FileFacts& facts);

// What GetFileAttributesExW tells of a file, as a FileVersion.
FileVersion VersionOf(const WIN32_FILE_ATTRIBUTE_DATA& data);

// Writes `contents` to a new hidden temporary file beside `target` (named
// after it when `old` is given; see ReplaceTempName), gives it what the old
// file open as `old` has (its creation time and `attributes`, owner, group,
// access list and alternate data streams; a new file only `attributes`),
// flushes it to disk, and leaves it in `staged`, open for the rename.
void WriteBeside(StagedFile& staged, const std::string& target, HANDLE old,
                 const FileFacts* oldFacts, DWORD attributes, std::string_view contents);

// Puts the new file of `staged` in place of its target, by a rename of its
// handle, over the target when `replace`. Raises EInOutError (a sharing
// violation for a target another program holds open without letting it be
// replaced) and removes the new file then.
void RenameStaged(StagedFile& staged, bool replace);

}  // namespace qv::win32
