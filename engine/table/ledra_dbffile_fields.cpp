// The values of a table's fields: numbers held as text, the binary encodings of the levels, dates
// and time stamps, null flags, and the blank record a new record starts from.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "engine/table/ledra_dbffile.h"
#include "engine/table/ledra_str.h"
#include "platform/bytes.h"
#include "platform/datetime.h"

namespace ledra {

// =============================================================================================
// Numbers in text

namespace {

// The text of a field: its bytes up to the first NUL.
std::string_view FieldText(const char* text, int size) {
  if (text == nullptr || size <= 0) return {};
  auto n = static_cast<size_t>(size);
  const void* nul = std::memchr(text, 0, n);
  return {text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : n};
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Increments a string of decimal digits; returns true when it grew by a leading 1.
bool IncrementDigits(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
  return true;
}

// value (finite) in fixed notation with exactly `precision` decimals, rounded half away from zero
// on the shortest decimal form that reads back as value.
std::string FormatFixed(double value, int precision) {
  precision = std::clamp(precision, 0, 100);
  bool negative = std::signbit(value);
  double magnitude = std::fabs(value);
  std::string scaled;  // round(|value| × 10^precision) as decimal digits
  if (magnitude == 0) {
    scaled = "0";
  } else {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    size_t ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, ePos))
      if (c != '.') digits += c;
    int exponent = 0;
    std::string_view expText = sci.substr(ePos + 1);
    if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
    // Digit i stands for 10^(exponent - i); keep those down to 10^-precision.
    long keep = static_cast<long>(exponent) + precision + 1;
    if (keep < 0) {
      scaled = "0";
    } else {
      auto keepCount = static_cast<size_t>(keep);
      scaled = digits.substr(0, std::min(keepCount, digits.size()));
      if (scaled.size() < keepCount) scaled.append(keepCount - scaled.size(), '0');
      if (keepCount < digits.size() && digits[keepCount] >= '5') {
        if (scaled.empty()) scaled = "0";
        IncrementDigits(scaled);
      }
      if (scaled.empty()) scaled = "0";
    }
  }
  size_t nz = scaled.find_first_not_of('0');
  scaled = nz == std::string::npos ? std::string("0") : scaled.substr(nz);
  bool isZero = scaled == "0";
  auto prec = static_cast<size_t>(precision);
  if (scaled.size() < prec + 1) scaled.insert(0, prec + 1 - scaled.size(), '0');
  std::string text = (negative && !isZero) ? "-" : "";
  text += scaled.substr(0, scaled.size() - prec);
  if (prec > 0) {
    text += '.';
    text += scaled.substr(scaled.size() - prec);
  }
  return text;
}

}  // namespace

double DbfStrToFloat(const char* text, int size) {
  std::string_view s = TrimBlanks(FieldText(text, size));
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == ' ') return 0;
  double value = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
  return value;
}

void FloatToDbfStr(double value, int size, int precision, char* dest) {
  if (size <= 0 || dest == nullptr) return;
  auto width = static_cast<size_t>(size);
  std::memset(dest, ' ', width);
  if (!std::isfinite(value)) return;
  std::string text = FormatFixed(value, precision);
  size_t n = std::min(text.size(), width);
  std::memcpy(dest + (width - n), text.data(), n);
}

int64_t GetInt64FromStrLength(const char* text, int size, int64_t defaultValue) {
  // Runs for every numeric field read: one pass over the bytes, no library parsing.
  if (text == nullptr || size <= 0) return defaultValue;
  const char* p = text;
  const char* end = text + size;
  while (p < end && *p == ' ') ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == end) return defaultValue;
  if (end - p <= 18) {
    // Up to 18 digits cannot overflow: no range test per digit (the width of most N fields).
    uint64_t magnitude = 0;
    for (; p < end; ++p) {
      const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
      if (digit > 9) return defaultValue;
      magnitude = magnitude * 10 + digit;
    }
    const auto value = static_cast<int64_t>(magnitude);
    return negative ? -value : value;
  }
  constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t magnitude = 0;
  for (; p < end; ++p) {
    // Anything but a digit (a NUL, a blank, a decimal point) makes the text no integer.
    const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
    if (digit > 9) return defaultValue;
    if (magnitude > (limit - digit) / 10) return defaultValue;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    return magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  }
  if (magnitude == limit) return defaultValue;
  return static_cast<int64_t>(magnitude);
}

