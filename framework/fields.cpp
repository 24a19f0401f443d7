// Field classes, field definitions, the field list and display formatting.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/db.h"
#include "framework/text_internal.h"
#include "platform/textcopy.h"

namespace ledra {

namespace {

// The string-like types, whose buffers hold NUL-terminated text; GetDataOffDataSet copies these
// only up to the first NUL.
bool IsStringType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftGuid;
}

std::string DateText(TDateTime value) { return FormatIsoDate(value); }

// The decimal text of v, as std::to_string gives it: digits by hand, for every integer a grid or
// an export shows.
// The text is written at the end of buf; the view is of buf.
std::string_view IntegerText(int64_t v, char (&buf)[20]) {  // "-9223372036854775808"
  // Digits are written backwards from the end of buf, so no reversal is needed; the returned view
  // starts at the last digit or sign written.
  char* const end = buf + sizeof buf;
  char* p = end;
  // The magnitude is taken in unsigned arithmetic: for INT64_MIN, 0 - 9223372036854775808u gives
  // 9223372036854775808, which no int64 can hold.
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // A do-while, so 0 still writes the single digit "0".
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (v < 0) *--p = '-';
  return std::string_view(p, static_cast<size_t>(end - p));
}

// Owning copy of the text, for callers that keep it beyond the stack buffer.
std::string IntegerText(int64_t v) {
  char buf[20];
  return std::string(IntegerText(v, buf));
}

// Milliseconds appear only when nonzero: 13:05:09 with 250 ms gives "13:05:09.250", with 0 ms
// "13:05:09".
std::string TimeText(TDateTime value) {
  int h = 0, m = 0, s = 0, ms = 0;
  DecodeTime(value, h, m, s, ms);
  char buf[32];
  const int n = ms != 0 ? std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, m, s, ms)
                        : std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, m, s);
  // A negative snprintf result (an encoding error) yields an empty string rather than a bad
  // length.
  return std::string(buf, static_cast<size_t>(n > 0 ? n : 0));
}

// A value whose time of day is exactly zero prints as the date alone; any other value prints the
// date, a space, then TimeText.
std::string DateTimeText(TDateTime value) {
  int32_t day = 0, ms = 0;
  DateTimeToDayMs(value, day, ms);
  if (ms == 0) return DateText(value);
  return DateText(value) + " " + TimeText(value);
}

// "HH:MM[:SS[.mmm]]"
std::optional<TDateTime> ParseTime(std::string_view s) {
  // Up to four groups of digits go into hours, minutes, seconds and milliseconds, so
  // "12:34:56.789" gives 12, 34, 56, 789 and "9:30" gives 9, 30, 0, 0.
  int parts[4] = {0, 0, 0, 0};
  int count = 0;
  size_t i = 0;
  while (i < s.size() && count < 4) {
    size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    // An empty group or one longer than three digits rejects the text; three digits cannot
    // overflow int in from_chars.
    if (j == i || j - i > 3) return std::nullopt;
    std::from_chars(s.data() + i, s.data() + j, parts[count]);
    ++count;
    if (j == s.size()) {
      i = j;
      break;
    }
    const char sep = s[j];
    // ':' may follow only the first two groups and '.' only the third, so "12.30" and "1:2:3:4"
    // are rejected.
    if (!((sep == ':' && count < 3) || (sep == '.' && count == 3))) return std::nullopt;
    i = j + 1;
  }
  // Hours and minutes are required, and text left after the fourth group rejects the whole;
  // TryEncodeTime then decides whether the parts are in range.
  if (i != s.size() || count < 2) return std::nullopt;
  return TryEncodeTime(parts[0], parts[1], parts[2], parts[3]);
}

