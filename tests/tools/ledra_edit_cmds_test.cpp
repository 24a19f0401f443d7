// `ledra create` and `ledra append` as a user runs them: new tables checked byte by byte and by
// reading them back, inputs appended from CSV and from dump's JSON, and bad inputs refused whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "engine/table/ledra_lang.h"
#include "platform/bytes.h"
#include "platform/host.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/process.h"
#include "tests/support/tool_run.h"

namespace ledra::test {
namespace {

TEST(CreateCommand, MakesTheTableOfTheFieldSpecsAtItsLevelAndCodePage) {
  TTempDir dir;
  TProcessResult r = Tool({"create", "t.dbf", "--level", "4", "--codepage", "866", "NAME:C:30",
                           "tel:c:20", "AGE:N:3", "PRICE:N:8:2", "BORN:D", "OK:L"},
                          dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const TBytes b = ReadBytes(dir.File("t.dbf"));
  ASSERT_EQ(b.size(), 32u + 6 * 32 + 1 + 1);
  EXPECT_EQ(b[0], 0x03);
  EXPECT_EQ(LANGID_TO_CODEPAGE[b[29]], 866);
  EXPECT_EQ(LoadLE16(&b[10]), 1 + 30 + 20 + 3 + 8 + 8 + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[64]), 3), "TEL");
  EXPECT_EQ(b[128 + 11], 'N');  // PRICE, the fourth descriptor
  EXPECT_EQ(b[128 + 16], 8);
  EXPECT_EQ(b[128 + 17], 2);

