// The main window: its file controls, the start button, the program
// chooser, errors in handlers and ProcesaMap.
#include <sys/stat.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <string>
#include <vector>

#include "UnitQuelvar.h"
#include "core/errors.h"
#include "core/listing.h"
#include "core/paths.h"
#include "fixtures.h"
#include "qtext.h"
#include "window/application.h"
#include "windowfixture.h"

using fixtures::Items;
using fixtures::kTitle;
using fixtures::LineOf;
using fixtures::Names;
using fixtures::OpenEntry;
using fixtures::Pick;
using fixtures::Window;

class WindowTest : public QObject {
  Q_OBJECT

 public:
  // The window reads and writes its settings file: never the user's own.
  static void initMain() { fixtures::UseFreshConfigHome(); }

 private slots:
  // The button is off at start-up whatever the list holds, and from then on each change of folder
  // sets it: on with maps (2 in the parent), off without (0 in "vacia").
  void startButtonFollowsDirectoryChanges() {
    fixtures::TempDir dir;
    fixtures::WriteFile(dir / "hoja1.map", "x");
    fixtures::WriteFile(dir / "hoja2.map", "x");
    fixtures::MakeDir(dir / "vacia");
    fixtures::WriteFile(dir / "vacia/nota.txt", "x");
    Window w(dir.path());
    QVERIFY(w.active());
    QCOMPARE(QW(Quelvar->FileListBox1)->count(), 2);
    QVERIFY(!QW(Quelvar->Button1)->isEnabled());

    QVERIFY(OpenEntry(QW(Quelvar->DirectoryListBox1), "vacia"));
    QCOMPARE(QW(Quelvar->DirectoryListBox1)->Directory(), dir / "vacia");
    QCOMPARE(QW(Quelvar->FileListBox1)->Directory(), dir / "vacia");
    // The process's working directory moves along with the two lists.
    QCOMPARE(qv::CurrentDirectory(), dir / "vacia");
    QCOMPARE(QW(Quelvar->FileListBox1)->count(), 0);
    QVERIFY(!QW(Quelvar->Button1)->isEnabled());

    // The list shows the folders of the current path too, so the parent is opened by its own name.
    QVERIFY(OpenEntry(QW(Quelvar->DirectoryListBox1), std::string(qv::FileNamePart(dir.path()))));
    QCOMPARE(QW(Quelvar->DirectoryListBox1)->Directory(), dir.path());
    QCOMPARE(QW(Quelvar->FileListBox1)->count(), 2);
    QVERIFY(QW(Quelvar->Button1)->isEnabled());

    QVERIFY(OpenEntry(QW(Quelvar->DirectoryListBox1), "vacia"));
    QVERIFY(!QW(Quelvar->Button1)->isEnabled());
  }

  void directoryListShowsThePathThenTheSubfolders() {
    fixtures::TempDir dir;
    fixtures::MakeDir(dir / "Sur");
    fixtures::MakeDir(dir / "norte");
    fixtures::MakeDir(dir / ".oculta");
    Window w(dir.path());
    QStringList texts;
    for (int i = 0; i < QW(Quelvar->DirectoryListBox1)->count(); ++i) {
      texts << QW(Quelvar->DirectoryListBox1)->item(i)->text();
    }
    QStringList expected{QStringLiteral("/")};
    // Skipping empty parts drops the empty string before the leading slash; the root has its own
    // entry.
    for (const auto& part : QString::fromStdString(dir.path()).split('/', Qt::SkipEmptyParts)) {
      expected << part;
    }
    // Sorted without regard to case: by bytes "Sur" would come before "norte". The hidden folder
    // is left out. For a folder /tmp/abc the rows are "/", "tmp", "abc", "norte", "Sur", so the
    // current one is row 5 - 3 = 2.
    expected << QStringLiteral("norte") << QStringLiteral("Sur");
    QCOMPARE(texts, expected);
    // The current directory is the one selected.
    QCOMPARE(QW(Quelvar->DirectoryListBox1)->currentRow(), expected.size() - 3);

    QVERIFY(OpenEntry(QW(Quelvar->DirectoryListBox1), "/"));
    QCOMPARE(QW(Quelvar->DirectoryListBox1)->Directory(), std::string("/"));
  }

