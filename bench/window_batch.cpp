// bench_window_batch DIR: the window's batch with the switch off, on Qt's
// offscreen platform: the window opens in DIR, as the program does when
// started there, and "&Empezar" runs over its maps; the end message is
// answered at once. Prints the seconds the batch took (the window's
// creation left out). The settings come from $XDG_CONFIG_HOME.
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "UnitQuelvar.h"
#include "qtform.h"
#include "window/application.h"
#include "window/dialogs.h"

namespace {

class Answers : public qv::DialogService {
 public:
  qv::MessageResult ShowMessage(const qv::MessageRequest& request) override {
    if (request.icon == qv::MessageIcon::Critical) {
      std::fprintf(stderr, "bench_window_batch: %s\n", request.text.c_str());
      failed = true;
    }
    return qv::MessageResult::Ok;
  }
  std::optional<std::string> OpenFile(const qv::OpenFileRequest&) override { return std::nullopt; }
  bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_window_batch DIR\n");
    return 2;
  }
  if (::chdir(argv[1]) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  qv::Application application(qtArgc, argv);
  Answers answers;
  qv::SetDialogService(&answers);
  application.SetTitle("Quelvar de ficheros .map de OziExplorer");
  application.CreateForm(Quelvar);
  qv::qt::WidgetOf(Quelvar)->show();
  Quelvar->CheckBoxPrograma->SetChecked(false);
  const auto start = std::chrono::steady_clock::now();
  Quelvar->Button1Click();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f\n", seconds);
  qv::SetDialogService(nullptr);
  return answers.failed ? 1 : 0;
}