  r = Tool({"create", "seven.dbf", "--level", "7", "ID:+", "WHEN:@",
            "A_LONGER_NAME_OF_31_CHARACTERS:C:5"},
           dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  TLedra t;
  t.SetTableName(dir.File("seven.dbf"));
  t.Open();
  EXPECT_EQ(t.TableLevel(), 7);
  EXPECT_EQ(t.FieldByName("ID").DataType(), ftAutoInc);
  EXPECT_EQ(t.FieldByName("WHEN").DataType(), ftDateTime);
  EXPECT_NE(t.FindField("A_LONGER_NAME_OF_31_CHARACTERS"), nullptr);
}

TEST(CreateCommand, RefusesWhatWouldMakeABadTableAndWritesNothing) {
  TTempDir dir;
  WriteText(dir.File("old.dbf"), "keep me");
  struct TCase {
    std::vector<std::string> Args;
    int Exit;
    const char* Message;
  } cases[] = {
      {{"old.dbf", "--level", "4", "A:C:5"}, 1, "exists already"},
      {{"t.dbf", "--level", "5", "A:C:5"}, 2, "--level must be 3, 4, 7 or 25"},
      {{"t.dbf", "--level", "3", "--codepage", "866", "A:C:5"}, 2, "needs --level 4 or higher"},
      {{"t.dbf", "--level", "4", "A:C"}, 2, "C needs a length from 1 to 254"},
      {{"t.dbf", "--level", "4", "A:N:5:4"}, 2, "at most 3 decimals"},
      {{"t.dbf", "--level", "4", "A:T"}, 2, "type T is not one of"},
      {{"t.dbf", "--level", "4", "TOOLONGNAME1:C:5"}, 2, "at most 10 characters"},
      {{"t.dbf", "--level", "4", "A:C:5", "a:N:3"}, 2, "given twice"},
      {{"t.dbf", "--level", "4", "A:D:10"}, 2, "type D has length 8"},
      {{"t.dbf", "--level", "4"}, 2, "no fields given"},
      {{"t.dbf", "--level", "4", "--codepage", "12345", "A:C:5"}, 1, "no language driver"},
      {{"t.dbf", "--level", "25", "ID:+"}, 2, "type + is not one of CNFDLMBGITY"},
  };
  for (auto& c : cases) {
    c.Args.insert(c.Args.begin(), "create");
    const TProcessResult r = Tool(c.Args, dir.Path());
    EXPECT_EQ(r.ExitCode, c.Exit) << c.Message << "\n" << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_FALSE(FileExists(dir.File("t.dbf"))) << c.Message;
  }
  EXPECT_EQ(ReadBytes(dir.File("old.dbf")), TBytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

// A level 7 table names its code page in its language-driver name; every name create writes
// reads back as that code page, so the table stays writable.
TEST(CreateCommand, Level7TablesReopenWithTheirCodePage) {
  TTempDir dir;
  WriteText(dir.File("in.csv"), "NAME\nAnna\n");
  for (int cp : {866, 1251, 1252, 10007, 10029, 868}) {
    const std::string table = "cp" + std::to_string(cp) + ".dbf";
    TProcessResult r = Tool({"create", table, "--level", "7", "--codepage", std::to_string(cp),
                             "NAME:C:10"},
                            dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << cp << r.Err;
    r = Tool({"info", "--json", table}, dir.Path());
    EXPECT_NE(r.Out.find("\"file_code_page\": " + std::to_string(cp) + ","), std::string::npos)
        << r.Out;
    if (!CodePageTranslatable(cp)) continue;  // text of such a table is read, never written
    r = Tool({"append", table, "in.csv"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0) << cp << r.Err;
    EXPECT_NE(Tool({"dump", table}, dir.Path()).Out.find("Anna"), std::string::npos) << cp;
  }
}

class AppendCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const TProcessResult r = Tool({"create", "t.dbf", "--level", "25", "--codepage", "866",
                                   "NAME:C:20", "AGE:N:3", "PRICE:N:8:2", "BORN:D", "OK:L"},
                                  dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
  }
  TTempDir dir;
};

TEST_F(AppendCommand, AppendsCsvRowsInTheTablesCodePage) {
  WriteText(dir.File("in.csv"),
            "\xEF\xBB\xBFname,Age,price,born,ok\r\n"
            "Иванов Иван,42,12.345,1985-03-17,true\r\n"
            "\"Smith, \"\"J\"\"\",7,,19300101,F\r\n"
            ",,,,\r\n");
  const TProcessResult r = Tool({"append", "t.dbf", "in.csv"}, dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "3 records appended to " + dir.File("t.dbf") + "\n");
  const TBytes b = ReadBytes(dir.File("t.dbf"));
  const size_t header = LoadLE16(&b[8]);
  EXPECT_EQ(LoadLE32(&b[4]), 3u);
  // The records, then the end-of-file byte other programs look for.
  EXPECT_EQ(b.size(), header + 3 * LoadLE16(&b[10]) + 1);
  EXPECT_EQ(b.back(), 0x1A);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[header + 1]), 11),
            TranslateFromUtf8(866, "Иванов Иван"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[header + 21]), 11), " 42   12.35");
  TLedra t;
  t.SetTableName(dir.File("t.dbf"));
  t.Open();
  t.Next();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Smith, \"J\"");
  EXPECT_TRUE(t.FieldByName("PRICE").IsNull());
  EXPECT_FALSE(t.FieldByName("OK").AsBoolean());
  EXPECT_EQ(t.FieldByName("BORN").AsDateTime(), *TryEncodeDate(1930, 1, 1));
  t.Next();
  EXPECT_TRUE(t.FieldByName("NAME").IsNull());
}

TEST_F(AppendCommand, ABadValueIsReportedWithItsRowAndFieldAndNothingIsAppended) {
  const TBytes before = ReadBytes(dir.File("t.dbf"));
  struct TCase {
    const char* Input;
    const char* Message;
  } cases[] = {
      {"name,born\nA,2024-02-28\nB,2024-02-30\n",
       "row 2: field BORN: \"2024-02-30\" is not a date"},
      {"name,age\nA,1000\n", "row 1: field AGE: Value 1000 does not fit field \"AGE\""},
      {"name,price\nA,100000\n", "field PRICE: Value 100000 does not fit"},
      {"name,age\nA,4.5\n", "\"4.5\" is not a whole number"},
      {"name,ok\nA,maybe\n", "is not a logical"},
      {"name,fax\nA,1\n", "the header names \"fax\", which is no field of the table"},
      {"name,fax\n", "the header names \"fax\", which is no field of the table"},
      {"_recno,_deleted\n1,false\n", "the header names no field of the table"},
      {"name\n123456789012345678901\n", "takes 21 characters, the field holds 20"},
      {"name\n日本\n", "has characters code page 866 cannot hold"},
      {"name,age\nA,1\nB\n", "row 2: has 1 values, the header names 2"},
      {"name\n\"open\n", "ends inside a quoted value"},
  };
  for (const auto& c : cases) {
    WriteText(dir.File("bad.csv"), c.Input);
    const TProcessResult r = Tool({"append", "t.dbf", "bad.csv"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 1) << c.Input;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("Nothing was appended."), std::string::npos) << r.Err;
    EXPECT_EQ(ReadBytes(dir.File("t.dbf")), before) << c.Input;
  }
}

