// Small helpers for tests that work on real files in a temporary folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fixtures {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  // The full path of `name` inside the folder.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// The variable that names the folder of the program's state (its journal and
// undo records) on this system.
#ifdef _WIN32
inline constexpr char kStateHomeVariable[] = "LOCALAPPDATA";
#else
inline constexpr char kStateHomeVariable[] = "XDG_STATE_HOME";
#endif

// Sets an environment variable, or unsets it for nullopt, and gives it back
// its old value at the end of the test.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The variable that names the per-user configuration folder.
#ifdef _WIN32
inline constexpr char kConfigHomeVar[] = "APPDATA";
#else
inline constexpr char kConfigHomeVar[] = "XDG_CONFIG_HOME";
#endif

// An empty per-user configuration folder: kConfigHomeVar names a fresh
// temporary folder while the object lives.
class ConfigHome {
 public:
  ConfigHome() : env_(kConfigHomeVar, dir_.path()) {}
  const std::string& path() const { return dir_.path(); }
  std::string operator/(std::string_view name) const { return dir_ / name; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// Gives the whole test program an empty per-user configuration folder and an
// empty state folder (XDG_STATE_HOME), made on the first call and removed as
// the program ends: a Qt test's initMain() calls it before the application
// object exists.
void UseFreshConfigHome();

// Makes `path` the current directory for the life of the object.
class WorkingDir {
 public:
  explicit WorkingDir(const std::string& path);
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;
  ~WorkingDir();

 private:
#ifdef _WIN32
  std::string saved_;
#else
  int saved_;
#endif
};

// Removes `path` with everything in it, read-only folders too; errors are
// ignored.
void RemoveTree(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
void MakeDir(const std::string& path);
// The names in a folder, sorted, "." and ".." left out.
std::vector<std::string> ListDir(const std::string& path);
// A path of the build machine as this program reaches it: as it is on
// Linux; on Windows under Wine, an absolute Linux path is on drive Z:.
std::string HostPath(const char* path);
// The separator between a folder and a name in the paths of this system.
#ifdef _WIN32
inline constexpr char kPathSeparator[] = "\\";
#else
inline constexpr char kPathSeparator[] = "/";
#endif
// The absolute path of `path` as the system names it: links resolved on
// Linux; on Windows the full path, as the program's own routines give it.
std::string RealPath(const std::string& path);
// Something (a link too, on Linux) has the name `path`.
bool Exists(const std::string& path);
// `path` is a regular file (links followed).
bool IsRegularFile(const std::string& path);
// Makes a file read-only (mode 0444 on Linux, the read-only attribute on
// Windows) or writable again (0644, no attribute).
void SetReadOnly(const std::string& path, bool readOnly);
// Removes a file; one that is not there is no error.
void RemoveFile(const std::string& path);
#ifdef _WIN32
// UTF-8 as the wide text the Windows API takes.
std::wstring Wide(std::string_view utf8);
#endif
// The bytes of the realistic sample map.
std::string SampleMap();
// Line `n` (from 1) of a text whose lines end in CR LF.
std::string LineOfText(const std::string& text, int n);
// The bytes that a text of hexadecimal digits spells.
std::string FromHex(std::string_view hex);
// Runs a program (searched in PATH) with `args`, its output thrown away, and
// waits for it: its exit status, or -1 when it could not run or a signal
// ended it.
int RunQuietly(const std::vector<std::string>& args);

}  // namespace fixtures
