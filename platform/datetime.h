// Calendar arithmetic for the date-time type: a double counting days from 1899-12-30, the fraction
// being the time of day. Proleptic Gregorian calendar, years 1..9999.
// A negative value keeps the time of day as the absolute value of its fraction: -1.25 is
// 1899-12-29 06:00 (the whole days are the value truncated toward zero). A value that is no date
// (NaN, infinite, outside years 1..9999) decodes as year, month and day 0 and splits into day
// number 0 and 0 milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ledra {

using TDateTime = double;

// Days between 0001-01-01 (day number 1) and 1899-12-30 (date-time 0): day number = days + 693594.
inline constexpr int32_t DATETIME_DAYNUMBER_DELTA = 693594;

inline bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int minute, int second, int msec);
// nullopt for an invalid date or time.
std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
// The time of day, rounded to the nearest millisecond (a value of 23:59:59.9996 gives 23:59:59.999).
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
// Splits into the day number (0001-01-01 = 1) and milliseconds since midnight, rounding to the
// nearest millisecond and carrying a full day into the day number.
void DateTimeToDayMs(TDateTime value, int32_t& dayNumber, int32_t& msec);
TDateTime DayMsToDateTime(int32_t dayNumber, int32_t msec);

// The same calendar on whole day numbers (0001-01-01 = 1), for values kept as day numbers: they
// give exactly what the date-time forms give for DayMsToDateTime(dayNumber, 0).
// The day number of a valid date; false (dayNumber untouched) for an invalid one.
inline bool TryEncodeDayNumber(int year, int month, int day, int32_t& dayNumber);
// Year, month and day of a day number; all 0 outside 0001-01-01..9999-12-31.
void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day);

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SS" with ".mmm" when the milliseconds are not zero.
std::string FormatIsoDate(TDateTime value);
std::string FormatIsoDateTime(TDateTime value);
// "YYYY-MM-DD" of a day number ("0000-00-00" outside the calendar, as FormatIsoDate).
std::string FormatIsoDayNumber(int32_t dayNumber);
// The same ten characters written at out; returns the end.
char* PutIsoDayNumber(char* out, int32_t dayNumber);
// Accepts "YYYY-MM-DD" with an optional "THH:MM[:SS[.mmm]]" or " HH:MM..." part; nullopt otherwise.
std::optional<TDateTime> ParseIsoDateTime(const std::string& text);

// Inline: every date a table holds is checked and counted here when it is read.

inline bool IsValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int8_t daysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day <= daysInMonth[month - 1]) return true;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && day == 29 && leap;
}

// Days-from-civil on a computational calendar whose years start on 1 March (the leap day ends
// the year), counting from 0000-03-01 (day number -305): for years 1..9999 every term stays a
// small positive number, so the arithmetic is unsigned 32-bit with divisions by constants (Neri
// and Schneider's Euclidean affine forms).
inline int32_t DayNumberOfValidDate(int year, int month, int day) {
  const bool janFeb = month <= 2;
  const auto y = static_cast<uint32_t>(year - (janFeb ? 1 : 0));
  const auto m = static_cast<uint32_t>(janFeb ? month + 12 : month);  // March 3 .. February 14
  const uint32_t century = y / 100;
  const uint32_t yearDays = 1461 * y / 4 - century + century / 4;
  const uint32_t monthDays = (979 * m - 2919) / 32;
  return static_cast<int32_t>(yearDays + monthDays + static_cast<uint32_t>(day)) - 306;
}

inline bool TryEncodeDayNumber(int year, int month, int day, int32_t& dayNumber) {
  if (!IsValidDate(year, month, day)) return false;
  dayNumber = DayNumberOfValidDate(year, month, day);
  return true;
}

}  // namespace ledra
