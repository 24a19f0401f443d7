// Calendar arithmetic: day numbers, time of day, negative date-times, ISO text.
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/datetime.h"

namespace ledra {
namespace {

// Adding it to a day number gives the Julian day number: 2000-01-01 is day 730120 when 0001-01-01
// is day 1, and 730120 + 1721425 = 2451545, the Julian day of 2000-01-01 at noon.
constexpr int32_t JULIANDATEDELTA = 1721425;

// Encodes a date and splits it back into a day number and milliseconds. ms starts at -1 so the
// check fails if the split leaves it unset, and a date with no time part must give exactly 0. The
// optional is dereferenced unchecked, so callers pass only valid dates.
int32_t DayNumberOf(int y, int m, int d) {
  int32_t day = 0, ms = -1;
  DateTimeToDayMs(*TryEncodeDate(y, m, d), day, ms);
  EXPECT_EQ(ms, 0);
  return day;
}

TEST(DateTime, FixedPoints) {
  EXPECT_EQ(DayNumberOf(1, 1, 1), 1);
  EXPECT_EQ(*TryEncodeDate(1899, 12, 30), 0.0);
  // Value 0.0 is 1899-12-30, so the delta is that date's day number. With 2000-01-01 at 36526.0
  // and at day 730120, it comes to 730120 − 36526 = 693594.
  EXPECT_EQ(DayNumberOf(1899, 12, 30), DATETIME_DAYNUMBER_DELTA);
  EXPECT_EQ(*TryEncodeDate(1, 1, 1), 1.0 - DATETIME_DAYNUMBER_DELTA);
  EXPECT_EQ(DayNumberOf(9999, 12, 31), 3652059);
  EXPECT_EQ(*TryEncodeDate(2000, 1, 1), 36526.0);

  int32_t day = 0, ms = 0;
  // Noon is half a day: 43,200,000 ms, and a fraction of .5 added to 36526.
  DateTimeToDayMs(*TryEncodeDate(2000, 1, 1) + *TryEncodeTime(12, 0, 0, 0), day, ms);
  EXPECT_EQ(day + JULIANDATEDELTA, 2451545);
  EXPECT_EQ(ms, 43'200'000);
  EXPECT_EQ(DayMsToDateTime(day, ms), 36526.5);
}

TEST(DateTime, EveryDayOfTheCalendarRoundTrips) {
  int y = 1, m = 1, d = 1;
  // Walks all 3,652,059 days from 0001-01-01 to 9999-12-31 with ASSERT, so the first mismatch
  // stops the test instead of printing millions of failures.
  for (int32_t n = 1; n <= 3652059; ++n) {
    const TDateTime v = DayMsToDateTime(n, 0);
    int yy, mm, dd;
    DecodeDate(v, yy, mm, dd);
    ASSERT_TRUE(yy == y && mm == m && dd == d) << "day " << n << ": " << yy << "-" << mm << "-" << dd;
    ASSERT_EQ(*TryEncodeDate(y, m, d), v);
    // The day-number forms agree with the date-time forms on every day.
    int32_t encoded = 0;
    ASSERT_TRUE(TryEncodeDayNumber(y, m, d, encoded));
    ASSERT_EQ(encoded, n);
    DecodeDayNumber(n, yy, mm, dd);
    ASSERT_TRUE(yy == y && mm == m && dd == d) << "day " << n;
    ASSERT_EQ(FormatIsoDayNumber(n), FormatIsoDate(v));
    // step the expected date by one day with the validity rules
    if (IsValidDate(y, m, d + 1)) {
      ++d;
    } else if (m < 12) {
      ++m, d = 1;
    } else {
      ++y, m = 1, d = 1;
    }
  }
  // Stepping past 9999-12-31 rolls to year 10000, which shows the loop ended exactly on the last
  // day.
  EXPECT_EQ(y, 10000);
}

TEST(DateTime, ValidityOfDatesAndTimes) {
  struct Case {
    int Y, M, D;
    bool Valid;
  } dates[] = {
      {2000, 2, 29, true},  {1900, 2, 29, false}, {2024, 2, 29, true},  {2023, 2, 29, false},
      {1600, 2, 29, true},  {2100, 2, 29, false}, {2023, 4, 31, false}, {2023, 12, 31, true},
      {0, 1, 1, false},     {10000, 1, 1, false}, {2023, 13, 1, false}, {2023, 0, 1, false},
      {2023, 1, 0, false},  {-5, 1, 1, false},    {1, 1, 1, true},      {9999, 12, 31, true},
  };
  // The leap cases follow the Gregorian rule: 2000 and 1600 are leap years as multiples of 400,
  // while 1900 and 2100 are not, as other century years. Years below 1 and above 9999 are refused.
  for (const Case& c : dates) {
    EXPECT_EQ(IsValidDate(c.Y, c.M, c.D), c.Valid) << c.Y << "-" << c.M << "-" << c.D;
    EXPECT_EQ(TryEncodeDate(c.Y, c.M, c.D).has_value(), c.Valid);
  }
  EXPECT_TRUE(IsValidTime(23, 59, 59, 999));
  EXPECT_FALSE(IsValidTime(24, 0, 0, 0));
  EXPECT_FALSE(IsValidTime(0, 60, 0, 0));
  EXPECT_FALSE(IsValidTime(0, 0, 60, 0));
  EXPECT_FALSE(IsValidTime(0, 0, 0, 1000));
  EXPECT_FALSE(IsValidTime(-1, 0, 0, 0));
  // An empty optional converts to false, so this checks that a negative millisecond gives no
  // value.
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, -1));
  // 18 hours are 18 / 24 = 0.75 of a day.
  EXPECT_EQ(*TryEncodeTime(18, 0, 0, 0), 0.75);
}

