// Master-detail through the table dataset: the detail follows the master's moves on character and
// numeric keys, on a production tag and on an NDX file, with keys shorter than the detail's key;
// the master closing and opening again; a pending detail edit posted before the range moves;
// masters of another code page; bad MasterFields expressions; masters that are no table dataset.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "engine/dataset/ledra_master.h"
#include "engine/index/ledra_idxopen.h"
#include "platform/codepage.h"
#include "tests/framework/memdataset.h"
#include "tests/support/dbf_builder.h"

namespace ledra {
namespace {

using test::TTableBuilder;
using test::TTempDir;
using TNames = std::vector<std::string>;

std::string Cp(int codePage, const std::string& utf8) { return *Utf8ToCodePage(codePage, utf8); }

// Writes the table and builds one index over it: a tag of the production MDX (indexFile empty)
// or an NDX file beside the table.
void WriteIndexed(const std::string& path, const TTableBuilder& b,
                  const std::vector<std::pair<std::string, std::string>>& tags,
                  const std::string& indexFile = "") {
  test::WriteBytes(path, b.Build());
  VOvoFile table;
  table.SetFileName(path);
  table.SetMode(pfExclusiveOpen);
  table.Open();
  const bool production = indexFile.empty();
  const std::string name =
      production ? table.ProductionIndexName() : ExtractFilePath(path) + indexFile;
  std::unique_ptr<TIndexFile> index = OpenTableIndexFile(table, name, true);
  ASSERT_NE(index, nullptr);
  for (const auto& [tag, expr] : tags) {
    index->CreateIndex(expr, tag, 0);
    index->PackIndex(index->IsMdx() ? tag : std::string());
  }
  index->Flush();
  index->Close();
  if (production) {
    table.Header()[DBF_HDR_MDXFLAG] = 1;
    table.WriteHeader();
  }
  table.Close();
}

// Customers, and orders keyed by customer id (C(6), longer than the master's C(4)) and number.
TTableBuilder Customers() {
  TTableBuilder b(0x03);
  b.LangId(87).Field("ID", 'C', 4).Field("NAME", 'C', 10).Field("NUM", 'N', 5);
  b.Row({"A1", "Alpha", "10"});
  b.Row({"B2", "Beta", "20"});
  b.Row({"C3", "Gamma", "30"});  // no orders
  b.Row({"D4", "Delta", "40"});
  return b;
}

TTableBuilder Orders() {
  TTableBuilder b(0x03);
  b.LangId(87).Field("CUSTID", 'C', 6).Field("CNUM", 'N', 5).Field("ITEM", 'C', 8);
  b.Row({"B2", "20", "b-1"});
  b.Row({"A1", "10", "a-1"});
  b.Row({"D4", "40", "d-1"});
  b.Row({"A1", "10", "a-2"});
  b.Row({"B2", "20", "b-2"});
  b.Row({"A1", "10", "a-x"}, '*');  // deleted: never shown
  b.Row({"", "", "orphan"});      // blank keys
  b.Row({"A1", "10", "a-3"});
  return b;
}

const std::map<std::string, TNames> kOrdersOf = {
    {"A1", {"a-1", "a-2", "a-3"}}, {"B2", {"b-1", "b-2"}}, {"C3", {}}, {"D4", {"d-1"}}};
// Every live record, in the order of either tag (blank keys first, equal keys by record number),
// and in physical order.
const TNames kAllOrders = {"orphan", "a-1", "a-2", "a-3", "b-1", "b-2", "d-1"};
const TNames kPhysical = {"b-1", "a-1", "d-1", "a-2", "b-2", "orphan", "a-3"};

TNames Items(TLedra& t, const char* field = "ITEM") {
  TNames out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName(field).AsString());
  return out;
}

class MasterDetailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteBytes(dir.File("cust.dbf"), Customers().Build());
    // The table is written anew each time: the production index (which marks it) comes last.
    WriteIndexed(dir.File("ord.dbf"), Orders(), {{"CUSTID", "CUSTID"}}, "custid.ndx");
    WriteIndexed(dir.File("ord.dbf"), Orders(), {{"CNUM", "CNUM"}}, "cnum.ndx");
    WriteIndexed(dir.File("ord.dbf"), Orders(), {{"CUSTID", "CUSTID"}, {"CNUM", "CNUM"}});
    master.SetTableName(dir.File("cust.dbf"));
    source.SetDataSet(&master);
    detail.SetTableName(dir.File("ord.dbf"));
  }
  // The detail ordered by indexName (an NDX file is added to IndexDefs), following source.
  static void Link(TLedra& d, TDataSource& s, const std::string& indexName,
                   const std::string& masterFields) {
    const size_t dot = indexName.find('.');
    if (dot != std::string::npos) d.IndexDefs().Add(indexName, AsciiUpper(indexName.substr(0, dot)));
    d.SetIndexName(indexName);
    d.SetMasterSource(&s);
    d.SetMasterFields(masterFields);
  }
  void Link(const std::string& indexName, const std::string& masterFields) {
    Link(detail, source, indexName, masterFields);
  }
  TTempDir dir;
  TLedra master;
  TDataSource source;
  TLedra detail;
};

