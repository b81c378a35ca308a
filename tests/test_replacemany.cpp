// The pieces under the batch engine, each on its own: a staged replacement
// and the commit of many, the worker pool, and the record files that grow by
// appends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/replacefile.h"
#include "core/replacemany.h"
#include "core/statefile.h"
#include "core/textfile.h"
#include "core/workpool.h"
#include "core/writable.h"
#include "fixtures.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif

namespace {

using Names = std::vector<std::string>;

// A file read as the engine reads a map, with its replacement staged.
struct Staged {
  Staged(const std::string& path, std::string_view newBytes, bool batchFlush = false)
      : contents(newBytes) {
    qv::TextFile f;
    f.Reset(path, true);
    before = f.Original();
    replacement = qv::StagedReplacement::Stage(path, f, contents, batchFlush);
  }
  std::string contents;
  std::string before;
  qv::StagedReplacement replacement;

  qv::Commitment ToCommit() {
    qv::Commitment c;
    c.replacement = &replacement;
    c.contents = contents;
    c.previous = before;
    return c;
  }
};

class StagedReplacementTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir / name; }
  fixtures::TempDir dir;
};

// Dropped before its commit, a staged replacement leaves the file byte for
// byte as it was and nothing beside it; committed, the file holds the new
// bytes and nothing is left beside it either.
TEST_F(StagedReplacementTest, DroppedOrCommittedItLeavesOnlyTheFile) {
  for (const bool batchFlush : {false, true}) {
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(std::string(batchFlush ? "batch flush, " : "own flush, ") +
                   (commit ? "committed" : "dropped"));
      fixtures::WriteFile(File("hoja.map"), "viejo\r\n");
      {
        Staged s(File("hoja.map"), "nuevo\r\n", batchFlush);
        if (commit) {
          qv::Commitment one = s.ToCommit();
          qv::CommitMany({&one, 1}, true);
          EXPECT_TRUE(one.committed);
          EXPECT_FALSE(one.error);
        }
      }
      EXPECT_EQ(fixtures::ReadFile(File("hoja.map")), commit ? "nuevo\r\n" : "viejo\r\n");
      EXPECT_EQ(fixtures::ListDir(dir.path()), Names{"hoja.map"});
    }
  }
}

// In order, a file that another program rewrote after it was read is left
// as that program wrote it and reported, and the batch goes on with the
// next one.
TEST_F(StagedReplacementTest, AFileChangedSinceItWasReadIsSkippedAndTheBatchGoesOn) {
  const Names names{"a.map", "b.map", "c.map"};
  std::vector<Staged> staged;
  staged.reserve(names.size());
  for (const std::string& name : names) {
    fixtures::WriteFile(File(name), "viejo " + name + "\r\n");
    staged.emplace_back(File(name), "nuevo " + name + "\r\n", true);
  }
  fixtures::WriteFile(File("b.map"), "escrito por otro programa, más largo\r\n");
  std::vector<qv::Commitment> batch;
  for (Staged& s : staged) {
    batch.push_back(s.ToCommit());
  }
  qv::CommitMany(batch, true);
  EXPECT_TRUE(batch[0].committed);
  EXPECT_TRUE(batch[2].committed);
  ASSERT_FALSE(batch[1].committed);
  ASSERT_TRUE(batch[1].error);
  try {
    std::rethrow_exception(batch[1].error);
  } catch (const qv::ESkipped& e) {
    EXPECT_EQ(e.Message(), File("b.map") + ": ha cambiado durante el lote; no se ha tocado");
  }
  staged.clear();
  EXPECT_EQ(fixtures::ReadFile(File("a.map")), "nuevo a.map\r\n");
  EXPECT_EQ(fixtures::ReadFile(File("b.map")), "escrito por otro programa, más largo\r\n");
  EXPECT_EQ(fixtures::ReadFile(File("c.map")), "nuevo c.map\r\n");
  EXPECT_EQ(fixtures::ListDir(dir.path()), names);
}

// A read-only file is refused by staging as by ReplaceFile and by the dry
// run's question, with the same error, and nothing is written.
TEST_F(StagedReplacementTest, AReadOnlyFileIsRefusedByOneRuleEverywhere) {
  const std::string map = File("solo-lectura.map");
  fixtures::WriteFile(map, "viejo\r\n");
  fixtures::SetReadOnly(map, true);
  const auto code = [](auto&& call) {
    try {
      call();
    } catch (const qv::EInOutError& e) {
      return e.ErrorCode();
    }
    return 0;
  };
  EXPECT_EQ(code([&] { Staged s(map, "nuevo\r\n"); }), qv::winerr::kAccessDenied);
  EXPECT_EQ(code([&] { qv::ReplaceFile(map, "nuevo\r\n"); }), qv::winerr::kAccessDenied);
  EXPECT_EQ(code([&] { qv::RequireWritableFile(map); }), qv::winerr::kAccessDenied);
  fixtures::SetReadOnly(map, false);
  EXPECT_EQ(fixtures::ReadFile(map), "viejo\r\n");
  EXPECT_EQ(fixtures::ListDir(dir.path()), Names{"solo-lectura.map"});
}

// Every task posted runs once, on the pool's own threads, before the pool
// is gone.
TEST(WorkPool, RunsEveryTaskOnItsThreadsBeforeItEnds) {
  std::atomic<int> ran{0};
  std::atomic<int> onCaller{0};
  const std::thread::id caller = std::this_thread::get_id();
  {
    qv::WorkPool pool(3);
    EXPECT_EQ(pool.Threads(), 3u);
    for (int i = 0; i < 1000; ++i) {
      pool.Post([&] {
        if (std::this_thread::get_id() == caller) {
          ++onCaller;
        }
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 1000);
  EXPECT_EQ(onCaller.load(), 0);
}

// A record file is made only where nothing is, and what it holds reads back.
TEST(RecordFile, IsMadeOnlyWhereNothingIsAndReadsBack) {
  fixtures::TempDir dir;
  const std::string path = dir / "lote-000001.deshacer";
  {
    qv::RecordFile file;
    ASSERT_TRUE(file.Create(path));
    file.Append("H primero\n");
    file.Append("M segundo\n");
    file.Sync();
  }
  qv::RecordFile again;
  EXPECT_FALSE(again.Create(path));
  EXPECT_EQ(fixtures::ReadFile(path), "H primero\nM segundo\n");
  qv::RecordReader reader;
  reader.Open(path);
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line, 100));
  EXPECT_EQ(line, "H primero");
  ASSERT_TRUE(reader.ReadLine(line, 100));
  EXPECT_EQ(line, "M segundo");
  EXPECT_FALSE(reader.ReadLine(line, 100));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

#ifndef _WIN32
// An append that does not fit (here: past the process's file size limit) is
// taken back whole: the file holds the appends before it, and later appends
// still land.
TEST(RecordFile, AnAppendThatFailsIsTakenBackWhole) {
  fixtures::TempDir dir;
  const std::string path = dir / "lote-000001.deshacer";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int failures = 0;
    try {
      qv::RecordFile file;
      file.Create(path);
      file.Append(std::string(1000, 'a'));
      try {
        file.Append(std::string(5000, 'b'));
        failures |= 1;  // it should not have fitted
      } catch (const qv::EInOutError&) {
      }
      file.Append(std::string(1000, 'c'));
      file.Sync();
    } catch (...) {
      failures |= 2;
    }
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fixtures::ReadFile(path), std::string(1000, 'a') + std::string(1000, 'c'));
}
#endif

}  // namespace
