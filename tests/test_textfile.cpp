/*
 * Checks how qv::TextFile splits bytes into lines and writes lines back, on real files in a
 * temporary folder of each test. Reading runs from Reset through ReadLn until Eof, and
 * ReadAllLines wraps that path for the tests that compare a whole file. Rewriting needs Reset,
 * Rewrite, WriteLn and then Close, which is the step that replaces the stored file. A failed Reset
 * throws qv::EInOutError, whose message is compared exactly.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/textfile.h"
#include "fixtures.h"

namespace {

using fixtures::TempDir;

// HoldsNul is asked after the last read and before Close, so it reflects everything the loop went
// through.
std::vector<std::string> ReadAllLines(const std::string& path, bool* holdsNul = nullptr) {
  qv::TextFile f;
  f.Reset(path);
  std::vector<std::string> lines;
  while (!f.Eof()) {
    lines.push_back(f.ReadLn());
  }
  if (holdsNul != nullptr) {
    *holdsNul = f.HoldsNul();
  }
  f.Close();
  return lines;
}

TEST(TextFile, LineConventions) {
  using L = std::vector<std::string>;
  // In "a\r\r\nb" the first CR ends "a", the CR LF pair ends an empty line, and "b" follows. The
  // Ctrl-Z literals are split because \x1a followed by "c" would be read as one longer hex escape.
  const struct {
    const char* name;
    std::string bytes;
    L lines;
  } cases[] = {
      {"empty", "", {}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"no final line end", "a\r\nb", {"a", "b"}},
      {"lf only", "a\nb\n", {"a", "b"}},
      {"cr only", "a\rb\r", {"a", "b"}},
      {"cr cr lf is two line ends", "a\r\r\nb", {"a", "", "b"}},
      {"lf cr is two line ends", "a\n\rb", {"a", "", "b"}},
      {"empty lines kept", "a\r\n\r\n\r\nb\r\n", {"a", "", "", "b"}},
      {"ctrl-z ends the file",
       "a\r\nb\x1a"
       "c\r\nd\r\n",
       {"a", "b"}},
      {"ctrl-z first",
       "\x1a"
       "abc",
       {}},
      {"8-bit bytes", "\xf1\xe1\xff\r\n\x80", {"\xf1\xe1\xff", "\x80"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::WriteFile(dir / "f.txt", c.bytes);
    EXPECT_EQ(ReadAllLines(dir / "f.txt"), c.lines);
  }
}

TEST(TextFile, ReadingPastTheEndGivesEmptyLines) {
  TempDir dir;
  fixtures::WriteFile(dir / "f.txt", "solo");
  qv::TextFile f;
  f.Reset(dir / "f.txt");
  EXPECT_EQ(f.ReadLn(), "solo");
  // An unterminated last line still counts as a line, and Eof is true right after it.
  EXPECT_TRUE(f.Eof());
  EXPECT_EQ(f.ReadLn(), "");
  EXPECT_EQ(f.ReadLn(), "");
}

TEST(TextFile, AMegabyteLineStaysOneLine) {
  TempDir dir;
  // 1 << 20 is 1,048,576 characters, so a reader with a fixed line buffer would split the line.
  const std::string big(1 << 20, 'x');
  fixtures::WriteFile(dir / "f.txt", "a\r\n" + big + "\r\nb");
  EXPECT_EQ(ReadAllLines(dir / "f.txt"), (std::vector<std::string>{"a", big, "b"}));
}

TEST(TextFile, StopsAtTheFirstNul) {
  TempDir dir;
  // The length 11 is explicit because a string built from the literal alone would end at the NUL,
  // after "cd".
  fixtures::WriteFile(dir / "f.bin", std::string("ab\r\ncd\0ef\r\n", 11));
  bool holdsNul = false;
  EXPECT_EQ(ReadAllLines(dir / "f.bin", &holdsNul), (std::vector<std::string>{"ab", "cd"}));
  EXPECT_TRUE(holdsNul);
}

TEST(TextFile, RewriteEndsEveryLineWithCrLf) {
  TempDir dir;
  fixtures::WriteFile(dir / "f.txt", "old\nlines");
  qv::TextFile f;
  f.Reset(dir / "f.txt");
  f.Rewrite();
  f.WriteLn("uno");
  f.WriteLn("");
  f.WriteLn("dos");
  // Nothing is stored before the file is closed.
  EXPECT_EQ(fixtures::ReadFile(dir / "f.txt"), "old\nlines");
  f.Close();
  EXPECT_EQ(fixtures::ReadFile(dir / "f.txt"), "uno\r\n\r\ndos\r\n");
  // A single entry shows that no temporary file stays behind.
  EXPECT_EQ(fixtures::ListDir(dir.path()), std::vector<std::string>{"f.txt"});
}

TEST(TextFile, AbandonedRewriteLeavesTheFileAsItWas) {
  TempDir dir;
  fixtures::WriteFile(dir / "f.txt", "keep me");
  {
    // The inner scope destroys f without a Close, which must drop the pending lines.
    qv::TextFile f;
    f.Reset(dir / "f.txt");
    f.Rewrite();
    f.WriteLn("lost");
  }
  EXPECT_EQ(fixtures::ReadFile(dir / "f.txt"), "keep me");
  EXPECT_EQ(fixtures::ListDir(dir.path()), std::vector<std::string>{"f.txt"});
}

TEST(TextFile, OpenErrorsCarryTheirMessages) {
  TempDir dir;
  fixtures::WriteFile(dir / "fichero", "x");
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {dir / "no-existe.map", "File not found"},
#ifdef _WIN32
      // Windows tells a missing folder from a missing file.
      {dir / "no-existe\\hoja.map", "Invalid filename"},
      {dir / "fichero\\hoja.map", "Invalid filename"},
#else
      {dir / "no-existe/hoja.map", "File not found"},
      {dir / "fichero/hoja.map", "Invalid filename"},
      {dir / (std::string(300, 'n') + ".map"), "Invalid filename"},
#endif
  };
  for (const auto& c : cases) {
    qv::TextFile f;
    try {
      f.Reset(c.path);
      // Reached only when Reset did not throw.
      ADD_FAILURE() << "no error for " << c.path;
    } catch (const qv::EInOutError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.path;
    }
  }
}

}  // namespace
