/*
 * Implements TVariant conversions and ordering. Type() is the index of the held std::variant
 * alternative, so TVarType must list the types in the same order as FValue's alternatives. Each
 * As* method switches on that type, converts where it can, and otherwise throws EVariantError
 * through ConvertError, naming both types. VarCompare builds on these conversions: nulls come
 * first, arrays compare element by element, numbers go through CompareNumbers, strings compare
 * bytewise, and a string paired with a number is parsed as a double when it can be.
 */
#include "framework/variant.h"

#include <cmath>
#include <limits>

#include "framework/messages.h"
#include "framework/text_internal.h"

namespace ledra {

namespace {

[[noreturn]] void ConvertError(TVarType from, TVarType to) {
  // Produces, for example, "Could not convert variant of type (String) into type (Int64)".
  throw EVariantError(FormatMessage(SVariantConvert, {TVariant::TypeName(from), TVariant::TypeName(to)}));
}

std::string DateTimeText(TDateTime value) {
  int32_t day = 0, ms = 0;
  DateTimeToDayMs(value, day, ms);
  // A value with no time part prints as the date alone. Any other value uses the ISO date-time
  // with its 'T' replaced by a space.
  if (ms == 0) return FormatIsoDate(value);
  std::string s = FormatIsoDateTime(value);
  const size_t t = s.find('T');
  if (t != std::string::npos) s[t] = ' ';
  return s;
}

// Rounds a double to int64, rejecting values outside the range (and NaN).
bool RoundToInt64(double d, int64_t& out) {
  // The comparison is negated so that NaN, which fails both bounds, is rejected. The upper bound
  // is exclusive because 2^63 is not an int64, while -2^63 is.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
  out = std::llround(d);
  return true;
}

}  // namespace

TVariant TVariant::FromDateTime(TDateTime value) {
  TVariant v;
  // The TDate wrapper gives the value the varDateTime index, even though a plain double holds the
  // same kind of number.
  v.FValue = TDate{value};
  return v;
}

const char* TVariant::TypeName(TVarType type) {
  switch (type) {
    case varNull: return "Null";
    case varBoolean: return "Boolean";
    case varInt64: return "Int64";
    case varDouble: return "Double";
    case varString: return "String";
    case varDateTime: return "DateTime";
    case varArray: return "Array";
  }
  // Reached only for a value outside the enum.
  return "Unknown";
}

bool TVariant::IsNumeric() const {
  const TVarType t = Type();
  return t == varBoolean || t == varInt64 || t == varDouble || t == varDateTime;
}

bool TVariant::AsBoolean() const {
  switch (Type()) {
    case varBoolean: return std::get<bool>(FValue);
    case varInt64: return std::get<int64_t>(FValue) != 0;
    case varDouble: return std::get<double>(FValue) != 0.0;
    case varDateTime: return std::get<TDate>(FValue).Value != 0.0;
    case varString: {
      const std::string& s = std::get<std::string>(FValue);
      // "true" and "false" match without regard to case after trimming; then any numeric text
      // counts. So " 0.0 " is false, "2" is true, and "yes" throws.
      if (text::SameText(text::Trim(s), "true")) return true;
      if (text::SameText(text::Trim(s), "false")) return false;
      if (auto d = text::ParseDouble(s)) return *d != 0.0;
      break;
    }
    default: break;
  }
  ConvertError(Type(), varBoolean);
}

int64_t TVariant::AsInt64() const {
  int64_t out = 0;
  switch (Type()) {
    case varBoolean: return std::get<bool>(FValue) ? 1 : 0;
    case varInt64: return std::get<int64_t>(FValue);
    case varDouble:
      // llround sends halves away from zero: 2.5 gives 3 and -2.5 gives -3.
      if (RoundToInt64(std::get<double>(FValue), out)) return out;
      break;
    case varDateTime:
      if (RoundToInt64(std::get<TDate>(FValue).Value, out)) return out;
      break;
    case varString: {
      const std::string& s = std::get<std::string>(FValue);
      // Parsing as an integer first keeps values beyond 2^53 exact. "1e3" fails that parse and
      // arrives through the double path as 1000.
      if (auto i = text::ParseInt64(s)) return *i;
      if (auto d = text::ParseDouble(s); d && RoundToInt64(*d, out)) return out;
      break;
    }
    default: break;
  }
  ConvertError(Type(), varInt64);
}

int32_t TVariant::AsInteger() const {
  const int64_t v = AsInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EVariantError(FormatMessage(SVariantConvert, {TypeName(Type()), "Integer"}));
  return static_cast<int32_t>(v);
}

double TVariant::AsDouble() const {
  switch (Type()) {
    case varBoolean: return std::get<bool>(FValue) ? 1.0 : 0.0;
    case varInt64: return static_cast<double>(std::get<int64_t>(FValue));
    case varDouble: return std::get<double>(FValue);
    case varDateTime: return std::get<TDate>(FValue).Value;
    case varString:
      if (auto d = text::ParseDouble(std::get<std::string>(FValue))) return *d;
      break;
    default: break;
  }
  ConvertError(Type(), varDouble);
}

std::string TVariant::AsString() const {
  switch (Type()) {
    case varNull: return std::string();
    case varBoolean: return std::get<bool>(FValue) ? "True" : "False";
    case varInt64: return std::to_string(std::get<int64_t>(FValue));
    case varDouble: return text::FormatDouble(std::get<double>(FValue));
    case varString: return std::get<std::string>(FValue);
    case varDateTime: return DateTimeText(std::get<TDate>(FValue).Value);
    case varArray: break;
  }
  ConvertError(Type(), varString);
}

TDateTime TVariant::AsDateTime() const {
  switch (Type()) {
    case varDateTime: return std::get<TDate>(FValue).Value;
    // Integers and doubles are taken as day counts. Booleans, nulls and arrays throw.
    case varInt64: return static_cast<double>(std::get<int64_t>(FValue));
    case varDouble: return std::get<double>(FValue);
    case varString:
      if (auto d = ParseIsoDateTime(std::string(text::Trim(std::get<std::string>(FValue))))) return *d;
      break;
    default: break;
  }
  ConvertError(Type(), varDateTime);
}

size_t TVariant::ArrayCount() const { return Elements().size(); }

const TVariant& TVariant::operator[](size_t i) const {
  const auto& e = Elements();
  if (i >= e.size()) throw EVariantError(SVariantIndex);
  return e[i];
}

const std::vector<TVariant>& TVariant::Elements() const {
  // ArrayCount and operator[] both go through here, so a non-array throws "not an array" before
  // any index check.
  if (!IsArray()) throw EVariantError(SVariantNotArray);
  return std::get<std::vector<TVariant>>(FValue);
}

namespace {

int Sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// Numeric comparison keeping 64-bit integers exact.
int CompareNumbers(const TVariant& a, const TVariant& b) {
  // The int64 path runs only when neither side is a double or a date-time, so 2^53+1 and 2^53
  // still differ. Booleans compare as 0 and 1.
  if (a.Type() != varDouble && a.Type() != varDateTime && b.Type() != varDouble &&
      b.Type() != varDateTime) {
    const int64_t x = a.AsInt64(), y = b.AsInt64();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const double x = a.AsDouble(), y = b.AsDouble();
  // NaN equals NaN and orders below every other number. Without this, Sign(NaN) would give 0 and
  // NaN would equal everything.
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) ? (std::isnan(y) ? 0 : -1) : 1;
  return Sign(x - y);
}

int CompareStrings(const std::string& x, const std::string& y) {
  const int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int VarCompare(const TVariant& a, const TVariant& b) {
  // Null orders before every other value, and two nulls are equal.
  if (a.IsNull() || b.IsNull()) return a.IsNull() ? (b.IsNull() ? 0 : -1) : 1;
  if (a.IsArray() || b.IsArray()) {
    // An array orders after any non-array. Between arrays the order is lexicographic: {1,2} <
    // {1,2,0} < {1,3}.
    if (!a.IsArray() || !b.IsArray()) return a.IsArray() ? 1 : -1;
    const auto& x = a.Elements();
    const auto& y = b.Elements();
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
      if (const int c = VarCompare(x[i], y[i]); c != 0) return c;
    }
    return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
  }
  if (a.IsNumeric() && b.IsNumeric()) return CompareNumbers(a, b);
  // std::string::compare works bytewise, so case matters and "B" sorts before "a".
  if (a.Type() == varString && b.Type() == varString) return CompareStrings(a.AsString(), b.AsString());
  // A string and a number: as numbers when the string is one, else as texts.
  const TVariant& s = a.Type() == varString ? a : b;
  // Example: "10" against 9 compares numerically and gives 1. "abc" against 9 fails to parse and
  // compares "abc" with "9" as text; against true the text compared is "True".
  if (auto d = text::ParseDouble(s.AsString())) {
    const TVariant num(*d);
    return a.Type() == varString ? CompareNumbers(num, b) : CompareNumbers(a, num);
  }
  return CompareStrings(a.AsString(), b.AsString());
}

// Equality is VarCompare giving 0, so 1, 1.0, "1" and true are all equal.
bool operator==(const TVariant& a, const TVariant& b) { return VarCompare(a, b) == 0; }

}  // namespace ledra
