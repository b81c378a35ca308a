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
// (unless `flush` is false: the floor of a loop that makes nothing durable)
// and renames it over the map.
void ReferenceLoop(const std::vector<std::string>& maps, bool flush = true);

// Starts `program` with no arguments `runs` times, one after the other, with
// posix_spawn, and waits for each with waitpid: the least a per-map program
// can cost.
void SpawnLoop(const char* program, std::size_t runs);

// The folder sizes to run: those given on the command line, else 1,000 and
// 10,000 maps.
std::vector<std::size_t> SizesFromArgs(int argc, char** argv);

double SecondsSince(std::chrono::steady_clock::time_point start);

// The median of a few runs of `body`, in seconds.
template <typename F>
double MedianSeconds(int runs, F&& body);

// Runs `a` and `b` in turn, `runs` times each; the median seconds of each.
template <typename A, typename B>
std::pair<double, double> AlternatingMedians(int runs, A&& a, B&& b);

// Peak resident set size of this process, in KiB.
long PeakRssKiB();

}  // namespace bench

#include <algorithm>
#include <utility>

template <typename A, typename B>
std::pair<double, double> bench::AlternatingMedians(int runs, A&& a, B&& b) {
  std::vector<double> ta, tb;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    a();
    ta.push_back(SecondsSince(start));
    start = std::chrono::steady_clock::now();
    b();
    tb.push_back(SecondsSince(start));
  }
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  return {ta[ta.size() / 2], tb[tb.size() / 2]};
}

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
