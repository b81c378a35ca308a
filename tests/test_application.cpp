// The application object: the error box, the dispatch boundary, closing and
// terminating, and the form's activation.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "fakedialogs.h"
#include "fixtures.h"
#include "form.h"
#include "hangguard.h"
#include "qtform.h"
#include "window/application.h"

namespace {

// Shared by the application objects that the tests create one after another. Qt keeps references
// to argc and argv, so they must outlive each of them.
int gArgc = 1;
char gName[] = "quelvar_gui_tests";
char* gArgv[] = {gName, nullptr};

// A form of no design data: no controls, the default size.
class Blank : public qv::ui::Form {
 public:
  Blank() : Form(qv::qt::BlankForm) {}
};

}  // namespace

// Most tests build their own qv::Application on the stack, so the title, the forms and the
// terminated flag start afresh. Where FakeDialogs is used, message boxes are recorded in its list.
// Qt Test calls initMain before it creates the application object, so the settings folder is
// replaced before a test can touch it.
class ApplicationTest : public QObject {
  Q_OBJECT

 public:
  // The window reads and writes its settings file: never the user's own.
  static void initMain() { fixtures::UseFreshConfigHome(); }

 private slots:
  // The rows fit an order of characters: a text ending in ")", "-" or "." stays as it is, while
  // one ending in "/", a digit or a letter, which come after "." in ASCII, gets a period. An empty
  // text stays empty.
  void errorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << QStringLiteral("No se puede iniciar la aplicación")
                            << QStringLiteral("No se puede iniciar la aplicación.");
    QTest::newRow("digit") << QStringLiteral("I/O error 32") << QStringLiteral("I/O error 32.");
    QTest::newRow("bracket") << QStringLiteral("Unable to write to (Vadelfo.ini)")
                             << QStringLiteral("Unable to write to (Vadelfo.ini)");
    QTest::newRow("period") << QStringLiteral("Hecho.") << QStringLiteral("Hecho.");
    QTest::newRow("slash") << QStringLiteral("/mapas/") << QStringLiteral("/mapas/.");
    QTest::newRow("hyphen") << QStringLiteral("fin -") << QStringLiteral("fin -");
    QTest::newRow("accent") << QStringLiteral("Opción") << QStringLiteral("Opción.");
    QTest::newRow("empty") << QString() << QString();
  }

  // Runs once for each row of errorBoxText_data, which Qt Test pairs with it by name.
  void errorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(qv::ErrorBoxText(message.toStdString())), shown);
  }

  void errorBoxShowsTheMessageWithTheTitleAsCaption() {
    qv::Application app(gArgc, gArgv);
    app.SetTitle("Quelvar de ficheros .map de OziExplorer");
    fixtures::FakeDialogs dialogs;

    // Dispatch returns false when the function threw and true when it ended normally. The three
    // throws cover a plain message, an error code turned into text, and a standard exception from
    // outside the qv hierarchy.
    QVERIFY(!qv::Dispatch([] { throw qv::Exception("No se puede iniciar la aplicación"); }));
    QVERIFY(!qv::Dispatch([] { throw qv::EInOutError(qv::winerr::kAccessDenied); }));
    QVERIFY(!qv::Dispatch([] { throw std::runtime_error("bad_alloc)"); }));
    QVERIFY(qv::Dispatch([] {}));

    // Three throws give three boxes; the fourth call, which throws nothing, adds none.
    QCOMPARE(dialogs.messages.size(), std::size_t{3});
    QCOMPARE(dialogs.messages[0].text, std::string("No se puede iniciar la aplicación."));
    QCOMPARE(dialogs.messages[1].text, std::string("File access denied."));
    QCOMPARE(dialogs.messages[2].text, std::string("bad_alloc)"));
    for (const auto& box : dialogs.messages) {
      QCOMPARE(box.caption, std::string("Quelvar de ficheros .map de OziExplorer"));
      QCOMPARE(box.buttons, qv::MessageButtons::Ok);
      QCOMPARE(box.icon, qv::MessageIcon::Critical);
    }
  }

  void anExceptionFromAHandlerDoesNotEndTheProgram() {
    qv::Application app(gArgc, gArgv);
    fixtures::FakeDialogs dialogs;
    Blank* blank = nullptr;
    app.CreateForm(blank);
    qv::Form* form = qv::qt::WidgetOf(blank);
    auto* button = new QPushButton(QStringLiteral("&Empezar"), form);
    int clicks = 0;
    // Clicks 1 and 2 throw and click 3 returns, so three clicks must give two boxes. The third
    // also shows that the connection still works after a failed handler. An exception must not
    // travel through Qt's own event code, so it has to be caught before it leaves the connected
    // slot.
    qv::qt::Connect(button, &QPushButton::clicked, form, [&] {
      ++clicks;
      if (clicks < 3) {
        throw qv::EInOutError(qv::winerr::kFileNotFound);
      }
    });
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));

    for (int i = 0; i < 3; ++i) {
      QTest::mouseClick(button, Qt::LeftButton);
    }
    QCOMPARE(clicks, 3);
    QCOMPARE(dialogs.messages.size(), std::size_t{2});
    QCOMPARE(dialogs.messages[1].text, std::string("File not found."));
    // Lets a queued request to end take effect, so that the next check would see it.
    QCoreApplication::processEvents();
    QVERIFY(!app.Terminated());
    QVERIFY(form->isVisible());
  }

  void aFailedCloseHandlerKeepsTheWindowOpen() {
    qv::Application app(gArgc, gArgv);
    fixtures::FakeDialogs dialogs;
    Blank* blank = nullptr;
    app.CreateForm(blank);
    qv::Form* form = qv::qt::WidgetOf(blank);
    // The close handler holds this by reference, so the test can switch it from failing to
    // succeeding between the two closes.
    bool refuse = true;
    int closes = 0;
    blank->OnClose = [&] {
      ++closes;
      if (refuse) {
        throw qv::Exception("Unable to write to Vadelfo.ini");
      }
    };
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));

    // The handler throws, so the close is refused: the error is shown once, the window stays and
    // the application goes on.
    form->close();
    QCoreApplication::processEvents();
    QCOMPARE(closes, 1);
    QCOMPARE(dialogs.messages.size(), std::size_t{1});
    QVERIFY(form->isVisible());
    QVERIFY(!app.Terminated());

    refuse = false;
    // The same handler now returns normally, and this time closing sets the terminated flag.
    form->close();
    QCoreApplication::processEvents();
    QCOMPARE(closes, 2);
    QVERIFY(app.Terminated());
    QVERIFY(form->isVisible());  // until the application has ended
  }

  // Closing the window while a handler waits: the flag is set inside the
  // handler's own event handling, the handler goes on, a message box opened
  // then waits for the user, and the outer loop ends only after the handler.
  void terminatingWaitsForTheRunningHandlerAndItsMessageBox() {
    qv::Application app(gArgc, gArgv);
    app.SetTitle("Quelvar de ficheros .map de OziExplorer");
    Blank* blank = nullptr;
    app.CreateForm(blank);
    qv::Form* form = qv::qt::WidgetOf(blank);
    std::vector<std::string> steps;

    // A zero timer fires once an event loop runs, so this body executes inside app.Run and
    // Dispatch stands in for a control's handler.
    QTimer::singleShot(0, form, [&] {
      qv::Dispatch([&] {
        form->close();
        // The flag is set by events that close() leaves to be processed, so the handler pumps them
        // itself. The limit of 50 passes keeps a flag that never comes from hanging the test; the
        // step recorded next then tells.
        for (int i = 0; i < 50 && !app.Terminated(); ++i) {
          qv::CurrentMessageLoop().ProcessMessages();
        }
        steps.push_back(app.Terminated() ? "terminating" : "not terminating");
        // Scheduled before the box opens, because MessageBox does not return until it is answered.
        // The timer fires in the box's own event loop, notes whether the box is visible and
        // presses Ok.
        QTimer::singleShot(200, [&] {
          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          steps.push_back(box != nullptr && box->isVisible() ? "box shown" : "no box");
          if (box != nullptr) {
            box->button(QMessageBox::Ok)->click();
          }
        });
        const auto answer = app.MessageBox("Hecho", "Fin");
        steps.push_back(answer == qv::MessageResult::Ok ? "box confirmed" : "box not confirmed");
        steps.push_back("handler ends");
      });
    });
    // Made before Run, which would otherwise block for good if the loop failed to end; hung() is
    // checked afterwards.
    const fixtures::HangGuard guard;
    app.Run();
    steps.push_back("run returned");
    QVERIFY(!guard.hung());

    // The order is the point of the test: "run returned" must come after "handler ends", although
    // termination was requested before the box opened.
    QCOMPARE(steps, (std::vector<std::string>{"terminating", "box shown", "box confirmed",
                                              "handler ends", "run returned"}));
    QVERIFY(app.Terminated());
  }

  void formActivateRunsOnceInTheFormsLife() {
    qv::Application app(gArgc, gArgv);
    Blank* blank = nullptr;
    app.CreateForm(blank);
    qv::Form* form = qv::qt::WidgetOf(blank);
    int activations = 0;
    // Counts the calls, and the window is activated twice below.
    blank->OnActivate = [&] { ++activations; };
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    QCOMPARE(activations, 1);

    // Another window takes the activation away, and the form is minimised and restored, so that it
    // really becomes active a second time. The waits confirm each change before the count is
    // compared.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    form->showMinimized();
    form->showNormal();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    QCOMPARE(activations, 1);
  }

  void theMessageLoopIsTheApplicationsWhileItLives() {
    {
      // The inner block ends the application's life before the checks that follow it.
      qv::Application app(gArgc, gArgv);
      // The cast gives the address of the MessageLoop base, so both sides compare the same type.
      QCOMPARE(&qv::CurrentMessageLoop(), static_cast<qv::MessageLoop*>(&app));
      QCOMPARE(qv::Application::Instance(), &app);
    }
    QVERIFY(qv::Application::Instance() == nullptr);
    // Without an application there is still a message loop to call, and it does not report itself
    // as terminated.
    QVERIFY(!qv::CurrentMessageLoop().Terminated());
  }
};

// Supplies main. The class with Q_OBJECT is defined in this source file, so the moc output has to
// be included after it.
QTEST_MAIN(ApplicationTest)

#include "test_application.moc"
