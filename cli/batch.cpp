#include "batch.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  const std::string titulo = Quoted(qv::NameOfMapText(result.title));
  const std::string imagen = Quoted(qv::NameOfMapText(result.image));
  if (dryRun) {
    std::printf("%s\t%s\t%s\t%s\n", Quoted(item).c_str(), titulo.c_str(), imagen.c_str(),
                result.imageFound ? "imagen encontrada" : "sin imagen");
    return;
  }
  if (result.image == result.title) {
    std::printf("%s\t%s\n", Quoted(item).c_str(), titulo.c_str());
  } else {
    std::printf("%s\t%s\t%s\n", Quoted(item).c_str(), titulo.c_str(), imagen.c_str());
  }
  if (flush) {
    FlushOutput(stdout);
  }
}

// What quelvar-cli shows of a batch, map by map: a line on standard output
// for each relabelled (or planned) map, a message on standard error for the
// others, the progress line, and a line of the report for every map. The
// tool's policy: a map that fails is reported and the batch goes on; a
// program that cannot start ends the batch with status 2.
class CliBatch : public ObservadorLote {
 public:
  CliBatch(const Options& options, const Ajustes& ajustes, std::size_t maps)
      : progress(maps), options_(options), ajustes_(ajustes) {}

  Progress progress;
  ResumenLote summary;
  bool failed = false;
  bool programNotStarted = false;
  std::size_t folders = 0;
  // The report: its file, or standard output in place of the output lines.
  std::FILE* report = nullptr;
  bool reportOnStdout = false;

  // The folder whose maps `names` come next, `relative` naming it in the
  // output.
  void Folder(const std::string& folder, const std::vector<std::string>& names,
              const std::string& relative) {
    folder_ = &folder;
    names_ = &names;
    relative_ = &relative;
  }

  void EmpiezaLote(bool enGrupos) override { grouped_ = enGrupos; }
  void EmpiezaMapa(std::size_t i) override;
  void Reetiquetado(std::size_t i, const RelabelResult& r, std::string_view despues) override;
  void Conservado(std::size_t i, const StepResult& r) override;
  void Omitido(std::size_t i, const StepResult& r) override;
  void Fallido(std::size_t i, const StepResult& r) override;
  void ProgramaTerminado(std::size_t i, const StepResult& r) override;
  void TerminaMapa(std::size_t i, const StepResult& r) override;
  void TerminaLote(const FinLote&) override { FlushOutput(stdout); }

 private:
  std::string PathOf(std::size_t i) const { return RutaDelMapa(*folder_, (*names_)[i]); }
  // Before a message: the lines of the group so far go out first.
  void FlushGroup() {
    if (grouped_) {
      FlushOutput(stdout);
      pending_ = 0;
    }
  }

  const Options& options_;
  const Ajustes& ajustes_;
  const std::string* folder_ = nullptr;
  const std::vector<std::string>* names_ = nullptr;
  const std::string* relative_ = nullptr;
  // The engine tells of its maps in groups: their lines go out together.
  bool grouped_ = false;
  std::size_t pending_ = 0;  // lines of the group not yet flushed
  std::size_t done_ = 0;
  std::string item_;     // the map as the output names it
  std::string message_;  // the map's failure, for its report line
};

void CliBatch::EmpiezaMapa(std::size_t i) {
  item_ = *relative_ + (*names_)[i];
  message_.clear();
  if (options_.recursive) {
    progress.ShowTree(folders, done_, item_);
  } else {
    progress.Show(done_, item_);
  }
  ++done_;
}

void CliBatch::Reetiquetado(std::size_t, const RelabelResult& r, std::string_view) {
  progress.Clear();
  if (!reportOnStdout) {
    PrintRelabelled(item_, r, options_.dryRun, !grouped_);
  }
  if (grouped_) {
    ++pending_;
  }
}

void CliBatch::Conservado(std::size_t, const StepResult& r) {
  FlushGroup();
  Message(&progress, r.relabel.message);
  summary.Conservado(Quoted(item_));
}

void CliBatch::Omitido(std::size_t, const StepResult& r) {
  FlushGroup();
  Message(&progress, r.message);  // names the map already
  summary.Omitido(Quoted(item_));
}

void CliBatch::Fallido(std::size_t i, const StepResult& r) {
  FlushGroup();
  if (r.outcome == StepResult::Outcome::ProgramNotStarted) {
    message_ = ErrorMessage(r.error) + ": " + ajustes_.programa;
    programNotStarted = true;
  } else {
    message_ = FailureMessage(r.error, PathOf(i));
    failed = true;
  }
  Message(&progress, message_);
}

void CliBatch::ProgramaTerminado(std::size_t i, const StepResult& r) {
  if (r.ProgramFailed()) {
    Message(&progress, Quoted(PathOf(i)) + ": " + FinDelPrograma(r.end));
    summary.ProgramaFallido(Quoted(item_));
    failed = true;
  }
}

