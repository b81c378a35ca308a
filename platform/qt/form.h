// Forms and the standard controls that need more than Qt's own: a form with
// create, activate and close events, a label that sizes itself to its text,
// a multi-line text that may leave Enter to its window, and a list of items
// of a fixed height.
#pragma once

#include <QColor>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPoint>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>

namespace qv {

// The font of a form or control, by the name and height its design data
// give: a negative height is the characters' height in pixels. Fonts of the
// maps' home platform that Linux lacks are replaced by metric-compatible or
// close sans-serif fonts.
QFont DesignFont(const QString& name, int height);

// A top-level window. Its design data (the .ui file) may set its place on
// the screen, its font by name and height, and whether it has a maximize
// button; its controls are laid out at fixed places. Check boxes whose text
// needs more room than their place in the font at hand grow to the right,
// as far as their parent allows.
class Form : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QPoint formPosition READ FormPosition WRITE setFormPosition)
  Q_PROPERTY(bool maximizeButton READ MaximizeButton WRITE setMaximizeButton)
  Q_PROPERTY(QString fontName READ FontName WRITE setFontName)
  Q_PROPERTY(int fontHeight READ FontHeight WRITE setFontHeight)

 public:
  explicit Form(QWidget* parent = nullptr);

  // Event handlers. Each runs through Dispatch.
  // OnCreate: once the form is created (Application::CreateForm).
  std::function<void()> OnCreate;
  // OnActivate: when the form, just shown, first takes the focus; dialogs,
  // other programs and minimising do not run it again.
  std::function<void()> OnActivate;
  // OnClose: when the form is asked to close (its close box, the system
  // menu, the keyboard's close command, or close()). When it ends with an
  // error, the form stays open. Closing the main form then asks the
  // application to terminate; the form stays on screen until the
  // application ends.
  std::function<void()> OnClose;

  // Runs OnCreate; Application::CreateForm calls it.
  void DoCreate();

  QPoint FormPosition() const { return pos(); }
  void setFormPosition(const QPoint& position) { move(position); }
  bool MaximizeButton() const;
  void setMaximizeButton(bool on);
  const QString& FontName() const { return fontName_; }
  void setFontName(const QString& name);
  int FontHeight() const { return fontHeight_; }
  void setFontHeight(int height);

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  QString fontName_;
  int fontHeight_ = 0;
  bool activated_ = false;
  bool shown_ = false;
};

// A label that, like its counterparts on the maps' home platform, sizes
// itself to its text when shown (autoSize), and takes a font height and a
// text colour from the design data. A font height of 0 keeps the parent's.
// The width the design data gives an auto-sized label is what its text had
// there: where the font at hand needs more, the text is drawn condensed to
// that width, so that it does not run into the controls beside it.
class Label : public QLabel {
  Q_OBJECT
  Q_PROPERTY(bool autoSize READ AutoSize WRITE setAutoSize)
  Q_PROPERTY(int fontHeight READ FontHeight WRITE setFontHeight)
  Q_PROPERTY(QColor fontColor READ FontColor WRITE setFontColor)

 public:
  explicit Label(QWidget* parent = nullptr);

  bool AutoSize() const { return autoSize_; }
  void setAutoSize(bool on);
  int FontHeight() const { return fontHeight_; }
  void setFontHeight(int height);
  QColor FontColor() const;
  void setFontColor(const QColor& color);

 protected:
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void Fit();
  void ApplyFont();

  // The narrowest the text is drawn, in percent of its normal width.
  static constexpr int kNarrowest = 80;

  bool autoSize_ = true;
  int fontHeight_ = 0;
  int stretch_ = 100;
  int designWidth_ = -1;  // taken at the first fitting
  bool fitting_ = false;
};

// A group box drawn as on the maps' home platform: the frame's top line runs
// through the middle of the title, so that controls placed for that frame
// keep clear of it.
class GroupBox : public QGroupBox {
  Q_OBJECT

 public:
  explicit GroupBox(QWidget* parent = nullptr) : QGroupBox(parent) {}

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// A multi-line text. With wantReturns off, Enter is no input: the key goes
// on to the window.
class Memo : public QPlainTextEdit {
  Q_OBJECT
  Q_PROPERTY(bool wantReturns READ WantReturns WRITE setWantReturns)

 public:
  explicit Memo(QWidget* parent = nullptr) : QPlainTextEdit(parent) {}

  bool WantReturns() const { return wantReturns_; }
  void setWantReturns(bool on) { wantReturns_ = on; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool wantReturns_ = true;
};

// Draws the items of a ListBox, all of one height.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  explicit FixedHeightDelegate(QObject* parent, int itemHeight = 13)
      : QStyledItemDelegate(parent), height(itemHeight) {}

  int height;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A list whose items all have the height the design data gives. Lists that
// draw their items in a way of their own pass a delegate of that kind.
class ListBox : public QListWidget {
  Q_OBJECT
  Q_PROPERTY(int itemHeight READ ItemHeight WRITE setItemHeight)

 public:
  explicit ListBox(QWidget* parent = nullptr);

  int ItemHeight() const;
  void setItemHeight(int height);

 protected:
  // Takes `delegate` (a new FixedHeightDelegate when null) as its own.
  ListBox(QWidget* parent, FixedHeightDelegate* delegate);
};

}  // namespace qv
