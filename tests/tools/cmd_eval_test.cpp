// `ledra eval` and `ledra dump --filter` as a user runs them: a separate process on fixture
// tables, exact output checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/table/ledra_lang.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/process.h"

namespace ledra::test {
namespace {

// Runs the tool as a separate process: the executable path (LEDRA_TOOL if set, else ledra in the
// build directory) is put in front of the arguments, so callers pass only the subcommand and its
// operands.
TProcessResult Tool(std::vector<std::string> args) {
  args.insert(args.begin(), EnvOr("LEDRA_TOOL", LEDRA_BUILD_DIR "/ledra"));
  return RunProcess(args);
}

// Test literals are UTF-8, and this converts them to the given code page so that fixture rows hold
// the table's own bytes, while the expected tool output stays UTF-8.
std::string Cp(int codePage, const std::string& utf8) { return TranslateFromUtf8(codePage, utf8); }

// Each test has its own temporary directory, and the fixture tables are written into it.
class EvalToolTest : public ::testing::Test {
 protected:
  // Code page 866, the second record deleted.
  std::string WritePeople() {
    const std::string path = Dir.File("people.dbf");
    // Only the first row has SAL and BORN values, and the second row carries the deletion mark
    // '*', so none of the outputs below list Удалённая.
    WriteBytes(path, TTableBuilder(0x03)
                         .LangId(DBFLANGID_RUS_866)
                         .Field("NAME", 'C', 20)
                         .Field("AGE", 'N', 3)
                         .Field("SAL", 'N', 8, 2)
                         .Field("BORN", 'D', 8)
                         .Row({Cp(866, "Иванов Иван"), " 45", "  100.50", "19790412"})
                         .Row({Cp(866, "Удалённая"), " 50", "", ""}, '*')
                         .Row({Cp(866, "Петрова Анна"), " 30", "", ""})
                         .Build());
    return path;
  }
  TTempDir Dir;
};

// Empty fields still evaluate. Petrova's blank SAL gives 0 and her blank BORN gives 1899-12-30,
// while AGE / 2 stays an integer, so 45 gives 22 and 30 gives 15.
TEST_F(EvalToolTest, EvalPrintsTheTypeThenOneValuePerRecord) {
  const std::string path = WritePeople();
  const struct {
    const char* Expr;
    const char* Out;
  } cases[] = {
      {"UPPER(NAME)", "string\nИВАНОВ ИВАН\nПЕТРОВА АННА\n"},
      {"NAME = 'Пет*'", "boolean\nfalse\ntrue\n"},
      {"AGE / 2", "integer\n22\n15\n"},
      {"SAL * 2", "float\n201\n0\n"},
      {"BORN", "datetime\n1979-04-12\n1899-12-30\n"},
      {"DTOS(BORN) + '|' + STR(AGE, 4)", "string\n19790412|  45\n18991230|  30\n"},
      {"NAME", "string\nИванов Иван\nПетрова Анна\n"},
  };
  // Every expression runs in a fresh process, and the output is the result type followed by one
  // line per live record.
  for (const auto& c : cases) {
    TProcessResult r = Tool({"eval", path, c.Expr});
    EXPECT_EQ(r.ExitCode, 0) << c.Expr << ": " << r.Err;
    EXPECT_EQ(r.Out, c.Out) << c.Expr;
  }
}

TEST_F(EvalToolTest, DumpWithAFilterWritesOnlyTheRecordsItAccepts) {
  const std::string path = WritePeople();
  // Иванов passes through AGE 45 > 40 and Петрова through the name pattern. CSV rows end in CRLF,
  // and the empty SAL and BORN stay empty.
  TProcessResult r =
      Tool({"dump", path, "--format", "csv", "--filter", "NAME = 'Пет*' OR AGE > 40"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "NAME,AGE,SAL,BORN\r\n"
            "Иванов Иван,45,100.50,1979-04-12\r\n"
            "Петрова Анна,30,,\r\n");
  // When no record matches, the default format still writes an empty JSON array.
  r = Tool({"dump", path, "--filter", "AGE > 99"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "[]\n");
}

TEST_F(EvalToolTest, EvalShowsEveryCharacterOfThe866Table) {
  const std::string path = Dir.File("box.dbf");
  // Box-drawing characters from code page 866 must read back unchanged, and '=' against '╬'
  // matches only the second record.
  WriteBytes(path, TTableBuilder(0x03)
                       .LangId(DBFLANGID_RUS_866)
                       .Field("NAME", 'C', 5)
                       .Row({Cp(866, "║")})
                       .Row({Cp(866, "╬")})
                       .Row({"?"})
                       .Build());
  TProcessResult r = Tool({"eval", path, "NAME"});
  EXPECT_EQ(r.Out, "string\n║\n╬\n?\n") << r.Err;
  r = Tool({"eval", path, "NAME = '╬'"});
  EXPECT_EQ(r.Out, "boolean\nfalse\ntrue\nfalse\n") << r.Err;
}

TEST_F(EvalToolTest, ErrorsPrintTheMessageNamingTheTableAndExit1) {
  const std::string path = WritePeople();
  const struct {
    std::vector<std::string> Args;
    const char* Err;
  } cases[] = {
      {{"eval", path, "(AGE"}, "Unequal brackets\n"},
      {{"eval", path, "NOPE + 1"}, "Unknown function or field \"NOPE\".\n"},
      {{"eval", path, "100 / (AGE - 30)"}, "Division by zero\n"},
      {{"dump", path, "--filter", "AGE +"}, "Missing operand after '+'\n"},
      // Names quoted as they were written, whatever the table's code page.
      {{"eval", path, "Ж + 1"}, "Unknown function or field \"Ж\".\n"},
      {{"eval", path, "NAME = 'Ив' 'ан'"},
       "Missing operator between ''Ив'' and ''ан''\n"},
      {{"dump", path, "--filter", "NAME = 'x中'"},
       "The character '中' (U+4E2D) is not in code page 866\n"},
      {{"dump", path, "--filter", "AGE + 1"},
       "The filter expression must give a logical value\n"},
  };
  // Expression errors exit with 1, and the message is prefixed with the tool name and the table
  // path.
  for (const auto& c : cases) {
    TProcessResult r = Tool(c.Args);
    EXPECT_EQ(r.ExitCode, 1) << c.Args.back();
    // The table the expression was compiled for is named.
    EXPECT_EQ(r.Err, "ledra: " + path + ": " + c.Err) << c.Args.back();
  }
  // An eval with no expression exits with 2, not the 1 used for expression errors.
  TProcessResult r = Tool({"eval", path});
  EXPECT_EQ(r.ExitCode, 2);
}

}  // namespace
}  // namespace ledra::test
