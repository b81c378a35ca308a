// What the application object does alike on every window backend.
#include "window/application.h"

#include <cstdio>

#include "core/errors.h"

namespace qv {

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  // The cast matters for UTF-8: a byte from 0x80 up would be negative where char is signed, and a
  // text ending in an accented letter would get no full stop. "Listo" becomes "Listo.", "Listo!"
  // stays, since "!" (33) is below "." (46), and "Listo?" becomes "Listo?.".
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    text += '.';
  }
  return text;
}

void HandleException(const std::exception& e) noexcept {
  try {
    if (Application* app = Application::Instance()) {
      app->ShowException(e);
      return;
    }
    std::fprintf(stderr, "%s\n", ErrorBoxText(e.what()).c_str());
  } catch (...) {
    // Showing the box, or building its text, has thrown too. The plain message goes out without a
    // new string, and nothing leaves this noexcept function, which would end the program.
    std::fprintf(stderr, "%s\n", e.what());
  }
}

bool Dispatch(const std::function<void()>& handler) noexcept {
  try {
    if (handler) {
      handler();
    }
    return true;
  } catch (const std::exception& e) {
    HandleException(e);
  } catch (...) {
    HandleException(Exception("Error inesperado"));
  }
  return false;
}

MessageResult Application::MessageBox(std::string_view text, std::string_view caption,
                                      MessageButtons buttons, MessageIcon icon) {
  return Dialogs().ShowMessage({std::string(text), std::string(caption), buttons, icon});
}

void Application::ShowException(const std::exception& e) {
  const auto* own = dynamic_cast<const Exception*>(&e);
  const std::string message = own != nullptr ? own->Message() : std::string(e.what());
  MessageBox(ErrorBoxText(message), title_, MessageButtons::Ok, MessageIcon::Critical);
}

}  // namespace qv
