/*
 * Turns the outcome of one map into a single line of JSON. LineaDeInforme fills an object field by
 * field as r.outcome dictates, with Lineas building the before and after texts, and serialises it
 * at the end. Raw bytes stay in the object until then, so text that is not UTF-8 gets a
 * hexadecimal twin beforehand. No state is kept between calls.
 */
#include "informe.h"

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/maptext.h"

namespace {

using nlohmann::json;

// Serialising in the default strict mode throws type_error on invalid UTF-8, so the library itself
// is the validator; an empty text passes.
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
    // Where char is signed, a byte such as 0xE9 would be negative and index outside kCifras; as
    // unsigned it gives "e9".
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
  // The raw bytes are tested, not the decoded text above.
  if (!EsUtf8(linea2)) {
    j["linea2_hex"] = Hex(linea2);
  }
  if (!EsUtf8(linea3)) {
    j["linea3_hex"] = Hex(linea3);
  }
  return j;
}

}  // namespace

std::string LineaDeInforme(const std::string& mapa, const StepResult& r, const std::string& mensaje,
                           bool prueba) {
  json j;
  j["mapa"] = mapa;
  if (!EsUtf8(mapa)) {
    j["mapa_hex"] = Hex(mapa);
  }
  const RelabelResult& rel = r.relabel;
  switch (r.outcome) {
    case StepResult::Outcome::Relabelled:
    // The program starts only after relabelling, so the map has changed here too.
    case StepResult::Outcome::ProgramNotStarted:
      j["resultado"] = "reetiquetado";
      j["antes"] = Lineas(rel.oldTitle, rel.oldImage);
      j["despues"] = Lineas(rel.title, rel.image);
      break;
    case StepResult::Outcome::Kept:
      j["resultado"] = "conservado";
      j["motivo"] = rel.message;
      j["antes"] = Lineas(rel.oldTitle, rel.oldImage);
      j["despues"] = j["antes"];
      break;
    case StepResult::Outcome::Skipped:
      j["resultado"] = "omitido";
      j["motivo"] = r.message;
      break;
    case StepResult::Outcome::Failed: {
      j["resultado"] = "fallido";
      j["mensaje"] = mensaje;
      j["codigo"] = nullptr;
      try {
        // Needs a non-null r.error, which ProcesaPaso sets for Failed; other exception types leave
        // "codigo" null.
        std::rethrow_exception(r.error);
      } catch (const qv::EInOutError& e) {
        j["codigo"] = e.ErrorCode();
      } catch (...) {
      }
      break;
    }
  }
  if (r.outcome == StepResult::Outcome::Relabelled ||
      r.outcome == StepResult::Outcome::ProgramNotStarted ||
      r.outcome == StepResult::Outcome::Kept) {
    j["imagen_encontrada"] = rel.imageFound;
    j["imagen"] = rel.imageFound ? json(rel.imageFile) : json(nullptr);
  }
  if (r.outcome == StepResult::Outcome::ProgramNotStarted) {
    j["programa"] = json{{"iniciado", false}, {"mensaje", mensaje}};
  } else if (r.programRan) {
    json programa{{"iniciado", true}};
    if (r.end.kind == qv::ProgramEnd::Kind::Exited) {
      programa["estado"] = r.end.value;
    } else if (r.end.kind == qv::ProgramEnd::Kind::Signalled) {
      programa["senal"] = r.end.value;
    }
    j["programa"] = programa;
  }
  if (prueba) {
    j["prueba"] = true;
  }
  // Indent -1 keeps everything on one line, and the replace handler stops bad bytes from throwing.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}
