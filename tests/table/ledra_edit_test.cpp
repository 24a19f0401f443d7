// Changing tables through the table file: inserting (reservation, counters, lock stamp, index
// rollback, failed writes), locking records for editing, temporary exclusive use, and the bytes
// of new tables.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "engine/table/ledra_dbffile.h"
#include "engine/table/ledra_lang.h"
#include "engine/table/ledra_str.h"
#include "platform/bytes.h"
#include "platform/host.h"
#include "tests/support/error_of.h"
#include "tests/table/table_test_util.h"

namespace ledra {
namespace {

using namespace ledra::test;

std::string Text(const TBytes& b, size_t from, size_t n) {
  return std::string(b.begin() + static_cast<ptrdiff_t>(from),
                     b.begin() + static_cast<ptrdiff_t>(from + n));
}

// A record image of the table: the blank record with the given field texts (an empty text
// leaves the field as the blank record has it).
std::vector<uint8_t> Image(VOvoFile& f, std::initializer_list<std::string> values) {
  std::vector<uint8_t> rec(static_cast<size_t>(f.RecordSize()));
  f.InitRecord(rec.data());
  int i = 0;
  for (const std::string& v : values) {
    if (!v.empty()) f.SetFieldData(i, ftString, v.c_str(), rec.data(), true);
    ++i;
  }
  return rec;
}

// A memory stream whose writes stop at a size limit, as a full disk or a file-size limit would
// stop them: a write reaching past the limit writes up to it and reports the rest unwritten.
class TLimitedStream final : public TStream {
 public:
  explicit TLimitedStream(TBytes bytes) : FInner(std::make_shared<std::vector<uint8_t>>(bytes)) {}
  size_t ReadAt(int64_t pos, void* buf, size_t n) override { return FInner.ReadAt(pos, buf, n); }
  size_t WriteAt(int64_t pos, const void* buf, size_t n) override {
    if (pos + static_cast<int64_t>(n) <= Limit) return FInner.WriteAt(pos, buf, n);
    const size_t room = pos < Limit ? static_cast<size_t>(Limit - pos) : 0;
    FErrno = EFBIG;
    return room > 0 ? FInner.WriteAt(pos, buf, room) : 0;
  }
  int64_t GetSize() override { return FInner.GetSize(); }
  bool SetSize(int64_t size) override { return FInner.SetSize(size); }
  int LastWriteErrno() const override { return FErrno; }
  bool TryLock(uint64_t, uint64_t) override { return true; }
  void Unlock(uint64_t, uint64_t) override {}
  const std::string& Path() const override { return FInner.Path(); }
  TBytes Bytes() const { return *FInner.Data(); }

  int64_t Limit = INT64_MAX;

