// Code pages: conversions with exact bytes, substitution, installed pages, host code pages from the
// locale, the working ANSI code page, case mapping and comparison.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace ledra {
namespace {

// The same word in UTF-8, code page 866 and code page 1251. The byte forms state their length
// explicitly, one byte per letter.
const std::string kTelUtf8 = "Телефон";
const std::string kTel866("\x92\xA5\xAB\xA5\xE4\xAE\xAD", 7);
const std::string kTel1251("\xD2\xE5\xEB\xE5\xF4\xEE\xED", 7);

// Each case pairs a page with its expected bytes. The reference member binds to the
// namespace-scope strings, which outlive the loop.
TEST(CodePage, CyrillicRoundTripsWithExactBytes) {
  struct Case {
    int CodePage;
    const std::string& Bytes;
  } cases[] = {{866, kTel866}, {1251, kTel1251}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CodePage);
    EXPECT_EQ(Utf8ToCodePage(c.CodePage, kTelUtf8), c.Bytes);
    EXPECT_EQ(CodePageToUtf8(c.CodePage, c.Bytes), kTelUtf8);
    EXPECT_EQ(CodePageToUtf16(c.CodePage, c.Bytes), u"Телефон");
    EXPECT_EQ(Utf16ToCodePage(c.CodePage, u"Телефон"), c.Bytes);
  }
  // Converts directly between two pages. The ASCII tail " 12" passes through unchanged, and
  // converting a page to itself returns the input.
  EXPECT_EQ(ConvertCodePage(866, 1251, kTel866), kTel1251);
  EXPECT_EQ(ConvertCodePage(1251, 866, kTel1251 + " 12"), kTel866 + " 12");
  EXPECT_EQ(ConvertCodePage(1251, 1251, kTel1251), kTel1251);
}

// Tries all 256 byte values of each single-byte page. The result is optional and must be present.
// A byte that decodes to U+FFFD (EF BF BD) cannot map back and is skipped.
TEST(CodePage, EveryByteOfTheSingleBytePagesSurvivesARoundTrip) {
  for (int cp : {437, 850, 852, 866, 1250, 1251, 1252, 10007}) {
    SCOPED_TRACE(cp);
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      auto utf8 = CodePageToUtf8(cp, byte);
      ASSERT_TRUE(utf8);
      if (*utf8 == "\xEF\xBF\xBD") continue;  // a byte the page leaves undefined
      EXPECT_EQ(Utf8ToCodePage(cp, *utf8), byte) << "byte " << b;
    }
  }
}

TEST(CodePage, AsciiControlBytesStayThemselves) {
  // ICU's IBM tables swap 0x1A, 0x1C and 0x7F; DBF data never does.
  const std::string controls("\x1A\x1C\x7F\t", 4);
  // 932 is a multi-byte page; the controls must still pass through unchanged there.
  for (int cp : {437, 866, 1251, 932}) {
    SCOPED_TRACE(cp);
    EXPECT_EQ(CodePageToUtf8(cp, controls), controls);
    EXPECT_EQ(Utf8ToCodePage(cp, controls), controls);
    EXPECT_EQ(CodePageToUtf16(cp, controls), u"\x1A\x1C\x7F\t");
  }
}

// Substitution puts one '?' per character, not per byte. A four-byte emoji or a lone surrogate
// (0xD800) gives a single '?'. "Ω€Я" gives two '?' and then Я's own byte. Converting from 1251 to
// 437 turns all 7 Cyrillic letters into 7 '?'.
TEST(CodePage, UnmappableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToCodePage(866, "Ω€Я"), std::string("??\x9F", 3));
  EXPECT_EQ(Utf8ToCodePage(1251, "日本 ok"), "?? ok");
  // Each ill-formed piece becomes '?': the stray 0xFF and the truncated 0xC3 at the end.
  EXPECT_EQ(Utf8ToCodePage(1252, "\xFF" "a\xC3"), "?a?");  // ill-formed UTF-8
  EXPECT_EQ(Utf16ToCodePage(1251, std::u16string(u"a") + char16_t(0xD800) + u"b"), "a?b");
  EXPECT_EQ(Utf8ToCodePage(1251, "😀"), "?");
  EXPECT_EQ(ConvertCodePage(1251, 437, kTel1251), "???????");
  // Multi-byte pages substitute too, and convert what they hold.
  EXPECT_EQ(Utf8ToCodePage(932, "日本"), "\x93\xFA\x96\x7B");
  EXPECT_EQ(CodePageToUtf8(932, "\x93\xFA\x96\x7B"), "日本");
  EXPECT_EQ(Utf8ToCodePage(932, "ї"), "?");
  EXPECT_EQ(Utf8ToCodePage(936, "中文"), "\xD6\xD0\xCE\xC4");
}