  void listsTheVisibleMapsWhateverTheirCase() {
    fixtures::TempDir dir;
    const std::string latin1 = "mapa\xf1o.map";  // a name that is no UTF-8
    for (const std::string& name :
         {std::string("hoja1.map"), std::string("HOJA2.MAP"), std::string("Hoja3.Map"),
          std::string(".oculta.map"), std::string("nota.txt"), latin1}) {
      fixtures::WriteFile(dir / name, "x");
    }
    // A folder whose name matches the mask must not be listed as a map.
    fixtures::MakeDir(dir / "carpeta.map");
    Window w(dir.path());
    QCOMPARE(Items(QW(Quelvar->FileListBox1)),
             (Names{"hoja1.map", "HOJA2.MAP", "Hoja3.Map", latin1}));
  }

  // With both a .jpg and a .png beside the map, PNG wins because it stands before JPG in ListBox1.
  // Once that entry is removed, the next call takes JPG, which shows that the list is read anew
  // and not cached.
  void procesaMapReadsListBox1EveryCallAndLeavesTheLinesInMemo1() {
    fixtures::TempDir dir;
    fixtures::WriteFile(dir / "hoja1.map", fixtures::SampleMap());
    fixtures::WriteFile(dir / "hoja1.jpg", "x");
    fixtures::WriteFile(dir / "hoja1.png", "x");
    const std::string latin1 = "mapa\xf1o.map";
    fixtures::WriteFile(dir / latin1, "uno\r\ndos\r\ntres\r\ncuatro\r\n");
    Window w(dir.path());

    Quelvar->ProcesaMap(qv::JoinPath(QW(Quelvar->DirectoryListBox1)->Directory(), "hoja1.map"));
    QCOMPARE(LineOf(dir / "hoja1.map", 2), std::string("hoja1.PNG"));
    QCOMPARE(LineOf(dir / "hoja1.map", 3), std::string("hoja1.PNG"));
    QCOMPARE(QW(Quelvar->Memo1)->document()->findBlockByNumber(1).text(),
             QStringLiteral("hoja1.PNG"));

    // takeItem hands the item over to the caller, who must delete it.
    delete QW(Quelvar->ListBox1)->takeItem(1);  // "PNG"
    Quelvar->ProcesaMap(dir / "hoja1.map");
    QCOMPARE(LineOf(dir / "hoja1.map", 2), std::string("hoja1.JPG"));

    // Item 1 is the Latin-1 name. It has no image, so the map gets TIF, and the name's F1 byte
    // must reach the file unchanged.
    Quelvar->ProcesaMap(dir / QW(Quelvar->FileListBox1)->Item(1));
    QCOMPARE(fixtures::ReadFile(dir / latin1),
             std::string("uno\r\nmapa\xf1o.TIF\r\nmapa\xf1o.TIF\r\ncuatro\r\n"));
    QCOMPARE(QW(Quelvar->Memo1)->toPlainText(),
             QString::fromLatin1("uno\nmapa\xf1o.TIF\nmapa\xf1o.TIF\ncuatro"));
  }

  // The line buffer is emptied at the start of every map, the one that
  // fails included: no lines of the map before stay in it.
  void aFailingMapLeavesAnEmptyLineBuffer_data() {
    // A mode of -1 means that the file is not created at all; any other value is the permission
    // set on it. With 0444 the map can be read, so the failure comes only at writing.
    QTest::addColumn<QString>("map");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("message");
    QTest::newRow("gone before reading")
        << QStringLiteral("falta.map") << -1 << QStringLiteral("File not found");
    QTest::newRow("refused at writing")
        << QStringLiteral("fija.map") << 0444 << QStringLiteral("File access denied");
  }

