// `ledra dump --index` and `ledra find` as a user runs them: the records in the order of a
// production tag, a descending tag, an NDX file and a tag of another MDX file, within key ranges,
// Cyrillic text keys on an 866 table, numeric and date keys, deleted records and filters, and the
// errors for unknown indexes and keys a tag cannot hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/host.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/process.h"
#include "tests/support/tool_run.h"

namespace ledra::test {
namespace {

// The record numbers of dump's JSON output, in order.
std::vector<int> RecNos(const std::string& json) {
  std::vector<int> recs;
  static const std::regex kRecNo("\"_recno\":([0-9]+)");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), kRecNo);
       it != std::sregex_iterator(); ++it)
    recs.push_back(std::stoi((*it)[1].str()));
  return recs;
}

// Makes the index whose keys are those of the numeric field JD (Julian day numbers) an index on
// the date field D, as dBase writes one: the same keys, the date expression, and for an MDX tag
// the date key type. headerAt: where the index header lies in the file.
void MakeDateIndex(const std::string& path, size_t headerAt, bool mdxTag, size_t tagEntryAt) {
  TBytes bytes = ReadBytes(path);
  ASSERT_GT(bytes.size(), headerAt + 30);
  ASSERT_EQ(std::memcmp(&bytes[headerAt + 24], "JD", 3), 0);
  bytes[headerAt + 24] = 'D';
  bytes[headerAt + 25] = 0;
  if (mdxTag) {
    bytes[headerAt + 9] = 'D';
    bytes[tagEntryAt + 20] = 'D';
  }
  WriteBytes(path, bytes);
}

// A level 4 table in code page 866 (record 5 deleted) with the production tags NAME, DNUM
// (descending) and DT (date), the NDX files numix.ndx (NUM) and dx.ndx (date), and a tag NUM in
// other.mdx.
class DumpIndex : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = new TTempDir;
    const std::string d = Dir->Path();
    ASSERT_EQ(Tool({"create", "t.dbf", "--level", "4", "--codepage", "866", "NAME:C:10",
                    "NUM:N:6", "D:D", "JD:N:7"},
                   d)
                  .ExitCode,
              0);
    WriteText(Dir->File("in.csv"),
              "NAME,NUM,D,JD\n"
              "Иванов,5,2024-01-05,2460315\n"
              "Анна,3,2023-12-31,2460310\n"
              "Борис,9,2024-03-01,2460371\n"
              "Анна,1,2020-02-29,2458909\n"
              "Вера,7,2023-12-31,2460310\n");
    ASSERT_EQ(Tool({"append", "t.dbf", "in.csv"}, d).ExitCode, 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"NAME", "NAME"}, {"DNUM", "NUM", "--descending"},
          {"DT", "JD"}, {"NUMIX", "NUM", "--file", "numix.ndx"}, {"DX", "JD", "--file", "dx.ndx"},
          {"NUM", "NUM", "--file", "other.mdx"}}) {
      std::vector<std::string> cmd = {"index", "create", "t.dbf"};
      cmd.insert(cmd.end(), args.begin(), args.end());
      const TProcessResult r = Tool(cmd, d);
      ASSERT_EQ(r.ExitCode, 0) << r.Err;
    }
    // The third tag of t.mdx: its entry in the tag table, its header page from there.
    const TBytes mdx = ReadBytes(Dir->File("t.mdx"));
    const size_t entry = 544 + 2 * 32;
    const size_t block = mdx[entry] | mdx[entry + 1] << 8 | mdx[entry + 2] << 16;
    MakeDateIndex(Dir->File("t.mdx"), block * 512, true, entry);
    MakeDateIndex(Dir->File("dx.ndx"), 0, false, 0);
    // Both date indexes hold what dBase would write for D.
    const TProcessResult check = Tool({"check", "t.dbf", "dx.ndx"}, d);
    ASSERT_EQ(check.ExitCode, 0) << check.Out << check.Err;

    // Record 5 deleted; every index keeps its entry.
    TBytes dbf = ReadBytes(Dir->File("t.dbf"));
    const size_t headerLen = dbf[8] | dbf[9] << 8;
    const size_t recordLen = dbf[10] | dbf[11] << 8;
    dbf[headerLen + 4 * recordLen] = '*';
    WriteBytes(Dir->File("t.dbf"), dbf);
    // A table cut to its first two records, for which numix.ndx is out of date.
    TBytes cut(dbf.begin(), dbf.begin() + static_cast<std::ptrdiff_t>(headerLen + 2 * recordLen));
    cut[4] = 2;
    cut[5] = cut[6] = cut[7] = 0;
    cut.push_back(0x1A);
    WriteBytes(Dir->File("cut.dbf"), cut);
    std::filesystem::create_directory(Dir->File("sub.ndx"));
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  static TTempDir* Dir;
};
TTempDir* DumpIndex::Dir = nullptr;

