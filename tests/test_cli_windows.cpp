// quelvar-cli.exe from the outside, on Windows: what differs from Linux there
// (paths with drive letters and "\", the read-only attribute, a map that
// another program holds open, Windows programs as the per-map program).
#include <gtest/gtest.h>

#ifndef _WIN32

// What only Windows has.
TEST(CliOnWindows, HelpAndVersionInUtf8) {
  GTEST_SKIP() << "Windows only: the console's code page";
}
TEST(CliOnWindows, TheBatchWithWindowsPathsAndAProgramWithSpacesAndQuotes) {
  GTEST_SKIP() << "Windows only: drive letters, \\, and CreateProcessW's command line";
}
TEST(CliOnWindows, AReadOnlyMapAndAMapHeldOpenElsewhere) {
  GTEST_SKIP() << "Windows only: the read-only attribute and files opened without sharing";
}
TEST(CliOnWindows, CtrlBreakFinishesTheMapInProgressAndStops) {
  GTEST_SKIP() << "Windows only: console events (Ctrl-C on Linux: "
                  "Cli.StopFinishesTheMapInProgressAndItsProgram)";
}
TEST(CliOnWindows, AnAnsiProgramOpensTheImageOfEveryRelabelledMap) {
  GTEST_SKIP() << "Windows only: map text in the system's ANSI code page";
}
TEST(CliOnWindows, TheProgramCarriesItsVersionAndDescription) {
  GTEST_SKIP() << "Windows only: the version resource";
}

#else

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fixtures.h"
#include "recorder.h"
#include "recording.h"
#include "tool.h"

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using fixtures::Outcome;
using fixtures::ReadFile;
using fixtures::WriteFile;

using fixtures::Wide;

using fixtures::WithLf;

std::string Map(const std::string& title, const std::string& image) {
  return "OziExplorer Map Data File Version 2.2\r\n" + title + "\r\n" + image +
         "\r\n1 ,Map Code,\r\nWGS 84,WGS 84,   0.0000,   0.0000,WGS 84\r\n";
}

class CliOnWindows : public testing::Test {
 protected:
  void SetUp() override {
    fixtures::MakeDir(work_ / "config");
    fixtures::MakeDir(work_ / "mis scripts");
    fixtures::MakeDir(maps_);
    fixtures::InstallRecorder(recorder_);
  }

  Outcome Run(Args args) {
    fixtures::Launch launch;
    launch.args = std::move(args);
    launch.args.insert(launch.args.begin(), fixtures::HostPath(QUELVAR_CLI));
    launch.env = {{"APPDATA", work_ / "config"}, {recorder::kDirVar, log_}};
    const std::string base = work_ / ("salida" + std::to_string(++runs_));
    fixtures::StartedProgram tool(launch, base + ".out", base + ".err");
    Outcome o = tool.Wait(60s);
    o.out = WithLf(o.out);
    o.err = WithLf(o.err);
    return o;
  }

  std::vector<fixtures::RecordedRun> Calls() const { return fixtures::Recording(log_).Runs(); }

  fixtures::TempDir work_;
  const std::string maps_ = work_ / "Mis mapas";
  // A name cannot hold a double quote on Windows: a space, then.
  const std::string recorder_ = work_ / "mis scripts\\graba.exe";
  const std::string log_ = work_ / "llamadas";
  int runs_ = 0;
};

TEST_F(CliOnWindows, HelpAndVersionInUtf8) {
  const Outcome help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Uso: quelvar-cli [--dry-run]")) << help.out;
  EXPECT_NE(help.out.find("la línea 3"), std::string::npos);
  const Outcome version = Run({"--version"});
  EXPECT_EQ(version.out, "quelvar-cli " QUELVAR_VERSION "\n");
}

