// What quelvar-cli writes: file names quoted so that one line is one map,
// messages on standard error, and the progress line on a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// Writes a file name so that one line of output is one map: names holding a
// double quote, a control character or (where it is no path separator) a
// backslash are quoted, C style.
std::string Quoted(std::string_view name);

// A message as one line that a terminal shows as it is: control characters
// (from a file name, say) are written as C escapes.
std::string Printable(std::string_view text);

// The progress line on a terminal, redrawn in place. It is cleared when the
// batch ends, on every way out.
class Progress {
 public:
  explicit Progress(std::size_t total);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  void Show(std::size_t done, std::string_view map);
  // For a tree of folders, whose size is not known beforehand: the folders
  // and maps reached so far and the current map.
  void ShowTree(std::size_t folders, std::size_t maps, std::string_view map);

  // Clears the line, so that a message can take its place.
  void Clear();

 private:
  std::size_t total_;
  bool on_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
};

// Writes "quelvar-cli: ", `text` made printable and a new line to standard
// error, in place of the progress line if one is shown.
void Message(Progress* progress, const std::string& text);
