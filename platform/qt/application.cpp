#include "window/application.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

#include "core/errors.h"
#include "form.h"
#include "qtext.h"
#include "qtform.h"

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

// Takes the posted terminate requests.
class Receiver final : public QObject {
 public:
  explicit Receiver(std::function<void()> take) : take_(std::move(take)) {}

  bool event(QEvent* e) override {
    if (e->type() == kTerminateRequest) {
      take_();
      return true;
    }
    return QObject::event(e);
  }

 private:
  std::function<void()> take_;
};

}  // namespace

struct Application::Backend {
  std::unique_ptr<QApplication> ownQt;
  std::unique_ptr<QObject> receiver;
  std::unique_ptr<QTranslator> qtTexts;
  QEventLoop* outerLoop = nullptr;
};

Application::Application(int& argc, char** argv)
    : backend_(std::make_unique<Backend>()),
      previousLoop_(&CurrentMessageLoop()),
      previous_(gInstance) {
  if (QCoreApplication::instance() == nullptr) {
    backend_->ownQt = std::make_unique<GuardedQApplication>(argc, argv);
  }
  backend_->receiver = std::make_unique<Receiver>([this] {
    terminated_ = true;
    // Only the outer loop ends, and only once control is back in it: nested
    // loops (a wait that handles events, a message box) go on.
    if (backend_->outerLoop != nullptr) {
      backend_->outerLoop->exit();
    }
  });
  title_ = StdStr(QCoreApplication::applicationName());
  backend_->qtTexts = std::make_unique<QTranslator>();
  // Qt's own texts (dialog buttons and the like) follow the system's language.
  if (backend_->qtTexts->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(backend_->qtTexts.get());
  }
  // The application ends when its main form closes, through Terminate, and
  // not when Qt sees its last window go.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  QGuiApplication::setDesktopFileName(QCoreApplication::applicationName());
  gInstance = this;
  SetMessageLoop(this);
}

Application::~Application() {
  // The forms first, then the rest of Qt's state.
  mainForm_ = nullptr;
  forms_.clear();
  backend_->receiver.reset();
  if (!backend_->qtTexts->isEmpty()) {
    QCoreApplication::removeTranslator(backend_->qtTexts.get());
  }
  backend_->qtTexts.reset();
  SetMessageLoop(previousLoop_);
  gInstance = previous_;
  backend_->ownQt.reset();
}

Application* Application::Instance() {
  return gInstance;
}

void Application::SetTitle(std::string title) {
  title_ = std::move(title);
  // Not Qt's display name: Qt would append it to every window's caption.
  if (Form* main = qt::WidgetOf(mainForm_)) {
    main->setWindowIconText(QStr(title_));
  }
}

void Application::AddForm(std::unique_ptr<ui::Form> made) {
  ui::Form* added = made.get();
  forms_.push_back(std::move(made));
  Form* form = qt::WidgetOf(added);
  if (mainForm_ == nullptr) {
    mainForm_ = added;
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
  if (Form* main = qt::WidgetOf(mainForm_)) {
    main->show();
    main->activateWindow();
  }
  if (!terminated_) {
    QEventLoop loop;
    backend_->outerLoop = &loop;
    loop.exec();
    backend_->outerLoop = nullptr;
  }
  // Also when Qt ended every event loop itself (the session ending).
  terminated_ = true;
}

void Application::Terminate() {
  QCoreApplication::postEvent(backend_->receiver.get(), new QEvent(kTerminateRequest));
}

void Application::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace qv
