// The application object: initialisation, title, forms, the event loop and
// its terminating flag, message boxes and the standard error box. The window
// backend gives it its event loop and windows.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/messageloop.h"
#include "window/dialogs.h"
#include "window/form.h"

// windows.h makes MessageBox a macro for MessageBoxW: the application
// object's member keeps its one name whatever a file included before.
#ifdef MessageBox
#undef MessageBox
#endif

namespace qv {

// The text the error box shows for an error's message: the message, with a
// "." added when the code of its last character is above that of ".".
std::string ErrorBoxText(std::string_view message);

// Shows an error in the application's error box (on the standard error
// output when there is no application object).
void HandleException(const std::exception& e) noexcept;

// Runs an event handler. An exception that leaves it is shown in the error
// box and goes no further. Returns false when the handler ended that way.
bool Dispatch(const std::function<void()>& handler) noexcept;

class Application final : public MessageLoop {
 public:
  // Initialises the application and the window backend from the command
  // line (the backend takes its own options out of it). While it lives, this
  // is the program's message loop.
  Application(int& argc, char** argv);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application() override;

  // The application object that lives now, or nullptr.
  static Application* Instance();

  // The title: the caption of the application's error boxes, and the main
  // form's icon text (what a taskbar shows for it). The forms keep their own
  // captions.
  void SetTitle(std::string title);
  const std::string& Title() const { return title_; }

  // Creates a form of class T and stores it in `form`. The first form created
  // becomes the main form. The form's OnCreate handler runs before this
  // returns; the form is shown by Run. The application owns its forms and
  // destroys them when it ends.
  template <typename T>
  void CreateForm(T*& form) {
    auto made = std::make_unique<T>();
    form = made.get();
    AddForm(std::move(made));
  }
  ui::Form* MainForm() const { return mainForm_; }

  // Shows the main form, then handles events until the application is
  // terminating.
  void Run();
  // Asks the application to terminate. The terminating flag is set when an
  // event loop takes the request; Run then returns once the event handler
  // that is running has returned. Message boxes opened in the meantime are
  // shown as usual.
  void Terminate();
  void ProcessMessages() override;
  bool Terminated() const override { return terminated_; }

  // A message box owned by the application: the application's windows take
  // no input until it is closed.
  MessageResult MessageBox(std::string_view text, std::string_view caption,
                           MessageButtons buttons = MessageButtons::Ok,
                           MessageIcon icon = MessageIcon::None);
  // The standard error box: ErrorBoxText of the message, the title as
  // caption, one OK button, the critical icon.
  void ShowException(const std::exception& e);

 private:
  struct Backend;  // the window backend's own state

  void AddForm(std::unique_ptr<ui::Form> form);

  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<ui::Form>> forms_;
  ui::Form* mainForm_ = nullptr;
  bool terminated_ = false;
  std::string title_;
  MessageLoop* previousLoop_;
  Application* previous_;
};

}  // namespace qv
