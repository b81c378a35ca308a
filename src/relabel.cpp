#include "relabel.h"

#include <algorithm>
#include <optional>

#include "core/blanks.h"
#include "core/errors.h"
#include "core/fileexists.h"
#include "core/maptext.h"
#include "core/paths.h"
#include "core/textfile.h"
#include "core/writable.h"
#include "misfunc.h"
#include "registro.h"

// The spelling counts as well as the order: the winning entry goes into the title letter for
// letter, so with this list a.map beside a.png gets the title a.PNG.
const std::vector<std::string> kExtensionesImagen = {"TIF", "PNG", "JPG",  "GIF",   "BMP", "ECW",
                                                     "SID", "OZF", "OZF2", "OZFX3", "JP2"};

namespace {

// Touches only a to z, whatever the locale, so the bytes of a multi-byte UTF-8 character pass
// through unchanged.
std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

std::string AsciiLower(std::string text) {
  return qv::FoldCase(text);
}

std::string Trimmed(std::string_view text) {
  return std::string(qv::TrimSpacesAndTabs(text));
}

// The image that line 3 names, when a file of that name exists: its
// file-name part beside the map, or the line read as a path relative to the
// map's folder. Names are matched as the probe matches them.
std::optional<std::string> ExistingImageOfLine3(const std::string& rutaMap,
                                                const std::string& linea3) {
  const std::string texto = Trimmed(qv::NameOfMapText(linea3));
  if (texto.empty()) {
    return std::nullopt;
  }
  const std::string dir(qv::DirectoryPart(rutaMap));
  // Either separator ends the folder part, on any system: "C:\mapas\a.tif" gives the name "a.tif",
  // which is then looked up beside the map.
  const std::size_t sep = texto.find_last_of("\\/");
  const std::string nombre = Trimmed(sep == std::string::npos ? texto : texto.substr(sep + 1));
  // An empty name, "." or ".." would stand for a folder and not an image, and could keep a map for
  // no good reason.
  if (!nombre.empty() && nombre != "." && nombre != ".." &&
      !qv::FilesNamedLike(dir + nombre).empty()) {
    return nombre;
  }
  if (sep != std::string::npos) {
    std::string relativa = texto;
    std::replace(relativa.begin(), relativa.end(), '\\', '/');
    if (!qv::FilesNamedLike(dir + relativa).empty()) {
      return texto;
    }
  }
  return std::nullopt;
}

// Serves both RelabelMap and PlanRelabel, which differ in `escribir`. When qv::ESkipped is raised
// `lineas` is left empty, since it is filled only once the map's fate is known.
RelabelResult Relabel(const std::string& rutaMap, const std::vector<std::string>& extensiones,
                      std::vector<std::string>& lineas, bool escribir, Registro* registro) {
  const ImageChoice imagen = FindImage(rutaMap, extensiones);
  RelabelResult result;
  const std::optional<NameLines> nuevas = NewNameLines(rutaMap, extensiones, imagen);
  if (nuevas) {
    result.title = nuevas->title;
    result.image = nuevas->image;
  }
  result.imageFound = imagen.found;
  result.imageFile = imagen.fileName;

  qv::TextFile f;
  f.Reset(rutaMap);
  lineas.clear();
  if (f.HoldsNul()) {
    throw qv::ESkipped(NotATextFileMessage(rutaMap));
  }
  const std::string linea1 = f.ReadLn();
  const std::string linea2 = f.ReadLn();
  const std::string linea3 = f.ReadLn();
  result.oldTitle = linea2;
  result.oldImage = linea3;
  std::vector<std::string> resto;
  while (!f.Eof()) {
    resto.push_back(f.ReadLn());
  }

  if (!imagen.found) {
    if (const std::optional<std::string> otra = ExistingImageOfLine3(rutaMap, linea3)) {
      result.outcome = RelabelResult::Outcome::Kept;
      result.message = KeptMapMessage(rutaMap, *otra);
      lineas = {linea1, linea2, linea3};
      lineas.insert(lineas.end(), resto.begin(), resto.end());
      return result;
    }
  }
  if (!nuevas) {
    throw qv::ESkipped(UnspellableNameMessage(rutaMap));
  }

  lineas = {linea1, result.title, result.image};
  lineas.insert(lineas.end(), resto.begin(), resto.end());
  // A plan never reaches the write that would reveal a refusal, so it has to ask about write
  // access here.
  if (!escribir) {
    qv::RequireWritableFile(rutaMap);
    return result;
  }
  f.Rewrite();
  for (const auto& linea : lineas) {
    f.WriteLn(linea);
  }
  // Whole contents are compared, so a map that already holds exactly these bytes leaves no record.
  // The record must be durable before Close puts the new bytes in place; otherwise a crash in
  // between could leave a changed map that nothing can undo.
  if (registro != nullptr && f.Pending() != f.Original()) {
    qv::RequireWritableFile(rutaMap);  // a map that will be refused is not recorded
    registro->Antes(rutaMap, f.Original(), f.Pending());
    registro->Asegura();
  }
  f.Close();
  return result;
}

}  // namespace

