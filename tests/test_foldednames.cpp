// The folder index's table of case-folded names, on its own: what it finds
// for each spelling, and that it keeps finding it as it grows, as names are
// removed and as it rebuilds itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/foldednames.h"

namespace {

using Kind = qv::FoldedNames::Kind;

// "REGIÓN.jpg", "Región.JPG" and "región.jpg" in UTF-8, and "región.jpg" in
// Latin-1 (no UTF-8: only its ASCII letters fold).
constexpr const char* kRegionUpper = "REGI\xc3\x93N.jpg";
constexpr const char* kRegionTitle = "Regi\xc3\xb3n.JPG";
constexpr const char* kRegionLower = "regi\xc3\xb3n.jpg";
constexpr const char* kRegionLatin1 = "regi\xf3n.jpg";

// The spellings `names` finds for `name`, sorted by their bytes, each with a
// "*" after it when it was given as a regular file.
std::vector<std::string> Found(const qv::FoldedNames& names, std::string_view name) {
  std::vector<std::string> found;
  for (const qv::FoldedNames::Entry& e : names.Lookup(name)) {
    found.push_back(e.name + (e.regular ? "*" : ""));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A folder's names read at once, as the folder index reads them.
qv::FoldedNames Indexed(const std::vector<std::pair<std::string, Kind>>& entries) {
  std::size_t letters = 0;
  for (const auto& [name, kind] : entries) {
    letters += name.size();
  }
  qv::FoldedNames names;
  names.Reserve(entries.size(), letters);
  for (const auto& [name, kind] : entries) {
    names.Append(name, kind);
  }
  names.Index();
  return names;
}

std::string MapName(int i) {
  return "mapa-" + std::to_string(i) + ".Jpg";
}

TEST(FoldedNames, FindsEverySpellingThatFoldsAlikeAndNoFolders) {
  const qv::FoldedNames names = Indexed({
      {"hoja1.jpg", Kind::Regular},
      {"HOJA1.tif", Kind::Unknown},
      {kRegionUpper, Kind::Unknown},
      {kRegionTitle, Kind::Regular},
      {kRegionLower, Kind::Regular},
      {kRegionLatin1, Kind::Regular},
      {"carpeta.png", Kind::Folder},
      {"\xc3\x91"
       "AND\xc3\x9a.map",
       Kind::Regular},  // "ÑANDÚ.map"
  });
  EXPECT_EQ(names.Size(), 8u);
  const struct {
    std::string name;
    std::vector<std::string> found;
  } cases[] = {
      {"hoja1.jpg", {"hoja1.jpg*"}},
      {"HOJA1.JPG", {"hoja1.jpg*"}},
      {"hoja1.TIF", {"HOJA1.tif"}},
      {kRegionUpper,
       {std::string(kRegionUpper), std::string(kRegionTitle) + "*",
        std::string(kRegionLower) + "*"}},
      {"REGI\xc3\xb3N.JPG",
       {std::string(kRegionUpper), std::string(kRegionTitle) + "*",
        std::string(kRegionLower) + "*"}},
      {"\xc3\xb1"
       "and\xc3\xba.MAP",
       {"\xc3\x91"
        "AND\xc3\x9a.map*"}},  // "ñandú.MAP"
      // Without UTF-8 only ASCII letters fold: "Ó" in Latin-1 is not "ó".
      {"REGI\xf3N.JPG", {std::string(kRegionLatin1) + "*"}},
      {"REGI\xd3N.JPG", {}},
      {"REGION.jpg", {}},
      {"carpeta.png", {}},
      {"CARPETA.PNG", {}},
      {"hoja1.jp", {}},
      {"hoja1.jpgx", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Found(names, c.name), c.found) << c.name;
  }
}

TEST(FoldedNames, EachSpellingIsAddedAndRemovedOnItsOwn) {
  qv::FoldedNames names = Indexed({{kRegionTitle, Kind::Regular}});
  names.Add(kRegionUpper, Kind::Unknown);
  names.Add(kRegionLower, Kind::Regular);
  EXPECT_EQ(Found(names, "regi\xc3\x93n.JPG"),
            (std::vector<std::string>{kRegionUpper, std::string(kRegionTitle) + "*",
                                      std::string(kRegionLower) + "*"}));
  // A spelling that is not there removes none of those that are.
  names.Remove("REGI\xc3\xb3N.JPG");
  names.Remove("regi\xc3\xb3n.JPG");
  EXPECT_EQ(names.Size(), 3u);
  names.Remove(kRegionUpper);
  EXPECT_EQ(
      Found(names, kRegionUpper),
      (std::vector<std::string>{std::string(kRegionTitle) + "*", std::string(kRegionLower) + "*"}));
  names.Remove(kRegionTitle);
  names.Remove(kRegionLower);
  EXPECT_EQ(Found(names, kRegionUpper), std::vector<std::string>{});
  EXPECT_EQ(names.Size(), 0u);
}

TEST(FoldedNames, AddingANameThatIsThereTellsWhatItIsNow) {
  qv::FoldedNames names = Indexed({{"hoja1.jpg", Kind::Regular}});
  const struct {
    Kind kind;
    std::vector<std::string> found;
  } steps[] = {
      {Kind::Folder, {}},
      {Kind::Unknown, {"hoja1.jpg"}},
      {Kind::Regular, {"hoja1.jpg*"}},
  };
  for (const auto& step : steps) {
    names.Add("hoja1.jpg", step.kind);
    EXPECT_EQ(Found(names, "HOJA1.JPG"), step.found) << static_cast<int>(step.kind);
    EXPECT_EQ(names.Size(), 1u);
  }
}

TEST(FoldedNames, AnEmptyTableFindsNothingAndTakesRemovals) {
  qv::FoldedNames never;
  never.Remove("hoja1.jpg");
  EXPECT_EQ(Found(never, "hoja1.jpg"), std::vector<std::string>{});
  qv::FoldedNames empty = Indexed({});
  empty.Remove("hoja1.jpg");
  EXPECT_EQ(Found(empty, "hoja1.jpg"), std::vector<std::string>{});
  EXPECT_EQ(empty.Size(), 0u);
}

// Names added one by one far past the first table (16 places), however the
// table began: never read, read empty, read with names.
TEST(FoldedNames, GrowsPastItsFirstTable) {
  constexpr int kAdded = 5000;
  const struct {
    const char* start;
    bool indexed;
    std::vector<std::pair<std::string, Kind>> read;
  } starts[] = {
      {"never read", false, {}},
      {"read empty", true, {}},
      {"read with names", true, {{"hoja1.jpg", Kind::Regular}, {"hoja1.tif", Kind::Folder}}},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.start);
    qv::FoldedNames names = start.indexed ? Indexed(start.read) : qv::FoldedNames();
    for (int i = 0; i < kAdded; ++i) {
      names.Add(MapName(i), i % 2 == 0 ? Kind::Regular : Kind::Unknown);
    }
    EXPECT_EQ(names.Size(), start.read.size() + kAdded);
    for (int i = 0; i < kAdded; ++i) {
      std::string upper = MapName(i);
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
      ASSERT_EQ(Found(names, upper), std::vector<std::string>{MapName(i) + (i % 2 == 0 ? "*" : "")})
          << upper;
    }
    EXPECT_EQ(Found(names, MapName(kAdded)), std::vector<std::string>{});
    if (!start.read.empty()) {
      EXPECT_EQ(Found(names, "HOJA1.JPG"), std::vector<std::string>{"hoja1.jpg*"});
      EXPECT_EQ(Found(names, "hoja1.tif"), std::vector<std::string>{});
    }
  }
}

// A removed name leaves its place marked, not empty: the names placed past
// it in the same run are still found, and the name comes back once.
TEST(FoldedNames, RemovedNamesLeaveTheOthersFoundAndComeBackOnce) {
  constexpr int kRead = 2000;
  std::vector<std::pair<std::string, Kind>> read;
  for (int i = 0; i < kRead; ++i) {
    read.emplace_back(MapName(i), Kind::Regular);
  }
  qv::FoldedNames names = Indexed(read);
  for (int i = 0; i < kRead; i += 2) {
    names.Remove(MapName(i));
  }
  EXPECT_EQ(names.Size(), kRead / 2u);
  for (int i = 0; i < kRead; ++i) {
    ASSERT_EQ(Found(names, MapName(i)).size(), i % 2 == 0 ? 0u : 1u) << MapName(i);
  }
  for (int i = 0; i < kRead; i += 2) {
    names.Add(MapName(i), Kind::Unknown);
  }
  EXPECT_EQ(names.Size(), static_cast<std::size_t>(kRead));
  for (int i = 0; i < kRead; ++i) {
    ASSERT_EQ(Found(names, MapName(i)),
              std::vector<std::string>{MapName(i) + (i % 2 == 0 ? "" : "*")})
        << MapName(i);
  }
}

// Names that come and go beside the maps, each once (a program's temporary
// files): the places and the text they leave are taken back by rebuilding
// the table, and the maps stay found all along.
TEST(FoldedNames, NamesThatComeAndGoAreTakenBackAndTheRestStays) {
  constexpr int kMaps = 300;
  constexpr int kPassing = 100000;  // some 1.4 MB of names in all
  std::vector<std::pair<std::string, Kind>> read;
  for (int i = 0; i < kMaps; ++i) {
    read.emplace_back(MapName(i), Kind::Regular);
  }
  qv::FoldedNames names = Indexed(read);
  for (int i = 0; i < kPassing; ++i) {
    const std::string passing = "paso-" + std::to_string(i) + ".tmp";
    names.Add(passing, Kind::Unknown);
    ASSERT_EQ(Found(names, passing), std::vector<std::string>{passing});
    names.Remove(passing);
    ASSERT_EQ(names.Size(), static_cast<std::size_t>(kMaps));
  }
  EXPECT_EQ(Found(names, "paso-0.tmp"), std::vector<std::string>{});
  EXPECT_EQ(Found(names, "paso-" + std::to_string(kPassing - 1) + ".tmp"),
            std::vector<std::string>{});
  for (int i = 0; i < kMaps; ++i) {
    ASSERT_EQ(Found(names, MapName(i)), std::vector<std::string>{MapName(i) + "*"}) << MapName(i);
  }
}

TEST(FoldedNames, ClearForgetsEveryName) {
  qv::FoldedNames names = Indexed({{"hoja1.jpg", Kind::Regular}});
  names.Add("hoja2.jpg", Kind::Unknown);
  names.Clear();
  EXPECT_EQ(names.Size(), 0u);
  EXPECT_EQ(Found(names, "hoja1.jpg"), std::vector<std::string>{});
  EXPECT_EQ(Found(names, "hoja2.jpg"), std::vector<std::string>{});
  names.Add("HOJA2.JPG", Kind::Regular);
  EXPECT_EQ(Found(names, "hoja2.jpg"), std::vector<std::string>{"HOJA2.JPG*"});
}

}  // namespace
