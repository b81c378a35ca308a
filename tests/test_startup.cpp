// The program's start-up, run from beginning to end: the title, the window
// as it first shows, and its closing through "&Salir".
#include <unistd.h>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "UnitQuelvar.h"
#include "core/listing.h"
#include "fixtures.h"
#include "qtext.h"
#include "qtwidgets.h"
#include "relabel.h"
#include "window/application.h"

// The program's own entry function, called in-process so that the test can read its exit status.
int QuelvarMain(int argc, char* argv[]);

class StartUpTest : public QObject {
  Q_OBJECT

 public:
  // The window reads and writes its settings file: never the user's own.
  static void initMain() { fixtures::UseFreshConfigHome(); }

 private slots:
  // QuelvarMain blocks until the window closes, so a timer started beforehand samples the window
  // from inside the event loop. The values go into seen and are compared after the return, since a
  // failed QCOMPARE inside the lambda would leave only the lambda.
  void startsReadyButIdleAndEndsOnSalir() {
    fixtures::TempDir dir;
    fixtures::WriteFile(dir / "hoja1.map", "x");
    fixtures::WriteFile(dir / "hoja2.map", "x");
    const std::string saved = qv::CurrentDirectory();
    QCOMPARE(::chdir(dir.path().c_str()), 0);
    // Set to true so that the false sampled later proves the start-up cleared it.
    Cancelar = true;

    // The defaults differ from the expected values (maps is -1, not 2), so a window that was never
    // sampled cannot pass.
    struct {
      bool active = false;
      std::string title;
      QString iconText, caption;
      bool listBoxHidden = false, memoHidden = false, startEnabled = true, cancelar = true;
      int maps = -1;
      std::vector<std::string> extensions;
      QSize picture;
      bool icon = false;
    } seen;
    int ticks = 0;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, [&] {
      qv::Application* app = qv::Application::Instance();
      if (app == nullptr || Quelvar == nullptr || !QW(Quelvar)->isActiveWindow()) {
        // At 10 ms a tick, 1000 ticks are about ten seconds. Ending the application then makes the
        // test fail on seen.active instead of hanging.
        if (++ticks == 1000 && app != nullptr) {
          app->Terminate();  // never shown: give up
        }
        return;
      }
      // Stopped before the click below, so no later tick samples or clicks again.
      poll.stop();
      seen.active = true;
      seen.title = app->Title();
      seen.iconText = QW(Quelvar)->windowIconText();
      seen.caption = QW(Quelvar)->windowTitle();
      seen.listBoxHidden = QW(Quelvar->ListBox1)->isHidden() && !QW(Quelvar->ListBox1)->isVisible();
      seen.memoHidden = QW(Quelvar->Memo1)->isHidden() && !QW(Quelvar->Memo1)->isVisible();
      seen.startEnabled = QW(Quelvar->Button1)->isEnabled();
      seen.cancelar = Cancelar;
      seen.maps = QW(Quelvar->FileListBox1)->count();
      for (int i = 0; i < QW(Quelvar->ListBox1)->count(); ++i) {
        seen.extensions.push_back(qv::StdStr(QW(Quelvar->ListBox1)->item(i)->text()));
      }
      seen.picture = QW(Quelvar->Image1)->pixmap().size();
      seen.icon = !QW(Quelvar)->windowIcon().isNull();
      QTest::mouseClick(QW(Quelvar->Button2), Qt::LeftButton);
    });
    poll.start();

    char name[] = "quelvar";
    char* argv[] = {name, nullptr};
    const int status = QuelvarMain(1, argv);
    Quelvar = nullptr;
    // Restored before the checks on the samples, because a failing one returns at once and would
    // skip it.
    QCOMPARE(::chdir(saved.c_str()), 0);

    QCOMPARE(status, 0);
    QVERIFY(seen.active);
    QCOMPARE(seen.title, std::string("Quelvar de ficheros .map de OziExplorer"));
    // The title is the taskbar's text for the window, which keeps its caption.
    QCOMPARE(seen.iconText, QStringLiteral("Quelvar de ficheros .map de OziExplorer"));
    QCOMPARE(seen.caption, QStringLiteral("Quelvar de .MAP"));
    QVERIFY(seen.listBoxHidden);
    QVERIFY(seen.memoHidden);
    QCOMPARE(seen.maps, 2);
    // Disabled even though two maps are listed: the first listing does not enable it.
    QVERIFY(!seen.startEnabled);
    QVERIFY(!seen.cancelar);
    // The window's design data and the tool without a window agree.
    QVERIFY(seen.extensions == kExtensionesImagen);
    QCOMPARE(seen.picture, QSize(32, 32));
    QVERIFY(seen.icon);
  }
};

QTEST_MAIN(StartUpTest)

#include "test_startup.moc"
