/*
 * Ties a form to its backend window, which receives commands by reference, and turns failed
 * control lookups into exceptions.
 */
#include "window/form.h"

#include "core/errors.h"
#include "window/application.h"

namespace qv::ui {

void RunCommand(const FormCommand& command) {
  if (!command.available || command.available()) {
    Dispatch(command.run);
  }
}

Form::Form(Design design) : impl_(design(*this)) {}

Form::~Form() = default;

void Form::AddCommand(FormCommand command) {
  // std::list never moves its elements, so the backend's reference survives later additions.
  impl_->AddCommand(commands_.emplace_back(std::move(command)));
}

Control* Form::Checked(Control* control, std::string_view name) {
  if (control == nullptr) {
    throw Exception("El diseño de la ventana no tiene el control " + std::string(name));
  }
  return control;
}

}  // namespace qv::ui
