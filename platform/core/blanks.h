// Blanks and trimming, one name for each meaning a blank has in the program.
#pragma once

#include <string_view>

namespace qv {

// A blank of a settings file: space, tab, carriage return, vertical tab or
// form feed (what the system's own settings functions skip).
constexpr bool IsSettingsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A blank of a map's line or of an option's list: space or tab.
constexpr bool IsSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}

// `s` without the characters for which `isBlank` holds at either end.
template <typename IsBlank>
constexpr std::string_view TrimWith(std::string_view s, IsBlank isBlank) {
  while (!s.empty() && isBlank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && isBlank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// Settings blanks cut off at both ends (see IsSettingsBlank).
constexpr std::string_view TrimSettingsBlanks(std::string_view s) {
  return TrimWith(s, IsSettingsBlank);
}

// Spaces and tabs cut off at both ends.
constexpr std::string_view TrimSpacesAndTabs(std::string_view s) {
  return TrimWith(s, IsSpaceOrTab);
}

// Spaces, and only spaces, cut off at both ends (a file mask's entries).
constexpr std::string_view TrimSpaces(std::string_view s) {
  return TrimWith(s, [](char c) { return c == ' '; });
}

}  // namespace qv
