// The table file's side of changing records: inserting with its index rollback, locking a record
// for editing and posting it, deletion notices to the indexes, the _DBASELOCK stamp, and the
// temporary switch to exclusive use.
//
// Lock protocol of an insert in the shared modes: the header lock (waiting), then the record lock
// of the new number (never waiting); both go once the record is written. Reservations are thus
// made one at a time, which keeps them from colliding or leaving gaps (see Insert). Openers that
// take a record lock first and then wait for the header cannot deadlock with this: whoever holds
// the header never waits.
//
// System calls of an insert (the hot path of every append): in the exclusive and memory modes one
// write (the record; the header reaches the file when it is flushed); in the shared modes two lock
// calls, one read and one write of the header, one size query, the record write and one call that
// releases both locks. The end-of-file byte a header write would put where the new record goes is
// left out: the record covers that place a moment later, and a failed record write writes the
// header again with its end-of-file byte.
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/table/ledra_dbffile.h"
#include "engine/table/ledra_memo.h"
#include "engine/table/ledra_str.h"
#include "framework/messages.h"
#include "platform/bytes.h"
#include "platform/datetime.h"
#include "platform/host.h"

namespace ledra {

void VOvoFile::AddIndexFile(std::unique_ptr<TTableIndex> index, bool production) {
  if (!index) return;
  if (production) FMdxFile = index.get();
  FIndexFiles.push_back(std::move(index));
}

std::unique_ptr<TTableIndex> VOvoFile::RemoveIndexFile(const TTableIndex* index) {
  for (auto it = FIndexFiles.begin(); it != FIndexFiles.end(); ++it) {
    if (it->get() != index) continue;
    std::unique_ptr<TTableIndex> removed = std::move(*it);
    FIndexFiles.erase(it);
    if (FMdxFile == index) FMdxFile = nullptr;
    return removed;
  }
  return nullptr;
}

bool VOvoFile::DeleteKeys(int32_t recNo, const uint8_t* buffer, size_t count) {
  count = std::min(count, FIndexFiles.size());
  bool undone = true;
  for (size_t i = 0; i < count; ++i) {
    TTableIndex& index = *FIndexFiles[i];
    index.Delete(recNo, buffer);
    if (index.IndexWriteError()) undone = false;
    index.ResetIndexError();
  }
  return undone;
}

bool VOvoFile::RestoreKeys(int32_t recNo, const uint8_t* record, const uint8_t* prev,
                           size_t count) {
  count = std::min(count, FIndexFiles.size());
  bool undone = true;
  for (size_t j = count; j-- > 0;) {
    TTableIndex& index = *FIndexFiles[j];
    if (!index.Update(recNo, record, prev) || index.IndexWriteError()) undone = false;
    index.ResetIndexError();
  }
  return undone;
}

void VOvoFile::UnlockHeaderAndRecord(int32_t recNo) {
  if (!NeedLocks()) return;
  // Their bytes are LOCKOFFSET - recNo and LOCKOFFSET: one unlock of the range between frees both
  // when this file holds nothing else there (other openers' locks are theirs, never touched).
  const bool alone = FVirtualLocks && !FFileLocked && recNo > 0 &&
                     std::all_of(FHeldPages.begin(), FHeldPages.end(),
                                 [recNo](int64_t page) { return page == 0 || page == recNo; });
  if (!alone) {
    // The record first: while the header lock is held nobody can find the number taken and
    // skip past it, which would leave a gap if this record is never written.
    UnlockPage(recNo);
    UnlockPage(0);
    return;
  }
  UnlockSection(static_cast<uint32_t>(LOCKOFFSET - static_cast<uint32_t>(recNo)),
                static_cast<uint32_t>(recNo) + 1);
  FHeldPages.clear();
}

int32_t VOvoFile::Insert(uint8_t* buffer) {
  if (!FActive || FHeaderSize < DBF_HDR_SIZE_III || FRecordSize <= 0)
    throw EDbfError(STRING_INVALID_DBF_FILE);
  if (!FChangeRefusal.empty()) throw EDbfError(FChangeRefusal);
  const bool shared = NeedLocks();
  // Only this insert's writes decide whether it failed.
  ResetError();

  // Locking: the header lock, and the header as it is in the file (count and counters).
  if (shared) {
    if (!LockPage(0, true)) RethrowLockFailure();
    ReadHeader();
  }

  // Reserving: the first record number past the end that nobody holds. Every inserter reserves
  // under the header lock, so no other reservation moves while this one is made; a writer that
  // reserved earlier may still write its record and let its lock go, so a number is taken only
  // after the file size, asked once the number is locked, shows it unwritten. (A number held by
  // someone is theirs to write: it is skipped, leaving no gap.) (The size is asked even when the
  // header's count says nobody appended: a program that takes no locks may have appended without
  // counting yet.)
  int32_t n = CachedRecordCount() + 1;
  for (;;) {
    while (!LockPage(n, false)) {
      if (LockFailedHard() || n >= INT32_MAX - 1) {
        if (shared) UnlockPage(0);
        RethrowLockFailure();
      }
      ++n;
    }
    if (!shared) break;
    const int32_t present = RecordCount();
    if (present < n) break;
    UnlockPage(n);
    n = present + 1;
  }

  // Keys: auto-increment values from the header's counters, then the record's keys in every
  // index; a refusal undoes the indexes already done, and nothing of the header is written, so
  // no counter value is used up.
  // (In the exclusive modes the header in memory is the only copy of the counters: it is kept
  // to be put back.)
  std::vector<uint8_t> savedHeader;
  if (FAutoIncPresent && !shared && !FIndexFiles.empty()) savedHeader = FHeader;
  ApplyAutoIncCounters(buffer, true);
  for (size_t i = 0; i < FIndexFiles.size(); ++i) {
    TTableIndex& index = *FIndexFiles[i];
    const bool inserted = index.Insert(n, buffer);
    if (inserted && !index.IndexWriteError()) continue;
    if (!savedHeader.empty()) {
      FHeader = savedHeader;
      for (int f = 0; f < FFieldDefs.Count(); ++f) {
        VOvoFieldDef& def = FFieldDefs.Items(f);
        const size_t at = DBF_HDR_SIZE_VII +
                          static_cast<size_t>(FIELDDESC_SIZE_VII) * static_cast<size_t>(f) +
                          FIELDDESCVII_AUTOINCOFFSET;
        if (def.NativeFieldType() == '+' && at + 4 <= FHeader.size())
          def.SetAutoInc(LoadLE32(&FHeader[at]));
      }
    }
    // A key this index took in spite of its failed write goes too. Should an index not go back,
    // the indexes are no longer the table's: that, not the key violation, is what is reported.
    // The keys go back while the number is still held (another inserter given the same number
    // could have an equal key), and the number goes back before the header lock: an inserter
    // that found it held would take the next one and leave this one a gap of zeros in the file.
    index.ResetIndexError();
    const bool undone = DeleteKeys(n, buffer, inserted ? i + 1 : i);
    ResetError();
    UnlockPage(n);
    if (shared) UnlockPage(0);
    if (!inserted && undone) index.InsertError();
    throw EDbfWriteError(STRING_WRITE_INDEX_ERROR);
  }

  // Counting: the count (and counters), written through at once in shared modes.
  const auto count = static_cast<int32_t>(LoadLE32(&FHeader[DBF_HDR_RECORDCOUNT]));
  StoreLE32(&FHeader[DBF_HDR_RECORDCOUNT], static_cast<uint32_t>(std::max(0, count) + 1));
  StampDate();
  TPagedFile::WriteHeader();

  // The header could not be written: the count as it was (still under the header lock, so no
  // other opener's count is lost), and nothing of the record.
  if (FWriteError) {
    StoreLE32(&FHeader[DBF_HDR_RECORDCOUNT], static_cast<uint32_t>(count));
    ResetError();
    TPagedFile::WriteHeader();
    const bool undone = DeleteKeys(n, buffer, FIndexFiles.size());
    ResetError();
    UnlockHeaderAndRecord(n);
    throw EDbfWriteError(undone ? STRING_WRITE_ERROR : STRING_WRITE_INDEX_ERROR);
  }

  // Writing: who wrote it, then the record itself over the place of the end-of-file byte,
  // followed by a new end-of-file byte in the same write, so the file always ends as other
  // programs expect. The byte after record n is free to take: every reservation is made under the
  // header lock held here, and a record n + 1 written earlier would have made the file size skip
  // n above; a writer holding n + 1 unwritten writes its record over the byte. The header lock is
  // kept until the record is written, so both locks go with one call and a failed write can take
  // its count back without waiting for the header again.
  if (FLockField != nullptr) WriteLockInfo(buffer);
  FInsertImage.resize(static_cast<size_t>(FRecordSize) + 1);
  std::memcpy(FInsertImage.data(), buffer, static_cast<size_t>(FRecordSize));
  FInsertImage.back() = DBF_EOF;
  WriteBlock(FInsertImage.data(), FRecordSize + 1, CalcPageOffset(n));

  // A short record write (full disk, file-size limit): the count goes back (with the end-of-file
  // byte after the last whole record), and the partial record is not counted because the count
  // follows whole records in the file.
  if (FWriteError) {
    ResetError();
    StoreLE32(&FHeader[DBF_HDR_RECORDCOUNT], static_cast<uint32_t>(count));
    WriteHeader();
    const bool undone = DeleteKeys(n, buffer, FIndexFiles.size());
    ResetError();
    UnlockHeaderAndRecord(n);
    throw EDbfWriteError(undone ? STRING_WRITE_ERROR : STRING_WRITE_INDEX_ERROR);
  }
  UnlockHeaderAndRecord(n);
  // Record n is in the file now: presence tests up to it need no new size query.
  FCachedRecordCount = std::max(FCachedRecordCount, n);
  return n;
}

bool VOvoFile::AwaitRecord(int32_t recNo) {
  if (recNo <= 0) return false;
  if (IsRecordPresent(recNo) || !NeedLocks() || HoldsPage(0)) return IsRecordPresent(recNo);
  // An insert holds the header for moments; a holder that keeps it far longer (a table lock)
  // is not waited out: the count as it stands then decides.
  for (int waited = 0; waited < AWAIT_RECORD_MS; waited += 10) {
    if (LockPage(0, false)) {
      const bool present = RecordCount() >= recNo;
      UnlockPage(0);
      return present;
    }
    if (LockFailedHard()) RethrowLockFailure();
    SleepMilliseconds(10);
  }
  return RecordCount() >= recNo;
}

bool VOvoFile::LockRecord(int32_t recNo, uint8_t* buffer, bool acceptDeleted) {
  if (recNo < 1) DatabaseError(SRecordNotFound);  // page 0 is the header, never a record
  if (!FChangeRefusal.empty()) throw EDbfError(FChangeRefusal);
  if (!LockPage(recNo, false)) {
    if (LockFailedHard()) RethrowLockFailure();
    throw EDbfError(STRING_RECORD_LOCKED);
  }
  // The stored record, which another process may have changed since it was fetched.
  if (ReadRecord(recNo, buffer) < FRecordSize) {
    UnlockPage(recNo);
    DatabaseError(SRecordNotFound);
  }
  // Deleted by another writer since the caller fetched it: a caller that hides deleted records
  // must not change it, and its lock stamp must not land in it either.
  if (!acceptDeleted && buffer[0] == '*') {
    UnlockPage(recNo);
    return false;
  }
  if (FPrevBuffer.size() == static_cast<size_t>(FRecordSize))
    std::memcpy(FPrevBuffer.data(), buffer, FPrevBuffer.size());
  if (FLockField != nullptr) {
    ResetError();
    WriteLockInfo(buffer);
    WriteRecord(recNo, buffer);
    if (FWriteError) {
      ResetError();
      UnlockPage(recNo);
      throw EDbfWriteError(STRING_WRITE_ERROR);
    }
  }
  return true;
}

void VOvoFile::UnlockRecord(int32_t recNo, const uint8_t* buffer) {
  if (!FChangeRefusal.empty()) throw EDbfError(FChangeRefusal);
  const uint8_t* prev = FPrevBuffer.data();
  for (size_t i = 0; i < FIndexFiles.size(); ++i) {
    TTableIndex& index = *FIndexFiles[i];
    const bool updated = index.Update(recNo, prev, buffer);
    if (updated && !index.IndexWriteError()) continue;
    // Refused (this index unchanged) or written with an error (this index goes back too): the
    // indexes return to the stored record, last first. One that cannot return leaves the
    // indexes out of step with the table, which is reported instead of the key violation.
    index.ResetIndexError();
    const bool undone = RestoreKeys(recNo, buffer, prev, updated ? i + 1 : i);
    if (!updated && undone) index.InsertError();
    throw EDbfWriteError(STRING_WRITE_INDEX_ERROR);
  }
  ResetError();
  WriteRecord(recNo, buffer);
  if (FWriteError) {
    // The lock stays, so the edit can be posted again or cancelled; the indexes go back to the
    // record as it is stored.
    ResetError();
    const bool undone = RestoreKeys(recNo, buffer, prev, FIndexFiles.size());
    throw EDbfWriteError(undone ? STRING_WRITE_ERROR : STRING_WRITE_INDEX_ERROR);
  }
  UnlockPage(recNo);
  if (FPrevBuffer.size() == static_cast<size_t>(FRecordSize))
    std::memcpy(FPrevBuffer.data(), buffer, FPrevBuffer.size());
}

void VOvoFile::RecordDeleted(int32_t recNo, const uint8_t* buffer) {
  for (const auto& index : FIndexFiles) index->RecordDeleted(recNo, buffer);
}

void VOvoFile::WriteLockInfo(uint8_t* buffer) {
  if (FLockField == nullptr || buffer == nullptr) return;
  const int32_t width = FLockField->StoredSize();
  if (width < 8 || FLockField->Offset() + width > FRecordSize) return;
  uint8_t* p = buffer + FLockField->Offset();
  StoreLE16(p, static_cast<uint16_t>(LoadLE16(p) + 1));
  const TDateTime now = NowDateTime();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDate(now, year, month, day);
  DecodeTime(now, hour, minute, second, msec);
  p[2] = static_cast<uint8_t>(hour);
  p[3] = static_cast<uint8_t>(minute);
  p[4] = static_cast<uint8_t>(second);
  p[5] = static_cast<uint8_t>(std::clamp(year - 1900, 0, 255));
  p[6] = static_cast<uint8_t>(month);
  p[7] = static_cast<uint8_t>(day);
  std::memset(p + 8, ' ', static_cast<size_t>(width - 8));
  const std::string& user = DbfGlobals().UserName();
  const size_t n = std::min({user.size(), static_cast<size_t>(std::max(FLockUserLen, 0)),
                             static_cast<size_t>(width - 8)});
  std::memcpy(p + 8, user.data(), n);
}

void VOvoFile::TryExclusive() {
  TPagedFile::TryExclusive();
  if (!IsSharedAccess(FMode)) {
    for (const auto& index : FIndexFiles) index->TryExclusive();
    if (FMemoFile) FMemoFile->TryExclusive();
  }
}

void VOvoFile::EndExclusive() {
  for (const auto& index : FIndexFiles) index->EndExclusive();
  if (FMemoFile) FMemoFile->EndExclusive();
  TPagedFile::EndExclusive();
}

}  // namespace ledra
