// The window as a user meets it, driven through the window layer alone (the
// controls' captions, states and clicks, the application object and the
// dialog service), so that the same cases run on every window backend:
// start-up, the start button's rule, a batch without and with the per-map
// program, a stop, closing during a batch, and the settings' round trip.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "UnitQuelvar.h"
#include "core/messageloop.h"
#include "deshacer.h"
#include "fakedialogs.h"
#include "fixtures.h"
#include "misfunc.h"
#include "recorder.h"
#include "recording.h"
#include "tool.h"
#include "window/application.h"

namespace {

using Names = std::vector<std::string>;

constexpr char kTitle[] = "Quelvar de ficheros .map de OziExplorer";

int gArgc = 1;
char gName[] = "quelvar_window_shared_tests";
char* gArgv[] = {gName, nullptr};

// A message loop that hands every call on to the application's and, on the
// first one after `skip`, acts as the user would while the per-map program
// runs: the batch's wait for a program, and an undo between its maps, handle
// the window's events through it.
class WhileAProgramRuns final : public qv::MessageLoop {
 public:
  WhileAProgramRuns(qv::Application& app, std::function<void()> act, int skip = 0)
      : app_(app), act_(std::move(act)), skip_(skip) {
    qv::SetMessageLoop(this);
  }
  WhileAProgramRuns(const WhileAProgramRuns&) = delete;
  WhileAProgramRuns& operator=(const WhileAProgramRuns&) = delete;
  ~WhileAProgramRuns() override { qv::SetMessageLoop(&app_); }

  void ProcessMessages() override {
    app_.ProcessMessages();
    if (skip_ > 0) {
      --skip_;
    } else if (act_) {
      std::function<void()> act = std::move(act_);
      act_ = nullptr;
      act();
    }
  }
  bool Terminated() const override { return app_.Terminated(); }
  bool Acted() const { return !act_; }

 private:
  qv::Application& app_;
  std::function<void()> act_;
  int skip_;
};

// A folder "mapas" of sample maps under a fresh folder, the recording
// program beside it, and a settings folder of the test's own.
class SharedWindow : public ::testing::Test {
 protected:
  void MakeMaps(const Names& names) const {
    fixtures::MakeDir(maps);
    for (const std::string& name : names) {
      fixtures::WriteFile(Map(name), fixtures::SampleMap());
    }
  }
  std::string Map(const std::string& name) const { return maps + fixtures::kPathSeparator + name; }
  bool Relabelled(const std::string& name) const {
    const std::string want = NombreSinExtension(name) + ".TIF";
    const std::string text = fixtures::ReadFile(Map(name));
    return fixtures::LineOfText(text, 2) == want && fixtures::LineOfText(text, 3) == want;
  }
  bool Untouched(const std::string& name) const {
    return fixtures::ReadFile(Map(name)) == fixtures::SampleMap();
  }

  // Starts the program's window in the folder above "mapas", as the program
  // does, runs `during` once the window has taken the focus, as an event
  // handler of the window, and then ends the application (unless `during`
  // closed the window already).
  void RunWindow(const std::function<void(qv::Application&)>& during) {
    const fixtures::WorkingDir cwd(root.path());
    qv::Application app(gArgc, gArgv);
    app.SetTitle(kTitle);
    app.CreateForm(Quelvar);
    bool ran = false;
    const std::function<void()> activate = Quelvar->OnActivate;
    Quelvar->OnActivate = [&] {
      activate();
      ran = true;
      during(app);
      app.Terminate();
    };
    app.Run();
    Quelvar = nullptr;  // the application destroys its window
    delete FicheroIni;  // left when the window was not closed
    FicheroIni = nullptr;
    EXPECT_TRUE(ran) << "the window never took the focus";
  }

  // Opens "mapas" in the directory list, as a user's double-click does, and
  // sets the per-map program.
  static void Ready(const SharedWindow& t, bool programOn) {
    Quelvar->DirectoryListBox1->SetDirectory(t.maps);
    Quelvar->EditPrograma->SetText(t.program);
    Quelvar->EditParametros->SetText("-m");
    Quelvar->CheckBoxPrograma->SetChecked(programOn);
  }

  void InstallProgram() const { fixtures::InstallRecorder(program); }

