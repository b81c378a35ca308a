// quelvar-cli under faults that come from outside: a shell's file-size limit
// and kill -9 in the middle of in-place writes, run as a user who cannot
// create files in the maps' folder.
#include <gtest/gtest.h>

#ifdef _WIN32

// Windows has neither other users to run the tool as here, nor in-place
// writes, nor a shell's file-size limit.
TEST(Faults, FileSizeLimitOfAShellIsAWriteErrorOnBothPaths) {
  GTEST_SKIP() << "a shell's file-size limit (ulimit -f) is POSIX only";
}

TEST(Faults, KilledDuringInPlaceWritesEveryMapEndsOldOrNew) {
  GTEST_SKIP() << "Windows maps are never written in place (ReplaceFileW keeps attributes and "
                  "ACL); kills during renames: Cli.KilledAtAnyMomentNoMapIsLost";
}

#else

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "testusers.h"
#include "tool.h"

extern char** environ;

namespace {

using fixtures::ReadFile;
using fixtures::WriteFile;
using testusers::SharedDir;
using namespace std::chrono_literals;

using Args = std::vector<std::string>;

using fixtures::Outcome;

// One started command, SIGXFSZ and every other signal at their defaults, as
// from a terminal's shell.
class Started : public fixtures::StartedProgram {
 public:
  using StartedProgram::StartedProgram;
  Outcome Wait() { return StartedProgram::Wait(60s); }
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) {
    text += l + "\r\n";
  }
  return text;
}

// A map of `points` calibration lines, with `title` and `image` in lines 2
// and 3.
std::string Map(const std::string& title, const std::string& image, int points) {
  std::vector<std::string> lines = {"OziExplorer Map Data File Version 2.2", title, image,
                                    "1 ,Map Code,", "WGS 84,WGS 84,   0.0000,   0.0000,WGS 84"};
  for (int i = 0; i < points; ++i) {
    lines.push_back("Point" + std::to_string(i) +
                    ",xy,   152,    98,in, deg,  40, 52.5000,N,   3, 45.0000,W, grid");
  }
  return Lines(lines);
}

// The maps' folder, the journal's state folder and the tool's output, all
// reachable by the helper user qva, who owns the first two.
class Faults : public testing::Test {
 protected:
  void SetUp() override {
    fixtures::MakeDir(maps_);
    fixtures::MakeDir(state_);
    // A copy of the tool that qva can reach wherever the build lies (a
    // checkout under /root, say).
    std::filesystem::copy_file(QUELVAR_CLI, cli_);
    std::filesystem::permissions(cli_, std::filesystem::perms(0755));
  }
  // Makes qva the owner of the maps, their folder and the state folder, and
  // the folder read-only to qva: every map is written in place.
  void LockForQva() {
    const testusers::User qva = testusers::Qva();
    for (const auto& name : fixtures::ListDir(maps_)) {
      ASSERT_EQ(::chown((maps_ + "/" + name).c_str(), qva.uid, qva.gid), 0);
    }
    ASSERT_EQ(::chown(maps_.c_str(), qva.uid, qva.gid), 0);
    // The state folder with what earlier runs (as root) left in it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(state_)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), qva.uid, qva.gid), 0);
    }
    ASSERT_EQ(::chown(state_.c_str(), qva.uid, qva.gid), 0);
    ASSERT_EQ(::chmod(maps_.c_str(), 0555), 0);
  }
  // quelvar-cli with `args`, as qva when `asQva`, through a shell that sets
  // `ulimit -f` blocks first when `fileBlocks` is not empty.
  std::unique_ptr<Started> Start(const Args& args, bool asQva, const std::string& fileBlocks = "") {
    Args argv;
    if (asQva) {
      argv = {"/usr/bin/setpriv", "--reuid=qva", "--regid=qva", "--init-groups", "--"};
    }
    if (!fileBlocks.empty()) {
      argv.insert(argv.end(),
                  {"/bin/sh", "-c", "ulimit -f " + fileBlocks + " && exec \"$0\" \"$@\""});
    }
    argv.push_back(cli_);
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string base = dir_ / ("salida" + std::to_string(++runs_));
    return std::make_unique<Started>(
        fixtures::Launch{
            argv,
            {{"XDG_STATE_HOME", state_}, {"XDG_CONFIG_HOME", state_}, {"HOME", dir_.path()}},
            {}},
        base + ".out", base + ".err");
  }
  Outcome Run(const Args& args, bool asQva, const std::string& fileBlocks = "") {
    return Start(args, asQva, fileBlocks)->Wait();
  }
  // The journal's entries: the state folder but for the batches' undo records.
  std::vector<std::string> Journal() const {
    std::error_code ec;
    if (!std::filesystem::exists(state_ + "/quelvar", ec)) {
      return {};
    }
    std::vector<std::string> entries = fixtures::ListDir(state_ + "/quelvar");
    std::erase(entries, "lotes");
    return entries;
  }

  SharedDir dir_;
  std::string maps_ = dir_ / "mapas";
  std::string state_ = dir_ / "estado";
  std::string cli_ = dir_ / "quelvar-cli";
  int runs_ = 0;
};

