// The `ledra` tool as a user runs it: a separate process on fixture tables, exact output checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "engine/table/ledra_lang.h"
#include "platform/datetime.h"
#include "platform/host.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/process.h"

namespace ledra::test {
namespace {

// Runs the tool as a child process with args and returns what RunProcess reports; the tests read
// its exit code, standard output and standard error through ExitCode, Out and Err.
TProcessResult Tool(std::vector<std::string> args, const std::string& workDir = {}) {
  // The executable goes first in the argument list: the LEDRA_TOOL environment variable when EnvOr
  // finds it, else the ledra binary under LEDRA_BUILD_DIR.
  args.insert(args.begin(), EnvOr("LEDRA_TOOL", LEDRA_BUILD_DIR "/ledra"));
  return RunProcess(args, workDir);
}

// Fixture text is written in source as UTF-8 and stored in the table's own code page, the way a
// program writing that table would store it; the tests then expect UTF-8 back from the tool.
std::string Cp(int codePage, const std::string& utf8) { return TranslateFromUtf8(codePage, utf8); }

// Raw field encodings.
std::string Le(uint64_t v, int n) {
  std::string s;
  // Writes the low n bytes of v, least significant first: Le(0x0102, 2) gives the bytes 02 01, and
  // bits above 8*n are dropped.
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}
// Big-endian counterpart of Le: Be(0x0102, 2) gives 01 02, most significant byte first.
std::string Be(uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}
// Flipping the sign bit makes the big-endian bytes sort in the same order as the signed values:
// IntBE(5) is 80 00 00 05, IntBE(-1) is 7F FF FF FF and IntBE(0) is 80 00 00 00, so an all-zero
// field is not a stored zero.
std::string IntBE(int32_t v) { return Be(static_cast<uint32_t>(v) ^ 0x80000000u, 4); }
// Encodes a double so its big-endian bytes sort as the numbers do: a negative value has every bit
// inverted and any other value has its sign bit set, so 1.0 starts with 0xBF and -2.5 starts with
// 0x3F.
std::string OrderedDouble(double x) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  bits = x < 0 ? ~bits : bits | (uint64_t{1} << 63);
  return Be(bits, 8);
}
// Day number as TryEncodeDate gives it, shifted by DATETIME_DAYNUMBER_DELTA; the result is
// dereferenced unchecked, and every date these fixtures pass is a valid one.
int32_t DayNumber(int y, int m, int d) {
  return static_cast<int32_t>(*TryEncodeDate(y, m, d)) + DATETIME_DAYNUMBER_DELTA;
}
// Milliseconds since midnight, computed in 64 bits: MsOfDay(3, 4, 5, 678) is
// ((3*60+4)*60+5)*1000+678 = 11045678.
int64_t MsOfDay(int h, int mi, int s, int ms) { return ((h * 60 + mi) * 60 + s) * 1000LL + ms; }
std::string BdeStamp(int y, int m, int d, int h, int mi, int s, int ms) {
  const double v = static_cast<double>(DayNumber(y, m, d)) * 86400000.0 +
                   static_cast<double>(MsOfDay(h, mi, s, ms));
  return Be(std::bit_cast<uint64_t>(v), 8);
}
// Two little-endian 32-bit halves: the day number offset by 1721425, then the milliseconds of the
// day.
std::string FoxTime(int y, int m, int d, int h, int mi, int s, int ms) {
  return Le(static_cast<uint32_t>(DayNumber(y, m, d) + 1721425), 4) +
         Le(static_cast<uint64_t>(MsOfDay(h, mi, s, ms)), 4);
}

// Each test gets a fresh TTempDir. Tables are written into it by the paths Dir.File gives, and
// tests that run the tool in a working directory pass Dir.Path().
class LedraToolTest : public ::testing::Test {
 protected:
  // The phone book's kind of table: FoxPro, code page 866, the second record deleted.
  std::string WritePhones() {
    const std::string path = Dir.File("phones.dbf");
    // The header size of 360 that info reports is 32 header bytes, 32 per field (64), one
    // terminator byte and the 263 extra bytes; the record size of 37 is one deletion-flag byte
    // plus 24 and 12. The year byte 124 is reported as 2024.
    WriteBytes(path, TTableBuilder(0x30)
                         .LangId(FOXLANGID_RUSSIA_866)
                         .Date(124, 5, 17)
                         .Field("NAME", 'C', 24)
                         .Field("TEL", 'C', 12)
                         .Extra(TBytes(263, 0))
                         .Row({Cp(866, "Иванов Иван"), "+7 495 1234"})
                         .Row({Cp(866, "Удалённая Запись"), "000"}, '*')
                         .Row({Cp(866, "Петрова Анна"), "8 383 22233"})
                         .Build());
    return path;
  }
  // Holds the temporary directory that every file of a test lives in.
  TTempDir Dir;
};

TEST_F(LedraToolTest, InfoDescribesFoxProTable) {
  const std::string path = WritePhones();
  TProcessResult r = Tool({"info", path});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // Success means an empty standard error as well as exit code 0.
  EXPECT_EQ(r.Err, "");
  // clang-format off
  EXPECT_EQ(r.Out,
            "Table:        " + path + "\n"
            "Level:        25 (FoxPro)\n"
            "Version:      0x30\n"
            "Language:     101 FOXLANGID_RUSSIA_866\n"
            "Code page:    866\n"
            "Records:      3 (2 live, 1 deleted)\n"
            "Header size:  360\n"
            "Record size:  37\n"
            "Last update:  2024-05-17\n"
            "Memo file:    none (no memo fields)\n"
            "Index file:   phones.mdx (not found)\n"
            "Fields:\n"
            "  NAME  C       24   0  ftString\n"
            "  TEL   C       12   0  ftString\n");
  // clang-format on

  r = Tool({"info", "--json", path});
  // The JSON form names the memo file phones.fpt, with found and memo_fields false, where the text
  // form says none; language_driver and production_index_flag are null for this FoxPro table.
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // clang-format off
  EXPECT_EQ(r.Out,
            "{\n"
            "  \"table\": \"" + path + "\",\n"
            "  \"level\": 25,\n"
            "  \"level_name\": \"FoxPro\",\n"
            "  \"version\": \"0x30\",\n"
            "  \"version_in_memory\": \"0x30\",\n"
            "  \"language_id\": 101,\n"
            "  \"language_name\": \"FOXLANGID_RUSSIA_866\",\n"
            "  \"language_driver\": null,\n"
            "  \"code_page\": 866,\n"
            "  \"file_code_page\": 866,\n"
            "  \"records\": 3,\n"
            "  \"live_records\": 2,\n"
            "  \"deleted_records\": 1,\n"
            "  \"header_size\": 360,\n"
            "  \"record_size\": 37,\n"
            "  \"last_update\": \"2024-05-17\",\n"
            "  \"memo_file\": {\"name\": \"phones.fpt\", \"found\": false, \"memo_fields\": false},\n"
            "  \"index_file\": {\"name\": \"phones.mdx\", \"found\": false},\n"
            "  \"production_index_flag\": null,\n"
            "  \"tags\": [],\n"
            "  \"fields\": [\n"
            "    {\"name\": \"NAME\", \"type\": \"C\", \"length\": 24, \"decimals\": 0, "
            "\"field_type\": \"ftString\"},\n"
            "    {\"name\": \"TEL\", \"type\": \"C\", \"length\": 12, \"decimals\": 0, "
            "\"field_type\": \"ftString\"}\n"
            "  ]\n"
            "}\n");
  // clang-format on
}

TEST_F(LedraToolTest, DumpShowsDeletedRecordsOnlyWhenAsked) {
  const std::string path = WritePhones();
  // Without --deleted, record 2 is left out, but the others keep their record numbers 1 and 3, and
  // no _deleted key appears.
  TProcessResult r = Tool({"dump", path});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // clang-format off
  EXPECT_EQ(r.Out,
            "[\n"
            "{\"_recno\":1,\"NAME\":\"Иванов Иван\",\"TEL\":\"+7 495 1234\"},\n"
            "{\"_recno\":3,\"NAME\":\"Петрова Анна\",\"TEL\":\"8 383 22233\"}\n"
            "]\n");
  // clang-format on

  r = Tool({"dump", "--deleted", path});
  // With --deleted every record appears, and each one carries _deleted right after _recno.
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // clang-format off
  EXPECT_EQ(r.Out,
            "[\n"
            "{\"_recno\":1,\"_deleted\":false,\"NAME\":\"Иванов Иван\",\"TEL\":\"+7 495 1234\"},\n"
            "{\"_recno\":2,\"_deleted\":true,\"NAME\":\"Удалённая Запись\",\"TEL\":\"000\"},\n"
            "{\"_recno\":3,\"_deleted\":false,\"NAME\":\"Петрова Анна\",\"TEL\":\"8 383 22233\"}\n"
            "]\n");
  // clang-format on

  r = Tool({"dump", path, "--format", "csv", "--deleted"});
  // Options may follow the table. CSV has no _recno column, its lines end in CRLF, and the
  // deletion flag becomes a leading _deleted column.
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // clang-format off
  EXPECT_EQ(r.Out,
            "_deleted,NAME,TEL\r\n"
            "false,Иванов Иван,+7 495 1234\r\n"
            "true,Удалённая Запись,000\r\n"
            "false,Петрова Анна,8 383 22233\r\n");
  // clang-format on
}

// N(19,0) columns hold the whole 64-bit range exactly; a wider number stored by another program
// shows as its double rather than as 0.
TEST_F(LedraToolTest, DumpShowsWideIntegerColumnsWhole) {
  const std::string path = Dir.File("wide.dbf");
  WriteBytes(path, TTableBuilder(0x03)
                       .Field("BIG", 'N', 19)
                       .Row({"9223372036854775807"})
                       .Row({"-922337203685477580"})
                       .Row({"9999999999999999999"})
                       .Build());
  // 9999999999999999999 exceeds the int64 maximum 9223372036854775807, so the expected output is
  // its double, 1e19, written in full; the first two rows fit and come back digit for digit.
  TProcessResult r = Tool({"dump", path, "--format", "csv"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "BIG\r\n9223372036854775807\r\n-922337203685477580\r\n10000000000000000000\r\n");
}

TEST_F(LedraToolTest, DumpJsonOfDbaseSevenTypes) {
  const std::string path = Dir.File("types7.dbf");
  TTableBuilder b(0x8C);
  b.LangName("DB866RU0")
      .Field("NAME", 'C', 10)
      .Field("QTY", 'N', 5)
      .Field("PRICE", 'N', 10, 2)
      .Field("BIG", 'N', 18)
      .Field("RATE", 'F', 8, 3)
      .Field("BORN", 'D', 8)
      .Field("OK", 'L', 1)
      .Field("CNT", 'I', 4)
      .Field("ID", '+', 4, 0, 0, 4)
      .Field("DBL", 'O', 8)
      .Field("STAMP", '@', 8)
      .Field("NOTE", 'M', 10);
  // Row 1 fills every field. NAME's trailing spaces are expected to be trimmed, PRICE keeps its
  // two decimals as 12.50 and RATE its three. NOTE points at memo block 1, but no memo file is
  // written, and the dump shows null.
  b.Row({Cp(866, "Пётр  "), "   42", "     12.50", "12345678901234567", "   1.125", "20240307", "T",
         IntBE(5), IntBE(1), OrderedDouble(1.0), BdeStamp(2024, 1, 2, 3, 4, 5, 678), "         1"});
  // Row 2 leaves every field blank: the numeric, date and logical fields dump as null and NAME as
  // an empty string. The binary fields hold all-zero bytes, which differ from the IntBE and
  // OrderedDouble encodings of 0 and also dump as null, while ID still shows its stored 2.
  b.Row({"", "", "", "", "", "", "", std::string(4, '\0'), IntBE(2), std::string(8, '\0'),
         std::string(8, '\0'), ""});
  // Row 3 covers negative values and the logical '?', which dumps as null; BIG is blank here, so
  // the 18-digit N field holds a value only in row 1.
  b.Row({"", "   -7", "     -0.05", "", "  -2.000", "19991231", "?", IntBE(-1), IntBE(3),
         OrderedDouble(-2.5), BdeStamp(1999, 12, 31, 0, 0, 0, 0), ""});
  WriteBytes(path, b.Build());

  TProcessResult r = Tool({"dump", path});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // clang-format off
  EXPECT_EQ(r.Out,
            "[\n"
            "{\"_recno\":1,\"NAME\":\"Пётр\",\"QTY\":42,\"PRICE\":12.50,\"BIG\":12345678901234567,"
            "\"RATE\":1.125,\"BORN\":\"2024-03-07\",\"OK\":true,\"CNT\":5,\"ID\":1,\"DBL\":1,"
            "\"STAMP\":\"2024-01-02T03:04:05.678\",\"NOTE\":null},\n"
            "{\"_recno\":2,\"NAME\":\"\",\"QTY\":null,\"PRICE\":null,\"BIG\":null,\"RATE\":null,"
            "\"BORN\":null,\"OK\":null,\"CNT\":null,\"ID\":2,\"DBL\":null,\"STAMP\":null,"
            "\"NOTE\":null},\n"
            "{\"_recno\":3,\"NAME\":\"\",\"QTY\":-7,\"PRICE\":-0.05,\"BIG\":null,\"RATE\":-2.000,"
            "\"BORN\":\"1999-12-31\",\"OK\":null,\"CNT\":-1,\"ID\":3,\"DBL\":-2.5,"
            "\"STAMP\":\"1999-12-31T00:00:00\",\"NOTE\":null}\n"
            "]\n");
  // clang-format on
}

TEST_F(LedraToolTest, DumpJsonOfFoxProTypesAndNulls) {
  const std::string path = Dir.File("typesfox.dbf");
  // NOTE and NUM may hold null: bits 0 and 1 of _NULLFLAGS.
  TTableBuilder b(0x30);
  b.LangId(FOXLANGID_WINDOWS_1252)
      .Field("CNT", 'I', 4)
      .Field("WHEN", 'T', 8)
      .Field("AMT", 'Y', 8)
      .Field("DBL", 'B', 8)
      .Field("NOTE", 'C', 8, 0, 0x02)
      .Field("NUM", 'N', 6, 2, 0x02)
      .Field("MEMO", 'M', 4)
      .Field("_NULLFLAGS", '0', 1, 0, 0x05)
      .Extra(TBytes(263, 0));
  // AMT stores -15000 as a 64-bit integer and dumps as -1.5, and the next row's 1234567891 dumps
  // as 123456.7891: the integer is read in ten-thousandths, matching the 4 decimals that info
  // reports for AMT.
  b.Row({Le(7, 4), FoxTime(2024, 1, 2, 3, 4, 5, 678), Le(static_cast<uint64_t>(-15000), 8),
         Le(std::bit_cast<uint64_t>(2.25), 8), Cp(1252, "Zoë"), "  1.25", Le(0, 4),
         std::string(1, '\0')});
  // Null bits set: a null wins over whatever bytes the field holds.
  b.Row({Le(static_cast<uint32_t>(-3), 4), FoxTime(2000, 1, 1, 12, 0, 0, 0), Le(1234567891, 8),
         Le(std::bit_cast<uint64_t>(0.1), 8), "stale", "  9.99", Le(12, 4),
         std::string(1, '\x03')});
  // In row 3 the all-zero WHEN dumps as null and the zero AMT and DBL as 0. The empty NOTE dumps
  // as an empty string because its null bit is clear, and the blank NUM dumps as null from its
  // text alone.
  b.Row(
      {Le(0, 4), std::string(8, '\0'), Le(0, 8), Le(0, 8), "", "", Le(0, 4), std::string(1, '\0')});
  WriteBytes(path, b.Build());

  // MEMO dumps as null in all three rows; no memo file is written for this table.
  TProcessResult r = Tool({"dump", path});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // clang-format off
  EXPECT_EQ(r.Out,
            "[\n"
            "{\"_recno\":1,\"CNT\":7,\"WHEN\":\"2024-01-02T03:04:05.678\",\"AMT\":-1.5,"
            "\"DBL\":2.25,\"NOTE\":\"Zoë\",\"NUM\":1.25,\"MEMO\":null},\n"
            "{\"_recno\":2,\"CNT\":-3,\"WHEN\":\"2000-01-01T12:00:00\",\"AMT\":123456.7891,"
            "\"DBL\":0.1,\"NOTE\":null,\"NUM\":null,\"MEMO\":null},\n"
            "{\"_recno\":3,\"CNT\":0,\"WHEN\":null,\"AMT\":0,\"DBL\":0,\"NOTE\":\"\",\"NUM\":null,"
            "\"MEMO\":null}\n"
            "]\n");
  // clang-format on

  // info lists the system field that dump leaves out.
  r = Tool({"info", path});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The expected spacing pads every name to the width of the longest one, _NULLFLAGS.
  EXPECT_NE(r.Out.find("  _NULLFLAGS  0        1   0  ftBytes\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("  AMT         Y        8   4  ftBCD\n"), std::string::npos) << r.Out;
  // The table declares a memo field, but no typesfox.fpt exists, so info names the file and
  // reports it not found rather than failing.
  EXPECT_NE(r.Out.find("Memo file:    typesfox.fpt (not found)\n"), std::string::npos) << r.Out;
}

// A FoxPro B field is a double in the record, not a memo.
TEST_F(LedraToolTest, FoxProDoubleNeedsNoMemoFile) {
  const std::string path = Dir.File("dbl.dbf");
  // A table with one B field and no rows.
  WriteBytes(path, TTableBuilder(0x30).Field("DBL", 'B', 8).Build());
  TProcessResult r = Tool({"info", path});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("Memo file:    none (no memo fields)\n"), std::string::npos) << r.Out;
}

// The version byte is shown as the file holds it; where the engine's copy differs (its memo flag
// follows the memo fields) that copy is shown beside it.
TEST_F(LedraToolTest, InfoShowsTheVersionByteAsStored) {
  // Each case pairs a table with the info text line and a fragment of the JSON info that its
  // version byte should produce.
  struct TCase {
    TTableBuilder Table;
    const char* Version;
    const char* Json;
  } cases[] = {
      {TTableBuilder(0x8C).LangName("DBWINUS0").Field("NAME", 'C', 5),
       "Version:      0x8C (memo flag clear in memory: 0x0C)\n",
       "\"version\": \"0x8C\",\n  \"version_in_memory\": \"0x0C\""},
      {TTableBuilder(0xFB).Field("NAME", 'C', 5), "Version:      0xFB (memo flag clear in memory: 0x7B)\n",
       "\"version\": \"0xFB\""},
      {TTableBuilder(0x03).Field("NOTE", 'M', 10), "Version:      0x03 (memo flag set in memory: 0x83)\n",
       "\"version_in_memory\": \"0x83\""},
      {TTableBuilder(0x83).Field("NOTE", 'M', 10), "Version:      0x83\n",
       "\"version\": \"0x83\",\n  \"version_in_memory\": \"0x83\""},
  };
  // The 0x8C and 0xFB tables have no memo field, and their in-memory copy has the top bit cleared;
  // the 0x03 table has a memo field and gets the bit set; 0x83 already agrees, so no note follows
  // it.
  for (const auto& c : cases) {
    // Every case rewrites the same v.dbf, so each run of the tool sees only the current case's
    // table.
    const std::string path = Dir.File("v.dbf");
    WriteBytes(path, c.Table.Build());
    TProcessResult r = Tool({"info", path});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find(c.Version), std::string::npos) << r.Out;
    r = Tool({"info", "--json", path});
    EXPECT_NE(r.Out.find(c.Json), std::string::npos) << r.Out;
  }
}

TEST_F(LedraToolTest, TextIsQuotedAndEscapedForCsvAndJson) {
  const std::string path = Dir.File("quotes.dbf");
  WriteBytes(path, TTableBuilder(0x30)
                       .LangId(FOXLANGID_WINDOWS_1252)
                       .Field("TEXT", 'C', 12)
                       .Field("NUM", 'N', 3)
                       .Row({"plain", "  1"})
                       .Row({"a,b", "  2"})
                       .Row({"say \"hi\"", "  3"})
                       .Row({"two\r\nlines", ""})
                       .Row({Cp(1252, "tab\there\\ë"), "  5"})
                       .Row({std::string("ctl\x01", 4), "  6"})
                       .Build());

  // --format=csv, written with '=', is accepted like the two-word form. Only values holding a
  // comma, a quote or a line break are quoted, with quotes doubled; tab, backslash and the byte
  // 0x01 go out bare.
  TProcessResult r = Tool({"dump", path, "--format=csv"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // clang-format off
  EXPECT_EQ(r.Out,
            "TEXT,NUM\r\n"
            "plain,1\r\n"
            "\"a,b\",2\r\n"
            "\"say \"\"hi\"\"\",3\r\n"
            "\"two\r\nlines\",\r\n"
            "tab\there\\ë,5\r\n"
            "ctl\x01,6\r\n");
  // clang-format on

  r = Tool({"dump", path, "--format", "json"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // clang-format off
  EXPECT_EQ(r.Out,
            "[\n"
            "{\"_recno\":1,\"TEXT\":\"plain\",\"NUM\":1},\n"
            "{\"_recno\":2,\"TEXT\":\"a,b\",\"NUM\":2},\n"
            "{\"_recno\":3,\"TEXT\":\"say \\\"hi\\\"\",\"NUM\":3},\n"
            "{\"_recno\":4,\"TEXT\":\"two\\r\\nlines\",\"NUM\":null},\n"
            "{\"_recno\":5,\"TEXT\":\"tab\\there\\\\ë\",\"NUM\":5},\n"
            "{\"_recno\":6,\"TEXT\":\"ctl\\u0001\",\"NUM\":6}\n"
            "]\n");
  // clang-format on
}

// Code page 867 has no converter on this host, so its text reaches us unconverted; the output
// stays valid UTF-8.
TEST_F(LedraToolTest, UnconvertibleBytesBecomeReplacementCharacters) {
  const std::string path = Dir.File("czech.dbf");
  WriteBytes(path, TTableBuilder(0x03)
                       .LangId(DBFLANGID_CSY_867)
                       .Field("NAME", 'C', 6)
                       .Row({std::string("ab\x8E\xFF") + "cd"})
                       .Build());
  TProcessResult r = Tool({"dump", path});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // Each of the two high bytes is expected to become one U+FFFD, while the ASCII letters around
  // them pass through unchanged.
  EXPECT_EQ(r.Out, "[\n{\"_recno\":1,\"NAME\":\"ab\uFFFD\uFFFDcd\"}\n]\n");
  r = Tool({"dump", path, "--format", "csv"});
  EXPECT_EQ(r.Out, "NAME\r\nab\uFFFD\uFFFDcd\r\n");
}

TEST_F(LedraToolTest, EmptyTableDumpsEmptyArrayAndHeaderRow) {
  const std::string path = Dir.File("empty.dbf");
  WriteBytes(path, TTableBuilder(0x03).Field("NAME", 'C', 5).Build());
  TProcessResult r = Tool({"dump", path});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // An empty table gives [] on one line, not the bracket-per-line layout used when there are
  // records.
  EXPECT_EQ(r.Out, "[]\n");
  r = Tool({"dump", path, "--format", "csv"});
  // CSV still writes its header row when there are no records.
  EXPECT_EQ(r.Out, "NAME\r\n");
  // No language byte: the text is read in the host's default code page, and info says so.
  r = Tool({"info", path});
  EXPECT_NE(r.Out.find(" (the table names none; this host's default)\n"), std::string::npos)
      << r.Out;
}

// Reading never writes: a dBase IV table whose header a writable open would correct (count,
// date, production-index flag without an .mdx) keeps every byte.
TEST_F(LedraToolTest, ReadingLeavesTheTableUntouched) {
  const std::string path = Dir.File("stale.dbf");
  // HeaderCount(7) writes a record count of 7 although only two rows follow, and MdxFlag(1) sets
  // the production-index flag though no stale.mdx is written.
  WriteBytes(path, TTableBuilder(0x03)
                       .LangId(DBFLANGID_RUS_866)
                       .MdxFlag(1)
                       .HeaderCount(7)
                       .Field("NAME", 'C', 6)
                       .Row({"one"})
                       .Row({"two"})
                       .Build());
  // A snapshot of every byte, compared again once info, info --json and dump --deleted have all
  // run.
  const TBytes before = ReadBytes(path);

  TProcessResult r = Tool({"info", path});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("Level:        4 (dBase IV)\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Language:     38 DBFLANGID_RUS_866\n"), std::string::npos) << r.Out;
  // The count reported is 2, the number of rows present, not the 7 the header holds.
  EXPECT_NE(r.Out.find("Records:      2 (2 live, 0 deleted)\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Index file:   stale.mdx (not found), production-index flag set\n"),
            std::string::npos)
      << r.Out;
  r = Tool({"info", "--json", path});
  EXPECT_NE(r.Out.find("\"production_index_flag\": true"), std::string::npos) << r.Out;
  r = Tool({"dump", "--deleted", path});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;

  EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(LedraToolTest, DbaseSevenInfoShowsDriverName) {
  const std::string path = Dir.File("seven.dbf");
  WriteBytes(path, TTableBuilder(0x04).LangName("DB866RU0").Field("NAME", 'C', 6).Build());
  TProcessResult r = Tool({"info", path});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("Level:        7 (dBase VII)\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Language:     38 DBFLANGID_RUS_866, driver \"DB866RU0\"\n"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("Code page:    866\n"), std::string::npos) << r.Out;
}

TEST_F(LedraToolTest, RelativeTableIsFoundInTheWorkingDirectory) {
  WritePhones();
  // The table is named relative to Dir.Path(), which is passed as the working directory.
  TProcessResult r = Tool({"dump", "phones.dbf", "--format", "csv"}, Dir.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The first 10 characters are exactly the header row: 8 for NAME,TEL and 2 for CRLF.
  EXPECT_EQ(r.Out.substr(0, 10), "NAME,TEL\r\n");
}

TEST_F(LedraToolTest, UnreadableTablesFailWithTheEngineMessage) {
  const std::string missing = Dir.File("missing.dbf");
  TProcessResult r = Tool({"dump", missing});
  // A missing file exits with 1, writes nothing to standard output, and gives the engine's message
  // with the quoted path.
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "ledra: Open: file not found: \"" + missing + "\".\n");

  struct TCase {
    const char* Name;
    TBytes Bytes;
  };
  // Every case is written to the same corrupt.dbf; the last is 10 bytes long, shorter than the
  // 32-byte DBF header.
  const TCase cases[] = {
      {"bad version byte", TTableBuilder(0x07).Field("NAME", 'C', 5).Row({"x"}).Build()},
      {"unknown field letter", TTableBuilder(0x03).Field("NAME", 'Q', 5).Row({"x"}).Build()},
      {"header cut short", Bytes({0x03, 124, 1, 2, 0, 0, 0, 0, 0, 0})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Dir.File("corrupt.dbf");
    WriteBytes(path, c.Bytes);
    // Both commands must give the same exit code and the same message for each corrupt file.
    for (const char* command : {"info", "dump"}) {
      r = Tool({command, path});
      EXPECT_EQ(r.ExitCode, 1) << command;
      EXPECT_EQ(r.Out, "") << command;
      EXPECT_EQ(r.Err, "ledra: " + path + ": Invalid DBF file.\n") << command;
    }
  }
}

// A FIFO in place of the table or of its memo file is refused at once (it used to wait for a
// writer for ever), with the path it names.
TEST_F(LedraToolTest, FifoAsTableOrMemoFileIsRefusedAtOnce) {
  const std::string table = Dir.File("fifo.dbf");
  // mkfifo creates a named pipe, and a blocking open of a FIFO for reading waits until a writer
  // opens it, so a tool that did not refuse it would hang this test.
  ASSERT_EQ(mkfifo(table.c_str(), 0600), 0);
  const std::string withMemo = Dir.File("memo.dbf");
  WriteBytes(withMemo, TTableBuilder(0x83).Field("NOTE", 'M', 10).Row({"         1"}).Build());
  // memo.dbt is the memo file of memo.dbf, which has a memo field; the expected message names
  // memo.dbt, not the table.
  ASSERT_EQ(mkfifo(Dir.File("memo.dbt").c_str(), 0600), 0);
  for (const auto& [path, named] :
       {std::pair{table, table}, std::pair{withMemo, Dir.File("memo.dbt")}}) {
    for (const char* command : {"info", "dump"}) {
      const TProcessResult r = Tool({command, path});
      EXPECT_EQ(r.ExitCode, 1) << command << " " << path;
      EXPECT_EQ(r.Err, "ledra: Open: not a regular file: \"" + named + "\".\n") << command;
    }
  }
}

// A usage error prints the problem and that command's usage only; a missing or unknown command
// the overview of all of them.
TEST_F(LedraToolTest, BadArgumentsPrintTheCommandsUsageAndExitTwo) {
  const std::string path = WritePhones();
  // These usage lines are expected verbatim after the problem line of each case below.
  const std::string info = "usage: ledra info TABLE [--json]\n";
  const std::string dump =
      "usage: ledra dump TABLE [--format json|csv] [--deleted] [--filter EXPR] [--index INDEX "
      "[--from KEY] [--to KEY]]\n";
  const std::string eval = "usage: ledra eval TABLE EXPR\n";
  const std::string append =
      "usage: ledra append TABLE INPUT [--shared] [--wait SECONDS] [--index FILE[,FILE...]]\n";
  const std::string create =
      "usage: ledra create TABLE --level 3|4|7|25 [--codepage N] FIELD:TYPE[:LEN[:DEC]] ...\n";
  // Each case holds the arguments, the problem expected after "ledra: ", and the usage line
  // expected to follow it.
  const struct {
    std::vector<std::string> Args;
    std::string Problem, Usage;
  } cases[] = {
      {{}, "no command given", info},
      {{"frobnicate", path}, "unknown command: frobnicate", info},
      {{"info"}, "no table given", info},
      {{"dump"}, "no table given", dump},
      {{"info", path, path}, "too many arguments: " + path, info},
      {{"info", path, "--deleted"}, "unknown option for info: --deleted", info},
      {{"dump", path, "--json"}, "unknown option for dump: --json", dump},
      {{"dump", path, "--format"}, "--format needs a value", dump},
      {{"dump", path, "--format", "xml"}, "unknown format: xml (json or csv)", dump},
      {{"eval", path}, "no expression given", eval},
      {{"eval", path, "-5"}, "unknown option for eval: -5", eval},
      {{"append", path}, "no input given", append},
      {{"append", path, "in.csv", "--wait", "soon"}, "--wait needs a number of seconds: soon",
       append},
      {{"create", "new.dbf", "NAME:C:5"}, "--level must be 3, 4, 7 or 25", create},
      // A dBase III table has no language byte: the message says what a code page needs.
      {{"create", "new.dbf", "--level", "3", "--codepage", "866", "NAME:C:5"},
       "--codepage needs --level 4 or higher: a dBase III table has no language byte to record a "
       "code page in",
       create},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.Args) line += a + " ";
    SCOPED_TRACE(line);
    // Runs in Dir.Path(), so the relative new.dbf of the create cases would land in the temporary
    // directory, which is checked after the loop.
    TProcessResult r = Tool(c.Args, Dir.Path());
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Out, "");
    // rfind(s, 0) == 0 tests that standard error starts with s.
    EXPECT_EQ(r.Err.rfind("ledra: " + c.Problem + "\n" + c.Usage, 0), 0u) << r.Err;
    // No command and an unknown command both print the overview, which begins with the info usage
    // line, so only its start is checked; every other case must show exactly its usage and then
    // the --help hint.
    if (!c.Args.empty() && c.Args[0] != "frobnicate") {
      // Only that command's usage.
      EXPECT_EQ(r.Err.find("ledra: " + c.Problem + "\n" + c.Usage + "(ledra " + c.Args[0] +
                           " --help tells more)\n"),
                0u)
          << r.Err;
    }
  }
  // None of the usage errors may create the table.
  EXPECT_FALSE(FileExists(Dir.File("new.dbf")));

  TProcessResult r = Tool({"--help"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "");
  // The overview's second line is the dump usage with its first 13 characters, "usage: ledra ",
  // replaced by seven spaces and "ledra ", so that the command names line up.
  EXPECT_EQ(r.Out.rfind(info + "       ledra " + dump.substr(13), 0), 0u) << r.Out;
}

TEST_F(LedraToolTest, EveryCommandHasItsHelpAndTheToolItsVersion) {
  for (const char* command : {"info", "dump", "eval", "functions", "create", "append"}) {
    SCOPED_TRACE(command);
    // --help wins wherever it stands, also among arguments that would be a usage error.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{command, "--help"},
          std::vector<std::string>{command, "t.dbf", "--bogus", "-h"}}) {
      // The second argument list puts a table name and an unknown option before -h, and still
      // expects the help text, exit 0 and an empty standard error.
      const TProcessResult r = Tool(args);
      EXPECT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_EQ(r.Err, "");
      EXPECT_EQ(r.Out.rfind(std::string("usage: ledra ") + command, 0), 0u) << r.Out;
      EXPECT_GT(r.Out.size(), 60u) << r.Out;  // more than the usage line
    }
  }
  const TProcessResult r = Tool({"--version"});
  EXPECT_EQ(r.ExitCode, 0);
  // The version line starts with "ledra ", holds at least one digit, and must not contain the word
  // unknown.
  EXPECT_EQ(r.Out.rfind("ledra ", 0), 0u);
  EXPECT_NE(r.Out.find_first_of("0123456789"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("unknown"), std::string::npos) << r.Out;
}

// `--` ends the options: an expression starting with '-' reaches the parser (its message, exit
// 1), and one that parses is evaluated.
TEST_F(LedraToolTest, DoubleDashEndsTheOptions) {
  const std::string path = WritePhones();
  // After --, "-5" is taken as the expression: exit 1 is the parser's failure, and standard error
  // holds no option complaint.
  TProcessResult r = Tool({"eval", path, "--", "-5"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err.find("unknown option"), std::string::npos) << r.Err;
  // -- may also come before the table, and then both remaining words are positional.
  r = Tool({"eval", "--", path, "-5 + 7 = 2"});
  EXPECT_EQ(r.Err.find("unknown option"), std::string::npos) << r.Err;
  r = Tool({"dump", path, "--format", "csv", "--", "--deleted"});
  EXPECT_EQ(r.ExitCode, 2);  // a second table, not the option
  EXPECT_NE(r.Err.find("too many arguments: --deleted"), std::string::npos) << r.Err;
}

// `ledra functions` (and `ledra eval --help`) list every function and operator the expression
// engine defines, each form with its argument and result types.
TEST_F(LedraToolTest, FunctionsListsTheExpressionLanguage) {
  const TProcessResult r = Tool({"functions"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // Each of these lines must appear whole: the name, optional arguments in brackets, the result
  // type, and any alias after "also".
  for (const char* line : {
           "  STR(float[, integer[, integer]]) string\n",
           "  SUBSTR(string, integer, integer) string    also SUBS\n",
           "  DTOS(datetime) string\n",
           "  UPPERCASE(string) string    also UPPER\n",
           "  NOT             op boolean -> boolean\n",
           "  AND             boolean op boolean -> boolean\n",
       }) {
    EXPECT_NE(r.Out.find(line), std::string::npos) << line << r.Out;
  }
  // Operator forms are checked as fragments, because a single line may list several forms.
  for (const char* form : {"string op string -> string", "largeint op integer -> largeint",
                           "integer op float -> boolean", "  < <= <> = > >=  "}) {
    EXPECT_NE(r.Out.find(form), std::string::npos) << form;
  }
  // Tighter binding first.
  EXPECT_LT(r.Out.find("  +  "), r.Out.find("  < <= "));
  // Operators are listed tightest binding first: + comes before the comparisons, and AND before
  // OR.
  EXPECT_LT(r.Out.find("  AND "), r.Out.find("  OR "));
  const TProcessResult help = Tool({"eval", "--help"});
  // The eval help must contain the whole functions listing unchanged.
  EXPECT_NE(help.Out.find(r.Out), std::string::npos) << help.Out;
}

}  // namespace
}  // namespace ledra::test