 private:
  TMemoryStream FInner;
  int FErrno = 0;
};

TTableBuilder Phones(uint8_t version = 0x03) {
  TTableBuilder b(version);
  b.Field("NAME", 'C', 10).Field("TEL", 'C', 6);
  return b;
}

// ---------------------------------------------------------------------------------------------
// Insert

TEST(Insert, AppendsAtTheEndAndRaisesTheHeaderCount) {
  TTempDir dir;
  WriteBytes(dir.File("t.dbf"), Phones().Row({"Ann", "1"}).Build());
  for (TPagedFileMode mode : {pfExclusiveOpen, pfReadWriteOpen}) {
    WriteBytes(dir.File("t.dbf"), Phones().Row({"Ann", "1"}).Build());
    auto f = OpenTableFile(dir.File("t.dbf"), mode);
    auto rec = Image(*f, {"Bob", "22"});
    EXPECT_EQ(f->Insert(rec.data()), 2);
    rec = Image(*f, {"Cy", "333"});
    EXPECT_EQ(f->Insert(rec.data()), 3);
    EXPECT_EQ(f->RecordCount(), 3);
    if (mode == pfReadWriteOpen) {
      // Shared: the header is in the file at once, and the file ends with the last record and
      // the end-of-file byte.
      TBytes now = ReadBytes(dir.File("t.dbf"));
      EXPECT_EQ(LoadLE32(&now[4]), 3u);
      EXPECT_EQ(now.size(), 97u + 3 * 17 + 1);
      EXPECT_EQ(now.back(), 0x1A);
      EXPECT_EQ(Text(now, 97 + 2 * 17, 17), " Cy        333   ");
    }
    f->Close();
    TBytes bytes = ReadBytes(dir.File("t.dbf"));
    EXPECT_EQ(LoadLE32(&bytes[4]), 3u) << int(mode);
    EXPECT_EQ(bytes.size(), 97u + 3 * 17 + 1) << int(mode);
    EXPECT_EQ(Text(bytes, 97 + 17, 17), " Bob       22    ");
    EXPECT_EQ(bytes.back(), 0x1A) << int(mode);
  }
}

TEST(Insert, SkipsARecordNumberAnotherOpenerHolds) {
  TTempDir dir;
  WriteBytes(dir.File("t.dbf"), Phones().Row({"Ann", "1"}).Build());
  auto a = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
  auto b = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
  // a holds the append reservation of record 2 (as in the middle of its own insert).
  ASSERT_TRUE(a->LockPage(2, false));
  auto rec = Image(*b, {"Bob", "2"});
  EXPECT_EQ(b->Insert(rec.data()), 3);
  rec = Image(*a, {"Ann2", "3"});
  a->WriteRecord(2, rec.data());
  a->UnlockPage(2);
  rec = Image(*a, {"Cy", "4"});
  EXPECT_EQ(a->Insert(rec.data()), 4);
  // Two inserts counted; the record written under the reservation is the file's, not counted.
  b->Close();
  a->Close();
  TBytes bytes = ReadBytes(dir.File("t.dbf"));
  EXPECT_EQ(LoadLE32(&bytes[4]), 3u);
  EXPECT_EQ(Text(bytes, 97 + 2 * 17, 5), " Bob ");
}

// An index entry may name a record whose insert is under way (keys go in first, the header lock
// is held until the record is written): AwaitRecord waits for it. A number nobody is writing is
// answered at once.
TEST(Insert, AwaitRecordWaitsForAnInsertInProgress) {
  TTempDir dir;
  WriteBytes(dir.File("t.dbf"), Phones().Row({"Ann", "1"}).Build());
  auto writer = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
  auto reader = OpenTableFile(dir.File("t.dbf"), pfReadOnly);
  ASSERT_TRUE(writer->LockPage(0, false));  // the writer is in the middle of inserting record 2
  std::thread finish([&] {
    SleepMilliseconds(200);
    auto rec = Image(*writer, {"Bob", "2"});
    writer->WriteRecord(2, rec.data());
    writer->UnlockPage(0);
  });
  EXPECT_FALSE(reader->IsRecordPresent(2));
  EXPECT_TRUE(reader->AwaitRecord(2));
  finish.join();
  EXPECT_FALSE(reader->AwaitRecord(3));
  EXPECT_TRUE(reader->AwaitRecord(1));
  EXPECT_FALSE(reader->AwaitRecord(0));
}

TEST(Insert, Level7CountersAndTheLockStampComeFromTheHeaderUnderItsLock) {
  TTempDir dir;
  TTableBuilder b(0x04);
  b.Field("ID", '+', 4, 0, 0, 7).Field("NAME", 'C', 5).Field("_DBASELOCK", 'C', 24);
  WriteBytes(dir.File("t.dbf"), b.Build());
  auto x = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
  auto y = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
  ASSERT_TRUE(x->AutoIncPresent());
  ASSERT_NE(x->LockField(), nullptr);
  std::vector<int32_t> ids;
  for (int i = 0; i < 4; ++i) {
    VOvoFile& f = i % 2 ? *y : *x;  // two openers, one counter
    auto rec = Image(f, {"", "n"});
    const int32_t n = f.Insert(rec.data());
    int32_t id = 0;
    ASSERT_TRUE(f.GetFieldData(0, ftInteger, rec.data(), &id, true));
    ids.push_back(id);
    EXPECT_EQ(n, i + 1);
    // The lock field: the blank record's counter (two blanks) + 1, the time and date, the user
    // name blank-padded.
    const uint8_t* lock = rec.data() + f.LockField()->Offset();
    EXPECT_EQ(LoadLE16(lock), 0x2021);
    TLocalDate today = Today();
    EXPECT_EQ(lock[5], today.Year - 1900);
    EXPECT_EQ(lock[6], today.Month);
    EXPECT_EQ(lock[7], today.Day);
    const std::string user = DbfGlobals().UserName().substr(0, 16);
    std::string expected = user + std::string(16 - user.size(), ' ');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lock + 8), 16), expected);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{7, 8, 9, 10}));
  x->Close();
  y->Close();
  TBytes bytes = ReadBytes(dir.File("t.dbf"));
  EXPECT_EQ(LoadLE32(&bytes[68 + 42]), 11u);  // the next value, in the descriptor
  EXPECT_EQ(LoadLE32(&bytes[4]), 4u);
}

// A fake index: keeps (record, key) pairs, refuses a key it already has when unique, and can be
// told to fail its writes: those of inserts, of deletes, or of the nth update.
class TFakeIndex final : public TTableIndex {
 public:
  TFakeIndex(int column, std::vector<std::string>& log, std::string name)
      : FColumn(column), FLog(log), FName(std::move(name)) {}
  bool Insert(int32_t recNo, const uint8_t* record) override {
    const std::string key = Key(record);
    FLog.push_back(FName + "+" + std::to_string(recNo) + key);
    if (Unique && Keys.count(key)) return false;
    Keys.insert(key);
    if (FailWrites) FWriteError = true;
    return true;
  }
  void Delete(int32_t recNo, const uint8_t* record) override {
    FLog.push_back(FName + "-" + std::to_string(recNo) + Key(record));
    Keys.erase(Key(record));
    if (FailDeletes) FWriteError = true;
  }
  bool Update(int32_t recNo, const uint8_t* prev, const uint8_t* record) override {
    FLog.push_back(FName + "~" + std::to_string(recNo) + Key(prev) + ">" + Key(record));
    if (++FUpdates == FailUpdate) FWriteError = true;
    if (Key(prev) == Key(record)) return true;
    if (Unique && Keys.count(Key(record))) return false;
    Keys.erase(Key(prev));
    Keys.insert(Key(record));
    return true;
  }
  void RecordDeleted(int32_t recNo, const uint8_t* record) override {
    FLog.push_back(FName + "x" + std::to_string(recNo) + Key(record));
  }
  [[noreturn]] void InsertError() override {
    throw EDbfError(FormatMessage(STRING_KEY_VIOLATION, {FName, 0, ""}));
  }
  bool IndexWriteError() const override { return FWriteError; }
  void ResetIndexError() override { FWriteError = false; }
  void TryExclusive() override {}
  void EndExclusive() override {}
  void CloseFile() override {}
  bool Unique = true;
  bool FailWrites = false;
  bool FailDeletes = false;
  int FailUpdate = 0;  // the update (1-based) whose write fails; 0: none
  std::multiset<std::string> Keys;

