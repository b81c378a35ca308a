// Relabelling of one .map file: lines 2 and 3 are set to the map name and
// the extension of the image that lies beside the map.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class Registro;
#include "core/replacemany.h"

// The image extensions in order of preference, as the window's hidden list
// holds them: the tool without a window uses the same list.
extern const std::vector<std::string> kExtensionesImagen;

// The image chosen for a map: the position in the extension list of the
// first extension whose image exists, or 0 when none does, and the image's
// file name as the folder holds it.
struct ImageChoice {
  std::size_t position = 0;
  bool found = false;
  std::string fileName;
};

// Looks for the map's image: the map stem, ".", and each extension in list
// order, without regard to case. Where the folder holds several spellings
// of the winning name, the one the list's letters give is preferred, then
// the same in upper case, then in lower case, then the first by its bytes.
// Raises qv::Exception when the list is empty.
ImageChoice FindImage(const std::string& rutaMap, const std::vector<std::string>& extensiones);

// Lines 2 and 3 as the map is to hold them, in the maps' text (see
// qv::NameAsMapText: the system's ANSI code page on Windows).
//
// Line 2, the title: the map name, ".", and the chosen extension as the list
// spells it. Line 3, the image: the title where the folder's names ignore
// case (qv::FolderIgnoresCase: every reader finds the image under it), or
// when there is no image, or when a reader that tries the name as written,
// then in upper case, then in lower case (ASCII letters) finds the image
// under it; else the image's file name as the folder holds it.
//
// A title that the code page cannot spell gives, where the image has a short
// (8.3) name, that name on both lines (what ANSI programs open the image by);
// otherwise std::nullopt: the map cannot name its image.
struct NameLines {
  std::string title;
  std::string image;
};
std::optional<NameLines> NewNameLines(const std::string& rutaMap,
                                      const std::vector<std::string>& extensiones,
                                      const ImageChoice& imagen);

// The message for a map left as it was because the code page cannot spell
// its name.
std::string UnspellableNameMessage(const std::string& rutaMap);

// What the relabelling does, or would do, to one map.
struct RelabelResult {
  enum class Outcome {
    Relabelled,  // lines 2 and 3 are (or would be) `title` and `image`
    Kept,        // line 3 names another image that exists: left as it was
  };
  Outcome outcome = Outcome::Relabelled;
  std::string title;  // lines 2 and 3 as written, in the maps' text
  std::string image;
  bool imageFound = false;
  std::string imageFile;  // the image's name as the folder holds it, when found
  std::string oldTitle;   // lines 2 and 3 as the map held them
  std::string oldImage;
  std::string message;  // for Kept: which image, and that the map was not changed
};

// Relabels the .map file at `rutaMap`. `lineas` is the line buffer: it is
// emptied and then holds every line written (for a kept map, its lines as
// they are).
//
// When no image is named after the map but line 3 names a file that exists
// beside it (its file-name part after the last "\" or "/", or line 3 read as
// a path relative to the map's folder), the map is left byte for byte as it
// was and the result says so. A file holding a NUL byte is no text file, and
// a map whose name the code page cannot spell (see NewNameLines) cannot name
// its image: either is left as it is and qv::ESkipped is raised. Input/output failures raise
// qv::EInOutError; the file then keeps its old bytes.
//
// With `registro`, a map whose bytes are to change is first handed to it
// (Antes with all of its old bytes and the new ones, then Asegura); when that
// raises, the map is left as it was.
RelabelResult RelabelMap(const std::string& rutaMap, const std::vector<std::string>& extensiones,
                         std::vector<std::string>& lineas, Registro* registro = nullptr);

// What RelabelMap would do, without writing anything: the same result and the
// same errors, a map that would be refused for writing included ("File access
// denied"). `lineas` holds the lines that would be written.
RelabelResult PlanRelabel(const std::string& rutaMap, const std::vector<std::string>& extensiones,
                          std::vector<std::string>& lineas);

// The message for a map that is no text file.
std::string NotATextFileMessage(const std::string& rutaMap);

// The message for a map left as it was because line 3 names `imagen`.
std::string KeptMapMessage(const std::string& rutaMap, const std::string& imagen);

// Splits a comma-separated list of extensions ("TIF,png, ecw"): blanks around
// each are dropped, the letters kept as given. Raises qv::Exception for an
// empty list or an empty or dotted entry.
std::vector<std::string> ParseExtensionList(const std::string& lista);

// A map read and relabelled ahead, its replacement prepared (see
// qv::StagedReplacement) but not yet made.
struct MapaPreparado {
  RelabelResult resultado;
  std::string antes;    // every byte of the map as read (past a Ctrl-Z too)
  std::string despues;  // the new contents, for a map to be relabelled
  qv::StagedReplacement reemplazo;
};

// What RelabelMap does up to the replacement itself: the same result and the
// same errors (qv::ESkipped, qv::EInOutError), with the new contents staged
// beside the map for the caller to commit. A kept map stages nothing. Safe
// to call from several threads at once. `rutaMap` is one that a listing of
// its folder has just given (see qv::TextFile::Reset). With `enLote`, the
// flush of the staged contents may be left to qv::CommitMany.
MapaPreparado PreparaMapa(const std::string& rutaMap, const std::vector<std::string>& extensiones,
                          bool enLote = false);
