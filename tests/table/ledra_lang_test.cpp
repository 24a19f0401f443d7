// Language-driver ids and names, and text translation between code pages and UTF-8.
#include "engine/table/ledra_lang.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

namespace ledra {
namespace {

TEST(LangTable, EntriesAndRegions) {
  EXPECT_EQ(LANGID_TO_CODEPAGE[DBFLANGID_RUS_866], 866);
  EXPECT_EQ(LANGID_TO_LOCALE[FOXLANGID_RUSSIA_1251], 1049u);
  EXPECT_EQ(LANGID_TO_CODEPAGE[FOXLANGID_CHINESE_936], 936);
  EXPECT_EQ(LANGID_TO_LOCALE[FOXLANGID_CHINESE_936], 135172u);
  EXPECT_EQ(LANGID_TO_LOCALESTR[0], DBFLOCALE_NOTFOUND);
  EXPECT_EQ(LANGID_TO_LOCALESTR[DBFLANGID_BUL_868], DBFLOCALE_BUL868);
  EXPECT_EQ(LANGID_TO_LOCALESTR[DBFLANGID_RUS_866], uint32_t('R' | 'U' << 8 | '0' << 16));
  EXPECT_EQ(LANGID_TO_CODEPAGE[6], 0);  // unlisted
  EXPECT_TRUE(IsDbaseLangId(0));
  EXPECT_FALSE(IsDbaseLangId(4));
  EXPECT_TRUE(IsDbaseLangId(93));
  EXPECT_FALSE(IsDbaseLangId(94));
}

TEST(LangId, FromCodePageAndLocale) {
  struct TCase {
    int CodePage;
    uint32_t Locale;
    bool Fox;
    int Expected;
  } cases[] = {
      {866, 1049, false, 38},    // the dBase id wins
      {866, 1049, true, 101},    // a FoxPro table takes the FoxPro id
      {1251, 1049, false, 201},  // the only match, for both kinds
      {1251, 1049, true, 201},
      {28591, 9999, false, 0},  // neither code page nor locale known
      {1252, 0, false, 87},     // id 87 has locale 0: found only when asking for 0
      {1252, 1033, false, 55},  // no 1252/1033 entry: any code page with 1033, last dBase id
      {437, 1033 | 0x10000, false, 27},  // only the low 16 bits of the locale count
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConstructLangId(c.CodePage, c.Locale, c.Fox), c.Expected)
        << c.CodePage << "/" << c.Locale << "/" << c.Fox;
  // 87 is the only 1252 id with locale 0, and locale 0 is never found by a non-zero locale.
  EXPECT_NE(ConstructLangId(1252, 2057, false), 87);
}

TEST(LangName, BuiltFromCodePageAndLocale) {
  EXPECT_EQ(ConstructLangName(866, 1049, false), "DB866RU0");
  EXPECT_EQ(ConstructLangName(1252, 1033, false), "DBWINUS0");
  EXPECT_EQ(ConstructLangName(437, 1031, true), "FOXDE437");
  EXPECT_EQ(ConstructLangName(868, 1026, false), "BGDB868");
  EXPECT_EQ(ConstructLangName(1251, 1049, false), "DB1251RU0");
  EXPECT_EQ(ConstructLangName(28591, 9999, false), "");
}

TEST(LangName, ReadBackToIdAndCodePage) {
  struct TCase {
    const char* Name;
    int Id;
    int CodePage;
  } cases[] = {
      {"DB866RU0", 38, 866},
      {"FOXDE437", 94, 437},
      {"DB437US0", 27, 437},
      {"DBWINUS0", 87, 1252},
      {"DB1251RU0", 201, 1251},  // a four-digit code page moves the locale text on
      {"DB10007RU0", 150, 10007},  // and so does a five-digit one
      {"DB10029CZ0", 151, 10029},
      {"BGDB868", 142, 868},  // behind a prefix, with no locale text
      {"db1251ru0", 201, 1251},  // case does not matter, for built names either
      {"bgdb868", 142, 868},
      {"DB850CF1", 29, 850},  // the name built for id 29 beside its driver name DB850CF0
      {"DBHEBREWX", 0, 0},
      {"DBXYZUS0", 0, 0},  // no readable code page
      {"DB", 0, 0},
      {"", 0, 0},
      {"FOX", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetLangId_From_LangName(c.Name), c.Id) << c.Name;
    EXPECT_EQ(CodePageFromLangName(c.Name), c.CodePage) << c.Name;
  }
  // Every name the system builds for a new level 7 table reads back to its own code page and to
  // the id the name was built from.
  int names = 0;
  for (int id = 1; id < 256; ++id) {
    const int cp = LANGID_TO_CODEPAGE[static_cast<size_t>(id)];
    const uint32_t locale = LANGID_TO_LOCALE[static_cast<size_t>(id)];
    const std::string name = ConstructLangName(cp, locale, false);
    if (cp == 0 || name.empty()) continue;
    ++names;
    EXPECT_EQ(CodePageFromLangName(name), cp) << name;
    EXPECT_EQ(GetLangId_From_LangName(name), ConstructLangId(cp, locale, false)) << name;
  }
  EXPECT_GT(names, 50);
}

// The names of the drivers with a collation, as dBase and the BDE write them into level 7
// headers. Several do not spell their code page and locale text the way names are built, so
// each must be known by name, in any case.
TEST(LangName, DriverNamesReadBackToTheirDriver) {
  struct TCase {
    const char* Name;
    int Id;
    int CodePage;
  } cases[] = {
      {"DB865DA0", 8, 865},   {"DB437NL0", 9, 437},   {"DB850NL0", 10, 850},
      {"DB437FI0", 11, 437},  {"DB437FR0", 13, 437},  {"DB850FR0", 14, 850},
      {"DB437DE0", 15, 437},  {"DB850DE0", 16, 850},  {"DB437IT0", 17, 437},
      {"DB850IT1", 18, 850},  {"DB932JP0", 19, 932},  {"DB850ES0", 20, 850},
      {"DB437SV0", 21, 437},  {"DB850SV1", 22, 850},  {"DB865NO0", 23, 865},
      {"DB437ES1", 24, 437},  {"DB437UK0", 25, 437},  {"DB850UK0", 26, 850},
      {"DB437US0", 27, 437},  {"DB863CF1", 28, 863},  {"DB850CF0", 29, 850},
      {"DB852CZ0", 31, 852},  {"DB867CZ0", 32, 867},  {"db852hdc", 34, 852},
      {"db852po0", 35, 852},  {"DB860PT0", 36, 860},  {"DB850PT0", 37, 850},
      {"db866ru0", 38, 866},  {"DB850US0", 55, 850},  {"DB936CN0", 77, 936},
      {"DB949KO0", 78, 949},  {"DB950TW0", 79, 950},  {"db874th0", 80, 874},
      {"DB932JP1", 86, 932},  {"DBWINUS0", 87, 1252}, {"DBWINWE0", 88, 1252},
      {"DBWINES0", 89, 1252}, {"FOXDE437", 94, 437},  {"FOXNO437", 95, 437},
      {"FOXNO850", 96, 850},  {"FOXDEWIN", 97, 1252}, {"FOXNOWIN", 98, 1252},
      {"FOXCZ895", 104, 895}, {"dbHebrew", 133, 862}, {"db437gr0", 134, 437},
      {"db852sl0", 135, 852}, {"DB857TR0", 136, 857}, {"FOXCZWIN", 155, 1250},
  };
  static_assert(std::size(cases) == 48);
  auto swapCase = [](std::string s) {
    for (char& c : s)
      c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                      : static_cast<char>(std::toupper(c));
    return s;
  };
  for (const auto& c : cases) {
    ASSERT_EQ(LANGID_TO_CODEPAGE[static_cast<size_t>(c.Id)], c.CodePage) << c.Name;
    for (const std::string& name : {std::string(c.Name), swapCase(c.Name)}) {
      EXPECT_EQ(GetLangId_From_LangName(name), c.Id) << name;
      EXPECT_EQ(CodePageFromLangName(name), c.CodePage) << name;
    }
    // The name a new table of this driver's code page and locale is given reads back to the
    // same code page and to the id it was built from. That is the driver itself for every dBase
    // driver but DB932JP0, whose code page and locale the later dBase id 86 (DB932JP1) shares;
    // FoxPro drivers get the dBase driver of their code page and locale, as level 7 is dBase's.
    const uint32_t locale = LANGID_TO_LOCALE[static_cast<size_t>(c.Id)];
    const std::string written = ConstructLangName(c.CodePage, locale, false);
    ASSERT_FALSE(written.empty()) << c.Name;
    EXPECT_EQ(CodePageFromLangName(written), c.CodePage) << c.Name << " -> " << written;
    EXPECT_EQ(GetLangId_From_LangName(written), ConstructLangId(c.CodePage, locale, false))
        << c.Name << " -> " << written;
    if (IsDbaseLangId(c.Id) && c.Id != DBFLANGID_JPN_932) {
      EXPECT_EQ(GetLangId_From_LangName(written), c.Id) << c.Name << " -> " << written;
    }
  }
  // Only whole driver names count: a driver name with more after it is read as a built name.
  EXPECT_EQ(GetLangId_From_LangName("db866ru0x"), 38);
  EXPECT_EQ(GetLangId_From_LangName("FOXCZWINX"), 0);
  EXPECT_EQ(CodePageFromLangName("FOXCZWINX"), 1252);
}

TEST(Translate, Cyrillic1251And866BothWays) {
  const char* utf8 = "Телефон";
  char coded[64];
  EXPECT_EQ(TranslateStr(1251, utf8, coded, sizeof coded, true), 7);
  EXPECT_EQ(static_cast<uint8_t>(coded[0]), 0xD2);  // Т in 1251
  char back[64];
  EXPECT_EQ(TranslateStr(1251, coded, back, sizeof back, false),
            static_cast<int>(std::strlen(utf8)));
  EXPECT_STREQ(back, utf8);

  EXPECT_EQ(TranslateStr(866, utf8, coded, sizeof coded, true), 7);
  EXPECT_EQ(static_cast<uint8_t>(coded[0]), 0x92);  // Т in 866
  // In place, as the dataset does with one buffer.
  char buf[64];
  std::strcpy(buf, coded);
  TranslateStr(866, buf, buf, sizeof buf, false);
  EXPECT_STREQ(buf, utf8);
}

TEST(Translate, OtherInstalledCodePagesConvertToo) {
  char out[16];
  EXPECT_TRUE(CodePageTranslatable(1252));
  EXPECT_EQ(TranslateStr(1252, "\xE9t\xE9", out, sizeof out, false), 5);
  EXPECT_STREQ(out, "été");
  EXPECT_EQ(TranslateStr(437, "\x82", out, sizeof out, false), 2);
  EXPECT_STREQ(out, "é");
}

TEST(Translate, UntranslatableCodePagePassesUnchanged) {
  EXPECT_FALSE(CodePageTranslatable(0));
  EXPECT_FALSE(CodePageTranslatable(4242));
  char out[16];
  EXPECT_EQ(TranslateStr(4242, "\xE9t", out, sizeof out, false), 2);
  EXPECT_STREQ(out, "\xE9t");
  EXPECT_EQ(TranslateStr(1251, nullptr, out, sizeof out, true), 0);
  EXPECT_EQ(TranslateStr(1251, "x", nullptr, 16, true), 0);
}

TEST(Translate, NeverWritesPastDestinationSize) {
  char out[6];
  std::memset(out, '#', sizeof out);
  // Five two-byte characters; only two fit before the NUL, and no half character is left.
  EXPECT_EQ(TranslateStr(1251, "\xD2\xE5\xEB\xE5\xF4", out, 6, false), 4);
  EXPECT_STREQ(out, "Те");
  char small[3];
  EXPECT_EQ(TranslateStr(4242, "abcdef", small, sizeof small, false), 2);
  EXPECT_STREQ(small, "ab");
}

TEST(Translate, LengthBoundedForms) {
  char out[32];
  // Decoding takes exactly the given bytes, even without a NUL after them.
  const char field[] = {'\xD2', '\xE5', 'X', 'Y'};
  EXPECT_EQ(TranslateStrI(1251, field, out, sizeof out, false, 2), 4);
  EXPECT_STREQ(out, "Те");
  // Encoding keeps at most length bytes of the result.
  EXPECT_EQ(TranslateStrI(1251, "Телефон", out, sizeof out, true, 3), 3);
  EXPECT_EQ(std::string(out), std::string("\xD2\xE5\xEB"));
  // The unchanged copy stops at the NUL or after length bytes.
  EXPECT_EQ(TranslateStrI(4242, field, out, sizeof out, false, 3), 3);

  char dest[8] = {};
  EXPECT_EQ(TranslateString(1251, 866, "\xD2\xE5", dest, 2), 2);
  EXPECT_EQ(static_cast<uint8_t>(dest[0]), 0x92);
  EXPECT_EQ(TranslateString(866, 866, "ab", dest, -1), 2);
  EXPECT_EQ(TranslateToUtf8(1251, "\xD2"), "Т");
  EXPECT_EQ(TranslateFromUtf8(866, "Т"), "\x92");
}

}  // namespace
}  // namespace ledra