 private:
  std::string Key(const uint8_t* record) const {
    // The first character of the column is the whole key.
    return std::string(1, static_cast<char>(record[FColumn == 0 ? 1 : 11]));
  }
  int FColumn;
  std::vector<std::string>& FLog;
  std::string FName;
  bool FWriteError = false;
  int FUpdates = 0;
};

TEST(Insert, AKeyViolationUndoesTheIndexesBeforeItAndAppendsNothing) {
  auto t = OpenMemoryTable(Phones().Row({"Ann", "1"}).Build());
  VOvoFile& f = *t.File;
  std::vector<std::string> log;
  auto byName = std::make_unique<TFakeIndex>(0, log, "N");
  auto byTel = std::make_unique<TFakeIndex>(1, log, "T");
  TFakeIndex* names = byName.get();
  TFakeIndex* tels = byTel.get();
  tels->Keys.insert("9");  // a record with telephone 9... is already indexed
  f.AddIndexFile(std::move(byName));
  f.AddIndexFile(std::move(byTel));
  const TBytes before = *t.Data;

  auto rec = Image(f, {"Bob", "9"});
  try {
    f.Insert(rec.data());
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find("Key violation"), std::string::npos);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"N+2B", "T+29", "N-2B"}));
  EXPECT_TRUE(names->Keys.empty());
  EXPECT_EQ(f.RecordCount(), 1);
  f.Close();
  // Past the date of last update (stamped by the open), the file is as it was.
  EXPECT_EQ(TBytes(t.Data->begin() + 4, t.Data->end()), TBytes(before.begin() + 4, before.end()));

  // A failed index write: the write-error message, and again nothing stays.
  auto t2 = OpenMemoryTable(Phones().Row({"Ann", "1"}).Build());
  log.clear();
  auto failing = std::make_unique<TFakeIndex>(0, log, "N");
  failing->FailWrites = true;
  t2.File->AddIndexFile(std::move(failing));
  rec = Image(*t2.File, {"Bob", "2"});
  try {
    t2.File->Insert(rec.data());
    FAIL();
  } catch (const EDbfWriteError& e) {
    EXPECT_STREQ(e.what(), STRING_WRITE_INDEX_ERROR);
  }
  EXPECT_EQ(t2.File->RecordCount(), 1);
}

// An index that cannot take back a key it took (its delete fails to write) leaves the indexes out
// of step with the table: that is reported, not the key violation or the plain write error that
// started the undoing; the other indexes are still undone and nothing of the record stays.
TEST(Insert, AnIndexThatCannotBeUndoneIsReportedInPlaceOfTheFirstError) {
  struct TCase {
    const char* name;
    bool recordWriteFails;  // else the second index refuses the key
  };
  for (const TCase& c : {TCase{"key violation", false}, TCase{"record write", true}}) {
    SCOPED_TRACE(c.name);
    auto stream = std::make_shared<TLimitedStream>(Phones().Row({"Ann", "1"}).Build());
    VOvoFile f;
    f.SetStream(stream);
    f.SetMode(pfMemoryOpen);
    f.Open();
    std::vector<std::string> log;
    auto byName = std::make_unique<TFakeIndex>(0, log, "N");
    auto byTel = std::make_unique<TFakeIndex>(1, log, "T");
    byName->FailDeletes = true;
    if (!c.recordWriteFails) byTel->Keys.insert("9");
    TFakeIndex* tels = byTel.get();
    f.AddIndexFile(std::move(byName));
    f.AddIndexFile(std::move(byTel));
    if (c.recordWriteFails) stream->Limit = 97 + 17 + 8;  // half of the second record
    auto rec = Image(f, {"Bob", "9"});
    try {
      f.Insert(rec.data());
      FAIL();
    } catch (const EDbfWriteError& e) {
      EXPECT_STREQ(e.what(), STRING_WRITE_INDEX_ERROR);
    }
    EXPECT_EQ(log.back(), c.recordWriteFails ? "T-29" : "N-2B");
    EXPECT_EQ(tels->Keys.count("9"), c.recordWriteFails ? 0u : 1u);
    EXPECT_EQ(f.RecordCount(), 1);
    EXPECT_FALSE(f.WriteError());
  }
}

TEST(Insert, AFailedRecordWriteTakesTheCountBackAndLosesNoEarlierRecord) {
  TBytes start = Phones().Row({"Ann", "1"}).Build();
  auto stream = std::make_shared<TLimitedStream>(start);
  VOvoFile f;
  f.SetStream(stream);
  f.SetMode(pfMemoryOpen);
  f.Open();
  std::vector<std::string> log;
  f.AddIndexFile(std::make_unique<TFakeIndex>(0, log, "N"));
  auto rec = Image(f, {"Bob", "2"});
  ASSERT_EQ(f.Insert(rec.data()), 2);
  // Room for half of the next record only.
  stream->Limit = 97 + 2 * 17 + 8;
  rec = Image(f, {"Cy", "3"});
  try {
    f.Insert(rec.data());
    FAIL();
  } catch (const EDbfWriteError& e) {
    EXPECT_STREQ(e.what(), "Error while writing occurred. (Disk full?)");
  }
  EXPECT_FALSE(f.WriteError());
  EXPECT_EQ(log.back(), "N-3C");  // the key went with it
  EXPECT_EQ(f.RecordCount(), 2);
  stream->Limit = INT64_MAX;
  f.Close();
  TBytes bytes = stream->Bytes();
  EXPECT_EQ(LoadLE32(&bytes[4]), 2u);
  EXPECT_EQ(Text(bytes, 97 + 17, 6), " Bob  ");
  // Reopened, the half record is not counted and the next insert takes its place.
  f.Open();
  EXPECT_EQ(f.RecordCount(), 2);
  EXPECT_EQ(f.Insert(rec.data()), 3);
}

