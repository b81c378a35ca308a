/*
 * These GoogleTest cases pin down how the qv functions read and write INI settings, and which file
 * a given name leads to. The table-driven tests put exact bytes on disk, call the function under
 * test, then compare the returned text or the whole file byte for byte. Tests of the Profile
 * fixture use a configuration folder held by the fixture, while the ProfilePlace tests set up
 * their own folders and environment variables. The scoped objects must stay alive during the
 * calls, since the environment at that moment decides where a bare file name goes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/profile.h"
#include "fixtures.h"

namespace {

using fixtures::ListDir;
using fixtures::ReadFile;
using fixtures::WriteFile;

// A bare name without a folder, so it is looked up in the configuration folder. The directory
// listings below also expect it as the sole entry after successful writes.
constexpr char kIni[] = "Vadelfo.ini";

// GoogleTest builds a new fixture object for each test, so config_ is new for each one too. Cases
// looped over inside one test share it and have to reset the file themselves.
class Profile : public ::testing::Test {
 protected:
  // Reads through the real function and checks on each call that the returned count equals the
  // length of the text. The string starts out non-empty, so a call that forgot to assign it would
  // show up as "left over" instead of passing where "" is expected. The size counts a terminator:
  // 7 leaves room for six characters.
  std::string Read(std::string_view section, std::string_view key, std::string_view def,
                   std::size_t size = 2048) {
    std::string value = "left over";
    const std::size_t n = qv::GetPrivateProfileStringA(section, key, def, value, size, kIni);
    EXPECT_EQ(n, value.size());
    return value;
  }
  std::string IniPath() const { return config_ / kIni; }
  // The settings file holds `bytes`; for "" there is no settings file.
  void PutIni(const std::string& bytes) const {
    ::unlink(IniPath().c_str());
    // The unlink has already removed the previous case's file, so skipping the write leaves none.
    // A file with no content therefore can't be asked for with ""; the writing table uses one
    // holding just a byte-order mark.
    if (!bytes.empty()) {
      WriteFile(IniPath(), bytes);
    }
  }

  fixtures::ConfigHome config_;
};

// The default "defecto" tells a missing key from an empty one: "Clave=" must give "", while a file
// without the key gives "defecto". Blanks are trimmed before one matching pair of quotes is
// removed, so blanks inside the quotes survive and ""a"" becomes "a" with its inner quotes.
TEST_F(Profile, ReadingRules) {
  const struct {
    const char* name;
    std::string file;  // "" writes no file
    std::string expected;
  } cases[] = {
      {"no file", "", "defecto"},
      {"no section", "[Otro]\r\nClave=x\r\n", "defecto"},
      {"no key", "[Programa]\r\nOtra=x\r\n", "defecto"},
      {"empty value is not missing", "[Programa]\r\nClave=\r\n", ""},
      {"blank value is empty", "[Programa]\r\nClave=   \r\n", ""},
      {"case of section and key", "[PROGRAMA]\r\ncLaVe=x\r\n", "x"},
      {"blanks around everything", "  [  Programa  ]  \r\n \t Clave \t=  a b \t\r\n", "a b"},
      {"double quotes removed", "[Programa]\r\nClave=\"C:\\Mis mapas\\z.exe\"\r\n",
       "C:\\Mis mapas\\z.exe"},
      {"single quotes removed", "[Programa]\r\nClave='-m -r'\r\n", "-m -r"},
      {"blanks inside quotes kept", "[Programa]\r\nClave=\"  a  \"\r\n", "  a  "},
      {"one pair only", "[Programa]\r\nClave=\"\"a\"\"\r\n", "\"a\""},
      {"unmatched quotes kept", "[Programa]\r\nClave=\"a'\r\n", "\"a'"},
      {"quote inside kept", "[Programa]\r\nClave=a \"b\" c\r\n", "a \"b\" c"},
      {"a lone quote kept", "[Programa]\r\nClave=\"\r\n", "\""},
      {"first duplicate wins", "[Programa]\r\nClave=1\r\nClave=2\r\n", "1"},
      {"key of another section", "[Otro]\r\nClave=x\r\n[Programa]\r\nOtra=y\r\n", "defecto"},
      {"key before any section", "Clave=x\r\n[Programa]\r\n", "defecto"},
      {"comment", "[Programa]\r\n;Clave=x\r\n  ; Clave=y\r\n", "defecto"},
      {"line without equals sign", "[Programa]\r\nClave\r\n", "defecto"},
      {"equals sign in the value", "[Programa]\r\nClave=-m=1\r\n", "-m=1"},
      {"header with a comment after it", "[Programa] ; ajustes\r\nClave=x\r\n", "x"},
      {"section seen twice", "[Programa]\r\nA=1\r\n[Otro]\r\n[Programa]\r\nClave=x\r\n", "x"},
      {"lf only", "[Otro]\nClave=y\n[Programa]\nClave=x\n", "x"},
      {"no final line end", "[Programa]\r\nClave=x", "x"},
      {"byte-order mark", "\xEF\xBB\xBF[Programa]\r\nClave=x\r\n", "x"},
      {"8-bit bytes",
       "[Programa]\r\nClave=C:\\Espa\xF1"
       "a\\\xE1\r\n",
       "C:\\Espa\xF1"
       "a\\\xE1"},
  };
  for (const auto& c : cases) {
    // Names the case in failure messages, which would otherwise all point to the same line.
    SCOPED_TRACE(c.name);
    PutIni(c.file);
    EXPECT_EQ(Read("Programa", "Clave", "defecto"), c.expected);
  }
}

TEST_F(Profile, AFifoInPlaceOfTheFileReadsAsNoFile) {
#ifdef _WIN32
  GTEST_SKIP() << "no FIFOs in Windows folders";
#else
  // Opening a FIFO for reading blocks until a writer comes: the start of the
  // window would hang.
  ASSERT_EQ(::mkfifo(IniPath().c_str(), 0644), 0);
  // No writer ever opens this FIFO, so a blocking open would hang the test run here rather than
  // report a failure.
  EXPECT_EQ(Read("Programa", "Clave", "defecto"), "defecto");
#endif
}

// The limit covers the terminator and applies to defaults as well. For "abcdef", size 7 returns it
// whole, 6 gives "abcde" and 1 gives "". A default cut at size 4 gives "WZZ", and its trailing
// blanks are dropped even when there is ample room.
TEST_F(Profile, ReadingCutsToTheBufferAndTrimsTheDefault) {
  WriteFile(IniPath(), "[Programa]\r\nClave=abcdef\r\n");
  EXPECT_EQ(Read("Programa", "Clave", "", 7), "abcdef");
  EXPECT_EQ(Read("Programa", "Clave", "", 6), "abcde");
  EXPECT_EQ(Read("Programa", "Clave", "", 1), "");
  EXPECT_EQ(Read("Programa", "Falta", "WZZIP.EXE", 4), "WZZ");
  EXPECT_EQ(Read("Programa", "Falta", "WZZIP.EXE  ", 100), "WZZIP.EXE");

  std::string value = "x";
  // With size 0 there is no room even for a terminator. The function is called directly because
  // Read would also compare the string's length, and here just the count is fixed.
  EXPECT_EQ(qv::GetPrivateProfileStringA("Programa", "Clave", "", value, 0, kIni), 0u);
}

// The expected text is the entire file, so any change to comments, blank lines, order or line ends
// elsewhere fails. A replaced line keeps its own line end, but an added one ends in CR LF even in
// a file that otherwise uses LF.
TEST_F(Profile, WritingChangesOnlyTheKeysLine) {
  const struct {
    const char* name;
    std::string before;  // "" writes no file
    std::string key;
    std::string value;
    std::string after;
  } cases[] = {
      {"no file", "", "Activo", "1", "[Programa]\r\nActivo=1\r\n"},
      {"existing key, the rest kept",
       "; Ajustes de Quelvar\r\n[Otro]\r\nA = 1\r\n\r\n[Programa]\r\nPrograma=X\r\n"
       "; nota\r\nActivo=0\r\nParametros=-m\r\n\r\n[Final]\r\nB=2\r\n",
       "Activo", "1",
       "; Ajustes de Quelvar\r\n[Otro]\r\nA = 1\r\n\r\n[Programa]\r\nPrograma=X\r\n"
       "; nota\r\nActivo=1\r\nParametros=-m\r\n\r\n[Final]\r\nB=2\r\n"},
      {"key's spelling and indentation kept", "[ programa ]\r\n  ACTIVO = 0  \r\n", "Activo", "1",
       "[ programa ]\r\n  ACTIVO=1\r\n"},
      {"quoted value replaced whole", "[Programa]\r\nPrograma=\"a b\"\r\n", "Programa", "c",
       "[Programa]\r\nPrograma=c\r\n"},
      {"empty value written as such", "[Programa]\r\nParametros=-m\r\n", "Parametros", "",
       "[Programa]\r\nParametros=\r\n"},
      {"first duplicate changed", "[Programa]\r\nActivo=0\r\nActivo=0\r\n", "Activo", "1",
       "[Programa]\r\nActivo=1\r\nActivo=0\r\n"},
      {"lf only: replaced", "[Otro]\nA=1\n\n[Programa]\nActivo=0\n; fin\n", "Activo", "1",
       "[Otro]\nA=1\n\n[Programa]\nActivo=1\n; fin\n"},
      {"lf only: added", "[Programa]\nPrograma=X\n\n[Otro]\nA=1\n", "Activo", "1",
       "[Programa]\nPrograma=X\nActivo=1\r\n\n[Otro]\nA=1\n"},
      {"added after the section's last key",
       "[Programa]\r\nPrograma=X\r\n\r\n; la otra\r\n[Otro]\r\nA=1\r\n", "Activo", "1",
       "[Programa]\r\nPrograma=X\r\nActivo=1\r\n\r\n; la otra\r\n[Otro]\r\nA=1\r\n"},
      {"section seen twice: added to the first",
       "[Programa]\r\nA=1\r\n[Otro]\r\n[Programa]\r\nB=2\r\n", "Activo", "1",
       "[Programa]\r\nA=1\r\nActivo=1\r\n[Otro]\r\n[Programa]\r\nB=2\r\n"},
      {"section seen twice: the key changed where it is",
       "[Programa]\r\nA=1\r\n[Programa]\r\nActivo=0\r\n", "Activo", "1",
       "[Programa]\r\nA=1\r\n[Programa]\r\nActivo=1\r\n"},
      {"added to a section without keys", "[Programa]\r\n\r\n[Otro]\r\n", "Activo", "1",
       "[Programa]\r\nActivo=1\r\n\r\n[Otro]\r\n"},
      {"comment and line without equals sign are not the key",
       "[Programa]\r\n;Activo=0\r\nActivo\r\n", "Activo", "1",
       "[Programa]\r\nActivo=1\r\n;Activo=0\r\nActivo\r\n"},
      {"added after a last line without line end", "[Programa]\r\nPrograma=X", "Activo", "1",
       "[Programa]\r\nPrograma=X\r\nActivo=1\r\n"},
      {"section added after a blank line", "[Otro]\r\nA=1\r\n", "Activo", "1",
       "[Otro]\r\nA=1\r\n\r\n[Programa]\r\nActivo=1\r\n"},
      {"section added after an existing blank line", "[Otro]\r\nA=1\r\n\r\n", "Activo", "1",
       "[Otro]\r\nA=1\r\n\r\n[Programa]\r\nActivo=1\r\n"},
      {"section added after a last line without line end", "[Otro]\nA=1", "Activo", "1",
       "[Otro]\nA=1\r\n\r\n[Programa]\r\nActivo=1\r\n"},
      {"section added to an empty file", "\xEF\xBB\xBF", "Activo", "1",
       "\xEF\xBB\xBF[Programa]\r\nActivo=1\r\n"},
      {"byte-order mark kept", "\xEF\xBB\xBF[Programa]\r\nActivo=0\r\n", "Activo", "1",
       "\xEF\xBB\xBF[Programa]\r\nActivo=1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutIni(c.before);
    // ASSERT leaves the test at the first failed write, since the file comparison and the read
    // back mean nothing without it.
    ASSERT_TRUE(qv::WritePrivateProfileStringA("Programa", c.key, c.value, kIni));
    EXPECT_EQ(ReadFile(IniPath()), c.after);
    // The write and read rules must agree on which line counts. With Activo=0 twice, reading takes
    // the first, so changing the second would still return "0" here.
    EXPECT_EQ(Read("Programa", c.key, "defecto"), c.value);
  }
  // After all the cases the folder holds the settings file alone, so no temporary or backup file
  // may stay behind.
  EXPECT_EQ(ListDir(config_.path()), std::vector<std::string>{kIni});
}

// Each input would change meaning once stored as a line of text. The value "1\r\nOtra=2" would
// become a second key, ";Activo" would read as a comment, and a key of two blanks trims to
// nothing. Such calls must return false and leave the file as it was.
TEST_F(Profile, WritingRefusesWhatWouldNotReadBack) {
  const std::string before = "[Programa]\r\nActivo=0\r\n";
  WriteFile(IniPath(), before);
  const struct {
    const char* name;
    // These are std::string so that the value with an embedded NUL keeps its full length of two
    // bytes.
    std::string section, key, value;
  } cases[] = {
      {"line break in the value", "Programa", "Activo", "1\r\nOtra=2"},
      {"lf in the value", "Programa", "Activo", "1\n"},
      {"nul in the value", "Programa", "Activo", std::string("1\0", 2)},
      {"line break in the key", "Programa", "Act\nivo", "1"},
      {"equals sign in the key", "Programa", "Act=ivo", "1"},
      {"key starting a comment", "Programa", ";Activo", "1"},
      {"key starting a section", "Programa", "[Activo", "1"},
      {"empty key", "Programa", "  ", "1"},
      {"bracket in the section", "Pro]grama", "Activo", "1"},
      {"line break in the section", "Pro\ngrama", "Activo", "1"},
      {"empty section", "", "Activo", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is written once before the loop, so a write that slipped through would make the
    // later cases fail too.
    EXPECT_FALSE(qv::WritePrivateProfileStringA(c.section, c.key, c.value, kIni));
    EXPECT_EQ(ReadFile(IniPath()), before);
  }
}

TEST_F(Profile, RefusedWritesLeaveTheFileAlone) {
  // A read-only file (no write bit is refused for root too).
  WriteFile(IniPath(), "[Programa]\r\nActivo=0\r\n");
  ::chmod(IniPath().c_str(), 0444);
  // The folder is still writable, so replacing the file by a rename could succeed despite its
  // mode. The refusal has to depend on the file's own write bits.
  EXPECT_FALSE(qv::WritePrivateProfileStringA("Programa", "Activo", "1", kIni));
  EXPECT_EQ(ReadFile(IniPath()), "[Programa]\r\nActivo=0\r\n");
  EXPECT_EQ(Read("Programa", "Activo", ""), "0");  // reading still works
  ::chmod(IniPath().c_str(), 0644);
  // The same call succeeds once the write bit is back, which ties the earlier refusal to the mode
  // alone.
  EXPECT_TRUE(qv::WritePrivateProfileStringA("Programa", "Activo", "1", kIni));
  EXPECT_EQ(ReadFile(IniPath()), "[Programa]\r\nActivo=1\r\n");
  // This listing must come before the next steps, which add other entries to the folder.
  EXPECT_EQ(ListDir(config_.path()), std::vector<std::string>{kIni});

  // A folder in the file's place.
  fixtures::MakeDir(config_ / "Carpeta.ini");
  EXPECT_FALSE(qv::WritePrivateProfileStringA("Programa", "Activo", "1", "Carpeta.ini"));

  // A configuration folder under a regular file.
  WriteFile(config_ / "fichero", "x");
  // The parent of this path is a regular file, so the folder can neither exist nor be created. The
  // override lasts until the test ends.
  const fixtures::ScopedEnv xdg(fixtures::kConfigHomeVar, config_ / "fichero/quelvar");
  EXPECT_FALSE(qv::WritePrivateProfileStringA("Programa", "Activo", "1", kIni));
  std::string value;
  // An unreachable folder reads like a missing file: the default comes back, and 2 is the length
  // of "no".
  EXPECT_EQ(qv::GetPrivateProfileStringA("Programa", "Activo", "no", value, 10, kIni), 2u);
  EXPECT_EQ(value, "no");
  EXPECT_EQ(ReadFile(config_ / "fichero"), "x");
}

// Returns the permission bits without the file type, so a folder with mode 040700 gives 0700. It
// is called just in the branch left out on Windows, hence maybe_unused.
[[maybe_unused]] mode_t ModeOf(const std::string& path) {
  // Zeroed first, so a failed stat records a failure and returns 0 instead of garbage.
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ProfilePlace, BareNamesGoToTheConfigurationFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "the XDG folders and the home folder are Linux rules (Windows: %APPDATA%, "
                  "ProfilePlace.BareNamesGoToAppData)";
#else
  fixtures::TempDir dir;
  {
    // A missing $XDG_CONFIG_HOME is created, with the folders above it.
    const fixtures::ScopedEnv xdg("XDG_CONFIG_HOME", dir / "a/b/");
    // The trailing slash in the variable must not be doubled in the resulting path.
    EXPECT_EQ(qv::ProfileFilePath(kIni), dir / "a/b/Vadelfo.ini");
    EXPECT_TRUE(qv::WritePrivateProfileStringA("Programa", "Activo", "1", kIni));
    EXPECT_EQ(ReadFile(dir / "a/b/Vadelfo.ini"), "[Programa]\r\nActivo=1\r\n");
    // Both created levels must be private to the user, not just the last one.
    EXPECT_EQ(ModeOf(dir / "a"), 0700u);
    EXPECT_EQ(ModeOf(dir / "a/b"), 0700u);
  }
  fixtures::MakeDir(dir / "home");
  const fixtures::ScopedEnv home("HOME", dir / "home");
  // Unset, empty and relative values must all fall back to the home folder. Each pass deletes the
  // file before its folder, because rmdir removes empty folders only.
  for (const std::optional<std::string>& xdg :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relativo/config")}) {
    SCOPED_TRACE(xdg.value_or("(unset)"));
    // Without a usable $XDG_CONFIG_HOME: ~/.config, created when missing.
    const fixtures::ScopedEnv unset("XDG_CONFIG_HOME", xdg);
    ::unlink((dir / "home/.config/Vadelfo.ini").c_str());
    ::rmdir((dir / "home/.config").c_str());
    std::string value;
    qv::GetPrivateProfileStringA("Programa", "Activo", "", value, 10, kIni);
    // This has to run before the write, which creates .config.
    EXPECT_EQ(ListDir(dir / "home"), std::vector<std::string>{});  // reading creates nothing
    EXPECT_TRUE(qv::WritePrivateProfileStringA("Programa", "Activo", "1", kIni));
    EXPECT_EQ(ReadFile(dir / "home/.config/Vadelfo.ini"), "[Programa]\r\nActivo=1\r\n");
    EXPECT_EQ(ModeOf(dir / "home/.config"), 0700u);
  }
#endif
}

TEST(ProfilePlace, NamesWithAFolderAreUsedAsTheyAre) {
  fixtures::TempDir dir;
  // Gives bare names a separate destination, so the empty listing below proves that nothing was
  // written there.
  const fixtures::ConfigHome config;
  EXPECT_TRUE(qv::WritePrivateProfileStringA("Programa", "Activo", "1", dir / "mio.ini"));
  EXPECT_EQ(ReadFile(dir / "mio.ini"), "[Programa]\r\nActivo=1\r\n");
  EXPECT_EQ(ListDir(config.path()), std::vector<std::string>{});
  // Their folder is not created.
  EXPECT_FALSE(qv::WritePrivateProfileStringA("Programa", "Activo", "1", dir / "no/mio.ini"));
  // The failed write must leave neither the folder "no" nor a stray file beside mio.ini.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"mio.ini"});
}

}  // namespace
