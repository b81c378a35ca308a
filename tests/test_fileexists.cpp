#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <cstdio>
#include <string>
#include <vector>

#include "core/fileexists.h"
#include "fixtures.h"

namespace {

using fixtures::TempDir;

TEST(FileExists, FilesCountDirectoriesDoNot) {
  TempDir dir;
  fixtures::WriteFile(dir / "hoja1.jpg", "x");
  fixtures::WriteFile(dir / ".oculta.TIF", "x");
  fixtures::MakeDir(dir / "hoja1.TIF");
#ifndef _WIN32
  ASSERT_EQ(::symlink("hoja1.jpg", (dir / "enlace.png").c_str()), 0);
  ASSERT_EQ(::symlink("hoja1.TIF", (dir / "carpeta.png").c_str()), 0);
#endif
  const struct {
    const char* name;
    bool exists;
  } cases[] = {
      {"hoja1.jpg", true},
      {"hoja1.JPG", true},
      {"HOJA1.Jpg", true},
      {".oculta.tif", true},
      {"hoja1.TIF", false},
      {"hoja1.tif", false},
      {"hoja1.jpe", false},
      {"hoja1.jpgx", false},
      {"", false},
#ifndef _WIN32
      // Links (on Windows only administrators make them).
      {"enlace.PNG", true},
      {"carpeta.png", false},
#endif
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

// The index never answers for a folder that its path no longer leads to.
TEST(FileExists, PathThatLeadsToAnotherFolderIsReadAgain) {
  TempDir dir;
  // A parent folder renamed, and the path made anew.
  fixtures::MakeDir(dir / "padre");
  fixtures::MakeDir(dir / "padre/mapas");
  fixtures::WriteFile(dir / "padre/mapas/hoja.png", "x");
  EXPECT_TRUE(qv::FileExists(dir / "padre/mapas/HOJA.PNG"));
  ASSERT_EQ(::rename((dir / "padre").c_str(), (dir / "viejo").c_str()), 0);
  fixtures::MakeDir(dir / "padre");
  fixtures::MakeDir(dir / "padre/mapas");
  EXPECT_FALSE(qv::FileExists(dir / "padre/mapas/HOJA.PNG"));
  fixtures::WriteFile(dir / "padre/mapas/hoja.jpg", "x");
  EXPECT_TRUE(qv::FileExists(dir / "padre/mapas/hoja.JPG"));

  fixtures::MakeDir(dir / "a");
  fixtures::MakeDir(dir / "b");
  fixtures::WriteFile(dir / "a/hoja.tif", "x");
  fixtures::WriteFile(dir / "b/hoja.ecw", "x");
#ifndef _WIN32
  // A folder reached through a link that is pointed elsewhere.
  ASSERT_EQ(::symlink("a", (dir / "enlace").c_str()), 0);
  EXPECT_TRUE(qv::FileExists(dir / "enlace/HOJA.TIF"));
  EXPECT_FALSE(qv::FileExists(dir / "enlace/HOJA.ECW"));
  ASSERT_EQ(::unlink((dir / "enlace").c_str()), 0);
  ASSERT_EQ(::symlink("b", (dir / "enlace").c_str()), 0);
  EXPECT_FALSE(qv::FileExists(dir / "enlace/HOJA.TIF"));
  EXPECT_TRUE(qv::FileExists(dir / "enlace/HOJA.ECW"));
#endif

  // The folder itself renamed away, and another one moved in under its name.
  fixtures::MakeDir(dir / "c");
  fixtures::WriteFile(dir / "c/hoja.gif", "x");
  EXPECT_TRUE(qv::FileExists(dir / "c/hoja.GIF"));
  ASSERT_EQ(::rename((dir / "c").c_str(), (dir / "c-viejo").c_str()), 0);
  ASSERT_EQ(::rename((dir / "b").c_str(), (dir / "c").c_str()), 0);
  EXPECT_FALSE(qv::FileExists(dir / "c/hoja.GIF"));
  EXPECT_TRUE(qv::FileExists(dir / "c/hoja.ECW"));
}

// Many lookups in one folder, with changes in between, as in a window that
// stays open: every change made before a lookup is seen.
TEST(FileExists, EveryChangeBeforeALookupIsSeen) {
  TempDir dir;
  for (int i = 0; i < 300; ++i) {
    const std::string name = dir / ("h" + std::to_string(i));
    EXPECT_FALSE(qv::FileExists(name + ".PNG")) << i;
    fixtures::WriteFile(name + ".png", "x");
    EXPECT_TRUE(qv::FileExists(name + ".PNG")) << i;
    ASSERT_EQ(::rename((name + ".png").c_str(), (name + ".Jpg").c_str()), 0);
    EXPECT_FALSE(qv::FileExists(name + ".PNG")) << i;
    EXPECT_TRUE(qv::FileExists(name + ".JPG")) << i;
    if (i % 2 == 0) {
      ASSERT_EQ(std::remove((name + ".Jpg").c_str()), 0);
      EXPECT_FALSE(qv::FileExists(name + ".JPG")) << i;
    }
  }
}

// A large folder whose names come and go by the thousand while it is
// followed, and names that stop being files: the index keeps up.
TEST(FileExists, ThousandsOfNamesComingAndGoing) {
  TempDir dir;
  const auto name = [&](const char* kind, int i) {
    return dir / ("hoja de la serie larga " + std::string(kind) + " " + std::to_string(i) + ".png");
  };
  constexpr int kNames = 3000;
  for (int i = 0; i < kNames; ++i) {
    fixtures::WriteFile(name("vieja", i), "x");
  }
  fixtures::WriteFile(dir / "carpeta.png", "x");
  fixtures::WriteFile(dir / "enlace.png", "x");
  fixtures::MakeDir(dir / "sub");
  EXPECT_TRUE(qv::FileExists(name("VIEJA", 0)));
  for (int i = 0; i < kNames; ++i) {
    if (i % 3 != 0) {
      ASSERT_EQ(std::remove(name("vieja", i).c_str()), 0);
    }
    fixtures::WriteFile(name("nueva", i), "x");
  }
  // Names the listing showed as files, now a folder and a link to one.
  ASSERT_EQ(std::remove((dir / "carpeta.png").c_str()), 0);
  fixtures::MakeDir(dir / "carpeta.png");
#ifndef _WIN32
  ASSERT_EQ(::symlink("sub", (dir / "otro").c_str()), 0);
  ASSERT_EQ(::rename((dir / "otro").c_str(), (dir / "enlace.png").c_str()), 0);
  EXPECT_FALSE(qv::FileExists(dir / "ENLACE.png"));
#endif
  EXPECT_FALSE(qv::FileExists(dir / "Carpeta.png"));
  for (int i = 0; i < kNames; ++i) {
    EXPECT_EQ(qv::FileExists(name("Vieja", i)), i % 3 == 0) << i;
    EXPECT_TRUE(qv::FileExists(name("NUEVA", i))) << i;
  }
}

#ifdef _WIN32
// NTFS holds one spelling of a name in a folder, and only Unicode names.
TEST(FilesNamedLike, TheOneSpellingAndNoFolders) {
  TempDir dir;
  for (const char* name : {"hoja.PNG", "otra.png", "Regi\xc3\xb3n.jpg"}) {
    fixtures::WriteFile(dir / name, "x");
  }
  fixtures::MakeDir(dir / "hoja.pNg.d");
  EXPECT_EQ(qv::FilesNamedLike(dir / "HOJA.png"), std::vector<std::string>{"hoja.PNG"});
  EXPECT_EQ(qv::FilesNamedLike(dir / "REGI\xc3\x93N.jpg"),
            std::vector<std::string>{"Regi\xc3\xb3n.jpg"});
  EXPECT_TRUE(qv::FilesNamedLike(dir / "hoja.pNg.d").empty());
  EXPECT_TRUE(qv::FilesNamedLike(dir / "nada.png").empty());
}

TEST(FilesNamedLike, EverySpellingSortedAndNoFolders) {
  GTEST_SKIP() << "Linux only: an NTFS folder holds one spelling of a name";
}
#else
TEST(FilesNamedLike, TheOneSpellingAndNoFolders) {
  GTEST_SKIP() << "Windows only: a Linux folder holds every spelling of a name";
}

TEST(FilesNamedLike, EverySpellingSortedAndNoFolders) {
  TempDir dir;
  for (const char* name : {"hoja.PNG", "Hoja.png", "hoja.png", "HOJA.Png", "otra.png",
                           "Regi\xc3\xb3n.jpg", "REGI\xc3\x93N.JPG", "regi\xf3n.jpg"}) {
    fixtures::WriteFile(dir / name, "x");
  }
  fixtures::MakeDir(dir / "hoja.pNg");
  EXPECT_EQ(qv::FilesNamedLike(dir / "hoja.png"),
            (std::vector<std::string>{"HOJA.Png", "Hoja.png", "hoja.PNG", "hoja.png"}));
  // Every letter of a UTF-8 name; only ASCII letters of a Latin-1 one.
  EXPECT_EQ(qv::FilesNamedLike(dir / "REGI\xc3\x93N.jpg"),
            (std::vector<std::string>{"REGI\xc3\x93N.JPG", "Regi\xc3\xb3n.jpg"}));
  EXPECT_EQ(qv::FilesNamedLike(dir / "REGI\xd3N.JPG"), std::vector<std::string>{});
  EXPECT_EQ(qv::FilesNamedLike(dir / "REGI\xf3N.JPG"), std::vector<std::string>{"regi\xf3n.jpg"});
  EXPECT_TRUE(qv::FilesNamedLike(dir / "nada.png").empty());
}

#endif

}  // namespace
