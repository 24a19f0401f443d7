// Several processes on one table, with real processes on real files: concurrent appends with
// auto-increment values and lock stamps, record locks held by another process, a writer killed
// in the middle of appending, and a write that runs out of space.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "platform/bytes.h"
#include "platform/host.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/process.h"

namespace ledra {
namespace {

using test::TTempDir;

using test::Spawn;
using test::Wait;

// One byte through a pipe: the way the processes below tell each other to go on.
struct TSignal {
  int Fd[2];
  TSignal() { EXPECT_EQ(pipe(Fd), 0); }
  ~TSignal() {
    close(Fd[0]);
    close(Fd[1]);
  }
  void Send(int times = 1) {
    for (int i = 0; i < times; ++i) EXPECT_EQ(write(Fd[1], "x", 1), 1);
  }
  // Waits for one byte; a process that never sends it (it failed) fails the test after a minute
  // instead of hanging it.
  void Receive() {
    pollfd pfd = {Fd[0], POLLIN, 0};
    char c;
    if (poll(&pfd, 1, 60000) != 1 || read(Fd[0], &c, 1) != 1)
      throw std::runtime_error("the other process never signalled");
  }
};

void OpenShared(TLedra& t, const std::string& path) {
  t.SetTableName(path);
  t.Open();
}

class LedraProcessTest : public ::testing::TestWithParam<bool> {
 protected:
  TTempDir dir;
};

// Four processes append 5,000 records each to one level 7 table with a `+` field.
TEST_P(LedraProcessTest, ConcurrentAppendsKeepCountCountersAndEveryRecord) {
  const bool lockField = GetParam();
  const std::string path = dir.File("shared.dbf");
  {
    TLedra t;
    t.SetTableName(path);
    t.SetTableLevel(7);
    t.FieldDefs().Add("ID", ftAutoInc);
    t.FieldDefs().Add("PROC", ftSmallint);
    t.FieldDefs().Add("SEQ", ftInteger);
    t.FieldDefs().Add("NAME", ftString, 16);
    if (lockField) t.FieldDefs().Add("_DBASELOCK", ftString, 24);
    t.CreateTable();
  }
  constexpr int kProcesses = 4, kRecords = 5000;
  TSignal start;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(Spawn([&, p] {
      TLedra t;
      OpenShared(t, path);
      start.Receive();
      TField& proc = t.FieldByName("PROC");
      TField& seq = t.FieldByName("SEQ");
      TField& name = t.FieldByName("NAME");
      for (int i = 0; i < kRecords; ++i) {
        t.Append();
        proc.SetAsInteger(p);
        seq.SetAsInteger(i);
        name.SetAsString("p" + std::to_string(p) + "-" + std::to_string(i));
        t.Post();
      }
      t.Close();
    }));
  }
  // Meanwhile another program keeps opening the table in a writable mode, which corrects its
  // header: the corrections must not take back the appenders' counts and counters.
  TSignal stop;
  const pid_t opener = Spawn([&] {
    start.Receive();
    for (int round = 0;; ++round) {
      TLedra t;
      OpenShared(t, path);
      t.Close();
      pollfd pfd = {stop.Fd[0], POLLIN, 0};
      if (poll(&pfd, 1, 1) > 0) return;
    }
  });
  start.Send(kProcesses + 1);
  for (pid_t pid : children) ASSERT_EQ(Wait(pid), 0);
  stop.Send();
  ASSERT_EQ(Wait(opener), 0);

  TLedra t;
  t.SetReadOnly(true);
  OpenShared(t, path);
  const int total = kProcesses * kRecords;
  ASSERT_EQ(t.RecordCount(), total);
  const test::TBytes bytes = test::ReadBytes(path);
  EXPECT_EQ(LoadLE32(&bytes[4]), static_cast<uint32_t>(total));  // header count = file's
  const size_t exact = LoadLE16(&bytes[8]) + static_cast<size_t>(total) * LoadLE16(&bytes[10]);
  EXPECT_TRUE(bytes.size() == exact || bytes.size() == exact + 1) << bytes.size();
  std::set<std::pair<int, int>> seen;
  std::vector<bool> ids(static_cast<size_t>(total) + 1, false);
  int records = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    ++records;
    const int p = t.FieldByName("PROC").AsInteger(), i = t.FieldByName("SEQ").AsInteger();
    ASSERT_TRUE(seen.insert({p, i}).second) << p << "/" << i;
    ASSERT_EQ(t.FieldByName("NAME").AsString(), "p" + std::to_string(p) + "-" + std::to_string(i));
    const int id = t.FieldByName("ID").AsInteger();
    ASSERT_TRUE(id >= 1 && id <= total) << id;
    ASSERT_FALSE(ids[static_cast<size_t>(id)]) << "repeated " << id;
    ids[static_cast<size_t>(id)] = true;
  }
  if (lockField) {
    // Who changed each record last: this machine (the name after the counter, time and date).
    const size_t header = LoadLE16(&bytes[8]), size = LoadLE16(&bytes[10]);
    const size_t at = static_cast<size_t>(t.DbfFile()->LockField()->Offset()) + 8;
    const std::string user = DbfGlobals().UserName().substr(0, 16);
    for (size_t r = 0; r < static_cast<size_t>(total); ++r)
      ASSERT_EQ(
          std::string(reinterpret_cast<const char*>(&bytes[header + r * size + at]), user.size()),
          user)
          << r + 1;
  }
  EXPECT_EQ(records, total);
  EXPECT_EQ(LoadLE32(&bytes[68 + 42]), static_cast<uint32_t>(total + 1));  // the next value
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutLockField, LedraProcessTest, ::testing::Bool());

