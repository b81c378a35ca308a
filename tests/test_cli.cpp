// quelvar-cli from the outside: the built tool is started the way a script
// starts it (fork and exec on Linux, CreateProcessW on Windows, no shell),
// and its output, exit status and the files it leaves are checked.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "recorder.h"
#include "recording.h"
#include "tool.h"

namespace {

using Args = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;
using fixtures::ReadFile;
using fixtures::WithLf;
using fixtures::WriteFile;
using namespace std::chrono_literals;

// No run of the tool in these tests takes more than a few seconds.
constexpr auto kRunTimeout = 30s;

using fixtures::Launch;
using fixtures::Outcome;

// One running quelvar-cli, in a process group of its own (as a shell's job
// is), its standard output and error going to files.
class Tool : public fixtures::StartedProgram {
 public:
  using StartedProgram::StartedProgram;
  // Waits for the tool to end (killing it when it takes too long).
  Outcome Wait() {
    Outcome o = StartedProgram::Wait(kRunTimeout);
    o.out = WithLf(std::move(o.out));
    o.err = WithLf(std::move(o.err));
    return o;
  }
};

// One run of the per-map program, as the recording program (recording.h)
// recorded it. The program lives in a folder whose name holds a space; it
// sleeps when the map is the one named in QUELVAR_RECORD_SLEEP_ON.
using Call = fixtures::RecordedRun;

// Lines joined, each followed by `eol`.
std::string Lines(const std::vector<std::string>& lines, std::string_view eol = "\r\n") {
  std::string text;
  for (const auto& l : lines) {
    text += l;
    text += eol;
  }
  return text;
}

// A small map with `title` and `image` in lines 2 and 3.
std::string Map(const std::string& title, const std::string& image, std::string_view eol = "\r\n") {
  return Lines({"OziExplorer Map Data File Version 2.2", title, image, "1 ,Map Code,",
                "WGS 84,WGS 84,   0.0000,   0.0000,WGS 84", "Reserved 1", "Reserved 2",
                "Magnetic Variation,,,E",
                "Map Projection,Latitude/Longitude,PolyCal,No,AutoCalOnly,No,BSBUseWPX,No",
                "Point01,xy,   152,    98,in, deg,  40, 52.5000,N,   3, 45.0000,W, grid"},
               eol);
}

// The relabelled form of Map(): lines 2 and 3 both `name`, CR LF throughout.
std::string Relabelled(const std::string& name) {
  return Map(name, name);
}

// The first 40 lines (about 3 KB) of the realistic sample map, with `title`
// in line 2, and the same with both lines set to `name`.
std::pair<std::string, std::string> RealisticMap(const std::string& title,
                                                 const std::string& name) {
  const std::string sample = fixtures::SampleMap();
  std::vector<std::string> lines;
  for (std::size_t start = 0; lines.size() < 40;) {
    const std::size_t end = sample.find("\r\n", start);
    lines.push_back(sample.substr(start, end - start));
    start = end + 2;
  }
  lines[1] = title;
  std::string before = Lines(lines);
  lines[1] = lines[2] = name;
  return {before, Lines(lines)};
}

using fixtures::Exists;
using fixtures::RealPath;

// The lines of a text, without their "\n"; an unfinished last line is left out.
std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// The names and bytes of the regular files in `dir` (links followed).
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& name : fixtures::ListDir(dir)) {
    const std::string path = dir + fixtures::kPathSeparator + name;
    if (fixtures::IsRegularFile(path)) {
      files[name] = ReadFile(path);
    }
  }
  return files;
}

// Line 3 as the tool writes it beside an image that the folder spells
// `folderSpelling`: that spelling where names are case-sensitive, so that
// readers find the image (Linux), line 2 itself where they ignore case
// (Windows).
std::string Line3([[maybe_unused]] const std::string& line2,
                  [[maybe_unused]] const std::string& folderSpelling) {
#ifdef _WIN32
  return line2;
#else
  return folderSpelling;
#endif
}

bool IsTempName(const std::string& name) {
  return name.starts_with(".quelvar-") && name.ends_with(".tmp");
}

class Cli : public testing::Test {
 protected:
  void SetUp() override {
    fixtures::MakeDir(config_);
    fixtures::MakeDir(work_ / "mis scripts");
    fixtures::InstallRecorder(recorder_);
    real_ = RealPath(maps_.path());
  }
  void TearDown() override {
    // No name ever reached a shell.
    for (const std::string& dir : {maps_.path(), work_.path(), RealPath(".")}) {
      EXPECT_FALSE(Exists(dir + "/pwned")) << dir;
      EXPECT_FALSE(Exists(dir + "/pwned2")) << dir;
    }
  }

  // Starts the tool with a configuration folder of its own and the recorder's log.
  std::unique_ptr<Tool> Start(Launch launch) {
    launch.env.insert(launch.env.begin(), {{fixtures::kConfigHomeVar, config_},
                                           {fixtures::kStateHomeVariable, work_ / "estado"},
                                           {recorder::kDirVar, log_}});
    launch.args.insert(launch.args.begin(), fixtures::HostPath(QUELVAR_CLI));
    const std::string base = work_ / ("salida" + std::to_string(++runs_));
    return std::make_unique<Tool>(launch, base + ".out", base + ".err");
  }
  Outcome Run(Launch launch) { return Start(std::move(launch))->Wait(); }
  Outcome Run(Args args) {
    Launch launch;
    launch.args = std::move(args);
    return Run(std::move(launch));
  }

  std::string SettingsFile() const { return config_ + fixtures::kPathSeparator + "Vadelfo.ini"; }
  void WriteSettings(const std::string& text) { WriteFile(SettingsFile(), text); }
  std::string Map(const std::string& name) const { return maps_ / name; }
  // The map stem the program gets: the folder as the system names it.
  std::string Stem(const std::string& name) const {
    return real_ + fixtures::kPathSeparator + name;
  }
  // What the program gets for "<stem>.*": on Linux the stem's files, as a
  // shell expands the pattern (here the map alone); Windows programs expand
  // patterns themselves and get it as it is.
  std::string StemPattern(const std::string& name) const {
#ifdef _WIN32
    return Stem(name) + ".*";
#else
    return Stem(name) + ".map";
#endif
  }

  std::vector<Call> Calls() const {
    return fixtures::Recording(log_).Runs();
  }

  fixtures::TempDir work_;  // configuration, the recorder and its log, the tool's output
  fixtures::TempDir maps_;  // the folder the tool lists
  std::string config_ = work_ / "config";
#ifdef _WIN32
  std::string recorder_ = work_ / "mis scripts\\graba.exe";
#else
  std::string recorder_ = work_ / "mis scripts/graba";
#endif
  std::string log_ = work_ / "llamadas";  // the recorder's record folder
  std::string real_;
  int runs_ = 0;
};