TEST(DateTime, TimeOfDayRoundsToTheMillisecond) {
  const TDateTime day = *TryEncodeDate(2023, 5, 17);
  int h, mi, s, ms;
  DecodeTime(day + *TryEncodeTime(13, 45, 7, 250), h, mi, s, ms);
  EXPECT_EQ((std::vector<int>{h, mi, s, ms}), (std::vector<int>{13, 45, 7, 250}));

  // 23:59:59.9996 stays in its day when decoded, but carries into the next as a day number.
  const TDateTime late = day + (86'399'999.6 / 86'400'000.0);
  // The decoded time keeps 999 ms. The day-number split instead rounds 86,399,999.6 ms up to
  // 86,400,000, a whole day, and so moves to May 18 with 0 ms.
  DecodeTime(late, h, mi, s, ms);
  EXPECT_EQ((std::vector<int>{h, mi, s, ms}), (std::vector<int>{23, 59, 59, 999}));
  int y, m, d;
  DecodeDate(late, y, m, d);
  EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{2023, 5, 17}));
  int32_t dayNumber, msec;
  DateTimeToDayMs(late, dayNumber, msec);
  EXPECT_EQ(dayNumber, DayNumberOf(2023, 5, 18));
  EXPECT_EQ(msec, 0);
}

TEST(DateTime, NegativeValuesKeepTheTimeAsAPositiveFraction) {
  // -1.25 is 1899-12-29 06:00.
  int y, m, d, h, mi, s, ms;
  // The whole part −1 picks the day before 1899-12-30, and the fraction .25 counts forward from
  // that midnight as 6 h, rather than −1.25 being read as −2 + 0.75.
  DecodeDate(-1.25, y, m, d);
  EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{1899, 12, 29}));
  DecodeTime(-1.25, h, mi, s, ms);
  EXPECT_EQ(h, 6);
  int32_t day, msec;
  DateTimeToDayMs(-1.25, day, msec);
  EXPECT_EQ(day, DATETIME_DAYNUMBER_DELTA - 1);
  // 6 h is 21,600,000 ms.
  EXPECT_EQ(msec, 21'600'000);
  EXPECT_EQ(DayMsToDateTime(day, msec), -1.25);
  EXPECT_EQ(FormatIsoDateTime(-1.25), "1899-12-29T06:00:00");
  EXPECT_EQ(ParseIsoDateTime("1899-12-29T06:00"), -1.25);
  // One millisecond into the first day shows that the fraction appears, with three digits, when
  // the milliseconds are nonzero.
  EXPECT_EQ(FormatIsoDateTime(DayMsToDateTime(1, 1)), "0001-01-01T00:00:00.001");
}

