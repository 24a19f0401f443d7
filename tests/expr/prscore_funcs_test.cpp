// The vocabulary: arithmetic and its overloads, comparisons, logical operators, string
// comparisons (exact and partial), STR, DTOS, SUBSTR, UPPER and LOWER.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "platform/datetime.h"
#include "tests/expr/expr_test_parser.h"

namespace ledra {
namespace {

using test::TTestParser;

// Compiles and runs Expr, returning the message of an EParserException raised by either step, or
// an empty string when both succeed; any other exception type passes through to the test.
std::string EvalError(TTestParser& P, const std::string& Expr) {
  try {
    P.Compile(Expr);
    P.Run();
  } catch (const EParserException& e) {
    return e.what();
  }
  return "";
}

// Integer division truncates toward zero: with X = -7, X / 2 gives -3 where flooring would give
// -4. A float on either side turns the result into etFloat and keeps the fraction.
TEST(Arithmetic, IntegerDivisionTruncatesAndFloatsDoNot) {
  TTestParser p;
  EXPECT_EQ(p.Int("7 / 2"), 3);
  EXPECT_DOUBLE_EQ(p.Float("7 / 2.0"), 3.5);
  EXPECT_EQ(p.ResultType(), etFloat);
  EXPECT_DOUBLE_EQ(p.Float("7.0 / 2"), 3.5);
  p.X = -7;
  EXPECT_EQ(p.Int("X / 2"), -3);
  EXPECT_EQ(p.Int("X * 2 - 1"), -7 * (2 - 1));
}

// Overflow gives the two's-complement result instead of an error: INT32_MAX + 1 becomes INT32_MIN.
// INT32_MIN / -1 and INT32_MIN * -1 both stay INT32_MIN, and the same holds for 64-bit BIG.
TEST(Arithmetic, IntegerOverflowWraps) {
  TTestParser p;
  p.X = INT32_MAX;
  EXPECT_EQ(p.Int("X + 1"), INT32_MIN);
  p.X = INT32_MIN;
  EXPECT_EQ(p.Int("X - 1"), INT32_MAX);
  p.Y = -1;
  EXPECT_EQ(p.Int("X / Y"), INT32_MIN);  // would trap as machine division
  EXPECT_EQ(p.Int("X * Y"), INT32_MIN);
  p.BIG = INT64_MIN;
  EXPECT_EQ(p.Large("BIG / Y"), INT64_MIN);
  p.BIG = INT64_MAX;
  EXPECT_EQ(p.Large("BIG + 1"), INT64_MIN);
}

// A 32-bit operand mixed with a 64-bit one is widened first, whichever side it stands on, and the
// result type is etLargeInt.
TEST(Arithmetic, SixtyFourBitOperands) {
  TTestParser p;
  p.BIG = int64_t{1} << 40;
  p.X = -1;
  EXPECT_EQ(p.Large("BIG / 2"), int64_t{1} << 39);
  EXPECT_EQ(p.ResultType(), etLargeInt);
  EXPECT_EQ(p.Large("BIG + X"), (int64_t{1} << 40) - 1);  // the 32-bit operand is sign-extended
  EXPECT_EQ(p.Large("X + BIG"), (int64_t{1} << 40) - 1);
  p.BIG = 9007199254740993;  // 2^53 + 1: not a double, but exact in extended precision
  // The comparison keeps BIG exact. Converting 2^53 + 1 to a double would round it to 2^53, which
  // would make = true and > false.
  EXPECT_TRUE(p.Bool("BIG > 9007199254740992.0"));
  EXPECT_TRUE(p.Bool("BIG <> 9007199254740992.0"));  // the <> of signature LF
  EXPECT_FALSE(p.Bool("BIG = 9007199254740992.0"));
}

// A zero divisor raises in integer, 64-bit and float division alike, including 0.0 / 0.0, which
// IEEE arithmetic would otherwise turn into NaN.
TEST(Arithmetic, DivisionByZeroAndOverflowAreErrors) {
  TTestParser p;
  p.X = 5, p.Y = 0, p.F = 0.0;
  EXPECT_EQ(EvalError(p, "X / Y"), "Division by zero");
  EXPECT_EQ(EvalError(p, "BIG / Y"), "Division by zero");
  EXPECT_EQ(EvalError(p, "X / F"), "Division by zero");
  EXPECT_EQ(EvalError(p, "F / F"), "Division by zero");
  p.F = 1e300;
  // 1e300 * 1e300 = 1e600 lies beyond the largest double (about 1.8e308) and raises, while 1e300 +
  // 1e300 = 2e300 is still in range, so F + F yields no error.
  EXPECT_EQ(EvalError(p, "F * F"), "Floating point overflow");
  // The overflow is caught on the intermediate product F * 1.0e300, so the later * 1.0 cannot hide
  // it.
  EXPECT_EQ(EvalError(p, "F * 1.0e300 * 1.0"), "Floating point overflow");
  EXPECT_EQ(EvalError(p, "F + F"), "");
}

// Every pairing of int32, int64 and double operands is tried in both orders, and each comparison
// resolves to a boolean signature.
TEST(Comparisons, NumericSignatures) {
  TTestParser p;
  p.X = 3, p.F = 3.0, p.BIG = 3;
  const struct {
    const char* Expr;
    bool Value;
  } cases[] = {
      {"X = F", true},      {"F = X", true},    {"X < 3.5", true},  {"3.5 > X", true},
      {"BIG = X", true},    {"X <= BIG", true}, {"BIG >= F", true}, {"F <> BIG", false},
      {"BIG < 4", true},    {"X > 2", true},    {"X <> 3", false},  {"X >= 4", false},
      {"2 * X = 6", true},  {"X + 1 > 3", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.Bool(c.Expr), c.Value) << c.Expr;
    EXPECT_EQ(p.ResultType(), etBoolean);
  }
}

TEST(Logical, TruthTables) {
  TTestParser p;
  p.Compile("A AND B");
  TTestParser q;
  q.Compile("A OR B");
  TTestParser r;
  r.Compile("NOT A");
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) {
      p.A = q.A = r.A = a != 0;
      p.B = q.B = b != 0;
      p.Run();
      q.Run();
      r.Run();
      EXPECT_EQ(p.ExpResult()[0], a && b ? 1 : 0);
      EXPECT_EQ(q.ExpResult()[0], a || b ? 1 : 0);
      EXPECT_EQ(r.ExpResult()[0], a ? 0 : 1);
    }
  }
}

