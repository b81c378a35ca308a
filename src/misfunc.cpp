#include "misfunc.h"

#include <chrono>

#include "core/messageloop.h"

std::string CopiaIzquierda(std::string_view texto, long long n) {
  if (n <= 0) {
    return {};
  }
  if (static_cast<unsigned long long>(n) >= texto.size()) {
    return std::string(texto);
  }
  return std::string(texto.substr(0, static_cast<std::size_t>(n)));
}

namespace {

// The file-name part of `nombre` cut before its first ".".
std::string_view CutAtFirstDot(std::string_view nombre) {
  const std::size_t punto = nombre.find('.');
  return punto == std::string_view::npos ? nombre : nombre.substr(0, punto);
}

}  // namespace

std::string NombreSinExtension(std::string_view ruta, qv::PathStyle regla) {
  const std::string_view nombre = qv::FileNamePart(ruta, regla);
  const std::size_t punto = nombre.find('.');
  if (punto == std::string_view::npos) {
    return std::string(nombre);
  }
  return CopiaIzquierda(nombre, static_cast<long long>(punto));
}

std::string RutaSinExtension(std::string_view ruta, qv::PathStyle regla) {
  const std::size_t inicio = qv::FileNameStart(ruta, regla);
  std::string stem(ruta.substr(0, inicio));
  stem += CutAtFirstDot(ruta.substr(inicio));
  return stem;
}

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

std::string RutaDelMapa(std::string_view directorio, std::string_view fichero) {
  std::string ruta(directorio);
  ruta += qv::kPathDelim;
  ruta += fichero;
  return ruta;
}
