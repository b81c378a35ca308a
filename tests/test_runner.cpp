// The per-map program: its parameter text, starting it and waiting for it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/messageloop.h"
#include "fixtures.h"
#include "programa.h"
#include "recorder.h"
#include "recording.h"

namespace {

using Args = std::vector<std::string>;
using qv::PathStyle;

TEST(ParametrosDelMapa, QuotesEachStemAsOneArgument) {
  const struct {
    PathStyle rule;
    const char* params;
    const char* map;
    const char* want;
    const char* stem;
  } cases[] = {
      {PathStyle::Windows, "-m", "C:\\MAPAS\\hoja1.map",
       "-m \"C:\\MAPAS\\hoja1\" \"C:\\MAPAS\\hoja1.*\"", "C:\\MAPAS\\hoja1"},
      // At a drive root the doubled separator stays in both stems.
      {PathStyle::Windows, "-m", "C:\\\\hoja.map", "-m \"C:\\\\hoja\" \"C:\\\\hoja.*\"",
       "C:\\\\hoja"},
      {PathStyle::Windows, "-m", "D:\\GPS\\a.b.map", "-m \"D:\\GPS\\a\" \"D:\\GPS\\a.*\"",
       "D:\\GPS\\a"},
      // A stem that ends in a backslash: doubled before the closing quote only.
      {PathStyle::Windows, "-m", "C:\\\\.map", "-m \"C:\\\\\\\\\" \"C:\\\\.*\"", "C:\\\\"},
      {PathStyle::Posix, "-m", "/mapas/hoja1.map", "-m \"/mapas/hoja1\" \"/mapas/hoja1.*\"",
       "/mapas/hoja1"},
      {PathStyle::Posix, "", "/m/h.map", " \"/m/h\" \"/m/h.*\"", "/m/h"},
      {PathStyle::Posix, "-m -ex", "/m/a\"b.map", "-m -ex \"/m/a\\\"b\" \"/m/a\\\"b.*\"",
       "/m/a\"b"},
      {PathStyle::Posix, "-m", "/m/barra\\.map", "-m \"/m/barra\\\\\" \"/m/barra\\.*\"",
       "/m/barra\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    const std::string text = ParametrosDelMapa(c.params, c.map, c.rule);
    EXPECT_EQ(text, c.want);
    // Whatever the name, the program gets the user's words and then both stems.
    Args want = qv::SplitArguments(c.params);
    want.push_back(c.stem);
    want.push_back(std::string(c.stem) + ".*");
    EXPECT_EQ(qv::SplitArguments(text), want);
  }
}

// Counts the passes of event handling; terminates after `terminateAfter` passes.
class FakeLoop final : public qv::MessageLoop {
 public:
  void ProcessMessages() override { ++calls; }
  bool Terminated() const override { return terminateAfter > 0 && calls >= terminateAfter; }

  int calls = 0;
  int terminateAfter = 0;
};

#ifdef _WIN32
// An ended program leaves nothing behind once its handle is closed: no
// process of that id, or one that has ended.
bool IsReaped(int pid) {
  const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) {
    return true;
  }
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  ::CloseHandle(h);
  return !running;
}

void SetEnv(const char* name, const char* value) {
  ::_putenv_s(name, value);
}
void UnsetEnv(const char* name) {
  ::_putenv_s(name, "");
}
#else
bool IsReaped(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

void SetEnv(const char* name, const char* value) {
  ::setenv(name, value, 1);
}
void UnsetEnv(const char* name) {
  ::unsetenv(name);
}
#endif

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The per-map program is the recording program (recording.h): it records its
// arguments and its working directory, sleeps when asked to, then leaves a
// mark that it ended. It lives in a folder whose name holds a space and is
// named without quotes.
class Runner : public testing::Test {
 protected:
  void SetUp() override {
    fixtures::MakeDir(dir_ / "mis scripts");
    fixtures::InstallRecorder(program_);
    SetEnv(recorder::kDirVar, record_.dir().c_str());
    UnsetEnv(recorder::kSleepVar);
    qv::SetMessageLoop(&loop_);
  }
  void TearDown() override {
    qv::SetMessageLoop(nullptr);
    UnsetEnv(recorder::kDirVar);
    UnsetEnv(recorder::kSleepVar);
  }

  // The run since the last Forget().
  fixtures::RecordedRun Recorded() const {
    const auto run = record_.Run(1);
    return run ? *run : fixtures::RecordedRun{};
  }
  Args RecordedArgs() const { return Recorded().args; }
  bool Ended() const { return record_.Ended(1); }
  void Forget() const { record_.Forget(); }

  fixtures::TempDir dir_;
  fixtures::WorkingDir cwd_{dir_.path()};
  FakeLoop loop_;
#ifdef _WIN32
  std::string program_ = dir_ / "mis scripts\\graba.exe";
#else
  std::string program_ = dir_ / "mis scripts/graba";
#endif
  fixtures::Recording record_{dir_ / "record"};
};

TEST_F(Runner, EveryStemArrivesAsExactlyOneArgument) {
  const char* names[] = {
      "hoja1",
      "comilla\"doble",
      "con  espacios",
      "$(touch pwned)",
      "`touch pwned2`;|&<>*?'",
      "barra\\inversa",
      "acaba en barra\\",
      "\\\"",
#ifdef _WIN32
      // Windows command lines are Unicode: UTF-8 names only.
      "\xc3\xb1u\xc3\xb1o\xc3\xa9",
      "nueva\nl\xc3\xadnea",
#else
      "\xf1u\xf1o\xe9\xff\x80",
      "nueva\nl\xednea",
#endif
      "\t-m",
  };
#ifdef _WIN32
  const std::string real = dir_.path();
#else
  char real[PATH_MAX];
  ASSERT_NE(::realpath(dir_.path().c_str(), real), nullptr);
#endif
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Forget();
    const std::string map = dir_ / (std::string(name) + ".map");
    const std::string stem = dir_ / name;
    EsperaPrograma(EjecutaPrograma(program_, ParametrosDelMapa("-m", map)));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(RecordedArgs(), (Args{"-m", stem, stem + ".*"}));
    EXPECT_EQ(Recorded().cwd, std::string(real));
  }
  // No shell ever read a name.
  EXPECT_FALSE(Exists(dir_ / "pwned"));
  EXPECT_FALSE(Exists(dir_ / "pwned2"));
}

TEST_F(Runner, CommandLineIsProgramSpaceParameters) {
  // Empty parameters: nothing but the program.
  EsperaPrograma(EjecutaPrograma(program_, ""));
  EXPECT_EQ(RecordedArgs(), Args{});
  // The user's parameters are split as a command line, quotes and all.
  Forget();
  EsperaPrograma(EjecutaPrograma(program_, "-m  \"dos palabras\" a\\b"));
  EXPECT_EQ(RecordedArgs(), (Args{"-m", "dos palabras", "a\\b"}));
  // A program text that the user put in quotes keeps them.
  Forget();
  EsperaPrograma(EjecutaPrograma("\"" + program_ + "\"", "x"));
  EXPECT_EQ(RecordedArgs(), Args{"x"});
}

TEST_F(Runner, ProgramThatCannotStart) {
#ifdef _WIN32
  // A text and garbage under a program's name, a folder, and what names
  // nothing.
  fixtures::WriteFile(dir_ / "plano.exe", "@echo off\r\necho x > ran\r\n");
  fixtures::WriteFile(dir_ / "basura.exe", std::string("MZ\x00\x13\x7f\xfe garbage\n\x01", 16));
  const std::string programs[] = {
      dir_ / "no-existe.exe",
      dir_ / "no-existe",
      dir_ / "plano.exe",
      dir_ / "basura.exe",
      dir_ / "mis scripts\\",
      dir_ / "mis scripts",
      dir_.path(),
      "",
      "$(touch pwned)",
      "\"\"",
  };
  const std::vector<std::string> left = {"basura.exe", "mis scripts", "plano.exe"};
#else
  fixtures::WriteFile(dir_ / "plano.sh", "#!/bin/sh\n: > ran\n");
  ::chmod((dir_ / "plano.sh").c_str(), 0644);
  fixtures::WriteFile(dir_ / "basura", std::string("\x00\x13\x7f\xfe garbage\n\x01", 14));
  ::chmod((dir_ / "basura").c_str(), 0755);
  // Shell commands without a "#!" line are not a program either.
  fixtures::WriteFile(dir_ / "sin-cabecera", "touch pwned\n");
  ::chmod((dir_ / "sin-cabecera").c_str(), 0755);
  const std::string programs[] = {
      dir_ / "no-existe",
      dir_ / "plano.sh",
      dir_ / "basura",
      dir_ / "sin-cabecera",
      dir_ / "mis scripts/",
      dir_.path(),
      "",
      "$(touch pwned)",
      "\"\"",
  };
  const std::vector<std::string> left = {"basura", "mis scripts", "plano.sh", "sin-cabecera"};
#endif
  for (const std::string& programa : programs) {
    SCOPED_TRACE(programa);
    try {
      EjecutaPrograma(programa, "-m");
      ADD_FAILURE() << "started";
    } catch (const qv::Exception& e) {
      EXPECT_EQ(e.Message(), "No se puede iniciar la aplicación");
    }
  }
  EXPECT_EQ(fixtures::ListDir(dir_.path()), left);
}

TEST_F(Runner, ProgramThatEndsAtOnceHandlesNoEvents) {
#ifdef _WIN32
  // A Windows program may take longer than a pass to start (under Wine it
  // does): the wait is on one that has ended already.
  qv::Process p = EjecutaPrograma(program_, "-m");
  ASSERT_EQ(qv::WaitForProcess(p, std::chrono::seconds(30)), qv::WaitResult::Ended);
#else
  qv::Process p = EjecutaPrograma("/bin/true", "-m");
#endif
  const int pid = p.Pid();
  EsperaPrograma(std::move(p));
  EXPECT_EQ(loop_.calls, 0);
  EXPECT_TRUE(IsReaped(pid));
}

TEST_F(Runner, EventsAreHandledWhileTheProgramRuns) {
  SetEnv(recorder::kSleepVar, "0.3");
  qv::Process p = EjecutaPrograma(program_, "");
  const int pid = p.Pid();
  EsperaPrograma(std::move(p));
  EXPECT_TRUE(Ended());
  // A pass about every 100 ms: a few, and no busy loop.
  EXPECT_GE(loop_.calls, 2);
  EXPECT_LE(loop_.calls, 20);
  EXPECT_TRUE(IsReaped(pid));
}

// A close of the window handled in the last pass before the program ends
// asks to terminate by a request that only the next pass takes (here: the
// loop terminates from its second pass on). The wait takes it before it
// returns, so the batch starts no other map.
TEST_F(Runner, ARequestOfTheLastPassIsTakenBeforeTheWaitReturns) {
  SetEnv(recorder::kSleepVar, "0.15");
  loop_.terminateAfter = 2;
  EsperaPrograma(EjecutaPrograma(program_, ""));
  EXPECT_TRUE(loop_.Terminated()) << loop_.calls << " passes";
}

TEST_F(Runner, FailedWaitReturnsAtOnce) {
  EsperaPrograma(qv::Process());
  EXPECT_EQ(loop_.calls, 0);
}

TEST_F(Runner, TerminatingEndsTheWaitAndTheProgramGoesOn) {
#ifdef _WIN32
  SetEnv(recorder::kSleepVar, "1");
  loop_.terminateAfter = 1;
  qv::Process p = EjecutaPrograma(program_, "");
  const HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(p.Pid()));
  ASSERT_NE(h, nullptr);
  EsperaPrograma(std::move(p));
  EXPECT_EQ(loop_.calls, 1);
  EXPECT_EQ(::WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the program must still run";
  EXPECT_FALSE(Ended());
  // It ends on its own.
  ASSERT_EQ(::WaitForSingleObject(h, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  ::CloseHandle(h);
  EXPECT_TRUE(Ended());
#else
  ::setenv(recorder::kSleepVar, "1", 1);
  loop_.terminateAfter = 1;
  qv::Process p = EjecutaPrograma(program_, "");
  const pid_t pid = p.Pid();
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(pidfd, 0);
  EsperaPrograma(std::move(p));
  EXPECT_EQ(loop_.calls, 1);
  pollfd fd{pidfd, POLLIN, 0};
  EXPECT_EQ(::poll(&fd, 1, 0), 0) << "the program must still run";
  EXPECT_FALSE(Ended());

  // Once it has ended, the next start reaps it: no zombie is left.
  ASSERT_EQ(::poll(&fd, 1, 10000), 1);
  ::close(pidfd);
  EXPECT_TRUE(Ended());
  loop_.terminateAfter = 0;
  EsperaPrograma(EjecutaPrograma("/bin/true", ""));
  EXPECT_TRUE(IsReaped(pid));
#endif
}

// The last argument, "<stem>.*", reaches the program as a shell would have
// expanded it, the stem taken literally; the user's parameters are passed
// as they are. On Windows, where programs expand their patterns themselves,
// the pattern is passed as it is too.
TEST_F(Runner, TheStemPatternIsExpandedAndNothingElse) {
  struct Case {
    const char* map;
    const char* params;
    Args want;
  };
  const std::string m = dir_ / "m";
  const std::string sep = fixtures::kPathSeparator;
  fixtures::MakeDir(m);
#ifdef _WIN32
  for (const char* name : {"hoja1.map", "hoja1.png", "hoja10.png", "hoja1"}) {
    fixtures::WriteFile(m + sep + name, "x");
  }
  const Case cases[] = {
      {"hoja1.map",
       "-m *.png \"hoja1.*\"",
       {"-m", "*.png", "hoja1.*", m + "\\hoja1", m + "\\hoja1.*"}},
      {"ido.v2.map", "-m", {"-m", m + "\\ido", m + "\\ido.*"}},
  };
#else
  for (const char* name : {"hoja1.map", "hoja1.png", "hoja1.tar.gz", "hoja10.png", "HOJA1.jpg",
                           "hoja1", ".hoja1.png", "a*b[1]?.map", "axb1c.map", "a*b[1]?.png"}) {
    fixtures::WriteFile(m + sep + name, "x");
  }
  fixtures::MakeDir(m + "/hoja1.d");
  const Case cases[] = {
      {"hoja1.map",
       "-m *.png \"hoja1.*\"",
       {"-m", "*.png", "hoja1.*", m + "/hoja1", m + "/hoja1.d", m + "/hoja1.map", m + "/hoja1.png",
        m + "/hoja1.tar.gz"}},
      {"a*b[1]?.map", "", {m + "/a*b[1]?", m + "/a*b[1]?.map", m + "/a*b[1]?.png"}},
      // Nothing matches (the map has gone): the pattern as it is.
      {"ido.v2.map", "-m", {"-m", m + "/ido", m + "/ido.*"}},
  };
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    Forget();
    const qv::ProgramEnd end = EsperaPrograma(
        EjecutaPrograma(program_, ParametrosDelMapaPorPartes(c.params, m + sep + c.map)));
    ASSERT_TRUE(Ended());
    EXPECT_FALSE(end.Failed());
    EXPECT_EQ(RecordedArgs(), c.want);
  }
  // The text the window shows is the same parameters, the pattern quoted.
#ifdef _WIN32
  EXPECT_EQ(ParametrosDelMapa("-m", "C:\\mapas\\hoja1.map"),
            "-m \"C:\\mapas\\hoja1\" \"C:\\mapas\\hoja1.*\"");
#else
  EXPECT_EQ(ParametrosDelMapa("-m", "/mapas/hoja1.map"), "-m \"/mapas/hoja1\" \"/mapas/hoja1.*\"");
#endif
}

// How the program ended reaches the caller.
TEST_F(Runner, HowTheProgramEnded) {
  using K = qv::ProgramEnd::Kind;
  // The recording program ends with the status, or by the signal, it is asked for.
  const struct {
    const char* name;
    const char* exit;
    const char* signal;
    K kind;
    int value;
    bool failed;
    const char* text;
  } cases[] = {
      {"exit 0", "0", nullptr, K::Exited, 0, false, nullptr},
      {"exit 3", "3", nullptr, K::Exited, 3, true, "el programa terminó con el código 3"},
  // Signals end POSIX programs only.
#ifndef _WIN32
      {"SIGKILL", nullptr, "9", K::Signalled, SIGKILL, true, "el programa terminó por la señal 9"},
      {"SIGTERM", nullptr, "15", K::Signalled, SIGTERM, true,
       "el programa terminó por la señal 15"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::ScopedEnv exitEnv(recorder::kExitVar,
                                      c.exit ? std::optional<std::string>(c.exit) : std::nullopt);
    const fixtures::ScopedEnv signalEnv(
        recorder::kSignalVar, c.signal ? std::optional<std::string>(c.signal) : std::nullopt);
    const qv::ProgramEnd end = EsperaPrograma(EjecutaPrograma(program_, ""));
    EXPECT_EQ(end.kind, c.kind);
    EXPECT_EQ(end.value, c.value);
    EXPECT_EQ(end.Failed(), c.failed);
    if (c.text != nullptr) {
      EXPECT_EQ(FinDelPrograma(end), c.text);
    }
  }
  // A wait that failed, or was left because the application terminates,
  // knows nothing: that is no failure.
  EXPECT_FALSE(EsperaPrograma(qv::Process()).Failed());
  Forget();
  SetEnv(recorder::kSleepVar, "0.5");
  loop_.terminateAfter = 1;
  EXPECT_EQ(EsperaPrograma(EjecutaPrograma(program_, "")).kind, K::Unknown);
  for (int i = 0; i < 500 && !Ended(); ++i) {
    // Let it end before its folder goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace
