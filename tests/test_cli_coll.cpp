// quelvar-cli on whole collections: --recursive over a tree of folders,
// the JSON Lines report read back, and --undo / --history after batches,
// after edits and after a kill.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#ifndef _WIN32
#include <unistd.h>
#endif
#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "recording.h"
#include "tool.h"

namespace {

namespace fs = std::filesystem;
using fixtures::ReadFile;
using fixtures::WriteFile;
using nlohmann::json;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

using fixtures::kPathSeparator;
using fixtures::RealPath;

// The lines of a text, without their "\n".
std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

using fixtures::WithLf;

// A path below `base`, given with "/" between its names, in the system's
// spelling.
std::string Below(const std::string& base, std::string relative) {
#ifdef _WIN32
  std::replace(relative.begin(), relative.end(), '/', '\\');
#endif
  return base + kPathSeparator + relative;
}

// A map: line 1, `title`, `image`, a calibration line, with `eol` line ends.
std::string Map(const std::string& title, const std::string& image, const std::string& eol) {
  return "OziExplorer Map Data File Version 2.2" + eol + title + eol + image + eol +
         "WGS 84,WGS 84,   0.0000,   0.0000,WGS 84" + eol;
}

// Every regular file under `root` (links not followed), by its path from there.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  const fs::path top = fs::u8path(root);
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    if (e.is_regular_file() && !e.is_symlink()) {
      const std::u8string relative = fs::relative(e.path(), top).generic_u8string();
      const std::u8string path = e.path().u8string();
      files[std::string(relative.begin(), relative.end())] =
          ReadFile(std::string(path.begin(), path.end()));
    }
  }
  return files;
}

// A collection of every kind: nested folders, hidden ones, a link to a folder,
// and maps that are relabelled, kept, skipped and refused, with LF, CR,
// CR LF and Ctrl-Z line ends.
class Collection : public testing::Test {
 protected:
  void SetUp() override {
    fixtures::MakeDir(config_);
    fixtures::InstallRecorder(recorder_);
    const std::string r = root_.path();
    for (const char* dir : {"a", "a/b", "a/b/c", "B", ".oculta", "vacia"}) {
      fixtures::MakeDir(r + "/" + dir);
    }
    WriteFile(r + "/hoja1.map", Map("vieja", "vieja.bmp", "\n"));
    WriteFile(r + "/Zona.map", Map("Zona", "D:\\Ozi\\otra.ozf2", "\r\n"));
    WriteFile(r + "/otra.ozf2", "");
    WriteFile(r + "/binario.map", std::string("OziExplorer\0binario\r\n", 22));
    WriteFile(r + "/bloqueado.map", Map("vieja", "vieja.bmp", "\r\n"));
    fixtures::SetReadOnly(r + "/bloqueado.map", true);
    WriteFile(r + "/.oculto.map", Map("oculto", "oculto.bmp", "\r\n"));
    WriteFile(r + "/a/conimagen.map", Map("vieja", "vieja.bmp", "\r"));
    WriteFile(r + "/a/conimagen.png", "");
    WriteFile(r + "/a/b/c/profundo.map",
              Map("vieja", "vieja.bmp", "\r\n") + "\x1a" + "lo que sigue\r\n");
    WriteFile(r + "/B/z.map", Map("z", "z.jpg", "\r\n"));
    WriteFile(r + "/B/z.JPG", "");
    WriteFile(r + "/.oculta/escondido.map", Map("escondido", "e.bmp", "\r\n"));
#ifndef _WIN32
    // A link to a folder, which the walk does not follow.
    ::symlink((r + "/a").c_str(), (r + "/enlace").c_str());
#endif
    before_ = Tree(r);
    real_ = RealPath(r);
  }

  std::unique_ptr<fixtures::StartedProgram> Start(Args args) {
    args.insert(args.begin(), fixtures::HostPath(QUELVAR_CLI));
    const std::string base = work_ / ("salida" + std::to_string(++runs_));
    return std::make_unique<fixtures::StartedProgram>(
        fixtures::Launch{args,
                         {{fixtures::kConfigHomeVar, config_},
                          {fixtures::kStateHomeVariable, work_ / "estado"},
                          {"QUELVAR_RECORD_DIR", log_}},
                         {}},
        base + ".out", base + ".err");
  }
  // The run's output and messages with "\n" line ends.
  fixtures::Outcome Run(Args args) {
    fixtures::Outcome o = Start(std::move(args))->Wait(30s);
    o.out = WithLf(std::move(o.out));
    o.err = WithLf(std::move(o.err));
    return o;
  }
  std::string At(const std::string& relative) const {
    return root_ / relative;
  }

