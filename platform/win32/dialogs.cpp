// The backend's dialogs on Win32: MessageBoxW and the common open dialog.
#include "window/dialogs.h"

#include <vector>

#include "core/listing.h"
#include "win32form.h"
#include "window/application.h"

// After windows.h, which win32form.h brings.
#include <commdlg.h>

namespace qv {

namespace {

// The window that owns the application's dialogs: the main form when it is
// on screen.
HWND Owner() {
  if (Application* app = Application::Instance()) {
    if (HWND main = win32::WindowOf(app->MainForm()); main != nullptr && ::IsWindowVisible(main)) {
      return main;
    }
  }
  return nullptr;
}

class Win32DialogService final : public DialogService {
 public:
  MessageResult ShowMessage(const MessageRequest& request) override {
    UINT flags = MB_TASKMODAL;
    switch (request.buttons) {
      case MessageButtons::Ok:
        flags |= MB_OK;
        break;
      case MessageButtons::OkCancel:
        flags |= MB_OKCANCEL;
        break;
      case MessageButtons::YesNo:
        flags |= MB_YESNO;
        break;
      case MessageButtons::YesNoCancel:
        flags |= MB_YESNOCANCEL;
        break;
    }
    switch (request.icon) {
      case MessageIcon::Information:
        flags |= MB_ICONINFORMATION;
        break;
      case MessageIcon::Warning:
        flags |= MB_ICONWARNING;
        break;
      case MessageIcon::Question:
        flags |= MB_ICONQUESTION;
        break;
      case MessageIcon::Critical:
        flags |= MB_ICONERROR;
        break;
      case MessageIcon::None:
        break;
    }
    switch (::MessageBoxW(Owner(), win32::Wide(request.text).c_str(),
                          win32::Wide(request.caption).c_str(), flags)) {
      case IDOK:
        return MessageResult::Ok;
      case IDYES:
        return MessageResult::Yes;
      case IDNO:
        return MessageResult::No;
      default:
        return request.buttons == MessageButtons::Ok ? MessageResult::Ok : MessageResult::Cancel;
    }
  }

  std::optional<std::string> OpenFile(const OpenFileRequest& request) override {
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring start = win32::WidePath(request.fileName);
    if (start.size() < file.size()) {
      std::copy(start.begin(), start.end(), file.begin());
    }
    // Not the folder an earlier dialog of this run was left in.
    std::wstring folder;
    if (request.fileName.empty()) {
      try {
        folder = win32::Wide(CurrentDirectory());
      } catch (const std::exception&) {
        folder.clear();
      }
    }
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = Owner();
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    // All files; a typed name that does not exist (yet) is taken too; the
    // process's current directory (the file list's) stays where it is.
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!::GetOpenFileNameW(&ofn)) {
      return std::nullopt;
    }
    return win32::Narrow(file.data());
  }
};

}  // namespace

DialogService& BackendDialogs() {
  static Win32DialogService dialogs;
  return dialogs;
}

}  // namespace qv
