// Field values: decoding and encoding of every letter, null flags, the blank record,
// auto-increment counters and the number-in-text routines.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "engine/table/ledra_dbffile.h"
#include "platform/bytes.h"
#include "platform/datetime.h"
#include "tests/table/table_test_util.h"

namespace ledra {
namespace {

using namespace ledra::test;

// A one-record table of the given level and fields, in memory, with a record buffer.
class TRecordFixture {
 public:
  // The table is built in memory from the builder's bytes, and the record buffer is sized to
  // RecordSize and filled with blanks. Every field therefore starts as blanks, not in the layout
  // InitRecord would produce.
  explicit TRecordFixture(TTableBuilder builder) : FTable(OpenMemoryTable(builder.Build())) {
    FRecord.assign(static_cast<size_t>(File().RecordSize()), ' ');
  }
  VOvoFile& File() { return *FTable.File; }
  uint8_t* Record() { return FRecord.data(); }
  // The bytes of field `column` in the record.
  TBytes FieldBytes(int column) {
    const VOvoFieldDef& d = File().FieldDefs().Items(column);
    return TBytes(FRecord.begin() + d.Offset(), FRecord.begin() + d.Offset() + d.StoredSize());
  }
  std::string FieldText(int column) {
    TBytes b = FieldBytes(column);
    return std::string(b.begin(), b.end());
  }
  // This writes as many bytes as given, starting at the field's offset. The tests pass exactly the
  // field's width.
  void SetFieldBytes(int column, const TBytes& bytes) {
    const VOvoFieldDef& d = File().FieldDefs().Items(column);
    std::copy(bytes.begin(), bytes.end(), FRecord.begin() + d.Offset());
  }
  void SetFieldText(int column, std::string_view text) {
    SetFieldBytes(column, TBytes(text.begin(), text.end()));
  }
  // `native` chooses the value form. For ftDate, true delivers an int32 day number and false
  // delivers a TDateTime, as DatesBothWays shows.
  template <class T>
  bool Get(int column, TFieldType type, T& value, bool native = true) {
    return File().GetFieldData(column, type, Record(), &value, native);
  }
  template <class T>
  void Set(int column, TFieldType type, const T& value, bool native = true) {
    File().SetFieldData(column, type, &value, Record(), native);
  }
  // A null value pointer writes the field's empty form: blanks for text, zero bytes for binary
  // fields, or the field's null bit where there is one.
  void SetNull(int column) { File().SetFieldData(column, ftString, nullptr, Record(), true); }
  // With no output buffer, GetFieldData only reports whether the field has a value.
  bool HasValue(int column) {
    return File().GetFieldData(column, ftString, Record(), nullptr, true);
  }