// ---------------------------------------------------------------------------
// Usage and exit status

TEST_F(Cli, BadUsageAndUnreadableFoldersEndWithStatus2AndChangeNothing) {
  const std::string map = ::Map("Hoja vieja", "vieja.bmp");
  WriteFile(Map("hoja.map"), map);
  WriteFile(work_ / "fichero", "no soy una carpeta\n");
  const struct {
    Args args;
    const char* message;  // the message on standard error
  } cases[] = {
      {{}, "quelvar-cli: falta la CARPETA\n"},
      {{"--bogus", maps_.path()}, "quelvar-cli: opción desconocida --bogus\n"},
      {{"-x", maps_.path()}, "quelvar-cli: opción desconocida -x\n"},
      {{"--params", "-m", maps_.path()}, "quelvar-cli: --params va con --program o --settings\n"},
      {{maps_.path(), "--program"}, "quelvar-cli: falta el valor de --program\n"},
      {{maps_.path(), work_.path()}, "quelvar-cli: sobra el argumento "},
      {{"--jobs", "0", maps_.path()}, "quelvar-cli: --jobs va con un número de 1 a 256, no 0\n"},
      {{"--jobs", "257", maps_.path()}, "--jobs va con un número de 1 a 256, no 257\n"},
      {{"--jobs", "4x", maps_.path()}, "--jobs va con un número de 1 a 256, no 4x\n"},
      {{"--jobs", "-3", maps_.path()}, "--jobs va con un número de 1 a 256, no -3\n"},
      {{maps_.path(), "--jobs"}, "quelvar-cli: falta el valor de --jobs\n"},
      {{work_ / "no-existe"}, "File not found"},
      {{work_ / "fichero/debajo"}, "Invalid filename"},
#ifdef _WIN32
      // A file where a folder should be is ERROR_DIRECTORY on Windows.
      {{work_ / "fichero"}, "I/O error 267"},
#else
      {{work_ / "fichero"}, "Invalid filename"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("Hecho"), std::string::npos);
    EXPECT_EQ(ReadFile(Map("hoja.map")), map);
  }
  // A folder that cannot be read is named in the message.
  const Outcome o = Run({work_ / "no-existe"});
  EXPECT_EQ(o.err, "quelvar-cli: " + work_ / "no-existe" + ": File not found\n");
  EXPECT_EQ(Calls().size(), 0u);
}

TEST_F(Cli, HelpAndVersion) {
  const Outcome help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with(
      "Uso: quelvar-cli [--dry-run] [--program PROGRAMA [--params "
      "TEXTO]] [--settings]\n                 [--extensions LISTA] [--jobs N] [--recursive] "
      "[--report FICHERO]\n                 CARPETA\n       quelvar-cli --undo [LOTE]\n       "
      "quelvar-cli --history\n"))
      << help.out;
  for (const char* text :
       {"Reetiqueta", "Opciones:", "--dry-run", "--settings", "Vadelfo.ini", "--extensions",
        "OZFX3", "Estado de salida", "130", "Ejemplo:\n  quelvar-cli ", "--recursive",
        "no se siguen", "--report", "JSON", "--undo", "--history"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(Run({"-h"}).out, help.out);

  const Outcome version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quelvar-cli " QUELVAR_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

// ---------------------------------------------------------------------------
// The batch

// A folder as users have them: LF-only and CR LF maps, upper-case
// extensions, a stem with two dots, images of either case, and things that
// are not listed.
class Folder : public Cli {
 protected:
  struct Entry {
    const char* file;
    std::string bytes;
    const char* image;  // created beside the map, or null
    const char* name;   // what line 2 becomes
    bool imageFound;
    const char* line3 = nullptr;  // what line 3 becomes, when not the same
  };
  void SetUp() override {
    Cli::SetUp();
    for (const auto& e : entries_) {
      WriteFile(Map(e.file), e.bytes);
      if (e.image != nullptr) {
        WriteFile(Map(e.image), "");
      }
    }
    WriteFile(Map(".x.map"), hidden_);
    fixtures::MakeDir(Map("x.map"));
    WriteFile(Map("notas.txt"), "notas\n");
  }

  const std::vector<Entry> entries_ = {
      {"alfa.map", ::Map("Alfa vieja", "alfa.bmp", "\n"), "alfa.jpg", "alfa.JPG", true},
      {"Beta.MAP", ::Map("Beta vieja", "beta.bmp"), "Beta.png", "Beta.PNG", true, "Beta.png"},
      {"delta.v2.map", ::Map("Delta", "delta.v2.bmp"), "delta.ecw", "delta.ECW", true},
      {"gamma.map", ::Map("Gamma", "gamma.bmp", "\n"), nullptr, "gamma.TIF", false},
  };
  const std::string hidden_ = ::Map("Oculta", "oculta.bmp");
};

TEST_F(Folder, RelabelsEveryListedMapInListOrder) {
  const Outcome o = Run({maps_.path()});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "Hecho\n");
  std::string want;
  for (const auto& e : entries_) {
    const std::string line3 = Line3(e.name, e.line3 ? e.line3 : e.name);
    want += std::string(e.file) + "\t" + e.name + (line3 != e.name ? "\t" + line3 : "") + "\n";
    EXPECT_EQ(ReadFile(Map(e.file)), ::Map(e.name, line3)) << e.file;
  }
  EXPECT_EQ(o.out, want);
  EXPECT_EQ(ReadFile(Map(".x.map")), hidden_);
  EXPECT_EQ(ReadFile(Map("notas.txt")), "notas\n");
  EXPECT_EQ(fixtures::ListDir(Map("x.map")), std::vector<std::string>{});
  // Nothing but the maps' own files is left.
  for (const auto& name : fixtures::ListDir(maps_.path())) {
    EXPECT_FALSE(IsTempName(name)) << name;
  }
  EXPECT_EQ(Calls().size(), 0u);  // no program without --program
}

TEST_F(Folder, DryRunChangesNothingAndRunsNothing) {
  WriteSettings("[Programa]\nPrograma=" + recorder_ + "\nParametros=-m\nActivo=1\n");
  const auto before = Contents(maps_.path());
  const auto names = fixtures::ListDir(maps_.path());
  for (const Args& args :
       {Args{"--dry-run", maps_.path()}, Args{"--dry-run", "--program", recorder_, maps_.path()},
        Args{maps_.path(), "--settings", "--dry-run"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "Hecho\n");
    std::string want;
    for (const auto& e : entries_) {
      want += std::string(e.file) + "\t" + e.name + "\t" +
              Line3(e.name, e.line3 ? e.line3 : e.name) + "\t" +
              (e.imageFound ? "imagen encontrada" : "sin imagen") + "\n";
    }
    EXPECT_EQ(o.out, want);
    EXPECT_EQ(Contents(maps_.path()), before);
    EXPECT_EQ(fixtures::ListDir(maps_.path()), names);
    EXPECT_EQ(Calls().size(), 0u);
  }
}

// ---------------------------------------------------------------------------
// The per-map program

class Program : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    Reset();
  }
  // Three maps not yet relabelled, and no program run yet.
  void Reset() {
    for (const char* stem : {"hoja1", "hoja2", "hoja3"}) {
      WriteFile(Map(std::string(stem) + ".map"), ::Map("Vieja", "vieja.bmp"));
    }
    fixtures::Recording(log_).Forget();
  }
  // Per map, in list order: the parameters, then the stem bare and with ".*",
  // the listed folder as the working directory; every run finished.
  void ExpectCalls(const Args& params) const {
    const std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string stem = Stem("hoja" + std::to_string(i + 1));
      Args want = params;
      want.push_back(stem);
      want.push_back(StemPattern("hoja" + std::to_string(i + 1)));
      EXPECT_EQ(calls[i].args, want);
      EXPECT_EQ(calls[i].cwd, real_);
      EXPECT_TRUE(calls[i].ended);
    }
  }
  void ExpectAllRelabelled(const Outcome& o) const {
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "Hecho\n");
    EXPECT_EQ(o.out, "hoja1.map\thoja1.TIF\nhoja2.map\thoja2.TIF\nhoja3.map\thoja3.TIF\n");
    for (const char* stem : {"hoja1", "hoja2", "hoja3"}) {
      EXPECT_EQ(ReadFile(Map(std::string(stem) + ".map")), Relabelled(std::string(stem) + ".TIF"));
    }
  }
};