  void aFailingMapLeavesAnEmptyLineBuffer() {
    QFETCH(QString, map);
    QFETCH(int, mode);
    QFETCH(QString, message);
    fixtures::TempDir dir;
    fixtures::WriteFile(dir / "hoja1.map", fixtures::SampleMap());
    const std::string failing = dir / map.toStdString();
    if (mode >= 0) {
      fixtures::WriteFile(failing, "uno\r\ndos\r\ntres\r\n");
      QCOMPARE(::chmod(failing.c_str(), static_cast<mode_t>(mode)), 0);
    }
    Window w(dir.path());
    // A successful map first fills the buffer, so that finding it empty after the failure means
    // something.
    Quelvar->ProcesaMap(dir / "hoja1.map");
    QVERIFY(QW(Quelvar->Memo1)->document()->blockCount() > 3);

    try {
      Quelvar->ProcesaMap(failing);
      QFAIL("no error");
    } catch (const qv::EInOutError& e) {
      QCOMPARE(QString::fromStdString(e.Message()), message);
    }
    QCOMPARE(QW(Quelvar->Memo1)->toPlainText(), QString());
    // An empty document still has one block, so 1 is the lowest count.
    QCOMPARE(QW(Quelvar->Memo1)->document()->blockCount(), 1);
  }

