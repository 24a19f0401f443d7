// The paged file under every engine file (table, memo, index): a byte stream seen as an optional
// header followed by equal-sized pages numbered from 1, with the storage and sharing mode that
// decides how it is opened, whether its size must be re-read, and whether locks are taken.
//
// Layout (pages offset by the header, the default):
//   offset                                          size            meaning
//   FHeaderOffset                                   FHeaderSize     header, mirrored in FHeader
//   FHeaderOffset + FHeaderSize + (n-1)*FPageSize   FPageSize       page n >= 1
//   page 0 is offset 0.
// Without header offsetting (memo files), page n is at n * FPageSize.
//
// States: closed --OpenFile--> active --CloseFile--> closed. OpenFile may turn an open mode into
// a creating one (AutoCreate); CloseFile restores the mode the owner set.
//
// Invariants:
//   1. FHeader holds exactly FHeaderSize bytes and mirrors the file's header bytes, except for
//      changes not yet flushed (FHeaderModified); bytes past the end of the file read as zero.
//   2. In shared modes (FNeedLocks) the record count is recomputed from the file size on every
//      query and header writes reach the file at once; in other modes the cached size is trusted
//      and the header is written at close or when its size or offset changes.
//   3. Writes never throw: a short write sets the sticky FWriteError, which only ResetError clears.
//      Operating-system failures of open, read, size and lock calls propagate as std::system_error.
//   4. In the exclusive modes (nobody else may write the file) ReadRecord may be served from a
//      read-ahead buffer; every write through this object updates that buffer (and extends it
//      when the write continues it, so appending and re-reading the new tail costs no read), so
//      it never shows stale bytes. Walking records fills it; a jump to a record elsewhere reads
//      just that record from a mapping of the file. In the shared modes and pfNone every read
//      shows the file as it is at that moment: it comes from a shared mapping of the file (no
//      system call) where the bytes lie below the size last learnt, and is one positional read
//      otherwise (or wherever the file cannot be mapped). Header writes of the shared modes go the same way, into the
//      shared mapping (seen by every opener at once), and are write calls where it cannot serve.
//   5. Read-only modes (pfNone, pfReadOnly) never write to the file.
//   6. Temporary exclusive use (TryExclusive) reopens the file exclusively and EndExclusive goes
//      back to the shared mode it came from; reopening drops every byte-range lock of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapview.h"
#include "platform/stream.h"

namespace ledra {

// Storage, sharing and creation mode of a paged file. Frozen values: the dataset stores them.
enum TPagedFileMode : uint8_t {
  pfNone = 0,             // read only, others may read and write
  pfMemoryCreate = 1,     // memory stream, created empty
  pfMemoryOpen = 2,       // memory stream
  pfExclusiveCreate = 3,  // read and write, others may only read; truncated at open
  pfExclusiveOpen = 4,    // read and write, others may only read
  pfReadWriteCreate = 5,  // read and write, shared; truncated at open
  pfReadWriteOpen = 6,    // read and write, shared
  pfReadOnly = 7,         // read only, shared
};

// Byte-range lock layout of the table file's virtual record locks: page n is the byte at
// LOCKOFFSET - n, far beyond any real data.
inline constexpr uint32_t LOCKOFFSET = 0xEFFFFFFE;
inline constexpr uint32_t LOCKSTART = 3026531838u;
inline constexpr uint32_t FILELOCKSIZE = 2;

// True for the modes that truncate (or create) at open.
bool FileCreated(TPagedFileMode mode);
// True for the modes where other processes may change the file (locks needed).
bool IsSharedAccess(TPagedFileMode mode);
bool IsMemoryMode(TPagedFileMode mode);
bool IsReadOnlyMode(TPagedFileMode mode);
// The shared mode a file returns to after temporary exclusive use: pfReadWriteCreate and
// pfReadWriteOpen give pfReadWriteOpen, pfReadOnly gives pfReadOnly, every other mode pfNone.
TPagedFileMode ReopenMode(TPagedFileMode mode);

// What a file is put back to when a run of appends is undone (TPagedFile::SaveImage).
struct TPagedFileImage {
  int64_t Size = 0;             // the file's size
  std::vector<uint8_t> Header;  // the header as it stands, changes not yet written included
  int64_t TailOffset = 0;       // where the bytes past the last whole page start
  std::vector<uint8_t> Tail;    // those bytes, which the first append overwrites
};

class TPagedFile {
 public:
  TPagedFile();
  TPagedFile(const TPagedFile&) = delete;
  TPagedFile& operator=(const TPagedFile&) = delete;
  // Releases a held whole-file lock and closes the file.
  virtual ~TPagedFile();

