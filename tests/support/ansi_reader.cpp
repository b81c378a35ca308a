// quelvar_test_ansi_reader DIR: opens the image of every map in DIR the way
// an ANSI Windows program (built without the UTF-8 code-page manifest, as
// this one is) opens what line 3 names: the line's bytes, in the system's
// code page, handed to CreateFileA in the map's folder. Prints, for each
// map, its name (UTF-8), a tab and "abre" or "no abre", one line each.
// "--acp" prints the process's ANSI code page instead.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// The third line of the file (without its end), or nothing.
std::string Line3(const std::wstring& map) {
  const HANDLE h =
      ::CreateFileW(map.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return {};
  }
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  ::CloseHandle(h);
  std::size_t start = 0;
  for (int line = 1; line < 3; ++line) {
    start = bytes.find('\n', start);
    if (start == std::string::npos) {
      return {};
    }
    ++start;
  }
  std::string out = bytes.substr(start, bytes.find('\n', start) - start);
  if (!out.empty() && out.back() == '\r') {
    out.pop_back();
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--acp") {
    std::printf("%u\n", ::GetACP());
    return 0;
  }
  if (argc != 2 || !::SetCurrentDirectoryA(argv[1])) {
    std::fprintf(stderr, "usage: quelvar_test_ansi_reader DIR\n");
    return 2;
  }
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileW(L"*.map", &found);
  if (find == INVALID_HANDLE_VALUE) {
    return 0;
  }
  do {
    const std::string image = Line3(found.cFileName);
    const HANDLE h = image.empty() ? INVALID_HANDLE_VALUE
                                   : ::CreateFileA(image.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                   nullptr, OPEN_EXISTING, 0, nullptr);
    std::printf("%s\t%s\n", Utf8(found.cFileName).c_str(),
                h != INVALID_HANDLE_VALUE ? "abre" : "no abre");
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
    }
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  return 0;
}
