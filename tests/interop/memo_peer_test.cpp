// Memo files against the peers: memos python3-dbf writes (dBase III .dbt, FoxPro and Visual
// FoxPro .fpt; one block, several blocks, empty, block-sized, Cyrillic in 866 and 1251) read
// exactly through TLedra; memos we write (created by us, and appended to and rewritten in tables
// the peer made; in place and moved) read back exactly by python3-dbfread and python3-dbf; and
// dBase IV memo files of XBase.pm both ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "platform/codepage.h"
#include "tests/interop/peer_util.h"
#include "tests/support/dbf_builder.h"

namespace ledra::test {
namespace {

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// memo_read.py's word for a text (without trailing blanks) and for binary contents.
std::string TextWord(std::string utf8) {
  while (!utf8.empty() && utf8.back() == ' ') utf8.pop_back();
  return "T:" + Hex(utf8);
}
std::string BinaryWord(const std::string& bytes) { return "B:" + Hex(bytes); }

// Whether the peer's word is the expected one. python3-dbfread takes a dBase IV memo's total
// length (text + 8) for the text's length and so reads 8 bytes past the text: with extraBytes 8
// those may follow. Mismatches are reported by their first bytes only.
::testing::AssertionResult SameWord(const std::string& got, const std::string& expected,
                                    size_t extraBytes = 0) {
  const bool same = got == expected || (got.size() <= expected.size() + 2 * extraBytes &&
                                        got.compare(0, expected.size(), expected) == 0);
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << got.size() / 2 << " bytes " << got.substr(0, 60) << "..., expected "
         << expected.size() / 2 << " bytes " << expected.substr(0, 60) << "...";
}

std::vector<std::vector<std::string>> Words(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    rows.emplace_back();
    for (std::string w; words >> w;) rows.back().push_back(w);
  }
  return rows;
}

// A JSON string with control characters escaped (the texts hold line breaks).
void AppendJsonText(std::string& out, const std::string& text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

std::string Repeat(const std::string& unit, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += unit;
  return s;
}

struct TPeerCodePage {
  const char* Name;  // python3-dbf's codepage name
  int CodePage;
};

// The texts of the tests: 1 byte per character in the table's code page.
struct TMemoRow {
  std::string Name;
  std::string Note;  // UTF-8
};

std::vector<TMemoRow> CyrillicRows() {
  return {
      {"one", "Привет, мир"},
      {"several", Repeat("Съешь же ещё этих мягких французских булок. ", 40)},  // 1760 chars
      {"empty", ""},
      {"fox block", Repeat("Ж", 120)},  // 8 + 120: one 128-byte block
      {"db3 block", Repeat("Щ", 510)},  // + 1A 1A: one 512-byte block
      {"fox 512", Repeat("ё", 504)},    // 8 + 504: one 512-byte block
      {"db3 512", Repeat("Э", 512)},    // the terminator in the next block
  };
}

class MemoPeerWrittenTest
    : public ::testing::TestWithParam<std::tuple<const char*, TPeerCodePage>> {};

TEST_P(MemoPeerWrittenTest, ReadExactly) {
  if (!PeerModuleAvailable("dbf")) GTEST_SKIP() << "python3-dbf is not installed";
  const auto& [type, cp] = GetParam();
  TTempDir dir;
  const std::string path = dir.File("peer.dbf");
  const std::vector<TMemoRow> rows = CyrillicRows();
  std::string json = "{\"path\": ";
  AppendJsonText(json, path);
  json += std::string(", \"type\": \"") + type + "\", \"codepage\": \"" + cp.Name +
          "\", \"fields\": [[\"NAME\", \"C(10)\"], [\"NOTE\", \"M\"]], \"rows\": [";
  for (size_t i = 0; i < rows.size(); ++i) {
    json += i ? ", [" : "[";
    AppendJsonText(json, rows[i].Name);
    json += ", ";
    AppendJsonText(json, rows[i].Note);
    json += "]";
  }
  json += "]}";
  WriteBytes(dir.File("spec.json"), TBytes(json.begin(), json.end()));
  TProcessResult written =
      RunProcess({PeerPython(), PeerScript("dbf_write.py"), dir.File("spec.json")});
  ASSERT_EQ(written.ExitCode, 0) << written.Err;

  TLedra t;
  t.SetTableName(path);
  t.Open();
  size_t i = 0;
  for (t.First(); !t.Eof(); t.Next(), ++i) {
    ASSERT_LT(i, rows.size());
    EXPECT_EQ(t.FieldByName("NAME").AsString(), rows[i].Name);
    EXPECT_EQ(t.FieldByName("NOTE").AsString(), rows[i].Note) << rows[i].Name;
  }
  EXPECT_EQ(i, rows.size());
}

INSTANTIATE_TEST_SUITE_P(Peers, MemoPeerWrittenTest,
                         ::testing::Combine(::testing::Values("db3", "fp", "vfp"),
                                            ::testing::Values(TPeerCodePage{"cp866", 866},
                                                              TPeerCodePage{"cp1251", 1251})),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).Name;
                         });

