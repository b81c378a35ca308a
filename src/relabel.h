// Relabelling of one .map file: lines 2 and 3 are set to the map name and
// the extension of the image that lies beside the map.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The image extensions in order of preference, as the window's hidden list
// holds them: the tool without a window uses the same list.
extern const std::vector<std::string> kExtensionesImagen;

// The image chosen for a map: the position in the extension list of the
// first extension whose image exists, or 0 when none does.
struct ImageChoice {
  std::size_t position = 0;
  bool found = false;
};

// Looks for the map's image: the map stem, ".", and each extension in list
// order. Raises qv::Exception when the list is empty.
ImageChoice FindImage(const std::string& rutaMap, const std::vector<std::string>& extensiones);

// The name the relabelling writes into lines 2 and 3: the map name, ".", and
// the chosen extension as the list spells it.
std::string NewMapName(const std::string& rutaMap, const std::vector<std::string>& extensiones,
                       const ImageChoice& imagen);

// Relabels the .map file at `rutaMap`. `lineas` is the line buffer: it is
// emptied and then holds every line written. A file holding a NUL byte is no
// text file: it is left as it is and qv::Exception is raised. Input/output
// failures raise qv::EInOutError; the file then keeps its old bytes.
void RelabelMap(const std::string& rutaMap, const std::vector<std::string>& extensiones,
                std::vector<std::string>& lineas);

// The message for a map that is no text file.
std::string NotATextFileMessage(const std::string& rutaMap);
