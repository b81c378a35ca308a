// Whether a file may be replaced, asked without writing anything.
#pragma once

#include <string>

namespace qv {

// Raises EInOutError as a replacement of the file at `path` would refuse it
// before writing: "File access denied" for a file with no write permission
// (for root: no write bit at all, as a read-only attribute), a folder, or
// anything that is not a regular file; the matching error when it cannot be
// looked at. A symbolic link is judged by the file it leads to.
void RequireWritableFile(const std::string& path);

// The rule alone, for a regular file at `path` already looked at, whose
// permission bits are `mode`: raises "File access denied" when it may not be
// written (for root: when it has no write bit at all).
void RequireWritable(const std::string& path, unsigned mode);

}  // namespace qv