// Rows we write, then two rewrites: one that fits its blocks (in place) and one that grows
// (moved to the end of the memo file).
struct TOurRow {
  std::string Name;
  std::string Note;
  std::string Pic;  // binary; empty for none
};

std::vector<TOurRow> OurRows(bool cyrillic) {
  const std::string unit = cyrillic ? "Быстрая бурая лиса. " : "The quick brown fox. ";
  std::string binary;
  for (int c = 0x80; c < 0x100; ++c) binary.push_back(static_cast<char>(c));
  binary += "\x01\x02 binary";  // no 1A, 1F or NUL: the peers end their dBase memos there
  return {
      {"one", cyrillic ? "Запись" : "a record", binary},
      {"several", Repeat(unit, 90), ""},
      {"empty", "", ""},
      {"exact", Repeat(cyrillic ? "Ц" : "x", 504), "\x7F"},
      {"inplace", Repeat(unit, 40), ""},
      {"moved", "short", ""},
  };
}

// Writes the rows into the open dataset, then rewrites "inplace" shorter and "moved" longer.
void WriteRows(TLedra& t, std::vector<TOurRow>& rows, bool hasPic) {
  for (const TOurRow& r : rows) {
    t.Append();
    t.FieldByName("NAME").SetAsString(r.Name);
    if (!r.Note.empty()) t.FieldByName("NOTE").SetAsString(r.Note);
    if (hasPic && !r.Pic.empty()) t.FieldByName("PIC").SetAsString(r.Pic);
    t.Post();
  }
  for (t.First(); !t.Eof(); t.Next()) {
    const std::string name = t.FieldByName("NAME").AsString();
    for (TOurRow& r : rows) {
      if (r.Name != name) continue;
      if (name == "inplace")
        r.Note = "now shorter";
      else if (name == "moved")
        r.Note = Repeat(r.Note + " and longer", 200);
      else
        continue;
      t.Edit();
      TBlobStreamPtr s = t.CreateBlobStream(&t.FieldByName("NOTE"), bmReadWrite);
      s->SetSize(0);
      s->WriteString(r.Note);
      s.reset();
      t.Post();
    }
  }
}

