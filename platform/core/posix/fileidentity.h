// What a new file that takes an old one's name is given of the old one, so
// that it is the same file to its owner and to the others who share it: the
// one copy that both ways of replacing a file use.
#pragma once

#include <sys/stat.h>

namespace qv {

// Gives the new file `to` (as fstat saw it: `now`) the old file's (`from`,
// as fstat saw it: `old`) owner and group, each on its own so that a group
// the runner belongs to is kept even when the owner cannot be, then its
// permission bits (after the owner: a change of owner drops the set-id
// bits), then its extended attributes, ACLs among them. Calls only for what
// differs. False at the first thing that could not be given, or when `from`
// cannot be read (-1).
bool CopyIdentity(int from, const struct stat& old, int to, struct stat now);

}  // namespace qv
