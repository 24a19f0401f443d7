// Index order through the table dataset: index definitions opened (and made) with the table, the
// production index's tags in IndexDefs, choosing the order by name or expression, walking both
// ways with deleted records and a filter, ranges, edits and appends in index order, NDX files
// other programs wrote, and tables created with their indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "engine/index/ledra_idxopen.h"
#include "engine/table/ledra_str.h"
#include "platform/datetime.h"
#include "platform/host.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/error_of.h"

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

// Shared (every step re-reads the tree) and exclusive.
class IndexOrderModes : public IndexOrderTest, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Modes, IndexOrderModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Exclusive" : "Shared"; });

TEST_P(IndexOrderModes, WalksBothWaysInTheOrderOfTheChosenTag) {
  const std::string path = WithTags();
  TLedra t;
  t.SetTableName(path);
  t.SetExclusive(GetParam());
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

// Entries naming records the table does not have (a table cut short; in shared use, a record
// another opener is inserting, whose keys go in before the record is written) are passed over:
// the walk goes on to the records that are there instead of ending.
TEST_P(IndexOrderModes, EntriesForRecordsTheTableLacksArePassedOver) {
  const std::string path = WithTags();
  test::TBytes dbf = test::ReadBytes(path);
  const size_t headerLen = dbf[8] | dbf[9] << 8;
  const size_t recordLen = dbf[10] | dbf[11] << 8;
  dbf.resize(headerLen + 5 * recordLen);  // Bert (6) and Kate (7) go
  dbf.push_back(0x1A);
  dbf[4] = 5;
  test::WriteBytes(path, dbf);
  TLedra t;
  t.SetTableName(path);
  t.SetExclusive(GetParam());
  t.SetIndexName("NAME");
  t.Open();
  const TNames left{"Anna", "Carl", "Mike", "Zoe"};
  EXPECT_EQ(Forward(t), left);
  EXPECT_EQ(Backward(t), Reversed(left));
  t.SetIndexName("AGE");
  EXPECT_EQ(Forward(t), (TNames{"Carl", "Anna", "Zoe", "Mike"}));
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

TEST_F(IndexOrderTest, IndexFieldNamesSelectsByExpression) {
  const std::string path = WithTags();
  TLedra t;
  t.SetTableName(path);
  t.Open();
  t.SetIndexFieldNames(" age ");  // letter case and blanks aside
  EXPECT_EQ(t.IndexName(), "AGE");
  EXPECT_EQ(t.IndexFieldNames(), "AGE");
  EXPECT_EQ(Forward(t).front(), "Carl");
  t.SetIndexFieldNames("CITY");  // no definition has it
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(t.IndexFieldNames(), "");
  EXPECT_EQ(Forward(t).front(), "Mike");
}

TEST_F(IndexOrderTest, RecordNumbersAndBookmarksFollowTheIndex) {
  const std::string path = WithTags();
  TLedra t;
  t.SetTableName(path);
  t.SetIndexName("NAME");
  t.Open();
  // Seven entries (the deleted record's too): positions for a scroll bar.
  EXPECT_EQ(t.RecordCount(), 7);
  std::vector<int> recNos;
  for (t.First(); !t.Eof(); t.Next()) recNos.push_back(t.RecNo());
  EXPECT_EQ(recNos, (std::vector<int>{1, 2, 3, 5, 6, 7}));
  t.SetRecNo(5);
  EXPECT_EQ(Name(t), "Kate");
  const TBookmark kate = t.GetBookmark();
  t.First();
  t.GotoBookmark(kate);
  EXPECT_EQ(Name(t), "Kate");
  t.Next();
  EXPECT_EQ(Name(t), "Mike");
  t.Prior();
  t.Prior();
  EXPECT_EQ(Name(t), "Carl");  // Dora, deleted, passed over
}

TEST_F(IndexOrderTest, RangesConfineTheWalkAndCancelLiftsThem) {
  const std::string path = WithTags();
  TLedra t;
  t.SetTableName(path);
  t.Open();
  t.SetRange("B", "L");  // no index: nothing
  EXPECT_EQ(Forward(t).size(), 6u);

  t.SetIndexName("NAME");
  struct TCase {
    TVariant Low, High;
    TNames Expected;
  };
  const TCase byName[] = {
      {"Bert", "Kate", {"Bert", "Carl", "Kate"}},  // keys shorter than the key: padded
      {"Kate", "Kate", {"Kate"}},
      {"Kate", "Bert", {}},  // low above high
      {"Zz", "Zzz", {}},     // above every key
      {"A", "Zz", {"Anna", "Bert", "Carl", "Kate", "Mike", "Zoe"}},
  };
  for (const TCase& c : byName) {
    t.SetRange(c.Low, c.High);
    EXPECT_EQ(Forward(t), c.Expected) << c.Low.AsString() << ".." << c.High.AsString();
    EXPECT_EQ(Backward(t), Reversed(c.Expected)) << c.Low.AsString() << ".." << c.High.AsString();
  }
  t.SetRange("Bert", "Kate");
  EXPECT_EQ(Name(t), "Bert");  // a range goes to its first record
  t.CancelRange();
  EXPECT_EQ(Forward(t).size(), 6u);

  t.SetIndexName("AGE");
  const TCase byAge[] = {
      {25, 47, {"Anna", "Zoe", "Mike", "Kate"}},
      {26.5, 40.0, {"Zoe", "Mike"}},
      {"40", "62", {"Mike", "Kate", "Bert"}},  // text read as a number
      {70, 80, {}},
  };
  for (const TCase& c : byAge) {
    t.SetRange(c.Low, c.High);
    EXPECT_EQ(Forward(t), c.Expected) << c.Low.AsString() << ".." << c.High.AsString();
  }
  // A change after CancelRange does not bring the range back.
  t.CancelRange();
  t.Append();
  t.FieldByName("NAME").SetAsString("Olga");
  t.FieldByName("AGE").SetAsInteger(75);
  t.Post();
  EXPECT_EQ(Forward(t).back(), "Olga");
}

TEST_F(IndexOrderTest, ARangeStaysWithItsTagWhileAnotherIsChosen) {
  const std::string path = WithTags();
  TLedra t;
  t.SetTableName(path);
  t.SetIndexName("NAME");
  t.Open();
  t.SetRange("Bert", "Kate");
  t.SetIndexName("AGE");  // the other tag of the same file shows all of its records
  EXPECT_EQ(Forward(t).size(), 6u);
  t.SetIndexName("NAME");  // and the range comes back with its tag
  EXPECT_EQ(Forward(t), (TNames{"Bert", "Carl", "Kate"}));
  t.SetIndexName("");
  EXPECT_EQ(Forward(t).size(), 6u);
  t.SetIndexName("NAME");
  EXPECT_EQ(Forward(t), (TNames{"Bert", "Carl", "Kate"}));
}

TEST_F(IndexOrderTest, EditsAppendsAndDeletesKeepTheDatasetOnItsRecord) {
  const std::string path = WithTags();
  TLedra t;
  t.SetTableName(path);
  t.SetIndexName("NAME");
  t.Open();
  t.First();
  ASSERT_EQ(Name(t), "Anna");
  t.Edit();
  t.FieldByName("NAME").SetAsString("Yvonne");  // moves from the first place to the fifth
  t.Post();
  EXPECT_EQ(Name(t), "Yvonne");
  EXPECT_EQ(t.PhysicalRecNo(), 2);
  t.Next();
  EXPECT_EQ(Name(t), "Zoe");
  t.Prior();
  t.Prior();
  EXPECT_EQ(Name(t), "Mike");

  t.Append();
  t.FieldByName("NAME").SetAsString("Abel");
  t.FieldByName("AGE").SetAsInteger(30);
  t.Post();
  EXPECT_EQ(Name(t), "Abel");
  EXPECT_EQ(t.PhysicalRecNo(), 8);
  t.Prior();
  EXPECT_TRUE(t.Bof());
  t.Next();
  EXPECT_EQ(Name(t), "Bert");

  t.Delete();  // the next record in index order becomes current
  EXPECT_EQ(Name(t), "Carl");
  EXPECT_EQ(Forward(t), (TNames{"Abel", "Carl", "Kate", "Mike", "Yvonne", "Zoe"}));

  // The other tag was kept current too.
  t.SetIndexName("AGE");
  EXPECT_EQ(Forward(t), (TNames{"Carl", "Yvonne", "Abel", "Zoe", "Mike", "Kate"}));
}

TEST_F(IndexOrderTest, AnotherDatasetsChangesShowInIndexOrder) {
  const std::string path = WithTags();
  TLedra reader, writer;
  for (TLedra* t : {&reader, &writer}) {
    t->SetTableName(path);
    t->SetIndexName("NAME");
    t->Open();
  }
  writer.Append();
  writer.FieldByName("NAME").SetAsString("Bella");
  writer.Post();
  writer.First();
  writer.Edit();
  writer.FieldByName("NAME").SetAsString("Zack");  // Anna
  writer.Post();
  reader.Refresh();
  EXPECT_EQ(Forward(reader), (TNames{"Bella", "Bert", "Carl", "Kate", "Mike", "Zack", "Zoe"}));
}

// NDX files other programs wrote, opened through IndexDefs and walked through the dataset: the
// records come in the order of their key field as read from the table in physical order.
TEST_F(IndexOrderTest, NdxFilesOtherProgramsWroteAreWalkedInKeyOrder) {
  const std::string data = std::string(LEDRA_SOURCE_TREE) + "/tests/index/data/";
  struct TCase {
    const char* Dir;
    const char* Table;
    const char* Index;
    const char* Field;
    bool Numeric;
  };
  const TCase cases[] = {
      {"libreoffice", "towns.dbf", "tname.ndx", "NAME", false},
      {"libreoffice", "towns.dbf", "tnum.ndx", "NUM", true},
      {"xbase64", "people.dbf", "pname.ndx", "NAME", false},
      {"xbase64", "people.dbf", "pnum.ndx", "NUM", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Index);
    test::WriteBytes(dir.File(c.Table), test::ReadBytes(data + c.Dir + "/" + c.Table));
    test::WriteBytes(dir.File(c.Index), test::ReadBytes(data + c.Dir + "/" + c.Index));
    TLedra t;
    t.SetTableName(dir.File(c.Table));
    t.IndexDefs().Add(c.Index, "");
    t.Open();
    // In physical order first: the expected order, stable for equal keys.
    std::vector<std::pair<std::string, double>> rows;
    for (t.First(); !t.Eof(); t.Next())
      rows.emplace_back(t.FieldByName(c.Field).AsString(),
                        c.Numeric ? t.FieldByName(c.Field).AsFloat() : 0.0);
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
      return c.Numeric ? a.second < b.second : a.first < b.first;
    });
    TNames expected;
    for (const auto& r : rows) expected.push_back(r.first);

    t.SetIndexName(c.Index);
    ASSERT_EQ(t.IndexName(), c.Index);
    TNames walked, back;
    for (t.First(); !t.Eof(); t.Next()) walked.push_back(t.FieldByName(c.Field).AsString());
    for (t.Last(); !t.Bof(); t.Prior()) back.push_back(t.FieldByName(c.Field).AsString());
    // Records of equal keys may come in any order among themselves; their values are equal.
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(back, Reversed(walked));
  }
}

