// What a batch hands to its undo record: each map's bytes as they are and the
// bytes that are to replace them, before the replacement can happen.
#pragma once

#include <string>
#include <string_view>

class UndoSink {
 public:
  UndoSink() = default;
  UndoSink(const UndoSink&) = delete;
  UndoSink& operator=(const UndoSink&) = delete;
  virtual ~UndoSink() = default;

  // Records that the map at `ruta` is about to be replaced: `antes` holds all
  // of its present bytes, `despues` the bytes that will replace them. Raises
  // qv::EInOutError when the record cannot be kept; the map is then left as
  // it is.
  virtual void Antes(const std::string& ruta, std::string_view antes, std::string_view despues) = 0;

  // Makes every record given so far durable. Called before the first of those
  // maps is replaced; a batch that replaces many maps at once calls it once
  // for the whole group.
  virtual void Asegura() = 0;
};
