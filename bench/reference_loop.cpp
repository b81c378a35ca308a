// bench_reference_loop [--no-flush] DIR [PROGRAM]: the minimal reference
// loop over the .map files of DIR, in name order: read, write a new file,
// flush it (not with --no-flush), rename it over the map. With PROGRAM, that
// program is started after each map and waited for, as the least a batch
// with a per-map program does.
#include <dirent.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common.h"

int main(int argc, char** argv) {
  bool flush = true;
  if (argc > 1 && std::string(argv[1]) == "--no-flush") {
    flush = false;
    --argc;
    ++argv;
  }
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: bench_reference_loop [--no-flush] DIR [PROGRAM]\n");
    return 2;
  }
  const std::string dir = argv[1];
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<std::string> maps;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.ends_with(".map") && name[0] != '.') {
      maps.push_back(dir + "/" + name);
    }
  }
  ::closedir(d);
  std::sort(maps.begin(), maps.end());
  if (argc == 2) {
    bench::ReferenceLoop(maps, flush);
    return 0;
  }
  std::vector<std::string> one(1);
  for (const std::string& map : maps) {
    one[0] = map;
    bench::ReferenceLoop(one);
    bench::SpawnLoop(argv[2], 1);
  }
  return 0;
}