TEST(Logical, BothOperandsAreAlwaysEvaluated) {
  // No short cut: an error on the right of a false AND still ends the evaluation.
  TTestParser p;
  p.X = 1, p.Y = 0;
  EXPECT_EQ(EvalError(p, "X > 5 AND X / Y > 0"), "Division by zero");
}

// 'a' < 'B' holds in both modes, while byte order would put 'B' (0x42) before 'a' (0x61). Exact =
// compares the whole text, so 'abc' and 'abc   ' differ even when case is ignored.
TEST(StringComparison, ExactComparisonsUseTheLocaleCollation) {
  TTestParser sensitive(false);
  TTestParser insensitive(true);
  const struct {
    const char* Expr;
    bool Sensitive;
    bool Insensitive;
  } cases[] = {
      {"'abc' = 'abc'", true, true},
      {"'abc' = 'ABC'", false, true},
      {"'abc' = 'abc   '", false, false},  // trailing blanks count
      {"'abc' <> 'abc   '", true, true},
      {"'a' < 'B'", true, true},           // not byte order
      {"'B' > 'a'", true, true},
      {"'abc' < 'ABD'", true, true},
      {"'abc' <= 'abc'", true, true},
      {"'abd' >= 'abc'", true, true},
      {"'' < 'a'", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sensitive.Bool(c.Expr), c.Sensitive) << "case-sensitive " << c.Expr;
    EXPECT_EQ(insensitive.Bool(c.Expr), c.Insensitive) << "case-insensitive " << c.Expr;
  }
}

// SetWorkingCodePage makes comparisons and case folding use code page 1251 for bytes above 0x7F.
TEST(StringComparison, CyrillicInItsCodePage) {
  TTestParser p(false);
  p.SetWorkingCodePage(1251);
  // ё (0xB8) sorts after е (0xE5) although its byte is smaller; Я (0xDF) after а (0xE0) ignoring case.
  EXPECT_TRUE(p.Bool("'\xB8' > '\xE5'"));
  TTestParser q(true);
  q.SetWorkingCodePage(1251);
  EXPECT_TRUE(q.Bool("'\xDF' > '\xE0'"));
  EXPECT_TRUE(q.Bool("'\xE8\xE2\xE0\xED\xEE\xE2' = '\xC8\xC2\xC0\xCD\xCE\xC2'"));  // иванов = ИВАНОВ
}