void ExpectPeerReads(const std::string& peer, const std::string& path, const std::string& encoding,
                     const std::vector<TOurRow>& rows, bool hasPic, size_t extraBytes = 0) {
  SCOPED_TRACE(peer);
  std::vector<std::string> args = {PeerPython(), PeerScript("memo_read.py"), peer, path};
  if (!encoding.empty()) args.push_back(encoding);
  const TProcessResult read = RunProcess(args);
  ASSERT_EQ(read.ExitCode, 0) << read.Err;
  const auto records = Words(read.Out);
  ASSERT_EQ(records.size(), rows.size()) << read.Out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string>& w = records[i];
    ASSERT_EQ(w.size(), hasPic ? 3u : 2u) << rows[i].Name;
    SCOPED_TRACE(rows[i].Name);
    EXPECT_EQ(w[0], TextWord(rows[i].Name));
    // An empty memo is no memo: the peers show nothing or an empty text.
    if (rows[i].Note.empty())
      EXPECT_TRUE(w[1] == "N" || w[1] == "T:") << w[1];
    else
      EXPECT_TRUE(SameWord(w[1], TextWord(rows[i].Note), extraBytes));
    if (hasPic && w[2] == "S") {
      EXPECT_EQ(peer, "dbf");  // python3-dbf does not read General fields
    } else if (hasPic) {
      if (rows[i].Pic.empty())
        EXPECT_TRUE(w[2] == "N" || w[2] == "B:") << w[2];
      else
        EXPECT_TRUE(SameWord(w[2], BinaryWord(rows[i].Pic), extraBytes));
    }
  }
}

struct TOurLevel {
  int Level;
  int MemoSize;          // FoxPro: 4 (binary block numbers)
  uint8_t LangId;        // put into the new table (0: none, ASCII texts only)
  const char* Encoding;  // for the peers
  bool PythonDbf;        // python3-dbf reads this level
};

class MemoOursTest : public ::testing::TestWithParam<TOurLevel> {};

TEST_P(MemoOursTest, ReadBackByThePeers) {
  if (!PeerModuleAvailable("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed";
  const TOurLevel& level = GetParam();
  TTempDir dir;
  const std::string path = dir.File("ours.dbf");
  const bool hasPic = level.Level != 3;  // dBase III has no binary field type
  std::vector<TOurRow> rows = OurRows(level.LangId != 0);
  {
    TLedra t;
    t.SetTableName(path);
    t.SetTableLevel(level.Level);
    t.FieldDefs().Add("NAME", ftString, 10);
    t.FieldDefs().Add("NOTE", ftMemo, level.MemoSize);
    if (hasPic) t.FieldDefs().Add("PIC", ftDBaseOle, level.MemoSize);
    t.CreateTable();
    // The language the new table gets follows the host's locale; these tables name theirs.
    if (level.LangId != 0) FlipByte(path, 29, level.LangId);
    t.Open();
    WriteRows(t, rows, hasPic);
  }
  // (With the text of a memo that fills its last block, the 8 bytes dbfread reads too many at
  // level 4 are the next block's header, up to 16 bytes in UTF-8.)
  ExpectPeerReads("dbfread", path, level.Encoding, rows, hasPic, level.Level == 4 ? 16 : 0);
  if (level.PythonDbf && PeerModuleAvailable("dbf"))
    ExpectPeerReads("dbf", path, level.Encoding, rows, hasPic);
}

INSTANTIATE_TEST_SUITE_P(Levels, MemoOursTest,
                         // New FoxPro tables are Visual FoxPro ones (0x30, 4-byte memo fields).
                         ::testing::Values(TOurLevel{3, 0, 0, "ascii", true},
                                           TOurLevel{4, 0, 0x65, "cp866", false},
                                           TOurLevel{4, 0, 0xC9, "cp1251", false},
                                           TOurLevel{25, 4, 0x65, "cp866", true},
                                           TOurLevel{25, 4, 0xC9, "cp1251", true}),
                         [](const auto& info) {
                           return "level" + std::to_string(info.param.Level) + "_" +
                                  info.param.Encoding + "_" + std::to_string(info.param.MemoSize);
                         });

// Tables and memo files the peer made, appended to and rewritten by us, then read by both peers.
class MemoIntoPeerTableTest
    : public ::testing::TestWithParam<std::tuple<const char*, TPeerCodePage>> {};

TEST_P(MemoIntoPeerTableTest, ReadBackByThePeers) {
  if (!PeerModuleAvailable("dbf") || !PeerModuleAvailable("dbfread"))
    GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";
  const auto& [type, cp] = GetParam();
  TTempDir dir;
  const std::string path = dir.File("peer.dbf");
  std::string json = "{\"path\": ";
  AppendJsonText(json, path);
  json += std::string(", \"type\": \"") + type + "\", \"codepage\": \"" + cp.Name +
          "\", \"fields\": [[\"NAME\", \"C(10)\"], [\"NOTE\", \"M\"]], \"rows\": []}";
  WriteBytes(dir.File("spec.json"), TBytes(json.begin(), json.end()));
  TProcessResult written =
      RunProcess({PeerPython(), PeerScript("dbf_write.py"), dir.File("spec.json")});
  ASSERT_EQ(written.ExitCode, 0) << written.Err;
  std::vector<TOurRow> rows = OurRows(true);
  for (TOurRow& r : rows) r.Pic.clear();
  {
    TLedra t;
    t.SetTableName(path);
    t.Open();
    WriteRows(t, rows, false);
  }
  ExpectPeerReads("dbfread", path, cp.Name, rows, false);
  ExpectPeerReads("dbf", path, cp.Name, rows, false);
}

INSTANTIATE_TEST_SUITE_P(Peers, MemoIntoPeerTableTest,
                         ::testing::Combine(::testing::Values("db3", "fp", "vfp"),
                                            ::testing::Values(TPeerCodePage{"cp866", 866},
                                                              TPeerCodePage{"cp1251", 1251})),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).Name;
                         });

