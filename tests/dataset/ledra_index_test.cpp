// Index order through the table dataset: index definitions opened (and made) with the table, the
// production index's tags in IndexDefs, choosing the order by name or expression, walking both
// ways with deleted records and a filter, ranges, edits and appends in index order, NDX files
// other programs wrote, and tables created with their indexes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "engine/index/ledra_idxopen.h"
#include "tests/support/dbf_builder.h"

namespace ledra {
namespace {

using test::TTableBuilder;
using test::TTempDir;
using TNames = std::vector<std::string>;

// Seven records in physical order; "Dora" (record 4) is deleted.
TTableBuilder People() {
  TTableBuilder b(0x03);
  b.LangId(0x57).Field("NAME", 'C', 12).Field("AGE", 'N', 3).Field("CITY", 'C', 8);
  b.Row({"Mike", "40", "Oslo"});
  b.Row({"Anna", "25", "Rome"});
  b.Row({"Zoe", "33", "Oslo"});
  b.Row({"Dora", "51", "Rome"}, '*');
  b.Row({"Carl", "19", "Bern"});
  b.Row({"Bert", "62", "Oslo"});
  b.Row({"Kate", "47", "Bern"});
  return b;
}

std::string Name(TLedra& t) { return t.FieldByName("NAME").AsString(); }

TNames Forward(TLedra& t) {
  TNames out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(Name(t));
  return out;
}

TNames Backward(TLedra& t) {
  TNames out;
  for (t.Last(); !t.Bof(); t.Prior()) out.push_back(Name(t));
  return out;
}

TNames Reversed(TNames v) { return TNames(v.rbegin(), v.rend()); }

class IndexOrderTest : public ::testing::Test {
 protected:
  std::string Write(const TTableBuilder& b = People(), const std::string& name = "people.dbf") {
    const std::string path = dir.File(name);
    test::WriteBytes(path, b.Build());
    return path;
  }
  // A table with a production index of tags NAME (on NAME) and AGE (on AGE), made by the open.
  std::string WithTags() {
    const std::string path = Write();
    TLedra t;
    t.SetTableName(path);
    t.IndexDefs().Add("NAME", "NAME");
    t.IndexDefs().Add("AGE", "AGE");
    t.Open();
    t.Close();
    return path;
  }
  TTempDir dir;
};

TEST_F(IndexOrderTest, ProductionTagsOpenWithTheTableAndGoAtClose) {
  const std::string path = WithTags();
  TLedra t;
  t.SetTableName(path);
  t.Open();
  ASSERT_EQ(t.IndexDefs().Count(), 2);
  EXPECT_EQ(t.IndexDefs()[0].IndexFile, "NAME");
  EXPECT_EQ(t.IndexDefs()[0].SortField, "NAME");
  EXPECT_TRUE(t.IndexDefs()[0].Temporary);
  EXPECT_EQ(t.IndexDefs()[1].SortField, "AGE");
  ASSERT_EQ(t.IndexFiles().size(), 1u);
  EXPECT_EQ(t.IndexFiles()[0], GetIndexByName(*t.DbfFile(), "age"));
  t.Close();
  EXPECT_EQ(t.IndexDefs().Count(), 0);
}

TEST_F(IndexOrderTest, WalksBothWaysInTheOrderOfTheChosenTag) {
  const std::string path = WithTags();
  TLedra t;
  t.SetTableName(path);
  t.SetIndexName("NAME");  // set while closed: applied at open
  t.Open();
  EXPECT_EQ(t.IndexName(), "NAME");
  const TNames byName{"Anna", "Bert", "Carl", "Kate", "Mike", "Zoe"};
  EXPECT_EQ(Forward(t), byName);
  EXPECT_EQ(Backward(t), Reversed(byName));
  t.SetIndexName("AGE");
  const TNames byAge{"Carl", "Anna", "Zoe", "Mike", "Kate", "Bert"};
  EXPECT_EQ(Forward(t), byAge);
  EXPECT_EQ(Backward(t), Reversed(byAge));
  t.SetShowDeleted(true);
  EXPECT_EQ(Forward(t), (TNames{"Carl", "Anna", "Zoe", "Mike", "Kate", "Dora", "Bert"}));
  t.SetShowDeleted(false);
  t.SetFilterText("CITY <> 'Oslo'");
  t.SetFiltered(true);
  EXPECT_EQ(Forward(t), (TNames{"Carl", "Anna", "Kate"}));
  EXPECT_EQ(Backward(t), (TNames{"Kate", "Anna", "Carl"}));
  t.SetIndexName("");
  EXPECT_EQ(Forward(t), (TNames{"Anna", "Carl", "Kate"}));
}

TEST_F(IndexOrderTest, ChangingTheOrderKeepsTheCurrentRecord) {
  const std::string path = WithTags();
  TLedra t;
  t.SetTableName(path);
  t.Open();
  for (t.First(); Name(t) != "Kate"; t.Next()) {
  }
  for (const char* order : {"NAME", "AGE", "", "AGE", "NAME"}) {
    t.SetIndexName(order);
    EXPECT_EQ(Name(t), "Kate") << order;
    EXPECT_EQ(t.PhysicalRecNo(), 7) << order;
  }
  t.Next();
  EXPECT_EQ(Name(t), "Mike");
}

TEST_F(IndexOrderTest, UnknownNamesFallBackToPhysicalOrder) {
  const std::string path = WithTags();
  TLedra t;
  t.SetTableName(path);
  t.SetIndexName("GONE");
  t.Open();
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(t.IndexFile(), nullptr);
  EXPECT_EQ(Forward(t), (TNames{"Mike", "Anna", "Zoe", "Carl", "Bert", "Kate"}));
  t.First();
  t.SetIndexName("NAME");
  t.SetIndexName("other.ndx");
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(Name(t), "Mike");  // still on the record it was on
}

}  // namespace
}  // namespace ledra
