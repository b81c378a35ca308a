// Conversions between the program's byte strings and Qt's strings.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <string>
#include <string_view>

namespace qv {

// A byte string (a name, a path, a message) as Qt shows it.
inline QString QStr(std::string_view bytes) {
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// The bytes of a string typed or shown in Qt.
inline std::string StdStr(const QString& text) {
  return QFile::encodeName(text).toStdString();
}

// Bytes kept with an item, so that names that are no valid text in the
// system's encoding come back unchanged.
inline QByteArray Bytes(std::string_view bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace qv
