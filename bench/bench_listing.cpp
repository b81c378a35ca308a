// Lists folders of 1,000 and 10,000 maps (with their images beside them) as
// the file list does, and compares the time with a bare readdir loop.
#include <dirent.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include "common.h"
#include "core/listing.h"

namespace {

// Reads every name of the folder once and keeps nothing.
std::size_t ReferenceListing(const std::string& dir) {
  std::size_t names = 0;
  DIR* d = ::opendir(dir.c_str());
  while (d != nullptr && ::readdir(d) != nullptr) {
    ++names;
  }
  if (d != nullptr) {
    ::closedir(d);
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::size_t> sizes = bench::SizesFromArgs(argc, argv);
  const std::string home = qv::CurrentDirectory();
  std::printf("%8s  %8s  %14s  %14s  %6s\n", "maps", "entries", "reference ms", "ListFiles ms",
              "ratio");
  for (const std::size_t n : sizes) {
    const bench::MapFolder folder = bench::MakeMapFolder(n);
    std::size_t entries = 0;
    std::size_t listed = 0;
    const double ref = bench::MedianSeconds(5, [&] { entries = ReferenceListing(folder.dir); });
    const double ours =
        bench::MedianSeconds(5, [&] { listed = qv::ListFiles(folder.dir, "*.MAP").size(); });
    if (listed != n) {
      std::fprintf(stderr, "listed %zu of %zu maps\n", listed, n);
      return 1;
    }
    std::printf("%8zu  %8zu  %14.2f  %14.2f  %6.2f\n", n, entries, ref * 1e3, ours * 1e3,
                ours / ref);
    if (::chdir(home.c_str()) != 0) {
      return 1;
    }
    bench::RemoveFolder(folder.dir);
  }
  return 0;
}
