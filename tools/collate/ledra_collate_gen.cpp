// Generates engine/index/ledra_collate_tables.inc: the weight tables that order the bytes of each
// language driver's code page for character index keys.
//
// Each table comes from ICU's collation (ucol) of the code page's 256 characters (decoded with
// ucnv) in the driver's language, laid out in one of the styles below, and then checked against
// the entries the engine relies on (the "anchors": fixed byte -> weight pairs) and against its
// shape (a permutation of 0..255, or a case-insensitive weight map). Any failed check stops the
// generator with a message and exit code 1, and nothing is written.
//
// Styles:
//   dBase DOS   A strict order (a permutation). First every byte that is not a Latin letter with
//               case, in ICU order (controls, which ICU ignores, first in byte order, then spaces,
//               punctuation, symbols, digits, the ordinal indicators and letters of other scripts);
//               then all Latin capitals; then all Latin small letters. Case matters and every
//               capital sorts before every small letter, as in plain ASCII.
//   Windows     A strict order. Byte 0 first, then the space, then every other byte that is not a
//               Latin letter (ICU order; symbols such as the micro sign and the modifier
//               circumflex included), then the Latin letters in ICU order, each small letter just
//               before its capital; bytes the code page leaves undefined come last, in byte order.
//   FoxPro      A weight map that ignores case: bytes equal under ICU's secondary strength (case
//               and compatibility variants such as the superscript digits) share one weight, while
//               accents still count. Controls and the symbols outside ASCII sort below the space;
//               ASCII punctuation and digits follow the space, then the letters. Weights may leave
//               gaps, so that the anchors hold.
//   DBCS        For the multibyte Far-East code pages only the ASCII half is reordered (dBase DOS
//               order; for the case-insensitive driver, FoxPro-like classes); bytes 0x80..0xFF keep
//               their order after it, so lead bytes keep the native order of the double-byte text.
//   Identity    Weight = byte value.
//
// Code pages 867 and 895 (Kamenicky) are not in ICU; their upper half is decoded with the table
// below.
//
// The output depends only on the ICU version (its collation data), which the first line of the
// output records. To regenerate, from the source tree:
//   cmake --build build/debug --target ledra_collate_gen
//   build/debug/tools/ledra_collate_gen > engine/index/ledra_collate_tables.inc
// The test CollationTablesRegenerate builds and runs the generator and compares its output with the
// committed file.
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

enum class Style { Identity, DbaseDos, Windows, FoxPro, Dbcs, DbcsNoCase };

struct TableSpec {
  const char* Name;    // the first BDE name that uses the table; the table's symbol
  int CodePage;
  const char* Locale;  // ICU locale of the driver's language ("" for the root collation)
  Style Kind;
  const char* ExtraRules;  // ICU rules appended to the locale's tailoring
  std::vector<std::pair<int, int>> Anchors;  // byte -> weight that must hold exactly
};

// German: the umlauts follow their base letter directly, before the other accented forms (a
// tertiary difference: a secondary one would still sort after the decomposed accents).
constexpr const char* GERMAN_RULES = "&A<<<\u00e4<<<\u00c4&O<<<\u00f6<<<\u00d6&U<<<\u00fc<<<\u00dc";