TEST_F(AppendCommand, DumpJsonAppendsBackToTheSameRecords) {
  WriteText(dir.File("in.json"),
            "[{\"NAME\":\"\\u0410\\u043d\\u043d\\u0430\",\"AGE\":42,\"PRICE\":-1.5,"
            "\"BORN\":\"2024-02-29\",\"OK\":true},\n"
            " {\"_recno\":9,\"_deleted\":true,\"NAME\":\"gone\",\"AGE\":null,\"OK\":false}]");
  TProcessResult r = Tool({"append", "t.dbf", "in.json"}, dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const TProcessResult first = Tool({"dump", "t.dbf", "--deleted"}, dir.Path());
  ASSERT_EQ(first.ExitCode, 0) << first.Err;
  EXPECT_NE(first.Out.find("\"NAME\":\"Анна\",\"AGE\":42,\"PRICE\":-1.50,\"BORN\":\"2024-02-29\""),
            std::string::npos)
      << first.Out;
  EXPECT_NE(first.Out.find("\"_deleted\":true,\"NAME\":\"gone\""), std::string::npos) << first.Out;

  // What dump writes, append reads: a second table made the same way ends up the same.
  WriteText(dir.File("dump.json"), first.Out);
  ASSERT_EQ(Tool({"create", "u.dbf", "--level", "25", "--codepage", "866", "NAME:C:20", "AGE:N:3",
                  "PRICE:N:8:2", "BORN:D", "OK:L"},
                 dir.Path())
                .ExitCode,
            0);
  r = Tool({"append", "u.dbf", "dump.json"}, dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(Tool({"dump", "u.dbf", "--deleted"}, dir.Path()).Out, first.Out);
}

// Runs the tool with a limit on the size of the files it may write (RLIMIT_FSIZE): writes past it
// fail as on a full disk. Standard output and error go to files in workDir.
TProcessResult ToolWithFileSizeLimit(const std::vector<std::string>& args,
                                     const std::string& workDir, rlim_t limit) {
  const std::string tool = EnvOr("LEDRA_TOOL", LEDRA_BUILD_DIR "/ledra");
  const std::string out = workDir + "/tool.out", err = workDir + "/tool.err";
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), tool);
  const pid_t pid = Spawn([&] {
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(workDir.c_str()) != 0)
      _exit(126);
    rlimit rl{};
    getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
    execv(raw[0], raw.data());
    _exit(127);
  });
  TProcessResult r;
  r.ExitCode = Wait(pid);
  const TBytes o = ReadBytes(out), e = ReadBytes(err);
  r.Out.assign(o.begin(), o.end());
  r.Err.assign(e.begin(), e.end());
  return r;
}