 private:
  TMemoryTable FTable;
  std::vector<uint8_t> FRecord;
};

// The optional from TryEncodeDate is dereferenced directly, so only valid dates may be passed.
// DayNumberOf shifts the date-time's whole days by DATETIME_DAYNUMBER_DELTA, so date-time 0 maps
// to the delta itself.
TDateTime Date(int y, int m, int d) { return *TryEncodeDate(y, m, d); }
int32_t DayNumberOf(int y, int m, int d) {
  return static_cast<int32_t>(Date(y, m, d)) + DATETIME_DAYNUMBER_DELTA;
}

// Only trailing blanks are trimmed; leading ones stay, and a NUL ends the value. A field of all
// blanks returns false with an empty output, and "a\0bc" reads as "a".
TEST(TextFields, StringReading) {
  TRecordFixture r(TTableBuilder().Field("C", 'C', 4));
  struct TCase {
    const char* Stored;
    bool Result;
    const char* Value;
  } cases[] = {
      {"ab  ", true, "ab"}, {"  ab", true, "  ab"}, {"    ", false, ""}, {"a\0bc", true, "a"}};
  for (const auto& c : cases) {
    r.SetFieldBytes(0, TBytes(c.Stored, c.Stored + 4));
    // The buffer is prefilled with '#', so a read that leaves it untouched would show up.
    char out[5] = "####";
    EXPECT_EQ(r.File().GetFieldData(0, ftString, r.Record(), out, true), c.Result) << c.Stored;
    EXPECT_STREQ(out, c.Value);
  }
  // Writing pads with blanks and cuts at the field length; no value means blanks.
  r.File().SetFieldData(0, ftString, "xy", r.Record(), true);
  EXPECT_EQ(r.FieldText(0), "xy  ");
  r.File().SetFieldData(0, ftString, "toolong", r.Record(), true);
  EXPECT_EQ(r.FieldText(0), "tool");
  r.SetNull(0);
  EXPECT_EQ(r.FieldText(0), "    ");
}

// Character fields are scanned for trailing blanks and NULs a word at a time: every width up to
// 40, every length of text, and a blank, a NUL or a non-ASCII byte at every position read as a
// byte-by-byte reading of the rules gives them.
TEST(TextFields, StringReadingAtEveryWidthAndPosition) {
  constexpr int maxWidth = 40;
  TTableBuilder builder;
  for (int w = 1; w <= maxWidth; ++w) builder.Field("C" + std::to_string(w), 'C', w);
  TRecordFixture r(builder);
  for (int w = 1; w <= maxWidth; ++w) {
    const int column = w - 1;
    const VOvoFieldDef& def = r.File().FieldDefs().Items(column);
    for (int length = 0; length <= w; ++length) {
      // at == -1 is the pass with no special byte placed. The byte 0xC0 checks the ASCII flag; the
      // blank and the NUL check trimming and the end of the value.
      for (int at = -1; at < w; ++at) {
        for (char special : {' ', '\0', '\xC0'}) {
          std::string stored(static_cast<size_t>(length), 'a');
          stored.resize(static_cast<size_t>(w), ' ');
          if (at >= 0) stored[static_cast<size_t>(at)] = special;
          // The rules: trailing blanks never count; a NUL ends the value.
          std::string trimmed = stored;
          while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
          // The result flag depends on trimmed, but the text on value. With width 2 and stored
          // "\0a", trimmed is non-empty, so GetFieldData returns true, yet the text is empty.
          const std::string value = trimmed.substr(0, trimmed.find('\0'));
          SCOPED_TRACE(testing::Message() << "width " << w << " length " << length << " at " << at
                                          << " byte " << static_cast<int>(special));
          r.SetFieldText(column, stored);
          std::vector<char> out(static_cast<size_t>(w) + 1, '#');
          ASSERT_EQ(r.File().GetFieldData(column, ftString, r.Record(), out.data(), true),
                    !trimmed.empty());
          ASSERT_EQ(std::string(out.data()), value);
          std::string_view text = "#";
          bool ascii = false;
          // GetFieldTextFromDef returns false whenever the text is empty, even in the "\0a" case
          // above where GetFieldData returned true.
          ASSERT_EQ(r.File().GetFieldTextFromDef(def, r.Record(), text, ascii), !value.empty());
          ASSERT_EQ(text, value);
          // The ASCII flag is false only when the kept text holds 0xC0. A 0xC0 after a NUL, or
          // among trailing blanks, does not count.
          ASSERT_EQ(ascii, value.find('\xC0') == std::string::npos);
        }
      }
    }
  }
}

// One 5-wide 'N' field is read as each numeric type. Text that is not a whole number reads as 0
// for integer types, while the float read still parses it: " 12.5" gives 12.5 and "1e2  " gives
// 100. The short and 64-bit reads agree with the int32 read.
TEST(TextFields, NumbersRead) {
  TRecordFixture r(TTableBuilder().Field("N", 'N', 5));
  struct TCase {
    const char* Stored;
    int32_t AsInt;
    double AsFloat;
  } cases[] = {
      {"   12", 12, 12}, {" 12.5", 0, 12.5}, {"  -7 ", -7, -7}, {"*****", 0, 0}, {"1e2  ", 0, 100}};
  for (const auto& c : cases) {
    r.SetFieldText(0, c.Stored);
    int32_t i = 99;
    double d = 99;
    int16_t s = 99;
    int64_t l = 99;
    EXPECT_TRUE(r.Get(0, ftInteger, i)) << c.Stored;
    EXPECT_EQ(i, c.AsInt) << c.Stored;
    EXPECT_TRUE(r.Get(0, ftFloat, d));
    EXPECT_DOUBLE_EQ(d, c.AsFloat) << c.Stored;
    r.Get(0, ftSmallint, s);
    EXPECT_EQ(s, c.AsInt);
    r.Get(0, ftLargeint, l);
    EXPECT_EQ(l, c.AsInt);
  }
  // A field of all blanks returns false and leaves the output variable untouched.
  r.SetFieldText(0, "     ");
  int32_t i = 5;
  EXPECT_FALSE(r.Get(0, ftInteger, i));
  EXPECT_EQ(i, 5);  // nothing written without a value

  // Plain digit runs and everything else around them, in a field wide enough for any int32.
  TRecordFixture wide(TTableBuilder().Field("N", 'N', 11));
  // The field is 11 wide so that "-2147483648" fits exactly. The int32 read allows leading blanks
  // and zeros and one sign. An inner blank, a trailing letter or point, a non-ASCII byte, or a
  // value above INT32_MAX each give 0, but still return true.
  struct TIntCase {
    const char* Stored;
    int32_t Value;
  } ints[] = {{"          7", 7},           {"  000000042", 42},
              {"  123456789", 123456789},   {" 1234567890", 1234567890},
              {" 2147483647", INT32_MAX},   {" 2147483648", 0},
              {"-2147483648", INT32_MIN},   {"    +123456", 123456},
              {"   -0000001", -1},          {"    12 3456", 0},
              {"    123456x", 0},           {"  12345678.", 0},
              {"          \xB9", 0}};
  for (const auto& c : ints) {
    wide.SetFieldText(0, c.Stored);
    int32_t value = 99;
    EXPECT_TRUE(wide.Get(0, ftInteger, value)) << c.Stored;
    EXPECT_EQ(value, c.Value) << c.Stored;
    // The 64-bit read has no 32-bit limit, so " 2147483648" gives 2147483648 there while the int32
    // read gives 0.
    int64_t large = 99;
    wide.Get(0, ftLargeint, large);
    EXPECT_EQ(large, c.Value == 0 && std::string(c.Stored) == " 2147483648" ? 2147483648 : c.Value)
        << c.Stored;
  }
}

TEST(TextFields, IntegersWritten) {
  TRecordFixture r(TTableBuilder()
                       .Field("N4", 'N', 4)
                       .Field("N3", 'N', 3)
                       .Field("L", 'N', 12)
                       .Field("M", 'M', 10));
  // Integers are right-aligned in 'N' fields. The 10-wide memo field is zero-padded instead, with
  // a minus sign in the first place: -42 becomes "-000000042".
  struct TCase {
    int Column;
    int32_t Value;
    const char* Text;
  } cases[] = {
      {0, 1234, "1234"},
      {1, -5, " -5"},
      {1, -99, "-99"},
      {1, 0, "  0"},
      {3, 42, "0000000042"},  // memo block numbers are zero-padded
      {3, -42, "-000000042"},
  };
  for (const auto& c : cases) {
    r.Set(c.Column, ftInteger, c.Value);
    EXPECT_EQ(r.FieldText(c.Column), c.Text) << c.Value;
  }
  // The 12-wide field takes the 11 characters of -9876543210 with one leading blank.
  r.Set(2, ftLargeint, int64_t{-9876543210});
  EXPECT_EQ(r.FieldText(2), " -9876543210");
  r.Set(1, ftSmallint, int16_t{-1});
  EXPECT_EQ(r.FieldText(1), " -1");
  // The zero-padded memo block number reads back as the plain integer 42.
  int32_t block = 0;
  r.Set(3, ftInteger, int32_t{42});
  EXPECT_TRUE(r.Get(3, ftInteger, block));
  EXPECT_EQ(block, 42);
}

TEST(TextFields, FloatsWrittenRoundedHalfAwayFromZero) {
  TRecordFixture r(
      TTableBuilder().Field("F", 'N', 8, 2).Field("G", 'N', 4, 0).Field("H", 'N', 20, 15));
  struct TCase {
    int Column;
    double Value;
    const char* Text;
  } cases[] = {
      {0, 3.14159, "    3.14"},
      {0, 2.675, "    2.68"},
      {0, -2.675, "   -2.68"},
      {0, -0.001, "    0.00"},
      {0, 0.0, "    0.00"},
      {0, 99999.994, "99999.99"},
      {1, 12.5, "  13"},
      {1, 9999.4, "9999"},
      {2, 0.1, "   0.100000000000000"},
  };
  for (const auto& c : cases) {
    r.Set(c.Column, ftFloat, c.Value);
    EXPECT_EQ(r.FieldText(c.Column), c.Text) << c.Value;
  }
  // What is written reads back.
  for (double v : {0.29, -123.5, 1e-9, 42.0}) {
    // The 20-wide field with 15 decimals keeps enough digits that even 1e-9 reads back within
    // 1e-15.
    r.Set(2, ftFloat, v);
    double back = 0;
    r.Get(2, ftFloat, back);
    EXPECT_NEAR(back, v, 1e-15) << v;
  }
}

// A number its field cannot hold is refused, naming the field and the value, and the record is
// left as it was (no cut-down number, no cleared null flag).
TEST(TextFields, NumbersTooWideForTheFieldAreRefused) {
  // Column 2 is nullable (flag 0x02) and has its bit in the _NULLFLAGS byte. Nulling it first
  // means a refused write that cleared the bit would change the snapshot.
  TRecordFixture r(TTableBuilder(0x30)
                       .Field("N4", 'N', 4)
                       .Field("N3", 'N', 3)
                       .Field("F", 'N', 8, 2, 0x02)
                       .Field("_NULLFLAGS", '0', 1)
                       .Extra(TBytes(263, 0)));
  r.SetNull(2);
  const std::string before(reinterpret_cast<const char*>(r.Record()), r.File().RecordSize());
  // Only the first case checks the whole message; the others check that the shown value appears in
  // it. Too wide means: -1000 needs 5 characters for width 4, and -12345.6 becomes "-12345.60", 9
  // characters for width 8.
  struct TCase {
    int Column;
    TFieldType Type;
    double Value;
    const char* Shown;
  } cases[] = {
      {0, ftInteger, 123456, "Value 123456 does not fit field \"N4\" (width 4, 0 decimals)."},
      {0, ftInteger, -1000, "-1000"},
      {1, ftInteger, -123, "-123"},
      {1, ftSmallint, 1000, "1000"},
      {0, ftLargeint, 1e10, "10000000000"},
      {2, ftFloat, 99999.995, "99999.995"},  // rounds to 100000.00: nine characters
      {2, ftFloat, -12345.6, "-12345.6"},
      {2, ftFloat, NAN, "NaN"},
      {2, ftFloat, -INFINITY, "-Inf"},
  };
  // The double in each case is cast to the width the column's type is written with, so each
  // integer route is tried.
  for (const auto& c : cases) {
    try {
      if (c.Type == ftFloat) {
        r.Set(c.Column, ftFloat, c.Value);
      } else if (c.Type == ftSmallint) {
        r.Set(c.Column, ftSmallint, static_cast<int16_t>(c.Value));
      } else if (c.Type == ftLargeint) {
        r.Set(c.Column, ftLargeint, static_cast<int64_t>(c.Value));
      } else {
        r.Set(c.Column, ftInteger, static_cast<int32_t>(c.Value));
      }
      ADD_FAILURE() << "accepted " << c.Shown;
    } catch (const EDbfError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Shown), std::string::npos) << e.what();
    }
    // The whole record, including the null-flag byte, must match the snapshot after each refusal.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Record()), r.File().RecordSize()),
              before)
        << c.Shown;
  }
  // Extra decimals are rounded, not refused.
  r.Set(2, ftFloat, 1.23456);
  // 1.23456 fits once rounded to 2 decimals, so the write succeeds.
  EXPECT_EQ(r.FieldText(2), "    1.23");
}

