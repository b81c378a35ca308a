#include "application.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>

#include "core/errors.h"
#include "form.h"
#include "qtext.h"

namespace qv {

namespace {

Application* gInstance = nullptr;

const QEvent::Type kTerminateRequest = static_cast<QEvent::Type>(QEvent::registerEventType());

// The QApplication the application object creates. Its notify() is the last
// net for an exception that an event handler let out past Dispatch.
class GuardedQApplication final : public QApplication {
 public:
  GuardedQApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      HandleException(e);
    } catch (...) {
      HandleException(Exception("Error inesperado"));
    }
    return false;
  }
};

}  // namespace

// Takes the posted terminate requests.
class Application::Receiver final : public QObject {
 public:
  explicit Receiver(Application& app) : app_(app) {}

  bool event(QEvent* e) override {
    if (e->type() == kTerminateRequest) {
      app_.TakeTerminateRequest();
      return true;
    }
    return QObject::event(e);
  }

 private:
  Application& app_;
};

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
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

Application::Application(int& argc, char** argv)
    : previousLoop_(&CurrentMessageLoop()), previous_(gInstance) {
  if (QCoreApplication::instance() == nullptr) {
    ownQt_ = std::make_unique<GuardedQApplication>(argc, argv);
  }
  receiver_ = std::make_unique<Receiver>(*this);
  title_ = StdStr(QCoreApplication::applicationName());
  qtTexts_ = std::make_unique<QTranslator>();
  if (qtTexts_->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(qtTexts_.get());
  }
  // The application ends when its main form closes, through Terminate, and
  // not when Qt sees its last window go.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  QGuiApplication::setDesktopFileName(QCoreApplication::applicationName());
  gInstance = this;
  SetMessageLoop(this);
}

Application::~Application() {
  for (auto& form : forms_) {
    delete form.data();
  }
  forms_.clear();
  receiver_.reset();
  if (!qtTexts_->isEmpty()) {
    QCoreApplication::removeTranslator(qtTexts_.get());
  }
  qtTexts_.reset();
  SetMessageLoop(previousLoop_);
  gInstance = previous_;
  ownQt_.reset();
}

Application* Application::Instance() {
  return gInstance;
}

void Application::SetTitle(std::string title) {
  title_ = std::move(title);
  // Not Qt's display name: Qt would append it to every window's caption.
  if (Form* main = mainForm_) {
    main->setWindowIconText(QStr(title_));
  }
}

void Application::AddForm(Form* form) {
  forms_.emplace_back(form);
  if (mainForm_.isNull()) {
    mainForm_ = form;
    if (QApplication::windowIcon().isNull()) {
      QApplication::setWindowIcon(form->windowIcon());
    }
    if (!title_.empty()) {
      form->setWindowIconText(QStr(title_));
    }
  }
  form->DoCreate();
}

void Application::Run() {
  if (Form* main = mainForm_) {
    main->show();
    main->activateWindow();
  }
  if (!terminated_) {
    QEventLoop loop;
    outerLoop_ = &loop;
    loop.exec();
    outerLoop_ = nullptr;
  }
  // Also when Qt ended every event loop itself (the session ending).
  terminated_ = true;
}

void Application::Terminate() {
  QCoreApplication::postEvent(receiver_.get(), new QEvent(kTerminateRequest));
}

void Application::TakeTerminateRequest() {
  terminated_ = true;
  // Only the outer loop ends, and only once control is back in it: nested
  // loops (a wait that handles events, a message box) go on.
  if (outerLoop_ != nullptr) {
    outerLoop_->exit();
  }
}

void Application::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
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
