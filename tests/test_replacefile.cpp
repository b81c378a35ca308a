#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>
#else
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <csignal>
#include <cstdio>
#include <functional>

#include "core/errors.h"
#include "core/listing.h"
#include "core/replacefile.h"
#include "core/replacemany.h"
#include "core/replacetemp.h"
#include "core/textfile.h"
#include "fixtures.h"
#include "relabel.h"
#ifndef _WIN32
#include "testusers.h"
#endif

namespace {

using fixtures::ListDir;
using fixtures::ReadFile;
using fixtures::TempDir;
using fixtures::WriteFile;

#ifndef _WIN32
// A child process, so that limits and identities set there do not reach the
// test runner.
using testusers::InChild;
#endif

// The message of the error RelabelMap raises, or "" when it succeeds.
std::string RelabelError(const std::string& path) {
  std::vector<std::string> lines;
  try {
    RelabelMap(path, kExtensionesImagen, lines);
  } catch (const qv::Exception& e) {
    return e.Message();
  }
  return "";
}

[[maybe_unused]] std::string BigMap() {
  std::string map = fixtures::SampleMap();
  while (map.size() < 20000) {
    map +=
        "Point99,xy,    ,    ,in, deg,    ,        ,N,    ,        ,E, grid,   ,           ,\r\n";
  }
  return map;
}

TEST(ReplaceFile, FullDiskKeepsTheOldBytesAndNoTempFile) {
#ifdef _WIN32
  GTEST_SKIP() << "file-size limits (rlimits) are POSIX";
#else
  TempDir dir;
  const std::string map = BigMap();
  WriteFile(dir / "lleno.map", map);
  const int status = InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return RelabelError(dir / "lleno.map") == "I/O error 112" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(dir / "lleno.map"), map);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"lleno.map"});
#endif
}

TEST(ReplaceFile, KeepsPermissionBitsAndOwner) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits and owners";
#else
  TempDir dir;
  WriteFile(dir / "m.map", "c\r\nx\r\ny\r\n");
  ASSERT_EQ(::chmod((dir / "m.map").c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "m.map").c_str(), 12345, 23456), 0);
  }
  EXPECT_EQ(RelabelError(dir / "m.map"), "");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "m.map").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
  }
  EXPECT_EQ(ReadFile(dir / "m.map"), "c\r\nm.TIF\r\nm.TIF\r\n");
#endif
}

TEST(ReplaceFile, SymbolicLinkIsKeptAndItsTargetRewritten) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need administrators on Windows";
#else
  TempDir dir;
  fixtures::MakeDir(dir / "real");
  WriteFile(dir / "real/destino.map", "c\r\nx\r\ny\r\n");
  ASSERT_EQ(::symlink("real/destino.map", (dir / "enlace.map").c_str()), 0);
  EXPECT_EQ(RelabelError(dir / "enlace.map"), "");
  // The name comes from the link, as the file list shows it.
  EXPECT_EQ(ReadFile(dir / "real/destino.map"), "c\r\nenlace.TIF\r\nenlace.TIF\r\n");
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "enlace.map").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ListDir(dir / "real"), std::vector<std::string>{"destino.map"});
#endif
}

TEST(ReplaceFile, DanglingLinkIsFileNotFound) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need administrators on Windows";
#else
  TempDir dir;
  ASSERT_EQ(::symlink("nada.map", (dir / "roto.map").c_str()), 0);
  EXPECT_EQ(RelabelError(dir / "roto.map"), "File not found");
#endif
}

TEST(ReplaceFile, HardLinkedNamesKeepTheOldBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "hard links: ReplaceFileW keeps one file identity";
#else
  TempDir dir;
  WriteFile(dir / "m.map", "c\r\nx\r\ny\r\n");
  ASSERT_EQ(::link((dir / "m.map").c_str(), (dir / "copia.txt").c_str()), 0);
  EXPECT_EQ(RelabelError(dir / "m.map"), "");
  EXPECT_EQ(ReadFile(dir / "m.map"), "c\r\nm.TIF\r\nm.TIF\r\n");
  EXPECT_EQ(ReadFile(dir / "copia.txt"), "c\r\nx\r\ny\r\n");
#endif
}

