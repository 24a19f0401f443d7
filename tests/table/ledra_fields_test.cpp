// Field definitions: type letters, size rules per level, creation types, copying.
#include "engine/table/ledra_fields.h"

#include <gtest/gtest.h>

#include "engine/table/ledra_dbffile.h"

namespace ledra {
namespace {

// One row of the letter table: the table level, the letter, the size and precision set before the
// letter, and the type, size and precision the definition must end with.
struct TNativeCase {
  TXBaseVersion Level;
  char Letter;
  int Size, Precision;
  TFieldType Type;
  int ExpectSize, ExpectPrecision;
};

// Size and precision are set before the letter because SetNativeFieldType corrects them by the
// letter's rules for the level. For example, 'F' at width 5 with 4 decimals ends with 3 decimals
// (5 - 2), and an 'N' of width 0 is raised to 1. One letter can also give different sizes by
// level: 'M' keeps 4 or 10 at FoxPro but 7 becomes 4, while xBaseIV forces 10.
TEST(FieldDefNative, LetterGivesTypeAndSizeRules) {
  const TNativeCase cases[] = {
      {xBaseIII, 'C', 300, 2, ftString, 255, 0},
      {xFoxPro, 'C', 300, 0, ftString, 300, 0},
      {xBaseIII, 'C', -3, 0, ftString, 0, 0},
      {xBaseIII, 'N', 4, 0, ftSmallint, 4, 0},
      {xBaseIII, 'N', 9, 0, ftInteger, 9, 0},
      {xBaseIII, 'N', 10, 0, ftLargeint, 10, 0},
      {xBaseIII, 'N', 24, 15, ftFloat, 20, 15},
      {xBaseIII, 'F', 5, 4, ftFloat, 5, 3},     // decimals cut to length - 2
      {xBaseIII, 'N', 0, 0, ftSmallint, 1, 0},  // length raised to 1
      {xBaseIII, 'D', 10, 2, ftDate, 8, 0},
      {xBaseIII, 'L', 3, 0, ftBoolean, 1, 0},
      {xBaseIV, 'M', 4, 0, ftMemo, 10, 0},
      {xFoxPro, 'M', 4, 0, ftMemo, 4, 0},
      {xFoxPro, 'M', 10, 0, ftMemo, 10, 0},
      {xFoxPro, 'M', 7, 0, ftMemo, 4, 0},
      {xFoxPro, 'G', 10, 0, ftDBaseOle, 10, 0},
      {xBaseIV, 'B', 8, 0, ftBlob, 10, 0},
      {xFoxPro, 'B', 8, 2, ftFloat, 8, 2},
      {xBaseVII, 'I', 9, 1, ftInteger, 4, 0},
      {xBaseVII, '+', 4, 0, ftAutoInc, 4, 0},
      {xBaseIV, '+', 4, 0, ftAutoInc, 4, 0},  // below level 7 too
      {xFoxPro, '+', 4, 0, ftAutoInc, 4, 0},
      {xBaseVII, '@', 8, 0, ftDateTime, 8, 0},
      {xBaseVII, 'O', 8, 0, ftFloat, 8, 0},
      {xFoxPro, 'T', 8, 0, ftDateTime, 8, 0},
      {xBaseIV, 'T', 8, 0, ftDateTime, 14, 0},
      {xFoxPro, 'Y', 8, 0, ftBCD, 8, 4},
      {xFoxPro, '0', 2, 0, ftBytes, 2, 0},
      {xBaseIII, '\x91', 7, 0, ftString, 7, 0},
      {xBaseIII, 'c', 5, 0, ftString, 5, 0},  // lower case is read as upper case
  };
  // Each case gets a fresh definition set, so the level set for one case cannot leak into the
  // next.
  for (const auto& c : cases) {
    VOvoFieldDefs defs;
    defs.SetDbfVersion(c.Level);
    VOvoFieldDef& d = defs.AddFieldDef();
    d.SetSize(c.Size);
    d.SetPrecision(c.Precision);
    d.SetNativeFieldType(c.Letter);
    SCOPED_TRACE(std::string(1, c.Letter) + " level " + std::to_string(c.Level));
    EXPECT_EQ(d.FieldType(), c.Type);
    EXPECT_EQ(d.Size(), c.ExpectSize);
    EXPECT_EQ(d.Precision(), c.ExpectPrecision);
    // The letter comes back as it was given, except that a lower-case 'c' is stored as 'C'.
    EXPECT_EQ(d.NativeFieldType(), c.Letter == 'c' ? 'C' : c.Letter);
  }
}

// With no level set, 'V' maps to no type, and the letter is not kept either, so NativeFieldType
// reads 0 rather than 'V'.
TEST(FieldDefNative, UnknownLetterHasNoType) {
  VOvoFieldDefs defs;
  VOvoFieldDef& d = defs.AddFieldDef();
  d.SetNativeFieldType('V');
  EXPECT_EQ(d.FieldType(), ftUnknown);
  EXPECT_EQ(d.NativeFieldType(), 0);
}

// The 'Y' mapping follows a process-wide setting in DbfGlobals that is read each time the letter
// is set: off gives ftCurrency, on gives ftBCD. Because the setting is global, the order of these
// calls matters, and the test ends with BCD selected.
TEST(FieldDefNative, CurrencySettingSelectsYType) {
  VOvoFieldDefs defs;
  defs.SetDbfVersion(xFoxPro);
  VOvoFieldDef& d = defs.AddFieldDef();
  DbfGlobals().SetCurrencyAsBCD(false);
  d.SetNativeFieldType('Y');
  EXPECT_EQ(d.FieldType(), ftCurrency);
  DbfGlobals().SetCurrencyAsBCD(true);
  d.SetNativeFieldType('Y');
  EXPECT_EQ(d.FieldType(), ftBCD);
}

// This runs the mapping in reverse: SetFieldType picks a letter and a default size for the level.
// ftInteger becomes 'N' 9 wide at xBaseIV but 'I' 4 wide at xBaseVII. ftDateTime becomes 'D', '@'
// or 'T' depending on the level.
TEST(FieldDefCreate, TypeGivesLetterAndDefaultSize) {
  struct TCase {
    TXBaseVersion Level;
    TFieldType Type;
    char Letter;
    int Size, Precision;
  } cases[] = {
      {xBaseIV, ftString, 'C', 30, 0},   {xBaseIV, ftWideString, 'C', 30, 0},
      {xBaseIV, ftSmallint, 'N', 4, 0},  {xBaseIV, ftWord, 'N', 4, 0},
      {xBaseIV, ftInteger, 'N', 9, 0},   {xBaseVII, ftInteger, 'I', 4, 0},
      {xBaseIV, ftFloat, 'N', 18, 8},    {xBaseIV, ftLargeint, 'N', 18, 0},
      {xBaseIII, ftDateTime, 'D', 8, 0}, {xBaseVII, ftDateTime, '@', 8, 0},
      {xFoxPro, ftDateTime, 'T', 8, 0},  {xBaseIV, ftBoolean, 'L', 1, 0},
      {xBaseIV, ftMemo, 'M', 10, 0},     {xBaseIV, ftBlob, 'B', 10, 0},
      {xBaseIV, ftDBaseOle, 'G', 10, 0}, {xBaseIII, ftAutoInc, '+', 4, 0},
      {xFoxPro, ftCurrency, 'Y', 8, 4},  {xFoxPro, ftBCD, 'Y', 8, 4},
  };
  for (const auto& c : cases) {
    VOvoFieldDefs defs;
    defs.SetDbfVersion(c.Level);
    VOvoFieldDef& d = defs.AddFieldDef();
    d.SetFieldType(c.Type);
    SCOPED_TRACE(std::string(FieldTypeName(c.Type)) + " level " + std::to_string(c.Level));
    EXPECT_EQ(d.NativeFieldType(), c.Letter);
    EXPECT_EQ(d.Size(), c.Size);
    EXPECT_EQ(d.Precision(), c.Precision);
  }
}

// A type with no letter at the level throws EDbfError, and the message gives the field name and
// the type's ordinal. AssignDb reports the name passed to it ("PIC"), not the name set earlier
// ("PRICE").
TEST(FieldDefCreate, UnsupportedTypeNamesFieldAndOrdinal) {
  VOvoFieldDefs defs;
  defs.SetDbfVersion(xBaseIV);
  VOvoFieldDef& d = defs.AddFieldDef();
  d.SetFieldName("PRICE");
  try {
    d.SetFieldType(ftCurrency);  // Y exists only in FoxPro tables
    // This line is reached only if SetFieldType returned without throwing.
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Cannot create field \"PRICE\", VCL field type 7 not supported by DBF.");
  }
  try {
    d.AssignDb("PIC", ftGraphic, 0, 0, false);
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Cannot create field \"PIC\", VCL field type 11 not supported by DBF.");
  }
}

