#include "programa.h"

#include <chrono>

#include "core/messageloop.h"
#include "misfunc.h"

ParametrosMapa ParametrosDelMapaPorPartes(std::string_view parametros, std::string_view rutaMapa,
                                          qv::PathStyle regla) {
  const std::string stem = RutaSinExtension(rutaMapa, regla);
  ParametrosMapa partes;
  partes.texto = std::string(parametros);
  partes.texto += ' ';
  partes.texto += qv::QuoteArgument(stem);
  partes.patron = stem + ".*";
  return partes;
}

std::string ParametrosDelMapa(std::string_view parametros, std::string_view rutaMapa,
                              qv::PathStyle regla) {
  const ParametrosMapa partes = ParametrosDelMapaPorPartes(parametros, rutaMapa, regla);
  return partes.texto + ' ' + qv::QuoteArgument(partes.patron);
}

qv::Process EjecutaPrograma(std::string_view programa, std::string_view parametros) {
  std::string linea(programa);
  linea += ' ';
  linea += parametros;
  return qv::StartProcess(linea);
}

qv::Process EjecutaPrograma(std::string_view programa, const ParametrosMapa& parametros) {
  std::string linea(programa);
  linea += ' ';
  linea += parametros.texto;
  return qv::StartProcess(linea, parametros.patron);
}

qv::ProgramEnd EsperaPrograma(qv::Process proceso) {
  using namespace std::chrono_literals;
  qv::WaitResult r;
  bool pasadas = false;  // events were handled during the wait
  while ((r = qv::WaitForProcess(proceso, 100ms)) == qv::WaitResult::TimedOut) {
    qv::CurrentMessageLoop().ProcessMessages();
    pasadas = true;
    if (qv::CurrentMessageLoop().Terminated()) {
      return {};
    }
  }
  // Once events were handled, those of the program's last moments are too: a
  // close of the window handled in the last pass asks the application to
  // terminate by a request of its own, which only an event loop takes, and
  // the batch must see it before it starts the next map. A program that ends
  // at once still handles none.
  if (pasadas) {
    qv::CurrentMessageLoop().ProcessMessages();
  }
  return r == qv::WaitResult::Ended ? proceso.HowItEnded() : qv::ProgramEnd{};
}

std::string FinDelPrograma(const qv::ProgramEnd& fin) {
  if (fin.kind == qv::ProgramEnd::Kind::Signalled) {
    return "el programa terminó por la señal " + std::to_string(fin.value);
  }
  return "el programa terminó con el código " + std::to_string(fin.value);
}
