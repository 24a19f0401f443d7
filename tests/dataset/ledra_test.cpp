// The table dataset over real files: opening, path resolution, fetching with deleted records
// hidden, field access in UTF-8, bookmarks, record numbers and the read-only cases.
#include "engine/dataset/ledra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/table/ledra_lang.h"
#include "platform/codepage.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/error_of.h"
#include "tests/support/ordinary_user.h"

namespace ledra {
namespace {

using test::TTableBuilder;
using test::TTempDir;

// Converts UTF-8 fixture text to the given code page's bytes and unwraps the result directly.
std::string Cp(int codePage, const std::string& utf8) { return *Utf8ToCodePage(codePage, utf8); }

// The phone book's kind of table: FoxPro, code page 866, the fourth record deleted.
TTableBuilder PhoneBook() {
  // A version 0x30 table with language 101, which the dataset reads as code page 866. The Cyrillic
  // names are stored in 866 bytes, the fourth row is deleted, and the last row is plain ASCII.
  TTableBuilder b(0x30);
  b.LangId(101).Field("NAME", 'C', 40).Field("TEL", 'C', 20);
  b.Row({Cp(866, "Иванов Иван"), "+7 495 123-45-67"});
  b.Row({Cp(866, "Петрова Анна"), "+7 812 765-43-21"});
  b.Row({Cp(866, "Сидоров Пётр"), "222-33-44"});
  b.Row({Cp(866, "Удалённая"), "000"}, '*');
  b.Row({"Smith John", "+44 20 7946 0018"});
  b.Extra(std::vector<uint8_t>(263, 0));
  return b;
}

// Walks First to Eof, collecting the named field, and leaves the cursor at Eof.
std::vector<std::string> Names(TLedra& t, const char* field = "NAME") {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName(field).AsString());
  return out;
}

class LedraTest : public ::testing::Test {
 protected:
  // DbfBasePath is process-wide and one test replaces it with its own resolver. Restoring it keeps
  // later tests from resolving relative names against that test's temporary directory.
  void SetUp() override { saved = DbfBasePath; }
  void TearDown() override { DbfBasePath = saved; }
  std::string Write(const std::string& name, const TTableBuilder& b) {
    const std::string path = dir.File(name);
    test::WriteBytes(path, b.Build());
    return path;
  }
  TTempDir dir;
  std::function<std::string()> saved;
};

TEST_F(LedraTest, ShowsLiveRecordsInUtf8WithDeletedOnesHidden) {
  TLedra t;
  t.SetTableName(Write("tab1.dbf", PhoneBook()));
  // The level asked for before Open is replaced by the level the file's version gives, 25 here.
  t.SetTableLevel(4);
  t.Open();
  EXPECT_EQ(t.TableLevel(), 25);
  EXPECT_EQ(t.LanguageID(), 101);
  EXPECT_EQ(t.GetCodePage(), 866);
  EXPECT_EQ(t.TranslationMode(), tmAdvanced);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"Иванов Иван", "Петрова Анна", "Сидоров Пётр",
                                                "Smith John"}));
  EXPECT_EQ(t.RecordCount(), 5);  // deleted records still count
  t.Last();
  EXPECT_EQ(t.RecNo(), 5);  // the physical number, past the hidden deleted record
  EXPECT_EQ(t.FieldByName("tel").AsString(), "+44 20 7946 0018");

  // With deleted records shown, all five appear, and record 4 can be reached and reports
  // IsDeleted.
  t.SetShowDeleted(true);
  EXPECT_EQ(Names(t).size(), 5u);
  t.SetRecNo(4);
  EXPECT_TRUE(t.IsDeleted());
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Удалённая");
}

TEST_F(LedraTest, RelativeNamesResolveAgainstTheProgramDirectoryNotTheWorkingDirectory) {
  Write("tab1.dbf", PhoneBook());
  // Relative names now resolve against the temporary directory. The working directory is then
  // moved elsewhere, so a lookup relative to it would miss the file.
  DbfBasePath = [this] { return dir.Path() + "/"; };
  TTempDir elsewhere;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
  TLedra t;
  t.SetTableName("tab1.dbf");
  EXPECT_EQ(t.FilePathFull(), dir.Path() + "/");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 5);
  t.Close();
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0700), 0);
  test::WriteBytes(dir.File("sub/t.dbf"), PhoneBook().Build());
  TLedra s;
  // A relative FilePath is joined onto the base path as well, giving dir/sub/t.dbf.
  s.SetFilePath("sub");
  s.SetTableName("t.dbf");
  EXPECT_EQ(s.PhysicalTableName(), dir.File("sub/t.dbf"));
  s.Open();
  EXPECT_EQ(s.RecordCount(), 5);
  ASSERT_EQ(chdir(cwd), 0);
}

