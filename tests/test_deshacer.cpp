// The undo record of batches: what a batch replaced comes back byte for byte,
// a map changed since is left alone, a record cut off by a crash still gives
// back what it holds, and only the newest batches are kept.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.h"
#include "deshacer.h"
#include "fixtures.h"
#include "relabel.h"

namespace {

using fixtures::ReadFile;
using fixtures::WriteFile;

// A state folder of its own for every test.
class Deshacer : public testing::Test {
 protected:
  // Relabels `names` (in the maps' folder) as one batch; returns its number.
  int Batch(const std::vector<std::string>& names) {
    RegistroLote registro(maps_.path());
    std::vector<std::string> lineas;
    for (const std::string& name : names) {
      RelabelMap(maps_ / name, kExtensionesImagen, lineas, &registro);
    }
    return registro.Numero();
  }
  std::vector<MapaDeshecho> Undo(int numero, ResultadoDeshacer* result = nullptr) {
    std::vector<MapaDeshecho> maps;
    const ResultadoDeshacer r =
        DeshaceLote(numero, [&](const MapaDeshecho& m) { maps.push_back(m); });
    if (result != nullptr) {
      *result = r;
    }
    return maps;
  }
  std::string LoteFile(int numero) const {
    char name[40];
    std::snprintf(name, sizeof name, "lote-%06d.deshacer", numero);
    return state_ / "quelvar/lotes/" + name;
  }

