// Locate and Lookup through an open index: the current order's tag, another tag of the production
// index and an NDX file; the dataset keeps its order, range and position; deleted records are
// passed over; partial, numeric, date and Cyrillic keys; the cases read the table instead.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "engine/index/ledra_idxfile.h"
#include "platform/datetime.h"
#include "tests/support/dbf_builder.h"

namespace ledra {
namespace {

using test::TTableBuilder;
using test::TTempDir;

// An 866 table; record 4 (Brown, 28) and record 7 (Doe) are deleted. Physical order puts Smith
// before Sanders, so a partial search for "S" tells the NAME index (Sanders) from reading the
// table (Smith).
TTableBuilder People() {
  TTableBuilder b(0x03);
  b.LangId(38).Field("NAME", 'C', 12).Field("AGE", 'N', 3).Field("BORN", 'D', 8);
  b.Row({"Smith", "45", "19800501"});
  b.Row({"Sanders", "33", "19750210"});
  b.Row({"\x88\xa2\xa0\xad\xae\xa2", "30", "19901231"});  // Иванов in 866
  b.Row({"Brown", "28", "19850704"}, '*');
  b.Row({"\x8f\xa5\xe2\xe0\xae\xa2", "61", "19600115"});  // Петров
  b.Row({"Brown", "50", "19700320"});
  b.Row({"Doe", "40", "19990909"}, '*');
  return b;
}

struct TIndexSpec {
  std::string Tag, Expression;
  TIndexOptions Options = 0;
};

// Writes the table and builds the index file name (an MDX: the production index) with the tags.
void MakeTable(const std::string& path, TTableBuilder b, const std::string& indexName,
               const std::vector<TIndexSpec>& tags) {
  test::WriteBytes(path, b.Build());
  VOvoFile table;
  table.SetFileName(path);
  table.SetMode(pfExclusiveOpen);
  table.Open();
  TIndexFile index(&table);
  index.SetFileName(path.substr(0, path.rfind('/') + 1) + indexName);
  index.SetMode(pfExclusiveCreate);
  index.SetAutoCreate(true);
  index.SetCodePage(table.UseCodePage());
  index.Open();
  for (const TIndexSpec& tag : tags) index.CreateIndex(tag.Expression, tag.Tag, tag.Options);
  index.PackIndex("");
  index.Close();
  table.Close();
  // The table's flag for its production index, set once the file exists.
  if (indexName.ends_with(".mdx")) test::FlipByte(path, 28, 1);
}

std::string Name(TLedra& t) { return t.FieldByName("NAME").AsString(); }

std::vector<std::string> Names(TLedra& t) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(Name(t));
  return out;
}

using TNames = std::vector<std::string>;
const TLocateOptions kExact;
const TLocateOptions kPartial{loPartialKey};

// Every case in a shared and in an exclusive open: a shared index file is read afresh by each
// search.
class LocateIndexTest : public ::testing::TestWithParam<bool> {
 protected:
  // Opens a table with a production index of tags NAME, AGE, (through its text) BORN and NAME
  // descending.
  void OpenMdx(TLedra& t, const std::vector<TIndexSpec>& tags = {{"NAME", "NAME"},
                                                                 {"AGE", "AGE"},
                                                                 {"BORNS", "DTOS(BORN)"},
                                                                 {"DNAME", "NAME", ixDescending}}) {
    const std::string path = dir.File("p.dbf");
    MakeTable(path, People(), "p.mdx", tags);
    t.SetExclusive(GetParam());
    t.SetTableName(path);
    t.Open();
  }
  TTempDir dir;
};

TEST_P(LocateIndexTest, PhysicalOrderSearchesThroughTheIndexAndStaysPhysical) {
  TLedra t;
  OpenMdx(t);
  ASSERT_EQ(t.IndexName(), "");
  const struct {
    const char* Fields;
    TVariant Value;
    TLocateOptions Options;
    bool Found;
    int RecNo;
  } cases[] = {
      {"NAME", "S", kPartial, true, 2},         // the index's first key from "S": Sanders
      {"NAME", "Sm", kPartial, true, 1},
      {"NAME", "", kPartial, true, 6},          // empty text: the first live key (Brown)
      {"NAME", "Sx", kPartial, false, 0},       // the next key (Иванов) does not begin with it
      {"NAME", "Smith", kExact, true, 1},       // shorter than the key: padded, found
      {"NAME", "Smit", kExact, false, 0},
      {"NAME", "Sanders     X", kExact, false, 0},  // longer than the key: not cut to Sanders
      {"NAME", "Brown", kExact, true, 6},       // record 4 holds the key first but is deleted
      {"NAME", "Doe", kExact, false, 0},        // only a deleted record holds it
      {"NAME", "Do", kPartial, false, 0},       // Doe is deleted; Sanders follows
      {"name", "Sanders", kExact, true, 2},     // expression written another way
      {"AGE", 61, kExact, true, 5},
      {"AGE", 45.0, kExact, true, 1},
      {"AGE", 29, kExact, false, 0},
      {"AGE", 29, kPartial, false, 0},          // a numeric key is searched whole
      {"AGE", 28, kExact, false, 0},            // deleted Brown
      {"DTOS(BORN)", "19750210", kExact, true, 2},  // no such field: only the index can answer
      {"DTOS(BORN)", TVariant::FromDateTime(*TryEncodeDate(1960, 1, 15)), kExact, true, 5},
      {"DTOS(BORN)", "1999", kPartial, false, 0},   // deleted Doe
      {"DTOS(BORN)", "198", kPartial, true, 1},     // 19800501 before 19850704 (deleted)
      {"NAME", "Иванов", kExact, true, 3},
      {"NAME", "Пет", kPartial, true, 5},
      {"NAME", "Сидоров", kExact, false, 0},
  };
  // The live record after each, in physical order.
  const std::map<int32_t, int32_t> next{{1, 2}, {2, 3}, {3, 5}, {5, 6}, {6, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Fields) + " = " + c.Value.AsString());
    t.First();
    t.Next();  // on record 2: a failed search stays there
    ASSERT_EQ(t.PhysicalRecNo(), 2);
    EXPECT_EQ(t.Locate(c.Fields, c.Value, c.Options), c.Found);
    const int32_t at = t.PhysicalRecNo();
    EXPECT_EQ(at, c.Found ? c.RecNo : 2);
    // Still in physical order.
    t.Next();
    EXPECT_EQ(t.PhysicalRecNo(), next.at(at));
  }
  EXPECT_EQ(t.IndexName(), "");
}

