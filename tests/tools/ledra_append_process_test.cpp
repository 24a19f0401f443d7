// Several `ledra append` processes on one table at once: by default each waits for its turn with
// the table to itself, with --shared they append side by side under the record and header locks.
// Either way every row lands exactly once, whole, and the table ends as other programs expect.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/process.h"
#include "tests/support/tool_run.h"

namespace ledra::test {
namespace {

constexpr int kWriters = 4;
constexpr int kRows = 2500;

class ConcurrentAppend : public ::testing::TestWithParam<bool> {};

TEST_P(ConcurrentAppend, FourWritersLeaveEveryRowOnceAndIntact) {
  const bool shared = GetParam();
  TTempDir dir;
  TProcessResult r = RunProcess(
      {ToolPath(), "create", "t.dbf", "--level", "25", "WRITER:N:1", "ROW:N:5", "NAME:C:12"},
      dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  for (int w = 0; w < kWriters; ++w) {
    std::string csv = "writer,row,name\n";
    for (int i = 0; i < kRows; ++i)
      csv += std::to_string(w) + "," + std::to_string(i) + ",w" + std::to_string(w) + "-" +
             std::to_string(i) + "\n";
    WriteText(dir.File("in" + std::to_string(w) + ".csv"), csv);
  }

  // All four start together; each reports on standard error only when it fails.
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(Spawn([&, w] {
      std::vector<std::string> args = {ToolPath(), "append", "t.dbf",
                                       "in" + std::to_string(w) + ".csv", "--wait", "300"};
      if (shared) args.push_back("--shared");
      const TProcessResult run = RunProcess(args, dir.Path());
      if (run.ExitCode != 0 ||
          run.Out != std::to_string(kRows) + " records appended to " + dir.File("t.dbf") + "\n")
        throw std::runtime_error("writer " + std::to_string(w) + ": " + run.Err + run.Out);
    }));
  }
  for (pid_t pid : writers) EXPECT_EQ(Wait(pid), 0);

  const TBytes b = ReadBytes(dir.File("t.dbf"));
  const size_t header = LoadLE16(&b[8]), size = LoadLE16(&b[10]);
  const size_t total = kWriters * kRows;
  EXPECT_EQ(LoadLE32(&b[4]), total);
  ASSERT_EQ(b.size(), header + total * size + 1);
  EXPECT_EQ(b.back(), 0x1A);
  std::set<std::pair<int, int>> seen;
  for (size_t n = 0; n < total; ++n) {
    const std::string rec(reinterpret_cast<const char*>(&b[header + n * size]), size);
    // ' ', WRITER N(1), ROW N(5), NAME C(12): the name repeats the numbers, so a torn or
    // interleaved record shows.
    ASSERT_EQ(rec[0], ' ') << n;
    const int w = std::stoi(rec.substr(1, 1)), i = std::stoi(rec.substr(2, 5));
    std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
    name.resize(12, ' ');
    ASSERT_EQ(rec.substr(7), name) << n;
    EXPECT_TRUE(seen.insert({w, i}).second) << "twice: " << name;
  }
  EXPECT_EQ(seen.size(), total);

  // And the table reads back whole through the tool.
  r = RunProcess({ToolPath(), "info", "--json", "t.dbf"}, dir.Path());
  EXPECT_NE(r.Out.find("\"live_records\": " + std::to_string(total) + ","), std::string::npos)
      << r.Out << r.Err;
}

INSTANTIATE_TEST_SUITE_P(Modes, ConcurrentAppend, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Shared" : "Exclusive"; });

}  // namespace
}  // namespace ledra::test
