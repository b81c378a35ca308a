#include "core/profile.h"

#include <cerrno>
#include <vector>

#include "core/blanks.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/profilefolder.h"
#include "core/replacefile.h"

namespace qv {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kNewLine = "\r\n";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// One line of a settings file. The views point into the file's text, so
// they also tell where their bytes lie.
struct ProfileLine {
  enum class Kind { Other, Section, Key };
  Kind kind = Kind::Other;
  std::size_t start = 0;   // first byte of the line's text
  std::size_t end = 0;     // one past the line's text, before its line end
  std::size_t next = 0;    // start of the next line
  bool ended = false;      // the line ends in LF (the file's last line may not)
  std::string_view name;   // the section's name or the key, trimmed
  std::string_view value;  // the key's value, trimmed, quotes not yet removed
};

std::vector<ProfileLine> SplitLines(std::string_view text) {
  std::vector<ProfileLine> lines;
  std::size_t pos = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
  while (pos < text.size()) {
    ProfileLine line;
    line.start = pos;
    const std::size_t lf = text.find('\n', pos);
    line.next = lf == std::string_view::npos ? text.size() : lf + 1;
    line.end = lf == std::string_view::npos ? text.size() : lf;
    line.ended = lf != std::string_view::npos;
    if (line.end > pos && text[line.end - 1] == '\r') {
      --line.end;
    }
    const std::string_view t = TrimSettingsBlanks(text.substr(pos, line.end - pos));
    if (t.starts_with('[')) {
      const std::string_view rest = t.substr(1);
      line.kind = ProfileLine::Kind::Section;
      line.name = TrimSettingsBlanks(rest.substr(0, rest.find(']')));
    } else if (!t.starts_with(';')) {
      if (const std::size_t eq = t.find('='); eq != std::string_view::npos) {
        line.kind = ProfileLine::Kind::Key;
        line.name = TrimSettingsBlanks(t.substr(0, eq));
        line.value = TrimSettingsBlanks(t.substr(eq + 1));
      }
    }
    lines.push_back(line);
    pos = line.next;
  }
  return lines;
}

// Where a key is, or would go, in a file.
struct KeyPlace {
  std::size_t keyLine = kNone;      // the first line that holds the key
  std::size_t sectionLine = kNone;  // the header of the first section of that name
  std::size_t lastKeyLine = kNone;  // the last key of that first section
};

KeyPlace FindKey(const std::vector<ProfileLine>& lines, std::string_view section,
                 std::string_view key) {
  KeyPlace place;
  bool inSection = false;
  bool inFirstSection = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ProfileLine& line = lines[i];
    if (line.kind == ProfileLine::Kind::Section) {
      inSection = SameTextIgnoringCase(line.name, section);
      inFirstSection = inSection && place.sectionLine == kNone;
      if (inFirstSection) {
        place.sectionLine = i;
      }
    } else if (line.kind == ProfileLine::Kind::Key && inSection) {
      if (inFirstSection) {
        place.lastKeyLine = i;
      }
      if (SameTextIgnoringCase(line.name, key)) {
        place.keyLine = i;
        return place;
      }
    }
  }
  return place;
}

bool HoldsLineBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool ValidNames(std::string_view section, std::string_view key, std::string_view value) {
  return !section.empty() && !key.empty() && !HoldsLineBreak(section) && !HoldsLineBreak(key) &&
         !HoldsLineBreak(value) && section.find(']') == std::string_view::npos &&
         key.find('=') == std::string_view::npos && !key.starts_with(';') && !key.starts_with('[');
}

// Ends the file's last line when it has no line end: a CR there (the rest of
// a CR LF) gets its LF, else CR LF is added.
void EndLine(std::string& out, const ProfileLine& line) {
  if (!line.ended) {
    out.append(line.end < line.next ? "\n" : kNewLine);
  }
}

