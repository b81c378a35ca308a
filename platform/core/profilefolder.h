// Where the settings files live: the per-user configuration folder.
#pragma once

#include <string>

namespace qv {

// The per-user configuration folder, without a final separator; "" when it
// is not known. Linux: $XDG_CONFIG_HOME, or else ~/.config. Windows: the
// roaming application data folder (%APPDATA%), where Windows programs keep
// their users' settings and where they follow a user from one machine to
// another.
std::string ConfigFolder();

}  // namespace qv
