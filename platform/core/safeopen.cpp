// The words for a file that is left alone, and the opened file's owner, the
// same on every system.
#include "core/safeopen.h"

#include <utility>

namespace qv {

OpenedFile::OpenedFile(std::intptr_t native, const struct stat& st, const FileVersion& version,
                       std::uint32_t attributes, bool wasLink)
    : native_(native), st_(st), version_(version), attributes_(attributes), wasLink_(wasLink) {}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : native_(other.Release()),
      st_(other.st_),
      version_(other.version_),
      attributes_(other.attributes_),
      wasLink_(other.wasLink_) {}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
  // Moving an object onto itself would otherwise close the very descriptor it is to keep.
  if (this != &other) {
    // The descriptor held so far is closed first, since overwriting it would leak it.
    Close();
    native_ = other.Release();
    st_ = other.st_;
    version_ = other.version_;
    attributes_ = other.attributes_;
    wasLink_ = other.wasLink_;
  }
  return *this;
}

std::intptr_t OpenedFile::Release() {
  return std::exchange(native_, -1);
}

std::string NotARegularFileMessage(const std::string& path, mode_t mode) {
  return "El fichero " + path + " no es un fichero normal (es " + FileTypeWords(mode) +
         "); no se ha modificado";
}

}  // namespace qv
