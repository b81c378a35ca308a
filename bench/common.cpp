/*
 * Builds throwaway folders of sample maps and runs bare system-call loops over them, to give the
 * benchmarks a floor to compare with. A folder is made first, its path list is fed to the loops,
 * and it stays on disk until RemoveFolder is called. Failures to create the folder, write a map or
 * start a program surface as std::runtime_error.
 */
#include "common.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace bench {

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The first 40 lines of the sample map: about 3 KB.
std::string RealisticMap() {
  const std::string sample = ReadAll(QUELVAR_SAMPLE_MAP);
  std::size_t end = 0;
  for (int line = 0; line < 40 && end != std::string::npos; ++line) {
    end = sample.find("\r\n", end);
    if (end != std::string::npos) {
      end += 2;
    }
  }
  // With fewer than 40 line ends, end is npos here and substr returns the whole sample.
  return sample.substr(0, end);
}

}  // namespace

MapFolder MakeMapFolder(std::size_t count) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quelvar-bench-XXXXXX";
  // mkdtemp overwrites the X's in place, so tmpl holds the real path afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  MapFolder folder{tmpl, {}};
  const std::string map = RealisticMap();
  const char* images[] = {"ozf2", "JPG", "tif", "PNG", "ECW", "gif", "OZF", "bmp", "sid"};
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    // Zero padding (12 gives hoja000012) keeps name order equal to creation order up to a million
    // maps.
    std::snprintf(name, sizeof name, "hoja%06zu", i);
    const std::string stem = folder.dir + "/" + name;
    WriteAll(stem + ".map", map);
    if (i % 10 != 0) {  // one map in ten has no image
      // The image is an empty file, so only its name counts. Map 13 gets images[4], ECW; map 20
      // gets none.
      WriteAll(stem + "." + images[i % 9], "");
    }
    folder.maps.push_back(stem + ".map");
  }
  return folder;
}

void RemoveFolder(const std::string& dir) {
  std::filesystem::remove_all(dir);
}

void ReferenceLoop(const std::vector<std::string>& maps, bool flush) {
  std::string buf;
  for (const auto& path : maps) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Grown again for every map, because the previous pass shrank it to the bytes read.
    buf.resize(64 * 1024);
    const ssize_t n = ::read(in, buf.data(), buf.size());
    ::close(in);
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // Lines 2 and 3 replaced by a fixed name.
    const std::size_t l2 = buf.find("\r\n") + 2;
    const std::size_t l4 = buf.find("\r\n", buf.find("\r\n", l2) + 2) + 2;
    buf.replace(l2, l4 - l2, "hoja.TIF\r\nhoja.TIF\r\n");
    const std::string temp = path + ".ref";
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The flush comes before the rename, so the new contents reach the disk before they take the
    // map's name.
    if (::write(out, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size()) ||
        (flush && ::fsync(out) != 0)) {
      throw std::runtime_error("reference write failed");
    }
    ::close(out);
    ::rename(temp.c_str(), path.c_str());
  }
}

void SpawnLoop(const char* program, std::size_t runs) {
  std::string path = program;
  // The argument array needs writable characters and a closing null, hence the copy in path.
  char* argv[] = {path.data(), nullptr};
  for (std::size_t i = 0; i < runs; ++i) {
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
      throw std::runtime_error("posix_spawn failed");
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

std::vector<std::size_t> SizesFromArgs(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  }
  if (sizes.empty()) {
    sizes = {1000, 10000};
  }
  return sizes;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long PeakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, as a high-water mark that does not fall when memory is freed.
  return usage.ru_maxrss;
}

}  // namespace bench
