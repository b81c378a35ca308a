// The journal's entries as bytes, the same on every system: what an entry
// file holds, how it is read back, and what a write cut off halfway leaves
// of a file. The system's part (writing, locking and recovering the entry
// files) uses these.
#pragma once

#include <string>
#include <string_view>

#include "core/journal.h"

namespace qv::journal {

// The entries' file names: kEntryPrefix, a unique part, kEntrySuffix; an
// entry kept because it could not be resolved adds kKeptSuffix.
inline constexpr std::string_view kEntryPrefix = "mapa-";
inline constexpr std::string_view kEntrySuffix = ".diario";
inline constexpr std::string_view kKeptSuffix = ".conservado";

// The text of an entry: a header, the counts, the path, the old bytes, the
// new bytes and a checksum of all that, so that an entry cut off or damaged
// is told from a complete one.
std::string EncodeEntry(const JournalTarget& target, std::string_view oldBytes,
                        std::string_view newBytes);

// An entry read back; the bytes point into the text it was read from.
struct DecodedEntry {
  JournalTarget target;
  std::string_view oldBytes;
  std::string_view newBytes;
};

// Reads an entry written by EncodeEntry; false when it is incomplete or
// damaged, or its path does not begin with "/".
bool DecodeEntry(std::string_view text, DecodedEntry& out);

// True when every byte of `now` is the byte of the old or of the new contents
// at that place, and its size lies between theirs: what a write of one over
// the other leaves when it is cut off.
bool IsAMixOf(std::string_view now, std::string_view oldBytes, std::string_view newBytes);

}  // namespace qv::journal