TEST_F(Faults, FileSizeLimitOfAShellIsAWriteErrorOnBothPaths) {
  const std::string grande = Map("Grande", "g.bmp", 1000);
  ASSERT_GT(grande.size(), 2u * 32 * 1024);
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place, as qva" : "renamed");
    if (inPlace) {
      if (const std::string why = testusers::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
      }
    }
    std::filesystem::permissions(maps_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    WriteFile(maps_ + "/a.map", Map("A", "a.bmp", 3));
    WriteFile(maps_ + "/grande.map", grande);
    WriteFile(maps_ + "/z.map", Map("Z", "z.bmp", 3));
    if (inPlace) {
      LockForQva();
    }
    // 64 blocks of 512 bytes.
    const Outcome o = Run({maps_}, inPlace, "64");
    EXPECT_EQ(o.signal, 0) << "killed by a signal";
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "a.map\ta.TIF\nz.map\tz.TIF\n");
    EXPECT_EQ(o.err, "quelvar-cli: " + maps_ + "/grande.map: I/O error 112\nHecho\n");
    EXPECT_EQ(ReadFile(maps_ + "/grande.map"), grande);
    EXPECT_EQ(ReadFile(maps_ + "/z.map"), Map("z.TIF", "z.TIF", 3));
    EXPECT_EQ(fixtures::ListDir(maps_), (std::vector<std::string>{"a.map", "grande.map", "z.map"}));
    if (inPlace) {
      EXPECT_EQ(Journal(), std::vector<std::string>{});
    }
  }
}

// kill -9 at random moments of in-place batches, each followed by a start of
// the tool that does nothing but its start-up: every map is then old or new.
// QUELVAR_TEST_KILLS sets the number of kills for a bigger campaign by hand.
TEST_F(Faults, KilledDuringInPlaceWritesEveryMapEndsOldOrNew) {
  if (const std::string why = testusers::Unavailable(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  constexpr int kMaps = 100;
  int kills = 30;
  if (const char* n = std::getenv("QUELVAR_TEST_KILLS")) {
    kills = std::atoi(n);
  }
  std::vector<std::string> names, before, after;
  for (int i = 0; i < kMaps; ++i) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "hoja%03d", i);
    names.push_back(std::string(stem) + ".map");
    // Old name lines longer than the new ones: a write cut off before the
    // file is shortened leaves the new text followed by old bytes. Some 15 KB
    // each, so that one write spans several pages and a kill may cut it.
    before.push_back(Map("Hoja vieja " + std::to_string(i) + std::string(300, '~'),
                         "D:\\Mapas\\viejos\\" + std::string(200, 'v') + ".ozf2", 200));
    after.push_back(Map(std::string(stem) + ".TIF", std::string(stem) + ".TIF", 200));
    WriteFile(maps_ + "/" + names.back(), before.back());
  }
  LockForQva();
  auto reset = [&] {
    for (int i = 0; i < kMaps; ++i) {
      if (ReadFile(maps_ + "/" + names[i]) != before[i]) {
        WriteFile(maps_ + "/" + names[i], before[i]);  // the same file, as root
      }
    }
  };
  // Torn maps: neither old nor new.
  auto torn = [&] {
    int n = 0;
    for (int i = 0; i < kMaps; ++i) {
      const std::string bytes = ReadFile(maps_ + "/" + names[i]);
      n += bytes != before[i] && bytes != after[i] ? 1 : 0;
    }
    return n;
  };
  auto runToTheEnd = [&] {
    const Outcome o = Run({maps_}, true);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "Hecho\n");
    for (int i = 0; i < kMaps; ++i) {
      ASSERT_EQ(ReadFile(maps_ + "/" + names[i]), after[i]) << names[i];
    }
    EXPECT_EQ(Journal(), std::vector<std::string>{});
  };

  const auto start = std::chrono::steady_clock::now();
  runToTheEnd();
  const long long batch = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
  reset();

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Kills within the first half of a batch's time (setpriv's exec included).
  std::uniform_int_distribution<long long> delay(0, batch / 2);
  int killedMidway = 0, tornBefore = 0, tornAfter = 0, checked = 0, messages = 0, cutOff = 0;
  for (int kill = 1; kill <= kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    auto tool = Start({maps_}, true);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    tool->Kill();
    const Outcome o = tool->Wait();
    int relabelled = 0;
    for (int i = 0; i < kMaps; ++i) {
      relabelled += ReadFile(maps_ + "/" + names[i]) == after[i] ? 1 : 0;
    }
    if (o.killed && relabelled < kMaps) {
      ++killedMidway;
    }
    tornBefore += torn();
    // An entry left in the journal: the kill cut a write between its journal
    // entry and its end.
    cutOff += static_cast<int>(Journal().size());
    // A start of the tool that lists nothing: only its start-up runs.
    const Outcome recovery = Run({dir_ / "no-existe"}, true);
    EXPECT_EQ(recovery.status, 2);
    messages += recovery.err.find(": ha cambiado") != std::string::npos ? 1 : 0;
    const int left = torn();
    tornAfter += left;
    checked += kMaps;
    EXPECT_EQ(left, 0) << "torn after the recovery";
    EXPECT_EQ(Journal(), std::vector<std::string>{});
    if (kill % 10 == 0) {
      runToTheEnd();
      reset();
    }
  }
  std::printf(
      "kill campaign (in place, as qva): %d kills, %d inside a batch, %d maps checked, "
      "%d writes cut off (journal entries left), %d torn before recovery, %d torn after\n",
      kills, killedMidway, checked, cutOff, tornBefore, tornAfter);
  RecordProperty("kills", kills);
  RecordProperty("killed_midway", killedMidway);
  RecordProperty("maps_checked", checked);
  RecordProperty("writes_cut_off", cutOff);
  RecordProperty("torn_before_recovery", tornBefore);
  RecordProperty("torn_after_recovery", tornAfter);
  EXPECT_EQ(messages, 0);
  EXPECT_GE(killedMidway, kills / 2) << "most kills should land inside a batch";
}

}  // namespace

#endif  // _WIN32
