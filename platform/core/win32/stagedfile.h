// What a replacement staged on Windows holds beyond the file's names:
// nothing, for ReplaceFile writes the new file at Commit. Part of
// StagedReplacement (replacemany.h).
#pragma once

namespace qv {

struct StagedFile {};

}  // namespace qv