TEST_P(LocateIndexTest, CaseInsensitiveAndDeletedShownReadTheRightRecords) {
  TLedra t;
  OpenMdx(t);
  // Letter case aside: the index's collation cannot say, so the table is read.
  EXPECT_FALSE(t.Locate("NAME", "smith", kExact));
  EXPECT_TRUE(t.Locate("NAME", "smith", TLocateOptions{loCaseInsensitive}));
  EXPECT_EQ(t.PhysicalRecNo(), 1);
  t.SetShowDeleted(true);
  EXPECT_TRUE(t.Locate("NAME", "Doe", kExact));
  EXPECT_EQ(t.PhysicalRecNo(), 7);
  EXPECT_TRUE(t.Locate("NAME", "Brown", kExact));
  EXPECT_EQ(t.PhysicalRecNo(), 4);
}

TEST_P(LocateIndexTest, FilteredOutRecordsArePassedOver) {
  TLedra t;
  OpenMdx(t);
  t.SetFilterText("AGE > 40");
  t.SetFiltered(true);
  t.First();
  ASSERT_EQ(Name(t), "Smith");
  t.Next();
  ASSERT_EQ(t.PhysicalRecNo(), 5);
  EXPECT_FALSE(t.Locate("NAME", "Sanders", kExact));
  EXPECT_EQ(t.PhysicalRecNo(), 5);
  EXPECT_TRUE(t.Locate("NAME", "S", kPartial));  // Sanders (33) is hidden: Smith
  EXPECT_EQ(t.PhysicalRecNo(), 1);
  EXPECT_TRUE(t.Locate("NAME", "Brown", kExact));
  EXPECT_EQ(t.PhysicalRecNo(), 6);
  EXPECT_TRUE(t.Lookup("NAME", "Sanders", "AGE").IsNull());
  t.SetIndexName("NAME");
  EXPECT_FALSE(t.Locate("NAME", "Sa", kPartial));
  EXPECT_TRUE(t.Locate("NAME", "S", kPartial));
  EXPECT_EQ(Name(t), "Smith");
  EXPECT_FALSE(t.Locate("AGE", 30, kExact));
  EXPECT_EQ(Name(t), "Smith");
}