// LibreOffice's date NDX calls its keys numeric and counts days from 1900-01-01: a range and a
// Locate given dates, as date-times or as text, find the records of those dates.
TEST_F(IndexOrderTest, DateRangesOnAnNdxFileThatCallsItsKeysNumeric) {
  const std::string data = std::string(LEDRA_SOURCE_TREE) + "/tests/index/data/libreoffice/";
  for (const char* f : {"towns.dbf", "tdate.ndx"})
    test::WriteBytes(dir.File(f), test::ReadBytes(data + f));
  TLedra t;
  t.SetTableName(dir.File("towns.dbf"));
  t.IndexDefs().Add("tdate.ndx", "");
  t.Open();
  const double low = *TryEncodeDate(1890, 5, 22), high = *TryEncodeDate(1891, 12, 19);
  // The records in that span, in date order, found by reading the whole table.
  std::vector<std::pair<double, std::string>> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    const double born = t.FieldByName("BORN").AsDateTime();
    if (born >= low && born <= high) rows.emplace_back(born, t.FieldByName("NAME").AsString());
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_GT(rows.size(), 1u);
  TNames expected;
  for (const auto& r : rows) expected.push_back(r.second);

  t.SetIndexName("tdate.ndx");
  ASSERT_EQ(t.IndexName(), "tdate.ndx");
  t.SetRange(TVariant::FromDateTime(low), TVariant::FromDateTime(high));
  EXPECT_EQ(Forward(t), expected);
  t.SetRange(TVariant(std::string("1890-05-22")), TVariant(std::string("18911219")));
  EXPECT_EQ(Forward(t), expected);
  t.CancelRange();
  ASSERT_TRUE(t.Locate("BORN", TVariant::FromDateTime(low), {}));
  EXPECT_EQ(Name(t), "Olmira");
  ASSERT_TRUE(t.Locate("BORN", TVariant(std::string("1890-05-22")), {}));
  EXPECT_EQ(Name(t), "Olmira");
}

