// How file names are split and compared on the platforms the program runs on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The rule that says which characters end the directory part of a path.
enum class PathStyle {
  Windows,  // "\" and ":" (a drive letter) end the directory part
  Posix,    // "/" ends the directory part
};

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
inline constexpr char kPathDelim = '\\';
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
inline constexpr char kPathDelim = '/';
#endif

// True when `c` ends the directory part of a path under `style`.
constexpr bool IsPathSeparator(char c, PathStyle style) {
  return style == PathStyle::Windows ? (c == '\\' || c == ':') : c == '/';
}

// Index of the first character of the file-name part of `path`: one past its
// last separator, or 0 when it holds none.
std::size_t FileNameStart(std::string_view path, PathStyle style = kNativePathStyle);

// The directory part of `path`, its last separator included ("" when none).
std::string_view DirectoryPart(std::string_view path, PathStyle style = kNativePathStyle);

// The file-name part of `path`: everything after its last separator.
std::string_view FileNamePart(std::string_view path, PathStyle style = kNativePathStyle);

// One folder on the way from the root down to a folder: its name as a
// directory list shows it (the root whole: "/", "C:\", "\\server\share\")
// and its path.
struct PathStep {
  std::string name;
  std::string path;

  bool operator==(const PathStep&) const = default;
};

// The folders from the root down to `dir`, a folder in the system's form
// (NormalDirectory): the root first, `dir` itself last.
std::vector<PathStep> PathSteps(std::string_view dir, PathStyle style = kNativePathStyle);

// Folds ASCII letters to lower case; every other byte is left as it is.
constexpr char FoldChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string FoldCase(std::string_view text);

// Folds a file name for comparisons that ignore case as the Windows file
// system does: every letter of a name that is valid UTF-8 ("REGIÓN" and
// "región" fold alike), only ASCII letters in any other name.
std::string FoldNameCase(std::string_view name);

// Compares two names as the file system of the maps' home platform does:
// without regard to the case of ASCII letters.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

}  // namespace qv
