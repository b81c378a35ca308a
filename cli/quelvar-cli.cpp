// quelvar-cli: the batch of the window program without a window.
//
// Lists a folder as the window's file list does, relabels every listed map in
// list order and, when asked to, runs the per-map program once per map.
#include <exception>

#include "batch.h"
#include "core/startup.h"
#include "options.h"
#include "output.h"

int main(int argc, char** argv) {
  // Whatever a fault raises ends the tool with status 2 and a message, never
  // with an abort.
  try {
    qv::StartUp("quelvar-cli");
    Options options;
    if (const auto status = Parse(argc, argv, options)) {
      return *status;
    }
    return RunBatch(options);
  } catch (const std::exception& e) {
    Message(nullptr, e.what());
  } catch (...) {
    Message(nullptr, "error inesperado");
  }
  return kExitUsage;
}
