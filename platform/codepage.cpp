// Code pages and locale on ICU. See codepage.h for the contract.
//
// The installed code pages are probed once: a fixed list of Windows, DOS and Mac numbers, each
// tried under ICU's names ("windows-N", "cpN", "ibm-N", and the Mac names). A page ICU opens with
// at most one byte per character gets, on first use, a 256-entry decode table (byte -> UTF-16 and
// UTF-8) and a reverse map, so converting a field value costs no ICU call. Multi-byte pages
// (932, 936, 949, 950, 65001) go through a converter opened per call.
//
// Single-byte tables: bytes 0x00-0x7F are always ASCII (ICU's IBM tables swap 0x1A, 0x1C and
// 0x7F, which no DBF program does); a byte the page leaves undefined decodes to U+FFFD; a
// character the page cannot hold encodes as '?'.
#include "platform/codepage.h"

#include <unicode/ucasemap.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace ledra {

namespace {

// Decoding yields this for a byte the page leaves undefined and for every ill-formed UTF-8 or
// UTF-16 input. The single-byte tables never store it, so Encode rejects it and it is written back
// as SUBST_BYTE.
constexpr char16_t REPLACEMENT_CHAR = 0xFFFD;
// The byte written for a character a single-byte page cannot hold; multi-byte pages get the same
// '?' through ucnv_setSubstChars.
constexpr uint8_t SUBST_BYTE = '?';

// ---------------------------------------------------------------------------------------------
// UTF-8 and UTF-16 walking

// Decodes one code point at s[i] and advances i. An ill-formed sequence gives -1 and consumes one
// byte, so every bad byte becomes one substitution character.
int32_t NextUtf8(std::string_view s, size_t& i) {
  // i passes the lead byte at once and moves no further on any failure below. A stray continuation
  // byte after a bad lead is then decoded on its own by the next call and gives its own -1.
  const auto c = static_cast<uint8_t>(s[i++]);
  if (c < 0x80) return c;
  size_t n;
  int32_t cp;
  int32_t min;
  // 0xC0 and 0xC1 are excluded because they could only start overlong forms; 0xF5 and up would
  // exceed U+10FFFF. Example E2 82 AC: cp starts as 2, becomes 0x82, then 0x20AC.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 1, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 2, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // i has already passed the lead byte and is at most s.size(), so the subtraction cannot wrap. A
  // sequence cut off by the end of the text fails here.
  if (s.size() - i < n) return -1;
  for (size_t k = 0; k < n; ++k) {
    const auto t = static_cast<uint8_t>(s[i + k]);
    if ((t & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (t & 0x3F);
  }
  // min rejects overlong forms such as E0 80 80 for U+0000; surrogates are rejected because UTF-8
  // may not encode them.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += n;
  return cp;
}

// Decodes one code point at s[i] and advances i; a lone surrogate gives -1.
int32_t NextUtf16(std::u16string_view s, size_t& i) {
  const char16_t c = s[i++];
  if (c < 0xD800 || c > 0xDFFF) return c;
  // A high surrogate combines only with a following low one: D83D DE00 gives 0x10000 + (0x3D <<
  // 10) + 0x200 = 0x1F600. A leading low surrogate, or a high one at the end, gives -1 after
  // consuming one unit.
  if (c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    const char16_t lo = s[i++];
    return 0x10000 + ((static_cast<int32_t>(c) - 0xD800) << 10) + (static_cast<int32_t>(lo) - 0xDC00);
  }
  return -1;
}

void AppendUtf8(std::string& out, int32_t cp) {
  // The -1 from NextUtf8 and NextUtf16 lands here and becomes U+FFFD, written as EF BF BD.
  if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT_CHAR;
  const auto u = static_cast<uint32_t>(cp);
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (u >> 18)));
    out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, int32_t cp) {
  // Code points above U+FFFF become a surrogate pair; invalid values become U+FFFD as in
  // AppendUtf8.
  if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT_CHAR;
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    const int32_t v = cp - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  }
}

// Serves as a fast path: text with no byte at 0x80 or above is returned as a copy by the
// conversions below.
bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Host locale

struct TParsedLocale {
  std::string Language;   // lower case, "" for C/POSIX
  std::string Territory;  // upper case
  std::string Modifier;   // after '@'
};

TParsedLocale ParseLocale(const std::string& locale) {
  TParsedLocale p;
  // "C", "POSIX" and any "C.<codeset>" give an empty Language, which every caller treats as its
  // default locale.
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0) return p;
  // Example: "de_CH.UTF-8@euro" gives Language "de", Territory "CH" and Modifier "euro". The
  // modifier is cut off first, then the code set is dropped.
  std::string s = locale;
  if (auto at = s.find('@'); at != std::string::npos) {
    p.Modifier = s.substr(at + 1);
    s.erase(at);
  }
  if (auto dot = s.find('.'); dot != std::string::npos) s.erase(dot);
  // Both '_' and '-' separate language from territory, so "pt-BR" parses like "pt_BR".
  auto sep = s.find_first_of("_-");
  std::string lang = s.substr(0, sep);
  std::string terr = sep == std::string::npos ? std::string() : s.substr(sep + 1);
  for (char& c : lang) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  for (char& c : terr) c = static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
  p.Language = lang;
  p.Territory = terr;
  return p;
}