// Assign copies the name, layout, null position, flags and buffer contents. It also records the
// source's index in CopyFrom. The type is derived again from the letter: an 'N' of width 5 at
// xBaseVII comes back as ftInteger.
TEST(FieldDefCopy, AssignCopiesEverythingAndRemembersSource) {
  VOvoFieldDefs src;
  src.SetDbfVersion(xBaseVII);
  // The blank first definition puts `a` at index 1, which is the value CopyFrom must report on the
  // copy.
  src.AddFieldDef();
  VOvoFieldDef& a = src.AddFieldDef();
  a.SetFieldName("QTY");
  a.SetSize(5);
  a.SetPrecision(0);
  a.SetNativeFieldType('N');
  a.SetOffset(11);
  a.SetNullPosition(3);
  a.SetRequired(true);
  // The buffers are allocated before the memcpy calls below, which write 5 bytes, the field's
  // size, into each of them.
  a.AllocBuffers();
  std::memcpy(a.DefaultBuf(), "   42", 5);
  std::memcpy(a.MaxBuf(), "99999", 5);
  a.SetHasDefault(true);
  a.SetHasMax(true);

  VOvoFieldDefs dst;
  dst.SetDbfVersion(xBaseVII);
  VOvoFieldDef& b = dst.AddFieldDef();
  b.Assign(a);
  EXPECT_EQ(b.FieldName(), "QTY");
  EXPECT_EQ(b.FieldType(), ftInteger);
  EXPECT_EQ(b.Size(), 5);
  EXPECT_EQ(b.Offset(), 11);
  EXPECT_EQ(b.NullPosition(), 3);
  EXPECT_TRUE(b.Required());
  EXPECT_EQ(b.CopyFrom(), 1);
  EXPECT_TRUE(b.HasDefault());
  // HasMin stays false because only the default and maximum flags were set on the source.
  EXPECT_FALSE(b.HasMin());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.DefaultBuf()), 5), "   42");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.MaxBuf()), 5), "99999");

  // FreeBuffers both releases the buffer pointer and resets the recorded allocation size to zero.
  b.FreeBuffers();
  EXPECT_EQ(b.DefaultBuf(), nullptr);
  EXPECT_EQ(b.AllocSize(), 0);
}

// In a fresh definition, -1 in CopyFrom and NullPosition means "none". The first definition gets
// index 0, and a set created on its own has no owner.
TEST(FieldDefCopy, NewDefinitionDefaults) {
  VOvoFieldDefs defs;
  VOvoFieldDef& d = defs.AddFieldDef();
  EXPECT_EQ(d.CopyFrom(), -1);
  EXPECT_EQ(d.NullPosition(), -1);
  EXPECT_EQ(d.Precision(), 0);
  EXPECT_EQ(d.DefaultBuf(), nullptr);
  EXPECT_FALSE(d.HasDefault() || d.HasMin() || d.HasMax());
  EXPECT_EQ(d.Index(), 0);
  EXPECT_EQ(defs.GetOwner(), nullptr);
}

}  // namespace
}  // namespace ledra