TEST_F(Program, RunsOncePerMapWithTheParametersAndBothStems) {
  const struct {
    Args options;
    Args params;
  } cases[] = {
      {{"--program", recorder_, "--params", "-m  \"dos palabras\" a\\b"},
       {"-m", "dos palabras", "a\\b"}},
      {{"--program", recorder_}, {}},
      // A program path with a space may be given in double quotes too.
      {{"--params", "-r", "--program", "\"" + recorder_ + "\""}, {"-r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    Reset();
    Args args = c.options;
    args.push_back(maps_.path());
    ExpectAllRelabelled(Run(args));
    ExpectCalls(c.params);
  }
}

TEST_F(Program, SettingsFileAsTheWindowWouldShowIt) {
  const std::string ini =
      "; ajustes de la ventana\n[Otra]\nPrograma=/no/este\n[Programa]\nPrograma=" + recorder_ +
      "\nParametros=-s \"de los ajustes\"\nActivo=1\n";
  const struct {
    const char* what;
    std::string settings;  // Vadelfo.ini, or empty for none
    Args options;
    std::optional<Args> params;  // nothing when no program runs
  } cases[] = {
      {"settings", ini, {"--settings"}, Args{"-s", "de los ajustes"}},
      {"explicit parameters win", ini, {"--settings", "--params", "-x"}, Args{"-x"}},
      {"explicit program wins",
       "[Programa]\nPrograma=/no/existe\nParametros=-m\nActivo=1\n",
       {"--settings", "--program", recorder_, "--params", "-p"},
       Args{"-p"}},
      {"an explicit program runs even when the switch is off",
       "[Programa]\nPrograma=/no/existe\nParametros=-m\nActivo=0\n",
       {"--program", recorder_, "--settings", "--params", "-p"},
       Args{"-p"}},
      {"switch off",
       "[Programa]\nPrograma=" + recorder_ + "\nParametros=-m\nActivo=0\n",
       {"--settings"},
       std::nullopt},
      {"no settings file: the defaults, switch off", "", {"--settings"}, std::nullopt},
      {"settings not asked for", ini, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    fixtures::RemoveFile(SettingsFile());
    if (!c.settings.empty()) {
      WriteSettings(c.settings);
    }
    Args args = c.options;
    args.push_back(maps_.path());
    ExpectAllRelabelled(Run(args));
    if (c.params) {
      ExpectCalls(*c.params);
    } else {
      EXPECT_EQ(Calls().size(), 0u);
    }
    // The tool only reads the settings file.
    if (!c.settings.empty()) {
      EXPECT_EQ(ReadFile(SettingsFile()), c.settings);
    }
  }
}

TEST_F(Program, ThatCannotStartEndsTheBatchAfterTheFirstMap) {
  // A file that is no program: a script without execute permission on Linux,
  // a text under a program's name on Windows.
#ifdef _WIN32
  const std::string notAProgram = work_ / "no-es-programa.exe";
#else
  const std::string notAProgram = work_ / "sin-permiso.sh";
#endif
#ifdef _WIN32
  // Plain text: no executable header (Wine would run a "#!" script itself).
  WriteFile(notAProgram, "esto no es un programa\r\n");
#else
  WriteFile(notAProgram, "#!/bin/sh\n: > \"$QUELVAR_RECORD_DIR\"\n");
#endif
  fixtures::SetReadOnly(notAProgram, false);
  for (const std::string& program :
       {work_ / "no-existe", notAProgram, std::string("$(touch pwned)")}) {
    SCOPED_TRACE(program);
    Reset();
    const Outcome o = Run({"--program", program, maps_.path()});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "hoja1.map\thoja1.TIF\n");
    EXPECT_NE(o.err.find("No se puede iniciar la aplicación"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("Hecho"), std::string::npos);
    EXPECT_EQ(o.err.find("Cancelado"), std::string::npos);
    EXPECT_EQ(ReadFile(Map("hoja1.map")), Relabelled("hoja1.TIF"));
    EXPECT_EQ(ReadFile(Map("hoja2.map")), ::Map("Vieja", "vieja.bmp"));
    EXPECT_EQ(ReadFile(Map("hoja3.map")), ::Map("Vieja", "vieja.bmp"));
    EXPECT_FALSE(Exists(log_));
  }
}

// ---------------------------------------------------------------------------
// Stopping

TEST_F(Cli, StopFinishesTheMapInProgressAndItsProgram) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals; the console's Ctrl-Break on Windows: "
                  "CliOnWindows.CtrlBreakFinishesTheMapInProgressAndStops";
#else
  const struct {
    const char* what;
    int signal;
    bool toGroup;
  } cases[] = {
      {"SIGTERM to the tool", SIGTERM, false},
      {"Ctrl-C: SIGINT to the tool's process group", SIGINT, true},
  };
  const std::string old = ::Map("Vieja", "vieja.bmp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::Recording(log_).Forget();
    for (int i = 1; i <= 5; ++i) {
      WriteFile(Map("hoja" + std::to_string(i) + ".map"), old);
    }
    auto tool = Start({{"--program", recorder_, maps_.path()},
                       {{recorder::kSleepOnVar, "hoja2"}, {recorder::kSleepVar, "1"}},
                       {}});
    // Wait until the program of map 2 has started.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Calls().size() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(Calls().size(), 2u);
    c.toGroup ? tool->SignalGroup(c.signal) : tool->Signal(c.signal);
    const Outcome o = tool->Wait();

    EXPECT_EQ(o.status, 130);
    EXPECT_EQ(o.out, "hoja1.map\thoja1.TIF\nhoja2.map\thoja2.TIF\n");
    EXPECT_EQ(o.err, "Cancelado\n");
    const std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].ended);
    EXPECT_TRUE(calls[1].ended) << "the program of map 2 was cut off";
    EXPECT_EQ(calls[1].args, (Args{Stem("hoja2"), Stem("hoja2") + ".map"}));
    EXPECT_EQ(ReadFile(Map("hoja1.map")), Relabelled("hoja1.TIF"));
    EXPECT_EQ(ReadFile(Map("hoja2.map")), Relabelled("hoja2.TIF"));
    for (int i = 3; i <= 5; ++i) {
      EXPECT_EQ(ReadFile(Map("hoja" + std::to_string(i) + ".map")), old) << i;
    }
  }
#endif
}

