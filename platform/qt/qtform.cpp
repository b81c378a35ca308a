/*
 * Puts the program's abstract controls over the Qt widgets of a form, so that shared code never
 * handles a Qt type. QtForm::Find looks a child up by name, lets ControlOver choose the wrapper by
 * the widget's class, and keeps it, so a later search gives the same object with its handlers
 * still set. Signals travel back through Connect and Dispatch to the handlers in the wrapper.
 * WidgetOf goes the other way, from a form or control to its widget. The wrappers point at the
 * widgets without owning them; QtForm frees both, wrappers first.
 */
#include "qtform.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QShortcut>

#include "filecontrols.h"
#include "qtext.h"

namespace qv::qt {

namespace {

// The way back from a control to its widget.
class HasWidget {
 public:
  virtual ~HasWidget() = default;
  // WidgetOf gets here by a dynamic_cast from ui::Control across to this second base of Over, so
  // it needs no knowledge of the widget type W.
  virtual QWidget* Widget() const = 0;
};

// What every control does, over its widget W.
template <typename Base, typename W>
class Over : public Base, public HasWidget {
 public:
  explicit Over(W* widget) : widget_(widget) {}

  bool Enabled() const override { return widget_->isEnabled(); }
  void SetEnabled(bool on) override { widget_->setEnabled(on); }
  // Asks for the control's own flag: a child of a window that is not on screen yet is not hidden,
  // though isVisible() would be false for it.
  bool Visible() const override { return !widget_->isHidden(); }

  QWidget* Widget() const override { return widget_; }

 protected:
  // Becomes null if Qt deletes the widget first, and Widget() then gives nullptr. The other
  // accessors need a living widget.
  QPointer<W> widget_;
};

class ButtonOver final : public Over<ui::Button, QAbstractButton> {
 public:
  explicit ButtonOver(QAbstractButton* widget) : Over(widget) {
    // OnClick is tested at the click, so it may be set or replaced after this. The connection ends
    // with the widget, not with this object, which the lambda points to: the wrapper has to stay
    // while the widget can still send signals.
    Connect(widget, &QAbstractButton::clicked, widget, [this] {
      if (OnClick) {
        OnClick();
      }
    });
  }
  std::string Caption() const override { return StdStr(widget_->text()); }
  void SetCaption(std::string_view caption) override { widget_->setText(QStr(caption)); }
  // Emits clicked as the user's click does, so OnClick runs by the same path; a disabled button
  // ignores it.
  void Click() override { widget_->click(); }
};

class CheckBoxOver final : public Over<ui::CheckBox, QCheckBox> {
 public:
  using Over::Over;
  bool Checked() const override { return widget_->isChecked(); }
  void SetChecked(bool on) override { widget_->setChecked(on); }
  void Click() override { widget_->click(); }
};

class EditOver final : public Over<ui::Edit, QLineEdit> {
 public:
  using Over::Over;
  std::string Text() const override { return StdStr(widget_->text()); }
  void SetText(std::string_view text) override { widget_->setText(QStr(text)); }
};

class LabelOver final : public Over<ui::Label, QLabel> {
 public:
  using Over::Over;
  std::string Caption() const override { return StdStr(widget_->text()); }
};

class GroupBoxOver final : public Over<ui::GroupBox, QGroupBox> {
 public:
  using Over::Over;
};

class ImageOver final : public Over<ui::Image, QLabel> {
 public:
  using Over::Over;
};

class ListBoxOver final : public Over<ui::ListBox, QListWidget> {
 public:
  using Over::Over;
  int Count() const override { return widget_->count(); }
  // The index must lie between 0 and Count() - 1, since item() gives nullptr outside that range.
  std::string Item(int index) const override { return StdStr(widget_->item(index)->text()); }
};

// Latin-1 keeps every byte of the text, one character each.
class MemoOver final : public Over<ui::Memo, Memo> {
 public:
  using Over::Over;
  std::string Text() const override { return widget_->toPlainText().toLatin1().toStdString(); }
  void SetText(std::string_view bytes) override {
    // Byte 0xE9 becomes U+00E9 whatever encoding it came from; no sequence of bytes can be invalid
    // here, as it could be in UTF-8.
    widget_->setPlainText(QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));
  }
};

class FileListOver final : public Over<ui::FileListBox, FileListBox> {
 public:
  // The qv:: is needed: inside the class, the plain name finds the inherited ui::FileListBox
  // first.
  explicit FileListOver(qv::FileListBox* widget) : Over(widget) {
    Connect(widget, &qv::FileListBox::changed, widget, [this] {
      if (OnChange) {
        OnChange();
      }
    });
  }
  int Count() const override { return widget_->count(); }
  std::string Item(int index) const override { return widget_->Item(index); }
  std::string Directory() const override { return widget_->Directory(); }
  std::string Mask() const override { return widget_->Mask(); }
};

class DirectoryListOver final : public Over<ui::DirectoryListBox, DirectoryListBox> {
 public:
  using Over::Over;
  std::string Directory() const override { return widget_->Directory(); }
  void SetDirectory(const std::string& dir) override { widget_->SetDirectory(dir); }
};

class DriveOver final : public Over<ui::DriveComboBox, DriveComboBox> {
 public:
  using Over::Over;
  std::string Drive() const override { return widget_->Drive(); }
};

class FilterOver final : public Over<ui::FilterComboBox, FilterComboBox> {
 public:
  using Over::Over;
  std::string Mask() const override { return widget_->Mask(); }
};

// The program's control over `widget`, by its kind; nullptr for a kind the
// program has no control for.
std::unique_ptr<ui::Control> ControlOver(QWidget* widget) {
  // Before the general button: a QCheckBox is a QAbstractButton too and would otherwise get a
  // ButtonOver, without Checked().
  if (auto* w = qobject_cast<QCheckBox*>(widget)) {
    return std::make_unique<CheckBoxOver>(w);
  }
  if (auto* w = qobject_cast<QAbstractButton*>(widget)) {
    return std::make_unique<ButtonOver>(w);
  }
  if (auto* w = qobject_cast<QLineEdit*>(widget)) {
    return std::make_unique<EditOver>(w);
  }
  if (auto* w = qobject_cast<Memo*>(widget)) {
    return std::make_unique<MemoOver>(w);
  }
  if (auto* w = qobject_cast<FileListBox*>(widget)) {
    return std::make_unique<FileListOver>(w);
  }
  if (auto* w = qobject_cast<DirectoryListBox*>(widget)) {
    return std::make_unique<DirectoryListOver>(w);
  }
  // After the file and directory lists, because a class derived from QListWidget would match here
  // as well.
  if (auto* w = qobject_cast<QListWidget*>(widget)) {
    return std::make_unique<ListBoxOver>(w);
  }
  if (auto* w = qobject_cast<DriveComboBox*>(widget)) {
    return std::make_unique<DriveOver>(w);
  }
  if (auto* w = qobject_cast<FilterComboBox*>(widget)) {
    return std::make_unique<FilterOver>(w);
  }
  if (auto* w = qobject_cast<QGroupBox*>(widget)) {
    return std::make_unique<GroupBoxOver>(w);
  }
  // Before QLabel, from which Label derives: in the other order a text label would become an
  // ImageOver and lose its Caption().
  if (auto* w = qobject_cast<Label*>(widget)) {
    return std::make_unique<LabelOver>(w);
  }
  if (auto* w = qobject_cast<QLabel*>(widget)) {
    // A plain label of the design data holds a picture.
    return std::make_unique<ImageOver>(w);
  }
  return nullptr;
}

}  // namespace

