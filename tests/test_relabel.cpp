#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/errors.h"
#include "core/paths.h"
#include "fixtures.h"
#include "relabel.h"

namespace {

using fixtures::ListDir;
using fixtures::ReadFile;
using fixtures::TempDir;
using fixtures::WriteFile;

#ifdef _WIN32
// Windows names ignore case: line 3 is line 2 there, whatever the image's
// spelling.
constexpr bool kLine3IsLine2 = true;
#else
constexpr bool kLine3IsLine2 = false;
#endif

const char kMap[] =
    "OziExplorer Map Data File Version 2.2\r\n"
    "Titulo viejo\r\n"
    "D:\\viejo\\imagen.ozf2\r\n"
    "1 ,Map Code,\r\n"
    "WGS 84,WGS 84,   0.0000,   0.0000,WGS 84\r\n";

std::string Relabelled(const std::string& name, const std::string& line3 = {}) {
  return std::string("OziExplorer Map Data File Version 2.2\r\n") + name + "\r\n" +
         (line3.empty() ? name : line3) +
         "\r\n1 ,Map Code,\r\nWGS 84,WGS 84,   0.0000,   0.0000,WGS 84\r\n";
}

// Line `n` (from 1) of a file whose lines end in CR LF.
std::string LineOf(const std::string& file, int n) {
  // The file must hold at least n lines, as a failed search is not checked for. Maps that ended
  // lines in a bare LF can be read here once relabelled, since the rewrite ends lines in CR LF.
  const std::string bytes = ReadFile(file);
  std::size_t start = 0;
  for (int i = 1; i < n; ++i) {
    // Steps over both bytes of the line end, so that `start` is the first byte of the next line.
    start = bytes.find("\r\n", start) + 2;
  }
  return bytes.substr(start, bytes.find("\r\n", start) - start);
}

// Which image wins, and the names written for it: line 2 in the list's
// letters; line 3 the same where a reader that tries the name as written, in
// upper case and in lower case finds the image, else the image's own name.
TEST(RelabelMap, ImageSearchFollowsTheListOrder) {
  // The base name ends at the first dot: a.b.map takes a.SID, while a.b.SID is ignored and the
  // default a.TIF is written. A folder named like an image does not count as one, and neither does
  // a longer name such as hoja10.JPG.
  const struct {
    const char* map;
    // Their order here has no meaning; the extension list decides. With hoja1.ECW and hoja1.PNG
    // both present, PNG wins.
    std::vector<std::string> images;  // files beside the map
    std::vector<std::string> dirs;    // folders beside the map
    const char* want;
    const char* want3 = nullptr;  // line 3, when it differs from line 2
  } cases[] = {
      {"hoja1.map", {"hoja1.JPG"}, {}, "hoja1.JPG"},
      {"hoja1.map", {"hoja1.TIF", "hoja1.ECW"}, {}, "hoja1.TIF"},
      {"hoja1.map", {"hoja1.ECW", "hoja1.PNG"}, {}, "hoja1.PNG"},
      {"hoja1.map", {"hoja1.OZF2"}, {}, "hoja1.OZF2"},
      {"hoja1.map", {}, {}, "hoja1.TIF"},
      {"hoja1.map", {"hoja1.ozf"}, {}, "hoja1.OZF"},
      {"hoja1.map", {"HOJA1.PNG"}, {}, "hoja1.PNG"},
      {"hoja1.map", {"HOJA1.Png"}, {}, "hoja1.PNG", "HOJA1.Png"},
      {"Hoja1.MAP", {"hoja1.gif"}, {}, "Hoja1.GIF"},
      {"Sierra Norte 0510.map",
       {"Sierra Norte 0510.png"},
       {},
       "Sierra Norte 0510.PNG",
       "Sierra Norte 0510.png"},
      {"World.map", {"World.ozf2"}, {}, "World.OZF2", "World.ozf2"},
  // Two spellings of the winner: the list's letters first, then upper, lower.
#ifndef _WIN32
      // (NTFS holds one spelling of a name.)
      {"Sierra.map", {"Sierra.png", "Sierra.PNG"}, {}, "Sierra.PNG"},
      {"Sierra.map", {"sierra.png", "SIERRA.PNG", "Sierra.png"}, {}, "Sierra.PNG"},
      {"Sierra.map", {"sierra.Png", "SieRRa.png"}, {}, "Sierra.PNG", "SieRRa.png"},
#endif
      {"a.b.map", {"a.SID"}, {}, "a.SID"},
      {"a.b.map", {"a.b.SID"}, {}, "a.TIF"},
      {"hoja1.map", {"hoja1.JPG"}, {"hoja1.TIF"}, "hoja1.JPG"},
      {"hoja1.map", {}, {"hoja1.TIF", "hoja1.png"}, "hoja1.TIF"},
      {"hoja1.map", {"otra.JPG", "hoja10.JPG", "hoja1JPG"}, {}, "hoja1.TIF"},
      // The image types of today's collections, after the first nine.
      {"hoja1.map", {"hoja1.jp2", "hoja1.ozfx3"}, {}, "hoja1.OZFX3"},
      {"hoja1.map", {"hoja1.jp2", "hoja1.ozf2"}, {}, "hoja1.OZF2"},
      {"hoja1.map", {"hoja1.jp2"}, {}, "hoja1.JP2"},
#ifndef _WIN32
      // Every letter of a UTF-8 name, only ASCII ones of any other name.
      // (Windows maps hold their names in the system's code page: see
      // CodePage.TheNameLinesOfEveryKindOfName.)
      {"Regi\xc3\xb3n.map", {"REGI\xc3\x93N.JPG"}, {}, "Regi\xc3\xb3n.JPG", "REGI\xc3\x93N.JPG"},
      {"\xc3\x91"
       "and\xc3\xba.map",
       {"\xc3\xb1"
        "and\xc3\xba.jpg"},
       {},
       "\xc3\x91"
       "and\xc3\xba.JPG",
       "\xc3\xb1"
       "and\xc3\xba.jpg"},
      // (Windows names are Unicode.)
      {"Regi\xf3n.map", {"REGI\xd3N.JPG"}, {}, "Regi\xf3n.TIF"},
      {"\xf1"
       "and\xfa.map",
       {"\xf1"
        "and\xfa.bmp"},
       {},
       "\xf1"
       "and\xfa.BMP"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    // A new folder for each case, so that one case's images cannot win in the next.
    TempDir dir;
    WriteFile(dir / c.map, kMap);
    for (const auto& image : c.images) {
      WriteFile(dir / image, "img");
    }
    for (const auto& d : c.dirs) {
      fixtures::MakeDir(dir / d);
    }
    const std::string want3 = c.want3 != nullptr && !kLine3IsLine2 ? c.want3 : c.want;
    std::vector<std::string> lines;
    const RelabelResult r = RelabelMap(dir / c.map, kExtensionesImagen, lines);
    EXPECT_EQ(r.outcome, RelabelResult::Outcome::Relabelled);
    EXPECT_EQ(r.title, c.want);
    EXPECT_EQ(r.image, want3);
    EXPECT_EQ(ReadFile(dir / c.map), Relabelled(c.want, want3));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], c.want);
    EXPECT_EQ(lines[2], want3);
  }
}