// `ledra dump` shows memo text in UTF-8 and binary contents as base64 (JSON) or their size (CSV);
// a field without a memo is null (JSON) or empty (CSV).
TEST(MemoDump, TextAndBlobs) {
  TTempDir dir;
  const std::string path = dir.File("dump.dbf");
  {
    TLedra t;
    t.SetTableName(path);
    t.SetTableLevel(25);
    t.FieldDefs().Add("NAME", ftString, 10);
    t.FieldDefs().Add("NOTE", ftMemo);
    t.FieldDefs().Add("PIC", ftDBaseOle);
    t.CreateTable();
    FlipByte(path, 29, 0xC9);  // code page 1251
    t.Open();
    t.Append();
    t.FieldByName("NAME").SetAsString("one");
    t.FieldByName("NOTE").SetAsString("Ёлка, \"ёж\"\nи ещё");
    t.FieldByName("PIC").SetAsString(std::string("\x89PNG\0\xFF", 6));
    t.Post();
    t.Append();
    t.FieldByName("NAME").SetAsString("two");
    t.Post();
  }
  const TProcessResult json = RunProcess({ToolPath(), "dump", path});
  ASSERT_EQ(json.ExitCode, 0) << json.Err;
  EXPECT_NE(json.Out.find(R"("NOTE":"Ёлка, \"ёж\"\nи ещё","PIC":"iVBORwD/")"), std::string::npos)
      << json.Out;
  EXPECT_NE(json.Out.find(R"("NAME":"two","NOTE":null,"PIC":null)"), std::string::npos) << json.Out;
  const TProcessResult csv = RunProcess({ToolPath(), "dump", path, "--format", "csv"});
  ASSERT_EQ(csv.ExitCode, 0) << csv.Err;
  EXPECT_EQ(csv.Out,
            "NAME,NOTE,PIC\r\none,\"Ёлка, \"\"ёж\"\"\nи ещё\",<blob 6 bytes>\r\ntwo,,\r\n");
}

// `ledra append` fills memo fields (text in UTF-8, binary as base64) and the peer reads them.
TEST(MemoDump, AppendFillsMemoFields) {
  TTempDir dir;
  const std::string path = dir.File("app.dbf");
  const TProcessResult created = RunProcess({ToolPath(), "create", path, "--level", "25",
                                             "--codepage", "866", "NAME:C:10", "NOTE:M", "PIC:G"});
  ASSERT_EQ(created.ExitCode, 0) << created.Err;
  const std::string input = R"([{"NAME": "a", "NOTE": "Ёлка\nвторая", "PIC": "iVBORwD/"},)"
                            R"( {"NAME": "b", "NOTE": "", "PIC": null}])";
  WriteBytes(dir.File("in.json"), TBytes(input.begin(), input.end()));
  const TProcessResult appended = RunProcess({ToolPath(), "append", path, dir.File("in.json")});
  ASSERT_EQ(appended.ExitCode, 0) << appended.Err;
  const TProcessResult dump = RunProcess({ToolPath(), "dump", path});
  ASSERT_EQ(dump.ExitCode, 0) << dump.Err;
  EXPECT_NE(dump.Out.find(R"({"_recno":1,"NAME":"a","NOTE":"Ёлка\nвторая","PIC":"iVBORwD/"})"),
            std::string::npos)
      << dump.Out;
  if (!PeerModuleAvailable("dbfread")) return;
  const TProcessResult peer =
      RunProcess({PeerPython(), PeerScript("memo_read.py"), "dbfread", path, "cp866"});
  ASSERT_EQ(peer.ExitCode, 0) << peer.Err;
  EXPECT_EQ(peer.Out, TextWord("a") + " " + TextWord("Ёлка\nвторая") + " " +
                          BinaryWord(std::string("\x89PNG\0\xFF", 6)) + "\n" + TextWord("b") +
                          " N N\n");
}

// XBase.pm is the one Debian writer of dBase IV memo files (version byte 0x8B).
constexpr const char* kXBaseWrite = R"(
use XBase;
my ($path, @notes) = @ARGV;
my $t = XBase->create(name => $path, field_names => ['NAME', 'NOTE'], field_types => ['C', 'M'],
                      field_lengths => [10, 10], field_decimals => [0, 0], version => 0x8B)
    or die XBase->errstr;
for my $i (0 .. $#notes) {
  $t->set_record($i, "r$i", pack('H*', $notes[$i])) or die $t->errstr;
}
$t->close;
)";