// Two uppercase hex digits per byte, high nibble first; used as the display text of bytes fields.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The fewest digits that read back as d, plain (123.45, not 1.2345e+02) unless d is very large
// or small.
std::string WholeFloatText(double d) {
  // Values below 1e-6 or from 1e21 up, and NaN or infinity, go to FormatDouble with 17 digits,
  // because fixed notation would be very long or impossible there.
  const double magnitude = std::fabs(d);
  if (!std::isfinite(d) || (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)))
    return text::FormatDouble(d, 17);
  char buf[400];
  // to_chars without a precision gives the shortest fixed text that reads back as d, e.g. 0.1
  // prints as "0.1", not its full binary expansion; buf is far larger than any text this range
  // produces.
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Rounds d to int64; false outside the range or for NaN.
bool RoundToInt64(double d, int64_t& out) {
  // Written as a negated conjunction so NaN, which fails both comparisons, is rejected;
  // 9223372036854775808.0 is 2^63, itself outside int64, hence the strict upper bound. llround
  // then rounds halves away from zero: 2.5 gives 3, -2.5 gives -3.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
  out = std::llround(d);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// FormatFloat

namespace {

// One parsed section of a display pattern such as "$#,##0.00 USD": Prefix "$", Thousands, IntZeros
// 1, HasPoint, FracMin 2, FracMax 2, Suffix " USD".
struct TNumberPattern {
  // Prefix is literal text before the first placeholder; Suffix is literal text after the number
  // ended.
  std::string Prefix, Suffix;
  int IntZeros = 0;     // '0' placeholders before the point
  bool Thousands = false;
  bool HasPoint = false;
  int FracMin = 0;      // fraction digits always shown (up to the last '0')
  int FracMax = 0;      // fraction placeholders in all
  bool HasDigits = false;  // any '0' or '#' at all
  bool Scientific = false;
  bool ExpPlus = false;  // "E+": the sign of the exponent is always shown
  int ExpDigits = 0;
};

// A single left-to-right pass: text before the first placeholder becomes Prefix, placeholders fill
// the counts, and the first literal after them ends the number, so any later '0' or '#' is taken
// as suffix text.
TNumberPattern ParsePattern(std::string_view p) {
  TNumberPattern r;
  bool started = false, ended = false, inFrac = false;
  std::string pending;  // literal text seen after the number started
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    // A quoted run is taken literally, quotes removed; an unclosed quote runs to the end of the
    // pattern.
    if (c == '"' || c == '\'') {
      const size_t close = p.find(c, i + 1);
      const std::string_view lit = p.substr(i + 1, (close == std::string_view::npos ? p.size() : close) - i - 1);
      (started ? pending : r.Prefix) += lit;
      i = close == std::string_view::npos ? p.size() : close;
      continue;
    }
    const bool placeholder = (c == '0' || c == '#' || c == '.' || c == ',') && !ended;
    // 'E' or 'e' counts as an exponent only after the number started and only when a sign follows;
    // "0.00E+00" gives ExpPlus and ExpDigits 2.
    const bool exponent = (c == 'E' || c == 'e') && started && !ended && i + 1 < p.size() &&
                          (p[i + 1] == '+' || p[i + 1] == '-');
    if (exponent) {
      r.Scientific = true;
      r.ExpPlus = p[i + 1] == '+';
      i += 2;
      while (i < p.size() && p[i] == '0') {
        ++r.ExpDigits;
        ++i;
      }
      // Steps back one because the for loop advances i again.
      --i;
      ended = true;
      // Literal text between the digits and the exponent is dropped.
      pending.clear();
      continue;
    }
    if (placeholder) {
      started = true;
      pending.clear();  // literals inside the number are dropped
      if (c == '.') {
        if (!inFrac) {
          inFrac = true;
          r.HasPoint = true;
        }
      } else if (c == ',') {
        // A comma anywhere in the integer part turns grouping on, whatever its position; commas in
        // the fraction are ignored.
        if (!inFrac) r.Thousands = true;
      } else if (inFrac) {
        r.HasDigits = true;
        ++r.FracMax;
        // FracMin is the position of the last '0' seen in the fraction: "0.0##" gives FracMin 1,
        // FracMax 3, and "0.#0" gives FracMin 2.
        if (c == '0') r.FracMin = r.FracMax;
      } else {
        r.HasDigits = true;
        if (c == '0') ++r.IntZeros;
      }
      continue;
    }
    // The first plain character after a placeholder ends the number; it and what follows collect
    // in pending.
    if (started) {
      ended = true;
      pending += c;
    } else {
      r.Prefix += c;
    }
  }
  // Only literals after the last placeholder survive in pending, since each placeholder clears it.
  r.Suffix = pending;
  return r;
}

// A comma follows each digit whose count of remaining digits is a nonzero multiple of three:
// "1234567" gives "1,234,567"; padding zeros already added are grouped too.
std::string GroupThousands(const std::string& digits) {
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    out += digits[i];
    const size_t left = n - i - 1;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  return out;
}

// Rounds the decimal digits ip.fp to frac decimals, half away from zero (the digits are of the
// shortest text that reads back as the value, so 2.345 rounds to 2.35 as a person expects).
void RoundDigits(std::string& ip, std::string& fp, int frac) {
  // Shorter fractions are zero-padded; longer ones are cut, and only the first dropped digit
  // decides rounding up.
  const auto keep = static_cast<size_t>(frac);
  if (fp.size() <= keep) {
    fp.append(keep - fp.size(), '0');
    return;
  }
  const bool up = fp[keep] >= '5';
  fp.resize(keep);
  if (!up) return;
  // Integer and fraction digits are joined so a carry can cross the point: ip "9", fp "996", frac
  // 2 gives "999", then "1000", split as ip "10", fp "00".
  std::string all = ip + fp;
  size_t i = all.size();
  for (;;) {
    // Every digit was 9, so the carry adds a new leading 1.
    if (i == 0) {
      all.insert(all.begin(), '1');
      break;
    }
    --i;
    if (all[i] == '9') {
      all[i] = '0';
    } else {
      ++all[i];
      break;
    }
  }
  // The last keep digits return to the fraction and the rest form the integer part.
  ip = all.substr(0, all.size() - keep);
  fp = all.substr(all.size() - keep);
}

// The digits of value (>= 0) with frac decimals, locale independent.
void FixedDigits(double value, int frac, std::string& intPart, std::string& fracPart) {
  // The digits come from the shortest round-trip text, so the rounding in RoundDigits works on the
  // decimal text a person sees.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // If to_chars fails, s is empty and the value reads as 0.
  const std::string s(buf, r.ec == std::errc() ? r.ptr : buf);
  const size_t dot = s.find('.');
  intPart = s.substr(0, dot);
  fracPart = dot == std::string::npos ? std::string() : s.substr(dot + 1);
  if (intPart.empty()) intPart = "0";
  RoundDigits(intPart, fracPart, frac);
}

// Mantissa digits (one before the point) and decimal exponent of value > 0.
void ScientificDigits(double value, int frac, std::string& intPart, std::string& fracPart, int& exp) {
  // Mantissa and exponent are taken from the shortest scientific text: 12345 gives "1.2345e+04",
  // so ip "1", fp "2345", exp 4, before rounding to frac decimals.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string s(buf, r.ec == std::errc() ? r.ptr : buf);
  const size_t e = s.find('e');
  const std::string mant = s.substr(0, e);
  // atoi reads the signed exponent, "+04" as 4 and "-07" as -7.
  exp = e == std::string::npos ? 0 : std::atoi(s.c_str() + e + 1);
  const size_t dot = mant.find('.');
  intPart = mant.substr(0, dot);
  fracPart = dot == std::string::npos ? std::string() : mant.substr(dot + 1);
  RoundDigits(intPart, fracPart, frac);
  // 99.96 with two decimals: "9.996" rounds to ip "10", fp "00", then shifts to ip "1", fp "00",
  // exp 2, giving 1.00E2.
  if (intPart.size() > 1) {  // 9.99 rounded up to 10.0
    fracPart = intPart.substr(1) + fracPart;
    intPart.resize(1);
    fracPart.resize(static_cast<size_t>(frac));
    ++exp;
  }
}

// value is a magnitude (FormatFloat passes fabs); isZero tells the caller whether every shown
// digit is 0, so -0.001 with "0.00" prints "0.00" and not "-0.00".
std::string FormatSection(const TNumberPattern& p, double value, bool& isZero) {
  // A section with no placeholders prints only its prefix and suffix.
  if (!p.HasDigits) {
    isZero = value == 0;
    return std::string();
  }
  std::string number;
  if (p.Scientific) {
    int exp = 0;
    std::string ip = "0", fp;
    // Zero has no scientific digits to take, so it prints as mantissa 0 with FracMax zero decimals
    // and exponent 0.
    if (value != 0)
      ScientificDigits(value, p.FracMax, ip, fp, exp);
    else
      fp.assign(static_cast<size_t>(p.FracMax), '0');
    while (static_cast<int>(fp.size()) > p.FracMin && !fp.empty() && fp.back() == '0') fp.pop_back();
    // Here isZero is judged after the fraction's trailing zeros beyond FracMin are trimmed.
    isZero = ip.find_first_not_of('0') == std::string::npos && fp.find_first_not_of('0') == std::string::npos;
    number = ip;
    if (!fp.empty()) number += "." + fp;
    // The exponent digits are padded with zeros to ExpDigits; a minus is always shown, a plus only
    // for "E+".
    std::string digits = std::to_string(exp < 0 ? -exp : exp);
    while (static_cast<int>(digits.size()) < p.ExpDigits) digits.insert(digits.begin(), '0');
    number += "E";
    if (exp < 0)
      number += "-";
    else if (p.ExpPlus)
      number += "+";
    number += digits;
    return number;
  }
  std::string ip, fp;
  FixedDigits(value, p.FracMax, ip, fp);
  // isZero is judged before trimming and before ip is cleared below.
  isZero = ip.find_first_not_of('0') == std::string::npos && fp.find_first_not_of('0') == std::string::npos;
  while (static_cast<int>(fp.size()) > p.FracMin && !fp.empty() && fp.back() == '0') fp.pop_back();
  // A lone "0" integer part is dropped so "#.##" shows 0.5 as ".5"; IntZeros then pads back, so
  // "0.00" shows it as "0.50".
  if (ip == "0") ip.clear();
  while (static_cast<int>(ip.size()) < p.IntZeros) ip.insert(ip.begin(), '0');
  if (p.Thousands) ip = GroupThousands(ip);
  number = ip;
  if (!fp.empty()) number += "." + fp;
  // A pattern of '#' only, such as "#", shows zero as "0" rather than empty text.
  if (number.empty()) number = "0";
  return number;
}

// Splits on ';' outside quotes, keeping the quote characters for ParsePattern; the result always
// has at least one element, e.g. "0.00;(0.00);'nil'" gives three sections.
std::vector<std::string> SplitSections(const std::string& pattern) {
  std::vector<std::string> out(1);
  char quote = 0;
  for (char c : pattern) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

}  // namespace

std::string FormatFloat(const std::string& pattern, double value) {
  // An empty pattern, NaN or infinity bypasses the pattern and uses FormatDouble with 15 digits.
  if (pattern.empty() || !std::isfinite(value)) return text::FormatDouble(value, 15);
  const std::vector<std::string> sections = SplitSections(pattern);
  std::string section = sections[0];
  bool negativeSection = false;
  // A negative value uses the second section when it is nonempty, and that section carries its own
  // sign text; zero (and -0.0) uses the third when present.
  if (value < 0 && sections.size() > 1 && !sections[1].empty()) {
    section = sections[1];
    negativeSection = true;
  } else if (value == 0 && sections.size() > 2 && !sections[2].empty()) {
    section = sections[2];
  }
  const TNumberPattern p = ParsePattern(section);
  bool isZero = false;
  // The section is applied to the magnitude: -1234.5 with "#,##0.00" formats 1234.5 as "1,234.50".
  const std::string number = FormatSection(p, std::fabs(value), isZero);
  std::string out = p.Prefix + number + p.Suffix;
  // The minus goes before the prefix, and only when no negative section was chosen and the shown
  // digits are not all zero.
  if (value < 0 && !negativeSection && !isZero) out.insert(out.begin(), '-');
  return out;
}

// ---------------------------------------------------------------------------------------------
// TFieldDefs

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  // An empty name is refused; names are compared with SameText, so "ID" and "id" count as
  // duplicates.
  if (name.empty()) DatabaseError(SFieldNameMissing);
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {name});
  auto def = std::make_unique<TFieldDef>();
  def->FOwner = this;
  // FIndex is the position the definition takes, read before the push.
  def->FIndex = Count();
  def->FName = name;
  def->FDataType = type;
  def->FSize = size < 0 ? 0 : size;
  def->FRequired = required;
  FItems.push_back(std::move(def));
  // The reference stays valid as more definitions are added, since each lives in its own
  // unique_ptr; Clear destroys it.
  return *FItems.back();
}