// ---------------------------------------------------------------------------------------------
// Locking records for editing

TEST(RecordLocks, AnEditLockExcludesOtherOpenersAndStartsFromTheStoredRecord) {
  TTempDir dir;
  WriteBytes(dir.File("t.dbf"), Phones().Row({"Ann", "1"}).Row({"Bob", "2"}).Build());
  auto a = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
  auto b = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
  std::vector<uint8_t> ra(17), rb(17);
  // b changes record 2 after a read it.
  a->ReadRecord(2, ra.data());
  auto changed = Image(*b, {"Bobby", "2"});
  b->LockRecord(2, rb.data());
  b->UnlockRecord(2, changed.data());
  a->LockRecord(2, ra.data());
  EXPECT_EQ(Text(TBytes(ra.begin(), ra.end()), 1, 5), "Bobby");
  try {
    b->LockRecord(2, rb.data());
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Record locked.");
  }
  b->LockRecord(1, rb.data());  // other records stay free
  b->UnlockPage(1);
  ra[1] = 'R';
  a->UnlockRecord(2, ra.data());
  b->LockRecord(2, rb.data());
  EXPECT_EQ(rb[1], 'R');
  EXPECT_THROW(b->LockRecord(0, rb.data()), EDatabaseError);  // the header is no record
  EXPECT_THROW(b->LockRecord(3, rb.data()), EDatabaseError);
  EXPECT_TRUE(a->LockPage(3, false));  // the missing record's lock was let go
}

// Asking whether another opener holds a record's lock takes no lock and sees only others' locks.
TEST(RecordLocks, PageLockedElsewhereAsksWithoutTaking) {
  TTempDir dir;
  WriteBytes(dir.File("t.dbf"), Phones().Row({"Ann", "1"}).Build());
  auto a = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
  auto b = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
  ASSERT_TRUE(a->LockPage(5, false));
  EXPECT_TRUE(b->PageLockedElsewhere(5));
  EXPECT_FALSE(a->PageLockedElsewhere(5));  // its own
  EXPECT_FALSE(b->PageLockedElsewhere(6));
  EXPECT_FALSE(a->PageLockedElsewhere(6));
  EXPECT_TRUE(a->LockPage(6, false));  // b's question left nothing behind
  a->UnlockPage(5);
  EXPECT_FALSE(b->PageLockedElsewhere(5));
}

TEST(RecordLocks, TheLockFieldIsStampedAndWrittenWhenTheLockIsTaken) {
  TTempDir dir;
  TTableBuilder b(0x03);
  b.Field("NAME", 'C', 4).Field("_DBASELOCK", 'C', 24);
  b.Row({"Ann", std::string("\x29\x00", 2) + std::string(22, ' ')});
  WriteBytes(dir.File("t.dbf"), b.Build());
  auto f = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
  ASSERT_NE(f->LockField(), nullptr);
  EXPECT_EQ(f->LockUserLen(),
            std::min<int32_t>(16, static_cast<int32_t>(DbfGlobals().UserNameLen())));
  std::vector<uint8_t> rec(static_cast<size_t>(f->RecordSize()));
  f->LockRecord(1, rec.data());
  TBytes bytes = ReadBytes(dir.File("t.dbf"));
  const size_t field = static_cast<size_t>(f->HeaderSize()) + 5;
  EXPECT_EQ(LoadLE16(&bytes[field]), 0x2A);  // the counter went up, and is in the file already
  EXPECT_EQ(bytes[field + 5], Today().Year - 1900);
  const std::string user = DbfGlobals().UserName();
  EXPECT_EQ(Text(bytes, field + 8, user.size()), user);
  EXPECT_EQ(Text(bytes, field + 8 + user.size(), 16 - user.size()),
            std::string(16 - user.size(), ' '));
  // The previous image is the record before the stamp.
  EXPECT_EQ(LoadLE16(f->PrevBuffer() + 5), 0x29);
}

TEST(RecordLocks, PostingUndoesTheIndexesInReverseOnAKeyViolationAndKeepsTheLock) {
  TTempDir dir;
  WriteBytes(dir.File("t.dbf"), Phones().Row({"Ann", "1"}).Row({"Bob", "2"}).Build());
  auto f = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
  std::vector<std::string> log;
  auto i0 = std::make_unique<TFakeIndex>(1, log, "A");
  auto i1 = std::make_unique<TFakeIndex>(1, log, "B");
  i0->Unique = false;
  i1->Keys = {"1", "2"};
  f->AddIndexFile(std::move(i0));
  f->AddIndexFile(std::move(i1));
  std::vector<uint8_t> rec(17);
  f->LockRecord(2, rec.data());
  rec[11] = '1';  // telephone 1 is taken in the unique index
  EXPECT_THROW(f->UnlockRecord(2, rec.data()), EDbfError);
  EXPECT_EQ(log, (std::vector<std::string>{"A~22>1", "B~22>1", "A~21>2"}));
  auto other = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
  EXPECT_FALSE(other->LockPage(2, false));  // still held: the edit can go on or be cancelled
  EXPECT_EQ(ReadBytes(dir.File("t.dbf"))[97 + 17 + 11], '2');
  f->UnlockPage(2);
  EXPECT_TRUE(other->LockPage(2, false));
}

