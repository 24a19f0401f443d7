// Memo files: the .dbt (dBase) and .fpt (FoxPro) file beside a table, holding the contents of its
// M, B and G fields. The record keeps only the number of the memo's first block; the bytes live
// here, in consecutive blocks of the memo file.
//
// Header (the first 512 bytes; the file's block 0 when blocks are 512 bytes):
//   offset  size  dBase (.dbt)                           FoxPro (.fpt)
//   0       4     next free block, little-endian         next free block, big-endian
//   6       2     -                                      block length, big-endian
//   16      1     version: 3 at level 3                  -
//   20      2     block length, little-endian (levels    -
//                 4 and 7; level 3 always uses 512)
// Other header bytes are zero in a new file. Block n starts at byte n × block length.
//
// A memo value starts at the beginning of its first block and runs over consecutive blocks; the
// rest of its last block is blanks (0x20) when we write it:
//   level 3          the text, then 0x1A 0x1A
//   levels 4 and 7   FF FF 08 00, little-endian 32-bit total (text length + 8), the text
//   FoxPro           big-endian 32-bit type (1 when we write), big-endian 32-bit length, the text
// A dBase memo without the FF FF 08 00 mark is read the level 3 way at every level: it ends at the
// first 0x1A followed by 0x1A, by a zero byte or by the end of the file.
// The table's version byte picks the layout written at level 4: with bit 3 (0x8B) the block
// headers, without it (0x83, a dBase III table that carries a language byte) the level 3 layout.
//
// States: closed --Open--> open --Close--> closed; the null memo file is always closed.
//
// Invariants:
//   1. Everything read from the file is bounded by the file: a block number past the end reads as
//      an empty memo, a stored length is cut to the bytes the file holds after the block header,
//      and a level 3 memo without its terminator ends at the end of the file. Every loop advances
//      through the file.
//   2. No memo is longer than MAX_MEMO_SIZE (64 MiB): a longer one is refused when written and
//      reported when read (EDbfError naming the block and the file), and a read never allocates
//      more than the memo it returns, so a file that is huge, sparse or without terminators
//      cannot exhaust memory. A level 3 memo is scanned for its end before anything is allocated.
//   3. A new memo is appended at the end of the file: the first block past the header and past
//      the file's last byte. The header's next free block is not believed where it disagrees: one
//      behind the end (a writer that died before writing it) would let an append overwrite memos
//      in use, one beyond it (a damaged header) would leave a huge hole. A writable open sets it
//      to that block when it differs, so other programs that trust it do no harm either.
//   4. In the shared modes an append holds the header lock (a real byte-range lock on block 0)
//      from re-reading the header until the advanced header is written, so two processes never
//      hand out the same block. Rewriting a memo in place takes no lock: the record lock of the
//      edit covers it.
//   5. A memo file with no block size (the null memo file of a missing memo file, or a header
//      whose block length is 0) reads every memo as empty and refuses to store a non-empty one
//      with EDbfError naming the memo file; nothing is written then.
//   6. A write that fails leaves the header's next free block unchanged and raises
//      EDbfWriteError, so a record is never posted pointing at a memo that was not stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/table/ledra_common.h"
#include "engine/table/ledra_pgfile.h"

namespace ledra {

class VOvoFile;
class TBlobStream;

// Size of the memo file header, and of every block of a level 3 memo file.
inline constexpr int32_t MEMO_HEADER_SIZE = 512;
// Header offsets.
inline constexpr int MEMO_HDR_NEXTFREE = 0;
inline constexpr int MEMO_HDR_FOX_BLOCKLEN = 6;
inline constexpr int MEMO_HDR_DBASE_VERSION = 16;
inline constexpr int MEMO_HDR_DBASE_BLOCKLEN = 20;
// Block header of levels 4, 7 and FoxPro: 8 bytes before the text.
inline constexpr int32_t MEMO_BLOCK_HEADER_SIZE = 8;
inline constexpr uint8_t MEMO_TERMINATOR = 0x1A;
// FoxPro block type written for every memo (text; binary fields are written the same way).
inline constexpr uint32_t MEMO_FOX_TYPE_TEXT = 1;
// The longest memo read or written (invariant 2): far beyond any text a field is given, and a
// bound on what one read may allocate.
inline constexpr int32_t MAX_MEMO_SIZE = 64 << 20;

class TMemoFile : public TPagedFile {
 public:
  // A closed memo file owned by the table file dbfFile.
  explicit TMemoFile(VOvoFile* dbfFile);
  ~TMemoFile() override;

  // Before Open the owner sets the file name, the table's mode, auto-create off, the block size
  // for a new file (0 when opening an existing one) and the table level.
  void SetMemoRecordSize(int32_t size) { FMemoRecordSize = size; }
  int32_t MemoRecordSize() const { return FMemoRecordSize; }
  void SetDbfVersion(TXBaseVersion version) { FDbfVersion = version; }
  TXBaseVersion DbfVersion() const { return FDbfVersion; }
  VOvoFile* DbfFile() const { return FDbfFile; }
  bool Opened() const { return FOpened; }
  // The block size in use: the header's block length (512 at level 3); 0 when there is none.
  int32_t BlockSize() const { return FRecordSize; }

  // Opens (or, in a creating mode, creates) the file and reads its header; a new file gets its
  // next free block and block length written, and a writable open of an existing file corrects
  // the next free block to the end of the file (invariant 3; in the shared modes under the header
  // lock). Nothing when already open. OS failures propagate
  // (std::system_error, or Exception for a missing file) and leave the file closed.
  virtual void Open();
  // Writes a pending header and closes the file. Nothing when closed.
  virtual void Close();