// adjacent_find returning end() proves the sorted list has no duplicates.
TEST(CodePage, InstalledPagesAndUninstalledNumbers) {
  const std::vector<int>& pages = InstalledCodePages();
  EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end()));
  EXPECT_EQ(std::adjacent_find(pages.begin(), pages.end()), pages.end());
  for (int cp : {437, 737, 850, 852, 857, 866, 874, 932, 936, 949, 950, 1250, 1251, 1252, 1257,
                 10000, 10006, 10007, 10029}) {
    EXPECT_TRUE(CodePageInstalled(cp)) << cp;
    EXPECT_NE(std::find(pages.begin(), pages.end(), cp), pages.end()) << cp;
  }
  // 867 and 868 mean Kamenicky and the Bulgarian MIK page to DBF files; ICU's pages of those
  // numbers are different ones, so they must not pass as installed.
  for (int cp : {0, 620, 867, 868, 895, 12345, -1}) {
    SCOPED_TRACE(cp);
    // For a page that does not pass as installed, every conversion returns an empty optional, in
    // either direction and through ConvertCodePage on either side.
    EXPECT_FALSE(CodePageInstalled(cp));
    EXPECT_FALSE(CodePageToUtf8(cp, "abc"));
    EXPECT_FALSE(Utf8ToCodePage(cp, "abc"));
    EXPECT_FALSE(CodePageToUtf16(cp, "abc"));
    EXPECT_FALSE(Utf16ToCodePage(cp, u"abc"));
    EXPECT_FALSE(ConvertCodePage(cp, 1251, "abc"));
    EXPECT_FALSE(ConvertCodePage(1251, cp, "abc"));
  }
}

// Unknown, empty, "C", "POSIX" and "C.UTF-8" locales fall back to 1252/437/1033. The region and
// modifier matter: en_GB gets OEM 850 where en_US gets 437, and sr_RS@latin switches from 1251/866
// to 1250/852.
TEST(CodePage, HostCodePagesFollowTheLocaleLanguage) {
  struct Case {
    const char* Locale;
    int Ansi, Oem;
    uint32_t LocaleId;
  } cases[] = {
      {"ru_RU.UTF-8", 1251, 866, 1049}, {"uk_UA.UTF-8", 1251, 866, 1058},
      {"be_BY", 1251, 866, 1059},       {"bg_BG.CP1251", 1251, 866, 1026},
      {"sr_RS", 1251, 866, 3098},       {"sr_RS@latin", 1250, 852, 2074},
      {"en_US.UTF-8", 1252, 437, 1033}, {"en_GB.UTF-8", 1252, 850, 2057},
      {"en", 1252, 437, 1033},          {"de_DE@euro", 1252, 850, 1031},
      {"de_AT.UTF-8", 1252, 850, 3079}, {"fr_CA.UTF-8", 1252, 850, 3084},
      {"es_ES", 1252, 850, 1034},       {"pt_BR.UTF-8", 1252, 850, 1046},
      {"pl_PL.UTF-8", 1250, 852, 1045}, {"cs_CZ", 1250, 852, 1029},
      {"el_GR.UTF-8", 1253, 737, 1032}, {"tr_TR.UTF-8", 1254, 857, 1055},
      {"he_IL.UTF-8", 1255, 862, 1037}, {"ar_SA.UTF-8", 1256, 720, 1025},
      {"lt_LT.UTF-8", 1257, 775, 1063}, {"lv_LV", 1257, 775, 1062},
      {"vi_VN", 1258, 1258, 1066},      {"th_TH.UTF-8", 874, 874, 1054},
      {"ja_JP.UTF-8", 932, 932, 1041},  {"zh_CN.UTF-8", 936, 936, 2052},
      {"ko_KR.EUC-KR", 949, 949, 1042}, {"zh_TW.UTF-8", 950, 950, 1028},
      {"zh_HK", 950, 950, 3076},        {"C", 1252, 437, 1033},
      {"POSIX", 1252, 437, 1033},       {"C.UTF-8", 1252, 437, 1033},
      {"", 1252, 437, 1033},            {"xx_YY", 1252, 437, 1033},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Locale);
    const THostCodePages p = HostCodePagesForLocale(c.Locale);
    EXPECT_EQ(p.Ansi, c.Ansi);
    EXPECT_EQ(p.Oem, c.Oem);
    EXPECT_EQ(LocaleIdForLocale(c.Locale), c.LocaleId);
  }
}

