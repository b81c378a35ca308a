/*
 * Cuts and joins map paths as text; both cutting routines let qv locate the file name, then stop
 * at its first dot.
 */
#include "misfunc.h"

std::string CopiaIzquierda(std::string_view texto, long long n) {
  if (n <= 0) {
    return {};
  }
  // Without the test above, a negative `n` would turn huge in this cast and return the whole text.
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
  // A leading dot gives 0 here, hence an empty name.
  return CopiaIzquierda(nombre, static_cast<long long>(punto));
}

std::string RutaSinExtension(std::string_view ruta, qv::PathStyle regla) {
  const std::size_t inicio = qv::FileNameStart(ruta, regla);
  std::string stem(ruta.substr(0, inicio));
  // Only the file name is searched, so dots in folder names survive: dir.v2/hoja1.old.map gives
  // dir.v2/hoja1.
  stem += CutAtFirstDot(ruta.substr(inicio));
  return stem;
}

std::string RutaDelMapa(std::string_view directorio, std::string_view fichero) {
  std::string ruta(directorio);
  ruta += qv::kPathDelim;
  ruta += fichero;
  return ruta;
}
