// Language drivers and code pages: the table that ties a language-driver id (header byte 29, or a
// level 7 name such as "DB866RU0") to a code page and a locale, the searches that build ids and
// names from a code page and a locale, and the text conversions between a table's code page and
// the program's UTF-8 text.
//
// Language-driver table (frozen: ids and names are written into table and index headers):
//   LANGID_TO_CODEPAGE[id]   16-bit code page, 0 for an unlisted id
//   LANGID_TO_LOCALE[id]     32-bit Windows locale identifier, 0 for an unlisted id
//   LANGID_TO_LOCALESTR[id]  up to three characters in the low bytes of a 32-bit value (first
//                            character lowest), or DBFLOCALE_NOTFOUND / DBFLOCALE_BUL868
// Ids 0 and 5–93 are dBase ids, every other id a FoxPro id.
//
// Invariants:
//   1. The searches never raise: an unknown code page or locale gives id 0 and an empty name.
//   2. TranslateStr/TranslateStrI never write more than the destination size they are given, and
//      always terminate what they write with a NUL when the size is at least 1.
//   3. Text in a code page the host cannot convert passes unchanged (CodePageTranslatable tells).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ledra {

inline constexpr uint32_t DBFLOCALE_NOTFOUND = 65536;
inline constexpr uint32_t DBFLOCALE_BUL868 = 131072;

// Language-driver ids.
enum : uint8_t {
  FOXLANGID_ENU_437 = 1,
  FOXLANGID_INTL_850 = 2,
  FOXLANGID_WINDOWS_1252 = 3,
  FOXLANGID_MAC_10000 = 4,
  DBFLANGID_DAN_865 = 8,
  DBFLANGID_NLD_437 = 9,
  DBFLANGID_NLD_850 = 10,
  DBFLANGID_FIN_437 = 11,
  DBFLANGID_FIN_850 = 12,
  DBFLANGID_FRA_437 = 13,
  DBFLANGID_FRA_850 = 14,
  DBFLANGID_DEU_437 = 15,
  DBFLANGID_DEU_850 = 16,
  DBFLANGID_ITA_437 = 17,
  DBFLANGID_ITA_850 = 18,
  DBFLANGID_JPN_932 = 19,
  DBFLANGID_ESP_850 = 20,
  DBFLANGID_SVE_437 = 21,
  DBFLANGID_SVE_850 = 22,
  DBFLANGID_NOR_865 = 23,
  DBFLANGID_ESP_437 = 24,
  DBFLANGID_ENG_437 = 25,
  DBFLANGID_ENG_850 = 26,
  DBFLANGID_ENU_437 = 27,
  DBFLANGID_FRC_863 = 28,
  DBFLANGID_FRC_850 = 29,
  DBFLANGID_CSY_852 = 31,
  DBFLANGID_CSY_867 = 32,
  DBFLANGID_HUN_852 = 34,
  DBFLANGID_PLK_852 = 35,
  DBFLANGID_PTG_860 = 36,
  DBFLANGID_PTB_850 = 37,
  DBFLANGID_RUS_866 = 38,
  DBFLANGID_ENU_850 = 55,
  DBFLANGID_CHS_936 = 77,
  DBFLANGID_KOR_949 = 78,
  DBFLANGID_CHT_950 = 79,
  DBFLANGID_THA_874 = 80,
  DBFLANGID_JPN_DIC_932 = 86,
  DBFLANGID_ASCII_1252 = 87,
  DBFLANGID_WEUROPE_1252 = 88,
  DBFLANGID_SPANISH_1252 = 89,
  FOXLANGID_GERMAN_437 = 94,
  FOXLANGID_NORDIC_437 = 95,
  FOXLANGID_NORDIC_850 = 96,
  FOXLANGID_GERMAN_1252 = 97,
  FOXLANGID_NORDIC_1252 = 98,
  FOXLANGID_EEUROPE_852 = 100,
  FOXLANGID_RUSSIA_866 = 101,
  FOXLANGID_NORDIC_865 = 102,
  FOXLANGID_ICELAND_861 = 103,
  FOXLANGID_CZECH_895 = 104,
  DBFLANGID_POL_620 = 105,
  FOXLANGID_GREEK_737 = 106,
  FOXLANGID_TURKISH_857 = 107,
  FOXLANGID_TAIWAN_950 = 120,
  FOXLANGID_KOREAN_949 = 121,
  FOXLANGID_CHINESE_936 = 122,
  FOXLANGID_JAPAN_932 = 123,
  FOXLANGID_THAI_874 = 124,
  FOXLANGID_HEBREW_1255 = 125,
  FOXLANGID_ARABIC_1256 = 126,
  DBFLANGID_HEBREW = 133,
  DBFLANGID_ELL_437 = 134,
  DBFLANGID_SLO_852 = 135,
  DBFLANGID_TRK_857 = 136,
  DBFLANGID_BUL_868 = 142,
  FOXLANGID_RUSSIA_10007 = 150,
  FOXLANGID_EEUROPE_10029 = 151,
  FOXLANGID_GREEK_10006 = 152,
  FOXLANGID_CZECH_1250 = 155,
  FOXLANGID_CZECH_850 = 156,
  FOXLANGID_EEUROPE_1250 = 200,
  FOXLANGID_RUSSIA_1251 = 201,
  FOXLANGID_TURKISH_1254 = 202,
  FOXLANGID_GREEK_1253 = 203,
};

