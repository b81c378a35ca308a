// bench_make_maps COUNT: makes a folder of COUNT realistic maps (see
// MakeMapFolder) under $TMPDIR or /tmp and prints its path.
#include <cstdio>
#include <cstdlib>

#include "common.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_make_maps COUNT\n");
    return 2;
  }
  const bench::MapFolder folder = bench::MakeMapFolder(std::strtoul(argv[1], nullptr, 10));
  std::printf("%s\n", folder.dir.c_str());
  return 0;
}
