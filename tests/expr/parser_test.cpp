// The table-bound parser over real table files: field variables of every type, the three
// character-field modes, code-page translation into the working page, the error messages for
// names that are no usable field, and re-parsing when the options change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/ledra_parser.h"
#include "platform/codepage.h"
#include "tests/table/table_test_util.h"

namespace ledra {
namespace {

using test::TTableBuilder;

std::string Cp(int CodePage, const std::string& Utf8) { return *Utf8ToCodePage(CodePage, Utf8); }

// A table in memory with its records read into buffers.
struct TTable {
  explicit TTable(const TTableBuilder& Builder) : Mem(test::OpenMemoryTable(Builder.Build())) {
    for (int32_t n = 1; n <= Mem.File->RecordCount(); ++n) {
      Records.emplace_back(static_cast<size_t>(Mem.File->RecordSize()));
      Mem.File->ReadRecord(n, Records.back().data());
    }
  }
  VOvoFile* File() { return Mem.File.get(); }
  const uint8_t* Record(size_t n) { return Records[n - 1].data(); }

  test::TMemoryTable Mem;
  std::vector<std::vector<uint8_t>> Records;
};

// Every kind of field; the second record is blank.
TTableBuilder AllTypes() {
  TTableBuilder b(0x03);
  b.Field("NAME", 'C', 20)
      .Field("AGE", 'N', 4)
      .Field("PAY", 'N', 9)
      .Field("BIG", 'N', 15)
      .Field("SAL", 'N', 10, 2)
      .Field("BORN", 'D', 8)
      .Field("OK", 'L', 1)
      .Field("NOTES", 'M', 10);
  b.Row({"Smith", "-5", "123456", "9000000000", "1234.50", "20240115", "T", ""});
  b.Row({"", "", "", "", "", "", "", ""});
  return b;
}

template <class T>
T As(const char* Result) {
  T value;
  std::memcpy(&value, Result, sizeof value);
  return value;
}

TEST(TableParser, FieldsOfEveryTypeReachTheExpression) {
  TTable t(AllTypes());
  VOvoParser p(t.File());
  p.SetStringFieldMode(smAnsiTrim);
  const struct {
    const char* Expr;
    size_t Record;
    TExpressionType Type;
    std::string Text;  // expected text result, or the value printed for numbers
  } cases[] = {
      {"STR(AGE)", 1, etString, "-5"},  // a small integer, sign-extended
      {"STR(AGE, 3)", 1, etString, " -5"},
      {"STR(PAY + 1)", 1, etString, "123457"},
      {"STR(BIG / 2)", 1, etString, "4500000000"},  // 64-bit arithmetic
      {"STR(SAL * 2, 8, 1)", 1, etString, "  2469.0"},
      {"DTOS(BORN)", 1, etString, "20240115"},
      {"UPPER(NAME) + '!'", 1, etString, "SMITH!"},
      {"SUBSTR(NAME, 2, 3)", 1, etString, "mit"},
      // Blank fields: 0, an empty text, false, the zero date.
      {"DTOS(BORN)", 2, etString, "18991230"},
      {"STR(AGE + PAY + BIG)", 2, etString, "0"},
      {"STR(SAL)", 2, etString, "0"},
      {"NAME + '|'", 2, etString, "|"},
  };
  for (const auto& c : cases) {
    p.ParseExpression(c.Expr);
    EXPECT_EQ(p.ResultType(), c.Type) << c.Expr;
    EXPECT_EQ(std::string(p.ExtractFromBuffer(t.Record(c.Record))), c.Text) << c.Expr;
  }
  const struct {
    const char* Expr;
    size_t Record;
    bool Value;
  } logical[] = {
      {"OK", 1, true},
      {"OK", 2, false},
      {"NAME = 'Smith'", 1, true},  // trailing blanks dropped in smAnsiTrim
      {"AGE < 0 AND BIG > PAY", 1, true},
      {"SAL > 1234.4 AND SAL < 1234.6", 1, true},
      {"NOT OK", 2, true},
  };
  for (const auto& c : logical) {
    p.ParseExpression(c.Expr);
    ASSERT_EQ(p.ResultType(), etBoolean) << c.Expr;
    EXPECT_EQ(p.ExtractFromBuffer(t.Record(c.Record))[0] != 0, c.Value) << c.Expr;
  }
  p.ParseExpression("AGE");
  EXPECT_EQ(As<int32_t>(p.ExtractFromBuffer(t.Record(1))), -5);
  EXPECT_EQ(p.ResultLen(), 4);
  p.ParseExpression("BIG");
  EXPECT_EQ(p.ResultType(), etLargeInt);
  EXPECT_EQ(As<int64_t>(p.ExtractFromBuffer(t.Record(1))), 9000000000LL);
  EXPECT_EQ(p.ResultLen(), -1);
}

// A 64-bit integer field wide enough for numbers no int64 holds: values in range stay exact,
// one beyond the range reads as its double (as the same number in a float field would), and a
// result that is itself an int64 gets the nearest int64 rather than 0.
TEST(TableParser, WideIntegerFieldsBeyondSixtyFourBits) {
  TTableBuilder b(0x03);
  // M is wide too, but in range on every record: it stays exact beside N beyond the range.
  b.Field("N", 'N', 20).Field("F", 'N', 22, 1).Field("M", 'N', 19).Field("NAME", 'C', 5);
  const struct {
    const char* Stored;
    bool Beyond;
  } rows[] = {
      {"9223372036854775807", false},    // the largest int64, 19 digits
      {"-9223372036854775808", false},   // the smallest
      {"-922337203685477580", false},    // a double would make it ...632
      {"9223372036854775808", true},     // one past the range
      {"-9223372036854775809", true},
      {"99999999999999999999", true},
  };
  for (const auto& r : rows) b.Row({r.Stored, std::string(r.Stored) + ".0", "-922337203685477580", "x"});
  TTable t(b);
  VOvoParser p(t.File());
  p.SetStringFieldMode(smAnsiTrim);
  VOvoParser floats(t.File());  // the same numbers in a float field
  floats.SetStringFieldMode(smAnsiTrim);
  for (size_t n = 1; n <= std::size(rows); ++n) {
    const auto& r = rows[n - 1];
    p.ParseExpression("STR(N, 20) + STR(M, 19) + NAME");
    floats.ParseExpression("STR(F, 20) + STR(M, 19) + NAME");
    const std::string text = p.ExtractFromBuffer(t.Record(n));
    if (r.Beyond)
      EXPECT_EQ(text, floats.ExtractFromBuffer(t.Record(n))) << r.Stored;
    else
      EXPECT_EQ(text, std::string(20 - std::strlen(r.Stored), ' ') + r.Stored +
                          "-922337203685477580x") << r.Stored;
    p.ParseExpression("N > 1.0e19 OR N < 0 - 9.0e18");
    floats.ParseExpression("F > 1.0e19 OR F < 0 - 9.0e18");
    EXPECT_EQ(p.ExtractFromBuffer(t.Record(n))[0], floats.ExtractFromBuffer(t.Record(n))[0]) << r.Stored;
    // Switching options keeps the float form in step.
    p.SetCaseInsensitive(false);
    p.SetStringFieldMode(smAnsi);
    p.ParseExpression("N > 1.0e19 OR NAME = 'x    '");
    EXPECT_NE(p.ExtractFromBuffer(t.Record(n))[0], 0) << r.Stored;
    p.SetCaseInsensitive(true);
    p.SetStringFieldMode(smAnsiTrim);
    p.ParseExpression("N");
    const int64_t nearest = r.Stored[0] == '-' ? INT64_MIN : INT64_MAX;
    const int64_t value = As<int64_t>(p.ExtractFromBuffer(t.Record(n)));
    if (r.Beyond) EXPECT_EQ(value, nearest) << r.Stored;
    else EXPECT_EQ(std::to_string(value), r.Stored);
  }
  // In range, the float form is not used: a record beyond, then one in range, evaluate exactly.
  p.ParseExpression("STR(N, 20)");
  p.ExtractFromBuffer(t.Record(6));
  EXPECT_EQ(std::string(p.ExtractFromBuffer(t.Record(3))), " -922337203685477580");
}

TEST(TableParser, OneFieldVariablePerFieldWhateverTheCase) {
  TTable t(AllTypes());
  VOvoParser p(t.File());
  p.ParseExpression("name + NAME + Name");
  EXPECT_EQ(p.FieldVarCount(), 1);
  EXPECT_EQ(p.CurrentExpression(), "name + NAME + Name");
  p.ParseExpression("AGE");  // clearing released the previous variables and their words
  EXPECT_EQ(p.FieldVarCount(), 1);
  EXPECT_EQ(p.FieldVar(0).FieldName(), "AGE");
}

TEST(TableParser, CharacterFieldModes) {
  TTable t(AllTypes());
  const uint8_t* rec = t.Record(1);
  const VOvoFieldDef& name = *t.File()->GetFieldInfo("NAME");
  VOvoParser p(t.File());

  // A single field name is not compiled: its value is the result.
  p.ParseExpression("NAME");
  EXPECT_FALSE(p.IsExpression());
  EXPECT_EQ(p.ResultType(), etString);
  EXPECT_EQ(p.ResultLen(), 20);
  EXPECT_EQ(p.ExtractFromBuffer(rec), reinterpret_cast<const char*>(rec) + name.Offset());  // smRaw

  p.SetStringFieldMode(smAnsi);
  EXPECT_EQ(p.ResultLen(), 20);
  EXPECT_EQ(std::string(p.ExtractFromBuffer(rec)), "Smith               ");
  p.SetStringFieldMode(smAnsiTrim);
  EXPECT_EQ(p.ResultLen(), -1);
  EXPECT_EQ(std::string(p.ExtractFromBuffer(rec)), "Smith");

  // In smAnsi the field brings its 20 bytes: exact equality fails, a partial pattern matches.
  p.SetStringFieldMode(smAnsi);
  p.ParseExpression("NAME = 'Smith'");
  EXPECT_EQ(p.ExtractFromBuffer(rec)[0], 0);
  p.SetPartialMatch(true);
  p.ParseExpression("NAME = 'Smith*'");
  EXPECT_EQ(p.ExtractFromBuffer(rec)[0], 1);
  p.ParseExpression("NAME + '|' = 'Smith               |'");  // smRaw and smAnsi alike
  EXPECT_EQ(p.ExtractFromBuffer(rec)[0], 1);
  p.SetStringFieldMode(smRaw);
  EXPECT_EQ(p.ExtractFromBuffer(rec)[0], 1);
}

TEST(TableParser, ChangingOptionsReparsesTheSameText) {
  TTable t(AllTypes());
  VOvoParser p(t.File());
  p.SetStringFieldMode(smAnsiTrim);
  p.ParseExpression("NAME = 'SMITH'");
  EXPECT_EQ(p.ExtractFromBuffer(t.Record(1))[0], 1);  // case-insensitive from creation
  p.SetCaseInsensitive(false);
  EXPECT_EQ(p.CurrentExpression(), "NAME = 'SMITH'");
  EXPECT_EQ(p.ExtractFromBuffer(t.Record(1))[0], 0);
  p.SetPartialMatch(true);
  p.ParseExpression("NAME = 'Sm*'");
  EXPECT_EQ(p.ExtractFromBuffer(t.Record(1))[0], 1);
  p.SetPartialMatch(false);  // the * is now an ordinary character
  EXPECT_EQ(p.ExtractFromBuffer(t.Record(1))[0], 0);
}

// The message of the error parsing Expr raises, prefixed with its class.
std::string ParseError(VOvoParser& P, const std::string& Expr) {
  try {
    P.ParseExpression(Expr);
  } catch (const EDbfError& e) {
    return std::string("EDbfError: ") + e.what();
  } catch (const EParserException& e) {
    return std::string("EParserException: ") + e.what();
  }
  return "";
}

TEST(TableParser, NamesThatAreNoUsableFieldAndOtherErrors) {
  TTable t(AllTypes());
  VOvoParser p(t.File());
  const struct {
    const char* Expr;
    const char* Error;
  } cases[] = {
      {"NAMES = 'x'", "EDbfError: Unknown function or field \"NAMES\"."},
      {"NOTES", "EDbfError: Field \"NOTES\" is an invalid field type to base index on."},
      {"UPPER(NOTES)", "EDbfError: Field \"NOTES\" is an invalid field type to base index on."},
      // A function written without brackets, and an operator whose operands fit no overload.
      {"DTOS", "EParserException: The arguments of 'DTOS' fit none of its forms"},
      {"BORN = BORN", "EParserException: The arguments of '=' fit none of its forms"},
      {"NAME + AGE", "EParserException: The arguments of '+' fit none of its forms"},
      {"NAME AGE", "EParserException: Missing operator between 'NAME' and 'AGE'"},
      {"AGE > 99999999999",
       "EParserException: '99999999999' is out of the range of a 32-bit integer"},
      {"()", "EParserException: Empty expression"},
      {"SUBSTR(NAME, 1)", "EParserException: Function or operand has too few arguments"},
      {"1 / 0 = AGE", "EParserException: Division by zero"},
  };
  for (const auto& c : cases) {
    p.ParseExpression("AGE > 1");  // something compiled before each failure
    EXPECT_EQ(ParseError(p, c.Expr), c.Error) << c.Expr;
    EXPECT_EQ(p.CurrentExpression(), "") << c.Expr;
    EXPECT_EQ(p.ResultType(), etUnknown) << c.Expr;
    EXPECT_EQ(p.ExtractFromBuffer(t.Record(1)), nullptr) << c.Expr;
  }
  // Division by zero while evaluating leaves the parser usable.
  p.ParseExpression("PAY / (AGE + 5) > 0");
  EXPECT_THROW(p.ExtractFromBuffer(t.Record(1)), EParserException);
  EXPECT_EQ(p.ExtractFromBuffer(t.Record(2))[0], 0);
}

TEST(TableParser, AFieldNamedLikeAFunction) {
  TTableBuilder b(0x03);
  b.Field("UPPER", 'C', 5).Field("DTOS", 'C', 5).Row({"abc", "xyz"});
  TTable t(b);
  VOvoParser p(t.File());
  p.SetStringFieldMode(smAnsiTrim);
  p.ParseExpression("UPPER");  // the whole text is the field
  EXPECT_EQ(std::string(p.ExtractFromBuffer(t.Record(1))), "abc");
  p.ParseExpression("UPPER(UPPERCASE('q'))");  // inside an expression UPPER is the function
  EXPECT_EQ(std::string(p.ExtractFromBuffer(t.Record(1))), "Q");
  p.ParseExpression("DTOS + '!'");  // a function name without brackets falls back to the field
  EXPECT_EQ(std::string(p.ExtractFromBuffer(t.Record(1))), "xyz!");
  p.ParseExpression("DTOS + DTOS");
  EXPECT_EQ(std::string(p.ExtractFromBuffer(t.Record(1))), "xyzxyz");
}

TEST(TableParser, CharacterFieldsWorkInTheTablesOwnCodePage) {
  // An 866 table works in 866: the field's characters reach the expression unchanged, the
  // box-drawing ones no Windows page holds included, and text operations use 866.
  TTableBuilder b(0x03);
  b.LangId(38).Field("NAME", 'C', 12).Row({Cp(866, "Иванов")}).Row({Cp(866, "║")});
  TTable t(b);
  VOvoParser p(t.File());
  EXPECT_EQ(p.WorkingCodePage(), 866);
  p.SetStringFieldMode(smAnsiTrim);
  p.ParseExpression("NAME");
  EXPECT_EQ(std::string(p.ExtractFromBuffer(t.Record(1))), Cp(866, "Иванов"));
  EXPECT_EQ(std::string(p.ExtractFromBuffer(t.Record(2))), Cp(866, "║"));
  p.ParseExpression(p.TextFromUtf8("UPPER(NAME) = 'ИВАНОВ'"));
  p.SetCaseInsensitive(false);
  EXPECT_EQ(p.ExtractFromBuffer(t.Record(1))[0], 1);
  p.SetStringFieldMode(smRaw);  // raw: the 866 bytes themselves
  p.ParseExpression("NAME");
  EXPECT_EQ(std::string(p.ExtractFromBuffer(t.Record(1)), 12), Cp(866, "Иванов") + "      ");
}

}  // namespace
}  // namespace ledra
