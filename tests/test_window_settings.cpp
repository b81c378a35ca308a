// The per-map program's settings in the window: loaded when it is created,
// saved once when it closes, through the real settings file of a settings
// folder of each test's own.
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>
#include <string>

#include "UnitQuelvar.h"
#include "ajustes.h"
#include "fixtures.h"
#include "qtext.h"
#include "window/application.h"
#include "windowfixture.h"

namespace {

using fixtures::kTitle;
using fixtures::Window;

bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// Closes the window with "&Salir", as the user does, and lets the
// application take the request to terminate that follows.
void Salir() {
  QTest::mouseClick(QW(Quelvar->Button2), Qt::LeftButton);
  QCoreApplication::processEvents();
}

// A settings folder of the test's own, with the settings file in it or not,
// and a folder for the window to start in.
struct Settings {
  explicit Settings(const char* contents = nullptr) {
    if (contents != nullptr) {
      fixtures::WriteFile(file, contents);
    }
  }
  std::string Read() const { return fixtures::ReadFile(file); }

  fixtures::ConfigHome config;
  fixtures::TempDir start;
  const std::string file = config / kFicheroAjustes;
};

}  // namespace

class WindowSettingsTest : public QObject {
  Q_OBJECT

 public:
  // The window reads and writes its settings file: never the user's own.
  static void initMain() { fixtures::UseFreshConfigHome(); }

 private slots:
  void aFirstRunShowsTheDefaultsAndWritesThem_data() {
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("switch left off")
        << false << QByteArray("[Programa]\r\nPrograma=WZZIP.EXE\r\nParametros=-m\r\nActivo=0\r\n");
    QTest::newRow("switch turned on")
        << true << QByteArray("[Programa]\r\nPrograma=WZZIP.EXE\r\nParametros=-m\r\nActivo=1\r\n");
  }

  void aFirstRunShowsTheDefaultsAndWritesThem() {
    QFETCH(bool, switchOn);
    QFETCH(QByteArray, written);
    Settings s;
    Window w(s.start.path());
    QCOMPARE(QW(Quelvar->EditPrograma)->text(), QStringLiteral("WZZIP.EXE"));
    QCOMPARE(QW(Quelvar->EditParametros)->text(), QStringLiteral("-m"));
    QVERIFY(!QW(Quelvar->CheckBoxPrograma)->isChecked());
    QVERIFY(!Exists(s.file));  // reading creates nothing
    if (switchOn) {
      QW(Quelvar->CheckBoxPrograma)->click();
    }

    Salir();
    QVERIFY(w.app().Terminated());
    QVERIFY(QW(Quelvar)->isVisible());  // until the application has ended
    QCOMPARE(s.Read(), written.toStdString());
    QVERIFY(FicheroIni == nullptr);
    QVERIFY(w.dialogs.messages.empty());
  }

