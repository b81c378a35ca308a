// The per-map program's settings, kept between runs in the settings file.
#pragma once

#include <string>

#include "core/inifile.h"

// The settings file's name, handed to the settings-file object as it is.
inline constexpr char kFicheroAjustes[] = "Vadelfo.ini";
// The one section of the settings file, and its keys.
inline constexpr char kSeccionPrograma[] = "Programa";
inline constexpr char kClavePrograma[] = "Programa";
inline constexpr char kClaveParametros[] = "Parametros";
inline constexpr char kClaveActivo[] = "Activo";

// The three settings: the program, its parameters and the on/off switch.
// A missing key reads as the value given here.
struct Ajustes {
  std::string programa = "WZZIP.EXE";
  std::string parametros = "-m";
  bool activo = false;
};

// Reads "Programa", "Parametros" and "Activo", in this order. Reading never
// fails: what is missing keeps its default.
Ajustes LeeAjustes(const qv::IniFile& ficheroIni);

// Writes "Programa", "Parametros" and "Activo", in this order, texts as they
// are and the switch as "1" or "0". A refused write raises "Unable to write
// to <file name>" and the remaining keys are not written.
void GuardaAjustes(qv::IniFile& ficheroIni, const Ajustes& ajustes);
