// Field classes: conversions of every type, refused values, display formats, transliteration,
// native date forms, validation; field definitions and binding.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/framework/memdataset.h"

namespace ledra {
namespace {

using testing::TColumn;
using testing::TMemDataSet;

// Builds one column of each field type under short names, with sizes for the string (5), BCD (4),
// bytes (3) and long string (300) columns. The single row is added without values, so every field
// starts null.
std::unique_ptr<TMemDataSet> MakeAllTypes() {
  auto ds = std::make_unique<TMemDataSet>(std::vector<TColumn>{
      {"S", ftString, 5},    {"SI", ftSmallint},  {"I", ftInteger},   {"W", ftWord},
      {"AI", ftAutoInc},     {"LI", ftLargeint},  {"B", ftBoolean},   {"F", ftFloat},
      {"C", ftCurrency},     {"BCD", ftBCD, 4},   {"D", ftDate},      {"T", ftTime},
      {"DT", ftDateTime},    {"BY", ftBytes, 3},  {"M", ftMemo},      {"BL", ftBlob},
      {"LS", ftString, 300}});
  ds->AddRow({});
  return ds;
}

// Each case starts from a fresh set. The text is checked from the edit buffer, after Post, and
// through AsStringInto into a longer string that must be fully replaced; then the value type is
// checked. Worked examples: "abcdefgh" into a size-5 string keeps "abcde"; "ab" into three bytes
// is padded with a zero byte; 12.34565 into BCD becomes 12.3457. Integer kinds report varInt64,
// float kinds varDouble and dates varDateTime.
TEST(Fields, EveryTypeConvertsTextBothWays) {
  struct Case { const char* field; std::string input, text; TVarType type; };
  const Case cases[] = {
      {"S", "abc", "abc", varString},
      {"S", "abcdefgh", "abcde", varString},  // cut to the field's size
      {"S", std::string("ab\0cd", 5), "ab", varString},  // a NUL ends the value
      {"LS", std::string(400, 'x'), std::string(300, 'x'), varString},
      {"SI", "-123", "-123", varInt64},
      {"I", " 42 ", "42", varInt64},
      {"W", "65535", "65535", varInt64},
      {"AI", "7", "7", varInt64},
      {"LI", "-9000000000", "-9000000000", varInt64},
      {"LI", "-9223372036854775808", "-9223372036854775808", varInt64},
      {"LI", "9223372036854775807", "9223372036854775807", varInt64},
      {"I", "0", "0", varInt64},
      {"B", "yes", "True", varBoolean},
      {"B", "f", "False", varBoolean},
      {"B", "tr", "True", varBoolean},  // a prefix of the display value
      {"F", "3.25", "3.25", varDouble},
      {"F", "1e3", "1000", varDouble},
      {"F", "0.1", "0.1", varDouble},
      {"F", "0.30000000000000004", "0.30000000000000004", varDouble},  // every digit it takes
      {"F", "-6.02214076e23", "-6.02214076e+23", varDouble},
      {"C", "2.5", "2.5", varDouble},
      {"BCD", "-1.5", "-1.5", varDouble},
      {"BCD", "12.34565", "12.3457", varDouble},  // four decimals, rounded half away from zero
      {"BCD", "922337203685477.5807", "922337203685477.5807", varDouble},
      {"D", "2024-03-07", "2024-03-07", varDateTime},
      {"D", "0001-01-01", "0001-01-01", varDateTime},
      {"D", "9999-12-31", "9999-12-31", varDateTime},
      {"T", "13:45:10", "13:45:10", varDateTime},
      {"DT", "2024-03-07 13:45:10", "2024-03-07 13:45:10", varDateTime},
      {"DT", "2024-03-07", "2024-03-07", varDateTime},
      {"BY", "ab", std::string("ab\0", 3), varString},
      {"M", "a longer memo text", "a longer memo text", varString},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.input);
    auto ds = MakeAllTypes();
    ds->Open();
    TField& f = ds->FieldByName(c.field);
    EXPECT_TRUE(f.IsNull());
    ds->Edit();
    f.SetAsString(c.input);
    EXPECT_EQ(f.AsString(), c.text);  // before posting, from the edit buffer
    ds->Post();
    EXPECT_EQ(f.AsString(), c.text);  // after the round trip through storage
    std::string into = "an earlier value, longer than any of the texts";
    f.AsStringInto(into);  // the same text into storage the caller keeps
    EXPECT_EQ(into, c.text);
    EXPECT_FALSE(f.IsNull());
    EXPECT_EQ(f.AsVariant().Type(), c.type);
    ds->Edit();
    f.SetAsString("");  // empty text clears (a string field holds the empty string)
    EXPECT_EQ(f.AsString(), "");
    // Memo and bytes fields also become null on empty text, because only ftString is excluded.
    if (f.DataType() != ftString) {
      EXPECT_TRUE(f.IsNull());
      EXPECT_TRUE(f.AsVariant().IsNull());
    }
    // Cancel discards the clearing, although the set is rebuilt for the next case anyway.
    ds->Cancel();
  }
}

// Text that does not parse is refused with the value quoted; a number beyond the type's range is
// refused with the allowed range, which is 16-bit signed for SI, 16-bit unsigned for W and 32-bit
// signed for I. A refused value is never written, so each field stays null, and the cases can
// share one edit.
TEST(Fields, ValuesAFieldCannotHoldAreRefusedNamingFieldAndValue) {
  struct Case { const char* field; const char* input; const char* message; };
  const Case cases[] = {
      {"I", "abc", "'abc' is not a valid value for field 'I'"},
      {"I", "1.5", "'1.5' is not a valid value for field 'I'"},
      {"SI", "70000", "70000 is out of range for field 'SI' (allowed -32768 to 32767)"},
      {"W", "-1", "-1 is out of range for field 'W' (allowed 0 to 65535)"},
      {"I", "3000000000", "3000000000 is out of range for field 'I' (allowed -2147483648 to 2147483647)"},
      {"F", "1.2.3", "'1.2.3' is not a valid value for field 'F'"},
      {"F", "nan", "'nan' is not a valid value for field 'F'"},
      {"B", "maybe", "'maybe' is not a valid value for field 'B'"},
      {"BCD", "1x", "'1x' is not a valid value for field 'BCD'"},
      {"D", "2024-02-30", "'2024-02-30' is not a valid value for field 'D'"},
      {"T", "25:00", "'25:00' is not a valid value for field 'T'"},
  };
  auto ds = MakeAllTypes();
  ds->Open();
  ds->Edit();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.input);
    TField& f = ds->FieldByName(c.field);
    try {
      f.SetAsString(c.input);
      ADD_FAILURE() << "accepted";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(f.IsNull());
  }
  // Typed setters and variants are checked the same way.
  EXPECT_THROW(ds->FieldByName("SI").SetAsLargeInt(40000), EDatabaseError);
  EXPECT_THROW(ds->FieldByName("I").SetValue(TVariant("x")), EDatabaseError);
  // The boolean field has no conversion from a date-time value, so it throws.
  EXPECT_THROW(ds->FieldByName("B").SetAsDateTime(1.0), EDatabaseError);  // no such conversion
  // A float variant into an integer field is rounded: 12.6 becomes 13.
  ds->FieldByName("I").SetValue(TVariant(12.6));
  EXPECT_EQ(ds->FieldByName("I").AsInteger(), 13);
  ds->Cancel();
}