#ifndef _WIN32
// A folder that refuses new files: as an ordinary user, a folder without write
// permission. Root is not refused by permissions, so the child drops to nobody.
// The journal of the in-place writes goes to a state folder of the user's.
int AsUserInLockedFolder(const TempDir& dir, const std::function<int()>& body) {
  const TempDir state;
  return InChild([&] {
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr) {
        return 77;
      }
      ::chown(state.path().c_str(), nobody->pw_uid, nobody->pw_gid);
      ::chown(dir.path().c_str(), nobody->pw_uid, nobody->pw_gid);
      for (const auto& n : ListDir(dir.path())) {
        ::chown((dir / n).c_str(), nobody->pw_uid, nobody->pw_gid);
      }
      if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
        return 78;
      }
    }
    ::chmod(dir.path().c_str(), 0555);
    return body();
  });
}
#endif

// A folder that gives new files its own group (set-group-ID): a map of the
// runner's group is still replaced by a rename, its group given back, not
// written in place.
TEST(ReplaceFile, AFolderThatGivesNewFilesItsGroupStillReplacesByRename) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX groups";
#else
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give the folder another group";
  }
  TempDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), static_cast<uid_t>(-1), 23456), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 02775), 0);
  WriteFile(dir / "m.map", "viejo\r\n");
  ASSERT_EQ(::chown((dir / "m.map").c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
  struct stat before {};
  ASSERT_EQ(::stat((dir / "m.map").c_str(), &before), 0);
  qv::ReplaceFile(dir / "m.map", "nuevo\r\n");
  struct stat after {};
  ASSERT_EQ(::stat((dir / "m.map").c_str(), &after), 0);
  EXPECT_EQ(after.st_gid, ::getegid());
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
  EXPECT_EQ(ReadFile(dir / "m.map"), "nuevo\r\n");
#endif
}

TEST(ReplaceFile, LockedFolderIsWrittenInPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "no in-place writes on Windows (ReplaceFileW renames over any file)";
#else
  TempDir dir;
  WriteFile(dir / "m.map", "c\r\nx\r\ny\r\nresto de la cabecera\r\n");
  const int status =
      AsUserInLockedFolder(dir, [&] { return RelabelError(dir / "m.map") == "" ? 0 : 1; });
  ASSERT_NE(status, 77) << "no user nobody";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(dir / "m.map"), "c\r\nm.TIF\r\nm.TIF\r\nresto de la cabecera\r\n");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"m.map"});
#endif
}

TEST(ReplaceFile, LockedFolderAndFullDiskRestoresTheOldBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "file-size limits (rlimits) are POSIX";
#else
  TempDir dir;
  // Short old name lines, a long map name: the new contents outgrow the
  // limit while the old ones fit in it.
  const std::string name(200, 'n');
  const std::string map = "c\r\nx\r\ny\r\n" + std::string(3900, 'd') + "\r\n";
  WriteFile(dir / (name + ".map"), map);
  const int status = AsUserInLockedFolder(dir, [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return RelabelError(dir / (name + ".map")) == "I/O error 112" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(dir / (name + ".map")), map);
#endif
}

TEST(ReplaceFile, CreatesAMissingFileWhenAllowed) {
  TempDir dir;
  qv::ReplaceOptions options;
  options.mustExist = false;
  qv::ReplaceFile(dir / "nuevo.ini", "[a]\r\n", options);
  EXPECT_EQ(ReadFile(dir / "nuevo.ini"), "[a]\r\n");
  EXPECT_THROW(qv::ReplaceFile(dir / "otro.ini", "x"), qv::EInOutError);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"nuevo.ini"});
}

TEST(ReplaceFile, TempNamesAreHiddenAndNeverMaps) {
  EXPECT_TRUE(qv::IsReplaceTempName(".quelvar-AbC123.tmp"));
  EXPECT_FALSE(qv::IsReplaceTempName("hoja.map"));
}

#ifdef _WIN32
using fixtures::Wide;

