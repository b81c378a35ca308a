// The window as its design data lays it out: the window's layout table
// checked control by control against the window built from UnitQuelvar.ui,
// and the texts of the labels measured in the font at hand: none runs into
// another or out of its parent. Run at 1x and at 2x scaling, on the offscreen
// platform and on a real X server.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <map>

#include "UnitQuelvar.h"
#include "filecontrols.h"
#include "fixtures.h"
#include "form.h"
#include "qtwidgets.h"

namespace {

const QColor kDefault;  // the palette's own text colour
const QColor kBlue(0, 0, 255);
const QColor kPink(255, 0, 128);  // 8388863

// Where a control sits in the tab order of its parent; -1 when it has none.
using TabIndex = int;

// The form built from its design data, shown in a folder that holds a map;
// not the program's window: no settings are loaded, so the edits show their
// design-time texts.
class DesignedForm {
 public:
  DesignedForm() : cwd_(dir_.path()) {
    // A map to list, so that the list's change leaves the start button as
    // designed; and no activation, which would disable it.
    fixtures::WriteFile(dir_ / "hoja1.map", "x");
    form_.OnActivate = nullptr;
    QW(&form_)->show();
    ok_ = QTest::qWaitForWindowExposed(QW(&form_));
  }
  // The window's widget.
  qv::Form& operator*() { return *QW(&form_); }
  qv::Form* operator->() { return QW(&form_); }
  TQuelvar& unit() { return form_; }
  bool shown() const { return ok_; }

 private:
  fixtures::TempDir dir_;
  fixtures::WorkingDir cwd_;
  TQuelvar form_;
  bool ok_ = false;
};

QString CaptionOf(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) {
    return label->text();
  }
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    return button->text();
  }
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    return edit->text();
  }
  if (auto* group = qobject_cast<QGroupBox*>(w)) {
    return group->title();
  }
  return QString();
}

// The controls that take part in their parent's tab order, in the order
// Tab walks them (the focus chain), starting at the window.
QStringList TabChain(QWidget* window) {
  QStringList chain;
  QWidget* w = window->nextInFocusChain();
  while (w != window) {
    if ((w->focusPolicy() & Qt::TabFocus) != 0 && !w->objectName().isEmpty() &&
        !w->objectName().startsWith(QLatin1String("qt_"))) {
      chain << w->objectName();
    }
    w = w->nextInFocusChain();
  }
  return chain;
}

}  // namespace

class LayoutTest : public QObject {
  Q_OBJECT

 public:
  // The window reads and writes its settings file: never the user's own.
  static void initMain() { fixtures::UseFreshConfigHome(); }