const std::vector<TableSpec>& Specs() {
  static const std::vector<TableSpec> specs = {
      {"DB865DA0", 865, "da", Style::DbaseDos, "", {}},
      {"DB437NL0", 437, "", Style::DbaseDos, "", {}},
      {"DB850NL0", 850, "", Style::DbaseDos, "", {}},
      {"DB437FI0", 437, "fi", Style::DbaseDos, "", {}},
      {"DB437DE0", 437, "de", Style::DbaseDos, GERMAN_RULES,
       {{0x41, 0xA8}, {0x8E, 0xA9}, {0x5A, 0xC9}, {0x61, 0xCA}}},
      {"DB850DE0", 850, "de", Style::DbaseDos, GERMAN_RULES, {}},
      {"DB437SV0", 437, "sv", Style::DbaseDos, "", {}},
      {"DB850SV1", 850, "sv", Style::DbaseDos, "", {}},
      {"DB437ES1", 437, "es", Style::DbaseDos, "", {}},
      {"DB437US0", 437, "", Style::Identity, "", {}},
      {"DB863CF1", 863, "fr_CA", Style::DbaseDos, "", {}},
      {"DB850CF0", 850, "fr_CA", Style::DbaseDos, "", {}},
      {"DB852CZ0", 852, "cs", Style::DbaseDos, "", {}},
      {"DB867CZ0", 867, "cs", Style::DbaseDos, "", {}},
      {"db852hdc", 852, "hu", Style::DbaseDos, "", {}},
      {"db852po0", 852, "pl", Style::DbaseDos, "", {}},
      {"DB860PT0", 860, "pt", Style::DbaseDos, "", {}},
      {"DB850PT0", 850, "pt", Style::DbaseDos, "", {}},
      {"db866ru0", 866, "", Style::Identity, "", {}},
      {"DB850US0", 850, "", Style::Identity, "", {}},
      {"DB936CN0", 936, "", Style::Dbcs, "", {}},
      {"db874th0", 874, "th", Style::DbaseDos, "", {}},
      {"DB932JP1", 932, "ja", Style::DbcsNoCase, "", {}},
      {"DBWINWE0", 1252, "", Style::Windows, "", {{0x20, 0x01}, {0x61, 0x7F}, {0x41, 0x80}}},
      {"FOXDE437", 437, "de", Style::FoxPro, "", {{0x20, 0x7F}, {0x41, 0xAB}, {0x8E, 0xB4}}},
      {"FOXNO437", 437, "nb", Style::FoxPro, "", {{0x20, 0x7F}, {0x41, 0xAB}}},
      {"FOXNO850", 850, "nb", Style::FoxPro, "", {{0x20, 0x7F}, {0x41, 0xAB}}},
      {"FOXDEWIN", 1252, "de", Style::FoxPro, "", {{0x20, 0x7F}, {0x41, 0xAB}}},
      {"FOXNOWIN", 1252, "nb", Style::FoxPro, "", {{0x20, 0x7F}, {0x41, 0xAB}}},
      {"FOXCZ895", 895, "cs", Style::FoxPro, "", {{0x20, 0x7F}, {0x41, 0xAB}}},
      {"dbHebrew", 862, "", Style::Identity, "", {}},
      {"db437gr0", 437, "el", Style::DbaseDos, "", {}},
      {"db852sl0", 852, "sk", Style::DbaseDos, "", {}},
      {"DB857TR0", 857, "tr", Style::DbaseDos, "", {}},
      {"FOXCZWIN", 1250, "cs", Style::FoxPro, "", {{0x20, 0x7F}, {0x41, 0xAB}}},
  };
  return specs;
}

// Kamenicky (code pages 867 and 895): bytes 0x80..0xAF; 0xB0..0xFF are those of code page 437.
constexpr char16_t KAMENICKY_80_AF[48] = {
    0x010C, 0x00FC, 0x00E9, 0x010F, 0x00E4, 0x010E, 0x0164, 0x010D,  // 80
    0x011B, 0x011A, 0x0139, 0x00CD, 0x013E, 0x013A, 0x00C4, 0x00C1,  // 88
    0x00C9, 0x017E, 0x017D, 0x00F4, 0x00F6, 0x00D3, 0x016F, 0x00DA,  // 90
    0x00FD, 0x00D6, 0x00DC, 0x0160, 0x013D, 0x00DD, 0x0158, 0x0165,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0148, 0x0147, 0x016E, 0x00D4,  // A0
    0x0161, 0x0159, 0x0155, 0x0154, 0x00BC, 0x00A7, 0x00AB, 0x00BB,  // A8
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "ledra_collate_gen: %s\n", what.c_str());
  std::exit(1);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

ConverterPtr OpenConverter(int cp) {
  // The same names, in the same order, as the engine's code-page layer tries.
  for (const std::string& name : {"windows-" + std::to_string(cp), "cp" + std::to_string(cp),
                                  "ibm-" + std::to_string(cp)}) {
    UErrorCode err = U_ZERO_ERROR;
    ConverterPtr c(ucnv_open(name.c_str(), &err));
    if (U_SUCCESS(err) && c) {
      err = U_ZERO_ERROR;
      ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
      return c;
    }
  }
  Fail("ICU has no converter for code page " + std::to_string(cp));
}

