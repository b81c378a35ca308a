#include "batch.h"

#include <atomic>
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
#include "core/stoprequest.h"
#include "lote.h"
#include "misfunc.h"
#include "output.h"
#include "relabel.h"
#include "resumen.h"

namespace {

std::atomic<bool> gStop{false};

void OnStopRequest() {
  gStop.store(true);
}

void StopOnSignals() {
  qv::CallOnStopRequest(OnStopRequest);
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
void PrintRelabelled(const std::string& item, const RelabelResult& result, bool dryRun) {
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
  std::fflush(stdout);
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
  std::size_t done = 0;
  for (const auto& listed : mapas) {
    if (gStop.load()) {
      break;
    }
    item = listed;
    progress.Show(done, item);
    ++done;
    const std::string rutaMapa = RutaDelMapa(carpeta, item);
    const ResultadoPaso r = ProcesaPaso(rutaMapa, paso);
    // The tool's policy: a map that fails is reported and the batch goes on;
    // a program that cannot start ends the batch with status 2.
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
        return kExitUsage;
      case ResultadoPaso::Outcome::Relabelled:
        if (r.ProgramFailed()) {
          Message(&progress, Quoted(rutaMapa) + ": " + FinDelPrograma(r.fin));
          resumen.ProgramaFallido(Quoted(item));
          failed = true;
        }
        break;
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
