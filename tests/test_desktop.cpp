// The window on a real X server (xvfb.sh starts one): the titles as the
// window system has them, read back with xdotool and xprop, and Qt's own
// dialogs as the user meets them: the end box, the error box and the
// program chooser.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>

#include "UnitQuelvar.h"
#include "fixtures.h"
#include "hangguard.h"
#include "qtext.h"
#include "window/application.h"
#include "window/dialogs.h"
#include "windowfixture.h"

using fixtures::kTitle;
using fixtures::Window;

namespace {

// The standard output of a tool, or nothing when it failed.
QString Run(const QString& tool, const QStringList& args) {
  QProcess p;
  p.start(tool, args);
  if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    return QString();
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

// A text property of a window as the X server holds it (xprop), without
// its quotes; empty when it is not set.
QString XProperty(WId window, const char* atom) {
  const QString out =
      Run(QStringLiteral("xprop"),
          {QStringLiteral("-notype"), QStringLiteral("-id"), QString::number(window), atom});
  const auto at = out.indexOf(QLatin1String(" = \""));
  if (at < 0) {
    return QString();
  }
  QString value = out.mid(at + 4).trimmed();
  value.chop(1);  // the closing quote
  return value;
}

// Runs `inspect` on the modal dialog of class T as soon as it is shown, while
// the caller is inside the call that shows it. `inspect` must close it.
template <typename T>
void WhenShown(std::function<void(T*)> inspect) {
  auto* poll = new QTimer;
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, [poll, inspect] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) {
      return;
    }
    poll->stop();
    poll->deleteLater();
    inspect(dialog);
  });
  poll->start();
}

bool OnX11() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

}  // namespace

class DesktopTest : public QObject {
  Q_OBJECT

 public:
  // The window reads and writes its settings file: never the user's own.
  static void initMain() { fixtures::UseFreshConfigHome(); }

 private slots:
  void initTestCase() {
    if (!OnX11()) {
      QSKIP("needs an X server: run through xvfb.sh");
    }
  }

  // What a user, or xdotool, sees of the program itself.
  void theProgramsWindowIsNamedAsItsCaption() {
    fixtures::TempDir dir;
    fixtures::WriteFile(dir / "hoja1.map", "x");
    QProcess program;
    program.setWorkingDirectory(QString::fromStdString(dir.path()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(dir / "config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUELVAR_PROGRAM), {});
    QVERIFY(program.waitForStarted());

    QString visible;
    for (int i = 0; i < 100 && visible.isEmpty(); ++i) {
      QTest::qWait(100);
      visible = Run(QStringLiteral("xdotool"),
                    {"search", "--onlyvisible", "--name", "Quelvar", "getwindowname", "%@"});
    }
    const QString all =
        Run(QStringLiteral("xdotool"), {"search", "--name", "Quelvar", "getwindowname", "%@"});
    const QString id =
        Run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Quelvar de \\.MAP$"})
            .trimmed();
    program.terminate();
    if (!program.waitForFinished(5000)) {
      program.kill();
      program.waitForFinished();
    }

    QCOMPARE(visible, QStringLiteral("Quelvar de .MAP\n"));
    QVERIFY2(all.split('\n').contains(QStringLiteral("Quelvar de .MAP")), qPrintable(all));
    QVERIFY2(!all.contains(QLatin1String("OziExplorer")), qPrintable(all));
    QVERIFY(!id.isEmpty());
  }

  void theWindowsTitleAndItsTaskbarText() {
    fixtures::TempDir dir;
    Window w(dir.path());
    QVERIFY(w.active());
    QCOMPARE(XProperty(QW(Quelvar)->winId(), "_NET_WM_NAME"), QStringLiteral("Quelvar de .MAP"));
    QCOMPARE(XProperty(QW(Quelvar)->winId(), "WM_NAME"), QStringLiteral("Quelvar de .MAP"));
    QCOMPARE(XProperty(QW(Quelvar)->winId(), "_NET_WM_ICON_NAME"), QString::fromStdString(kTitle));
    QVERIFY(Run(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(QW(Quelvar)->winId()), "_NET_WM_ICON"})
                .contains(QLatin1String("32 x 32")));
  }

  // The end of a batch: "Hecho" and how to undo it in a box captioned
  // "Fin", one OK button, no icon.
  void theEndBox() {
    fixtures::TempDir dir;
    fixtures::WriteFile(dir / "hoja1.map", fixtures::SampleMap());
    Window w(dir.path());
    QVERIFY(w.active());
    qv::SetDialogService(nullptr);  // Qt's own boxes
    struct {
      QString caption, xName, text;
      QMessageBox::Icon icon = QMessageBox::Critical;
      int buttons = 0;
      bool ok = false, modal = false;
    } seen;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
      seen.caption = box->windowTitle();
      seen.xName = XProperty(box->winId(), "_NET_WM_NAME");
      seen.text = box->text();
      seen.icon = box->icon();
      seen.buttons = static_cast<int>(box->buttons().size());
      seen.ok = box->button(QMessageBox::Ok) != nullptr;
      seen.modal = box->windowModality() == Qt::ApplicationModal;
      box->button(QMessageBox::Ok)->click();
    });
    const fixtures::HangGuard guard;
    qv::Dispatch([] { Quelvar->Button1Click(); });
    QVERIFY(!guard.hung());
    QCOMPARE(seen.caption, QStringLiteral("Fin"));
    QCOMPARE(seen.xName, QStringLiteral("Fin"));
    QCOMPARE(seen.text, QStringLiteral("Hecho\n\nCtrl+Z deshace este lote"));
    QCOMPARE(seen.icon, QMessageBox::NoIcon);
    QCOMPARE(seen.buttons, 1);
    QVERIFY(seen.ok);
    // The application's windows take no input meanwhile.
    QVERIFY(seen.modal);
    QVERIFY(QW(Quelvar->Button1)->isEnabled());
  }