void TFieldDefs::Clear() { FItems.clear(); }

// A linear scan by SameText; the first match wins and -1 means absent.
int TFieldDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (text::SameText(FItems[i]->Name(), name)) return static_cast<int>(i);
  }
  return -1;
}

// Unlike IndexOf, an unknown name raises SFieldNotFound instead of returning -1.
TFieldDef& TFieldDefs::Find(const std::string& name) const {
  const int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(SFieldNotFound, {name});
  return (*this)[i];
}

// Without an attached dataset this does nothing; otherwise the dataset rebuilds the definitions.
void TFieldDefs::Update() {
  if (FDataSet != nullptr) FDataSet->UpdateFieldDefs();
}

// ---------------------------------------------------------------------------------------------
// TFields

TField* TFields::FindField(const std::string& name) const {
  // A linear, case-insensitive scan in list order, so the first field with the name wins; nullptr
  // when none match.
  for (const auto& f : FList) {
    if (text::SameText(f->FieldName(), name)) return f.get();
  }
  return nullptr;
}

// The throwing counterpart of FindField.
TField& TFields::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt(SFieldNotFound, {name});
  return *f;
}

// Only fkData fields match: a field of any other kind with the same number is passed over.
TField* TFields::FieldByNumber(int fieldNo) const {
  for (const auto& f : FList) {
    if (f->FieldNo() == fieldNo && f->FieldKind() == fkData) return f.get();
  }
  return nullptr;
}

// Compares by identity, not by name.
int TFields::IndexOf(const TField* field) const {
  for (size_t i = 0; i < FList.size(); ++i) {
    if (FList[i].get() == field) return static_cast<int>(i);
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// TField

TField::TField(TFieldType type, int size) : FDataType(type), FSize(size < 0 ? 0 : size) {}

TField::~TField() = default;

// Name, kind and size can change only while the field has no dataset or the dataset is closed;
// otherwise SDataSetOpen is raised.
void TField::SetFieldName(const std::string& name) {
  if (FDataSet != nullptr && FDataSet->Active()) DatabaseError(SDataSetOpen);
  FFieldName = name;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (FDataSet != nullptr && FDataSet->Active()) DatabaseError(SDataSetOpen);
  FFieldKind = kind;
}

void TField::SetSize(int size) {
  if (FDataSet != nullptr && FDataSet->Active()) DatabaseError(SDataSetOpen);
  FSize = size < 0 ? 0 : size;
}

// Base fields report no buffer size; the buffers in GetDataOffDataSet, RawValue and SetAsString
// are sized from what a class returns here.
int TField::DataSize() const { return 0; }

// -1 when the field belongs to no dataset.
int TField::Index() const { return FDataSet != nullptr ? FDataSet->FFields.IndexOf(this) : -1; }

// Moves the owning pointer within the dataset's list; the target is clamped, so with five fields
// SetIndex(99) moves to position 4 and SetIndex(-3) to 0.
void TField::SetIndex(int index) {
  if (FDataSet == nullptr) return;
  auto& list = FDataSet->FFields.FList;
  const int from = Index();
  if (from < 0) return;
  const int to = std::clamp(index, 0, static_cast<int>(list.size()) - 1);
  if (from == to) return;
  auto item = std::move(list[static_cast<size_t>(from)]);
  list.erase(list.begin() + from);
  list.insert(list.begin() + to, std::move(item));
  // Attached controls hear of the new order only while the dataset is open.
  if (FDataSet->Active()) FDataSet->DataEvent(deLayoutChange, 0);
}

// Refused for read-only or unattached fields and for data fields whose FieldNo is 0 or below;
// otherwise the dataset decides.
bool TField::CanModify() const {
  if (FReadOnly || FDataSet == nullptr) return false;
  if (FFieldKind == fkData && FFieldNo <= 0) return false;
  return FDataSet->CanModify();
}

bool TField::GetDataOffDataSet(void* buffer, bool nativeFormat) const {
  // Valid only inside Validate: any other call raises SFieldNoDataSet.
  if (!FValidating) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  // A null validation buffer means the value is null; a null destination asks only whether a value
  // is present.
  if (FValidateBuffer == nullptr) return false;
  if (buffer == nullptr) return true;
  const int size = DataSize();
  // Strings are copied up to DataSize - 1 bytes or the first NUL and then terminated, so buffer
  // must hold DataSize bytes.
  if (IsStringType(FDataType)) {
    const auto* src = static_cast<const char*>(FValidateBuffer);
    const size_t n = strnlen(src, static_cast<size_t>(size > 0 ? size - 1 : 0));
    std::memcpy(buffer, src, n);
    static_cast<char*>(buffer)[n] = '\0';
  } else if (!nativeFormat && (FDataType == ftDate || FDataType == ftTime)) {
    int32_t native = 0;
    std::memcpy(&native, FValidateBuffer, sizeof native);
    const TDateTime dt = FDataType == ftDate ? DayMsToDateTime(native, 0)
                                             : static_cast<double>(native) / 86400000.0;
    std::memcpy(buffer, &dt, sizeof dt);
  } else if (size > 0) {
    std::memcpy(buffer, FValidateBuffer, static_cast<size_t>(size));
  }
  return true;
}

// The state check comes first: calculated fields may be written while calculating as well as while
// editing; other fields also in dsSetKey, where the read-only flag is ignored so key values can be
// given. The dataset's SetFieldData does the storing.
void TField::SetData(const void* buffer, bool nativeFormat) {
  if (FDataSet == nullptr) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  const TDataSetState state = FDataSet->State();
  if (Calculated()) {
    if (state != dsCalcFields && state != dsEdit && state != dsInsert && state != dsNewValue)
      DatabaseError(SNotEditing);
  } else {
    if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsNewValue)
      DatabaseError(SNotEditing);
    if (FReadOnly && state != dsSetKey) DatabaseErrorFmt(SFieldReadOnly, {DisplayName()});
  }
  FDataSet->SetFieldData(this, buffer, nativeFormat);
}

// Asks for the data with no destination, so only presence is tested.
bool TField::IsNull() const { return !GetData(nullptr); }

// Without a handler nothing is set up. While OnValidate runs, Validating() is true and
// FValidateBuffer points at the proposed value; both are reset on either exit and an exception
// from the handler propagates.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  FValidating = true;
  FValidateBuffer = buffer;
  try {
    OnValidate(*this);
  } catch (...) {
    FValidating = false;
    FValidateBuffer = nullptr;
    throw;
  }
  FValidating = false;
  FValidateBuffer = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

// The field itself is passed as the event's info value.
void TField::FocusControl() {
  if (FDataSet != nullptr) FDataSet->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(this));
}

