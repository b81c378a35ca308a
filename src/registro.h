// What a batch hands to its undo record: each map's bytes as they are and the
// bytes that are to replace them, before the replacement can happen.
#pragma once

#include <string>
#include <string_view>

class Registro {
 public:
  Registro() = default;
  Registro(const Registro&) = delete;
  Registro& operator=(const Registro&) = delete;
  virtual ~Registro() = default;

  // Records that the map at `ruta` is about to be replaced: `antes` holds all
  // of its present bytes, `despues` the bytes that will replace them. Raises
  // qv::EInOutError when the record cannot be kept; the map is then left as
  // it is.
  virtual void Antes(const std::string& ruta, std::string_view antes, std::string_view despues) = 0;

  // For a batch that prepares many maps on several threads at once: what
  // Antes would record, worked out ahead on any of them (safe to call from
  // several threads at once), for AntesPreparado to take later in place of
  // Antes. Empty when the record works nothing out ahead: Antes is then called
  // as usual.
  virtual std::string Prepara(const std::string& /*ruta*/, std::string_view /*antes*/,
                              std::string_view /*despues*/) const {
    return {};
  }
  // Antes for a map whose record Prepara gave; raises as Antes does.
  virtual void AntesPreparado(std::string /*preparado*/) {}

  // Makes every record given so far durable. Called before the first of those
  // maps is replaced; a batch that replaces many maps at once calls it once
  // for the whole group.
  virtual void Asegura() = 0;
};
