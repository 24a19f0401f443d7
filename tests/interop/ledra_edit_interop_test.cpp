// Tables changed by the engine, read by python3-dbfread and python3-dbf: tables we create at
// levels 3, 4 and 25 with records appended, edited and deleted; and tables python3-dbf writes,
// appended to, edited and deleted in by us, read back by both peers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "platform/datetime.h"
#include "tests/interop/peer_util.h"
#include "tests/support/dbf_builder.h"

namespace ledra {
namespace {

using namespace ledra::test;

struct TPeerRow {
  std::string Name;
  int Age;
  int Y, M, D;
  bool Ok;
  bool Deleted = false;
};

// The expected records as the peer script reads them (see ledra_edit_peer.py).
std::string ExpectedJson(const std::vector<TPeerRow>& rows) {
  std::string out = R"({"fields": ["NAME", "AGE", "BORN", "OK"], "records": [)";
  for (size_t i = 0; i < rows.size(); ++i) {
    const TPeerRow& r = rows[i];
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", r.Y, r.M, r.D);
    if (i > 0) out += ", ";
    out += R"({"deleted": )" + std::string(r.Deleted ? "true" : "false") + R"(, "values": [)";
    AppendJson(out, r.Name);
    out += ", " + std::to_string(r.Age) + ", ";
    AppendJson(out, date);
    out += std::string(", ") + (r.Ok ? "true" : "false") + "]}";
  }
  return out + "]}";
}

void PeersAgree(const TTempDir& dir, const std::string& table, const std::vector<TPeerRow>& rows,
                bool onlyDbfread = false) {
  const std::string expected = dir.File("expected.json");
  const std::string json = ExpectedJson(rows);
  WriteBytes(expected, TBytes(json.begin(), json.end()));
  std::vector<std::string> argv = {PeerPython(), PeerScript("ledra_edit_peer.py"), "check", table,
                                   expected};
  if (onlyDbfread) argv.push_back("dbfread");
  const TProcessResult r = RunProcess(argv);
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
}

void Fill(TLedra& t, const TPeerRow& r) {
  t.FieldByName("NAME").SetAsString(r.Name);
  t.FieldByName("AGE").SetAsInteger(r.Age);
  t.FieldByName("BORN").SetAsDateTime(*TryEncodeDate(r.Y, r.M, r.D));
  t.FieldByName("OK").SetAsBoolean(r.Ok);
}

class EditInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PeerModuleAvailable("dbf") || !PeerModuleAvailable("dbfread"))
      GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  }
  TTempDir dir;
};

// Level 25 twice: a plain FoxPro table (version 0x02, which only dbfread opens) and one with a
// date-time field (Visual FoxPro, 0x30).
TEST_F(EditInterop, TablesWeCreateAndChangeReadTheSameInBothPeers) {
  for (int variant : {3, 4, 25, 30}) {
    const int level = variant == 30 ? 25 : variant;
    const std::string path = dir.File("l" + std::to_string(variant) + ".dbf");
    TLedra t;
    t.SetTableName(path);
    t.SetTableLevel(level);
    t.FieldDefs().Add("NAME", ftString, 20);
    t.FieldDefs().Add("AGE", ftSmallint, 3);
    t.FieldDefs().Add("BORN", ftDate);
    t.FieldDefs().Add("OK", ftBoolean);
    if (variant == 30) t.FieldDefs().Add("STAMP", ftDateTime);
    t.CreateTable();
    ASSERT_EQ(ReadBytes(path)[0], variant == 25 ? 0x02 : variant == 30 ? 0x30 : 0x03);
    t.Open();
    std::vector<TPeerRow> rows = {{"Ann", 42, 1985, 3, 17, true},
                                  {"Boris", 7, 1930, 1, 1, false},
                                  {"Clara", 0, 2009, 12, 28, true},
                                  {"Dmitri", 100 - level, 2024, 2, 29, false}};
    for (const TPeerRow& r : rows) {
      t.Append();
      Fill(t, r);
      t.Post();
    }
    // Edit the second record, delete the third.
    t.First();
    t.Next();
    t.Edit();
    rows[1].Name = "Boris Petrov";
    rows[1].Ok = true;
    Fill(t, rows[1]);
    t.Post();
    t.Next();
    t.Delete();
    rows[2].Deleted = true;
    t.Close();
    SCOPED_TRACE("variant " + std::to_string(variant));
    PeersAgree(dir, path, rows, variant == 25);
  }
}

TEST_F(EditInterop, TablesThePeerWritesTakeOurAppendsEditsAndDeletes) {
  for (const char* type : {"db3", "vfp"}) {
    const std::string path = dir.File(std::string("peer_") + type + ".dbf");
    const TProcessResult w =
        RunProcess({PeerPython(), PeerScript("ledra_edit_peer.py"), "write", path, type});
    ASSERT_EQ(w.ExitCode, 0) << w.Out << w.Err;
    std::vector<TPeerRow> rows = {{"Ann", 42, 1985, 3, 17, true},
                                  {"Boris", 7, 1930, 1, 1, false},
                                  {"Clara", 0, 2009, 12, 28, true}};
    TLedra t;
    t.SetTableName(path);
    t.Open();
    EXPECT_EQ(t.RecordCount(), 3);
    t.Append();
    rows.push_back({"Eve", 33, 2001, 2, 3, false});
    Fill(t, rows.back());
    t.Post();
    t.First();
    t.Edit();
    rows[0].Age = 43;
    t.FieldByName("AGE").SetAsInteger(43);
    t.Post();
    t.Next();
    t.Delete();
    rows[1].Deleted = true;
    t.Close();
    SCOPED_TRACE(type);
    PeersAgree(dir, path, rows);
  }
}

}  // namespace
}  // namespace ledra