// The characters of the 256 bytes; empty where a byte is no character on its own (undefined, or a
// lead byte of a multibyte code page).
std::array<std::u16string, 256> DecodeBytes(int cp) {
  std::array<std::u16string, 256> chars;
  if (cp == 867 || cp == 895) {
    chars = DecodeBytes(437);
    for (int b = 0x80; b < 0xB0; ++b) chars[static_cast<size_t>(b)] = std::u16string(1, KAMENICKY_80_AF[b - 0x80]);
    return chars;
  }
  ConverterPtr conv = OpenConverter(cp);
  for (int b = 0; b < 256; ++b) {
    ucnv_reset(conv.get());
    const char in = static_cast<char>(b);
    UChar out[4];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(conv.get(), out, 4, &in, 1, &err);
    // U+FFFD and U+001A are what the converters give for a byte they cannot map.
    if (U_SUCCESS(err) && n == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF) && out[0] != 0xFFFD &&
        out[0] != 0x1A)
      chars[static_cast<size_t>(b)] = std::u16string(1, static_cast<char16_t>(out[0]));
  }
  // In a single-byte page a byte below 0x80 that gave no character (the IBM pages' swapped
  // substitution control) stands for itself.
  for (int b = 0; b < 0x80; ++b)
    if (chars[static_cast<size_t>(b)].empty() && ucnv_getMaxCharSize(conv.get()) == 1)
      chars[static_cast<size_t>(b)] = std::u16string(1, static_cast<char16_t>(b));
  return chars;
}

CollatorPtr OpenCollator(const TableSpec& spec) {
  UErrorCode err = U_ZERO_ERROR;
  CollatorPtr base(ucol_open(spec.Locale, &err));
  if (U_FAILURE(err)) Fail(std::string("no collator for locale '") + spec.Locale + "'");
  if (spec.ExtraRules[0] == 0) return base;
  int32_t len = 0;
  const UChar* baseRules = ucol_getRules(base.get(), &len);
  std::u16string rules(reinterpret_cast<const char16_t*>(baseRules), static_cast<size_t>(len));
  // The extra rules are UTF-8 in the source.
  UChar buf[512];
  int32_t n = 0;
  err = U_ZERO_ERROR;
  u_strFromUTF8(buf, 512, &n, spec.ExtraRules, -1, &err);
  if (U_FAILURE(err)) Fail("bad extra rules");
  rules.append(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n));
  UParseError perr;
  err = U_ZERO_ERROR;
  CollatorPtr col(ucol_openRules(reinterpret_cast<const UChar*>(rules.data()),
                                 static_cast<int32_t>(rules.size()), UCOL_DEFAULT,
                                 UCOL_DEFAULT_STRENGTH, &perr, &err));
  if (U_FAILURE(err)) Fail(std::string("rules rejected for ") + spec.Name + ": " + u_errorName(err));
  return col;
}

