#include "output.h"

#include <unistd.h>
#include <cstdio>

#include "core/paths.h"

namespace {

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// Appends `c` as C writes it inside a string literal.
void AppendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      if (IsControl(c)) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\%03o", c);
        out += esc;
      } else {
        out += static_cast<char>(c);
      }
  }
}

}  // namespace

// Writes a file name so that one line of output is one map: names holding a
// double quote, a control character or (where it is no path separator) a
// backslash are quoted, C style. Windows paths are written as they are.
std::string Quoted(std::string_view name) {
  constexpr bool backslashIsPlain = qv::kNativePathStyle == qv::PathStyle::Windows;
  bool plain = true;
  for (const unsigned char c : name) {
    if (IsControl(c) || c == '"' || (c == '\\' && !backslashIsPlain)) {
      plain = false;
      break;
    }
  }
  if (plain) {
    return std::string(name);
  }
  std::string out = "\"";
  for (const unsigned char c : name) {
    AppendEscaped(out, c);
  }
  out += '"';
  return out;
}

// A message as one line that a terminal shows as it is: control characters
// (from a file name, say) are written as C escapes.
std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    if (IsControl(c)) {
      AppendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Progress::Progress(std::size_t total)
    : total_(total), on_(::isatty(STDERR_FILENO) != 0), start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  Clear();
}

void Progress::Show(std::size_t done, std::string_view map) {
  if (!on_) {
    return;
  }
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
          .count();
  std::fprintf(stderr, "\r\x1b[K%zu/%zu  %s  %lld:%02lld", done, total_, Quoted(map).c_str(),
               static_cast<long long>(secs / 60), static_cast<long long>(secs % 60));
  std::fflush(stderr);
  shown_ = true;
}

void Progress::ShowTree(std::size_t folders, std::size_t maps, std::string_view map) {
  if (!on_) {
    return;
  }
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
          .count();
  std::fprintf(stderr, "\r\x1b[K%zu carpetas, %zu mapas  %s  %lld:%02lld", folders, maps,
               Quoted(map).c_str(), static_cast<long long>(secs / 60),
               static_cast<long long>(secs % 60));
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (shown_) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }
}

void Message(Progress* progress, const std::string& text) {
  if (progress != nullptr) {
    progress->Clear();
  }
  std::fprintf(stderr, "quelvar-cli: %s\n", Printable(text).c_str());
}