// A missing file raises a plain Exception, not an EDatabaseError, with the quoted full path in the
// message. The dataset stays closed, so Insert fails as it would on any closed dataset.
TEST_F(LedraTest, MissingTableRaisesTheFileNotFoundMessageAndStaysClosed) {
  TLedra t;
  const std::string path = dir.File("none.dbf");
  t.SetTableName(path);
  try {
    t.Open();
    FAIL() << "opened a missing table";
  } catch (const EDatabaseError&) {
    FAIL() << "the missing-file error is not a database error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Open: file not found: \"" + path + "\".");
  }
  EXPECT_FALSE(t.Active());
  EXPECT_THROW(t.Insert(), EDatabaseError);
}

TEST_F(LedraTest, TypedFieldsOfADbaseTable) {
  TTableBuilder b(0x03);
  // The second NAME column is renamed NAME2. Width 3 maps to ftSmallint and width 12 to
  // ftLargeint, while two decimals give ftFloat with display format "0.00".
  b.LangId(87)
      .Field("NAME", 'C', 10)
      .Field("NAME", 'C', 5)
      .Field("AGE", 'N', 3)
      .Field("BIG", 'N', 12)
      .Field("PRICE", 'N', 10, 2)
      .Field("BORN", 'D', 8)
      .Field("OK", 'L', 1);
  b.Row({"ab", "x", " 42", "  1234567890", "     12.50", "20240307", "T"});
  // In the all-blank row every field reads as null, the blank logical included.
  b.Row({"", "", "", "", "", "", " "});
  TLedra t;
  t.SetTableName(Write("t.dbf", b));
  t.Open();
  ASSERT_EQ(t.FieldCount(), 7);
  EXPECT_EQ(t.Fields()[1].FieldName(), "NAME2");
  EXPECT_EQ(t.FieldByName("AGE").DataType(), ftSmallint);
  EXPECT_EQ(t.FieldByName("BIG").DataType(), ftLargeint);
  EXPECT_EQ(t.FieldByName("PRICE").DataType(), ftFloat);
  auto& price = dynamic_cast<TFloatField&>(t.FieldByName("PRICE"));
  EXPECT_EQ(price.DisplayFormat(), "0.00");
  t.First();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "ab");
  EXPECT_EQ(t.FieldByName("NAME2").AsString(), "x");
  EXPECT_EQ(t.FieldByName("AGE").AsInteger(), 42);
  EXPECT_EQ(t.FieldByName("BIG").AsLargeInt(), 1234567890);
  EXPECT_DOUBLE_EQ(t.FieldByName("PRICE").AsFloat(), 12.5);
  EXPECT_EQ(t.FieldByName("PRICE").DisplayText(), "12.50");
  int y, m, d;
  DecodeDate(t.FieldByName("BORN").AsDateTime(), y, m, d);
  EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{2024, 3, 7}));
  EXPECT_TRUE(t.FieldByName("OK").AsBoolean());
  t.Next();
  for (const char* name : {"NAME", "AGE", "PRICE", "BORN", "OK"}) {
    EXPECT_TRUE(t.FieldByName(name).IsNull()) << name;
  }
}

// The bytes of a number as a table stores it, for fixture rows.
std::string BigEndian(uint64_t v, int n) {
  // Fills from the last byte backwards, taking the low eight bits of v each step. For example, v =
  // 0x0102 with n = 4 gives 00 00 01 02.
  std::string s(static_cast<size_t>(n), '\0');
  for (int i = n - 1; i >= 0; --i, v >>= 8) s[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
  return s;
}
// Reverses the big-endian bytes: 0x0102 with n = 4 gives 02 01 00 00.
std::string LittleEndian(uint64_t v, int n) {
  std::string s = BigEndian(v, n);
  return std::string(s.rbegin(), s.rend());
}
// Copies the double's bit pattern into an integer without converting its value.
uint64_t Bits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}
// An O field's bytes: order-preserving (sign bit set for x >= 0, every bit inverted for x < 0).
std::string Ordered(double x) { return BigEndian(x < 0 ? ~Bits(x) : Bits(x) | (1ull << 63), 8); }