// OnGetText, when set, replaces GetText entirely; the const_cast lets a const read pass the field
// to a handler that takes it non-const. Text asks for edit text, DisplayText for display text.
std::string TField::Text() const {
  std::string text;
  if (OnGetText)
    OnGetText(const_cast<TField&>(*this), text, false);
  else
    GetText(text, false);
  return text;
}

std::string TField::DisplayText() const {
  std::string text;
  if (OnGetText)
    OnGetText(const_cast<TField&>(*this), text, true);
  else
    GetText(text, true);
  return text;
}

// OnSetText, when set, replaces SetTextValue entirely.
void TField::SetText(const std::string& text) {
  if (OnSetText)
    OnSetText(*this, text);
  else
    SetTextValue(text);
}

// The base class ignores the display flag: both texts are AsString.
void TField::GetText(std::string& text, bool) const { text = AsString(); }

void TField::AccessError(const char* typeName) const {
  DatabaseErrorFmt(SFieldAccessError, {DisplayName(), typeName});
}

void TField::InvalidValue(const std::string& value) const {
  DatabaseErrorFmt(SInvalidFieldValue, {value, DisplayName()});
}

void TField::RangeError(const std::string& value, const std::string& min, const std::string& max) const {
  DatabaseErrorFmt(SFieldOutOfRange, {value, DisplayName(), min, max});
}

// Each base accessor raises SFieldAccessError naming the requested type; subclasses override the
// ones they support.
std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
// Defaults go through the 32-bit accessors: SetAsLargeInt(3000000000) raises a range error before
// SetAsInteger is reached.
int64_t TField::AsLargeInt() const { return AsInteger(); }
void TField::SetAsLargeInt(int64_t value) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    RangeError(std::to_string(value), std::to_string(std::numeric_limits<int32_t>::min()),
               std::to_string(std::numeric_limits<int32_t>::max()));
  SetAsInteger(static_cast<int32_t>(value));
}
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }

// Null gives an empty variant, anything else the string form.
TVariant TField::AsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant(AsString());
}

// Dispatches on the variant's type; int64 values go through SetAsLargeInt so each class applies
// its own range check, and arrays are refused.
void TField::SetAsVariant(const TVariant& value) {
  switch (value.Type()) {
    case varNull: Clear(); break;
    case varBoolean: SetAsBoolean(value.AsBoolean()); break;
    case varInt64: SetAsLargeInt(value.AsInt64()); break;
    case varDouble: SetAsFloat(value.AsDouble()); break;
    case varString: SetAsString(value.AsString()); break;
    case varDateTime: SetAsDateTime(value.AsDateTime()); break;
    case varArray: InvalidValue("(array)");
  }
}

// ---------------------------------------------------------------------------------------------
// TStringField

TStringField::TStringField(int size) : TStringField(ftString, size) {}

TStringField::TStringField(TFieldType type, int size) : TField(type, size) {}

// The buffer is DataSize + 1 zero bytes so the text is terminated; isNull separates null from an
// empty string, which both return "".
std::string TStringField::RawValue(bool& isNull) const {
  std::vector<char> buf(static_cast<size_t>(DataSize()) + 1, '\0');
  isNull = !GetData(buf.data());
  if (isNull) return std::string();
  return std::string(buf.data(), strnlen(buf.data(), static_cast<size_t>(DataSize())));
}

namespace {

// The value of a string field read through GetData (the field's validation value while it
// validates), translated when the field transliterates, into value.
void ReadStringValue(const TField& field, std::string& value) {
  // Every row a grid shows may read its strings here: the value goes through a stack buffer
  // into the caller's storage.
  char small[256];
  std::vector<char> large;
  // One byte beyond DataSize for the terminator; values needing up to 256 bytes stay on the stack.
  const size_t need = static_cast<size_t>(field.DataSize()) + 1;
  char* buf = small;
  if (need > sizeof small) {
    large.assign(need, '\0');
    buf = large.data();
  }
  // A null value leaves value empty.
  if (!field.GetData(buf)) {
    value.clear();
    return;
  }
  // strnlen is bounded to the data size, so a buffer without a NUL still yields a bounded view.
  const std::string_view raw(buf, strnlen(buf, need - 1));
  // Only nonempty values of a transliterating field with a dataset are translated, in the reading
  // direction (false); SetAsString writes with true.
  if (!raw.empty() && field.Transliterate() && field.DataSet() != nullptr)
    field.DataSet()->TranslateTextInto(raw, false, value);
  else
    AssignText(value, raw);
}

}  // namespace

// The dataset's default, kept beside the string field it serves.
void TDataSet::GetStringValue(TField* field, std::string& value) { ReadStringValue(*field, value); }

// The base dataset offers no reads in another type, so TLargeintField::ReadValue never finds a
// value beyond int64 through it.
bool TDataSet::GetFieldDataAs(TField*, void*, TFieldType) { return false; }

// Three paths: unattached or validating fields read directly (the validation value while
// validating), a closed dataset gives empty text, and an open one goes through the dataset's
// GetStringValue.
void TStringField::AsStringInto(std::string& value) const {
  TDataSet* dataSet = DataSet();
  if (dataSet == nullptr || Validating()) {
    ReadStringValue(*this, value);
  } else if (!dataSet->Active()) {
    value.clear();
  } else {
    dataSet->GetStringValue(const_cast<TStringField*>(this), value);
  }
}

std::string TStringField::AsString() const {
  std::string value;
  AsStringInto(value);
  return value;
}

