// Editing through the table dataset (insert, edit, post, cancel, delete, error events, the
// phone book's two commands, a control's edit through a data link) and creating tables
// (CreateTable, auto-create at open, memory tables).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "engine/table/ledra_lang.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/host.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/error_of.h"

namespace ledra {
namespace {

using test::TTableBuilder;
using test::TTempDir;

std::string Cp(int codePage, const std::string& utf8) { return *Utf8ToCodePage(codePage, utf8); }

// The phone book's table: FoxPro, code page 866.
TTableBuilder PhoneBook() {
  TTableBuilder b(0x30);
  b.LangId(101).Field("NAME", 'C', 40).Field("TEL", 'C', 20);
  b.Row({Cp(866, "Иванов Иван"), "+7 495 123-45-67"});
  b.Row({Cp(866, "Петрова Анна"), "222-33-44"});
  b.Row({"Smith John", "+44 20 7946 0018"});
  b.Extra(std::vector<uint8_t>(263, 0));
  return b;
}

std::vector<std::string> Names(TLedra& t) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("NAME").AsString());
  return out;
}

using test::ErrorOf;

class LedraEditTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const TTableBuilder& b) {
    const std::string path = dir.File(name);
    test::WriteBytes(path, b.Build());
    return path;
  }
  void OpenOn(TLedra& t, const std::string& path) {
    t.SetTableName(path);
    t.Open();
  }
  // Field `column` of record n as stored in the file.
  std::string Stored(const std::string& path, int n, int offset, int width) {
    test::TBytes bytes = test::ReadBytes(path);
    const size_t at = LoadLE16(&bytes[8]) + static_cast<size_t>(n - 1) * LoadLE16(&bytes[10]) +
                      static_cast<size_t>(offset);
    return std::string(bytes.begin() + static_cast<ptrdiff_t>(at),
                       bytes.begin() + static_cast<ptrdiff_t>(at + static_cast<size_t>(width)));
  }
  TTempDir dir;
};

// ---------------------------------------------------------------------------------------------
// The phone book's commands

TEST_F(LedraEditTest, AddAppendsABlankRecordThatBecomesCurrentAndDeleteHidesIt) {
  const std::string path = Write("tab1.dbf", PhoneBook());
  TLedra t;
  OpenOn(t, path);
  for (int i = 0; i < 2; ++i) {
    // "Добавить": Insert, "name" := " ", "tel" := " ", Post.
    t.Insert();
    t.FieldByName("name").SetAsString(" ");
    t.FieldByName("tel").SetAsString(" ");
    t.Post();
    EXPECT_EQ(t.State(), dsBrowse);
    EXPECT_EQ(t.RecNo(), 4 + i);  // the new, last record is the current one
    EXPECT_EQ(t.FieldByName("NAME").AsString(), "");
  }
  EXPECT_EQ(t.RecordCount(), 5);
  EXPECT_EQ(Stored(path, 5, 0, 61), std::string(61, ' '));
  test::TBytes bytes = test::ReadBytes(path);
  EXPECT_EQ(LoadLE32(&bytes[4]), 5u);  // shared mode: the header count is in the file at once

  // "Удалить" on the last record: the grid stands on the new last record.
  t.Delete();
  EXPECT_EQ(t.RecNo(), 4);
  EXPECT_EQ(Stored(path, 5, 0, 1), "*");
  EXPECT_EQ(t.RecordCount(), 5);  // only flagged
  EXPECT_EQ(Names(t).size(), 4u);
  t.SetShowDeleted(true);
  t.Last();
  EXPECT_TRUE(t.IsDeleted());
}

TEST_F(LedraEditTest, WithoutAControlAnAppendShowsTheNewRecordAndItsNeighboursStayReachable) {
  const std::string path = Write("tab1.dbf", PhoneBook());
  TLedra t;
  OpenOn(t, path);
  t.Append();
  t.FieldByName("NAME").SetAsString("Новикова Ольга");  // converted to code page 866
  t.FieldByName("TEL").SetAsString("8 800 555-35-35");  // plain ASCII: stored as it is
  t.Post();
  EXPECT_EQ(t.RecNo(), 4);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Новикова Ольга");
  const std::string name = Cp(866, "Новикова Ольга");
  EXPECT_EQ(Stored(path, 4, 1, 40), name + std::string(40 - name.size(), ' '));
  EXPECT_EQ(Stored(path, 4, 41, 20), "8 800 555-35-35     ");
  t.Prior();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Smith John");
  t.Prior();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Петрова Анна");

  // An append given up: the last record is current again and the file is untouched.
  const test::TBytes before = test::ReadBytes(path);
  t.Append();
  t.FieldByName("NAME").SetAsString("x");
  t.Cancel();
  EXPECT_EQ(t.RecNo(), 4);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Новикова Ольга");
  EXPECT_EQ(test::ReadBytes(path), before);
  t.Prior();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Smith John");
}

