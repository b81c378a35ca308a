// A batch: the maps of one folder, each relabelled (or planned) and given its
// per-map program, or, with no program, all of them through the engine
// (motor.h). The window and quelvar-cli both run their batches through
// EjecutaLote, each with its own error policy and its own ObservadorLote.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "programa.h"
#include "registro.h"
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
struct StepResult {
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
  qv::ProgramEnd end;        // how it ended, when it ran
  std::exception_ptr error;  // for Failed and ProgramNotStarted: a qv::Exception
  bool ProgramFailed() const { return programRan && end.Failed(); }
};

// Handles the map at `ruta`: relabels it through `paso.reetiqueta`, and for a
// relabelled map, when `paso.programa` gives one, starts the program with the
// map's parameters (see ParametrosDelMapaPorPartes) and waits for it through
// `paso.espera`. A qv::Exception is caught into the result; anything else
// goes through.
StepResult ProcesaPaso(const std::string& ruta, const PasoLote& paso);

// Maps the engine prepares at once when nothing else is asked for.
inline constexpr unsigned kTrabajosPorDefecto = 16;

// How a batch is run.
struct OpcionesLote {
  std::vector<std::string> extensiones;
  // A dry run: every map planned (PlanRelabel), one at a time, and no
  // program run.
  bool prueba = false;
  // The program for a relabelled map, read afresh for each (see
  // PasoLote::programa); none when null. When it gives none as the batch
  // starts (and on no dry run), the engine runs the batch: many maps in
  // flight, reported in groups once they are in place.
  std::function<std::optional<ProgramaLote>()> programa;
  std::function<qv::ProgramEnd(qv::Process)> espera = EsperaPrograma;
  // How a map is relabelled one at a time; when null, RelabelMap (or, on a
  // dry run, PlanRelabel) with `extensiones` and `registro`. The engine
  // relabels as RelabelMap does.
  std::function<RelabelResult(const std::string& ruta)> reetiqueta;
  // The error policy. A map whose program cannot start always ends the
  // batch; with terminaEnError, so does the first map that fails, and no
  // map after it is touched. Otherwise a failed map is reported and the
  // batch goes on.
  bool terminaEnError = false;
  // Maps the engine prepares at the same time; at least 1.
  unsigned trabajos = kTrabajosPorDefecto;
  // Told of every map before it is replaced; none when null.
  Registro* registro = nullptr;
  // Asked before each map is started: true stops the batch there. The maps
  // already in flight are finished; no later map is touched.
  std::function<bool()> parar;
};

// How a batch ended.
struct FinLote {
  std::size_t hechos = 0;  // the maps handled
  bool parado = false;     // `parar` stopped it
  // The failure that ended it (see OpcionesLote::terminaEnError): a
  // qv::Exception; none when it did not end so.
  std::exception_ptr error;
};

// What a batch tells its caller, map by map in list order (`i`: the map's
// position in the batch's list). Each map is started (EmpiezaMapa), then
// relabelled, kept, skipped or failed, then, for a relabelled map whose
// program ran, its program ended (ProgramaTerminado) or could not start
// (Fallido), and last the map is done (TerminaMapa).
class ObservadorLote {
 public:
  ObservadorLote() = default;
  ObservadorLote(const ObservadorLote&) = delete;
  ObservadorLote& operator=(const ObservadorLote&) = delete;
  virtual ~ObservadorLote() = default;

  // The batch starts; `enGrupos`: it runs through the engine, and each map is
  // told of once it is in place, many after one another.
  virtual void EmpiezaLote(bool /*enGrupos*/) {}
  virtual void EmpiezaMapa(std::size_t /*i*/) {}
  // Relabelled, or planned: before its program starts. `despues`: the map's
  // new contents, when the engine put them in place; empty otherwise.
  virtual void Reetiquetado(std::size_t /*i*/, const RelabelResult& /*r*/,
                            std::string_view /*despues*/) {}
  virtual void Conservado(std::size_t /*i*/, const StepResult& /*r*/) {}
  virtual void Omitido(std::size_t /*i*/, const StepResult& /*r*/) {}
  // The relabelling failed (Outcome::Failed), or the map's program could not
  // start (Outcome::ProgramNotStarted): `r.error` holds why.
  virtual void Fallido(std::size_t /*i*/, const StepResult& /*r*/) {}
  // The map's program ran and ended as `r.end` says.
  virtual void ProgramaTerminado(std::size_t /*i*/, const StepResult& /*r*/) {}
  virtual void TerminaMapa(std::size_t /*i*/, const StepResult& /*r*/) {}
  virtual void TerminaLote(const FinLote& /*fin*/) {}
};

// Runs the batch of the maps `nombres` in the folder `carpeta`, as
// `opciones` says, telling `observador` of each. Errors other than
// qv::Exception go through.
FinLote EjecutaLote(const std::string& carpeta, const std::vector<std::string>& nombres,
                    const OpcionesLote& opciones, ObservadorLote& observador);