TEST_F(IndexOrderTest, CreateTableMakesItsTagsAndIndexFiles) {
  TLedra t;
  t.SetTableName(dir.File("made.dbf"));
  t.FieldDefs().Add("NAME", ftString, 20, false);
  t.FieldDefs().Add("AGE", ftInteger, 0, false);
  t.IndexDefs().Add("NAME", "upper(name)");
  t.IndexDefs().Add("AGEDESC", "AGE", ixDescending);
  t.IndexDefs().Add("ages.ndx", "AGE");
  t.CreateTable();
  EXPECT_FALSE(t.Active());
  ASSERT_TRUE(FileExists(dir.File("made.mdx")));
  ASSERT_TRUE(FileExists(dir.File("ages.ndx")));
  EXPECT_EQ(test::ReadBytes(dir.File("made.dbf")).at(28), 1);  // flags the production index

  t.Open();
  const char* names[] = {"mary", "Bob", "alice", "Dan"};
  const int ages[] = {31, 45, 27, 45};
  for (int i = 0; i < 4; ++i) {
    t.Append();
    t.FieldByName("NAME").SetAsString(names[i]);
    t.FieldByName("AGE").SetAsInteger(ages[i]);
    t.Post();
  }
  t.SetIndexName("NAME");
  EXPECT_EQ(Forward(t), (TNames{"alice", "Bob", "Dan", "mary"}));
  t.SetIndexName("AGEDESC");
  EXPECT_EQ(Forward(t), (TNames{"Bob", "Dan", "mary", "alice"}));
  t.SetIndexName("ages.ndx");
  EXPECT_EQ(Forward(t), (TNames{"alice", "mary", "Bob", "Dan"}));
  t.Close();

  // The verifier finds every tag exact.
  VOvoFile table;
  table.SetFileName(dir.File("made.dbf"));
  table.SetMode(pfReadOnly);
  table.Open();
  for (const char* file : {"made.mdx", "ages.ndx"}) {
    std::unique_ptr<TIndexFile> index = OpenTableIndexFile(table, dir.File(file));
    ASSERT_NE(index, nullptr) << file;
    EXPECT_TRUE(index->Verify().empty()) << file;
    if (index->IsMdx()) {
      EXPECT_EQ(index->GetIndexNames(), (std::vector<std::string>{"NAME", "AGEDESC"}));
    }
  }
}

