#include "batch.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "ajustes.h"
#include "core/errors.h"
#include "core/inifile.h"
#include "core/listing.h"
#include "core/process.h"
#include "lote.h"
#include "misfunc.h"
#include "motor.h"
#include "output.h"
#include "relabel.h"
#include "resumen.h"

namespace {

std::atomic<bool> gStop{false};

void OnStopSignal(int) {
  gStop.store(true);
}

void StopOnSignals() {
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);
  // The terminal's Ctrl-C is for this tool alone: the program of the map in
  // progress runs to its end.
  qv::SetProgramsInOwnProcessGroup(true);
}

// What runs per map: as the window would show it, explicit options first.
Ajustes ProgramOfTheBatch(const Options& options) {
  Ajustes ajustes;
  ajustes.activo = false;
  if (options.settings) {
    const qv::IniFile ficheroIni(kFicheroAjustes);
    ajustes = LeeAjustes(ficheroIni);
  }
  if (options.program) {
    ajustes.programa = *options.program;
    ajustes.activo = true;
    ajustes.parametros.clear();
  }
  if (options.params) {
    ajustes.parametros = *options.params;
  }
  return ajustes;
}

// The message of a map whose relabelling failed: an input/output error does
// not name the map, the other errors do.
std::string FailureMessage(const std::exception_ptr& error, const std::string& rutaMapa) {
  try {
    std::rethrow_exception(error);
  } catch (const qv::EInOutError& e) {
    return Quoted(rutaMapa) + ": " + e.Message();
  } catch (const qv::Exception& e) {
    return e.Message();
  }
}

std::string ErrorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const qv::Exception& e) {
    return e.Message();
  }
}

// One output line for a relabelled map, or for a planned one on a dry run.
void PrintRelabelled(const std::string& item, const RelabelResult& result, bool dryRun,
                     bool flush = true) {
  if (dryRun) {
    std::printf("%s\t%s\t%s\t%s\n", Quoted(item).c_str(), Quoted(result.titulo).c_str(),
                Quoted(result.imagen).c_str(),
                result.imageFound ? "imagen encontrada" : "sin imagen");
    return;
  }
  if (result.imagen == result.titulo) {
    std::printf("%s\t%s\n", Quoted(item).c_str(), Quoted(result.titulo).c_str());
  } else {
    std::printf("%s\t%s\t%s\n", Quoted(item).c_str(), Quoted(result.titulo).c_str(),
                Quoted(result.imagen).c_str());
  }
  if (flush) {
    std::fflush(stdout);
  }
}

}  // namespace

int RunBatch(const Options& options) {
  const Ajustes ajustes = ProgramOfTheBatch(options);

  std::vector<std::string> extensiones = kExtensionesImagen;
  if (options.extensions) {
    try {
      extensiones = ParseExtensionList(*options.extensions);
    } catch (const qv::Exception& e) {
      Message(nullptr, e.Message());
      std::fputs(kUso, stderr);
      return kExitUsage;
    }
  }

  std::vector<std::string> mapas;
  std::string carpeta;
  try {
    mapas = qv::ListFiles(options.directory, "*.MAP");
    carpeta = qv::CurrentDirectory();
  } catch (const qv::Exception& e) {
    Message(nullptr, Quoted(options.directory) + ": " + e.Message());
    return kExitUsage;
  }

  StopOnSignals();

  Progress progress(mapas.size());
  std::vector<std::string> lineas;
  std::string item;
  PasoLote paso;
  paso.reetiqueta = [&](const std::string& ruta) {
    return options.dryRun ? PlanRelabel(ruta, extensiones, lineas)
                          : RelabelMap(ruta, extensiones, lineas);
  };
  paso.alReetiquetar = [&](const RelabelResult& result) {
    progress.Clear();
    PrintRelabelled(item, result, options.dryRun);
  };
  paso.programa = [&]() -> std::optional<ProgramaLote> {
    if (options.dryRun || !ajustes.activo) {
      return std::nullopt;
    }
    return ProgramaLote{ajustes.programa, ajustes.parametros};
  };
  ResumenLote resumen;
  bool failed = false;
  // The tool's policy: a map that fails is reported and the batch goes on;
  // a program that cannot start ends the batch with status 2.
  const auto handle = [&](const std::string& rutaMapa, const ResultadoPaso& r) -> bool {
    switch (r.outcome) {
      case ResultadoPaso::Outcome::Skipped:
        Message(&progress, r.message);  // names the map already
        resumen.Omitido(Quoted(item));
        break;
      case ResultadoPaso::Outcome::Failed:
        Message(&progress, FailureMessage(r.error, rutaMapa));
        failed = true;
        break;
      case ResultadoPaso::Outcome::Kept:
        Message(&progress, r.relabel.message);
        resumen.Conservado(Quoted(item));
        break;
      case ResultadoPaso::Outcome::ProgramNotStarted:
        Message(&progress, ErrorMessage(r.error) + ": " + ajustes.programa);
        return false;
      case ResultadoPaso::Outcome::Relabelled:
        if (r.ProgramFailed()) {
          Message(&progress, Quoted(rutaMapa) + ": " + FinDelPrograma(r.fin));
          resumen.ProgramaFallido(Quoted(item));
          failed = true;
        }
        break;
    }
    return true;
  };
  if (!options.dryRun && !ajustes.activo) {
    // No program: many maps in flight, their lines still in list order.
    const auto rutaDe = [&](std::size_t i) { return RutaDelMapa(carpeta, mapas[i]); };
    MotorLote motor;
    motor.extensiones = extensiones;
    if (options.jobs > 0) {
      motor.trabajos = options.jobs;
    }
    motor.parar = [] { return gStop.load(); };
    std::size_t pendientes = 0;
    motor.alTerminar = [&](std::size_t i, const ResultadoPaso& r, std::string_view) {
      item = mapas[i];
      progress.Show(i, item);
      if (r.outcome == ResultadoPaso::Outcome::Relabelled) {
        progress.Clear();
        PrintRelabelled(item, r.relabel, false, false);
        ++pendientes;
      } else {
        std::fflush(stdout);
        pendientes = 0;
      }
      handle(rutaDe(i), r);
      // The lines of a group of maps go out at once.
      if (pendientes >= 64 || i + 1 == mapas.size()) {
        std::fflush(stdout);
        pendientes = 0;
      }
    };
    EjecutaMotor(mapas.size(), rutaDe, motor);
    std::fflush(stdout);
  } else {
    std::size_t done = 0;
    for (const auto& listed : mapas) {
      if (gStop.load()) {
        break;
      }
      item = listed;
      progress.Show(done, item);
      ++done;
      const std::string rutaMapa = RutaDelMapa(carpeta, item);
      if (!handle(rutaMapa, ProcesaPaso(rutaMapa, paso))) {
        return kExitUsage;
      }
    }
  }
  progress.Clear();
  // As in the window: a stop asked for during the last map still cancels.
  const bool stopped = gStop.load();
  // The names in the summary are quoted already.
  std::fprintf(stderr, "%s\n", resumen.Texto(stopped ? "Cancelado" : "Hecho").c_str());
  if (stopped) {
    return kExitStopped;
  }
  return failed ? kExitMapFailed : kExitOk;
}