  // --- configuration (effective only while closed) ---------------------------------------------
  void SetFileName(const std::string& name);
  const std::string& FileName() const { return FFileName; }
  // The storage of the memory modes; kept across close and reopen.
  void SetStream(std::shared_ptr<TStream> stream);
  const std::shared_ptr<TStream>& Stream() const { return FStream; }
  void SetMode(TPagedFileMode mode);
  TPagedFileMode Mode() const { return FMode; }
  void SetAutoCreate(bool value) { FAutoCreate = value; }
  bool AutoCreate() const { return FAutoCreate; }
  void SetVirtualLocks(bool value) { FVirtualLocks = value; }
  bool VirtualLocks() const { return FVirtualLocks; }

  // --- open and close ------------------------------------------------------------------------
  // Opens the file or memory stream for the mode. A missing file in a mode that does not create
  // raises the general Exception "Open: file not found: ..."; a directory in its place, or a file
  // that cannot be opened, raises std::system_error with the path. No-op when already active.
  virtual void OpenFile();
  // Flushes the header and closes the file (a memory stream is kept). No-op when closed.
  virtual void CloseFile();
  bool Active() const { return FActive; }
  // Deletes FFileName from disk; only while closed. Returns whether it was removed.
  bool DeleteFile();
  // Raises EDbfError "Exclusive access is required..." when the current mode is shared.
  void CheckExclusiveAccess() const;
  // In a shared mode, and not already in temporary exclusive use: closes the file and reopens it
  // in pfExclusiveOpen (pfReadOnly files too). When another opener keeps that from succeeding the
  // file is reopened in its shared mode and nothing is raised; check Mode() to see which
  // happened. Every lock held through this file is lost by the reopen.
  virtual void TryExclusive();
  // Ends temporary exclusive use: reopens the file in the shared mode it had (pfReadWriteCreate
  // comes back as pfReadWriteOpen). Nothing when not in temporary exclusive use.
  virtual void EndExclusive();
  // The mode EndExclusive returns to; pfNone when not in temporary exclusive use.
  TPagedFileMode TempMode() const { return FTempMode; }

  // --- geometry -------------------------------------------------------------------------------
  virtual void SetHeaderOffset(int64_t offset);
  int64_t HeaderOffset() const { return FHeaderOffset; }
  // Resizes the header buffer and reads it from the file (bytes past the end read as zero).
  // Flushes a modified header first. size must be 0..65535*4 (headers are small).
  virtual void SetHeaderSize(int32_t size);
  int32_t HeaderSize() const { return FHeaderSize; }
  virtual void SetRecordSize(int32_t size);
  int32_t RecordSize() const { return FRecordSize; }
  void SetPageSize(int32_t size);
  int32_t PageSize() const { return FPageSize; }
  virtual void SetPageOffsetByHeader(bool value);
  bool PageOffsetByHeader() const { return FPageOffsetByHeader; }
  // File offset of page n (see the layout above).
  int64_t CalcPageOffset(int64_t page) const {
    if (!FPageOffsetByHeader) return page * FPageSize;
    if (page == 0) return 0;
    return FHeaderOffset + FHeaderSize + (page - 1) * FPageSize;
  }

  // --- header buffer ----------------------------------------------------------------------------
  uint8_t* Header() { return FHeader.data(); }
  const uint8_t* Header() const { return FHeader.data(); }
  // Re-reads the header from the file (after flushing pending changes).
  void ReadHeader();
  // Writes a modified header to the file.
  void FlushHeader();
  // Marks the header modified; shared modes write it at once.
  virtual void WriteHeader();