  fixtures::TempDir work_;
  fixtures::TempDir root_;
  std::string config_ = work_ / "config";
#ifdef _WIN32
  std::string recorder_ = work_ / "graba.exe";
#else
  std::string recorder_ = work_ / "graba";
#endif
  std::string log_ = work_ / "llamadas";
  std::map<std::string, std::string> before_;
  std::string real_;
  int runs_ = 0;
};

// The maps in the order the batch takes them, and what happens to each.
const struct {
  const char* map;
  const char* outcome;
  const char* title;  // new line 2 (for relabelled maps)
  const char* image;  // the image found, or nullptr
} kExpected[] = {
    {"binario.map", "omitido", nullptr, nullptr},
    {"bloqueado.map", "fallido", nullptr, nullptr},
    {"hoja1.map", "reetiquetado", "hoja1.TIF", nullptr},
    {"Zona.map", "conservado", nullptr, nullptr},
    {"a/conimagen.map", "reetiquetado", "conimagen.PNG", "conimagen.png"},
    {"a/b/c/profundo.map", "reetiquetado", "profundo.TIF", nullptr},
    {"B/z.map", "reetiquetado", "z.JPG", "z.JPG"},
};

TEST_F(Collection, RecursiveBatchWalksTheTreeAndItsReportSaysWhatHappenedToEveryMap) {
  const std::string report = work_ / "informe.jsonl";
  const fixtures::Outcome o =
      Run({"--recursive", "--report", report, "--program", recorder_, root_.path()});
  EXPECT_EQ(o.status, 1) << o.err;  // the refused map
  EXPECT_EQ(OutputLines(o.out),
            (std::vector<std::string>{"hoja1.map\thoja1.TIF", "a/conimagen.map\tconimagen.PNG",
                                      "a/b/c/profundo.map\tprofundo.TIF", "B/z.map\tz.JPG"}));
  EXPECT_NE(o.err.find(At("bloqueado.map") + ": File access denied"), std::string::npos) << o.err;

  const std::vector<std::string> lines = OutputLines(ReadFile(report));
  ASSERT_EQ(lines.size(), std::size(kExpected));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& e = kExpected[i];
    SCOPED_TRACE(e.map);
    const json j = json::parse(lines[i]);
    EXPECT_EQ(j.at("mapa"), e.map);
    EXPECT_EQ(j.at("resultado"), e.outcome);
    const std::string outcome = e.outcome;
    if (outcome == "reetiquetado") {
      EXPECT_EQ(j.at("antes").at("linea2"), e.map == std::string("B/z.map") ? "z" : "vieja");
      EXPECT_EQ(j.at("despues").at("linea2"), e.title);
      EXPECT_EQ(j.at("despues").at("linea3"), e.title);
      EXPECT_EQ(j.at("imagen_encontrada"), e.image != nullptr);
      EXPECT_EQ(j.at("imagen"), e.image ? json(e.image) : json(nullptr));
      EXPECT_EQ(j.at("programa").at("estado"), 0);
    } else {
      EXPECT_FALSE(j.contains("programa"));
    }
    if (outcome == "conservado") {
      EXPECT_EQ(j.at("antes").at("linea3"), "D:\\Ozi\\otra.ozf2");
      EXPECT_NE(j.at("motivo").get<std::string>().find("otra.ozf2"), std::string::npos);
    }
    if (outcome == "omitido") {
      EXPECT_NE(j.at("motivo").get<std::string>().find("bytes nulos"), std::string::npos);
    }
    if (outcome == "fallido") {
      EXPECT_EQ(j.at("codigo"), 5);
      EXPECT_EQ(j.at("mensaje"), At("bloqueado.map") + ": File access denied");
    }
  }

  // Each map's program ran in the map's own folder.
  const std::vector<fixtures::RecordedRun> runs = fixtures::Recording(log_).Runs();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].cwd, real_);
  EXPECT_EQ(runs[1].cwd, Below(real_, "a"));
  EXPECT_EQ(runs[2].cwd, Below(real_, "a/b/c"));
  EXPECT_EQ(runs[3].cwd, Below(real_, "B"));
#ifdef _WIN32
  EXPECT_EQ(runs[2].args.back(), Below(real_, "a/b/c/profundo.*"));
#else
  EXPECT_EQ(runs[2].args.back(), Below(real_, "a/b/c/profundo.map"));
#endif

  // Hidden files and folders, and the tree behind the link, were left alone.
  const auto after = Tree(root_.path());
  for (const char* untouched :
       {".oculto.map", ".oculta/escondido.map", "Zona.map", "binario.map", "bloqueado.map"}) {
    EXPECT_EQ(after.at(untouched), before_.at(untouched)) << untouched;
  }
}