TEST_P(LocateIndexTest, CurrentOrderAndAnotherTagKeepTheOrderAndPosition) {
  TLedra t;
  OpenMdx(t);
  t.SetIndexName("NAME");
  const TNames byName{"Brown", "Sanders", "Smith", "Иванов", "Петров"};
  ASSERT_EQ(Names(t), byName);
  // Through the current tag.
  ASSERT_TRUE(t.Locate("NAME", "Sm", kPartial));
  EXPECT_EQ(Name(t), "Smith");
  t.Next();
  EXPECT_EQ(Name(t), "Иванов");
  // Through another tag of the same file: found, and the walk goes on in NAME order.
  ASSERT_TRUE(t.Locate("AGE", 33, kExact));
  EXPECT_EQ(Name(t), "Sanders");
  t.Next();
  EXPECT_EQ(Name(t), "Smith");
  t.Prior();
  t.Prior();
  EXPECT_EQ(Name(t), "Brown");
  EXPECT_FALSE(t.Locate("AGE", 99, kExact));
  EXPECT_EQ(Name(t), "Brown");
  EXPECT_EQ(t.IndexName(), "NAME");
  EXPECT_EQ(Names(t), byName);
  // A descending tag as the order: exact searches through it, partial ones read it in order.
  t.SetIndexName("DNAME");
  t.First();
  ASSERT_EQ(Name(t), "Петров");
  ASSERT_TRUE(t.Locate("NAME", "Sanders", kExact));
  EXPECT_EQ(Name(t), "Sanders");
  t.Next();
  EXPECT_EQ(Name(t), "Brown");
  ASSERT_TRUE(t.Locate("NAME", "S", kPartial));
  EXPECT_EQ(Name(t), "Smith");
  t.SetIndexName("NAME");
  // Lookup through either tag leaves the record and the position.
  t.First();
  t.Next();
  ASSERT_EQ(Name(t), "Sanders");
  EXPECT_EQ(t.Lookup("AGE", 61, "NAME").AsString(), "Петров");
  EXPECT_EQ(t.Lookup("NAME", "Smith", "AGE").AsInteger(), 45);
  EXPECT_TRUE(t.Lookup("NAME", "Doe", "AGE").IsNull());
  EXPECT_TRUE(t.Lookup("AGE", 28, "NAME").IsNull());
  EXPECT_EQ(Name(t), "Sanders");
  t.Next();
  EXPECT_EQ(Name(t), "Smith");
}

TEST_P(LocateIndexTest, RangesStayAsTheyWere) {
  TLedra t;
  OpenMdx(t);
  t.SetIndexName("NAME");
  t.SetRange(TVariant("B"), TVariant("Sz"));
  const TNames inRange{"Brown", "Sanders", "Smith"};
  ASSERT_EQ(Names(t), inRange);
  // Petrov (61) lies outside the range: not found, though the AGE tag holds him.
  EXPECT_FALSE(t.Locate("AGE", 61, kExact));
  ASSERT_TRUE(t.Locate("AGE", 45, kExact));
  EXPECT_EQ(Name(t), "Smith");
  // Through the ranged tag itself.
  EXPECT_FALSE(t.Locate("NAME", "Иванов", kExact));
  ASSERT_TRUE(t.Locate("NAME", "Sa", kPartial));
  EXPECT_EQ(Name(t), "Sanders");
  EXPECT_EQ(Names(t), inRange);

  // A range put aside on AGE (the order moved to NAME) neither confines a search through AGE
  // nor is lost by it.
  t.SetIndexName("AGE");
  t.SetRange(TVariant(30), TVariant(45));
  ASSERT_EQ(Names(t), (TNames{"Иванов", "Sanders", "Smith"}));
  t.SetIndexName("NAME");  // one range is kept aside: AGE's now
  ASSERT_EQ(Names(t).size(), 5u);
  ASSERT_TRUE(t.Locate("AGE", 61, kExact));
  EXPECT_EQ(Name(t), "Петров");
  EXPECT_EQ(Names(t), (TNames{"Brown", "Sanders", "Smith", "Иванов", "Петров"}));
  t.SetIndexName("AGE");
  EXPECT_EQ(Names(t), (TNames{"Иванов", "Sanders", "Smith"}));
}