// A date is stored as YYYYMMDD. The native form is a day number and the other form is a date-time,
// and an 8-wide field drops the time. Year 5 is zero-padded to "0005".
TEST(TextFields, DatesBothWays) {
  TRecordFixture r(TTableBuilder().Field("D", 'D', 8));
  r.Set(0, ftDate, DayNumberOf(2024, 3, 7));
  EXPECT_EQ(r.FieldText(0), "20240307");
  int32_t day = 0;
  EXPECT_TRUE(r.Get(0, ftDate, day));
  EXPECT_EQ(day, DayNumberOf(2024, 3, 7));
  double dt = 0;
  EXPECT_TRUE(r.Get(0, ftDate, dt, false));  // not native: a date-time
  EXPECT_DOUBLE_EQ(dt, Date(2024, 3, 7));
  r.Set(0, ftDateTime, Date(1999, 12, 31) + 0.75);
  EXPECT_EQ(r.FieldText(0), "19991231");  // the time does not fit an 8-wide field
  r.Set(0, ftDate, Date(5, 1, 9), false);
  EXPECT_EQ(r.FieldText(0), "00050109");

  // An invalid date reads as date-time 0 with a value present; parts that are not numbers count
  // as 1.
  struct TCase {
    // An invalid calendar date such as Feb 30 reads as date-time 0 and still has a value. Parts
    // that are not numbers count as 1, so "abcdefgh" reads as 0001-01-01 and "2024    " as
    // 2024-01-01.
    const char* Stored;
    TDateTime Value;
  } cases[] = {{"20240230", 0.0}, {"abcdefgh", Date(1, 1, 1)}, {"2024    ", Date(2024, 1, 1)}};
  for (const auto& c : cases) {
    r.SetFieldText(0, c.Stored);
    dt = 1;
    EXPECT_TRUE(r.Get(0, ftDateTime, dt)) << c.Stored;
    EXPECT_EQ(dt, c.Value) << c.Stored;
  }
  r.SetFieldText(0, "20240230");
  EXPECT_TRUE(r.Get(0, ftDate, day));
  EXPECT_EQ(day, DATETIME_DAYNUMBER_DELTA);  // 1899-12-30

  // Stored texts to day numbers (native form), which must agree with the date-time route.
  struct TDayCase {
    // Invalid dates give DATETIME_DAYNUMBER_DELTA, the day number of date-time 0. 1900 is not a
    // leap year, so "19000229" is invalid. Day 1 is 0001-01-01, and the day before date-time 0
    // gives the delta minus 1. A month part such as "0A" is not a number and counts as 1, while
    // "-1" is a number and makes the date invalid.
    const char* Stored;
    int32_t Day;
  } days[] = {
      {"20240229", DayNumberOf(2024, 2, 29)},  {"20230229", DATETIME_DAYNUMBER_DELTA},
      {"19000229", DATETIME_DAYNUMBER_DELTA},  {"20000229", DayNumberOf(2000, 2, 29)},
      {"00010101", 1},                         {"99991231", DayNumberOf(9999, 12, 31)},
      {"00000101", DATETIME_DAYNUMBER_DELTA},  {"18991230", DATETIME_DAYNUMBER_DELTA},
      {"18991229", DATETIME_DAYNUMBER_DELTA - 1}, {"17520914", DayNumberOf(1752, 9, 14)},
      {"20241301", DATETIME_DAYNUMBER_DELTA},  {"20240132", DATETIME_DAYNUMBER_DELTA},
      {"20240100", DATETIME_DAYNUMBER_DELTA},  {"2024013 ", DayNumberOf(2024, 1, 3)},
      {" 2024013", DayNumberOf(2024, 1, 3)},   {"20240A05", DayNumberOf(2024, 1, 5)},
      {"2024-1-5", DATETIME_DAYNUMBER_DELTA},  {"+2024010", DATETIME_DAYNUMBER_DELTA},
      {"2024/:05", DayNumberOf(2024, 1, 5)},   {"abcdefgh", 1},
  };
  for (const auto& c : days) {
    r.SetFieldText(0, c.Stored);
    day = -1;
    EXPECT_TRUE(r.Get(0, ftDate, day)) << c.Stored;
    EXPECT_EQ(day, c.Day) << c.Stored;
    dt = -1;
    EXPECT_TRUE(r.Get(0, ftDate, dt, false)) << c.Stored;
    int32_t fromDateTime = -1, ms = -1;
    // The date-time read is converted back to a day number, and both routes must give the same
    // day.
    DateTimeToDayMs(dt, fromDateTime, ms);
    EXPECT_EQ(fromDateTime, c.Day) << c.Stored;
  }
  r.SetFieldText(0, "        ");
  EXPECT_FALSE(r.HasValue(0));
  // The calendar's first and last days; a day number outside it writes no date.
  struct TLimit {
    // Each limit case first writes a valid date, so a blank result shows that the field was
    // overwritten with blanks and not just left alone.
    int32_t Day;
    const char* Text;
  } limits[] = {{1, "00010101"},       {DayNumberOf(9999, 12, 31), "99991231"},
                {0, "        "},       {DayNumberOf(9999, 12, 31) + 1, "        "},
                {-5, "        "}};
  for (const TLimit& c : limits) {
    r.Set(0, ftDate, DayNumberOf(2024, 3, 7));
    r.Set(0, ftDate, c.Day);
    EXPECT_EQ(r.FieldText(0), c.Text) << c.Day;
  }
  // A date field wide enough for the time of a date-time gets it.
  TRecordFixture wide(TTableBuilder().Field("D", 'D', 14));
  // A 14-wide date field also stores HHMMSS: 13:05:09 is written as "130509" after the date.
  wide.Set(0, ftDateTime, Date(2024, 3, 7) + (13 * 3600 + 5 * 60 + 9) / 86400.0);
  EXPECT_EQ(wide.FieldText(0), "20240307130509");
}