// Owner is held by reference and has to outlive the widget's calls. The pointer to member is
// followed at the call, so a handler the owner sets after construction still runs, and an empty
// one is skipped.
QtForm::QtForm(ui::Form& owner, Form* widget) : widget_(widget) {
  // The widget runs them through Dispatch; an error of OnClose keeps it open.
  const auto run = [&owner](std::function<void()> ui::Form::*handler) {
    return [&owner, handler] {
      if (owner.*handler) {
        (owner.*handler)();
      }
    };
  };
  widget->OnCreate = run(&ui::Form::OnCreate);
  widget->OnActivate = run(&ui::Form::OnActivate);
  widget->OnClose = run(&ui::Form::OnClose);
}

QtForm::~QtForm() {
  controls_.clear();
  // If Qt has already deleted the window, the pointer is null and the delete does nothing.
  delete widget_.data();
}

ui::Control* QtForm::Find(std::string_view name) {
  // The map's std::less<> compares a string_view directly, without building a std::string for the
  // search.
  if (auto it = controls_.find(name); it != controls_.end()) {
    return it->second.get();
  }
  if (widget_.isNull()) {
    return nullptr;
  }
  // Searches the whole tree below the form, so controls inside group boxes are found too.
  auto* child = widget_->findChild<QWidget*>(
      QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  if (child == nullptr) {
    return nullptr;
  }
  std::unique_ptr<ui::Control> control = ControlOver(child);
  // Taken before the move empties the unique_ptr. The object itself stays where it is, so callers
  // may keep the pointer until the form is destroyed.
  ui::Control* found = control.get();
  // A widget of a kind without a control gives nullptr, like an unknown name, and is not stored.
  if (found != nullptr) {
    controls_.emplace(std::string(name), std::move(control));
  }
  return found;
}

void QtForm::Close() {
  if (!widget_.isNull()) {
    widget_->close();
  }
}

bool QtForm::Visible() const {
  return !widget_.isNull() && widget_->isVisible();
}

std::string QtForm::Caption() const {
  return widget_.isNull() ? std::string() : StdStr(widget_->windowTitle());
}

void QtForm::AddCommand(const ui::FormCommand& command) {
  if (widget_.isNull()) {
    return;
  }
  // A line edit takes Ctrl and its own keys first (ShortcutOverride), so the
  // text boxes keep their undo.
  const auto key = static_cast<Qt::Key>(Qt::Key_A + (command.key - 'A'));
  // The window is the parent and deletes the shortcut with itself. The key has to be a capital
  // letter: 'C' - 'A' is 2, and Qt::Key_A + 2 is Qt::Key_C.
  auto* shortcut = new QShortcut(QKeySequence(QKeyCombination(Qt::ControlModifier, key)), widget_);
  shortcut->setContext(Qt::WindowShortcut);
  // Holding the keys down runs the command once, not repeatedly.
  shortcut->setAutoRepeat(false);
  // Keeps a reference to the command, not a copy, so the command must live as long as the window.
  QObject::connect(shortcut, &QShortcut::activated, shortcut,
                   [&command] { ui::RunCommand(command); });
}

std::unique_ptr<ui::FormImpl> BlankForm(ui::Form& owner) {
  return std::make_unique<QtForm>(owner, new Form());
}

Form* WidgetOf(const ui::Form* form) {
  if (form == nullptr) {
    return nullptr;
  }
  // A form whose implementation is not a QtForm gives nullptr.
  auto* impl = dynamic_cast<const QtForm*>(&form->Impl());
  return impl != nullptr ? impl->Widget() : nullptr;
}

QWidget* WidgetOf(const ui::Control* control) {
  if (control == nullptr) {
    return nullptr;
  }
  const auto* over = dynamic_cast<const HasWidget*>(control);
  return over != nullptr ? over->Widget() : nullptr;
}

}  // namespace qv::qt
