#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/process.h"
#include "lote.h"

namespace {

RelabelResult Relabelled() {
  RelabelResult r;
  r.titulo = "hoja1.TIF";
  r.imagen = "hoja1.TIF";
  return r;
}

// A step whose hooks note, in order, what the step asked for.
struct Recorded {
  std::vector<std::string> calls;
  PasoLote paso;

  explicit Recorded(std::function<RelabelResult(const std::string&)> reetiqueta) {
    paso.reetiqueta = [this, reetiqueta](const std::string& ruta) {
      calls.push_back("reetiqueta " + ruta);
      return reetiqueta(ruta);
    };
    paso.alReetiquetar = [this](const RelabelResult& r) { calls.push_back("hecho " + r.titulo); };
    paso.programa = [this]() -> std::optional<ProgramaLote> {
      calls.push_back("programa");
      return std::nullopt;
    };
  }
};

TEST(ProcesaPaso, SkippedMapRunsNoProgram) {
  Recorded rec([](const std::string&) -> RelabelResult { throw qv::ESkipped("omitido"); });
  const ResultadoPaso r = ProcesaPaso("/m/hoja1.map", rec.paso);
  EXPECT_EQ(r.outcome, ResultadoPaso::Outcome::Skipped);
  EXPECT_EQ(r.message, "omitido");
  EXPECT_FALSE(r.programRan);
  EXPECT_EQ(rec.calls, std::vector<std::string>{"reetiqueta /m/hoja1.map"});
}

TEST(ProcesaPaso, FailedRelabellingKeepsTheErrorAsRaised) {
  Recorded rec([](const std::string&) -> RelabelResult {
    throw qv::EInOutError(qv::winerr::kAccessDenied);
  });
  const ResultadoPaso r = ProcesaPaso("/m/hoja1.map", rec.paso);
  EXPECT_EQ(r.outcome, ResultadoPaso::Outcome::Failed);
  ASSERT_TRUE(r.error);
  try {
    std::rethrow_exception(r.error);
  } catch (const qv::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode(), qv::winerr::kAccessDenied);
  }
  EXPECT_EQ(rec.calls.size(), 1u);
}

TEST(ProcesaPaso, KeptMapRunsNoProgram) {
  Recorded rec([](const std::string&) {
    RelabelResult kept;
    kept.outcome = RelabelResult::Outcome::Kept;
    kept.message = "conservado";
    return kept;
  });
  const ResultadoPaso r = ProcesaPaso("/m/hoja1.map", rec.paso);
  EXPECT_EQ(r.outcome, ResultadoPaso::Outcome::Kept);
  EXPECT_EQ(r.relabel.message, "conservado");
  EXPECT_EQ(rec.calls.size(), 1u);
}

TEST(ProcesaPaso, RelabelledMapIsReportedBeforeItsProgramIsAskedFor) {
  Recorded rec([](const std::string&) { return Relabelled(); });
  const ResultadoPaso r = ProcesaPaso("/m/hoja1.map", rec.paso);
  EXPECT_EQ(r.outcome, ResultadoPaso::Outcome::Relabelled);
  EXPECT_FALSE(r.programRan);
  EXPECT_FALSE(r.ProgramFailed());
  EXPECT_EQ(rec.calls,
            (std::vector<std::string>{"reetiqueta /m/hoja1.map", "hecho hoja1.TIF", "programa"}));
}

TEST(ProcesaPaso, ProgramIsWaitedForThroughTheHook) {
  Recorded rec([](const std::string&) { return Relabelled(); });
#ifdef _WIN32
  const char* failing = "cmd.exe /c exit 1";
#else
  const char* failing = "/bin/false";
#endif
  rec.paso.programa = [&] { return std::optional<ProgramaLote>(ProgramaLote{failing, ""}); };
  int waits = 0;
  rec.paso.espera = [&](qv::Process p) {
    ++waits;
    return EsperaPrograma(std::move(p));
  };
  const ResultadoPaso r = ProcesaPaso("/m/hoja1.map", rec.paso);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(r.outcome, ResultadoPaso::Outcome::Relabelled);
  EXPECT_TRUE(r.programRan);
  EXPECT_EQ(r.fin.kind, qv::ProgramEnd::Kind::Exited);
  EXPECT_TRUE(r.ProgramFailed());
}

TEST(ProcesaPaso, ProgramThatCannotStartIsSaidSo) {
  Recorded rec([](const std::string&) { return Relabelled(); });
  rec.paso.programa = [] {
    return std::optional<ProgramaLote>(ProgramaLote{"/nonexistent/quelvar-no-program", "-x"});
  };
  const ResultadoPaso r = ProcesaPaso("/m/hoja1.map", rec.paso);
  EXPECT_EQ(r.outcome, ResultadoPaso::Outcome::ProgramNotStarted);
  EXPECT_FALSE(r.programRan);
  ASSERT_TRUE(r.error);
  try {
    std::rethrow_exception(r.error);
  } catch (const qv::Exception& e) {
    EXPECT_EQ(e.Message(), qv::kCannotStartMessage);
  }
}

TEST(ProcesaPaso, OtherExceptionsGoThrough) {
  Recorded rec([](const std::string&) -> RelabelResult { throw std::runtime_error("roto"); });
  EXPECT_THROW(ProcesaPaso("/m/hoja1.map", rec.paso), std::runtime_error);
}

}  // namespace
