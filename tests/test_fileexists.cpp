#include <gtest/gtest.h>
#include <unistd.h>

#include "fileexists.h"
#include "fixtures.h"

namespace {

using fixtures::TempDir;

TEST(FileExists, FilesCountDirectoriesDoNot) {
  TempDir dir;
  fixtures::WriteFile(dir / "hoja1.jpg", "x");
  fixtures::WriteFile(dir / ".oculta.TIF", "x");
  fixtures::MakeDir(dir / "hoja1.TIF");
  ASSERT_EQ(::symlink("hoja1.jpg", (dir / "enlace.png").c_str()), 0);
  ASSERT_EQ(::symlink("hoja1.TIF", (dir / "carpeta.png").c_str()), 0);
  const struct {
    const char* name;
    bool exists;
  } cases[] = {
      {"hoja1.jpg", true},  {"hoja1.JPG", true},   {"HOJA1.Jpg", true},  {".oculta.tif", true},
      {"hoja1.TIF", false}, {"hoja1.tif", false},  {"enlace.PNG", true}, {"carpeta.png", false},
      {"hoja1.jpe", false}, {"hoja1.jpgx", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::FileExists(dir / c.name), c.exists) << c.name;
  }
}

TEST(FileExists, FollowsAFolderAsItChanges) {
  TempDir dir;
  EXPECT_FALSE(qv::FileExists(dir / "A.TIF"));
  fixtures::WriteFile(dir / "a.tif", "x");
  EXPECT_TRUE(qv::FileExists(dir / "A.TIF"));
  ASSERT_EQ(::rename((dir / "a.tif").c_str(), (dir / "b.tif").c_str()), 0);
  EXPECT_FALSE(qv::FileExists(dir / "A.TIF"));
  EXPECT_TRUE(qv::FileExists(dir / "B.TIF"));
  ASSERT_EQ(::unlink((dir / "b.tif").c_str()), 0);
  EXPECT_FALSE(qv::FileExists(dir / "B.TIF"));
}

TEST(FileExists, FolderReplacedUnderTheSameName) {
  TempDir dir;
  fixtures::MakeDir(dir / "sub");
  fixtures::WriteFile(dir / "sub/x.png", "x");
  EXPECT_TRUE(qv::FileExists(dir / "sub/X.PNG"));
  ASSERT_EQ(::rename((dir / "sub").c_str(), (dir / "old").c_str()), 0);
  fixtures::MakeDir(dir / "sub");
  EXPECT_FALSE(qv::FileExists(dir / "sub/X.PNG"));
  fixtures::WriteFile(dir / "sub/X.png", "x");
  EXPECT_TRUE(qv::FileExists(dir / "sub/x.PNG"));
}

}  // namespace
