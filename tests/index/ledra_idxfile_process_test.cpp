// Several processes inserting into and editing one shared table whose MDX file has three tags
// (one distinct): afterwards every tag is exact, and each key violation a process saw was real.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/index/ledra_idxfile.h"
#include "engine/table/ledra_dbffile.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/process.h"

namespace ledra {
namespace {

using namespace ledra::test;

// TShared is one process's view of the shared table. It opens the table, then opens the MDX file
// in the same mode and hands it to the table through AddIndexFile. After that, inserts and record
// unlocks through Table keep every tag current. Mdx does not own the index; the table owns it, so
// Mdx is valid only while Table lives.
struct TShared {
  std::unique_ptr<VOvoFile> Table;
  TIndexFile* Mdx = nullptr;

  TShared(const std::string& dbf, const std::string& mdx, TPagedFileMode mode) {
    Table = std::make_unique<VOvoFile>();
    Table->SetFileName(dbf);
    Table->SetMode(mode);
    Table->Open();
    // The index is built on the already opened table, so the table must be opened first.
    auto idx = std::make_unique<TIndexFile>(Table.get());
    idx->SetFileName(mdx);
    idx->SetMode(mode);
    idx->Open();
    // The raw pointer is taken before the move, because idx is empty once AddIndexFile has taken
    // it.
    Mdx = idx.get();
    Table->AddIndexFile(std::move(idx));
  }
  // Image builds a record with NAME set through SetFieldData. NUM is right-justified by hand in
  // bytes 11 to 18, ending at offset 19. For example, num 2003 fills bytes 11 to 14 with blanks
  // and writes "2003" at 15 to 18. The values used here are at most 3249, so they stay within the
  // field's eight bytes.
  std::vector<uint8_t> Image(const std::string& name, int num) {
    std::vector<uint8_t> rec(static_cast<size_t>(Table->RecordSize()));
    Table->InitRecord(rec.data());
    Table->SetFieldData(0, ftString, name.c_str(), rec.data(), true);
    const std::string n = std::to_string(num);
    std::memset(rec.data() + 11, ' ', 8);
    std::memcpy(rec.data() + 19 - n.size(), n.data(), n.size());
    return rec;
  }
};

TEST(IndexProcesses, FourWritersKeepEveryTagExact) {
  TTempDir dir;
  const std::string dbf = dir.File("t.dbf");
  const std::string mdx = dir.File("t.mdx");
  WriteBytes(dbf, TTableBuilder(0x03).Field("NAME", 'C', 10).Field("NUM", 'N', 8).Build());
  {
    auto table = std::make_unique<VOvoFile>();
    table->SetFileName(dbf);
    table->SetMode(pfExclusiveOpen);
    table->Open();
    TIndexFile idx(table.get());
    idx.SetFileName(mdx);
    idx.SetMode(pfExclusiveOpen);
    idx.SetAutoCreate(true);
    idx.Open();
    // The three tags are NAME ascending, NUM descending, and PK: a distinct (ixPrimary) tag on
    // NAME that refuses a second record with the same name.
    idx.CreateIndex("NAME", "NAME", 0);
    idx.CreateIndex("NUM", "NUM", ixDescending);
    idx.CreateIndex("NAME", "PK", ixPrimary);
  }
  constexpr int kWriters = 4;
  constexpr int kRows = 250;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    // Each writer runs in its own process and logs every refused insert to its own file seen0 to
    // seen3. The parent reads these files after Wait.
    pids.push_back(Spawn([&, w] {
      TShared s(dbf, mdx, pfReadWriteOpen);
      std::ofstream seen(dir.File("seen" + std::to_string(w)));
      std::vector<int32_t> mine;
      for (int i = 0; i < kRows; ++i) {
        // Every fifth name is one all writers try: only the first may have it.
        const std::string name =
            i % 5 == 0 ? "D" + std::to_string(i) : "W" + std::to_string(w) + "-" + std::to_string(i);
        auto rec = s.Image(name, w * 1000 + i);
        try {
          // Insert returns the new record number, and only successful inserts are kept. So mine
          // holds just this writer's own records, which are the ones it later edits.
          mine.push_back(s.Table->Insert(rec.data()));
        } catch (const EDbfError& e) {
          std::string message = e.what();
          // The violation text contains CR LF pairs (Index: … Record=… on separate lines). Turning
          // them into blanks keeps one refusal per line for the getline loop that reads the log.
          std::replace(message.begin(), message.end(), '\r', ' ');
          std::replace(message.begin(), message.end(), '\n', ' ');
          seen << name << "\t" << message << "\n";
        }
        // Edits of this writer's own records move their NUM keys while others insert.
        if (i % 7 == 3 && !mine.empty()) {
          const int32_t r = mine[static_cast<size_t>(i) % mine.size()];
          std::vector<uint8_t> buffer(static_cast<size_t>(s.Table->RecordSize()));
          // LockRecord fills buffer with the stored record; when the lock is not obtained, the
          // edit is skipped. UnlockRecord writes the changed image and moves the NUM key. For i =
          // 10, NUM becomes "    5010". NAME is not touched, so PK entries never move.
          if (s.Table->LockRecord(r, buffer.data())) {
            std::vector<uint8_t> changed = buffer;
            const std::string n = std::to_string(5000 + i);
            std::memset(changed.data() + 11, ' ', 8);
            std::memcpy(changed.data() + 19 - n.size(), n.data(), n.size());
            s.Table->UnlockRecord(r, changed.data());
          }
        }
      }
    }));
  }
  // Each child must end with status 0; a child that died leaves a different status.
  for (pid_t pid : pids) EXPECT_EQ(Wait(pid), 0);