  void activoIsANumberAndAnythingButZeroIsOn_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("on");
    QTest::newRow("1") << QByteArray("Activo=1") << true;
    QTest::newRow("2") << QByteArray("Activo=2") << true;
    QTest::newRow("-1") << QByteArray("Activo=-1") << true;
    QTest::newRow("0x10") << QByteArray("Activo=0x10") << true;
    QTest::newRow("$1F") << QByteArray("Activo=$1F") << true;
    // Quoted, so that the blank reaches the number.
    QTest::newRow("\" 7\"") << QByteArray("Activo=\" 7\"") << true;
    QTest::newRow("0") << QByteArray("Activo=0") << false;
    QTest::newRow("abc") << QByteArray("Activo=abc") << false;
    QTest::newRow("yes") << QByteArray("Activo=yes") << false;
    QTest::newRow("empty") << QByteArray("Activo=") << false;
  }

  void activoIsANumberAndAnythingButZeroIsOn() {
    QFETCH(QByteArray, line);
    QFETCH(bool, on);
    const std::string contents = "[Programa]\r\n" + line.toStdString() + "\r\n";
    Settings s(contents.c_str());
    Window w(s.start.path());
    QCOMPARE(QW(Quelvar->CheckBoxPrograma)->isChecked(), on);
    // The keys that are missing read as their defaults.
    QCOMPARE(QW(Quelvar->EditPrograma)->text(), QStringLiteral("WZZIP.EXE"));
    QCOMPARE(QW(Quelvar->EditParametros)->text(), QStringLiteral("-m"));
  }

  // What the window does not own stays as it was, byte for byte; what the
  // user typed is stored as typed, and read back so.
  void onlyTheWindowsOwnKeysChange() {
    const char* before =
        "; Ajustes de Quelvar\r\n"
        "[Otra]\r\n"
        "clave = valor ; sin comentario\r\n"
        "\r\n"
        "[Programa]\r\n"
        "; el programa de cada mapa\r\n"
        "Programa=/opt/Mis herramientas/zip.sh\r\n"
        "Parametros=\r\n"
        "Nota=se queda\r\n"
        "Activo=1\r\n"
        "\r\n"
        "[Final]\n"
        "x=y\n";
    Settings s(before);
    const QString typed = QStringLiteral("C:\\Archivos de programa\\WinZip\\WZZIP.EXE");
    {
      Window w(s.start.path());
      QCOMPARE(QW(Quelvar->EditPrograma)->text(), QStringLiteral("/opt/Mis herramientas/zip.sh"));
      QCOMPARE(QW(Quelvar->EditParametros)->text(), QString());
      QVERIFY(QW(Quelvar->CheckBoxPrograma)->isChecked());

      QW(Quelvar->EditPrograma)->selectAll();
      QTest::keyClicks(QW(Quelvar->EditPrograma), typed);
      Salir();
      QVERIFY(w.app().Terminated());
    }
    std::string after = before;
    const std::string old = "Programa=/opt/Mis herramientas/zip.sh";
    after.replace(after.find(old), old.size(), "Programa=" + qv::StdStr(typed));
    QCOMPARE(s.Read(), after);

    Window again(s.start.path());
    QCOMPARE(QW(Quelvar->EditPrograma)->text(), typed);
    QCOMPARE(QW(Quelvar->EditParametros)->text(), QString());
    QVERIFY(QW(Quelvar->CheckBoxPrograma)->isChecked());
  }

  // A refused write ends that closing: the window stays, the settings file
  // object too, and the next close tries the whole Save again.
  void aSettingsFileThatCannotBeWrittenKeepsTheWindowOpen() {
    const char* before = "[Programa]\r\nPrograma=WZZIP.EXE\r\nParametros=-m\r\nActivo=0\r\n";
    Settings s(before);
    QCOMPARE(::chmod(s.file.c_str(), 0444), 0);
    Window w(s.start.path());
    QW(Quelvar->CheckBoxPrograma)->click();
    QW(Quelvar->EditParametros)->setText(QStringLiteral("-ex"));

    Salir();
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(w.dialogs.messages[0].text, std::string("Unable to write to Vadelfo.ini."));
    QCOMPARE(w.dialogs.messages[0].caption, kTitle);
    QCOMPARE(w.dialogs.messages[0].icon, qv::MessageIcon::Critical);
    QVERIFY(!w.app().Terminated());
    QVERIFY(QW(Quelvar)->isVisible());
    QVERIFY(FicheroIni != nullptr);
    QCOMPARE(s.Read(), std::string(before));

    QCOMPARE(::chmod(s.file.c_str(), 0644), 0);
    Salir();
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QVERIFY(w.app().Terminated());
    QCOMPARE(s.Read(),
             std::string("[Programa]\r\nPrograma=WZZIP.EXE\r\nParametros=-ex\r\nActivo=1\r\n"));
    QVERIFY(FicheroIni == nullptr);
  }

  // A second close request that reaches the window before the application
  // has ended saves nothing: the file has become read-only and the
  // parameters have changed in between, and neither shows.
  void aSecondCloseSavesNothing_data() {
    QTest::addColumn<bool>("queued");
    QTest::newRow("two clicks on Salir") << false;
    QTest::newRow("two queued close requests") << true;
  }

  void aSecondCloseSavesNothing() {
    QFETCH(bool, queued);
    Settings s;
    Window w(s.start.path());
    bool readOnly = false;
    const auto inBetween = [&] {
      readOnly = ::chmod(s.file.c_str(), 0444) == 0;
      QW(Quelvar->EditParametros)->setText(QStringLiteral("-otra"));
    };
    if (queued) {
      QMetaObject::invokeMethod(
          QW(Quelvar), [] { QW(Quelvar)->close(); }, Qt::QueuedConnection);
      QMetaObject::invokeMethod(QW(Quelvar), inBetween, Qt::QueuedConnection);
      QMetaObject::invokeMethod(
          QW(Quelvar), [] { QW(Quelvar)->close(); }, Qt::QueuedConnection);
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
    } else {
      QTest::mouseClick(QW(Quelvar->Button2), Qt::LeftButton);
      inBetween();
      Salir();
    }
    QVERIFY(readOnly);
    QVERIFY(w.dialogs.messages.empty());
    QVERIFY(w.app().Terminated());
    QCOMPARE(s.Read(),
             std::string("[Programa]\r\nPrograma=WZZIP.EXE\r\nParametros=-m\r\nActivo=0\r\n"));
    QVERIFY(FicheroIni == nullptr);
  }
};

QTEST_MAIN(WindowSettingsTest)

#include "test_window_settings.moc"
