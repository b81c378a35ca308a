/*
 * Checks the routines that cut a map path down to its bare name or its extensionless path, and the
 * one that copies the left part of a text. A table pairs each path with an explicit separator
 * rule, so both rules are exercised whatever the platform. A separate test omits the rule, and
 * there the expected results depend on the platform of the build.
 */
#include <gtest/gtest.h>

#include "misfunc.h"

namespace {

using qv::PathStyle;

struct StemCase {
  PathStyle rule;
  const char* path;
  // Runs from the last separator to the first dot after it, so "N-30-1.bis.map" gives "N-30-1",
  // not "N-30-1.bis".
  const char* name;  // NombreSinExtension
  // Cut at that same dot with the directory kept whole: dots in folders such as "2005.04" don't
  // count, and "/mapas/.map" leaves "/mapas/".
  const char* stem;  // RutaSinExtension
};

const StemCase kStemCases[] = {
    // The Windows rule: "\" and ":" end the directory part.
    {PathStyle::Windows, "C:\\MAPAS\\hoja1.map", "hoja1", "C:\\MAPAS\\hoja1"},
    {PathStyle::Windows, "D:\\GPS\\a.b.map", "a", "D:\\GPS\\a"},
    {PathStyle::Windows, "D:\\GPS\\2005.04\\hoja.map", "hoja", "D:\\GPS\\2005.04\\hoja"},
    {PathStyle::Windows, "C:\\MAPAS\\.map", "", "C:\\MAPAS\\"},
    {PathStyle::Windows, "C:\\MAPAS\\hoja1", "hoja1", "C:\\MAPAS\\hoja1"},
    {PathStyle::Windows, "hoja1", "hoja1", "hoja1"},
    {PathStyle::Windows, "C:\\\\hoja.map", "hoja", "C:\\\\hoja"},
    {PathStyle::Windows, "C:hoja.map", "hoja", "C:hoja"},
    {PathStyle::Windows, "N-30-1.bis.map", "N-30-1", "N-30-1"},
    {PathStyle::Windows, "", "", ""},
    // On Windows "/" is no separator for these routines.
    {PathStyle::Windows, "C:\\x/y.z\\m.map", "m", "C:\\x/y.z\\m"},
    // The Linux rule: only "/" ends the directory part.
    {PathStyle::Posix, "/mapas/hoja1.map", "hoja1", "/mapas/hoja1"},
    {PathStyle::Posix, "/gps/a.b.map", "a", "/gps/a"},
    {PathStyle::Posix, "/gps/2005.04/hoja.map", "hoja", "/gps/2005.04/hoja"},
    {PathStyle::Posix, "/mapas/.map", "", "/mapas/"},
    {PathStyle::Posix, "/mapas/hoja1", "hoja1", "/mapas/hoja1"},
    {PathStyle::Posix, "//hoja.map", "hoja", "//hoja"},
    {PathStyle::Posix, "/mapas/a\\b.c.map", "a\\b", "/mapas/a\\b"},
    {PathStyle::Posix, "/x:y/m:n.map", "m:n", "/x:y/m:n"},
    {PathStyle::Posix, "/mapas/\xf1u\xf1o.map", "\xf1u\xf1o", "/mapas/\xf1u\xf1o"},
};

TEST(NameRoutines, MapNameAndStemUnderBothRules) {
  for (const auto& c : kStemCases) {
    // Names the failing row's path, since both checks share one loop.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(NombreSinExtension(c.path, c.rule), c.name);
    EXPECT_EQ(RutaSinExtension(c.path, c.rule), c.stem);
  }
}

TEST(NameRoutines, NativeRuleIsTheDefault) {
#ifdef _WIN32
  EXPECT_EQ(NombreSinExtension("C:\\mapas\\hoja1.map"), "hoja1");
  EXPECT_EQ(RutaSinExtension("C:\\mapas\\2005.04\\hoja.map"), "C:\\mapas\\2005.04\\hoja");
  // Tells the rules apart: if "/" were the only separator, the name would start at "y.z" and come
  // out as "y".
  EXPECT_EQ(NombreSinExtension("C:\\x/y.z\\m.map"), "m");
#else
  EXPECT_EQ(NombreSinExtension("/mapas/hoja1.map"), "hoja1");
  EXPECT_EQ(RutaSinExtension("/mapas/2005.04/hoja.map"), "/mapas/2005.04/hoja");
#endif
}

TEST(NameRoutines, CopiaIzquierda) {
  struct {
    const char* text;
    // Signed, so that a negative count can be tried: -1 gives an empty text, while 100 on nine
    // characters gives all nine.
    long long n;
    const char* want;
  } cases[] = {
      {"hoja1.map", 0, ""},          {"hoja1.map", -1, ""},           {"hoja1.map", 5, "hoja1"},
      {"hoja1.map", 9, "hoja1.map"}, {"hoja1.map", 100, "hoja1.map"}, {"", 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CopiaIzquierda(c.text, c.n), c.want) << c.text << " " << c.n;
  }
}

}  // namespace
