/*
 * Adapts Qt's widgets to design data made for fixed places and pixel sizes. Forms turn Qt's
 * activate and close events into handlers run through Dispatch, and widen check boxes when first
 * shown. Labels measure their text again whenever they are shown or their font changes, condensing
 * it where needed. List boxes leave the item height to a delegate they own, which subclasses may
 * replace with one derived from it.
 */
#include "form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

#include "qtform.h"
#include "window/application.h"

namespace qv {

QFont DesignFont(const QString& name, int height) {
  QFont font;
  if (name.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0 ||
      name.compare(QLatin1String("MS Shell Dlg"), Qt::CaseInsensitive) == 0) {
    // Arial's metrics are the closest to the old dialog font; the condensed
    // DejaVu keeps texts about as wide where no such font is installed.
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("Arial"), QStringLiteral("Helvetica"),
                      QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
  } else if (!name.isEmpty()) {
    font.setFamilies({name});
  }
  font.setStyleHint(QFont::SansSerif);
  if (height < 0) {
    font.setPixelSize(-height);
  } else if (height > 0) {
    // A positive height includes the internal leading.
    font.setPixelSize(std::max(1, height * 4 / 5));
  }
  return font;
}

Form::Form(QWidget* parent) : QWidget(parent, Qt::Window) {}

void Form::DoCreate() {
  Dispatch(OnCreate);
}

bool Form::MaximizeButton() const {
  return windowFlags().testFlag(Qt::WindowMaximizeButtonHint);
}

void Form::setMaximizeButton(bool on) {
  // CustomizeWindowHint turns off the default title bar buttons, so each one wanted is named.
  // Changing the flags hides a window already on screen, so this belongs before show().
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint;
  if (on) {
    flags |= Qt::WindowMaximizeButtonHint;
  }
  setWindowFlags(flags);
}

void Form::setFontName(const QString& name) {
  fontName_ = name;
  // Built anew from both stored values, so name and height may be set in either order.
  setFont(DesignFont(fontName_, fontHeight_));
}

void Form::setFontHeight(int height) {
  fontHeight_ = height;
  setFont(DesignFont(fontName_, fontHeight_));
}

bool Form::event(QEvent* e) {
  const bool handled = QWidget::event(e);
  if (e->type() == QEvent::WindowActivate && !activated_) {
    // Set before the handler runs: a message box opened in OnActivate gives the activation back
    // when it closes, which would run the handler again.
    activated_ = true;
    Dispatch(OnActivate);
  }
  return handled;
}

void Form::showEvent(QShowEvent* e) {
  if (!shown_) {
    shown_ = true;
    for (QCheckBox* box : findChildren<QCheckBox*>()) {
      // In a parent 200 wide, a box at x 120 has room for 78. If its text wants 90 and it is 70
      // wide, it grows to 78; a box is never made narrower.
      const int room = box->parentWidget()->width() - box->x() - 2;
      const int wanted = std::min(box->sizeHint().width(), room);
      if (wanted > box->width()) {
        box->resize(wanted, box->height());
      }
    }
  }
  QWidget::showEvent(e);
}

void Form::closeEvent(QCloseEvent* e) {
  // Refused until the handler has succeeded. The main form's event stays refused even then, since
  // Terminate ends the application later, through the event loop.
  e->ignore();
  if (!Dispatch(OnClose)) {
    return;
  }
  Application* app = Application::Instance();
  if (app != nullptr && qt::WidgetOf(app->MainForm()) == this) {
    app->Terminate();
  } else {
    e->accept();
  }
}

Label::Label(QWidget* parent) : QLabel(parent) {}

void Label::setAutoSize(bool on) {
  autoSize_ = on;
  // Fits at once when turned on, and the first fit takes the present width as the design width, so
  // the geometry must be set before.
  Fit();
}

void Label::setFontHeight(int height) {
  fontHeight_ = height;
  ApplyFont();
}

QColor Label::FontColor() const {
  return palette().color(QPalette::WindowText);
}

void Label::setFontColor(const QColor& color) {
  // A new palette holding just this colour lets the other colours still come from the parent.
  QPalette p;
  p.setColor(QPalette::WindowText, color);
  setPalette(p);
}

void Label::changeEvent(QEvent* e) {
  QLabel::changeEvent(e);
  if (e->type() == QEvent::FontChange) {
    Fit();
  }
}

void Label::showEvent(QShowEvent* e) {
  Fit();
  QLabel::showEvent(e);
}

void Label::Fit() {
  if (!autoSize_ || !pixmap().isNull() || fitting_) {
    return;
  }
  // Kept from the first fit on, because the resize below changes width(); later texts are measured
  // against the same limit.
  if (designWidth_ < 0) {
    designWidth_ = width();
  }
  // The font changes below send FontChange, which must not fit again.
  fitting_ = true;
  stretch_ = 100;
  ApplyFont();
  // Narrows by one percent at a time until the text fits. At 80 percent it stops, and the label
  // may then end up wider than designed.
  while (stretch_ > kNarrowest && sizeHint().width() > designWidth_) {
    --stretch_;
    ApplyFont();
  }
  fitting_ = false;
  resize(sizeHint());
}

void Label::ApplyFont() {
  // Only the size and the width are set: the rest still follows the parent.
  QFont font;
  if (fontHeight_ != 0) {
    font.setPixelSize(DesignFont(QString(), fontHeight_).pixelSize());
  }
  if (stretch_ != 100) {
    font.setStretch(stretch_);
  }
  setFont(font);
}

void GroupBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics(font());
  // An etched frame: a dark line with a light one beside it.
  const QRectF frame = QRectF(rect()).adjusted(0.5, metrics.height() / 2 + 0.5, -1.5, -1.5);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(palette().color(QPalette::Light));
  painter.drawRoundedRect(frame.translated(1, 1), 3, 3);
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRoundedRect(frame, 3, 3);
  if (!title().isEmpty()) {
    const QRect band(6, 0, metrics.horizontalAdvance(title()) + 6, metrics.height());
    // Painted after the frame, to blot out the line behind the title with 3 pixels to spare on
    // either side.
    painter.fillRect(band, palette().window());
    style()->drawItemText(&painter, band, Qt::AlignCenter, palette(), isEnabled(), title(),
                          QPalette::WindowText);
  }
}

void Memo::keyPressEvent(QKeyEvent* e) {
  if (!wantReturns_ && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
    // An ignored key event is passed on to the parent widget.
    e->ignore();
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

QSize FixedHeightDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setHeight(height);
  return size;
}

ListBox::ListBox(QWidget* parent) : ListBox(parent, nullptr) {}

ListBox::ListBox(QWidget* parent, FixedHeightDelegate* delegate) : QListWidget(parent) {
  if (delegate == nullptr) {
    delegate = new FixedHeightDelegate(this);
  }
  // setItemDelegate takes no ownership; as a child, the delegate is deleted with the list.
  delegate->setParent(this);
  setItemDelegate(delegate);
}

int ListBox::ItemHeight() const {
  // The cast is unchecked: the list's delegate must remain a FixedHeightDelegate or a class
  // derived from it.
  return static_cast<FixedHeightDelegate*>(itemDelegate())->height;
}

void ListBox::setItemHeight(int height) {
  static_cast<FixedHeightDelegate*>(itemDelegate())->height = height;
  // The view does not notice a change inside its delegate, so the items are laid out again here.
  doItemsLayout();
}

}  // namespace qv