  fixtures::TempDir state_;
  fixtures::ScopedEnv env_{fixtures::kStateHomeVariable, state_.path()};
  fixtures::TempDir maps_;
};

// Maps of every shape a batch meets, as their bytes are on disk.
const struct {
  const char* name;
  std::string bytes;
} kShapes[] = {
    {"crlf.map", "OziExplorer Map Data File Version 2.2\r\nvieja\r\nvieja.bmp\r\nWGS 84\r\n"},
    {"lf.map", "OziExplorer\nvieja\nvieja.bmp\nWGS 84\n"},
    {"cr.map", "OziExplorer\rvieja\rvieja.bmp\rWGS 84\r"},
    {"ctrlz.map", std::string("OziExplorer\r\nvieja\r\nvieja.bmp\r\n\x1a"
                              "detras\r\n\xff\x01",
                              41)},
    {"sin fin.map", "OziExplorer\r\nvieja\r\nvieja.bmp"},
    {"latin1.map", "OziExplorer\r\nRegi\xf3n\r\nRegi\xf3n.bmp\r\n"},
    {"mezcla.map", "OziExplorer\r\nvieja\nvieja.bmp\rWGS 84\n\r\n"},
    // Every line end differs from what the batch writes: the record keeps
    // most of the map, compressed.
    {"lf largo.map",
     [] {
       std::string bytes = "OziExplorer\nvieja\nvieja.bmp\n";
       for (int i = 0; i < 60; ++i) {
         bytes += "Point" + std::to_string(i) + ",xy,    ,     ,in, deg,    ,        ,N\n";
       }
       return bytes;
     }()},
};

TEST_F(Deshacer, UndoGivesEveryMapBackByteForByteAndCanItselfBeUndone) {
  std::vector<std::string> names;
  for (const auto& s : kShapes) {
    WriteFile(maps_ / s.name, s.bytes);
    names.push_back(s.name);
  }
  WriteFile(maps_ / "lf.png", "");
  const int batch = Batch(names);
  ASSERT_EQ(batch, 1);
  std::vector<std::string> relabelled;
  for (const auto& s : kShapes) {
    relabelled.push_back(ReadFile(maps_ / s.name));
    ASSERT_NE(relabelled.back(), s.bytes) << s.name;
  }

  ResultadoDeshacer r;
  const std::vector<MapaDeshecho> undone = Undo(0, &r);
  EXPECT_EQ(r.lote, 1);
  EXPECT_EQ(r.restaurados, std::size(kShapes));
  EXPECT_EQ(r.cambiados + r.fallidos + r.sinCambios, 0u);
  ASSERT_EQ(undone.size(), std::size(kShapes));
  // Last map first.
  EXPECT_EQ(undone.front().ruta, maps_ / "lf largo.map");
  for (const auto& s : kShapes) {
    EXPECT_EQ(ReadFile(maps_ / s.name), s.bytes) << s.name;
  }

  // The undo is a batch of its own; undoing it writes the batch's bytes again.
  EXPECT_EQ(r.loteDeshacer, 2);
  const std::vector<LoteGuardado> lotes = Historial();
  ASSERT_EQ(lotes.size(), 2u);
  EXPECT_EQ(lotes[0].mapas, std::size(kShapes));
  EXPECT_EQ(lotes[0].carpeta, maps_.path());
  EXPECT_EQ(lotes[0].deshace, 0);
  EXPECT_EQ(lotes[1].deshace, 1);
  EXPECT_EQ(lotes[1].mapas, std::size(kShapes));
  Undo(2, &r);
  EXPECT_EQ(r.restaurados, std::size(kShapes));
  for (std::size_t i = 0; i < std::size(kShapes); ++i) {
    EXPECT_EQ(ReadFile(maps_ / kShapes[i].name), relabelled[i]) << kShapes[i].name;
  }
}

// An undo stopped half-way leaves its batch undone in part; the plain undo
// that follows finishes it (never redoes the batch); undoing that undo by
// its number redoes the whole batch, which a plain undo then undoes again.
TEST_F(Deshacer, ACutOffUndoIsFinishedAndItsUndoRedoesTheWholeBatch) {
  const std::string old = "OziExplorer\r\nvieja\r\nvieja.bmp\r\n";
  const std::vector<std::string> names = {"a.map", "b.map", "c.map", "d.map"};
  for (const auto& name : names) {
    WriteFile(maps_ / name, old);
  }
  ASSERT_EQ(Batch(names), 1);
  std::vector<std::string> relabelled;
  for (const auto& name : names) {
    relabelled.push_back(ReadFile(maps_ / name));
  }
  const auto states = [] {
    std::vector<std::pair<LoteGuardado::Estado, bool>> out;
    for (const LoteGuardado& lote : Historial()) {
      out.emplace_back(lote.estado, lote.completo);
    }
    return out;
  };
  using E = LoteGuardado::Estado;

  int handled = 0;
  ResultadoDeshacer r = DeshaceLote(
      0, [&](const MapaDeshecho&) { ++handled; }, [&] { return handled == 2; });
  EXPECT_TRUE(r.parado);
  EXPECT_EQ(r.restaurados, 2u);
  EXPECT_EQ(states(),
            (std::vector<std::pair<E, bool>>{{E::DeshechoEnParte, false}, {E::Vigente, false}}));
  EXPECT_EQ(LoteQueDeshacer(Historial()), 1);

  Undo(0, &r);
  EXPECT_EQ(r.lote, 1);
  EXPECT_TRUE(r.termina);
  EXPECT_EQ(r.restaurados, 2u);
  EXPECT_EQ(r.sinCambios, 2u);
  for (const auto& name : names) {
    EXPECT_EQ(ReadFile(maps_ / name), old) << name;
  }
  EXPECT_EQ(states(), (std::vector<std::pair<E, bool>>{
                          {E::Deshecho, false}, {E::Vigente, false}, {E::Vigente, true}}));
  EXPECT_EQ(LoteQueDeshacer(Historial()), 0);
  EXPECT_THROW(DeshaceLote(0, nullptr), qv::Exception);  // nothing is redone

  // The finishing undo holds all four maps: undoing it redoes the batch.
  Undo(3, &r);
  EXPECT_EQ(r.restaurados, 4u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(ReadFile(maps_ / names[i]), relabelled[i]) << names[i];
  }
  EXPECT_EQ(Historial().front().estado, E::Vigente);
  Undo(0, &r);
  EXPECT_EQ(r.lote, 1);
  EXPECT_FALSE(r.termina);
  for (const auto& name : names) {
    EXPECT_EQ(ReadFile(maps_ / name), old) << name;
  }
}

TEST_F(Deshacer, MapsChangedSinceAreLeftAloneAndReported) {
  const std::string old = "OziExplorer\r\nvieja\r\nvieja.bmp\r\n";
  for (const char* name : {"a.map", "editado.map", "borrado.map", "z.map"}) {
    WriteFile(maps_ / name, old);
  }
  ASSERT_EQ(Batch({"a.map", "editado.map", "borrado.map", "z.map"}), 1);
  const std::string edited = "OziExplorer\r\nmia\r\nmia.png\r\n";
  WriteFile(maps_ / "editado.map", edited);
  ASSERT_EQ(::unlink((maps_ / "borrado.map").c_str()), 0);

  ResultadoDeshacer r;
  const std::vector<MapaDeshecho> undone = Undo(1, &r);
  EXPECT_EQ(r.restaurados, 2u);
  EXPECT_EQ(r.cambiados, 2u);
  EXPECT_EQ(ReadFile(maps_ / "a.map"), old);
  EXPECT_EQ(ReadFile(maps_ / "z.map"), old);
  EXPECT_EQ(ReadFile(maps_ / "editado.map"), edited);
  EXPECT_EQ(fixtures::ListDir(maps_.path()).size(), 3u);
  for (const MapaDeshecho& m : undone) {
    if (m.ruta == maps_ / "editado.map") {
      EXPECT_EQ(m.estado, MapaDeshecho::Estado::Cambiado);
      EXPECT_EQ(m.mensaje, maps_ / "editado.map: ha cambiado desde el lote 1; no se ha restaurado");
    } else if (m.ruta == maps_ / "borrado.map") {
      EXPECT_EQ(m.estado, MapaDeshecho::Estado::Cambiado);
      EXPECT_EQ(m.mensaje, maps_ / "borrado.map: ya no existe; no se ha restaurado");
    } else {
      EXPECT_EQ(m.estado, MapaDeshecho::Estado::Restaurado) << m.ruta;
    }
  }
}

TEST_F(Deshacer, RecordCutOffByACrashGivesBackWhatItHolds) {
  const std::string old = "OziExplorer\r\nvieja\r\nvieja.bmp\r\n";
  for (const char* name : {"a.map", "b.map", "c.map"}) {
    WriteFile(maps_ / name, old);
  }
  ASSERT_EQ(Batch({"a.map", "b.map", "c.map"}), 1);
  // A crash in the middle of the last record: its map was not replaced yet
  // (a map is replaced only once its record is on disk).
  std::filesystem::resize_file(LoteFile(1), std::filesystem::file_size(LoteFile(1)) - 7);
  WriteFile(maps_ / "c.map", old);

  ResultadoDeshacer r;
  const std::vector<MapaDeshecho> undone = Undo(1, &r);
  EXPECT_EQ(r.restaurados, 2u);
  ASSERT_EQ(undone.size(), 2u);
  for (const char* name : {"a.map", "b.map", "c.map"}) {
    EXPECT_EQ(ReadFile(maps_ / name), old) << name;
  }
  EXPECT_EQ(Historial().front().mapas, 2u);
}

// A record whose checksums hold but whose kept bytes do not give the old map
// back (a bug, or a file edited by hand) restores nothing: the maps keep
// what the batch wrote, and each is reported.
TEST_F(Deshacer, RecordThatDoesNotGiveTheOldBytesBackRestoresNothing) {
  const char* names[] = {"crlf.map", "lf largo.map"};  // kept as they are, and compressed
  std::vector<std::string> olds;
  for (const char* name : names) {
    for (const auto& shape : kShapes) {
      if (std::string(shape.name) == name) {
        WriteFile(maps_ / name, shape.bytes);
        olds.push_back(shape.bytes);
      }
    }
  }
  ASSERT_EQ(Batch({names[0], names[1]}), 1);
  const std::string relabelled[] = {ReadFile(maps_ / names[0]), ReadFile(maps_ / names[1])};

  // The last byte of every map's record changed, its checksum made to match.
  const std::string record = ReadFile(LoteFile(1));
  std::string tampered;
  std::size_t pos = record.find('\n') + 1;  // past the file's first line
  tampered = record.substr(0, pos);
  while (pos < record.size()) {
    const std::size_t nl = record.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    const std::string header = record.substr(pos, nl - pos);
    const std::size_t length = std::stoul(header.substr(2));
    std::string payload = record.substr(nl + 1, length);
    if (header[0] == 'M') {
      payload.back() = static_cast<char>(payload.back() ^ 0x01);
    }
    char fixed[64];
    std::snprintf(fixed, sizeof fixed, "%c %zu %08lx\n", header[0], payload.size(),
                  crc32(0L, reinterpret_cast<const Bytef*>(payload.data()),
                        static_cast<uInt>(payload.size())));
    tampered += fixed + payload;
    pos = nl + 1 + length;
  }
  WriteFile(LoteFile(1), tampered);

  ResultadoDeshacer r;
  const std::vector<MapaDeshecho> undone = Undo(1, &r);
  EXPECT_EQ(r.fallidos, 2u);
  EXPECT_EQ(r.restaurados, 0u);
  ASSERT_EQ(undone.size(), 2u);
  for (const MapaDeshecho& m : undone) {
    EXPECT_EQ(m.estado, MapaDeshecho::Estado::Fallido) << m.ruta;
    EXPECT_EQ(m.mensaje, m.ruta + ": el registro de el lote 1 está dañado; no se ha restaurado");
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ReadFile(maps_ / names[i]), relabelled[i]) << names[i];
    EXPECT_NE(relabelled[i], olds[i]) << names[i];
  }
}

