// File masks and the listing order: the same rules on every platform.
#include <algorithm>

#include "core/blanks.h"
#include "core/listing.h"
#include "core/paths.h"

namespace qv {

namespace {

// Matches one mask without ";" against `name`, iteratively: on a mismatch
// after a "*", the "*" takes one more character and matching goes on.
bool MatchesOne(std::string_view name, std::string_view mask) {
  if (mask == "*.*") {
    return true;
  }
  std::size_t n = 0;
  std::size_t m = 0;
  std::size_t starMask = std::string_view::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || FoldChar(mask[m]) == FoldChar(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') {
    ++m;
  }
  return m == mask.size();
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  for (;;) {
    const std::size_t semi = mask.find(';');
    const std::string_view one = TrimSpaces(mask.substr(0, semi));
    if (!one.empty() && MatchesOne(name, one)) {
      return true;
    }
    if (semi == std::string_view::npos) {
      return false;
    }
    mask.remove_prefix(semi + 1);
  }
}

bool ListsBefore(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto fa = static_cast<unsigned char>(FoldChar(a[i]));
    const auto fb = static_cast<unsigned char>(FoldChar(b[i]));
    if (fa != fb) {
      return fa < fb;
    }
  }
  if (a.size() != b.size()) {
    return a.size() < b.size();
  }
  return a < b;
}

}  // namespace qv