// A grid's cell editor writes back the text it was given: Text, then SetText of that text, must
// show every stored number whole and leave its bytes as they were, at every level and type.
TEST_F(LedraTest, NumbersShowWholeAndWritingBackTheirTextKeepsThem) {
  struct TTable {
    TTableBuilder Builder;
    std::vector<std::vector<std::string>> Texts;  // per row, per field
  };
  const double third = 1.0 / 3;
  const double sum = 0.1 + 0.2;  // 0.30000000000000004
  std::vector<TTable> tables;
  {
    TTableBuilder b(0x03);
    // In the N and F columns, text drops trailing zeros of the stored decimals, so "      0.10"
    // shows as "0.1". The 19-digit L column keeps every digit of the int64 extremes.
    b.Field("P", 'N', 10, 2).Field("Q", 'N', 12, 4).Field("R", 'N', 10, 3).Field("S", 'N', 4);
    b.Field("I", 'N', 9).Field("L", 'N', 19).Field("F", 'F', 20, 10).Field("E", 'N', 20, 2);
    b.Row({"    123.45", "      3.1416", "    -7.125", " -42", "-12345678", "9223372036854775807",
           "        0.1000000000", "   12345678901234.56"});
    b.Row({"      0.10", "    -99.0001", "     0.001", "9999", "999999999", "-922337203685477580",
           "    -1234.5678901234", "               -0.01"});
    tables.push_back({b,
                      {{"123.45", "3.1416", "-7.125", "-42", "-12345678", "9223372036854775807",
                        "0.1", "12345678901234.56"},
                       {"0.1", "-99.0001", "0.001", "9999", "999999999", "-922337203685477580",
                        "-1234.5678901234", "-0.01"}}});
  }
  {
    TTableBuilder b(0x04);
    b.Field("O", 'O', 8).Field("I", 'I', 4).Field("N", 'N', 8, 3);
    b.Row({Ordered(sum), BigEndian(0x80000000u ^ static_cast<uint32_t>(-5), 4), "  -0.125"});
    b.Row({Ordered(-third), BigEndian(0x80000000u ^ 2147483647u, 4), "1234.567"});
    tables.push_back({b, {{"0.30000000000000004", "-5", "-0.125"},
                          {"-0.3333333333333333", "2147483647", "1234.567"}}});
  }
  {
    TTableBuilder b(0x30);
    b.Field("B", 'B', 8).Field("Y", 'Y', 8, 4).Field("I", 'I', 4).Extra(test::TBytes(263, 0));
    b.Row({LittleEndian(Bits(sum), 8), LittleEndian(static_cast<uint64_t>(int64_t{-15000}), 8),
           LittleEndian(static_cast<uint32_t>(-7), 4)});
    b.Row({LittleEndian(Bits(6.02214076e23), 8), LittleEndian(12345678901234u, 8),
           LittleEndian(0, 4)});
    tables.push_back({b, {{"0.30000000000000004", "-1.5", "-7"},
                          {"6.02214076e+23", "1234567890.1234", "0"}}});
  }
  for (bool currencyAsBcd : {true, false}) {
    // The setting is process-wide, so every table is checked under both Y field types.
    DbfGlobals().SetCurrencyAsBCD(currencyAsBcd);  // Y fields as ftBCD, then as ftCurrency
    for (const TTable& table : tables) {
      const std::string path = Write("n.dbf", table.Builder);
      // The header length marks where record bytes begin. Only the bytes from there on are
      // compared, so header changes on close do not count.
      const size_t records = static_cast<size_t>(table.Builder.HeaderBytes());
      const test::TBytes before = test::ReadBytes(path);
      TLedra t;
      t.SetTableName(path);
      t.Open();
      t.First();
      for (const auto& row : table.Texts) {
        for (size_t i = 0; i < row.size(); ++i) {
          TField& f = t.Fields()[static_cast<int>(i)];
          const std::string& expected = row[i];
          SCOPED_TRACE(f.FieldName() + " " + std::to_string(t.RecNo()) + " bcd " +
                       std::to_string(currencyAsBcd));
          EXPECT_EQ(f.AsString(), expected);
          EXPECT_EQ(f.Text(), expected);
          const double value = f.AsFloat();
          // Writes back the displayed text as a cell editor would. Any digit Text lost would show
          // as a changed AsFloat and as changed record bytes.
          t.Edit();
          f.SetText(f.Text());
          t.Post();
          EXPECT_EQ(f.AsFloat(), value);
        }
        t.Next();
      }
      // Closing first makes sure every posted record is in the file before its bytes are read.
      t.Close();
      const test::TBytes after = test::ReadBytes(path);
      EXPECT_EQ(test::TBytes(after.begin() + records, after.end()),
                  test::TBytes(before.begin() + records, before.end()));
    }
  }
  // Resets the process-wide setting to BCD, as the loop's first pass used, so later tests start
  // from it.
  DbfGlobals().SetCurrencyAsBCD(true);
}

