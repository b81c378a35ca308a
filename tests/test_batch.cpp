// The batch behind "&Empezar" and "&Parar", with a real per-map program: what
// it relabels, what the program gets, stopping, errors, closing the window
// while a program runs, and changes made in the window meanwhile.
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "UnitQuelvar.h"
#include "ajustes.h"
#include "deshacer.h"
#include "fixtures.h"
#include "hangguard.h"
#include "misfunc.h"
#include "qtext.h"
#include "recorder.h"
#include "recording.h"
#include "window/application.h"
#include "windowfixture.h"

namespace {

using fixtures::kTitle;
using fixtures::Names;
using fixtures::Window;
using Args = std::vector<std::string>;

bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

// A folder for one batch: the maps in "mapas" (each a copy of the sample
// map), the recording program (recording.h) under two names, its records in
// "registro", and a settings folder of its own.
// The window starts in the folder above the maps, so that opening "mapas" is
// a change of directory that enables "&Empezar".
class Batch {
 public:
  explicit Batch(const Names& names) {
    fixtures::MakeDir(maps);
    fixtures::MakeDir(log);
    for (const std::string& p : {program, otherProgram}) {
      fixtures::InstallRecorder(p);
    }
    for (const std::string& name : names) {
      fixtures::WriteFile(maps + "/" + name, fixtures::SampleMap());
    }
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  // A program that still runs is let go and waited for, so that nothing
  // writes into the folder as it goes.
  ~Batch() {
    Hold(false);
    for (int n = 1; Started(n); ++n) {
      for (int i = 0; i < 500 && !Ended(n); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  // Opens "mapas" in the window and sets the per-map program. True when
  // the window is then idle and "&Empezar" enabled.
  bool Ready(bool programOn) const {
    if (!fixtures::OpenEntry(QW(Quelvar->DirectoryListBox1), "mapas") ||
        QW(Quelvar->DirectoryListBox1)->Directory() != maps) {
      return false;
    }
    QW(Quelvar->EditPrograma)->setText(qv::QStr(program));
    QW(Quelvar->EditParametros)->setText(QStringLiteral("-m"));
    QW(Quelvar->CheckBoxPrograma)->setChecked(programOn);
    return QW(Quelvar->Button1)->isEnabled() &&
           QW(Quelvar->Button2)->text() == QStringLiteral("&Salir") && !Cancelar;
  }

  // From the next program on, each run waits until it is let go.
  void Hold(bool on) const { recording_.Hold(on); }
  void LetGo(int n) const { recording_.LetGo(n); }

  bool Started(int n) const { return recording_.Started(n); }
  bool Ended(int n) const { return recording_.Ended(n); }
  int Runs() const {
    int n = 0;
    while (Started(n + 1)) {
      ++n;
    }
    return n;
  }
  Args ArgsOf(int n) const { return Of(n).args; }
  std::string CwdOf(int n) const { return Of(n).cwd; }
  std::string ProgramOf(int n) const { return Of(n).program; }

  // What the program gets for the map `name` of "mapas", with `params`: the
  // stem, and "<stem>.*" expanded to the map, the one file of that stem.
  Args Expected(const std::string& name, Args params = {"-m"}) const {
    const std::string stem = RutaSinExtension(maps + "/" + name);
    params.push_back(stem);
    params.push_back(maps + "/" + name);
    return params;
  }

  // Lines 2 and 3 name the map's image, and no image lies beside it.
  bool Relabelled(const std::string& name) const {
    const std::string want = NombreSinExtension(name) + ".TIF";
    const std::string path = maps + "/" + name;
    return fixtures::LineOf(path, 2) == want && fixtures::LineOf(path, 3) == want;
  }
  bool Untouched(const std::string& name) const {
    return fixtures::ReadFile(maps + "/" + name) == fixtures::SampleMap();
  }

  fixtures::TempDir root;
  fixtures::ConfigHome config;
  const std::string maps = root / "mapas";
  const std::string log = root / "registro";
  const std::string program = root / "graba";
  const std::string otherProgram = root / "otro";

 private:
  fixtures::RecordedRun Of(int n) const {
    const auto run = recording_.Run(n);
    return run ? *run : fixtures::RecordedRun{};
  }

  fixtures::Recording recording_{log};
  fixtures::ScopedEnv logEnv_{recorder::kDirVar, log};
};

// Runs `step` every 10 ms on the window's thread; inside a batch, that is at
// each pass of event handling of the wait for a program.
class EveryTick {
 public:
  explicit EveryTick(std::function<void()> step) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, std::move(step));
    timer_.start();
  }

 private:
  QTimer timer_;
};

// The state of the buttons and the stop flag at one moment.
struct Buttons {
  bool startEnabled = false;
  QString second;
  bool cancelar = false;

  static Buttons Now() {
    return {QW(Quelvar->Button1)->isEnabled(), QW(Quelvar->Button2)->text(), Cancelar};
  }
  bool operator==(const Buttons&) const = default;
};

// For QCOMPARE's report.
char* toString(const Buttons& b) {
  return qstrdup(QStringLiteral("start %1, second \"%2\", Cancelar %3")
                     .arg(b.startEnabled ? QStringLiteral("on") : QStringLiteral("off"), b.second,
                          b.cancelar ? QStringLiteral("set") : QStringLiteral("clear"))
                     .toUtf8()
                     .constData());
}

// The last line of the end box of a batch that changed maps.
constexpr char kUndoLine[] = "\n\nCtrl+Z deshace este lote";

const Buttons kIdle{true, QStringLiteral("&Salir"), false};
const Buttons kRunning{false, QStringLiteral("&Parar"), false};

void Start() {
  QTest::mouseClick(QW(Quelvar->Button1), Qt::LeftButton);
}

}  // namespace

class BatchTest : public QObject {
  Q_OBJECT

