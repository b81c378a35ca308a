// quelvar-cli when something that is no error of its own breaks off the
// batch: the tool ends with status 2 and a message, never with an abort.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <cstdlib>
#include <fstream>
#include <string>

#include "fixtures.h"

namespace {

using fixtures::ReadFile;
using fixtures::ScopedEnv;
using fixtures::TempDir;

// A map too large for the memory the tool may use: reading it fails with
// std::bad_alloc, which no part of the batch handles.
TEST(CliFault, MapLargerThanTheMemoryLimitEndsWithStatus2AndAMessage) {
#if defined(_WIN32)
  GTEST_SKIP() << "a limit of address space for one program (ulimit -v) is POSIX only";
#else
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
#endif
  const TempDir tmp;
  const ScopedEnv state("XDG_STATE_HOME", tmp / "state");
  const TempDir maps;
  {
    std::ofstream map(maps / "grande.map", std::ios::binary);
    map << "OziExplorer Map Data File Version 2.2\r\ngrande\r\ngrande.tif\r\n";
    const std::string block(1 << 20, 'a');
    for (int i = 0; i < 48; ++i) {
      map << block;
    }
    ASSERT_TRUE(map.good());
  }
  const std::string err = tmp / "err.txt";
  const std::string command =
      "ulimit -v 40000 && exec '" QUELVAR_CLI "' '" + maps.path() + "' >/dev/null 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by a signal: " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  EXPECT_EQ(WEXITSTATUS(raw), 2);
  EXPECT_EQ(ReadFile(err), "quelvar-cli: std::bad_alloc\n");
#endif
}

}  // namespace
