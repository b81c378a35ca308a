#include "core/inifile.h"

#include <cstdint>
#include <limits>

#include "core/blanks.h"
#include "core/errors.h"
#include "core/maptext.h"
#include "core/profile.h"

namespace qv {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// True when reading the text back would not give it as it is.
bool NeedsQuotes(std::string_view value) {
  if (value.empty()) {
    return false;
  }
  if (IsSettingsBlank(value.front()) || IsSettingsBlank(value.back())) {
    return true;
  }
  return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
         value.back() == value.front();
}

}  // namespace

int StrToIntDef(std::string_view text, int defaultValue) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) {
    return defaultValue;  // no digits
  }
  // The magnitude may reach 2^31 for the most negative number.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit =
        base == 16 ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) {
      return defaultValue;
    }
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (magnitude > limit) {
      return defaultValue;
    }
  }
  const std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return static_cast<int>(value);
}

std::string IniFile::ReadString(std::string_view section, std::string_view ident,
                                std::string_view defaultValue) const {
  std::string value;
  std::size_t size = kReadBufferSize;
  // The file is the machine's other programs' too: its text is in their
  // code page (see maptext.h), the program's in its own.
  const std::string fallback = ProgramTextToSettings(defaultValue);
  // A value that fills the buffer may have been cut: read it again through a
  // larger one until it fits.
  while (GetPrivateProfileStringA(section, ident, fallback, value, size, fileName_) == size - 1) {
    size *= 2;
  }
  return SettingsTextToProgram(value);
}

int IniFile::ReadInteger(std::string_view section, std::string_view ident, int defaultValue) const {
  std::string text = ReadString(section, ident, "");
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.replace(0, 2, "$");
  }
  return StrToIntDef(text, defaultValue);
}

bool IniFile::ReadBool(std::string_view section, std::string_view ident, bool defaultValue) const {
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view ident,
                          std::string_view value) {
  const std::string text = ProgramTextToSettings(value);
  std::string quoted;
  std::string_view stored = text;
  if (NeedsQuotes(text)) {
    quoted = "\"" + text + "\"";
    stored = quoted;
  }
  if (!WritePrivateProfileStringA(section, ident, stored, fileName_)) {
    throw Exception("Unable to write to " + fileName_);
  }
}

void IniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

}  // namespace qv