// Many maps in flight: whatever the number of maps prepared at once, the
// lines, the messages of the failed maps (each named, the batch going on) and
// the bytes are those of one map at a time.
TEST_F(Cli, JobsChangeNeitherTheOrderNorTheOutcome) {
  constexpr int kMaps = 300;
  const std::set<int> readOnly = {3, 150, 299};
  std::vector<std::string> names, before, after;
  std::string expectedOut, expectedErr;
  for (int i = 0; i < kMaps; ++i) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "hoja%03d", i);
    names.push_back(std::string(stem) + ".map");
    const std::string image = std::string(stem) + (i % 4 == 0 ? ".JPG" : ".TIF");
    auto [old, relabelled] = RealisticMap("Hoja vieja " + std::to_string(i), image);
    before.push_back(std::move(old));
    after.push_back(readOnly.count(i) ? before.back() : std::move(relabelled));
    if (readOnly.count(i)) {
      expectedErr += "quelvar-cli: " + Map(names[i]) + ": File access denied\n";
    } else {
      expectedOut += names[i] + "\t" + image + "\n";
    }
  }
  expectedErr += "Hecho\n";
  for (const char* jobs : {"1", "4", "64"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    for (int i = 0; i < kMaps; ++i) {
      WriteFile(Map(names[i]), before[i]);
      if (i % 4 == 0) {
        WriteFile(Map(names[i].substr(0, 7) + ".jpg"), "");
      }
      fixtures::SetReadOnly(Map(names[i]), readOnly.count(i) != 0);
    }
    const Outcome o = Run({"--jobs", jobs, maps_.path()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, expectedOut);
    EXPECT_EQ(o.err, expectedErr);
    for (int i = 0; i < kMaps; ++i) {
      ASSERT_EQ(ReadFile(Map(names[i])), after[i]) << names[i];
    }
    for (const auto& name : fixtures::ListDir(maps_.path())) {
      EXPECT_FALSE(IsTempName(name)) << name;
    }
  }
}

// The most maps in flight that --jobs allows keep their descriptors well
// within the open-file limit most systems give (1,024): at most 256 maps in
// flight or committed with their descriptors still to be closed, two
// descriptors each, and the tool's own few. A backlog of closes (a slow file
// system, a busy machine) must not add to them: the limit here leaves no room
// for it.
TEST_F(Cli, TheMostJobsStayWithinTheUsualLimitOfOpenFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "a limit of open descriptors (ulimit -n) is a POSIX resource limit";
#else
  constexpr int kMaps = 1500;
  const auto [old, relabelled] = RealisticMap("Hoja vieja", "hoja.TIF");
  for (int i = 0; i < kMaps; ++i) {
    WriteFile(Map("hoja" + std::to_string(i) + ".map"), old);
  }
  const std::string err = work_ / "limite.err";
  const std::string command = "ulimit -n 600 && exec '" QUELVAR_CLI "' --jobs 256 '" +
                              maps_.path() + "' > /dev/null 2> '" + err + "'";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  EXPECT_EQ(ReadFile(err), "Hecho\n");
  for (int i = 0; i < kMaps; ++i) {
    const std::string stem = "hoja" + std::to_string(i);
    ASSERT_EQ(fixtures::LineOfText(ReadFile(Map(stem + ".map")), 2), stem + ".TIF") << stem;
  }
#endif
}

// Ctrl-C in a batch without a program: the maps in flight are finished and
// printed, in list order; no map after them is touched.
TEST_F(Cli, StopWithoutAProgramFinishesTheMapsInFlightOnly) {
  constexpr int kMaps = 3000;
  std::vector<std::string> names, before, after;
  for (int i = 0; i < kMaps; ++i) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "hoja%04d", i);
    names.push_back(std::string(stem) + ".map");
    auto [old, relabelled] = RealisticMap("Hoja vieja", std::string(stem) + ".TIF");
    before.push_back(std::move(old));
    after.push_back(std::move(relabelled));
    WriteFile(Map(names[i]), before[i]);
  }
  Launch launch;
  launch.args = {"--jobs", "4", maps_.path()};
#ifdef _WIN32
  launch.console = true;  // Ctrl-Break goes to a console's programs
#endif
  auto tool = Start(std::move(launch));
  const std::string out = work_ / ("salida" + std::to_string(runs_) + ".out");
  // Wait for the first lines, then stop the batch as a terminal's Ctrl-C does.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (ReadFile(out).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
#ifdef _WIN32
  if (!tool->SendCtrlBreak()) {
    GTEST_SKIP() << "the console of the tool cannot be joined to send it Ctrl-Break (Wine 8 "
                    "refuses AttachConsole)";
  }
#else
  tool->SignalGroup(SIGINT);
#endif
  const Outcome o = tool->Wait();
  const std::vector<std::string> lines = OutputLines(o.out);
  if (lines.size() == static_cast<std::size_t>(kMaps)) {
    GTEST_SKIP() << "the batch ended before the stop reached it";
  }
  EXPECT_EQ(o.status, 130);
  EXPECT_EQ(o.err, "Cancelado\n");
  ASSERT_FALSE(lines.empty());
  for (int i = 0; i < kMaps; ++i) {
    const bool done = static_cast<std::size_t>(i) < lines.size();
    if (done) {
      EXPECT_EQ(lines[i], names[i] + "\t" + names[i].substr(0, 8) + ".TIF");
    }
    ASSERT_EQ(ReadFile(Map(names[i])), done ? after[i] : before[i]) << names[i];
  }
  for (const auto& name : fixtures::ListDir(maps_.path())) {
    EXPECT_FALSE(IsTempName(name)) << name;
  }
}

// ---------------------------------------------------------------------------
// Faults