// Character and numeric keys, production tags and NDX files, a master field shorter than the
// detail's key and an expression whose text is shorter still.
TEST_F(MasterDetailTest, DetailFollowsMasterScrolling) {
  const struct {
    const char* IndexName;
    const char* MasterFields;
  } cases[] = {
      {"CUSTID", "ID"},
      {"CUSTID", "SUBSTR(ID, 1, 2)"},
      {"CNUM", "NUM"},
      {"CNUM", "(NUM * 2) / 2"},
      {"custid.ndx", "ID"},
      {"cnum.ndx", "NUM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.IndexName) + " <- " + c.MasterFields);
    TLedra d;
    TDataSource s(&master);
    d.SetTableName(dir.File("ord.dbf"));
    Link(d, s, c.IndexName, c.MasterFields);
    master.Open();
    d.Open();  // opens with the range of the master's current record
    ASSERT_EQ(d.IndexName(), c.IndexName);
    for (master.First(); !master.Eof(); master.Next()) {
      const std::string id = master.FieldByName("ID").AsString();
      SCOPED_TRACE(id);
      EXPECT_EQ(Items(d), kOrdersOf.at(id));
    }
    // Backwards too, and jumping.
    master.Last();
    EXPECT_EQ(Items(d), kOrdersOf.at("D4"));
    master.Prior();
    master.Prior();
    EXPECT_EQ(Items(d), kOrdersOf.at("B2"));
    master.Close();
    EXPECT_EQ(Items(d), kAllOrders);  // the range goes with the master
    d.Close();
  }
}

TEST_F(MasterDetailTest, MasterClosedAndReopened) {
  detail.IndexDefs().Add("custid.ndx", "CUSTID");
  Link("CUSTID", "ID");
  detail.Open();
  EXPECT_EQ(Items(detail), kAllOrders);  // no master open yet: no range
  master.Open();
  EXPECT_EQ(Items(detail), kOrdersOf.at("A1"));
  master.Next();
  EXPECT_EQ(Items(detail), kOrdersOf.at("B2"));
  master.Close();
  EXPECT_EQ(Items(detail), kAllOrders);
  master.Open();  // back on its first record
  EXPECT_EQ(Items(detail), kOrdersOf.at("A1"));

  // A master showing no record has the blank record: the detail shows the blank-keyed ones.
  master.SetFilterText("ID = 'ZZ'");
  master.SetFiltered(true);
  EXPECT_EQ(Items(detail), TNames{"orphan"});
  master.SetFiltered(false);
  EXPECT_EQ(Items(detail), kOrdersOf.at("A1"));

  // Detached: the range is lifted; attached again, it follows.
  detail.SetMasterSource(nullptr);
  EXPECT_EQ(Items(detail), kAllOrders);
  detail.SetMasterSource(&source);
  EXPECT_EQ(Items(detail), kOrdersOf.at("A1"));

  // Selecting another order keeps following the master; physical order has no range.
  master.Last();
  EXPECT_EQ(Items(detail), kOrdersOf.at("D4"));
  detail.SetIndexName("custid.ndx");
  EXPECT_EQ(Items(detail), kOrdersOf.at("D4"));
  detail.SetIndexName("");
  EXPECT_EQ(Items(detail), kPhysical);
}

// A detail record being edited is posted before the master's move changes the range: here the
// edit moves the record to the next customer, where it shows at once.
TEST_F(MasterDetailTest, PendingDetailEditIsPostedBeforeTheRangeMoves) {
  Link("CUSTID", "ID");
  master.Open();
  detail.Open();
  ASSERT_EQ(Items(detail), kOrdersOf.at("A1"));
  detail.First();
  detail.Edit();
  detail.FieldByName("CUSTID").SetAsString("B2");
  detail.FieldByName("ITEM").SetAsString("a-1>b");
  master.Next();
  EXPECT_EQ(detail.State(), dsBrowse);
  // A changed key goes after the keys equal to it.
  EXPECT_EQ(Items(detail), (TNames{"b-1", "b-2", "a-1>b"}));
  master.Prior();
  EXPECT_EQ(Items(detail), (TNames{"a-2", "a-3"}));

  // On disk, and in the index.
  detail.Close();
  master.Close();
  TLedra check;
  check.SetTableName(dir.File("ord.dbf"));
  check.SetIndexName("CUSTID");
  check.Open();
  check.SetRange(TVariant(std::string("B2")), TVariant(std::string("B2")));
  EXPECT_EQ(Items(check), (TNames{"b-1", "b-2", "a-1>b"}));
}

// Cyrillic keys between a cp866 and a cp1251 table, both ways: the key travels through UTF-8.
TEST_F(MasterDetailTest, MasterOfAnotherCodePage) {
  const struct {
    uint8_t MasterLang;
    int MasterCp;
    uint8_t DetailLang;
    int DetailCp;
  } cases[] = {{101, 866, 201, 1251}, {201, 1251, 101, 866}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.MasterCp);
    TTempDir d;
    TTableBuilder m(0x03);
    m.LangId(c.MasterLang).Field("NAME", 'C', 12);
    for (const char* n : {"Иванов", "Петрова", "Ёлкин"}) m.Row({Cp(c.MasterCp, n)});
    test::WriteBytes(d.File("m.dbf"), m.Build());
    TTableBuilder o(0x03);
    o.LangId(c.DetailLang).Field("OWNER", 'C', 16).Field("TEL", 'C', 8);
    o.Row({Cp(c.DetailCp, "Петрова"), "p1"});
    o.Row({Cp(c.DetailCp, "Иванов"), "i1"});
    o.Row({Cp(c.DetailCp, "Ёлкин"), "e1"});
    o.Row({Cp(c.DetailCp, "Петрова"), "p2"});
    o.Row({Cp(c.MasterCp, "Иванов"), "raw"});  // the master's bytes, not the name
    WriteIndexed(d.File("o.dbf"), o, {{"OWNER", "OWNER"}});

    TLedra mt, dt;
    mt.SetTableName(d.File("m.dbf"));
    TDataSource s(&mt);
    dt.SetTableName(d.File("o.dbf"));
    dt.SetIndexName("OWNER");
    dt.SetMasterSource(&s);
    dt.SetMasterFields("NAME");
    mt.Open();
    dt.Open();
    TNames seen;
    for (mt.First(); !mt.Eof(); mt.Next()) {
      const TNames tels = Items(dt, "TEL");
      seen.push_back(mt.FieldByName("NAME").AsString() + ":" +
                     (tels.empty() ? "" : tels.front()) + (tels.size() > 1 ? "," + tels[1] : ""));
    }
    EXPECT_EQ(seen, (TNames{"Иванов:i1", "Петрова:p1,p2", "Ёлкин:e1"}));
  }
}

