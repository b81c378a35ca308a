/*
 * Checks the summary text: the given word alone, or followed by a block per kind noted, in an
 * order independent of the calls.
 */
#include <gtest/gtest.h>

#include "resumen.h"

namespace {

TEST(ResumenLote, TheWordAloneWhenNothingNeedsALook) {
  EXPECT_EQ(ResumenLote().Texto("Hecho"), "Hecho");
  EXPECT_EQ(ResumenLote().Texto("Cancelado"), "Cancelado");
}

TEST(ResumenLote, EachKindWithItsCountAndItsFirstNames) {
  ResumenLote r;
  // Eight names overrun the five listed, so the last three become "y 3 más".
  for (int i = 1; i <= 8; ++i) {
    r.ProgramaFallido("hoja" + std::to_string(i) + ".map");
  }
  r.Omitido("mapsforge.map");
  // Shortened to the first 30 characters, "..." and the last 29, which drops the two-byte ó whole.
  r.Conservado(std::string(70, 'a') + "\xc3\xb3" + std::string(40, 'b') + ".map");
  EXPECT_EQ(r.Texto("Cancelado"),
            "Cancelado\n\n"
            "Mapas sin modificar porque la línea 3 nombra otra imagen que existe: 1\n"
            "  " +
                std::string(30, 'a') + "..." + std::string(25, 'b') +
                ".map\n\n"
                "Ficheros omitidos, sin tocarlos: 1\n"
                "  mapsforge.map\n\n"
                "Mapas cuyo programa terminó con error: 8\n"
                "  hoja1.map\n  hoja2.map\n  hoja3.map\n  hoja4.map\n  hoja5.map\n  y 3 más");
}

}  // namespace