TEST_F(Deshacer, MapNotReplacedAfterItsRecordCountsAsUnchanged) {
  const std::string old = "OziExplorer\r\nvieja\r\nvieja.bmp\r\n";
  WriteFile(maps_ / "a.map", old);
  ASSERT_EQ(Batch({"a.map"}), 1);
  WriteFile(maps_ / "a.map", old);  // as if the replacement had never happened
  ResultadoDeshacer r;
  const std::vector<MapaDeshecho> undone = Undo(1, &r);
  ASSERT_EQ(undone.size(), 1u);
  EXPECT_EQ(undone[0].estado, MapaDeshecho::Estado::SinCambios);
  EXPECT_EQ(r.loteDeshacer, 0);  // nothing changed: no batch recorded
  EXPECT_EQ(ReadFile(maps_ / "a.map"), old);
}

TEST_F(Deshacer, BatchesThatChangeNothingLeaveNoRecord) {
  WriteFile(maps_ / "a.map", "OziExplorer\r\na.TIF\r\na.TIF\r\n");  // relabelled already
  WriteFile(maps_ / "b.map", "OziExplorer\r\nvieja\r\nvieja.bmp\r\n");
  ASSERT_EQ(::chmod((maps_ / "b.map").c_str(), 0444), 0);  // refused: "File access denied"
  RegistroLote registro(maps_.path());
  std::vector<std::string> lineas;
  RelabelMap(maps_ / "a.map", kExtensionesImagen, lineas, &registro);
  EXPECT_THROW(RelabelMap(maps_ / "b.map", kExtensionesImagen, lineas, &registro), qv::EInOutError);
  EXPECT_EQ(registro.Numero(), 0);
  EXPECT_TRUE(Historial().empty());
  EXPECT_THROW(DeshaceLote(0, nullptr), qv::Exception);
}