// A post the indexes cannot take: a refusal, or an index write that fails on the way (which must
// not pass for success), undoes the indexes it reached, last first; an index that cannot go back
// is reported as corrupted indexes. In every case the record stays as stored and locked.
TEST(RecordLocks, APostTheIndexesCannotTakeIsUndoneAndAFailedUndoReported) {
  struct TCase {
    const char* name;
    int failUpdateOfA;  // the update of index A whose write fails (0: none)
    bool bRefuses;      // B already holds the new key
    std::vector<std::string> log;
    const char* error;  // the message; null: the key violation
  };
  const TCase cases[] = {
      {"refused, undone", 0, true, {"A~22>1", "B~22>1", "A~21>2"}, nullptr},
      {"refused, undo fails", 2, true, {"A~22>1", "B~22>1", "A~21>2"}, STRING_WRITE_INDEX_ERROR},
      {"write fails", 1, false, {"A~22>1", "A~21>2"}, STRING_WRITE_INDEX_ERROR},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    WriteBytes(dir.File("t.dbf"), Phones().Row({"Ann", "1"}).Row({"Bob", "2"}).Build());
    auto f = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
    std::vector<std::string> log;
    auto a = std::make_unique<TFakeIndex>(1, log, "A");
    auto b = std::make_unique<TFakeIndex>(1, log, "B");
    a->Unique = false;
    a->FailUpdate = c.failUpdateOfA;
    b->Keys = {"2"};
    if (c.bRefuses) b->Keys.insert("1");
    TFakeIndex* ia = a.get();
    f->AddIndexFile(std::move(a));
    f->AddIndexFile(std::move(b));
    std::vector<uint8_t> rec(17);
    f->LockRecord(2, rec.data());
    rec[11] = '1';
    const std::string error = test::ErrorOf([&] { f->UnlockRecord(2, rec.data()); });
    if (c.error == nullptr)
      EXPECT_NE(error.find("Key violation"), std::string::npos) << error;
    else
      EXPECT_EQ(error, c.error);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(ia->Keys, std::multiset<std::string>{"2"});
    EXPECT_FALSE(ia->IndexWriteError());
    EXPECT_EQ(ReadBytes(dir.File("t.dbf"))[97 + 17 + 11], '2');
    auto other = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
    EXPECT_FALSE(other->LockPage(2, false));
  }
}

TEST(RecordLocks, ExclusiveModesTakeNoByteRangeLocks) {
  TTempDir dir;
  WriteBytes(dir.File("t.dbf"), Phones().Row({"Ann", "1"}).Build());
  auto f = OpenTableFile(dir.File("t.dbf"), pfExclusiveOpen);
  EXPECT_FALSE(f->NeedLocks());
  std::vector<uint8_t> rec(17);
  f->LockRecord(1, rec.data());
  f->LockRecord(1, rec.data());  // no lock exists, so none can be in the way
  // Nothing locked the marker byte through this descriptor: a probe of the region succeeds.
  TFileStream probe(dir.File("t.dbf"), TFileAccess::faRead, TFileShare::fsDenyNone,
                    TFileStream::TCreate::fcOpenExisting);
  EXPECT_TRUE(probe.TryLock(LOCKOFFSET - 1, 1));
}

TEST(RecordLocks, TemporaryExclusiveUseNeedsTheFileToItself) {
  TTempDir dir;
  WriteBytes(dir.File("t.dbf"), Phones().Row({"Ann", "1"}).Build());
  auto f = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
  {
    auto other = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
    f->TryExclusive();
    EXPECT_EQ(f->Mode(), pfReadWriteOpen);  // someone else has it: still shared, no error
    EXPECT_EQ(f->TempMode(), pfNone);
  }
  f->TryExclusive();
  EXPECT_EQ(f->Mode(), pfExclusiveOpen);
  EXPECT_EQ(f->TempMode(), pfReadWriteOpen);
  EXPECT_THROW(OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen), std::system_error);
  auto rec = Image(*f, {"Bob", "2"});
  EXPECT_EQ(f->Insert(rec.data()), 2);
  f->EndExclusive();
  EXPECT_EQ(f->Mode(), pfReadWriteOpen);
  auto other = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
  EXPECT_EQ(other->RecordCount(), 2);
}

// ---------------------------------------------------------------------------------------------
// New tables

TBytes Created(TXBaseVersion level, const std::function<void(VOvoFieldDefs&)>& fields,
               uint8_t langId = 0x57) {
  auto data = std::make_shared<std::vector<uint8_t>>();
  VOvoFile f;
  f.SetStream(std::make_shared<TMemoryStream>(data));
  f.SetMode(pfMemoryCreate);
  f.SetDbfVersion(level);
  f.SetFileLangId(langId);
  f.Open();
  VOvoFieldDefs defs;
  defs.SetDbfVersion(level);
  fields(defs);
  f.FinishCreate(defs, 512);
  f.Close();
  return *data;
}

void NameAndTel(VOvoFieldDefs& d) {
  d.AddFieldDef().AssignDb("NAME", ftString, 30, 0, false);
  d.AddFieldDef().AssignDb("TEL", ftString, 20, 0, false);
}