// A range stays with its index file when the order moves to another file; a search through
// that file's tag is not confined by it, and the range is there when the order comes back.
TEST_P(LocateIndexTest, RangeLeftOnAnotherIndexFile) {
  const std::string path = dir.File("p.dbf");
  MakeTable(path, People(), "ageix.ndx", {{"AGEIX", "AGE"}});
  TLedra t;
  t.IndexDefs().Add("ageix.ndx", "AGE");
  OpenMdx(t);
  t.SetIndexName("NAME");
  t.SetRange(TVariant("B"), TVariant("Sz"));
  const TNames inRange{"Brown", "Sanders", "Smith"};
  ASSERT_EQ(Names(t), inRange);
  t.SetIndexName("ageix.ndx");
  ASSERT_EQ(Names(t).size(), 5u);
  ASSERT_TRUE(t.Locate("NAME", "Петров", kExact));
  EXPECT_EQ(t.FieldByName("AGE").AsInteger(), 61);
  ASSERT_TRUE(t.Locate("NAME", "Ив", kPartial));
  EXPECT_EQ(t.FieldByName("AGE").AsInteger(), 30);
  t.Next();
  EXPECT_EQ(Name(t), "Sanders");  // 33 after 30, in the NDX file's order
  t.SetIndexName("NAME");
  EXPECT_EQ(Names(t), inRange);
}

TEST_P(LocateIndexTest, AnErrorDuringTheSearchLeavesOrderTagAndRecord) {
  TLedra t;
  OpenMdx(t);
  bool fail = false;
  t.OnFilterRecord = [&](TDataSet&, bool&) {
    if (fail) throw EDatabaseError("filter failed");
  };
  t.SetFiltered(true);
  t.SetIndexName("NAME");
  t.First();
  t.Next();
  ASSERT_EQ(Name(t), "Sanders");
  fail = true;
  // Through the AGE tag, selected on the file for the search, and through the current one.
  EXPECT_THROW(t.Locate("AGE", 61, kExact), EDatabaseError);
  EXPECT_THROW(t.Lookup("NAME", "Smith", "AGE"), EDatabaseError);
  fail = false;
  EXPECT_EQ(t.IndexName(), "NAME");
  EXPECT_EQ(t.IndexFile()->GetName(), "NAME");
  EXPECT_EQ(Name(t), "Sanders");
  t.Next();
  EXPECT_EQ(Name(t), "Smith");
  EXPECT_EQ(Names(t), (TNames{"Brown", "Sanders", "Smith", "Иванов", "Петров"}));
}

TEST_P(LocateIndexTest, UniqueTagIsNotTrustedToHoldEveryRecord) {
  TLedra t;
  // The unique tag keeps only record 4 for "Brown", and record 4 is deleted.
  OpenMdx(t, {{"NAME", "NAME", ixUnique}});
  ASSERT_TRUE(t.Locate("NAME", "Brown", kExact));
  EXPECT_EQ(t.PhysicalRecNo(), 6);
  EXPECT_EQ(t.Lookup("NAME", "Brown", "AGE").AsInteger(), 50);
}

TEST_P(LocateIndexTest, NdxFileByNameAndDateKeys) {
  const std::string path = dir.File("n.dbf");
  MakeTable(path, People(), "nameix.ndx", {{"NAMEIX", "NAME"}});
  // A date-keyed NDX, as dBase keeps one for a date field (day numbers as doubles): the engine
  // makes no new date index, so a numeric one is built, given the date expression and rebuilt.
  {
    MakeTable(path, People(), "bornix.ndx", {{"BORNIX", "AGE"}});
    test::TBytes bytes = test::ReadBytes(dir.File("bornix.ndx"));
    std::memcpy(bytes.data() + IDX_KEYDESC, "BORN\0", 5);
    test::WriteBytes(dir.File("bornix.ndx"), bytes);
    VOvoFile table;
    table.SetFileName(path);
    table.SetMode(pfExclusiveOpen);
    table.Open();
    TIndexFile index(&table);
    index.SetFileName(dir.File("bornix.ndx"));
    index.SetMode(pfExclusiveOpen);
    index.Open();
    index.PackIndex("");
    index.Close();
    table.Close();
  }
  TLedra t;
  t.IndexDefs().Add("nameix.ndx", "NAME");
  t.IndexDefs().Add("bornix.ndx", "BORN");
  t.SetExclusive(GetParam());
  t.SetTableName(path);
  t.Open();
  const struct {
    const char* Fields;
    TVariant Value;
    TLocateOptions Options;
    int RecNo;  // 0: not found
  } cases[] = {
      {"NAME", "S", kPartial, 2},
      {"NAME", "Brown", kExact, 6},
      {"NAME", "Doe", kExact, 0},
      {"BORN", TVariant::FromDateTime(*TryEncodeDate(1990, 12, 31)), kExact, 3},
      {"BORN", TVariant::FromDateTime(*TryEncodeDate(1999, 9, 9)), kExact, 0},  // deleted
      {"BORN", TVariant::FromDateTime(*TryEncodeDate(1990, 12, 30)), kExact, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Fields) + " = " + c.Value.AsString());
    t.First();
    EXPECT_EQ(t.Locate(c.Fields, c.Value, c.Options), c.RecNo != 0);
    EXPECT_EQ(t.PhysicalRecNo(), c.RecNo != 0 ? c.RecNo : 1);
  }
  EXPECT_EQ(t.Lookup("BORN", TVariant::FromDateTime(*TryEncodeDate(1960, 1, 15)), "NAME")
                .AsString(),
            "Петров");
  // In the NDX file's order.
  t.SetIndexName("bornix.ndx");
  ASSERT_TRUE(t.Locate("BORN", TVariant::FromDateTime(*TryEncodeDate(1975, 2, 10)), kExact));
  EXPECT_EQ(Name(t), "Sanders");
  t.Next();
  EXPECT_EQ(Name(t), "Smith");  // 1980 after 1975
}