TEST_F(Deshacer, MapIsLeftAsItWasWhenItsRecordCannotBeKept) {
  const std::string old = "OziExplorer\r\nvieja\r\nvieja.bmp\r\n";
  WriteFile(maps_ / "a.map", old);
  WriteFile(state_ / "quelvar", "no soy una carpeta");
  RegistroLote registro(maps_.path());
  std::vector<std::string> lineas;
  EXPECT_THROW(RelabelMap(maps_ / "a.map", kExtensionesImagen, lineas, &registro), qv::EInOutError);
  EXPECT_EQ(ReadFile(maps_ / "a.map"), old);
}

TEST_F(Deshacer, OnlyTheNewestBatchesAreKeptAndNoneOlderThanThirtyDays) {
  const std::string old = "OziExplorer\r\nvieja\r\nvieja.bmp\r\n";
  for (int i = 1; i <= 23; ++i) {
    WriteFile(maps_ / "a.map", old);
    ASSERT_EQ(Batch({"a.map"}), i);
  }
  std::vector<LoteGuardado> lotes = Historial();
  ASSERT_EQ(lotes.size(), kLotesGuardados);
  EXPECT_EQ(lotes.front().numero, 4);
  EXPECT_EQ(lotes.back().numero, 23);
  EXPECT_THROW(DeshaceLote(3, nullptr), qv::Exception);

  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  PodaLotes(now + 29 * 24 * 3600);
  EXPECT_EQ(Historial().size(), kLotesGuardados);
  PodaLotes(now + 31 * 24 * 3600);
  EXPECT_TRUE(Historial().empty());
}

}  // namespace