// The host values are read once per process, so they are checked in a fresh copy of this program
// started with the environment under test. That copy only compares what it derived with
// LEDRA_EXPECT_HOST ("ansi/oem/locale id") and exits before any test runs.
[[maybe_unused]] const int kHostChildMode = [] {
  // This initializer runs at static-initialization time. Without LEDRA_EXPECT_HOST it returns 0
  // and the program runs its tests normally.
  const char* expect = std::getenv("LEDRA_EXPECT_HOST");
  if (!expect) return 0;
  int ansi = 0, oem = 0;
  unsigned id = 0;
  // sscanf must fill all three numbers, otherwise the check fails even if the host values happen
  // to match.
  const bool ok = std::sscanf(expect, "%d/%d/%u", &ansi, &oem, &id) == 3 &&
                  HostAnsiCodePage() == ansi && HostOemCodePage() == oem &&
                  HostDefaultLocaleId() == id;
  if (!ok)
    std::fprintf(stderr, "host: %d/%d/%u, expected %s\n", HostAnsiCodePage(), HostOemCodePage(),
                 HostDefaultLocaleId(), expect);
  // _exit ends the copy at once, so no test runs and no static destructors or test framework
  // teardown take place.
  _exit(ok ? 0 : 1);
}();

// Forks and re-executes the same binary through /proc/self/exe. In the child, the locale variables
// and both overrides are removed first, so only the given entries count. putenv keeps the
// pointers, which stay valid until exec. Returns -1 on fork failure or abnormal termination, and
// 99 means exec failed.
int RunChild(const std::vector<std::string>& env) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    for (const char* n : {"LC_ALL", "LC_CTYPE", "LANG", "LEDRA_ANSI_CODEPAGE", "LEDRA_OEM_CODEPAGE"})
      unsetenv(n);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execl("/proc/self/exe", "platform_tests", nullptr);
    _exit(99);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// LC_ALL beats LC_CTYPE, which beats LANG. The overrides replace the code pages but not the locale
// id (1251/866 with 1033 under en_US). An unparsable override such as "junk" is ignored, leaving
// the locale's 1251.
TEST(HostCodePage, EnvironmentAndOverrides) {
  EXPECT_EQ(RunChild({"LANG=ru_RU.UTF-8", "LEDRA_EXPECT_HOST=1251/866/1049"}), 0);
  EXPECT_EQ(RunChild({"LANG=ru_RU.UTF-8", "LC_CTYPE=de_DE.UTF-8", "LEDRA_EXPECT_HOST=1252/850/1031"}), 0);
  EXPECT_EQ(RunChild({"LANG=ru_RU.UTF-8", "LC_CTYPE=de_DE", "LC_ALL=el_GR", "LEDRA_EXPECT_HOST=1253/737/1032"}), 0);
  EXPECT_EQ(RunChild({"LEDRA_EXPECT_HOST=1252/437/1033"}), 0);
  EXPECT_EQ(RunChild({"LANG=en_US.UTF-8", "LEDRA_ANSI_CODEPAGE=1251", "LEDRA_OEM_CODEPAGE=866",
                      "LEDRA_EXPECT_HOST=1251/866/1033"}), 0);
  EXPECT_EQ(RunChild({"LANG=ru_RU", "LEDRA_ANSI_CODEPAGE=junk", "LEDRA_EXPECT_HOST=1251/866/1049"}), 0);
}

