// Index order while another process changes the table: a dataset walking a shared table in the
// order of a production tag while a second process appends and renames records through its own
// dataset; every walk stays in key order, the last one sees every record, and the tool's checker
// (a third program) finds the tag exact afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/process.h"
#include "tests/support/tool_run.h"

namespace ledra {
namespace {

using test::TTempDir;

// A name that spreads new records over the whole tag: "N" and three digits in scrambled order.
std::string Scrambled(int i) {
  char text[8];
  std::snprintf(text, sizeof text, "N%03d", (i * 37) % 1000);
  return text;
}

std::vector<std::string> Walk(TLedra& t) {
  std::vector<std::string> names;
  for (t.First(); !t.Eof(); t.Next()) names.push_back(t.FieldByName("NAME").AsString());
  return names;
}

TEST(IndexOrderProcesses, AWalkInIndexOrderFollowsAnotherProcesssChanges) {
  TTempDir dir;
  const std::string path = dir.File("p.dbf");
  {
    TLedra t;
    t.SetTableName(path);
    t.FieldDefs().Add("NAME", ftString, 10, false);
    t.IndexDefs().Add("NAME", "NAME");
    t.CreateTable();
    t.Open();
    for (int i = 0; i < 100; ++i) {
      t.Append();
      t.FieldByName("NAME").SetAsString(Scrambled(i));
      t.Post();
    }
  }
  constexpr int kAppended = 300;
  const pid_t writer = test::Spawn([&] {
    TLedra w;
    w.SetTableName(path);
    w.Open();  // shared, with its production tag kept current
    for (int i = 100; i < 100 + kAppended; ++i) {
      w.Append();
      w.FieldByName("NAME").SetAsString(Scrambled(i));
      w.Post();
      if (i % 50 == 0) {  // and a rename that moves a record across the tag
        w.First();
        w.Edit();
        w.FieldByName("NAME").SetAsString("Z" + std::to_string(i));
        w.Post();
      }
    }
  });

  TLedra reader;
  reader.SetTableName(path);
  reader.SetIndexName("NAME");
  reader.Open();
  int walks = 0;
  size_t seen = 0;
  do {
    const std::vector<std::string> names = Walk(reader);
    ASSERT_TRUE(std::is_sorted(names.begin(), names.end())) << "walk " << walks;
    seen = names.size();
    ++walks;
  } while (seen < 100 + kAppended && walks < 10000);
  EXPECT_EQ(test::Wait(writer), 0);
  reader.Refresh();
  const std::vector<std::string> names = Walk(reader);
  EXPECT_EQ(names.size(), 100u + kAppended);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.back().substr(0, 1), "Z");
  reader.Close();

  const test::TProcessResult check = test::Tool({"check", path});
  EXPECT_EQ(check.ExitCode, 0) << check.Out << check.Err;
  EXPECT_NE(check.Out.find("sound (400 records)"), std::string::npos) << check.Out;
}

}  // namespace
}  // namespace ledra