// What Explorer's Properties show of the program, from its version
// resource as Windows reads it.
TEST_F(CliOnWindows, TheProgramCarriesItsVersionAndDescription) {
  const std::wstring exe = fixtures::Wide(fixtures::HostPath(QUELVAR_CLI));
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0U);
  std::vector<char> data(size);
  ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, data.data()));
  const auto text = [&](const wchar_t* key) {
    const std::wstring query = std::wstring(L"\\StringFileInfo\\0C0A04B0\\") + key;
    wchar_t* value = nullptr;
    UINT length = 0;
    std::string out;
    if (::VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) &&
        value != nullptr) {
      for (const wchar_t* c = value; *c != L'\0'; ++c) {
        out += static_cast<char>(*c);  // ASCII texts
      }
    }
    return out;
  };
  EXPECT_EQ(text(L"ProductName"), "Quelvar");
  EXPECT_EQ(text(L"ProductVersion"), QUELVAR_VERSION);
  EXPECT_EQ(text(L"FileVersion"), QUELVAR_VERSION);
  EXPECT_EQ(text(L"FileDescription"), "Quelvar: reetiqueta ficheros .map desde la consola");
  EXPECT_EQ(text(L"LegalCopyright"), "Licencia MIT");
  EXPECT_EQ(text(L"OriginalFilename"), "quelvar-cli.exe");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, QUELVAR_VERSION);
}

// The folder in any spelling Windows accepts: with a final "\", with "/",
// in other letters' case. The map's stem reaches the program with one "\"
// before its name, and the program's name and parameters arrive whole.
TEST_F(CliOnWindows, TheBatchWithWindowsPathsAndAProgramWithSpacesAndQuotes) {
  const std::string program = "\"" + recorder_ + "\"";
  for (const std::string& folder : {maps_ + "\\", maps_, work_.path() + "/Mis mapas"}) {
    SCOPED_TRACE(folder);
    WriteFile(maps_ + "\\hoja1.map", Map("Vieja", "vieja.bmp"));
    WriteFile(maps_ + "\\Hoja2.MAP", Map("Vieja", "vieja.bmp"));
    WriteFile(maps_ + "\\hoja2.png", "");
    WriteFile(maps_ + "\\notas.mapx", "no es un mapa");
    fixtures::Recording(log_).Forget();
    const Outcome o = Run({"--program", program, "--params", "-m \"dos palabras\" a\\b", folder});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "Hecho\n");
    // Readers find "Hoja2.PNG" as "hoja2.png": line 3 is line 2.
    EXPECT_EQ(o.out, "hoja1.map\thoja1.TIF\nHoja2.MAP\tHoja2.PNG\n");
    EXPECT_EQ(ReadFile(maps_ + "\\hoja1.map"), Map("hoja1.TIF", "hoja1.TIF"));
    EXPECT_EQ(ReadFile(maps_ + "\\notas.mapx"), "no es un mapa");
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args,
              (Args{"-m", "dos palabras", "a\\b", maps_ + "\\hoja1", maps_ + "\\hoja1.*"}));
    EXPECT_EQ(calls[1].args,
              (Args{"-m", "dos palabras", "a\\b", maps_ + "\\Hoja2", maps_ + "\\Hoja2.*"}));
  }
}

// The maps of a Spanish collection, and names beyond the code page: every
// map whose image is there names it so that an ANSI program (the mapping
// program is one) opens it, and a working link written in the code page is
// kept byte for byte.
TEST_F(CliOnWindows, AnAnsiProgramOpensTheImageOfEveryRelabelledMap) {
  DWORD codePage = 0;
  ASSERT_NE(
      ::GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&codePage), 2),
      0);
  const std::vector<std::pair<std::string, std::string> > maps = {
      {"Monta\xc3\xb1"
       "a.map",
       "Monta\xc3\xb1"
       "a.png"},
      {"Regi\xc3\xb3n.map", "REGI\xc3\x93N.JPG"},
      {"plain.map", "plain.Jpg"},
      {"\xd0\x9a\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.map",
       "\xd0\x9a\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.png"},
      {"\xe5\x9c\xb0\xe5\x9b\xb3.map", "\xe5\x9c\xb0\xe5\x9b\xb3.png"},
  };
  for (const auto& [map, image] : maps) {
    WriteFile(maps_ + "\\" + map, Map("Vieja", "vieja.bmp"));
    WriteFile(maps_ + "\\" + image, "img");
  }
  // A link that a Windows program wrote, in the code page: "Cañada.gif" on
  // 1252, "Поле.gif" on 1251.
  const bool cyrillic = codePage == 1251;
  const std::string link = cyrillic ? "\xcf\xee\xeb\xe5.gif"
                                    : "Ca\xf1"
                                      "ada.gif";
  WriteFile(maps_ + "\\" +
                (cyrillic ? "\xd0\x9f\xd0\xbe\xd0\xbb\xd0\xb5.gif"
                          : "Ca\xc3\xb1"
                            "ada.gif"),
            "img");
  const std::string otro = Map("Otro", link);
  WriteFile(maps_ + "\\otro.map", otro);

  const Outcome o = Run({maps_});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(ReadFile(maps_ + "\\otro.map"), otro);

  fixtures::Launch reader;
  reader.args = {fixtures::HostPath(QUELVAR_ANSI_READER), maps_};
  fixtures::StartedProgram program(reader, work_ / "lector.out", work_ / "lector.err");
  const Outcome read = program.Wait(60s);
  EXPECT_EQ(read.status, 0) << read.err;
  std::vector<std::string> opened;
  for (std::string line; const char c : WithLf(read.out)) {
    if (c != '\n') {
      line += c;
      continue;
    }
    opened.push_back(line);
    line.clear();
  }
  std::sort(opened.begin(), opened.end());
  std::vector<std::string> want = {"otro.map\tabre"};
  for (const auto& [map, image] : maps) {
    want.push_back(map + "\tabre");
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(opened, want) << "code page " << codePage << "\n" << o.out << o.err;
  RecordProperty("code_page", std::to_string(codePage));
  RecordProperty("output", o.out);
}

