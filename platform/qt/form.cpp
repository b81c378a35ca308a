#include "form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <algorithm>

#include "application.h"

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
  setFont(DesignFont(fontName_, fontHeight_));
}

void Form::setFontHeight(int height) {
  fontHeight_ = height;
  setFont(DesignFont(fontName_, fontHeight_));
}

bool Form::event(QEvent* e) {
  const bool handled = QWidget::event(e);
  if (e->type() == QEvent::WindowActivate && !activated_) {
    activated_ = true;
    Dispatch(OnActivate);
  }
  return handled;
}

void Form::showEvent(QShowEvent* e) {
  if (!shown_) {
    shown_ = true;
    for (QCheckBox* box : findChildren<QCheckBox*>()) {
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
  e->ignore();
  if (!Dispatch(OnClose)) {
    return;
  }
  Application* app = Application::Instance();
  if (app != nullptr && app->MainForm() == this) {
    app->Terminate();
  } else {
    e->accept();
  }
}

Label::Label(QWidget* parent) : QLabel(parent) {}

void Label::setAutoSize(bool on) {
  autoSize_ = on;
  Fit();
}

void Label::setFontHeight(int height) {
  fontHeight_ = height;
  // Only the size is set: the rest of the font still follows the parent.
  QFont sized;
  if (height != 0) {
    sized.setPixelSize(DesignFont(QString(), height).pixelSize());
  }
  setFont(sized);
}

QColor Label::FontColor() const {
  return palette().color(QPalette::WindowText);
}

void Label::setFontColor(const QColor& color) {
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
  if (autoSize_ && pixmap().isNull()) {
    resize(sizeHint());
  }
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
    painter.fillRect(band, palette().window());
    style()->drawItemText(&painter, band, Qt::AlignCenter, palette(), isEnabled(), title(),
                          QPalette::WindowText);
  }
}

}  // namespace qv