// DisplayFormat shapes DisplayText only; Text and AsString keep every digit. A null value displays
// as empty. A currency field without a format shows two decimals, and OnGetText, when set,
// supplies the display text instead of the format.
TEST(Fields, DisplayFormatShapesDisplayTextOnly) {
  auto ds = MakeAllTypes();
  ds->Open();
  auto& f = static_cast<TFloatField&>(ds->FieldByName("F"));
  f.SetDisplayFormat("0.00");
  EXPECT_EQ(f.DisplayText(), "");
  ds->Edit();
  f.SetAsFloat(3.14159);
  EXPECT_EQ(f.DisplayText(), "3.14");
  EXPECT_EQ(f.Text(), "3.14159");
  EXPECT_EQ(f.AsString(), "3.14159");
  EXPECT_EQ(ds->FieldByName("C").DisplayText(), "");
  ds->FieldByName("C").SetAsFloat(2);
  EXPECT_EQ(ds->FieldByName("C").DisplayText(), "2.00");  // currency shows two decimals
  f.OnGetText = [](TField& field, std::string& text, bool display) {
    text = display ? "[" + field.AsString() + "]" : field.AsString();
  };
  EXPECT_EQ(f.DisplayText(), "[3.14159]");
  ds->Cancel();
}

// In these patterns 0 forces a digit, # shows one only if needed, a comma groups thousands, quoted
// text is copied, semicolons separate positive, negative and zero sections, and E+00 or E-00 gives
// scientific form. Worked examples: 2.5 with "0" rounds away from zero to "3"; 12345 is 1.2345E+04
// and three decimals give "1.235E+04"; the empty pattern gives the plain shortest form.
TEST(Fields, FormatFloatPatterns) {
  struct Case { const char* pattern; double value; const char* text; };
  const Case cases[] = {
      {"0.00", 2.5, "2.50"},
      {"0.00", 2.345, "2.35"},
      {"0.00", -0.001, "0.00"},  // no sign on a value shown as zero
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"#,##0.00", 1234.5, "1,234.50"},
      {"#,##0.00", -1234567.891, "-1,234,567.89"},
      {"#.##", 0.5, ".5"},
      {"0.0#", 1.25, "1.25"},
      {"0.0#", 1.2, "1.2"},
      {"000", 7, "007"},
      {"$#,##0", 1234567, "$1,234,567"},
      {"0.00 'rub'", 10, "10.00 rub"},
      {"0.00;(0.00)", -2.5, "(2.50)"},
      {"0.00;(0.00);'-'", 0, "-"},
      {"0.000E+00", 12345, "1.235E+04"},
      {"0.0E-00", 0.00012, "1.2E-04"},
      {"", 0.1, "0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FormatFloat(c.pattern, c.value), c.text);
  }
}

