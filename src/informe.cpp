#include "informe.h"

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/maptext.h"

namespace {

using nlohmann::json;

bool EsUtf8(const std::string& texto) {
  try {
    (void)json(texto).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

std::string Hex(const std::string& bytes) {
  static constexpr char kCifras[] = "0123456789abcdef";
  std::string texto;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    texto += kCifras[b >> 4];
    texto += kCifras[b & 15];
  }
  return texto;
}

// Lines 2 and 3 as text (decoded from the maps' code page), and their bytes
// in hexadecimal where they are not UTF-8.
json Lineas(const std::string& linea2, const std::string& linea3) {
  json j{{"linea2", qv::NameOfMapText(linea2)}, {"linea3", qv::NameOfMapText(linea3)}};
  if (!EsUtf8(linea2)) {
    j["linea2_hex"] = Hex(linea2);
  }
  if (!EsUtf8(linea3)) {
    j["linea3_hex"] = Hex(linea3);
  }
  return j;
}

}  // namespace

std::string LineaDeInforme(const std::string& mapa, const ResultadoPaso& r,
                           const std::string& mensaje, bool prueba) {
  json j;
  j["mapa"] = mapa;
  if (!EsUtf8(mapa)) {
    j["mapa_hex"] = Hex(mapa);
  }
  const RelabelResult& rel = r.relabel;
  switch (r.outcome) {
    case ResultadoPaso::Outcome::Relabelled:
    case ResultadoPaso::Outcome::ProgramNotStarted:
      j["resultado"] = "reetiquetado";
      j["antes"] = Lineas(rel.tituloAnterior, rel.imagenAnterior);
      j["despues"] = Lineas(rel.titulo, rel.imagen);
      break;
    case ResultadoPaso::Outcome::Kept:
      j["resultado"] = "conservado";
      j["motivo"] = rel.message;
      j["antes"] = Lineas(rel.tituloAnterior, rel.imagenAnterior);
      j["despues"] = j["antes"];
      break;
    case ResultadoPaso::Outcome::Skipped:
      j["resultado"] = "omitido";
      j["motivo"] = r.message;
      break;
    case ResultadoPaso::Outcome::Failed: {
      j["resultado"] = "fallido";
      j["mensaje"] = mensaje;
      j["codigo"] = nullptr;
      try {
        std::rethrow_exception(r.error);
      } catch (const qv::EInOutError& e) {
        j["codigo"] = e.ErrorCode();
      } catch (...) {
      }
      break;
    }
  }
  if (r.outcome == ResultadoPaso::Outcome::Relabelled ||
      r.outcome == ResultadoPaso::Outcome::ProgramNotStarted ||
      r.outcome == ResultadoPaso::Outcome::Kept) {
    j["imagen_encontrada"] = rel.imageFound;
    j["imagen"] = rel.imageFound ? json(rel.ficheroImagen) : json(nullptr);
  }
  if (r.outcome == ResultadoPaso::Outcome::ProgramNotStarted) {
    j["programa"] = json{{"iniciado", false}, {"mensaje", mensaje}};
  } else if (r.programRan) {
    json programa{{"iniciado", true}};
    if (r.fin.kind == qv::ProgramEnd::Kind::Exited) {
      programa["estado"] = r.fin.value;
    } else if (r.fin.kind == qv::ProgramEnd::Kind::Signalled) {
      programa["senal"] = r.fin.value;
    }
    j["programa"] = programa;
  }
  if (prueba) {
    j["prueba"] = true;
  }
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}
