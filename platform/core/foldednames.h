// The names of one folder by their case-folded form (FoldNameCase), as the
// folder index keeps them: each name once in one block of text, found by the
// hash of its folded form through an open-addressing table, some 25 bytes a
// name beyond its letters, for folders of tens of thousands of names.
// Spellings that fold alike ("REGIÓN.jpg", "Región.JPG") are each kept, and
// found together. No system call: the caller reads the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class FoldedNames {
 public:
  // What a name is known to be: a regular file or a folder, as the folder's
  // listing tells, or unknown (a link, or a name made since). Removed marks
  // the place of a removed name; it is never given to Append or Add.
  enum class Kind : std::uint8_t { Unknown, Regular, Folder, Removed };

  // A name found, and whether it was given as a regular file (so that it
  // needs no further look to be taken for one).
  struct Entry {
    std::string name;
    bool regular = false;
  };

  void Clear() { *this = FoldedNames(); }

  // A whole folder's names at once, each once: Reserve room for them (their
  // number and their letters), Append them all, then Index.
  void Reserve(std::size_t names, std::size_t letters);
  void Append(std::string_view name, Kind kind);
  void Index();

  // Adds `name` (this spelling), or tells what it is now when it is there
  // already.
  void Add(std::string_view name, Kind kind);
  // Removes `name` (this spelling only), if it is there.
  void Remove(std::string_view name);

  // The names that match `name` ignoring case, folders left out, in no
  // particular order.
  std::vector<Entry> Lookup(std::string_view name) const;

  // How many names it holds.
  std::size_t Size() const { return live_; }

 private:
  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kGone = 0xFFFFFFFF;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  static std::uint32_t HashOf(const std::string& folded);
  std::size_t Home(std::uint32_t hash) const { return hash & (table_.size() - 1); }
  std::size_t Next(std::size_t pos) const { return (pos + 1) & (table_.size() - 1); }
  std::string_view NameAt(std::uint32_t slot) const;

  std::uint32_t Push(std::string_view name, std::uint32_t hash, Kind kind);
  // Into a table known to hold no such name and to have room.
  void Insert(std::string_view name, std::uint32_t hash, Kind kind) {
    Place(Push(name, hash, kind));
  }
  void Place(std::uint32_t slot);
  // A table with room for `room` names, at most half full.
  static std::size_t TableSize(std::size_t room);
  // Keeps only the names that are still there, in a table with room for
  // `room` of them at most half full.
  void Rebuild(std::size_t room);

  std::string text_;                  // the names, each followed by a NUL
  std::vector<std::uint32_t> start_;  // where each slot's name begins in text_
  std::vector<std::uint32_t> hash_;   // the hash of each slot's folded name
  std::vector<Kind> kind_;            // what each slot's name is
  std::vector<std::uint32_t> table_;  // slot + 1, kEmpty or kGone
  std::size_t used_ = 0;              // places of the table not kEmpty
  std::size_t live_ = 0;              // names that are there
  std::size_t garbage_ = 0;           // bytes of text_ of removed names
};

}  // namespace qv