// Two openers of one table: what one writes, the other's next search through the index finds.
TEST_P(LocateIndexTest, SharedSearchSeesAnotherOpenersChanges) {
  if (GetParam()) GTEST_SKIP() << "needs two openers";
  TLedra reader;
  OpenMdx(reader);
  TLedra writer;
  writer.SetTableName(dir.File("p.dbf"));
  writer.Open();
  ASSERT_TRUE(reader.Locate("NAME", "Smith", kExact));
  writer.Append();
  writer.FieldByName("NAME").SetAsString("Newman");
  writer.FieldByName("AGE").SetAsInteger(70);
  writer.Post();
  ASSERT_TRUE(writer.Locate("NAME", "Smith", kExact));
  writer.Edit();
  writer.FieldByName("NAME").SetAsString("Smythe");
  writer.Post();
  EXPECT_TRUE(reader.Locate("NAME", "Newman", kExact));
  EXPECT_EQ(reader.PhysicalRecNo(), 8);
  EXPECT_FALSE(reader.Locate("NAME", "Smith", kExact));
  EXPECT_TRUE(reader.Locate("NAME", "Smy", kPartial));
  EXPECT_EQ(reader.PhysicalRecNo(), 1);
  EXPECT_EQ(reader.Lookup("AGE", 70, "NAME").AsString(), "Newman");
}

// NDX files LibreOffice wrote (a 16-byte key over a 14-byte field, double keys): every searched
// name and number is found through them, a partial search finds the least name with the prefix.
TEST_P(LocateIndexTest, NdxFilesAnotherProgramWrote) {
  const std::string from = std::string(LEDRA_SOURCE_TREE) + "/tests/index/data/libreoffice/";
  for (const char* file : {"towns.dbf", "tname.ndx", "tnum.ndx"})
    test::WriteBytes(dir.File(file), test::ReadBytes(from + file));
  TLedra t;
  t.IndexDefs().Add("tname.ndx", "NAME");
  t.IndexDefs().Add("tnum.ndx", "NUM");
  t.SetExclusive(GetParam());
  t.SetTableName(dir.File("towns.dbf"));
  t.Open();
  ASSERT_EQ(t.IndexFiles().size(), 2u);
  std::vector<std::string> names;
  std::vector<double> nums;
  for (t.First(); !t.Eof(); t.Next()) {
    names.push_back(Name(t));
    nums.push_back(t.FieldByName("NUM").AsFloat());
  }
  ASSERT_EQ(names.size(), 600u);
  for (size_t i = 0; i < names.size(); i += 23) {
    SCOPED_TRACE(names[i]);
    ASSERT_TRUE(t.Locate("NAME", names[i], kExact));
    EXPECT_EQ(Name(t), names[i]);
    ASSERT_TRUE(t.Locate("NUM", nums[i], kExact));
    EXPECT_EQ(t.FieldByName("NUM").AsFloat(), nums[i]);
    const std::string prefix = names[i].substr(0, 2);
    std::string least;
    for (const std::string& n : names)
      if (n.starts_with(prefix) && (least.empty() || n < least)) least = n;
    ASSERT_TRUE(t.Locate("NAME", prefix, kPartial));
    EXPECT_EQ(Name(t), least);
  }
  EXPECT_FALSE(t.Locate("NAME", "Zzzzzz", kExact));
  EXPECT_FALSE(t.Locate("NUM", 0.001, kExact));
}

INSTANTIATE_TEST_SUITE_P(Modes, LocateIndexTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Exclusive" : "Shared";
                         });

}  // namespace
}  // namespace ledra