 private slots:
  void theWindow() {
    DesignedForm form;
    QVERIFY(form.shown());
    QCOMPARE(form->objectName(), QStringLiteral("Quelvar"));
    QCOMPARE(form->windowTitle(), QStringLiteral("Quelvar de .MAP"));
    // The client area; the frame of the maps' home platform made it 515 x 484.
    QCOMPARE(form->pos(), QPoint(192, 107));
    QCOMPARE(form->size(), QSize(507, 457));
    const Qt::WindowFlags flags = form->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(form->minimumSize() != form->maximumSize());  // sizeable
    QVERIFY(!form->windowIcon().pixmap(32, 32).isNull());
    QCOMPARE(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
    QCOMPARE(form->FontName(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form->FontHeight(), -11);
    QCOMPARE(form->font().pixelSize(), 11);
  }

  void theControls_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<bool>("autoSized");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("fontHeight");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<bool>("takesFocus");
    QTest::addColumn<TabIndex>("tab");

    const QString form = QStringLiteral("Quelvar");
    const QString group = QStringLiteral("GroupBoxPrograma");
    const auto row = [](const char* name, const char* kind, const QString& parent, QRect place,
                        bool autoSized, const QString& caption, const QColor& colour,
                        int fontHeight, bool hidden, bool disabled, bool focus, TabIndex tab) {
      QTest::newRow(name) << QString::fromLatin1(kind) << parent << place << autoSized << caption
                          << colour << fontHeight << hidden << disabled << focus << tab;
    };
    const QString quote = QStringLiteral("\"");
    // name, kind, parent, left/top/width/height, auto-sized, caption, colour,
    // font height, hidden, disabled, takes the focus, tab order
    row("Label1", "qv::Label", form, {56, 408, 419, 13}, true,
        QStringLiteral("Programa para renombrar las 2 líneas de nombre de mapa de ficheros .map de "
                       "Ozi con el"),
        kDefault, 11, false, false, false, -1);
    row("Label2", "qv::Label", form, {56, 424, 113, 13}, true,
        QStringLiteral("nombre del fichero .map"), kDefault, 11, false, false, false, -1);
    row("Image1", "QLabel", form, {460, 10, 32, 32}, false, QString(), kDefault, 11, false, false,
        false, -1);
    row("DriveComboBox1", "qv::DriveComboBox", form, {32, 40, 193, 19}, false, QString(), kDefault,
        11, false, false, true, 0);
    row("FilterComboBox1", "qv::FilterComboBox", form, {32, 16, 193, 21}, false, QString(),
        kDefault, 11, false, false, true, 1);
    row("DirectoryListBox1", "qv::DirectoryListBox", form, {32, 64, 169, 257}, false, QString(),
        kDefault, 11, false, false, true, 2);
    row("FileListBox1", "qv::FileListBox", form, {208, 64, 265, 257}, false, QString(), kDefault,
        11, false, true, true, 3);
    row("Button1", "QPushButton", form, {248, 24, 75, 25}, false, QStringLiteral("&Empezar"),
        kDefault, 11, false, false, true, 4);
    row("Button2", "QPushButton", form, {336, 24, 75, 25}, false, QStringLiteral("&Salir"),
        kDefault, 11, false, false, true, 5);
    row("Memo1", "qv::Memo", form, {472, 168, 81, 89}, false, QString(), kDefault, 11, true, true,
        true, 6);
    row("ListBox1", "qv::ListBox", form, {416, 0, 121, 65}, false, QString(), kDefault, 11, true,
        false, true, 7);
    row("GroupBoxPrograma", "qv::GroupBox", form, {5, 330, 496, 76}, false,
        QStringLiteral("Programa a ejecutar por cada .map"), kDefault, 11, false, false, false, 8);
    row("SpeedButton1", "QToolButton", group, {8, 16, 128, 30}, false,
        QStringLiteral("Elegir programa"), kDefault, 11, false, false, false, -1);
    row("Label3", "qv::Label", group, {197, 34, 56, 13}, true, QStringLiteral("Parámetros:"), kBlue,
        11, false, false, false, -1);
    row("Label4", "qv::Label", group, {189, 50, 9, 20}, true, QStringLiteral("+"), kDefault, 16,
        false, false, false, -1);
    row("Label5", "qv::Label", group, {270, 50, 9, 20}, true, QStringLiteral("+"), kDefault, 16,
        false, false, false, -1);
    row("Label6", "qv::Label", group, {385, 55, 83, 13}, true, quote + "nombre del .map", kPink, 11,
        false, false, false, -1);
    row("Label7", "qv::Label", group, {469, 50, 9, 20}, true, QStringLiteral("+"), kDefault, 16,
        false, false, false, -1);
    row("Label8", "qv::Label", group, {480, 55, 13, 16}, true, ".*" + quote, kPink, 13, false,
        false, false, -1);
    row("Label9", "qv::Label", group, {280, 55, 88, 13}, true, quote + "nombre del .map" + quote,
        kPink, 11, false, false, false, -1);
    row("Label10", "qv::Label", group, {374, 50, 9, 20}, true, QStringLiteral("+"), kDefault, 16,
        false, false, false, -1);
    row("EditPrograma", "QLineEdit", group, {8, 50, 178, 21}, false, QStringLiteral("WZZIP"),
        kDefault, 11, false, false, true, 0);
    // A check box whose text needs more room grows to the right.
    row("CheckBoxPrograma", "QCheckBox", group, {324, 11, 145, 17}, true,
        QStringLiteral("Activar Ejecutar Programa"), kDefault, 11, false, false, true, 1);
    row("EditParametros", "QLineEdit", group, {197, 50, 73, 21}, false, QStringLiteral("-m"),
        kDefault, 11, false, false, true, 2);
  }

  void theControls() {
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(bool, autoSized);
    QFETCH(QString, caption);
    QFETCH(QColor, colour);
    QFETCH(int, fontHeight);
    QFETCH(bool, hidden);
    QFETCH(bool, disabled);
    QFETCH(bool, takesFocus);
    QFETCH(TabIndex, tab);
    DesignedForm form;
    QVERIFY(form.shown());
    auto* c = form->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(c != nullptr);

    QVERIFY2(c->inherits(kind.toLatin1().constData()), c->metaObject()->className());
    QCOMPARE(c->parentWidget()->objectName(), parent);
    QCOMPARE(c->pos(), place.topLeft());
    if (!autoSized) {
      QCOMPARE(c->size(), place.size());
    } else if (qobject_cast<QCheckBox*>(c) != nullptr) {
      QVERIFY(c->width() >= place.width());
      QCOMPARE(c->height(), place.height());
    }
    QCOMPARE(CaptionOf(c), caption);
    const QColor text = c->palette().color(QPalette::Active, QPalette::WindowText);
    QCOMPARE(text, colour.isValid()
                       ? colour
                       : form->palette().color(QPalette::Active, QPalette::WindowText));
    QCOMPARE(c->font().pixelSize(), fontHeight);
    QCOMPARE(c->isHidden(), hidden);
    QCOMPARE(!c->isEnabled(), disabled);
    QCOMPARE((c->focusPolicy() & Qt::TabFocus) != 0, takesFocus);

    // The tab order: the place among the siblings that take the focus, in
    // the order Tab walks them; a group stands for the controls in it.
    if (tab >= 0) {
      QStringList siblings;
      for (const QString& name : TabChain(&*form)) {
        QWidget* w = form->findChild<QWidget*>(name);
        QWidget* up = w;
        while (up != nullptr && up->parentWidget() != c->parentWidget()) {
          up = up->parentWidget();
        }
        if (up != nullptr && !siblings.contains(up->objectName())) {
          siblings << up->objectName();
        }
      }
      QCOMPARE(siblings.indexOf(c->objectName()), tab);
    }
  }

  void theControlsSettings() {
    DesignedForm form;
    QVERIFY(form.shown());
    QCOMPARE(QW(form.unit().Image1)->pixmap().size(), QSize(32, 32));
    QVERIFY(QW(form.unit().Image1)->pixmap().hasAlphaChannel());  // transparent

    QCOMPARE(QW(form.unit().DriveComboBox1)->DirListName(), QStringLiteral("DirectoryListBox1"));
    QCOMPARE(QW(form.unit().FilterComboBox1)->Filter(),
             QStringLiteral("Ficheros de OziExplorer (MAP)|*.MAP"));
    QCOMPARE(QW(form.unit().FilterComboBox1)->count(), 1);
    QCOMPARE(QW(form.unit().FilterComboBox1)->FileListName(), QStringLiteral("FileListBox1"));
    QCOMPARE(QW(form.unit().DirectoryListBox1)->FileListName(), QStringLiteral("FileListBox1"));
    QCOMPARE(QW(form.unit().DirectoryListBox1)->ItemHeight(), 16);
    QCOMPARE(QW(form.unit().FileListBox1)->Mask(), std::string("*.MAP"));
    QCOMPARE(QW(form.unit().FileListBox1)->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(QW(form.unit().FileListBox1)->ItemHeight(), 16);

    QCOMPARE(QW(form.unit().Memo1)->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(QW(form.unit().Memo1)->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(QW(form.unit().Memo1)->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(QW(form.unit().Memo1)->document()->blockCount(), 1);  // one empty line
    QCOMPARE(QW(form.unit().Memo1)->toPlainText(), QString());
    QVERIFY(!QW(form.unit().Memo1)->WantReturns());

    QStringList items;
    for (int i = 0; i < QW(form.unit().ListBox1)->count(); ++i) {
      items << QW(form.unit().ListBox1)->item(i)->text();
    }
    // The first nine in their old order, so that every map finds the image it
    // found before; the current formats after them.
    QCOMPARE(items, (QStringList{"TIF", "PNG", "JPG", "GIF", "BMP", "ECW", "SID", "OZF", "OZF2",
                                 "OZFX3", "JP2"}));
    QCOMPARE(QW(form.unit().ListBox1)->ItemHeight(), 13);
    QCOMPARE(QW(form.unit().ListBox1)->sizeHintForRow(0), 13);

    QCOMPARE(QW(form.unit().GroupBoxPrograma)->toolTip(),
             QStringLiteral("Permite que se pueda ejecutar un programa para cada uno de los .maps "
                            "de la lista"));
    QCOMPARE(QW(form.unit().SpeedButton1)->focusPolicy(), Qt::NoFocus);
    QVERIFY(!QW(form.unit().SpeedButton1)->icon().isNull());
    QVERIFY(form.unit().OpenDialogPrograma != nullptr);
    QCOMPARE(form.unit().OpenDialogPrograma->FileName(), std::string());
  }

  // The multi-line text leaves Enter to the window, and still takes other
  // keys.
  void memoTakesNoEnter() {
    QWidget window;
    int seen = 0;
    struct Catcher : QObject {
      int* count;
      explicit Catcher(int* c) : count(c) {}
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
          ++*count;
        }
        return false;
      }
    } catcher(&seen);
    window.installEventFilter(&catcher);
    auto* memo = new qv::Memo(&window);
    memo->setWantReturns(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyClicks(memo, QStringLiteral("ab"));
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClick(memo, Qt::Key_Enter);
    QCOMPARE(memo->toPlainText(), QStringLiteral("ab"));
    QCOMPARE(seen, 2);  // both went on to the window

    memo->setWantReturns(true);
    QTest::keyClick(memo, Qt::Key_Return);
    QCOMPARE(memo->document()->blockCount(), 2);
  }

  // The labels as their font draws them: each holds its whole text, keeps
  // to its parent and overlaps no other label.
  void labelsNeitherOverlapNorAreClipped() {
    DesignedForm form;
    QVERIFY(form.shown());
    std::map<QWidget*, std::vector<qv::Label*>> byParent;
    for (qv::Label* label : form->findChildren<qv::Label*>()) {
      if (label->pixmap().isNull()) {
        byParent[label->parentWidget()].push_back(label);
      }
    }
    QCOMPARE(byParent[QW(form.unit().GroupBoxPrograma)].size(), std::size_t{8});
    for (const auto& [parent, labels] : byParent) {
      for (qv::Label* label : labels) {
        const QString name = label->objectName();
        const QFontMetricsF metrics(label->font(), label);
        const QSizeF text = metrics.size(0, label->text());
        QVERIFY2(text.width() <= label->width() && text.height() <= label->height() + 0.5,
                 qPrintable(QStringLiteral("%1: text %2 x %3 in %4 x %5")
                                .arg(name)
                                .arg(text.width())
                                .arg(text.height())
                                .arg(label->width())
                                .arg(label->height())));
        // Inside the parent, and inside a group's frame.
        const int inset = qobject_cast<QGroupBox*>(parent) != nullptr ? 2 : 0;
        QVERIFY2(parent->rect().adjusted(inset, 0, -inset, -inset).contains(label->geometry()),
                 qPrintable(name));
        for (qv::Label* other : labels) {
          if (other != label) {
            QVERIFY2(!label->geometry().intersects(other->geometry()),
                     qPrintable(name + QStringLiteral(" overlaps ") + other->objectName()));
          }
        }
      }
    }
    // The row that shows the command line reads from left to right.
    const std::vector<QWidget*> row{
        QW(form.unit().EditPrograma), QW(form.unit().Label4), QW(form.unit().EditParametros),
        QW(form.unit().Label5),       QW(form.unit().Label9), QW(form.unit().Label10),
        QW(form.unit().Label6),       QW(form.unit().Label7), QW(form.unit().Label8)};
    for (std::size_t i = 1; i < row.size(); ++i) {
      QVERIFY2(row[i - 1]->x() < row[i]->x(), qPrintable(row[i]->objectName()));
    }
    // What the stand-in font needs more than the design's width is drawn
    // condensed, not cut.
    qInfo("Label6: %d px at %d%% width", QW(form.unit().Label6)->width(),
          QW(form.unit().Label6)->font().stretch());
    QVERIFY(QW(form.unit().Label6)->width() <= 83);
    QCOMPARE(QW(form.unit().Label6)->text(), QStringLiteral("\"nombre del .map"));
  }
};

QTEST_MAIN(LayoutTest)

#include "test_layout.moc"