TEST_F(IndexOrderTest, AnIndexThatCannotBeMadeLeavesNothingBehind) {
  // At creation: the table goes; the index files made before the failing one stay.
  {
    TLedra t;
    t.SetTableName(dir.File("bad.dbf"));
    t.FieldDefs().Add("NAME", ftString, 20, false);
    t.IndexDefs().Add("names.ndx", "NAME");
    t.IndexDefs().Add("NOPE", "NOSUCHFIELD");
    EXPECT_ANY_THROW(t.CreateTable());
    EXPECT_FALSE(FileExists(dir.File("bad.dbf")));
    EXPECT_FALSE(FileExists(dir.File("bad.mdx")));  // made for the failing tag: deleted again
    EXPECT_TRUE(FileExists(dir.File("names.ndx")));
  }
  // At open: the open fails, the index file it would have made is not left, and the table opens
  // without the definition.
  {
    const std::string path = Write();
    TLedra t;
    t.SetTableName(path);
    t.IndexDefs().Add("ages.ndx", "AGE + 'x'");
    EXPECT_ANY_THROW(t.Open());
    EXPECT_FALSE(t.Active());
    EXPECT_FALSE(FileExists(dir.File("ages.ndx")));
    t.IndexDefs().Clear();
    t.Open();
    EXPECT_EQ(Forward(t).size(), 6u);
    // Making an index needs the table to itself: with another dataset on it the open is refused.
    TLedra other;
    other.SetTableName(path);
    other.IndexDefs().Add("NAME", "NAME");
    EXPECT_EQ(test::ErrorOf([&] { other.Open(); }), STRING_NEED_EXCLUSIVE_ACCESS);
    EXPECT_FALSE(FileExists(dir.File("people.mdx")));
    t.Close();
    other.Open();
    EXPECT_EQ(other.IndexDefs().Count(), 1);
    EXPECT_TRUE(FileExists(dir.File("people.mdx")));
  }
}

