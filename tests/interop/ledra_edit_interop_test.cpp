// Tables changed by the engine, read by python3-dbfread and python3-dbf: tables we create at
// levels 3, 4 and 25 with records appended, edited and deleted; and tables python3-dbf writes,
// appended to, edited and deleted in by us, read back by both peers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "platform/datetime.h"
#include "tests/interop/peer_util.h"
#include "tests/support/dbf_builder.h"

namespace ledra {
namespace {

using namespace ledra::test;

// Tables are written or changed through the engine, then an external Python script checks them
// against an expected JSON document. TPeerRow is one record in that expected state. ExpectedJson
// turns a list of rows into that document, Fill copies a row into the current record, and
// PeersAgree writes the document and runs the check. Each test updates its rows vector alongside
// every Append, Edit and Delete it makes through TLedra, so after Close the vector describes the
// table. The EditInterop fixture skips every test unless both python3-dbf and python3-dbfread are
// installed.
struct TPeerRow {
  std::string Name;
  int Age;
  int Y, M, D;
  bool Ok;
  bool Deleted = false;
};

// The expected records as the peer script reads them (see ledra_edit_peer.py).
std::string ExpectedJson(const std::vector<TPeerRow>& rows) {
  // The field order here must match what Fill sets and the tables' field names. Records are listed
  // in physical order, and deleted ones stay in with their flag set.
  std::string out = R"({"fields": ["NAME", "AGE", "BORN", "OK"], "records": [)";
  for (size_t i = 0; i < rows.size(); ++i) {
    const TPeerRow& r = rows[i];
    char date[16];
    // Zero-padded ISO date, e.g. 1985, 3, 17 gives "1985-03-17".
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

// With onlyDbfread set, the script gets "dbfread" as an extra last argument. The shown callers
// leave it false.
void PeersAgree(const TTempDir& dir, const std::string& table, const std::vector<TPeerRow>& rows,
                bool onlyDbfread = false) {
  // The same expected.json in the temp dir is overwritten on each call, so calls made in a loop
  // reuse it.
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
  // Every date passed in here is a real calendar date, including 2024-02-29 in a leap year.
  t.FieldByName("BORN").SetAsDateTime(*TryEncodeDate(r.Y, r.M, r.D));
  t.FieldByName("OK").SetAsBoolean(r.Ok);
}

class EditInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp keeps the test body from running.
    if (!PeerModuleAvailable("dbf") || !PeerModuleAvailable("dbfread"))
      GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  }
  TTempDir dir;
};

// Level 25 twice: with the dBase III field types and with a date-time field too; both are Visual
// FoxPro tables (0x30).
TEST_F(EditInterop, TablesWeCreateAndChangeReadTheSameInBothPeers) {
  // Variant 30 means level 25 with an extra STAMP date-time field. Its own number keeps its file
  // (l30.dbf) apart from l25.dbf.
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
    // The version byte is 0x30 for level 25, and 0x03 for both level 3 and level 4 when the table
    // has no memo.
    ASSERT_EQ(ReadBytes(path)[0], level == 25 ? 0x30 : 0x03);
    t.Open();
    // Dmitri's age, 100 - level, differs by level: 97, 96 and 75.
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
    // First then Next lands on record 2 (Boris). After the Post, the next Next moves to record 3
    // (Clara), which is the one deleted.
    t.Next();
    t.Edit();
    rows[1].Name = "Boris Petrov";
    rows[1].Ok = true;
    Fill(t, rows[1]);
    t.Post();
    t.Next();
    t.Delete();
    rows[2].Deleted = true;
    // The peers read the file only after the table is closed.
    t.Close();
    SCOPED_TRACE("variant " + std::to_string(variant));
    PeersAgree(dir, path, rows);
  }
}

// Level 25 tables made by `ledra create`, one for each field type of the level, filled through the
// dataset: both peers read them field for field (B is a double in the record, M a memo in the
// .fpt, the only field that makes one).
TEST_F(EditInterop, FoxProTablesWeCreateWithEachTypeReadTheSameInBothPeers) {
  // A date is a day count as a double. STAMP adds 49530 s / 86400 (13*3600 + 45*60 + 30) to get
  // 13:45:30.
  const double born = *TryEncodeDate(2024, 2, 29);
  struct TCase {
    const char* Spec;
    std::function<void(TField&)> Set;
    const char* Json;  // the value as the peers read it
  } cases[] = {
      {"TEXT:C:12", [](TField& f) { f.SetAsString("Ann Smith"); }, R"("Ann Smith")"},
      {"NUM:N:8:2", [](TField& f) { f.SetAsFloat(-12.5); }, "-12.5"},
      {"FLT:F:10:3", [](TField& f) { f.SetAsFloat(1.125); }, "1.125"},
      {"BORN:D", [&](TField& f) { f.SetAsDateTime(born); }, R"("2024-02-29")"},
      {"OK:L", [](TField& f) { f.SetAsBoolean(true); }, "true"},
      {"NOTE:M", [](TField& f) { f.SetAsString("a memo of Ann"); }, R"("a memo of Ann")"},
      {"CNT:I", [](TField& f) { f.SetAsInteger(-123456); }, "-123456"},
      {"STAMP:T", [&](TField& f) { f.SetAsDateTime(born + (13 * 3600 + 45 * 60 + 30) / 86400.0); },
       R"("2024-02-29T13:45:30")"},
      {"AMT:Y", [](TField& f) { f.SetAsFloat(12.34); }, "12.34"},
      {"DBL:B", [](TField& f) { f.SetAsFloat(-2.5e10); }, "-25000000000"},
  };
  for (const TCase& c : cases) {
    // The field name is the spec up to its first colon, e.g. "NUM:N:8:2" gives "NUM". It also
    // names the table file.
    const std::string name = std::string(c.Spec).substr(0, std::string(c.Spec).find(':'));
    SCOPED_TRACE(c.Spec);
    const std::string path = dir.File(name + ".dbf");
    const TProcessResult r = RunProcess(
        {ToolPath(), "create", path, "--level", "25", "--codepage", "1252", "NAME:C:8", c.Spec});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadBytes(path)[0], 0x30);
    {
      TLedra t;
      t.SetTableName(path);
      t.Open();
      t.Append();
      t.FieldByName("NAME").SetAsString("first");
      c.Set(t.FieldByName(name));
      t.Post();
    }
    // Only the M field makes a memo file, so only NOTE.fpt should exist.
    EXPECT_EQ(std::filesystem::exists(dir.File(name + ".fpt")), name == "NOTE");
    // One live record: NAME "first", then the case's value as the peers read it.
    const std::string json = R"({"fields": ["NAME", ")" + name +
                             R"("], "records": [{"deleted": false, "values": ["first", )" + c.Json +
                             "]}]}";
    const std::string expected = dir.File("expected.json");
    WriteBytes(expected, TBytes(json.begin(), json.end()));
    const TProcessResult check =
        RunProcess({PeerPython(), PeerScript("ledra_edit_peer.py"), "check", path, expected});
    EXPECT_EQ(check.ExitCode, 0) << check.Out << check.Err;
  }
}

TEST_F(EditInterop, TablesThePeerWritesTakeOurAppendsEditsAndDeletes) {
  // The script writes each table with the three rows listed below.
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
    // Three records confirm the peer wrote all of its rows before our changes.
    EXPECT_EQ(t.RecordCount(), 3);
    t.Append();
    rows.push_back({"Eve", 33, 2001, 2, 3, false});
    Fill(t, rows.back());
    t.Post();
    // After the appended Eve record, First goes back to Ann. Only AGE is changed there, then Next
    // moves to Boris, who is deleted.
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