// In partial mode, only a leading or trailing asterisk acts as a wildcard. The remaining text must
// then match as a prefix, a suffix or a contained part, so a text shorter than that part never
// matches.
TEST(StringComparison, PartialMatch) {
  TTestParser sensitive(false, true);
  TTestParser insensitive(true, true);
  const struct {
    const char* Text;
    const char* Pattern;
    bool Sensitive;
    bool Insensitive;
  } cases[] = {
      {"Smith", "Smi*", true, true},
      {"SMITHSON", "Smi*", false, true},
      {"Smithson", "*son", true, true},
      {"Smith", "*mit*", true, true},
      {"SMITH", "*mit*", false, true},
      {"Smith", "Smith", true, true},    // no asterisk: plain equality
      {"Smith", "Smit", false, false},
      {"Sm", "Smi*", false, false},      // shorter than the pattern's text
      {"on", "*son", false, false},
      {"a*c", "a*c", true, true},        // an asterisk inside is an ordinary character
      {"abc", "a*c", false, false},
      {"abc   ", "abc*", true, true},
      {"abc", "abc   ", false, false},
      {"anything", "*", true, true},     // asterisks only match every text
      {"", "**", true, true},
      {"x", "***", true, true},
      {"", "", true, true},
      {"x", "", false, false},
  };
  for (const auto& c : cases) {
    // NAME keeps only the pointer; the string literals in cases have static storage, so the
    // pointer stays valid for each evaluation.
    sensitive.NAME = insensitive.NAME = c.Text;
    const std::string expr = std::string("NAME = '") + c.Pattern + "'";
    EXPECT_EQ(sensitive.Bool(expr), c.Sensitive) << c.Text << " = " << c.Pattern;
    EXPECT_EQ(insensitive.Bool(expr), c.Insensitive) << c.Text << " = " << c.Pattern << " ignoring case";
  }
}

// Leading and trailing asterisks test containment, with case folding done in 1251.
TEST(StringComparison, PartialContainsIgnoringCaseInCyrillic) {
  TTestParser p(true, true);
  p.SetWorkingCodePage(1251);
  p.NAME = "\xC8\xC2\xC0\xCD\xCE\xC2";  // ИВАНОВ
  EXPECT_TRUE(p.Bool("NAME = '*\xE0\xED\xEE*'"));  // *ано*
  EXPECT_TRUE(p.Bool("NAME = '\xE8\xE2*'"));       // ив*
  EXPECT_FALSE(p.Bool("NAME = '*\xEE\xE2\xE0*'"));  // *ова*
}

// Args supplies the width and decimals. For example, 0.125 with width 5 and 2 decimals rounds to
// 0.13 and is padded on the left to " 0.13". A float text longer than the width keeps its first
// width characters: 1234.5 with width 3 gives "123".
TEST(Str, FloatFormatting) {
  TTestParser p;
  const struct {
    double Value;
    const char* Args;
    const char* Expected;
  } cases[] = {
      {3.14159, ", 8, 2", "    3.14"},
      {1234.5, ", 3", "123"},            // too long: only the first width characters
      {1234.5, "", "1235"},              // default width 18, no padding, no decimals
      {-2.5, ", 6, 1", "  -2.5"},
      {0.125, ", 5, 2", " 0.13"},        // half away from zero
      {2.5, "", "3"},
      {-2.5, "", "-3"},
      {99.96, ", 6, 1", " 100.0"},
      {-0.001, ", 5, 2", " 0.00"},       // no negative zero
      {0.0, ", 4, 2", "0.00"},
      {1e20, "", "100000000000000000"},  // 21 digits cut to 18
      {3.14159, ", 6, 0 - 2", "     3"},  // negative decimals count as 0
      {3.5, ", 0 - 1", ""},               // negative width counts as 0
      {0.1, ", 22, 20", "0.10000000000000000600"},  // 18 significant digits, then zeros
      {std::numeric_limits<double>::infinity(), ", 5", "  INF"},
  };
  for (const auto& c : cases) {
    p.F = c.Value;
    EXPECT_EQ(p.Text(std::string("STR(F") + c.Args + ")"), c.Expected) << c.Value << c.Args;
  }
  EXPECT_EQ(p.Text("STR(3.14159, 8, 2)"), "    3.14");  // folded constant, same formatting
}

// An integer text longer than the width keeps its sign and its lowest digits: 123456 with width 4
// gives "3456", and -123 with width 3 gives "-23". Decimals append zeros after the padded integer,
// so 42 with width 5 and 2 decimals gives "   42.00".
TEST(Str, IntegerFormatting) {
  TTestParser p;
  const struct {
    int32_t Value;
    const char* Args;
    const char* Expected;
  } cases[] = {
      {-42, "", "-42"},  {42, ", 5", "   42"}, {123456, ", 4", "3456"}, {-5, "", "-5"},
      {-5, ", 3", " -5"}, {-123, ", 3", "-23"}, {42, ", 5, 2", "   42.00"}, {42, ", 0", ""},
      {42, ", 0 - 4", ""},  {42, ", 3, 0 - 1", " 42"}, {0, "", "0"}, {INT32_MIN, "", "-2147483648"},
  };
  for (const auto& c : cases) {
    p.X = c.Value;
    EXPECT_EQ(p.Text(std::string("STR(X") + c.Args + ")"), c.Expected) << c.Value << c.Args;
  }
  p.BIG = -1234567890123;
  EXPECT_EQ(p.Text("STR(BIG)"), "-1234567890123");
  // The same cut applies to 64-bit values: the sign is kept and the last seven digits fill the
  // width of 8.
  EXPECT_EQ(p.Text("STR(BIG, 8)"), "-7890123");
}

