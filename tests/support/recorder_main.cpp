// The recording program the tests run as the per-map program: it records
// how it was started (recorder.h says where and in what form), waits and
// sleeps as its environment asks, and ends with the status or the signal
// asked for. Plain C++ but for reading the environment block.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "recorder.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#define QUELVAR_ENVIRON _environ
#else
extern char** environ;
#define QUELVAR_ENVIRON environ
#endif

namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void Field(std::string& record, std::string_view name, std::string_view value) {
  record.append(name).append(" ").append(std::to_string(value.size())).append("\n");
  record.append(value).append("\n");
}

bool WriteAll(const fs::path& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) {
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

// Claims the first free run number in `dir`.
int Claim(const fs::path& dir) {
  for (int n = 1;; ++n) {
    const fs::path started = dir / (std::to_string(n) + recorder::kStarted);
#if defined(_WIN32)
    // The C runtime's fopen knows no "x": an exclusive creation, then.
    const int fd = ::_open(started.string().c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                           _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      ::_close(fd);
      return n;
    }
#else
    if (std::FILE* f = std::fopen(started.string().c_str(), "wbx")) {
      std::fclose(f);
      return n;
    }
#endif
    std::error_code ec;
    if (!fs::exists(started, ec)) {
      return 0;  // the folder cannot take files
    }
  }
}

// Records this run in `dir`: its number, or 0 when it could not.
int Record(const fs::path& dir, int argc, char** argv) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const int n = Claim(dir);
  if (n == 0) {
    return 0;
  }
  std::string record = recorder::kHeader;
  Field(record, "program", argc > 0 ? argv[0] : "");
  Field(record, "cwd", fs::current_path(ec).string());
  for (int i = 1; i < argc; ++i) {
    Field(record, "arg", argv[i]);
  }
  for (char** e = QUELVAR_ENVIRON; e != nullptr && *e != nullptr; ++e) {
    Field(record, "env", *e);
  }
  const fs::path part = dir / (std::to_string(n) + recorder::kPart);
  if (!WriteAll(part, record)) {
    return 0;
  }
  fs::rename(part, dir / (std::to_string(n) + recorder::kRun), ec);
  return ec ? 0 : n;
}

void WaitWhileHeld(const fs::path& dir, int n) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + milliseconds(recorder::kHoldMilliseconds);
  std::error_code ec;
  while (fs::exists(dir / recorder::kHoldFile, ec) &&
         !fs::exists(dir / (std::to_string(n) + recorder::kGo), ec) &&
         steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// The last argument names the map `stem`: "<folder>/<stem>." or, on
// Windows, "<folder>\\<stem>.".
bool IsProgramOf(int argc, char** argv, const std::string& stem) {
  if (argc < 2) {
    return false;
  }
  const std::string_view last = argv[argc - 1];
  return last.find("/" + stem + ".") != std::string_view::npos ||
         last.find("\\" + stem + ".") != std::string_view::npos;
}

// The number that a by-map variable (kExitOnVar, kSignalOnVar) gives this
// run, if any.
std::optional<int> ByMap(const char* variable, int argc, char** argv) {
  const std::string entries = Env(variable);
  for (std::size_t start = 0; start < entries.size();) {
    std::size_t end = entries.find(';', start);
    if (end == std::string::npos) {
      end = entries.size();
    }
    const std::string entry = entries.substr(start, end - start);
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos && IsProgramOf(argc, argv, entry.substr(0, eq))) {
      return static_cast<int>(std::strtoul(entry.c_str() + eq + 1, nullptr, 10));
    }
    start = end + 1;
  }
  return std::nullopt;
}

void Sleep(int argc, char** argv) {
  const std::string seconds = Env(recorder::kSleepVar);
  if (seconds.empty()) {
    return;
  }
  const std::string on = Env(recorder::kSleepOnVar);
  if (!on.empty() && !IsProgramOf(argc, argv, on)) {
    return;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(std::strtod(seconds.c_str(), nullptr)));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dirName = Env(recorder::kDirVar);
  const fs::path dir = dirName;
  const int n = dirName.empty() ? 0 : Record(dir, argc, argv);
  if (n != 0) {
    WaitWhileHeld(dir, n);
  }
  Sleep(argc, argv);
  if (n != 0) {
    WriteAll(dir / (std::to_string(n) + recorder::kDone), "");
  }
  if (const std::string signal = Env(recorder::kSignalVar); !signal.empty()) {
    std::fflush(nullptr);
    std::raise(std::atoi(signal.c_str()));
  }
  if (const std::optional<int> signal = ByMap(recorder::kSignalOnVar, argc, argv)) {
    std::fflush(nullptr);
    std::raise(*signal);
  }
  if (const std::optional<int> status = ByMap(recorder::kExitOnVar, argc, argv)) {
    return *status;
  }
  return std::atoi(Env(recorder::kExitVar).c_str());
}