const std::string& HostLocaleString() {
  // Read once, on first call: LC_ALL, then LC_CTYPE, then LANG, skipping unset and empty
  // variables. Later changes to the environment are not seen, and an empty result means none was
  // set.
  static const std::string value = [] {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(name);
      if (v && *v) return std::string(v);
    }
    return std::string();
  }();
  return value;
}

// The ICU locale that case mapping and collation use: the host locale without code set.
const std::string& IcuLocale() {
  // Example: "sr_RS.UTF-8@latin" becomes "sr_Latn_RS", and an empty or C locale becomes "en_US".
  // Other modifiers are dropped.
  static const std::string value = [] {
    TParsedLocale p = ParseLocale(HostLocaleString());
    if (p.Language.empty()) return std::string("en_US");
    std::string name = p.Language;
    if (p.Modifier == "latin") name += "_Latn";
    if (!p.Territory.empty()) name += "_" + p.Territory;
    return name;
  }();
  return value;
}

int CodePageFromEnv(const char* name) {
  const char* v = std::getenv(name);
  // A value that is not purely decimal digits, or that exceeds 65535, gives 0. The caller treats 0
  // as unset, so "0" overrides nothing either.
  if (!v || !*v) return 0;
  long n = 0;
  for (const char* c = v; *c; ++c) {
    if (*c < '0' || *c > '9') return 0;
    n = n * 10 + (*c - '0');
    // Testing inside the loop stops n before it can overflow on a long run of digits.
    if (n > 65535) return 0;
  }
  return static_cast<int>(n);
}

const THostCodePages& HostCodePages() {
  // Computed once: the pair for the host locale, then each page replaced only by a nonzero
  // LEDRA_ANSI_CODEPAGE or LEDRA_OEM_CODEPAGE.
  static const THostCodePages value = [] {
    THostCodePages pages = HostCodePagesForLocale(HostLocaleString());
    if (int a = CodePageFromEnv("LEDRA_ANSI_CODEPAGE")) pages.Ansi = a;
    if (int o = CodePageFromEnv("LEDRA_OEM_CODEPAGE")) pages.Oem = o;
    return pages;
  }();
  return value;
}

// ---------------------------------------------------------------------------------------------
// The registry of installed code pages

struct TConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using TConverterPtr = std::unique_ptr<UConverter, TConverterClose>;

TConverterPtr OpenConverter(const std::string& name) {
  UErrorCode err = U_ZERO_ERROR;
  TConverterPtr c(ucnv_open(name.c_str(), &err));
  // Any failure code empties the pointer, so callers only need to test it for null.
  if (U_FAILURE(err)) c.reset();
  return c;
}

// Built once per page by BuildSingleByteTable. ToUtf16, Utf8 and Utf8Len decode a byte by index,
// while Low and High reverse the mapping for Encode.
struct TSingleByteTable {
  std::array<char16_t, 256> ToUtf16{};
  std::array<std::array<char, 3>, 256> Utf8{};  // BMP characters need at most 3 bytes
  std::array<uint8_t, 256> Utf8Len{};
  std::array<uint16_t, 0x800> Low{};            // code point < 0x800 -> byte, 0xFFFF when none
  std::vector<std::pair<char16_t, uint8_t>> High;  // code point >= 0x800 -> byte, sorted

  // The byte for a code point, or -1 when the page has none.
  int Encode(int32_t cp) const {
    // Code points below 0x80 encode as themselves, and code points above U+FFFF encode as none,
    // since the table holds only BMP characters. In windows-1252, U+00E9 is indexed in Low and
    // gives 0xE9, while U+20AC is binary-searched in High and gives 0x80.
    if (cp < 0) return -1;
    if (cp < 0x80) return cp;
    if (cp < 0x800) return Low[static_cast<size_t>(cp)] == 0xFFFF ? -1 : Low[static_cast<size_t>(cp)];
    if (cp > 0xFFFF) return -1;
    auto it = std::lower_bound(High.begin(), High.end(), static_cast<char16_t>(cp),
                               [](const auto& e, char16_t v) { return e.first < v; });
    return (it != High.end() && it->first == cp) ? it->second : -1;
  }
  uint8_t EncodeOrSubst(int32_t cp) const {
    int b = Encode(cp);
    return b < 0 ? SUBST_BYTE : static_cast<uint8_t>(b);
  }
};

struct TCodePage {
  int Number = 0;
  std::string IcuName;  // ICU's canonical name
  // Set when ICU reports at most one byte per character. It selects the table path in every
  // conversion; otherwise a converter is opened per call.
  bool SingleByte = false;
  // Multi-byte pages: ICU's code unit for each byte below 0x80 and back. They differ from the
  // identity where ICU's table swaps 0x1A, 0x1C and 0x7F; those bytes are never trail bytes.
  std::array<char16_t, 128> AsciiToIcu{};
  std::array<uint8_t, 128> IcuToAscii{};