extern const std::array<uint16_t, 256> LANGID_TO_CODEPAGE;
extern const std::array<uint32_t, 256> LANGID_TO_LOCALE;
extern const std::array<uint32_t, 256> LANGID_TO_LOCALESTR;

// True for ids 0 and 5–93.
bool IsDbaseLangId(int langId);

// The id whose code page is codePage (any code page when codePage is 0) and whose entry in table
// equals key; the last dBase match wins unless isFoxPro is set and a FoxPro id matches too.
// 0 when nothing matches.
uint8_t FindLangId(int codePage, uint32_t key, const std::array<uint32_t, 256>& table,
                   bool isFoxPro);
// The id for a code page and a locale (low 16 bits used); searched again for any code page when
// the first search finds nothing. 0 when none.
uint8_t ConstructLangId(int codePage, uint32_t locale, bool isFoxPro);
// "DB" + code page ("WIN" for 1252) + locale text, "FOX" + locale text + code page, or "BGDB868";
// empty when the locale has no entry.
std::string ConstructLangName(int codePage, uint32_t locale, bool isFoxPro);
// The id a language-driver name stands for; 0 when its code page or locale is unknown. Case does
// not matter. A driver's own name ("db852hdc", "dbHebrew", "DB850CF0", "FOXCZWIN", ... the names
// of the drivers with a collation) gives that driver. Any other name is read from its code page
// and locale text: a dBase name's code page is every digit after "DB" (behind a prefix such as
// "BG" or not), so every name ConstructLangName builds reads back to an id of the code page it
// was built with.
uint8_t GetLangId_From_LangName(std::string_view name);
// The code page of a level 7 language-driver name: for a driver's own name the code page of that
// driver ("dbHebrew" 862, "FOXCZWIN" 1250); otherwise every digit after "DB" ("DB866RU0" 866,
// "DB10007RU0" 10007, "BGDB868" 868), "DBWINUS0" 1252, "FOXDE437" 437; 0 for a name that has
// neither prefix or no readable code page. Case does not matter.
int CodePageFromLangName(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Text translation

// Whether text of this code page can be converted to and from UTF-8 on this host (866 and 1251
// always can). A table whose code page is not translatable is opened read-only by the dataset.
bool CodePageTranslatable(int codePage);

// Converts length bytes of src (length -1: up to its NUL) from fromCP to toCP into dest, which
// holds at least length bytes; at most length bytes are written, no NUL is added. Equal code pages
// copy (src and dest may then be the same buffer). Returns the bytes written. Text in a code page
// the host cannot convert is copied unchanged.
int TranslateString(int fromCP, int toCP, const char* src, char* dest, int length);

// Between the program's UTF-8 text and a table's code page: toFile converts the NUL-terminated
// UTF-8 src into the code page, otherwise the NUL-terminated code-page src into UTF-8. Text of a
// code page that is not translatable is copied unchanged. dest receives at most destSize - 1
// bytes (cut at a character boundary when the result is UTF-8) and a NUL. Returns the length of
// the text in dest; 0 (nothing written) when src or dest is null or destSize is 0. dest may be src.
int TranslateStr(int codePage, const char* src, char* dest, size_t destSize, bool toFile);
// The same for a source of length bytes: decoding (toFile false) converts exactly length bytes of
// src (NULs included); encoding converts the NUL-terminated src and keeps at most length bytes of
// the result. The untranslatable copy takes src up to its NUL, at most length bytes.
int TranslateStrI(int codePage, const char* src, char* dest, size_t destSize, bool toFile,
                  int length);

// Owning forms for callers that work with std::string.
std::string TranslateToUtf8(int codePage, std::string_view text);
std::string TranslateFromUtf8(int codePage, std::string_view utf8);

}  // namespace ledra
