/*
 * Copies the settings between an Ajustes and the settings file, one key per field.
 */
#include "ajustes.h"

Ajustes LeeAjustes(const qv::IniFile& ficheroIni) {
  // Supplies the fallbacks from the struct's own initialisers: without its key, `parametros` reads
  // as "-m".
  const Ajustes defecto;
  Ajustes ajustes;
  ajustes.programa = ficheroIni.ReadString(kSeccionPrograma, kClavePrograma, defecto.programa);
  ajustes.parametros =
      ficheroIni.ReadString(kSeccionPrograma, kClaveParametros, defecto.parametros);
  ajustes.activo = ficheroIni.ReadBool(kSeccionPrograma, kClaveActivo, defecto.activo);
  return ajustes;
}

void GuardaAjustes(qv::IniFile& ficheroIni, const Ajustes& ajustes) {
  // A refusal at a later key does not roll this one back.
  ficheroIni.WriteString(kSeccionPrograma, kClavePrograma, ajustes.programa);
  ficheroIni.WriteString(kSeccionPrograma, kClaveParametros, ajustes.parametros);
  ficheroIni.WriteBool(kSeccionPrograma, kClaveActivo, ajustes.activo);
}
