// The Qt side of the program's forms: the qv::Form widget that the design
// data's generated setup code fills, the program's controls over its
// widgets, and the way back from either to the widgets, for Qt's own code
// and the tests.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "form.h"
#include "window/application.h"
#include "window/form.h"

namespace qv::qt {

// Connects `signal` of `sender` to `handler` through Dispatch, so that the
// handler's exceptions never unwind through Qt.
template <typename Sender, typename Signal>
QMetaObject::Connection Connect(Sender* sender, Signal signal, QObject* context,
                                std::function<void()> handler) {
  return QObject::connect(sender, signal, context, [h = std::move(handler)] { Dispatch(h); });
}

// A form's window on Qt: owns `widget` (deleted with it unless Qt deleted it
// first) and makes a control of the program's for each of its named
// children, by the widget's kind.
class QtForm final : public ui::FormImpl {
 public:
  QtForm(ui::Form& owner, Form* widget);
  ~QtForm() override;

  ui::Control* Find(std::string_view name) override;
  void Close() override;
  bool Visible() const override;
  std::string Caption() const override;
  // Ctrl and the key, as a shortcut of the window; Linux windows have no
  // menu of their own for the entry.
  void AddCommand(const ui::FormCommand& command) override;

  Form* Widget() const { return widget_; }

 private:
  QPointer<Form> widget_;
  std::map<std::string, std::unique_ptr<ui::Control>, std::less<>> controls_;
};

// The design function of a form whose design data uic turned into `Ui`.
template <typename Ui>
std::unique_ptr<ui::FormImpl> MakeForm(ui::Form& owner) {
  auto* widget = new Form();
  Ui ui;
  ui.setupUi(widget);
  return std::make_unique<QtForm>(owner, widget);
}

// A form with no controls, of the default size.
std::unique_ptr<ui::FormImpl> BlankForm(ui::Form& owner);

// The widgets behind a form and a control (nullptr for nullptr).
Form* WidgetOf(const ui::Form* form);
QWidget* WidgetOf(const ui::Control* control);

template <typename W>
W* WidgetOf(const ui::Control* control) {
  return qobject_cast<W*>(WidgetOf(control));
}

}  // namespace qv::qt
