// The batch engine for batches without a per-map program: many maps in
// flight at once, each read, relabelled and written beside itself ahead (the
// flushes to disk overlapping), then put in place in list order. What the
// caller sees is what a loop over ProcesaPaso would give: one result per map,
// in list order, and every map old or new at any moment.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lote.h"
#include "registro.h"

struct MotorLote {
  std::vector<std::string> extensiones;
  // Maps prepared at the same time (worker threads); at least 1.
  unsigned trabajos = kTrabajosPorDefecto;
  // The window's rule: the first map that fails ends the batch, and no map
  // after it is replaced. Otherwise a failed map is reported and the batch
  // goes on.
  bool terminaEnError = false;
  // Told of every map before it is replaced (see Registro); none when null.
  Registro* registro = nullptr;
  // Asked before each map is started: true stops the batch there. The maps
  // already in flight are finished; no later map is touched.
  std::function<bool()> parar;
  // Called for every map handled, in list order, after it is in place: its
  // position in `rutas`, its result, and its new contents (empty unless it
  // was relabelled).
  std::function<void(std::size_t, const StepResult&, std::string_view)> alTerminar;
};

// Relabels the maps at `rutas`, as a listing of their folders gave them (see
// PreparaMapa), as `motor` says. Returns how many were handled
// (all of them, unless a stop or, with terminaEnError, a failure ended the
// batch; the failed map is counted). Errors other than qv::Exception go
// through, after every map in flight has been dropped unchanged.
std::size_t EjecutaMotor(const std::vector<std::string>& rutas, const MotorLote& motor);

// The same for `total` maps whose paths `rutaDe` gives, by position, when
// each is needed (from the workers' threads too): a batch of many maps keeps
// no list of their paths.
std::size_t EjecutaMotor(std::size_t total, const std::function<std::string(std::size_t)>& rutaDe,
                         const MotorLote& motor);
