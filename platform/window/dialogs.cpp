/*
 * Sends each request to the dialog service set at that moment, else to the backend's; the service
 * is not owned and must outlive its use.
 */
#include "window/dialogs.h"

namespace qv {

namespace {
DialogService* gService = nullptr;
}  // namespace

DialogService& Dialogs() {
  return gService != nullptr ? *gService : BackendDialogs();
}

void SetDialogService(DialogService* service) {
  gService = service;
}

bool OpenDialog::Execute() {
  std::optional<std::string> chosen = Dialogs().OpenFile({fileName_});
  if (!chosen) {
    return false;
  }
  fileName_ = std::move(*chosen);
  return true;
}

}  // namespace qv
