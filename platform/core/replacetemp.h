// The hidden temporary files that replacements write beside the files they
// replace, and what the cleaner does with those a killed run left behind.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The name of a new temporary file beside `target` (a file name, no folder):
// ".quelvar-" + `random` (6 letters or digits) + "." + `target` + ".tmp", so
// that a file left behind says which file it was to replace. A target whose
// name would not fit in a name of the file system's size (255), or none at
// all (a file to be created), gives the short form ".quelvar-" + `random` +
// ".tmp".
std::string ReplaceTempName(std::string_view random, std::string_view target);

// True for the names ReplaceTempName makes, and any other name with their
// prefix and suffix (".quelvar-" ... ".tmp"): the names that file listings
// leave out and the cleaner looks at.
bool IsReplaceTempName(std::string_view fileName);

// The wildcard pattern that matches every name IsReplaceTempName takes, for
// a system's own search of a folder.
std::string ReplaceTempPattern();

// Six random letters and digits for ReplaceTempName.
std::string ReplaceTempRandom();

// What a name that may be a temporary file of ours says.
struct ReplaceTempNameParts {
  bool ours = false;   // shaped exactly as ReplaceTempName makes names
  std::string target;  // the file it was to replace; empty for the short form
};
ReplaceTempNameParts ParseReplaceTempName(std::string_view fileName);

// Messages of the cleaner (Spanish, naming the files by `path`) for what it
// did not simply remove.
std::string RecoveredLeftoverMessage(std::string_view mapPath);
std::string UnknownLeftoverMessage(std::string_view tempPath);
std::string UnrecoveredLeftoverMessage(std::string_view tempPath, std::string_view mapPath);

// The cleaner's messages since the last call, oldest first, for the program
// to show (the listing that runs the cleaner returns only names).
void AddLeftoverMessage(std::string message);
std::vector<std::string> TakeLeftoverMessages();

}  // namespace qv