int32_t GetIntFromStrLength(const char* text, int size, int32_t defaultValue) {
  // A 64-bit sentinel outside the 32-bit range marks failure, so any 32-bit default is kept.
  constexpr int64_t failed = std::numeric_limits<int64_t>::max();
  int64_t v = GetInt64FromStrLength(text, size, failed);
  if (v == failed || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max())
    return defaultValue;
  return static_cast<int32_t>(v);
}

int32_t RawEncodingSize(const VOvoFieldDef& def, TXBaseVersion level) {
  switch (def.NativeFieldType()) {
    case 'I':
    case '+':
      return 4;
    case 'O':
    case '@':
    case 'T':
    case 'Y':
      return 8;
    case 'B':
      return level == xFoxPro ? 8 : 0;
    case 'M':
    case 'G':
      return def.Size() == 4 ? 4 : 0;
    default:
      return 0;
  }
}

// =============================================================================================
// Field values

namespace {

enum class TEncoding : uint8_t {
  Text,
  IntFlippedBE,   // I and + below FoxPro: value xor 0x80000000, big-endian
  IntLE,          // I and + at FoxPro
  OrderedDouble,  // O
  StampDouble,    // @
  JulianDayMs,    // T
  Currency,       // Y
  DoubleLE,       // B at FoxPro
  BlockLE,        // M (and G) of length 4: memo block number
};

TEncoding EncodingOf(const VOvoFieldDef& def, TXBaseVersion level) {
  switch (def.NativeFieldType()) {
    case 'I':
    case '+':
      return level == xFoxPro ? TEncoding::IntLE : TEncoding::IntFlippedBE;
    case 'O':
      return TEncoding::OrderedDouble;
    case '@':
      return TEncoding::StampDouble;
    case 'T':
      return TEncoding::JulianDayMs;
    case 'Y':
      return TEncoding::Currency;
    case 'B':
      return level == xFoxPro ? TEncoding::DoubleLE : TEncoding::Text;
    case 'M':
    case 'G':
      return def.Size() == 4 ? TEncoding::BlockLE : TEncoding::Text;
    default:
      return TEncoding::Text;
  }
}

constexpr uint64_t SIGN_BIT = 0x8000000000000000ull;
constexpr int64_t MSECS_PER_DAY = 86400000;
constexpr int64_t MIN_DAYNUMBER = 1;        // 0001-01-01
constexpr int64_t MAX_DAYNUMBER = 3652059;  // 9999-12-31

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// An eight-byte time stamp (T, @) that holds no value: eight zero bytes, or eight blanks, which
// is how some writers leave an empty one (and what a blank-filled record holds). Neither is a
// time stamp any writer means: the blanks would decode to a day before the calendar starts.
bool NoTimeStamp(const uint8_t* p) {
  return AllZero(p, 8) || std::all_of(p, p + 8, [](uint8_t b) { return b == ' '; });
}

// A date-time inside the calendar's years 1–9999, else 0 (the "no date" value).
TDateTime SaneDateTime(double value) {
  constexpr double lo = static_cast<double>(MIN_DAYNUMBER - DATETIME_DAYNUMBER_DELTA);
  constexpr double hi = static_cast<double>(MAX_DAYNUMBER + 1 - DATETIME_DAYNUMBER_DELTA);
  if (!std::isfinite(value) || value <= lo - 1 || value >= hi) return 0;
  return value;
}

TDateTime DateTimeFromDayMs(int64_t day, int64_t ms) {
  if (day < MIN_DAYNUMBER || day > MAX_DAYNUMBER || ms < 0 || ms >= MSECS_PER_DAY) return 0;
  return DayMsToDateTime(static_cast<int32_t>(day), static_cast<int32_t>(ms));
}

int32_t DayNumberOf(TDateTime value) {
  int32_t day = 0, ms = 0;
  DateTimeToDayMs(SaneDateTime(value), day, ms);
  return day;
}

void DeliverDate(TDateTime value, TFieldType dataType, bool nativeFormat, void* dst) {
  if (!nativeFormat || dataType == ftDateTime) {
    double d = value;
    std::memcpy(dst, &d, sizeof d);
  } else {
    int32_t day = DayNumberOf(value);
    std::memcpy(dst, &day, sizeof day);
  }
}

// The date in src: a date-time double, or for a native ftDate a day number. nullopt when it lies
// outside the calendar (years 1–9999).
std::optional<TDateTime> TakeDate(const void* src, TFieldType dataType, bool nativeFormat) {
  if (!nativeFormat || dataType == ftDateTime) {
    double d;
    std::memcpy(&d, src, sizeof d);
    if (d != 0 && SaneDateTime(d) == 0) return std::nullopt;
    return d;
  }
  int32_t day;
  std::memcpy(&day, src, sizeof day);
  if (day < MIN_DAYNUMBER || day > MAX_DAYNUMBER) return std::nullopt;
  return DateTimeFromDayMs(day, 0);
}

// An integer value delivered in the width of the asked type.
void StoreInteger(void* dst, TFieldType dataType, int64_t value) {
  switch (dataType) {
    case ftSmallint: {
      auto v = static_cast<int16_t>(value);
      std::memcpy(dst, &v, sizeof v);
      break;
    }
    case ftLargeint:
    case ftBCD: {
      std::memcpy(dst, &value, sizeof value);
      break;
    }
    case ftFloat:
    case ftCurrency: {
      auto v = static_cast<double>(value);
      std::memcpy(dst, &v, sizeof v);
      break;
    }
    default: {
      auto v = static_cast<int32_t>(value);
      std::memcpy(dst, &v, sizeof v);
      break;
    }
  }
}

// A floating-point value; only the floating-point forms receive it.
void StoreFloat(void* dst, TFieldType dataType, double value) {
  if (dataType == ftFloat || dataType == ftCurrency) std::memcpy(dst, &value, sizeof value);
}

int64_t ClampToInt64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// An integer value read in the width of the given type.
int64_t LoadInteger(const void* src, TFieldType dataType) {
  switch (dataType) {
    case ftSmallint: {
      int16_t v;
      std::memcpy(&v, src, sizeof v);
      return v;
    }
    case ftLargeint:
    case ftBCD: {
      int64_t v;
      std::memcpy(&v, src, sizeof v);
      return v;
    }
    case ftFloat:
    case ftCurrency: {
      double v;
      std::memcpy(&v, src, sizeof v);
      return ClampToInt64(std::nearbyint(v));
    }
    default: {
      int32_t v;
      std::memcpy(&v, src, sizeof v);
      return v;
    }
  }
}

double LoadFloat(const void* src, TFieldType dataType) {
  switch (dataType) {
    case ftFloat:
    case ftCurrency:
    case ftDateTime: {
      double v;
      std::memcpy(&v, src, sizeof v);
      return v;
    }
    default:
      return static_cast<double>(LoadInteger(src, dataType));
  }
}

// Integer text of numeric fields: exactly width characters, the lowest width digits of |value|
// right-aligned and padded with padChar. A negative value with pad '0' puts '-' first (a most
// significant digit written there replaces it); with any other pad '-' goes right before the
// digits, dropping the most significant digit when no pad position is left. (The expression
// layer's STR writes integers by the same rule.)
void IntToFieldText(int64_t value, int width, char* dest, char padChar) {
  if (width <= 0) return;
  uint64_t magnitude = value < 0 ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);
  // Digits straight into place from the right; pos ends at the first digit written.
  int pos = width;
  do {
    dest[--pos] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && pos > 0);
  for (int i = 0; i < pos; ++i) dest[i] = padChar;
  if (value < 0) {
    if (padChar == '0') {
      if (pos > 0) dest[0] = '-';
    } else {
      // With no pad position left the sign takes the most significant digit's place.
      dest[pos > 0 ? pos - 1 : 0] = '-';
    }
  }
}

