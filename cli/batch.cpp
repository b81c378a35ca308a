#include "batch.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ajustes.h"
#include "core/errors.h"
#include "core/inifile.h"
#include "core/listing.h"
#include "core/maptext.h"
#include "core/process.h"
#include "core/replacetemp.h"
#include "core/stoprequest.h"
#include "deshacer.h"
#include "informe.h"
#include "lote.h"
#include "misfunc.h"
#include "motor.h"
#include "output.h"
#include "relabel.h"
#include "resumen.h"
#include "tree.h"
#include "undo.h"

namespace {

std::atomic<bool> gStop{false};

void OnStopRequest() {
  gStop.store(true);
}

// The first write error of the output or the report (errno), which stops
// the batch as Ctrl-C does; 0 while there is none.
int gOutputError = 0;
bool gReportFailed = false;

// Flushes `f` (standard output or the report); a failure stops the batch.
void FlushOutput(std::FILE* f, bool isReport = false) {
  if (std::fflush(f) == 0 && std::ferror(f) == 0) {
    return;
  }
  if (gOutputError == 0) {
    gOutputError = errno != 0 ? errno : EIO;
    gReportFailed = isReport;
  }
  gStop.store(true);
}

void StopOnSignals() {
  qv::CallOnStopRequest(OnStopRequest);
  // A reader that goes away (`quelvar-cli CARPETA | head`) stops the batch
  // at the next write, with every map in flight finished.
  qv::WritesToClosedPipesFail();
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
  // The lines as written, in the program's text.
  const std::string titulo = Quoted(qv::NameOfMapText(result.titulo));
  const std::string imagen = Quoted(qv::NameOfMapText(result.imagen));
  if (dryRun) {
    std::printf("%s\t%s\t%s\t%s\n", Quoted(item).c_str(), titulo.c_str(), imagen.c_str(),
                result.imageFound ? "imagen encontrada" : "sin imagen");
    return;
  }
  if (result.imagen == result.titulo) {
    std::printf("%s\t%s\n", Quoted(item).c_str(), titulo.c_str());
  } else {
    std::printf("%s\t%s\t%s\n", Quoted(item).c_str(), titulo.c_str(), imagen.c_str());
  }
  if (flush) {
    FlushOutput(stdout);
  }
}

}  // namespace