  // Ctrl+Z typed on the keyboard of the X server (xdotool): Qt's own
  // question box, with Yes and No, then the end box; Yes gives the map its
  // bytes from before the batch.
  void ctrlZOnTheKeyboardUndoesTheBatch() {
    fixtures::TempDir dir;
    fixtures::WriteFile(dir / "hoja1.map", fixtures::SampleMap());
    Window w(dir.path());
    QVERIFY(w.active());
    qv::Dispatch([] { Quelvar->Button1Click(); });
    QVERIFY(fixtures::ReadFile(dir / "hoja1.map") != fixtures::SampleMap());
    qv::SetDialogService(nullptr);
    struct {
      QString question, end;
      bool yesAndNo = false;
      QMessageBox::Icon icon = QMessageBox::NoIcon;
    } seen;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
      seen.question = box->text();
      seen.icon = box->icon();
      seen.yesAndNo = box->buttons().size() == 2 && box->button(QMessageBox::Yes) != nullptr &&
                      box->button(QMessageBox::No) != nullptr;
      WhenShown<QMessageBox>([&](QMessageBox* end) {
        seen.end = end->text();
        end->button(QMessageBox::Ok)->click();
      });
      box->button(QMessageBox::Yes)->click();
    });
    QW(Quelvar->FileListBox1)->setFocus();
    const QString id = QString::number(QW(Quelvar)->winId());
    const QStringList keys{"windowfocus", "--sync", id, "key", "ctrl+z"};
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), keys), 0);
    const fixtures::HangGuard guard;
    for (int i = 0; i < 500 && seen.end.isEmpty(); ++i) {
      QTest::qWait(20);
    }
    QVERIFY(!guard.hung());
    QVERIFY2(seen.question.startsWith(QStringLiteral("¿Deshacer el lote ")),
             qPrintable(seen.question));
    QVERIFY(seen.yesAndNo);
    QCOMPARE(seen.icon, QMessageBox::Question);
    QCOMPARE(seen.end, QStringLiteral("Deshecho"));
    QCOMPARE(fixtures::ReadFile(dir / "hoja1.map"), fixtures::SampleMap());
  }

  // An error that ends a handler: its message with the period, the
  // application title as caption, the stop icon, one OK button.
  void theErrorBox() {
    fixtures::TempDir dir;
    fixtures::WriteFile(dir / "hoja1.map", fixtures::SampleMap());
    Window w(dir.path());
    QVERIFY(w.active());
    qv::SetDialogService(nullptr);
    QW(Quelvar->CheckBoxPrograma)->setChecked(true);
    QW(Quelvar->EditPrograma)->setText(QString::fromStdString(dir / "no-existe"));
    struct {
      QString caption, xName, text;
      QMessageBox::Icon icon = QMessageBox::NoIcon;
      int buttons = 0;
    } seen;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
      seen.caption = box->windowTitle();
      seen.xName = XProperty(box->winId(), "_NET_WM_NAME");
      seen.text = box->text();
      seen.icon = box->icon();
      seen.buttons = static_cast<int>(box->buttons().size());
      box->button(QMessageBox::Ok)->click();
    });
    const fixtures::HangGuard guard;
    QVERIFY(!qv::Dispatch([] { Quelvar->Button1Click(); }));
    QVERIFY(!guard.hung());
    QCOMPARE(seen.caption, QString::fromStdString(kTitle));
    QCOMPARE(seen.xName, QString::fromStdString(kTitle));
    QCOMPARE(seen.text, QStringLiteral("No se puede iniciar la aplicación."));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons, 1);
  }

  // The program chooser: all files, resizable, a name typed in is taken
  // with its full path whether or not it exists, and the next opening starts
  // with it.
  void theProgramChooser_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("exists");
    QTest::newRow("an existing program") << QStringLiteral("zip") << true;
    QTest::newRow("a name not there yet") << QStringLiteral("nuevo programa.exe") << false;
  }

  void theProgramChooser() {
    QFETCH(QString, typed);
    QFETCH(bool, exists);
    fixtures::TempDir dir;
    fixtures::WriteFile(dir / "nota.txt", "x");
    if (exists) {
      fixtures::WriteFile(dir / typed.toStdString(), "#!/bin/sh\n");
    }
    Window w(dir.path());
    QVERIFY(w.active());
    qv::SetDialogService(nullptr);
    const QString full = QString::fromStdString(dir.path()) + '/' + typed;

    struct {
      QFileDialog::FileMode mode = QFileDialog::Directory;
      QFileDialog::AcceptMode accept = QFileDialog::AcceptSave;
      QStringList filters;
      bool resizable = false, modal = false;
      QString title, xName, startsWith;
    } first, second;
    const auto look = [](QFileDialog* d, auto& seen) {
      seen.mode = d->fileMode();
      seen.accept = d->acceptMode();
      seen.filters = d->nameFilters();
      seen.resizable = d->minimumSize() != d->maximumSize();
      seen.modal = d->isModal();
      seen.title = d->windowTitle();
      seen.xName = XProperty(d->winId(), "_NET_WM_NAME");
      if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        seen.startsWith = edit->text();
      }
    };
    WhenShown<QFileDialog>([&](QFileDialog* d) {
      look(d, first);
      auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      QVERIFY(edit != nullptr);
      edit->setText(typed);
      QTest::keyClick(edit, Qt::Key_Return);
      if (d->isVisible()) {
        d->reject();  // not taken: the check below fails
      }
    });
    const fixtures::HangGuard guard;
    QTest::mouseClick(QW(Quelvar->SpeedButton1), Qt::LeftButton);
    QVERIFY(!guard.hung());
    QCOMPARE(first.mode, QFileDialog::AnyFile);
    QCOMPARE(first.accept, QFileDialog::AcceptOpen);
    QVERIFY2(
        first.filters.isEmpty() || first.filters == QStringList{QFileDialog::tr("All Files (*)")},
        qPrintable(first.filters.join('|')));
    QVERIFY(first.resizable);
    QVERIFY(first.modal);
    // Qt's default title ("Open", in the user's language), as it is.
    QVERIFY(!first.title.isEmpty());
    QCOMPARE(first.xName, first.title);
    QCOMPARE(QW(Quelvar->EditPrograma)->text(), full);

    // Again: it starts with that name, and a cancel changes nothing.
    QW(Quelvar->EditPrograma)->setText(QStringLiteral("otro"));
    WhenShown<QFileDialog>([&](QFileDialog* d) {
      look(d, second);
      d->reject();
    });
    QTest::mouseClick(QW(Quelvar->SpeedButton1), Qt::LeftButton);
    QCOMPARE(second.startsWith, typed);
    QCOMPARE(QW(Quelvar->EditPrograma)->text(), QStringLiteral("otro"));
  }
};

QTEST_MAIN(DesktopTest)

#include "test_desktop.moc"
