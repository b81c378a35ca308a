// The reader of the recording program's records (recorder.h), and its
// installation where a test wants a per-map program.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fixtures {

// One run of the recording program.
struct RecordedRun {
  std::string program;            // the name it was started by
  std::vector<std::string> args;  // its arguments, argv[0] left out
  std::string cwd;                // its working directory
  std::vector<std::string> env;   // its environment, NAME=value
  bool ended = false;             // it got to its end
};

// Copies the recording program to `path`, executable.
void InstallRecorder(const std::string& path);

// Reads a record; throws std::runtime_error when it is not one.
RecordedRun ParseRecord(const std::string& bytes);

// The record folder of the recording program (the folder need not exist).
class Recording {
 public:
  explicit Recording(std::string dir) : dir_(std::move(dir)) {}

  const std::string& dir() const { return dir_; }
  // Run n (from 1) has written its record, and has ended.
  bool Started(int n) const;
  bool Ended(int n) const;
  // Run n, once its record is whole.
  std::optional<RecordedRun> Run(int n) const;
  // The runs 1, 2, ... whose records are whole, up to the first that is not.
  std::vector<RecordedRun> Runs() const;
  // While held, each run waits until it is let go.
  void Hold(bool on) const;
  void LetGo(int n) const;
  // Removes the folder and all records in it.
  void Forget() const;

 private:
  std::string File(int n, const char* what) const;

  std::string dir_;
};

}  // namespace fixtures
