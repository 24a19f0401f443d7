#include "engine/table/ledra_lang.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "platform/codepage.h"

namespace ledra {

namespace {

struct TLangEntry {
  uint8_t Id;
  uint16_t CodePage;
  uint32_t Locale;
  uint32_t LocaleStr;
  // The driver's name as dBase and the BDE record it in a level 7 header, for the drivers that
  // have one (the drivers with a collation); nullptr for the others. Some of these names do not
  // follow the "DB" + code page + locale text pattern ("dbHebrew", "DB850CF0" beside the locale
  // text CF1, "FOXCZWIN" for code page 1250), so they are looked up as whole names.
  const char* DriverName = nullptr;
};

// Up to three characters packed first-lowest, as a name's locale text is compared.
constexpr uint32_t LS(const char* s) {
  uint32_t v = 0;
  for (int i = 0; i < 3 && s[i] != 0; ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << (8 * i);
  return v;
}

constexpr TLangEntry LANG_ENTRIES[] = {
    {0, 0, 65536, DBFLOCALE_NOTFOUND},
    {FOXLANGID_ENU_437, 437, 1033, LS("US0")},
    {FOXLANGID_INTL_850, 850, 2057, LS("UK0")},
    {FOXLANGID_WINDOWS_1252, 1252, 2057, LS("UK0")},
    {FOXLANGID_MAC_10000, 10000, 2057, LS("UK0")},
    {DBFLANGID_DAN_865, 865, 1030, LS("DA0"), "DB865DA0"},
    {DBFLANGID_NLD_437, 437, 1043, LS("NL0"), "DB437NL0"},
    {DBFLANGID_NLD_850, 850, 1043, LS("NL0"), "DB850NL0"},
    {DBFLANGID_FIN_437, 437, 1035, LS("FI0"), "DB437FI0"},
    {DBFLANGID_FIN_850, 850, 1035, LS("FI0")},
    {DBFLANGID_FRA_437, 437, 1036, LS("FR0"), "DB437FR0"},
    {DBFLANGID_FRA_850, 850, 1036, LS("FR0"), "DB850FR0"},
    {DBFLANGID_DEU_437, 437, 1031, LS("DE0"), "DB437DE0"},
    {DBFLANGID_DEU_850, 850, 1031, LS("DE0"), "DB850DE0"},
    {DBFLANGID_ITA_437, 437, 1040, LS("IT0"), "DB437IT0"},
    {DBFLANGID_ITA_850, 850, 1040, LS("IT1"), "DB850IT1"},
    {DBFLANGID_JPN_932, 932, 1041, LS("JP0"), "DB932JP0"},
    {DBFLANGID_ESP_850, 850, 1034, LS("ES0"), "DB850ES0"},
    {DBFLANGID_SVE_437, 437, 1053, LS("SV0"), "DB437SV0"},
    {DBFLANGID_SVE_850, 850, 1053, LS("SV1"), "DB850SV1"},
    {DBFLANGID_NOR_865, 865, 1044, LS("NO0"), "DB865NO0"},
    {DBFLANGID_ESP_437, 437, 1034, LS("ES1"), "DB437ES1"},
    {DBFLANGID_ENG_437, 437, 2057, LS("UK0"), "DB437UK0"},
    {DBFLANGID_ENG_850, 850, 2057, LS("UK0"), "DB850UK0"},
    {DBFLANGID_ENU_437, 437, 1033, LS("US0"), "DB437US0"},
    {DBFLANGID_FRC_863, 863, 3084, LS("CF1"), "DB863CF1"},
    {DBFLANGID_FRC_850, 850, 3084, LS("CF1"), "DB850CF0"},
    {DBFLANGID_CSY_852, 852, 1029, LS("CZ0"), "DB852CZ0"},
    {DBFLANGID_CSY_867, 867, 1029, LS("CZ0"), "DB867CZ0"},
    {DBFLANGID_HUN_852, 852, 1038, LS("HDC"), "db852hdc"},
    {DBFLANGID_PLK_852, 852, 1045, LS("PO0"), "db852po0"},
    {DBFLANGID_PTG_860, 860, 1046, LS("PT0"), "DB860PT0"},
    {DBFLANGID_PTB_850, 850, 1046, LS("PT0"), "DB850PT0"},
    {DBFLANGID_RUS_866, 866, 1049, LS("RU0"), "db866ru0"},
    {DBFLANGID_ENU_850, 850, 1033, LS("US0"), "DB850US0"},
    {DBFLANGID_CHS_936, 936, 2052, LS("CN0"), "DB936CN0"},
    {DBFLANGID_KOR_949, 949, 1042, LS("KO0"), "DB949KO0"},
    {DBFLANGID_CHT_950, 950, 1028, LS("TW0"), "DB950TW0"},
    {DBFLANGID_THA_874, 874, 1054, LS("TH0"), "db874th0"},
    {DBFLANGID_JPN_DIC_932, 932, 1041, LS("JP1"), "DB932JP1"},
    {DBFLANGID_ASCII_1252, 1252, 0, LS("US0"), "DBWINUS0"},
    {DBFLANGID_WEUROPE_1252, 1252, 2057, LS("WE0"), "DBWINWE0"},
    {DBFLANGID_SPANISH_1252, 1252, 1034, LS("ES0"), "DBWINES0"},
    {FOXLANGID_GERMAN_437, 437, 1031, LS("DE"), "FOXDE437"},
    {FOXLANGID_NORDIC_437, 437, 1044, LS("NO"), "FOXNO437"},
    {FOXLANGID_NORDIC_850, 850, 1044, LS("NO"), "FOXNO850"},
    {FOXLANGID_GERMAN_1252, 1252, 1031, LS("DE"), "FOXDEWIN"},
    {FOXLANGID_NORDIC_1252, 1252, 1044, LS("NO"), "FOXNOWIN"},
    {FOXLANGID_EEUROPE_852, 852, 1029, LS("CZ0")},
    {FOXLANGID_RUSSIA_866, 866, 1049, LS("RU0")},
    {FOXLANGID_NORDIC_865, 865, 1044, LS("NO")},
    {FOXLANGID_ICELAND_861, 861, 1039, LS("IC0")},
    {FOXLANGID_CZECH_895, 895, 1029, LS("CZ0"), "FOXCZ895"},
    {DBFLANGID_POL_620, 620, 1045, LS("PO1")},
    {FOXLANGID_GREEK_737, 737, 1032, LS("GR0")},
    {FOXLANGID_TURKISH_857, 857, 1055, LS("TR0")},
    {FOXLANGID_TAIWAN_950, 950, 3076, LS("CH0")},
    {FOXLANGID_KOREAN_949, 949, 1042, LS("KO0")},
    {FOXLANGID_CHINESE_936, 936, 135172, LS("CS0")},
    {FOXLANGID_JAPAN_932, 932, 1041, LS("JP0")},
    {FOXLANGID_THAI_874, 874, 1054, LS("TH0")},
    {FOXLANGID_HEBREW_1255, 1255, 1037, LS("REW")},
    {FOXLANGID_ARABIC_1256, 1256, 1025, LS("AR0")},
    {DBFLANGID_HEBREW, 862, 1037, LS("REW"), "dbHebrew"},
    {DBFLANGID_ELL_437, 437, 1032, LS("GR0"), "db437gr0"},
    {DBFLANGID_SLO_852, 852, 1051, LS("SL0"), "db852sl0"},
    {DBFLANGID_TRK_857, 857, 1055, LS("TR0"), "DB857TR0"},
    {DBFLANGID_BUL_868, 868, 1026, DBFLOCALE_BUL868},
    {FOXLANGID_RUSSIA_10007, 10007, 1049, LS("RU0")},
    {FOXLANGID_EEUROPE_10029, 10029, 1029, LS("CZ0")},
    {FOXLANGID_GREEK_10006, 10006, 1032, LS("GR0")},
    {FOXLANGID_CZECH_1250, 1250, 1029, 0, "FOXCZWIN"},
    {FOXLANGID_CZECH_850, 850, 1029, 0},
    {FOXLANGID_EEUROPE_1250, 1250, 1029, LS("CZ0")},
    {FOXLANGID_RUSSIA_1251, 1251, 1049, LS("RU0")},
    {FOXLANGID_TURKISH_1254, 1254, 1055, LS("TR0")},
    {FOXLANGID_GREEK_1253, 1253, 1032, LS("GR0")},
};

template <class T, class F>
constexpr std::array<T, 256> BuildTable(F pick) {
  std::array<T, 256> t{};
  for (const auto& e : LANG_ENTRIES) t[e.Id] = pick(e);
  return t;
}

// Digits only, at most 5; nullopt otherwise (a code page is never longer).
std::optional<int> ParseCodePageDigits(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text[0] == '-')
    return std::nullopt;
  return value;
}

std::string_view Slice(std::string_view s, size_t pos, size_t len) {
  if (pos >= s.size()) return {};
  return s.substr(pos, len);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

uint32_t PackLocaleKey(std::string_view text) {
  uint32_t v = 0;
  for (size_t i = 0; i < text.size() && i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
  return v;
}

}  // namespace

constexpr std::array<uint16_t, 256> LANGID_TO_CODEPAGE_INIT =
    BuildTable<uint16_t>([](const TLangEntry& e) { return e.CodePage; });
constexpr std::array<uint32_t, 256> LANGID_TO_LOCALE_INIT =
    BuildTable<uint32_t>([](const TLangEntry& e) { return e.Locale; });
constexpr std::array<uint32_t, 256> LANGID_TO_LOCALESTR_INIT =
    BuildTable<uint32_t>([](const TLangEntry& e) { return e.LocaleStr; });

const std::array<uint16_t, 256> LANGID_TO_CODEPAGE = LANGID_TO_CODEPAGE_INIT;
const std::array<uint32_t, 256> LANGID_TO_LOCALE = LANGID_TO_LOCALE_INIT;
const std::array<uint32_t, 256> LANGID_TO_LOCALESTR = LANGID_TO_LOCALESTR_INIT;

bool IsDbaseLangId(int langId) { return langId == 0 || (langId >= 5 && langId <= 93); }

uint8_t FindLangId(int codePage, uint32_t key, const std::array<uint32_t, 256>& table,
                   bool isFoxPro) {
  int dbaseMatch = -1, foxMatch = -1;
  for (int id = 0; id < 256; ++id) {
    if ((codePage == 0 || LANGID_TO_CODEPAGE[static_cast<size_t>(id)] == codePage) &&
        table[static_cast<size_t>(id)] == key) {
      if (IsDbaseLangId(id))
        dbaseMatch = id;
      else
        foxMatch = id;
    }
  }
  if (dbaseMatch >= 0 && (!isFoxPro || foxMatch < 0)) return static_cast<uint8_t>(dbaseMatch);
  if (foxMatch >= 0) return static_cast<uint8_t>(foxMatch);
  return 0;
}

uint8_t ConstructLangId(int codePage, uint32_t locale, bool isFoxPro) {
  uint32_t key = locale & 0xFFFF;
  uint8_t id = FindLangId(codePage, key, LANGID_TO_LOCALE, isFoxPro);
  if (id == 0) id = FindLangId(0, key, LANGID_TO_LOCALE, isFoxPro);
  return id;
}

std::string ConstructLangName(int codePage, uint32_t locale, bool isFoxPro) {
  uint8_t id = ConstructLangId(codePage, locale, isFoxPro);
  uint32_t localeStr = LANGID_TO_LOCALESTR[id];
  // Id 0 and the unlisted ids (no code page) have no locale text.
  if (localeStr == DBFLOCALE_NOTFOUND || LANGID_TO_CODEPAGE[id] == 0) return {};
  std::string cpText = codePage == 1252 ? std::string("WIN") : std::to_string(codePage);
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((localeStr >> (8 * i)) & 0xFF);
    if (c == 0) break;
    text += c;
  }
  if (isFoxPro) return "FOX" + text + cpText;
  if (localeStr == DBFLOCALE_BUL868) return "BGDB868";
  return "DB" + cpText + text;
}

namespace {

bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

// The id whose driver name is name, compared without regard to case ("db866ru0" and "DB866RU0"
// are one driver); 0 when no driver has that name.
uint8_t LangIdOfDriverName(std::string_view name) {
  if (name.empty()) return 0;
  for (const auto& e : LANG_ENTRIES) {
    if (e.DriverName == nullptr) continue;
    const std::string_view driver(e.DriverName);
    if (driver.size() == name.size() &&
        std::equal(driver.begin(), driver.end(), name.begin(),
                   [](char a, char b) { return UpperAscii(a) == UpperAscii(b); }))
      return e.Id;
  }
  return 0;
}

// A dBase language-driver name cut into its parts: an optional prefix of two capitals ("BG" in
// "BGDB868"), "DB", the code page (all the digits that follow, "WIN" for 1252, or three other
// characters), then the locale text. Taking every digit is what lets "DB10007RU0" and
// "DB1251RU0" read back as the code pages they were built from. The name is in upper case.
struct TDbaseLangName {
  std::string_view Prefix;
  std::string_view CodePageText;
  std::string_view LocaleText;
};

std::optional<TDbaseLangName> SplitDbaseLangName(std::string_view name) {
  size_t at = 0;
  if (name.substr(0, 2) != "DB") {
    if (name.size() < 4 || !IsCapital(name[0]) || !IsCapital(name[1]) || name.substr(2, 2) != "DB")
      return std::nullopt;
    at = 2;
  }
  TDbaseLangName parts;
  parts.Prefix = name.substr(0, at);
  const std::string_view afterDb = name.substr(at + 2);
  size_t digits = 0;
  while (digits < afterDb.size() && IsDigit(afterDb[digits])) ++digits;
  const size_t cpLength = digits > 0 ? digits : 3;
  parts.CodePageText = Slice(afterDb, 0, cpLength);
  parts.LocaleText = Slice(afterDb, cpLength, 3);
  return parts;
}

// A name read from its code page and locale text, for names that are not a driver's own name
// ("DB1251RU0", "BGDB868", "DB850CF1"). upper is the name in upper case.
uint8_t LangIdFromNameParts(const std::string& upper) {
  const std::string_view name(upper);
  const bool isFox = name.substr(0, 3) == "FOX";
  std::string_view cpText;
  uint32_t key = 0;
  if (isFox) {
    cpText = Slice(name, 5, 3);
    key = PackLocaleKey(Slice(name, 3, 2));
  } else if (auto parts = SplitDbaseLangName(name)) {
    cpText = parts->CodePageText;
    // "BGDB868" carries no locale text: its locale entry is the special Bulgarian one.
    key = parts->Prefix == "BG" && parts->LocaleText.empty() ? DBFLOCALE_BUL868
                                                             : PackLocaleKey(parts->LocaleText);
  } else {
    return 0;
  }
  int codePage;
  if (cpText == "WIN") {
    codePage = 1252;
  } else if (cpText == "REW") {
    codePage = 1255;
  } else if (auto n = ParseCodePageDigits(cpText)) {
    codePage = *n;
  } else {
    return 0;  // no readable code page: the name names no language we know
  }
  if (codePage == 0) return 0;
  return FindLangId(codePage, key, LANGID_TO_LOCALESTR, isFox);
}

}  // namespace

uint8_t GetLangId_From_LangName(std::string_view name) {
  if (uint8_t id = LangIdOfDriverName(name)) return id;
  return LangIdFromNameParts(UpperAscii(name));
}

int CodePageFromLangName(std::string_view name) {
  // A driver's own name stands for its driver, whose code page need not be spelled in the name
  // ("dbHebrew" is 862, "FOXCZWIN" 1250).
  if (uint8_t id = LangIdOfDriverName(name)) return LANGID_TO_CODEPAGE[id];
  const std::string upper = UpperAscii(name);
  const std::string_view l(upper);
  if (l.substr(0, 3) == "FOX") {
    std::string_view cp = Slice(l, 5, 3);
    if (cp == "WIN") return 1252;
    auto n = ParseCodePageDigits(cp);
    return n && cp.size() == 3 ? *n : 0;
  }
  if (auto parts = SplitDbaseLangName(l)) {
    if (parts->CodePageText == "WIN") return 1252;
    auto n = ParseCodePageDigits(parts->CodePageText);
    return n && *n <= 0xFFFF ? *n : 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Text translation

bool CodePageTranslatable(int codePage) { return codePage > 0 && CodePageInstalled(codePage); }

namespace {

// Length of the UTF-8 text's longest prefix of at most limit bytes that ends on a character
// boundary.
size_t Utf8Cut(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t cut = limit;
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

size_t BoundedStrLen(const char* s, size_t max) {
  const void* nul = std::memchr(s, 0, max);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - s) : max;
}

int StoreResult(std::string_view text, bool utf8, char* dest, size_t destSize) {
  size_t n = utf8 ? Utf8Cut(text, destSize - 1) : std::min(text.size(), destSize - 1);
  std::memmove(dest, text.data(), n);
  dest[n] = 0;
  return static_cast<int>(n);
}

int Translate(int codePage, std::string_view src, char* dest, size_t destSize, bool toFile) {
  if (CodePageTranslatable(codePage)) {
    std::optional<std::string> out =
        toFile ? Utf8ToCodePage(codePage, src) : CodePageToUtf8(codePage, src);
    if (out) return StoreResult(*out, !toFile, dest, destSize);
  }
  return StoreResult(src, false, dest, destSize);
}

}  // namespace

int TranslateString(int fromCP, int toCP, const char* src, char* dest, int length) {
  if (src == nullptr || dest == nullptr) return 0;
  size_t n = length < 0 ? std::strlen(src) : static_cast<size_t>(length);
  std::string_view text(src, n);
  if (fromCP != toCP) {
    // The OEM/ANSI pair of the host is one more code-page pair here.
    if (auto out = ConvertCodePage(fromCP, toCP, text)) {
      size_t m = std::min(out->size(), n);
      std::memcpy(dest, out->data(), m);
      return static_cast<int>(m);
    }
  }
  if (src != dest) std::memmove(dest, src, n);
  return static_cast<int>(n);
}

int TranslateStr(int codePage, const char* src, char* dest, size_t destSize, bool toFile) {
  if (src == nullptr || dest == nullptr || destSize == 0) return 0;
  return Translate(codePage, std::string_view(src), dest, destSize, toFile);
}

int TranslateStrI(int codePage, const char* src, char* dest, size_t destSize, bool toFile,
                  int length) {
  if (src == nullptr || dest == nullptr || destSize == 0) return 0;
  size_t n = length < 0 ? 0 : static_cast<size_t>(length);
  if (!CodePageTranslatable(codePage))
    return StoreResult(std::string_view(src, BoundedStrLen(src, n)), false, dest, destSize);
  if (!toFile) return Translate(codePage, std::string_view(src, n), dest, destSize, false);
  std::optional<std::string> out = Utf8ToCodePage(codePage, std::string_view(src));
  if (!out) return StoreResult(std::string_view(src, BoundedStrLen(src, n)), false, dest, destSize);
  std::string_view text(*out);
  return StoreResult(text.substr(0, std::min(text.size(), n)), false, dest, destSize);
}

std::string TranslateToUtf8(int codePage, std::string_view text) {
  if (CodePageTranslatable(codePage))
    if (auto out = CodePageToUtf8(codePage, text)) return std::move(*out);
  return std::string(text);
}

std::string TranslateFromUtf8(int codePage, std::string_view utf8) {
  if (CodePageTranslatable(codePage))
    if (auto out = Utf8ToCodePage(codePage, utf8)) return std::move(*out);
  return std::string(utf8);
}

}  // namespace ledra
