// The program's start-up.
#include "UnitQuelvar.h"
#include "core/startup.h"
#include "window/application.h"

int main(int argc, char* argv[]) {
  qv::StartUp("quelvar");
  // 1. Initialise the application.
  qv::Application application(argc, argv);
  // 2. The title: the program's name on the desktop and its error boxes' caption.
  application.SetTitle("Quelvar de ficheros .map de OziExplorer");
  // 3. The main window; creating it runs FormCreate.
  application.CreateForm(Quelvar);
  // 4. Show the window and handle events until the application terminates.
  application.Run();
  return 0;
}