// A write that fails part way (here at a file-size limit, in the table or in its memo file) puts
// the table and its memo file back as they were: the promise of all or nothing holds.
TEST_F(AppendCommand, AFailedWritePutsTheTableAndMemoFileBack) {
  ASSERT_EQ(Tool({"create", "m.dbf", "--level", "25", "NAME:C:20", "NOTE:M"}, dir.Path()).ExitCode,
            0);
  WriteText(dir.File("first.csv"), "name,note\nA,first memo\nB,\n");
  WriteText(dir.File("first_names.csv"), "name\nA\nB\n");
  ASSERT_EQ(Tool({"append", "t.dbf", "first_names.csv"}, dir.Path()).ExitCode, 0);
  ASSERT_EQ(Tool({"append", "m.dbf", "first.csv"}, dir.Path()).ExitCode, 0);
  std::string rows = "name,note\n";
  for (int i = 0; i < 400; ++i)
    rows +=
        "row" + std::to_string(i) + "," + std::string(1000, static_cast<char>('a' + i % 26)) + "\n";
  WriteText(dir.File("rows.csv"), rows);
  std::string names = "name\n";
  for (int i = 0; i < 400; ++i) names += "row" + std::to_string(i) + "\n";
  WriteText(dir.File("names.csv"), names);

  struct TCase {
    const char* Table;
    const char* Memo;
    const char* Input;
    const char* Later;  // an input appended afterwards
    int64_t Room;       // bytes the largest file may still grow by
  } cases[] = {
      {"t.dbf", nullptr, "names.csv", "first_names.csv", 5000},  // the table reaches the limit
      {"m.dbf", "m.fpt", "rows.csv", "first.csv", 60 * 1024},    // the memo file does
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table);
    const TBytes table = ReadBytes(dir.File(c.Table));
    const TBytes memo = c.Memo ? ReadBytes(dir.File(c.Memo)) : TBytes{};
    const auto limit = static_cast<rlim_t>(std::max(table.size(), memo.size()) + c.Room);
    const TProcessResult r = ToolWithFileSizeLimit({"append", c.Table, c.Input}, dir.Path(), limit);
    EXPECT_EQ(r.ExitCode, 1) << r.Err;
    EXPECT_NE(r.Err.find("Error while writing occurred. (Disk full?). Nothing was appended."),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(r.Err.find("row 1:"), std::string::npos) << r.Err;  // it failed part way
    EXPECT_EQ(ReadBytes(dir.File(c.Table)), table);
    if (c.Memo) {
      EXPECT_EQ(ReadBytes(dir.File(c.Memo)), memo);
    }
    // And the table takes appends as before.
    ASSERT_EQ(Tool({"append", c.Table, c.Later}, dir.Path()).ExitCode, 0);
  }
}

// The table open in another program: append waits for its turn up to --wait seconds, then says
// the table is in use (never "Permission denied"), and leaves it untouched.
TEST_F(AppendCommand, WaitsForATableAnotherProgramHasOpenThenGivesUp) {
  WriteText(dir.File("in.csv"), "name\nA\n");
  const TBytes before = ReadBytes(dir.File("t.dbf"));
  for (bool otherExclusive : {false, true}) {
    SCOPED_TRACE(otherExclusive ? "held exclusively" : "held shared");
    TLedra other;
    other.SetTableName(dir.File("t.dbf"));
    other.SetExclusive(otherExclusive);
    other.Open();
    std::vector<std::vector<std::string>> runs = {{"append", "t.dbf", "in.csv", "--wait", "0.2"}};
    // A shared append goes alongside shared openers; only an exclusive one keeps it out.
    if (otherExclusive) runs.push_back({"append", "--shared", "--wait=0", "t.dbf", "in.csv"});
    for (const auto& args : runs) {
      const TProcessResult r = Tool(args, dir.Path());
      EXPECT_EQ(r.ExitCode, 1);
      EXPECT_EQ(r.Out, "");
      EXPECT_EQ(r.Err.rfind("ledra: " + dir.File("t.dbf") +
                                ": the table is in use by another program (waited ",
                            0),
                0u)
          << r.Err;
      EXPECT_EQ(r.Err.find("Permission denied"), std::string::npos) << r.Err;
      EXPECT_EQ(ReadBytes(dir.File("t.dbf")), before);
    }
    other.Close();
  }
  const TProcessResult r = Tool({"append", "t.dbf", "in.csv"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "1 record appended to " + dir.File("t.dbf") + "\n");
}

// A program that holds the table for a moment: the default append waits and then appends.
TEST_F(AppendCommand, WaitsForItsTurn) {
  WriteText(dir.File("in.csv"), "name\nA\nB\n");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const std::string table = dir.File("t.dbf");
  const pid_t holder = Spawn([&] {
    TLedra other;
    other.SetTableName(table);
    other.SetExclusive(true);
    other.Open();
    const char go = 'x';
    if (write(ready[1], &go, 1) != 1) _exit(3);
    SleepMilliseconds(400);
  });
  close(ready[1]);
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  close(ready[0]);
  const TProcessResult r = Tool({"append", "t.dbf", "in.csv", "--wait", "60"}, dir.Path());
  EXPECT_EQ(Wait(holder), 0);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "2 records appended to " + table + "\n");
}

