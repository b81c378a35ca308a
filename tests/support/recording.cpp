/*
 * Puts the recording program where a test wants it and turns the files it leaves into RecordedRun
 * values. The recorder and the test are separate processes that meet only in the record folder:
 * the presence of files numbered by run tells how far each run has come, and other files hold runs
 * back or let them go. Nothing is cached, so each question looks at the folder anew and a test can
 * poll.
 */
#include "recording.h"

#include <filesystem>
#include <stdexcept>

#include "fixtures.h"
#include "recorder.h"

namespace fixtures {

namespace fs = std::filesystem;

void InstallRecorder(const std::string& path) {
  fs::copy_file(HostPath(QUELVAR_TEST_RECORDER), path, fs::copy_options::overwrite_existing);
  // This sets mode 0755 whatever the copied file had, so other users can run the program too.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

RecordedRun ParseRecord(const std::string& bytes) {
  const std::string header = recorder::kHeader;
  if (bytes.compare(0, header.size(), header) != 0) {
    throw std::runtime_error("not a record");
  }
  RecordedRun run;
  bool program = false;
  bool cwd = false;
  for (std::size_t at = header.size(); at < bytes.size();) {
    // Only the name and length are searched for; the value is taken by its length, as it may hold
    // spaces and line feeds. A line feed before the space means that the space belongs to a later
    // line.
    const std::size_t space = bytes.find(' ', at);
    const std::size_t eol = bytes.find('\n', at);
    if (space == std::string::npos || eol == std::string::npos || eol < space) {
      throw std::runtime_error("a record field without its length");
    }
    const std::string name = bytes.substr(at, space - at);
    const std::size_t length = std::stoul(bytes.substr(space + 1, eol - space - 1));
    // For "arg 3", a line feed, "a b" and a line feed, with at 0, eol is 5, the value fills 6 to
    // 8, its closing line feed is at 9 and the next field starts at 10.
    if (eol + 1 + length + 1 > bytes.size() || bytes[eol + 1 + length] != '\n') {
      throw std::runtime_error("a record field cut short: " + name);
    }
    std::string value = bytes.substr(eol + 1, length);
    at = eol + 1 + length + 1;
    if (name == "program") {
      run.program = std::move(value);
      program = true;
    } else if (name == "cwd") {
      run.cwd = std::move(value);
      cwd = true;
    } else if (name == "arg") {
      run.args.push_back(std::move(value));
    } else if (name == "env") {
      run.env.push_back(std::move(value));
    } else {
      throw std::runtime_error("an unknown record field: " + name);
    }
  }
  // Flags are kept because an empty value is legal and would look like a missing field.
  if (!program || !cwd) {
    throw std::runtime_error("a record without its program or folder");
  }
  return run;
}

std::string Recording::File(int n, const char* what) const {
  return dir_ + "/" + std::to_string(n) + what;
}

bool Recording::Started(int n) const {
  std::error_code ec;
  // The recorder renames the file to this name only when it is whole, so a half-written record is
  // not seen here.
  return fs::exists(File(n, recorder::kRun), ec);
}

bool Recording::Ended(int n) const {
  std::error_code ec;
  return fs::exists(File(n, recorder::kDone), ec);
}

std::optional<RecordedRun> Recording::Run(int n) const {
  if (!Started(n)) {
    return std::nullopt;
  }
  // The end mark is looked at first: a run seen ended has its record whole.
  const bool ended = Ended(n);
  RecordedRun run = ParseRecord(ReadFile(File(n, recorder::kRun)));
  run.ended = ended;
  return run;
}

std::vector<RecordedRun> Recording::Runs() const {
  std::vector<RecordedRun> runs;
  for (int n = 1;; ++n) {
    std::optional<RecordedRun> run = Run(n);
    if (!run) {
      return runs;
    }
    runs.push_back(std::move(*run));
  }
}

// Removing the hold file frees every waiting run at once, while LetGo frees one.
void Recording::Hold(bool on) const {
  const std::string hold = dir_ + "/" + recorder::kHoldFile;
  if (on) {
    fs::create_directories(dir_);
    WriteFile(hold, "");
  } else {
    std::error_code ec;
    fs::remove(hold, ec);
  }
}

void Recording::LetGo(int n) const {
  WriteFile(File(n, recorder::kGo), "");
}

void Recording::Forget() const {
  std::error_code ec;
  // With the claimed numbers gone too, the next run is number 1 again.
  fs::remove_all(dir_, ec);
}

}  // namespace fixtures