TEST(CreateTable, Level4BytesAreExact) {
  TBytes b = Created(xBaseIV, NameAndTel);
  ASSERT_EQ(b.size(), 98u);
  EXPECT_EQ(b[0], 0x03);
  EXPECT_EQ(b[29], 0x57);
  EXPECT_EQ(LoadLE32(&b[4]), 0u);
  EXPECT_EQ(LoadLE16(&b[8]), 97);
  EXPECT_EQ(LoadLE16(&b[10]), 51);
  EXPECT_EQ(Text(b, 32, 11), std::string("NAME") + std::string(7, '\0'));
  EXPECT_EQ(b[32 + 11], 'C');
  EXPECT_EQ(b[32 + 16], 30);
  EXPECT_EQ(Text(b, 64, 4), std::string("TEL\0", 4));
  EXPECT_EQ(b[64 + 16], 20);
  EXPECT_EQ(b[96], 0x0D);
  EXPECT_EQ(b[97], 0x1A);
  TLocalDate today = Today();
  EXPECT_EQ(b[1], today.Year - 1900);
  EXPECT_EQ(b[2], today.Month);
  EXPECT_EQ(b[3], today.Day);
  for (int i : {12, 13, 14, 15, 28, 30, 31}) EXPECT_EQ(b[static_cast<size_t>(i)], 0) << i;
}

TEST(CreateTable, FoxProAndLevel7Layouts) {
  TBytes fox = Created(xFoxPro, NameAndTel, 101);
  ASSERT_EQ(fox.size(), 361u);
  EXPECT_EQ(fox[0], 0x30);  // the Visual FoxPro layout, whatever the fields
  EXPECT_EQ(fox[29], 101);
  EXPECT_EQ(LoadLE16(&fox[8]), 360);
  EXPECT_EQ(LoadLE32(&fox[32 + 12]), 1u);
  EXPECT_EQ(LoadLE32(&fox[64 + 12]), 31u);
  EXPECT_EQ(fox[96], 0x0D);
  EXPECT_EQ(TBytes(fox.begin() + 97, fox.begin() + 360), TBytes(263, 0));
  EXPECT_EQ(fox[360], 0x1A);

  TBytes seven = Created(xBaseVII, NameAndTel, 0x57);
  ASSERT_EQ(seven.size(), 166u);
  EXPECT_EQ(seven[0], 0x04);
  EXPECT_EQ(seven[29], 0);
  EXPECT_EQ(LoadLE16(&seven[8]), 165);
  const std::string lang(reinterpret_cast<const char*>(&seven[32]));
  EXPECT_EQ(lang, ConstructLangName(LANGID_TO_CODEPAGE[0x57], LANGID_TO_LOCALE[0x57], false));
  EXPECT_FALSE(lang.empty());
  EXPECT_EQ(Text(seven, 68, 5), std::string("NAME\0", 5));
  EXPECT_EQ(seven[68 + 32], 'C');
  EXPECT_EQ(seven[68 + 33], 30);
  EXPECT_EQ(seven[116 + 33], 20);
  EXPECT_EQ(seven[164], 0x0D);
}

TEST(CreateTable, VersionBytesFollowTheFieldTypes) {
  auto with = [](std::initializer_list<char> letters) {
    return [letters](VOvoFieldDefs& d) {
      int i = 0;
      for (char c : letters) {
        VOvoFieldDef& def = d.AddFieldDef();
        def.SetFieldName(std::string("F") + std::to_string(i++));
        def.SetNativeFieldType(c);
        def.SetSize(c == 'C' ? 5 : c == 'B' ? 8 : 0);
      }
    };
  };
  struct TCase {
    TXBaseVersion Level;
    std::initializer_list<char> Letters;
    uint8_t Version;
  } cases[] = {
      {xBaseIII, {'C', 'M'}, 0x83}, {xBaseIV, {'M'}, 0x8B},      {xBaseVII, {'M'}, 0x8C},
      {xFoxPro, {'M'}, 0x30},       {xFoxPro, {'T', 'M'}, 0x30}, {xFoxPro, {'C'}, 0x30},
      {xFoxPro, {'B'}, 0x30},       {xFoxPro, {'Y'}, 0x30},      {xBaseIV, {'C'}, 0x03},
      {xBaseVII, {'+'}, 0x04},
  };
  for (const auto& c : cases) {
    TBytes b = Created(c.Level, with(c.Letters));
    EXPECT_EQ(b[0], c.Version) << int(c.Level) << " " << std::string(c.Letters);
  }
}

TEST(CreateTable, NamesLongFoxProCharacterFieldsAndTheDefaultLanguage) {
  VOvoFieldDefs kept;
  auto data = std::make_shared<std::vector<uint8_t>>();
  VOvoFile f;
  f.SetStream(std::make_shared<TMemoryStream>(data));
  f.SetMode(pfMemoryCreate);
  f.SetDbfVersion(xFoxPro);
  f.Open();
  kept.SetDbfVersion(xFoxPro);
  kept.AddFieldDef().AssignDb("customer_name", ftString, 300, 0, false);
  kept.AddFieldDef().AssignDb("n", ftInteger, 0, 0, false);
  f.FinishCreate(kept, 512);
  EXPECT_EQ(kept.Items(0).FieldName(), "CUSTOMER_NAME");  // the caller's list, upper-cased
  EXPECT_EQ(kept.Items(1).Offset(), 301);
  EXPECT_EQ(f.FieldDefs().Items(0).FieldName(), "CUSTOMER_NAME");
  EXPECT_EQ(f.FileLangId(), DbfGlobals().DefaultCreateLangId());  // 0 took the default
  f.Close();
  const TBytes& b = *data;
  EXPECT_EQ(Text(b, 32, 11), "CUSTOMER_N" + std::string(1, '\0'));
  EXPECT_EQ(b[32 + 16], 44);  // 300 = 1 × 256 + 44
  EXPECT_EQ(b[32 + 17], 1);
  EXPECT_EQ(LoadLE16(&b[10]), 1 + 300 + 9);
  EXPECT_EQ(b[29], DbfGlobals().DefaultCreateLangId());

  // Read back, the table has the same fields.
  auto t = OpenMemoryTable(b);
  EXPECT_EQ(t.File->FieldDefs().Items(0).Size(), 300);
  EXPECT_EQ(t.File->FieldDefs().Items(1).FieldType(), ftInteger);
  EXPECT_EQ(t.File->RecordCount(), 0);
}