// The two digits of value % 100 (the parts of a stored date).
void PutTwoDigits(char* dest, uint32_t value) {
  static constexpr char PAIRS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  std::memcpy(dest, PAIRS + 2 * (value % 100), 2);
}

// Reads a number of at most n characters at position from of the text; def when absent or not a
// number.
int32_t TextNumber(std::string_view text, size_t from, size_t n, int32_t def) {
  if (from >= text.size()) return def;
  n = std::min(n, text.size() - from);
  return GetIntFromStrLength(text.data() + from, static_cast<int>(n), def);
}

// "YYYYMMDD", with "hhmmss" after it when withTime, in a field of width characters: cut to the
// width, or padded with blanks. The parts are those of a date inside the calendar (never negative).
void WriteDateParts(int year, int month, int day, bool withTime, int hour, int minute, int second,
                    char* dest, int32_t width) {
  char text[14];
  PutTwoDigits(text, static_cast<uint32_t>(year) / 100);
  PutTwoDigits(text + 2, static_cast<uint32_t>(year));
  PutTwoDigits(text + 4, static_cast<uint32_t>(month));
  PutTwoDigits(text + 6, static_cast<uint32_t>(day));
  size_t len = 8;
  if (withTime) {
    PutTwoDigits(text + 8, static_cast<uint32_t>(hour));
    PutTwoDigits(text + 10, static_cast<uint32_t>(minute));
    PutTwoDigits(text + 12, static_cast<uint32_t>(second));
    len = 14;
  }
  auto w = static_cast<size_t>(width);
  size_t n = std::min(len, w);
  std::memcpy(dest, text, n);
  if (w > n) std::memset(dest + n, ' ', w - n);
}