void CliBatch::TerminaMapa(std::size_t i, const StepResult& r) {
  if (report != nullptr) {
    std::fprintf(report, "%s\n", LineaDeInforme(item_, r, message_, options_.dryRun).c_str());
    if (reportOnStdout) {
      FlushOutput(report);
    } else if (std::ferror(report) != 0) {
      FlushOutput(report, true);
    }
  }
  if (grouped_ && (pending_ >= 64 || i + 1 == names_->size())) {
    FlushOutput(stdout);
    pending_ = 0;
  }
}

// The image extensions that --extensions gives, or the window's; false,
// with a message, for a list that is no list.
bool ImageExtensions(const Options& options, std::vector<std::string>& extensiones) {
  extensiones = kExtensionesImagen;
  if (!options.extensions) {
    return true;
  }
  try {
    extensiones = ParseExtensionList(*options.extensions);
  } catch (const qv::Exception& e) {
    Message(nullptr, e.Message());
    std::fputs(kUso, stderr);
    return false;
  }
  return true;
}

// Opens the report that --report names, "-" for standard output; false, with
// a message, when it cannot be written.
bool OpenReport(const Options& options, CliBatch& batch,
                std::unique_ptr<std::FILE, int (*)(std::FILE*)>& file) {
  if (!options.report) {
    return true;
  }
  if (*options.report == "-") {
    batch.reportOnStdout = true;
    batch.report = stdout;
    return true;
  }
  file.reset(std::fopen(options.report->c_str(), "w"));
  if (!file) {
    Message(nullptr, Quoted(*options.report) + ": no se puede escribir el informe");
    return false;
  }
  batch.report = file.get();
  return true;
}

// The batch's end: the report's and the output's last failures, the summary,
// and the exit status.
int EndOfBatch(const Options& options, CliBatch& batch) {
  batch.progress.Clear();
  // As in the window: a stop asked for during the last map still cancels.
  const bool stopped = gStop.load();
  // The last lines: what fails now fails after the batch.
  if (batch.report != nullptr && !batch.reportOnStdout && gOutputError == 0 &&
      (std::fflush(batch.report) != 0 || std::ferror(batch.report) != 0)) {
    Message(nullptr, Quoted(*options.report) + ": no se puede escribir el informe");
    batch.failed = true;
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
  if (batch.programNotStarted) {
    return kExitUsage;
  }
  // The names in the summary are quoted already.
  std::fprintf(stderr, "%s\n", batch.summary.Texto(stopped ? "Cancelado" : "Hecho").c_str());
  if (gOutputError != 0) {
    return qv::IsClosedPipe(gOutputError) && !gReportFailed ? kExitClosedPipe : kExitUsage;
  }
  if (stopped) {
    return kExitStopped;
  }
  return batch.failed ? kExitMapFailed : kExitOk;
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

  OpcionesLote opciones;
  if (!ImageExtensions(options, opciones.extensiones)) {
    return kExitUsage;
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

  CliBatch batch(options, ajustes, mapas.size());
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> reportFile(nullptr, std::fclose);
  if (!OpenReport(options, batch, reportFile)) {
    return kExitUsage;
  }

  StopOnSignals();

  // What the batch replaces is kept, so that it can be undone.
  RegistroLote registro(carpeta);
  opciones.prueba = options.dryRun;
  opciones.registro = &registro;
  if (ajustes.activo) {
    opciones.programa = [&ajustes] {
      return std::optional<ProgramaLote>(ProgramaLote{ajustes.programa, ajustes.parametros});
    };
  }
  if (options.jobs > 0) {
    opciones.trabajos = options.jobs;
  }
  opciones.parar = [] { return gStop.load(); };

  // The maps of one folder, `relative` naming the folder in the output; false
  // when the batch ends there. What the listing's cleaner put back or left
  // is told first.
  const auto folderBatch = [&](const std::string& folder, const std::vector<std::string>& names,
                               const std::string& relative) {
    for (const std::string& message : qv::TakeLeftoverMessages()) {
      Message(&batch.progress, message);
    }
    batch.Folder(folder, names, relative);
    const FinLote fin = EjecutaLote(folder, names, opciones, batch);
    return !fin.error && !gStop.load();
  };
  if (options.recursive) {
    WalkTree(
        carpeta, std::move(mapas),
        [&](const TreeFolder& f) {
          ++batch.folders;
          return folderBatch(f.path, f.maps, f.relative);
        },
        [&](const std::string& relative, const std::string& message) {
          Message(&batch.progress, Quoted(relative) + ": " + message);
          batch.failed = true;
        });
  } else {
    folderBatch(carpeta, mapas, "");
  }
  return EndOfBatch(options, batch);
}