// Integer columns of 10 to 20 digits are 64-bit integers: every value in that range reads exactly;
// a number no int64 holds (written through a double by another program) reads as that double.
TEST_F(LedraTest, WideIntegerColumnsReadExactlyAndBeyondSixtyFourBitsAsAFloat) {
  struct TCase {
    const char* Stored;
    const char* Text;
    bool Float;
  } cases[] = {
      {"9223372036854775807", "9223372036854775807", false},
      {"-922337203685477580", "-922337203685477580", false},
      {"0", "0", false},
      {"9223372036854775808", "9223372036854775808", true},
      {"-99999999999999999999", "-100000000000000000000", true},
  };
  TTableBuilder b(0x03);
  // Values of up to 19 characters go to the width-19 column A; longer ones go to the width-21
  // column B. Both columns are ftLargeint.
  b.Field("A", 'N', 19).Field("B", 'N', 21);
  for (const TCase& c : cases) b.Row({c.Stored, c.Stored});
  TLedra t;
  t.SetTableName(Write("t.dbf", b));
  t.Open();
  t.First();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    TField& field = t.FieldByName(std::strlen(c.Stored) <= 19 ? "A" : "B");
    EXPECT_EQ(field.DataType(), ftLargeint);
    EXPECT_EQ(field.AsString(), c.Text);
    EXPECT_EQ(field.Text(), c.Text);
    // 9223372036854775808 is one past the int64 maximum, so it reads as a double, and AsLargeInt
    // throws for it. The 20-digit negative value, read as a double, prints as
    // -100000000000000000000.
    EXPECT_EQ(field.AsVariant().Type(), c.Float ? varDouble : varInt64);
    EXPECT_EQ(field.AsFloat(), std::strtod(c.Stored, nullptr));
    if (c.Float)
      EXPECT_THROW(field.AsLargeInt(), EDatabaseError);
    else
      EXPECT_EQ(std::to_string(field.AsLargeInt()), c.Stored);
    t.Next();
  }
  // Writing keeps every digit too.
  t.First();
  t.Edit();
  // The largest-magnitude values are written and the file reopened, so the stored text must carry
  // all 19 digits and the sign.
  t.FieldByName("A").SetAsLargeInt(-999999999999999999);
  t.FieldByName("B").SetAsLargeInt(-9223372036854775807 - 1);
  t.Post();
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName("A").AsLargeInt(), -999999999999999999);
  EXPECT_EQ(t.FieldByName("B").AsLargeInt(), -9223372036854775807 - 1);
  EXPECT_EQ(t.FieldByName("B").AsString(), "-9223372036854775808");
}

TEST_F(LedraTest, NavigationAndBookmarksSkipDeletedRecordsInBothDirections) {
  TTableBuilder b(0x03);
  b.Field("N", 'N', 4);
  // Every third record is deleted, leaving 20 of 30 live. Record 30 is deleted, so the last live
  // record is 29.
  for (int i = 1; i <= 30; ++i) b.Row({std::to_string(i)}, i % 3 == 0 ? '*' : ' ');
  TLedra t;
  t.SetTableName(Write("t.dbf", b));
  t.Open();
  t.Last();
  EXPECT_EQ(t.FieldByName("N").AsInteger(), 29);
  // Next past the last record sets Eof but keeps 29 current. Prior then returns 28, which is live.
  t.Next();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.FieldByName("N").AsInteger(), 29);
  t.Prior();
  EXPECT_EQ(t.FieldByName("N").AsInteger(), 28);
  int seen = 0;
  for (t.Last(); !t.Bof(); t.Prior()) ++seen;
  EXPECT_EQ(seen, 20);

  t.SetRecNo(17);
  const TBookmark mark = t.GetBookmark();
  t.First();
  t.GotoBookmark(mark);
  EXPECT_EQ(t.FieldByName("N").AsInteger(), 17);
  t.SetRecNo(5);
  // An earlier record compares as -1 against a later one. An empty bookmark sorts after any real
  // one and equals another empty bookmark.
  EXPECT_EQ(t.CompareBookmarks(t.GetBookmark(), mark), -1);
  EXPECT_EQ(t.CompareBookmarks(mark, t.GetBookmark()), 1);
  EXPECT_EQ(t.CompareBookmarks(mark, TBookmark{}), -1);
  EXPECT_EQ(t.CompareBookmarks(TBookmark{}, mark), 1);
  EXPECT_EQ(t.CompareBookmarks(TBookmark{}, TBookmark{}), 0);
}