// SIGKILL at random moments of batches of 200 maps: no map is ever torn, and
// what a killed run leaves behind never passes for a map.
TEST_F(Cli, KilledAtAnyMomentNoMapIsLost) {
  constexpr int kMaps = 200;
  constexpr int kKills = 50;
  constexpr int kRecoverEvery = 10;  // a full run after every tenth kill
  std::vector<std::string> names, before, after;
  std::string fullOutput;
  for (int i = 0; i < kMaps; ++i) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "hoja%03d", i);
    names.push_back(std::string(stem) + ".map");
    auto [old, relabelled] =
        RealisticMap("Hoja vieja " + std::to_string(i), std::string(stem) + ".TIF");
    before.push_back(std::move(old));
    after.push_back(std::move(relabelled));
    fullOutput += names.back() + "\t" + stem + ".TIF\n";
  }
  // What an earlier crash left: part of a map's new contents. It is never
  // taken for a map, and the first run removes it.
  const std::string leftover = ".quelvar-Ab12Cd.hoja000.map.tmp";
  WriteFile(Map(leftover), after[0].substr(0, 1000));
  auto reset = [&] {
    for (int i = 0; i < kMaps; ++i) {
      if (ReadFile(Map(names[i])) != before[i]) {
        WriteFile(Map(names[i]), before[i]);
      }
    }
  };
  auto runToTheEnd = [&] {
    const Outcome o = Run({maps_.path()});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "Hecho\n");
    EXPECT_EQ(o.out, fullOutput);  // the maps, and nothing else, in list order
    for (int i = 0; i < kMaps; ++i) {
      ASSERT_EQ(ReadFile(Map(names[i])), after[i]) << names[i];
    }
  };

  for (int i = 0; i < kMaps; ++i) {
    WriteFile(Map(names[i]), before[i]);
  }
  // Kill within the first half of the time a whole batch takes here (the
  // faster of two, as the first also meets cold caches), at most 60 ms after
  // the start.
  const auto timedBatch = [&] {
    const auto start = std::chrono::steady_clock::now();
    runToTheEnd();
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    reset();
    return took.count();
  };
  const long long first = timedBatch();
  const long long window = std::min<long long>({60000, first / 2, timedBatch() / 2});

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> delay(0, window);
  int killedMidway = 0;
  for (int kill = 1; kill <= kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    auto tool = Start({{maps_.path()}, {}, {}});
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    tool->Kill();
    const Outcome o = tool->Wait();
    int relabelled = 0;
    for (int i = 0; i < kMaps; ++i) {
      const std::string bytes = ReadFile(Map(names[i]));
      ASSERT_TRUE(bytes == before[i] || bytes == after[i]) << names[i] << " is torn";
      relabelled += bytes == after[i] ? 1 : 0;
    }
    // Every line the killed run wrote names a map it had relabelled, in order.
    const std::vector<std::string> lines = OutputLines(o.out);
    ASSERT_LE(lines.size(), static_cast<std::size_t>(kMaps));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i], names[i] + "\t" + names[i].substr(0, 7) + ".TIF");
      EXPECT_EQ(ReadFile(Map(names[i])), after[i]);
    }
    if (o.killed && relabelled < kMaps) {
      ++killedMidway;
    }
    if (kill % kRecoverEvery == 0) {
      runToTheEnd();  // the next run takes no leftover for a map, and succeeds
      reset();
    }
  }
  // The next run that listed the folder removed what no instance was writing.
  EXPECT_FALSE(Exists(Map(leftover)));
  int leftovers = 0;
  for (const auto& name : fixtures::ListDir(maps_.path())) {
    leftovers += IsTempName(name) ? 1 : 0;
  }
  RecordProperty("killed_midway", killedMidway);
  RecordProperty("leftover_temp_files", leftovers);
  EXPECT_GE(killedMidway, kKills / 2) << "most kills should land inside a batch";
}

// A reader that goes away after the first line (`quelvar-cli CARPETA |
// head -1`) stops the batch as Ctrl-C does: the maps in flight are finished,
// none is left half-staged beside its map, and the status is 141, as for a
// tool that the closed pipe ended.
TEST_F(Cli, AClosedOutputStopsTheBatchAndLeavesNoTemporaryFile) {
#ifdef _WIN32
  GTEST_SKIP() << "a shell's pipeline into head: Linux";
#else
  constexpr int kMaps = 2000;
  std::vector<std::string> before, after;
  for (int i = 0; i < kMaps; ++i) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "hoja%04d", i);
    auto [old, relabelled] = RealisticMap("Hoja vieja", std::string(stem) + ".TIF");
    WriteFile(Map(std::string(stem) + ".map"), old);
    before.push_back(std::move(old));
    after.push_back(std::move(relabelled));
  }
  for (const char* jobs : {"16", "1"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    for (int i = 0; i < kMaps; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "hoja%04d.map", i);
      WriteFile(Map(name), before[i]);
    }
    Launch launch;
    // The tool's own status, after head has read one line and gone.
    launch.args = {"--jobs", jobs, maps_.path()};
    launch.args.insert(launch.args.begin(), fixtures::HostPath(QUELVAR_CLI));
    const std::string pipeline =
        "\"$@\" | head -n 1 > /dev/null; s=(\"${PIPESTATUS[@]}\"); echo \"estado ${s[0]}\" >&2";
    launch.args.insert(launch.args.begin(), {"/bin/bash", "-c", pipeline, "bash"});
    const std::string base = work_ / (std::string("tuberia") + jobs);
    launch.env = {{fixtures::kConfigHomeVar, config_},
                  {fixtures::kStateHomeVariable, work_ / "estado"}};
    Tool tool(launch, base + ".out", base + ".err");
    const Outcome o = tool.Wait();
    EXPECT_NE(o.err.find("quelvar-cli: la salida estándar se ha cerrado; se para el lote\n"),
              std::string::npos)
        << o.err;
    EXPECT_TRUE(o.err.ends_with("estado 141\n")) << o.err;
    int relabelled = 0;
    for (int i = 0; i < kMaps; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "hoja%04d.map", i);
      const std::string bytes = ReadFile(Map(name));
      ASSERT_TRUE(bytes == before[i] || bytes == after[i]) << name;
      relabelled += bytes == after[i] ? 1 : 0;
    }
    EXPECT_LT(relabelled, kMaps) << "the batch stopped before its end";
    for (const auto& name : fixtures::ListDir(maps_.path())) {
      EXPECT_FALSE(IsTempName(name)) << name;
    }
  }
#endif
}