  fixtures::TempDir root;
  fixtures::ConfigHome config;
  // The batch's undo records and journal in a folder of the test's own.
  fixtures::TempDir state;
  const fixtures::ScopedEnv stateEnv{fixtures::kStateHomeVariable, state.path()};
  fixtures::FakeDialogs dialogs;
  const std::string maps = root / "mapas";
  const std::string log = root / "registro";
#ifdef _WIN32
  const std::string program = root / "graba.exe";
#else
  const std::string program = root / "graba";
#endif
  const fixtures::ScopedEnv logEnv{recorder::kDirVar, log};
  const fixtures::Recording recording{log};
};

TEST_F(SharedWindow, StartsIdleWithItsDesignAndTheHiddenExtensionList) {
  MakeMaps({"hoja1.map", "hoja2.map"});
  RunWindow([&](qv::Application&) {
    EXPECT_EQ(Quelvar->Caption(), "Quelvar de .MAP");
    EXPECT_FALSE(Quelvar->Button1->Enabled());
    EXPECT_EQ(Quelvar->Button1->Caption(), "&Empezar");
    EXPECT_EQ(Quelvar->Button2->Caption(), "&Salir");
    EXPECT_FALSE(Quelvar->Memo1->Visible());
    EXPECT_FALSE(Quelvar->ListBox1->Visible());
    Names extensions;
    for (int i = 0; i < Quelvar->ListBox1->Count(); ++i) {
      extensions.push_back(Quelvar->ListBox1->Item(i));
    }
    EXPECT_EQ(extensions, (Names{"TIF", "PNG", "JPG", "GIF", "BMP", "ECW", "SID", "OZF", "OZF2",
                                 "OZFX3", "JP2"}));
    EXPECT_EQ(fixtures::RealPath(Quelvar->DirectoryListBox1->Directory()),
              fixtures::RealPath(root.path()));
    EXPECT_EQ(Quelvar->FileListBox1->Count(), 0);
  });
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(SharedWindow, TheStartButtonFollowsTheFileList) {
  MakeMaps({"hoja1.map", "hoja2.MAP"});
  fixtures::MakeDir(root / "vacia");
  RunWindow([&](qv::Application&) {
    Quelvar->DirectoryListBox1->SetDirectory(maps);
    EXPECT_TRUE(Quelvar->Button1->Enabled());
    Names items;
    for (int i = 0; i < Quelvar->FileListBox1->Count(); ++i) {
      items.push_back(Quelvar->FileListBox1->Item(i));
    }
    EXPECT_EQ(items, (Names{"hoja1.map", "hoja2.MAP"}));
    Quelvar->DirectoryListBox1->SetDirectory(root / "vacia");
    EXPECT_EQ(Quelvar->FileListBox1->Count(), 0);
    EXPECT_FALSE(Quelvar->Button1->Enabled());
  });
}

// A killed batch's last copy of a map, in the folder the user opens: the
// file list puts it back under the map's name, lists it, and a box says so.
TEST_F(SharedWindow, OpeningAFolderPutsBackAMapThatOnlyALeftoverHeld) {
  MakeMaps({"hoja1.map"});
  fixtures::WriteFile(Map(".quelvar-Ab12Cd.hoja2.map.tmp"), fixtures::SampleMap());
  fixtures::WriteFile(Map(".quelvar-Cd34Ef.hoja1.map.tmp"), "nuevo a medias");
  RunWindow([&](qv::Application&) {
    Quelvar->DirectoryListBox1->SetDirectory(maps);
    Names items;
    for (int i = 0; i < Quelvar->FileListBox1->Count(); ++i) {
      items.push_back(Quelvar->FileListBox1->Item(i));
    }
    EXPECT_EQ(items, (Names{"hoja1.map", "hoja2.map"}));
    EXPECT_TRUE(Quelvar->Button1->Enabled());
  });
  EXPECT_EQ(fixtures::ListDir(maps), (Names{"hoja1.map", "hoja2.map"}));
  EXPECT_TRUE(Untouched("hoja1.map"));
  EXPECT_TRUE(Untouched("hoja2.map"));
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text,
            "se ha recuperado " + Map("hoja2.map") + " de un lote interrumpido");
  EXPECT_EQ(dialogs.messages[0].caption, kTitle);
}

TEST_F(SharedWindow, ABatchWithoutTheProgramRelabelsEveryMap) {
  MakeMaps({"hoja1.map", "hoja2.map", "hoja3.map"});
  RunWindow([&](qv::Application&) {
    Ready(*this, false);
    ASSERT_TRUE(Quelvar->Button1->Enabled());
    Quelvar->Button1->Click();
    EXPECT_TRUE(Quelvar->Button1->Enabled());
    EXPECT_EQ(Quelvar->Button2->Caption(), "&Salir");
  });
  for (const char* name : {"hoja1.map", "hoja2.map", "hoja3.map"}) {
    EXPECT_TRUE(Relabelled(name)) << name;
  }
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "Hecho\n\nCtrl+Z deshace este lote");
  EXPECT_EQ(dialogs.messages[0].caption, "Fin");
  EXPECT_FALSE(recording.Started(1));
}

