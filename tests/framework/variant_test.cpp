// TVariant: conversions, comparisons, arrays and refused conversions.

#include <gtest/gtest.h>

#include "framework/variant.h"

namespace ledra {
namespace {

TEST(Variant, ConvertsBetweenTheValueKinds) {
  EXPECT_TRUE(TVariant().IsNull());
  EXPECT_TRUE(VarIsNull(TVariant::Null()));
  EXPECT_EQ(TVariant().AsString(), "");

  struct Case { TVariant v; TVarType type; std::string text; };
  // march7 + 0.5 below adds half a day, which the text form then shows as 12:00:00 after the date.
  const TDateTime march7 = *TryEncodeDate(2024, 3, 7);
  const Case cases[] = {
      {true, varBoolean, "True"},
      {-42, varInt64, "-42"},
      {int64_t{9000000000}, varInt64, "9000000000"},
      {0.1, varDouble, "0.1"},
      {1e20, varDouble, "1e+20"},
      {"text", varString, "text"},
      {TVariant::FromDateTime(march7), varDateTime, "2024-03-07"},
      {TVariant::FromDateTime(march7 + 0.5), varDateTime, "2024-03-07 12:00:00"},
  };
  for (const Case& c : cases) {
    // Labels any failure in this loop with the expected text, so the failing row of cases can be
    // identified.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.v.Type(), c.type);
    EXPECT_EQ(c.v.AsString(), c.text);
  }
  // Surrounding spaces are ignored when parsing text, so " 17 " gives 17.
  EXPECT_EQ(TVariant(" 17 ").AsInt64(), 17);
  EXPECT_EQ(TVariant("2.5").AsDouble(), 2.5);
  EXPECT_EQ(TVariant(2.5).AsInt64(), 3);  // rounded half away from zero
  EXPECT_EQ(TVariant(-2.5).AsInteger(), -3);
  EXPECT_TRUE(TVariant("TRUE").AsBoolean());
  EXPECT_FALSE(TVariant(0).AsBoolean());
  EXPECT_EQ(TVariant("2024-03-07").AsDateTime(), march7);
  EXPECT_EQ(TVariant(true).AsDouble(), 1.0);
}

// Each conversion that cannot keep the value throws EVariantError instead of returning a default.
TEST(Variant, RefusesConversionsThatLoseTheValue) {
  EXPECT_THROW(TVariant("abc").AsInt64(), EVariantError);
  EXPECT_THROW(TVariant("abc").AsDouble(), EVariantError);
  EXPECT_THROW(TVariant("maybe").AsBoolean(), EVariantError);
  EXPECT_THROW(TVariant("not a date").AsDateTime(), EVariantError);
  EXPECT_THROW(TVariant().AsInt64(), EVariantError);
  // 5000000000 fits Int64 but not the range AsInteger accepts, so only the narrower conversion is
  // refused.
  EXPECT_THROW(TVariant(int64_t{5000000000}).AsInteger(), EVariantError);
  EXPECT_THROW(TVariant(1e300).AsInt64(), EVariantError);
  EXPECT_THROW(VarArrayOf({1, 2}).AsString(), EVariantError);
  EXPECT_THROW(TVariant(1).ArrayCount(), EVariantError);
  EXPECT_THROW(VarArrayOf({1})[1], EVariantError);
  try {
    TVariant("abc").AsInt64();
  } catch (const EVariantError& e) {
    // The message names both the source and the target kind, in parentheses.
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Int64)");
  }
}

TEST(Variant, ComparesNumbersAcrossKindsAndOrdersNullFirst) {
  EXPECT_EQ(TVariant(3), TVariant(3.0));
  EXPECT_EQ(TVariant(1), TVariant(true));
  // Text that parses as a number compares equal to that number; text that does not never equals
  // it.
  EXPECT_EQ(TVariant("170"), TVariant(170));
  EXPECT_FALSE(TVariant("abc") == TVariant(170));
  EXPECT_FALSE(TVariant("a") == TVariant("A"));
  EXPECT_EQ(TVariant(), TVariant());
  // Null equals only null, never zero, and VarCompare orders it before every number.
  EXPECT_FALSE(TVariant() == TVariant(0));
  EXPECT_EQ(VarCompare(TVariant(), TVariant(-1)), -1);
  EXPECT_EQ(VarCompare(TVariant(2), TVariant(10)), -1);
  EXPECT_EQ(VarCompare(TVariant("2"), TVariant("10")), 1);  // strings compare as text
  // 9007199254740993 and 9007199254740992 lie past 2^53, where both become the same double, so the
  // result 1 shows Int64 values compare as integers.
  EXPECT_EQ(VarCompare(TVariant(int64_t{9007199254740993}), TVariant(int64_t{9007199254740992})), 1);
  EXPECT_EQ(VarArrayOf({1, "x"}), VarArrayOf({1.0, "x"}));
  // Arrays compare element by element, and a prefix orders before the longer array.
  EXPECT_EQ(VarCompare(VarArrayOf({1}), VarArrayOf({1, 2})), -1);
  const TVariant keys = VarArrayOf({20, "name"});
  ASSERT_TRUE(VarIsArray(keys));
  EXPECT_EQ(keys.ArrayCount(), 2u);
  EXPECT_EQ(keys[1].AsString(), "name");
}

}  // namespace
}  // namespace ledra
