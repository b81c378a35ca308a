/*
 * Checks the settings file byte by byte in both directions: tests write raw text and read it
 * through LeeAjustes or qv::IniFile, or save through GuardaAjustes and compare the whole file. The
 * Settings fixture holds a configuration home for each test, so no state passes between tests.
 * Reading back mostly goes through a new IniFile, which shows what is in the file and not what an
 * object may remember.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include "ajustes.h"
#include "core/errors.h"
#include "core/inifile.h"
#include "fixtures.h"

namespace {

using fixtures::ListDir;
using fixtures::ReadFile;
using fixtures::WriteFile;

// GoogleTest builds a new fixture object per test, so config_ is made before the test's body and
// destroyed after it.
class Settings : public ::testing::Test {
 protected:
  std::string IniPath() const { return config_ / kFicheroAjustes; }
  // The message of the error GuardaAjustes raises, or "" when it succeeds.
  std::string SaveError(const Ajustes& ajustes) {
    // A new object per call, so a refused save leaves nothing behind in it for the next attempt.
    qv::IniFile ficheroIni(kFicheroAjustes);
    try {
      GuardaAjustes(ficheroIni, ajustes);
    } catch (const qv::Exception& e) {
      return e.Message();
    }
    return "";
  }

  fixtures::ConfigHome config_;
};

TEST_F(Settings, FirstRunShowsTheDefaultsAndSavesTheThreeKeys) {
  qv::IniFile ficheroIni(kFicheroAjustes);
  // With no file present the fields come from the defaults.
  Ajustes ajustes = LeeAjustes(ficheroIni);
  EXPECT_EQ(ajustes.programa, "WZZIP.EXE");
  EXPECT_EQ(ajustes.parametros, "-m");
  EXPECT_FALSE(ajustes.activo);
  EXPECT_EQ(ListDir(config_.path()), std::vector<std::string>{});  // reading wrote nothing

  ajustes.activo = true;
  GuardaAjustes(ficheroIni, ajustes);
  EXPECT_EQ(ReadFile(IniPath()),
            "[Programa]\r\nPrograma=WZZIP.EXE\r\nParametros=-m\r\nActivo=1\r\n");
  EXPECT_EQ(ListDir(config_.path()), std::vector<std::string>{kFicheroAjustes});

  // The second save replaces the three values in place; the whole-file comparison would show a
  // repeated key or section.
  ajustes = {"C:\\Archivos de programa\\WinZip\\WZZIP.EXE", "", false};
  GuardaAjustes(ficheroIni, ajustes);
  EXPECT_EQ(ReadFile(IniPath()),
            "[Programa]\r\nPrograma=C:\\Archivos de programa\\WinZip\\WZZIP.EXE\r\n"
            "Parametros=\r\nActivo=0\r\n");
  const Ajustes leidos = LeeAjustes(qv::IniFile(kFicheroAjustes));
  EXPECT_EQ(leidos.programa, "C:\\Archivos de programa\\WinZip\\WZZIP.EXE");
  EXPECT_EQ(leidos.parametros, "");  // empty, not the default
  EXPECT_FALSE(leidos.activo);
}

// The settings file is the machine's other programs' too: on Windows its
// text is in the system's code page (1252 here), the window's fields and
// quelvar-cli see UTF-8. A value the code page cannot spell stays in UTF-8
// and reads back as written. Elsewhere its bytes are the text.
TEST_F(Settings, TextInTheSystemsCodePageReadsAndWritesBackTheSameBytes) {
#ifdef _WIN32
  // With LOCALE_RETURN_NUMBER the call stores a DWORD in the buffer, whose size is still counted
  // in wide characters: 2 units of 2 bytes make its 4 bytes.
  DWORD codePage = 0;
  ::GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                   reinterpret_cast<LPWSTR>(&codePage), 2);
  if (codePage != 1252) {
    GTEST_SKIP() << "the Western European code page, not " << codePage;
  }
  // The accented letter is the single byte F3 in code page 1252 and the two bytes C3 B3 in UTF-8.
  const std::string stored = "C:\\Archivos de programa\\Compresi\xf3n\\wzzip.exe";
  const std::string shown = "C:\\Archivos de programa\\Compresi\xc3\xb3n\\wzzip.exe";
#else
  const std::string stored = "/opt/compresi\xc3\xb3n/zip";
  const std::string shown = stored;
#endif
  const std::string file = "[Programa]\r\nPrograma=" + stored + "\r\nParametros=-m\r\nActivo=1\r\n";
  WriteFile(IniPath(), file);
  qv::IniFile ficheroIni(kFicheroAjustes);
  Ajustes ajustes = LeeAjustes(ficheroIni);
  EXPECT_EQ(ajustes.programa, shown);
  // Saving unchanged values must convert back to the stored bytes; a missing conversion on one
  // side would alter the accented letter.
  GuardaAjustes(ficheroIni, ajustes);
  EXPECT_EQ(ReadFile(IniPath()), file);

  // Beyond code page 1252: kept as given.
  ajustes.programa = "C:\\\xd0\x9f\xd1\x80\xd0\xbe\xd0\xb3\\zip.exe";
  GuardaAjustes(ficheroIni, ajustes);
  EXPECT_EQ(LeeAjustes(qv::IniFile(kFicheroAjustes)).programa, ajustes.programa);
}

TEST_F(Settings, ActivoIsReadAsANumber) {
  // No row stores 77 itself, so a result of 77 means that the text was refused and the default
  // came back. Limits are those of a signed 32-bit number, with the sign applied to the magnitude:
  // "$80000000" is too large, while "-$80000000" is the lowest value.
  const struct {
    std::string stored;  // the text after "Activo="
    // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int
    // literal.
    int number;          // ReadInteger with the default 77
  } cases[] = {
      {"1", 1},
      {"2", 2},
      {"-1", -1},
      {"0x10", 16},
      {"0X1f", 31},
      {"$1F", 31},
      {"x1F", 31},
      {"-$10", -16},
      {"-0x10", -16},
      {"+5", 5},
      {"007", 7},
      {" 7", 7},        // blanks around a value are not part of it
      {"\" 7\"", 7},    // leading spaces skipped by the number rule
      {"\"7 \"", 77},   // trailing ones are not
      {"\"\t7\"", 77},  // only spaces are skipped
      {"0", 0},
      {"abc", 77},
      {"yes", 77},
      {"", 77},
      {"0x", 77},
      {"$", 77},
      {"-", 77},
      {"--1", 77},
      {"1.5", 77},
      {"$1G", 77},
      {"2147483647", 2147483647},
      {"2147483648", 77},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", 77},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", 77},
      {"-$80000000", -2147483647 - 1},
      {"99999999999999999999", 77},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Activo=" + c.stored);
    WriteFile(IniPath(), "[Programa]\r\nActivo=" + c.stored + "\r\n");
    const qv::IniFile ficheroIni(kFicheroAjustes);
    EXPECT_EQ(ficheroIni.ReadInteger("Programa", "Activo", 77), c.number);
    // Text that is no number leaves activo off, and any number but 0 turns it on: "2" and "-1" do,
    // "abc" does not.
    EXPECT_EQ(LeeAjustes(ficheroIni).activo, c.number != 77 && c.number != 0);
    // The default is true here, so refused text gives true: for "abc" ReadInteger returns 77,
    // ReadBool true and LeeAjustes false.
    EXPECT_EQ(ficheroIni.ReadBool("Programa", "Activo", true), c.number != 0);
  }
}

TEST_F(Settings, TextsReadBackAsTheyWereTyped) {
  // Reading strips one pair of quotes and the blanks around a value, so a text that would lose
  // them is stored inside an extra pair. A lone double quote is no pair and needs none; quotes
  // inside a text stay untouched too.
  const struct {
    std::string typed;
    std::string stored;  // the line in the file
  } cases[] = {
      {"C:\\Archivos de programa\\WZZIP.EXE", "Programa=C:\\Archivos de programa\\WZZIP.EXE"},
      {"WZZIP.EXE", "Programa=WZZIP.EXE"},
      {"a \"b\" c", "Programa=a \"b\" c"},
      {"", "Programa="},
      // Texts that the reading rules would change go between double quotes.
      {"\"C:\\Archivos de programa\\WZZIP.EXE\"",
       "Programa=\"\"C:\\Archivos de programa\\WZZIP.EXE\"\""},
      {"'x'", "Programa=\"'x'\""},
      {" -m", "Programa=\" -m\""},
      {"-m ", "Programa=\"-m \""},
      {"\"", "Programa=\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    qv::IniFile ficheroIni(kFicheroAjustes);
    // The file stays from one row to the next, so this also checks that the key is replaced and
    // not added again.
    ficheroIni.WriteString("Programa", "Programa", c.typed);
    EXPECT_EQ(ReadFile(IniPath()), "[Programa]\r\n" + c.stored + "\r\n");
    // The default differs from the typed texts, so the empty row proves that an empty value counts
    // as present.
    EXPECT_EQ(ficheroIni.ReadString("Programa", "Programa", "defecto"), c.typed);
  }
}

TEST_F(Settings, LongValuesAreReadWhole) {
  // The lengths lie around 2048 and 4096, where a fixed buffer would cut a value, and beyond
  // 65535, the limit of a 16-bit length.
  for (const std::size_t length : {2046u, 2047u, 2048u, 4095u, 4096u, 70000u}) {
    SCOPED_TRACE(length);
    std::string value(length, 'p');
    value.back() = 'z';
    WriteFile(IniPath(), "[Programa]\r\nPrograma=" + value + "\r\nActivo=1\r\n");
    const Ajustes ajustes = LeeAjustes(qv::IniFile(kFicheroAjustes));
    EXPECT_EQ(ajustes.programa, value);
    // The key after the long line must be found as well, so the line's end was recognised.
    EXPECT_TRUE(ajustes.activo);
    // Falta is not in the file, so this passes the long text through as the default.
    EXPECT_EQ(qv::IniFile(kFicheroAjustes).ReadString("Programa", "Falta", value), value);
  }
}

TEST_F(Settings, SavingKeepsTheRestOfTheFile) {
  // The text mixes what a rewrite could disturb: comments, other sections, lower-case names, an
  // indented key with blanks around "=", and a last section with bare LF line ends.
  const std::string before =
      "; Ajustes de Quelvar\r\n"
      "[Ventana]\r\nAncho=640\r\n\r\n"
      "[programa]\r\n  activo = 0\r\nOtra=\"x\"\r\n; fin de la sección\r\n\r\n"
      "[Final]\nB=2\n";
  WriteFile(IniPath(), before);
  qv::IniFile ficheroIni(kFicheroAjustes);
  const Ajustes leidos = LeeAjustes(ficheroIni);
  EXPECT_EQ(leidos.programa, "WZZIP.EXE");
  EXPECT_FALSE(leidos.activo);

  // Names match without regard to case. The existing key keeps its spelling and indent, so "
  // activo = 0" becomes "  activo=1", while the two missing keys go after the section's last key
  // and before its closing comment.
  GuardaAjustes(ficheroIni, {"zip", "-r", true});
  EXPECT_EQ(ReadFile(IniPath()),
            "; Ajustes de Quelvar\r\n"
            "[Ventana]\r\nAncho=640\r\n\r\n"
            "[programa]\r\n  activo=1\r\nOtra=\"x\"\r\nPrograma=zip\r\nParametros=-r\r\n"
            "; fin de la sección\r\n\r\n"
            "[Final]\nB=2\n");
}

TEST_F(Settings, ARefusedWriteRaisesAndTheNextSaveWorks) {
  const std::string before = "[Programa]\r\nPrograma=viejo\r\n";
  WriteFile(IniPath(), before);
  ::chmod(IniPath().c_str(), 0444);  // refused for root too
  EXPECT_EQ(SaveError({"nuevo", "-m", true}), "Unable to write to Vadelfo.ini");
  EXPECT_EQ(ReadFile(IniPath()), before);
  // The refused save must not leave a temporary file beside the settings.
  EXPECT_EQ(ListDir(config_.path()), std::vector<std::string>{kFicheroAjustes});

  ::chmod(IniPath().c_str(), 0644);
  EXPECT_EQ(SaveError({"nuevo", "-m", true}), "");
  EXPECT_EQ(ReadFile(IniPath()), "[Programa]\r\nPrograma=nuevo\r\nParametros=-m\r\nActivo=1\r\n");

  // A configuration folder that cannot be made: it would lie under a file.
  WriteFile(config_ / "fichero", "x");
  const fixtures::ScopedEnv xdg(fixtures::kConfigHomeVar, config_ / "fichero");
  EXPECT_EQ(SaveError({}), "Unable to write to Vadelfo.ini");
  // Reading from the impossible folder raises nothing and gives the defaults.
  const Ajustes leidos = LeeAjustes(qv::IniFile(kFicheroAjustes));
  EXPECT_EQ(leidos.programa, "WZZIP.EXE");
}

TEST_F(Settings, TheErrorNamesTheFileAsGiven) {
  // The folder "no" does not exist, so the write fails.
  qv::IniFile ficheroIni(config_ / "no/existe.ini");
  try {
    ficheroIni.WriteBool("Programa", "Activo", true);
    FAIL() << "no error";
  } catch (const qv::Exception& e) {
    // The / binds tighter than +, so the path is joined first and the text put before it.
    EXPECT_EQ(e.Message(), "Unable to write to " + config_ / "no/existe.ini");
  }
}

}  // namespace
