// TVariant: the loosely typed value that fields, Locate/Lookup keys and lookup results travel in.
//
// A variant is null, a Boolean, a 64-bit integer, a double, a UTF-8 string, a date-time (a double
// counting days from 1899-12-30, kept apart from plain doubles so it prints as a date) or an
// array of variants (the keys of a multi-field Locate). Invariants callers rely on:
//  1. A default-constructed variant is null; VarIsNull tells null apart from every other value.
//  2. Conversions (AsInt64, AsDouble, ...) never change the variant; a value that does not convert
//     throws EVariantError. Null converts only to text (the empty string).
//  3. Equality and ordering treat Booleans, integers, doubles and date-times as numbers; strings
//     compare bytewise; a string and a number compare as numbers when the string is a number.
//     Null equals null and orders before every other value.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/errors.h"
#include "platform/datetime.h"

namespace ledra {

enum TVarType : uint8_t { varNull, varBoolean, varInt64, varDouble, varString, varDateTime, varArray };

class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

class TVariant {
 public:
  TVariant() = default;
  TVariant(bool value) : FValue(value) {}  // NOLINT: implicit on purpose, like the literals
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  TVariant(T value) : FValue(static_cast<int64_t>(value)) {}  // NOLINT
  TVariant(double value) : FValue(value) {}                    // NOLINT
  TVariant(const char* value) : FValue(std::string(value ? value : "")) {}  // NOLINT
  TVariant(std::string value) : FValue(std::move(value)) {}    // NOLINT
  TVariant(std::string_view value) : FValue(std::string(value)) {}  // NOLINT
  explicit TVariant(std::vector<TVariant> elements) : FValue(std::move(elements)) {}

  static TVariant Null() { return TVariant(); }
  static TVariant FromDateTime(TDateTime value);

  TVarType Type() const { return static_cast<TVarType>(FValue.index()); }
  bool IsNull() const { return Type() == varNull; }
  bool IsArray() const { return Type() == varArray; }
  // Booleans, integers, doubles and date-times.
  bool IsNumeric() const;

  bool AsBoolean() const;
  int64_t AsInt64() const;
  // AsInt64 checked against the 32-bit range.
  int32_t AsInteger() const;
  double AsDouble() const;
  // Null gives "", Booleans "True"/"False", doubles their shortest exact text ("1.5"),
  // date-times "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS[.mmm]". Arrays throw.
  std::string AsString() const;
  TDateTime AsDateTime() const;

  // Array access; throws EVariantError when the variant is not an array or i is out of range.
  size_t ArrayCount() const;
  const TVariant& operator[](size_t i) const;
  const std::vector<TVariant>& Elements() const;

  // "Null", "Boolean", "Int64", "Double", "String", "DateTime", "Array".
  static const char* TypeName(TVarType type);

  friend bool operator==(const TVariant& a, const TVariant& b);

 private:
  struct TDate {
    TDateTime Value;
  };
  std::variant<std::monostate, bool, int64_t, double, std::string, TDate, std::vector<TVariant>> FValue;
};

// -1, 0 or 1 (invariant 3). Arrays compare element by element, then by length.
int VarCompare(const TVariant& a, const TVariant& b);
inline bool VarIsNull(const TVariant& v) { return v.IsNull(); }
inline bool VarIsArray(const TVariant& v) { return v.IsArray(); }
inline TVariant VarArrayOf(std::vector<TVariant> elements) { return TVariant(std::move(elements)); }
inline TVariant VarFromDateTime(TDateTime value) { return TVariant::FromDateTime(value); }

}  // namespace ledra
