// One map of a batch: its relabelling (or the plan of it) and then its
// per-map program, started and waited for. The window and quelvar-cli both
// run their batches through it; what a failure means to the batch (end it,
// or report it and go on) is each caller's own business.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "core/process.h"
#include "misfunc.h"
#include "relabel.h"

// The per-map program as its fields hold it: the program and the user's
// parameters, before the map's stems are put after them.
struct ProgramaLote {
  std::string programa;
  std::string parametros;
};

// How a batch handles one map.
struct PasoLote {
  // Relabels, or plans, the map at the path given; raises as RelabelMap does.
  std::function<RelabelResult(const std::string& ruta)> reetiqueta;
  // The program to run for a relabelled map, read when it is about to run;
  // none when no program runs.
  std::function<std::optional<ProgramaLote>()> programa;
  // Called for a relabelled map before its program starts.
  std::function<void(const RelabelResult&)> alReetiquetar;
  // Waits for the program; the window's wait handles its events meanwhile.
  std::function<qv::ProgramEnd(qv::Process)> espera = EsperaPrograma;
};

// What happened to one map.
struct ResultadoPaso {
  enum class Outcome {
    Relabelled,         // relabelled (or planned); its program ran, if any
    Kept,               // left as it was: line 3 names another image
    Skipped,            // left untouched for a reason of its own; no program ran
    Failed,             // the relabelling raised: `error` holds what
    ProgramNotStarted,  // relabelled, but its program could not start or be waited for
  };
  Outcome outcome = Outcome::Relabelled;
  RelabelResult relabel;     // for Relabelled and Kept
  std::string message;       // for Skipped: the message, which names the map
  bool programRan = false;   // a program was started and waited for
  qv::ProgramEnd fin;        // how it ended, when it ran
  std::exception_ptr error;  // for Failed and ProgramNotStarted: a qv::Exception
  bool ProgramFailed() const { return programRan && fin.Failed(); }
};

// Handles the map at `ruta`: relabels it through `paso.reetiqueta`, and for a
// relabelled map, when `paso.programa` gives one, starts the program with the
// map's parameters (see ParametrosDelMapaPorPartes) and waits for it through
// `paso.espera`. A qv::Exception is caught into the result; anything else
// goes through.
ResultadoPaso ProcesaPaso(const std::string& ruta, const PasoLote& paso);
