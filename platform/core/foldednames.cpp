// The folder index's table of case-folded names.
#include "core/foldednames.h"

#include <functional>
#include <utility>

#include "core/paths.h"

namespace qv {

void FoldedNames::Reserve(std::size_t names, std::size_t letters) {
  // One more byte per name, for the zero that Push puts after it.
  text_.reserve(letters + names);
  start_.reserve(names);
  hash_.reserve(names);
  kind_.reserve(names);
}

// Neither checks for duplicates nor touches the table: the name can be found only after Index has
// run.
void FoldedNames::Append(std::string_view name, Kind kind) {
  Push(name, HashOf(FoldNameCase(name)), kind);
}

void FoldedNames::Index() {
  text_.shrink_to_fit();
  start_.shrink_to_fit();
  hash_.shrink_to_fit();
  kind_.shrink_to_fit();
  table_.assign(TableSize(start_.size()), kEmpty);
  used_ = 0;
  live_ = 0;
  for (std::uint32_t slot = 0; slot < start_.size(); ++slot) {
    Place(slot);
  }
}

// Names are compared byte for byte, so `A.jpg` and `a.jpg` are separate entries that share a hash.
// Adding a name again only updates its kind.
void FoldedNames::Add(std::string_view name, Kind kind) {
  const std::uint32_t hash = HashOf(FoldNameCase(name));
  std::size_t free = kNone;
  std::size_t pos = Home(hash);
  for (; !table_.empty() && table_[pos] != kEmpty; pos = Next(pos)) {
    if (table_[pos] == kGone) {
      // Remembers the first freed cell but searches on, since the name may still stand further
      // along.
      free = free == kNone ? pos : free;
      continue;
    }
    const std::uint32_t slot = table_[pos] - 1;
    if (hash_[slot] == hash && NameAt(slot) == name) {
      kind_[slot] = kind;
      return;
    }
  }
  // used_ counts freed cells too, and at most half the cells may be used, so every probe meets an
  // empty one. With 16 cells, a used_ of 8 gives 18 > 16 and forces a rebuild.
  if (2 * (used_ + 1) > table_.size()) {
    Rebuild(live_ + 1);
    Insert(name, hash, kind);
    return;
  }
  if (free == kNone) {
    ++used_;
    free = pos;
  }
  table_[free] = Push(name, hash, kind) + 1;
  ++live_;
}

void FoldedNames::Remove(std::string_view name) {
  if (table_.empty()) {
    return;
  }
  const std::uint32_t hash = HashOf(FoldNameCase(name));
  for (std::size_t pos = Home(hash); table_[pos] != kEmpty; pos = Next(pos)) {
    if (table_[pos] == kGone) {
      continue;
    }
    const std::uint32_t slot = table_[pos] - 1;
    if (hash_[slot] == hash && NameAt(slot) == name) {
      // Not kEmpty, which would end the probe early and hide names placed beyond this cell.
      table_[pos] = kGone;
      kind_[slot] = Kind::Removed;
      garbage_ += name.size() + 1;
      --live_;
      // The text of removed names is given back once it is most of it.
      if (garbage_ > 64 * 1024 && 2 * garbage_ > text_.size()) {
        // Renumbers the slots and replaces the table, so pos and slot mean nothing afterwards.
        Rebuild(live_);
      }
      return;
    }
  }
}

std::vector<FoldedNames::Entry> FoldedNames::Lookup(std::string_view name) const {
  std::vector<Entry> same;
  if (table_.empty()) {
    return same;
  }
  const std::string folded = FoldNameCase(name);
  const std::uint32_t hash = HashOf(folded);
  for (std::size_t pos = Home(hash); table_[pos] != kEmpty; pos = Next(pos)) {
    if (table_[pos] == kGone) {
      continue;
    }
    const std::uint32_t slot = table_[pos] - 1;
    // Different names can share a 32-bit hash, so the folded forms are compared as well. Names not
    // known to be regular files are returned with the flag false.
    if (hash_[slot] == hash && kind_[slot] != Kind::Folder &&
        FoldNameCase(NameAt(slot)) == folded) {
      same.push_back({std::string(NameAt(slot)), kind_[slot] == Kind::Regular});
    }
  }
  return same;
}

std::uint32_t FoldedNames::HashOf(const std::string& folded) {
  return static_cast<std::uint32_t>(std::hash<std::string>{}(folded));
}

// The view points into text_, so it holds only until the text next changes.
std::string_view FoldedNames::NameAt(std::uint32_t slot) const {
  const std::uint32_t begin = start_[slot];
  // A name ends one byte before the next start: for `ab` and `c` the starts are 0 and 3, giving
  // the ranges 0 to 2 and 3 to 4.
  const std::uint32_t end = slot + 1 < start_.size() ? start_[slot + 1] - 1
                                                     : static_cast<std::uint32_t>(text_.size() - 1);
  return std::string_view(text_).substr(begin, end - begin);
}

std::uint32_t FoldedNames::Push(std::string_view name, std::uint32_t hash, Kind kind) {
  const auto slot = static_cast<std::uint32_t>(start_.size());
  start_.push_back(static_cast<std::uint32_t>(text_.size()));
  text_.append(name);
  text_.push_back('\0');
  hash_.push_back(hash);
  kind_.push_back(kind);
  return slot;
}

// Compares no names, so it suits only a table just built from distinct ones.
void FoldedNames::Place(std::uint32_t slot) {
  std::size_t pos = Home(hash_[slot]);
  while (table_[pos] != kEmpty) {
    pos = Next(pos);
  }
  // Cells hold the slot plus one; readers subtract it again.
  table_[pos] = slot + 1;
  ++used_;
  ++live_;
}

std::size_t FoldedNames::TableSize(std::size_t room) {
  std::size_t size = 16;
  // Leaves more than half the cells empty: room 7 gives 16 cells, room 8 needs 18 and gets 32.
  while (size < 2 * room + 2) {
    size *= 2;
  }
  return size;
}

void FoldedNames::Rebuild(std::size_t room) {
  FoldedNames fresh;
  fresh.table_.assign(TableSize(room), kEmpty);
  fresh.text_.reserve(text_.size() - garbage_);
  fresh.start_.reserve(live_);
  fresh.hash_.reserve(live_);
  fresh.kind_.reserve(live_);
  for (std::uint32_t slot = 0; slot < start_.size(); ++slot) {
    if (kind_[slot] != Kind::Removed) {
      // Reuses the stored hash, which spares folding each name again.
      fresh.Insert(NameAt(slot), hash_[slot], kind_[slot]);
    }
  }
  *this = std::move(fresh);
}

}  // namespace qv
