// The words for a file that is left alone, the same on every system.
#include "core/safeopen.h"

namespace qv {

std::string NotARegularFileMessage(const std::string& path, mode_t mode) {
  return "El fichero " + path + " no es un fichero normal (es " + FileTypeWords(mode) +
         "); no se ha modificado";
}

}  // namespace qv