  // Reopening exclusively makes the final check see the files with no writer left. Every problem
  // the verifier reports becomes a test failure.
  TShared s(dbf, mdx, pfExclusiveOpen);
  const auto problems = s.Mdx->Verify();
  for (const TIndexProblem& p : problems)
    ADD_FAILURE() << p.TagName << " page " << p.Page << ": " << p.Message;
  // Each refused name is held by exactly one record, the one the message names.
  int refused = 0;
  for (int w = 0; w < kWriters; ++w) {
    std::ifstream in(dir.File("seen" + std::to_string(w)));
    std::string line;
    while (std::getline(in, line)) {
      ++refused;
      const std::string name = line.substr(0, line.find('\t'));
      // The holder record number follows "Record=" in the message. stoi stops at the first
      // non-digit, so the trailing " Key='…'" is ignored.
      const size_t at = line.find("Record=");
      ASSERT_NE(at, std::string::npos) << line;
      const int32_t holder = std::stoi(line.substr(at + 7));
      std::vector<uint8_t> rec(static_cast<size_t>(s.Table->RecordSize()));
      ASSERT_EQ(s.Table->ReadRecord(holder, rec.data()), s.Table->RecordSize());
      // NAME occupies bytes 1 to 10 of the record, and trailing blanks are trimmed before
      // comparing it with the refused name.
      std::string held(reinterpret_cast<const char*>(rec.data() + 1), 10);
      held.erase(held.find_last_not_of(' ') + 1);
      EXPECT_EQ(held, name) << line;
    }
  }
  // Each of the 50 shared names is taken by exactly one writer and refused by the other three, so
  // 3 × 50 = 150 refusals.
  EXPECT_EQ(refused, (kWriters - 1) * (kRows / 5));
  // 4 × 250 attempted inserts minus 150 refusals leaves 850 records.
  EXPECT_EQ(s.Table->RecordCount(), kWriters * kRows - refused);
}

TEST(IndexProcesses, KilledWriterLeavesATableThatTheRebuildRepairs) {
  TTempDir dir;
  const std::string dbf = dir.File("t.dbf");
  const std::string mdx = dir.File("t.mdx");
  WriteBytes(dbf, TTableBuilder(0x03).Field("NAME", 'C', 10).Field("NUM", 'N', 8).Build());
  {
    auto table = std::make_unique<VOvoFile>();
    table->SetFileName(dbf);
    table->SetMode(pfExclusiveOpen);
    table->Open();
    TIndexFile idx(table.get());
    idx.SetFileName(mdx);
    idx.SetMode(pfExclusiveOpen);
    idx.SetAutoCreate(true);
    idx.Open();
    idx.CreateIndex("NAME", "NAME", 0);
    idx.CreateIndex("NUM", "NUM", 0);
  }
  // The child inserts until it is killed. The key i * 7919 % 100000 scatters names across the tag,
  // so inserts land on many pages, not only the last one.
  const pid_t pid = Spawn([&] {
    TShared s(dbf, mdx, pfReadWriteOpen);
    for (int i = 0;; ++i) {
      auto rec = s.Image("K" + std::to_string(i * 7919 % 100000), i);
      s.Table->Insert(rec.data());
    }
  });
  // The writer is killed mid-insert after about 400 ms; Wait then reports the signal as 128 +
  // SIGKILL.
  usleep(400 * 1000);
  kill(pid, SIGKILL);
  EXPECT_EQ(Wait(pid), 128 + SIGKILL);

  TShared s(dbf, mdx, pfExclusiveOpen);
  // At least one insert must have reached the table before the kill.
  EXPECT_GT(s.Table->RecordCount(), 0);
  // Whatever the kill left, the verifier names the tag, and the rebuild makes every tag exact.
  for (const TIndexProblem& p : s.Mdx->Verify()) EXPECT_TRUE(p.TagName == "NAME" || p.TagName == "NUM");
  s.Mdx->PackIndex("");
  EXPECT_TRUE(s.Mdx->Verify().empty());
  // Walking the rebuilt NUM tag must yield one entry per record, so the count matches RecordCount.
  s.Mdx->SetIndexName("NUM");
  int n = 0;
  s.Mdx->First();
  while (s.Mdx->Next()) ++n;
  EXPECT_EQ(n, s.Table->RecordCount());
}

}  // namespace
}  // namespace ledra