// Bookmark 0 stands for the first record the dataset shows and 7FFFFFFF for the last, wherever
// the buffer fill before left the cursor: a short table (the fill runs past the end), a long one
// (the fill stops in the middle), and the ends hidden by deletion or by a filter.
TEST_F(LedraTest, TheSpecialBookmarksGoToTheFirstAndLastRecordShown) {
  struct TCase {
    int Records;
    bool DeletedEnds;
    const char* Filter;
    int First, Last;
  };
  // The two special bookmarks as four little-endian bytes: 0, and 0x7FFFFFFF.
  const TBookmark first = {0, 0, 0, 0}, last = {0xFF, 0xFF, 0xFF, 0x7F};
  for (const TCase& c : {TCase{4, false, "", 1, 4}, TCase{30, false, "", 1, 30},
                         TCase{30, true, "", 2, 29}, TCase{30, false, "N > 5 AND N < 25", 6, 24}}) {
    SCOPED_TRACE(std::to_string(c.Records) + " " + c.Filter);
    TTableBuilder b(0x03);
    b.Field("N", 'N', 4);
    for (int i = 1; i <= c.Records; ++i)
      b.Row({std::to_string(i)}, c.DeletedEnds && (i == 1 || i == c.Records) ? '*' : ' ');
    TLedra t;
    t.SetTableName(Write("t.dbf", b));
    t.SetFilterText(c.Filter);
    t.SetFiltered(true);
    t.Open();
    TField& n = t.FieldByName("N");
    t.GotoBookmark(first);
    EXPECT_EQ(n.AsInteger(), c.First);
    t.GotoBookmark(last);
    EXPECT_EQ(n.AsInteger(), c.Last);
    t.GotoBookmark(first);
    EXPECT_EQ(n.AsInteger(), c.First);
    // Moving off the first record before going to the last checks that the jump does not depend on
    // where the cursor was. N equals the record number, so RecNo must be c.Last.
    t.SetRecNo(c.First + 1);
    t.GotoBookmark(last);
    EXPECT_EQ(n.AsInteger(), c.Last);
    EXPECT_EQ(t.RecNo(), c.Last);
  }
  // Nothing shown: there is no first record to go to.
  TTableBuilder b(0x03);
  b.Field("N", 'N', 4).Row({"1"}, '*');
  TLedra t;
  t.SetTableName(Write("t.dbf", b));
  t.Open();
  // With the only record deleted, the first-record bookmark has nothing to go to and raises the
  // not-found error.
  EXPECT_EQ(test::ErrorOf([&] { t.GotoBookmark(first); }), "Could not find the requested record.");
  EXPECT_TRUE(t.IsEmpty());
}

TEST_F(LedraTest, AllRecordsDeletedShowsAnEmptyDatasetThatStillCountsThem) {
  TTableBuilder b(0x03);
  b.Field("N", 'N', 4).Row({"1"}, '*').Row({"2"}, '*');
  TLedra t;
  t.SetTableName(Write("t.dbf", b));
  t.Open();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.RecordCount(), 2);
  // The dataset shows nothing, so there is no current record for Delete to remove.
  EXPECT_THROW(t.Delete(), EDatabaseError);
}

TEST_F(LedraTest, RecordsAppendedByAnotherWriterBecomeVisibleInSharedMode) {
  TTableBuilder b(0x03);
  b.Field("N", 'N', 4).Row({"1"});
  const std::string path = Write("t.dbf", b);
  TLedra t;
  t.SetTableName(path);
  t.Open();
  EXPECT_EQ(t.RecordCount(), 1);
  // Another writer appends a record over the end-of-file byte.
  auto bytes = test::ReadBytes(path);
  // Drops the end byte, appends a live record (a blank deletion flag and "   2"), then writes the
  // end byte again. Only the record bytes and the end marker change.
  bytes.pop_back();
  for (char c : std::string("    2")) bytes.push_back(static_cast<uint8_t>(c));
  bytes.push_back(0x1A);
  test::WriteBytes(path, bytes);
  t.Last();
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.FieldByName("N").AsInteger(), 2);
}

// A buffer fill reads the table in one read batch that begins and ends with it: every record a
// fill or a search fetches is read inside the batch, no batch is left open after an operation,
// and what another writer stores shows in the next fill.
class TBatchWatch : public TLedra {
 public:
  // Counts every record fetch, and separately those made while no read batch is open.
  int Fetches = 0, FetchesOutsideBatch = 0;

 protected:
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
    ++Fetches;
    // Before Open there is no file to ask, so a fetch then is counted only in the total.
    if (DbfFile() != nullptr && !DbfFile()->InReadBatch()) ++FetchesOutsideBatch;
    return TLedra::GetRecord(buffer, mode, doCheck);
  }
};

