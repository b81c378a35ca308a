// What the folder index saves: the image probe of every map of a folder
// through FindImage (the folder's names kept and followed through change
// notifications), against a plain read of the folder for every map, which
// is the simplest probe that never answers from a stale list. Both are
// measured on a folder that stays as it is and on one that changes between
// maps, as it does when a per-map program moves the map's files away.
#include <dirent.h>
#include <unistd.h>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "common.h"
#include "core/fileexists.h"
#include "core/paths.h"
#include "relabel.h"

namespace {

// The probe with one fresh directory read per map.
std::size_t ProbeByReadingTheFolder(const std::string& map) {
  const std::string dir(qv::DirectoryPart(map));
  std::unordered_map<std::string, std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      names.emplace(qv::FoldNameCase(e->d_name), e->d_name);
    }
    ::closedir(d);
  }
  const std::string stem(qv::FileNamePart(map).substr(0, qv::FileNamePart(map).find('.')));
  for (std::size_t i = 0; i < kExtensionesImagen.size(); ++i) {
    if (names.count(qv::FoldNameCase(stem + "." + kExtensionesImagen[i])) != 0) {
      return i;
    }
  }
  return 0;
}

std::size_t ProbeWithTheIndex(const std::string& map) {
  return FindImage(map, kExtensionesImagen).position;
}

// Probes every map; with `changing`, a file comes and goes beside each map
// before it is probed.
template <typename Probe>
std::size_t ProbeAll(const bench::MapFolder& folder, bool changing, Probe probe) {
  std::size_t sum = 0;
  const std::string extra = folder.dir + "/otro.tmp";
  for (const std::string& map : folder.maps) {
    if (changing) {
      if (FILE* f = std::fopen(extra.c_str(), "w")) {
        std::fclose(f);
      }
      ::unlink(extra.c_str());
    }
    sum += probe(map);
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::size_t> sizes = bench::SizesFromArgs(argc, argv);
  std::printf("%8s  %10s  %16s  %16s  %6s\n", "maps", "folder", "read per map µs", "index µs/map",
              "ratio");
  for (const std::size_t n : sizes) {
    const bench::MapFolder folder = bench::MakeMapFolder(n);
    for (const bool changing : {false, true}) {
      std::size_t a = 0;
      std::size_t b = 0;
      const auto [plain, index] = bench::AlternatingMedians(
          3, [&] { a = ProbeAll(folder, changing, ProbeByReadingTheFolder); },
          [&] { b = ProbeAll(folder, changing, ProbeWithTheIndex); });
      if (a != b) {
        std::fprintf(stderr, "the probes disagree\n");
        return 1;
      }
      const double perMap = 1e6 / static_cast<double>(n);
      std::printf("%8zu  %10s  %16.1f  %16.1f  %6.1f\n", n, changing ? "changing" : "still",
                  plain * perMap, index * perMap, plain / index);
    }
    qv::ForgetFolderIndexes();
    bench::RemoveFolder(folder.dir);
  }
  return 0;
}
