// bench_spawn_loop COUNT [PROGRAM]: starts PROGRAM (/bin/true) COUNT times,
// one after the other, and waits for each: the bare spawn loop.
#include <cstdio>
#include <cstdlib>

#include "common.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: bench_spawn_loop COUNT [PROGRAM]\n");
    return 2;
  }
  bench::SpawnLoop(argc == 3 ? argv[2] : "/bin/true", std::strtoul(argv[1], nullptr, 10));
  return 0;
}
