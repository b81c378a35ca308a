// The file-existence test.
#pragma once

#include <string>

namespace qv {

// True when a file of that name exists: a file counts, hidden or not, and so
// does a link to one; a directory does not.
//
// Names match without regard to the case of ASCII letters, as they do on the
// file systems the maps come from: "hoja1.JPG" finds a file "hoja1.jpg".
// Every call sees the folder as it is at that moment, yet a long series of
// calls for names in one folder reads that folder only once: the folder's
// names are kept and followed through change notifications.
bool FileExists(const std::string& path);

// Forgets every folder that FileExists keeps.
void ForgetFolderIndexes();

}  // namespace qv