TEST(DateTime, DayNumbersOutsideTheCalendar) {
  // 0 and −1 lie before 0001-01-01, 3652060 is one past 9999-12-31, and the int32 extremes are the
  // edges of the type. Each decodes to 0-0-0 and formats as 0000-00-00, whichever path formats it.
  for (int32_t n : {0, -1, 3652060, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(n);
    int y = -1, m = -1, d = -1;
    DecodeDayNumber(n, y, m, d);
    EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(FormatIsoDayNumber(n), "0000-00-00");
    EXPECT_EQ(FormatIsoDayNumber(n), FormatIsoDate(DayMsToDateTime(n, 0)));
  }
  // Starts at 42 so the loop can check that a refused date leaves the output unchanged. 2023-02-29
  // fails only by the leap rule.
  int32_t day = 42;
  for (auto [y, m, d] : {std::array{2023, 2, 29}, {0, 1, 1}, {10000, 1, 1}, {2023, 13, 1}}) {
    EXPECT_FALSE(TryEncodeDayNumber(y, m, d, day));
    EXPECT_EQ(day, 42);
  }
}

TEST(DateTime, ValuesThatAreNoDate) {
  // 3652059.0 is far past 9999-12-31 as a date-time value, because these values count from
  // 1899-12-30 and not from 0001-01-01.
  for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   1e300, -1e12, 3652059.0}) {
    SCOPED_TRACE(v);
    int y = -1, m = -1, d = -1;
    DecodeDate(v, y, m, d);
    EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{0, 0, 0}));
  }
  // −693594.0 is day number 0, one day before 0001-01-01. Every case must zero both outputs.
  for (double v : {std::numeric_limits<double>::quiet_NaN(), 3652059.5, -693594.0, -1e12}) {
    SCOPED_TRACE(v);
    int32_t day = -1, ms = -1;
    DateTimeToDayMs(v, day, ms);
    EXPECT_EQ(day, 0);
    EXPECT_EQ(ms, 0);
  }
}

TEST(DateTime, IsoFormatting) {
  const TDateTime v = *TryEncodeDate(2000, 1, 1) + *TryEncodeTime(12, 34, 56, 789);
  EXPECT_EQ(FormatIsoDate(v), "2000-01-01");
  EXPECT_EQ(FormatIsoDateTime(v), "2000-01-01T12:34:56.789");
  // With zero milliseconds the fraction is left out.
  EXPECT_EQ(FormatIsoDateTime(*TryEncodeDate(2000, 1, 1) + *TryEncodeTime(12, 34, 56, 0)),
            "2000-01-01T12:34:56");
  EXPECT_EQ(FormatIsoDateTime(*TryEncodeDate(1, 1, 1)), "0001-01-01T00:00:00");
  EXPECT_EQ(FormatIsoDate(*TryEncodeDate(9999, 12, 31)), "9999-12-31");
}

TEST(DateTime, IsoParsing) {
  const TDateTime base = *TryEncodeDate(2024, 2, 29);
  struct Case {
    const char* Text;
    std::optional<TDateTime> Expected;
  } cases[] = {
      {"2024-02-29", base},
      {"2024-02-29T08:30", base + *TryEncodeTime(8, 30, 0, 0)},
      {"2024-02-29 08:30:15", base + *TryEncodeTime(8, 30, 15, 0)},
      {"2024-02-29T08:30:15.5", base + *TryEncodeTime(8, 30, 15, 500)},
      {"2024-02-29T08:30:15.123", base + *TryEncodeTime(8, 30, 15, 123)},
      {"2023-02-29", std::nullopt},
      {"2024-2-29", std::nullopt},
      {"2024/02/29", std::nullopt},
      {"2024-02-29T", std::nullopt},
      {"2024-02-29T8:30", std::nullopt},
      {"2024-02-29T24:00", std::nullopt},
      {"2024-02-29T08:30:15.1234", std::nullopt},
      {"2024-02-29T08:30:15.", std::nullopt},
      {"2024-02-29T08:30x", std::nullopt},
      {"2024-02-29x", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"", std::nullopt},
  };
  // The cases accept a date alone, or followed by T or a space and then HH:MM with optional :SS
  // and one to three fraction digits, .5 meaning 500 ms. They refuse one-digit fields, other
  // separators, a dangling T or dot, four fraction digits, 24:00, trailing text, year 0 and empty
  // text.
  for (const Case& c : cases) EXPECT_EQ(ParseIsoDateTime(c.Text), c.Expected) << c.Text;
  const TDateTime v = base + *TryEncodeTime(23, 59, 59, 999);
  // Formatting and parsing must round-trip even at the last millisecond of a day.
  EXPECT_EQ(ParseIsoDateTime(FormatIsoDateTime(v)), v);
}

}  // namespace
}  // namespace ledra