TEST_F(LedraEditTest, DeletingTheOnlyRecordLeavesAnEmptyDatasetAndDeletingThenSaysSo) {
  TTableBuilder b(0x30);
  b.LangId(101).Field("NAME", 'C', 10).Row({"x"}).Extra(std::vector<uint8_t>(263, 0));
  const std::string path = Write("t.dbf", b);
  TLedra t;
  OpenOn(t, path);
  t.Delete();
  EXPECT_TRUE(t.IsEmpty());
  const test::TBytes before = test::ReadBytes(path);
  EXPECT_EQ(ErrorOf([&] { t.Delete(); }), "The dataset is empty");
  EXPECT_EQ(test::ReadBytes(path), before);
}

TEST_F(LedraEditTest, RefusalsOfAClosedOrReadOnlyDataset) {
  const std::string path = Write("t.dbf", PhoneBook());
  TLedra closed;
  closed.SetTableName(path);
  EXPECT_EQ(ErrorOf([&] { closed.Insert(); }),
            "Operation cannot be performed on an inactive dataset");
  EXPECT_EQ(ErrorOf([&] { closed.Delete(); }), "Dataset is read-only.");

  TLedra ro;
  ro.SetReadOnly(true);
  OpenOn(ro, path);
  for (auto op : {&TDataSet::Insert, &TDataSet::Edit, &TDataSet::Delete})
    EXPECT_EQ(ErrorOf([&] { (ro.*op)(); }), "Dataset is read-only.");
}

// ---------------------------------------------------------------------------------------------
// Edit, Post, Cancel

TEST_F(LedraEditTest, AnEditIsWrittenInTheTablesCodePageAndACancelLeavesTheRecord) {
  const std::string path = Write("t.dbf", PhoneBook());
  TLedra t;
  OpenOn(t, path);
  t.Next();
  t.Edit();
  t.FieldByName("NAME").SetAsString("Петрова-Сидорова Анна");
  t.Post();
  EXPECT_EQ(Stored(path, 2, 1, 40), Cp(866, "Петрова-Сидорова Анна") + std::string(19, ' '));

  const test::TBytes before = test::ReadBytes(path);
  t.Edit();
  t.FieldByName("TEL").SetAsString("000");
  t.Cancel();
  EXPECT_EQ(t.FieldByName("TEL").AsString(), "222-33-44");
  EXPECT_EQ(test::ReadBytes(path), before);
  // The cancel let the lock go.
  TLedra other;
  OpenOn(other, path);
  other.Next();
  other.Edit();
  other.Cancel();
}

TEST_F(LedraEditTest, ALockedRecordRefusesEditAndDeleteAndAFailedLockIsNeverReleasedByUs) {
  const std::string path = Write("t.dbf", PhoneBook());
  TLedra a, b, c;
  OpenOn(a, path);
  OpenOn(b, path);
  OpenOn(c, path);
  a.Edit();  // a holds record 1
  EXPECT_EQ(ErrorOf([&] { b.Edit(); }), "Record locked.");
  EXPECT_EQ(b.State(), dsBrowse);
  EXPECT_EQ(ErrorOf([&] { b.Delete(); }), "Record locked.");
  EXPECT_EQ(b.State(), dsBrowse);
  EXPECT_FALSE(b.IsDeleted());
  EXPECT_EQ(Stored(path, 1, 0, 1), " ");
  // b's failed lock is not b's to release: an insert cancelled later leaves a's lock alone.
  b.Insert();
  b.Cancel();
  EXPECT_EQ(ErrorOf([&] { c.Edit(); }), "Record locked.");
  a.Cancel();
  b.Edit();
  b.Cancel();
}