  void aDoubleClickOpensADirectoryEntry() {
    fixtures::TempDir dir;
    fixtures::MakeDir(dir / "norte");
    fixtures::WriteFile(dir / "norte/hoja1.map", "x");
    Window w(dir.path());
    auto* dirs = QW(Quelvar->DirectoryListBox1);
    const auto found = dirs->findItems(QStringLiteral("norte"), Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    // The rectangle is in viewport coordinates, and the viewport is what receives an item view's
    // mouse events, so the clicks go there too.
    const QPoint at = dirs->visualItemRect(found.front()).center();

    QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(dirs->Directory(), dir.path());  // one click only selects
    QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(dirs->Directory(), dir / "norte");
    QCOMPARE(QW(Quelvar->FileListBox1)->Directory(), dir / "norte");
    QCOMPARE(Items(QW(Quelvar->FileListBox1)), (Names{"hoja1.map"}));
    QVERIFY(QW(Quelvar->Button1)->isEnabled());
    QCOMPARE(dirs->currentItem()->text(), QStringLiteral("norte"));
  }

  // A start-up folder that cannot be read: the error box comes before the
  // window's first activation, and the window goes on.
  void anUnreadableStartFolderIsReportedBeforeTheActivation() {
    fixtures::TempDir dir;
    const std::string mapas = dir / "mapas";
    fixtures::MakeDir(mapas);
    fixtures::WriteFile(mapas + "/hoja1.map", "x");
    // Anyone may enter the folder, nobody may read it.
    QCOMPARE(::chmod(dir.path().c_str(), 0711), 0);
    QCOMPARE(::chmod(mapas.c_str(), 0111), 0);
    // Root reads any folder: the window is made as such another user.
    const uid_t euid = ::geteuid();
    // The destructor runs on every way out, including a failed QCOMPARE that returns early. Being
    // declared after dir, it is destroyed first, so dir's own clean-up has root's rights again.
    struct Restore {
      uid_t id;
      ~Restore() {
        if (id == 0 && ::seteuid(0) != 0) {
          // Going on under the wrong user would upset the tests that follow, so the whole run
          // stops.
          qFatal("cannot become root again");
        }
      }
    } restore{euid};
    if (euid == 0) {
      // Only the effective id changes; the real one stays root, which is what allows the way back.
      QCOMPARE(::seteuid(65534), 0);
    }
    // One entry for each error box, true if the activation had already cleared Cancelar when the
    // box appeared.
    std::vector<bool> activatedAtTheBox;
    Cancelar = true;  // the activation clears it
    {
      Window w(mapas, {},
               [&](const qv::MessageRequest&) { activatedAtTheBox.push_back(!Cancelar); });
      QVERIFY(w.active());
      // Without this check the loop below would pass when no box was shown.
      QVERIFY(!activatedAtTheBox.empty());
      for (bool activated : activatedAtTheBox) {
        QVERIFY(!activated);
      }
      // The number of boxes is left open, but each must carry the same text, caption and icon.
      for (const auto& box : w.dialogs.messages) {
        QCOMPARE(box.text, std::string("File access denied."));
        QCOMPARE(box.caption, kTitle);
        QCOMPARE(box.icon, qv::MessageIcon::Critical);
      }
      QVERIFY(!Cancelar);
      QCOMPARE(QW(Quelvar->FileListBox1)->count(), 0);
      QVERIFY(!QW(Quelvar->Button1)->isEnabled());
      QVERIFY(QW(Quelvar)->isVisible());
      QVERIFY(!w.app().Terminated());
    }
  }

  void pickingTheFilterEntryAgainChangesNothing() {
    fixtures::TempDir dir;
    fixtures::WriteFile(dir / "hoja1.map", "x");
    Window w(dir.path());
    // Created after the window, so the reading done at start-up is not counted.
    QSignalSpy readings(QW(Quelvar->FileListBox1), &qv::FileListBox::changed);
    // Added behind the program's back: these files appear in the list only if the folder is read
    // again.
    fixtures::WriteFile(dir / "hoja2.map", "x");
    fixtures::WriteFile(dir / "nota.txt", "x");

    QCOMPARE(QW(Quelvar->FilterComboBox1)->count(), 1);
    Pick(QW(Quelvar->FilterComboBox1), 0);
    QCOMPARE(readings.count(), 0);
    QCOMPARE(Items(QW(Quelvar->FileListBox1)), (Names{"hoja1.map"}));
    QVERIFY(!QW(Quelvar->Button1)->isEnabled());

    // Another mask is another reading.
    QW(Quelvar->FilterComboBox1)
        ->setFilter(QStringLiteral("Ficheros de OziExplorer (MAP)|*.MAP|Todos los ficheros|*.*"));
    // The filter is made of text and mask pairs, so row 1 is "*.*". The one new reading finds both
    // added files and also turns the button on, although the folder is the same.
    Pick(QW(Quelvar->FilterComboBox1), 1);
    QCOMPARE(readings.count(), 1);
    QCOMPARE(Items(QW(Quelvar->FileListBox1)), (Names{"hoja1.map", "hoja2.map", "nota.txt"}));
    QVERIFY(QW(Quelvar->Button1)->isEnabled());
  }

  void theProgramChooserFillsTheFieldOnlyOnAChoice() {
    fixtures::TempDir dir;
    Window w(dir.path());
    const std::string chosen = "/opt/herramientas/mi zip.exe";
    // The answers are used in order, and nullopt stands for a cancelled dialog.
    w.dialogs.answers = {chosen, std::nullopt};

    QTest::mouseClick(QW(Quelvar->SpeedButton1), Qt::LeftButton);
    QCOMPARE(QW(Quelvar->EditPrograma)->text(), QString::fromStdString(chosen));
    QCOMPARE(w.dialogs.opened.at(0).fileName, std::string());

    QTest::mouseClick(QW(Quelvar->SpeedButton1), Qt::LeftButton);  // cancelled
    QCOMPARE(QW(Quelvar->EditPrograma)->text(), QString::fromStdString(chosen));
    QCOMPARE(w.dialogs.opened.at(1).fileName, chosen);  // starts with the last choice
  }

  void anErrorInAHandlerIsShownAndTheWindowGoesOn() {
    fixtures::TempDir dir;
    Window w(dir.path());
    const QString before = QW(Quelvar->EditPrograma)->text();
    // Thrown from inside the dialog call, so the exception passes through the button's handler.
    // The message has no final full stop; the box adds one.
    w.dialogs.onOpen = [] { throw qv::Exception("No se puede iniciar la aplicación"); };
    QTest::mouseClick(QW(Quelvar->SpeedButton1), Qt::LeftButton);
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(w.dialogs.messages[0].text, std::string("No se puede iniciar la aplicación."));
    QCOMPARE(w.dialogs.messages[0].caption, kTitle);
    QCOMPARE(QW(Quelvar->EditPrograma)->text(), before);

    // Gives a pending request to terminate the chance to take effect before the checks.
    QCoreApplication::processEvents();
    QVERIFY(!w.app().Terminated());
    QVERIFY(QW(Quelvar)->isVisible());
    // The same button must work again after the error.
    w.dialogs.onOpen = nullptr;
    w.dialogs.answers = {std::string("/usr/bin/zip")};
    QTest::mouseClick(QW(Quelvar->SpeedButton1), Qt::LeftButton);
    QCOMPARE(QW(Quelvar->EditPrograma)->text(), QStringLiteral("/usr/bin/zip"));
  }

  void drivesRememberTheirFolderAndAnUnreadableOneChangesNothing() {
    fixtures::TempDir root;
    for (const char* d : {"a", "a/sub", "b", "b/x"}) {
      fixtures::MakeDir(root / d);
    }
    fixtures::WriteFile(root / "a/sub/hoja.map", "x");
    const std::string a = root / "a", b = root / "b", gone = root / "gone";
    // The start folder a/sub lies under both "/" and a, and the drive shown as current is a, the
    // closer one.
    Window w(root / "a/sub", [&] {
      return std::vector<qv::Drive>{{"/", false}, {a, false}, {b, false}, {gone, true}};
    });
    auto* drives = QW(Quelvar->DriveComboBox1);
    auto* dirs = QW(Quelvar->DirectoryListBox1);
    // Rows are looked up by their text, so the test does not depend on the order of the drives.
    const auto index = [&](const std::string& r) { return drives->findText(qv::QStr(r)); };
    QCOMPARE(drives->Drive(), a);

    Pick(drives, index(b));
    QCOMPARE(dirs->Directory(), b);  // never shown before: its root
    QVERIFY(OpenEntry(dirs, "x"));
    Pick(drives, index(a));
    // Each drive returns to the folder last shown on it: a to a/sub, where a map turns the button
    // on, and later b to b/x, which has none.
    QCOMPARE(dirs->Directory(), root / "a/sub");
    QVERIFY(QW(Quelvar->Button1)->isEnabled());
    Pick(drives, index(b));
    QCOMPARE(dirs->Directory(), root / "b/x");
    QVERIFY(!QW(Quelvar->Button1)->isEnabled());

    Pick(drives, index(gone));
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(w.dialogs.messages[0].text, std::string("File not found."));
    QCOMPARE(w.dialogs.messages[0].caption, kTitle);
    // The drive box keeps the drive that failed, while both lists stay at b/x.
    QCOMPARE(drives->Drive(), gone);
    QCOMPARE(drives->currentText(), qv::QStr(gone));
    QCOMPARE(dirs->Directory(), root / "b/x");
    QCOMPARE(QW(Quelvar->FileListBox1)->Directory(), root / "b/x");

    // A folder that has gone since it was shown: the drive's root.
    Pick(drives, index(a));
    // Removed while drive a is shown, so b/x is only a remembered folder at this point.
    QCOMPARE(::rmdir((root / "b/x").c_str()), 0);
    Pick(drives, index(b));
    QCOMPARE(dirs->Directory(), b);
    // Still the one box from before: falling back to the root is silent.
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
  }

  void everyTextFitsItsControlAndTheWindow() {
    fixtures::TempDir dir;
    Window w(dir.path());
    // The font sizes are checked first, in pixels, because the widths measured below depend on
    // them.
    QCOMPARE(QW(Quelvar)->font().pixelSize(), 11);
    QCOMPARE(QW(Quelvar->Label4)->font().pixelSize(), 16);
    QCOMPARE(QW(Quelvar->Label8)->font().pixelSize(), 13);
    for (QWidget* c : QW(Quelvar)->findChildren<QWidget*>()) {
      // Hidden controls such as Memo1 and ListBox1 are skipped, since nobody sees their texts.
      if (!c->isVisible() || c->parentWidget() == nullptr) {
        continue;
      }
      const QString name = c->objectName();
      if (auto* label = qobject_cast<QLabel*>(c); label != nullptr && !label->text().isEmpty()) {
        // sizeHint gives the width the text needs in the current font; a narrower label would cut
        // it off. The control's name is passed along so that a failure tells which one it was.
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(name));
      }
      if (auto* box = qobject_cast<QCheckBox*>(c)) {
        QVERIFY2(box->sizeHint().width() <= box->width(), qPrintable(name));
      }
      if (qobject_cast<QLabel*>(c) != nullptr || qobject_cast<QAbstractButton*>(c) != nullptr) {
        // geometry is in the parent's coordinates, so it is compared with the parent's rect, which
        // starts at 0,0. Check boxes are buttons too and are covered here.
        QVERIFY2(c->parentWidget()->rect().contains(c->geometry()), qPrintable(name));
      }
    }
  }
};

QTEST_MAIN(WindowTest)

#include "test_window.moc"
