// Several processes writing memos into one shared table at once, with real processes on real
// files: every append gets blocks nobody else has, and every memo reads back intact.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/dataset/ledra.h"
#include "engine/table/ledra_memo.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/process.h"

namespace ledra {
namespace {

using test::TTempDir;

using test::Spawn;
using test::Wait;

// The memo of process p's record i: its own mark and a length between 1 and 4 blocks, so memos
// that shared a block would overwrite each other's marks.
std::string MemoText(int p, int i, bool rewritten) {
  std::string mark =
      "p" + std::to_string(p) + "-" + std::to_string(i) + (rewritten ? "R" : "") + ":";
  const size_t length = rewritten ? 1700 : 10 + static_cast<size_t>(i * 97 % 1400);
  std::string text = mark;
  while (text.size() < length) text += mark;
  text.resize(length);
  return text;
}

class LedraMemoProcessTest : public ::testing::TestWithParam<int> {
 protected:
  TTempDir dir;
};

// Three processes append 300 records each, every one with a memo, and rewrite every tenth of
// their own memos with a longer text (which moves it to new blocks) while the others append.
TEST_P(LedraMemoProcessTest, ConcurrentAppendsNeverShareABlock) {
  const int level = GetParam();
  const std::string path = dir.File("memo.dbf");
  {
    TLedra t;
    t.SetTableName(path);
    t.SetTableLevel(level);
    t.FieldDefs().Add("PROC", ftSmallint);
    t.FieldDefs().Add("SEQ", ftInteger);
    t.FieldDefs().Add("NOTE", ftMemo);
    t.CreateTable();
  }
  constexpr int kProcesses = 3, kRecords = 300;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(Spawn([&, p] {
      TLedra t;
      t.SetTableName(path);
      t.Open();
      char go;
      while (read(ready[0], &go, 1) != 1) {
      }
      TField& proc = t.FieldByName("PROC");
      TField& seq = t.FieldByName("SEQ");
      TField& note = t.FieldByName("NOTE");
      std::vector<TBookmark> mine;
      for (int i = 0; i < kRecords; ++i) {
        t.Append();
        proc.SetAsInteger(p);
        seq.SetAsInteger(i);
        note.SetAsString(MemoText(p, i, false));
        t.Post();
        mine.push_back(t.GetBookmark());
        if (i % 10 == 9) {
          t.GotoBookmark(mine[static_cast<size_t>(i - 5)]);
          t.Edit();
          note.SetAsString(MemoText(p, i - 5, true));
          t.Post();
        }
      }
    }));
  }
  ASSERT_EQ(write(ready[1], "xxx", kProcesses), kProcesses);
  for (pid_t pid : children) ASSERT_EQ(Wait(pid), 0);
  close(ready[0]);
  close(ready[1]);

  TLedra t;
  t.SetReadOnly(true);
  t.SetTableName(path);
  t.Open();
  ASSERT_EQ(t.RecordCount(), kProcesses * kRecords);
  TMemoFile& memo = *t.DbfFile()->MemoFile();
  const int32_t blockSize = memo.BlockSize();
  const int32_t overhead = level == 3 ? 2 : 8;
  std::map<int32_t, std::pair<int32_t, std::string>> used;  // first block -> (blocks, owner)
  for (t.First(); !t.Eof(); t.Next()) {
    const int p = t.FieldByName("PROC").AsInteger(), i = t.FieldByName("SEQ").AsInteger();
    const bool rewritten = i % 10 == 4 && i + 5 < kRecords;
    const std::string expected = MemoText(p, i, rewritten);
    ASSERT_EQ(t.FieldByName("NOTE").AsString(), expected) << p << "/" << i;
    std::vector<uint8_t> record(static_cast<size_t>(t.DbfFile()->RecordSize()));
    t.DbfFile()->ReadRecord(t.PhysicalRecNo(), record.data());
    int32_t block = 0;
    const int column = t.FieldByName("NOTE").FieldNo() - 1;
    ASSERT_TRUE(t.DbfFile()->GetFieldData(column, ftInteger, record.data(), &block, false));
    const auto blocks =
        static_cast<int32_t>((expected.size() + overhead + blockSize - 1) / blockSize);
    used[block] = {blocks, std::to_string(p) + "/" + std::to_string(i)};
  }
  // No two live memos overlap, and the header's next free block lies past all of them.
  int32_t end = 0;
  for (const auto& [first, entry] : used) {
    ASSERT_GE(first, end) << entry.second;
    end = first + entry.first;
  }
  EXPECT_GE(memo.GetNextFreeBlock(), end);
}

INSTANTIATE_TEST_SUITE_P(DbaseIIIAndFoxPro, LedraMemoProcessTest, ::testing::Values(3, 25));

}  // namespace
}  // namespace ledra
