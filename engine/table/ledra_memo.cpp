#include "engine/table/ledra_memo.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <filesystem>

#include "engine/table/ledra_dbffile.h"
#include "engine/table/ledra_str.h"
#include "framework/db.h"
#include "platform/bytes.h"

namespace ledra {

namespace {

// Reads of a memo take at most this much at a time (whole blocks, at least one).
constexpr int32_t MAX_READ_CHUNK = 16384;

constexpr uint8_t DBASE_BLOCK_MARK[4] = {0xFF, 0xFF, 0x08, 0x00};

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The first block a memo may use: the one after the 512-byte header. With blocks that do not
// divide 512 the header's last block is shared with nothing.
int64_t FirstDataBlock(int32_t blockSize) { return CeilDiv(MEMO_HEADER_SIZE, blockSize); }

}  // namespace

// =============================================================================================
// TMemoFile

TMemoFile::TMemoFile(VOvoFile* dbfFile) : FDbfFile(dbfFile) {}

TMemoFile::~TMemoFile() {
  try {
    TMemoFile::Close();
  } catch (...) {
    // A destructor cannot report; the stream closes its descriptor itself.
  }
}

int32_t TMemoFile::BlockHeaderSize() const {
  return FDbfVersion == xBaseIII ? 0 : MEMO_BLOCK_HEADER_SIZE;
}

int32_t TMemoFile::TailSize() const { return FDbfVersion == xBaseIII ? 2 : 0; }

int64_t TMemoFile::CurrentFileSize() {
  if (NeedLocks() && FActive) {
    FCachedSize = FStream->GetSize();
    FNeedRecalc = true;
  }
  return FCachedSize;
}

int64_t TMemoFile::EndBlock() {
  return std::max(FirstDataBlock(FRecordSize), CeilDiv(CurrentFileSize(), FRecordSize));
}

void TMemoFile::AssertMemoInvariants() const {
  AssertInvariants();
  assert(!FOpened || FActive);
  assert(!FOpened || FHeaderSize == MEMO_HEADER_SIZE);
  assert(!FOpened || FBuffer.size() == static_cast<size_t>(FChunk) + 2);
  assert(!FOpened || FRecordSize <= 0 || FChunk % FRecordSize == 0);
  assert(!FOpened || (FFirstRead >= 0 && FFirstRead <= std::max(FChunk, FRecordSize)));
}

void TMemoFile::Open() {
  if (FActive) return;
  SetPageOffsetByHeader(false);
  OpenFile();
  try {
    // The header of a file opened before is read again: it may have changed since.
    if (FHeaderSize == MEMO_HEADER_SIZE)
      ReadHeader();
    else
      TPagedFile::SetHeaderSize(MEMO_HEADER_SIZE);
    if (FDbfVersion == xBaseIII) FHeader[MEMO_HDR_DBASE_VERSION] = 3;
    SetVirtualLocks(false);

    // A memory image given empty is a new memo file too.
    const bool fresh =
        FileCreated(FMode) || (IsMemoryMode(FMode) && FCachedSize == 0 && FMemoRecordSize > 0);
    if (fresh) {
      const int32_t size = FMemoRecordSize;
      SetNextFreeBlock(
          size <= 0 || size > MEMO_HEADER_SIZE ? 1 : static_cast<int32_t>(FirstDataBlock(size)));
      SetBlockLen(size);
      WriteHeader();
    }
    int32_t blockLen = GetBlockLen();
    if (blockLen == 0 && FDbfVersion == xFoxPro) {
      blockLen = MEMO_HEADER_SIZE;
      SetBlockLen(blockLen);
      WriteHeader();
    }
    TPagedFile::SetRecordSize(blockLen);
    if (!fresh && blockLen > 0 && !IsReadOnlyMode(FMode)) CorrectNextFreeBlock();
    FChunk =
        blockLen > 0 ? std::max(blockLen, MAX_READ_CHUNK / blockLen * blockLen) : MAX_READ_CHUNK;
    FFirstRead = std::max(blockLen, 1);
    FBuffer.assign(static_cast<size_t>(FChunk) + 2, 0);
  } catch (...) {
    FHeaderModified = false;
    CloseFile();
    throw;
  }
  FOpened = true;
  AssertMemoInvariants();
}

void TMemoFile::CorrectNextFreeBlock() {
  // A writer that died (or a header written by a program that does not keep it) leaves the next
  // free block behind the blocks in use or beyond the file; other programs append where it says.
  const bool shared = NeedLocks();
  if (shared) {
    if (!LockPage(0, true)) RethrowLockFailure();
    ReadHeader();
  }
  const int64_t end = EndBlock();
  if (end <= INT32_MAX && static_cast<uint32_t>(GetNextFreeBlock()) != end) {
    SetNextFreeBlock(static_cast<int32_t>(end));
    WriteHeader();
  }
  if (shared) UnlockPage(0);
}

void TMemoFile::Close() {
  if (!FActive) return;
  FOpened = false;
  CloseFile();
  FBuffer.clear();
  FBuffer.shrink_to_fit();
  FWriteBuffer.clear();
  FWriteBuffer.shrink_to_fit();
  FBlockBuffer.clear();
  FBlockBuffer.shrink_to_fit();
}

void TMemoFile::ReadMemo(int32_t blockNo, TBlobStream& dest) {
  dest.SetPosition(0);
  dest.SetSize(0);
  const int32_t blockSize = FRecordSize;
  if (blockNo <= 0 || blockSize <= 0 || !FActive || FBuffer.size() < 2) return;
  const int64_t start = static_cast<int64_t>(blockNo) * blockSize;
  // One read for the whole memo when it is as long as the one before (memos of a table tend to
  // be alike); a longer one takes a second read for the rest.
  const auto minRead = static_cast<int32_t>(CeilDiv(MEMO_BLOCK_HEADER_SIZE, blockSize) * blockSize);
  const int32_t firstRead = std::clamp(FFirstRead, minRead, FChunk);
  const int32_t got = std::max(ReadSpan(start, FBuffer.data(), firstRead), 0);
  if (got == 0) return;
  // The block header of a short read, and the two bytes after the data, read as zeros.
  std::fill(FBuffer.begin() + got,
            FBuffer.begin() + std::max(got + 2, std::min(MEMO_BLOCK_HEADER_SIZE, FChunk + 2)),
            uint8_t{0});

  const int32_t length = GetMemoSize();
  if (length < 0) {
    ReadTerminated(start, got, firstRead, dest);
    return;
  }
  FFirstRead = static_cast<int32_t>(std::min<int64_t>(
      CeilDiv(MEMO_BLOCK_HEADER_SIZE + static_cast<int64_t>(length), blockSize) * blockSize,
      FChunk));
  // A stored length is only believed as far as the file reaches.
  const int64_t textStart = start + MEMO_BLOCK_HEADER_SIZE;
  int64_t size = length;
  const int64_t inBuffer = std::max<int64_t>(0, got - MEMO_BLOCK_HEADER_SIZE);
  if (size > inBuffer) size = std::min(size, std::max<int64_t>(0, CurrentFileSize() - textStart));
  if (size <= 0) return;
  if (size > MAX_MEMO_SIZE)
    throw EDbfError(FormatMessage(STRING_MEMO_TOO_LONG, {blockNo, FFileName, MAX_MEMO_SIZE}));
  dest.SetSize(size);
  const int64_t first = std::min(size, inBuffer);
  std::memcpy(dest.Memory(), FBuffer.data() + MEMO_BLOCK_HEADER_SIZE, static_cast<size_t>(first));
  if (size > first) {
    const int32_t rest =
        ReadSpan(textStart + first, dest.Memory() + first, static_cast<int32_t>(size - first));
    // The file ended early after all (another program truncated it): keep what was there.
    if (first + rest < size) dest.SetSize(first + std::max(rest, 0));
  }
}

int32_t TMemoFile::ReadSpan(int64_t position, uint8_t* buffer, int32_t size) {
  const int32_t blockSize = FRecordSize;
  if (!(FMode == pfExclusiveOpen || FMode == pfExclusiveCreate) || blockSize <= 0)
    return ReadBlock(buffer, size, position);
  if (FBlockBuffer.size() != static_cast<size_t>(blockSize))
    FBlockBuffer.resize(static_cast<size_t>(blockSize));
  int32_t done = 0;
  while (done < size) {
    const int64_t at = position + done;
    const auto within = static_cast<int32_t>(at % blockSize);
    const int32_t got = ReadRecord(at / blockSize, FBlockBuffer.data());
    if (got <= within) break;
    const int32_t n = std::min(got - within, size - done);
    std::memcpy(buffer + done, FBlockBuffer.data() + within, static_cast<size_t>(n));
    done += n;
    if (got < blockSize) break;
  }
  return done;
}

void TMemoFile::ReadTerminated(int64_t start, int32_t got, int32_t requested, TBlobStream& dest) {
  // The text ends at the first 0x1A followed by 0x1A, a zero byte or the end of the file. Its end
  // is found first, chunk after chunk from start (so the loop ends at the end of the file at the
  // latest), and only then is the text copied: dest never holds more than the memo, and a memo
  // longer than the longest allowed is refused before anything is allocated for it.
  const int32_t blockNo = static_cast<int32_t>(start / FRecordSize);
  int64_t scanned = 0;       // bytes of the memo before the chunk in FBuffer
  bool pendingMark = false;  // the chunk before ended with a 0x1A
  bool oneChunk = true;      // the whole text is in FBuffer
  int64_t length = 0;
  for (;;) {
    const uint8_t* data = FBuffer.data();
    if (pendingMark && (data[0] == MEMO_TERMINATOR || data[0] == 0)) {
      length = scanned - 1;
      break;
    }
    // A mark that is the chunk's last byte is decided by the next chunk.
    int32_t end = -1;
    for (int32_t from = 0; from < got;) {
      const uint8_t* p = MemScan(data + from, MEMO_TERMINATOR, static_cast<size_t>(got - from));
      if (p == nullptr) break;
      const auto i = static_cast<int32_t>(p - data);
      if (i + 1 >= got) break;
      if (p[1] == MEMO_TERMINATOR || p[1] == 0) {
        end = i;
        break;
      }
      from = i + 1;
    }
    if (end >= 0) {
      length = scanned + end;
      break;
    }
    pendingMark = data[got - 1] == MEMO_TERMINATOR;
    scanned += got;
    // At the end of the file a last 0x1A is the terminator.
    length = pendingMark ? scanned - 1 : scanned;
    if (got < requested) break;
    if (length > MAX_MEMO_SIZE) break;
    requested = FChunk;
    got = std::max(ReadSpan(start + scanned, FBuffer.data(), requested), 0);
    if (got == 0) break;
    oneChunk = false;
    std::fill(FBuffer.begin() + got, FBuffer.begin() + got + 2, uint8_t{0});
  }
  if (length > MAX_MEMO_SIZE)
    throw EDbfError(FormatMessage(STRING_MEMO_TOO_LONG, {blockNo, FFileName, MAX_MEMO_SIZE}));
  if (length > 0) {
    dest.SetSize(length);
    if (oneChunk) {
      std::memcpy(dest.Memory(), FBuffer.data(), static_cast<size_t>(length));
    } else {
      const int32_t read = ReadSpan(start, dest.Memory(), static_cast<int32_t>(length));
      // The file ended early after all (another program truncated it): keep what was there.
      if (read < length) dest.SetSize(std::max(read, 0));
    }
  }
  dest.SetPosition(0);
  const int64_t used = std::min<int64_t>(length + 2, FChunk);
  FFirstRead = static_cast<int32_t>(CeilDiv(std::max<int64_t>(used, 1), FRecordSize) * FRecordSize);
}

void TMemoFile::WriteMemo(int32_t& blockNo, int32_t readSize, const TBlobStream& src) {
  const int64_t size = src.Size();
  if (size <= 0) {
    blockNo = 0;
    return;
  }
  const int32_t blockSize = FRecordSize;
  if (!FActive || blockSize <= 0)
    throw EDbfError(FormatMessage(STRING_MEMO_NO_BLOCK_SIZE, {FFileName}));
  if (size > MAX_MEMO_SIZE)
    throw EDbfError(FormatMessage(STRING_MEMO_TOO_LARGE, {FFileName, size}));
  const int64_t bytes = BlockHeaderSize() + size + TailSize();
  const int64_t needed = CeilDiv(bytes, blockSize);
  if (needed * blockSize > INT32_MAX)
    throw EDbfError(FormatMessage(STRING_MEMO_TOO_LARGE, {FFileName, size}));
  const int64_t current = readSize > 0 ? CeilDiv(readSize, blockSize) : 0;
  // In place only over blocks this memo has: a memo that grows, a field without a block and a
  // number pointing into the header all go to the end of the file.
  const bool append = blockNo <= 0 || needed > current || blockNo < FirstDataBlock(blockSize);

  // The image: block header, text, level 3 terminator, blanks to the end of the last block.
  const auto imageSize = static_cast<size_t>(needed * blockSize);
  FWriteBuffer.resize(imageSize);
  uint8_t* image = FWriteBuffer.data();
  const auto head = static_cast<size_t>(BlockHeaderSize());
  PutBlockHeader(image, size);
  std::memcpy(image + head, src.Memory(), static_cast<size_t>(size));
  size_t used = head + static_cast<size_t>(size);
  if (TailSize() > 0) {
    image[used++] = MEMO_TERMINATOR;
    image[used++] = MEMO_TERMINATOR;
  }
  std::memset(image + used, ' ', imageSize - used);

  // Only this memo's writes decide whether it failed.
  ResetError();
  if (!append) {
    WriteBlock(image, static_cast<int32_t>(imageSize), static_cast<int64_t>(blockNo) * blockSize);
    if (FWriteError) {
      ResetError();
      throw EDbfWriteError(STRING_WRITE_ERROR);
    }
    return;
  }

  const bool shared = NeedLocks();
  if (shared) {
    if (!LockPage(0, true)) RethrowLockFailure();
    ReadHeader();
  }
  int64_t block = 0;
  try {
    // The end of the file, whatever the header's next free block says (invariant 3).
    block = EndBlock();
    if (block + needed > INT32_MAX)
      throw EDbfError(FormatMessage(STRING_MEMO_TOO_LARGE, {FFileName, size}));
    WriteBlock(image, static_cast<int32_t>(imageSize), block * blockSize);
    if (!FWriteError) {
      SetNextFreeBlock(static_cast<int32_t>(block + needed));
      WriteHeader();
    }
  } catch (...) {
    if (shared) UnlockPage(0);
    throw;
  }
  if (shared) UnlockPage(0);
  if (FWriteError) {
    // A header that could not be written holds the old next free block; appends still go past
    // the end of the file (invariant 3), so the memo's blocks are never handed out twice.
    ResetError();
    throw EDbfWriteError(STRING_WRITE_ERROR);
  }
  blockNo = static_cast<int32_t>(block);
  AssertMemoInvariants();
}

// =============================================================================================
// dBase

int32_t TDbaseMemoFile::GetBlockLen() const {
  if (FDbfVersion == xBaseIII) return MEMO_HEADER_SIZE;
  return FHeaderSize >= MEMO_HEADER_SIZE ? LoadLE16(&FHeader[MEMO_HDR_DBASE_BLOCKLEN]) : 0;
}

int32_t TDbaseMemoFile::GetMemoSize() const {
  if (FBuffer.size() < MEMO_BLOCK_HEADER_SIZE ||
      std::memcmp(FBuffer.data(), DBASE_BLOCK_MARK, sizeof DBASE_BLOCK_MARK) != 0)
    return -1;
  const uint32_t total = LoadLE32(&FBuffer[4]);
  if (total < static_cast<uint32_t>(MEMO_BLOCK_HEADER_SIZE)) return 0;
  return static_cast<int32_t>(std::min<uint32_t>(total - MEMO_BLOCK_HEADER_SIZE, INT32_MAX));
}

int32_t TDbaseMemoFile::GetNextFreeBlock() const {
  return FHeaderSize >= 4 ? static_cast<int32_t>(LoadLE32(&FHeader[MEMO_HDR_NEXTFREE])) : 0;
}

void TDbaseMemoFile::SetNextFreeBlock(int32_t block) {
  if (FHeaderSize >= 4) StoreLE32(&FHeader[MEMO_HDR_NEXTFREE], static_cast<uint32_t>(block));
}

void TDbaseMemoFile::SetBlockLen(int32_t length) {
  // Level 3 files keep no block length: their blocks are always 512 bytes.
  if (FDbfVersion == xBaseIII || FHeaderSize < MEMO_HEADER_SIZE) return;
  StoreLE16(&FHeader[MEMO_HDR_DBASE_BLOCKLEN],
            static_cast<uint16_t>(std::clamp(length, 0, 0xFFFF)));
}

void TDbaseMemoFile::PutBlockHeader(uint8_t* block, int64_t size) const {
  if (FDbfVersion == xBaseIII) return;
  std::memcpy(block, DBASE_BLOCK_MARK, sizeof DBASE_BLOCK_MARK);
  StoreLE32(block + 4, static_cast<uint32_t>(size + MEMO_BLOCK_HEADER_SIZE));
}

// =============================================================================================
// FoxPro

int32_t TFoxProMemoFile::GetBlockLen() const {
  return FHeaderSize >= MEMO_HEADER_SIZE ? LoadBE16(&FHeader[MEMO_HDR_FOX_BLOCKLEN]) : 0;
}

int32_t TFoxProMemoFile::GetMemoSize() const {
  if (FBuffer.size() < MEMO_BLOCK_HEADER_SIZE) return 0;
  return static_cast<int32_t>(std::min<uint32_t>(LoadBE32(&FBuffer[4]), INT32_MAX));
}

int32_t TFoxProMemoFile::GetNextFreeBlock() const {
  return FHeaderSize >= 4 ? static_cast<int32_t>(LoadBE32(&FHeader[MEMO_HDR_NEXTFREE])) : 0;
}

void TFoxProMemoFile::SetNextFreeBlock(int32_t block) {
  if (FHeaderSize >= 4) StoreBE32(&FHeader[MEMO_HDR_NEXTFREE], static_cast<uint32_t>(block));
}

void TFoxProMemoFile::SetBlockLen(int32_t length) {
  if (FHeaderSize < MEMO_HEADER_SIZE) return;
  StoreBE16(&FHeader[MEMO_HDR_FOX_BLOCKLEN], static_cast<uint16_t>(std::clamp(length, 0, 0xFFFF)));
}

void TFoxProMemoFile::PutBlockHeader(uint8_t* block, int64_t size) const {
  StoreBE32(block, MEMO_FOX_TYPE_TEXT);
  StoreBE32(block + 4, static_cast<uint32_t>(size));
}

}  // namespace ledra