TEST_F(MasterDetailTest, BadMasterFieldsRaisesAndAppliesNoRange) {
  Link("CUSTID", "ID");
  master.Open();
  detail.Open();
  ASSERT_EQ(Items(detail), kOrdersOf.at("A1"));
  const struct {
    const char* Text;
    bool EngineError;  // a name no field has; otherwise a syntax error
  } cases[] = {{"NOSUCH", true}, {"ID +", false}, {"SUBSTR(ID, 1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    if (c.EngineError)
      EXPECT_THROW(detail.SetMasterFields(c.Text), EDbfError);
    else
      EXPECT_THROW(detail.SetMasterFields(c.Text), EParserException);
    EXPECT_EQ(detail.MasterFields(), c.Text);
    // No range from a stale expression: every record, also after the master moves.
    EXPECT_EQ(Items(detail), kAllOrders);
    master.Next();
    EXPECT_EQ(Items(detail), kAllOrders);
    master.First();
  }
  detail.SetMasterFields("ID");
  EXPECT_EQ(Items(detail), kOrdersOf.at("A1"));
}

TEST_F(MasterDetailTest, MasterThatIsNoTableDatasetIsRefused) {
  testing::TMemDataSet mem({{"ID", ftString, 4}});
  mem.AddRow({TVariant(std::string("A1"))});
  mem.Open();
  TDataSource memSource(&mem);
  detail.SetIndexName("CUSTID");
  detail.Open();
  detail.SetMasterFields("ID");
  EXPECT_THROW(detail.SetMasterSource(&memSource), EDatabaseError);
  EXPECT_EQ(Items(detail), kAllOrders);
  // A detail cannot be its own master.
  TDataSource self(&detail);
  EXPECT_THROW(detail.SetMasterSource(&self), EDatabaseError);
  detail.SetMasterSource(nullptr);
}

}  // namespace
}  // namespace ledra
