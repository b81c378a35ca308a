/*
 * Checks how one map is relabelled and its program run, and how a batch does this for a list of
 * maps and reports it. The work is passed in as hooks, so most tests need no files: a hook returns
 * or throws what the test wants. Two recorders turn what happens into text, one for the hooks a
 * step calls and one for what a batch tells its observer. Tests compare the recorded sequences
 * whole, so a missing, extra or misplaced call fails. The last two tests use real folders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/listing.h"
#include "core/paths.h"
#include "core/process.h"
#include "fixtures.h"
#include "lote.h"

namespace {

// The outcome keeps its default, which a step takes as relabelled.
RelabelResult Relabelled() {
  RelabelResult r;
  r.title = "hoja1.TIF";
  r.image = "hoja1.TIF";
  return r;
}

// A step whose hooks note, in order, what the step asked for.
struct Recorded {
  std::vector<std::string> calls;
  PasoLote paso;

  // The hooks capture this object's address, so a Recorded must stay where it was built: a copy's
  // hooks would still write to the first one's list. The relabelling function is captured by value
  // because the parameter ends with the constructor.
  explicit Recorded(std::function<RelabelResult(const std::string&)> reetiqueta) {
    paso.reetiqueta = [this, reetiqueta](const std::string& ruta) {
      // Noted before the call, so that a relabelling that throws still leaves its entry.
      calls.push_back("reetiqueta " + ruta);
      return reetiqueta(ruta);
    };
    paso.alReetiquetar = [this](const RelabelResult& r) { calls.push_back("hecho " + r.title); };
    // An empty optional means that there is no program to run for this map. Tests that need one
    // replace this hook, and then the request is no longer noted.
    paso.programa = [this]() -> std::optional<ProgramaLote> {
      calls.push_back("programa");
      return std::nullopt;
    };
  }
};

// A skip is raised as an exception by the relabelling, but the step turns it into an outcome with
// the exception's text. The single recorded call shows that neither the report nor the program was
// asked for.
TEST(ProcesaPaso, SkippedMapRunsNoProgram) {
  Recorded rec([](const std::string&) -> RelabelResult { throw qv::ESkipped("omitido"); });
  const StepResult r = ProcesaPaso("/m/hoja1.map", rec.paso);
  EXPECT_EQ(r.outcome, StepResult::Outcome::Skipped);
  EXPECT_EQ(r.message, "omitido");
  EXPECT_FALSE(r.programRan);
  EXPECT_EQ(rec.calls, std::vector<std::string>{"reetiqueta /m/hoja1.map"});
}

// The error is carried as an exception pointer, so its type and code survive for whoever rethrows
// it.
TEST(ProcesaPaso, FailedRelabellingKeepsTheErrorAsRaised) {
  Recorded rec([](const std::string&) -> RelabelResult {
    throw qv::EInOutError(qv::winerr::kAccessDenied);
  });
  const StepResult r = ProcesaPaso("/m/hoja1.map", rec.paso);
  EXPECT_EQ(r.outcome, StepResult::Outcome::Failed);
  // Must be fatal, because rethrowing a null exception pointer is undefined.
  ASSERT_TRUE(r.error);
  try {
    std::rethrow_exception(r.error);
  } catch (const qv::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode(), qv::winerr::kAccessDenied);
  }
  EXPECT_EQ(rec.calls.size(), 1u);
}

// Keeping a map is a normal return, not an exception, so its message is found in the relabelling's
// own result. The relabelled hook is not called either, although nothing failed.
TEST(ProcesaPaso, KeptMapRunsNoProgram) {
  Recorded rec([](const std::string&) {
    RelabelResult kept;
    kept.outcome = RelabelResult::Outcome::Kept;
    kept.message = "conservado";
    return kept;
  });
  const StepResult r = ProcesaPaso("/m/hoja1.map", rec.paso);
  EXPECT_EQ(r.outcome, StepResult::Outcome::Kept);
  EXPECT_EQ(r.relabel.message, "conservado");
  EXPECT_EQ(rec.calls.size(), 1u);
}

// The report comes between the relabelling and the request for the program, so an observer hears
// of the map before a possibly long run starts. With no program, nothing has run and nothing
// counts as failed.
TEST(ProcesaPaso, RelabelledMapIsReportedBeforeItsProgramIsAskedFor) {
  Recorded rec([](const std::string&) { return Relabelled(); });
  const StepResult r = ProcesaPaso("/m/hoja1.map", rec.paso);
  EXPECT_EQ(r.outcome, StepResult::Outcome::Relabelled);
  EXPECT_FALSE(r.programRan);
  EXPECT_FALSE(r.ProgramFailed());
  EXPECT_EQ(rec.calls,
            (std::vector<std::string>{"reetiqueta /m/hoja1.map", "hecho hoja1.TIF", "programa"}));
}

// The program starts and exits with 1. The outcome still says relabelled, since it tells what
// became of the map; the program's own failure is asked for separately.
TEST(ProcesaPaso, ProgramIsWaitedForThroughTheHook) {
  Recorded rec([](const std::string&) { return Relabelled(); });
#ifdef _WIN32
  const char* failing = "cmd.exe /c exit 1";
#else
  const char* failing = "/bin/false";
#endif
  rec.paso.programa = [&] { return std::optional<ProgramaLote>(ProgramaLote{failing, ""}); };
  int waits = 0;
  // The process is handed over by value and moved on to the real wait, so the hook counts the call
  // and still yields a true exit status.
  rec.paso.espera = [&](qv::Process p) {
    ++waits;
    return EsperaPrograma(std::move(p));
  };
  const StepResult r = ProcesaPaso("/m/hoja1.map", rec.paso);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(r.outcome, StepResult::Outcome::Relabelled);
  EXPECT_TRUE(r.programRan);
  EXPECT_EQ(r.end.kind, qv::ProgramEnd::Kind::Exited);
  EXPECT_TRUE(r.ProgramFailed());
}

// Not starting is different from exiting with an error: here it is an outcome of its own, no
// program counts as run, and the error carries the fixed message.
TEST(ProcesaPaso, ProgramThatCannotStartIsSaidSo) {
  Recorded rec([](const std::string&) { return Relabelled(); });
  rec.paso.programa = [] {
    return std::optional<ProgramaLote>(ProgramaLote{"/nonexistent/quelvar-no-program", "-x"});
  };
  const StepResult r = ProcesaPaso("/m/hoja1.map", rec.paso);
  EXPECT_EQ(r.outcome, StepResult::Outcome::ProgramNotStarted);
  EXPECT_FALSE(r.programRan);
  ASSERT_TRUE(r.error);
  try {
    std::rethrow_exception(r.error);
  } catch (const qv::Exception& e) {
    EXPECT_EQ(e.Message(), qv::kCannotStartMessage);
  }
}

// A standard exception is not turned into an outcome; it passes through the step to the caller.
TEST(ProcesaPaso, OtherExceptionsGoThrough) {
  Recorded rec([](const std::string&) -> RelabelResult { throw std::runtime_error("roto"); });
  EXPECT_THROW(ProcesaPaso("/m/hoja1.map", rec.paso), std::runtime_error);
}

// What a batch tells its observer, one line per call.
class Events : public ObservadorLote {
 public:
  std::vector<std::string> said;

  void EmpiezaLote(bool enGrupos) override { said.push_back(enGrupos ? "lote motor" : "lote"); }
  void EmpiezaMapa(std::size_t i) override { Say("empieza", i); }
  // The text argument is empty when maps are handled one at a time and holds the map's new
  // contents when the engine runs the batch; the recorded words keep the two apart.
  void Reetiquetado(std::size_t i, const RelabelResult&, std::string_view despues) override {
    Say(despues.empty() ? "reetiquetado" : "reetiquetado en su sitio", i);
  }
  void Conservado(std::size_t i, const StepResult&) override { Say("conservado", i); }
  void Omitido(std::size_t i, const StepResult&) override { Say("omitido", i); }
  // The observer gets the same call for a failed relabelling and for a program that could not
  // start, so the outcome has to be read to tell them apart.
  void Fallido(std::size_t i, const StepResult& r) override {
    Say(r.outcome == StepResult::Outcome::ProgramNotStarted ? "sin programa" : "fallido", i);
  }
  void ProgramaTerminado(std::size_t i, const StepResult&) override { Say("programa", i); }
  void TerminaMapa(std::size_t i, const StepResult&) override { Say("termina", i); }
  void TerminaLote(const FinLote& fin) override {
    said.push_back("fin " + std::to_string(fin.hechos) + (fin.parado ? " parado" : "") +
                   (fin.error ? " error" : ""));
  }

 private:
  void Say(const std::string& what, std::size_t i) {
    said.push_back(what + " " + std::to_string(i));
  }
};

// Maps handled one at a time by a relabelling that needs no files: "f…"
// fails, "o…" is skipped, "c…" is kept, the rest are relabelled.
RelabelResult ByName(const std::string& ruta) {
  // Taken from the file name, not from the path: "/m/f.map" gives "f", where the path would give a
  // slash.
  const char first = qv::FileNamePart(ruta)[0];
  if (first == 'f') {
    throw qv::EInOutError(5);
  }
  if (first == 'o') {
    throw qv::ESkipped(ruta + ": omitido");
  }
  RelabelResult r = Relabelled();
  if (first == 'c') {
    r.outcome = RelabelResult::Outcome::Kept;
  }
  return r;
}

using Said = std::vector<std::string>;

// Whatever becomes of a map, its report stands between a start and an end event. The closing count
// includes failed, skipped and kept maps, hence "fin 5" for the whole list.
TEST(EjecutaLote, EachMapIsToldOfInOrderAndThePolicyEndsTheBatch) {
  const std::vector<std::string> maps{"a.map", "f.map", "o.map", "c.map", "b.map"};
  const Said whole{"lote",      "empieza 0",    "reetiquetado 0", "termina 0", "empieza 1",
                   "fallido 1", "termina 1",    "empieza 2",      "omitido 2", "termina 2",
                   "empieza 3", "conservado 3", "termina 3",      "empieza 4", "reetiquetado 4",
                   "termina 4", "fin 5"};
  const Said upToTheFailure{"lote",      "empieza 0", "reetiquetado 0", "termina 0",
                            "empieza 1", "fallido 1", "termina 1",      "fin 2 error"};
  // The earlier failure is not repeated at the end: a stopped batch closes as stopped, without an
  // error.
  const Said stoppedAtTheThird{"lote",      "empieza 0", "reetiquetado 0", "termina 0",
                               "empieza 1", "fallido 1", "termina 1",      "fin 2 parado"};
  const struct {
    const char* name;
    bool terminaEnError;
    std::size_t stopAt;  // parar is true from this map on
    Said said;
  } cases[] = {
      {"a failure is reported and the batch goes on", false, 99, whole},
      {"the first failure ends the batch", true, 99, upToTheFailure},
      {"a stop ends it before the next map", false, 2, stoppedAtTheThird},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpcionesLote opciones;
    opciones.prueba = true;
    opciones.reetiqueta = ByName;
    opciones.terminaEnError = c.terminaEnError;
    // The counter starts again for each case. With a limit of 2 the first two questions answer no
    // and the third yes, so two maps are handled if the batch asks once before each. The limit of
    // 99 is out of reach for five maps.
    std::size_t asked = 0;
    opciones.parar = [&] { return asked++ >= c.stopAt; };
    Events events;
    EjecutaLote("/m", maps, opciones, events);
    EXPECT_EQ(events.said, c.said);
  }
}

// The policy is not set here, and the batch still ends at the first map. That map was relabelled
// before its program failed to start, so it is reported as relabelled, closed and counted, while
// "b.map" is never begun.
TEST(EjecutaLote, AProgramThatCannotStartEndsTheBatchWhateverThePolicy) {
  OpcionesLote opciones;
  opciones.reetiqueta = ByName;
  opciones.programa = [] {
    return std::optional<ProgramaLote>(ProgramaLote{"/nonexistent/quelvar-no-program", ""});
  };
  Events events;
  const FinLote fin = EjecutaLote("/m", {"a.map", "b.map"}, opciones, events);
  EXPECT_EQ(fin.hechos, 1u);
  EXPECT_TRUE(fin.error);
  EXPECT_EQ(events.said, (Said{"lote", "empieza 0", "reetiquetado 0", "sin programa 0", "termina 0",
                               "fin 1 error"}));
}

// With no program, the engine runs the batch: each map is told of with its
// new contents, in list order, once it is in place.
TEST(EjecutaLote, WithNoProgramTheEngineTellsOfEachMapInPlace) {
  const fixtures::TempDir dir;
  std::vector<std::string> maps;
  for (const char* name : {"a.map", "b.map", "c.map"}) {
    fixtures::WriteFile(dir / name, fixtures::SampleMap());
    maps.emplace_back(name);
  }
  // Neither a program nor a relabelling hook is set, which is what hands the batch to the engine.
  // The folder holds no image, and the maps are rewritten all the same.
  OpcionesLote opciones;
  opciones.extensiones = {"png"};
  Events events;
  const FinLote fin = EjecutaLote(dir.path(), maps, opciones, events);
  EXPECT_EQ(fin.hechos, 3u);
  EXPECT_EQ(events.said, (Said{"lote motor", "empieza 0", "reetiquetado en su sitio 0", "termina 0",
                               "empieza 1", "reetiquetado en su sitio 1", "termina 1", "empieza 2",
                               "reetiquetado en su sitio 2", "termina 2", "fin 3"}));
  // Looks at the disk as well, since the events alone would not show that the file was replaced.
  EXPECT_NE(fixtures::ReadFile(dir / "b.map"), fixtures::SampleMap());
}

// Once a batch has ended, nothing of the folder it looked in is held open:
// the folder above it can be removed at once (on Windows a folder whose names
// are followed stays open, and its parent cannot be removed meanwhile).
TEST(EjecutaLote, HoldsNothingOfItsFolderOnceItEnds) {
  const fixtures::TempDir dir;
  fixtures::MakeDir(dir / "padre");
  fixtures::MakeDir(dir / "padre/mapas");
  const std::string carpeta = dir / "padre/mapas";
  fixtures::WriteFile(carpeta + "/a.map", fixtures::SampleMap());
  fixtures::WriteFile(carpeta + "/a.png", "img");
  // The options and the observer are still alive when the folder is removed, so they must not hold
  // it open either. The batch's result is a temporary and is gone by then.
  OpcionesLote opciones;
  opciones.extensiones = {"png"};
  Events events;
  EXPECT_EQ(EjecutaLote(carpeta, {"a.map"}, opciones, events).hechos, 1u);
  std::error_code error;
  // The overload with an error code reports a failed removal as a value, so the test can show its
  // message instead of ending in an exception.
  std::filesystem::remove_all(dir / "padre", error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(std::filesystem::exists(dir / "padre"));
}

}  // namespace