void WriteDateText(TDateTime value, bool withTime, char* dest, int32_t width) {
  int year, month, day, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDate(value, year, month, day);
  if (withTime) DecodeTime(value, hour, minute, second, msec);
  WriteDateParts(year, month, day, withTime, hour, minute, second, dest, width);
}

using scan_detail::LoadWord;

// The number in text[0, len) when it is at most nine plain digits (no sign), the way most
// numeric fields hold their values; false for anything else, which GetIntFromStrLength reads.
bool ShortDigits(const char* text, int32_t len, int32_t& number) {
  if (len > 9) return false;
  uint32_t v = 0;
  for (int32_t i = 0; i < len; ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
    if (digit > 9) return false;
    v = v * 10 + digit;
  }
  number = static_cast<int32_t>(v);
  return true;
}

// Year, month and day of a date stored the usual way: eight digits YYYYMMDD at the start of
// text (at least eight bytes). False when any of the eight is no digit.
bool EightDigitDate(const char* text, int& year, int& month, int& day) {
  // Every byte a digit: its high nibble is 3, and adding 6 does not carry out of the low nibble.
  constexpr uint64_t highNibbles = 0xF0F0F0F0F0F0F0F0ull;
  constexpr uint64_t zeros = 0x3030303030303030ull;
  const uint64_t w = LoadWord(text);
  if ((w & highNibbles) != zeros || ((w + 0x0606060606060606ull) & highNibbles) != zeros)
    return false;
  // Pairs of digits become the numbers 0..99 in bytes 0, 2, 4 and 6 (the text's first character
  // is the lowest byte).
  const uint64_t d = w - zeros;
  const uint64_t pairs = d * 10 + (d >> 8);
  year = static_cast<int>((pairs & 0xFF) * 100 + ((pairs >> 16) & 0xFF));
  month = static_cast<int>((pairs >> 32) & 0xFF);
  day = static_cast<int>((pairs >> 48) & 0xFF);
  return true;
}

// A date's year, month and day from its text: the numbers in characters 0-3, 4-5 and 6-7, each 1
// when absent or no number (TextNumber).
void DateTextParts(std::string_view digits, int& year, int& month, int& day) {
  if (digits.size() >= 8 && EightDigitDate(digits.data(), year, month, day)) return;
  year = TextNumber(digits, 0, 4, 1);
  month = TextNumber(digits, 4, 2, 1);
  day = TextNumber(digits, 6, 2, 1);
}

// Characters the integer text of value takes: its digits and a sign.
int IntTextWidth(int64_t value) {
  uint64_t magnitude = value < 0 ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);
  int n = 1;
  while (magnitude >= 10) {
    magnitude /= 10;
    ++n;
  }
  return value < 0 ? n + 1 : n;
}

// A number the text field cannot hold is refused before anything is written: cutting it would
// store a different number than the one given.
[[noreturn]] void RaiseValueTooWide(const VOvoFieldDef& def, const std::string& value) {
  throw EDbfError(FormatMessage(STRING_VALUE_TOO_WIDE,
                                {value, def.FieldName(), def.StoredSize(), def.Precision()}));
}

std::string ShortestText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";
  char buf[64];
  // Plain digits for the numbers people type; exponents only for the very large or small.
  const double magnitude = std::fabs(value);
  const bool fixed = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
  auto r = fixed ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                 : std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace

bool VOvoFile::GetFieldData(int column, TFieldType dataType, const void* src, void* dst,
                            bool nativeFormat) {
  if (column < 0 || column >= FFieldDefs.Count()) return false;
  return GetFieldDataFromDef(FFieldDefs.Items(column), dataType, src, dst, nativeFormat);
}