constexpr const char* kXBaseRead = R"(
use XBase;
my $t = new XBase($ARGV[0]) or die XBase->errstr;
for my $i (0 .. $t->last_record) {
  my @r = $t->get_record($i);
  my $v = defined $r[2] ? $r[2] : '';
  print unpack('H*', $v), "\n";
}
)";

bool XBaseAvailable() { return RunProcess({"/usr/bin/perl", "-MXBase", "-e", "1"}).ExitCode == 0; }

TEST(MemoXBase, DbaseIVMemosBothWays) {
  if (!XBaseAvailable()) GTEST_SKIP() << "XBase.pm (libdbd-xbase-perl) is not installed";
  const std::vector<std::string> notes = {"one block", Repeat("several blocks ", 100),
                                          Repeat("z", 504), "last"};
  TTempDir dir;
  {
    std::vector<std::string> args = {"/usr/bin/perl", "-e", kXBaseWrite, dir.File("x.dbf")};
    for (const std::string& n : notes) args.push_back(Hex(n));
    const TProcessResult w = RunProcess(args);
    ASSERT_EQ(w.ExitCode, 0) << w.Err;
    TLedra t;
    t.SetTableName(dir.File("x.dbf"));
    t.Open();
    size_t i = 0;
    for (t.First(); !t.Eof(); t.Next(), ++i) {
      ASSERT_LT(i, notes.size());
      EXPECT_EQ(t.FieldByName("NOTE").AsString(), notes[i]);
    }
    EXPECT_EQ(i, notes.size());
  }
  {
    TLedra t;
    t.SetTableName(dir.File("ours.dbf"));
    t.SetTableLevel(4);
    t.FieldDefs().Add("NAME", ftString, 10);
    t.FieldDefs().Add("NOTE", ftMemo);
    t.CreateTable();
    t.Open();
    for (const std::string& n : notes) {
      t.Append();
      t.FieldByName("NOTE").SetAsString(n);
      t.Post();
    }
  }
  const TProcessResult r = RunProcess({"/usr/bin/perl", "-e", kXBaseRead, dir.File("ours.dbf")});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  std::vector<std::string> expected;
  for (const std::string& n : notes) expected.push_back(Hex(n));
  std::vector<std::string> got;
  for (const auto& line : Words(r.Out)) got.push_back(line.empty() ? "" : line[0]);
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace ledra::test