// --shared commits each row as it goes: a bad row stops the run there, and the message counts
// the rows that stay appended before it.
TEST_F(AppendCommand, SharedAppendStopsAtABadRowKeepingTheRowsBeforeIt) {
  WriteText(dir.File("in.csv"), "name,age\nA,1\nB,2\nC,1000\nD,4\n");
  TProcessResult r = Tool({"append", "--shared", "t.dbf", "in.csv"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "ledra: in.csv: row 3: field AGE: Value 1000 does not fit field \"AGE\" (width 3, "
                   "0 decimals). 2 records were appended to " +
                       dir.File("t.dbf") + " before it.\n");
  r = Tool({"dump", "t.dbf", "--format", "csv"}, dir.Path());
  EXPECT_EQ(r.Out.substr(r.Out.find('\n') + 1), "A,1,,,\r\nB,2,,,\r\n");

  WriteText(dir.File("ok.json"), "[{\"NAME\":\"E\"}]");
  r = Tool({"append", "--shared", "t.dbf", "ok.json"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "1 record appended to " + dir.File("t.dbf") + "\n");
  const TBytes b = ReadBytes(dir.File("t.dbf"));
  EXPECT_EQ(LoadLE32(&b[4]), 3u);
  EXPECT_EQ(b.back(), 0x1A);
}

// Standard input as "-", the format taken from the content when the name does not say, inputs
// that name no field of the table, and a directory given as input.
TEST_F(AppendCommand, InputFromStandardInputAndByContent) {
  WriteText(dir.File("rows.json"), "[{\"NAME\":\"Json\",\"AGE\":1}]");
  WriteText(dir.File("rows.csv"), "name,age\nCsv,2\n");
  WriteText(dir.File("rows"), "\xEF\xBB\xBF  [{\"NAME\":\"Bare\",\"AGE\":3}]");
  const std::string tool = EnvOr("LEDRA_TOOL", LEDRA_BUILD_DIR "/ledra");
  auto shell = [&](const std::string& command) {
    return RunProcess({"/bin/sh", "-c", command}, dir.Path());
  };
  const std::string appended1 = "1 record appended to " + dir.File("t.dbf") + "\n";
  EXPECT_EQ(shell(tool + " append t.dbf - < rows.json").Out, appended1);
  EXPECT_EQ(shell("cat rows.csv | " + tool + " append t.dbf -").Out, appended1);
  EXPECT_EQ(shell(tool + " append t.dbf /dev/stdin < rows.json").Out, appended1);
  EXPECT_EQ(Tool({"append", "t.dbf", "rows"}, dir.Path()).Out, appended1);
  TProcessResult r = Tool({"dump", "t.dbf", "--format", "csv"}, dir.Path());
  EXPECT_EQ(r.Out.substr(r.Out.find('\n') + 1), "Json,1,,,\r\nCsv,2,,,\r\nJson,1,,,\r\nBare,3,,,\r\n");

  const TBytes before = ReadBytes(dir.File("t.dbf"));
  struct TCase {
    std::string Command;
    std::string Err;
  } cases[] = {
      // JSON whose rows name no field the table knows: an error naming the field, not 0 records.
      {tool + " append t.dbf - < other.json",
       "ledra: standard input: row 1: the table has no field \"phone\". Nothing was appended.\n"},
      {tool + " append t.dbf empty.json",
       "ledra: empty.json: row 1: names no field of the table. Nothing was appended.\n"},
      {tool + " append --shared t.dbf empty.json",
       "ledra: empty.json: row 1: names no field of the table. 0 records were appended to " +
           dir.File("t.dbf") + " before it.\n"},
      {tool + " append t.dbf " + dir.Path(),
       "ledra: " + dir.Path() + ": is a directory, not an input file\n"},
      {tool + " append t.dbf missing.csv", "ledra: missing.csv: No such file or directory\n"},
  };
  WriteText(dir.File("other.json"), "[{\"phone\":\"1\"}]");
  WriteText(dir.File("empty.json"), "[{\"_recno\":1}]");
  for (const TCase& c : cases) {
    r = shell(c.Command);
    EXPECT_EQ(r.ExitCode, 1) << c.Command;
    EXPECT_EQ(r.Err, c.Err) << c.Command;
  }
  EXPECT_EQ(ReadBytes(dir.File("t.dbf")), before);
}

}  // namespace
}  // namespace ledra::test