// A DOS page maps to its ANSI counterpart, e.g. 866 to 1251 and 852 to 1250, and an ANSI or
// multi-byte page maps to itself. Pages without a counterpart (0, 861, 10007, 620, 65001) fall
// back to the host's ANSI page.
TEST(CodePage, WorkingAnsiCodePage) {
  const int host = HostAnsiCodePage();
  const std::pair<int, int> cases[] = {
      {866, 1251},  {437, 1252},  {850, 1252},  {860, 1252},  {863, 1252},  {865, 1252},
      {852, 1250},  {737, 1253},  {857, 1254},  {862, 1255},  {775, 1257},  {874, 874},
      {932, 932},   {936, 936},   {949, 949},   {950, 950},   {1250, 1250}, {1251, 1251},
      {1252, 1252}, {1253, 1253}, {1254, 1254}, {1255, 1255}, {1256, 1256}, {1257, 1257},
      {1258, 1258}, {0, host},    {861, host},  {10007, host}, {620, host}, {65001, host},
  };
  for (auto [table, working] : cases) EXPECT_EQ(WorkingAnsiCodePage(table), working) << table;
}

// Case mapping converts byte for byte within the page, so lengths stay equal, and mapping an
// already uppercase text leaves it unchanged.
TEST(CodePage, CaseMappingOfCyrillicKeepsTheLength) {
  for (int cp : {866, 1251}) {
    SCOPED_TRACE(cp);
    const std::string lower = *Utf8ToCodePage(cp, "телефон ёжик, abc 123");
    const std::string upper = *Utf8ToCodePage(cp, "ТЕЛЕФОН ЁЖИК, ABC 123");
    EXPECT_EQ(UpperCase(cp, lower), upper);
    EXPECT_EQ(LowerCase(cp, upper), lower);
    EXPECT_EQ(UpperCase(cp, upper), upper);
  }
  // A character without a single-character counterpart in the page stays as it is.
  EXPECT_EQ(UpperCase(1252, *Utf8ToCodePage(1252, "straße µ")), *Utf8ToCodePage(1252, "STRAßE µ"));
  // For a page that is not installed, only a-z change; 0xE0 stays as it is.
  EXPECT_EQ(UpperCase(12345, "abc\xE0"), "ABC\xE0");  // not installed: ASCII only
  EXPECT_EQ(UpperCase(932, *Utf8ToCodePage(932, "abc日本")), *Utf8ToCodePage(932, "ABC日本"));
  // Utf8UpperCase works on UTF-8 directly, including 'ё'.
  EXPECT_EQ(Utf8UpperCase("привет, world ё"), "ПРИВЕТ, WORLD Ё");
}

// The last argument makes the comparison ignore case, and only the sign of the result is checked.
// With case ignored in 1252, "apple" sorts before "Banana" although 'B' is the smaller byte.
TEST(CodePage, CompareTextCollatesRatherThanComparingBytes) {
  auto in866 = [](const char* s) { return *Utf8ToCodePage(866, s); };
  // In 866 'ё' (0xF1) lies above 'ж' (0xA6); collation puts it next to 'е'.
  EXPECT_LT(CompareText(866, in866("ёж"), in866("жа"), false), 0);
  EXPECT_LT(CompareText(866, in866("абв"), in866("абг"), false), 0);
  EXPECT_GT(CompareText(866, in866("абг"), in866("абв"), false), 0);
  EXPECT_EQ(CompareText(866, in866("Телефон"), in866("ТЕЛЕФОН"), true), 0);
  EXPECT_NE(CompareText(866, in866("Телефон"), in866("ТЕЛЕФОН"), false), 0);
  EXPECT_EQ(CompareText(1251, kTel1251, kTel1251, false), 0);
  EXPECT_LT(CompareText(1252, "apple", "Banana", true), 0);
  EXPECT_EQ(CompareText(1252, "ABC", "abc", true), 0);
}

}  // namespace
}  // namespace ledra
