/*
 * Checks the listing of files and subfolders, the comparison of names with masks, the handling of
 * path text and the reading of drives. The listing tests fill a temporary folder with awkward
 * entries and compare the whole result, order included, while the mask, path and mount tests run
 * literal tables. The ListFiles tests share a fixture, because a successful listing leaves the
 * process's current directory in the listed folder. Where Windows and POSIX differ, the
 * preprocessor picks the expectations, and the two branches of a table may each close it with
 * their own loop.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "core/errors.h"
#include "core/listing.h"
#include "core/paths.h"
#include "fixtures.h"

namespace {

using fixtures::TempDir;
using Names = std::vector<std::string>;

// Puts the current directory back after a test that lists folders.
class ListingTest : public ::testing::Test {
 protected:
  // Runs before the test body, so this is the directory from before any listing.
  ListingTest() : saved_(qv::CurrentDirectory()) {}
  // Runs after the body's locals are gone, the temporary folder included. A non-fatal failure is
  // recorded because the fatal assertions of GoogleTest cannot be used in a destructor.
  ~ListingTest() override {
#ifdef _WIN32
    if (!::SetCurrentDirectoryA(saved_.c_str())) {
#else
    if (::chdir(saved_.c_str()) != 0) {
#endif
      ADD_FAILURE() << "cannot return to " << saved_;
    }
  }

 private:
  std::string saved_;
};

// A mask must cover the whole name, so "*.MAP" refuses "hoja1.map.bak", and its dot is literal, so
// it refuses "map". A question mark takes exactly one character: "hoja?.map" fits "hoja1.map" but
// neither "hoja10.map" nor "hoja.map".
TEST(MatchesMask, WildcardsIgnoringCase) {
  // Some rows hold special rules. "*.*" accepts a name without a dot, semicolons separate
  // alternative masks and the blanks around them are dropped, and an empty mask matches no name.
  // "abcb" against "a*b" needs the star to stretch: stopping at the first b would leave "cb" over.
  const struct {
    const char* name;
    const char* mask;
    bool matches;
  } cases[] = {
      {"hoja1.map", "*.MAP", true},
      {"HOJA1.MAP", "*.map", true},
      {"hoja1.Map", "*.MAP", true},
      {"hoja1.map.bak", "*.MAP", false},
      {"hoja1.mapx", "*.MAP", false},
      {"a.b.map", "*.MAP", true},
      {"map", "*.MAP", false},
      {".map", "*.MAP", true},
      {"hoja1.map", "hoja?.map", true},
      {"hoja10.map", "hoja?.map", false},
      {"hoja.map", "hoja?.map", false},
      {"x", "*", true},
      {"", "*", true},
      {"sin-punto", "*.*", true},
      {"abc", "a*b*c", true},
      {"aXbYc", "A*B*C", true},
      {"abcb", "a*b", true},
      {"acb", "a*bc", false},
      {"ÁRBOL.map", "árbol.map", false},  // only ASCII letters fold
      {"nota.txt", "*.map;*.txt", true},
      {"nota.txt", "*.map; *.TXT ", true},
      {"nota.doc", "*.map;*.txt", false},
      {"nota.doc", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::MatchesMask(c.name, c.mask), c.matches) << c.name << " / " << c.mask;
  }
}

// The underscore (0x5F) sorts before "a" (0x61) but after "Z" (0x5A), so its first place shows
// that letters are compared in lower case. "A.map" precedes "a.map" as the tie falls to the bytes,
// 0x41 before 0x61. The name with ñ comes last, which needs bytes above ASCII compared as
// unsigned.
TEST(ListsBefore, IgnoresCaseAndBreaksTiesByBytes) {
  Names names = {"b.map", "B.MAP", "a.map", "A.map", "_x.map", "ñ.map", "Z.map", "a1.map"};
  std::sort(names.begin(), names.end(), qv::ListsBefore);
  EXPECT_EQ(names,
            (Names{"_x.map", "A.map", "a.map", "a1.map", "B.MAP", "b.map", "Z.map", "ñ.map"}));
}

// The names differ in one respect at a time: letter case, a leading dot, a longer extension, write
// protection. Hidden names are left out even when they match the mask, and read-only files stay
// in.
TEST_F(ListingTest, FilesByTheFileListsRules) {
  TempDir dir;
  for (const char* name : {"hoja2.map", "HOJA1.MAP", "Hoja3.Map", ".oculta.map", "nota.txt",
                           "hoja1.map.bak", "sololectura.map", "notas.mapx"}) {
    fixtures::WriteFile(dir / name, "x");
  }
  ASSERT_EQ(::chmod((dir / "sololectura.map").c_str(), 0444), 0);
  // A folder whose name matches the mask must not be listed as a file.
  fixtures::MakeDir(dir / "carpeta.map");
#ifdef _WIN32
  // No links or FIFOs; "notas.mapx" is not listed although its 8.3 alias
  // (NOTAS~1.MAP) matches the mask.
  EXPECT_EQ(qv::ListFiles(dir.path(), "*.MAP"),
            (Names{"HOJA1.MAP", "hoja2.map", "Hoja3.Map", "sololectura.map"}));
  ::chmod((dir / "sololectura.map").c_str(), 0644);
#else
  // Link targets are relative, so they resolve from the folder that holds the link. Of these four
  // entries the link to a file alone is listed; the link to a folder, the dangling link and the
  // FIFO match by name but lead to no regular file.
  ASSERT_EQ(::symlink("hoja2.map", (dir / "enlace.map").c_str()), 0);
  ASSERT_EQ(::symlink("carpeta.map", (dir / "enlace-carpeta.map").c_str()), 0);
  ASSERT_EQ(::symlink("no-existe", (dir / "roto.map").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "tuberia.map").c_str(), 0644), 0);

  EXPECT_EQ(qv::ListFiles(dir.path(), "*.MAP"),
            (Names{"enlace.map", "HOJA1.MAP", "hoja2.map", "Hoja3.Map", "sololectura.map"}));
#endif
  // A successful listing moves the process into the listed folder and leaves it there. That is the
  // side effect the fixture undoes.
  EXPECT_EQ(qv::CurrentDirectory(), dir.path());
  EXPECT_EQ(qv::ListFiles(dir.path(), "*.txt"), (Names{"nota.txt"}));
}

TEST_F(ListingTest, NamesAreKeptAsBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are Unicode: a Latin-1 name cannot be made";
#endif
  TempDir dir;
  // The byte 0xF1 would open a four-byte sequence in UTF-8, and "o" cannot continue one. The
  // escape ends before the "o" because that is no hexadecimal digit. The listing must return the
  // same bytes, with no conversion or replacement character.
  const std::string latin1 = "mapa\xf1o.map";  // not UTF-8
  fixtures::WriteFile(dir / latin1, "x");
  EXPECT_EQ(qv::ListFiles(dir.path(), "*.map"), (Names{latin1}));
}

TEST_F(ListingTest, AFolderThatCannotBeEnteredRaisesAndKeepsTheCurrentDirectory) {
  TempDir dir;
  fixtures::WriteFile(dir / "fichero", "x");
  const std::string before = qv::CurrentDirectory();
  // A missing folder and a plain file given as a folder raise different codes. The initialisers
  // still use the outer temporary folder; the member of the same name is reached through the case.
  const struct {
    std::string dir;
    int code;
  } cases[] = {
      {dir / "no-existe", qv::winerr::kFileNotFound},
#ifdef _WIN32
      {dir / "fichero", 267},  // ERROR_DIRECTORY: the directory name is invalid
#else
      {dir / "fichero", qv::winerr::kPathNotFound},
#endif
  };
  // The failure after the call is reached when nothing was thrown. An exception of another type is
  // not caught here and fails the test by itself.
  for (const auto& c : cases) {
    try {
      qv::ListFiles(c.dir, "*.MAP");
      ADD_FAILURE() << c.dir << " was listed";
    } catch (const qv::EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.dir;
    }
    // Unlike a successful listing, a failed one must leave the current directory where it was, so
    // this is checked after each case.
    EXPECT_EQ(qv::CurrentDirectory(), before);
  }
}

// No match is an ordinary result, told apart from a folder that cannot be entered, which raises.
TEST_F(ListingTest, EmptyFolderGivesAnEmptyList) {
  TempDir dir;
  EXPECT_TRUE(qv::ListFiles(dir.path(), "*.MAP").empty());
}

// The order ignores case here too: "Este" stands between "atajo" and "norte", where a plain byte
// order would put its capital first.
TEST(ListSubdirectories, FoldersAndLinksToFoldersWithoutHiddenOnes) {
  TempDir dir;
  for (const char* name : {"norte", "Este", "sur", ".oculta"}) {
    fixtures::MakeDir(dir / name);
  }
  fixtures::WriteFile(dir / "fichero", "x");
#ifdef _WIN32
  // No links without an administrator.
  EXPECT_EQ(qv::ListSubdirectories(dir.path()), (Names{"Este", "norte", "sur"}));
  EXPECT_THROW(qv::ListSubdirectories(dir / "no-existe"), qv::EInOutError);
#else
  // A link to a folder is listed under its own name, "atajo", not its target's. The link to a file
  // is left out, so links are judged by what they lead to.
  ASSERT_EQ(::symlink("norte", (dir / "atajo").c_str()), 0);
  ASSERT_EQ(::symlink("fichero", (dir / "enlace-fichero").c_str()), 0);
  EXPECT_EQ(qv::ListSubdirectories(dir.path()), (Names{"atajo", "Este", "norte", "sur"}));
  EXPECT_THROW(qv::ListSubdirectories(dir / "no-existe"), qv::EInOutError);
#endif
}

// The entries a directory list shows above its subfolders: the root whole
// (a drive's, a network share's), then each folder down to the directory.
// Both rules run on both systems: they are path syntax only.
TEST(PathSteps, FromTheRootDownToTheFolder) {
  using Steps = std::vector<qv::PathStep>;
  // Each step pairs the text shown with the full path it leads to, so "norte" goes with
  // "/mapas/norte". For a network share, server and share together form the root step, which gains
  // a closing separator even when the input has none.
  const struct {
    qv::PathStyle style;
    const char* dir;
    Steps steps;
  } cases[] = {
      {qv::PathStyle::Posix, "/", {{"/", "/"}}},
      {qv::PathStyle::Posix,
       "/mapas/norte",
       {{"/", "/"}, {"mapas", "/mapas"}, {"norte", "/mapas/norte"}}},
      {qv::PathStyle::Posix, "/Región", {{"/", "/"}, {"Región", "/Región"}}},
      {qv::PathStyle::Windows, "C:\\", {{"C:\\", "C:\\"}}},
      {qv::PathStyle::Windows,
       "D:\\GPS\\mapas",
       {{"D:\\", "D:\\"}, {"GPS", "D:\\GPS"}, {"mapas", "D:\\GPS\\mapas"}}},
      {qv::PathStyle::Windows,
       "\\\\servidor\\mapas",
       {{"\\\\servidor\\mapas\\", "\\\\servidor\\mapas\\"}}},
      {qv::PathStyle::Windows,
       "\\\\servidor\\mapas\\norte",
       {{"\\\\servidor\\mapas\\", "\\\\servidor\\mapas\\"},
        {"norte", "\\\\servidor\\mapas\\norte"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::PathSteps(c.dir, c.style), c.steps) << c.dir;
  }
}

TEST(NormalDirectory, SystemForm) {
  // The test creates none of these folders. The rows cover closing and doubled separators, "." and
  // ".." parts, and a ".." above the root, which stays at the root. Letter case is kept as given.
  const struct {
    const char* path;
    const char* normal;
  } cases[] = {
#ifdef _WIN32
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:\\mapas\\", "C:\\mapas"},
      {"C:\\mapas\\\\norte", "C:\\mapas\\norte"},
      {"C:/mapas/./norte/.", "C:\\mapas\\norte"},
      {"C:\\mapas\\norte\\..", "C:\\mapas"},
      {"C:\\..", "C:\\"},
      {"C:\\MAPAS", "C:\\MAPAS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::NormalDirectory(c.path), c.normal) << c.path;
  }
  // The root keeps its one separator: no doubled one before a map's name.
  EXPECT_EQ(qv::JoinPath("C:\\", "mapas"), "C:\\mapas");
  EXPECT_EQ(qv::JoinPath("C:\\mapas", "hoja1.map"), "C:\\mapas\\hoja1.map");
#else
      {"/", "/"},
      {"//", "/"},
      {"/mapas/", "/mapas"},
      {"/mapas//norte", "/mapas/norte"},
      {"/mapas/./norte/.", "/mapas/norte"},
      {"/mapas/norte/..", "/mapas"},
      {"/..", "/"},
      {"/MAPAS", "/MAPAS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::NormalDirectory(c.path), c.normal) << c.path;
  }
  // The root already ends in a separator, so none is added; "/mapas" has none and gets one.
  EXPECT_EQ(qv::JoinPath("/", "mapas"), "/mapas");
  EXPECT_EQ(qv::JoinPath("/mapas", "hoja1.map"), "/mapas/hoja1.map");
#endif
}

TEST(Drives, FromMountInfo) {
#ifdef _WIN32
  GTEST_SKIP() << "mount tables are Linux's";
#else
  // In each line the fifth field is the mount point and the file system's type follows the lone
  // dash. The \040 is the mount table's octal escape for a space. The last line does not have this
  // form and must be passed over without spoiling the rest.
  const char* mountinfo =
      "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
      "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
      "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw\n"
      "31 22 0:28 / /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw\n"
      "40 27 8:3 / /mnt/datos rw,relatime shared:5 - ext4 /dev/sda3 rw\n"
      "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "41 27 8:2 /@home /home rw,relatime shared:2 - btrfs /dev/sda2 rw\n"
      "42 27 0:40 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "43 42 0:41 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
      "44 27 8:17 / /media/ana/MI\\040USB rw shared:9 - vfat /dev/sdb1 rw\n"
      "45 27 8:33 / /run/media/ana/DISCO rw - exfat /dev/sdc1 rw\n"
      "46 27 7:1 / /snap/core/123 ro - squashfs /dev/loop1 ro\n"
      "47 27 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
      "48 27 0:50 / /tmp rw - tmpfs tmpfs rw\n"
      "49 41 0:51 / /home/ana/.cache/doc rw - fuse.portal portal rw\n"
      "50 27 8:3 / /mnt/datos rw,relatime shared:5 - ext4 /dev/sda3 rw\n"
      "51 27 254:0 /x /etc/hosts rw - ext4 /dev/vda rw\n"
      "a line that is no mount\n";
  // The kernel's file systems, the tmpfs and fuse mounts, the snap image, /boot/efi and the mount
  // on /etc/hosts are dropped. /mnt/datos appears twice in the input but once here, and the result
  // is sorted although "/" came sixth. The flag is true for the mounts under /media and
  // /run/media.
  EXPECT_EQ(qv::ParseMountInfo(mountinfo), (std::vector<qv::Drive>{
                                               {"/", false},
                                               {"/home", false},
                                               {"/media/ana/MI USB", true},
                                               {"/mnt/datos", false},
                                               {"/run/media/ana/DISCO", true},
                                           }));
  // With no mounts at all the root is still offered, so the list is not empty.
  EXPECT_EQ(qv::ParseMountInfo(""), (std::vector<qv::Drive>{{"/", false}}));
  // The real mounts vary from machine to machine, so just the first entry is fixed. The emptiness
  // check must be fatal, since front() on an empty vector is undefined.
  const auto here = qv::ListDrives();
  ASSERT_FALSE(here.empty());
  EXPECT_EQ(here.front().root, "/");
#endif
}

#ifdef _WIN32
// A root is exactly a letter, a colon and a backslash, three characters.
TEST(Drives, TheDriveLettersOfThisSystem) {
  const auto here = qv::ListDrives();
  ASSERT_FALSE(here.empty());
  bool haveC = false;
  for (const auto& d : here) {
    ASSERT_EQ(d.root.size(), 3u) << d.root;
    EXPECT_EQ(d.root.substr(1), ":\\") << d.root;
    haveC = haveC || d.root == "C:\\";
  }
  EXPECT_TRUE(haveC);
}

// The drive letter is compared without regard to case, and the answer is spelt as in the list:
// "c:\mapas" gives "C:\". A letter that is not in the list gives null.
TEST(Drives, DriveOfAPath) {
  const std::vector<qv::Drive> drives = {{"C:\\", false}, {"D:\\", false}, {"E:\\", true}};
  const struct {
    const char* path;
    const char* drive;
  } cases[] = {
      {"C:\\", "C:\\"},
      {"c:\\mapas", "C:\\"},
      {"D:\\mapas\\norte", "D:\\"},
      {"e:\\", "E:\\"},
  };
  for (const auto& c : cases) {
    const qv::Drive* d = qv::DriveOf(c.path, drives);
    ASSERT_NE(d, nullptr) << c.path;
    EXPECT_EQ(d->root, c.drive) << c.path;
  }
  EXPECT_EQ(qv::DriveOf("F:\\x", drives), nullptr);
}
#else
// Keeps the test's name on this system too, reported as skipped.
TEST(Drives, TheDriveLettersOfThisSystem) {
  GTEST_SKIP() << "Windows only: drive letters";
}

// The longest root that covers the path wins: "/home/ana" lies under both "/" and "/home" and
// belongs to "/home". Roots match by whole components, so "/homework" falls back to "/", and so
// does "/media", which is above "/media/usb".
TEST(Drives, DriveOfAPath) {
  const std::vector<qv::Drive> drives = {{"/", false}, {"/home", false}, {"/media/usb", true}};
  const struct {
    const char* path;
    const char* drive;
  } cases[] = {
      {"/", "/"},
      {"/etc", "/"},
      {"/home", "/home"},
      {"/home/ana", "/home"},
      {"/homework", "/"},
      {"/media", "/"},
      {"/media/usb/x", "/media/usb"},
  };
  for (const auto& c : cases) {
    const qv::Drive* d = qv::DriveOf(c.path, drives);
    ASSERT_NE(d, nullptr) << c.path;
    EXPECT_EQ(d->root, c.drive) << c.path;
  }
  // Without "/" in the list there is no fallback, and a path outside the listed roots gives null.
  EXPECT_EQ(qv::DriveOf("/x", {{"/home", false}}), nullptr);
}
#endif

}  // namespace