void TStringField::SetAsString(const std::string& value) {
  // Every appended or edited record writes its strings here: the value reaches the dataset
  // through a stack buffer, and the translation through storage kept for the next value, so
  // writing text that needs no conversion allocates nothing. (The translation is used up before
  // anything else runs: a translation handler that itself sets a string finishes with it first.)
  static thread_local std::string translated;
  std::string_view stored = value;
  // Translation in the writing direction; stored then views the thread-local result.
  if (Transliterate() && DataSet() != nullptr) {
    DataSet()->TranslateTextInto(value, true, translated);
    stored = translated;
  }
  // The stored value ends at a NUL and holds at most Size bytes; the buffer is NUL-filled.
  const size_t size = static_cast<size_t>(std::max(Size(), 0));
  // Cut at the first embedded NUL and at Size bytes: Size 5 with "abcdefg" stores "abcde".
  stored = stored.substr(0, std::min(strnlen(stored.data(), stored.size()), size));
  // The larger of DataSize and Size + 1, so the terminator fits even when DataSize is smaller.
  const size_t need = std::max(static_cast<size_t>(std::max(DataSize(), 0)), size + 1);
  char small[256];
  std::vector<char> large;
  char* buf = small;
  if (need > sizeof small) {
    large.resize(need);
    buf = large.data();
  }
  std::memcpy(buf, stored.data(), stored.size());
  // The rest of the buffer is zero-filled after the copied text.
  std::memset(buf + stored.size(), 0, need - stored.size());
  // Done after the copy into buf, since stored may still view translated's storage.
  if (translated.capacity() > 4096) std::string().swap(translated);  // one long text is not kept
  SetData(buf);
}

// A string holding a number outside int32 is reported as an invalid value, not a range error.
int32_t TStringField::AsInteger() const {
  const int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    InvalidValue(AsString());
  return static_cast<int32_t>(v);
}

// Blank text reads as 0; text ParseInt64 rejects raises SInvalidFieldValue.
int64_t TStringField::AsLargeInt() const {
  const std::string s = AsString();
  if (text::Trim(s).empty()) return 0;
  if (auto v = text::ParseInt64(s)) return *v;
  InvalidValue(s);
}

double TStringField::AsFloat() const {
  const std::string s = AsString();
  if (text::Trim(s).empty()) return 0;
  if (auto v = text::ParseDouble(s)) return *v;
  InvalidValue(s);
}

// The float is stored as its FormatDouble text with 15 digits.
void TStringField::SetAsFloat(double value) { SetAsString(text::FormatDouble(value, 15)); }