TEST(LedraProcess, ARecordLockedByAnotherProcessRefusesEditAndDeleteAtOnce) {
  TTempDir dir;
  test::TTableBuilder b(0x03);
  b.Field("NAME", 'C', 10).Row({"Ann"}).Row({"Bob"});
  const std::string path = dir.File("t.dbf");
  test::WriteBytes(path, b.Build());
  TSignal locked, release;
  const pid_t child = Spawn([&] {
    TLedra t;
    OpenShared(t, path);
    t.Next();
    t.Edit();  // holds record 2
    locked.Send();
    release.Receive();
    t.Cancel();
  });
  locked.Receive();
  TLedra t;
  OpenShared(t, path);
  t.Next();
  for (auto op : {&TDataSet::Edit, &TDataSet::Delete}) {
    try {
      (t.*op)();
      ADD_FAILURE() << "not refused";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Record locked.");
    }
    EXPECT_EQ(t.State(), dsBrowse);
  }
  EXPECT_EQ(test::ReadBytes(path)[65 + 11], ' ');  // record 2 is not flagged
  release.Send();
  ASSERT_EQ(Wait(child), 0);
  t.Delete();
  EXPECT_EQ(test::ReadBytes(path)[65 + 11], '*');
}

TEST(LedraProcess, AWriterKilledWhileAppendingLeavesATableThatOpensWithEveryWholeRecord) {
  TTempDir dir;
  const std::string path = dir.File("t.dbf");
  {
    TLedra t;
    t.SetTableName(path);
    t.FieldDefs().Add("SEQ", ftInteger);
    t.FieldDefs().Add("NAME", ftString, 20);
    t.CreateTable();
  }
  const pid_t child = Spawn([&] {
    TLedra t;
    OpenShared(t, path);
    for (int i = 1;; ++i) {
      t.Append();
      t.FieldByName("SEQ").SetAsInteger(i);
      t.FieldByName("NAME").SetAsString("record " + std::to_string(i));
      t.Post();
    }
  });
  // Let it write a while, then kill it wherever it is.
  for (int i = 0; i < 2000 && test::ReadBytes(path).size() < 97 + 3000 * 30; ++i)
    SleepMilliseconds(5);
  kill(child, SIGKILL);
  EXPECT_EQ(Wait(child), 128 + SIGKILL);

  TLedra t;
  OpenShared(t, path);
  const test::TBytes bytes = test::ReadBytes(path);
  const int count = t.RecordCount();
  EXPECT_GT(count, 0);
  EXPECT_EQ(static_cast<int>(LoadLE32(&bytes[4])), count);  // corrected from the file size
  int n = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    ++n;
    ASSERT_EQ(t.FieldByName("SEQ").AsInteger(), n);
    ASSERT_EQ(t.FieldByName("NAME").AsString(), "record " + std::to_string(n));
  }
  EXPECT_EQ(n, count);
  t.Append();
  t.FieldByName("SEQ").SetAsInteger(count + 1);
  t.Post();
  EXPECT_EQ(t.RecNo(), count + 1);
}

// A file-size limit stops a write the way a full disk does.
TEST(LedraProcess, AWriteOutOfSpaceIsReportedAndLeavesTheCountAndEarlierRecords) {
  for (bool exclusive : {false, true}) {
    TTempDir dir;
    const std::string path = dir.File("t.dbf");
    {
      TLedra t;
      t.SetTableName(path);
      t.FieldDefs().Add("SEQ", ftInteger);
      t.FieldDefs().Add("NAME", ftString, 20);
      t.CreateTable();
    }
    const int recordSize = 30, headerSize = 97, fits = 100;
    const pid_t child = Spawn([&] {
      struct rlimit limit = {static_cast<rlim_t>(headerSize + fits * recordSize + 12),
                             RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit");
      TLedra t;
      t.SetExclusive(exclusive);
      OpenShared(t, path);
      int appended = 0;
      try {
        for (;;) {
          t.Append();
          t.FieldByName("SEQ").SetAsInteger(appended + 1);
          t.FieldByName("NAME").SetAsString("r" + std::to_string(appended + 1));
          t.Post();
          ++appended;
        }
      } catch (const EDbfWriteError& e) {
        if (std::string(e.what()) != "Error while writing occurred. (Disk full?)")
          throw std::runtime_error(std::string("wrong message: ") + e.what());
        if (appended != fits) throw std::runtime_error("appended " + std::to_string(appended));
        if (t.State() != dsInsert) throw std::runtime_error("left the insert state");
        if (!exclusive && LoadLE32(&test::ReadBytes(path)[4]) != static_cast<uint32_t>(fits))
          throw std::runtime_error("the header count moved");
      }
      t.Cancel();
      t.Close();
    });
    ASSERT_EQ(Wait(child), 0) << (exclusive ? "exclusive" : "shared");
    const test::TBytes bytes = test::ReadBytes(path);
    EXPECT_EQ(LoadLE32(&bytes[4]), static_cast<uint32_t>(fits));
    TLedra t;
    OpenShared(t, path);
    EXPECT_EQ(t.RecordCount(), fits);
    t.Last();
    EXPECT_EQ(t.FieldByName("NAME").AsString(), "r" + std::to_string(fits));
    EXPECT_EQ(t.FieldByName("SEQ").AsInteger(), fits);
  }
}

}  // namespace
}  // namespace ledra