TEST_F(LedraTest, EachBufferFillReadsInOneBatchThatEndsWithIt) {
  TTableBuilder b(0x03);
  b.Field("N", 'N', 4);
  for (int i = 1; i <= 30; ++i) b.Row({std::to_string(i)});
  const std::string path = Write("t.dbf", b);
  TBatchWatch t;
  TDataSource source(&t);  // a displayed ring: fills are full
  t.SetTableName(path);
  TField* n = nullptr;
  TBookmark mark;
  const struct {
    const char* name;
    // The operations run in order and depend on each other: Open sets n, and MoveBy records the
    // bookmark GotoBookmark later uses.
    std::function<void()> op;
  } ops[] = {
      {"Open", [&] { t.Open(); n = &t.FieldByName("N"); }},
      {"MoveBy", [&] { t.MoveBy(12); mark = t.GetBookmark(); }},
      {"Last", [&] { t.Last(); }},
      {"First", [&] { t.First(); }},
      {"GotoBookmark", [&] { t.GotoBookmark(mark); }},
      {"Refresh", [&] { t.Refresh(); }},
      {"Locate", [&] { EXPECT_TRUE(t.Locate("N", 20, {})); }},
      {"Lookup", [&] { EXPECT_EQ(t.Lookup("N", 7, "N").AsInteger(), 7); }},
      {"FindRecord", [&] { EXPECT_TRUE(t.FindFirst()); }},
  };
  for (const auto& o : ops) {
    SCOPED_TRACE(o.name);
    o.op();
    // After each operation no read batch may still be open.
    EXPECT_FALSE(t.DbfFile()->InReadBatch());
  }
  // More than 30 fetches shows that the fills and searches really read through the 30 records.
  EXPECT_GT(t.Fetches, 30);
  EXPECT_EQ(t.FetchesOutsideBatch, 0);

  // Another writer changes the first record and appends one: the next fills show both.
  auto bytes = test::ReadBytes(path);
  // The header length is a little-endian 16-bit value at bytes 8 and 9. Adding 1 skips the first
  // record's deletion flag, so "  99" overwrites its N.
  const size_t headerSize = bytes[8] | (bytes[9] << 8);
  std::memcpy(&bytes[headerSize + 1], "  99", 4);
  bytes.pop_back();
  for (char c : std::string("   31")) bytes.push_back(static_cast<uint8_t>(c));
  bytes.push_back(0x1A);
  test::WriteBytes(path, bytes);
  t.First();
  EXPECT_EQ(n->AsInteger(), 99);
  t.Last();
  EXPECT_EQ(n->AsInteger(), 31);
  EXPECT_EQ(t.FetchesOutsideBatch, 0);
  EXPECT_FALSE(t.DbfFile()->InReadBatch());
}

TEST_F(LedraTest, ModifiabilityFollowsReadOnlyAndTheCodePage) {
  struct Case {
    const char* what;
    uint8_t langId;
    bool readOnly;
    bool canModify;
  } cases[] = {
      {"866 table", 38, false, true},
      {"1251 table", 201, false, true},
      {"1252 table", 3, false, true},
      {"read-only flag", 38, true, false},
  };
  // The code pages behind language IDs 38, 201 and 3 all leave the table modifiable; only the
  // read-only flag makes it unmodifiable.
  for (const Case& c : cases) {
    TTableBuilder b(0x30);
    b.LangId(c.langId).Field("NAME", 'C', 10).Row({"x"}).Extra(std::vector<uint8_t>(263, 0));
    TLedra t;
    t.SetTableName(Write("t.dbf", b));
    t.SetReadOnly(c.readOnly);
    t.Open();
    EXPECT_EQ(t.CanModify(), c.canModify) << c.what;
  }
}

// The errno of the std::system_error op raises (0 when it raises none).
template <class Op>
int SystemErrorOf(Op op) {
  // Runs op and returns the error code of a std::system_error it throws. Any other exception
  // propagates.
  try {
    op();
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

TEST_F(LedraTest, TableTheUserMayReadButNotWriteOpensReadOnlyAndTellsWhy) {
  const std::string path = Write("tab1.dbf", PhoneBook());
  // The directory stays searchable while the file loses write permission.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  TLedra t;
  t.SetTableName(path);
  TLedra exclusive;
  exclusive.SetTableName(path);
  exclusive.SetExclusive(true);
  {
    // Drops to an ordinary user only inside this block. The test is skipped where rights cannot be
    // dropped.
    test::TOrdinaryUser user;
    if (!test::TOrdinaryUser::Effective()) GTEST_SKIP() << "root without the capability to drop file access rights";
    t.Open();
    // An exclusive open wants to be the one writer: no read-only stand-in for that.
    EXPECT_EQ(SystemErrorOf([&] { exclusive.Open(); }), EACCES);
  }
  // The open falls back to read-only and records EACCES as the cause. ReadOnly() stays false,
  // because the cause is kept apart from the user's own flag.
  ASSERT_TRUE(t.Active());
  EXPECT_EQ(t.ReadOnlyCause(), EACCES);
  EXPECT_FALSE(t.ReadOnly());
  EXPECT_FALSE(t.CanModify());
  EXPECT_FALSE(exclusive.Active());
  EXPECT_EQ(Names(t).size(), 4u);
  EXPECT_EQ(test::ErrorOf([&] { t.Insert(); }), "Dataset is read-only.");
  EXPECT_EQ(test::ErrorOf([&] { t.Delete(); }), "Dataset is read-only.");
  t.Close();
  // Close clears the recorded cause, so it cannot outlive the open that set it.
  EXPECT_EQ(t.ReadOnlyCause(), 0);

  // With write access back the same dataset opens read-write.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  {
    test::TOrdinaryUser user;
    t.Open();
  }
  EXPECT_EQ(t.ReadOnlyCause(), 0);
  EXPECT_TRUE(t.CanModify());
}

TEST_F(LedraTest, TableAnotherProgramHoldsExclusivelyIsRefusedNotOpenedReadOnly) {
  // The share conflict is reported as EACCES too; the file itself is writable.
  const std::string path = Write("tab1.dbf", PhoneBook());
  TLedra owner;
  owner.SetTableName(path);
  owner.SetExclusive(true);
  owner.Open();
  TLedra t;
  t.SetTableName(path);
  EXPECT_EQ(SystemErrorOf([&] { t.Open(); }), EACCES);
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.ReadOnlyCause(), 0);
}