// With TranslateOn, the counters record each conversion call. TranslateString("x", true) gives
// "<x>", so "abcdef" becomes "<abcdef>" and is cut to five bytes, storing "<abcd". Each read
// converts back once, whether through AsString or AsStringInto, giving "abcd"; with
// transliteration off the stored bytes show unconverted.
TEST(Fields, TransliterationGoesThroughTranslateAndCutsAfterConversion) {
  auto ds = MakeAllTypes();
  ds->TranslateOn = true;
  ds->Open();
  TField& s = ds->FieldByName("S");
  s.SetTransliterate(true);
  ds->Edit();
  s.SetAsString("abcdef");
  EXPECT_EQ(ds->TranslateToOem, 1);
  ds->Post();
  EXPECT_EQ(ds->Rows[0].Values[0].AsString(), "<abcd");  // converted whole, then cut to 5 bytes
  const int reads = ds->TranslateFromOem;
  EXPECT_EQ(s.AsString(), "abcd");
  EXPECT_EQ(ds->TranslateFromOem, reads + 1);
  std::string into = "stale";
  s.AsStringInto(into);
  EXPECT_EQ(into, "abcd");
  EXPECT_EQ(ds->TranslateFromOem, reads + 2);
  s.SetTransliterate(false);
  EXPECT_EQ(s.AsString(), "<abcd");
  EXPECT_EQ(ds->TranslateString("x", true), "<x>");
}

// A date field's native form is an int32 day number: the whole days of the TDateTime plus
// DATETIME_DAYNUMBER_DELTA, with the time of day dropped. Passing false to GetData returns the
// TDateTime double instead. A time field's native form is milliseconds since midnight: 06:00 is
// 21,600,000, or 0.25 of a day.
TEST(Fields, DatesTravelAsDayNumbersInNativeForm) {
  auto ds = MakeAllTypes();
  ds->Open();
  ds->Edit();
  const TDateTime march7 = *TryEncodeDate(2024, 3, 7);
  TField& d = ds->FieldByName("D");
  d.SetAsDateTime(march7 + 0.75);  // the time of day is dropped by a date field
  int32_t native = 0;
  ASSERT_TRUE(d.GetData(&native));
  EXPECT_EQ(native, static_cast<int32_t>(march7) + DATETIME_DAYNUMBER_DELTA);
  double asDateTime = 0;
  ASSERT_TRUE(d.GetData(&asDateTime, false));
  EXPECT_EQ(asDateTime, march7);
  TField& t = ds->FieldByName("T");
  t.SetAsString("06:00");
  ASSERT_TRUE(t.GetData(&native));
  EXPECT_EQ(native, 6 * 3600 * 1000);
  EXPECT_DOUBLE_EQ(t.AsDateTime(), 0.25);
  // Before 1899-12-30 too.
  d.SetAsString("1812-09-07");
  EXPECT_EQ(d.AsString(), "1812-09-07");
  ds->Cancel();
}

// OnValidate sees the new value through the field before it is kept. Its throw on -5 leaves 5 in
// place, and OnChange counts only the accepted assignment.
TEST(Fields, OnValidateSeesTheNewValueAndCanRefuseIt) {
  auto ds = MakeAllTypes();
  TField* seenField = nullptr;
  ds->Open();
  TField& i = ds->FieldByName("I");
  int changes = 0;
  i.OnValidate = [&](TField& f) {
    seenField = &f;
    if (f.AsInteger() < 0) DatabaseError("negative " + f.AsString());
  };
  i.OnChange = [&](TField&) { ++changes; };
  ds->Edit();
  i.SetAsInteger(5);
  EXPECT_EQ(seenField, &i);
  try {
    i.SetAsInteger(-5);
    FAIL() << "accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "negative -5");
  }
  EXPECT_EQ(i.AsInteger(), 5);
  EXPECT_EQ(changes, 1);
  i.Clear();  // null passes validation as null
  EXPECT_TRUE(i.IsNull());
  ds->Cancel();
}

