// The journal's entries as bytes: the same on every system.
#include "core/journalformat.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace qv {

// Looks at the name alone: "mapa-x.diario" passes, "mapa-x.diario.conservado" does not.
bool IsJournalEntryName(std::string_view fileName) {
  return fileName.starts_with(journal::kEntryPrefix) && fileName.ends_with(journal::kEntrySuffix);
}

namespace journal {

namespace {

constexpr std::string_view kMagic = "QUELVAR-DIARIO 1\n";
constexpr std::string_view kEndMark = "\nFIN ";

std::uint64_t Checksum(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (const char c : bytes) {
    // The cast gives the same sum whether char is signed or not.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

// With path "/a", old "one" and new "four", the last three numbers of the second line are 2 3 4,
// followed by "/a", a newline and "onefour" with nothing between the contents.
std::string EncodeEntry(const JournalTarget& target, std::string_view oldBytes,
                        std::string_view newBytes) {
  char counts[128];
  std::snprintf(counts, sizeof counts, "%" PRIu64 " %" PRIu64 " %zu %zu %zu\n", target.device,
                target.inode, target.path.size(), oldBytes.size(), newBytes.size());
  std::string text;
  // 128 covers the line of numbers and 32 the 22 bytes of end mark and checksum line, so large
  // contents are not copied again as the text grows.
  text.reserve(kMagic.size() + 128 + target.path.size() + oldBytes.size() + newBytes.size() + 32);
  text += kMagic;
  text += counts;
  text += target.path;
  text += '\n';
  text += oldBytes;
  text += newBytes;
  char end[40];
  std::snprintf(end, sizeof end, "%016" PRIx64 "\n", Checksum(text));
  text += kEndMark;
  text += end;
  return text;
}

// The path is judged last, after out is filled, so out means nothing when the result is false.
bool DecodeEntry(std::string_view text, DecodedEntry& out) {
  if (!text.starts_with(kMagic)) {
    return false;
  }
  std::size_t pos = kMagic.size();
  const std::size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) {
    return false;
  }
  const std::string counts(text.substr(pos, nl - pos));
  std::uint64_t dev = 0, ino = 0;
  std::size_t pathLen = 0, oldLen = 0, newLen = 0;
  if (std::sscanf(counts.c_str(), "%" SCNu64 " %" SCNu64 " %zu %zu %zu", &dev, &ino, &pathLen,
                  &oldLen, &newLen) != 5) {
    return false;
  }
  pos = nl + 1;
  const std::size_t rest = text.size() - pos;
  // An entry cut short fails here, before any content is hashed. Bounding each length first also
  // keeps the sum from wrapping.
  if (pathLen >= rest || oldLen > rest || newLen > rest ||
      pathLen + 1 + oldLen + newLen + kEndMark.size() + 17 != rest) {
    return false;
  }
  const std::size_t body = pos + pathLen + 1 + oldLen + newLen;
  if (text.substr(body, kEndMark.size()) != kEndMark) {
    return false;
  }
  char want[40];
  // Comparing the whole line as text also insists on lower-case digits, leading zeros and the
  // final newline.
  std::snprintf(want, sizeof want, "%016" PRIx64 "\n", Checksum(text.substr(0, body)));
  if (text.substr(body + kEndMark.size()) != want) {
    return false;
  }
  out.target.device = dev;
  out.target.inode = ino;
  out.target.path = std::string(text.substr(pos, pathLen));
  out.oldBytes = text.substr(pos + pathLen + 1, oldLen);
  out.newBytes = text.substr(pos + pathLen + 1 + oldLen, newLen);
  return !out.target.path.empty() && out.target.path.front() == '/';
}

// With old "ab" and new "wxyz", "wxy" passes as a write stopped after three bytes; "w" is shorter
// than both and fails. A file equal to either contents passes too, so a caller that must tell
// those apart compares them first.
bool IsAMixOf(std::string_view now, std::string_view oldBytes, std::string_view newBytes) {
  const std::size_t lo = std::min(oldBytes.size(), newBytes.size());
  const std::size_t hi = std::max(oldBytes.size(), newBytes.size());
  if (now.size() < lo || now.size() > hi) {
    return false;
  }
  for (std::size_t i = 0; i < now.size(); ++i) {
    const bool fromOld = i < oldBytes.size() && now[i] == oldBytes[i];
    const bool fromNew = i < newBytes.size() && now[i] == newBytes[i];
    if (!fromOld && !fromNew) {
      return false;
    }
  }
  return true;
}

}  // namespace journal

}  // namespace qv