TEST_F(LedraEditTest, AnEditStartsFromWhatAnotherWriterStoredMeanwhile) {
  const std::string path = Write("t.dbf", PhoneBook());
  TLedra a, b;
  OpenOn(a, path);
  OpenOn(b, path);
  b.Edit();
  b.FieldByName("TEL").SetAsString("111");
  b.Post();
  EXPECT_EQ(a.FieldByName("TEL").AsString(), "+7 495 123-45-67");  // fetched before the change
  a.Edit();
  EXPECT_EQ(a.FieldByName("TEL").AsString(), "111");
  a.FieldByName("NAME").SetAsString("Ivanov");
  a.Post();
  EXPECT_EQ(Stored(path, 1, 41, 3), "111");
}

// Another user deleted the record after this dataset fetched it: Edit and Delete are refused,
// nothing is written to the record (not even the lock stamp), its lock is let go, and the
// dataset shows the live records again, standing on the one after. A dataset that shows deleted
// records may still edit it.
TEST_F(LedraEditTest, ARecordAnotherUserDeletedIsRefusedAndNothingIsWrittenToIt) {
  for (const bool lockField : {false, true}) {
    for (const bool deleting : {false, true}) {
      SCOPED_TRACE(std::string(lockField ? "lock field, " : "") + (deleting ? "Delete" : "Edit"));
      TTableBuilder b(0x03);
      b.Field("NAME", 'C', 10);
      if (lockField) b.Field("_DBASELOCK", 'C', 24);
      for (const char* name : {"Ann", "Bob", "Cid"}) {
        if (lockField)
          b.Row({name, ""});
        else
          b.Row({name});
      }
      const std::string path = Write("t.dbf", b);
      TLedra a, other;
      OpenOn(a, path);
      OpenOn(other, path);
      a.Next();
      other.Next();
      other.Delete();
      const test::TBytes before = test::ReadBytes(path);
      EXPECT_EQ(ErrorOf([&] { deleting ? a.Delete() : a.Edit(); }),
                "Record was deleted by another user.");
      EXPECT_EQ(test::ReadBytes(path), before);
      EXPECT_EQ(a.State(), dsBrowse);
      EXPECT_EQ(a.FieldByName("NAME").AsString(), "Cid");
      EXPECT_EQ(Names(a), (std::vector<std::string>{"Ann", "Cid"}));

      TLedra shower;
      shower.SetShowDeleted(true);
      OpenOn(shower, path);
      shower.Next();
      shower.Edit();  // the refused edit holds no lock
      EXPECT_EQ(shower.State(), dsEdit);
      EXPECT_TRUE(shower.IsDeleted());
      shower.Cancel();
    }
  }
}

TEST_F(LedraEditTest, MovingToAnotherRowPostsAControlsEdit) {
  const std::string path = Write("t.dbf", PhoneBook());
  TLedra t;
  OpenOn(t, path);
  TDataSource source(&t);
  struct TCell : TDataLink {
    std::string Typed;
    void UpdateData() override {
      if (!Typed.empty()) DataSet()->FieldByName("TEL").SetAsString(Typed);
    }
  } cell;
  cell.SetDataSource(&source);
  // Typing into the cell puts the dataset in edit state (AutoEdit) and locks the record.
  ASSERT_TRUE(cell.Edit());
  EXPECT_EQ(t.State(), dsEdit);
  cell.Typed = "999";
  t.FieldByName("TEL").SetAsString("999");
  TLedra other;
  OpenOn(other, path);
  EXPECT_EQ(ErrorOf([&] { other.Edit(); }), "Record locked.");
  t.Next();  // the row change posts
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(Stored(path, 1, 41, 3), "999");
  other.Edit();
  other.Cancel();
}

TEST_F(LedraEditTest, NumbersTooWideAreRefusedWhenAssignedAndTheRecordKeepsItsValue) {
  TTableBuilder b(0x03);
  b.Field("QTY", 'N', 4).Field("PRICE", 'N', 6, 2).Row({"  12", "  1.50"});
  const std::string path = Write("t.dbf", b);
  TLedra t;
  OpenOn(t, path);
  t.Edit();
  const std::string error = ErrorOf([&] { t.FieldByName("QTY").SetAsInteger(123456); });
  EXPECT_NE(error.find("123456"), std::string::npos) << error;
  EXPECT_NE(error.find("QTY"), std::string::npos) << error;
  EXPECT_NE(ErrorOf([&] { t.FieldByName("PRICE").SetAsFloat(1000.0); }), "");
  t.FieldByName("PRICE").SetAsFloat(2.345);  // decimals beyond the field's are rounded
  t.Post();
  EXPECT_EQ(Stored(path, 1, 1, 10), "  12  2.35");
}