  // The once flags let several threads ask for a page at once. The first thread builds Table or
  // Upper and Lower, the others wait, and afterwards the data is only read.
  std::once_flag TableOnce;
  std::unique_ptr<TSingleByteTable> Table;
  std::once_flag CaseOnce;
  std::array<uint8_t, 256> Upper{}, Lower{};
};

std::unique_ptr<TSingleByteTable> BuildSingleByteTable(const std::string& icuName) {
  auto t = std::make_unique<TSingleByteTable>();
  TConverterPtr conv = OpenConverter(icuName);
  UErrorCode err = U_ZERO_ERROR;
  // With the STOP callback, an undefined byte makes ucnv_toUChars fail instead of yielding ICU's
  // substitute, so that byte keeps U+FFFD. If no converter opens, every byte from 0x80 up decodes
  // to U+FFFD.
  if (conv) ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  for (int b = 0; b < 256; ++b) {
    // Bytes below 0x80 take their own value without asking ICU, which keeps ASCII identical even
    // where ICU's IBM tables differ.
    char16_t u = static_cast<char16_t>(b);
    if (b >= 0x80) {
      u = REPLACEMENT_CHAR;
      if (conv) {
        // Clears state left by the previous byte's failure before the next byte is converted.
        ucnv_reset(conv.get());
        const char in = static_cast<char>(b);
        UChar out[4];
        err = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(conv.get(), out, 4, &in, 1, &err);
        // Only exactly one non-surrogate code unit is accepted. Each byte therefore maps to one
        // BMP character, which fits ToUtf16 and at most 3 UTF-8 bytes.
        if (U_SUCCESS(err) && n == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) u = out[0];
      }
    }
    t->ToUtf16[static_cast<size_t>(b)] = u;
    std::string enc;
    AppendUtf8(enc, u);
    // U+00E9 is stored as C3 A9 with Utf8Len 2, and the unused third slot stays zero.
    std::copy(enc.begin(), enc.end(), t->Utf8[static_cast<size_t>(b)].begin());
    t->Utf8Len[static_cast<size_t>(b)] = static_cast<uint8_t>(enc.size());
  }
  t->Low.fill(0xFFFF);
  for (int b = 0x80; b < 256; ++b) {
    const char16_t u = t->ToUtf16[static_cast<size_t>(b)];
    // A byte that decodes to ASCII is never registered, so encoding an ASCII character always
    // gives its own byte.
    if (u == REPLACEMENT_CHAR || u < 0x80) continue;  // ASCII always maps to itself
    if (u < 0x800) {
      // When two bytes decode to the same character, the lower byte is kept, in both Low and High.
      if (t->Low[u] == 0xFFFF) t->Low[u] = static_cast<uint16_t>(b);
    } else if (std::none_of(t->High.begin(), t->High.end(), [u](const auto& e) { return e.first == u; })) {
      t->High.emplace_back(u, static_cast<uint8_t>(b));
    }
  }
  // Sorting makes the lower_bound lookup in Encode valid, and the none_of test has already made
  // every entry unique.
  std::sort(t->High.begin(), t->High.end());
  return t;
}