// A read-only map and a map that another program holds open are errors of
// their own; the batch goes on, and both keep their bytes.
TEST_F(CliOnWindows, AReadOnlyMapAndAMapHeldOpenElsewhere) {
  const std::string old = Map("Vieja", "vieja.bmp");
  for (const char* name : {"a.map", "b.map", "c.map"}) {
    WriteFile(maps_ + "\\" + name, old);
  }
  ASSERT_TRUE(::SetFileAttributesW(Wide(maps_ + "\\a.map").c_str(), FILE_ATTRIBUTE_READONLY));
  const HANDLE held = ::CreateFileW(Wide(maps_ + "\\b.map").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Outcome o = Run({maps_});
  ::CloseHandle(held);
  ::SetFileAttributesW(Wide(maps_ + "\\a.map").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(o.status, 1) << o.err;
  // Windows paths are written as they are, their backslashes unquoted.
  EXPECT_EQ(o.err, "quelvar-cli: " + maps_ + "\\a.map: File access denied\n" +
                       "quelvar-cli: " + maps_ + "\\b.map: I/O error 32\nHecho\n");
  EXPECT_EQ(ReadFile(maps_ + "\\a.map"), old);
  EXPECT_EQ(ReadFile(maps_ + "\\b.map"), old);
  EXPECT_EQ(ReadFile(maps_ + "\\c.map"), Map("c.TIF", "c.TIF"));
  EXPECT_EQ(fixtures::ListDir(maps_), (Args{"a.map", "b.map", "c.map"}));
}

// Ctrl-Break from the console stops the batch as Ctrl-C does: the map in
// progress and its program end, the next map is not started.
TEST_F(CliOnWindows, CtrlBreakFinishesTheMapInProgressAndStops) {
  for (const char* name : {"a.map", "b.map"}) {
    WriteFile(maps_ + "\\" + name, Map("Vieja", "vieja.bmp"));
  }
  fixtures::Launch launch;
  launch.args = {fixtures::HostPath(QUELVAR_CLI), "--program", "\"" + recorder_ + "\"", maps_};
  launch.env = {
      {"APPDATA", work_ / "config"}, {recorder::kDirVar, log_}, {recorder::kSleepVar, "3"}};
  fixtures::StartedProgram tool(launch, work_ / "salida.out", work_ / "salida.err");
  const fixtures::Recording recording(log_);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!recording.Started(1) && std::chrono::steady_clock::now() < deadline) {
    ::Sleep(20);
  }
  ASSERT_TRUE(recording.Started(1));
  if (!tool.SendCtrlBreak()) {
    GTEST_SKIP() << "the console of the tool cannot be joined to send it Ctrl-Break (Wine 8 "
                    "refuses AttachConsole, error "
                 << ::GetLastError() << ")";
  }
  const Outcome o = tool.Wait(60s);
  EXPECT_EQ(o.status, 130) << o.err;
  EXPECT_TRUE(recording.Ended(1));
  EXPECT_FALSE(recording.Started(2));
  EXPECT_EQ(ReadFile(maps_ + "\\a.map"), Map("a.TIF", "a.TIF"));
  EXPECT_EQ(ReadFile(maps_ + "\\b.map"), Map("Vieja", "vieja.bmp"));
}

}  // namespace

#endif  // _WIN32