int RunBatch(const Options& options) {
  if (options.history) {
    return RunHistory();
  }
  if (options.undo) {
    return RunUndo(*options.undo);
  }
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

  // The report goes to its file, or in place of the output lines.
  const bool reportOnStdout = options.report && *options.report == "-";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> reportFile(nullptr, std::fclose);
  std::FILE* report = reportOnStdout ? stdout : nullptr;
  if (options.report && !reportOnStdout) {
    reportFile.reset(std::fopen(options.report->c_str(), "w"));
    if (!reportFile) {
      Message(nullptr, Quoted(*options.report) + ": no se puede escribir el informe");
      return kExitUsage;
    }
    report = reportFile.get();
  }

  StopOnSignals();

  // What the batch replaces is kept, so that it can be undone.
  RegistroLote registro(carpeta);
  Progress progress(mapas.size());
  std::vector<std::string> lineas;
  std::string item;
  PasoLote paso;
  paso.reetiqueta = [&](const std::string& ruta) {
    return options.dryRun ? PlanRelabel(ruta, extensiones, lineas)
                          : RelabelMap(ruta, extensiones, lineas, &registro);
  };
  paso.alReetiquetar = [&](const RelabelResult& result) {
    progress.Clear();
    if (!reportOnStdout) {
      PrintRelabelled(item, result, options.dryRun);
    }
  };
  paso.programa = [&]() -> std::optional<ProgramaLote> {
    if (options.dryRun || !ajustes.activo) {
      return std::nullopt;
    }
    return ProgramaLote{ajustes.programa, ajustes.parametros};
  };
  ResumenLote resumen;
  bool failed = false;
  bool programNotStarted = false;
  std::size_t done = 0;
  std::size_t folders = 0;
  const auto show = [&] {
    if (options.recursive) {
      progress.ShowTree(folders, done, item);
    } else {
      progress.Show(done, item);
    }
  };
  // What a handled map gives: its messages, its place in the summary and its
  // report line. The tool's policy: a map that fails is reported and the
  // batch goes on; a program that cannot start ends the batch with status 2.
  const auto outcome = [&](const std::string& rutaMapa, const ResultadoPaso& r) -> bool {
    std::string mensaje;
    switch (r.outcome) {
      case ResultadoPaso::Outcome::Skipped:
        Message(&progress, r.message);  // names the map already
        resumen.Omitido(Quoted(item));
        break;
      case ResultadoPaso::Outcome::Failed:
        mensaje = FailureMessage(r.error, rutaMapa);
        Message(&progress, mensaje);
        failed = true;
        break;
      case ResultadoPaso::Outcome::Kept:
        Message(&progress, r.relabel.message);
        resumen.Conservado(Quoted(item));
        break;
      case ResultadoPaso::Outcome::ProgramNotStarted:
        mensaje = ErrorMessage(r.error) + ": " + ajustes.programa;
        Message(&progress, mensaje);
        programNotStarted = true;
        break;
      case ResultadoPaso::Outcome::Relabelled:
        if (r.ProgramFailed()) {
          Message(&progress, Quoted(rutaMapa) + ": " + FinDelPrograma(r.fin));
          resumen.ProgramaFallido(Quoted(item));
          failed = true;
        }
        break;
    }
    if (report != nullptr) {
      std::fprintf(report, "%s\n", LineaDeInforme(item, r, mensaje, options.dryRun).c_str());
      if (reportOnStdout) {
        FlushOutput(report);
      } else if (std::ferror(report) != 0) {
        FlushOutput(report, true);
      }
    }
    return !programNotStarted;
  };

  // The maps of one folder, `relative` naming the folder in the output; false
  // when the batch ends there.
  std::function<bool(const std::string&, const std::vector<std::string>&, const std::string&)>
      folderBatch;
  if (!options.dryRun && !ajustes.activo) {
    // No program: many maps in flight, their lines still in list order.
    folderBatch = [&](const std::string& folder, const std::vector<std::string>& names,
                      const std::string& relative) {
      const auto rutaDe = [&](std::size_t i) { return RutaDelMapa(folder, names[i]); };
      MotorLote motor;
      motor.extensiones = extensiones;
      if (options.jobs > 0) {
        motor.trabajos = options.jobs;
      }
      motor.deshacer = &registro;
      motor.parar = [] { return gStop.load(); };
      std::size_t pendientes = 0;
      motor.alTerminar = [&](std::size_t i, const ResultadoPaso& r, std::string_view) {
        item = relative + names[i];
        show();
        ++done;
        if (r.outcome == ResultadoPaso::Outcome::Relabelled) {
          progress.Clear();
          if (!reportOnStdout) {
            PrintRelabelled(item, r.relabel, false, false);
          }
          ++pendientes;
        } else {
          FlushOutput(stdout);
          pendientes = 0;
        }
        outcome(rutaDe(i), r);
        // The lines of a group of maps go out at once.
        if (pendientes >= 64 || i + 1 == names.size()) {
          FlushOutput(stdout);
          pendientes = 0;
        }
      };
      EjecutaMotor(names.size(), rutaDe, motor);
      FlushOutput(stdout);
      return !gStop.load();
    };
  } else {
    // One map at a time: each is replaced, and durable, before its program
    // starts.
    folderBatch = [&](const std::string& folder, const std::vector<std::string>& names,
                      const std::string& relative) {
      for (const std::string& name : names) {
        if (gStop.load()) {
          return false;
        }
        item = relative + name;
        show();
        ++done;
        const std::string rutaMapa = RutaDelMapa(folder, name);
        if (!outcome(rutaMapa, ProcesaPaso(rutaMapa, paso))) {
          return false;
        }
      }
      return true;
    };
  }

  // What the listing's cleaner put back or left, as each folder is listed.
  const auto leftovers = [&] {
    for (const std::string& message : qv::TakeLeftoverMessages()) {
      Message(&progress, message);
    }
  };
  if (options.recursive) {
    WalkTree(
        carpeta, std::move(mapas),
        [&](const TreeFolder& f) {
          ++folders;
          leftovers();
          return folderBatch(f.path, f.maps, f.relative);
        },
        [&](const std::string& relative, const std::string& message) {
          Message(&progress, Quoted(relative) + ": " + message);
          failed = true;
        });
  } else {
    leftovers();
    folderBatch(carpeta, mapas, "");
  }
  progress.Clear();
  // As in the window: a stop asked for during the last map still cancels.
  const bool stopped = gStop.load();
  // The last lines: what fails now fails after the batch.
  if (report != nullptr && !reportOnStdout && gOutputError == 0 &&
      (std::fflush(report) != 0 || std::ferror(report) != 0)) {
    Message(nullptr, Quoted(*options.report) + ": no se puede escribir el informe");
    failed = true;
  }
  FlushOutput(stdout);
  if (gOutputError != 0) {
    Message(nullptr, gReportFailed ? Quoted(*options.report) +
                                         ": no se puede escribir el informe; "
                                         "se para el lote"
                     : qv::IsClosedPipe(gOutputError)
                         ? "la salida estándar se ha cerrado; se para el lote"
                         : "no se puede escribir la salida estándar; se para el lote");
  }
  if (programNotStarted) {
    return kExitUsage;
  }
  // The names in the summary are quoted already.
  std::fprintf(stderr, "%s\n", resumen.Texto(stopped ? "Cancelado" : "Hecho").c_str());
  if (gOutputError != 0) {
    return qv::IsClosedPipe(gOutputError) && !gReportFailed ? kExitClosedPipe : kExitUsage;
  }
  if (stopped) {
    return kExitStopped;
  }
  return failed ? kExitMapFailed : kExitOk;
}
