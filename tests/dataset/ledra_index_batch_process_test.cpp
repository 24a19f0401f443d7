// The dataset in index order over a shared table while another process appends records whose
// keys fall among the existing ones: each walk is in key order and shows every record that was
// there before it, and after a refresh the walk shows them all. (The writer puts each key into the
// index before it writes the record: a walk that meets such an entry passes over it rather than
// taking it for the end.) The reader opens the table for
// reading and writing, or read-only.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/process.h"

namespace ledra {
namespace {

using test::TTableBuilder;
using test::TTempDir;

std::string Key(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "N%05d", i);
  return name;
}

class IndexBatchWalkProcesses : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Readers, IndexBatchWalkProcesses, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ReadOnly" : "ReadWrite"; });

TEST_P(IndexBatchWalkProcesses, WalksInKeyOrderWhileAnotherProcessAppends) {
  constexpr int kRows = 700;
  TTempDir dir;
  const std::string path = dir.File("t.dbf");
  TTableBuilder b(0x03);
  b.LangId(0x57).Field("NAME", 'C', 8);
  for (int i = 0; i < 2 * kRows; i += 2) b.Row({Key(i)});
  test::WriteBytes(path, b.Build());
  {
    TLedra made;
    made.SetTableName(path);
    made.IndexDefs().Add("NAME", "NAME");
    made.Open();
  }

  // The writer appends the odd keys one record at a time, each under the locks.
  const pid_t writer = test::Spawn([&] {
    TLedra w;
    w.SetTableName(path);
    w.Open();
    for (int i = 1; i < 2 * kRows; i += 2) {
      w.Append();
      w.FieldByName("NAME").SetAsString(Key(i));
      w.Post();
    }
  });

  TLedra reader;
  reader.SetTableName(path);
  reader.SetReadOnly(GetParam());
  reader.SetIndexName("NAME");
  reader.Open();
  ASSERT_EQ(reader.IndexName(), "NAME");
  size_t between = 0;
  for (int walk = 0; walk < 8; ++walk) {
    reader.Refresh();
    std::vector<std::string> names;
    for (reader.First(); !reader.Eof(); reader.Next())
      names.push_back(reader.FieldByName("NAME").AsString());
    for (size_t i = 1; i < names.size(); ++i)
      ASSERT_LT(names[i - 1], names[i]) << "walk " << walk << " at " << i;
    size_t evens = 0;
    for (const std::string& n : names) evens += std::stoi(n.substr(1)) % 2 == 0;
    EXPECT_EQ(evens, static_cast<size_t>(kRows)) << "walk " << walk;
    if (names.size() > static_cast<size_t>(kRows) && names.size() < 2u * kRows) ++between;
  }
  ASSERT_EQ(test::Wait(writer), 0);
  reader.Refresh();
  std::vector<std::string> all, want;
  for (reader.First(); !reader.Eof(); reader.Next())
    all.push_back(reader.FieldByName("NAME").AsString());
  for (int i = 0; i < 2 * kRows; ++i) want.push_back(Key(i));
  EXPECT_EQ(all, want);
  // How many walks met the appends half done depends on the machine; it is only reported.
  std::printf("walks that met the appends half done: %zu of 8\n", between);
}

}  // namespace
}  // namespace ledra