TEST_F(DumpIndex, RecordsInIndexOrderWithinRanges) {
  struct {
    std::vector<std::string> Args;
    std::vector<int> RecNos;
  } const cases[] = {
      {{"--index", "NAME"}, {2, 4, 3, 1}},
      {{"--index", "name", "--deleted"}, {2, 4, 3, 5, 1}},
      {{"--index", "DNUM"}, {3, 1, 2, 4}},
      {{"--index", "numix.ndx"}, {4, 2, 1, 3}},
      {{"--index", "other.mdx:num", "--deleted"}, {4, 2, 1, 5, 3}},
      {{"--index", "numix.ndx", "--from", "2", "--to", "5"}, {2, 1}},
      {{"--index", "numix.ndx", "--from", "5.5"}, {3}},
      {{"--index", "numix.ndx", "--from", "5", "--to", "2"}, {}},
      // A descending tag's range runs from the higher key down.
      {{"--index", "DNUM", "--from", "5", "--deleted"}, {1, 2, 4}},
      {{"--index", "DNUM", "--from", "8", "--to", "3", "--deleted"}, {5, 1, 2}},
      {{"--index", "NAME", "--from", "Анна", "--to", "Анна"}, {2, 4}},
      {{"--index", "NAME", "--from", "Б", "--deleted"}, {3, 5, 1}},
      {{"--index", "NAME", "--to", "Борис"}, {2, 4, 3}},
      {{"--index", "DT"}, {4, 2, 1, 3}},
      {{"--index", "DT", "--from", "2023-12-31", "--to", "2024-01-05", "--deleted"}, {2, 5, 1}},
      {{"--index", "dx.ndx", "--from", "2024-01-01"}, {1, 3}},
      {{"--index", "NAME", "--filter", "NUM > 2"}, {2, 3, 1}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"dump", "t.dbf"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    std::string trace;
    for (const std::string& a : c.Args) trace += a + " ";
    SCOPED_TRACE(trace);
    const TProcessResult r = Tool(args, Dir->Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(RecNos(r.Out), c.RecNos) << r.Out;
  }
  // The records themselves are written as dump writes them, also as CSV.
  const TProcessResult r = Tool({"dump", "t.dbf", "--index", "DNUM", "--to", "5", "--format",
                                 "csv", "--deleted"},
                                Dir->Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "_deleted,NAME,NUM,D,JD\r\n"
            "false,Борис,9,2024-03-01,2460371\r\n"
            "true,Вера,7,2023-12-31,2460310\r\n"
            "false,Иванов,5,2024-01-05,2460315\r\n");
}

TEST_F(DumpIndex, FindWritesTheFirstRecordWithTheKey) {
  struct {
    std::string Index, Key;
    int RecNo;  // 0: none
  } const cases[] = {
      {"NAME", "Анна", 2},         {"NAME", "Борис", 3},     {"NAME", "Бор", 0},
      {"NAME", "Вера", 0},  // deleted
      {"DNUM", "9", 3},            {"DNUM", "4", 0},         {"numix.ndx", "1", 4},
      {"numix.ndx", "1.0", 4},     {"other.mdx:NUM", "5", 1}, {"DT", "2020-02-29", 4},
      {"DT", "2023-12-31", 2},     {"dx.ndx", "2024-03-01", 3}, {"dx.ndx", "2024-03-02", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Index + " " + c.Key);
    const TProcessResult r = Tool({"find", "t.dbf", c.Index, c.Key}, Dir->Path());
    if (c.RecNo == 0) {
      EXPECT_EQ(r.ExitCode, 1);
      EXPECT_EQ(r.Out, "");
      EXPECT_NE(r.Err.find("no record with the key " + c.Key), std::string::npos) << r.Err;
    } else {
      ASSERT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_EQ(RecNos(r.Out), std::vector<int>{c.RecNo}) << r.Out;
    }
  }
}

TEST_F(DumpIndex, UnknownIndexesAndUnfitKeysAreNamed) {
  struct {
    std::vector<std::string> Args;
    int ExitCode;
    std::string Message;
  } const cases[] = {
      {{"find", "t.dbf", "NOPE", "1"}, 1, "no tag NOPE (tags: NAME, DNUM, DT)"},
      {{"find", "t.dbf", "other.mdx:X", "1"}, 1, "other.mdx: no tag X (tags: NUM)"},
      {{"find", "t.dbf", "none.ndx", "1"}, 1, "none.ndx: no such index file"},
      {{"find", "t.dbf", "none.mdx:A", "1"}, 1, "none.mdx: no such index file"},
      {{"dump", "t.dbf", "--index", "sub.ndx"}, 1, "sub.ndx: not a regular file"},
      {{"find", "t.dbf", "other.mdx", "1"}, 1, "other.mdx:TAG"},
      {{"find", "t.dbf", "numix.ndx", "abc"}, 1, "not a number or a date (YYYY-MM-DD)"},
      {{"find", "t.dbf", "DT", "5"}, 1, "not a date (YYYY-MM-DD) for tag DT"},
      {{"find", "t.dbf", "DT", "2023-02-29"}, 1, "not a date"},
      {{"dump", "t.dbf", "--index", "NAME", "--filter", "NUM"}, 1, "logical value"},
      {{"dump", "t.dbf", "--from", "A"}, 2, "--from and --to need --index"},
      {{"dump", "cut.dbf", "--index", "numix.ndx"}, 1, "numix.ndx: an entry names record 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[1] + " " + c.Args[2]);
    const TProcessResult r = Tool(c.Args, Dir->Path());
    EXPECT_EQ(r.ExitCode, c.ExitCode);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  }
}

// The NUM column (the second) of dump's CSV output of these peer tables, with no header.
std::vector<double> NumColumn(const std::string& csv) {
  std::vector<double> nums;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const size_t a = line.find(',');
    nums.push_back(std::stod(line.substr(a + 1, line.find(',', a + 1) - a - 1)));
  }
  return nums;
}

// NDX files other programs wrote (LibreOffice's three levels deep): a numeric range walks the keys
// in order and gives exactly the records the physical dump has in that range; find on a
// character index.
TEST(DumpIndexPeerFiles, NumericRangesAndFind) {
  TTempDir dir;
  const std::string data = std::string(LEDRA_SOURCE_TREE) + "/tests/index/data/";
  for (const char* f : {"libreoffice/towns.dbf", "libreoffice/tnum.ndx", "libreoffice/tdate.ndx",
                        "xbase64/people.dbf", "xbase64/pnum.ndx", "xbase64/pname.ndx"})
    std::filesystem::copy_file(data + f, dir.File(std::filesystem::path(f).filename().string()));
  for (const auto& [table, index] : {std::pair<std::string, std::string>{"towns.dbf", "tnum.ndx"},
                                     {"people.dbf", "pnum.ndx"}}) {
    SCOPED_TRACE(index);
    const TProcessResult all = Tool({"dump", table, "--format", "csv"}, dir.Path());
    ASSERT_EQ(all.ExitCode, 0) << all.Err;
    std::vector<double> expected;
    for (double n : NumColumn(all.Out))
      if (n >= -100 && n <= 500) expected.push_back(n);
    std::sort(expected.begin(), expected.end());
    ASSERT_GT(expected.size(), 1u);
    const TProcessResult r = Tool({"dump", table, "--index", index, "--from", "-100", "--to",
                                   "500", "--format", "csv"},
                                  dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(NumColumn(r.Out), expected);
  }
  const TProcessResult r = Tool({"find", "people.dbf", "pname.ndx", "Belov"}, dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("\"NAME\":\"Belov\""), std::string::npos) << r.Out;
  // LibreOffice's date keys count days from 1900-01-01: a date finds its record, and a range of
  // dates gives the records in it in date order.
  const TProcessResult d = Tool({"find", "towns.dbf", "tdate.ndx", "1890-05-22", "--format", "csv"},
                                dir.Path());
  ASSERT_EQ(d.ExitCode, 0) << d.Err;
  EXPECT_EQ(d.Out, "NAME,NUM,BORN\r\nOlmira,4339.90,1890-05-22\r\n");
  const TProcessResult range = Tool({"dump", "towns.dbf", "--index", "tdate.ndx", "--from",
                                     "1890-05-22", "--to", "1891-12-19", "--format", "csv"},
                                    dir.Path());
  ASSERT_EQ(range.ExitCode, 0) << range.Err;
  EXPECT_EQ(std::count(range.Out.begin(), range.Out.end(), '\n'), 4) << range.Out;
}

// The index of a shared table walked while another process appends keys among the existing
// ones (one record at a time, each under the table's and the index's locks): every dump is in
// key order, holds every record that was there before it began and none twice, and the dump
// after the appends holds them all.
TEST(DumpIndexShared, InKeyOrderWhileAnotherProcessAppends) {
  constexpr int kRows = 1500;
  TTempDir dir;
  ASSERT_EQ(Tool({"create", "t.dbf", "--level", "4", "NAME:C:8", "N:N:6"}, dir.Path()).ExitCode,
            0);
  std::string before = "NAME,N\n", more = "NAME,N\n";
  char name[16];
  for (int i = 0; i < 2 * kRows; ++i) {
    std::snprintf(name, sizeof name, "K%06d", i);
    (i % 2 == 0 ? before : more) += std::string(name) + "," + std::to_string(i) + "\n";
  }
  WriteText(dir.File("before.csv"), before);
  WriteText(dir.File("more.csv"), more);
  ASSERT_EQ(Tool({"append", "t.dbf", "before.csv"}, dir.Path()).ExitCode, 0);
  const TProcessResult made = Tool({"index", "create", "t.dbf", "NAME", "NAME"}, dir.Path());
  ASSERT_EQ(made.ExitCode, 0) << made.Err;

  // The numbers of a dump, checked for order and duplicates as they are read.
  const auto numbers = [](const std::string& csv) {
    std::vector<int> nums;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      const size_t comma = line.find(',');
      if (comma != std::string::npos) nums.push_back(std::stoi(line.substr(comma + 1)));
    }
    return nums;
  };
  const pid_t writer = Spawn([&] {
    const TProcessResult run =
        Tool({"append", "t.dbf", "more.csv", "--shared", "--wait", "300"}, dir.Path());
    if (run.ExitCode != 0) throw std::runtime_error(run.Err);
  });
  size_t between = 0;
  for (int run = 0; run < 6; ++run) {
    const TProcessResult r = Tool({"dump", "t.dbf", "--index", "NAME", "--format", "csv"}, dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::vector<int> nums = numbers(r.Out);
    ASSERT_TRUE(std::is_sorted(nums.begin(), nums.end())) << "run " << run;
    ASSERT_EQ(std::adjacent_find(nums.begin(), nums.end()), nums.end()) << "run " << run;
    size_t evens = 0;
    for (int n : nums) evens += n % 2 == 0;
    EXPECT_EQ(evens, static_cast<size_t>(kRows)) << "run " << run;
    if (nums.size() > static_cast<size_t>(kRows) && nums.size() < 2u * kRows) ++between;
  }
  ASSERT_EQ(Wait(writer), 0);
  const TProcessResult r = Tool({"dump", "t.dbf", "--index", "NAME", "--format", "csv"}, dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  std::vector<int> all(2 * kRows);
  for (int i = 0; i < 2 * kRows; ++i) all[static_cast<size_t>(i)] = i;
  EXPECT_EQ(numbers(r.Out), all);
  // How many dumps ran while the appends went on depends on the machine; it is only reported.
  std::printf("dumps that met the appends half done: %zu of 6\n", between);
  const TProcessResult check = Tool({"check", "t.dbf"}, dir.Path());
  EXPECT_EQ(check.ExitCode, 0) << check.Out << check.Err;
}

}  // namespace
}  // namespace ledra::test