TEST_F(Collection, ReportOnStandardOutputTakesThePlaceOfTheOutputLines) {
  const fixtures::Outcome o = Run({"--recursive", "--dry-run", "--report", "-", root_.path()});
  EXPECT_EQ(o.status, 1) << o.err;
  const std::vector<std::string> lines = OutputLines(o.out);
  ASSERT_EQ(lines.size(), std::size(kExpected)) << o.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json j = json::parse(lines[i]);
    EXPECT_EQ(j.at("mapa"), kExpected[i].map);
    EXPECT_EQ(j.at("prueba"), true);
  }
  EXPECT_EQ(Tree(root_.path()), before_);  // a dry run changes nothing
  EXPECT_EQ(Run({"--history"}).out, "");
}

TEST_F(Collection, ReportKeepsNamesThatAreNotUtf8AndARefusedReportChangesNothing) {
#ifndef _WIN32
  // Windows names are UTF-16: every one of them has a UTF-8 spelling.
  const std::string name = "Regi\xf3n.map";  // Latin-1
  fixtures::TempDir latin;
  WriteFile(latin / name, Map("vieja", "vieja.bmp", "\r\n"));
  const fixtures::Outcome o = Run({"--report", "-", latin.path()});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> lines = OutputLines(o.out);
  ASSERT_EQ(lines.size(), 1u);
  const json j = json::parse(lines[0]);
  EXPECT_EQ(j.at("mapa_hex"), "52656769f36e2e6d6170");
  EXPECT_EQ(j.at("mapa"), "Regi\xef\xbf\xbdn.map");
  EXPECT_EQ(j.at("despues").at("linea2"), "Regi\xef\xbf\xbdn.TIF");
  EXPECT_EQ(j.at("despues").at("linea2_hex"), "52656769f36e2e544946");
#else
  // The map's lines are in the system's code page (1252 here): the report
  // gives them as text, and their bytes.
  DWORD codePage = 0;
  ::GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                   reinterpret_cast<LPWSTR>(&codePage), 2);
  if (codePage == 1252) {
    fixtures::TempDir spanish;
    WriteFile(spanish / "Regi\xc3\xb3n.map", Map("vieja", "vieja.bmp", "\r\n"));
    const fixtures::Outcome o = Run({"--report", "-", spanish.path()});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> lines = OutputLines(o.out);
    ASSERT_EQ(lines.size(), 1u);
    const json j = json::parse(lines[0]);
    EXPECT_EQ(j.at("mapa"), "Regi\xc3\xb3n.map");
    EXPECT_FALSE(j.contains("mapa_hex"));
    EXPECT_EQ(j.at("despues").at("linea2"), "Regi\xc3\xb3n.TIF");
    EXPECT_EQ(j.at("despues").at("linea2_hex"), "52656769f36e2e544946");
    EXPECT_EQ(j.at("antes").at("linea2"), "vieja");
    EXPECT_FALSE(j.at("antes").contains("linea2_hex"));
  }
#endif

  const fixtures::Outcome refused =
      Run({"--recursive", "--report", work_ / "no-existe/informe.jsonl", root_.path()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "quelvar-cli: " + work_ / "no-existe/informe.jsonl" +
                             ": no se puede escribir el informe\n");
  EXPECT_EQ(Tree(root_.path()), before_);
}