TEST_F(LedraTest, UntranslatableCodePageOpensReadOnlyUnlessTheWarningHandlerDecides) {
  int untranslatable = 0;
  // Takes the first language ID whose code page the platform cannot convert. The test is skipped
  // if there is none.
  for (int id = 1; id < 256 && untranslatable == 0; ++id) {
    const int cp = LANGID_TO_CODEPAGE[static_cast<size_t>(id)];
    if (cp != 0 && !CodePageTranslatable(cp)) untranslatable = id;
  }
  if (untranslatable == 0) GTEST_SKIP() << "every code page of the language table converts here";
  TTableBuilder b(0x03);
  b.LangId(static_cast<uint8_t>(untranslatable)).Field("NAME", 'C', 10).Row({"abc"});
  const std::string path = Write("t.dbf", b);
  TLedra t;
  t.SetTableName(path);
  t.Open();
  // Without a conversion the table opens unmodifiable, so Insert fails with the read-only message.
  EXPECT_EQ(t.TranslationMode(), tmNoneAvailable);
  EXPECT_FALSE(t.CanModify());
  try {
    t.Insert();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset is read-only.");
  }
  // Closed first, so the warning handler set next runs at the following open. Choosing laForceANSI
  // makes the table modifiable and needing no translation.
  t.Close();
  t.OnLanguageWarning = [](TLedra&, VOvoLanguageAction& a) { a = laForceANSI; };
  t.Open();
  EXPECT_EQ(t.TranslationMode(), tmNoneNeeded);
  EXPECT_TRUE(t.CanModify());
}

TEST_F(LedraTest, OnTranslateReplacesTheBuiltInTranslation) {
  TLedra t;
  t.SetTableName(Write("tab1.dbf", PhoneBook()));
  // Wraps the source text in angle brackets. The name shown on Smith's record proves the handler's
  // output replaces the built-in translation.
  t.OnTranslate = [](TLedra&, const char* src, char* dest, bool) {
    std::string s = std::string("<") + src + ">";
    std::memcpy(dest, s.c_str(), s.size() + 1);
    return -1;
  };
  t.Open();
  t.Last();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "<Smith John>");
}

