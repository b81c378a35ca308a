// What a relabelled map keeps, and what happens when a rewrite is cut off:
// only regular files are opened, links in shared folders, the owner, group,
// ACL and extended attributes of other users' maps, the journal of in-place
// writes, leftover temporary files and file-size limits. On Windows, where
// maps are never written in place and there are no FIFOs, links others plant
// or POSIX owners, what is left is the folder, the journal's folder and the
// leftovers.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif
#include <csignal>
#include <filesystem>

#include "core/errors.h"
#include "core/journal.h"
#include "core/listing.h"
#include "core/replacefile.h"
#include "core/replacetemp.h"
#include "core/startup.h"
#include "fixtures.h"
#include "motor.h"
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
using testusers::SharedDir;
using testusers::Shell;
using testusers::ShellQuoted;
#endif

const char kMap[] =
    "OziExplorer Map Data File Version 2.2\r\n"
    "Un titulo viejo bastante largo\r\n"
    "D:\\Mapas viejos\\imagen de la sierra.ozf2\r\n"
    "1 ,Map Code,\r\n";

std::string Relabelled(const std::string& name) {
  return "OziExplorer Map Data File Version 2.2\r\n" + name + "\r\n" + name +
         "\r\n1 ,Map Code,\r\n";
}

// The message of the error RelabelMap raises ("" when it succeeds), and
// whether it was a skip.
struct Outcome {
  std::string message;
  bool skipped = false;
};
#ifdef QUELVAR_DURABLE_THROUGH_ENGINE
// The same suite once more, every map relabelled by the batch engine.
Outcome Relabel(const std::string& path) {
  Outcome o;
  MotorLote motor;
  motor.extensiones = kExtensionesImagen;
  motor.alTerminar = [&](std::size_t, const StepResult& r, std::string_view) {
    if (r.outcome == StepResult::Outcome::Skipped) {
      o = {r.message, true};
    } else if (r.outcome == StepResult::Outcome::Failed) {
      try {
        std::rethrow_exception(r.error);
      } catch (const qv::Exception& e) {
        o = {e.Message(), false};
      }
    }
  };
  if (EjecutaMotor({path}, motor) != 1) {
    ADD_FAILURE() << path << " not handled";
  }
  return o;
}
#else
Outcome Relabel(const std::string& path) {
  std::vector<std::string> lines;
  try {
    RelabelMap(path, kExtensionesImagen, lines);
  } catch (const qv::ESkipped& e) {
    return {e.Message(), true};
  } catch (const qv::Exception& e) {
    return {e.Message(), false};
  }
  return {};
}
#endif

#ifdef _WIN32
using fixtures::Wide;
#else
struct stat Stat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << "lstat " << path;
  }
  return st;
}

// What the journal in the state folder `state` holds.
std::vector<std::string> JournalLeft(const SharedDir& state) {
  std::error_code ec;
  if (!std::filesystem::exists(state / "quelvar", ec)) {
    return {};
  }
  return ListDir(state / "quelvar");
}

// Ends the test program if a call blocks, instead of hanging the suite.
class HangGuard {
 public:
  explicit HangGuard(unsigned seconds) { ::alarm(seconds); }
  ~HangGuard() { ::alarm(0); }
};

// A journal folder of the test's own.
class StateHome {
 public:
  StateHome() : env_("XDG_STATE_HOME", dir_.path()) {}
  std::string Folder() const { return dir_ / "quelvar"; }
  std::vector<std::string> Entries() const {
    std::error_code ec;
    if (!std::filesystem::exists(Folder(), ec)) {
      return {};
    }
    return ListDir(Folder());
  }

 private:
  TempDir dir_;
  fixtures::ScopedEnv env_;
};
#endif

// ---------------------------------------------------------------------------
// Only regular files

// The file at `path`, which is `what` ("una carpeta"), is left alone by the
// relabelling and by ReplaceFile, with the same message.
void ExpectSkippedAs(const std::string& path, const char* what) {
  const std::string want =
      "El fichero " + path + " no es un fichero normal (es " + what + "); no se ha modificado";
  const Outcome o = Relabel(path);
  EXPECT_TRUE(o.skipped);
  EXPECT_EQ(o.message, want);
  try {
    qv::ReplaceFile(path, "x\r\n");
    ADD_FAILURE() << "replaced";
  } catch (const qv::ESkipped& e) {
    EXPECT_EQ(e.Message(), want);
  }
}