TEST_F(Collection, UndoGivesTheTreeBackLeavesEditedMapsAndCanBeUndone) {
  ASSERT_EQ(Run({"--recursive", root_.path()}).status, 1);
  const auto relabelled = Tree(root_.path());
  ASSERT_NE(relabelled, before_);

  const fixtures::Outcome history = Run({"--history"});
  EXPECT_EQ(history.status, 0);
  const std::vector<std::string> batches = OutputLines(history.out);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_TRUE(batches[0].starts_with("1\t20")) << batches[0];
  EXPECT_TRUE(batches[0].ends_with("\t" + real_ + "\t4 mapas")) << batches[0];

  // Undone: every map as it was, byte for byte.
  fixtures::Outcome undo = Run({"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(OutputLines(undo.out).size(), 4u);
  EXPECT_EQ(Tree(root_.path()), before_);

  EXPECT_TRUE(OutputLines(Run({"--history"}).out).at(0).ends_with("\t4 mapas\tdeshecho"));

  // The undo undone, by its number: the batch's bytes again, but a map
  // edited since stays.
  const std::string edited = Map("mio", "mio.png", "\r\n");
  WriteFile(At("a/conimagen.map"), edited);
  undo = Run({"--undo", "2"});
  EXPECT_EQ(undo.status, 1);
  EXPECT_NE(
      undo.err.find(Below(real_, "a/conimagen.map") + ": ha cambiado desde el lote 2; no se ha "
                                                      "restaurado"),
      std::string::npos)
      << undo.err;
  auto expected = relabelled;
  expected["a/conimagen.map"] = edited;
  EXPECT_EQ(Tree(root_.path()), expected);

  // A batch by its number; one that is not kept is bad usage.
  undo = Run({"--undo", "1"});
  EXPECT_EQ(undo.status, 1);  // the edited map again
  EXPECT_EQ(Tree(root_.path()), [&] {
    auto t = before_;
    t["a/conimagen.map"] = edited;
    return t;
  }());
  undo = Run({"--undo", "99"});
  EXPECT_EQ(undo.status, 2);
  EXPECT_EQ(undo.err, "quelvar-cli: no hay ningún lote 99\n");
  // Every batch undone: a plain undo has nothing left to do.
  undo = Run({"--undo"});
  EXPECT_EQ(undo.status, 2);
  EXPECT_TRUE(undo.err.starts_with("quelvar-cli: no queda ningún lote por deshacer")) << undo.err;
  EXPECT_EQ(Run({"--undo", root_.path()}).status, 2);
  EXPECT_EQ(Run({"--history", "--dry-run"}).status, 2);
}

TEST_F(Collection, UndoAfterAKillInTheMiddleGivesBackWhatTheBatchChanged) {
  const fixtures::Recording recording(log_);
  recording.Hold(true);
  auto tool = Start({"--recursive", "--program", recorder_, root_.path()});
  // The second map with a program (a/conimagen.map) is relabelled; kill the
  // tool while its program runs.
  for (int i = 0; i < 2000 && !recording.Started(2); ++i) {
    if (i == 0 || recording.Started(1)) {
      recording.LetGo(1);
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(recording.Started(2));
  tool->Kill();
  const fixtures::Outcome killed = tool->Wait(30s);
  EXPECT_TRUE(killed.killed);
  recording.Hold(false);
  recording.LetGo(2);
  const auto partly = Tree(root_.path());
  EXPECT_NE(partly.at("a/conimagen.map"), before_.at("a/conimagen.map"));
  EXPECT_EQ(partly.at("B/z.map"), before_.at("B/z.map"));

  const fixtures::Outcome undo = Run({"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(OutputLines(undo.out).size(), 2u) << undo.out;
  EXPECT_EQ(Tree(root_.path()), before_);
}

// An undo cut off at a random moment, killed (SIGKILL) or stopped (SIGINT,
// on Linux): the plain --undo that anyone runs next finishes it, and every
// map ends with its bytes from before the batch; never with the batch's
// bytes again, as when that --undo took the cut-off undo for the batch to
// undo.
TEST_F(Collection, AnUndoKilledOrStoppedIsFinishedByThePlainUndoThatFollows) {
  constexpr int kMaps = 300;
  constexpr int kRuns = 20;
  const std::string folder = work_ / "muchos";
  fixtures::MakeDir(folder);
  std::vector<std::string> names, before;
  for (int i = 0; i < kMaps; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "hoja%03d.map", i);
    names.push_back(folder + kPathSeparator + name);
    before.push_back(Map("Hoja vieja " + std::to_string(i), "vieja.bmp", "\r\n"));
    WriteFile(names.back(), before.back());
  }
  const auto allBefore = [&] {
    for (int i = 0; i < kMaps; ++i) {
      if (ReadFile(names[i]) != before[i]) {
        return false;
      }
    }
    return true;
  };
  ASSERT_EQ(Run({folder}).status, 0);
  std::vector<std::string> after;
  for (const auto& name : names) {
    after.push_back(ReadFile(name));
  }
  // Cut within the first half of the time a whole undo takes here.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run({"--undo"}).status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(allBefore());

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> delay(0, whole.count() / 2);
#ifdef _WIN32
  const std::vector<const char*> cuts = {"killed"};  // no signals to send on Windows
#else
  const std::vector<const char*> cuts = {"killed", "stopped"};
#endif
  int finished = 0;
  for (const char* cut : cuts) {
    for (int run = 1; run <= kRuns; ++run) {
      SCOPED_TRACE(std::string(cut) + " undo " + std::to_string(run));
      ASSERT_EQ(Run({folder}).status, 0);  // the batch to undo
      auto undo = Start({"--undo"});
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
#ifndef _WIN32
      if (std::string(cut) == "stopped") {
        undo->Signal(SIGINT);
      } else
#endif
      {
        undo->Kill();
      }
      const fixtures::Outcome o = undo->Wait(60s);
      for (int i = 0; i < kMaps; ++i) {
        const std::string bytes = ReadFile(names[i]);
        ASSERT_TRUE(bytes == before[i] || bytes == after[i]) << names[i] << " is torn";
      }
      const fixtures::Outcome next = Run({"--undo"});
      ASSERT_TRUE(allBefore()) << o.err << next.err;
      if (next.err.find("Se termina de deshacer el lote") != std::string::npos) {
        ++finished;
        EXPECT_EQ(next.status, 0) << next.err;
      }
    }
  }
  RecordProperty("finished_undos", finished);
  EXPECT_GE(finished, kRuns / 2) << "most cuts should land inside an undo";
}

}  // namespace
