// Relabels folders of 1,000 and 10,000 realistic maps and compares the time
// per map with the minimal reference loop.
#include <cstdio>
#include <cstdlib>

#include "common.h"
#include "relabel.h"

int main(int argc, char** argv) {
  const std::vector<std::size_t> sizes = bench::SizesFromArgs(argc, argv);
  std::printf("%8s  %14s  %14s  %6s\n", "maps", "reference µs", "RelabelMap µs", "ratio");
  for (const std::size_t n : sizes) {
    const bench::MapFolder folder = bench::MakeMapFolder(n);
    std::vector<std::string> lines;
    // The two loops take turns, so that both see the same state of the disk.
    const auto [ref, ours] = bench::AlternatingMedians(
        5, [&] { bench::ReferenceLoop(folder.maps); },
        [&] {
          for (const auto& map : folder.maps) {
            RelabelMap(map, kExtensionesImagen, lines);
          }
        });
    const double perMap = 1e6 / static_cast<double>(n);
    std::printf("%8zu  %14.1f  %14.1f  %6.2f\n", n, ref * perMap, ours * perMap, ours / ref);
    bench::RemoveFolder(folder.dir);
  }
  return 0;
}