// The file's text with the key set to `value`.
std::string SetKey(std::string_view text, std::string_view section, std::string_view key,
                   std::string_view value) {
  const std::vector<ProfileLine> lines = SplitLines(text);
  const KeyPlace place = FindKey(lines, section, key);
  std::string out;
  out.reserve(text.size() + section.size() + key.size() + value.size() + 16);
  if (place.keyLine != kNone) {
    const ProfileLine& line = lines[place.keyLine];
    const std::size_t nameEnd =
        static_cast<std::size_t>(line.name.data() - text.data()) + line.name.size();
    out.append(text.substr(0, nameEnd));
    out += '=';
    out.append(value);
    out.append(text.substr(line.end));
    return out;
  }
  if (place.sectionLine != kNone) {
    const ProfileLine& after =
        lines[place.lastKeyLine != kNone ? place.lastKeyLine : place.sectionLine];
    out.append(text.substr(0, after.next));
    EndLine(out, after);
    out.append(key).append("=").append(value).append(kNewLine);
    out.append(text.substr(after.next));
    return out;
  }
  out.append(text);
  if (!lines.empty()) {
    const ProfileLine& last = lines.back();
    EndLine(out, last);
    if (!TrimSettingsBlanks(text.substr(last.start, last.end - last.start)).empty()) {
      out.append(kNewLine);
    }
  }
  out.append("[").append(section).append("]").append(kNewLine);
  out.append(key).append("=").append(value).append(kNewLine);
  return out;
}

// True when the name holds a folder: it is used as it is.
bool NamesFolder(const std::string& fileName) {
  return FileNameStart(fileName) != 0;
}

}  // namespace

std::string ProfileFilePath(const std::string& fileName) {
  if (fileName.empty()) {
    return {};
  }
  if (NamesFolder(fileName)) {
    return fileName;
  }
  const std::string folder = ConfigFolder();
  if (folder.empty()) {
    return {};
  }
  return IsPathSeparator(folder.back(), kNativePathStyle) ? folder + fileName
                                                          : folder + kPathDelim + fileName;
}

std::size_t GetPrivateProfileStringA(std::string_view appName, std::string_view keyName,
                                     std::string_view defaultValue, std::string& returned,
                                     std::size_t size, const std::string& fileName) noexcept {
  try {
    if (size == 0) {
      returned.clear();
      return 0;
    }
    std::string_view found = defaultValue;
    while (!found.empty() && IsSettingsBlank(found.back())) {
      found.remove_suffix(1);
    }
    std::string text;
    const std::string path = ProfileFilePath(fileName);
    if (!path.empty() && fileio::ReadRegularFile(path, text) == 0) {
      const std::vector<ProfileLine> lines = SplitLines(text);
      const KeyPlace place =
          FindKey(lines, TrimSettingsBlanks(appName), TrimSettingsBlanks(keyName));
      if (place.keyLine != kNone) {
        found = Unquote(lines[place.keyLine].value);
      }
    }
    returned.assign(found.substr(0, size - 1));
    return returned.size();
  } catch (...) {
    returned.clear();
    return 0;
  }
}

bool WritePrivateProfileStringA(std::string_view appName, std::string_view keyName,
                                std::string_view value, const std::string& fileName) noexcept {
  try {
    const std::string_view section = TrimSettingsBlanks(appName);
    const std::string_view key = TrimSettingsBlanks(keyName);
    if (!ValidNames(section, key, value)) {
      return false;
    }
    const std::string path = ProfileFilePath(fileName);
    if (path.empty()) {
      return false;
    }
    if (!NamesFolder(fileName) && fileio::MakeFolders(ConfigFolder()) != 0) {
      return false;
    }
    std::string text;
    if (const int err = fileio::ReadRegularFile(path, text); err != 0 && err != ENOENT) {
      return false;  // never replace a file whose contents could not be read
    }
    ReplaceOptions options;
    options.mustExist = false;
    options.previous = text;
    ReplaceFile(path, SetKey(text, section, key, value), options);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace qv
