// The profile-file service: one key of one section of a settings file in the
// common INI format, read or written at a time.
//
// The file is read with the rules of the maps' home platform:
// - a line whose first non-blank character is "[" starts a section; its name
//   runs to the first "]" (or to the end of the line when there is none);
// - any other line holding "=" is a key: the name before the first "=", the
//   value after it; a line starting with ";" is a comment, and a line
//   without "=" holds no key;
// - section names and keys match without regard to the case of ASCII
//   letters; blanks around section names, keys and values are ignored, and
//   one pair of matching double or single quotes around a value is removed;
// - the first of duplicate keys wins (a section that appears twice is looked
//   up in file order);
// - lines may end in CR LF or in LF alone; a UTF-8 byte-order mark at the
//   start of the file is skipped.
//
// A bare file name (one without "/") lives in the per-user configuration
// folder, $XDG_CONFIG_HOME or else ~/.config; a name with a folder is used as
// it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Reads the value of `keyName` in the section `appName` of `fileName` into
// `returned`, cut to `size` - 1 characters, and returns its length.
//
// The default is used only when the key is missing (and so when the file or
// the section is): a key present with an empty value reads as "". Trailing
// blanks of the default are dropped. With `size` 0 nothing is read and 0 is
// returned. Reading never fails: a file that cannot be read counts as
// missing.
std::size_t GetPrivateProfileStringA(std::string_view appName, std::string_view keyName,
                                     std::string_view defaultValue, std::string& returned,
                                     std::size_t size, const std::string& fileName) noexcept;

// Sets `keyName` in the section `appName` of `fileName` to `value`, written
// as it is, and returns false when the write fails.
//
// Only that key's line changes: its indentation and the key's spelling stay,
// the rest of the line becomes "=" and the value, and its line end is kept. A
// missing key is added after the last key of its section (so blank lines and
// comments that end the section stay below it), or right after the section's
// header when it holds no key; a missing section is added at the end of the
// file, after a blank line when the file does not end in one. A missing file
// is created, and a missing configuration folder with it (mode 0700). New
// lines end in CR LF; every other byte of the file stays as it was.
//
// The file is replaced crash-safely (ReplaceFile): at any moment it holds
// either its old contents or its new ones. The write fails, and the file is
// left alone, when the file cannot be read or replaced, and when a name or
// the value could not be read back as written: a line break or NUL in any of
// them, "]" in the section name, "=" in the key or a key that starts with ";"
// or "[", an empty section name or key.
bool WritePrivateProfileStringA(std::string_view appName, std::string_view keyName,
                                std::string_view value, const std::string& fileName) noexcept;

// Where the service keeps `fileName`: the name itself when it holds a folder,
// else the name inside the per-user configuration folder. "" when there is no
// such folder (no usable $XDG_CONFIG_HOME or home folder) or the name is "".
std::string ProfileFilePath(const std::string& fileName);

}  // namespace qv
