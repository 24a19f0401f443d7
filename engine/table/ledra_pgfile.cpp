#include "engine/table/ledra_pgfile.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/table/ledra_common.h"
#include "engine/table/ledra_str.h"
#include "platform/host.h"

namespace ledra {

namespace {
// Read-ahead of the exclusive modes: large enough that a scan costs one read per few hundred
// records, small enough to stay in the cache.
constexpr size_t READ_AHEAD_SIZE = 64 * 1024;
// Records read around a record reached by a jump rather than by walking.
constexpr size_t JUMP_WINDOW_RECORDS = 32;
// The writable window over a shared file's header (headers start near the file's beginning).
constexpr size_t HEADER_VIEW_WINDOW = 64 * 1024;
// Headers are small (DBF at most 65,535 bytes, memo and index headers a few KiB).
constexpr int32_t MAX_HEADER_SIZE = 1 << 20;
}  // namespace

bool FileCreated(TPagedFileMode mode) {
  return mode == pfMemoryCreate || mode == pfExclusiveCreate || mode == pfReadWriteCreate;
}

bool IsSharedAccess(TPagedFileMode mode) {
  return mode == pfReadWriteCreate || mode == pfReadWriteOpen || mode == pfReadOnly;
}

bool IsMemoryMode(TPagedFileMode mode) { return mode == pfMemoryCreate || mode == pfMemoryOpen; }

bool IsReadOnlyMode(TPagedFileMode mode) { return mode == pfNone || mode == pfReadOnly; }

TPagedFileMode ReopenMode(TPagedFileMode mode) {
  switch (mode) {
    case pfReadWriteCreate:
    case pfReadWriteOpen: return pfReadWriteOpen;
    case pfReadOnly: return pfReadOnly;
    default: return pfNone;
  }
}

TPagedFile::TPagedFile() = default;

TPagedFile::~TPagedFile() {
  try {
    if (FFileLocked) UnlockAllPages();
    TPagedFile::CloseFile();
  } catch (...) {
    // A destructor cannot report; the stream's own destructor closes the descriptor.
  }
  FFileLocked = false;
}

void TPagedFile::SetFileName(const std::string& name) {
  if (!FActive) FFileName = name;
}

void TPagedFile::SetStream(std::shared_ptr<TStream> stream) {
  if (!FActive) FStream = std::move(stream);
}

void TPagedFile::SetMode(TPagedFileMode mode) {
  if (!FActive) FMode = mode;
}

void TPagedFile::OpenFile() {
  if (FActive) return;
  FUserMode = FMode;
  if (IsMemoryMode(FMode)) {
    if (!FStream) {
      FMode = pfMemoryCreate;
      FStream = std::make_shared<TMemoryStream>();
    }
  } else {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::status(FFileName, ec);
    bool exists = fs::exists(st);
    if (ec && st.type() != fs::file_type::not_found) throw std::system_error(ec, FFileName);
    if (fs::is_directory(st))
      throw std::system_error(std::make_error_code(std::errc::is_a_directory), FFileName);
    // A FIFO, socket or device is no table: opening a FIFO would wait for a writer, and reading
    // a device may never end. Refused before it is opened.
    if (exists && !fs::is_regular_file(st))
      throw Exception(FormatMessage(STRING_NOT_REGULAR_FILE, {FFileName}));
    if (!exists && FAutoCreate) {
      if (FMode == pfExclusiveOpen)
        FMode = pfExclusiveCreate;
      else if (FMode == pfReadWriteOpen || FMode == pfReadOnly)
        FMode = pfReadWriteCreate;
    }
    if (!exists && !FileCreated(FMode)) {
      FMode = FUserMode;
      throw Exception(FormatMessage(STRING_FILE_NOT_FOUND, {FFileName}));
    }
    TFileAccess access = IsReadOnlyMode(FMode) ? TFileAccess::faRead : TFileAccess::faReadWrite;
    TFileShare share = (FMode == pfExclusiveCreate || FMode == pfExclusiveOpen)
                           ? TFileShare::fsDenyWrite
                           : TFileShare::fsDenyNone;
    auto create = FileCreated(FMode) ? TFileStream::TCreate::fcCreateTruncate
                                     : TFileStream::TCreate::fcOpenExisting;
    try {
      auto stream = std::make_shared<TFileStream>(FFileName, access, share, create);
      // The path may have been replaced between the check above and the open (which never
      // blocks): what was opened is checked again.
      if (!stream->IsRegularFile())
        throw Exception(FormatMessage(STRING_NOT_REGULAR_FILE, {FFileName}));
      FStream = std::move(stream);
    } catch (...) {
      FMode = FUserMode;
      throw;
    }
  }
  FCachedSize = FStream->GetSize();
  FNeedLocks = IsSharedAccess(FMode);
  // Every mode on a real file reads through a mapping of it: the shared modes for every read,
  // the exclusive ones, which read ahead, for jumps (see ReadRecord).
  if (const auto* file = dynamic_cast<const TFileStream*>(FStream.get())) {
    FView = std::make_unique<TMappedView>();
    FViewFd = file->Handle();
    if ((FNeedLocks || FMode == pfNone) && !IsReadOnlyMode(FMode))
      FHeaderView = std::make_unique<TMappedView>(true, HEADER_VIEW_WINDOW);
  }
  FNeedRecalc = true;
  FPosition = 0;
  InvalidateReadCache();
  FActive = true;
  AssertInvariants();
}

void TPagedFile::CloseFile() {
  if (!FActive) return;
  FlushHeader();
  FView.reset();  // before the descriptor they map goes
  FHeaderView.reset();
  FViewFd = -1;
  if (!IsMemoryMode(FMode)) FStream.reset();
  FMode = FUserMode;
  FActive = false;
  FCachedRecordCount = 0;
  FHeldPages.clear();  // closing the file released them
  InvalidateReadCache();
  FCache.clear();
  FCache.shrink_to_fit();
}

bool TPagedFile::DeleteFile() {
  if (FActive) return false;
  return DeleteFileAt(FFileName);
}

void TPagedFile::CheckExclusiveAccess() const {
  if (IsSharedAccess(FMode)) throw EDbfError(STRING_NEED_EXCLUSIVE_ACCESS);
}

void TPagedFile::TryExclusive() {
  if (FTempMode != pfNone || !IsSharedAccess(FMode) || !FActive) return;
  FTempMode = ReopenMode(FMode);
  CloseFile();
  FMode = pfExclusiveOpen;
  try {
    OpenFile();
  } catch (const std::system_error&) {
    // Another opener keeps the file shared (or it cannot be written): back to the shared mode.
    EndExclusive();
  } catch (const Exception&) {
    EndExclusive();
  }
}

void TPagedFile::EndExclusive() {
  if (FTempMode == pfNone) return;
  CloseFile();
  FMode = FTempMode;
  FTempMode = pfNone;
  OpenFile();
}

void TPagedFile::SetHeaderOffset(int64_t offset) {
  if (offset == FHeaderOffset) return;
  FlushHeader();
  FHeaderOffset = offset;
  FCachedRecordCount = 0;  // the pages moved: counted again when asked
}

void TPagedFile::SetHeaderSize(int32_t size) {
  assert(size >= 0 && size <= MAX_HEADER_SIZE);
  size = std::clamp(size, 0, MAX_HEADER_SIZE);
  if (size == FHeaderSize) return;
  FlushHeader();
  FHeaderSize = size;
  FHeader.assign(static_cast<size_t>(size), 0);
  FNeedRecalc = true;
  FCachedRecordCount = 0;
  ReadHeader();
}

void TPagedFile::SetRecordSize(int32_t size) {
  if (size == FRecordSize) return;
  FRecordSize = size;
  FPageSize = size;
  FNeedRecalc = true;
  FCachedRecordCount = 0;
  FPagesPerRecord = FPageSize == 0 ? 0 : FRecordSize / FPageSize;
}

void TPagedFile::SetPageSize(int32_t size) {
  if (size == FPageSize) return;
  FPageSize = size;
  FNeedRecalc = true;
  FCachedRecordCount = 0;
  FPagesPerRecord = FPageSize == 0 ? 0 : FRecordSize / FPageSize;
}

void TPagedFile::SetPageOffsetByHeader(bool value) {
  if (value == FPageOffsetByHeader) return;
  FPageOffsetByHeader = value;
  FNeedRecalc = true;
  FCachedRecordCount = 0;
}

void TPagedFile::ReadHeader() {
  FlushHeader();
  if (FHeaderSize == 0) return;
  size_t got = 0;
  if (FActive) {
    // One read: it comes back short past the end of the file (no size query needed).
    got = static_cast<size_t>(
        std::max(0, ReadBlock(FHeader.data(), static_cast<int32_t>(FHeader.size()), FHeaderOffset)));
  }
  std::fill(FHeader.begin() + static_cast<ptrdiff_t>(got), FHeader.end(), uint8_t{0});
}

void TPagedFile::FlushHeader() {
  if (!FHeaderModified) return;
  FHeaderModified = false;
  if (!FActive || FHeaderSize == 0 || IsReadOnlyMode(FMode)) return;
  // The shared modes store the header into the file's shared mapping where they can: the other
  // openers see it at once, as after a write call, and a header write costs no system call.
  if (FHeaderView &&
      FHeaderView->Write(FViewFd, FHeaderOffset, FHeader.data(), FHeader.size(), FCachedSize)) {
    FPosition = FHeaderOffset + static_cast<int64_t>(FHeader.size());
    return;
  }
  WriteAndTrack(FHeader.data(), FHeader.size(), FHeaderOffset);
}

void TPagedFile::WriteHeader() {
  FHeaderModified = true;
  if (FNeedLocks) FlushHeader();
}

int32_t TPagedFile::ReadBlock(void* buffer, int32_t size, int64_t position) {
  if (!FActive || size <= 0 || position < 0) return 0;
  if (FView && FView->Read(FViewFd, position, buffer, static_cast<size_t>(size), FCachedSize)) {
    FPosition = position + size;
    return size;
  }
  size_t got = FStream->ReadAt(position, buffer, static_cast<size_t>(size));
  FPosition = position + static_cast<int64_t>(got);
  // Bytes read prove the file is at least this long (another process may have appended).
  if (got > 0) CheckCachedSize(FPosition);
  return static_cast<int32_t>(got);
}

void TPagedFile::WriteBlock(const void* buffer, int32_t size, int64_t position) {
  if (size <= 0) return;
  if (!FActive || position < 0) {
    FWriteError = true;
    return;
  }
  WriteAndTrack(buffer, static_cast<size_t>(size), position);
}

void TPagedFile::WriteAndTrack(const void* buffer, size_t size, int64_t position) {
  size_t written = FStream->WriteAt(position, buffer, size);
  if (written < size) {
    FWriteError = true;
    InvalidateReadCache();  // the file's bytes past the short write are unknown
  } else {
    UpdateReadCache(buffer, size, position);
  }
  FPosition = position + static_cast<int64_t>(written);
  if (written > 0) CheckCachedSize(FPosition);
}

void TPagedFile::UpdateReadCache(const void* buffer, size_t size, int64_t position) {
  if (!UseReadCache() || size == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  const int64_t end = position + static_cast<int64_t>(size);
  const auto capacity = static_cast<int64_t>(READ_AHEAD_SIZE);
  if (FCacheLength == 0) {
    // Nothing buffered: what was just written is a faithful window of the file to start from.
    if (static_cast<int64_t>(size) > capacity / 2) return;
    if (FCache.size() != READ_AHEAD_SIZE) FCache.resize(READ_AHEAD_SIZE);
    std::memcpy(FCache.data(), bytes, size);
    FCacheStart = position;
    FCacheLength = size;
    return;
  }
  int64_t cacheEnd = FCacheStart + static_cast<int64_t>(FCacheLength);
  if (position <= cacheEnd && end > cacheEnd) {
    // The write continues the window (an append): keep the window on the file's tail, sliding
    // it forward by half its size when it is full.
    if (end - FCacheStart > capacity) {
      const int64_t newStart = std::max(FCacheStart, end - capacity / 2);
      const int64_t keep = std::max<int64_t>(0, std::min(position, cacheEnd) - newStart);
      if (keep > 0)
        std::memmove(FCache.data(), FCache.data() + (newStart - FCacheStart),
                     static_cast<size_t>(keep));
      FCacheStart = newStart;
    }
    FCacheLength = static_cast<size_t>(end - FCacheStart);
    cacheEnd = end;
  }
  const int64_t from = std::max(position, FCacheStart);
  const int64_t to = std::min(end, cacheEnd);
  if (from >= to) return;
  std::memcpy(FCache.data() + (from - FCacheStart), bytes + (from - position),
              static_cast<size_t>(to - from));
}

int TPagedFile::ReadChar() {
  uint8_t b = 0;
  return ReadBlock(&b, 1, FPosition) == 1 ? b : -1;
}

void TPagedFile::WriteChar(uint8_t b) { WriteBlock(&b, 1, FPosition); }

int32_t TPagedFile::ReadRecord(int64_t n, void* buffer) {
  if (n < 0 || !FActive || FRecordSize <= 0) return 0;
  int64_t offset = CalcPageOffset(n);
  auto size = static_cast<size_t>(FRecordSize);
  if (!UseReadCache() || size > READ_AHEAD_SIZE / 4) return ReadBlock(buffer, FRecordSize, offset);

  int64_t cacheEnd = FCacheStart + static_cast<int64_t>(FCacheLength);
  if (offset < FCacheStart || offset + static_cast<int64_t>(size) > cacheEnd) {
    // Continuing a walk forwards or backwards (from the window or from the record read last)
    // reads a large window in the direction of travel. A jump (a random record, a bookmark)
    // reads just the record from the mapping when there is one, else a few neighbours on either
    // side, which is what filling a dataset's buffers around a record needs.
    const auto step = static_cast<int64_t>(size);
    const bool forward = (FCacheLength > 0 && offset == cacheEnd) || offset == FPosition;
    const bool backward =
        (FCacheLength > 0 && offset + step == FCacheStart) || offset + 2 * step == FPosition;
    if (!forward && !backward && FView) return ReadBlock(buffer, FRecordSize, offset);
    if (FCache.size() != READ_AHEAD_SIZE) FCache.resize(READ_AHEAD_SIZE);
    size_t window = READ_AHEAD_SIZE;
    int64_t start = offset;
    if (backward) {
      start = std::max<int64_t>(
          0, offset + static_cast<int64_t>(size) - static_cast<int64_t>(READ_AHEAD_SIZE));
    } else if (!forward) {
      window = std::min(READ_AHEAD_SIZE, size * JUMP_WINDOW_RECORDS);
      start = std::max<int64_t>(0, offset - static_cast<int64_t>(size * (JUMP_WINDOW_RECORDS / 2)));
    }
    // Reading past the known end of the file would only cost a second call that finds nothing.
    if (FCachedSize > start)
      window = std::min(window, std::max(size, static_cast<size_t>(FCachedSize - start)));
    FCacheLength = 0;
    size_t got = FStream->ReadAt(start, FCache.data(), window);
    FCacheStart = start;
    FCacheLength = got;
    if (got > 0) CheckCachedSize(start + static_cast<int64_t>(got));
    if (offset >= start + static_cast<int64_t>(got)) {
      FPosition = offset;
      return 0;
    }
  }
  size_t avail = static_cast<size_t>(FCacheStart + static_cast<int64_t>(FCacheLength) - offset);
  size_t n_copy = std::min(avail, size);
  std::memcpy(buffer, FCache.data() + (offset - FCacheStart), n_copy);
  FPosition = offset + static_cast<int64_t>(n_copy);
  return static_cast<int32_t>(n_copy);
}

void TPagedFile::BeginReadBatch() {
  // A batch starts with what the file holds now, never with bytes read before it.
  if (FReadBatch++ == 0 && !(FMode == pfExclusiveOpen || FMode == pfExclusiveCreate)) {
    InvalidateReadCache();
  }
}

void TPagedFile::EndReadBatch() {
  if (FReadBatch > 0 && --FReadBatch == 0 &&
      !(FMode == pfExclusiveOpen || FMode == pfExclusiveCreate)) {
    InvalidateReadCache();
  }
}

void TPagedFile::WriteRecord(int64_t n, const void* buffer) {
  if (n < 0) {
    FWriteError = true;
    return;
  }
  WriteBlock(buffer, FRecordSize, CalcPageOffset(n));
}

void TPagedFile::CheckCachedSize(int64_t position) {
  if (FCachedSize < position) {
    FCachedSize = position;
    FNeedRecalc = true;
  }
}

void TPagedFile::UpdateCachedSize(int64_t position) { CheckCachedSize(position); }

int32_t TPagedFile::RecordCount() {
  if (FNeedLocks && FActive) {
    int64_t size = FStream->GetSize();
    if (size != FCachedSize) {
      FCachedSize = size;
      FNeedRecalc = true;
    }
  }
  return CachedRecordCount();
}

int32_t TPagedFile::CachedRecordCount() {
  if (FNeedRecalc) {
    int64_t count = 0;
    if (FPageSize > 0 && FActive) {
      int64_t base = FPageOffsetByHeader ? FCachedSize - FHeaderSize - FHeaderOffset : FCachedSize;
      count = base / FPageSize;
    }
    FRecordCount = static_cast<int32_t>(std::clamp<int64_t>(count, 0, INT32_MAX - 1));
    FNeedRecalc = false;
  }
  return FRecordCount;
}

void TPagedFile::SetRecordCount(int32_t count) {
  if (count < 0 || count == RecordCount()) return;
  int64_t size = static_cast<int64_t>(count) * FPageSize;
  if (FPageOffsetByHeader) size += FHeaderSize + FHeaderOffset;
  if (IsReadOnlyMode(FMode) || !FStream->SetSize(size)) {
    FWriteError = true;
    return;
  }
  InvalidateReadCache();
  FCachedSize = size;
  FRecordCount = count;
  FCachedRecordCount = count;
  FNeedRecalc = false;
}

bool TPagedFile::IsRecordPresentPastKnown(int64_t n) {
  if (n < 0) return false;
  // The size this file last learnt (by a query, a read or its own write) may have grown since the
  // count was taken; past it, in the shared modes, another opener may have appended.
  FCachedRecordCount = CachedRecordCount();
  if (FNeedLocks && FCachedRecordCount < n) FCachedRecordCount = RecordCount();
  return n <= FCachedRecordCount;
}

bool TPagedFile::LockSection(uint32_t offset, uint32_t length, bool wait) {
  FLockFailure = nullptr;
  if (!FActive || length == 0) return false;
  for (;;) {
    try {
      if (FStream->TryLock(offset, length)) return true;
    } catch (const std::system_error&) {
      FLockFailure = std::current_exception();
      return false;  // not a held lock: waiting would not help
    }
    if (!wait) return false;
    SleepMilliseconds(10);
  }
}

bool TPagedFile::UnlockSection(uint32_t offset, uint32_t length) {
  if (!FActive || length == 0) return false;
  try {
    FStream->Unlock(offset, length);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void TPagedFile::RethrowLockFailure() const {
  if (FLockFailure) std::rethrow_exception(FLockFailure);
  throw EDbfError(STRING_RECORD_LOCKED);
}

bool TPagedFile::HoldsPage(int64_t n) const {
  return std::find(FHeldPages.begin(), FHeldPages.end(), n) != FHeldPages.end();
}

bool TPagedFile::LockPage(int64_t n, bool wait) {
  FLockFailure = nullptr;
  if (!FNeedLocks || FFileLocked) return true;
  if (n < 0) return false;
  bool locked;
  if (FVirtualLocks) {
    if (n > LOCKOFFSET) return false;
    locked = LockSection(static_cast<uint32_t>(LOCKOFFSET - n), 1, wait);
  } else {
    int64_t offset = CalcPageOffset(n);
    if (offset < 0 || offset > UINT32_MAX || FRecordSize <= 0) return false;
    locked = LockSection(static_cast<uint32_t>(offset), static_cast<uint32_t>(FRecordSize), wait);
  }
  if (locked && !HoldsPage(n)) FHeldPages.push_back(n);
  return locked;
}

bool TPagedFile::PageLockedElsewhere(int64_t n) {
  if (!FNeedLocks || FFileLocked || !FActive || n < 0) return false;
  if (FVirtualLocks) {
    if (n > LOCKOFFSET) return false;
    return FStream->LockedElsewhere(static_cast<uint32_t>(LOCKOFFSET - n), 1);
  }
  int64_t offset = CalcPageOffset(n);
  if (offset < 0 || offset > UINT32_MAX || FRecordSize <= 0) return false;
  return FStream->LockedElsewhere(static_cast<uint32_t>(offset), static_cast<uint32_t>(FRecordSize));
}

void TPagedFile::UnlockPage(int64_t n) {
  if (!FNeedLocks || FFileLocked || n < 0) return;
  if (auto it = std::find(FHeldPages.begin(), FHeldPages.end(), n); it != FHeldPages.end())
    FHeldPages.erase(it);
  if (FVirtualLocks) {
    if (n <= LOCKOFFSET) UnlockSection(static_cast<uint32_t>(LOCKOFFSET - n), 1);
    return;
  }
  int64_t offset = CalcPageOffset(n);
  if (offset >= 0 && offset <= UINT32_MAX && FRecordSize > 0)
    UnlockSection(static_cast<uint32_t>(offset), static_cast<uint32_t>(FRecordSize));
}

void TPagedFile::UnlockAllPages() {
  if (!FNeedLocks || !FFileLocked) return;
  bool released = FVirtualLocks ? UnlockSection(LOCKSTART, LOCKOFFSET - LOCKSTART + FILELOCKSIZE)
                                : UnlockSection(0, 0x7FFFFFFF);
  if (released) FFileLocked = false;
}

TPagedFileImage TPagedFile::SaveImage() {
  TPagedFileImage image;
  if (!FActive) return image;
  image.Size = FStream->GetSize();
  image.Header = FHeader;
  // The bytes after the last whole page: a table's end-of-file byte, a memo file's unpadded last
  // block. Without pages there is nothing an append would overwrite.
  image.TailOffset = image.Size;
  if (FPageSize > 0) {
    const int64_t base = FPageOffsetByHeader ? FHeaderOffset + FHeaderSize : 0;
    if (image.Size > base) image.TailOffset = base + (image.Size - base) / FPageSize * FPageSize;
  }
  image.Tail.resize(static_cast<size_t>(image.Size - image.TailOffset));
  if (!image.Tail.empty()) {
    const size_t got = FStream->ReadAt(image.TailOffset, image.Tail.data(), image.Tail.size());
    image.Tail.resize(got);
  }
  return image;
}

void TPagedFile::RestoreImage(const TPagedFileImage& image) {
  CheckExclusiveAccess();
  if (!FActive || IsReadOnlyMode(FMode)) return;
  InvalidateReadCache();
  if (!FStream->SetSize(image.Size)) FWriteError = true;
  FCachedSize = image.Size;
  FNeedRecalc = true;
  FCachedRecordCount = 0;
  if (!image.Tail.empty()) WriteAndTrack(image.Tail.data(), image.Tail.size(), image.TailOffset);
  assert(image.Header.size() == FHeader.size());
  if (!FHeader.empty() && image.Header.size() == FHeader.size()) {
    FHeader = image.Header;
    FHeaderModified = true;
    FlushHeader();
  }
  AssertInvariants();
}

void TPagedFile::Flush() {}

void TPagedFile::AssertInvariants() const {
  assert(FHeader.size() == static_cast<size_t>(FHeaderSize));
  assert(!FActive || FStream != nullptr);
  assert(FCacheLength <= FCache.size());
  assert(FPageSize == 0 || FPagesPerRecord == FRecordSize / FPageSize);
}

}  // namespace ledra
