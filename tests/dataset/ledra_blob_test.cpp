// Memo and blob fields through the table dataset: round trips at every level, text translated
// and binary passed as stored, the per-field stream cache, edits cancelled and posted, a missing
// memo file, and the stream faults a control can run into (reading other rows while a memo is
// being edited, asking a changed memo's size, holding a stream past Close).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "engine/table/ledra_memo.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/error_of.h"

namespace ledra {
namespace {

using test::TBytes;
using test::TTableBuilder;
using test::TTempDir;

std::string Cp(int codePage, const std::string& utf8) { return *Utf8ToCodePage(codePage, utf8); }

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

using test::ErrorOf;

class LedraBlobTest : public ::testing::Test {
 protected:
  // A new table NAME C(10), NOTE memo, PIC binary at the level.
  std::string Create(int level, const std::string& name = "m.dbf") {
    TLedra t;
    t.SetTableName(dir.File(name));
    t.SetTableLevel(level);
    t.FieldDefs().Add("NAME", ftString, 10);
    t.FieldDefs().Add("NOTE", ftMemo);
    t.FieldDefs().Add("PIC", ftDBaseOle);
    t.CreateTable();
    return dir.File(name);
  }
  void Append(TLedra& t, const std::string& name, const std::string& note, const std::string& pic) {
    t.Append();
    t.FieldByName("NAME").SetAsString(name);
    if (!note.empty()) t.FieldByName("NOTE").SetAsString(note);
    if (!pic.empty()) t.FieldByName("PIC").SetAsString(pic);
    t.Post();
  }
  void OpenOn(TLedra& t, const std::string& path) {
    t.SetTableName(path);
    t.Open();
  }
  std::string Note(TLedra& t) { return t.FieldByName("NOTE").AsString(); }
  // The memo block number the file holds for the current record.
  int32_t Block(TLedra& t, const char* field) {
    VOvoFile& file = *t.DbfFile();
    std::vector<uint8_t> record(static_cast<size_t>(file.RecordSize()));
    if (file.ReadRecord(t.PhysicalRecNo(), record.data()) != file.RecordSize()) return -1;
    int32_t b = 0;
    const int column = t.FieldByName(field).FieldNo() - 1;
    return file.GetFieldData(column, ftInteger, record.data(), &b, false) ? b : 0;
  }
  TTempDir dir;
};

class LedraBlobLevelTest : public LedraBlobTest, public ::testing::WithParamInterface<int> {};

// Short, several-block, empty and binary values written through the dataset come back exactly
// after the table is reopened.
TEST_P(LedraBlobLevelTest, MemosRoundTrip) {
  const int level = GetParam();
  const std::string path = Create(level);
  const std::string longText = std::string(1500, 'L') + "end";
  {
    TLedra t;
    OpenOn(t, path);
    Append(t, "short", "a short note", AllBytes());
    Append(t, "long", longText, "");
    Append(t, "none", "", "");
  }
  TLedra t;
  OpenOn(t, path);
  t.First();
  EXPECT_EQ(Note(t), "a short note");
  EXPECT_EQ(t.FieldByName("PIC").AsString(), AllBytes());
  EXPECT_EQ(static_cast<TBlobField&>(t.FieldByName("PIC")).BlobSize(), 256);
  t.Next();
  EXPECT_EQ(Note(t), longText);
  EXPECT_TRUE(t.FieldByName("PIC").IsNull());
  t.Next();
  EXPECT_EQ(Note(t), "");
  EXPECT_TRUE(t.FieldByName("NOTE").IsNull());
  EXPECT_EQ(t.FieldByName("PIC").AsString(), "");
}

INSTANTIATE_TEST_SUITE_P(Levels, LedraBlobLevelTest, ::testing::Values(3, 4, 7, 25));

// Text memos cross the boundary in UTF-8 and are stored in the table's code page; binary fields
// are stored byte for byte. The stream's size is that of the text the program sees.
TEST_F(LedraBlobTest, TextMemosAreTranslatedAndBinaryFieldsAreNot) {
  struct TCase {
    uint8_t LangId;
    int CodePage;
  };
  for (const TCase& c : {TCase{0x65, 866}, TCase{0xC9, 1251}}) {
    const std::string path = dir.File("cp" + std::to_string(c.CodePage) + ".dbf");
    TTableBuilder b(0xF5);
    b.LangId(c.LangId).Field("NAME", 'C', 10).Field("NOTE", 'M', 4).Field("PIC", 'G', 4);
    b.Extra(std::vector<uint8_t>(263, 0));
    test::WriteBytes(path, b.Build());
    TBytes memo(512, 0);
    StoreBE32(&memo[0], 8);
    StoreBE16(&memo[6], 64);
    test::WriteBytes(path.substr(0, path.size() - 3) + "fpt", memo);
    const std::string text = "Привет, Ёлка!\r\nВторая строка";
    const std::string binary = "\x80\x81\xC0\xFF";
    {
      TLedra t;
      OpenOn(t, path);
      Append(t, "x", text, binary);
      t.First();
      EXPECT_EQ(Note(t), text);
      EXPECT_EQ(static_cast<TBlobField&>(t.FieldByName("NOTE")).BlobSize(),
                static_cast<int64_t>(text.size()));
      EXPECT_EQ(t.FieldByName("PIC").AsString(), binary);
      // What the memo file holds.
      TBlobStream stored;
      t.DbfFile()->MemoFile()->ReadMemo(Block(t, "NOTE"), stored);
      EXPECT_EQ(stored.ReadString(), Cp(c.CodePage, text)) << c.CodePage;
      t.DbfFile()->MemoFile()->ReadMemo(Block(t, "PIC"), stored);
      EXPECT_EQ(stored.ReadString(), binary);
    }
    TLedra t;
    OpenOn(t, path);
    EXPECT_EQ(Note(t), text);
    EXPECT_EQ(t.FieldByName("PIC").AsString(), binary);
  }
}

// A memo is read from the memo file once while the record does not change; another record's memo
// is read when it is asked for.
TEST_F(LedraBlobTest, EachMemoIsReadOnceUntilTheRecordChanges) {
  const std::string path = Create(25);
  {
    TLedra t;
    OpenOn(t, path);
    Append(t, "one", "first text", "");
    Append(t, "two", "other text", "");
  }
  TLedra t;
  OpenOn(t, path);
  t.First();
  EXPECT_EQ(Note(t), "first text");
  // Another program changes the first memo in place behind the dataset's back.
  const int32_t block = Block(t, "NOTE");
  {
    TBlobStream s;
    s.WriteString("FIRST TEXT");
    int32_t b = block;
    TFoxProMemoFile other(nullptr);
    other.SetFileName(dir.File("m.fpt"));
    other.SetMode(pfReadWriteOpen);
    other.SetDbfVersion(xFoxPro);
    other.Open();
    other.WriteMemo(b, 10, s);
    ASSERT_EQ(b, block);
  }
  EXPECT_EQ(Note(t), "first text");  // the cached content
  t.Next();
  EXPECT_EQ(Note(t), "other text");
  t.Prior();
  EXPECT_EQ(Note(t), "FIRST TEXT");  // another block in between: read again
}

// Calculated fields and record filters read the memo of the record being calculated or tested,
// also while no record is shown yet (at open, after First).
TEST_F(LedraBlobTest, CalculatedFieldsAndFiltersReadTheMemoOfTheirRecord) {
  const std::string path = Create(4);
  {
    TLedra t;
    OpenOn(t, path);
    for (const char* note : {"twelve chars", "ten chars.", "", "twelve again"}) Append(t, "r", note, "");
  }
  TLedra t;
  auto len = NewField(ftInteger, "LEN");
  len->SetFieldKind(fkCalculated);
  t.AddField(std::move(len));
  t.OnCalcFields = [](TDataSet& d) {
    d.FieldByName("LEN").SetAsInteger(
        static_cast<int32_t>(static_cast<TBlobField&>(d.FieldByName("NOTE")).BlobSize()));
  };
  OpenOn(t, path);
  std::vector<int> lengths;
  for (t.First(); !t.Eof(); t.Next()) lengths.push_back(t.FieldByName("LEN").AsInteger());
  EXPECT_EQ(lengths, (std::vector<int>{12, 10, 0, 12}));

  t.OnFilterRecord = [](TDataSet& d, bool& accept) {
    accept = d.FieldByName("NOTE").AsString().find("twelve") != std::string::npos;
  };
  t.SetFiltered(true);
  std::vector<int> shown;
  for (t.First(); !t.Eof(); t.Next()) shown.push_back(t.RecNo());
  EXPECT_EQ(shown, (std::vector<int>{1, 4}));
}

// Refresh shows what the files hold now, memos included.
TEST_F(LedraBlobTest, RefreshReadsMemosAgain) {
  const std::string path = Create(4);
  TLedra t;
  OpenOn(t, path);
  Append(t, "one", "old text", "");
  t.First();
  EXPECT_EQ(Note(t), "old text");
  {
    TLedra other;  // another opener rewrites the memo where it is
    OpenOn(other, path);
    other.Edit();
    TBlobStreamPtr s = other.CreateBlobStream(&other.FieldByName("NOTE"), bmReadWrite);
    s->SetSize(0);
    s->WriteString("new text");
    s.reset();
    other.Post();
  }
  EXPECT_EQ(Note(t), "old text");
  t.Refresh();
  EXPECT_EQ(Note(t), "new text");
}

TEST_F(LedraBlobTest, CancelKeepsTheStoredTextAndPostStoresTheNewOne) {
  const std::string path = Create(4);
  TLedra t;
  OpenOn(t, path);
  Append(t, "one", std::string(700, 'o'), "");
  t.First();
  const TBytes before = test::ReadBytes(dir.File("m.dbt"));
  t.Edit();
  t.FieldByName("NOTE").SetAsString("changed");
  EXPECT_EQ(Note(t), "changed");
  t.Cancel();
  EXPECT_EQ(Note(t), std::string(700, 'o'));
  EXPECT_EQ(test::ReadBytes(dir.File("m.dbt")), before);

  // A shorter text replaces a longer one entirely, in the blocks the memo had.
  const int32_t block = Block(t, "NOTE");
  t.Edit();
  {
    TBlobStreamPtr s = t.CreateBlobStream(&t.FieldByName("NOTE"), bmReadWrite);
    EXPECT_EQ(s->Size(), 700);
    s->SetSize(0);
    s->WriteString("short");
  }
  t.Post();
  EXPECT_EQ(Note(t), "short");
  EXPECT_EQ(Block(t, "NOTE"), block);
  t.Close();
  OpenOn(t, path);
  EXPECT_EQ(Note(t), "short");
}

TEST_F(LedraBlobTest, ANewRecordGetsTheBlockItsMemoWasStoredAt) {
  const std::string path = Create(3);
  TLedra t;
  OpenOn(t, path);
  t.Append();
  t.FieldByName("NOTE").SetAsString("new record's memo");
  EXPECT_EQ(Note(t), "new record's memo");  // before Post, from the stream
  t.Post();
  EXPECT_EQ(Block(t, "NOTE"), 1);
  EXPECT_EQ(Note(t), "new record's memo");
}

TEST_F(LedraBlobTest, WriteStreamsNeedAnEditState) {
  const std::string path = Create(25);
  TLedra t;
  OpenOn(t, path);
  Append(t, "one", "text", "");
  TField& note = t.FieldByName("NOTE");
  EXPECT_EQ(ErrorOf([&] { t.CreateBlobStream(&note, bmWrite); }),
            "Dataset not in edit or insert mode");
  EXPECT_EQ(ErrorOf([&] { t.CreateBlobStream(&note, bmReadWrite); }),
            "Dataset not in edit or insert mode");
  EXPECT_NE(ErrorOf([&] { note.SetAsString("x"); }), "");
  EXPECT_EQ(Note(t), "text");
}

// Without its memo file a table still opens and shows its memos empty; storing a memo fails
// with the memo file's name, and the record is not posted.
TEST_F(LedraBlobTest, MissingMemoFileRefusesThePostAndKeepsTheEdit) {
  const std::string path = Create(25);
  {
    TLedra t;
    OpenOn(t, path);
    Append(t, "one", "text", "");
  }
  std::remove(dir.File("m.fpt").c_str());
  const TBytes before = test::ReadBytes(path);
  TLedra t;
  OpenOn(t, path);
  EXPECT_EQ(Note(t), "");
  t.Edit();
  t.FieldByName("NAME").SetAsString("renamed");
  t.FieldByName("NOTE").SetAsString("lost?");
  const std::string error = ErrorOf([&] { t.Post(); });
  EXPECT_NE(error.find(dir.File("m.fpt")), std::string::npos) << error;
  EXPECT_EQ(t.State(), dsEdit);
  t.Cancel();
  t.Close();
  // Neither the record nor the memo file changed.
  EXPECT_EQ(test::ReadBytes(path), before);
}

// Making a memo empty drops a change written to it in the same edit.
TEST_F(LedraBlobTest, ClearingAMemoDropsItsPendingText) {
  const std::string path = Create(7);
  TLedra t;
  OpenOn(t, path);
  Append(t, "one", "stored", "");
  const auto memoSize = test::ReadBytes(dir.File("m.dbt")).size();
  t.Edit();
  t.FieldByName("NOTE").SetAsString("pending");
  t.FieldByName("NOTE").Clear();
  EXPECT_EQ(Note(t), "");
  t.Post();
  EXPECT_TRUE(t.FieldByName("NOTE").IsNull());
  EXPECT_EQ(test::ReadBytes(dir.File("m.dbt")).size(), memoSize);
}

// Asking a changed memo's size (which reads nothing from the stream) must not cut the memo.
TEST_F(LedraBlobTest, AskingTheSizeOfAChangedMemoKeepsIt) {
  const std::string path = Create(25);
  TLedra t;
  OpenOn(t, path);
  t.Append();
  t.FieldByName("NOTE").SetAsString("the whole text");
  EXPECT_EQ(static_cast<TBlobField&>(t.FieldByName("NOTE")).BlobSize(), 14);
  t.Post();
  t.Close();
  OpenOn(t, path);
  EXPECT_EQ(Note(t), "the whole text");
}

// A control showing several rows reads the other rows' memos while one record is edited: those
// reads must not replace the edited record's pending text.
TEST_F(LedraBlobTest, ReadingOtherRowsDuringAnEditKeepsThePendingMemo) {
  const std::string path = Create(4);
  TLedra t;
  OpenOn(t, path);
  Append(t, "one", "first", "");
  Append(t, "two", "second", "");
  TDataSource source;
  source.SetDataSet(&t);
  TDataLink link;
  link.SetDataSource(&source);
  link.SetBufferCount(5);
  t.First();
  t.Edit();
  t.FieldByName("NOTE").SetAsString("edited");
  const int active = link.ActiveRecord();
  for (int row = 0; row < link.RecordCount(); ++row) {
    link.SetActiveRecord(row);
    EXPECT_EQ(Note(t), row == active ? "edited" : "second") << row;
  }
  link.SetActiveRecord(active);
  t.Post();
  EXPECT_EQ(Note(t), "edited");
  t.Next();
  EXPECT_EQ(Note(t), "second");
}

// The field is told once that its memo changed, when the writer lets go; readers of the changed
// memo tell nothing. The change counts as a modification, so moving away posts it.
TEST_F(LedraBlobTest, AWrittenMemoNotifiesOnceAndIsPostedByMovingAway) {
  const std::string path = Create(25);
  TLedra t;
  OpenOn(t, path);
  Append(t, "one", "first", "");
  Append(t, "two", "second", "");
  int changes = 0;
  t.FieldByName("NOTE").OnChange = [&](TField&) { ++changes; };
  t.First();
  t.Edit();
  t.FieldByName("NOTE").SetAsString("edited");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Note(t), "edited");
  EXPECT_EQ(Note(t), "edited");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(t.Modified());
  t.Next();  // posts
  t.First();
  EXPECT_EQ(Note(t), "edited");
}

TEST_F(LedraBlobTest, AStreamHeldPastCloseStaysReadable) {
  const std::string path = Create(25);
  TBlobStreamPtr held;
  {
    TLedra t;
    OpenOn(t, path);
    Append(t, "one", "kept", "");
    held = t.CreateBlobStream(&t.FieldByName("NOTE"), bmRead);
    t.Close();
    EXPECT_EQ(held->ReadString(), "kept");
  }
  held->SetPosition(0);
  EXPECT_EQ(held->ReadString(), "kept");
  held.reset();
}

// A table kept in memory keeps its memos across close and open, like its records.
TEST_F(LedraBlobTest, MemoryTablesKeepTheirMemos) {
  TLedra t;
  t.SetStorage(stoMemory);
  t.SetTableLevel(4);
  t.FieldDefs().Add("NAME", ftString, 10);
  t.FieldDefs().Add("NOTE", ftMemo);
  t.Open();
  Append(t, "one", std::string(2000, 'm'), "");
  t.Close();
  t.Open();
  EXPECT_EQ(Note(t), std::string(2000, 'm'));
}

// A table and memo image a program holds (read from elsewhere) open in memory; without a memo
// image the memos read as empty, and what is stored afterwards goes into the images given.
TEST_F(LedraBlobTest, MemoryTablesOpenImagesGivenToThem) {
  auto table = std::make_shared<std::vector<uint8_t>>(TTableBuilder(0x8B)
                                                          .Field("NAME", 'C', 10)
                                                          .Field("NOTE", 'M', 10)
                                                          .Row({"one", "0000000001"})
                                                          .Build());
  auto memo = std::make_shared<std::vector<uint8_t>>(1024, ' ');
  std::fill(memo->begin(), memo->begin() + 512, 0);
  StoreLE32(memo->data(), 2);
  StoreLE16(memo->data() + 20, 512);
  const std::string text = "given note";
  const uint8_t mark[] = {0xFF, 0xFF, 0x08, 0x00};
  std::copy(std::begin(mark), std::end(mark), memo->begin() + 512);
  StoreLE32(memo->data() + 516, static_cast<uint32_t>(text.size() + 8));
  std::copy(text.begin(), text.end(), memo->begin() + 520);

  TLedra t;
  t.SetStorage(stoMemory);
  t.SetUserStream(std::make_shared<TMemoryStream>(table), std::make_shared<TMemoryStream>(memo));
  t.Open();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "one");
  EXPECT_EQ(Note(t), text);
  Append(t, "two", "stored later", "");
  t.Close();
  EXPECT_GT(memo->size(), 1024u);

  TLedra other;
  other.SetStorage(stoMemory);
  other.SetUserStream(std::make_shared<TMemoryStream>(table));
  other.Open();
  EXPECT_EQ(Note(other), "");
  other.Last();
  EXPECT_EQ(other.FieldByName("NAME").AsString(), "two");
}

}  // namespace
}  // namespace ledra
