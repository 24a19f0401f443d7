// Calendar arithmetic for the date-time type. See datetime.h.
//
// Everything goes through the day number (0001-01-01 = 1) and milliseconds since midnight in
// integers; doubles appear only at the edges. A negative date-time keeps its time of day as the
// absolute value of the fraction (-1.25 is 1899-12-29 06:00), so the whole days are the value
// truncated toward zero.
#include "platform/datetime.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ledra {

namespace {

constexpr int64_t MS_PER_DAY = 86'400'000;
constexpr int32_t MAX_DAY_NUMBER = 3'652'059;  // 9999-12-31
// Beyond this many days a value is no date at all (and would overflow the day number).
constexpr double MAX_ABS_DAYS = 1e9;

// The inverse of DayNumberOfValidDate (datetime.h) for a day number in [1, MAX_DAY_NUMBER], on
// the same March-based calendar: days since 0000-03-01 split into centuries, years and days.
void CivilOfValidDayNumber(int32_t dayNumber, int& year, int& month, int& day) {
  const auto n = static_cast<uint32_t>(dayNumber + 305);  // days since 0000-03-01
  const uint32_t n1 = 4 * n + 3;
  const uint32_t century = n1 / 146097;
  const uint32_t dayOfCentury = n1 % 146097 / 4;
  const uint64_t p2 = uint64_t{2939745} * (4 * dayOfCentury + 3);
  const auto yearOfCentury = static_cast<uint32_t>(p2 >> 32);
  const uint32_t dayOfYear = static_cast<uint32_t>(p2) / 2939745 / 4;  // 0 = 1 March
  const uint32_t n3 = 2141 * dayOfYear + 197913;
  const uint32_t m = n3 >> 16;  // 3 .. 14
  const bool janFeb = dayOfYear >= 306;
  year = static_cast<int>(100 * century + yearOfCentury + (janFeb ? 1 : 0));
  month = static_cast<int>(janFeb ? m - 12 : m);
  day = static_cast<int>((n3 & 0xFFFF) / 2141 + 1);
}

// Whole days (truncated toward zero) and milliseconds of the time of day, rounded, without
// carrying into the day. False for a value that is no date.
bool SplitNoCarry(TDateTime value, int64_t& days, int32_t& msec) {
  if (!std::isfinite(value) || std::fabs(value) > MAX_ABS_DAYS) return false;
  const double whole = std::trunc(value);
  days = static_cast<int64_t>(whole);
  double ms = std::nearbyint(std::fabs(value - whole) * static_cast<double>(MS_PER_DAY));
  if (ms >= static_cast<double>(MS_PER_DAY)) ms = static_cast<double>(MS_PER_DAY - 1);
  msec = static_cast<int32_t>(ms);
  return true;
}

int Digits(const std::string& s, size_t pos, size_t count, bool& ok) {
  if (pos + count > s.size()) {
    ok = false;
    return 0;
  }
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      ok = false;
      return 0;
    }
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

bool IsValidTime(int hour, int minute, int second, int msec) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
         msec >= 0 && msec < 1000;
}

std::optional<TDateTime> TryEncodeDate(int year, int month, int day) {
  if (!IsValidDate(year, month, day)) return std::nullopt;
  return static_cast<double>(DayNumberOfValidDate(year, month, day) - DATETIME_DAYNUMBER_DELTA);
}

void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day) {
  if (dayNumber < 1 || dayNumber > MAX_DAY_NUMBER) {
    year = month = day = 0;
    return;
  }
  CivilOfValidDayNumber(dayNumber, year, month, day);
}

