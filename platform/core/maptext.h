// Names as the maps and the settings file hold them. The program's own texts
// (the names it lists, the window's fields, quelvar-cli's output) are UTF-8
// on Windows and the file system's bytes elsewhere; the maps and the
// settings file belong to the machine's other programs, which on Windows
// read and write them in the system's ANSI code page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The code page that map text is in: on Windows the system's ANSI code page
// (the system locale's, whatever the process's own is); 0 elsewhere, where
// map text is the file names' own bytes.
unsigned MapTextCodePage();

// The bytes a map holds for the file name `name`; std::nullopt when the code
// page cannot spell it (a Cyrillic name on code page 1252, say). Never a "?"
// in place of a letter.
std::optional<std::string> NameAsMapText(std::string_view name);

// The file name that map text spells (every byte has a character in an ANSI
// code page; elsewhere the bytes are the name).
std::string NameOfMapText(std::string_view text);

// The short (8.3) name of the file at `path` where the volume gives it one
// other than its name: what programs that cannot spell the name open it by.
std::optional<std::string> ShortFileName(const std::string& path);

// True when names in the folder `dir` match without regard to case: on
// Windows unless the folder is case-sensitive; on Linux where the folder is
// case-folded (ext4, F2FS) or its file system ignores case (FAT, exFAT).
bool FolderIgnoresCase(const std::string& dir);
// The same, asked of the system every time (FolderIgnoresCase asks once per
// folder in a row, as a batch goes through a folder's maps).
bool FolderIgnoresCaseNow(const std::string& dir);

// The settings file's text, as the window's fields and quelvar-cli take it
// (UTF-8 on Windows), and back. A value that the code page cannot spell is
// kept in UTF-8, which reads back as written.
std::string SettingsTextToProgram(std::string_view text);
std::string ProgramTextToSettings(std::string_view text);

}  // namespace qv
