// Collation of character keys: the registry of language drivers, the shape of each weight table,
// the entries the tables must hold, and the string comparison.
#include "engine/index/ledra_collate.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "engine/table/ledra_lang.h"
#include "platform/codepage.h"

namespace ledra {
namespace {

namespace generated {
#include "engine/index/ledra_collate_tables.inc"
}

const uint8_t* Table(int langId) {
  const uint8_t* t = GetCollationTable(langId);
  EXPECT_NE(t, nullptr) << "no table for id " << langId;
  return t;
}

// The character of a byte in a code page; -1 when the host cannot decode it.
int32_t CharOf(int codePage, int byte) {
  const char b = static_cast<char>(byte);
  const auto u = CodePageToUtf16(codePage, std::string_view(&b, 1));
  if (!u || u->size() != 1 || (*u)[0] == 0xFFFD || (byte >= 0x80 && (*u)[0] == '?')) return -1;
  return (*u)[0];
}

TEST(CollationRegistry, FortyEightDriversOnThirtyFiveTables) {
  // The drivers that share a table, by group.
  const std::vector<std::vector<int>> shared = {
      {DBFLANGID_DAN_865, DBFLANGID_NOR_865},
      {DBFLANGID_NLD_437, DBFLANGID_FRA_437, DBFLANGID_ITA_437, DBFLANGID_ENG_437},
      {DBFLANGID_NLD_850, DBFLANGID_FRA_850, DBFLANGID_ITA_850, DBFLANGID_ESP_850, DBFLANGID_ENG_850},
      {DBFLANGID_CHS_936, DBFLANGID_KOR_949, DBFLANGID_CHT_950},
      {DBFLANGID_WEUROPE_1252, DBFLANGID_SPANISH_1252},
  };
  int named = 0;
  std::set<const uint8_t*> tables;
  for (int id = 0; id < 256; ++id) {
    const auto& def = CollationTables()[static_cast<size_t>(id)];
    EXPECT_EQ(def.CollationTable, GetCollationTable(id));
    if (!CollationName(id).empty()) ++named;
    if (def.CollationTable) tables.insert(def.CollationTable);
    if (CollationName(id).empty()) {
      EXPECT_EQ(def.CollationTable, BINARY_COLLATION) << id;
    }
  }
  EXPECT_EQ(named, 48);
  EXPECT_EQ(tables.size(), 35u);
  for (const auto& group : shared)
    for (int id : group) EXPECT_EQ(GetCollationTable(id), GetCollationTable(group[0])) << id;

  // Names at their ids; the two binary drivers are named but have no table.
  EXPECT_EQ(CollationName(DBFLANGID_DEU_437), "DB437DE0");
  EXPECT_EQ(CollationName(FOXLANGID_CZECH_1250), "FOXCZWIN");
  EXPECT_EQ(CollationName(DBFLANGID_HUN_852), "db852hdc");
  EXPECT_EQ(CollationName(DBFLANGID_JPN_932), "DB932JP0");
  EXPECT_EQ(GetCollationTable(DBFLANGID_JPN_932), BINARY_COLLATION);
  EXPECT_EQ(CollationName(DBFLANGID_ASCII_1252), "DBWINUS0");
  EXPECT_EQ(GetCollationTable(DBFLANGID_ASCII_1252), BINARY_COLLATION);
  // Unregistered ids, id 0 and ids outside 0..255 compare bytes.
  for (int id : {0, 1, 12, 101, 201, 255, -1, 256, 100000}) {
    EXPECT_EQ(GetCollationTable(id), BINARY_COLLATION) << id;
    EXPECT_TRUE(CollationName(id).empty()) << id;
  }
}

TEST(CollationRegistry, LevelSevenNamesFindTheirTable) {
  // A level 7 table records a driver name, and its id is read back from that name by the language
  // module. Every registered name, written in either case, must lead back to its own slot, or its
  // index keys would compare by another driver's table or as bytes.
  int registered = 0;
  for (int id = 0; id < 256; ++id) {
    const std::string name(CollationName(id));
    if (name.empty()) continue;
    ++registered;
    std::string lower = name, upper = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& n : {name, lower, upper}) {
      EXPECT_EQ(GetLangId_From_LangName(n), id) << n;
      EXPECT_EQ(GetCollationTable(GetLangId_From_LangName(n)), GetCollationTable(id)) << n;
    }
  }
  EXPECT_EQ(registered, 48);
  // The names a new level 7 table is given find the collation of their driver too.
  EXPECT_EQ(GetCollationTable(GetLangId_From_LangName(ConstructLangName(866, 1049, false))),
            GetCollationTable(DBFLANGID_RUS_866));
  EXPECT_NE(GetCollationTable(GetLangId_From_LangName("db852hdc")), BINARY_COLLATION);
  EXPECT_EQ(GetCollationTable(GetLangId_From_LangName("XYZ")), BINARY_COLLATION);
}

TEST(CollationRegistry, RegisterAndReinitialise) {
  static const TCollationTable reversed = [] {
    TCollationTable t{};
    for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = static_cast<uint8_t>(255 - b);
    return t;
  }();
  EXPECT_FALSE(RegisterCollation(-1, reversed.data(), "X"));
  EXPECT_FALSE(RegisterCollation(256, reversed.data(), "X"));
  ASSERT_TRUE(RegisterCollation(7, reversed.data(), "TOOLONGNAME"));
  EXPECT_EQ(GetCollationTable(7), reversed.data());
  EXPECT_EQ(CollationName(7), "TOOLONGN");  // at most 8 characters
  EXPECT_EQ(CompareCollatedKeys(GetCollationTable(7), "A", "B", 1), 1);
  ASSERT_TRUE(RegisterCollation(DBFLANGID_DEU_437, BINARY_COLLATION, "DB437DE0"));
  EXPECT_EQ(GetCollationTable(DBFLANGID_DEU_437), BINARY_COLLATION);

  InitialiseCollationTables();
  EXPECT_EQ(GetCollationTable(7), BINARY_COLLATION);
  EXPECT_TRUE(CollationName(7).empty());
  EXPECT_NE(GetCollationTable(DBFLANGID_DEU_437), BINARY_COLLATION);
  EXPECT_EQ(Table(DBFLANGID_DEU_437)[0x41], 0xA8);
}

TEST(CollationTables, IdentityPermutationOrCaseFreeMap) {
  const int identity[] = {DBFLANGID_ENU_437, DBFLANGID_RUS_866, DBFLANGID_ENU_850, DBFLANGID_HEBREW};
  const int caseFree[] = {FOXLANGID_GERMAN_437, FOXLANGID_NORDIC_437, FOXLANGID_NORDIC_850,
                          FOXLANGID_GERMAN_1252, FOXLANGID_NORDIC_1252, FOXLANGID_CZECH_895,
                          FOXLANGID_CZECH_1250, DBFLANGID_JPN_DIC_932};
  for (int id = 0; id < 256; ++id) {
    const uint8_t* t = GetCollationTable(id);
    if (!t) continue;
    SCOPED_TRACE(std::string(CollationName(id)));
    std::set<uint8_t> weights(t, t + 256);
    const bool isIdentity = std::find(std::begin(identity), std::end(identity), id) != std::end(identity);
    const bool isCaseFree = std::find(std::begin(caseFree), std::end(caseFree), id) != std::end(caseFree);
    if (isIdentity) {
      for (int b = 0; b < 256; ++b) ASSERT_EQ(t[b], b);
    }
    if (isCaseFree) {
      EXPECT_LT(weights.size(), 256u);  // several bytes share a weight
      for (int c = 'A'; c <= 'Z'; ++c) EXPECT_EQ(t[c], t[c + 0x20]) << char(c);
    } else {
      EXPECT_EQ(weights.size(), 256u);  // a permutation: a strict order of the bytes
    }
    // Every table keeps the digits in order and before the letters.
    for (int d = '0'; d < '9'; ++d) EXPECT_LT(t[d], t[d + 1]);
    EXPECT_LT(t['9'], t['A']);
    EXPECT_LT(t['A'], t['B']);
    EXPECT_LT(t['y'], t['z']);
  }
}

TEST(CollationTables, TellingEntries) {
  struct TCase {
    int Id;
    int Byte;
    int Weight;
  } cases[] = {
      {DBFLANGID_DEU_437, 0x41, 0xA8},      {DBFLANGID_DEU_437, 0x8E, 0xA9},
      {DBFLANGID_DEU_437, 0x5A, 0xC9},      {DBFLANGID_DEU_437, 0x61, 0xCA},
      {FOXLANGID_GERMAN_437, 0x41, 0xAB},   {FOXLANGID_GERMAN_437, 0x61, 0xAB},
      {FOXLANGID_GERMAN_437, 0x8E, 0xB4},   {FOXLANGID_GERMAN_437, 0x84, 0xB4},
      {FOXLANGID_GERMAN_437, 0x20, 0x7F},   {DBFLANGID_WEUROPE_1252, 0x61, 0x7F},
      {DBFLANGID_WEUROPE_1252, 0x41, 0x80}, {DBFLANGID_WEUROPE_1252, 0x20, 0x01},
      {DBFLANGID_SPANISH_1252, 0x20, 0x01},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Table(c.Id)[c.Byte], c.Weight) << CollationName(c.Id) << " byte " << c.Byte;
}

TEST(CollationTables, GermanDbaseCapitalsBeforeSmallLetters) {
  // Every capital of code page 437 (the accented ones included) before every small letter.
  const uint8_t* t = Table(DBFLANGID_DEU_437);
  int maxCapital = -1, minSmall = 256, capitals = 0;
  for (int b = 0; b < 256; ++b) {
    const int32_t c = CharOf(437, b);
    if (c < 0 || !u_isalpha(c) || u_getIntPropertyValue(c, UCHAR_SCRIPT) != USCRIPT_LATIN) continue;
    if (u_charType(c) == U_UPPERCASE_LETTER) {
      maxCapital = std::max(maxCapital, int(t[b]));
      ++capitals;
    } else if (u_charType(c) == U_LOWERCASE_LETTER) {
      minSmall = std::min(minSmall, int(t[b]));
    }
  }
  EXPECT_EQ(capitals, 34);
  EXPECT_LT(maxCapital, minSmall);
  EXPECT_LT(t['9'], t['A']);
}

TEST(CollationTables, WindowsSmallLetterJustBeforeItsCapital) {
  const uint8_t* t = Table(DBFLANGID_WEUROPE_1252);
  int pairs = 0;
  for (int b = 0; b < 256; ++b) {
    const int32_t c = CharOf(1252, b);
    if (c < 0 || u_charType(c) != U_LOWERCASE_LETTER) continue;
    const std::u16string upper(1, char16_t(u_toupper(c)));
    const auto ub = Utf16ToCodePage(1252, upper);
    if (upper[0] == c || !ub || ub->size() != 1 || (*ub)[0] == '?') continue;
    EXPECT_EQ(t[uint8_t((*ub)[0])], t[b] + 1) << "byte " << b;
    ++pairs;
  }
  EXPECT_GE(pairs, 26 + 30);  // ASCII and the Western European accented letters
}

TEST(CollationTables, FoxProIgnoresCaseThroughoutItsCodePage) {
  struct TCase {
    int Id;
    int CodePage;
  } cases[] = {{FOXLANGID_GERMAN_437, 437}, {FOXLANGID_NORDIC_437, 437}, {FOXLANGID_NORDIC_850, 850},
               {FOXLANGID_GERMAN_1252, 1252}, {FOXLANGID_NORDIC_1252, 1252}, {FOXLANGID_CZECH_1250, 1250}};
  for (const auto& c : cases) {
    const uint8_t* t = Table(c.Id);
    int pairs = 0;
    for (int b = 0; b < 256; ++b) {
      const int32_t ch = CharOf(c.CodePage, b);
      if (ch < 0 || u_charType(ch) != U_LOWERCASE_LETTER) continue;
      const std::u16string upper(1, char16_t(u_toupper(ch)));
      const auto ub = Utf16ToCodePage(c.CodePage, upper);
      // Pairs that map both ways (dotless i goes to I, whose small letter is i).
      if (upper[0] == ch || u_tolower(upper[0]) != ch || !ub || ub->size() != 1 || (*ub)[0] == '?') continue;
      EXPECT_EQ(t[uint8_t((*ub)[0])], t[b]) << CollationName(c.Id) << " byte " << b;
      ++pairs;
    }
    EXPECT_GE(pairs, 26 + 7) << CollationName(c.Id);
    // Accents still count.
    const auto ae = Utf8ToCodePage(c.CodePage, "ä");
    ASSERT_TRUE(ae && ae->size() == 1);
    EXPECT_NE(t[uint8_t((*ae)[0])], t['a']) << CollationName(c.Id);
  }
}

TEST(CollationTables, CzechKamenickyLettersSortInTheAlphabet) {
  // Code pages 867 and 895 (Kamenicky) place Czech letters at 0x80..0xAF: Č 0x80, č 0x87,
  // Ř 0x9E, ř 0xA9, Š 0x9B, š 0xA8. Czech sorts č after c, ř after r, š after s.
  const uint8_t* dbase = Table(DBFLANGID_CSY_867);
  const uint8_t* fox = Table(FOXLANGID_CZECH_895);
  struct TCase {
    int Capital, Small;
    char Base, Next;
  } cases[] = {{0x80, 0x87, 'c', 'd'}, {0x9E, 0xA9, 'r', 's'}, {0x9B, 0xA8, 's', 't'}};
  for (const auto& c : cases) {
    const int upperBase = c.Base - 0x20, upperNext = c.Next - 0x20;
    EXPECT_GT(dbase[c.Capital], dbase[upperBase]) << c.Capital;
    EXPECT_LT(dbase[c.Capital], dbase[upperNext]) << c.Capital;
    EXPECT_GT(dbase[c.Small], dbase[int(c.Base)]) << c.Small;
    EXPECT_LT(dbase[c.Small], dbase[int(c.Next)]) << c.Small;
    EXPECT_LT(dbase[c.Capital], dbase['a']);  // capitals before small letters
    EXPECT_EQ(fox[c.Capital], fox[c.Small]) << c.Capital;
    EXPECT_GT(fox[c.Small], fox[int(c.Base)]) << c.Small;
    EXPECT_LT(fox[c.Small], fox[int(c.Next)]) << c.Small;
  }
}

TEST(CollationCompare, DbfCompareString) {
  const uint8_t* de = Table(DBFLANGID_DEU_437);
  struct TCase {
    PCollationTable Table;
    std::string A, B;
    int Expected;
  } cases[] = {
      {BINARY_COLLATION, "abc", "abcde", ONE_LESS_THAN_TWO},  // equal prefix: the shorter first
      {BINARY_COLLATION, "abcde", "abc", TWO_LESS_THAN_ONE},
      {de, "abc", "abcde", ONE_LESS_THAN_TWO},
      {BINARY_COLLATION, "abc", "abc", EQUAL},
      {BINARY_COLLATION, "", "", EQUAL},
      {BINARY_COLLATION, "\x80", "\x7f", TWO_LESS_THAN_ONE},  // unsigned bytes
      {UNKNOWN_COLLATION, "\x80", "\x7f", TWO_LESS_THAN_ONE},
      {BINARY_COLLATION, std::string("a\0b", 3), std::string("a\0c", 3), ONE_LESS_THAN_TWO},
      {de, std::string("a\0b", 3), std::string("a\0c", 3), ONE_LESS_THAN_TWO},  // NUL ends nothing
      {BINARY_COLLATION, "Z", "\x8e", ONE_LESS_THAN_TWO},  // bytes: Z (0x5A) before Ä (0x8E)
      {de, "Z", "\x8e", TWO_LESS_THAN_ONE},                // German: Ä before Z
      {de, "Zebra", "apfel", ONE_LESS_THAN_TWO},           // capitals before small letters
  };
  for (const auto& c : cases)
    EXPECT_EQ(DbfCompareString(c.Table, c.A.data(), c.A.size(), c.B.data(), c.B.size()), c.Expected)
        << c.A << " / " << c.B;
}

TEST(CollationCompare, KeysSortAsTheDriverSays) {
  // Code page 437 keys of 7 bytes: "Müller" in three spellings, and neighbours.
  auto sorted = [](int id, std::vector<std::string> keys) {
    const PCollationTable t = GetCollationTable(id);
    std::stable_sort(keys.begin(), keys.end(), [t](const std::string& a, const std::string& b) {
      return CompareCollatedKeys(t, a.data(), b.data(), 7) < 0;
    });
    return keys;
  };
  const std::string muellerMixed = "M\x81ller ", muellerUpper = "M\x9aLLER ", mueller = "m\x81ller ";
  const std::vector<std::string> keys = {"Zander ", mueller, "Mutter ", muellerUpper, "Mahler ",
                                         muellerMixed};
  // dBase German: every capital before every small letter (Ü before a), ü right after u.
  EXPECT_EQ(sorted(DBFLANGID_DEU_437, keys),
            (std::vector<std::string>{muellerUpper, "Mahler ", "Mutter ", muellerMixed, "Zander ", mueller}));
  // FoxPro German: case is ignored, so the three spellings are one key (kept in input order).
  EXPECT_EQ(sorted(FOXLANGID_GERMAN_437, keys),
            (std::vector<std::string>{"Mahler ", "Mutter ", mueller, muellerUpper, muellerMixed, "Zander "}));
  EXPECT_EQ(CompareCollatedKeys(GetCollationTable(FOXLANGID_GERMAN_437), mueller.data(), muellerUpper.data(), 7), 0);
  EXPECT_NE(CompareCollatedKeys(GetCollationTable(DBFLANGID_DEU_437), mueller.data(), muellerUpper.data(), 7), 0);
  // No table: raw bytes, where 0x81 (ü) and 0x9A (Ü) sort after every ASCII letter.
  EXPECT_EQ(sorted(DBFLANGID_JPN_932, keys),
            (std::vector<std::string>{"Mahler ", "Mutter ", muellerMixed, muellerUpper, "Zander ", mueller}));
}

TEST(CollationTables, DataIsWhatTheGeneratorPrinted) {
  // The generator prints a checksum of its tables beside them; a table edited by hand (or a
  // partial regeneration) no longer matches it.
  uint64_t h = 1469598103934665603ULL;
  for (const auto* table : generated::COLLATE_ALL_TABLES)
    for (uint8_t v : *table) {
      h ^= v;
      h *= 1099511628211ULL;
    }
  EXPECT_EQ(h, LEDRA_COLLATE_TABLES_CHECKSUM);
  EXPECT_EQ(std::size(generated::COLLATE_ALL_TABLES), 35u);
  // The registry hands out these same weights.
  EXPECT_TRUE(std::equal(generated::COLLATE_DB437DE0.begin(), generated::COLLATE_DB437DE0.end(),
                         GetCollationTable(DBFLANGID_DEU_437)));
}

}  // namespace
}  // namespace ledra