// Creating a memory table at level with the definitions fill adds is refused with an error
// containing message, and not a byte is written.
template <typename TFill>
void ExpectRefusedBeforeWriting(TXBaseVersion level, const char* message, TFill fill) {
  auto data = std::make_shared<std::vector<uint8_t>>();
  VOvoFile f;
  f.SetStream(std::make_shared<TMemoryStream>(data));
  f.SetMode(pfMemoryCreate);
  f.SetDbfVersion(level);
  f.Open();
  VOvoFieldDefs defs;
  defs.SetDbfVersion(level);
  fill(defs);
  try {
    f.FinishCreate(defs, 512);
    ADD_FAILURE() << message;
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
  }
  EXPECT_TRUE(data->empty()) << message;
}

TEST(CreateTable, ListsTheHeaderWordsCannotHoldAreRefusedBeforeAnythingIsWritten) {
  struct TCase {
    TXBaseVersion Level;
    int Fields;
    int Size;
    const char* Message;
  } cases[] = {
      {xBaseIV, 0, 10, "Invalid field count: 0"},
      {xBaseIV, 300, 255, "record size 76501"},  // 300 × 255 + 1
      {xBaseVII, 1400, 1, "header size 67269"},  // 1400 × 48 + 69
      {xFoxPro, 2, 40000, "record size 80001"},
  };
  for (const auto& c : cases)
    ExpectRefusedBeforeWriting(c.Level, c.Message, [&](VOvoFieldDefs& defs) {
      for (int i = 0; i < c.Fields; ++i)
        defs.AddFieldDef().AssignDb("F" + std::to_string(i), ftString, c.Size, 0, false);
    });
  // The largest record a dBase IV header word holds is accepted.
  TBytes b = Created(xBaseIV, [](VOvoFieldDefs& d) {
    for (int i = 0; i < 256; ++i)
      d.AddFieldDef().AssignDb("F" + std::to_string(i), ftString, 255, 0, false);
    d.AddFieldDef().AssignDb("LAST", ftString, 65535 - 1 - 256 * 255, 0, false);
  });
  EXPECT_EQ(LoadLE16(&b[10]), 65535);
}

// Creation takes no definition that the table could not be opened with again: every dataset type
// at every level is either refused before a byte is written or reopens as the field it made.
TEST(CreateTable, EveryTypeAtEveryLevelIsRefusedOrReopensTheSame) {
  const std::set<TFieldType> mapped = {ftString,  ftSmallint,   ftInteger, ftWord,     ftBoolean,
                                       ftFloat,   ftCurrency,   ftBCD,     ftDate,     ftDateTime,
                                       ftAutoInc, ftBlob,       ftMemo,    ftDBaseOle, ftFixedChar,
                                       ftWideString, ftLargeint};
  const auto refused = [&mapped](TFieldType type, TXBaseVersion level) {
    return mapped.count(type) == 0 || (type == ftAutoInc && level != xBaseVII) ||
           (type == ftBlob && level == xFoxPro) ||
           ((type == ftCurrency || type == ftBCD) && level != xFoxPro);
  };
  // The dataset type a field made for a type reads back as, where the level has no letter of
  // that type's own: the other character and small-number types, D for a date-time below level 7,
  // Y as BCD (the default currency setting).
  const auto readsBackAs = [](TFieldType type, TXBaseVersion level) {
    if (type == ftFixedChar || type == ftWideString) return ftString;
    if (type == ftWord) return ftSmallint;
    if (type == ftDateTime && (level == xBaseIII || level == xBaseIV)) return ftDate;
    if (type == ftCurrency) return ftBCD;
    return type;
  };
  int accepted = 0;
  for (TXBaseVersion level : {xBaseIII, xBaseIV, xBaseVII, xFoxPro}) {
    for (int t = ftUnknown; t <= ftWideMemo; ++t) {
      const auto type = static_cast<TFieldType>(t);
      SCOPED_TRACE(std::string(FieldTypeName(type)) + " at level " + std::to_string(level));
      auto data = std::make_shared<std::vector<uint8_t>>();
      VOvoFieldDefs defs;
      defs.SetDbfVersion(level);
      bool made = false;
      try {
        defs.AddFieldDef().AssignDb("NAME", ftString, 10, 0, false);
        defs.AddFieldDef().AssignDb("VALUE", type, 0, 0, false);
        VOvoFile f;
        f.SetStream(std::make_shared<TMemoryStream>(data));
        f.SetMode(pfMemoryCreate);
        f.SetDbfVersion(level);
        f.Open();
        f.FinishCreate(defs, 512);
        made = true;
      } catch (const EDbfError& e) {
        EXPECT_NE(std::string(e.what()).find("\"VALUE\""), std::string::npos) << e.what();
        EXPECT_TRUE(data->empty());
      }
      EXPECT_EQ(made, !refused(type, level));
      if (!made) continue;
      ++accepted;
      const VOvoFieldDef& asked = defs.Items(1);
      auto reopened = OpenMemoryTable(*data);
      ASSERT_EQ(reopened.File->FieldDefs().Count(), 2);
      const VOvoFieldDef& got = reopened.File->FieldDefs().Items(1);
      EXPECT_EQ(got.FieldName(), "VALUE");
      EXPECT_EQ(got.NativeFieldType(), asked.NativeFieldType());
      EXPECT_EQ(got.Size(), asked.Size());
      EXPECT_EQ(got.Precision(), asked.Precision());
      EXPECT_EQ(got.FieldType(), readsBackAs(type, level));
      EXPECT_EQ(got.Offset(), 11);
      EXPECT_EQ(reopened.File->RecordSize(), 11 + asked.Size());
    }
  }
  EXPECT_EQ(accepted, 14 + 14 + 15 + 15);
}