  // --- pages ------------------------------------------------------------------------------------
  // Reads page n into buffer (FRecordSize bytes); returns the bytes read, fewer at or past the
  // end of the file, 0 for n < 0. buffer must hold FRecordSize bytes.
  virtual int32_t ReadRecord(int64_t n, void* buffer);
  // Writes FRecordSize bytes of buffer as page n; a failed write sets WriteError.
  virtual void WriteRecord(int64_t n, const void* buffer);
  // Positional block access; ReadBlock returns the bytes read.
  int32_t ReadBlock(void* buffer, int32_t size, int64_t position);
  void WriteBlock(const void* buffer, int32_t size, int64_t position);
  // One byte at the current position (just after the last block read or written); -1 at the end.
  int ReadChar();
  void WriteChar(uint8_t b);

  // Number of whole pages after the header; a trailing partial page and an end-of-file byte are
  // not counted. Shared modes re-read the file size first; other modes make no system call.
  int32_t RecordCount();
  // Sets the count and truncates or extends the file to hold exactly that many pages.
  void SetRecordCount(int32_t count);
  // Copies record n (FRecordSize bytes) into buffer when the read-ahead window holds all of it,
  // and says whether it did; a caller falls back to ReadRecord. Inline: a scan reads every
  // record here.
  bool CopyFromReadAhead(int64_t n, void* buffer) {
    if (FCacheLength == 0 || n < 0 || FRecordSize <= 0 || !UseReadCache()) return false;
    const int64_t offset = CalcPageOffset(n);
    if (offset < FCacheStart ||
        offset + FRecordSize > FCacheStart + static_cast<int64_t>(FCacheLength))
      return false;
    std::memcpy(buffer, FCache.data() + (offset - FCacheStart), static_cast<size_t>(FRecordSize));
    FPosition = offset + FRecordSize;
    return true;
  }
  // A hint that record n will be read soon: its bytes are brought into the processor's cache
  // when the file's mapping holds them (see TMappedView::Prefetch). Nothing is read or checked.
  void PrefetchRecord(int64_t n) const {
    if (FView && n > 0 && FRecordSize > 0)
      FView->Prefetch(CalcPageOffset(n), static_cast<size_t>(FRecordSize));
  }
  // 0 <= n <= record count (page 0 counts as present).
  bool IsRecordPresent(int64_t n) {
    // Records below the count this file last learnt exist (the common case, kept inline).
    return (n >= 0 && n <= FCachedRecordCount) || IsRecordPresentPastKnown(n);
  }

  // --- locks (effective in shared modes only) ---------------------------------------------------
  // Takes an exclusive byte-range lock; with wait, retries every 10 ms while another holder has it.
  // Returns whether the lock is held; false at once for any failure other than a held lock.
  virtual bool LockSection(uint32_t offset, uint32_t length, bool wait);
  virtual bool UnlockSection(uint32_t offset, uint32_t length);
  // Page n's lock: its marker byte (virtual locks) or the page itself. True at once when locks are
  // not needed (exclusive and memory modes) or the whole file is locked.
  bool LockPage(int64_t n, bool wait);
  void UnlockPage(int64_t n);
  // Whether another opener holds page n's lock; asks without taking it (a lock taken even for a
  // moment on a number past the end would make an inserter reserving that number skip it).
  // False outside the shared modes and while this file holds the whole file's lock.
  bool PageLockedElsewhere(int64_t n);
  void UnlockAllPages();
  bool NeedLocks() const { return FNeedLocks; }
  // Whether this file holds page n's lock (always false outside the shared modes).
  bool HoldsPage(int64_t n) const;
  bool FileLocked() const { return FFileLocked; }
  // After a LockPage or LockSection that returned false: true when the cause was not a lock held
  // by another opener but a failure of the lock call itself, which RethrowLockFailure raises.
  bool LockFailedHard() const { return FLockFailure != nullptr; }
  [[noreturn]] void RethrowLockFailure() const;

  // --- read batches -----------------------------------------------------------------------------
  // Between BeginReadBatch and EndReadBatch the pages read may form one snapshot: in the shared
  // modes, where the file cannot be mapped, ReadRecord may then serve neighbouring pages from one
  // larger read, as if all of them had been read at the batch's first read. Outside a batch (and
  // always from a mapped file) every shared read shows the file as it is. Batches nest; use
  // TReadBatch. A file kind may give a batch more meaning (an index file walks its loaded pages
  // inside one).
  virtual void BeginReadBatch();
  virtual void EndReadBatch();
  bool InReadBatch() const { return FReadBatch > 0; }