 public:
  // The window reads and writes its settings file: never the user's own.
  static void initMain() { fixtures::UseFreshConfigHome(); }

 private slots:
  void switchOffRelabelsEveryMapAndRunsNothing() {
    const Names maps{"hoja1.map", "hoja2.map", "hoja3.map"};
    Batch b(maps);
    Window w(b.root.path());
    QVERIFY(b.Ready(false));
    Buttons atTheBox;
    w.dialogs.onMessage = [&](const qv::MessageRequest&) { atTheBox = Buttons::Now(); };

    Start();
    for (const std::string& map : maps) {
      QVERIFY2(b.Relabelled(map), map.c_str());
    }
    QCOMPARE(b.Runs(), 0);
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(w.dialogs.messages[0].text, std::string("Hecho") + kUndoLine);
    QCOMPARE(w.dialogs.messages[0].caption, std::string("Fin"));
    QCOMPARE(w.dialogs.messages[0].buttons, qv::MessageButtons::Ok);
    QCOMPARE(w.dialogs.messages[0].icon, qv::MessageIcon::None);
    QCOMPARE(atTheBox, kRunning);
    QCOMPARE(Buttons::Now(), kIdle);
  }

  // The window's batch keeps what it replaced, as quelvar-cli's does: it is
  // listed with its folder and undone byte for byte.
  void batchIsRecordedForUndo() {
    const Names maps{"hoja1.map", "hoja2.map"};
    Batch b(maps);
    Window w(b.root.path());
    QVERIFY(b.Ready(false));
    Start();
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(w.dialogs.messages[0].text, std::string("Hecho") + kUndoLine);
    for (const std::string& map : maps) {
      QVERIFY2(b.Relabelled(map), map.c_str());
    }
    const std::vector<LoteGuardado> lotes = Historial();
    QVERIFY(!lotes.empty());
    QCOMPARE(RealPath(lotes.back().carpeta), RealPath(b.maps));
    QCOMPARE(lotes.back().mapas, maps.size());
    const ResultadoDeshacer r = DeshaceLote(lotes.back().numero, nullptr);
    QCOMPARE(r.restaurados, maps.size());
    for (const std::string& map : maps) {
      QVERIFY2(b.Untouched(map), map.c_str());
    }
  }