int Collate(UCollator* col, const std::u16string& a, const std::u16string& b) {
  return ucol_strcoll(col, reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                      reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
}

UChar32 CharOf(const std::u16string& s) { return s.empty() ? -1 : static_cast<UChar32>(s[0]); }

bool IsLatin(UChar32 c) {
  UErrorCode err = U_ZERO_ERROR;
  return c >= 0 && uscript_getScript(c, &err) == USCRIPT_LATIN;
}

// Letters with case, for the dBase DOS blocks: Latin capitals, and Latin small and modifier
// letters (the ordinal indicators are "other" letters: they stay with the symbols).
bool IsLatinCapital(UChar32 c) { return IsLatin(c) && u_charType(c) == U_UPPERCASE_LETTER; }
bool IsLatinSmall(UChar32 c) {
  return IsLatin(c) && (u_charType(c) == U_LOWERCASE_LETTER || u_charType(c) == U_MODIFIER_LETTER);
}

// The bytes of a group in ICU order at tertiary strength, ties (controls, which ICU ignores) by
// byte value.
void SortGroup(UCollator* col, const std::array<std::u16string, 256>& chars, std::vector<int>& group) {
  ucol_setStrength(col, UCOL_TERTIARY);
  std::stable_sort(group.begin(), group.end(), [&](int a, int b) {
    return Collate(col, chars[static_cast<size_t>(a)], chars[static_cast<size_t>(b)]) == UCOL_LESS;
  });
}

// A strict order: weight = position.
std::array<int, 256> WeightsOfOrder(const std::vector<int>& order) {
  if (order.size() != 256) Fail("an order does not hold 256 bytes");
  std::array<int, 256> w{};
  w.fill(-1);
  for (size_t i = 0; i < order.size(); ++i) w[static_cast<size_t>(order[i])] = static_cast<int>(i);
  return w;
}

// Classes of bytes equal at secondary strength, in order; each control (a byte ICU ignores) is a
// class of its own.
std::vector<std::vector<int>> SecondaryClasses(UCollator* col, const std::array<std::u16string, 256>& chars,
                                               const std::vector<int>& sorted) {
  std::vector<std::vector<int>> classes;
  ucol_setStrength(col, UCOL_SECONDARY);
  const std::u16string empty;
  for (int b : sorted) {
    const auto& s = chars[static_cast<size_t>(b)];
    const bool ignorable = s.empty() || Collate(col, s, empty) == UCOL_EQUAL;
    if (!classes.empty() && !ignorable) {
      const int prev = classes.back().front();
      const auto& ps = chars[static_cast<size_t>(prev)];
      if (!ps.empty() && Collate(col, ps, empty) != UCOL_EQUAL && Collate(col, ps, s) == UCOL_EQUAL) {
        classes.back().push_back(b);
        continue;
      }
    }
    classes.push_back({b});
  }
  ucol_setStrength(col, UCOL_TERTIARY);
  return classes;
}

// Weights for classes in order: consecutive from `next`, raised to an anchor's weight where a class
// holds an anchored byte (a class may not come before its anchor's weight allows).
void AssignClassWeights(const TableSpec& spec, const std::vector<std::vector<int>>& classes, int& next,
                        std::array<int, 256>& w) {
  for (const auto& cls : classes) {
    int weight = next;
    for (const auto& [byte, anchored] : spec.Anchors) {
      if (std::find(cls.begin(), cls.end(), byte) == cls.end()) continue;
      if (anchored < weight)
        Fail(std::string(spec.Name) + ": too many classes before byte " + std::to_string(byte));
      weight = anchored;
    }
    if (weight > 255) Fail(std::string(spec.Name) + ": more than 256 weights");
    for (int b : cls) w[static_cast<size_t>(b)] = weight;
    next = weight + 1;
  }
}

std::array<int, 256> BuildTable(const TableSpec& spec) {
  std::array<int, 256> w{};
  if (spec.Kind == Style::Identity) {
    for (int b = 0; b < 256; ++b) w[static_cast<size_t>(b)] = b;
    return w;
  }
  const auto chars = DecodeBytes(spec.CodePage);
  CollatorPtr col = OpenCollator(spec);
  const bool dbcs = spec.Kind == Style::Dbcs || spec.Kind == Style::DbcsNoCase;
  const int reordered = dbcs ? 0x80 : 0x100;

  if (spec.Kind == Style::DbaseDos || spec.Kind == Style::Dbcs) {
    std::vector<int> rest, capitals, smalls;
    for (int b = 0; b < reordered; ++b) {
      const UChar32 c = CharOf(chars[static_cast<size_t>(b)]);
      if (IsLatinCapital(c))
        capitals.push_back(b);
      else if (IsLatinSmall(c))
        smalls.push_back(b);
      else
        rest.push_back(b);
    }
    SortGroup(col.get(), chars, rest);
    SortGroup(col.get(), chars, capitals);
    SortGroup(col.get(), chars, smalls);
    std::vector<int> order = rest;
    order.insert(order.end(), capitals.begin(), capitals.end());
    order.insert(order.end(), smalls.begin(), smalls.end());
    for (int b = reordered; b < 256; ++b) order.push_back(b);
    return WeightsOfOrder(order);
  }

  if (spec.Kind == Style::Windows) {
    std::vector<int> symbols, letters, undefined;
    for (int b = 1; b < 256; ++b) {
      if (b == 0x20) continue;
      const UChar32 c = CharOf(chars[static_cast<size_t>(b)]);
      const bool defined = c >= 0 && !(c >= 0x80 && c < 0xA0);  // the C1 range is unassigned here
      if (!defined)
        undefined.push_back(b);
      else if (u_isalpha(c) && IsLatin(c))
        letters.push_back(b);
      else
        symbols.push_back(b);
    }
    SortGroup(col.get(), chars, symbols);
    SortGroup(col.get(), chars, letters);
    std::vector<int> order = {0x00, 0x20};
    order.insert(order.end(), symbols.begin(), symbols.end());
    order.insert(order.end(), letters.begin(), letters.end());
    order.insert(order.end(), undefined.begin(), undefined.end());
    return WeightsOfOrder(order);
  }

  // FoxPro and the case-insensitive DBCS driver: classes at secondary strength.
  std::vector<int> low, high;
  std::vector<int> space = {0x20};
  ucol_setStrength(col.get(), UCOL_SECONDARY);
  auto equalsAscii = [&](int b) {
    for (int a = 0x20; a < 0x7F; ++a)
      if (Collate(col.get(), chars[static_cast<size_t>(a)], chars[static_cast<size_t>(b)]) == UCOL_EQUAL) return a;
    return -1;
  };
  for (int b = 0; b < reordered; ++b) {
    if (b == 0x20) continue;
    const auto& s = chars[static_cast<size_t>(b)];
    const UChar32 c = CharOf(s);
    const bool ignorable = s.empty() || Collate(col.get(), s, u"") == UCOL_EQUAL || u_iscntrl(c);
    if (ignorable) {
      low.push_back(b);
      continue;
    }
    const int same = equalsAscii(b);
    if (same == 0x20)
      space.push_back(b);  // the no-break space weighs as the space
    else if (b >= 0x80 && same < 0 && !u_isalpha(c))
      low.push_back(b);
    else
      high.push_back(b);
  }
  ucol_setStrength(col.get(), UCOL_TERTIARY);
  // Controls first in byte order, then the other low bytes in ICU order.
  std::stable_partition(low.begin(), low.end(), [&](int b) {
    const auto& s = chars[static_cast<size_t>(b)];
    return s.empty() || Collate(col.get(), s, u"") == UCOL_EQUAL || u_iscntrl(CharOf(s));
  });
  const auto firstSymbol = std::find_if(low.begin(), low.end(), [&](int b) {
    const auto& s = chars[static_cast<size_t>(b)];
    return !(s.empty() || Collate(col.get(), s, u"") == UCOL_EQUAL || u_iscntrl(CharOf(s)));
  });
  std::vector<int> lowSymbols(firstSymbol, low.end());
  low.erase(firstSymbol, low.end());
  SortGroup(col.get(), chars, lowSymbols);
  SortGroup(col.get(), chars, high);
  std::vector<std::vector<int>> classes;
  for (int b : low) classes.push_back({b});
  auto symbolClasses = SecondaryClasses(col.get(), chars, lowSymbols);
  classes.insert(classes.end(), symbolClasses.begin(), symbolClasses.end());
  int next = 0;
  w.fill(-1);
  AssignClassWeights(spec, classes, next, w);
  std::vector<std::vector<int>> rest = {space};
  auto highClasses = SecondaryClasses(col.get(), chars, high);
  rest.insert(rest.end(), highClasses.begin(), highClasses.end());
  AssignClassWeights(spec, rest, next, w);
  for (int b = reordered; b < 256; ++b) {
    if (next > 255) Fail(std::string(spec.Name) + ": more than 256 weights");
    w[static_cast<size_t>(b)] = next++;
  }
  return w;
}

void Check(const TableSpec& spec, const std::array<int, 256>& w) {
  const std::string name = spec.Name;
  for (int b = 0; b < 256; ++b)
    if (w[static_cast<size_t>(b)] < 0 || w[static_cast<size_t>(b)] > 255)
      Fail(name + ": byte " + std::to_string(b) + " has no weight");
  for (const auto& [byte, weight] : spec.Anchors)
    if (w[static_cast<size_t>(byte)] != weight) {
      std::string order;  // the bytes by weight, to show what sits before the anchor
      for (int v = 0; v < 256; ++v)
        for (int b = 0; b < 256; ++b)
          if (w[static_cast<size_t>(b)] == v) order += " " + std::to_string(b);
      std::fprintf(stderr, "%s order:%s\n", spec.Name, order.c_str());
      Fail(name + ": byte " + std::to_string(byte) + " weighs " + std::to_string(w[static_cast<size_t>(byte)]) +
           ", not " + std::to_string(weight));
    }
  const bool noCase = spec.Kind == Style::FoxPro || spec.Kind == Style::DbcsNoCase;
  if (noCase) {
    for (int c = 'A'; c <= 'Z'; ++c)
      if (w[static_cast<size_t>(c)] != w[static_cast<size_t>(c + 0x20)])
        Fail(name + ": case-insensitive table tells '" + std::string(1, static_cast<char>(c)) + "' from its small letter");
  } else {
    std::array<bool, 256> seen{};
    for (int b = 0; b < 256; ++b) {
      if (seen[static_cast<size_t>(w[static_cast<size_t>(b)])]) Fail(name + ": not a permutation");
      seen[static_cast<size_t>(w[static_cast<size_t>(b)])] = true;
    }
  }
  // Digits keep their order before the letters in every table.
  for (int d = '0'; d < '9'; ++d)
    if (w[static_cast<size_t>(d)] >= w[static_cast<size_t>(d + 1)]) Fail(name + ": digits out of order");
  if (w['9'] >= w['A'] || w['9'] >= w['a']) Fail(name + ": digits do not sort before letters");
}

// FNV-1a over the tables in output order; the test computes the same over the compiled tables.
uint64_t Checksum(const std::vector<std::array<int, 256>>& tables) {
  uint64_t h = 1469598103934665603ULL;
  for (const auto& t : tables)
    for (int v : t) {
      h ^= static_cast<uint8_t>(v);
      h *= 1099511628211ULL;
    }
  return h;
}

}  // namespace