// X is a variable, so the width check happens at evaluation. 100000 exceeds the 65535 limit in
// either the width or the decimals position.
TEST(Str, HugeWidthIsRefused) {
  TTestParser p;
  p.X = 100000;
  EXPECT_EQ(EvalError(p, "STR(1, X)"), "STR width or decimals above 65535");
  EXPECT_EQ(EvalError(p, "STR(1.5, 5, X)"), "STR width or decimals above 65535");
  EXPECT_EQ(p.Text("STR(1, 300)").size(), 300u);  // a long text grows the result buffer
}

// Day 0 prints as 18991230. The fraction 0.75 is the time of day and is dropped, so 2024-02-29
// keeps its date.
TEST(Dtos, FormatsTheDatePart) {
  TTestParser p;
  p.D.DateTime = 0.0;  // what a blank date field gives
  EXPECT_EQ(p.Text("DTOS(D)"), "18991230");
  p.D.DateTime = *TryEncodeDate(2024, 2, 29) + 0.75;
  EXPECT_EQ(p.Text("DTOS(D)"), "20240229");
  p.D.DateTime = *TryEncodeDate(1, 1, 1);
  EXPECT_EQ(p.Text("DTOS(D)"), "00010101");
  p.D.DateTime = *TryEncodeDate(9999, 12, 31);
  EXPECT_EQ(p.Text("DTOS(D)"), "99991231");
  // Values that are no date at all give blanks rather than garbage.
  for (double bad : {std::nan(""), 1e12, -1e12}) {
    p.D.DateTime = bad;
    // Eight blanks have the length of a YYYYMMDD text, so callers see a fixed-width result.
    EXPECT_EQ(p.Text("DTOS(D)"), "        ") << bad;
  }
}

// Positions start at 1, and the range is clipped to the text: start 0 with length 2 covers
// positions 0 and 1, leaving only "A". The cases near 2147483647 check that start plus length does
// not wrap into a non-empty slice.
TEST(Substr, PartsOfTheText) {
  TTestParser p;
  const struct {
    const char* Args;
    const char* Expected;
  } cases[] = {
      {"'ABCDEF', 2, 3", "BCD"},
      {"'ABC', 2, 10", "BC"},
      {"'ABC', 1, 3", "ABC"},
      {"'ABC', 3, 1", "C"},
      {"'ABC', 4, 1", ""},    // just past the end
      {"'ABC', 9, 2", ""},
      {"'ABC', 0, 2", "A"},   // positions 0 and 1: only 1 exists
      {"'ABC', 0 - 5, 3", ""},
      {"'ABC', 2, 0", ""},
      {"'ABC', 2, 0 - 1", ""},
      {"'', 1, 1", ""},
      {"'ABC', 2147483647, 2147483647", ""},
      {"'ABC', 0 - 2147483647, 2147483647", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(p.Text(std::string("SUBSTR(") + c.Args + ")"), c.Expected) << c.Args;
  p.NAME = "Ivanov";
  // SUBS gives the same result as SUBSTR here.
  EXPECT_EQ(p.Text("SUBS(NAME, 2, 3)"), "van");
}

TEST(CaseMapping, UpperAndLowerInTheWorkingCodePage) {
  TTestParser p;
  p.NAME = "Smith & Co.";
  EXPECT_EQ(p.Text("UPPER(NAME)"), "SMITH & CO.");
  EXPECT_EQ(p.Text("LOWER(NAME)"), "smith & co.");
  // Switching to 1251 changes how bytes above 0x7F are upper- and lower-cased, and
  // LOWER(UPPER(NAME)) returns the original bytes.
  p.SetWorkingCodePage(1251);
  p.NAME = "\xE8\xE2\xE0\xED\xEE\xE2 \xB8";  // иванов ё
  EXPECT_EQ(p.Text("UPPER(NAME)"), "\xC8\xC2\xC0\xCD\xCE\xC2 \xA8");
  EXPECT_EQ(p.Text("LOWER(UPPER(NAME))"), p.NAME);
  // longName must outlive the evaluation because NAME holds only its pointer. The 200-byte text
  // checks that the mapped result comes back whole and is not cut short.
  const std::string longName(200, 'q');
  p.NAME = longName.c_str();
  EXPECT_EQ(p.Text("UPPER(NAME)"), std::string(200, 'Q'));
}

}  // namespace
}  // namespace ledra
