// Runs the per-map program for 500 maps, /bin/true with each map's real
// parameter text, through EjecutaPrograma and EsperaPrograma, and compares
// the time per run with a bare loop that posix_spawns /bin/true and waits for
// it with waitpid. The goal is at most 1.2 times the bare loop: the 100 ms
// poll of the wait must add nothing per map.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common.h"
#include "programa.h"

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  const int rounds = 5;
  const bench::MapFolder folder = bench::MakeMapFolder(count);

  // Interleaved rounds, so that a change in the machine's load hits both.
  std::vector<double> bare;
  std::vector<double> ours;
  for (int r = 0; r < rounds; ++r) {
    bare.push_back(bench::MedianSeconds(1, [&] { bench::SpawnLoop("/bin/true", count); }));
    ours.push_back(bench::MedianSeconds(1, [&] {
      for (const std::string& map : folder.maps) {
        EsperaPrograma(EjecutaPrograma("/bin/true", ParametrosDelMapa("-m", map)));
      }
    }));
  }
  std::sort(bare.begin(), bare.end());
  std::sort(ours.begin(), ours.end());
  const double b = bare[bare.size() / 2];
  const double o = ours[ours.size() / 2];
  const double perRun = 1e6 / static_cast<double>(count);
  std::printf("%8s  %12s  %16s  %6s\n", "runs", "bare µs", "EsperaPrograma µs", "ratio");
  std::printf("%8zu  %12.1f  %16.1f  %6.2f\n", count, b * perRun, o * perRun, o / b);
  bench::RemoveFolder(folder.dir);
  return 0;
}