  // Replaces the contents of dest with the memo that starts at blockNo (position 0 afterwards).
  // blockNo <= 0, a block past the end of the file and a file without block size give an empty
  // stream. Never reads or allocates beyond the file (invariant 1); a memo longer than
  // MAX_MEMO_SIZE raises EDbfError, with nothing allocated for it (invariant 2). OS read failures
  // propagate.
  void ReadMemo(int32_t blockNo, TBlobStream& dest);
  // Stores the whole contents of src as the memo of a field whose current block number is blockNo
  // and whose current contents, as read from this file, are readSize bytes long. blockNo receives
  // the block number to store in the field: 0 for an empty src (nothing is written), the old
  // number when the memo was rewritten in place (it fits its old blocks), else the new number of
  // the memo appended at the end. Raises EDbfError (nothing written) when the file has no block
  // size, the memo is longer than MAX_MEMO_SIZE or cannot be numbered, EDbfWriteError when a
  // write failed (invariant 6), and
  // the lock failure of the header lock. src is not changed.
  void WriteMemo(int32_t& blockNo, int32_t readSize, const TBlobStream& src);

  // The header fields and the block header of the memo last read (in FBuffer).
  virtual int32_t GetBlockLen() const = 0;
  // The text length the block header in FBuffer gives, or -1 when the block has none.
  virtual int32_t GetMemoSize() const = 0;
  virtual int32_t GetNextFreeBlock() const = 0;
  virtual void SetNextFreeBlock(int32_t block) = 0;
  virtual void SetBlockLen(int32_t length) = 0;

 protected:
  // Fills FBuffer's first bytes with the block header of a memo of size text bytes.
  virtual void PutBlockHeader(uint8_t* block, int64_t size) const = 0;
  // Bytes before and after the text of a stored memo (8/0, or 0/2 at level 3).
  int32_t BlockHeaderSize() const;
  int32_t TailSize() const;
  // The size of the file now: asked again in the shared modes, trusted otherwise.
  int64_t CurrentFileSize();
  // The block a new memo goes to: the first past the header and past the end of the file
  // (invariant 3). Precondition: a block size.
  int64_t EndBlock();
  // Debug builds check the open file's buffers and sizes; release builds do nothing.
  void AssertMemoInvariants() const;

  VOvoFile* FDbfFile;
  TXBaseVersion FDbfVersion = xBaseIV;
  int32_t FMemoRecordSize = 0;
  bool FOpened = false;
  // The first bytes of the memo last read (FChunk bytes, a whole number of blocks, plus two), zero
  // past what the file held.
  std::vector<uint8_t> FBuffer;
  int32_t FChunk = 0;
  // Bytes the next memo's first read takes: the blocks the memo before needed.
  int32_t FFirstRead = 0;

 private:
  // Sets the header's next free block to EndBlock when it says otherwise (Open, writable modes).
  void CorrectNextFreeBlock();
  // The rest of a memo without block header whose first got bytes (of requested) are in FBuffer.
  void ReadTerminated(int64_t start, int32_t got, int32_t requested, TBlobStream& dest);
  // Reads size bytes at position (fewer at the end of the file): in the exclusive modes a block at
  // a time through the paged file's read-ahead (nobody else writes the file), else in one read.
  int32_t ReadSpan(int64_t position, uint8_t* buffer, int32_t size);
  // One block, for ReadSpan.
  std::vector<uint8_t> FBlockBuffer;
  // The image of a memo as written: block header, text, terminator, blanks to the block's end.
  std::vector<uint8_t> FWriteBuffer;
};

// .dbt of dBase III, IV and VII.
class TDbaseMemoFile : public TMemoFile {
 public:
  using TMemoFile::TMemoFile;
  int32_t GetBlockLen() const override;
  int32_t GetMemoSize() const override;
  int32_t GetNextFreeBlock() const override;
  void SetNextFreeBlock(int32_t block) override;
  void SetBlockLen(int32_t length) override;

 protected:
  void PutBlockHeader(uint8_t* block, int64_t size) const override;
};

// .fpt of FoxPro and Visual FoxPro: big-endian numbers.
class TFoxProMemoFile : public TMemoFile {
 public:
  using TMemoFile::TMemoFile;
  int32_t GetBlockLen() const override;
  int32_t GetMemoSize() const override;
  int32_t GetNextFreeBlock() const override;
  void SetNextFreeBlock(int32_t block) override;
  void SetBlockLen(int32_t length) override;

 protected:
  void PutBlockHeader(uint8_t* block, int64_t size) const override;
};

// Stands in for a memo file that does not exist: never opens a file, reads every memo as empty,
// has no block size (so storing a non-empty memo raises, invariant 5) and its locks always hold.
class TNullMemoFile : public TMemoFile {
 public:
  using TMemoFile::TMemoFile;
  void Open() override {}
  void Close() override {}
  void SetHeaderOffset(int64_t) override {}
  void SetHeaderSize(int32_t) override {}
  void SetRecordSize(int32_t) override {}
  int32_t ReadRecord(int64_t, void*) override { return 0; }
  void WriteRecord(int64_t, const void*) override {}
  int32_t GetBlockLen() const override { return 0; }
  int32_t GetMemoSize() const override { return 0; }
  int32_t GetNextFreeBlock() const override { return 0; }
  void SetNextFreeBlock(int32_t) override {}
  void SetBlockLen(int32_t) override {}

 protected:
  void PutBlockHeader(uint8_t*, int64_t) const override {}
};

}  // namespace ledra