TEST_F(LedraEditTest, ErrorEventsRetryAbortOrFail) {
  const std::string path = Write("t.dbf", PhoneBook());
  TLedra holder, t;
  OpenOn(holder, path);
  OpenOn(t, path);
  holder.Edit();
  int calls = 0;
  t.OnEditError = [&](TDataSet&, EDatabaseError& e, TDataAction& action) {
    EXPECT_STREQ(e.what(), "Record locked.");
    if (++calls == 1) holder.Cancel();  // the holder lets go: try again
    action = daRetry;
  };
  t.Edit();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(t.State(), dsEdit);
  t.Cancel();

  holder.Edit();
  t.OnEditError = [](TDataSet&, EDatabaseError&, TDataAction& action) { action = daAbort; };
  EXPECT_THROW(t.Edit(), EAbort);
  EXPECT_EQ(t.State(), dsBrowse);
  t.OnDeleteError = [](TDataSet&, EDatabaseError&, TDataAction& action) { action = daFail; };
  EXPECT_EQ(ErrorOf([&] { t.Delete(); }), "Record locked.");
  holder.Cancel();
  t.Delete();  // nothing of the failed attempts is held
  EXPECT_EQ(Names(t).size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Creating tables

void PhoneDefs(TLedra& t) {
  t.FieldDefs().Clear();
  t.FieldDefs().Add("NAME", ftString, 30);
  t.FieldDefs().Add("TEL", ftString, 20);
  TFieldDef& price = t.FieldDefs().Add("PRICE", ftFloat, 0);
  price.SetPrecision(2);
  TFieldDef& sum = t.FieldDefs().Add("SUM", ftFloat, 30);
  sum.SetPrecision(2);
}

TEST_F(LedraEditTest, CreateTableMakesEachLevelFromTheFieldDefinitions) {
  struct TCase {
    int Level;
    uint8_t Version;
    TXBaseVersion DbfVersion;
  } cases[] = {{3, 0x03, xBaseIII}, {4, 0x03, xBaseIV}, {7, 0x04, xBaseVII}, {25, 0x30, xFoxPro}};
  for (const auto& c : cases) {
    TLedra t;
    t.SetTableName(dir.File("l" + std::to_string(c.Level) + ".dbf"));
    t.SetTableLevel(c.Level);
    t.SetTableLevel(5);  // not a level: ignored
    EXPECT_EQ(t.TableLevel(), c.Level);
    PhoneDefs(t);
    t.CreateTable();
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(test::ReadBytes(t.PhysicalTableName())[0], c.Version) << c.Level;
    t.Open();
    EXPECT_EQ(t.DbfFile()->DbfVersion(), c.DbfVersion);
    EXPECT_EQ(t.TableLevel(), c.Level);
    const VOvoFieldDefs& defs = t.DbfFile()->FieldDefs();
    ASSERT_EQ(defs.Count(), 4);
    EXPECT_EQ(defs.Items(0).Size(), 30);
    EXPECT_EQ(defs.Items(2).Size(), 18);  // size 0: the type's default, 18 with 8 decimals
    EXPECT_EQ(defs.Items(2).Precision(), 8);
    EXPECT_EQ(defs.Items(3).Size(), 20);  // 30 is more than a number field holds
    EXPECT_EQ(defs.Items(3).Precision(), 2);
    EXPECT_TRUE(t.IsEmpty());
    t.Insert();
    t.FieldByName("NAME").SetAsString("Ann");
    t.FieldByName("SUM").SetAsFloat(12.5);
    t.Post();
    t.Close();
    t.Open();
    EXPECT_EQ(t.FieldByName("NAME").AsString(), "Ann");
    EXPECT_DOUBLE_EQ(t.FieldByName("SUM").AsFloat(), 12.5);
  }
}

TEST_F(LedraEditTest, CreateTableRefusesAnOpenDatasetAndRemovesAHalfWrittenFile) {
  TLedra t;
  t.SetTableName(Write("t.dbf", PhoneBook()));
  t.Open();
  EXPECT_EQ(ErrorOf([&] { t.CreateTable(); }), "Operation cannot be performed on an open dataset");
  t.Close();

  TLedra big;
  big.SetTableName(dir.File("big.dbf"));
  for (int i = 0; i < 300; ++i) big.FieldDefs().Add("F" + std::to_string(i), ftString, 255);
  EXPECT_NE(ErrorOf([&] { big.CreateTable(); }).find("record size 76501"), std::string::npos);
  EXPECT_FALSE(FileExists(dir.File("big.dbf")));

  TLedra bad;
  bad.SetTableName(dir.File("bad.dbf"));
  bad.FieldDefs().Add("PRICE", ftCurrency, 0);  // no currency letter below FoxPro
  EXPECT_NE(ErrorOf([&] { bad.CreateTable(); }).find("Cannot create field \"PRICE\""),
            std::string::npos);
  EXPECT_FALSE(FileExists(dir.File("bad.dbf")));

  // FoxPro's B is a double, so a blob field has no letter there; a `+` field is filled only at
  // level 7. A table already there is left as it was.
  const std::string kept = Write("kept.dbf", PhoneBook());
  const test::TBytes before = test::ReadBytes(kept);
  TLedra blob;
  blob.SetTableName(kept);
  blob.SetTableLevel(25);
  blob.FieldDefs().Add("PIC", ftBlob, 0);
  EXPECT_NE(ErrorOf([&] { blob.CreateTable(); }).find("Cannot create field \"PIC\""),
            std::string::npos);
  for (int level : {3, 4, 25}) {
    TLedra counter;
    counter.SetTableName(kept);
    counter.SetTableLevel(level);
    counter.FieldDefs().Add("ID", ftAutoInc, 0);
    EXPECT_NE(ErrorOf([&] { counter.CreateTable(); }).find("auto-increment fields need table level 7"),
              std::string::npos)
        << level;
    // Given as descriptors the same list is refused before the table is touched.
    VOvoFieldDefs defs;
    defs.SetDbfVersion(TLedra::TableLevelToDbfVersion(level));
    VOvoFieldDef& id = defs.AddFieldDef();
    id.SetFieldName("ID");
    id.SetNativeFieldType('+');
    EXPECT_NE(ErrorOf([&] { counter.CreateTableEx(&defs); }).find("\"ID\": auto-increment"),
              std::string::npos)
        << level;
  }
  EXPECT_EQ(test::ReadBytes(kept), before);

  // A table another program holds exclusively cannot be replaced, and is not deleted either.
  const std::string held = Write("held.dbf", PhoneBook());
  TLedra owner;
  owner.SetExclusive(true);
  OpenOn(owner, held);
  TLedra replace;
  replace.SetTableName(held);
  PhoneDefs(replace);
  EXPECT_THROW(replace.CreateTable(), std::system_error);
  EXPECT_TRUE(FileExists(held));
  EXPECT_EQ(owner.RecordCount(), 3);
}

TEST_F(LedraEditTest, AutoCreateAtOpenAndADeclinedCreateLeavesAnOpenEmptyDatasetWithoutTable) {
  TLedra t;
  t.SetTableName(dir.File("new.dbf"));
  t.SetOpenMode(omAutoCreate);
  t.SetTableLevel(25);
  PhoneDefs(t);
  int asked = 0;
  t.BeforeAutoCreate = [&](TLedra&, bool& doCreate) {
    ++asked;
    EXPECT_TRUE(doCreate);
  };
  t.Open();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.FieldCount(), 4);
  t.AppendRecord({TVariant("Ann"), TVariant("1")});
  t.Close();
  t.Open();  // exists now: not asked again
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(t.RecordCount(), 1);
  t.Close();

  TLedra declined;
  declined.SetTableName(dir.File("none.dbf"));
  declined.SetOpenMode(omAutoCreate);
  PhoneDefs(declined);
  declined.BeforeAutoCreate = [](TLedra&, bool& doCreate) { doCreate = false; };
  declined.Open();
  EXPECT_TRUE(declined.Active());
  EXPECT_TRUE(declined.IsEmpty());
  EXPECT_EQ(declined.FieldCount(), 0);
  EXPECT_EQ(declined.RecordCount(), 0);
  for (auto op : {&TDataSet::Insert, &TDataSet::Edit, &TDataSet::Delete, &TDataSet::Append})
    EXPECT_EQ(ErrorOf([&] { (declined.*op)(); }), "Dataset is read-only.");
  declined.Close();
  EXPECT_FALSE(FileExists(dir.File("none.dbf")));
}

TEST_F(LedraEditTest, AMemoryTableIsCreatedAtTheFirstOpenAndKeptAcrossClose) {
  TLedra t;
  t.SetStorage(stoMemory);
  t.SetTableName("mem.dbf");
  PhoneDefs(t);
  t.Open();
  EXPECT_NE(t.UserStream(), nullptr);
  t.Insert();
  t.FieldByName("NAME").SetAsString("Ann");
  t.Post();
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Ann");
  EXPECT_FALSE(FileExists(t.PhysicalTableName()));
}

// Appending leaves exactly the header (count, date), the records and the end-of-file byte: each
// record is written over the end-of-file byte, with a new one after it.
TEST_F(LedraEditTest, AppendedTablesHoldExactlyTheHeaderAndTheRecords) {
  for (bool exclusive : {true, false}) {
    const std::string path = dir.File(exclusive ? "x.dbf" : "s.dbf");
    TLedra t;
    t.SetTableName(path);
    t.SetTableLevel(3);
    t.FieldDefs().Add("NAME", ftString, 30);
    t.FieldDefs().Add("TEL", ftString, 20);
    t.FieldDefs().Add("AGE", ftSmallint, 3);
    t.FieldDefs().Add("BORN", ftDate);
    t.FieldDefs().Add("ACTIVE", ftBoolean);
    t.CreateTable();
    t.SetExclusive(exclusive);
    t.Open();
    struct TRow {
      const char* Name;
      const char* Tel;
      int Age;
      int Y, M, D;
      bool Active;
    } rows[] = {{"IVANOV ANNA", "+7 (123) 456-7890", 42, 1985, 3, 17, true},
                {"PETROV BORIS", "", 7, 1930, 1, 1, false},
                {"SIDOROV CLARA", "1", 0, 2009, 12, 28, true}};
    for (const TRow& r : rows) {
      t.Append();
      t.FieldByName("NAME").SetAsString(r.Name);
      t.FieldByName("TEL").SetAsString(r.Tel);
      t.FieldByName("AGE").SetAsInteger(r.Age);
      t.FieldByName("BORN").SetAsDateTime(*TryEncodeDate(r.Y, r.M, r.D));
      t.FieldByName("ACTIVE").SetAsBoolean(r.Active);
      t.Post();
    }
    t.Close();
    const TLocalDate today = Today();
    TTableBuilder b(0x03);
    b.Field("NAME", 'C', 30).Field("TEL", 'C', 20).Field("AGE", 'N', 3).Field("BORN", 'D', 8);
    b.Field("ACTIVE", 'L', 1);
    b.Date(static_cast<uint8_t>(today.Year - 1900), static_cast<uint8_t>(today.Month),
           static_cast<uint8_t>(today.Day));
    b.Row({"IVANOV ANNA", "+7 (123) 456-7890", " 42", "19850317", "T"});
    b.Row({"PETROV BORIS", "", "  7", "19300101", "F"});
    b.Row({"SIDOROV CLARA", "1", "  0", "20091228", "T"});
    b.HeaderCount(3);
    EXPECT_EQ(test::ReadBytes(path), b.Build()) << (exclusive ? "exclusive" : "shared");
  }
}

TEST_F(LedraEditTest, Level7AutoIncrementValuesShowAfterPost) {
  TLedra t;
  t.SetTableName(dir.File("seven.dbf"));
  t.SetTableLevel(7);
  t.FieldDefs().Add("ID", ftAutoInc);
  t.FieldDefs().Add("NAME", ftString, 10);
  t.CreateTable();
  t.Open();
  for (int i = 1; i <= 3; ++i) {
    t.Append();
    t.FieldByName("NAME").SetAsString("n" + std::to_string(i));
    t.Post();
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), i);
  }
}

}  // namespace
}  // namespace ledra
