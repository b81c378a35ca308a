/*
 * Gathers what a batch or an undo left alone or saw fail, and turns it into the closing text. Each
 * kind keeps a full count but a limited number of names, so a huge batch costs no more memory than
 * a small one.
 */
#include "resumen.h"

namespace {

constexpr std::size_t kAnchoNombre = 60;

// A long name keeps its head and its tail, so that the box stays narrow and
// the name is still recognised. Cut between UTF-8 characters where the name
// is UTF-8.
std::string Corto(const std::string& nombre) {
  if (nombre.size() <= kAnchoNombre) {
    return nombre;
  }
  // UTF-8 continuation bytes have the form 10xxxxxx. In names of another encoding the loops still
  // stop, at 0 and at the end.
  auto esContinuacion = [&](std::size_t i) {
    return (static_cast<unsigned char>(nombre[i]) & 0xC0) == 0x80;
  };
  // A 100-byte ASCII name keeps bytes 0 to 29 and 71 to 99, 62 bytes with the dots. Moving a cut
  // only shortens its piece.
  std::size_t cabeza = kAnchoNombre / 2;
  while (cabeza > 0 && esContinuacion(cabeza)) {
    --cabeza;
  }
  std::size_t cola = nombre.size() - (kAnchoNombre / 2 - 1);
  while (cola < nombre.size() && esContinuacion(cola)) {
    ++cola;
  }
  return nombre.substr(0, cabeza) + "..." + nombre.substr(cola);
}

}  // namespace

void ResumenLote::Anota(Clase& clase, const std::string& mapa) {
  ++clase.total;
  if (clase.primeros.size() < kNombresPorClase) {
    clase.primeros.push_back(mapa);
  }
}

std::string ResumenLote::Texto(const std::string& palabra) const {
  std::string texto = palabra;
  const struct {
    const Clase& clase;
    const char* titulo;
  } clases[] = {
      {conservados_, "Mapas sin modificar porque la línea 3 nombra otra imagen que existe: "},
      {omitidos_, "Ficheros omitidos, sin tocarlos: "},
      {fallidos_, "Mapas cuyo programa terminó con error: "},
      {cambiados_, "Mapas cambiados o borrados desde el lote, sin tocarlos: "},
      {noRestaurados_, "Mapas que no se han podido restaurar, sin tocarlos: "},
  };
  for (const auto& c : clases) {
    if (c.clase.total == 0) {
      continue;
    }
    texto += "\n\n";
    texto += c.titulo;
    texto += std::to_string(c.clase.total);
    for (const std::string& nombre : c.clase.primeros) {
      texto += "\n  ";
      texto += Corto(nombre);
    }
    // With 8 maps and 5 names kept, the last line reads "y 3 más".
    if (c.clase.total > c.clase.primeros.size()) {
      texto += "\n  y " + std::to_string(c.clase.total - c.clase.primeros.size()) + " más";
    }
  }
  return texto;
}