ImageChoice FindImage(const std::string& rutaMap, const std::vector<std::string>& extensiones) {
  // An empty list would also break NewNameLines, which indexes it with position 0 when no image is
  // found.
  if (extensiones.empty()) {
    throw qv::Exception("La lista de extensiones de imagen está vacía");
  }
  // The candidates' names, looked up in the folder's index in one go.
  const std::string candidato = RutaSinExtension(rutaMap) + '.';
  const std::string dir(qv::DirectoryPart(candidato));
  const std::string base(qv::FileNamePart(candidato));
  std::vector<std::string> nombres;
  nombres.reserve(extensiones.size());
  for (const std::string& ext : extensiones) {
    // An entry is added for each extension even when the base is empty, so that a position in
    // `nombres` is also a position in `extensiones`.
    nombres.push_back(base.empty() ? std::string() : base + ext);
  }
  const qv::FirstMatch hallado = qv::FirstFileNamedLike(dir, nombres);
  if (hallado.position < nombres.size()) {
    const std::size_t i = hallado.position;
    const std::string& tal = nombres[i];
    // The lookup ignores case, so several files may match. For a.TIF the order is a.TIF, A.TIF,
    // a.tif: a folder with a.Tif and a.tif yields a.tif, and one with a.Tif alone falls through to
    // the first name.
    for (const std::string& preferido : {tal, AsciiUpper(tal), AsciiLower(tal)}) {
      if (std::find(hallado.names.begin(), hallado.names.end(), preferido) != hallado.names.end()) {
        return {i, true, preferido};
      }
    }
    return {i, true, hallado.names.front()};
  }
  return {0, false, {}};
}

// `imagen` must come from FindImage with the same list, because its position picks the extension;
// at() throws if the position is out of range.
std::optional<NameLines> NewNameLines(const std::string& rutaMap,
                                      const std::vector<std::string>& extensiones,
                                      const ImageChoice& imagen) {
  const std::string nombre = NombreSinExtension(rutaMap) + "." + extensiones.at(imagen.position);
  const std::string dir(qv::DirectoryPart(rutaMap));
  const std::optional<std::string> titulo = qv::NameAsMapText(nombre);
  if (!titulo) {
    // The short name belongs to the image file, so it can be asked for only when that file exists.
    if (imagen.found) {
      if (const std::optional<std::string> corto = qv::ShortFileName(dir + imagen.fileName)) {
        return NameLines{*corto, *corto};
      }
    }
    return std::nullopt;
  }
  if (!imagen.found || qv::FolderIgnoresCase(dir) || imagen.fileName == nombre ||
      imagen.fileName == AsciiUpper(nombre) || imagen.fileName == AsciiLower(nombre)) {
    return NameLines{*titulo, *titulo};
  }
  // The folder's own spelling, where the code page can spell it.
  return NameLines{*titulo, qv::NameAsMapText(imagen.fileName).value_or(*titulo)};
}

std::string UnspellableNameMessage(const std::string& rutaMap) {
  return rutaMap + ": no se puede escribir el nombre en la página de códigos " +
         std::to_string(qv::MapTextCodePage()) + "; no se ha modificado";
}

