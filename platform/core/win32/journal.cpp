#include <cstdlib>

#include "core/errors.h"
#include "core/journal.h"
#include "core/profilefolder.h"
#include "core/win32/win32.h"

namespace qv {

// %LOCALAPPDATA%\quelvar: the state of this machine, not the user's roaming
// settings.
std::string JournalFolder() {
  if (const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA"); local != nullptr && *local != L'\0') {
    return win32::Narrow(local) + "\\quelvar";
  }
  win32::RaiseError(ERROR_PATH_NOT_FOUND);
}

// The new file takes the old one's access list, attributes and streams
// before one rename puts it in place, whatever the file's owner: a map is
// never written in place on Windows, so there is no journal to write or to
// recover.
JournalEntry::JournalEntry(const JournalTarget&, std::string_view, std::string_view) {
  win32::RaiseError(ERROR_NOT_SUPPORTED);
}

JournalEntry::~JournalEntry() = default;

void JournalEntry::Commit() {}

std::vector<std::string> RecoverJournal() {
  return {};
}

}  // namespace qv