std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int msec) {
  if (!IsValidTime(hour, minute, second, msec)) return std::nullopt;
  const int64_t ms = ((hour * 60 + minute) * 60 + second) * int64_t{1000} + msec;
  return static_cast<double>(ms) / static_cast<double>(MS_PER_DAY);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  int64_t days = 0;
  int32_t ms = 0;
  const int64_t dayNumber = SplitNoCarry(value, days, ms) ? days + DATETIME_DAYNUMBER_DELTA : 0;
  if (dayNumber < 1 || dayNumber > MAX_DAY_NUMBER) {
    year = month = day = 0;
    return;
  }
  CivilOfValidDayNumber(static_cast<int32_t>(dayNumber), year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  int64_t days = 0;
  int32_t ms = 0;
  if (!SplitNoCarry(value, days, ms)) ms = 0;
  hour = ms / 3'600'000;
  minute = ms / 60'000 % 60;
  second = ms / 1000 % 60;
  msec = ms % 1000;
}

void DateTimeToDayMs(TDateTime value, int32_t& dayNumber, int32_t& msec) {
  if (!std::isfinite(value) || std::fabs(value) > MAX_ABS_DAYS) {
    dayNumber = 0;
    msec = 0;
    return;
  }
  const auto total = static_cast<int64_t>(std::nearbyint(value * static_cast<double>(MS_PER_DAY)));
  const int64_t days = total / MS_PER_DAY;  // truncates toward zero, carrying a rounded full day
  const int64_t ms = total % MS_PER_DAY;
  const int64_t day = days + DATETIME_DAYNUMBER_DELTA;
  if (day < 1 || day > MAX_DAY_NUMBER) {
    dayNumber = 0;
    msec = 0;
    return;
  }
  dayNumber = static_cast<int32_t>(day);
  msec = static_cast<int32_t>(ms < 0 ? -ms : ms);
}

TDateTime DayMsToDateTime(int32_t dayNumber, int32_t msec) {
  const double days = static_cast<double>(int64_t{dayNumber} - DATETIME_DAYNUMBER_DELTA);
  const double frac = static_cast<double>(msec) / static_cast<double>(MS_PER_DAY);
  return days < 0 ? days - frac : days + frac;
}

namespace {

// Writes v as exactly width decimal digits (v is never negative here); returns the next position.
char* PutDigits(char* p, int v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

// "00" "01" ... "99".
constexpr std::array<char, 200> DIGIT_PAIRS = [] {
  std::array<char, 200> pairs{};
  for (size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Two decimal digits of v in [0, 99].
char* PutTwoDigits(char* p, unsigned v) {
  std::memcpy(p, &DIGIT_PAIRS[2 * size_t{v}], 2);
  return p + 2;
}

// Dates are formatted on every row a grid or a dump shows: digits by hand, no printf. The year of
// a date is at most 9999 (0 for no date), month and day at most 31.
char* PutIsoYmd(char* p, int y, int m, int d) {
  const auto year = static_cast<unsigned>(y);
  p = PutTwoDigits(p, year / 100);
  p = PutTwoDigits(p, year % 100);
  *p++ = '-';
  p = PutTwoDigits(p, static_cast<unsigned>(m));
  *p++ = '-';
  return PutTwoDigits(p, static_cast<unsigned>(d));
}

char* PutIsoDate(char* p, TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  return PutIsoYmd(p, y, m, d);
}

}  // namespace

std::string FormatIsoDate(TDateTime value) {
  char buf[10];
  return std::string(buf, PutIsoDate(buf, value));
}

char* PutIsoDayNumber(char* out, int32_t dayNumber) {
  int y, m, d;
  DecodeDayNumber(dayNumber, y, m, d);
  return PutIsoYmd(out, y, m, d);
}

std::string FormatIsoDayNumber(int32_t dayNumber) {
  char buf[10];
  return std::string(buf, PutIsoDayNumber(buf, dayNumber));
}

std::string FormatIsoDateTime(TDateTime value) {
  int h, mi, s, ms;
  DecodeTime(value, h, mi, s, ms);
  char buf[32];
  char* p = PutIsoDate(buf, value);
  *p++ = 'T';
  p = PutDigits(p, h, 2);
  *p++ = ':';
  p = PutDigits(p, mi, 2);
  *p++ = ':';
  p = PutDigits(p, s, 2);
  if (ms != 0) {
    *p++ = '.';
    p = PutDigits(p, ms, 3);
  }
  return std::string(buf, p);
}

std::optional<TDateTime> ParseIsoDateTime(const std::string& text) {
  bool ok = true;
  const int year = Digits(text, 0, 4, ok);
  const int month = Digits(text, 5, 2, ok);
  const int day = Digits(text, 8, 2, ok);
  if (!ok || text.size() < 10 || text[4] != '-' || text[7] != '-' || !IsValidDate(year, month, day))
    return std::nullopt;
  const int32_t dayNumber = DayNumberOfValidDate(year, month, day);
  if (text.size() == 10) return DayMsToDateTime(dayNumber, 0);

  if (text[10] != 'T' && text[10] != ' ') return std::nullopt;
  const int hour = Digits(text, 11, 2, ok);
  const int minute = Digits(text, 14, 2, ok);
  if (!ok || text.size() < 16 || text[13] != ':') return std::nullopt;
  int second = 0, msec = 0;
  size_t pos = 16;
  if (pos < text.size()) {
    if (text[pos] != ':') return std::nullopt;
    second = Digits(text, pos + 1, 2, ok);
    if (!ok) return std::nullopt;
    pos += 3;
    if (pos < text.size()) {
      if (text[pos] != '.') return std::nullopt;
      const size_t count = text.size() - pos - 1;
      if (count < 1 || count > 3) return std::nullopt;
      msec = Digits(text, pos + 1, count, ok);
      if (!ok) return std::nullopt;
      for (size_t i = count; i < 3; ++i) msec *= 10;
    }
  }
  if (!IsValidTime(hour, minute, second, msec)) return std::nullopt;
  return DayMsToDateTime(dayNumber, ((hour * 60 + minute) * 60 + second) * 1000 + msec);
}

}  // namespace ledra