// True only when the first non-blank character is T, t, Y or y: "yes" and "True" are true, "1" and
// "" are false.
bool TStringField::AsBoolean() const {
  const std::string s(text::Trim(AsString()));
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

// Blank text reads as 0; otherwise the text must parse as an ISO date-time.
TDateTime TStringField::AsDateTime() const {
  const std::string s(text::Trim(AsString()));
  if (s.empty()) return 0;
  if (auto d = ParseIsoDateTime(s)) return *d;
  InvalidValue(s);
}

// A value with zero time of day is stored as the date text alone.
void TStringField::SetAsDateTime(TDateTime value) { SetAsString(DateTimeText(value)); }

// RawValue separates null from empty, so an empty non-null string gives a string variant.
TVariant TStringField::AsVariant() const {
  bool isNull = false;
  RawValue(isNull);
  if (isNull) return TVariant();
  return TVariant(AsString());
}

// ---------------------------------------------------------------------------------------------
// Numbers

TNumericField::TNumericField(TFieldType type, int size) : TField(type, size) { SetAlignment(taRightJustify); }

// Display text uses DisplayFormat and edit text EditFormat; with no format or a null value the
// text is AsString, which is empty for null.
void TNumericField::GetText(std::string& text, bool displayText) const {
  const std::string& format = displayText ? FDisplayFormat : FEditFormat;
  if (format.empty() || IsNull())
    text = AsString();
  else
    text = FormatFloat(format, AsFloat());
}

// The default integer field spans the full int32 range.
TIntegerField::TIntegerField() : TIntegerField(ftInteger, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}

// FMinValue and FMaxValue bound every write through SetAsLargeInt; subclasses pass the limits of
// their storage width.
TIntegerField::TIntegerField(TFieldType type, int64_t minValue, int64_t maxValue)
    : TNumericField(type, 0), FMinValue(minValue), FMaxValue(maxValue) {}

// The value is stored as int32; the subclasses override this pair for their own widths.
bool TIntegerField::GetValue(int64_t& value) const {
  int32_t v = 0;
  if (!GetData(&v)) return false;
  value = v;
  return true;
}

void TIntegerField::SetValue64(int64_t value) {
  // The cast narrows without checking; SetAsLargeInt has already checked the bounds.
  const auto v = static_cast<int32_t>(value);
  SetData(&v);
}

std::string TIntegerField::AsString() const {
  int64_t v = 0;
  return GetValue(v) ? IntegerText(v) : std::string();
}

// Formats into a stack buffer and assigns into the caller's string, with no temporary string.
void TIntegerField::AsStringInto(std::string& value) const {
  int64_t v = 0;
  char buf[20];
  if (GetValue(v))
    AssignText(value, IntegerText(v, buf));
  else
    value.clear();
}

// Blank text clears the field to null; other text must parse as int64 and is then range-checked,
// so "70000" in a smallint field raises a range error for -32768..32767.
void TIntegerField::SetAsString(const std::string& value) {
  if (text::Trim(value).empty()) {
    Clear();
    return;
  }
  const auto v = text::ParseInt64(value);
  if (!v) InvalidValue(value);
  SetAsLargeInt(*v);
}

// Only a wider subclass can hold a value outside int32 here; such a value raises a range error.
int32_t TIntegerField::AsInteger() const {
  const int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    RangeError(std::to_string(v), std::to_string(std::numeric_limits<int32_t>::min()),
               std::to_string(std::numeric_limits<int32_t>::max()));
  return static_cast<int32_t>(v);
}

// Null reads as 0.
int64_t TIntegerField::AsLargeInt() const {
  int64_t v = 0;
  return GetValue(v) ? v : 0;
}

void TIntegerField::SetAsLargeInt(int64_t value) {
  if (value < FMinValue || value > FMaxValue)
    RangeError(std::to_string(value), std::to_string(FMinValue), std::to_string(FMaxValue));
  SetValue64(value);
}

// Rounds half away from zero, so 2.5 stores 3; NaN or a value outside int64 is an invalid value,
// and the result is then range-checked.
void TIntegerField::SetAsFloat(double value) {
  int64_t v = 0;
  if (!RoundToInt64(value, v)) InvalidValue(text::FormatDouble(value, 15));
  SetAsLargeInt(v);
}

// Null gives an empty variant, any value an int64 variant.
TVariant TIntegerField::AsVariant() const {
  int64_t v = 0;
  return GetValue(v) ? TVariant(v) : TVariant();
}

// int16 storage bounded to -32768..32767.
TSmallintField::TSmallintField() : TIntegerField(ftSmallint, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()) {}

bool TSmallintField::GetValue(int64_t& value) const {
  int16_t v = 0;
  if (!GetData(&v)) return false;
  value = v;
  return true;
}

void TSmallintField::SetValue64(int64_t value) {
  const auto v = static_cast<int16_t>(value);
  SetData(&v);
}

// uint16 storage bounded to 0..65535, so -1 raises a range error.
TWordField::TWordField() : TIntegerField(ftWord, 0, std::numeric_limits<uint16_t>::max()) {}

bool TWordField::GetValue(int64_t& value) const {
  uint16_t v = 0;
  if (!GetData(&v)) return false;
  value = v;
  return true;
}

void TWordField::SetValue64(int64_t value) {
  const auto v = static_cast<uint16_t>(value);
  SetData(&v);
}

// Same int32 storage and bounds as TIntegerField.
TAutoIncField::TAutoIncField() : TIntegerField(ftAutoInc, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}

// The bounds are the whole int64 range, so SetAsLargeInt never raises here.
TLargeintField::TLargeintField()
    : TIntegerField(ftLargeint, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()) {}

// The value is stored directly as int64.
bool TLargeintField::GetValue(int64_t& value) const { return GetData(&value); }

void TLargeintField::SetValue64(int64_t value) { SetData(&value); }

bool TLargeintField::ReadValue(int64_t& value, double& beyond, bool& isBeyond) const {
  isBeyond = false;
  if (!GetData(&value)) return false;
  // Only a 0 can stand for such a number (the int64 form reads it as 0); the value being
  // validated is always an int64.
  if (value == 0 && !Validating() && DataSet() != nullptr) {
    // The dataset is asked for the value as a double; only a nonzero finite answer counts as
    // beyond.
    isBeyond = DataSet()->GetFieldDataAs(const_cast<TLargeintField*>(this), &beyond, ftFloat) &&
               beyond != 0 && std::isfinite(beyond);
  }
  return true;
}

// A beyond value prints as whole-number float text, e.g. 1e20 as "100000000000000000000".
std::string TLargeintField::AsString() const {
  int64_t v = 0;
  double d = 0;
  bool beyond = false;
  if (!ReadValue(v, d, beyond)) return std::string();
  return beyond ? WholeFloatText(d) : IntegerText(v);
}

void TLargeintField::AsStringInto(std::string& value) const {
  int64_t v = 0;
  double d = 0;
  bool beyond = false;
  char buf[20];
  if (!ReadValue(v, d, beyond))
    value.clear();
  else if (beyond)
    value = WholeFloatText(d);
  else
    AssignText(value, IntegerText(v, buf));
}

// Null reads 0; a beyond value is rounded when it fits in int64, else a range error is raised.
int64_t TLargeintField::AsLargeInt() const {
  int64_t v = 0;
  double d = 0;
  bool beyond = false;
  ReadValue(v, d, beyond);
  if (beyond && !RoundToInt64(d, v))
    RangeError(WholeFloatText(d), "-9223372036854775808", "9223372036854775807");
  return v;
}

// Beyond values return the double itself, others the int64 converted.
double TLargeintField::AsFloat() const {
  int64_t v = 0;
  double d = 0;
  bool beyond = false;
  ReadValue(v, d, beyond);
  return beyond ? d : static_cast<double>(v);
}

// Beyond values give a double variant, others an int64 variant.
TVariant TLargeintField::AsVariant() const {
  int64_t v = 0;
  double d = 0;
  bool beyond = false;
  if (!ReadValue(v, d, beyond)) return TVariant();
  return beyond ? TVariant(d) : TVariant(v);
}

TFloatField::TFloatField() : TFloatField(ftFloat) {}

TFloatField::TFloatField(TFieldType type) : TNumericField(type, 0) {}

// Precision is clamped to 2..17; 17 selects the shortest round-trip text in AsString, lower values
// are passed to FormatDouble.
void TFloatField::SetPrecision(int precision) { FPrecision = std::clamp(precision, 2, 17); }

// Null reads as 0.0.
double TFloatField::AsFloat() const {
  double d = 0;
  return GetData(&d) ? d : 0.0;
}

// NaN and infinity are refused before storing.
void TFloatField::SetAsFloat(double value) {
  if (!std::isfinite(value)) InvalidValue(text::FormatDouble(value, 15));
  SetData(&value);
}

std::string TFloatField::AsString() const {
  double d = 0;
  if (!GetData(&d)) return std::string();
  return FPrecision < 17 ? text::FormatDouble(d, FPrecision) : WholeFloatText(d);
}

// Blank text clears to null; unparsable text is an invalid value.
void TFloatField::SetAsString(const std::string& value) {
  if (text::Trim(value).empty()) {
    Clear();
    return;
  }
  const auto d = text::ParseDouble(value);
  if (!d) InvalidValue(value);
  SetAsFloat(*d);
}

// The range error shows the float's own text.
int32_t TFloatField::AsInteger() const {
  const int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    RangeError(AsString(), std::to_string(std::numeric_limits<int32_t>::min()),
               std::to_string(std::numeric_limits<int32_t>::max()));
  return static_cast<int32_t>(v);
}

// Rounds half away from zero (2.5 gives 3); NaN or a value outside int64 raises a range error.
int64_t TFloatField::AsLargeInt() const {
  int64_t v = 0;
  if (!RoundToInt64(AsFloat(), v)) RangeError(AsString(), "-9223372036854775808", "9223372036854775807");
  return v;
}

TVariant TFloatField::AsVariant() const {
  double d = 0;
  return GetData(&d) ? TVariant(d) : TVariant();
}

// A currency field with no display format shows two decimals and no grouping: 1234.5 displays
// "1234.50"; edit text and null values go to the numeric default.
void TFloatField::GetText(std::string& text, bool displayText) const {
  if (displayText && DisplayFormat().empty() && FCurrency && !IsNull()) {
    text = FormatFloat("0.00", AsFloat());
    return;
  }
  TNumericField::GetText(text, displayText);
}

// Currency fields are float fields with the currency flag set.
TCurrencyField::TCurrencyField() : TFloatField(ftCurrency) { SetCurrency(true); }

// ---------------------------------------------------------------------------------------------
// TBCDField

namespace {

// BCD values are stored as int64 amounts times 10000, four fixed decimals: 12.5 is stored as
// 125000.
constexpr int64_t kBcdScale = 10000;

// The fraction is padded to four digits, then its trailing zeros are dropped: 125000 gives "12.5",
// 120000 gives "12", -5 gives "-0.0005".
std::string ScaledText(int64_t scaled) {
  const bool negative = scaled < 0;
  // Unsigned negation, so INT64_MIN has a magnitude to print.
  const uint64_t mag = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string s = std::to_string(mag / kBcdScale);
  std::string frac = std::to_string(mag % kBcdScale);
  frac.insert(frac.begin(), 4 - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) s += "." + frac;
  return negative ? "-" + s : s;
}

// Exact decimal text to amount x 10000, rounding half away from zero at the fifth decimal.
std::optional<int64_t> ParseScaled(std::string_view s) {
  s = text::Trim(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t mag = 0;
  int fracDigits = 0;
  bool point = false, digits = false, roundUp = false;
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Only the first four decimals are accumulated; the fifth decides rounding and later ones are
  // skipped, so "1.23456" gives 12345 rounded up to 12346.
  for (char c : s) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    // Any other character (a second point, an exponent, inner spaces, commas) rejects, and
    // SetAsString then tries the double path.
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    const auto d = static_cast<uint64_t>(c - '0');
    if (point && fracDigits >= 4) {
      if (fracDigits == 4) roundUp = d >= 5;
      ++fracDigits;
      continue;
    }
    // Checked before multiplying, so the magnitude never passes INT64_MAX.
    if (mag > (kLimit - d) / 10) return std::nullopt;
    mag = mag * 10 + d;
    if (point) ++fracDigits;
  }
  if (!digits) return std::nullopt;
  // Missing decimals are filled in: "12.5" gives 125 with one decimal, times 1000, 125000.
  for (int i = std::min(fracDigits, 4); i < 4; ++i) {
    if (mag > kLimit / 10) return std::nullopt;
    mag *= 10;
  }
  if (roundUp) {
    if (mag == kLimit) return std::nullopt;
    ++mag;
  }
  const auto v = static_cast<int64_t>(mag);
  // The magnitude is at most INT64_MAX, so negating it cannot overflow.
  return negative ? -v : v;
}

}  // namespace

// Size is clamped into 0..4.
TBCDField::TBCDField(int size) : TNumericField(ftBCD, std::clamp(size, 0, 4)) {}

// The stored value is the scaled int64.
bool TBCDField::GetScaled(int64_t& scaled) const { return GetData(&scaled); }

void TBCDField::SetScaled(int64_t scaled) { SetData(&scaled); }

std::string TBCDField::AsString() const {
  int64_t v = 0;
  return GetScaled(v) ? ScaledText(v) : std::string();
}

// Exact decimal parsing comes first, so "0.1" stores exactly 1000 without passing through a
// double.
void TBCDField::SetAsString(const std::string& value) {
  if (text::Trim(value).empty()) {
    Clear();
    return;
  }
  if (auto v = ParseScaled(value)) {
    SetScaled(*v);
    return;
  }
  // Exponent forms ("1.5e3") go through the double path; anything else is not a number.
  const auto d = text::ParseDouble(value);
  if (!d) InvalidValue(value);
  SetAsFloat(*d);
}

// Division truncates toward zero and the remainder keeps the dividend's sign: 25000 gives 2 rem
// 5000, so 3; -25000 gives -3; 24999 gives 2.
int64_t TBCDField::AsLargeInt() const {
  int64_t v = 0;
  if (!GetScaled(v)) return 0;
  // Rounded half away from zero.
  int64_t q = v / kBcdScale;
  const int64_t r = v % kBcdScale;
  if (r * 2 >= kBcdScale) ++q;
  if (r * 2 <= -kBcdScale) --q;
  return q;
}

int32_t TBCDField::AsInteger() const {
  const int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    RangeError(AsString(), std::to_string(std::numeric_limits<int32_t>::min()),
               std::to_string(std::numeric_limits<int32_t>::max()));
  return static_cast<int32_t>(v);
}

void TBCDField::SetAsLargeInt(int64_t value) {
  // kMax is 922337203685477, the largest whole amount whose scaled value fits in int64.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / kBcdScale;
  if (value > kMax || value < -kMax) RangeError(std::to_string(value), std::to_string(-kMax), std::to_string(kMax));
  SetScaled(value * kBcdScale);
}

double TBCDField::AsFloat() const {
  int64_t v = 0;
  return GetScaled(v) ? static_cast<double>(v) / static_cast<double>(kBcdScale) : 0.0;
}

// The value is scaled and rounded half away from zero: 1.23456 gives 12345.6, stored as 12346;
// NaN, infinity or an overflowing product is an invalid value.
void TBCDField::SetAsFloat(double value) {
  int64_t v = 0;
  if (!std::isfinite(value) || !RoundToInt64(value * static_cast<double>(kBcdScale), v))
    InvalidValue(text::FormatDouble(value, 15));
  SetScaled(v);
}

TVariant TBCDField::AsVariant() const {
  int64_t v = 0;
  return GetScaled(v) ? TVariant(static_cast<double>(v) / static_cast<double>(kBcdScale)) : TVariant();
}

// ---------------------------------------------------------------------------------------------
// TBooleanField

TBooleanField::TBooleanField() : TField(ftBoolean, 0) {}

// The true text runs to the first ';', the false text is the rest: "Yes;No" gives "Yes" and "No";
// without a ';' the false text is empty.
void TBooleanField::SetDisplayValues(const std::string& values) {
  FDisplayValues = values;
  const size_t semi = values.find(';');
  FTrueText = values.substr(0, semi);
  FFalseText = semi == std::string::npos ? std::string() : values.substr(semi + 1);
}

// Stored as int16, nonzero meaning true; null reads false.
bool TBooleanField::AsBoolean() const {
  int16_t v = 0;
  return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  const int16_t v = value ? 1 : 0;
  SetData(&v);
}

// Null gives empty text, otherwise the matching display text.
std::string TBooleanField::AsString() const {
  int16_t v = 0;
  if (!GetData(&v)) return std::string();
  return v != 0 ? FTrueText : FFalseText;
}

void TBooleanField::AsStringInto(std::string& value) const {
  int16_t v = 0;
  if (!GetData(&v))
    value.clear();
  else
    AssignText(value, v != 0 ? FTrueText : FFalseText);
}

// Blank text clears to null. The folded text must be a prefix of the true text, then of the false
// text, then one of the fixed words; empty display texts never match. True is tried first, so with
// "On;Off", "o" sets true.
void TBooleanField::SetAsString(const std::string& value) {
  const std::string_view trimmed = text::Trim(value);
  if (trimmed.empty()) {
    Clear();
    return;
  }
  const std::string key = text::FoldCase(trimmed);
  const auto prefixOf = [&](const std::string& full) {
    const std::string f = text::FoldCase(full);
    return !f.empty() && f.compare(0, key.size(), key) == 0 && key.size() <= f.size();
  };
  if (prefixOf(FTrueText)) {
    SetAsBoolean(true);
  } else if (prefixOf(FFalseText)) {
    SetAsBoolean(false);
  } else if (key == "true" || key == "t" || key == "yes" || key == "y" || key == "1") {
    SetAsBoolean(true);
  } else if (key == "false" || key == "f" || key == "no" || key == "n" || key == "0") {
    SetAsBoolean(false);
  } else {
    InvalidValue(value);
  }
}

TVariant TBooleanField::AsVariant() const {
  int16_t v = 0;
  return GetData(&v) ? TVariant(v != 0) : TVariant();
}

// ---------------------------------------------------------------------------------------------
// Dates and times

TDateTimeField::TDateTimeField() : TDateTimeField(ftDateTime) {}
// Shared by the date, time and date-time classes, which differ only in DataType.
TDateTimeField::TDateTimeField(TFieldType type) : TField(type, 0) {}
TDateField::TDateField() : TDateTimeField(ftDate) {}
TTimeField::TTimeField() : TDateTimeField(ftTime) {}

// Read in TDateTime form, not native; null reads as 0.
TDateTime TDateTimeField::AsDateTime() const {
  TDateTime d = 0;
  return GetData(&d, false) ? d : 0.0;
}

// NaN and infinity are refused; the value is passed in TDateTime form, not native.
void TDateTimeField::SetAsDateTime(TDateTime value) {
  if (!std::isfinite(value)) InvalidValue(text::FormatDouble(value, 15));
  SetData(&value, false);
}

// A date is formatted straight from its day number into a ten-byte stack buffer (PutIsoDayNumber
// returns the end); other types go through AsString.
void TDateTimeField::AsStringInto(std::string& value) const {
  if (DataType() != ftDate) {
    value = AsString();
    return;
  }
  int32_t day = 0;
  char buf[10];
  if (GetData(&day))
    AssignText(value, std::string_view(buf, static_cast<size_t>(PutIsoDayNumber(buf, day) - buf)));
  else
    value.clear();
}

std::string TDateTimeField::AsString() const {
  if (DataType() == ftDate) {
    // A date's native value is its day number: formatted from it, with no date-time between.
    int32_t day = 0;
    return GetData(&day) ? FormatIsoDayNumber(day) : std::string();
  }
  TDateTime d = 0;
  if (!GetData(&d, false)) return std::string();
  switch (DataType()) {
    case ftDate: return DateText(d);
    case ftTime: return TimeText(d);
    default: return DateTimeText(d);
  }
}

// Time fields parse "HH:MM[:SS[.mmm]]", the others ISO date-time text; a failure reports the
// untrimmed input.
void TDateTimeField::SetAsString(const std::string& value) {
  const std::string_view s = text::Trim(value);
  if (s.empty()) {
    Clear();
    return;
  }
  std::optional<TDateTime> d =
      DataType() == ftTime ? ParseTime(s) : ParseIsoDateTime(std::string(s));
  if (!d) InvalidValue(value);
  SetAsDateTime(*d);
}

// Null gives an empty variant, any value a date-time variant.
TVariant TDateTimeField::AsVariant() const {
  TDateTime d = 0;
  return GetData(&d, false) ? TVariant::FromDateTime(d) : TVariant();
}

// ---------------------------------------------------------------------------------------------
// Bytes and blobs

TBytesField::TBytesField(int size) : TBytesField(ftBytes, size) {}
TBytesField::TBytesField(TFieldType type, int size) : TField(type, size) {}

// All DataSize bytes are returned, trailing zero bytes included.
std::string TBytesField::AsString() const {
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(buf.data())) return std::string();
  return buf;
}