// A map whose own image is missing but whose line 3 names another image that
// exists is a working map: it keeps every byte.
TEST(RelabelMap, LineThreeNamingAnotherExistingImageKeepsTheMap) {
  // A relative path is followed from the map's folder, with either slash. Of an absolute path only
  // the last part is looked for beside the map: D:\Cartografia\Zona_12.ozf2 is not found in a
  // Cartografia folder there. Blanks around the name are dropped, letter case is ignored, and a
  // folder, as in the "imagenes" case, is no image.
  const struct {
    const char* line3;
    std::vector<std::string> files;  // beside the map (a "/" makes folders)
    const char* named;               // the image the message names, or null: relabelled
  } cases[] = {
      {"Zona_12.ozf2", {"Zona_12.ozf2"}, "Zona_12.ozf2"},
      {"zona_12.OZF2", {"Zona_12.ozf2"}, "zona_12.OZF2"},
      {"  Zona_12.ozf2\t", {"Zona_12.ozf2"}, "Zona_12.ozf2"},
      {"D:\\Cartografia\\Ozi\\Zona_12.ozf2", {"Zona_12.ozf2"}, "Zona_12.ozf2"},
      {"/home/otro/mapas/Zona_12.ozf2", {"Zona_12.ozf2"}, "Zona_12.ozf2"},
      {"imagenes\\Zona 12.png", {"imagenes/Zona 12.png"}, "imagenes\\Zona 12.png"},
      {"imagenes/Zona 12.png", {"imagenes/Zona 12.png"}, "imagenes/Zona 12.png"},
      {"../img/Zona_12.jpg", {"../img/Zona_12.jpg"}, "../img/Zona_12.jpg"},
      {"Zona_12.ozf2", {}, nullptr},
      {"D:\\Cartografia\\Zona_12.ozf2", {"Cartografia/Zona_12.ozf2"}, nullptr},
      {"", {}, nullptr},
      {"imagenes", {"imagenes/x.png"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line3);
    TempDir root;
    // The map goes one level down so that the "../img" case still lands inside the temporary
    // folder.
    fixtures::MakeDir(root / "mapas");
    const std::string dir = root / "mapas";
    for (const std::string& f : c.files) {
      const std::string path = dir + qv::kPathDelim + f;
      // Makes the parent folders from the outermost in, one for each slash after the map's folder.
      // For imagenes/Zona 12.png the only prefix made is the one ending in imagenes. The search
      // starts past `dir` and its delimiter, so the folders above are left alone.
      for (std::size_t slash = path.find('/', dir.size() + 1); slash != std::string::npos;
           slash = path.find('/', slash + 1)) {
        // With an error code the call does not throw. A prefix that already exists, such as the
        // one ending in "..", is expected.
        std::error_code ec;
        std::filesystem::create_directory(path.substr(0, slash), ec);
      }
      WriteFile(path, "img");
    }
    const std::string bytes = std::string("OziExplorer Map Data File Version 2.2\r\nZona 12\n") +
                              c.line3 + "\r\n1 ,Map Code,\r\nfin";
    const std::string map = dir + qv::kPathDelim + "Zona_12_ozf.map";
    WriteFile(map, bytes);
    std::vector<std::string> lines;
    const RelabelResult r = RelabelMap(map, kExtensionesImagen, lines);
    if (c.named != nullptr) {
      EXPECT_EQ(r.outcome, RelabelResult::Outcome::Kept);
      EXPECT_EQ(r.message, map + ": la línea 3 nombra la imagen " + c.named +
                               ", que existe y no se llama como el mapa; no se ha modificado");
      EXPECT_EQ(ReadFile(map), bytes);
    } else {
      EXPECT_EQ(r.outcome, RelabelResult::Outcome::Relabelled);
      // Neither search found an image, so the name gets the default extension.
      EXPECT_EQ(LineOf(map, 3), "Zona_12_ozf.TIF");
    }
  }
}

// An image named after the map wins over what line 3 names.
TEST(RelabelMap, OwnImageWinsOverLineThree) {
  TempDir dir;
  WriteFile(dir / "hoja1.map", kMap);  // line 3 names imagen.ozf2
  WriteFile(dir / "imagen.ozf2", "img");
  // Without this file, imagen.ozf2 would make the map Kept.
  WriteFile(dir / "hoja1.png", "img");
  std::vector<std::string> lines;
  EXPECT_EQ(RelabelMap(dir / "hoja1.map", kExtensionesImagen, lines).outcome,
            RelabelResult::Outcome::Relabelled);
  EXPECT_EQ(ReadFile(dir / "hoja1.map"), Relabelled("hoja1.PNG"));
}

TEST(RelabelMap, ShapesOfFiles) {
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"empty file", "", "\r\nm.TIF\r\nm.TIF\r\n"},
      {"one line", "cabecera", "cabecera\r\nm.TIF\r\nm.TIF\r\n"},
      {"two lines", "cabecera\r\nviejo", "cabecera\r\nm.TIF\r\nm.TIF\r\n"},
      {"exactly three lines", "c\r\nx\r\ny\r\n", "c\r\nm.TIF\r\nm.TIF\r\n"},
      {"last line without line end", "c\r\nx\r\ny\r\nfin", "c\r\nm.TIF\r\nm.TIF\r\nfin\r\n"},
      {"empty lines stay in place", "c\r\nx\r\ny\r\n\r\nd\r\n\r\n",
       "c\r\nm.TIF\r\nm.TIF\r\n\r\nd\r\n\r\n"},
      {"lf only", "c\nx\ny\nd\ne\n", "c\r\nm.TIF\r\nm.TIF\r\nd\r\ne\r\n"},
      {"cr only", "c\rx\ry\rd\r", "c\r\nm.TIF\r\nm.TIF\r\nd\r\n"},
      {"ctrl-z drops the rest",
       "c\r\nx\r\ny\r\nd\x1a"
       "basura\r\n",
       "c\r\nm.TIF\r\nm.TIF\r\nd\r\n"},
      {"8-bit bytes pass through", "c\xe1\r\nx\r\ny\r\nPa\xf1o \xff\r\n",
       "c\xe1\r\nm.TIF\r\nm.TIF\r\nPa\xf1o \xff\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "m.map", c.before);
    // Stale entries from an earlier map: if they reached the file, the byte comparison below would
    // show them.
    std::vector<std::string> lines{"left", "over"};
    RelabelMap(dir / "m.map", kExtensionesImagen, lines);
    EXPECT_EQ(ReadFile(dir / "m.map"), c.after);
    // The map must be alone in its folder, so a temporary file left by the replacement fails here.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"m.map"});
  }
}