// Numbers probed for the installed list: the code pages of the language drivers and the usual
// Windows, DOS, Mac and Unix pages. 867 and 868 (Kamenicky and the Bulgarian MIK page in the
// language drivers) and 620 and 895 are left out on purpose: ICU either lacks them or has an
// unrelated IBM page under the same number.
std::vector<int> CandidateCodePages() {
  std::vector<int> v = {437, 720, 737, 775, 850, 852, 855, 857, 858, 860, 861, 862, 863, 864,
                        865, 866, 869, 874, 932, 936, 949, 950, 20866, 21866, 65001};
  for (int cp = 1250; cp <= 1258; ++cp) v.push_back(cp);
  for (int cp = 10000; cp <= 10029; ++cp) v.push_back(cp);
  v.push_back(10079);
  v.push_back(10081);
  for (int cp = 28591; cp <= 28605; ++cp) v.push_back(cp);
  // Sorted, so InstalledCodePages lists numbers in ascending order.
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> IcuNamesFor(int cp) {
  std::vector<std::string> names;
  switch (cp) {
    // The Mac pages try their own ICU names first. For every number the "windows-", "cp" and
    // "ibm-" names follow in that order, and Registry keeps the first one that opens.
    case 10000: names.emplace_back("macintosh"); break;
    case 10006: names.emplace_back("x-mac-greek"); break;
    case 10007: names.emplace_back("x-mac-cyrillic"); break;
    case 10029: names.emplace_back("x-mac-centraleurroman"); break;
    case 10081: names.emplace_back("x-mac-turkish"); break;
    case 65001: names.emplace_back("UTF-8"); break;
    default: break;
  }
  const std::string n = std::to_string(cp);
  names.push_back("windows-" + n);
  names.push_back("cp" + n);
  names.push_back("ibm-" + n);
  return names;
}

void ProbeAscii(UConverter* conv, TCodePage& page) {
  // Starts from the identity, which stays whenever the probe fails or ICU's answer is not a
  // permutation of 0-127.
  for (size_t b = 0; b < 128; ++b) {
    page.AsciiToIcu[b] = static_cast<char16_t>(b);
    page.IcuToAscii[b] = static_cast<uint8_t>(b);
  }
  char in[128];
  for (size_t b = 0; b < 128; ++b) in[b] = static_cast<char>(b);
  UChar out[256];
  UErrorCode err = U_ZERO_ERROR;
  // Resetting before and after keeps the probe from sharing converter state with other
  // conversions.
  ucnv_reset(conv);
  const int32_t n = ucnv_toUChars(conv, out, 256, in, 128, &err);
  ucnv_reset(conv);
  if (U_FAILURE(err) || n != 128) return;
  std::array<bool, 128> seen{};
  for (size_t b = 0; b < 128; ++b) {
    if (out[b] >= 128 || seen[out[b]]) return;  // not a permutation of ASCII: leave it alone
    seen[out[b]] = true;
  }
  // Example: if ICU decodes byte 0x1A to U+001C, AsciiToIcu[0x1A] becomes 0x1C and
  // IcuToAscii[0x1C] becomes 0x1A, so a round trip through ICU returns the original byte.
  for (size_t b = 0; b < 128; ++b) {
    page.AsciiToIcu[b] = static_cast<char16_t>(out[b]);
    page.IcuToAscii[out[b]] = static_cast<uint8_t>(b);
  }
}

struct TRegistry {
  std::vector<int> Installed;
  std::map<int, std::unique_ptr<TCodePage>> Pages;
};

const TRegistry& Registry() {
  // A function-local static, initialised once even when several threads call first. A page is
  // keyed by its probe number even when ICU's canonical name differs.
  static const TRegistry registry = [] {
    TRegistry r;
    for (int cp : CandidateCodePages()) {
      for (const std::string& name : IcuNamesFor(cp)) {
        TConverterPtr conv = OpenConverter(name);
        if (!conv) continue;
        UErrorCode err = U_ZERO_ERROR;
        const char* canonical = ucnv_getName(conv.get(), &err);
        auto page = std::make_unique<TCodePage>();
        page->Number = cp;
        page->IcuName = (U_SUCCESS(err) && canonical) ? canonical : name;
        // ProbeAscii runs for every page, but only the multi-byte conversions read its arrays.
        page->SingleByte = ucnv_getMaxCharSize(conv.get()) == 1;
        ProbeAscii(conv.get(), *page);
        r.Installed.push_back(cp);
        r.Pages.emplace(cp, std::move(page));
        // Stops at the first name that opens, so each number appears once in Installed and in
        // Pages.
        break;
      }
    }
    return r;
  }();
  return registry;
}

TCodePage* FindPage(int cp) {
  const TRegistry& r = Registry();
  auto it = r.Pages.find(cp);
  // The registry is const, but get() still yields a non-const page, whose lazily built tables are
  // filled through call_once.
  return it == r.Pages.end() ? nullptr : it->second.get();
}

const TSingleByteTable& TableOf(TCodePage& page) {
  // The table is built on first use, so a page that is never converted costs no table. Every later
  // caller sees the finished table.
  std::call_once(page.TableOnce, [&page] { page.Table = BuildSingleByteTable(page.IcuName); });
  return *page.Table;
}

// Multi-byte pages: through an ICU converter opened for the call.
std::u16string MultiByteToUtf16(const TCodePage& page, std::string_view bytes) {
  TConverterPtr conv = OpenConverter(page.IcuName);
  if (!conv || bytes.empty()) return {};
  // On overflow ICU reports the needed length in n. The buffer is resized to n + 1 and the
  // converter reset before the retry.
  std::u16string out(bytes.size() + 16, u'\0');
  for (;;) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(out.data()),
                              static_cast<int32_t>(out.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, u'\0');
      ucnv_reset(conv.get());
      continue;
    }
    // Any other ICU failure gives an empty result rather than partial text.
    if (U_FAILURE(err)) return {};
    out.resize(static_cast<size_t>(n));
    for (char16_t& c : out)
      if (c < 128) c = page.IcuToAscii[c];
    return out;
  }
}

