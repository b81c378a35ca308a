#include "lote.h"

#include "core/errors.h"

ResultadoPaso ProcesaPaso(const std::string& ruta, const PasoLote& paso) {
  ResultadoPaso r;
  try {
    r.relabel = paso.reetiqueta(ruta);
  } catch (const qv::ESkipped& e) {
    r.outcome = ResultadoPaso::Outcome::Skipped;
    r.message = e.Message();
    return r;
  } catch (const qv::Exception&) {
    r.outcome = ResultadoPaso::Outcome::Failed;
    r.error = std::current_exception();
    return r;
  }
  if (r.relabel.outcome == RelabelResult::Outcome::Kept) {
    r.outcome = ResultadoPaso::Outcome::Kept;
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
    r.fin = paso.espera(EjecutaPrograma(programa->programa,
                                        ParametrosDelMapaPorPartes(programa->parametros, ruta)));
  } catch (const qv::Exception&) {
    r.outcome = ResultadoPaso::Outcome::ProgramNotStarted;
    r.error = std::current_exception();
    return r;
  }
  r.programRan = true;
  return r;
}