TEST(RelabelMap, RealisticMapKeepsEveryOtherLine) {
  TempDir dir;
  const std::string sample = fixtures::SampleMap();
  WriteFile(dir / "sierra-norte-0510.map", sample);
  WriteFile(dir / "sierra-norte-0510.ozf2", "img");
  std::vector<std::string> lines;
  RelabelMap(dir / "sierra-norte-0510.map", kExtensionesImagen, lines);

  // The sample's lines 2 and 3 replaced, all else byte for byte.
  std::string want = sample;
  const std::size_t l2 = want.find("\r\n") + 2;
  const std::size_t l4 = want.find("\r\n", want.find("\r\n", l2) + 2) + 2;
  want.replace(l2, l4 - l2, "sierra-norte-0510.OZF2\r\nsierra-norte-0510.OZF2\r\n");
  EXPECT_EQ(ReadFile(dir / "sierra-norte-0510.map"), want);
  // Two lines are replaced and none added or lost, so the count is the sample's own.
  EXPECT_EQ(lines.size(), 56u);
}

TEST(RelabelMap, AMegabyteLineSurvives) {
  TempDir dir;
  // 1,048,576 bytes without a line end, which a reader with a fixed line buffer would cut or
  // split.
  const std::string big(1 << 20, 'z');
  WriteFile(dir / "m.map", "c\r\nx\r\ny\r\n" + big + "\r\nfin\r\n");
  std::vector<std::string> lines;
  RelabelMap(dir / "m.map", kExtensionesImagen, lines);
  EXPECT_EQ(ReadFile(dir / "m.map"), "c\r\nm.TIF\r\nm.TIF\r\n" + big + "\r\nfin\r\n");
}

