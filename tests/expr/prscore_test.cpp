// The parser: scanning, the sequence check, precedence, overload resolution, folding, flattening,
// evaluation, the error messages and the bounds on hostile texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "tests/expr/expr_test_parser.h"

namespace ledra {
namespace {

using test::TTestParser;

std::string Repeat(const std::string& Piece, int Times) {
  std::string out;
  out.reserve(Piece.size() * static_cast<size_t>(Times));
  for (int i = 0; i < Times; ++i) out += Piece;
  return out;
}

// The message of the EParserException that compiling Expr raises ("" when it compiles).
std::string CompileError(TTestParser& P, const std::string& Expr) {
  try {
    P.Compile(Expr);
  } catch (const EParserException& e) {
    return e.what();
  }
  return "";
}

TEST(Parser, IntegerArithmeticAndPrecedence) {
  TTestParser p;
  const struct {
    const char* Expr;
    int32_t Value;
  } cases[] = {
      {"1 + 2 * 3", 7},
      {"2 * 3 + 1", 8},   // equal precedence groups to the right: 2 * (3 + 1)
      {"10 - 5 - 2", 7},  // 10 - (5 - 2)
      {"8 / 4 / 2", 4},   // 8 / (4 / 2)
      {"(2 * 3) + 1", 7},
      {"((7))", 7},
      {"(1 + 2) * (3 + 4)", 21},
      {"7 / 2", 3},
      {"$ff", 255},
      {"$FFFFFFFF", -1},
      {"\t1\t+\t2 ", 3},  // tabs are skipped like spaces
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.Int(c.Expr), c.Value) << c.Expr;
    EXPECT_EQ(p.ResultType(), etInteger) << c.Expr;
  }
}

TEST(Parser, LogicalPrecedence) {
  TTestParser p;
  // NOT A AND B is (NOT A) AND B.
  p.A = false, p.B = false;
  EXPECT_FALSE(p.Bool("NOT A AND B"));
  // A OR B AND C is A OR (B AND C).
  p.A = true, p.B = false, p.C = false;
  EXPECT_TRUE(p.Bool("A OR B AND C"));
  EXPECT_FALSE(p.Bool("(A OR B) AND C"));
  // X + 1 > Y is (X + 1) > Y.
  p.X = 1, p.Y = 1;
  EXPECT_TRUE(p.Bool("X + 1 > Y"));
  EXPECT_EQ(p.ResultType(), etBoolean);
  // Operator names in any letter case.
  p.A = false, p.B = true;
  EXPECT_TRUE(p.Bool("not A and B"));
  EXPECT_TRUE(p.Bool("A Or B"));
}

TEST(Parser, BracketsAroundOperands) {
  TTestParser p;
  p.X = 4, p.Y = 5;
  EXPECT_EQ(p.Int("((X))"), 4);
  EXPECT_EQ(p.Int("(X) + (Y)"), 9);
  EXPECT_EQ(p.Int("((X) + (Y))"), 9);
}

TEST(Parser, Literals) {
  TTestParser p;
  EXPECT_EQ(p.Float("1.5e3"), 1500.0);
  EXPECT_EQ(p.ResultType(), etFloat);
  EXPECT_EQ(p.Float(".5 + 1.25e-1"), 0.625);
  EXPECT_EQ(p.Text("'abc"), "'abc");  // unterminated: the quote stays in the value
  EXPECT_EQ(p.Text("\"it's\""), "it's");
  EXPECT_EQ(p.Text("''"), "");
  // 1.5E3 is 1.5 followed by the name E3.
  EXPECT_EQ(CompileError(p, "1.5E3"), "Unknown variable 'E3' found.");
  p.OnDemand.insert("E3");
  EXPECT_EQ(CompileError(p, "1.5E3"), "Missing operator between '1.5' and 'E3'");
}

TEST(Parser, LiteralConversionErrors) {
  TTestParser p;
  const struct {
    const char* Expr;
    const char* Message;
  } cases[] = {
      {"2147483648", "'2147483648' is out of the range of a 32-bit integer"},
      {"99999999999999999999999", "'99999999999999999999999' is out of the range of a 32-bit integer"},
      {"1e5", "'1e5' is not a valid integer value"},
      {"$100000000", "'$100000000' is out of the range of a 32-bit integer"},
      {".", "'.' is not a valid floating point value"},
      {"1.5e", "'1.5e' is not a valid floating point value"},
      {"1.0e999", "'1.0e999' is out of the range of a floating point value"},
  };
  for (const auto& c : cases) EXPECT_EQ(CompileError(p, c.Expr), c.Message) << c.Expr;
  EXPECT_EQ(p.Int("2147483647"), INT32_MAX);
  EXPECT_EQ(p.Int("1 - 2147483647 - 1"), 1 - (2147483647 - 1));
}

TEST(Parser, StringConcatenationSharesOneBuffer) {
  TTestParser p;
  EXPECT_EQ(p.Text("'AB' + 'CD' + 'EF'"), "ABCDEF");
  p.NAME = "xyz";
  p.TEL = "123";
  EXPECT_EQ(p.Text("NAME + TEL"), "xyz123");
  EXPECT_EQ(p.ResultType(), etString);
  EXPECT_EQ(p.Text("'<' + NAME + '|' + TEL + '>'"), "<xyz|123>");
  EXPECT_EQ(p.Text("SUBSTR('AB' + NAME, 1, 3)"), "ABx");
  EXPECT_EQ(p.Text("UPPER(NAME) + 'X'"), "XYZX");
  EXPECT_TRUE(p.Bool("UPPER(NAME) + 'X' = 'XYZX'"));
}

TEST(Parser, VariablesAreReadAtEveryEvaluation) {
  TTestParser p;
  p.Compile("NAME + '/' + STR(X)");
  const struct {
    const char* Name;
    int32_t X;
    const char* Expected;
  } rows[] = {
      {"first", 1, "first/1"},
      {"a fairly long name that outgrows the 32-byte buffer", -7,
       "a fairly long name that outgrows the 32-byte buffer/-7"},
      {"", 0, "/0"},  // a shorter text after a long one leaves nothing behind
  };
  for (const auto& r : rows) {
    p.NAME = r.Name;
    p.X = r.X;
    p.Run();
    EXPECT_STREQ(p.ExpResult(), r.Expected);
  }
}

TEST(Parser, StringVariableWithFixedLength) {
  TTestParser p;
  int32_t index = -1;
  ASSERT_TRUE(p.WordsList().Search("NAME", index));
  p.WordsList()[index]->SetFixedLen(3);
  p.NAME = "abcdef";
  EXPECT_EQ(p.Text("NAME + '|'"), "abc|");
}

TEST(Parser, ConstantSubexpressionsAreFoldedOnce) {
  TTestParser p;
  p.Compile("UPPER('abc')");
  p.Run();
  EXPECT_STREQ(p.ExpResult(), "ABC");
  p.Run();
  EXPECT_STREQ(p.ExpResult(), "ABC");
  EXPECT_EQ(p.ResultType(), etString);
  // A folded constant keeps exactly the computed text, quotes included.
  EXPECT_EQ(p.Text("UPPER(\"'x'\") + NAME"), "'X'");
  // Errors of constant parts surface while compiling.
  EXPECT_EQ(CompileError(p, "1 / 0"), "Division by zero");
  EXPECT_EQ(CompileError(p, "X + 1 / 0"), "Division by zero");
}

TEST(Parser, SecondCallAfterAFunctionIsNotUsed) {
  TTestParser p;
  p.NAME = "Ab";
  EXPECT_EQ(p.Text("UPPER(NAME) LOWER(NAME)"), "AB");
}

TEST(Parser, FunctionNamesAndShortNames) {
  TTestParser p;
  p.NAME = "Smith";
  EXPECT_EQ(p.Text("UPPER(NAME)"), "SMITH");
  EXPECT_EQ(p.Text("uppercase(NAME)"), "SMITH");
  EXPECT_EQ(p.Text("SUBS(NAME, 1, 3)"), "Smi");
  EXPECT_EQ(p.Text("Lower(NAME)"), "smith");
}

TEST(Parser, ErrorMessages) {
  TTestParser p;
  const struct {
    const char* Expr;
    const char* Message;
  } cases[] = {
      {"(1 + 2", "Unequal brackets"},
      {"1 + 2)", "Unequal brackets"},
      {"'abc' 'def'", "Missing operator between ''abc'' and ''def''"},
      {"$ff 1", "Missing operator between '255' and '1'"},
      {"X Y", "Missing operator between 'X' and 'Y'"},
      {") + (", "Missing closing bracket"},
      {"X ) + ( Y", "Unequal brackets"},  // the totals match, but ) closes nothing
      {"(1)(2)", "Missing operator between )("},
      {"(1) 2", "Missing operator between ) and constant/variable"},
      {"X (Y)", "Missing operator between constant/variable and ("},
      {"ZZZ + 1", "Unknown variable 'ZZZ' found."},
      {"1 ^ 2", "Unknown variable '^' found."},
      {"'a' UPPER('b')", "Operator/function missing"},
      {"1, 2", "Operator/function missing"},
      {",", "Operator/function missing"},
      {"UPPER()", "Function or operand has too few arguments"},
      {"SUBSTR(NAME, 1)", "Function or operand has too few arguments"},
      {"UPPER(1)", "Argument type mismatch"},
      {"X + 'a'", "Argument type mismatch"},
      {"D = D", "Argument type mismatch"},         // no date comparison
      {"A = B", "Argument type mismatch"},         // no logical comparison
      // An operator without one of its operands; there is no sign either: write 0 - 5.
      {"X >", "Missing operand after '>'"},
      {"X > ()", "Missing operand after '>'"},
      {"> 3", "Missing operand before '>'"},
      {"X = = 1", "Missing operand before '='"},
      {"A AND", "Missing operand after 'AND'"},
      {"NOT", "Missing operand after 'NOT'"},
      {"A NOT", "Missing operand after 'NOT'"},  // not NOT A
      {"-5", "Missing operand before '-'"},
      {"3 * -2", "Missing operand before '-'"},
      {"-BIG", "Missing operand before '-'"},
      {"UPPER(NAME, 1)", "Function or operand has too many arguments"},
      {"STR(1, 2, 3, 4, 5, 6, 7)", "Function or operand has too many arguments"},
      {"DTOS", "No function with this name, remove brackets for variable"},
      {"DTOS + 'x'", "No function with this name, remove brackets for variable"},
      {"STR(1, , 2)", "Missing function argument"},  // not STR(1) with the 2 dropped
      {"UPPER(, NAME)", "Missing function argument"},
      {"SUBSTR(NAME, 1, 2, )", "Missing function argument"},
      {"()", "Empty expression"},
      {"(())", "Empty expression"},
  };
  for (const auto& c : cases) EXPECT_EQ(CompileError(p, c.Expr), c.Message) << c.Expr;
}

TEST(Parser, FailedCompileKeepsThePreviousExpression) {
  TTestParser p;
  p.X = 2;
  p.Compile("X * 10");
  EXPECT_THROW(p.CompileExpression("X +"), EParserException);
  EXPECT_THROW(p.CompileExpression("1 / 0"), EParserException);
  p.Run();
  int32_t value = 0;
  std::memcpy(&value, p.ExpResult(), 4);
  EXPECT_EQ(value, 20);
  EXPECT_EQ(p.ResultType(), etInteger);
  p.ClearExpressions();
  EXPECT_EQ(p.ResultType(), etUnknown);
  EXPECT_FALSE(p.HasExpression());
  p.CompileExpression("");  // nothing to do
  EXPECT_FALSE(p.HasExpression());
}

TEST(Parser, DivisionByZeroLeavesTheParserUsable) {
  TTestParser p;
  p.X = 7, p.Y = 0;
  p.Compile("STR(X / Y) + '!'");
  try {
    p.Run();
    FAIL() << "division by zero went unnoticed";
  } catch (const EParserException& e) {
    EXPECT_STREQ(e.what(), "Division by zero");
  }
  p.Y = 2;
  p.Run();
  EXPECT_STREQ(p.ExpResult(), "3!");
}

TEST(Parser, UnknownNamesGoToTheSubclass) {
  TTestParser p;
  p.OnDemand.insert("QTY");
  EXPECT_EQ(p.Int("QTY * 2"), 154);
  EXPECT_EQ(p.Int("qty + 1"), 78);  // found again in any letter case
}

TEST(Parser, FunctionNameWithoutBracketsMayBeAVariable) {
  // A subclass that knows a variable called DTOS (a table field) gets to define it when DTOS is
  // written without brackets; the function stays first for later calls.
  TTestParser p;
  p.OnDemand.insert("DTOS");
  EXPECT_EQ(p.Int("DTOS + 1"), 78);
  p.D.DateTime = 0.0;
  EXPECT_EQ(p.Text("DTOS(D)"), "18991230");
  EXPECT_EQ(p.Int("DTOS * 2"), 154);
  // The word list stays sorted by name after the exchange.
  const TExpressList& words = p.WordsList();
  for (int32_t k = 1; k < words.Count(); ++k)
    EXPECT_LE(CompareWordNames(words[k - 1]->Name(), words[k]->Name()), 0);
}

TEST(Parser, OverloadOrderInAParsersWordList) {
  TTestParser p;
  const TExpressList& words = p.WordsList();
  auto specs = [&](const char* Name) {
    std::string out;
    int32_t i = -1;
    if (!words.Search(Name, i)) return out;
    for (; i < words.Count() && CompareWordNames(words[i]->Name(), Name) == 0; ++i)
      out += words[i]->TypeSpec() + " ";
    return out;
  };
  EXPECT_EQ(specs("+"), "SS FF FI IF II FL IL LF LL LI ");
  EXPECT_EQ(specs("="), "SS FF FI II IF LL LF LI FL IL ");
  EXPECT_EQ(specs("<>"), "SS FF FI II IF LL LF LI FL IL ");
  EXPECT_EQ(specs("STR"), "FII III LII ");
}

TEST(WordLists, GlobalListsHoldTheVocabulary) {
  EXPECT_EQ(DbfWordsGeneralList().Count(), 104);
  EXPECT_EQ(DbfWordsInsensGeneralList().Count(), 5);
  EXPECT_EQ(DbfWordsSensGeneralList().Count(), 5);
  EXPECT_EQ(DbfWordsInsensNoPartialList().Count(), 1);
  EXPECT_EQ(DbfWordsInsensPartialList().Count(), 1);
  EXPECT_EQ(DbfWordsSensNoPartialList().Count(), 1);
  EXPECT_EQ(DbfWordsSensPartialList().Count(), 1);
  int32_t a = -1, b = -1;
  ASSERT_TRUE(DbfWordsGeneralList().Search("UPPER", a));
  ASSERT_TRUE(DbfWordsGeneralList().Search("UPPERCASE", b));
  EXPECT_EQ(DbfWordsGeneralList()[a], DbfWordsGeneralList()[b]);
  // A parser's list holds references: the count goes up while the parser lives.
  const uint32_t before = DbfWordsGeneralList()[a]->RefCount();
  {
    TTestParser p;
    EXPECT_EQ(DbfWordsGeneralList()[a]->RefCount(), before + 1);
  }
  EXPECT_EQ(DbfWordsGeneralList()[a]->RefCount(), before);
}

// Hostile texts are refused with a message instead of exhausting the stack or the processor.
TEST(ParserBounds, HugeOrDeepTextsAreRefused) {
  TTestParser p;
  const std::string tooLong =
      "Expression too long: more than " + std::to_string(TCustomExpressionParser::MaxExpressionWords) + " words";
  const std::string tooDeep =
      "Expression nested too deeply: more than " + std::to_string(TCustomExpressionParser::MaxExpressionDepth) + " levels";
  EXPECT_EQ(CompileError(p, Repeat("(", 100000) + "1" + Repeat(")", 100000)), tooLong);
  EXPECT_EQ(CompileError(p, "1" + Repeat(" + 1", 1000000)), tooLong);
  EXPECT_EQ(CompileError(p, Repeat("(1 + ", 1500) + "1" + Repeat(")", 1500)), tooDeep);
  EXPECT_EQ(CompileError(p, Repeat("UPPER(", 2000) + "NAME" + Repeat(")", 2000)), tooDeep);
  EXPECT_EQ(CompileError(p, "X" + Repeat(" + X", 1000)), tooDeep);  // 1001 operands
  // The parser is still fine afterwards.
  EXPECT_EQ(p.Int("1 + 1"), 2);
}

// A constant text longer than folding keeps is left to evaluation: compiling stays cheap, the
// value is the same, and the constant parts beside and inside it are still folded and checked.
TEST(ParserBounds, ConstantTextsBeyondTheFoldingLimitAreEvaluated) {
  TTestParser p;
  p.NAME = "n";
  const std::string wide = "STR(1, 65535)";  // 65,534 blanks and a 1: more than folding keeps
  const struct {
    std::string Expr;
    std::string Result;
  } cases[] = {
      {"SUBSTR(" + wide + " + 'x', 65535, 2)", "1x"},
      {"SUBSTR(" + wide + " + " + wide + ", 65534, 4)", " 1  "},
      {"SUBSTR(" + wide + " + UPPER('ab') + NAME, 65535, 9)", "1ABn"},
      {"SUBSTR(" + wide + ", 60000 + 5535, 1) + STR(2)", "12"},
      {"UPPER(SUBSTR(" + wide + " + 'x' + 'yz', 65535, 5))", "1XYZ"},
  };
  for (const auto& c : cases) {
    p.Compile(c.Expr);
    for (int run = 0; run < 2; ++run) {
      p.Run();
      EXPECT_EQ(std::string(p.ExpResult()), c.Result) << c.Expr;
    }
  }
  EXPECT_EQ(CompileError(p, "SUBSTR(" + wide + ", 1, 1 / 0)"), "Division by zero");
  EXPECT_EQ(CompileError(p, wide + " + STR(1 / 0)"), "Division by zero");
}

TEST(ParserBounds, TextsAtTheLimitsCompileAndEvaluate) {
  TTestParser p;
  const int depth = TCustomExpressionParser::MaxExpressionDepth;
  // A chain of operands nests one level per operator.
  p.X = 1;
  EXPECT_EQ(p.Int("X" + Repeat(" + X", depth - 1)), depth);
  EXPECT_EQ(p.Int("1" + Repeat(" + 1", depth - 1)), depth);  // folded to one constant
  p.NAME = "deep";
  EXPECT_EQ(p.Text(Repeat("UPPER(", depth - 1) + "NAME" + Repeat(")", depth - 1)), "DEEP");
  // Brackets enclosing everything cost no depth, only words.
  const int half = (TCustomExpressionParser::MaxExpressionWords - 1) / 2;
  EXPECT_EQ(p.Int(Repeat("(", half) + "X" + Repeat(")", half)), 1);
}

}  // namespace
}  // namespace ledra
