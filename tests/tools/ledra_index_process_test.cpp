// The tool's index commands as a user runs them: tags made with `ledra index create`, kept
// current by `ledra append`, verified by `ledra check`, rebuilt by `ledra reindex`; damaged pages
// and a writer killed mid-run found and repaired; a distinct tag refusing a duplicate whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/host.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/process.h"
#include "tests/support/tool_run.h"

namespace ledra::test {
namespace {

// rows CODE,NAME,NUM numbered from first; NAME runs backwards so the tags' orders differ.
std::string Rows(int first, int count) {
  std::string csv = "code,name,num\n";
  for (int i = first; i < first + count; ++i)
    csv += "C" + std::to_string(i) + ",name" + std::to_string(100000 - i) + "," +
           std::to_string(i % 97) + "\n";
  return csv;
}

// A level 4 table with 300 records and a production MDX of three tags (CODE distinct), and an
// NDX on NAME.
void MakeIndexedTable(const TTempDir& dir) {
  ASSERT_EQ(Tool({"create", "t.dbf", "--level", "4", "--codepage", "866", "CODE:C:8",
                  "NAME:C:20", "NUM:N:5"},
                 dir.Path())
                .ExitCode,
            0);
  WriteText(dir.File("a.csv"), Rows(1, 300));
  ASSERT_EQ(Tool({"append", "t.dbf", "a.csv"}, dir.Path()).ExitCode, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"CODE", "CODE", "--distinct"},
        std::vector<std::string>{"NAME", "UPPER(NAME)"},
        std::vector<std::string>{"NUM", "NUM", "--descending"},
        std::vector<std::string>{"BYNAME", "NAME", "--file", "by.ndx"}}) {
    std::vector<std::string> cmd = {"index", "create", "t.dbf"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    const TProcessResult r = Tool(cmd, dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
  }
}

TEST(IndexCommands, CreatedTagsStayExactThroughAppendAndShowInInfo) {
  TTempDir dir;
  MakeIndexedTable(dir);
  EXPECT_EQ(ReadBytes(dir.File("t.dbf"))[28], 1);  // the production index is flagged

  TProcessResult r = Tool({"check", "t.dbf", "by.ndx"}, dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find(dir.File("t.mdx") + ": tags CODE, NAME, NUM: sound (300 records)"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find(dir.File("by.ndx") + ": tags by.ndx: sound"), std::string::npos) << r.Out;

  // The production index is kept current by append of itself, the NDX when it is named.
  WriteText(dir.File("b.csv"), Rows(301, 700));
  r = Tool({"append", "t.dbf", "b.csv", "--index", "by.ndx"}, dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  WriteText(dir.File("c.csv"), Rows(1001, 50));
  r = Tool({"append", "t.dbf", "c.csv", "--shared"}, dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  r = Tool({"check", "t.dbf"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("sound (1050 records)"), std::string::npos) << r.Out;
  // The NDX was not named for the last append: it misses those 50 records, and says so.
  r = Tool({"check", "t.dbf", "by.ndx"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find(dir.File("by.ndx") + ": tag by.ndx: record 1001 has 0 entries instead of 1\n"),
            std::string::npos)
      << r.Err;
  // A long report is cut after twenty problems of a file.
  EXPECT_NE(r.Err.find(dir.File("by.ndx") + ": 30 more problems\n"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find("t.mdx"), std::string::npos) << r.Err;

  r = Tool({"info", "t.dbf"}, dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("Tags:\n  CODE  CODE         C   8  distinct\n"
                       "  NAME  UPPER(NAME)  C  20\n  NUM   NUM          N  12  descending\n"),
            std::string::npos)
      << r.Out;
  r = Tool({"info", "t.dbf", "--json"}, dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("{\"name\": \"CODE\", \"expression\": \"CODE\", \"key_type\": \"C\", "
                       "\"key_length\": 8, \"unique\": false, \"distinct\": true, "
                       "\"descending\": false}"),
            std::string::npos)
      << r.Out;
}

TEST(IndexCommands, RefusesBadFormsAndExistingTags) {
  TTempDir dir;
  MakeIndexedTable(dir);
  struct {
    std::vector<std::string> Args;
    int Exit;
    const char* Message;
  } const cases[] = {
      {{"index", "create", "t.dbf", "CODE", "NAME"}, 1, "tag CODE exists already"},
      {{"index", "create", "t.dbf", "X", "NAME", "--unique", "--distinct"}, 2, "exclude each other"},
      {{"index", "create", "t.dbf", "X", "NAME", "--file", "x.idx"}, 2, ".ndx or .mdx"},
      {{"index", "create", "t.dbf", "X", "NAME", "--file", "by.ndx"}, 1, "exists already"},
      {{"index", "create", "t.dbf", "X", "NOSUCH"}, 1, "NOSUCH"},
      {{"index", "drop", "t.dbf", "X", "NAME"}, 2, "unknown index command"},
      {{"reindex", "t.dbf", "none.ndx"}, 1, "no such index file"},
  };
  const TBytes mdx = ReadBytes(dir.File("t.mdx"));
  for (const auto& c : cases) {
    const TProcessResult r = Tool(c.Args, dir.Path());
    EXPECT_EQ(r.ExitCode, c.Exit) << c.Args[1] << " " << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  }
  EXPECT_EQ(ReadBytes(dir.File("t.mdx")), mdx);
  EXPECT_FALSE(FileExists(dir.File("x.idx")));

  // A production index that is no index file at all: check reports it by name, and the table
  // still opens for reading.
  TBytes junk(3000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 131 + 7);
  WriteBytes(dir.File("t.mdx"), junk);
  TProcessResult r = Tool({"check", "t.dbf"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err.rfind(dir.File("t.mdx") + ": ", 0), 0u) << r.Err;
  r = Tool({"dump", "t.dbf"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
}

// A date expression makes no index: the type message, and no index file or flag left behind,
// neither a new one nor a change to the production index that is there.
TEST(IndexCommands, DateExpressionLeavesNoIndexBehind) {
  TTempDir dir;
  ASSERT_EQ(Tool({"create", "t.dbf", "--level", "4", "NAME:C:10", "BORN:D"}, dir.Path()).ExitCode, 0);
  WriteText(dir.File("a.csv"), "name,born\nann,2001-02-03\n");
  ASSERT_EQ(Tool({"append", "t.dbf", "a.csv"}, dir.Path()).ExitCode, 0);
  const TBytes table = ReadBytes(dir.File("t.dbf"));
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--file", "b.ndx"},
        std::vector<std::string>{"--file", "b.mdx"}}) {
    std::vector<std::string> cmd = {"index", "create", "t.dbf", "B", "BORN"};
    cmd.insert(cmd.end(), extra.begin(), extra.end());
    const TProcessResult r = Tool(cmd, dir.Path());
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "ledra: " + dir.File("t.dbf") +
                         ": Invalid index type: can only be string or float.\n");
  }
  for (const char* name : {"t.mdx", "b.ndx", "b.mdx"}) EXPECT_FALSE(FileExists(dir.File(name))) << name;
  EXPECT_EQ(ReadBytes(dir.File("t.dbf")), table);
  ASSERT_EQ(Tool({"index", "create", "t.dbf", "NAME", "NAME"}, dir.Path()).ExitCode, 0);
  const TBytes mdx = ReadBytes(dir.File("t.mdx"));
  const TProcessResult r = Tool({"index", "create", "t.dbf", "B", "BORN"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(ReadBytes(dir.File("t.mdx")), mdx);
}

// Damage on a page of the first tag (its root is block 6): check names file, tag and page, and
// reindex repairs it.
TEST(IndexCommands, CheckNamesADamagedPageAndReindexRepairsIt) {
  struct {
    const char* What;
    size_t Offset;  // into the root page of tag CODE
    uint8_t Value;
  } const damages[] = {
      {"a key changed", 8 + 4 + 1, 'Z'},
      {"an entry count beyond the page", 0, 0xF0},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.What);
    TTempDir dir;
    MakeIndexedTable(dir);
    TBytes mdx = ReadBytes(dir.File("t.mdx"));
    const size_t root = LoadLE32(&mdx[4 * 512]);  // the tag header's root block
    ASSERT_LT(root * 512 + 1024, mdx.size() + 1);
    mdx[root * 512 + d.Offset] = d.Value;
    WriteBytes(dir.File("t.mdx"), mdx);

    TProcessResult r = Tool({"check", "t.dbf"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find(dir.File("t.mdx") + ": tag CODE: page "), std::string::npos) << r.Err;
    r = Tool({"reindex", "t.dbf"}, dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("tags CODE, NAME, NUM rebuilt (300 records)"), std::string::npos);
    r = Tool({"check", "t.dbf"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
  }
}

TEST(IndexCommands, DistinctTagRefusesADuplicateAndAppendLeavesEverythingAsItWas) {
  TTempDir dir;
  MakeIndexedTable(dir);
  const TBytes table = ReadBytes(dir.File("t.dbf"));
  // Two good rows, then one whose CODE record 7 holds.
  WriteText(dir.File("dup.csv"), "code,name,num\nN1,new one,1\nN2,new two,2\nC7,again,3\n");
  TProcessResult r = Tool({"append", "t.dbf", "dup.csv", "--index", "by.ndx"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err,
            "\nledra: dup.csv: row 3: Key violation. (Key already present in file).\r\n"
            "Index: CODE\r\nRecord=7 Key='C7'. Nothing was appended.\n");
  EXPECT_EQ(ReadBytes(dir.File("t.dbf")), table);
  // The keys of the two records appended before the refusal are gone from every tag.
  r = Tool({"check", "t.dbf", "by.ndx"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  // And the same rows without the duplicate go in.
  WriteText(dir.File("ok.csv"), "code,name,num\nN1,new one,1\nN2,new two,2\n");
  r = Tool({"append", "t.dbf", "ok.csv", "--index", "by.ndx"}, dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  r = Tool({"check", "t.dbf", "by.ndx"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("sound (302 records)"), std::string::npos) << r.Out;
}

// A production index written in another language than the table's: the table reads, refuses to
// change (saying why) rather than leave the index behind, and reindex rebuilds it in the table's
// language, after which changes go in again.
TEST(IndexCommands, ForeignLanguageIndexStopsChangesUntilReindexed) {
  TTempDir dir;
  MakeIndexedTable(dir);
  WriteText(dir.File("one.csv"), "code,name,num\nN1,new one,1\n");
  FlipByte(dir.File("t.mdx"), 31, 0x58);  // the MDX header's language: DBWINWE0
  const TBytes table = ReadBytes(dir.File("t.dbf"));
  TProcessResult r = Tool({"append", "t.dbf", "one.csv"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("The table cannot be changed: its index file " + dir.File("t.mdx") +
                       " was not opened (its language differs from the table's)"),
            std::string::npos)
      << r.Err;
  EXPECT_EQ(ReadBytes(dir.File("t.dbf")), table);
  r = Tool({"dump", "t.dbf", "--format", "csv"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  r = Tool({"check", "t.dbf"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 1);
  r = Tool({"reindex", "t.dbf"}, dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(ReadBytes(dir.File("t.mdx"))[31], 0x26);
  r = Tool({"append", "t.dbf", "one.csv"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  r = Tool({"check", "t.dbf"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("sound (301 records)"), std::string::npos) << r.Out;
}

// A shared writer killed with SIGKILL among its inserts: the table opens, check passes or names
// a tag, and reindex leaves every tag exact.
TEST(IndexCommands, WriterKilledDuringInsertsLeavesARepairableIndex) {
  TTempDir dir;
  MakeIndexedTable(dir);
  WriteText(dir.File("big.csv"), Rows(301, 20000));
  const std::string tool = ToolPath();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.Path().c_str()) != 0) _exit(127);
    execl(tool.c_str(), tool.c_str(), "append", "t.dbf", "big.csv", "--shared", "--index",
          "by.ndx", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until records are going in, then kill it mid-run.
  const size_t start = ReadBytes(dir.File("t.dbf")).size();
  for (int i = 0; i < 2000 && ReadBytes(dir.File("t.dbf")).size() < start + 40 * 100; ++i)
    usleep(2000);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";

  TProcessResult r = Tool({"info", "t.dbf"}, dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  r = Tool({"check", "t.dbf", "by.ndx"}, dir.Path());
  if (r.ExitCode != 0) {
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find(": tag "), std::string::npos) << r.Err;
  }
  r = Tool({"reindex", "t.dbf", "by.ndx"}, dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  r = Tool({"check", "t.dbf", "by.ndx"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Err << r.Out;
}

}  // namespace
}  // namespace ledra::test