std::string Utf16ToMultiByte(const TCodePage& page, std::u16string_view original) {
  TConverterPtr conv = OpenConverter(page.IcuName);
  if (!conv || original.empty()) return {};
  std::u16string text(original);
  for (char16_t& c : text)
    if (c < 128) c = page.AsciiToIcu[c];
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setSubstChars(conv.get(), "?", 1, &err);
  const size_t maxChar = static_cast<size_t>(ucnv_getMaxCharSize(conv.get()));
  // Sized from ICU's maximum bytes per character. Overflow is retried with the reported length, as
  // in MultiByteToUtf16.
  std::string out(text.size() * maxChar + 16, '\0');
  for (;;) {
    err = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()),
                                reinterpret_cast<const UChar*>(text.data()),
                                static_cast<int32_t>(text.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, '\0');
      ucnv_reset(conv.get());
      continue;
    }
    if (U_FAILURE(err)) return {};
    out.resize(static_cast<size_t>(n));
    return out;
  }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  // Each ill-formed UTF-8 byte becomes one U+FFFD, and code points above U+FFFF become surrogate
  // pairs.
  for (size_t i = 0; i < utf8.size();) AppendUtf16(out, NextUtf8(utf8, i));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  // Lone surrogates come out as U+FFFD. The string grows past the reserve for characters needing
  // three or four bytes.
  for (size_t i = 0; i < text.size();) AppendUtf8(out, NextUtf16(text, i));
  return out;
}