// 'T', 't', 'Y' and 'y' read as 1. Any other byte that is not blank reads as 0 with a value. A
// blank means no value and leaves the output at 7.
TEST(TextFields, Logicals) {
  TRecordFixture r(TTableBuilder().Field("L", 'L', 1));
  struct TCase {
    char Stored;
    bool Result;
    uint16_t Value;
  } cases[] = {{'T', true, 1}, {'t', true, 1}, {'Y', true, 1}, {'y', true, 1},
               {'F', true, 0}, {'?', true, 0}, {' ', false, 7}};
  for (const auto& c : cases) {
    r.SetFieldText(0, std::string(1, c.Stored));
    uint16_t v = 7;
    EXPECT_EQ(r.Get(0, ftBoolean, v), c.Result) << c.Stored;
    EXPECT_EQ(v, c.Value) << c.Stored;
  }
  r.Set(0, ftBoolean, uint16_t{1});
  EXPECT_EQ(r.FieldText(0), "T");
  r.Set(0, ftBoolean, uint16_t{0});
  EXPECT_EQ(r.FieldText(0), "F");
}

// At level 7, 'I' and '+' are stored big-endian with the top bit flipped: 5 is stored as 80 00 00
// 05 and -1 as 7F FF FF FF. INT32_MIN becomes all zeros, the same bytes as null, so it is not read
// back.
TEST(RawFields, IntegersByLevel) {
  TRecordFixture r7(TTableBuilder(0x04).Field("I", 'I', 4).Field("A", '+', 4));
  struct TCase {
    int32_t Value;
    TBytes Stored;
  } cases[] = {{5, Bytes({0x80, 0, 0, 5})},
               {-1, Bytes({0x7F, 0xFF, 0xFF, 0xFF})},
               {0, Bytes({0x80, 0, 0, 0})},
               {INT32_MIN, Bytes({0, 0, 0, 0})}};  // the one value that reads back as empty
  for (const auto& c : cases) {
    for (int column : {0, 1}) {
      r7.Set(column, ftInteger, c.Value);
      EXPECT_EQ(r7.FieldBytes(column), c.Stored) << c.Value;
      int32_t back = 99;
      if (c.Value != INT32_MIN) {
        EXPECT_TRUE(r7.Get(column, ftInteger, back));
        EXPECT_EQ(back, c.Value);
      }
    }
  }
  r7.SetNull(0);
  EXPECT_EQ(r7.FieldBytes(0), Bytes({0, 0, 0, 0}));
  EXPECT_FALSE(r7.HasValue(0));
  // A stored integer can be read into an int64 and is widened with its sign.
  int64_t wide = 0;
  r7.Set(0, ftInteger, int32_t{-9});
  EXPECT_TRUE(r7.Get(0, ftLargeint, wide));  // delivered in the width asked for
  EXPECT_EQ(wide, -9);

  // Tables below level 7 are written with `+` fields too; they read as counters.
  TRecordFixture r3(TTableBuilder(0x03).Field("A", '+', 4));
  // The builder's first argument differs here, yet '+' still maps to ftAutoInc and uses the same
  // flipped big-endian bytes.
  EXPECT_EQ(r3.File().FieldDefs().Items(0).FieldType(), ftAutoInc);
  r3.Set(0, ftInteger, int32_t{5});
  EXPECT_EQ(r3.FieldBytes(0), Bytes({0x80, 0, 0, 5}));

  // In this table 'I' is stored little-endian with no flip, and all-zero bytes still read as the
  // value 0 rather than no value.
  TRecordFixture rf(TTableBuilder(0x31).Field("I", 'I', 4).Field("A", '+', 4).Extra(TBytes(263, 0)));
  rf.Set(0, ftInteger, int32_t{5});
  EXPECT_EQ(rf.FieldBytes(0), Bytes({5, 0, 0, 0}));
  rf.SetNull(1);
  EXPECT_EQ(rf.FieldBytes(1), Bytes({0, 0, 0, 0}));
  int32_t v = 9;
  EXPECT_TRUE(rf.Get(1, ftInteger, v));  // FoxPro integers always have a value
  EXPECT_EQ(v, 0);
}