TEST_F(IndexOrderTest, ADamagedIndexFileIsRefusedByName) {
  const std::string path = WithTags();
  // An NDX file whose root lies far beyond its end, and one that is no index at all.
  test::TBytes farRoot(1024, 0);
  farRoot[0] = 0xFF;
  farRoot[1] = 0xFF;
  farRoot[12] = 12;  // key length
  std::memcpy(&farRoot[24], "NAME", 4);
  test::WriteBytes(dir.File("far.ndx"), farRoot);
  test::WriteBytes(dir.File("junk.ndx"), test::TBytes(700, 0xFF));
  for (const char* file : {"far.ndx", "junk.ndx"}) {
    TLedra t;
    t.SetTableName(path);
    t.IndexDefs().Add(file, "");
    try {
      t.Open();
      ADD_FAILURE() << file << " opened";
    } catch (const EDbfError& e) {
      EXPECT_NE(std::string(e.what()).find(dir.File(file)), std::string::npos) << e.what();
    }
    EXPECT_FALSE(t.Active());
  }
  // A damaged production index keeps the table from opening, naming the file.
  test::TBytes mdx = test::ReadBytes(dir.File("people.mdx"));
  mdx[28] = 200;  // more tags than the header holds
  test::WriteBytes(dir.File("people.mdx"), mdx);
  TLedra t;
  t.SetTableName(path);
  try {
    t.Open();
    ADD_FAILURE() << "opened";
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.File("people.mdx")), std::string::npos) << e.what();
  }
}

TEST_F(IndexOrderTest, AFoxProTableTakesIndexFilesButNoProductionTags) {
  TTableBuilder b(0x30);
  b.Field("NAME", 'C', 10).Extra(std::vector<uint8_t>(263, 0));
  b.Row({"Pia"});
  b.Row({"Ole"});
  const std::string path = Write(b, "fox.dbf");
  TLedra t;
  t.SetTableName(path);
  t.IndexDefs().Add("NAME", "NAME");
  EXPECT_NE(test::ErrorOf([&] { t.Open(); }).find("a FoxPro table keeps no production index"),
            std::string::npos);
  EXPECT_FALSE(FileExists(dir.File("fox.mdx")));
  t.IndexDefs().Clear();
  t.IndexDefs().Add("fox.ndx", "NAME");
  t.SetIndexName("fox.ndx");
  t.Open();
  EXPECT_EQ(Forward(t), (TNames{"Ole", "Pia"}));
}

TEST_F(IndexOrderTest, AMemoryTableBuildsItsIndexesAtEveryOpen) {
  TLedra t;
  t.SetStorage(stoMemory);
  t.FieldDefs().Add("NAME", ftString, 10, false);
  t.IndexDefs().Add("NAME", "NAME");
  t.SetIndexName("NAME");
  t.Open();
  for (const char* name : {"Sam", "Eve", "Kim"}) {
    t.Append();
    t.FieldByName("NAME").SetAsString(name);
    t.Post();
  }
  EXPECT_EQ(Forward(t), (TNames{"Eve", "Kim", "Sam"}));
  t.Close();
  t.Open();
  EXPECT_EQ(t.IndexName(), "NAME");
  EXPECT_EQ(Forward(t), (TNames{"Eve", "Kim", "Sam"}));
}

}  // namespace
}  // namespace ledra