// The folder must be looked at afresh for each map. A listing remembered from a.map would miss the
// image made before b.map is done.
TEST(RelabelMap, ImageCreatedOrRemovedBetweenMapsIsSeen) {
  TempDir dir;
  WriteFile(dir / "a.map", kMap);
  WriteFile(dir / "b.map", kMap);
  std::vector<std::string> lines;
  RelabelMap(dir / "a.map", kExtensionesImagen, lines);
  EXPECT_EQ(lines[1], "a.TIF");

  WriteFile(dir / "b.jpg", "img");
  RelabelMap(dir / "b.map", kExtensionesImagen, lines);
  EXPECT_EQ(lines[1], "b.JPG");

  ASSERT_EQ(::rename((dir / "b.jpg").c_str(), (dir / "B.Png").c_str()), 0);
  RelabelMap(dir / "b.map", kExtensionesImagen, lines);
  EXPECT_EQ(lines[1], "b.PNG");

  ASSERT_EQ(::unlink((dir / "B.Png").c_str()), 0);
  RelabelMap(dir / "b.map", kExtensionesImagen, lines);
  EXPECT_EQ(lines[1], "b.TIF");
}

// A map that cannot be relabelled keeps its bytes, and nothing is left beside it.
class RelabelFailure : public ::testing::Test {
 protected:
  // Also demands that `name` is the folder's only entry, so a test that calls this may create no
  // other file.
  void ExpectUnchanged(const std::string& name, const std::string& bytes) {
    EXPECT_EQ(ReadFile(dir / name), bytes);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{name});
  }
  TempDir dir;
  std::vector<std::string> lines;
};

