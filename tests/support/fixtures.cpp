/*
 * Gives the tests temporary folders, passing changes to the environment and the working folder,
 * and small helpers for files and processes. What depends on the system has two bodies, one for
 * Windows and one for POSIX, and a change to one usually needs its match in the other. TempDir,
 * ScopedEnv and WorkingDir make their change in the constructor and undo it in the destructor, so
 * nested ones must end in reverse order. Setup that fails throws std::runtime_error, while
 * cleaning up files ignores errors.
 */
#include "fixtures.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "core/fileexists.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// RunQuietly hands this to the child, which therefore sees the variables that a ScopedEnv has set.
extern char** environ;
#endif

namespace fixtures {

#ifdef _WIN32
// The first call measures and the second converts. The length is passed explicitly, so no
// terminator is counted, and empty text gives an empty string.
std::wstring Wide(std::string_view utf8) {
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

TempDir::TempDir() {
  const std::string base = std::filesystem::temp_directory_path().string();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = base;
    // The system's temporary path may already end in a separator.
    if (!candidate.empty() && candidate.back() != '\\') {
      candidate += '\\';
    }
    candidate += "quelvar-test-" + std::to_string(random());
    // Creation fails when the name is taken, so success proves that the folder is new and belongs
    // to this object; a clash just draws another number.
    if (::CreateDirectoryW(Wide(candidate).c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  // A folder the lookups keep open could not be removed with its parent.
  qv::ForgetFolderIndexes();
  RemoveTree(path_);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "\\" + std::string(name);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    old_ = old;
  }
  ::_putenv_s(name_.c_str(), value ? value->c_str() : "");
}

ScopedEnv::~ScopedEnv() {
  ::_putenv_s(name_.c_str(), old_ ? old_->c_str() : "");
}

// The old folder is saved before the change, as members are initialised ahead of the body.
WorkingDir::WorkingDir(const std::string& path) : saved_(std::filesystem::current_path().string()) {
  if (!::SetCurrentDirectoryW(Wide(path).c_str())) {
    throw std::runtime_error("cannot change to " + path);
  }
}

WorkingDir::~WorkingDir() {
  if (!::SetCurrentDirectoryW(Wide(saved_).c_str())) {
    // A destructor must not throw, and going on in the wrong folder would send the relative paths
    // of later tests astray.
    std::abort();
  }
}

// A folder that already exists is an error too, and so is a missing parent.
void MakeDir(const std::string& path) {
  if (!::CreateDirectoryW(Wide(path).c_str(), nullptr)) {
    throw std::runtime_error("cannot make " + path);
  }
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::u8path(path), ec)) {
    // u8string gives char8_t characters, hence the copy into a std::string byte by byte.
    const std::u8string name = e.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  if (ec) {
    throw std::runtime_error("cannot list " + path);
  }
  // Folders list their entries in no fixed order; sorting lets tests compare the result directly.
  std::sort(names.begin(), names.end());
  return names;
}

// Through the command interpreter, which looks the program up as a user's
// command does.
int RunQuietly(const std::vector<std::string>& args) {
  std::wstring line;
  for (const auto& a : args) {
    // Quoting keeps blanks inside an argument. Nothing is escaped, so an argument must not hold a
    // double quote or end in a backslash.
    line += L"\"" + Wide(a) + L"\" ";
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  // The handle must be inheritable, or the child could not write to it.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = nul;
  startup.hStdError = nul;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant.
  const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &info);
  ::CloseHandle(nul);
  if (!started) {
    return -1;
  }
  ::CloseHandle(info.hThread);
  ::WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hProcess);
  return static_cast<int>(code);
}
// Works on the text of the path alone: unlike the POSIX body it neither follows links nor requires
// the file to exist.
std::string RealPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  // The measured size counts the terminator and the second result does not: for C:\a they are 5
  // and 4. A second result as large as the buffer means that the path did not fit.
  if (n == 0 || got == 0 || got >= n) {
    throw std::runtime_error("GetFullPathNameW " + path);
  }
  full.resize(got);
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, full.data(), static_cast<int>(full.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, full.data(), static_cast<int>(full.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

bool Exists(const std::string& path) {
  return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsRegularFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void SetReadOnly(const std::string& path, bool readOnly) {
  if (!::SetFileAttributesW(Wide(path).c_str(),
                            readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL)) {
    throw std::runtime_error("SetFileAttributesW " + path);
  }
}

// The result is ignored, so removing a file that is not there does no harm.
void RemoveFile(const std::string& path) {
  ::DeleteFileW(Wide(path).c_str());
}
#else
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quelvar-test-XXXXXX";
  // mkdtemp replaces the X's in place, so the template must be writable and afterwards holds the
  // real path.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  RemoveTree(path_);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    old_ = old;
  }
  // An empty value and no value differ here: the first sets an empty variable, the second removes
  // it.
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// Holds the folder open instead of remembering its path, so the way back works even if the folder
// is renamed meanwhile. O_CLOEXEC keeps the descriptor out of programs the tests start.
WorkingDir::WorkingDir(const std::string& path) : saved_(::open(".", O_RDONLY | O_CLOEXEC)) {
  if (saved_ < 0 || ::chdir(path.c_str()) != 0) {
    throw std::runtime_error("cannot change to " + path);
  }
}

WorkingDir::~WorkingDir() {
  if (::fchdir(saved_) != 0) {
    std::abort();
  }
  ::close(saved_);
}

void MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot make " + path);
  }
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) {
    throw std::runtime_error("cannot list " + path);
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    // Dropped to match the Windows listing, whose iterator skips both.
    if (n != "." && n != "..") {
      names.push_back(n);
    }
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

int RunQuietly(const std::vector<std::string>& args) {
  // argv needs writable characters. `copy` owns them and must stay unchanged while the pointers in
  // `argv` are in use.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int r = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) {
    return -1;
  }
  int status = 0;
  // A signal may interrupt the wait; only another error ends it early.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  // A child ended by a signal gives -1, the same as one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) {
    throw std::runtime_error("realpath " + path);
  }
  return real;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, so a link whose target is gone still exists; IsRegularFile
  // uses stat and judges the target.
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void SetReadOnly(const std::string& path, bool readOnly) {
  if (::chmod(path.c_str(), readOnly ? 0444 : 0644) != 0) {
    throw std::runtime_error("chmod " + path);
  }
}

void RemoveFile(const std::string& path) {
  ::unlink(path.c_str());
}
#endif

void RemoveTree(const std::string& path) {
  // Errors land here and are not looked at, so a folder that is already gone is no failure.
  std::error_code ec;
  // Give back write permission first so that read-only fixtures go too.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Changing permissions follows links, and would alter a target outside the tree.
    if (!it->is_symlink()) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // The iterator visits what is inside the folder, not the folder itself.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

// The statics are made on the first call and last until the program ends; later calls change
// nothing. They are destroyed in reverse order, so the variable is restored before the folder it
// names is removed.
void UseFreshConfigHome() {
  static const ConfigHome config;
  // Batches keep their undo records in the state folder: never the user's own.
  static const TempDir state;
  static const ScopedEnv stateEnv(kStateHomeVariable, state.path());
}

void WriteFile(const std::string& path, std::string_view bytes) {
  // Binary mode keeps line ends as given; in text mode Windows would turn each LF into CR LF.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string HostPath(const char* path) {
#ifdef _WIN32
  // On Windows /src/a.map becomes Z:/src/a.map; a path without the leading slash is left as it is.
  if (path[0] == '/') {
    return std::string("Z:") + path;
  }
#endif
  return path;
}

std::string SampleMap() {
  return ReadFile(HostPath(QUELVAR_SAMPLE_MAP));
}

// "4d61" gives the two bytes "Ma". An odd last digit is dropped, and a pair such as "zz" raises
// std::invalid_argument.
std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

std::string LineOfText(const std::string& text, int n) {
  std::size_t start = 0;
  for (int i = 1; i < n && start != std::string::npos; ++i) {
    start = text.find("\r\n", start);
    start = start == std::string::npos ? start : start + 2;
  }
  if (start == std::string::npos) {
    return {};
  }
  return text.substr(start, text.find("\r\n", start) - start);
}

}  // namespace fixtures