namespace {

// Decoding of the fields stored as raw numbers: the result, and the value
// in dst when it is not null. Kept out of the text fields' way: most tables have none.
[[gnu::noinline]] bool DecodeRawNumber(TEncoding encoding, const uint8_t* p, TFieldType dataType,
                                       void* dst, bool nativeFormat, TDateTimeHandling handling) {
  switch (encoding) {
    case TEncoding::IntFlippedBE: {
      if (AllZero(p, 4)) return false;
      if (dst) StoreInteger(dst, dataType, static_cast<int32_t>(LoadBE32(p) ^ 0x80000000u));
      return true;
    }
    case TEncoding::IntLE: {
      if (dst) StoreInteger(dst, dataType, static_cast<int32_t>(LoadLE32(p)));
      return true;
    }
    case TEncoding::BlockLE: {
      if (AllZero(p, 4)) return false;
      if (dst) StoreInteger(dst, dataType, static_cast<int32_t>(LoadLE32(p)));
      return true;
    }
    case TEncoding::OrderedDouble: {
      if (AllZero(p, 8)) return false;
      if (dst) {
        uint64_t bits = LoadBE64(p);
        bits = static_cast<int64_t>(bits) > 0 ? ~bits : bits ^ SIGN_BIT;
        StoreFloat(dst, dataType, BitsToDouble(bits));
      }
      return true;
    }
    case TEncoding::StampDouble: {
      // Zeros or blanks are the empty value; a date at midnight may well have a zero low half.
      if (NoTimeStamp(p)) return false;
      if (dst) {
        double stored = BitsToDouble(LoadBE64(p));
        TDateTime value = handling == dtBDETimeStamp ? BDETimeStampToDateTime(stored)
                                                     : SaneDateTime(stored);
        DeliverDate(value, dataType, nativeFormat, dst);
      }
      return true;
    }
    case TEncoding::JulianDayMs: {
      if (NoTimeStamp(p)) return false;
      if (dst) {
        int64_t day = static_cast<int64_t>(static_cast<int32_t>(LoadLE32(p))) - JULIANDATEDELTA;
        int64_t ms = static_cast<int32_t>(LoadLE32(p + 4));
        DeliverDate(DateTimeFromDayMs(day, ms), dataType, nativeFormat, dst);
      }
      return true;
    }
    case TEncoding::Currency: {
      if (dst) {
        auto scaled = static_cast<int64_t>(LoadLE64(p));
        if (dataType == ftCurrency || dataType == ftFloat)
          StoreFloat(dst, dataType, static_cast<double>(scaled) / 10000.0);
        else if (dataType == ftBCD || dataType == ftLargeint)
          std::memcpy(dst, &scaled, sizeof scaled);
      }
      return true;
    }
    case TEncoding::DoubleLE: {
      if (dst) StoreFloat(dst, dataType, BitsToDouble(LoadLE64(p)));
      return true;
    }
    case TEncoding::Text:
      break;
  }
  return false;  // not reached: text fields are decoded by DecodeText
}

// A date's day number into dst, straight from its parts; parts that are no date give the day
// number of date-time 0, as the date-time route does.
void StoreDayNumber(int year, int month, int day, void* dst) {
  int32_t dayNumber = DATETIME_DAYNUMBER_DELTA;
  TryEncodeDayNumber(year, month, day, dayNumber);
  std::memcpy(dst, &dayNumber, sizeof dayNumber);
}

// A date (or date-time) from its text `digits` (blanks around it dropped) into dst.
[[gnu::noinline]] void DecodeDateText(std::string_view digits, bool withTime, TFieldType dataType,
                                      void* dst, bool nativeFormat) {
  int year, month, day;
  DateTextParts(digits, year, month, day);
  if (dataType == ftDate && nativeFormat) {
    StoreDayNumber(year, month, day, dst);
    return;
  }
  TDateTime result = TryEncodeDate(year, month, day).value_or(0.0);
  if (result != 0 && withTime) {
    int hour = TextNumber(digits, 8, 2, 1);
    int minute = TextNumber(digits, 10, 2, 1);
    int second = TextNumber(digits, 12, 2, 1);
    auto time = TryEncodeTime(hour, minute, second, 0);
    result = time ? result + *time : 0.0;
  }
  DeliverDate(result, dataType, nativeFormat, dst);
}

// Decoding of a text field: trailing blanks never count; leading blanks only for
// strings.
// Inlined into its one caller: every field of every record read passes here.
[[gnu::always_inline]] inline bool DecodeText(const VOvoFieldDef& def, const char* text,
                                              TFieldType dataType, void* dst, bool nativeFormat) {
  const int32_t width = def.StoredSize();
  int year, month, day;
  if (dataType == ftDate && nativeFormat && width == 8 && EightDigitDate(text, year, month, day)) {
    // The common date, eight digits filling its field: nothing to trim.
    if (dst != nullptr) StoreDayNumber(year, month, day, dst);
    return true;
  }
  const int32_t end = TrimmedLength(text, width);
  int32_t start = 0;
  if (dataType != ftString)
    while (start < end && text[start] == ' ') ++start;
  if (start >= end) {
    if (dataType == ftString && dst) *static_cast<char*>(dst) = 0;
    return false;
  }
  if (dst == nullptr) return true;
  const char* value = text + start;
  const int32_t len = end - start;
  switch (dataType) {
    case ftString: {
      auto* out = static_cast<char*>(dst);
      const size_t n = LengthToNul(value, static_cast<size_t>(len));
      std::memcpy(out, value, n);
      out[n] = 0;
      break;
    }
    case ftSmallint:
    case ftInteger:
    case ftAutoInc: {
      int32_t number = 0;
      if (!ShortDigits(value, len, number)) number = GetIntFromStrLength(value, len, 0);
      StoreInteger(dst, dataType, number);
      break;
    }
    case ftLargeint:
      StoreInteger(dst, ftLargeint, GetInt64FromStrLength(value, len, 0));
      break;
    case ftFloat:
    case ftCurrency: {
      double v = DbfStrToFloat(value, len);
      std::memcpy(dst, &v, sizeof v);
      break;
    }
    case ftBoolean: {
      // dBase writes T and F; Y and y are its other spelling of true.
      char c = value[0];
      uint16_t v = (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 1 : 0;
      std::memcpy(dst, &v, sizeof v);
      break;
    }
    case ftDate:
    case ftDateTime: {
      if (dataType == ftDate && nativeFormat && len >= 8 &&
          EightDigitDate(value, year, month, day)) {
        StoreDayNumber(year, month, day, dst);
        break;
      }
      DecodeDateText(std::string_view(value, static_cast<size_t>(len)),
                     def.FieldType() == ftDateTime && dataType == ftDateTime && width >= 14,
                     dataType, dst, nativeFormat);
      break;
    }
    default:
      break;  // no such form for a text field: nothing is stored
  }
  return true;
}

}  // namespace

bool VOvoFile::GetFieldDataFromDef(const VOvoFieldDef& def, TFieldType dataType, const void* src,
                                   void* dst, bool nativeFormat) const {
  if (src == nullptr) return false;
  const auto* record = static_cast<const uint8_t*>(src);
  const int32_t np = def.NullPosition();
  if (FNullField != nullptr && np >= 0) {
    const uint8_t flags = record[FNullField->Offset() + (np >> 3)];
    const bool isNull = ((flags >> (np & 7)) & 1) != 0;
    if (dst == nullptr) return !isNull;
    if (isNull) {
      // A null field has no value, whatever bytes it holds.
      if (dataType == ftString) *static_cast<char*>(dst) = 0;
      return false;
    }
  }
  const uint8_t* p = record + def.Offset();
  const TEncoding encoding = EncodingOf(def, FDbfVersion);
  if (encoding == TEncoding::Text)
    return DecodeText(def, reinterpret_cast<const char*>(p), dataType, dst, nativeFormat);
  return DecodeRawNumber(encoding, p, dataType, dst, nativeFormat, FDateTimeHandling);
}

void VOvoFile::UpdateNullField(void* buffer, const VOvoFieldDef& def,
                               TUpdateNullField action) const {
  const int32_t np = def.NullPosition();
  if (FNullField == nullptr || np < 0 || buffer == nullptr) return;
  uint8_t& flags = static_cast<uint8_t*>(buffer)[FNullField->Offset() + (np >> 3)];
  const auto bit = static_cast<uint8_t>(1u << (np & 7));
  if (action == unSet)
    flags = static_cast<uint8_t>(flags | bit);
  else
    flags = static_cast<uint8_t>(flags & ~bit);
}

void VOvoFile::SetFieldData(int column, TFieldType dataType, const void* src, void* dst,
                            bool nativeFormat) {
  if (column < 0 || column >= FFieldDefs.Count() || dst == nullptr) return;
  const VOvoFieldDef& def = FFieldDefs.Items(column);
  const TEncoding encoding = EncodingOf(def, FDbfVersion);
  // Numbers in text are checked first, so a refused value leaves the record untouched.
  std::string floatText;
  if (src != nullptr && encoding == TEncoding::Text) {
    switch (dataType) {
      case ftSmallint:
      case ftInteger:
      case ftAutoInc:
      case ftLargeint: {
        const TFieldType form = dataType == ftSmallint   ? ftSmallint
                                : dataType == ftLargeint ? ftLargeint
                                                         : ftInteger;
        const int64_t v = LoadInteger(src, form);
        if (IntTextWidth(v) > def.StoredSize()) RaiseValueTooWide(def, std::to_string(v));
        break;
      }
      case ftFloat:
      case ftCurrency: {
        const double v = LoadFloat(src, dataType);
        if (!std::isfinite(v)) RaiseValueTooWide(def, ShortestText(v));
        // Digits beyond the field's decimals are rounded away; the rest must fit.
        floatText = FormatFixed(v, def.Precision());
        if (floatText.size() > static_cast<size_t>(std::max(def.StoredSize(), 0)))
          RaiseValueTooWide(def, ShortestText(v));
        break;
      }
      default:
        break;
    }
  }
  if (FNullField != nullptr && def.NullPosition() >= 0)
    UpdateNullField(dst, def, src == nullptr ? unSet : unClear);
  uint8_t* p = static_cast<uint8_t*>(dst) + def.Offset();
  const int32_t width = def.StoredSize();

  switch (encoding) {
    case TEncoding::IntFlippedBE: {
      if (src == nullptr)
        StoreBE32(p, 0);
      else
        StoreBE32(p, static_cast<uint32_t>(static_cast<int32_t>(LoadInteger(src, dataType))) ^
                         0x80000000u);
      return;
    }
    case TEncoding::IntLE:
    case TEncoding::BlockLE: {
      StoreLE32(p, src == nullptr
                       ? 0
                       : static_cast<uint32_t>(static_cast<int32_t>(LoadInteger(src, dataType))));
      return;
    }
    case TEncoding::OrderedDouble: {
      if (src == nullptr) {
        StoreBE64(p, 0);
        return;
      }
      double x = LoadFloat(src, dataType);
      uint64_t bits = DoubleToBits(x);
      bits = x < 0 ? ~bits : bits | SIGN_BIT;
      StoreBE64(p, bits);
      return;
    }
    case TEncoding::StampDouble: {
      if (src == nullptr) {
        StoreBE64(p, 0);
        return;
      }
      TDateTime value = TakeDate(src, dataType, nativeFormat).value_or(0.0);
      double stored = FDateTimeHandling == dtBDETimeStamp ? DateTimeToBDETimeStamp(value) : value;
      StoreBE64(p, DoubleToBits(stored));
      return;
    }
    case TEncoding::JulianDayMs: {
      if (src == nullptr) {
        StoreLE64(p, 0);
        return;
      }
      int32_t day = 0, ms = 0;
      auto value = TakeDate(src, dataType, nativeFormat);
      if (!value) {
        StoreLE64(p, 0);  // outside the calendar: no date
        return;
      }
      DateTimeToDayMs(*value, day, ms);
      StoreLE32(p, static_cast<uint32_t>(day + JULIANDATEDELTA));
      StoreLE32(p + 4, static_cast<uint32_t>(ms));
      return;
    }
    case TEncoding::Currency: {
      if (src == nullptr) {
        StoreLE64(p, 0);
        return;
      }
      int64_t scaled;
      if (dataType == ftCurrency || dataType == ftFloat) {
        // Rounded, not truncated: 0.29 × 10,000 is 2899.9999999999995 in binary.
        scaled = ClampToInt64(std::nearbyint(LoadFloat(src, dataType) * 10000.0));
      } else if (dataType == ftBCD || dataType == ftLargeint) {
        std::memcpy(&scaled, src, sizeof scaled);
      } else {
        return;  // no such form for a currency field: the bytes stay
      }
      StoreLE64(p, static_cast<uint64_t>(scaled));
      return;
    }
    case TEncoding::DoubleLE: {
      StoreLE64(p, src == nullptr ? 0 : DoubleToBits(LoadFloat(src, dataType)));
      return;
    }
    case TEncoding::Text:
      break;
  }

  auto* text = reinterpret_cast<char*>(p);
  if (width <= 0) return;
  const auto w = static_cast<size_t>(width);
  if (src == nullptr) {
    std::memset(text, ' ', w);
    return;
  }
  switch (dataType) {
    case ftString: {
      const auto* s = static_cast<const char*>(src);
      const size_t n = strnlen(s, w);
      std::memcpy(text, s, n);
      std::memset(text + n, ' ', w - n);
      break;
    }
    case ftSmallint:
      IntToFieldText(static_cast<int16_t>(LoadInteger(src, ftSmallint)), width, text, ' ');
      break;
    case ftInteger:
    case ftAutoInc:
      // Memo block numbers are written with leading zeros.
      IntToFieldText(static_cast<int32_t>(LoadInteger(src, ftInteger)), width, text,
                     def.IsBlob() ? '0' : ' ');
      break;
    case ftLargeint:
      IntToFieldText(LoadInteger(src, ftLargeint), width, text, ' ');
      break;
    case ftBoolean: {
      uint16_t v;
      std::memcpy(&v, src, sizeof v);
      text[0] = v != 0 ? 'T' : 'F';
      break;
    }
    case ftFloat:
    case ftCurrency:
      // The text checked above, right-aligned.
      std::memset(text, ' ', w);
      std::memcpy(text + (w - floatText.size()), floatText.data(), floatText.size());
      break;
    case ftDate:
    case ftDateTime: {
      if (dataType == ftDate && nativeFormat) {
        // A day number (what every date assigned through a field arrives as) is written from its
        // calendar parts, with no date-time between.
        int32_t dayNumber;
        std::memcpy(&dayNumber, src, sizeof dayNumber);
        if (dayNumber < MIN_DAYNUMBER || dayNumber > MAX_DAYNUMBER) {
          std::memset(text, ' ', w);  // outside the calendar: no date to write
          break;
        }
        int year, month, day;
        DecodeDayNumber(dayNumber, year, month, day);
        WriteDateParts(year, month, day, false, 0, 0, 0, text, width);
        break;
      }
      auto value = TakeDate(src, dataType, nativeFormat);
      if (!value) {
        std::memset(text, ' ', w);  // outside the calendar: no date to write
        break;
      }
      WriteDateText(*value, dataType == ftDateTime && width >= 14, text, width);
      break;
    }
    default:
      break;  // no such form for a text field: the bytes stay
  }
}

// =============================================================================================
// Blank record

void VOvoFile::InitDefaultBuffer() {
  const int32_t recordSize = std::max(FRecordSize, 0);
  FDefaultBuffer.assign(static_cast<size_t>(recordSize) + 1, 0);
  std::memset(FDefaultBuffer.data(), ' ', static_cast<size_t>(recordSize));
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const VOvoFieldDef& def = FFieldDefs.Items(i);
    if (def.Offset() + def.StoredSize() > recordSize) continue;
    uint8_t* p = FDefaultBuffer.data() + def.Offset();
    if (&def == FNullField) {
      // Every nullable field starts null.
      std::memset(p, 0xFF, static_cast<size_t>(def.StoredSize()));
    } else if (def.NativeFieldType() == '0' || EncodingOf(def, FDbfVersion) != TEncoding::Text) {
      std::memset(p, 0, static_cast<size_t>(def.StoredSize()));
    }
  }
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const VOvoFieldDef& def = FFieldDefs.Items(i);
    if (!def.HasDefault() || def.DefaultBuf() == nullptr) continue;
    if (def.Offset() + def.StoredSize() > recordSize) continue;
    auto n = static_cast<size_t>(std::min(def.AllocSize(), def.StoredSize()));
    std::memcpy(FDefaultBuffer.data() + def.Offset(), def.DefaultBuf(), n);
    UpdateNullField(FDefaultBuffer.data(), def, unClear);
  }
}

void VOvoFile::InitRecord(void* dest) {
  if (dest == nullptr || FRecordSize <= 0) return;
  if (FDefaultBuffer.size() != static_cast<size_t>(FRecordSize) + 1) InitDefaultBuffer();
  std::memcpy(dest, FDefaultBuffer.data(),
              std::min(FDefaultBuffer.size(), static_cast<size_t>(FRecordSize)));
}

}  // namespace ledra