int main() {
  std::vector<std::array<int, 256>> tables;
  for (const auto& spec : Specs()) {
    tables.push_back(BuildTable(spec));
    Check(spec, tables.back());
  }
  UVersionInfo icu;
  u_getVersion(icu);
  char icuText[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(icu, icuText);
  std::printf("// Generated by tools/collate/ledra_collate_gen.cpp from ICU %s: do not edit.\n", icuText);
  std::printf("// Rerun: cmake --build build/debug --target ledra_collate_gen &&\n");
  std::printf("//        build/debug/tools/ledra_collate_gen > engine/index/ledra_collate_tables.inc\n");
  std::printf("// Tables: %zu. FNV-1a checksum of their weights in this order: 0x%016llx\n", tables.size(),
              static_cast<unsigned long long>(Checksum(tables)));
  std::printf("#define LEDRA_COLLATE_TABLES_CHECKSUM 0x%016llxULL\n\n",
              static_cast<unsigned long long>(Checksum(tables)));
  for (size_t i = 0; i < tables.size(); ++i) {
    std::printf("// %s: code page %d, %s\n", Specs()[i].Name, Specs()[i].CodePage,
                Specs()[i].Locale[0] ? Specs()[i].Locale : "root collation");
    std::printf("constexpr TCollationTable COLLATE_%s = {{\n", Specs()[i].Name);
    for (int row = 0; row < 16; ++row) {
      std::printf("   ");
      for (int col = 0; col < 16; ++col)
        std::printf(" 0x%02X,", tables[i][static_cast<size_t>(row * 16 + col)]);
      std::printf("  // %X0\n", row);
    }
    std::printf("}};\n\n");
  }
  std::printf("// Every table, in the order above (the checksum's order).\n");
  std::printf("constexpr const TCollationTable* COLLATE_ALL_TABLES[] = {\n");
  for (const auto& spec : Specs()) std::printf("    &COLLATE_%s,\n", spec.Name);
  std::printf("};\n");
  return 0;
}