// Empty text clears to null; shorter values are zero-padded and longer ones cut to DataSize: with
// 4 bytes, "abcdef" stores "abcd".
void TBytesField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  std::memcpy(buf.data(), value.data(), std::min(value.size(), buf.size()));
  SetData(buf.data());
}

TVariant TBytesField::AsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant(AsString());
}

// Display text is hex, two digits per byte; edit text is the raw bytes.
void TBytesField::GetText(std::string& text, bool displayText) const {
  text = displayText ? Hex(AsString()) : AsString();
}

TBlobField::TBlobField() : TBlobField(ftBlob) {}
TBlobField::TBlobField(TFieldType type) : TField(type, 0) {}
TMemoField::TMemoField() : TMemoField(ftMemo) {}
TMemoField::TMemoField(TFieldType type) : TBlobField(type) {}
TGraphicField::TGraphicField() : TBlobField(ftGraphic) {}

namespace {

// Whether the dataset has a record for a blob field to read (invariant 3): the record being
// calculated or filtered in those states, which exists while the ring is still empty (at open,
// after First), else the active record, which an empty dataset lacks.
bool HasBlobRecord(const TDataSet& dataSet) {
  const TDataSetState state = dataSet.State();
  if (state == dsInactive) return false;
  return state == dsCalcFields || state == dsFilter || !dataSet.IsEmpty();
}

}  // namespace

