// General routines: the name routines that turn a map's path into its map
// name and map stem, and the path of a listed map. The per-map program's
// parameters and runner are in programa.h, included here for the units that
// use both.
#pragma once

#include <string>
#include <string_view>

#include "core/paths.h"
#include "programa.h"

// The first `n` characters of `texto`: empty when `n` is 0 or negative, the
// whole text when `n` is at least its length.
std::string CopiaIzquierda(std::string_view texto, long long n);

// The map name: the file-name part of `ruta` up to its first ".".
std::string NombreSinExtension(std::string_view ruta, qv::PathStyle regla = qv::kNativePathStyle);

// The map stem: the directory part of `ruta` unchanged, followed by the
// file-name part cut before its first ".".
std::string RutaSinExtension(std::string_view ruta, qv::PathStyle regla = qv::kNativePathStyle);

// The path of a listed map: the directory text, a separator, and the file
// name. The separator is always put in, so a root directory gives a doubled
// one, which the file functions accept.
std::string RutaDelMapa(std::string_view directorio, std::string_view fichero);
