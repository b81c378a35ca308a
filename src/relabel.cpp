#include "relabel.h"

#include "errors.h"
#include "fileexists.h"
#include "misfunc.h"
#include "textfile.h"

const std::vector<std::string> kExtensionesImagen = {"TIF", "PNG", "JPG", "GIF", "BMP",
                                                     "ECW", "SID", "OZF", "OZF2"};

ImageChoice FindImage(const std::string& rutaMap, const std::vector<std::string>& extensiones) {
  if (extensiones.empty()) {
    throw qv::Exception("La lista de extensiones de imagen está vacía");
  }
  std::string candidato = RutaSinExtension(rutaMap);
  candidato += '.';
  const std::size_t base = candidato.size();
  for (std::size_t i = 0; i < extensiones.size(); ++i) {
    candidato.resize(base);
    candidato += extensiones[i];
    if (qv::FileExists(candidato)) {
      return {i, true};
    }
  }
  return {0, false};
}

std::string NewMapName(const std::string& rutaMap, const std::vector<std::string>& extensiones,
                       const ImageChoice& imagen) {
  return NombreSinExtension(rutaMap) + "." + extensiones.at(imagen.position);
}

std::string NotATextFileMessage(const std::string& rutaMap) {
  return "El fichero " + rutaMap +
         " no es un fichero de texto (contiene bytes nulos); no se ha modificado";
}

void RelabelMap(const std::string& rutaMap, const std::vector<std::string>& extensiones,
                std::vector<std::string>& lineas) {
  const std::string nombre = NewMapName(rutaMap, extensiones, FindImage(rutaMap, extensiones));

  qv::TextFile f;
  f.Reset(rutaMap);
  lineas.clear();
  if (f.HoldsNul()) {
    throw qv::Exception(NotATextFileMessage(rutaMap));
  }
  lineas.push_back(f.ReadLn());
  lineas.push_back(nombre);
  lineas.push_back(nombre);
  f.ReadLn();
  f.ReadLn();
  while (!f.Eof()) {
    lineas.push_back(f.ReadLn());
  }

  f.Rewrite();
  for (const auto& linea : lineas) {
    f.WriteLn(linea);
  }
  f.Close();
}
