// The undo record of batches: every batch that changes maps keeps, in a file
// of its own in the state folder, each map's old bytes (where they differ
// from the new ones, compressed when that is long) and a digest of the bytes
// it wrote, so that the batch can be undone later; the
// newest batches are kept, the others dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/statefile.h"
#include "registro.h"

// How many batches are kept at most, and for how long.
inline constexpr std::size_t kLotesGuardados = 20;
inline constexpr std::int64_t kDiasGuardados = 30;

// The folder of the kept batches: "lotes" in the journal's folder
// ($XDG_STATE_HOME/quelvar). Raises qv::EInOutError when that is unknown.
std::string CarpetaDeLotes();

// The record of one batch. Its file is made when the first map is recorded
// (a batch that changes nothing leaves none), under the next free number;
// then the batches past the limits are dropped.
class RegistroLote final : public Registro {
 public:
  // `carpeta` is the folder the batch works on, as the history shows it;
  // `deshace` the number of the batch this one undoes (0: none).
  explicit RegistroLote(std::string carpeta, int deshace = 0);

  void Antes(const std::string& ruta, std::string_view antes, std::string_view despues) override;
  std::string Prepara(const std::string& ruta, std::string_view antes,
                      std::string_view despues) const override;
  void AntesPreparado(std::string preparado) override;
  void Asegura() override;
  // Marks the record complete (an undo that went through every map) and
  // flushes it; a record not made yet is made for it.
  void Completa();

  // The batch's number; 0 while nothing was recorded.
  int Numero() const { return numero_; }

 private:
  void Abre();

  std::string carpeta_;
  int deshace_;
  int numero_ = 0;
  std::string pendiente_;  // the records given since the last Asegura
  qv::RecordFile fichero_;
};

// A kept batch, as the history lists it.
struct LoteGuardado {
  int numero = 0;
  std::int64_t segundos = 0;  // when it began: seconds since 1970, UTC
  std::string fecha;          // the same in local time, "AAAA-MM-DD HH:MM:SS"
  std::string carpeta;
  int deshace = 0;  // the batch it undoes, if it is an undo
  std::size_t mapas = 0;
  bool completo = false;  // an undo that went through every map of its batch, none failing
  // Whether the batch stands, as later undos left it.
  enum class Estado {
    Vigente,          // not undone (or undone and redone)
    Deshecho,         // its newest undo went through every map and stands
    DeshechoEnParte,  // its newest undo was cut off, or was itself undone in part
  };
  Estado estado = Estado::Vigente;
};

// The kept batches, oldest first, each with its state. A file that cannot be
// read is left out.
std::vector<LoteGuardado> Historial();

// The batch a plain "undo" is for: the newest one that is no undo and is not
// undone, or, when that is newer, one whose undo was cut off (to be
// finished). 0 when there is none.
int LoteQueDeshacer(const std::vector<LoteGuardado>& lotes);

// Drops the batches older than kDiasGuardados days before `ahora` (seconds
// since 1970) and those not among the kLotesGuardados newest.
void PodaLotes(std::int64_t ahora);

// What undoing did to one map.
struct MapaDeshecho {
  enum class Estado {
    Restaurado,  // it holds its old bytes again
    SinCambios,  // it held its old bytes already (the batch never replaced it)
    Cambiado,    // changed or gone since the batch: left alone
    Fallido,     // it could not be restored: left as it was
  };
  Estado estado = Estado::Restaurado;
  std::string ruta;
  std::string mensaje;  // for Cambiado and Fallido: what, naming the map
};

struct ResultadoDeshacer {
  int lote = 0;          // the batch undone
  int loteDeshacer = 0;  // the batch that records the undo (0 when nothing changed)
  bool termina = false;  // it finished an undo of the batch that was cut off
  bool parado = false;   // `parar` stopped it before the last map
  std::size_t restaurados = 0;
  std::size_t sinCambios = 0;
  std::size_t cambiados = 0;
  std::size_t fallidos = 0;
};

// Undoes the batch `numero` (0: LoteQueDeshacer's), last map first: a map
// whose bytes are exactly what the batch wrote gets its old bytes back
// (crash-safely, see qv::ReplaceFile); any other is left alone and reported.
// The undo is itself recorded as a batch, so it can be undone in turn (a
// redo), and marked complete once it has been through every map with none
// failing (a map changed since is no failure: it stays as it is). Where the
// batch's newest undo was cut off, this one finishes it: the maps that one
// restored hold their old bytes already, and its record is taken over, so
// that undoing this undo redoes the whole batch.
// `alMapa` hears of every map. Raises qv::Exception when there is no such
// batch or its record cannot be read.
// `parar`, when given, is asked before each map: true stops the undo there,
// cut off (the next undo finishes it).
ResultadoDeshacer DeshaceLote(int numero, const std::function<void(const MapaDeshecho&)>& alMapa,
                              const std::function<bool()>& parar = {});

// The SHA-256 digest of `bytes`, in lower-case hexadecimal.
std::string Huella256(std::string_view bytes);