// String values come straight from the record image: leading blanks kept, trailing ones and
// everything from a NUL on dropped, text of the table's code page (here 1251) in UTF-8 wherever
// its first non-ASCII byte lies, the raw bytes with transliteration off, and nothing for null.
TEST_F(LedraTest, StringValuesInEveryShapeTheRecordHoldsThem) {
  TTableBuilder b(0x30);
  // NOTE's null state is kept in the one-byte _NULLFLAGS column. Rows store a zero byte there; the
  // "null note" row stores 0x01.
  b.LangId(201).Field("NAME", 'C', 40).Field("NOTE", 'C', 10, 0, 0x02);
  b.Field("_NULLFLAGS", '0', 1);
  std::vector<std::string> expected;
  const auto row = [&](const std::string& stored, const std::string& value) {
    b.Row({stored, "note", std::string(1, '\0')});
    expected.push_back(value);
  };
  // Puts Ж at every offset from 0 to 39, so the conversion is checked wherever the first non-ASCII
  // byte falls.
  for (size_t at = 0; at < 40; ++at)
    row(std::string(at, 'a') + Cp(1251, "Ж"), std::string(at, 'a') + "Ж");
  // ASCII lengths on both sides of 8, 16 and 32, up to the full width of 40.
  for (int length : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40}) {
    const std::string text(static_cast<size_t>(length), 'q');
    row(text, text);
  }
  row("  lead", "  lead");
  // Everything from the NUL on is dropped, including the Cyrillic bytes after it.
  row(std::string("ab\0", 3) + Cp(1251, "Жcd"), "ab");
  row(std::string("ab  \0", 5) + "x", "ab  ");  // blanks before a NUL belong to the value
  row(std::string("\0", 1) + "hidden", "");
  // Fills all 40 bytes. The internal blanks are kept because only trailing ones are dropped.
  row(Cp(1251, "Ж") + std::string(38, ' ') + "z", "Ж" + std::string(38, ' ') + "z");
  // An empty stored name reads as null, as the checks after Prior show.
  row("", "");
  b.Row({"null note", "", std::string(1, '\x01')});  // NOTE's null bit set
  b.Extra(std::vector<uint8_t>(263, 0));
  TLedra t;
  t.SetTableName(Write("s.dbf", b));
  t.Open();
  ASSERT_EQ(t.GetCodePage(), 1251);
  TField& name = t.FieldByName("NAME");
  std::vector<std::string> seen;
  for (t.First(); !t.Eof(); t.Next()) seen.push_back(name.AsString());
  expected.push_back("null note");
  EXPECT_EQ(seen, expected);
  // The same values into one string kept across records, whose storage plain ASCII text reuses
  // when it has room.
  std::vector<std::string> into;
  std::string value(64, 'x');
  // AsStringInto writes into one string kept across records. Where the text is ASCII and fits the
  // old capacity, the same storage must be reused.
  for (t.First(); !t.Eof(); t.Next()) {
    const char* storage = value.data();
    const size_t room = value.capacity();
    name.AsStringInto(value);
    into.push_back(value);
    const bool ascii = std::all_of(value.begin(), value.end(), [](char c) { return c >= 0; });
    if (ascii && value.size() <= room) {
      EXPECT_EQ(value.data(), storage);
    }
  }
  EXPECT_EQ(into, expected);
  t.First();
  EXPECT_EQ(t.FieldByName("NOTE").AsString(), "note");
  t.Last();
  EXPECT_EQ(t.FieldByName("NOTE").AsString(), "");
  EXPECT_TRUE(t.FieldByName("NOTE").IsNull());
  t.Prior();
  EXPECT_TRUE(name.IsNull());
  EXPECT_EQ(name.AsString(), "");

  // With transliteration off, the field returns the table's own 1251 bytes instead of UTF-8.
  name.SetTransliterate(false);
  t.First();
  EXPECT_EQ(name.AsString(), Cp(1251, "Ж"));
}

// A field of another string type bound to a character column reads and writes the column's text
// (as a string field does) through GetData, AsString and SetAsString.
TEST_F(LedraTest, FixedCharAndWideStringFieldsReadAndWriteCharacterColumns) {
  TTableBuilder b;
  b.Field("NAME", 'C', 12).Field("TEL", 'C', 8).Row({"  Smith", "123"}).Row({"", ""});
  TLedra t;
  t.SetTableName(Write("f.dbf", b));
  // Fields of other string types added before Open bind to the character columns of the same
  // names.
  TField& name = t.AddField(NewField(ftFixedChar, "NAME", 12));
  TField& tel = t.AddField(NewField(ftWideString, "TEL", 8));
  t.Open();
  for (TField* f : {&name, &tel}) {
    // The buffer is one byte longer than the data and prefilled with '#', so the check sees
    // whether GetData wrote a terminated string of just the stored text.
    std::vector<char> buffer(static_cast<size_t>(f->DataSize()) + 1, '#');
    buffer.back() = '\0';
    ASSERT_TRUE(f->GetData(buffer.data())) << f->FieldName();
    EXPECT_STREQ(buffer.data(), f == &name ? "  Smith" : "123");
  }
  EXPECT_EQ(name.AsString(), "  Smith");
  EXPECT_EQ(tel.AsString(), "123");
  t.Next();
  std::vector<char> buffer(14, '#');
  buffer.back() = '\0';
  // An empty column makes GetData return false and still write an empty string.
  EXPECT_FALSE(name.GetData(buffer.data()));
  EXPECT_STREQ(buffer.data(), "");
  EXPECT_TRUE(tel.IsNull());

  // Written values must survive a close and reopen, so both field types write the column's text to
  // the file.
  t.Edit();
  name.SetAsString("Jones");
  tel.SetAsString("4567");
  t.Post();
  t.Close();
  t.Open();
  t.Last();
  EXPECT_EQ(name.AsString(), "Jones");
  EXPECT_EQ(tel.AsString(), "4567");
}

}  // namespace
}  // namespace ledra
