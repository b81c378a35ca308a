#include "window/form.h"

#include "core/errors.h"

namespace qv::ui {

Form::Form(Design design) : impl_(design(*this)) {}

Form::~Form() = default;

Control* Form::Checked(Control* control, std::string_view name) {
  if (control == nullptr) {
    throw Exception("El diseño de la ventana no tiene el control " + std::string(name));
  }
  return control;
}

}  // namespace qv::ui
