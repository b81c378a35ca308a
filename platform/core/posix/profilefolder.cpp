/*
 * Finds the user's configuration folder from the environment, with the password database as the
 * last source for the home folder, and returns an empty string when none is found.
 */
#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

#include "core/profilefolder.h"

namespace qv {

namespace {

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return {};
}

}  // namespace

// A relative $XDG_CONFIG_HOME is ignored, as the XDG rules say.
std::string ConfigFolder() {
  std::string folder;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    folder = xdg;
  } else if (std::string home = HomeFolder(); !home.empty()) {
    folder = home + "/.config";
  }
  // The length test keeps a plain "/" from becoming empty.
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  return folder;
}

}  // namespace qv