TEST_F(Cli, FullDiskKeepsTheMapInErrorAndGoesOn) {
#ifdef _WIN32
  GTEST_SKIP() << "a file-size limit for one program (RLIMIT_FSIZE) is POSIX only";
#else
  constexpr rlim_t kLimit = 32 * 1024;
  std::vector<std::string> big = {"OziExplorer Map Data File Version 2.2", "Grande", "g.bmp"};
  while (big.size() < 2000) {
    big.push_back("Point" + std::to_string(big.size()) +
                  ",xy,   152,    98,in, deg,  40, 52.5000,N,   3, 45.0000,W, grid");
  }
  const std::string grande = Lines(big);
  ASSERT_GT(grande.size(), 3 * kLimit);
  WriteFile(Map("a.map"), ::Map("A", "a.bmp"));
  WriteFile(Map("grande.map"), grande);
  WriteFile(Map("z.map"), ::Map("Z", "z.bmp"));
  const auto names = fixtures::ListDir(maps_.path());

  const Outcome o = Run({{maps_.path()}, {}, kLimit});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "a.map\ta.TIF\nz.map\tz.TIF\n");
  EXPECT_EQ(o.err, "quelvar-cli: " + Stem("grande.map") + ": I/O error 112\nHecho\n");
  EXPECT_EQ(ReadFile(Map("grande.map")), grande);
  EXPECT_EQ(ReadFile(Map("a.map")), Relabelled("a.TIF"));
  EXPECT_EQ(ReadFile(Map("z.map")), Relabelled("z.TIF"));
  EXPECT_EQ(fixtures::ListDir(maps_.path()), names);  // no temporary file left
#endif
}

// ---------------------------------------------------------------------------
// Hostile names and contents

TEST_F(Cli, HostileNamesAreRelabelledAndReachTheProgramAsOneArgumentEach) {
  const struct {
    std::string file;
    const char* image;
    std::string name;  // lines 2 and 3
    std::string line;  // the line on standard output
  } cases[] = {
#ifdef _WIN32
      // What a Windows name may hold: what cmd.exe would expand or split, and
      // letters beyond ASCII (the image found whatever its case).
      {"$(touch pwned).map", nullptr, "$(touch pwned).TIF",
       "$(touch pwned).map\t$(touch pwned).TIF"},
      {"`touch pwned2`; 'x' & y.map", nullptr, "`touch pwned2`; 'x' & y.TIF",
       "`touch pwned2`; 'x' & y.map\t`touch pwned2`; 'x' & y.TIF"},
      {"%PATH% ^& !x! (1).map", nullptr, "%PATH% ^& !x! (1).TIF",
       "%PATH% ^& !x! (1).map\t%PATH% ^& !x! (1).TIF"},
      // (The map holds the name in the system's code page, 1252 here; both
      // lines alike, as Windows names ignore case.)
      {"\xc3\xb1u\xc3\xb1o \xc3\xa9.map", "\xc3\xb1u\xc3\xb1o \xc3\xa9.Png", "\xf1u\xf1o \xe9.PNG",
       "\xc3\xb1u\xc3\xb1o \xc3\xa9.map\t\xc3\xb1u\xc3\xb1o \xc3\xa9.PNG"},
#else
      {"comilla\"doble.map", "comilla\"doble.jpg", "comilla\"doble.JPG",
       "\"comilla\\\"doble.map\"\t\"comilla\\\"doble.JPG\""},
      {"barra\\inversa.map", nullptr, "barra\\inversa.TIF",
       "\"barra\\\\inversa.map\"\t\"barra\\\\inversa.TIF\""},
      {"acaba en barra\\.map", nullptr, "acaba en barra\\.TIF",
       "\"acaba en barra\\\\.map\"\t\"acaba en barra\\\\.TIF\""},
      {"$(touch pwned).map", nullptr, "$(touch pwned).TIF",
       "$(touch pwned).map\t$(touch pwned).TIF"},
      {"`touch pwned2`; 'x' & y.map", nullptr, "`touch pwned2`; 'x' & y.TIF",
       "`touch pwned2`; 'x' & y.map\t`touch pwned2`; 'x' & y.TIF"},
      {"nueva\nl\xednea.map", nullptr, "nueva\nl\xednea.TIF",
       "\"nueva\\nl\xednea.map\"\t\"nueva\\nl\xednea.TIF\""},
      // Line 3 names the image as the folder holds it: a reader would not find
      // it under the upper-case extension.
      {"\xf1u\xf1o\xe9\xff\x80.map", "\xf1u\xf1o\xe9\xff\x80.Png", "\xf1u\xf1o\xe9\xff\x80.PNG",
       "\xf1u\xf1o\xe9\xff\x80.map\t\xf1u\xf1o\xe9\xff\x80.PNG\t\xf1u\xf1o\xe9\xff\x80.Png"},
      {"\t-m.map", nullptr, "\t-m.TIF", "\"\\t-m.map\"\t\"\\t-m.TIF\""},
#endif
  };
  for (const auto& c : cases) {
    WriteFile(Map(c.file), ::Map("Vieja", "vieja.bmp"));
    if (c.image != nullptr) {
      WriteFile(Map(c.image), "");
    }
  }
  const Outcome o = Run({"--program", recorder_, "--params", "-m", maps_.path()});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "Hecho\n");
  std::vector<std::string> lines = OutputLines(o.out);
  std::vector<Args> calls;
  for (const Call& call : Calls()) {
    EXPECT_EQ(call.cwd, real_);
    EXPECT_TRUE(call.ended);
    calls.push_back(call.args);
  }
  std::vector<std::string> wantLines;
  std::vector<Args> wantCalls;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(
        ReadFile(Map(c.file)),
        ::Map(c.name, Line3(c.name, c.image != nullptr && std::string(c.image).ends_with(".Png")
                                        ? std::string(c.image)
                                        : c.name)));
    wantLines.push_back(c.line);
    const std::string stem = Stem(c.file.substr(0, c.file.size() - 4));
    Args call = {"-m", stem};
#ifdef _WIN32
    call.push_back(stem + ".*");  // expanded by the program itself
    wantCalls.push_back(call);
    continue;
#endif
    // "<stem>.*" reaches the program as the stem's files, sorted.
    std::vector<std::string> files = {stem + ".map"};
    if (c.image != nullptr) {
      files.push_back(Stem(c.image));
    }
    std::sort(files.begin(), files.end());
    call.insert(call.end(), files.begin(), files.end());
    wantCalls.push_back(call);
  }
  // The list order of such names is the listing's business; compare as sets.
  std::sort(lines.begin(), lines.end());
  std::sort(wantLines.begin(), wantLines.end());
  std::sort(calls.begin(), calls.end());
  std::sort(wantCalls.begin(), wantCalls.end());
  EXPECT_EQ(lines, wantLines);
  EXPECT_EQ(calls, wantCalls);
}

TEST_F(Cli, FilesThatAreNoPlainMapGetTheirOwnOutcome) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links, and names with control characters, which Windows does not "
                  "allow (binary and read-only maps on Windows: DryRunTellsWhatTheRunDoes)";
