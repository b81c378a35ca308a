// The per-map program: its parameter text, the runner that starts it, and
// the wait for it to end.
#pragma once

#include <string>
#include <string_view>

#include "core/paths.h"
#include "core/process.h"

// The parameter text of the per-map program for the map at `rutaMapa`:
// `parametros`, then the map stem and the map stem followed by ".*", each
// quoted as one argument of a command line. For the map C:\MAPAS\hoja1.map
// and "-m" this is  -m "C:\MAPAS\hoja1" "C:\MAPAS\hoja1.*"  and whatever
// the file name holds (double quotes, a final backslash), the program gets
// each stem as exactly one argument.
std::string ParametrosDelMapa(std::string_view parametros, std::string_view rutaMapa,
                              qv::PathStyle regla = qv::kNativePathStyle);

// The same parameters in two parts: `texto`, the parameter text up to the
// bare stem, and `patron`, the last argument, the stem followed by ".*",
// unquoted. The program runner passes the pattern as the platform's programs
// expect it (expanded to the stem's files where programs do not expand it
// themselves); the user's parameters are never expanded.
struct ParametrosMapa {
  std::string texto;
  std::string patron;
};
ParametrosMapa ParametrosDelMapaPorPartes(std::string_view parametros, std::string_view rutaMapa,
                                          qv::PathStyle regla = qv::kNativePathStyle);

// Starts the program named by `programa` with the command line `programa`,
// one space, `parametros`; nothing is quoted, trimmed or tested. Raises
// qv::Exception("No se puede iniciar la aplicación") when it cannot start.
qv::Process EjecutaPrograma(std::string_view programa, std::string_view parametros);

// Starts the per-map program: `programa`, one space, the parameter text, and
// then the stem pattern as its last argument (see qv::StartProcess).
qv::Process EjecutaPrograma(std::string_view programa, const ParametrosMapa& parametros);

// Waits for the program to end, handling pending window events every 100 ms.
// Returns as soon as it ends, when the wait fails, or after the pass of event
// handling in which the application started terminating; the program then
// goes on running. The result tells how it ended (unknown when it still
// runs or the wait failed).
qv::ProgramEnd EsperaPrograma(qv::Process proceso);

// The text that names how a failed program ended: "el programa terminó con el
// código N" or "el programa terminó por la señal N".
std::string FinDelPrograma(const qv::ProgramEnd& fin);