// The window's batch writes the names as the machine's readers take them:
// on Windows in the system's code page (1252 under the tests' Wine), both
// lines alike; on Linux the name's own bytes, line 3 as the folder spells
// the image.
TEST_F(SharedWindow, ABatchWritesTheNamesAsTheSystemsReadersTakeThem) {
  const std::string name = "Monta\u00f1a";  // in UTF-8, as the file system names it
  MakeMaps({name + ".map"});
  fixtures::WriteFile(Map(name + ".png"), "img");
  RunWindow([&](qv::Application&) {
    Ready(*this, false);
    Quelvar->Button1->Click();
  });
  const std::string text = fixtures::ReadFile(Map(name + ".map"));
#ifdef _WIN32
  EXPECT_EQ(fixtures::LineOfText(text, 2), "Monta\xf1\x61.PNG");  // "ñ" is F1 in 1252
  EXPECT_EQ(fixtures::LineOfText(text, 3), "Monta\xf1\x61.PNG");
  // And an ANSI program opens the image by line 3.
  fixtures::Launch reader;
  reader.args = {fixtures::HostPath(QUELVAR_ANSI_READER), maps};
  fixtures::StartedProgram ansi(reader, root / "lector.out", root / "lector.err");
  const fixtures::Outcome read = ansi.Wait(std::chrono::seconds(60));
  EXPECT_EQ(fixtures::WithLf(read.out), name + ".map\tabre\n");
#else
  EXPECT_EQ(fixtures::LineOfText(text, 2), name + ".PNG");
  EXPECT_EQ(fixtures::LineOfText(text, 3), name + ".png");
#endif
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "Hecho\n\nCtrl+Z deshace este lote");
}

TEST_F(SharedWindow, ABatchWithTheProgramRunsItOncePerMapAfterItsMap) {
  MakeMaps({"hoja1.map", "hoja2.map"});
  InstallProgram();
  RunWindow([&](qv::Application&) {
    Ready(*this, true);
    Quelvar->Button1->Click();
  });
  const std::vector<fixtures::RecordedRun> runs = recording.Runs();
  ASSERT_EQ(runs.size(), 2u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string name = i == 0 ? "hoja1.map" : "hoja2.map";
    EXPECT_TRUE(Relabelled(name)) << name;
    // The parameters, the stem, and the stem pattern: expanded by Linux to
    // the map, the one file of that stem; passed as it is on Windows, whose
    // programs expand their patterns themselves.
#ifdef _WIN32
    const std::string pattern = RutaSinExtension(Map(name)) + ".*";
#else
    const std::string pattern = Map(name);
#endif
    EXPECT_EQ(runs[i].args, (Names{"-m", RutaSinExtension(Map(name)), pattern}));
  }
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "Hecho\n\nCtrl+Z deshace este lote");
}

// "&Parar" while the first map's program runs: that program ends, the maps
// after it stay as they were, and the end message says so.
TEST_F(SharedWindow, AStopFinishesTheMapInProgressAndLeavesTheRest) {
  MakeMaps({"hoja1.map", "hoja2.map", "hoja3.map"});
  InstallProgram();
  const fixtures::ScopedEnv sleep(recorder::kSleepVar, "0.3");
  RunWindow([&](qv::Application& app) {
    Ready(*this, true);
    const WhileAProgramRuns user(app, [] {
      EXPECT_EQ(Quelvar->Button2->Caption(), "&Parar");
      EXPECT_FALSE(Quelvar->Button1->Enabled());
      Quelvar->Button2->Click();
    });
    Quelvar->Button1->Click();
    EXPECT_TRUE(user.Acted());
    EXPECT_EQ(Quelvar->Button2->Caption(), "&Salir");
    EXPECT_TRUE(Quelvar->Button1->Enabled());
  });
  EXPECT_TRUE(Relabelled("hoja1.map"));
  EXPECT_TRUE(recording.Ended(1));
  EXPECT_FALSE(recording.Started(2));
  EXPECT_TRUE(Untouched("hoja2.map"));
  EXPECT_TRUE(Untouched("hoja3.map"));
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "Cancelado\n\nCtrl+Z deshace este lote");
}