#else
  const std::string old = ::Map("Vieja", "vieja.bmp");
  std::string mapsforge = "mapsforge binary OSM";
  mapsforge.append(4096, '\0');
  mapsforge += std::string("\x01\x02\r\n\xff", 5);
  fixtures::MakeDir(work_ / "destino");
  const std::string target = work_ / "destino/real.txt";
  WriteFile(target, old);
  ASSERT_EQ(::symlink(target.c_str(), Map("enlace.map").c_str()), 0);
  // A link that leads nowhere is not listed.
  ASSERT_EQ(::symlink((work_ / "no-existe").c_str(), Map("roto.map").c_str()), 0);
  WriteFile(Map("mapsforge.map"), mapsforge);
  WriteFile(Map("\x1b]0;titulo\x07.map"), mapsforge);
  WriteFile(Map("normal.map"), old);
  WriteFile(Map("solo-lectura.map"), old);
  ASSERT_EQ(::chmod(Map("solo-lectura.map").c_str(), 0444), 0);
  WriteFile(Map("solo\nlectura.map"), old);
  ASSERT_EQ(::chmod(Map("solo\nlectura.map").c_str(), 0444), 0);

  const Outcome o = Run({"--program", recorder_, maps_.path()});
  EXPECT_EQ(o.status, 1);
  // The others are relabelled; the link stays a link and its target is rewritten.
  EXPECT_EQ(o.out, "enlace.map\tenlace.TIF\nnormal.map\tnormal.TIF\n");
  EXPECT_EQ(ReadFile(Map("normal.map")), Relabelled("normal.TIF"));
  struct stat st {};
  ASSERT_EQ(::lstat(Map("enlace.map").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  char link[PATH_MAX] = {};
  ASSERT_GT(::readlink(Map("enlace.map").c_str(), link, sizeof link - 1), 0);
  EXPECT_EQ(std::string(link), target);
  EXPECT_EQ(ReadFile(target), Relabelled("enlace.TIF"));
  // The binary file and the read-only maps are reported, one line each, and
  // keep every byte.
  EXPECT_EQ(ReadFile(Map("mapsforge.map")), mapsforge);
  EXPECT_EQ(ReadFile(Map("\x1b]0;titulo\x07.map")), mapsforge);
  EXPECT_EQ(ReadFile(Map("solo-lectura.map")), old);
  EXPECT_EQ(ReadFile(Map("solo\nlectura.map")), old);
  ASSERT_EQ(::stat(Map("solo-lectura.map").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  // Names are written so that a terminal shows them as they are, one line each.
  EXPECT_EQ(o.err,
            "quelvar-cli: El fichero " + Stem("\\033]0;titulo\\007.map") +
                " no es un fichero de texto (contiene bytes nulos); no se ha modificado\n"
                "quelvar-cli: El fichero " +
                Stem("mapsforge.map") +
                " no es un fichero de texto (contiene bytes nulos); no se ha modificado\n"
                "quelvar-cli: \"" +
                Stem("solo\\nlectura.map") +
                "\": File access denied\n"
                "quelvar-cli: " +
                Stem("solo-lectura.map") +
                ": File access denied\n"
                "Hecho\n\nFicheros omitidos, sin tocarlos: 2\n  \"\\033]0;titulo\\007.map\"\n"
                "  mapsforge.map\n");
  // The program runs for the maps that were relabelled, and only for them.
  const std::vector<Call> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (Args{Stem("enlace"), Stem("enlace") + ".map"}));
  EXPECT_EQ(calls[1].args, (Args{Stem("normal"), Stem("normal") + ".map"}));
  for (const auto& name : fixtures::ListDir(maps_.path())) {
    EXPECT_FALSE(IsTempName(name)) << name;
  }
#endif
}

// ---------------------------------------------------------------------------
// Real tools, as the README shows them

// The README's example with Info-ZIP's zip: one archive per map holding the
// map and its image under their bare names, and the originals moved into it.
TEST_F(Cli, ReadmeZipExampleLeavesOneArchivePerMap) {
#ifdef _WIN32
  GTEST_SKIP() << "Info-ZIP zip is a Linux program here: there is no Windows build of it to "
                  "run under Wine";
#else
  const struct {
    const char* map;
    std::vector<std::string> images;
    const char* line3;
  } cases[] = {
      {"hoja1.map", {"hoja1.png"}, "hoja1.PNG"},
      {"hoja2.map", {}, "hoja2.TIF"},
      {"Sierra Norte 0510.map",
       {"Sierra Norte 0510.jpg", "Sierra Norte 0510.ozf2"},
       "Sierra Norte 0510.jpg"},
      {"a*b[1].map", {"a*b[1].TIF"}, "a*b[1].TIF"},
  };
  for (const auto& c : cases) {
    WriteFile(Map(c.map), ::Map("Vieja", "vieja.bmp"));
    for (const auto& image : c.images) {
      WriteFile(Map(image), "imagen " + image);
    }
  }
  WriteFile(Map("axb1.map.txt"), "no es del mapa a*b[1]");
  const Outcome o = Run({"--program", "zip", "--params", "-m -j -q", maps_.path()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "Hecho\n");
  std::vector<std::string> left = {"axb1.map.txt"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    const std::string stem = std::string(c.map).substr(0, std::strlen(c.map) - 4);
    left.push_back(stem + ".zip");
    const std::string out = work_ / ("dentro de " + stem);
    fixtures::MakeDir(out);
    ASSERT_EQ(fixtures::RunQuietly({"unzip", "-q", Map(stem + ".zip"), "-d", out}), 0);
    std::vector<std::string> want = c.images;
    want.push_back(c.map);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(fixtures::ListDir(out), want);  // bare names, no folders
    EXPECT_EQ(fixtures::LineOfText(ReadFile(out + "/" + c.map), 3), c.line3);
    for (const auto& i : c.images) {
      EXPECT_EQ(ReadFile(out + "/" + i), "imagen " + i);
    }
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(fixtures::ListDir(maps_.path()), left);  // the originals were moved
#endif
}

// A program that fails does not stop the batch, but it is reported.
TEST_F(Cli, FailedProgramsAreReportedAndTheStatusIs1) {
  for (int i = 1; i <= 4; ++i) {
    WriteFile(Map("hoja" + std::to_string(i) + ".map"), ::Map("Vieja", "vieja.bmp"));
  }
  // The program of hoja2 exits with 3; that of hoja3 dies: by SIGKILL on
  // Linux, on Windows as a crash ends it (status 0xC0000005, which Windows
  // shells show as a signed number).
#ifdef _WIN32
  const Outcome o = Run({{"--program", recorder_, maps_.path()},
                         {{recorder::kExitOnVar, "hoja2=3;hoja3=3221225477"}},
                         {}});
  const std::string death = "el programa terminó con el código -1073741819";
#else
  const Outcome o = Run({{"--program", recorder_, maps_.path()},
                         {{recorder::kExitOnVar, "hoja2=3"}, {recorder::kSignalOnVar, "hoja3=9"}},
                         {}});
  const std::string death = "el programa terminó por la señal 9";
#endif
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            "hoja1.map\thoja1.TIF\nhoja2.map\thoja2.TIF\nhoja3.map\thoja3.TIF\n"
            "hoja4.map\thoja4.TIF\n");
  EXPECT_EQ(o.err,
            "quelvar-cli: " + Stem("hoja2.map") + ": el programa terminó con el código 3\n" +
                "quelvar-cli: " + Stem("hoja3.map") + ": " + death +
                "\n"
                "Hecho\n\nMapas cuyo programa terminó con error: 2\n  hoja2.map\n  hoja3.map\n");
}

// A folder of every kind of map: the dry run tells, map by map, what the run
// then does, with the same messages, summary and exit status.
TEST_F(Cli, DryRunTellsWhatTheRunDoes) {
  const std::string old = ::Map("Vieja", "vieja.bmp");
  WriteFile(Map("Sierra Norte 0510.map"), old);
  WriteFile(Map("Sierra Norte 0510.png"), "img");
  WriteFile(Map("hoja1.map"), old);
  WriteFile(Map("hoja1.OZF"), "img");
  WriteFile(Map("sin imagen.map"), old);
  const std::string zona = ::Map("Zona 12", "C:\\Ozi\\Zona_12.ozf2");
  WriteFile(Map("Zona_12_ozf.map"), zona);
  WriteFile(Map("Zona_12.ozf2"), "img");
  const std::string binary("mapsforge binary OSM\0\0\0\x2a", 24);
  WriteFile(Map("mapsforge.map"), binary);
  WriteFile(Map("solo-lectura.map"), old);
  fixtures::SetReadOnly(Map("solo-lectura.map"), true);
  WriteFile(Map("Regi\xc3\xb3n.map"), old);
  WriteFile(Map("REGI\xc3\x93N.JPG"), "img");
  const auto before = Contents(maps_.path());

  const Outcome dry = Run({"--dry-run", "--program", recorder_, maps_.path()});
  EXPECT_EQ(Contents(maps_.path()), before);
  EXPECT_EQ(Calls().size(), 0u);
  const Outcome run = Run({"--program", recorder_, maps_.path()});

  const std::string region = Line3("Regi\xc3\xb3n.JPG", "REGI\xc3\x93N.JPG");
  const std::string sierra = Line3("Sierra Norte 0510.PNG", "Sierra Norte 0510.png");
  EXPECT_EQ(dry.out,
            "hoja1.map\thoja1.OZF\thoja1.OZF\timagen encontrada\n"
            "Regi\xc3\xb3n.map\tRegi\xc3\xb3n.JPG\t" +
                region +
                "\timagen encontrada\n"
                "Sierra Norte 0510.map\tSierra Norte 0510.PNG\t" +
                sierra +
                "\timagen encontrada\n"
                "sin imagen.map\tsin imagen.TIF\tsin imagen.TIF\tsin imagen\n");
  const auto third = [](const std::string& line2, const std::string& line3) {
    return line3 == line2 ? std::string() : "\t" + line3;
  };
  EXPECT_EQ(run.out,
            "hoja1.map\thoja1.OZF\n"
            "Regi\xc3\xb3n.map\tRegi\xc3\xb3n.JPG" +
                third("Regi\xc3\xb3n.JPG", region) +
                "\n"
                "Sierra Norte 0510.map\tSierra Norte 0510.PNG" +
                third("Sierra Norte 0510.PNG", sierra) +
                "\n"
                "sin imagen.map\tsin imagen.TIF\n");
  const std::string err =
      "quelvar-cli: El fichero " + Stem("mapsforge.map") +
      " no es un fichero de texto (contiene bytes nulos); no se ha modificado\n"
      "quelvar-cli: " +
      Stem("solo-lectura.map") + ": File access denied\n" +
      "quelvar-cli: " + Stem("Zona_12_ozf.map") +
      ": la línea 3 nombra la imagen Zona_12.ozf2, que existe y no se llama como el mapa; no se "
      "ha modificado\n"
      "Hecho\n\n"
      "Mapas sin modificar porque la línea 3 nombra otra imagen que existe: 1\n"
      "  Zona_12_ozf.map\n\n"
      "Ficheros omitidos, sin tocarlos: 1\n"
      "  mapsforge.map\n";
  EXPECT_EQ(dry.err, err);
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(dry.status, 1);  // the read-only map
  EXPECT_EQ(run.status, 1);

  EXPECT_EQ(ReadFile(Map("Zona_12_ozf.map")), zona);
  EXPECT_EQ(ReadFile(Map("mapsforge.map")), binary);
  EXPECT_EQ(ReadFile(Map("solo-lectura.map")), old);
  EXPECT_EQ(ReadFile(Map("Sierra Norte 0510.map")), ::Map("Sierra Norte 0510.PNG", sierra));
  // The program ran for the relabelled maps only.
  EXPECT_EQ(Calls().size(), 4u);
}

TEST_F(Cli, ExtensionsReplaceTheListForOneRun) {
  WriteFile(Map("hoja.map"), ::Map("Vieja", "vieja.bmp"));
  WriteFile(Map("hoja.tif"), "img");
  WriteFile(Map("hoja.webp"), "img");
  Outcome o = Run({"--extensions", "webp, TIF", "--dry-run", maps_.path()});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "hoja.map\thoja.webp\thoja.webp\timagen encontrada\n");
  o = Run({"--extensions", "JP2,OZFX3", "--dry-run", maps_.path()});
  EXPECT_EQ(o.out, "hoja.map\thoja.JP2\thoja.JP2\tsin imagen\n");
  o = Run({"--extensions", "PNG,,TIF", maps_.path()});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("La lista de extensiones PNG,,TIF no vale"), std::string::npos) << o.err;
  EXPECT_EQ(ReadFile(Map("hoja.map")), ::Map("Vieja", "vieja.bmp"));
}

// Skipped and kept maps are no failure: the status stays 0.
TEST_F(Cli, SkippedAndKeptMapsLeaveTheStatusAt0) {
  WriteFile(Map("a.map"), ::Map("A", "a.bmp"));
  WriteFile(Map("b.map"), std::string("bin\0ario", 8));
  WriteFile(Map("c.map"), ::Map("C", "otra.png"));
  WriteFile(Map("otra.png"), "img");
  WriteFile(Map("d.map"), ::Map("D", "d.bmp"));
  const Outcome o = Run({maps_.path()});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "a.map\ta.TIF\nd.map\td.TIF\n");
  EXPECT_TRUE(
      o.err.ends_with("Hecho\n\n"
                      "Mapas sin modificar porque la línea 3 nombra otra imagen que "
                      "existe: 1\n  c.map\n\n"
                      "Ficheros omitidos, sin tocarlos: 1\n  b.map\n"))
      << o.err;
}

}  // namespace