// The two ways a map is replaced: by ReplaceFile, and as the batch engine
// does it, staged on the handle it was read through and then committed.
const struct {
  const char* name;
  void (*replace)(const std::string& path, const std::string& contents);
} kWaysToReplace[] = {
    {"ReplaceFile",
     [](const std::string& path, const std::string& contents) { qv::ReplaceFile(path, contents); }},
    {"staged",
     [](const std::string& path, const std::string& contents) {
       qv::TextFile f;
       f.Reset(path, true);
       qv::StagedReplacement s = qv::StagedReplacement::Stage(path, f, contents);
       s.Commit(contents, f.Original());
     }},
};

// The read-only attribute refuses the map, whatever a rename over it would
// do, and the map keeps its bytes and its attribute.
TEST(ReplaceFileOnWindows, TheReadOnlyAttributeRefusesTheMap) {
  TempDir dir;
  WriteFile(dir / "ro.map", "c\r\nx\r\ny\r\n");
  ASSERT_TRUE(::SetFileAttributesW(Wide(dir / "ro.map").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(RelabelError(dir / "ro.map"), "File access denied");
  EXPECT_EQ(ReadFile(dir / "ro.map"), "c\r\nx\r\ny\r\n");
  EXPECT_NE(::GetFileAttributesW(Wide(dir / "ro.map").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"ro.map"});
  ::SetFileAttributesW(Wide(dir / "ro.map").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A map that another program holds open without sharing is a sharing
// violation, and is left as it was.
TEST(ReplaceFileOnWindows, AMapHeldOpenElsewhereIsIoError32) {
  TempDir dir;
  WriteFile(dir / "m.map", "c\r\nx\r\ny\r\n");
  const HANDLE held = ::CreateFileW(Wide(dir / "m.map").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RelabelError(dir / "m.map"), "I/O error 32");
  ::CloseHandle(held);
  EXPECT_EQ(ReadFile(dir / "m.map"), "c\r\nx\r\ny\r\n");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"m.map"});
}

// The map keeps its attributes: the hidden one of the temporary file never
// reaches it (a hidden map would drop out of the next listing), and one the
// user set stays.
TEST(ReplaceFileOnWindows, TheMapKeepsItsOwnAttributes) {
  TempDir dir;
  const struct {
    const char* name;
    DWORD attributes;
  } cases[] = {
      {"normal.map", FILE_ATTRIBUTE_NORMAL},
      {"archivo.map", FILE_ATTRIBUTE_ARCHIVE},
      {"oculto.map", FILE_ATTRIBUTE_HIDDEN},
  };
  for (const auto& way : kWaysToReplace) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ", " + c.name);
      WriteFile(dir / c.name, "c\r\nx\r\ny\r\n");
      ASSERT_TRUE(::SetFileAttributesW(Wide(dir / c.name).c_str(), c.attributes));
      way.replace(dir / c.name, "nuevo\r\n");
      EXPECT_EQ(ReadFile(dir / c.name), "nuevo\r\n");
      const DWORD now = ::GetFileAttributesW(Wide(dir / c.name).c_str());
      // (Windows marks every changed file for the backup: the archive bit.)
      EXPECT_EQ(now & FILE_ATTRIBUTE_HIDDEN, c.attributes & FILE_ATTRIBUTE_HIDDEN);
    }
  }
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"archivo.map", "normal.map", "oculto.map"}));
}

