/*
 * Splits paths and folds names by their text alone, without touching the disk. FileNameStart finds
 * the cut that DirectoryPart and FileNamePart share, so the two together give back the whole path;
 * both return views into the caller's text, which must outlive them. Case folding comes in two
 * strengths: FoldCase and SameTextIgnoringCase treat ASCII letters only, while FoldNameCase
 * decodes UTF-8, maps each code point by the system's tables and encodes it again, or falls back
 * to FoldCase when it cannot.
 */
#include "core/paths.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>
#endif

namespace qv {

std::size_t FileNameStart(std::string_view path, PathStyle style) {
  // `i` is one past the byte tested, so the unsigned counter stops at 0 and is already the answer:
  // "maps/a.map" gives 5.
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

// `dir` must be absolute: under Posix its first byte is taken as the root without a look. The path
// of each later step is a prefix of `dir`, so "/a/b" gives "/", "/a" and "/a/b".
std::vector<PathStep> PathSteps(std::string_view dir, PathStyle style) {
  const char separator = style == PathStyle::Windows ? '\\' : '/';
  // The root: "/"; "C:\", or "\\server\share\" for a network share.
  std::size_t rootEnd = 0;
  if (style == PathStyle::Posix) {
    rootEnd = dir.empty() ? 0 : 1;
  } else if (dir.size() >= 2 && dir[1] == ':') {
    // "C:" alone has only two bytes; the separator it lacks is added below.
    rootEnd = std::min<std::size_t>(3, dir.size());
  } else if (dir.substr(0, 2) == "\\\\") {
    // Passes the server name, then the share name: in "\\srv\share\x" the separators found are at
    // 5 and 11, so the root takes 12 bytes.
    rootEnd = dir.find('\\', 2);
    rootEnd = rootEnd == std::string_view::npos ? dir.size() : dir.find('\\', rootEnd + 1);
    rootEnd = rootEnd == std::string_view::npos ? dir.size() : rootEnd + 1;
  }
  std::string root(dir.substr(0, rootEnd));
  if (root.empty() || root.back() != separator) {
    root += separator;
  }
  std::vector<PathStep> steps{{root, root}};
  for (std::size_t start = rootEnd; start < dir.size();) {
    std::size_t end = dir.find(separator, start);
    if (end == std::string_view::npos) {
      end = dir.size();
    }
    // Doubled or trailing separators leave empty names, which make no step.
    if (end > start) {
      steps.push_back(
          {std::string(dir.substr(start, end - start)), std::string(dir.substr(0, end))});
    }
    start = end + 1;
  }
  return steps;
}

std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    c = FoldChar(c);
  }
  return folded;
}

namespace {

// The code points of `text` when it is valid UTF-8 (shortest forms, no
// surrogates, nothing above U+10FFFF).
bool DecodeUtf8(std::string_view text, std::u32string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    int len = 0;
    char32_t cp = 0;
    // The lead byte gives the length and the top bits. C0 and C1 could only begin overlong forms,
    // so two-byte leads start at C2. "Ó" (C3 93) starts as 3 and ends as (3 << 6) | 0x13 = 0xD3.
    if (b < 0x80) {
      len = 1;
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    // Tested before the loop below, which would otherwise read past the end of a sequence cut off
    // there.
    if (i + static_cast<std::size_t>(len) > text.size()) {
      return false;
    }
    for (int k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    // What the lead byte cannot rule out: E0 80 80, for one, would decode to 0, a second spelling
    // of NUL.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

#ifdef _WIN32
// The system's own case mapping of a UTF-16 unit (what NTFS compares by);
// characters outside the basic plane stay as they are.
char32_t MapCase(char32_t cp, bool upper) {
  // One UTF-16 unit cannot hold such a character; the cast would turn it into another.
  if (cp > 0xFFFF) {
    return cp;
  }
  wchar_t unit = static_cast<wchar_t>(cp);
  if (upper) {
    ::CharUpperBuffW(&unit, 1);
  } else {
    ::CharLowerBuffW(&unit, 1);
  }
  return static_cast<char32_t>(unit);
}

constexpr bool kHaveUnicodeCase = true;
#else
// The system's UTF-8 character classes, whatever the process's locale is;
// null when the system has none.
locale_t Utf8Locale() {
  // Made at the first call and kept for the whole run.
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

char32_t MapCase(char32_t cp, bool upper) {
  const auto c = static_cast<wint_t>(cp);
  return static_cast<char32_t>(upper ? ::towupper_l(c, Utf8Locale())
                                     : ::towlower_l(c, Utf8Locale()));
}

const bool kHaveUnicodeCase = Utf8Locale() != static_cast<locale_t>(0);
#endif

}  // namespace

std::string FoldNameCase(std::string_view name) {
  bool ascii = true;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::u32string points;
  if (ascii || !kHaveUnicodeCase || !DecodeUtf8(name, points)) {
    return FoldCase(name);
  }
  std::string folded;
  folded.reserve(name.size());
  for (const char32_t cp : points) {
    // Upper first, then lower: letters whose lower forms differ ("ſ" and
    // "s") fold alike, as under an upper-case table.
    AppendUtf8(folded, MapCase(MapCase(cp, true), false));
  }
  return folded;
}

// The size test also keeps b[i] in range. Bytes from 0x80 up have to be equal, so "Ó" and "ó"
// differ here even where FoldNameCase folds them alike.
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