// Text of a page that is not installed, for case mapping and comparison only: each byte as the
// character of the same number.
std::u16string Latin1ToUtf16(std::string_view bytes) {
  // Called only by CompareText, for pages missing from the registry.
  std::u16string out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Case mapping and collation in the host locale

int32_t MapOneChar(char16_t u, bool upper, char16_t& result) {
  // Returns the length of the mapped text and stores its first unit. A mapping to several units,
  // such as ß upper-cased to "SS", returns 2, so BuildCaseTables leaves that byte alone. An ICU
  // failure returns 0.
  UChar out[4];
  UErrorCode err = U_ZERO_ERROR;
  const UChar in = u;
  int32_t n = upper ? u_strToUpper(out, 4, &in, 1, IcuLocale().c_str(), &err)
                    : u_strToLower(out, 4, &in, 1, IcuLocale().c_str(), &err);
  if (U_FAILURE(err)) return 0;
  result = out[0];
  return n;
}

// Per-byte case tables of a single-byte page: a byte whose mapped character is a single character
// the page holds maps to that byte; every other byte stays as it is, so lengths never change.
void BuildCaseTables(TCodePage& page) {
  // Example in windows-1252: byte 0xE9 decodes to é, upper-cases to É, and Encode finds that at
  // 0xC9, so Upper[0xE9] is 0xC9. Under a Turkish locale 'i' upper-cases to U+0130, which 1252
  // lacks, so 'i' stays unchanged.
  std::call_once(page.CaseOnce, [&page] {
    const TSingleByteTable& t = TableOf(page);
    for (int b = 0; b < 256; ++b) {
      const auto i = static_cast<size_t>(b);
      page.Upper[i] = page.Lower[i] = static_cast<uint8_t>(b);
      const char16_t u = t.ToUtf16[i];
      // Undefined bytes are never case-mapped.
      if (u == REPLACEMENT_CHAR) continue;
      char16_t m = 0;
      if (MapOneChar(u, true, m) == 1) {
        int e = t.Encode(m);
        if (e >= 0) page.Upper[i] = static_cast<uint8_t>(e);
      }
      if (MapOneChar(u, false, m) == 1) {
        int e = t.Encode(m);
        if (e >= 0) page.Lower[i] = static_cast<uint8_t>(e);
      }
    }
  });
}

std::u16string MapCase16(std::u16string_view text, bool upper) {
  if (text.empty()) return {};
  // The first attempt has text.size() + 16 units; after an overflow the second uses exactly n + 1.
  // Unlike the byte tables, the result may change length, as when "ß" becomes "SS".
  std::u16string out(text.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    auto* dst = reinterpret_cast<UChar*>(out.data());
    const auto cap = static_cast<int32_t>(out.size());
    const auto* src = reinterpret_cast<const UChar*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    int32_t n = upper ? u_strToUpper(dst, cap, src, len, IcuLocale().c_str(), &err)
                      : u_strToLower(dst, cap, src, len, IcuLocale().c_str(), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, u'\0');
      continue;
    }
    // A failure, or overflow on both attempts, returns the text unmapped rather than empty.
    if (U_FAILURE(err)) return std::u16string(text);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::u16string(text);
}

std::string MapCase(int codePage, std::string_view bytes, bool upper) {
  TCodePage* page = FindPage(codePage);
  // There are three paths. Single-byte pages use the per-byte tables and keep the length.
  // Unregistered pages change ASCII letters only. Multi-byte pages go through UTF-16 and ICU,
  // where the byte length may change.
  if (page && page->SingleByte) {
    BuildCaseTables(*page);
    const auto& table = upper ? page->Upper : page->Lower;
    std::string out(bytes);
    for (char& c : out) c = static_cast<char>(table[static_cast<uint8_t>(c)]);
    return out;
  }
  if (!page) {  // not installed: ASCII letters only
    std::string out(bytes);
    for (char& c : out) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  return Utf16ToMultiByte(*page, MapCase16(MultiByteToUtf16(*page, bytes), upper));
}

struct TCollatorClose {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using TCollatorPtr = std::unique_ptr<UCollator, TCollatorClose>;

// Collators are created once and only used through const calls afterwards, which ICU allows from
// several threads at once.
const UCollator* Collator(bool ignoreCase) {
  // Index 0 uses tertiary strength, so case and accents both count. Index 1 uses secondary
  // strength, which ignores case but still tells accents apart. If the host locale's collator
  // fails to open, the root collator is tried, and the entry stays null if that fails too.
  static const std::array<TCollatorPtr, 2> collators = [] {
    std::array<TCollatorPtr, 2> c;
    for (size_t i = 0; i < 2; ++i) {
      UErrorCode err = U_ZERO_ERROR;
      c[i].reset(ucol_open(IcuLocale().c_str(), &err));
      if (U_FAILURE(err)) {
        c[i].reset();
        err = U_ZERO_ERROR;
        c[i].reset(ucol_open("", &err));
        if (U_FAILURE(err)) c[i].reset();
      }
      if (c[i]) ucol_setStrength(c[i].get(), i == 1 ? UCOL_SECONDARY : UCOL_TERTIARY);
    }
    return c;
  }();
  return collators[ignoreCase ? 1 : 0].get();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Host code pages and locale

THostCodePages HostCodePagesForLocale(const std::string& locale) {
  // Examples: "fr_CA.UTF-8" gives {1252, 850}; "en_US" or plain "en" gives {1252, 437};
  // "sr_RS@latin" gives {1250, 852}, while other "sr" gives {1251, 866}. Unlisted languages get
  // {1252, 437}.
  const TParsedLocale p = ParseLocale(locale);
  const std::string& l = p.Language;
  auto in = [&l](std::initializer_list<const char*> set) {
    return std::any_of(set.begin(), set.end(), [&l](const char* x) { return l == x; });
  };
  if (l.empty()) return {1252, 437};
  // Must come before the Cyrillic list, which also contains "sr".
  if (l == "sr" && p.Modifier == "latin") return {1250, 852};
  if (in({"ru", "uk", "be", "bg", "sr", "mk", "kk"})) return {1251, 866};
  if (l == "en") return (p.Territory.empty() || p.Territory == "US") ? THostCodePages{1252, 437}
                                                                      : THostCodePages{1252, 850};
  if (in({"fr", "de", "it", "es", "pt", "nl", "da", "sv", "nb", "nn", "no", "fi", "is", "ca", "eu",
          "gl", "ga", "af", "id", "ms", "sw", "fo", "lb", "rm", "oc", "br", "cy", "gd"}))
    return {1252, 850};
  if (in({"pl", "cs", "sk", "hu", "sl", "hr", "ro", "sq", "bs"})) return {1250, 852};
  if (l == "el") return {1253, 737};
  if (in({"tr", "az"})) return {1254, 857};
  if (in({"he", "iw", "yi"})) return {1255, 862};
  if (in({"ar", "fa", "ur"})) return {1256, 720};
  if (in({"lt", "lv", "et"})) return {1257, 775};
  if (l == "vi") return {1258, 1258};
  if (l == "th") return {874, 874};
  if (l == "ja") return {932, 932};
  if (l == "ko") return {949, 949};
  // TW, HK and MO get 950; any other territory, or none, gets 936.
  if (l == "zh")
    return (p.Territory == "TW" || p.Territory == "HK" || p.Territory == "MO")
               ? THostCodePages{950, 950}
               : THostCodePages{936, 936};
  return {1252, 437};
}

uint32_t LocaleIdForLocale(const std::string& locale) {
  struct TEntry {
    const char* Language;
    const char* Territory;  // "" for the language's default
    uint32_t Id;
  };
  static constexpr TEntry table[] = {
      {"en", "GB", 2057}, {"en", "AU", 3081}, {"en", "CA", 4105}, {"en", "NZ", 5129},
      {"en", "IE", 6153}, {"en", "ZA", 7177}, {"en", "", 1033},   {"ru", "", 1049},
      {"uk", "", 1058},   {"be", "", 1059},   {"bg", "", 1026},   {"mk", "", 1071},
      {"kk", "", 1087},   {"de", "CH", 2055}, {"de", "AT", 3079}, {"de", "LU", 4103},
      {"de", "LI", 5127}, {"de", "", 1031},   {"fr", "BE", 2060}, {"fr", "CA", 3084},
      {"fr", "CH", 4108}, {"fr", "LU", 5132}, {"fr", "", 1036},   {"it", "CH", 2064},
      {"it", "", 1040},   {"es", "MX", 2058}, {"es", "", 1034},   {"pt", "PT", 2070},
      {"pt", "", 1046},   {"nl", "BE", 2067}, {"nl", "", 1043},   {"da", "", 1030},
      {"sv", "FI", 2077}, {"sv", "", 1053},   {"nb", "", 1044},   {"no", "", 1044},
      {"nn", "", 2068},   {"fi", "", 1035},   {"is", "", 1039},   {"ca", "", 1027},
      {"eu", "", 1069},   {"gl", "", 1110},   {"ga", "", 2108},   {"af", "", 1078},
      {"id", "", 1057},   {"ms", "", 1086},   {"pl", "", 1045},   {"cs", "", 1029},
      {"sk", "", 1051},   {"hu", "", 1038},   {"sl", "", 1060},   {"hr", "", 1050},
      {"ro", "", 1048},   {"sq", "", 1052},   {"bs", "", 5146},   {"el", "", 1032},
      {"tr", "", 1055},   {"az", "", 1068},   {"he", "", 1037},   {"iw", "", 1037},
      {"ar", "EG", 3073}, {"ar", "", 1025},   {"fa", "", 1065},   {"ur", "", 1056},
      {"lt", "", 1063},   {"lv", "", 1062},   {"et", "", 1061},   {"vi", "", 1066},
      {"th", "", 1054},   {"ja", "", 1041},   {"ko", "", 1042},   {"zh", "TW", 1028},
      {"zh", "HK", 3076}, {"zh", "MO", 5124}, {"zh", "SG", 4100}, {"zh", "", 2052},
  };
  // Two passes: first an exact language and territory match, then the language's entry with an
  // empty territory. "de_AT" gives 3079, "de_BE" falls back to 1031, and an unknown language or a
  // C locale gives 1033.
  const TParsedLocale p = ParseLocale(locale);
  if (p.Language.empty()) return 1033;
  // Serbian is decided by the modifier alone, ahead of the table.
  if (p.Language == "sr") return p.Modifier == "latin" ? 2074 : 3098;
  for (const TEntry& e : table)
    if (p.Language == e.Language && p.Territory == e.Territory) return e.Id;
  for (const TEntry& e : table)
    if (p.Language == e.Language && *e.Territory == '\0') return e.Id;
  return 1033;
}

int HostAnsiCodePage() { return HostCodePages().Ansi; }
int HostOemCodePage() { return HostCodePages().Oem; }

uint32_t HostDefaultLocaleId() {
  static const uint32_t id = LocaleIdForLocale(HostLocaleString());
  return id;
}

int WorkingAnsiCodePage(int tableCodePage) {
  // Windows and East Asian pages map to themselves, and the listed DOS pages map to the Windows
  // page of the same script, e.g. 866 to 1251. Any other number falls back to the host's ANSI
  // page.
  switch (tableCodePage) {
    case 874: case 932: case 936: case 949: case 950:
    case 1250: case 1251: case 1252: case 1253: case 1254:
    case 1255: case 1256: case 1257: case 1258:
      return tableCodePage;
    case 866: return 1251;
    case 437: case 850: case 860: case 863: case 865: return 1252;
    case 852: return 1250;
    case 737: return 1253;
    case 857: return 1254;
    case 862: return 1255;
    case 775: return 1257;
    default: return HostAnsiCodePage();
  }
}

// ---------------------------------------------------------------------------------------------
// Installed code pages and conversions

const std::vector<int>& InstalledCodePages() { return Registry().Installed; }

bool CodePageInstalled(int codePage) { return FindPage(codePage) != nullptr; }

std::optional<std::u16string> CodePageToUtf16(int codePage, std::string_view bytes) {
  TCodePage* page = FindPage(codePage);
  if (!page) return std::nullopt;
  if (!page->SingleByte) return MultiByteToUtf16(*page, bytes);
  const TSingleByteTable& t = TableOf(*page);
  // A single-byte page gives one unit per byte, so output indices line up with input indices.
  std::u16string out(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = t.ToUtf16[static_cast<uint8_t>(bytes[i])];
  return out;
}

std::optional<std::string> Utf16ToCodePage(int codePage, std::u16string_view text) {
  TCodePage* page = FindPage(codePage);
  if (!page) return std::nullopt;
  if (!page->SingleByte) return Utf16ToMultiByte(*page, text);
  const TSingleByteTable& t = TableOf(*page);
  std::string out;
  out.reserve(text.size());
  // One output byte per code point. A surrogate pair decodes above U+FFFF, which Encode rejects,
  // so it becomes a single '?', as does a lone surrogate.
  for (size_t i = 0; i < text.size();) out.push_back(static_cast<char>(t.EncodeOrSubst(NextUtf16(text, i))));
  return out;
}

std::optional<std::string> CodePageToUtf8(int codePage, std::string_view bytes) {
  TCodePage* page = FindPage(codePage);
  if (!page) return std::nullopt;
  if (IsAscii(bytes)) return std::string(bytes);  // every installed page is ASCII below 0x80
  if (!page->SingleByte) return Utf16ToUtf8(MultiByteToUtf16(*page, bytes));
  const TSingleByteTable& t = TableOf(*page);
  // Every byte becomes at most 3 bytes: each is copied as 3 and the position moves by its
  // length, which spares a length check per byte (memo texts of several KiB pass here).
  std::string out(bytes.size() * 3, '\0');
  char* p = out.data();
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    std::memcpy(p, t.Utf8[b].data(), 3);
    p += t.Utf8Len[b];
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

std::optional<std::string> Utf8ToCodePage(int codePage, std::string_view utf8) {
  TCodePage* page = FindPage(codePage);
  if (!page) return std::nullopt;
  if (IsAscii(utf8)) return std::string(utf8);
  if (!page->SingleByte) return Utf16ToMultiByte(*page, Utf8ToUtf16(utf8));
  const TSingleByteTable& t = TableOf(*page);
  std::string out;
  out.reserve(utf8.size());
  // Each ill-formed UTF-8 byte, and each character the page lacks, becomes one '?'.
  for (size_t i = 0; i < utf8.size();) out.push_back(static_cast<char>(t.EncodeOrSubst(NextUtf8(utf8, i))));
  return out;
}

std::optional<std::string> ConvertCodePage(int fromCodePage, int toCodePage, std::string_view bytes) {
  TCodePage* from = FindPage(fromCodePage);
  TCodePage* to = FindPage(toCodePage);
  if (!from || !to) return std::nullopt;
  // Both pages must be in the registry even when the numbers are equal. After that, equal numbers
  // and pure ASCII return the input unchanged.
  if (fromCodePage == toCodePage || IsAscii(bytes)) return std::string(bytes);
  if (from->SingleByte && to->SingleByte) {
    const TSingleByteTable& f = TableOf(*from);
    const TSingleByteTable& t = TableOf(*to);
    std::string out(bytes.size(), '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
      out[i] = static_cast<char>(t.EncodeOrSubst(f.ToUtf16[static_cast<uint8_t>(bytes[i])]));
    return out;
  }
  // Both pages were found above, so CodePageToUtf16 always has a value here.
  std::optional<std::u16string> text = CodePageToUtf16(fromCodePage, bytes);
  return Utf16ToCodePage(toCodePage, *text);
}

// ---------------------------------------------------------------------------------------------
// Case mapping and comparison

std::string UpperCase(int codePage, std::string_view bytes) { return MapCase(codePage, bytes, true); }
std::string LowerCase(int codePage, std::string_view bytes) { return MapCase(codePage, bytes, false); }

int CompareText(int codePage, std::string_view a, std::string_view b, bool ignoreCase) {
  // Record filters compare a field with a literal for every record: short texts of single-byte
  // pages are decoded on the stack, so such a comparison allocates nothing.
  constexpr size_t kStackChars = 256;
  TCodePage* page = FindPage(codePage);
  const UCollator* collator = Collator(ignoreCase);
  // The stack path needs a collator, a single-byte or unregistered page, and texts of at most 256
  // bytes; single-byte pages give one unit per byte. An unregistered page decodes each byte as the
  // character of the same number, as Latin1ToUtf16 does.
  if (collator != nullptr && (page == nullptr || page->SingleByte) && a.size() <= kStackChars &&
      b.size() <= kStackChars) {
    UChar sa[kStackChars];
    UChar sb[kStackChars];
    const TSingleByteTable* table = page != nullptr ? &TableOf(*page) : nullptr;
    auto decode = [table](std::string_view text, UChar* out) {
      for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        out[i] = table != nullptr ? table->ToUtf16[byte] : byte;
      }
    };
    decode(a, sa);
    decode(b, sb);
    const UCollationResult r = ucol_strcoll(collator, sa, static_cast<int32_t>(a.size()), sb,
                                            static_cast<int32_t>(b.size()));
    // ICU's three results are reduced to -1, 0 or 1, as on the path below.
    return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
  }
  std::u16string ua, ub;
  // This path serves multi-byte pages, texts longer than 256 bytes, and the case with no collator.
  if (CodePageInstalled(codePage)) {
    ua = *CodePageToUtf16(codePage, a);
    ub = *CodePageToUtf16(codePage, b);
  } else {
    ua = Latin1ToUtf16(a);
    ub = Latin1ToUtf16(b);
  }
  const UCollator* coll = Collator(ignoreCase);
  // Without any collator, ignoring case means comparing lower-cased texts, in UTF-16 code unit
  // order.
  if (!coll) {  // no collation data: code point order
    if (ignoreCase) {
      ua = MapCase16(ua, false);
      ub = MapCase16(ub, false);
    }
    return ua < ub ? -1 : (ua == ub ? 0 : 1);
  }
  UCollationResult r = ucol_strcoll(coll, reinterpret_cast<const UChar*>(ua.data()),
                                    static_cast<int32_t>(ua.size()),
                                    reinterpret_cast<const UChar*>(ub.data()),
                                    static_cast<int32_t>(ub.size()));
  return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

std::string Utf8UpperCase(std::string_view utf8) {
  if (IsAscii(utf8)) {
    std::string out(utf8);
    // The shortcut is skipped under Turkish and Azerbaijani locales, where ICU upper-cases 'i' to
    // U+0130 rather than 'I', so that text goes through ICU.
    if (IcuLocale().rfind("tr", 0) != 0 && IcuLocale().rfind("az", 0) != 0) {
      for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      return out;
    }
  }
  // Ill-formed UTF-8 bytes come back as U+FFFD, and the result may be longer than the input.
  return Utf16ToUtf8(MapCase16(Utf8ToUtf16(utf8), true));
}

}  // namespace ledra
