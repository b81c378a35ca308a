/*
 * Prints the kept batches, and gives one back while reporting map by map. Results go to standard
 * output; problems and the closing summary go to standard error. The exit status is worked out
 * from the counts that DeshaceLote returns.
 */
#include "undo.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "core/errors.h"
#include "core/stoprequest.h"
#include "deshacer.h"
#include "options.h"
#include "output.h"

int RunHistory() {
  std::vector<LoteGuardado> lotes;
  try {
    // The whole list is fetched before the first line is printed, so a failure here leaves
    // standard output empty.
    lotes = Historial();
  } catch (const qv::Exception& e) {
    Message(nullptr, e.Message());
    return kExitUsage;
  }
  for (const LoteGuardado& lote : lotes) {
    std::string linea = std::to_string(lote.numero) + "\t" + lote.fecha + "\t" +
                        Quoted(lote.carpeta) + "\t" + std::to_string(lote.mapas) +
                        (lote.mapas == 1 ? " mapa" : " mapas");
    if (lote.deshace != 0) {
      linea += "\tdeshace el lote " + std::to_string(lote.deshace) +
               (lote.completo ? "" : ", sin terminar");
    }
    if (lote.estado == LoteGuardado::Estado::Deshecho) {
      linea += "\tdeshecho";
    } else if (lote.estado == LoteGuardado::Estado::DeshechoEnParte) {
      linea += "\tdeshecho en parte";
    }
    std::printf("%s\n", linea.c_str());
  }
  std::fflush(stdout);
  return kExitOk;
}

namespace {

// Set by OnStopUndo and read by the last lambda given to DeshaceLote. It is not reset, so one run
// of the tool serves one undo.
std::atomic<bool> gStopUndo{false};

void OnStopUndo() {
  gStopUndo.store(true);
}

}  // namespace

int RunUndo(int batch) {
  // Ctrl-C or SIGTERM stop the undo after the map in progress; the next
  // --undo finishes it.
  qv::CallOnStopRequest(OnStopUndo);
  ResultadoDeshacer r;
  try {
    r = DeshaceLote(
        batch,
        [](const MapaDeshecho& m) {
          switch (m.estado) {
            case MapaDeshecho::Estado::Restaurado:
              std::printf("%s\trestaurado\n", Quoted(m.ruta).c_str());
              // Flushed per map, so that a reader at the other end of a pipe sees each one as it
              // is restored.
              std::fflush(stdout);
              break;
            case MapaDeshecho::Estado::SinCambios:
              break;
            case MapaDeshecho::Estado::Cambiado:
            case MapaDeshecho::Estado::Fallido:
              Message(nullptr, m.mensaje);
              break;
          }
        },
        [] { return gStopUndo.load(); });
  } catch (const qv::Exception& e) {
    Message(nullptr, e.Message());
    return kExitUsage;
  }
  const std::string lote = std::to_string(r.lote);
  // Being stopped comes first: a run that was finishing an earlier undo and is stopped again reads
  // "deshecho en parte".
  std::string fin = r.parado    ? "Lote " + lote + " deshecho en parte"
                    : r.termina ? "Se termina de deshacer el lote " + lote
                                : "Lote " + lote + " deshecho";
  fin += ": " + std::to_string(r.restaurados) + " restaurados";
  if (r.sinCambios > 0) {
    fin += ", " + std::to_string(r.sinCambios) + " ya estaban como antes";
  }
  if (r.cambiados > 0) {
    fin += ", " + std::to_string(r.cambiados) + " cambiados desde entonces, sin tocar";
  }
  if (r.fallidos > 0) {
    fin += ", " + std::to_string(r.fallidos) + " con error";
  }
  if (r.parado) {
    fin += "; parado: --undo lo termina";
  } else if (r.loteDeshacer != 0) {
    fin += " (se deshace a su vez con --undo " + std::to_string(r.loteDeshacer) + ")";
  }
  std::fprintf(stderr, "%s\n", fin.c_str());
  // A stop outranks failed maps: with 2 failures and a stop the status is 130, not 1. Without a
  // stop, a map changed since the batch counts as a failure, while one that was already as before
  // does not.
  if (r.parado) {
    return kExitStopped;
  }
  return r.cambiados + r.fallidos > 0 ? kExitMapFailed : kExitOk;
}
