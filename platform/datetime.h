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

bool IsValidDate(int year, int month, int day);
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

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SS" with ".mmm" when the milliseconds are not zero.
std::string FormatIsoDate(TDateTime value);
std::string FormatIsoDateTime(TDateTime value);
// Accepts "YYYY-MM-DD" with an optional "THH:MM[:SS[.mmm]]" or " HH:MM..." part; nullopt otherwise.
std::optional<TDateTime> ParseIsoDateTime(const std::string& text);

}  // namespace ledra
