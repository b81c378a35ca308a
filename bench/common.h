// Shared pieces of the benchmarks: a folder of realistic maps and the
// minimal reference loop that does a relabelling's system calls and no more.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace bench {

// A folder of `count` maps of about 3 KB and 40 lines each (CR LF), with an
// image beside most of them, in mixed extensions and letter cases.
struct MapFolder {
  std::string dir;
  std::vector<std::string> maps;  // full paths, in list order
};
MapFolder MakeMapFolder(std::size_t count);
void RemoveFolder(const std::string& dir);

// Reads each map, writes its new contents to a new file, flushes it to disk
// and renames it over the map.
void ReferenceLoop(const std::vector<std::string>& maps);

double SecondsSince(std::chrono::steady_clock::time_point start);

// The median of a few runs of `body`, in seconds.
template <typename F>
double MedianSeconds(int runs, F&& body);

// Peak resident set size of this process, in KiB.
long PeakRssKiB();

}  // namespace bench

#include <algorithm>

template <typename F>
double bench::MedianSeconds(int runs, F&& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(SecondsSince(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}