// Definitions given letter by letter (CreateTableEx, the tool) are refused with the field's name
// and the reason, before anything is written.
TEST(CreateTable, DefinitionsOpenWouldRefuseAreRefusedByName) {
  struct TCase {
    TXBaseVersion Level;
    const char* Name;
    char Letter;
    int Size;
    const char* Message;
  } cases[] = {
      {xFoxPro, "DBL", 'B', 0, "\"DBL\": its length is 0, and a B field needs at least 8"},
      {xFoxPro, "DBL", 'B', 4, "needs at least 8"},
      {xFoxPro, "NOTE", 'M', 10, "\"NOTE\": a memo field of a FoxPro table holds a 4-byte block"},
      {xBaseIV, "NAME", 'C', 0, "\"NAME\": its length is 0"},
      {xBaseIII, "ID", '+', 4, "\"ID\": auto-increment fields need table level 7"},
      {xBaseIV, "ID", '+', 4, "auto-increment fields need table level 7"},
      {xFoxPro, "ID", '+', 4, "auto-increment fields need table level 7"},
      {xBaseIV, "", 'C', 5, "Cannot create field \"\": a field name must be given"},
      {xBaseIV, "\rX", 'C', 5, "without control characters"},
      {xBaseIV, "ODD", 'X', 5, "\"ODD\": the field has no type"},
      {xBaseIV, "FLAGS", '0', 300, "\"FLAGS\": its length 300 or decimals 0 do not fit"},
  };
  for (const auto& c : cases)
    ExpectRefusedBeforeWriting(c.Level, c.Message, [&](VOvoFieldDefs& defs) {
      defs.AddFieldDef().AssignDb("FIRST", ftString, 5, 0, false);
      VOvoFieldDef& def = defs.AddFieldDef();
      def.SetFieldName(c.Name);
      def.SetNativeFieldType(c.Letter);
      def.SetSize(c.Size);
    });
}

// A FoxPro B field is a double in the record: it makes no memo file.
TEST(CreateTable, FoxProDoubleMakesNoMemoFile) {
  TTempDir dir;
  VOvoFile f;
  f.SetFileName(dir.File("d.dbf"));
  f.SetMode(pfExclusiveCreate);
  f.SetDbfVersion(xFoxPro);
  f.Open();
  VOvoFieldDefs defs;
  defs.SetDbfVersion(xFoxPro);
  VOvoFieldDef& dbl = defs.AddFieldDef();
  dbl.SetFieldName("DBL");
  dbl.SetNativeFieldType('B');
  dbl.SetSize(8);
  f.FinishCreate(defs, 512);
  EXPECT_EQ(f.MemoFile(), nullptr);
  f.Close();
  EXPECT_FALSE(FileExists(dir.File("d.fpt")));
  auto t = OpenTableFile(dir.File("d.dbf"), pfExclusiveOpen);
  EXPECT_EQ(t->FieldDefs().Items(0).FieldType(), ftFloat);
  EXPECT_EQ(t->MemoFile(), nullptr);
  EXPECT_EQ(ReadBytes(dir.File("d.dbf"))[0], 0x30);
}

// ---------------------------------------------------------------------------------------------
// The read-ahead of the exclusive modes follows appends

TEST(Insert, ManyAppendsReadBackInExclusiveModeAcrossTheReadAhead) {
  TTempDir dir;
  WriteBytes(dir.File("t.dbf"), Phones().Build());
  auto f = OpenTableFile(dir.File("t.dbf"), pfExclusiveOpen);
  std::vector<uint8_t> rec(17), back(17);
  for (int i = 1; i <= 9000; ++i) {
    rec = Image(*f, {std::to_string(i), std::to_string(i % 997)});
    ASSERT_EQ(f->Insert(rec.data()), i);
    // The new record and a few before it read back (the pattern of a dataset's resync).
    for (int k = i; k > std::max(0, i - 3); --k) {
      ASSERT_EQ(f->ReadRecord(k, back.data()), 17);
      ASSERT_EQ(Text(TBytes(back.begin(), back.end()), 1, std::to_string(k).size()),
                std::to_string(k));
    }
  }
  f->Close();
  TBytes bytes = ReadBytes(dir.File("t.dbf"));
  ASSERT_EQ(bytes.size(), 97u + 9000 * 17 + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
  for (int k : {1, 3855, 3856, 7000, 9000})
    EXPECT_EQ(Text(bytes, 97 + static_cast<size_t>(k - 1) * 17 + 1, std::to_string(k).size()),
              std::to_string(k));
}

}  // namespace
}  // namespace ledra