TEST_F(RelabelFailure, VanishedMapIsFileNotFound) {
  try {
    RelabelMap(dir / "ido.map", kExtensionesImagen, lines);
    // Reached only if nothing was thrown; a refusal that fails to come must not pass.
    FAIL();
  } catch (const qv::EInOutError& e) {
    EXPECT_EQ(e.Message(), "File not found");
    EXPECT_EQ(e.ErrorCode(), 2);
  }
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

TEST_F(RelabelFailure, ReadOnlyMapIsAccessDeniedEvenForRoot) {
  WriteFile(dir / "ro.map", kMap);
  // Mode 0444 gives nobody the right to write, yet root may open such a file for writing all the
  // same. The refusal therefore cannot rest on a failed open alone.
  ASSERT_EQ(::chmod((dir / "ro.map").c_str(), 0444), 0);
  try {
    RelabelMap(dir / "ro.map", kExtensionesImagen, lines);
    FAIL();
  } catch (const qv::EInOutError& e) {
    EXPECT_EQ(e.Message(), "File access denied");
  }
  ExpectUnchanged("ro.map", kMap);
}

TEST_F(RelabelFailure, BinaryFileIsSkippedByName) {
  // The head of a vector map of another program, which also ends in .map.
  const std::string binary("mapsforge binary OSM\0\0\0\x2a\0\0\0\x03\r\nmore\r\n", 34);
  // The string was built with an explicit length; without it, it would end at the first NUL and
  // the file would pass for text.
  WriteFile(dir / "andalucia.map", binary);
  try {
    RelabelMap(dir / "andalucia.map", kExtensionesImagen, lines);
    FAIL();
  } catch (const qv::ESkipped& e) {
    EXPECT_EQ(e.Message(), NotATextFileMessage(dir / "andalucia.map"));
    EXPECT_NE(e.Message().find(dir / "andalucia.map"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("no es un fichero de texto"), std::string::npos) << e.Message();
  } catch (const qv::Exception&) {
    FAIL() << "not a skip";
  }
  ExpectUnchanged("andalucia.map", binary);
}

TEST_F(RelabelFailure, NulAfterCtrlZStillMeansBinary) {
  // Nine bytes of text, the Ctrl-Z and two NULs make 12. The search for NULs must go past the
  // Ctrl-Z, where the text ends; otherwise the map would be rewritten and its tail dropped.
  const std::string bytes("c\r\nx\r\ny\r\n\x1a\0\0", 12);
  WriteFile(dir / "m.map", bytes);
  EXPECT_THROW(RelabelMap(dir / "m.map", kExtensionesImagen, lines), qv::ESkipped);
  ExpectUnchanged("m.map", bytes);
}

TEST_F(RelabelFailure, DirectoryNamedLikeAMapIsSkipped) {
  fixtures::MakeDir(dir / "carpeta.map");
  try {
    RelabelMap(dir / "carpeta.map", kExtensionesImagen, lines);
    FAIL();
  } catch (const qv::ESkipped& e) {
    EXPECT_EQ(e.Message(), "El fichero " + (dir / "carpeta.map") +
                               " no es un fichero normal (es una carpeta); no se ha modificado");
  }
}

// The dry run says what the run does, map by map, and writes nothing.
TEST(PlanRelabel, TellsWhatTheRunDoesAndWritesNothing) {
  TempDir dir;
  WriteFile(dir / "Sierra.map", kMap);
  WriteFile(dir / "Sierra.png", "img");
  WriteFile(dir / "sin.map", kMap);
  WriteFile(dir / "zona.map", kMap);
  WriteFile(dir / "imagen.ozf2", "img");  // named by line 3 of the maps without an image
  WriteFile(dir / "ro.map", "c\r\nx\r\ny\r\n");
  ASSERT_EQ(::chmod((dir / "ro.map").c_str(), 0444), 0);
  const std::string binary("bin\0ario", 8);
  WriteFile(dir / "bin.map", binary);
  // Taken after the last file is made. The listing at the end must equal it, so whatever the test
  // removes in between has to be put back.
  const std::vector<std::string> before = ListDir(dir.path());

  std::vector<std::string> lines;
  RelabelResult plan = PlanRelabel(dir / "Sierra.map", kExtensionesImagen, lines);
  EXPECT_EQ(plan.outcome, RelabelResult::Outcome::Relabelled);
  const std::string line3 = kLine3IsLine2 ? "Sierra.PNG" : "Sierra.png";
  EXPECT_EQ(plan.title, "Sierra.PNG");
  EXPECT_EQ(plan.image, line3);
  EXPECT_TRUE(plan.imageFound);
  EXPECT_EQ(lines[2], line3);
  // `lines` already holds the new names while the file still has the old ones.
  EXPECT_EQ(ReadFile(dir / "Sierra.map"), kMap);

  plan = PlanRelabel(dir / "zona.map", kExtensionesImagen, lines);
  EXPECT_EQ(plan.outcome, RelabelResult::Outcome::Kept);
  EXPECT_EQ(plan.message, KeptMapMessage(dir / "zona.map", "imagen.ozf2"));

  ::unlink((dir / "imagen.ozf2").c_str());
  // With imagen.ozf2 gone, sin.map has no image by either search. The plan still gives it the
  // default name, and imageFound tells that no such file exists.
  plan = PlanRelabel(dir / "sin.map", kExtensionesImagen, lines);
  EXPECT_EQ(plan.title, "sin.TIF");
  EXPECT_FALSE(plan.imageFound);
  // Put back for the final listing and for the run on zona.map, which is Kept only while this
  // image exists.
  WriteFile(dir / "imagen.ozf2", "img");

  try {
    PlanRelabel(dir / "ro.map", kExtensionesImagen, lines);
    // Not FAIL, which would return and leave the remaining checks undone.
    ADD_FAILURE() << "a read-only map is refused";
  } catch (const qv::EInOutError& e) {
    EXPECT_EQ(e.Message(), "File access denied");
  }
  EXPECT_THROW(PlanRelabel(dir / "bin.map", kExtensionesImagen, lines), qv::ESkipped);
  EXPECT_THROW(PlanRelabel(dir / "ido.map", kExtensionesImagen, lines), qv::EInOutError);
  EXPECT_EQ(ListDir(dir.path()), before);
  EXPECT_EQ(ReadFile(dir / "zona.map"), kMap);
  EXPECT_EQ(ReadFile(dir / "bin.map"), binary);

  // The run then does what the plan said.
  EXPECT_EQ(RelabelMap(dir / "Sierra.map", kExtensionesImagen, lines).image, line3);
  EXPECT_EQ(RelabelMap(dir / "zona.map", kExtensionesImagen, lines).outcome,
            RelabelResult::Outcome::Kept);
  EXPECT_EQ(ReadFile(dir / "zona.map"), kMap);
}

TEST(ParseExtensionList, CommaSeparatedInOrder) {
  EXPECT_EQ(ParseExtensionList("PNG"), std::vector<std::string>{"PNG"});
  // Blanks around an item go, but its letters stay as typed.
  EXPECT_EQ(ParseExtensionList("ozfx3, ozf2 ,JP2"),
            (std::vector<std::string>{"ozfx3", "ozf2", "JP2"}));
  // An empty item is refused wherever it stands, and so is the whole list when empty. An extension
  // is given without its dot and may not hold a slash.
  for (const char* bad : {"", ",", "PNG,", "PNG,,TIF", ".PNG", "a/b"}) {
    EXPECT_THROW(ParseExtensionList(bad), qv::Exception) << bad;
  }
}

// A real reader opens every relabelled map: GDAL's OziExplorer driver looks
// for the image under line 3 as written, in upper case and in lower case.
TEST(RelabelMap, GdalOpensEveryRelabelledMap) {
#ifdef _WIN32
  GTEST_SKIP() << "GDAL's gdalinfo on this machine is a Linux program";
#else
  // An 8 by 8 grey PNG; GDAL tells the format by the bytes, not the name.
  const std::string png = fixtures::FromHex(
      "89504e470d0a1a0a0000000d4948445200000008000000080800000000e164e1570000000e49444154789c63"
      "68800206ca1800808420010d8024610000000049454e44ae426082");
  const struct {
    const char* map;
    const char* image;
  } cases[] = {
      {"Sierra Norte 0510.map", "Sierra Norte 0510.png"},
      {"World.map", "World.ozf2"},
      {"hoja1.map", "hoja1.PNG"},
      {"hoja2.map", "HOJA2.PNG"},
      {"hoja3.map", "hoja3.png"},
      {"Hoja4.map", "hOJA4.Png"},
      {"Regi\xc3\xb3n.map", "REGI\xc3\x93N.JPG"},
      {"a.b.map", "a.Tif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    TempDir dir;
    WriteFile(dir / c.map, fixtures::SampleMap());
    WriteFile(dir / c.image, png);
    // The reader must fail first; if it opened the map already, its success after the run would
    // prove nothing.
    EXPECT_NE(fixtures::RunQuietly({"gdalinfo", dir / c.map}), 0) << "opens before";
    std::vector<std::string> lines;
    RelabelMap(dir / c.map, kExtensionesImagen, lines);
    EXPECT_EQ(fixtures::RunQuietly({"gdalinfo", dir / c.map}), 0) << lines[2];
  }
#endif
}

// Windows maps hold their names in the system's code page, which the
// machine's ANSI programs read them in; both lines alike, as Windows names
// ignore case. A name that the code page cannot spell is written as the
// image's short name, or, where there is none to open, not at all.
TEST(CodePage, TheNameLinesOfEveryKindOfName) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows only: map text in the system's ANSI code page";
#else
  DWORD codePage = 0;
  // With LOCALE_RETURN_NUMBER the call writes a number into the buffer instead of text. The size
  // counts wide characters, so 2 of them are the 4 bytes of the DWORD.
  ASSERT_NE(
      ::GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&codePage), 2),
      0);
  enum class Then { Relabelled, ShortName, Kept, Skipped };
  struct Case {
    DWORD codePage;  // 0: any
    // File names are in UTF-8 here, unlike the map text below: in code page 1252 the two bytes c3
    // b1 of a name become the single byte f1 in the map.
    const char* map;
    const char* image;  // beside the map, or nullptr
    const char* line3;  // the map's line 3 before, in map text
    Then then;
    const char* want;  // lines 2 and 3, in map text, for Relabelled
  };
  // The same name can end differently by code page. The Cyrillic one is written in full under
  // 1251; under 1252 it becomes a short name if it has an image, and is skipped if it has none.
  const Case cases[] = {
      {0, "plain.map", "plain.Jpg", "viejo.bmp", Then::Relabelled, "plain.JPG"},
      {0, "plain.map", nullptr, "viejo.bmp", Then::Relabelled, "plain.TIF"},
      {1252,
       "Monta\xc3\xb1"
       "a.map",
       "Monta\xc3\xb1"
       "a.png",
       "viejo.bmp", Then::Relabelled,
       "Monta\xf1"
       "a.PNG"},
      {1252, "Regi\xc3\xb3n.map", "REGI\xc3\x93N.JPG", "viejo.bmp", Then::Relabelled,
       "Regi\xf3n.JPG"},
      {1252,
       "Monta\xc3\xb1"
       "a.map",
       nullptr, "viejo.bmp", Then::Relabelled,
       "Monta\xf1"
       "a.TIF"},
      // A working link written by a Windows program, in the code page.
      {1252, "otro.map",
       "Ca\xc3\xb1"
       "ada.gif",
       "Ca\xf1"
       "ada.gif",
       Then::Kept, nullptr},
      {1252, "\xd0\x9a\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.map",
       "\xd0\x9a\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.png", "viejo.bmp", Then::ShortName, nullptr},
      {1252, "\xd0\x9a\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.map", nullptr, "viejo.bmp", Then::Skipped,
       nullptr},
      {1251, "\xd0\x9a\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.map",
       "\xd0\x9a\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.png", "viejo.bmp", Then::Relabelled,
       "\xca\xe0\xf0\xf2\xe0.PNG"},
      {1251, "\xd0\x9a\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.map", nullptr, "viejo.bmp", Then::Relabelled,
       "\xca\xe0\xf0\xf2\xe0.TIF"},
      {1251, "otro.map", "\xd0\x9f\xd0\xbe\xd0\xbb\xd0\xb5.gif", "\xcf\xee\xeb\xe5.gif", Then::Kept,
       nullptr},
      {1251,
       "Monta\xc3\xb1"
       "a.map",
       "Monta\xc3\xb1"
       "a.png",
       "viejo.bmp", Then::ShortName, nullptr},
      // Beyond either code page.
      {0, "\xe5\x9c\xb0\xe5\x9b\xb3.map", "\xe5\x9c\xb0\xe5\x9b\xb3.png", "viejo.bmp",
       Then::ShortName, nullptr},
      {0, "\xe5\x9c\xb0\xe5\x9b\xb3.map", nullptr, "viejo.bmp", Then::Skipped, nullptr},
  };
  for (const Case& c : cases) {
    // A machine has one system code page, so cases for another cannot run on it. Those marked 0
    // run anywhere.
    if (c.codePage != 0 && c.codePage != codePage) {
      continue;
    }
    SCOPED_TRACE(std::string(c.map) + " beside " + (c.image != nullptr ? c.image : "no image"));
    TempDir dir;
    const std::string before = std::string("OziExplorer Map Data File Version 2.2\r\nViejo\r\n") +
                               c.line3 + "\r\n1 ,Map Code,\r\n";
    WriteFile(dir / c.map, before);
    if (c.image != nullptr) {
      WriteFile(dir / c.image, "img");
    }
    std::vector<std::string> lines;
    if (c.then == Then::Skipped) {
      try {
        RelabelMap(dir / c.map, kExtensionesImagen, lines);
        ADD_FAILURE() << "a name the code page cannot spell is left alone";
      } catch (const qv::ESkipped& e) {
        EXPECT_EQ(e.Message(), dir / c.map +
                                   ": no se puede escribir el nombre en la página de códigos " +
                                   std::to_string(codePage) + "; no se ha modificado");
      }
      EXPECT_EQ(ReadFile(dir / c.map), before);
      continue;
    }
    const RelabelResult r = RelabelMap(dir / c.map, kExtensionesImagen, lines);
    if (c.then == Then::Kept) {
      EXPECT_EQ(r.outcome, RelabelResult::Outcome::Kept);
      EXPECT_EQ(ReadFile(dir / c.map), before);
      continue;
    }
    EXPECT_EQ(r.outcome, RelabelResult::Outcome::Relabelled);
    EXPECT_EQ(r.title, r.image);
    const std::string text = ReadFile(dir / c.map);
    const std::string line2 = fixtures::LineOfText(text, 2);
    EXPECT_EQ(fixtures::LineOfText(text, 3), line2);
    if (c.then == Then::Relabelled) {
      EXPECT_EQ(line2, c.want);
    } else {
      // ASCII, and what the image opens by.
      EXPECT_TRUE(std::all_of(line2.begin(), line2.end(), [](char ch) {
        // Where char is signed, a byte such as f1 is negative and would pass as less than 0x80; as
        // unsigned it is 241 and fails.
        return static_cast<unsigned char>(ch) < 0x80;
      })) << line2;
      // The ANSI call reads the name in the way an ANSI program would, so it shows that the short
      // name written really leads to the image.
      EXPECT_NE(::GetFileAttributesA((dir / line2).c_str()), INVALID_FILE_ATTRIBUTES) << line2;
      RecordProperty("short_name", line2);
    }
  }
  RecordProperty("code_page", std::to_string(codePage));
#endif
}

}  // namespace