  // --- undoing appends ---------------------------------------------------------------------------
  // The state RestoreImage puts back: the size, the header buffer and the bytes past the last
  // whole page. Only meaningful while nobody else writes the file (exclusive and memory modes);
  // an empty image while closed.
  TPagedFileImage SaveImage();
  // Undoes appends made since image was saved: cuts the file back to its size, writes its tail
  // and its header back (the header buffer too, no longer pending). Pages inside the old size are
  // not touched, so changes there are not undone. Raises EDbfError (exclusive access needed) in
  // the shared modes; does nothing while closed or read-only. A failed write sets WriteError. The
  // owner re-reads what it derived from the header, or closes the file.
  void RestoreImage(const TPagedFileImage& image);

  // --- errors -----------------------------------------------------------------------------------
  bool WriteError() const { return FWriteError; }
  void ResetError() { FWriteError = false; }
  // Pushes written data to the operating system.
  virtual void Flush();

 protected:
  // RecordCount from the size as last known, without asking the file (the same as RecordCount
  // in the exclusive modes; in the shared modes possibly behind other writers).
  int32_t CachedRecordCount();
  void CheckCachedSize(int64_t position);
  // IsRecordPresent for a record past the count last learnt: learns the count again.
  bool IsRecordPresentPastKnown(int64_t n);
  void UpdateCachedSize(int64_t position);
  void InvalidateReadCache() { FCacheLength = 0; }
  // Debug builds check the invariants of the state; release builds do nothing.
  void AssertInvariants() const;

  std::shared_ptr<TStream> FStream;
  int64_t FHeaderOffset = 0;
  int32_t FHeaderSize = 0;
  int32_t FRecordSize = 0;
  int32_t FPageSize = 0;
  int32_t FRecordCount = 0;
  int32_t FPagesPerRecord = 0;
  int64_t FCachedSize = 0;
  // Records known to exist: below it IsRecordPresent asks nothing (reset when the geometry changes
  // or this file cuts itself short).
  int32_t FCachedRecordCount = 0;
  std::vector<uint8_t> FHeader;
  bool FActive = false;
  bool FNeedRecalc = false;
  bool FHeaderModified = false;
  bool FPageOffsetByHeader = true;
  TPagedFileMode FMode = pfReadOnly;
  TPagedFileMode FTempMode = pfNone;
  TPagedFileMode FUserMode = pfReadOnly;
  bool FAutoCreate = false;
  bool FNeedLocks = false;
  bool FVirtualLocks = true;
  bool FFileLocked = false;
  std::string FFileName;
  bool FWriteError = false;
  std::exception_ptr FLockFailure;
  // Pages whose locks this file holds (a record edited, an append reservation, the header).
  std::vector<int64_t> FHeldPages;

 private:
  void WriteAndTrack(const void* buffer, size_t size, int64_t position);
  void UpdateReadCache(const void* buffer, size_t size, int64_t position);
  void FillReadCache(int64_t start);
  bool UseReadCache() const {
    return FMode == pfExclusiveOpen || FMode == pfExclusiveCreate ||
           (FReadBatch > 0 && FView == nullptr);
  }

  int64_t FPosition = 0;  // the stream position as a sequential reader would see it
  // Read-ahead of the exclusive modes: FCacheLength bytes of the file starting at FCacheStart.
  std::vector<uint8_t> FCache;
  int64_t FCacheStart = 0;
  size_t FCacheLength = 0;
  int FReadBatch = 0;
  // On a real file: the mapped view reads come from (see invariant 4), and the descriptor it
  // maps.
  std::unique_ptr<TMappedView> FView;
  int FViewFd = -1;
  // Shared writable modes: the writable view header writes go through.
  std::unique_ptr<TMappedView> FHeaderView;
};

// Scope of a read batch (see TPagedFile::BeginReadBatch).
class TReadBatch {
 public:
  explicit TReadBatch(TPagedFile* file) : FFile(file) {
    if (FFile) FFile->BeginReadBatch();
  }
  ~TReadBatch() {
    if (FFile) FFile->EndReadBatch();
  }
  TReadBatch(const TReadBatch&) = delete;
  TReadBatch& operator=(const TReadBatch&) = delete;

 private:
  TPagedFile* FFile;
};

}  // namespace ledra
