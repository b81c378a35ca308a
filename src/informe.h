// The batch report: one JSON object per map, one per line (JSON Lines), for
// programs that read what a batch did.
#pragma once

#include <string>

#include "lote.h"

// The report line (without its line end) of the map `mapa` (its path as the
// batch names it) and what happened to it. `mensaje` is the message of a
// failure (the text the batch reports); `prueba` marks a dry run.
//
// Fields: "mapa"; "resultado": "reetiquetado", "conservado", "omitido" or
// "fallido"; "motivo" for a kept or skipped map; "mensaje" and "codigo" (the
// input/output error code, or null) for a failed one; "antes" and "despues"
// (objects with "linea2" and "linea3") where the map was read;
// "imagen_encontrada" and "imagen" (the image's file name, or null);
// "programa" when one was started: "estado" (its exit status) or "senal"
// (the signal that ended it), or "iniciado": false with "mensaje"; "prueba"
// on a dry run. Texts that are not UTF-8 are written with U+FFFD for their
// bad bytes, and "mapa" then comes with "mapa_hex", its bytes in hexadecimal.
std::string LineaDeInforme(const std::string& mapa, const StepResult& r, const std::string& mensaje,
                           bool prueba);