// Closing the window while a program runs saves the settings and ends the
// batch: that map's program goes on to its end, and no other starts.
TEST_F(SharedWindow, ClosingDuringABatchEndsItAfterTheMapInProgress) {
  MakeMaps({"hoja1.map", "hoja2.map"});
  InstallProgram();
  const fixtures::ScopedEnv sleep(recorder::kSleepVar, "0.3");
  RunWindow([&](qv::Application& app) {
    Ready(*this, true);
    const WhileAProgramRuns user(app, [] { Quelvar->Close(); });
    Quelvar->Button1->Click();
    EXPECT_TRUE(user.Acted());
    EXPECT_TRUE(app.Terminated());
  });
  for (int i = 0; i < 250 && !recording.Ended(1); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(recording.Ended(1));
  EXPECT_FALSE(recording.Started(2));
  EXPECT_TRUE(Untouched("hoja2.map"));
  EXPECT_NE(fixtures::ReadFile(config / "Vadelfo.ini").find("Programa=" + program),
            std::string::npos);
}

// The end box of a batch says how to undo it, when it changed maps.
TEST_F(SharedWindow, TheEndBoxTellsHowToUndoABatchThatChangedMaps) {
  MakeMaps({"hoja1.map", "hoja2.map"});
  RunWindow([&](qv::Application&) {
    Ready(*this, false);
    Quelvar->Button1->Click();
    Quelvar->Button1->Click();  // everything relabelled already: nothing changes
  });
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[0].text, "Hecho\n\nCtrl+Z deshace este lote");
  EXPECT_EQ(dialogs.messages[1].text, "Hecho");
}