std::string NotATextFileMessage(const std::string& rutaMap) {
  return "El fichero " + rutaMap +
         " no es un fichero de texto (contiene bytes nulos); no se ha modificado";
}

std::string KeptMapMessage(const std::string& rutaMap, const std::string& imagen) {
  return rutaMap + ": la línea 3 nombra la imagen " + imagen +
         ", que existe y no se llama como el mapa; no se ha modificado";
}

RelabelResult RelabelMap(const std::string& rutaMap, const std::vector<std::string>& extensiones,
                         std::vector<std::string>& lineas, Registro* registro) {
  return Relabel(rutaMap, extensiones, lineas, true, registro);
}

RelabelResult PlanRelabel(const std::string& rutaMap, const std::vector<std::string>& extensiones,
                          std::vector<std::string>& lineas) {
  return Relabel(rutaMap, extensiones, lineas, false, nullptr);
}

MapaPreparado PreparaMapa(const std::string& rutaMap, const std::vector<std::string>& extensiones,
                          bool enLote) {
  MapaPreparado m;
  const ImageChoice imagen = FindImage(rutaMap, extensiones);
  RelabelResult& result = m.resultado;
  const std::optional<NameLines> nuevas = NewNameLines(rutaMap, extensiones, imagen);
  if (nuevas) {
    result.title = nuevas->title;
    result.image = nuevas->image;
  }
  result.imageFound = imagen.found;
  result.imageFile = imagen.fileName;

  qv::TextFile f;
  f.Reset(rutaMap, true);  // the batch's maps come from a listing
  if (f.HoldsNul()) {
    throw qv::ESkipped(NotATextFileMessage(rutaMap));
  }
  // These views look into the bytes that `f` holds, so they must be used up before TakeOriginal
  // takes those bytes at the end.
  const std::string_view linea1 = f.ReadLnView();
  const std::string_view linea2 = f.ReadLnView();
  const std::string_view linea3 = f.ReadLnView();
  result.oldTitle = linea2;
  result.oldImage = linea3;
  if (!imagen.found) {
    if (const std::optional<std::string> otra =
            ExistingImageOfLine3(rutaMap, std::string(linea3))) {
      result.outcome = RelabelResult::Outcome::Kept;
      result.message = KeptMapMessage(rutaMap, *otra);
      // Returns before anything is staged, with `antes` and `despues` both empty.
      return m;
    }
  }
  if (!nuevas) {
    throw qv::ESkipped(UnspellableNameMessage(rutaMap));
  }
  // The new contents straight from the bytes read, line by line.
  std::string& out = m.despues;
  // Only spares reallocations: should the contents come out longer, the string grows by itself.
  out.reserve(f.Original().size() + 2 * result.title.size() + result.image.size() + 8);
  for (const std::string_view linea :
       {linea1, std::string_view(result.title), std::string_view(result.image)}) {
    out.append(linea).append("\r\n");
  }
  // Each line is given CR LF, the last one too, even if the map ended without a line end.
  while (!f.Eof()) {
    out.append(f.ReadLnView()).append("\r\n");
  }
  m.reemplazo = qv::StagedReplacement::Stage(rutaMap, f, out, enLote);
  m.antes = f.TakeOriginal();
  return m;
}

std::vector<std::string> ParseExtensionList(const std::string& lista) {
  std::vector<std::string> extensiones;
  std::size_t start = 0;
  for (;;) {
    const std::size_t coma = lista.find(',', start);
    const std::string ext = Trimmed(std::string_view(lista).substr(
        start, coma == std::string::npos ? std::string::npos : coma - start));
    // An entry is appended to the stem and a dot, so a separator in it would lead the lookup away
    // from the map's folder.
    if (ext.empty() || ext.find_first_of("./\\") != std::string::npos) {
      throw qv::Exception("La lista de extensiones " + lista +
                          " no vale: cada extensión, sin punto, separada por comas");
    }
    extensiones.push_back(ext);
    if (coma == std::string::npos) {
      return extensiones;
    }
    // For "TIF,png, ecw" the passes start at 0, 4 and 8. After a trailing comma `start` equals the
    // length, which substr accepts, and the empty entry is then refused.
    start = coma + 1;
  }
}
