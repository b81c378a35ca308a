#include "paths.h"

namespace qv {

std::size_t FileNameStart(std::string_view path, PathStyle style) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1], style)) {
      return i;
    }
  }
  return 0;
}

std::string_view DirectoryPart(std::string_view path, PathStyle style) {
  return path.substr(0, FileNameStart(path, style));
}

std::string_view FileNamePart(std::string_view path, PathStyle style) {
  return path.substr(FileNameStart(path, style));
}

std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    c = FoldChar(c);
  }
  return folded;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace qv
