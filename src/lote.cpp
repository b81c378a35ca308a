#include "lote.h"

#include "core/errors.h"
#include "core/fileexists.h"
#include "misfunc.h"
#include "motor.h"

StepResult ProcesaPaso(const std::string& ruta, const PasoLote& paso) {
  StepResult r;
  try {
    r.relabel = paso.reetiqueta(ruta);
  } catch (const qv::ESkipped& e) {
    r.outcome = StepResult::Outcome::Skipped;
    r.message = e.Message();
    return r;
  } catch (const qv::Exception&) {
    r.outcome = StepResult::Outcome::Failed;
    r.error = std::current_exception();
    return r;
  }
  if (r.relabel.outcome == RelabelResult::Outcome::Kept) {
    r.outcome = StepResult::Outcome::Kept;
    return r;
  }
  if (paso.alReetiquetar) {
    paso.alReetiquetar(r.relabel);
  }
  const std::optional<ProgramaLote> programa = paso.programa ? paso.programa() : std::nullopt;
  if (!programa) {
    return r;
  }
  try {
    r.end = paso.espera(EjecutaPrograma(programa->programa,
                                        ParametrosDelMapaPorPartes(programa->parametros, ruta)));
  } catch (const qv::Exception&) {
    r.outcome = StepResult::Outcome::ProgramNotStarted;
    r.error = std::current_exception();
    return r;
  }
  r.programRan = true;
  return r;
}

namespace {

// Tells `observador` how map `i` ended, after what it was told already (a
// relabelled map handled one at a time is told of before its program runs).
void Informa(ObservadorLote& observador, std::size_t i, const StepResult& r,
             std::string_view despues, bool reetiquetadoYa) {
  switch (r.outcome) {
    case StepResult::Outcome::Kept:
      observador.Conservado(i, r);
      break;
    case StepResult::Outcome::Skipped:
      observador.Omitido(i, r);
      break;
    case StepResult::Outcome::Failed:
    case StepResult::Outcome::ProgramNotStarted:
      observador.Fallido(i, r);
      break;
    case StepResult::Outcome::Relabelled:
      if (!reetiquetadoYa) {
        observador.Reetiquetado(i, r.relabel, despues);
      }
      if (r.programRan) {
        observador.ProgramaTerminado(i, r);
      }
      break;
  }
  observador.TerminaMapa(i, r);
}

// True when `r` ends the batch, by the error policy of `opciones`.
bool AcabaElLote(const StepResult& r, const OpcionesLote& opciones) {
  return r.outcome == StepResult::Outcome::ProgramNotStarted ||
         (opciones.terminaEnError && r.outcome == StepResult::Outcome::Failed);
}

// One map at a time: each is replaced, and durable, before its program
// starts.
FinLote UnoAUno(const std::string& carpeta, const std::vector<std::string>& nombres,
                const OpcionesLote& opciones, ObservadorLote& observador) {
  std::vector<std::string> lineas;
  std::size_t actual = 0;
  PasoLote paso;
  paso.reetiqueta = opciones.reetiqueta;
  if (!paso.reetiqueta) {
    paso.reetiqueta = [&](const std::string& ruta) {
      return opciones.prueba ? PlanRelabel(ruta, opciones.extensiones, lineas)
                             : RelabelMap(ruta, opciones.extensiones, lineas, opciones.registro);
    };
  }
  if (!opciones.prueba) {
    paso.programa = opciones.programa;
  }
  paso.espera = opciones.espera;
  paso.alReetiquetar = [&](const RelabelResult& r) { observador.Reetiquetado(actual, r, {}); };
  FinLote fin;
  for (; actual < nombres.size(); ++actual) {
    if (opciones.parar && opciones.parar()) {
      fin.parado = true;
      break;
    }
    observador.EmpiezaMapa(actual);
    const StepResult r = ProcesaPaso(RutaDelMapa(carpeta, nombres[actual]), paso);
    ++fin.hechos;
    Informa(observador, actual, r, {}, true);
    if (AcabaElLote(r, opciones)) {
      fin.error = r.error;
      break;
    }
  }
  return fin;
}

// Through the engine: many maps in flight, told of in list order once they
// are in place.
FinLote EnGrupos(const std::string& carpeta, const std::vector<std::string>& nombres,
                 const OpcionesLote& opciones, ObservadorLote& observador) {
  MotorLote motor;
  motor.extensiones = opciones.extensiones;
  motor.trabajos = opciones.trabajos;
  motor.terminaEnError = opciones.terminaEnError;
  motor.registro = opciones.registro;
  bool parado = false;
  motor.parar = [&] { return parado = opciones.parar && opciones.parar(); };
  FinLote fin;
  motor.alTerminar = [&](std::size_t i, const StepResult& r, std::string_view despues) {
    observador.EmpiezaMapa(i);
    Informa(observador, i, r, despues, false);
    if (AcabaElLote(r, opciones)) {
      fin.error = r.error;
    }
  };
  fin.hechos = EjecutaMotor(
      nombres.size(), [&](std::size_t i) { return RutaDelMapa(carpeta, nombres[i]); }, motor);
  fin.parado = parado;
  return fin;
}

// The names of the folders the batch looked at are kept while it runs and
// let go at its end, however it ends: nothing of them is held while the
// program waits for the next batch.
struct OlvidaCarpetas {
  OlvidaCarpetas() = default;
  OlvidaCarpetas(const OlvidaCarpetas&) = delete;
  OlvidaCarpetas& operator=(const OlvidaCarpetas&) = delete;
  ~OlvidaCarpetas() { qv::ForgetFolderIndexes(); }
};

}  // namespace

FinLote EjecutaLote(const std::string& carpeta, const std::vector<std::string>& nombres,
                    const OpcionesLote& opciones, ObservadorLote& observador) {
  const bool enGrupos = !opciones.prueba && !(opciones.programa && opciones.programa());
  const OlvidaCarpetas olvida;
  observador.EmpiezaLote(enGrupos);
  const FinLote fin = enGrupos ? EnGrupos(carpeta, nombres, opciones, observador)
                               : UnoAUno(carpeta, nombres, opciones, observador);
  observador.TerminaLote(fin);
  return fin;
}