// Memo and blob values stay pending until Post and are restored by Cancel. A null blob displays
// "(blob)" and a non-null one "(BLOB)". BlobSize counts bytes, including the embedded zero, giving
// 3.
TEST(Fields, BlobFieldsGoThroughStreams) {
  auto ds = MakeAllTypes();
  ds->Open();
  TField& m = ds->FieldByName("M");
  TField& bl = ds->FieldByName("BL");
  EXPECT_TRUE(m.IsBlob());
  EXPECT_EQ(bl.DisplayText(), "(blob)");
  ds->Edit();
  m.SetAsString("first text");
  bl.SetAsString(std::string("\x01\x00\x02", 3));
  EXPECT_EQ(m.AsString(), "first text");  // pending, not yet in the row
  ds->Post();
  EXPECT_EQ(m.AsString(), "first text");
  EXPECT_EQ(m.DisplayText(), "first text");
  EXPECT_EQ(bl.DisplayText(), "(BLOB)");
  EXPECT_EQ(static_cast<TBlobField&>(bl).BlobSize(), 3);
  ds->Edit();
  m.SetAsString("short");
  ds->Cancel();
  EXPECT_EQ(m.AsString(), "first text");
}

// Field numbers start at 1, lookups ignore case and return -1 when a name is missing, and a
// duplicate name in any case is refused with the new spelling. Type numbers outside the known
// range are named ftUnknown, and NewField refuses ftADT.
TEST(FieldDefs, NamesAreUniqueAndFoundWithoutRegardToCase) {
  TFieldDefs defs;
  defs.Add("NAME", ftString, 20, true);
  defs.Add("Tel", ftString, 12);
  EXPECT_EQ(defs.IndexOf("tel"), 1);
  EXPECT_EQ(defs.IndexOf("TEL2"), -1);
  EXPECT_EQ(defs.Find("name").FieldNo(), 1);
  EXPECT_TRUE(defs.Find("name").Required());
  try {
    defs.Add("name", ftInteger);
    FAIL() << "accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Duplicate field name 'name'");
  }
  try {
    defs.Find("x");
    FAIL() << "found";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'x' not found");
  }
  defs.Clear();
  EXPECT_EQ(defs.Count(), 0);
  EXPECT_STREQ(FieldTypeName(ftLargeint), "ftLargeint");
  EXPECT_STREQ(FieldTypeName(static_cast<TFieldType>(200)), "ftUnknown");
  EXPECT_THROW(NewField(ftADT, "X"), EDatabaseError);
}

// At Open a persistent field binds to its column by case-insensitive name, here FieldNo 1, and is
// widened to the column's size of 20. A field whose type differs from its column's, or that has no
// column at all, makes Open fail. The set then stays closed with no live buffers left.
TEST(FieldDefs, PersistentFieldsAreBoundToTheirColumnsAtOpen) {
  auto ds = std::make_unique<TMemDataSet>(std::vector<TColumn>{{"NAME", ftString, 20}, {"QTY", ftInteger}});
  ds->AddRow({"a name of twenty ch", 1});
  // Declared narrower than the column: the field takes the column's size, so values are not cut
  // and the dataset never writes past the field's buffer.
  TField& name = ds->AddField(NewField(ftString, "name", 3));
  ds->Open();
  EXPECT_EQ(name.FieldNo(), 1);
  EXPECT_EQ(name.Size(), 20);
  EXPECT_EQ(name.AsString(), "a name of twenty ch");
  EXPECT_EQ(ds->FieldCount(), 1);  // persistent fields replace the default ones
  EXPECT_THROW(ds->AddField(NewField(ftInteger, "QTY")), EDatabaseError);  // only while closed
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 1);

  ds->AddField(NewField(ftString, "QTY", 5));
  try {
    ds->Open();
    FAIL() << "opened";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Type mismatch for field 'QTY', expecting: ftString actual: ftInteger");
  }
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->LiveBuffers, 0);
  ds->RemoveField(ds->FieldByName("QTY"));
  ds->AddField(NewField(ftInteger, "GHOST"));
  EXPECT_THROW(ds->Open(), EDatabaseError);
  EXPECT_FALSE(ds->Active());
}

}  // namespace
}  // namespace ledra
