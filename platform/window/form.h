// A form of the program's own: a window made from its design data by the
// window backend, with its controls found by the names the design data
// give them.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "window/controls.h"

namespace qv::ui {

class Form;

// A command of a form's own, beyond its design data: Ctrl and `key` run it
// anywhere in the form but in a text box, which keeps that key for itself
// (Ctrl+Z undoes the typing there); and where windows have a menu of their
// own (the system menu on Windows), an entry `menuText` there runs it too.
// While `available` (when given) says no, the key does nothing and the
// entry is greyed out.
struct FormCommand {
  char key = 'Z';  // a capital letter
  std::string menuText;
  std::function<void()> run;
  std::function<bool()> available;
};

// Runs `command` through Dispatch when it is available now; the backends
// call it for the key and the menu entry.
void RunCommand(const FormCommand& command);

// What a backend makes of a form's design data.
class FormImpl {
 public:
  FormImpl() = default;
  FormImpl(const FormImpl&) = delete;
  FormImpl& operator=(const FormImpl&) = delete;
  virtual ~FormImpl() = default;

  // The control of that name, or nullptr.
  virtual Control* Find(std::string_view name) = 0;
  // Asks the form to close, as its close box does: OnClose runs.
  virtual void Close() = 0;
  virtual bool Visible() const = 0;
  virtual std::string Caption() const = 0;
  // Makes `command` reachable from the form; it lives as long as the form.
  virtual void AddCommand(const FormCommand& command) = 0;
};

// Makes the backend's window for `owner` from one form's design data. The
// build generates one such function per design (a form's .ui file) and
// backend.
using Design = std::unique_ptr<FormImpl> (*)(Form& owner);

class Form {
 public:
  explicit Form(Design design);
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;
  virtual ~Form();

  // Event handlers, each run through Dispatch.
  // OnCreate: once the form is created (Application::CreateForm).
  std::function<void()> OnCreate;
  // OnActivate: when the form, just shown, first takes the focus; dialogs,
  // other programs and minimising do not run it again.
  std::function<void()> OnActivate;
  // OnClose: when the form is asked to close. When it ends with an error, the
  // form stays open. Closing the main form then asks the application to
  // terminate; the form stays on screen until the application ends.
  std::function<void()> OnClose;

  // Asks the form to close, as its close box does.
  void Close() { impl_->Close(); }
  bool Visible() const { return impl_->Visible(); }
  std::string Caption() const { return impl_->Caption(); }
  // Adds a command of the form's own; each runs through Dispatch, when
  // available.
  void AddCommand(FormCommand command);

  // The backend's side of the form.
  FormImpl& Impl() const { return *impl_; }

 protected:
  // The control `name` of the design data, of kind T; an error when the
  // design has none such.
  template <typename T>
  T* Get(std::string_view name) const {
    return static_cast<T*>(Checked(dynamic_cast<T*>(impl_->Find(name)), name));
  }

 private:
  static Control* Checked(Control* control, std::string_view name);

  std::unique_ptr<FormImpl> impl_;
  std::list<FormCommand> commands_;  // where the backend finds them
};

}  // namespace qv::ui