TEST(RawFields, OrderPreservingDouble) {
  TRecordFixture r(TTableBuilder(0x04).Field("O", 'O', 8));
  struct TCase {
    double Value;
    TBytes Stored;
  } cases[] = {{1.0, Bytes({0xBF, 0xF0, 0, 0, 0, 0, 0, 0})},
               {-1.0, Bytes({0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
               {0.0, Bytes({0x80, 0, 0, 0, 0, 0, 0, 0})}};
  for (const auto& c : cases) {
    r.Set(0, ftFloat, c.Value);
    EXPECT_EQ(r.FieldBytes(0), c.Stored) << c.Value;
    double back = 99;
    EXPECT_TRUE(r.Get(0, ftFloat, back));
    EXPECT_EQ(back, c.Value);
  }
  // The stored bytes sort as the values do.
  r.Set(0, ftFloat, -2.5);
  // The stored bytes are compared as byte sequences: -2.5 < -0.5 < 3.0 must hold in the stored
  // bytes as it does in the values.
  TBytes a = r.FieldBytes(0);
  r.Set(0, ftFloat, -0.5);
  TBytes b = r.FieldBytes(0);
  r.Set(0, ftFloat, 3.0);
  TBytes c = r.FieldBytes(0);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  r.SetNull(0);
  EXPECT_EQ(r.FieldBytes(0), TBytes(8, 0));
  EXPECT_FALSE(r.HasValue(0));
}

TEST(RawFields, TimeStampsOfLevel7) {
  TRecordFixture r(TTableBuilder(0x04).Field("TS", '@', 8));
  const TDateTime noon = Date(2000, 1, 1) + 0.5;
  r.Set(0, ftDateTime, noon);
  // The '@' bytes are the big-endian bits of DateTimeToBDETimeStamp's result for the date-time.
  uint64_t bits = LoadBE64(r.FieldBytes(0).data());
  EXPECT_DOUBLE_EQ(BitsToDouble(bits), DateTimeToBDETimeStamp(noon));
  double back = 0;
  EXPECT_TRUE(r.Get(0, ftDateTime, back));
  EXPECT_DOUBLE_EQ(back, noon);

  // Midnight values have a zero low half; they still have a value.
  r.File().SetDateTimeHandling(dtDateTime);
  // At midnight the low four bytes are zero, yet the field still has a value. It also reads as the
  // matching day number when ftDate is asked for.
  r.Set(0, ftDateTime, Date(2023, 3, 15));
  EXPECT_EQ(LoadBE32(r.FieldBytes(0).data() + 4), 0u);
  EXPECT_TRUE(r.Get(0, ftDateTime, back));
  EXPECT_DOUBLE_EQ(back, Date(2023, 3, 15));
  int32_t day = 0;
  EXPECT_TRUE(r.Get(0, ftDate, day));
  EXPECT_EQ(day, DayNumberOf(2023, 3, 15));

  r.SetNull(0);
  EXPECT_EQ(r.FieldBytes(0), TBytes(8, 0));
  EXPECT_FALSE(r.HasValue(0));
}

// FoxPro 'T' holds two little-endian 32-bit halves: a day count, then the milliseconds since
// midnight. Noon is 12 × 3,600,000 = 43,200,000.
TEST(RawFields, FoxProDateTimeCurrencyDoubleAndMemo) {
  TRecordFixture r(TTableBuilder(0x30)
                       .Field("T", 'T', 8)
                       .Field("Y", 'Y', 8, 4)
                       .Field("B", 'B', 8)
                       .Field("M", 'M', 4)
                       .Extra(TBytes(263, 0)));
  r.Set(0, ftDateTime, Date(2000, 1, 1) + 0.5);
  const TBytes t = r.FieldBytes(0);
  EXPECT_EQ(LoadLE32(t.data()), 2451545u);
  EXPECT_EQ(LoadLE32(t.data() + 4), 43200000u);
  double dt = 0;
  EXPECT_TRUE(r.Get(0, ftDateTime, dt));
  EXPECT_DOUBLE_EQ(dt, Date(2000, 1, 1) + 0.5);
  r.SetNull(0);
  EXPECT_FALSE(r.HasValue(0));

  // 'Y' stores the value times 10,000 as a little-endian int64, so -1.5 becomes -15000. 0.29 ×
  // 10,000 lands just under 2900 in floating point and is rounded to 2900.
  r.Set(1, ftCurrency, -1.5);
  EXPECT_EQ(static_cast<int64_t>(LoadLE64(r.FieldBytes(1).data())), -15000);
  double money = 0;
  EXPECT_TRUE(r.Get(1, ftCurrency, money));
  EXPECT_EQ(money, -1.5);
  r.Set(1, ftCurrency, 0.29);  // rounded, not truncated to 2899
  EXPECT_EQ(static_cast<int64_t>(LoadLE64(r.FieldBytes(1).data())), 2900);
  // Through ftBCD the scaled int64 passes through unchanged: 123456 goes in and comes back.
  r.Set(1, ftBCD, int64_t{123456});
  int64_t scaled = 0;
  EXPECT_TRUE(r.Get(1, ftBCD, scaled));
  EXPECT_EQ(scaled, 123456);
  // Nulling a 'Y' field leaves it with a value, because the field has no blank form.
  r.SetNull(1);
  EXPECT_TRUE(r.HasValue(1));  // FoxPro currency always has a value

  // 'B' stores the plain little-endian bits of the double.
  r.Set(2, ftFloat, 6.25);
  EXPECT_EQ(BitsToDouble(LoadLE64(r.FieldBytes(2).data())), 6.25);
  double d = 0;
  EXPECT_TRUE(r.Get(2, ftFloat, d));
  EXPECT_EQ(d, 6.25);

  // A 4-wide 'M' holds the block number as a little-endian int32. Nulling it makes the field read
  // as having no value.
  r.Set(3, ftInteger, int32_t{42});
  EXPECT_EQ(r.FieldBytes(3), Bytes({42, 0, 0, 0}));
  int32_t block = 0;
  EXPECT_TRUE(r.Get(3, ftInteger, block));
  EXPECT_EQ(block, 42);
  r.SetNull(3);
  EXPECT_FALSE(r.HasValue(3));
}

TEST(RawFields, TimeStampsOfBlanksOrZerosHaveNoValue) {
  // Some writers leave an empty time stamp as eight blanks instead of eight zero bytes.
  TRecordFixture fox(TTableBuilder(0x30).Field("T", 'T', 8).Extra(TBytes(263, 0)));
  TRecordFixture level7(TTableBuilder(0x04).Field("TS", '@', 8));
  // Both fixtures are checked with eight blanks and with eight zero bytes. Each must report no
  // value and leave the output at 99.
  for (TRecordFixture* r : {&fox, &level7}) {
    for (uint8_t fill : {uint8_t{' '}, uint8_t{0}}) {
      r->SetFieldBytes(0, TBytes(8, fill));
      double dt = 99;
      EXPECT_FALSE(r->Get(0, ftDateTime, dt)) << int{fill};
      EXPECT_EQ(dt, 99);
      EXPECT_FALSE(r->HasValue(0));
    }
  }
}

TEST(NullFlags, SetClearAndReadBack) {
  TRecordFixture r(TTableBuilder(0x30)
                       .Field("NAME", 'C', 4, 0, 0x02)
                       .Field("AGE", 'I', 4, 0, 0x02)
                       .Field("_NULLFLAGS", '0', 1)
                       .Extra(TBytes(263, 0)));
  // InitRecord sets the whole null-flag byte to 0xFF. Bit 0 belongs to NAME and bit 1 to AGE.
  r.File().InitRecord(r.Record());
  EXPECT_EQ(r.FieldBytes(2), Bytes({0xFF}));
  // Writing NAME clears bit 0 (0xFE); writing AGE also clears bit 1 (0xFC); nulling NAME sets bit
  // 0 again (0xFD).
  r.File().SetFieldData(0, ftString, "ab", r.Record(), true);
  EXPECT_EQ(r.FieldBytes(2), Bytes({0xFE}));
  EXPECT_TRUE(r.HasValue(0));
  EXPECT_FALSE(r.HasValue(1));
  // A null integer has no value through either question, although its bytes decode.
  int32_t age = 7;
  // AGE's bytes are zeros from InitRecord, but its null bit is set, so the read returns false.
  EXPECT_FALSE(r.Get(1, ftInteger, age));
  r.Set(1, ftInteger, int32_t{30});
  EXPECT_EQ(r.FieldBytes(2), Bytes({0xFC}));
  EXPECT_TRUE(r.Get(1, ftInteger, age));
  EXPECT_EQ(age, 30);
  r.SetNull(0);
  EXPECT_EQ(r.FieldBytes(2), Bytes({0xFD}));
  char name[5] = "####";
  EXPECT_FALSE(r.File().GetFieldData(0, ftString, r.Record(), name, true));
  EXPECT_STREQ(name, "");
}

// InitRecord overwrites every byte of a buffer prefilled with '#'. The leading byte becomes a
// blank. Text and 'N' fields become blanks. 'I', 'Y' and the 4-wide 'M' become zeros, while the
// 10-wide 'M' becomes blanks. The null byte gets all its bits set, even though only NAME is
// nullable.
TEST(BlankRecord, BlanksZerosAndNullBits) {
  TRecordFixture r(TTableBuilder(0x30)
                       .Field("NAME", 'C', 3, 0, 0x02)
                       .Field("QTY", 'N', 3)
                       .Field("I", 'I', 4)
                       .Field("Y", 'Y', 8)
                       .Field("M", 'M', 4)
                       .Field("M10", 'M', 10)
                       .Field("_NULLFLAGS", '0', 1)
                       .Extra(TBytes(263, 0)));
  std::vector<uint8_t> rec(static_cast<size_t>(r.File().RecordSize()), '#');
  r.File().InitRecord(rec.data());
  TBytes expected;
  expected.push_back(' ');
  expected.insert(expected.end(), 6, ' ');   // NAME, QTY
  expected.insert(expected.end(), 16, 0);    // I, Y, M
  expected.insert(expected.end(), 10, ' ');  // M10 (text block number)
  expected.push_back(0xFF);                  // every null bit set
  EXPECT_EQ(rec, expected);

  // At level 7, 'O' and '@' start as zeros, their null form, and 'C' starts as blanks.
  TRecordFixture r7(TTableBuilder(0x04).Field("O", 'O', 8).Field("TS", '@', 8).Field("C", 'C', 2));
  std::vector<uint8_t> rec7(static_cast<size_t>(r7.File().RecordSize()), '#');
  r7.File().InitRecord(rec7.data());
  TBytes expected7(1, ' ');
  expected7.insert(expected7.end(), 16, 0);
  expected7.insert(expected7.end(), 2, ' ');
  EXPECT_EQ(rec7, expected7);
}

TEST(AutoInc, CountersAdvanceInMemoryAndHeader) {
  // The last builder argument gives the counter's starting value, which is 5 here.
  auto t =
      OpenMemoryTable(TTableBuilder(0x04).Field("ID", '+', 4, 0, 0, 5).Field("N", 'C', 2).Build());
  VOvoFile& f = *t.File;
  ASSERT_TRUE(f.AutoIncPresent());
  std::vector<uint8_t> rec(static_cast<size_t>(f.RecordSize()));
  f.InitRecord(rec.data());
  // Each call writes the current counter into the field and advances it. The field's bytes sit
  // right after the leading byte, at offsets 1 through 4.
  f.ApplyAutoIncToBuffer(rec.data());
  EXPECT_EQ(TBytes(rec.begin() + 1, rec.begin() + 5), Bytes({0x80, 0, 0, 5}));
  f.ApplyAutoIncToBuffer(rec.data());
  EXPECT_EQ(TBytes(rec.begin() + 1, rec.begin() + 5), Bytes({0x80, 0, 0, 6}));
  // After handing out 5 and 6, both the definition and the header at offset 110 hold 7, the next
  // value.
  EXPECT_EQ(f.FieldDefs().Items(0).AutoInc(), 7u);
  EXPECT_EQ(LoadLE32(f.Header() + 110), 7u);
  // For a memory table, closing writes the header back into the table's data bytes.
  f.Close();
  EXPECT_EQ(LoadLE32(t.Data->data() + 110), 7u);  // written at close in a memory table
}

TEST(AutoInc, SharedOpenersNeverHandOutTheSameValue) {
  TTempDir dir;
  WriteBytes(dir.File("a.dbf"), TTableBuilder(0x04).Field("ID", '+', 4, 0, 0, 1).Build());
  // Two read-write openers of the same file share the counter. The calls alternate a, b, a and get
  // 1, 2 and 3, and the file ends holding 4, so no value repeats between openers.
  auto a = OpenTableFile(dir.File("a.dbf"), pfReadWriteOpen);
  auto b = OpenTableFile(dir.File("a.dbf"), pfReadWriteOpen);
  // The record is 5 bytes: the leading byte plus the 4-byte counter.
  std::vector<uint8_t> ra(5), rb(5);
  a->ApplyAutoIncToBuffer(ra.data());
  b->ApplyAutoIncToBuffer(rb.data());
  a->ApplyAutoIncToBuffer(ra.data());
  int32_t va = 0, vb = 0;
  b->GetFieldData(0, ftInteger, rb.data(), &vb, true);
  a->GetFieldData(0, ftInteger, ra.data(), &va, true);
  EXPECT_EQ(vb, 2);
  EXPECT_EQ(va, 3);
  EXPECT_EQ(LoadLE32(ReadBytes(dir.File("a.dbf")).data() + 110), 4u);
}

TEST(NumberText, Parsing) {
  struct TFloatCase {
    const char* Text;
    double Value;
  } floats[] = {{"  12.5 ", 12.5}, {"abc", 0},    {"1e3", 1000}, {"+7", 7},  {"", 0},
                {"1.5x", 0},       {"-.5", -0.5}, {"1,5", 0},    {"++1", 0}, {"- 1", 0}};
  // The whole text must be a number apart from surrounding blanks. Anything else, including "1,5"
  // or a doubled sign, gives 0.
  for (const auto& c : floats)
    EXPECT_EQ(DbfStrToFloat(c.Text, static_cast<int>(std::strlen(c.Text))), c.Value) << c.Text;
  const char withNul[] = {'1', '2', '\0', '9'};
  // Reading stops at a NUL, so "12\09" gives 12. The length also limits the read: "123456" with
  // length 3 gives 123.
  EXPECT_EQ(DbfStrToFloat(withNul, 4), 12);
  EXPECT_EQ(DbfStrToFloat("123456", 3), 123);  // only size characters count

  struct TIntCase {
    const char* Text;
    int64_t Value;  // INT64_MIN + 1 marks "the default"
  } ints[] = {{"  42", 42},
              {"-7", -7},
              {"+7", 7},
              {"12.5", -99},
              {"", -99},
              {"4 2", -99},
              {"42 ", -99},
              {"-", -99},
              {"2147483647", 2147483647},
              {"2147483648", -99},
              {"-2147483648", INT32_MIN},
              {"x1", -99}};
  // Leading blanks are accepted but trailing ones are not ("42 " gives the default), unlike
  // DbfStrToFloat. A value outside the int32 range, a point or a NUL also gives the default.
  for (const auto& c : ints)
    EXPECT_EQ(GetIntFromStrLength(c.Text, static_cast<int>(std::strlen(c.Text)), -99), c.Value)
        << c.Text;
  EXPECT_EQ(GetIntFromStrLength(withNul, 4, -99), -99);
  // 18 digits and fewer take the short route, longer numbers the range-checked one.
  EXPECT_EQ(GetInt64FromStrLength("999999999999999999", 18, 0), 999999999999999999);
  EXPECT_EQ(GetInt64FromStrLength("-999999999999999999", 19, 0), -999999999999999999);
  EXPECT_EQ(GetInt64FromStrLength(" +000000000000000001", 20, 0), 1);
  EXPECT_EQ(GetInt64FromStrLength("1000000000000000000", 19, 0), 1000000000000000000);
  EXPECT_EQ(GetInt64FromStrLength("99999999999999999x", 18, -1), -1);
  // The int64 limits are exact: INT64_MAX and INT64_MIN parse, and one past INT64_MAX gives the
  // default.
  EXPECT_EQ(GetInt64FromStrLength("9223372036854775807", 19, 0), INT64_MAX);
  EXPECT_EQ(GetInt64FromStrLength("9223372036854775808", 19, -1), -1);
  EXPECT_EQ(GetInt64FromStrLength("-9223372036854775808", 20, 0), INT64_MIN);
}

TEST(NumberText, FormattingIntoFields) {
  char buf[8];
  // The text is right-aligned in the given width with the given number of decimals.
  FloatToDbfStr(1.5, 6, 2, buf);
  EXPECT_EQ(std::string(buf, 6), "  1.50");
  // -123.456 with one decimal is "-123.5", six characters. Only the first five are kept in width
  // 5.
  FloatToDbfStr(-123.456, 5, 1, buf);
  EXPECT_EQ(std::string(buf, 5), "-123.");  // keeps the first characters
  FloatToDbfStr(7, 3, 0, buf);
  EXPECT_EQ(std::string(buf, 3), "  7");
  FloatToDbfStr(1e-20, 6, 3, buf);
  EXPECT_EQ(std::string(buf, 6), " 0.000");
  // With no decimals, 0.5 rounds away from zero to "1".
  FloatToDbfStr(0.5, 1, 0, buf);
  EXPECT_EQ(std::string(buf, 1), "1");
}

}  // namespace
}  // namespace ledra
