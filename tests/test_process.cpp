#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include "core/errors.h"
#include "core/process.h"
#include "fixtures.h"
#include "recorder.h"
#include "recording.h"

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Splitting and quoting

TEST(CommandLine, SplitsArgumentsByTheRuntimeRules) {
  const struct {
    const char* text;
    Args want;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  lead  trail  ", {"lead", "trail"}},
      {"\"abc\" d e", {"abc", "d", "e"}},
      {"\"a b\"c", {"a bc"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"\"\" \"\"", {"", ""}},
      {"x \"\" y", {"x", "", "y"}},
      {"\"unterminated quote", {"unterminated quote"}},
      // Backslashes are literal unless a double quote follows them.
      {"a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},
      {"C:\\MAPAS\\hoja1 x\\", {"C:\\MAPAS\\hoja1", "x\\"}},
      // 2N+1 backslashes and a quote: N backslashes and a literal quote.
      {"a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
      {"\\\"", {"\""}},
      // 2N backslashes and a quote: N backslashes, the quote toggles.
      {"a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
      {"\"x\\\\\" y", {"x\\", "y"}},
      // "" inside quotes: a literal quote, and the quoting goes on.
      {"a\"b\"\" c d", {"ab\" c d"}},
      {"\"\"\"a\"\"\"", {"\"a\""}},
      {"\"a\"\"\" b", {"a\"", "b"}},
      // Outside quotes "" opens and closes an empty quoted part.
      {"a\"\"b", {"ab"}},
      // Bytes above 127 are plain characters.
      {"\xf1u\xf1o \"\xff \xfe\"", {"\xf1u\xf1o", "\xff \xfe"}},
      {"-m \"C:\\MAPAS\\hoja1\" \"C:\\MAPAS\\hoja1.*\"",
       {"-m", "C:\\MAPAS\\hoja1", "C:\\MAPAS\\hoja1.*"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::SplitArguments(c.text), c.want) << c.text;
  }
}

TEST(CommandLine, ProgramToken) {
  const struct {
    const char* line;
    const char* text;
    bool quoted;
    Args rest;
  } cases[] = {
      {"WZZIP.EXE -m \"C:\\MAPAS\\hoja1\"", "WZZIP.EXE", false, {"-m", "C:\\MAPAS\\hoja1"}},
      {"WZZIP.EXE ", "WZZIP.EXE", false, {}},
      {"/opt/Mis herramientas/zip.sh -m", "/opt/Mis", false, {"herramientas/zip.sh", "-m"}},
      {"\"/opt/Mis herramientas/zip.sh\" -m", "/opt/Mis herramientas/zip.sh", true, {"-m"}},
      // The quoted token ends at the next quote; no backslash rule applies to it.
      {"\"C:\\dir\\\" x", "C:\\dir\\", true, {"x"}},
      {"\"a\"b c", "a", true, {"b", "c"}},
      {"\"no close", "no close", true, {}},
      {"a\"b c\" d", "a\"b", false, {"c d"}},
      {"  \tlead x", "lead", false, {"x"}},
      {"", "", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const qv::ProgramToken token = qv::ProgramTokenOf(c.line);
    EXPECT_EQ(token.text, c.text);
    EXPECT_EQ(token.quoted, c.quoted);
    Args whole = c.rest;
    whole.insert(whole.begin(), c.text);
    EXPECT_EQ(qv::SplitCommandLine(c.line), whole);
  }
}

TEST(CommandLine, QuotesOneArgument) {
  const struct {
    const char* arg;
    const char* want;
  } cases[] = {
      {"", "\"\""},
      {"C:\\MAPAS\\hoja1", "\"C:\\MAPAS\\hoja1\""},
      {"con espacios", "\"con espacios\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\", "\"C:\\\\\""},
      {"x\\\\", "\"x\\\\\\\\\""},
      {"a\\b\\", "\"a\\b\\\\\""},
      {"$(touch pwned)", "\"$(touch pwned)\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::QuoteArgument(c.arg), c.want) << c.arg;
  }
}

// Quoting then splitting gives every argument back, whatever bytes it holds.
void ExpectRoundTrip(const Args& args) {
  std::string line = "programa";
  for (const std::string& a : args) {
    line += ' ';
    line += qv::QuoteArgument(a);
  }
  Args want = args;
  want.insert(want.begin(), "programa");
  ASSERT_EQ(qv::SplitCommandLine(line), want) << line;
}

TEST(CommandLine, QuoteThenSplitRoundTrips) {
  const Args samples = {
      "",
      "a",
      "con espacios",
      "\t",
      " ",
      "\"",
      "\"\"",
      "a\"b",
      "\\",
      "\\\\",
      "\\\"",
      "a\\\\\\\"\"b",
      "acaba en barra\\",
      "C:\\MAPAS\\hoja1",
      "C:\\\\hoja",
      "C:\\\\",
      "$(touch pwned)",
      "`id`;|&<>*?'",
      "nueva\nl\xednea",
      "\xf1u\xf1o\xff\xfe\x80",
      "-m",
  };
  ExpectRoundTrip(samples);
  for (const std::string& s : samples) {
    ExpectRoundTrip({s});
    ExpectRoundTrip({s, s});
  }
  // Every single byte but NUL, alone and next to a backslash and a quote.
  for (int b = 1; b < 256; ++b) {
    const std::string c(1, static_cast<char>(b));
    ExpectRoundTrip({c, "\\" + c, c + "\\", "\"" + c + "\""});
  }
  // Every text of up to five characters over the characters that matter.
  const char alphabet[] = {'a', ' ', '"', '\\', '\t'};
  std::vector<std::string> level = {""};
  for (int len = 1; len <= 5; ++len) {
    std::vector<std::string> next;
    for (const std::string& s : level) {
      for (const char c : alphabet) {
        next.push_back(s + c);
      }
    }
    for (const std::string& s : next) {
      ExpectRoundTrip({s, s});
      ASSERT_FALSE(testing::Test::HasFatalFailure());
    }
    level = std::move(next);
  }
}

TEST(ProcessWait, EmptyHandleFails) {
  qv::Process none;
  EXPECT_EQ(qv::WaitForProcess(none, 10ms), qv::WaitResult::Failed);
}

#ifdef _WIN32
// ---------------------------------------------------------------------------
// Starting and waiting on Windows: process creation finds the program and
// splits its command line; the recording program tells what it got.

class WindowsProcess : public testing::Test {
 protected:
  WindowsProcess() {
    fixtures::MakeDir(dir_ / "Mis herramientas");
    fixtures::InstallRecorder(program_);
  }

  // The command line of the recording program, its path quoted.
  std::string Program() const { return "\"" + program_ + "\""; }

  fixtures::TempDir dir_;
  const std::string program_ = dir_ / "Mis herramientas\\registra.exe";
  fixtures::Recording recording_{dir_ / "registro"};
  fixtures::ScopedEnv recordDir_{recorder::kDirVar, recording_.dir()};
};

TEST_F(WindowsProcess, NamesWithSpacesAndQuotesArriveAsOneArgumentEach) {
  const Args args = {"C:\\Mis mapas\\hoja 1",
                     "a \"b\" c",
                     "acaba en barra\\",
                     "",
                     "Regi\xc3\xb3n \xc3\x91"
                     "and\xc3\xba",
                     "-m"};
  std::string line = Program();
  for (const std::string& a : args) {
    line += " " + qv::QuoteArgument(a);
  }
  qv::Process p = qv::StartProcess(line);
  ASSERT_EQ(qv::WaitForProcess(p, 30s), qv::WaitResult::Ended);
  const auto runs = recording_.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, args);
}

// The stem pattern is passed as it is: Windows programs expand it themselves.
TEST_F(WindowsProcess, TheStemPatternIsPassedAsItIs) {
  fixtures::WriteFile(dir_ / "hoja1.map", "x");
  fixtures::WriteFile(dir_ / "hoja1.tif", "x");
  qv::Process p = qv::StartProcess(Program() + " -m", dir_ / "hoja1.*");
  ASSERT_EQ(qv::WaitForProcess(p, 30s), qv::WaitResult::Ended);
  const auto runs = recording_.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (Args{"-m", dir_ / "hoja1.*"}));
}

// An unquoted program path with spaces is found as process creation finds it.
TEST_F(WindowsProcess, AnUnquotedPathWithSpacesIsFound) {
  qv::Process p = qv::StartProcess(program_ + " x");
  ASSERT_EQ(qv::WaitForProcess(p, 30s), qv::WaitResult::Ended);
  const auto runs = recording_.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, Args{"x"});
}

TEST_F(WindowsProcess, TheExitCodeAndTheWait) {
  const fixtures::ScopedEnv exit(recorder::kExitVar, "3");
  const fixtures::ScopedEnv sleep(recorder::kSleepVar, "0.5");
  qv::Process p = qv::StartProcess(Program());
  ASSERT_TRUE(p.Valid());
  EXPECT_EQ(qv::WaitForProcess(p, 10ms), qv::WaitResult::TimedOut);
  EXPECT_EQ(qv::WaitForProcess(p, 30s), qv::WaitResult::Ended);
  EXPECT_TRUE(p.Ended());
  EXPECT_EQ(p.HowItEnded().kind, qv::ProgramEnd::Kind::Exited);
  EXPECT_EQ(p.HowItEnded().value, 3);
  // Waiting again on an ended program is harmless.
  EXPECT_EQ(qv::WaitForProcess(p, 10ms), qv::WaitResult::Ended);
}

TEST_F(WindowsProcess, WhatCannotStartAndTheEmptyHandle) {
  for (const std::string& line : {std::string("\"") + (dir_ / "nada.exe") + "\"", std::string(""),
                                  dir_ / "Mis herramientas"}) {
    SCOPED_TRACE(line);
    try {
      qv::StartProcess(line);
      ADD_FAILURE() << "started";
    } catch (const qv::Exception& e) {
      EXPECT_EQ(e.Message(), qv::kCannotStartMessage);
    }
  }
  qv::Process none;
  EXPECT_EQ(qv::WaitForProcess(none, 10ms), qv::WaitResult::Failed);
}

using fixtures::Wide;

// ---------------------------------------------------------------------------
// Finding the program as process creation finds it: ".exe" added to a name
// without extension, bare names searched in the system's order and PATH.
// Every program here is the recording program, so that what process
// creation starts can be set against what the look-up says.

class ProgramLookup : public testing::Test {
 protected:
  void SetUp() override {
    fixtures::MakeDir(dir_ / "Mis");
    fixtures::MakeDir(dir_ / "Mis herramientas");
    fixtures::InstallRecorder(dir_ / "Mis herramientas\\zip.exe");
    fixtures::InstallRecorder(dir_ / "otra.exe");
    fixtures::MakeDir(dir_ / "otra vez");
    fixtures::InstallRecorder(dir_ / "otra vez\\zip.exe");
    fixtures::MakeDir(dir_ / "a");
    fixtures::MakeDir(dir_ / "b");
    // Not a program: its name has no ".exe".
    fixtures::WriteFile(dir_ / "a\\tool", "x");
    fixtures::InstallRecorder(dir_ / "b\\tool.exe");
  }

  fixtures::TempDir dir_;
  fixtures::WorkingDir cwd_{dir_.path()};
  fixtures::ScopedEnv path_{"PATH", dir_ / "a;" + dir_ / "b"};
  fixtures::Recording recording_{dir_ / "registro"};
  fixtures::ScopedEnv recordDir_{recorder::kDirVar, recording_.dir()};
};

TEST_F(ProgramLookup, SearchesPathForExecutableFiles) {
  EXPECT_EQ(qv::FindProgram("tool"), dir_ / "b\\tool.exe");
  EXPECT_EQ(qv::FindProgram("tool.exe"), dir_ / "b\\tool.exe");
  EXPECT_EQ(qv::FindProgram("nada"), std::nullopt);
  EXPECT_EQ(qv::FindProgram(""), std::nullopt);
  // A name with a separator is not searched, and is taken relative to the
  // current directory, ".exe" added when it has no extension.
  EXPECT_EQ(qv::FindProgram("b\\tool.exe"), "b\\tool.exe");
  EXPECT_EQ(qv::FindProgram("b/tool.exe"), "b/tool.exe");
  EXPECT_EQ(qv::FindProgram("b\\tool"), "b\\tool.exe");
  EXPECT_EQ(qv::FindProgram("b\\nada"), std::nullopt);
  EXPECT_EQ(qv::FindProgram(dir_ / "otra"), dir_ / "otra.exe");
  EXPECT_EQ(qv::FindProgram(dir_ / "Mis"), std::nullopt) << "a folder";
}

TEST_F(ProgramLookup, ResolvesTheProgramOfACommandLine) {
  const std::string d = dir_.path();
  const struct {
    std::string line;
    std::optional<std::string> file;
    Args argv;
  } cases[] = {
      // Word by word, shortest first: the folder "Mis" is no program.
      {d + "\\Mis herramientas\\zip.exe -m \"x y\"",
       d + "\\Mis herramientas\\zip.exe",
       {d + "\\Mis herramientas\\zip.exe", "-m", "x y"}},
      // The shorter candidate wins when it names a program, ".exe" added...
      {d + "\\otra vez\\zip.exe a", d + "\\otra.exe", {d + "\\otra", "vez\\zip.exe", "a"}},
      // ...unless the program text is quoted.
      {"\"" + d + "\\otra vez\\zip.exe\" a",
       d + "\\otra vez\\zip.exe",
       {d + "\\otra vez\\zip.exe", "a"}},
      {"\"" + d + "\\Mis herramientas\\zip\" a",
       d + "\\Mis herramientas\\zip.exe",
       {d + "\\Mis herramientas\\zip", "a"}},
      {"\"" + d + "\\Mis herramientas\\nada.exe\" a", std::nullopt, {}},
      // Candidates never reach into quoted text.
      {d + "\\zz \"q\"", std::nullopt, {}},
      {"tool -x", d + "\\b\\tool.exe", {"tool", "-x"}},
      {"", std::nullopt, {}},
      {" ", std::nullopt, {}},
      {"$(touch pwned)", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<qv::ResolvedCommand> got = qv::ResolveCommandLine(c.line);
    ASSERT_EQ(got.has_value(), c.file.has_value());
    if (got) {
      EXPECT_EQ(got->file, *c.file);
      EXPECT_EQ(got->argv, c.argv);
    }
    // Process creation starts the same program with the same arguments.
    recording_.Forget();
    try {
      qv::Process p = qv::StartProcess(c.line);
      ASSERT_EQ(qv::WaitForProcess(p, 30s), qv::WaitResult::Ended);
      EXPECT_TRUE(c.file.has_value()) << "started";
      const auto runs = recording_.Runs();
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0].args, Args(c.argv.begin() + 1, c.argv.end()));
    } catch (const qv::Exception& e) {
      EXPECT_FALSE(c.file.has_value()) << e.Message();
    }
  }
}

// ---------------------------------------------------------------------------
// Waiting on the recording program

// The recording program in a folder of its own, and its command line.
struct InstalledRecorder {
  InstalledRecorder() { fixtures::InstallRecorder(dir / "registra.exe"); }
  std::string CommandLine() const { return "\"" + dir / "registra.exe" + "\""; }

  fixtures::TempDir dir;
};

TEST(ProcessWait, EndedProgramIsReaped) {
  const InstalledRecorder program;
  qv::Process p = qv::StartProcess(program.CommandLine());
  ASSERT_TRUE(p.Valid());
  EXPECT_EQ(qv::WaitForProcess(p, 30s), qv::WaitResult::Ended);
  EXPECT_TRUE(p.Ended());
  EXPECT_EQ(p.HowItEnded().kind, qv::ProgramEnd::Kind::Exited);
  EXPECT_EQ(p.HowItEnded().value, 0);
  // Waiting again on an ended program is harmless.
  EXPECT_EQ(qv::WaitForProcess(p, 10ms), qv::WaitResult::Ended);
}

TEST(ProcessWait, TimesOutWhileTheProgramRuns) {
  const InstalledRecorder program;
  const fixtures::ScopedEnv sleep(recorder::kSleepVar, "0.3");
  qv::Process p = qv::StartProcess(program.CommandLine());
  EXPECT_EQ(qv::WaitForProcess(p, 10ms), qv::WaitResult::TimedOut);
  EXPECT_FALSE(p.Ended());
  EXPECT_EQ(qv::WaitForProcess(p, 30s), qv::WaitResult::Ended);
}

TEST(ProcessWait, WorksWithoutPidfd) {
  GTEST_SKIP() << "Linux only: Windows waits on the process handle, there is no pidfd to lack";
}

// Windows hands on no signal mask; what could leak is an inheritable handle.
// A file of ours held open without sharing, by an inheritable handle, is free
// again as soon as we close it, while the program still runs: the program
// got the standard handles only.
TEST(ProcessStart, ProgramGetsNoStrayDescriptorsAndDefaultSignals) {
  fixtures::TempDir dir;
  fixtures::InstallRecorder(dir / "registra.exe");
  const fixtures::Recording recording(dir / "registro");
  const fixtures::ScopedEnv recordDir(recorder::kDirVar, recording.dir());
  recording.Hold(true);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const std::wstring held = Wide(dir / "retenido");
  const HANDLE h = ::CreateFileW(held.c_str(), GENERIC_WRITE, 0, &inheritable, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  qv::Process p = qv::StartProcess("\"" + dir / "registra.exe" + "\"");
  ::CloseHandle(h);
  for (int i = 0; i < 3000 && !recording.Started(1); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(recording.Started(1));
  const HANDLE again = ::CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE)
      << "the program holds our handle: error " << ::GetLastError();
  if (again != INVALID_HANDLE_VALUE) {
    ::CloseHandle(again);
  }
  recording.LetGo(1);
  EXPECT_EQ(qv::WaitForProcess(p, 30s), qv::WaitResult::Ended);
}
#else
// The tests of the Windows start: on Linux, ProcessStart and the runner's
// tests start the recording program.
TEST(WindowsProcess, NamesWithSpacesAndQuotesArriveAsOneArgumentEach) {
  GTEST_SKIP() << "Windows only: process creation splits the command line";
}
TEST(WindowsProcess, TheStemPatternIsPassedAsItIs) {
  GTEST_SKIP() << "Windows only: programs expand the stem pattern themselves";
}
TEST(WindowsProcess, AnUnquotedPathWithSpacesIsFound) {
  GTEST_SKIP() << "Windows only: process creation finds the program";
}
TEST(WindowsProcess, TheExitCodeAndTheWait) {
  GTEST_SKIP() << "Windows only: exit codes of process handles";
}
TEST(WindowsProcess, WhatCannotStartAndTheEmptyHandle) {
  GTEST_SKIP() << "Windows only: what process creation refuses";
}

// ---------------------------------------------------------------------------
// Finding the program

void WriteExecutable(const std::string& path, std::string_view bytes, mode_t mode = 0755) {
  fixtures::WriteFile(path, bytes);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

class ProgramLookup : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) {
      savedPath_ = p;
    }
    fixtures::MakeDir(dir_ / "Mis");
    fixtures::MakeDir(dir_ / "Mis herramientas");
    WriteExecutable(dir_ / "Mis herramientas/zip.sh", "#!/bin/sh\n");
    WriteExecutable(dir_ / "otra", "#!/bin/sh\n");
    fixtures::MakeDir(dir_ / "otra vez");
    WriteExecutable(dir_ / "otra vez/zip.sh", "#!/bin/sh\n");
    WriteExecutable(dir_ / "zz \"q\"", "#!/bin/sh\n");
    fixtures::MakeDir(dir_ / "a");
    fixtures::MakeDir(dir_ / "b");
    WriteExecutable(dir_ / "a/tool", "#!/bin/sh\n", 0644);
    fixtures::MakeDir(dir_ / "a/dirtool");
    WriteExecutable(dir_ / "b/tool", "#!/bin/sh\n");
    WriteExecutable(dir_ / "b/dirtool", "#!/bin/sh\n");
    ::setenv("PATH", (dir_.path() + "/a:" + dir_.path() + "/b").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

  fixtures::TempDir dir_;
  fixtures::WorkingDir cwd_{dir_.path()};
  std::string savedPath_ = "/usr/bin:/bin";
};

TEST_F(ProgramLookup, SearchesPathForExecutableFiles) {
  EXPECT_EQ(qv::FindProgram("tool"), dir_ / "b/tool");
  EXPECT_EQ(qv::FindProgram("dirtool"), dir_ / "b/dirtool");
  EXPECT_EQ(qv::FindProgram("nada"), std::nullopt);
  EXPECT_EQ(qv::FindProgram(""), std::nullopt);
  // A name with "/" is not searched, and is taken relative to the current directory.
  EXPECT_EQ(qv::FindProgram("b/tool"), "b/tool") << "only when it exists there";
}

TEST_F(ProgramLookup, ResolvesTheProgramOfACommandLine) {
  const std::string d = dir_.path();
  const struct {
    std::string line;
    std::optional<std::string> file;
    Args argv;
  } cases[] = {
      // Word by word, shortest first: the directory "Mis" is no program.
      {d + "/Mis herramientas/zip.sh -m \"x y\"",
       d + "/Mis herramientas/zip.sh",
       {d + "/Mis herramientas/zip.sh", "-m", "x y"}},
      // The shorter candidate wins when it is a file...
      {d + "/otra vez/zip.sh a", d + "/otra", {d + "/otra", "vez/zip.sh", "a"}},
      // ...unless the program text is quoted.
      {"\"" + d + "/otra vez/zip.sh\" a", d + "/otra vez/zip.sh", {d + "/otra vez/zip.sh", "a"}},
      {"\"" + d + "/Mis herramientas/nada.sh\" a", std::nullopt, {}},
      // Candidates never reach into quoted text.
      {d + "/zz \"q\"", std::nullopt, {}},
      {"tool -x", d + "/b/tool", {"tool", "-x"}},
      {"  /bin/true x", "/bin/true", {"/bin/true", "x"}},
      {"", std::nullopt, {}},
      {" ", std::nullopt, {}},
      {"$(touch pwned)", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<qv::ResolvedCommand> got = qv::ResolveCommandLine(c.line);
    ASSERT_EQ(got.has_value(), c.file.has_value());
    if (got) {
      EXPECT_EQ(got->file, *c.file);
      EXPECT_EQ(got->argv, c.argv);
    }
  }
}

// ---------------------------------------------------------------------------
// Waiting

bool IsReaped(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ProcessWait, EndedProgramIsReaped) {
  qv::Process p = qv::StartProcess("/bin/true");
  ASSERT_TRUE(p.Valid());
  const pid_t pid = p.Pid();
  EXPECT_EQ(qv::WaitForProcess(p, 10s), qv::WaitResult::Ended);
  EXPECT_TRUE(p.Ended());
  EXPECT_TRUE(IsReaped(pid));
  // Waiting again on an ended program is harmless.
  EXPECT_EQ(qv::WaitForProcess(p, 10ms), qv::WaitResult::Ended);
}

TEST(ProcessWait, TimesOutWhileTheProgramRuns) {
  qv::Process p = qv::StartProcess("/bin/sleep 0.3");
  EXPECT_EQ(qv::WaitForProcess(p, 10ms), qv::WaitResult::TimedOut);
  EXPECT_EQ(qv::WaitForProcess(p, 10s), qv::WaitResult::Ended);
}

// Where no pidfd can be had, the wait still sees the end and reaps.
TEST(ProcessWait, WorksWithoutPidfd) {
  char arg0[] = "/bin/sleep";
  char arg1[] = "0.2";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  qv::Process p(pid, -1);
  EXPECT_EQ(qv::WaitForProcess(p, 10ms), qv::WaitResult::TimedOut);
  EXPECT_EQ(qv::WaitForProcess(p, 10s), qv::WaitResult::Ended);
  EXPECT_TRUE(IsReaped(pid));
}

TEST(ProcessStart, ProgramGetsNoStrayDescriptorsAndDefaultSignals) {
  fixtures::TempDir dir;
  // A descriptor of ours without close-on-exec must not reach the program,
  // nor an ignored SIGPIPE (bit 12) or a blocked SIGUSR1 (bit 9).
  const int fd = ::open(dir.path().c_str(), O_RDONLY);
  ASSERT_GE(fd, 3);
  WriteExecutable(dir / "check.sh",
                  "#!/bin/sh\n"
                  "[ \"$(readlink /proc/$$/fd/$1)\" = \"$3\" ] && echo leaked >> \"$2\"\n"
                  "ign=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
                  "blk=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status)\n"
                  "[ $((0x$ign & 0x1000)) -eq 0 ] || echo SIGPIPE ignored >> \"$2\"\n"
                  "[ $((0x$blk & 0x200)) -eq 0 ] || echo SIGUSR1 blocked >> \"$2\"\n"
                  ": >> \"$2\"\n");
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  sigset_t block;
  sigset_t oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &block, &oldMask);
  qv::Process p =
      qv::StartProcess("\"" + dir / "check.sh" + "\" " + std::to_string(fd) + " " +
                       qv::QuoteArgument(dir / "out") + " " + qv::QuoteArgument(dir.path()));
  ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(fd);
  ASSERT_EQ(qv::WaitForProcess(p, 10s), qv::WaitResult::Ended);
  EXPECT_EQ(fixtures::ReadFile(dir / "out"), "");
}

#endif

}  // namespace