// The window's undo (Ctrl+Z): a box names the batch, and Yes gives each map
// the batch changed its bytes back; a map changed since is left alone and
// named in the end box. No leaves everything as it is.
TEST_F(SharedWindow, UndoNamesTheBatchThenRestoresWhatItChanged) {
  const struct {
    const char* name;
    qv::MessageResult reply;
  } cases[] = {{"yes", qv::MessageResult::Yes}, {"no", qv::MessageResult::No}};
  MakeMaps({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.messages.clear();
    for (const char* name : {"hoja1.map", "hoja2.map", "hoja3.map"}) {
      fixtures::WriteFile(Map(name), fixtures::SampleMap());
    }
    std::string directory;
    RunWindow([&](qv::Application&) {
      Ready(*this, false);
      directory = Quelvar->DirectoryListBox1->Directory();
      Quelvar->Button1->Click();
      fixtures::WriteFile(Map("hoja2.map"), "editado a mano");
      dialogs.replies.push_back(c.reply);
      Quelvar->DeshaceUltimoLote();
      EXPECT_TRUE(Quelvar->Button1->Enabled());
      EXPECT_EQ(Quelvar->Button2->Caption(), "&Salir");
    });
    const std::vector<LoteGuardado> lotes = Historial();
    ASSERT_FALSE(lotes.empty());
    const LoteGuardado& batch = c.reply == qv::MessageResult::Yes ? lotes.end()[-2] : lotes.back();
    ASSERT_GE(dialogs.messages.size(), 2u);
    const qv::MessageRequest& question = dialogs.messages[1];
    EXPECT_EQ(question.text, "¿Deshacer el lote " + std::to_string(batch.numero) +
                                 "?\n\nFecha: " + batch.fecha + "\nCarpeta: " + directory +
                                 "\nMapas: 3\n\nCada mapa que sigue tal como lo dejó el lote "
                                 "vuelve a tener lo que tenía antes; los que han cambiado desde "
                                 "entonces no se tocan.");
    EXPECT_EQ(question.caption, "Deshacer el último lote");
    EXPECT_EQ(question.buttons, qv::MessageButtons::YesNo);
    EXPECT_EQ(question.icon, qv::MessageIcon::Question);
    EXPECT_EQ(fixtures::ReadFile(Map("hoja2.map")), "editado a mano");
    if (c.reply == qv::MessageResult::Yes) {
      EXPECT_TRUE(Untouched("hoja1.map"));
      EXPECT_TRUE(Untouched("hoja3.map"));
      EXPECT_EQ(batch.estado, LoteGuardado::Estado::Deshecho);
      ASSERT_EQ(dialogs.messages.size(), 3u);
      EXPECT_EQ(dialogs.messages[2].text,
                "Deshecho\n\nMapas cambiados o borrados desde el lote, sin tocarlos: 1\n"
                "  hoja2.map");
      EXPECT_EQ(dialogs.messages[2].caption, "Fin");
    } else {
      EXPECT_TRUE(Relabelled("hoja1.map"));
      EXPECT_TRUE(Relabelled("hoja3.map"));
      EXPECT_EQ(batch.estado, LoteGuardado::Estado::Vigente);
      EXPECT_EQ(dialogs.messages.size(), 2u);
    }
  }
}

// "&Parar" during an undo stops it between two maps; the next Ctrl+Z says
// it finishes that undo, and then every map has its bytes from before.
TEST_F(SharedWindow, AStoppedUndoIsFinishedByTheNextOne) {
  MakeMaps({"hoja1.map", "hoja2.map", "hoja3.map"});
  RunWindow([&](qv::Application& app) {
    Ready(*this, false);
    Quelvar->Button1->Click();
    {
      // Stopped once the first map (the last of the batch) is restored.
      const WhileAProgramRuns user(
          app,
          [] {
            EXPECT_EQ(Quelvar->Button2->Caption(), "&Parar");
            EXPECT_FALSE(Quelvar->Button1->Enabled());
            Quelvar->Button2->Click();
          },
          1);
      Quelvar->DeshaceUltimoLote();
      EXPECT_TRUE(user.Acted());
    }
    EXPECT_TRUE(Untouched("hoja3.map"));
    EXPECT_TRUE(Relabelled("hoja1.map"));
    EXPECT_TRUE(Relabelled("hoja2.map"));
    Quelvar->DeshaceUltimoLote();
  });
  for (const char* name : {"hoja1.map", "hoja2.map", "hoja3.map"}) {
    EXPECT_TRUE(Untouched(name)) << name;
  }
  ASSERT_EQ(dialogs.messages.size(), 5u);
  EXPECT_EQ(dialogs.messages[2].text, "Cancelado\n\nCtrl+Z termina de deshacerlo");
  EXPECT_EQ(dialogs.messages[3].text.rfind("¿Terminar de deshacer el lote 1?\n\nFecha: ", 0), 0u);
  EXPECT_NE(dialogs.messages[3].text.find("Un deshacer anterior de este lote se cortó"),
            std::string::npos);
  EXPECT_EQ(dialogs.messages[4].text, "Deshecho");
  EXPECT_EQ(Historial().front().estado, LoteGuardado::Estado::Deshecho);
}

TEST_F(SharedWindow, UndoWithNoBatchKeptSaysSo) {
  MakeMaps({"hoja1.map"});
  RunWindow([&](qv::Application&) { Quelvar->DeshaceUltimoLote(); });
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "No hay ningún lote que deshacer.");
  EXPECT_EQ(dialogs.messages[0].icon, qv::MessageIcon::Information);
  EXPECT_TRUE(Untouched("hoja1.map"));
}

TEST_F(SharedWindow, SettingsAreSavedAtCloseAndReadAtCreation) {
  MakeMaps({});
  RunWindow([](qv::Application&) {
    Quelvar->EditPrograma->SetText("C:\\Archivos de programa\\Mis herramientas\\zip.exe");
    Quelvar->EditParametros->SetText("-m -j «año»");
    Quelvar->CheckBoxPrograma->SetChecked(true);
    Quelvar->Close();
  });
  RunWindow([](qv::Application&) {
    EXPECT_EQ(Quelvar->EditPrograma->Text(), "C:\\Archivos de programa\\Mis herramientas\\zip.exe");
    EXPECT_EQ(Quelvar->EditParametros->Text(), "-m -j «año»");
    EXPECT_TRUE(Quelvar->CheckBoxPrograma->Checked());
  });
}

}  // namespace
