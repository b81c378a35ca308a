// General routines: the name routines that turn a map's path into its map
// name and map stem, and (below) the runner of the per-map program.
#pragma once

#include <string>
#include <string_view>

#include "paths.h"

// The first `n` characters of `texto`: empty when `n` is 0 or negative, the
// whole text when `n` is at least its length.
std::string CopiaIzquierda(std::string_view texto, long long n);

// The map name: the file-name part of `ruta` up to its first ".".
std::string NombreSinExtension(std::string_view ruta, qv::PathStyle regla = qv::kNativePathStyle);

// The map stem: the directory part of `ruta` unchanged, followed by the
// file-name part cut before its first ".".
std::string RutaSinExtension(std::string_view ruta, qv::PathStyle regla = qv::kNativePathStyle);
