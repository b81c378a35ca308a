// bench_win32_reference_loop [--no-flush] DIR: the plain durable loop of
// Win32 calls over the .map files of DIR, what the Windows build's batch is
// measured against (bench_windows.sh). It uses nothing of the program's own
// code. The maps are listed with FindFirstFileW/FindNextFileW and sorted by
// name; then, for each map, one after the other:
//
//   - the image beside it is probed: GetFileAttributesW of its stem with each
//     of the program's image extensions in turn (TIF, PNG, JPG, ...), up to
//     the first that exists;
//   - the map is read (CreateFileW, ReadFile, CloseHandle);
//   - lines 2 and 3 are replaced by a fixed name, as bench_reference_loop
//     does on Linux, and the result is written to MAP.ref (CreateFileW,
//     WriteFile), flushed (FlushFileBuffers) and closed;
//   - MoveFileExW(MAP.ref, MAP, MOVEFILE_REPLACE_EXISTING |
//     MOVEFILE_WRITE_THROUGH) puts it in place.
//
// With --no-flush there is no FlushFileBuffers and the rename is not written
// through: nothing is durable, the floor of such a loop. On an empty folder
// it is the cost of starting a program (under Wine, Wine's start).
// Prints the number of maps and how many had an image beside them.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const wchar_t* kImageExtensions[] = {L"TIF", L"PNG", L"JPG",  L"GIF",   L"BMP", L"ECW",
                                               L"SID", L"OZF", L"OZF2", L"OZFX3", L"JP2"};

[[noreturn]] void Fail(const wchar_t* what, const std::wstring& path) {
  std::fwprintf(stderr, L"bench_win32_reference_loop: %ls %ls: error %lu\n", what, path.c_str(),
                ::GetLastError());
  std::exit(1);
}

std::vector<std::wstring> ListMaps(const std::wstring& dir) {
  std::vector<std::wstring> maps;
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileW((dir + L"\\*.map").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
      return maps;
    }
    Fail(L"FindFirstFileW", dir);
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name.size() > 4 && name.ends_with(L".map") && name[0] != L'.' &&
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      maps.push_back(dir + L"\\" + std::wstring(name));
    }
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  std::sort(maps.begin(), maps.end());
  return maps;
}

bool HasImage(const std::wstring& map) {
  const std::wstring stem = map.substr(0, map.size() - 3);  // "...\hoja000001."
  for (const wchar_t* ext : kImageExtensions) {
    if (::GetFileAttributesW((stem + ext).c_str()) != INVALID_FILE_ATTRIBUTES) {
      return true;
    }
  }
  return false;
}

std::string Read(const std::wstring& path) {
  const HANDLE in = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    Fail(L"CreateFileW", path);
  }
  std::string bytes(64 * 1024, '\0');
  DWORD got = 0;
  if (!::ReadFile(in, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) {
    Fail(L"ReadFile", path);
  }
  ::CloseHandle(in);
  bytes.resize(got);
  return bytes;
}

// Lines 2 and 3 replaced by a fixed name (a map of fewer lines is left whole).
void Relabel(std::string& bytes) {
  const std::size_t end1 = bytes.find("\r\n");
  const std::size_t end2 = end1 == std::string::npos ? end1 : bytes.find("\r\n", end1 + 2);
  const std::size_t end3 = end2 == std::string::npos ? end2 : bytes.find("\r\n", end2 + 2);
  if (end3 != std::string::npos) {
    bytes.replace(end1 + 2, end3 + 2 - (end1 + 2), "hoja.TIF\r\nhoja.TIF\r\n");
  }
}

void Replace(const std::wstring& path, const std::string& bytes, bool flush) {
  const std::wstring temp = path + L".ref";
  const HANDLE out = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    Fail(L"CreateFileW", temp);
  }
  DWORD written = 0;
  if (!::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    Fail(L"WriteFile", temp);
  }
  if (flush && !::FlushFileBuffers(out)) {
    Fail(L"FlushFileBuffers", temp);
  }
  ::CloseHandle(out);
  const DWORD how = MOVEFILE_REPLACE_EXISTING | (flush ? MOVEFILE_WRITE_THROUGH : 0);
  if (!::MoveFileExW(temp.c_str(), path.c_str(), how)) {
    Fail(L"MoveFileExW", path);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool flush = true;
  if (argc > 1 && std::wstring_view(argv[1]) == L"--no-flush") {
    flush = false;
    --argc;
    ++argv;
  }
  if (argc != 2) {
    std::fwprintf(stderr, L"usage: bench_win32_reference_loop [--no-flush] DIR\n");
    return 2;
  }
  std::wstring dir = argv[1];
  while (dir.size() > 1 && (dir.back() == L'\\' || dir.back() == L'/')) {
    dir.pop_back();
  }
  const std::vector<std::wstring> maps = ListMaps(dir);
  std::size_t images = 0;
  for (const std::wstring& map : maps) {
    images += HasImage(map) ? 1 : 0;
    std::string bytes = Read(map);
    Relabel(bytes);
    Replace(map, bytes, flush);
  }
  std::printf("%zu maps, %zu with an image\n", maps.size(), images);
  return 0;
}