std::string TBlobField::AsString() const {
  // A blob read needs a dataset; without one SFieldNoDataSet is raised.
  if (DataSet() == nullptr) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  if (!HasBlobRecord(*DataSet())) return std::string();
  // The stream, not the record, is asked: a value written in this edit is not in the record yet.
  TBlobStreamPtr stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  // No stream gives empty text.
  if (!stream) return std::string();
  stream->SetPosition(0);
  return stream->ReadString();
}

void TBlobField::SetAsString(const std::string& value) {
  if (DataSet() == nullptr) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  if (ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, {DisplayName()});
  // Empty text clears the field rather than writing an empty stream.
  if (value.empty()) {
    Clear();
    return;
  }
  TBlobStreamPtr stream = DataSet()->CreateBlobStream(this, bmWrite);
  if (!stream) return;
  stream->SetPosition(0);
  // Truncated before writing, so a shorter value leaves no tail of the old one.
  stream->SetSize(0);
  stream->WriteString(value);
}

// 0 when unattached, when there is no record, or when no stream is given.
int64_t TBlobField::BlobSize() const {
  if (DataSet() == nullptr || !HasBlobRecord(*DataSet())) return 0;
  TBlobStreamPtr stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  return stream ? stream->Size() : 0;
}

TVariant TBlobField::AsVariant() const {
  std::string value = AsString();
  // An empty, null blob gives an empty variant; an empty non-null one gives an empty string
  // variant.
  if (value.empty() && IsNull()) return TVariant();
  return TVariant(std::move(value));
}

// Edit text is the contents; display text is a marker, lowercase when the value is null and empty,
// uppercase otherwise.
void TBlobField::GetText(std::string& text, bool displayText) const {
  if (!displayText) {
    text = AsString();
    return;
  }
  const bool graphic = DataType() == ftGraphic;
  const bool empty = IsNull() && AsString().empty();
  text = graphic ? (empty ? "(graphic)" : "(GRAPHIC)") : (empty ? "(blob)" : "(BLOB)");
}

// Memos show their contents in display text too.
void TMemoField::GetText(std::string& text, bool) const { text = AsString(); }

// ---------------------------------------------------------------------------------------------
// Factory

std::unique_ptr<TField> NewField(TFieldType type, const std::string& name, int size) {
  // One class per group of types; SetDataType then records the exact type. Default sizes when none
  // is given: 20 for strings, 38 for GUIDs, 4 for BCD, 16 for bytes; blobs take no size. An
  // unsupported type raises SFieldTypeNotSupported naming the field and type.
  std::unique_ptr<TField> f;
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid: {
      auto s = std::make_unique<TStringField>(size > 0 ? size : (type == ftGuid ? 38 : 20));
      s->SetDataType(type);
      f = std::move(s);
      break;
    }
    case ftSmallint: f = std::make_unique<TSmallintField>(); break;
    case ftInteger: f = std::make_unique<TIntegerField>(); break;
    case ftWord: f = std::make_unique<TWordField>(); break;
    case ftAutoInc: f = std::make_unique<TAutoIncField>(); break;
    case ftLargeint: f = std::make_unique<TLargeintField>(); break;
    case ftBoolean: f = std::make_unique<TBooleanField>(); break;
    case ftFloat: f = std::make_unique<TFloatField>(); break;
    case ftCurrency: f = std::make_unique<TCurrencyField>(); break;
    case ftBCD: f = std::make_unique<TBCDField>(size > 0 ? size : 4); break;
    case ftDate: f = std::make_unique<TDateField>(); break;
    case ftTime: f = std::make_unique<TTimeField>(); break;
    case ftDateTime: f = std::make_unique<TDateTimeField>(); break;
    case ftBytes:
    case ftVarBytes: {
      auto b = std::make_unique<TBytesField>(size > 0 ? size : 16);
      b->SetDataType(type);
      f = std::move(b);
      break;
    }
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo: {
      auto m = std::make_unique<TMemoField>();
      m->SetDataType(type);
      f = std::move(m);
      break;
    }
    case ftGraphic: f = std::make_unique<TGraphicField>(); break;
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob: {
      auto b = std::make_unique<TBlobField>();
      b->SetDataType(type);
      f = std::move(b);
      break;
    }
    default: DatabaseErrorFmt(SFieldTypeNotSupported, {name, FieldTypeName(type)});
  }
  // Assigned directly rather than through SetFieldName, so the open-dataset check is skipped.
  f->FFieldName = name;
  return f;
}

}  // namespace ledra