TEST(OnlyRegularFiles, AnythingElseIsSkippedByNameWithoutBlocking) {
#ifdef _WIN32
  // No FIFOs nor sockets in Windows folders: a folder, and a device that a
  // name in any folder stands for.
  TempDir dir;
  fixtures::MakeDir(dir / "carpeta.map");
  const struct {
    const char* name;
    const char* what;
  } cases[] = {
      {"carpeta.map", "una carpeta"},
      {"NUL", "un dispositivo de caracteres"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    ExpectSkippedAs(path, c.what);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "carpeta.map"));
  EXPECT_EQ(ListDir(dir / "carpeta.map"), std::vector<std::string>{});
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"carpeta.map"});
#else
  TempDir dir;
  const HangGuard guard(20);
  ASSERT_EQ(::mkfifo((dir / "fifo.map").c_str(), 0666), 0);
  fixtures::MakeDir(dir / "carpeta.map");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir / "socket.map";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  sockPath.copy(addr.sun_path, sockPath.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod((dir / "nulo.map").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  const struct {
    const char* name;
    const char* what;
  } cases[] = {
      {"fifo.map", "una FIFO"},
      {"carpeta.map", "una carpeta"},
      {"socket.map", "un socket"},
      {"nulo.map", "un dispositivo de caracteres"},
  };
  for (const auto& c : cases) {
    if (!root && std::string(c.name) == "nulo.map") {
      continue;  // only root makes device nodes
    }
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    ExpectSkippedAs(path, c.what);
    EXPECT_FALSE(S_ISREG(Stat(path).st_mode));
  }
  ::close(sock);
  // Nothing was left beside them.
  for (const auto& name : ListDir(dir.path())) {
    EXPECT_FALSE(qv::IsReplaceTempName(name)) << name;
  }
#endif
}

TEST(OnlyRegularFiles, AFifoSwappedInAfterTheListingIsSkippedAndTheNextMapDone) {
#ifdef _WIN32
  // No FIFOs on Windows: a folder takes the listed map's place.
  TempDir dir;
  WriteFile(dir / "a.map", kMap);
  WriteFile(dir / "b.map", kMap);
  const fixtures::WorkingDir keep(dir.path());
  const auto listed = qv::ListFiles(dir.path(), "*.MAP");
  ASSERT_EQ(listed, (std::vector<std::string>{"a.map", "b.map"}));
  ASSERT_TRUE(std::filesystem::remove(dir / "a.map"));
  fixtures::MakeDir(dir / "a.map");
  EXPECT_TRUE(Relabel(dir / "a.map").skipped);
  EXPECT_EQ(Relabel(dir / "b.map").message, "");
  EXPECT_EQ(ReadFile(dir / "b.map"), Relabelled("b.TIF"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a.map"));
#else
  TempDir dir;
  const HangGuard guard(20);
  WriteFile(dir / "a.map", kMap);
  WriteFile(dir / "b.map", kMap);
  const fixtures::WorkingDir keep(dir.path());
  const auto listed = qv::ListFiles(dir.path(), "*.MAP");
  ASSERT_EQ(listed, (std::vector<std::string>{"a.map", "b.map"}));
  ASSERT_EQ(::unlink((dir / "a.map").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "a.map").c_str(), 0666), 0);
  EXPECT_TRUE(Relabel(dir / "a.map").skipped);
  EXPECT_EQ(Relabel(dir / "b.map").message, "");
  EXPECT_EQ(ReadFile(dir / "b.map"), Relabelled("b.TIF"));
  EXPECT_TRUE(S_ISFIFO(Stat(dir / "a.map").st_mode));
#endif
}

// ---------------------------------------------------------------------------
// Links in folders that others can write (as root, who would follow any)

TEST(Links, OnlyThoseTheSystemWouldProtectAreRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: Windows links are made by administrators, none planted by others";
#else
  if (const std::string why = testusers::Unavailable(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const testusers::User qva = testusers::Qva();
  const struct {
    const char* name;
    mode_t folderMode;
    bool linkByQva;
    bool targetByQva;
    bool followed;
  } cases[] = {
      {"planted in a world-writable folder", 01777, true, false, false},
      {"planted in a group-writable folder", 0775, true, false, false},
      {"to its owner's own file", 01777, true, true, true},
      {"root's own link", 01777, false, false, true},
      {"in a folder only its owner writes", 0755, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedDir dir;
    fixtures::MakeDir(dir / "publica");
    fixtures::MakeDir(dir / "privada");
    WriteFile(dir / "privada/destino.txt", kMap);
    if (c.targetByQva) {
      ASSERT_EQ(::chown((dir / "privada/destino.txt").c_str(), qva.uid, qva.gid), 0);
    }
    const std::string link = dir / "publica/x.map";
    ASSERT_EQ(::symlink((dir / "privada/destino.txt").c_str(), link.c_str()), 0);
    if (c.linkByQva) {
      ASSERT_EQ(::lchown(link.c_str(), qva.uid, qva.gid), 0);
    }
    ASSERT_EQ(::chmod((dir / "publica").c_str(), c.folderMode), 0);
    const Outcome o = Relabel(link);
    if (c.followed) {
      EXPECT_EQ(o.message, "");
      EXPECT_EQ(ReadFile(dir / "privada/destino.txt"), Relabelled("x.TIF"));
    } else {
      EXPECT_TRUE(o.skipped);
      EXPECT_EQ(o.message, "El fichero " + link +
                               " es un enlace simbólico de otro usuario en una carpeta en la que "
                               "pueden escribir otros; no se ha seguido ni modificado");
      EXPECT_EQ(ReadFile(dir / "privada/destino.txt"), kMap);
      try {
        qv::ReplaceFile(link, "x");
        ADD_FAILURE() << "replaced";
      } catch (const qv::ESkipped&) {
      }
      EXPECT_EQ(ReadFile(dir / "privada/destino.txt"), kMap);
    }
    EXPECT_TRUE(S_ISLNK(Stat(link).st_mode));
  }
#endif
}

// ---------------------------------------------------------------------------
// Other users' maps: owner, group, ACL, extended attributes

#ifndef _WIN32
// A map "mapas/hoja.map" in `dir` owned by `owner`:`group` with `mode`, and
// `state` made qva's for the journal.
void MakeOthersMap(const SharedDir& dir, const SharedDir& state, uid_t owner, gid_t group,
                   mode_t mode) {
  ASSERT_EQ(::chown(state.path().c_str(), testusers::Qva().uid, testusers::Qva().gid), 0);
  fixtures::MakeDir(dir / "mapas");
  const std::string map = dir / "mapas/hoja.map";
  WriteFile(map, kMap);
  ASSERT_EQ(::chown(map.c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(map.c_str(), mode), 0);
}

// Relabels `map` as qva, `state` being the state folder: whether the
// message was `expected` ("" for none).
bool RelabelAsQva(const std::string& map, const SharedDir& state, const std::string& expected) {
  return testusers::AsUser(testusers::Qva(), [&] {
           ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
           return Relabel(map).message == expected ? 0 : 1;
         }) == 0;
}
#endif

TEST(SameFile, AnotherUsersMapKeepsItsOwnerGroupAndInode) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: POSIX owners, groups and other users; ReplaceFileW keeps the owner";
#else
  if (const std::string why = testusers::Unavailable(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const testusers::User qva = testusers::Qva();
  const testusers::User qvb = testusers::Qvb();
  const gid_t qvg = testusers::Qvg();
  const struct {
    const char* name;
    mode_t folderMode;
    gid_t folderGroup;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool sameInode;  // written in place
  } cases[] = {
      // The rename would give it qva:qva; the group alone could be kept.
      {"qvb:qvg in a group-writable folder", 0775, qvg, qvb.uid, qvg, 0664, true},
      // A sticky folder refuses the rename over another user's map.
      {"qvb:qvb in a sticky shared folder", 01777, 0, qvb.uid, qvb.gid, 0666, true},
      // qva's own map in qvg: renamed, the group kept on its own.
      {"qva:qvg in a group-writable folder", 0775, qvg, qva.uid, qvg, 0640, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedDir dir;
    SharedDir state;
    ASSERT_NO_FATAL_FAILURE(MakeOthersMap(dir, state, c.owner, c.group, c.mode));
    const std::string map = dir / "mapas/hoja.map";
    ASSERT_EQ(::chown((dir / "mapas").c_str(), 0, c.folderGroup), 0);
    ASSERT_EQ(::chmod((dir / "mapas").c_str(), c.folderMode), 0);
    const ino_t inode = Stat(map).st_ino;
    EXPECT_TRUE(RelabelAsQva(map, state, ""));
    EXPECT_EQ(ReadFile(map), Relabelled("hoja.TIF"));
    const struct stat st = Stat(map);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (c.sameInode) {
      EXPECT_EQ(st.st_ino, inode);
    }
    EXPECT_EQ(ListDir(dir / "mapas"), std::vector<std::string>{"hoja.map"});
    EXPECT_EQ(JournalLeft(state), std::vector<std::string>{}) << "journal not emptied";
  }
#endif
}

// Who may replace a map, for a user who is not root: the owner by the
// owner's write bit, anyone else as the kernel says (groups, ACLs), in a
// folder where the user may create files.
TEST(SameFile, TheWriteRightOfTheOwnerTheGroupAndAnAcl) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: POSIX owners, groups and ACLs";
#else
  if (const std::string why = testusers::Unavailable(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const testusers::User qva = testusers::Qva();
  const testusers::User qvb = testusers::Qvb();
  const gid_t qvg = testusers::Qvg();
  const struct {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* acl;    // given with setfacl -m, or null
    const char* error;  // what relabelling it as qva gives
  } cases[] = {
      {"qva's own map", qva.uid, qva.gid, 0644, nullptr, ""},
      {"qva's own read-only map", qva.uid, qva.gid, 0444, nullptr, "File access denied"},
      {"qva's own map, no bit for anyone else", qva.uid, qva.gid, 0600, nullptr, ""},
      {"qvb's map, writable by the group qvg", qvb.uid, qvg, 0664, nullptr, ""},
      {"qvb's map, read-only for the group qvg", qvb.uid, qvg, 0646, nullptr, "File access denied"},
      {"qvb's map, an ACL lets qva write", qvb.uid, qvb.gid, 0644, "u:qva:rw-", ""},
      {"qvb's map, writable by others but an ACL says no to qva", qvb.uid, qvb.gid, 0666,
       "u:qva:r--", "File access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedDir dir;
    SharedDir state;
    ASSERT_NO_FATAL_FAILURE(MakeOthersMap(dir, state, c.owner, c.group, c.mode));
    ASSERT_EQ(::chmod((dir / "mapas").c_str(), 0777), 0);
    const std::string map = dir / "mapas/hoja.map";
    if (c.acl != nullptr) {
      ASSERT_NE(Shell(std::string("setfacl -m ") + c.acl + " " + ShellQuoted(map) + " && echo ok"),
                "");
    }
    EXPECT_TRUE(RelabelAsQva(map, state, c.error));
    EXPECT_EQ(ReadFile(map), *c.error == '\0' ? Relabelled("hoja.TIF") : std::string(kMap));
    EXPECT_EQ(ListDir(dir / "mapas"), std::vector<std::string>{"hoja.map"});
  }
#endif
}

TEST(SameFile, AclAndExtendedAttributesAreKept) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: POSIX ACLs and extended attributes; Windows attributes are "
                  "ReplaceFileOnWindows.TheMapKeepsItsOwnAttributes";
#else
  if (const std::string why = testusers::Unavailable(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const testusers::User qva = testusers::Qva();
  // As root, and as the map's owner: both go through the rename.
  for (const bool asQva : {false, true}) {
    SCOPED_TRACE(asQva ? "qva" : "root");
    SharedDir dir;
    SharedDir state;
    ASSERT_EQ(::chown(state.path().c_str(), qva.uid, qva.gid), 0);
    fixtures::MakeDir(dir / "mapas");
    const std::string map = dir / "mapas/hoja.map";
    WriteFile(map, kMap);
    ASSERT_EQ(::chmod(map.c_str(), 0640), 0);
    if (asQva) {
      ASSERT_EQ(::chown(map.c_str(), qva.uid, qva.gid), 0);
      ASSERT_EQ(::chown((dir / "mapas").c_str(), qva.uid, qva.gid), 0);
    }
    const std::string q = ShellQuoted(map);
    ASSERT_NE(Shell("setfacl -m u:qvb:rw-,g:qvg:r-- " + q + " && echo ok"), "");
    ASSERT_NE(Shell("setfattr -n user.origen -v 'hoja 12 del IGN' " + q + " && echo ok"), "");
    const std::string acl = Shell("getfacl -cp " + q);
    const std::string attrs = Shell("getfattr --absolute-names -d " + q + " | tail -n +2");
    ASSERT_NE(acl.find("user:qvb:rw-"), std::string::npos) << acl;
    const mode_t mode = Stat(map).st_mode & 07777;  // the ACL's mask in the group bits
    ASSERT_NE(attrs.find("user.origen=\"hoja 12 del IGN\""), std::string::npos) << attrs;
    const auto body = [&] {
      ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
      return Relabel(map).message == "" ? 0 : 1;
    };
    EXPECT_EQ(asQva ? testusers::AsUser(qva, body) : testusers::InChild(body), 0);
    EXPECT_EQ(ReadFile(map), Relabelled("hoja.TIF"));
    EXPECT_EQ(Shell("getfacl -cp " + q), acl);
    EXPECT_EQ(Shell("getfattr --absolute-names -d " + q + " | tail -n +2"), attrs);
    EXPECT_EQ(Stat(map).st_mode & 07777, mode);
  }
#endif
}

// ---------------------------------------------------------------------------
// The journal of in-place writes

#ifdef _WIN32
TEST(Journal, RecoveryPutsTheOldBytesBackOnlyOverAWriteCutOff) {
  GTEST_SKIP() << "Linux only: Windows maps are never written in place, so no journal";
}

TEST(Journal, LiveIncompleteAndReplacedEntries) {
  GTEST_SKIP() << "Linux only: Windows maps are never written in place, so no journal";
}

// The journal's folder still names where the program keeps its state.
TEST(JournalFolder, StateHomeOrTheHomeFolder) {
  {
    const fixtures::ScopedEnv local("LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local");
    EXPECT_EQ(qv::JournalFolder(), "C:\\Users\\ana\\AppData\\Local\\quelvar");
  }
  const fixtures::ScopedEnv local("LOCALAPPDATA", std::nullopt);
  try {
    qv::JournalFolder();
    ADD_FAILURE() << "a folder without LOCALAPPDATA";
  } catch (const qv::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode(), qv::winerr::kPathNotFound);
  }
}
#else
class Journal : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(file_, oldBytes_); }
  qv::JournalTarget Target() const {
    const struct stat st = Stat(file_);
    return {file_, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
  // An entry for file_ that a killed run left behind.
  void LeaveEntry() { qv::JournalEntry entry(Target(), oldBytes_, newBytes_); }

  StateHome state_;
  TempDir dir_;
  std::string file_ = dir_ / "hoja.map";
  std::string oldBytes_ = kMap;
  std::string newBytes_ = Relabelled("hoja.TIF");
};

TEST_F(Journal, RecoveryPutsTheOldBytesBackOnlyOverAWriteCutOff) {
  const std::string mixNewHead = newBytes_ + oldBytes_.substr(newBytes_.size());
  const std::string mixHalf = newBytes_.substr(0, 50) + oldBytes_.substr(50);
  const struct {
    const char* name;
    std::string now;
    std::string after;
    bool kept;  // the entry is kept aside, with a message
  } cases[] = {
      {"still old", oldBytes_, oldBytes_, false},
      {"fully new", newBytes_, newBytes_, false},
      {"new head, old tail", mixNewHead, oldBytes_, false},
      {"cut halfway", mixHalf, oldBytes_, false},
      {"changed by someone since", "otra cosa\r\n", "otra cosa\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(file_, oldBytes_);
    LeaveEntry();
    ASSERT_EQ(state_.Entries().size(), 1u);
    // Written in place: the same file.
    const int fd = ::open(file_.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_EQ(::write(fd, c.now.data(), c.now.size()), static_cast<ssize_t>(c.now.size()));
    ::close(fd);
    const std::vector<std::string> messages = qv::RecoverJournal();
    EXPECT_EQ(ReadFile(file_), c.after);
    if (c.kept) {
      ASSERT_EQ(messages.size(), 1u);
      const auto entries = state_.Entries();
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_TRUE(entries[0].ends_with(".conservado"));
      EXPECT_EQ(ReadFile(state_.Folder() + "/" + entries[0]), oldBytes_);
      EXPECT_EQ(messages[0], file_ +
                                 " ha cambiado después de una escritura interrumpida y no se ha "
                                 "tocado; su contenido anterior se ha guardado en " +
                                 state_.Folder() + "/" + entries[0]);
      std::filesystem::remove(state_.Folder() + "/" + entries[0]);
    } else {
      EXPECT_EQ(messages, std::vector<std::string>{});
      EXPECT_EQ(state_.Entries(), std::vector<std::string>{});
    }
  }
}

TEST_F(Journal, LiveIncompleteAndReplacedEntries) {
  {
    // A running writer holds its entry: recovery leaves it and the file alone.
    qv::JournalEntry live(Target(), oldBytes_, newBytes_);
    WriteFile(file_, newBytes_.substr(0, 40));  // mid-write
    EXPECT_EQ(qv::RecoverJournal(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(file_), newBytes_.substr(0, 40));
    EXPECT_EQ(state_.Entries().size(), 1u);
    live.Commit();
  }
  EXPECT_EQ(state_.Entries(), std::vector<std::string>{});

  // An entry cut off while it was written: the write never began.
  WriteFile(file_, oldBytes_);
  LeaveEntry();
  const std::string entry = state_.Folder() + "/" + state_.Entries().at(0);
  const std::string whole = ReadFile(entry);
  WriteFile(entry, whole.substr(0, whole.size() - 5));
  WriteFile(file_, "tocado\r\n");
  EXPECT_EQ(qv::RecoverJournal(), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(file_), "tocado\r\n");
  EXPECT_EQ(state_.Entries(), std::vector<std::string>{});

  // Another file put in the map's place is never written.
  WriteFile(file_, oldBytes_);
  LeaveEntry();
  ASSERT_EQ(::unlink(file_.c_str()), 0);
  WriteFile(file_, newBytes_.substr(0, 40));
  const auto messages = qv::RecoverJournal();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("no se ha tocado"), std::string::npos) << messages[0];
  EXPECT_EQ(ReadFile(file_), newBytes_.substr(0, 40));
}

TEST(JournalFolder, StateHomeOrTheHomeFolder) {
  {
    const fixtures::ScopedEnv state("XDG_STATE_HOME", "/srv/estado");
    EXPECT_EQ(qv::JournalFolder(), "/srv/estado/quelvar");
  }
  const fixtures::ScopedEnv home("HOME", "/home/ana");
  for (const char* unset : {"", "relativo"}) {
    const fixtures::ScopedEnv state("XDG_STATE_HOME", std::string(unset));
    EXPECT_EQ(qv::JournalFolder(), "/home/ana/.local/state/quelvar");
  }
  const fixtures::ScopedEnv state("XDG_STATE_HOME", std::nullopt);
  EXPECT_EQ(qv::JournalFolder(), "/home/ana/.local/state/quelvar");
}
#endif

// ---------------------------------------------------------------------------
// Leftovers and file-size limits

TEST(Leftovers, ListingRemovesDeadTemporaryFilesAndKeepsLiveOnes) {
  TempDir dir;
  WriteFile(dir / "hoja.map", kMap);
  WriteFile(dir / ".quelvar-Ab12Cd.hoja.map.tmp", "muerto");
  WriteFile(dir / ".quelvar-Zz99Yy.hoja.map.tmp", "vivo");
  WriteFile(dir / ".quelvar-otro.tmp", "no es nuestro nombre");
  WriteFile(dir / ".quelvar-Ab12Cd.tmp.bak", "tampoco");
#ifdef _WIN32
  // A running instance: the file open without sharing, as a writer holds it.
  const HANDLE live =
      ::CreateFileW(Wide(dir / ".quelvar-Zz99Yy.hoja.map.tmp").c_str(), GENERIC_WRITE, 0, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(live, INVALID_HANDLE_VALUE);
#else
  // A running instance: another open file that holds the lock.
  const int live = ::open((dir / ".quelvar-Zz99Yy.hoja.map.tmp").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
#endif
  {
    const fixtures::WorkingDir keep(dir.path());
    EXPECT_EQ(qv::ListFiles(dir.path(), "*.MAP"), std::vector<std::string>{"hoja.map"});
  }
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{".quelvar-Ab12Cd.tmp.bak", ".quelvar-Zz99Yy.hoja.map.tmp",
                                      ".quelvar-otro.tmp", "hoja.map"}));
  EXPECT_EQ(ReadFile(dir / "hoja.map"), kMap);
#ifdef _WIN32
  ::CloseHandle(live);
#else
  ::close(live);
#endif
  EXPECT_EQ(qv::RemoveStaleReplaceTemps(dir.path()), 1u);
  EXPECT_EQ(qv::TakeLeftoverMessages(), std::vector<std::string>{});
}

// A leftover is removed only where it is provably new contents beside a map
// that is still there; one whose map is gone is that map's last copy and
// takes its name back; one that names no map is left, and said so, where
// such a file may be a map's last copy (Windows, where earlier versions
// replaced a map in two steps).
TEST(Leftovers, AMapsLastCopyIsNeverRemoved) {
  struct Case {
    const char* what;
    std::vector<std::string> maps;  // beside the leftover, before the listing
    std::string leftover;
    std::vector<std::string> after;  // the folder's names after the listing
    std::string listed;              // what the listing gives
    std::string message;             // what the cleaner says ("@" the folder's path)
    std::string recovered;           // the map that got the leftover's bytes
  };
#ifdef _WIN32
  const bool namelessStay = true;
#else
  const bool namelessStay = false;
#endif
  const std::vector<Case> cases = {
      {"its map is there",
       {"hoja.map"},
       ".quelvar-Ab12Cd.hoja.map.tmp",
       {"hoja.map"},
       "hoja.map",
       "",
       ""},
      {"its map is gone",
       {"otra.map"},
       ".quelvar-Ab12Cd.Montaña 05.map.tmp",
       {"Montaña 05.map", "otra.map"},
       "Montaña 05.map,otra.map",
       "se ha recuperado @Montaña 05.map de un lote interrumpido",
       "Montaña 05.map"},
      {"it names no map",
       {"hoja.map"},
       ".quelvar-Ab12Cd.tmp",
       namelessStay ? std::vector<std::string>{".quelvar-Ab12Cd.tmp", "hoja.map"}
                    : std::vector<std::string>{"hoja.map"},
       "hoja.map",
       namelessStay ? "@.quelvar-Ab12Cd.tmp quedó de un lote interrumpido y no se sabe de qué "
                      "mapa es; se ha dejado"
                    : "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& map : c.maps) {
      WriteFile(dir / map, kMap);
    }
    const std::string rescued = "OziExplorer Map Data File Version 2.2\r\nnuevo\r\n";
    WriteFile(dir / c.leftover, rescued);
    std::string listed;
    {
      const fixtures::WorkingDir keep(dir.path());
      for (const auto& name : qv::ListFiles(dir.path(), "*.MAP")) {
        listed += (listed.empty() ? "" : ",") + name;
      }
    }
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(ListDir(dir.path()), c.after);
    for (const auto& map : c.maps) {
      EXPECT_EQ(ReadFile(dir / map), kMap) << map;
    }
    std::vector<std::string> expected;
    if (!c.message.empty()) {
      std::string message = c.message;
      message.replace(message.find('@'), 1, qv::JoinPath(dir.path(), ""));
      expected.push_back(message);
    }
    if (!c.recovered.empty()) {
      EXPECT_EQ(ReadFile(dir / c.recovered), rescued);
    }
    EXPECT_EQ(qv::TakeLeftoverMessages(), expected);
  }
}

TEST(FileSizeLimit, IsAWriteErrorOnBothPathsAndLeavesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: Windows has no limit on the size of the files a process writes";
#else
  // Big enough that the new contents pass the limit.
  std::string big = kMap;
  while (big.size() < 40000) {
    big += "Point01,xy,   152,    98,in, deg,  40, 52.5000,N,   3, 45.0000,W, grid\r\n";
  }
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "renamed");
    if (inPlace && !testusers::Unavailable().empty()) {
      continue;  // a folder that refuses new files needs a user who is not root
    }
    SharedDir dir;
    SharedDir state;
    fixtures::MakeDir(dir / "mapas");
    const std::string map = dir / "mapas/grande.map";
    WriteFile(map, big);
    const auto body = [&] {
      qv::StartUp("prueba");  // no SIGXFSZ ignored here: the start-up handles it
      ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
      const rlimit limit{16384, 16384};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      return Relabel(map).message == "I/O error 112" ? 0 : 1;
    };
    int status;
    if (inPlace) {
      const testusers::User qva = testusers::Qva();
      for (const auto& p : {state.path(), dir / "mapas", map}) {
        ASSERT_EQ(::chown(p.c_str(), qva.uid, qva.gid), 0);
      }
      ASSERT_EQ(::chmod((dir / "mapas").c_str(), 0555), 0);
      status = testusers::AsUser(qva, body);
    } else {
      status = testusers::InChild(body);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(map), big);
    EXPECT_EQ(ListDir(dir / "mapas"), std::vector<std::string>{"grande.map"});
    EXPECT_EQ(JournalLeft(state), std::vector<std::string>{});
  }
#endif
}

}  // namespace
