// The application object on Win32: a message loop over the program's forms,
// with tab navigation (IsDialogMessage), and a hidden message-only window
// that takes the terminate requests, whichever loop (the application's, a
// wait that handles events, a message box's) takes them out of the queue.
#include "window/application.h"

#include "core/errors.h"
#include "win32form.h"

namespace qv {

namespace {

Application* gInstance = nullptr;

constexpr wchar_t kReceiverClass[] = L"QuelvarReceiver";
constexpr UINT kTerminateRequest = WM_APP + 1;

// Hands a message to its window, the form's command keys and the
// keyboard's tab navigation first.
void Deliver(MSG& msg) {
  HWND form = msg.hwnd;
  while (form != nullptr && !win32::IsFormWindow(form)) {
    form = ::GetParent(form);
  }
  if (form != nullptr && (win32::CommandKey(form, msg) || ::IsDialogMessageW(form, &msg))) {
    return;
  }
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
}

}  // namespace

struct Application::Backend {
  HWND receiver = nullptr;

  static LRESULT CALLBACK ReceiverProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == kTerminateRequest) {
      if (auto* app = reinterpret_cast<Application*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
        app->terminated_ = true;
      }
      return 0;
    }
    return ::DefWindowProcW(hwnd, message, w, l);
  }
};

Application::Application(int& /*argc*/, char** /*argv*/)
    : backend_(std::make_unique<Backend>()),
      previousLoop_(&CurrentMessageLoop()),
      previous_(gInstance) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Backend::ReceiverProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kReceiverClass;
    return ::RegisterClassExW(&wc) != 0;
  }();
  if (!registered) {
    win32::RaiseError();
  }
  backend_->receiver = ::CreateWindowExW(0, kReceiverClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                         nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (backend_->receiver == nullptr) {
    win32::RaiseError();
  }
  ::SetWindowLongPtrW(backend_->receiver, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  gInstance = this;
  SetMessageLoop(this);
}

Application::~Application() {
  mainForm_ = nullptr;
  forms_.clear();
  ::SetWindowLongPtrW(backend_->receiver, GWLP_USERDATA, 0);
  ::DestroyWindow(backend_->receiver);
  SetMessageLoop(previousLoop_);
  gInstance = previous_;
}

Application* Application::Instance() {
  return gInstance;
}

void Application::SetTitle(std::string title) {
  // Win32 shows a form's own caption on the taskbar: the title is the error
  // boxes' caption.
  title_ = std::move(title);
}

void Application::AddForm(std::unique_ptr<ui::Form> made) {
  ui::Form* added = made.get();
  forms_.push_back(std::move(made));
  if (mainForm_ == nullptr) {
    mainForm_ = added;
  }
  win32::CreateForm(*added);
}

void Application::Run() {
  if (mainForm_ != nullptr) {
    win32::ShowForm(*mainForm_);
  }
  MSG msg;
  while (!terminated_) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      break;  // WM_QUIT: the session ends
    }
    Deliver(msg);
  }
  terminated_ = true;
}

void Application::Terminate() {
  ::PostMessageW(backend_->receiver, kTerminateRequest, 0, 0);
}

void Application::ProcessMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      terminated_ = true;
      ::PostQuitMessage(static_cast<int>(msg.wParam));  // for the outer loop
      return;
    }
    Deliver(msg);
  }
}

}  // namespace qv
