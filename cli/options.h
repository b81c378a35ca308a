// quelvar-cli's command line: its options, the usage text, the help and the
// exit statuses.
#pragma once

#include <optional>
#include <string>

constexpr int kExitOk = 0;
constexpr int kExitMapFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;
constexpr int kExitClosedPipe = 141;  // 128 + SIGPIPE, as a shell reports a tool it ended

struct Options {
  bool dryRun = false;
  bool settings = false;
  std::optional<std::string> program;
  std::optional<std::string> params;
  std::optional<std::string> extensions;
  bool recursive = false;
  std::optional<std::string> report;  // "-": standard output
  bool history = false;
  std::optional<int> undo;  // the batch to undo; 0: the last one
  unsigned jobs = 0;        // maps prepared at once; 0: the engine's default
  std::string directory;
};

// The usage lines, for a command line that is refused.
extern const char kUso[];

// Parses the command line into `o`; returns the exit status to end with, if
// any (after the help, the version, or a message and the usage lines).
std::optional<int> Parse(int argc, char** argv, Options& o);
