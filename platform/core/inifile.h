// The settings-file object: a settings file in the common INI format, read and
// written one key at a time through the profile-file service (profile.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

class IniFile {
 public:
  // The size of the buffer a text value is first read through.
  static constexpr std::size_t kReadBufferSize = 2048;

  // A settings file named `fileName`, handed to the service as it is: a bare
  // name lives in the per-user configuration folder. Nothing is read or
  // created yet.
  explicit IniFile(std::string fileName) : fileName_(std::move(fileName)) {}

  const std::string& FileName() const { return fileName_; }

  // The key's text; `defaultValue` only when the key is missing. Values too
  // long for the read buffer are read whole.
  std::string ReadString(std::string_view section, std::string_view ident,
                         std::string_view defaultValue) const;
  // The key's text as a number (see StrToIntDef); "0x" or "0X" at the start of
  // a text longer than two characters reads as "$". A missing key, an empty
  // text, any other character or a number out of range gives `defaultValue`.
  int ReadInteger(std::string_view section, std::string_view ident, int defaultValue) const;
  // ReadInteger with 1 or 0 as default; any number but 0 is true.
  bool ReadBool(std::string_view section, std::string_view ident, bool defaultValue) const;

  // Writes the text. A text that the service's reading rules would change
  // (blanks at either end, or one pair of matching quotes around it) is
  // written between double quotes, so that it always reads back as written.
  // A write the service refuses raises Exception "Unable to write to <name>",
  // with the file name as given.
  void WriteString(std::string_view section, std::string_view ident, std::string_view value);
  // Writes "1" for true, "0" for false.
  void WriteBool(std::string_view section, std::string_view ident, bool value);

 private:
  std::string fileName_;
};

// Parses `text` as a 32-bit integer: leading spaces skipped, an optional "+"
// or "-", then hexadecimal digits after "$", "x", "X", "0x" or "0X", decimal
// digits otherwise, and nothing after them. An empty text, any other
// character or a number outside the range of a 32-bit signed integer gives
// `defaultValue`.
int StrToIntDef(std::string_view text, int defaultValue);

}  // namespace qv
