// The end of a batch or of an undo: "Hecho", "Deshecho" or "Cancelado" and, when something needs a
// look, what and where.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class ResumenLote {
 public:
  // A map left as it was because line 3 names another image that exists.
  void Conservado(const std::string& mapa) { Anota(conservados_, mapa); }
  // A file left untouched for a reason of its own (qv::ESkipped).
  void Omitido(const std::string& mapa) { Anota(omitidos_, mapa); }
  // A map whose program ended with a status other than 0 or by a signal.
  void ProgramaFallido(const std::string& mapa) { Anota(fallidos_, mapa); }

  // Undoing: a map changed or gone since its batch, left alone.
  void Cambiado(const std::string& mapa) { Anota(cambiados_, mapa); }
  // Undoing: a map that could not be given its old bytes back.
  void NoRestaurado(const std::string& mapa) { Anota(noRestaurados_, mapa); }

  std::size_t Conservados() const { return conservados_.total; }
  std::size_t Omitidos() const { return omitidos_.total; }
  std::size_t ProgramasFallidos() const { return fallidos_.total; }

  // `palabra` ("Hecho", "Deshecho" or "Cancelado") alone when nothing was kept,
  // skipped, changed or left unrestored and no program failed. Otherwise the word, an empty line
  // and, per kind, a line with the count and the first few names, one a line (long names shortened
  // in the middle, the rest as "y N más"), so that the text stays a few lines long for any batch.
  std::string Texto(const std::string& palabra) const;

  static constexpr std::size_t kNombresPorClase = 5;

 private:
  struct Clase {
    std::size_t total = 0;
    std::vector<std::string> primeros;
  };
  static void Anota(Clase& clase, const std::string& mapa);

  Clase conservados_;
  Clase omitidos_;
  Clase fallidos_;
  Clase cambiados_;
  Clase noRestaurados_;
};