// What a rename would not carry over by itself: the map's own access list
// (here a protected one, inherited from nowhere), its creation time and its
// alternate data streams (the zone of a downloaded map).
TEST(ReplaceFileOnWindows, TheMapKeepsItsAccessListCreationTimeAndStreams) {
  TempDir dir;
  const std::wstring map = Wide(dir / "descargado.map");
  WriteFile(dir / "descargado.map", "c\r\nx\r\ny\r\n");
  PSECURITY_DESCRIPTOR wanted = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;WD)(A;;FR;;;BU)", SDDL_REVISION_1, &wanted, nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(wanted, &present, &acl, &defaulted));
  ASSERT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(map.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, acl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  ::LocalFree(wanted);
  const auto accessList = [&] {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    EXPECT_EQ(::GetNamedSecurityInfoW(map.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    wchar_t* text = nullptr;
    EXPECT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    const std::wstring out = text != nullptr ? text : L"";
    ::LocalFree(text);
    ::LocalFree(sd);
    return out;
  };
  const std::wstring before = accessList();
  const auto creationTime = [&] {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(::GetFileAttributesExW(map.c_str(), GetFileExInfoStandard, &data));
    return (static_cast<unsigned long long>(data.ftCreationTime.dwHighDateTime) << 32) |
           data.ftCreationTime.dwLowDateTime;
  };
  const FILETIME created{0x12345678, 0x01d00000};  // in 2015
  {
    const HANDLE h = ::CreateFileW(map.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(::SetFileTime(h, &created, nullptr, nullptr));
    ::CloseHandle(h);
  }
  // Not every file system keeps creation times (Wine's files on Linux do
  // not), nor streams.
  const bool keepsCreation = creationTime() == 0x01d0000012345678ULL;
  DWORD flags = 0;
  ASSERT_TRUE(::GetVolumeInformationW(Wide(qv::JoinPath(dir.path(), "")).substr(0, 3).c_str(),
                                      nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
  const bool streams = (flags & FILE_NAMED_STREAMS) != 0;
  const std::string zone = "[ZoneTransfer]\r\nZoneId=3\r\n";
  if (streams) {
    WriteFile(dir / "descargado.map:Zone.Identifier", zone);
  }

  // One way after the other: what the first kept, the second keeps too.
  for (const auto& way : kWaysToReplace) {
    SCOPED_TRACE(way.name);
    way.replace(dir / "descargado.map", std::string("nuevo ") + way.name + "\r\n");
    EXPECT_EQ(ReadFile(dir / "descargado.map"), std::string("nuevo ") + way.name + "\r\n");
    EXPECT_EQ(accessList(), before);
    if (before.find(L"D:P") == std::wstring::npos) {
      // Wine keeps a file's access list as its Unix permission bits.
      RecordProperty("access_list", "kept as this file system's permission bits");
    }
    if (keepsCreation) {
      EXPECT_EQ(creationTime(), 0x01d0000012345678ULL);
    } else {
      RecordProperty("creation_time", "this file system keeps no creation times");
    }
    if (streams) {
      EXPECT_EQ(ReadFile(dir / "descargado.map:Zone.Identifier"), zone);
    } else {
      RecordProperty("streams", "this file system keeps no alternate data streams");
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"descargado.map"});
  }
}

// The new bytes go to disk exactly: no CR added before an LF, no end at a
// Ctrl-Z (text mode would do both).
TEST(ReplaceFileOnWindows, BytesAreWrittenAndReadInBinaryMode) {
  TempDir dir;
  const std::string bytes = std::string("a\nb\r\n\x1a tras el Ctrl-Z\n", 22);
  qv::ReplaceFile(dir / "b.txt", bytes,
                  qv::ReplaceOptions{false, 0666, std::nullopt, std::nullopt});
  EXPECT_EQ(ReadFile(dir / "b.txt"), bytes);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"b.txt"});
}
#else
TEST(ReplaceFileOnWindows, TheReadOnlyAttributeRefusesTheMap) {
  GTEST_SKIP() << "Windows only: the read-only attribute";
}

TEST(ReplaceFileOnWindows, AMapHeldOpenElsewhereIsIoError32) {
  GTEST_SKIP() << "Windows only: files held open without sharing";
}

TEST(ReplaceFileOnWindows, TheMapKeepsItsOwnAttributes) {
  GTEST_SKIP() << "Windows only: file attributes (hidden, archive)";
}

TEST(ReplaceFileOnWindows, TheMapKeepsItsAccessListCreationTimeAndStreams) {
  GTEST_SKIP() << "Windows only: access lists, creation times and alternate data streams";
}

TEST(ReplaceFileOnWindows, BytesAreWrittenAndReadInBinaryMode) {
  GTEST_SKIP() << "Windows only: text and binary modes of the C runtime";
}
#endif

}  // namespace