  // With the switch off many maps are in flight at once, yet the first input
  // or output error still ends the batch there: the maps before it are
  // relabelled, the map in error and every map after it left byte for byte,
  // and no temporary file stays behind.
  void switchOffEndsAtTheFirstInputOutputErrorWithNothingAfterItReplaced_data() {
    QTest::addColumn<int>("failing");
    QTest::newRow("the second of 200") << 1;
    QTest::newRow("the 150th of 200, beyond the first maps in flight") << 149;
  }

  void switchOffEndsAtTheFirstInputOutputErrorWithNothingAfterItReplaced() {
    QFETCH(int, failing);
    Names maps;
    for (int i = 0; i < 200; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "hoja%03d.map", i);
      maps.push_back(name);
    }
    Batch b(maps);
    // Read-only: for root too, a map without any write bit.
    QCOMPARE(::chmod((b.maps + "/" + maps[failing]).c_str(), 0444), 0);
    Window w(b.root.path());
    QVERIFY(b.Ready(false));

    Start();
    for (int i = 0; i < 200; ++i) {
      if (i < failing) {
        QVERIFY2(b.Relabelled(maps[i]), maps[i].c_str());
      } else {
        QVERIFY2(b.Untouched(maps[i]), maps[i].c_str());
      }
    }
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});  // and no "Fin"
    QCOMPARE(w.dialogs.messages[0].text, std::string("File access denied."));
    QCOMPARE(w.dialogs.messages[0].icon, qv::MessageIcon::Critical);
    QCOMPARE(Buttons::Now(), kRunning);
    for (const std::string& name : fixtures::ListDir(b.maps)) {
      QVERIFY2(!name.starts_with(".quelvar-"), name.c_str());
    }
    QCOMPARE(b.Runs(), 0);
  }

  // The stop takes effect once the running program has ended: the map in
  // progress is complete, and the next one is not started.
  void pararDuringTheSecondProgramEndsTheBatchAfterIt() {
    const Names maps{"hoja1.map", "hoja2.map", "hoja3.map", "hoja4.map", "hoja5.map"};
    Batch b(maps);
    Window w(b.root.path());
    QVERIFY(b.Ready(true));
    b.Hold(true);
    bool pressed = false;
    bool orderSeen = false;
    Buttons afterPress;
    int ticksAfterPress = 0;
    bool endedBeforeLetGo = true;
    EveryTick tick([&] {
      if (!b.Started(1)) {
        return;
      }
      if (!b.Started(2)) {
        b.LetGo(1);
        return;
      }
      if (!pressed) {
        // The second map is relabelled before its program, the third not yet.
        orderSeen = b.Relabelled(maps[1]) && b.Untouched(maps[2]);
        QTest::mouseClick(QW(Quelvar->Button2), Qt::LeftButton);
        pressed = true;
        afterPress = Buttons::Now();
        return;
      }
      // The wait goes on after the press until the program ends.
      if (++ticksAfterPress == 3) {
        endedBeforeLetGo = b.Ended(2);
        b.LetGo(2);
      }
    });
    bool secondEndedAtTheBox = false;
    w.dialogs.onMessage = [&](const qv::MessageRequest&) { secondEndedAtTheBox = b.Ended(2); };

    Start();
    QVERIFY(pressed);
    QVERIFY(orderSeen);
    QCOMPARE(afterPress, (Buttons{false, QStringLiteral("&Salir"), true}));
    QVERIFY(ticksAfterPress >= 3);
    QVERIFY(!endedBeforeLetGo);
    QVERIFY(secondEndedAtTheBox);
    QCOMPARE(b.Runs(), 2);
    for (int n = 1; n <= 2; ++n) {
      QVERIFY(b.Relabelled(maps[n - 1]));
      QCOMPARE(b.ArgsOf(n), b.Expected(maps[n - 1]));
      QCOMPARE(b.CwdOf(n), RealPath(b.maps));
    }
    for (int n = 3; n <= 5; ++n) {
      QVERIFY2(b.Untouched(maps[n - 1]), maps[n - 1].c_str());
    }
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(w.dialogs.messages[0].text, std::string("Cancelado") + kUndoLine);
    QCOMPARE(w.dialogs.messages[0].caption, std::string("Fin"));
    QCOMPARE(Buttons::Now(), kIdle);
  }

  void aProgramThatCannotStartLeavesTheBatchHalfway_data() {
    QTest::addColumn<bool>("stopAskedBefore");
    QTest::newRow("no stop asked") << false;
    QTest::newRow("stop asked before") << true;
  }

  void aProgramThatCannotStartLeavesTheBatchHalfway() {
    QFETCH(bool, stopAskedBefore);
    const Names maps{"hoja1.map", "hoja2.map", "hoja3.map"};
    Batch b(maps);
    fixtures::MakeDir(b.maps + "/otra");
    fixtures::WriteFile(b.maps + "/otra/lejos.map", fixtures::SampleMap());
    Window w(b.root.path());
    QVERIFY(b.Ready(true));
    QW(Quelvar->EditPrograma)->setText(qv::QStr(b.root / "no-existe"));
    Cancelar = stopAskedBefore;

    Start();
    QVERIFY(b.Relabelled(maps[0]));
    QVERIFY(b.Untouched(maps[1]));
    QVERIFY(b.Untouched(maps[2]));
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});  // and no "Fin"
    QCOMPARE(w.dialogs.messages[0].text, std::string("No se puede iniciar la aplicación."));
    QCOMPARE(w.dialogs.messages[0].caption, kTitle);
    QCOMPARE(w.dialogs.messages[0].icon, qv::MessageIcon::Critical);
    QCOMPARE(Buttons::Now(), (Buttons{false, QStringLiteral("&Parar"), stopAskedBefore}));

    // "&Parar" still stops, and does not close the window.
    QTest::mouseClick(QW(Quelvar->Button2), Qt::LeftButton);
    QCOMPARE(Buttons::Now(), (Buttons{false, QStringLiteral("&Salir"), true}));
    QCoreApplication::processEvents();
    QVERIFY(!w.app().Terminated());

    // The next reading of the file list brings the start button back.
    QVERIFY(fixtures::OpenEntry(QW(Quelvar->DirectoryListBox1), "otra"));
    QCOMPARE(fixtures::Items(QW(Quelvar->FileListBox1)), Names{"lejos.map"});
    QVERIFY(QW(Quelvar->Button1)->isEnabled());
  }

  // Nothing is written at the root: the root's directory text "/" goes
  // through the routines the batch uses and reaches a real program, and the
  // doubled separator goes through the file functions in a folder of the
  // test's own.
  void atTheRootTheMapPathAndTheStemHaveADoubledSeparator() {
    const std::string path = RutaDelMapa("/", "hoja.map");
    QCOMPARE(path, std::string("//hoja.map"));
    QCOMPARE(RutaSinExtension(path), std::string("//hoja"));
    QCOMPARE(ParametrosDelMapa("-m", path), std::string("-m \"//hoja\" \"//hoja.*\""));

    Batch b({"hoja1.map"});
    EsperaPrograma(EjecutaPrograma(b.program, ParametrosDelMapa("-m", path)));
    QCOMPARE(b.ArgsOf(1), (Args{"-m", "//hoja", "//hoja.*"}));

    // The file functions take a doubled separator.
    Window w(b.root.path());
    Quelvar->ProcesaMap(RutaDelMapa(b.maps + "/", "hoja1.map"));
    QVERIFY(b.Relabelled("hoja1.map"));
  }

  // Closing while a program runs saves the settings and asks the application
  // to terminate; the wait returns at its next poll while the program goes
  // on, the batch ends before the next map and still shows its end message,
  // and only then does the event loop end.
  void closingWhileAProgramRunsEndsTheBatchThenTheProgram_data() {
    QTest::addColumn<bool>("pararFirst");
    QTest::addColumn<QString>("endMessage");
    QTest::newRow("close box") << false << QStringLiteral("Hecho");
    QTest::newRow("Parar, then Salir") << true << QStringLiteral("Cancelado");
  }

  void closingWhileAProgramRunsEndsTheBatchThenTheProgram() {
    QFETCH(bool, pararFirst);
    QFETCH(QString, endMessage);
    const Names maps{"hoja1.map", "hoja2.map", "hoja3.map"};
    Batch b(maps);
    Window w(b.root.path());
    QVERIFY(b.Ready(true));
    QW(Quelvar->EditParametros)->setText(QStringLiteral("-a"));
    b.Hold(true);

    const std::string settingsFile = b.config / kFicheroAjustes;
    bool closed = false;
    std::string savedAtClose;
    EveryTick tick([&] {
      if (closed || !b.Started(1)) {
        return;
      }
      closed = true;
      if (pararFirst) {
        QTest::mouseClick(QW(Quelvar->Button2), Qt::LeftButton);  // "&Parar"
        QTest::mouseClick(QW(Quelvar->Button2), Qt::LeftButton);  // now "&Salir"
      } else {
        QW(Quelvar)->close();
      }
      savedAtClose = Exists(settingsFile) ? fixtures::ReadFile(settingsFile) : "(none)";
    });
    struct {
      bool shown = false, terminated = false, programEnded = true;
    } atTheBox;
    w.dialogs.onMessage = [&](const qv::MessageRequest&) {
      atTheBox = {true, w.app().Terminated(), b.Ended(1)};
    };
    bool batchReturned = false;
    QTimer::singleShot(0, QW(Quelvar), [&] {
      Start();
      batchReturned = true;
    });
    const fixtures::HangGuard guard;

    w.app().Run();
    QVERIFY(!guard.hung());
    QVERIFY(closed);
    QVERIFY(batchReturned);
    QVERIFY(w.app().Terminated());
    QCOMPARE(savedAtClose,
             "[Programa]\r\nPrograma=" + b.program + "\r\nParametros=-a\r\nActivo=1\r\n");
    QVERIFY(atTheBox.shown);
    QVERIFY(atTheBox.terminated);
    QVERIFY(!atTheBox.programEnded);
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(w.dialogs.messages[0].text, endMessage.toStdString() + kUndoLine);
    QCOMPARE(w.dialogs.messages[0].caption, std::string("Fin"));
    QCOMPARE(b.Runs(), 1);
    QVERIFY(b.Relabelled(maps[0]));
    QVERIFY(b.Untouched(maps[1]));
    QVERIFY(b.Untouched(maps[2]));
    QVERIFY(FicheroIni == nullptr);
  }

  // The switch, the program and the parameters are read afresh for every map.
  void changesMadeWhileAProgramRunsCountFromTheNextMap() {
    const Names maps{"hoja1.map", "hoja2.map", "hoja3.map"};
    Batch b(maps);
    Window w(b.root.path());
    QVERIFY(b.Ready(true));
    b.Hold(true);
    int step = 0;
    EveryTick tick([&] {
      if (step == 0 && b.Started(1)) {
        QW(Quelvar->EditParametros)->selectAll();
        QTest::keyClicks(QW(Quelvar->EditParametros), QStringLiteral("-ex 9"));
        QW(Quelvar->EditPrograma)->setText(qv::QStr(b.otherProgram));
        b.LetGo(1);
        step = 1;
      } else if (step == 1 && b.Started(2)) {
        QW(Quelvar->CheckBoxPrograma)->click();  // off
        b.LetGo(2);
        step = 2;
      }
    });

    Start();
    QCOMPARE(step, 2);
    QCOMPARE(b.Runs(), 2);
    QCOMPARE(b.ArgsOf(1), b.Expected(maps[0]));
    QCOMPARE(b.ProgramOf(1), b.program);
    QCOMPARE(b.ArgsOf(2), b.Expected(maps[1], {"-ex", "9"}));
    QCOMPARE(b.ProgramOf(2), b.otherProgram);
    for (const std::string& map : maps) {
      QVERIFY2(b.Relabelled(map), map.c_str());
    }
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(w.dialogs.messages[0].text, std::string("Hecho") + kUndoLine);
  }

  // A stop asked for before the batch (one left by an error, see above) is
  // only looked at after a program run.
  void aStopFlagSetBeforeTheBatch_data() {
    QTest::addColumn<bool>("programOn");
    QTest::addColumn<int>("relabelled");
    QTest::addColumn<int>("runs");
    QTest::newRow("switch off") << false << 3 << 0;
    QTest::newRow("switch on") << true << 1 << 1;
  }

  void aStopFlagSetBeforeTheBatch() {
    QFETCH(bool, programOn);
    QFETCH(int, relabelled);
    QFETCH(int, runs);
    const Names maps{"hoja1.map", "hoja2.map", "hoja3.map"};
    Batch b(maps);
    Window w(b.root.path());
    QVERIFY(b.Ready(programOn));
    Cancelar = true;

    Start();
    for (int i = 0; i < 3; ++i) {
      QVERIFY2(i < relabelled ? b.Relabelled(maps[i]) : b.Untouched(maps[i]), maps[i].c_str());
    }
    QCOMPARE(b.Runs(), runs);
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(w.dialogs.messages[0].text, std::string("Cancelado") + kUndoLine);
    QCOMPARE(Buttons::Now(), kIdle);
  }

  // Whatever a map's name holds, the program gets each stem as exactly one
  // argument, and no shell ever reads it.
  void everyStemReachesTheProgramAsOneArgument() {
    const Names maps{
        "comilla\"doble.map",
        "con  dos espacios.map",
        "$(touch pwned).map",
        "`touch pwned2`;|&'.map",
        "barra\\inversa.map",
        "acaba en barra\\.map",
        "e\xf1"
        "e\xe9\xff.map",
    };
    Batch b(maps);
    Window w(b.root.path());
    QVERIFY(b.Ready(true));
    Names listed = fixtures::Items(QW(Quelvar->FileListBox1));
    QCOMPARE(static_cast<std::size_t>(listed.size()), maps.size());

    Start();
    QCOMPARE(b.Runs(), static_cast<int>(maps.size()));
    for (int n = 1; n <= b.Runs(); ++n) {
      const std::string& map = listed[static_cast<std::size_t>(n - 1)];
      QVERIFY2(b.Relabelled(map), map.c_str());
      QCOMPARE(b.ArgsOf(n), b.Expected(map));
    }
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(w.dialogs.messages[0].text, std::string("Hecho") + kUndoLine);
    // Nothing else came into being, where the program ran or anywhere near.
    Names sorted = maps;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(fixtures::ListDir(b.maps), sorted);
    QCOMPARE(fixtures::ListDir(b.root.path()), (Names{"graba", "mapas", "otro", "registro"}));
    QVERIFY(!Exists(b.config / "pwned"));
  }

  // A binary file in the middle of the batch is skipped, and so is a map
  // whose line 3 names another image that exists: both keep every byte, no
  // program runs for them, the batch goes on, and the end message names them.
  void skippedAndKeptMapsDoNotStopTheBatch() {
    const Names maps{"hoja1.map", "hoja2.map", "hoja3.map", "zona_12_ozf.map"};
    Batch b(maps);
    const std::string binary("mapsforge binary OSM\0\0\0\x2a\0\0\0\x03\r\nmore\r\n", 34);
    fixtures::WriteFile(b.maps + "/hoja2.map", binary);
    const std::string kept =
        "OziExplorer Map Data File Version 2.2\r\nZona 12\r\nD:\\Ozi\\Zona_12.ozf2\r\nfin\r\n";
    fixtures::WriteFile(b.maps + "/zona_12_ozf.map", kept);
    fixtures::WriteFile(b.maps + "/Zona_12.ozf2", "img");
    Window w(b.root.path());
    QVERIFY(b.Ready(true));

    Start();
    QVERIFY(b.Relabelled("hoja1.map"));
    QVERIFY(b.Relabelled("hoja3.map"));
    QCOMPARE(fixtures::ReadFile(b.maps + "/hoja2.map"), binary);
    QCOMPARE(fixtures::ReadFile(b.maps + "/zona_12_ozf.map"), kept);
    QCOMPARE(b.Runs(), 2);
    QCOMPARE(b.ArgsOf(1), b.Expected("hoja1.map"));
    QCOMPARE(b.ArgsOf(2), b.Expected("hoja3.map"));
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(w.dialogs.messages[0].text,
             std::string("Hecho\n\n"
                         "Mapas sin modificar porque la línea 3 nombra otra imagen que existe: 1\n"
                         "  zona_12_ozf.map\n\n"
                         "Ficheros omitidos, sin tocarlos: 1\n"
                         "  hoja2.map") +
                 kUndoLine);
    QCOMPARE(w.dialogs.messages[0].caption, std::string("Fin"));
    QCOMPARE(Buttons::Now(), kIdle);
  }

  // A program that ends with a status other than 0 or by a signal does not
  // stop the batch; the end message names its maps.
  void failedProgramsAreNamedInTheEndMessage() {
    const Names maps{"hoja1.map", "hoja2.map", "hoja3.map"};
    Batch b(maps);
    const std::string program = b.root / "falla.sh";
    fixtures::WriteFile(program,
                        "#!/bin/sh\n: > \"$1.corrio\"\n"
                        "case \"$1\" in *hoja1) exit 3 ;; *hoja2) kill -9 $$ ;; esac\n");
    QCOMPARE(::chmod(program.c_str(), 0755), 0);
    Window w(b.root.path());
    QVERIFY(b.Ready(true));
    QW(Quelvar->EditPrograma)->setText(qv::QStr(program));
    QW(Quelvar->EditParametros)->setText(QString());

    Start();
    for (const std::string& map : maps) {
      QVERIFY2(b.Relabelled(map), map.c_str());
      QVERIFY(Exists(RutaSinExtension(b.maps + "/" + map) + ".corrio"));
    }
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(
        w.dialogs.messages[0].text,
        std::string("Hecho\n\nMapas cuyo programa terminó con error: 2\n  hoja1.map\n  hoja2.map") +
            kUndoLine);
    QCOMPARE(Buttons::Now(), kIdle);
  }

  // The batch keeps the maps it took at its start; the window lists the new
  // directory at once, but "&Empezar" waits for the end of the batch.
  void aChangeOfDirectoryDuringTheBatchDoesNotChangeItsMaps() {
    const Names maps{"hoja1.map", "hoja2.map", "hoja3.map"};
    Batch b(maps);
    fixtures::MakeDir(b.maps + "/otra");
    const Names others{"lejos1.map", "lejos2.map"};
    for (const std::string& name : others) {
      fixtures::WriteFile(b.maps + "/otra/" + name, fixtures::SampleMap());
    }
    Window w(b.root.path());
    QVERIFY(b.Ready(true));
    b.Hold(true);
    bool moved = false;
    Names listedAfterMove;
    Buttons afterMove;
    EveryTick tick([&] {
      if (!moved && b.Started(1)) {
        moved = fixtures::OpenEntry(QW(Quelvar->DirectoryListBox1), "otra");
        listedAfterMove = fixtures::Items(QW(Quelvar->FileListBox1));
        afterMove = Buttons::Now();
        b.Hold(false);
      }
    });
    Buttons atTheBox;
    w.dialogs.onMessage = [&](const qv::MessageRequest&) { atTheBox = Buttons::Now(); };

    Start();
    QVERIFY(moved);
    QCOMPARE(listedAfterMove, others);
    QCOMPARE(afterMove, kRunning);
    QCOMPARE(atTheBox, kRunning);
    QCOMPARE(b.Runs(), 3);
    for (int n = 1; n <= 3; ++n) {
      QVERIFY(b.Relabelled(maps[n - 1]));
      QCOMPARE(b.ArgsOf(n), b.Expected(maps[n - 1]));
    }
    // The programs start in the directory the list read last.
    QCOMPARE(b.CwdOf(1), RealPath(b.maps));
    QCOMPARE(b.CwdOf(2), RealPath(b.maps + "/otra"));
    for (const std::string& name : others) {
      QCOMPARE(fixtures::ReadFile(b.maps + "/otra/" + name), fixtures::SampleMap());
    }
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(w.dialogs.messages[0].text, std::string("Hecho") + kUndoLine);
    QCOMPARE(Buttons::Now(), kIdle);
    QCOMPARE(fixtures::Items(QW(Quelvar->FileListBox1)), others);
  }
  // Ctrl+Z as the user presses it in the window: the question, then every
  // map has its bytes from before the batch, and the end box says so.
  void ctrlZUndoesTheLastBatchAfterAsking() {
    const Names maps{"hoja1.map", "hoja2.map"};
    Batch b(maps);
    Window w(b.root.path());
    QVERIFY(b.Ready(false));
    Start();
    QW(Quelvar->FileListBox1)->setFocus();
    QTest::keyClick(QW(Quelvar->FileListBox1), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.dialogs.messages.size(), std::size_t{3});
    QCOMPARE(w.dialogs.messages[1].buttons, qv::MessageButtons::YesNo);
    QVERIFY(w.dialogs.messages[1].text.rfind("¿Deshacer el lote ", 0) == 0);
    QCOMPARE(w.dialogs.messages[2].text, std::string("Deshecho"));
    for (const std::string& map : maps) {
      QVERIFY2(b.Untouched(map), map.c_str());
    }
    QCOMPARE(Buttons::Now(), kIdle);
  }

  // In a text box Ctrl+Z undoes the typing there, as in any text box, and
  // the batch stays.
  void ctrlZInATextBoxUndoesTheTyping() {
    Batch b({"hoja1.map"});
    Window w(b.root.path());
    QVERIFY(b.Ready(false));
    Start();
    auto* edit = QW(Quelvar->EditParametros);
    edit->setFocus();
    edit->end(false);
    QTest::keyClicks(edit, QStringLiteral("j"));
    QCOMPARE(edit->text(), QStringLiteral("-mj"));
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(edit->text(), QStringLiteral("-m"));
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QVERIFY(b.Relabelled("hoja1.map"));
  }

  // While a batch runs, Ctrl+Z does nothing: no question, and the batch
  // ends as it would have.
  void ctrlZDuringABatchDoesNothing() {
    const Names maps{"hoja1.map", "hoja2.map"};
    Batch b(maps);
    Window w(b.root.path());
    QVERIFY(b.Ready(true));
    b.Hold(true);
    bool pressed = false;
    EveryTick tick([&] {
      if (!pressed && b.Started(1)) {
        pressed = true;
        QTest::keyClick(QW(Quelvar->FileListBox1), Qt::Key_Z, Qt::ControlModifier);
        b.Hold(false);
      }
    });
    Start();
    QVERIFY(pressed);
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(w.dialogs.messages[0].text, std::string("Hecho") + kUndoLine);
    for (const std::string& map : maps) {
      QVERIFY2(b.Relabelled(map), map.c_str());
    }
    QCOMPARE(Historial().back().estado, LoteGuardado::Estado::Vigente);
  }
};

QTEST_MAIN(BatchTest)

#include "test_batch.moc"
