// Memo files: reading the three layouts (dBase III terminators, dBase IV/VII and FoxPro block
// headers) from byte fixtures, the bytes we write, files that lie about their sizes, the null
// memo file, failed writes, and the memo file a table opens and creates.
#include "engine/table/ledra_memo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/table/ledra_dbffile.h"
#include "engine/table/ledra_str.h"
#include "framework/db.h"
#include "platform/bytes.h"
#include "tests/table/table_test_util.h"

namespace ledra {
namespace {

using namespace ledra::test;

// --- fixture builders ---------------------------------------------------------------------------

TBytes FoxHeader(uint32_t nextFree, uint16_t blockLen) {
  TBytes h(512, 0);
  StoreBE32(&h[0], nextFree);
  StoreBE16(&h[6], blockLen);
  return h;
}

TBytes DbaseHeader(uint32_t nextFree, uint16_t blockLen) {
  TBytes h(512, 0);
  StoreLE32(&h[0], nextFree);
  StoreLE16(&h[20], blockLen);
  return h;
}

// Puts bytes at offset, growing the file with pad bytes as needed.
void Put(TBytes& file, size_t offset, const TBytes& bytes, uint8_t pad = 0) {
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), pad);
  std::memcpy(file.data() + offset, bytes.data(), bytes.size());
}

TBytes Str(const std::string& s) { return TBytes(s.begin(), s.end()); }

// Overwrites bytes of a file in place, as another program changing it while it is open would.
void PutAt(const std::string& path, int64_t offset, const TBytes& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << path;
}

TBytes FoxMemo(const std::string& text, uint32_t length) {
  TBytes b(8);
  StoreBE32(&b[0], 1);
  StoreBE32(&b[4], length);
  b.insert(b.end(), text.begin(), text.end());
  return b;
}
TBytes FoxMemo(const std::string& text) {
  return FoxMemo(text, static_cast<uint32_t>(text.size()));
}

TBytes Dbase4Memo(const std::string& text, uint32_t total) {
  TBytes b = {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
  StoreLE32(&b[4], total);
  b.insert(b.end(), text.begin(), text.end());
  return b;
}
TBytes Dbase4Memo(const std::string& text) {
  return Dbase4Memo(text, static_cast<uint32_t>(text.size() + 8));
}

std::unique_ptr<TMemoFile> NewMemo(TXBaseVersion level) {
  if (level == xFoxPro) return std::make_unique<TFoxProMemoFile>(nullptr);
  return std::make_unique<TDbaseMemoFile>(nullptr);
}

std::unique_ptr<TMemoFile> OpenMemo(const std::string& path, TXBaseVersion level,
                                    TPagedFileMode mode = pfExclusiveOpen, int32_t newSize = 0) {
  auto m = NewMemo(level);
  m->SetFileName(path);
  m->SetMode(mode);
  m->SetDbfVersion(level);
  m->SetMemoRecordSize(newSize);
  m->Open();
  return m;
}

std::string Read(TMemoFile& m, int32_t block) {
  TBlobStream s;
  m.ReadMemo(block, s);
  EXPECT_EQ(s.Position(), 0);
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

int32_t Write(TMemoFile& m, int32_t block, int32_t readSize, const std::string& text) {
  TBlobStream s;
  s.WriteString(text);
  m.WriteMemo(block, readSize, s);
  return block;
}

std::string Slice(const TBytes& b, size_t from, size_t n) {
  return std::string(b.begin() + static_cast<ptrdiff_t>(from),
                     b.begin() + static_cast<ptrdiff_t>(from + n));
}

TTableBuilder MemoTable(uint8_t version) {
  TTableBuilder b(version);
  b.Field("NAME", 'C', 8).Field("NOTE", 'M', 10).Row({"Ann", "         1"});
  return b;
}

// --- reading -------------------------------------------------------------------------------------

struct TReadCase {
  const char* Name;
  int32_t Block;
  std::string Expected;
};

TEST(MemoRead, FoxProBlocksOfEveryKind) {
  // Block length 64: data starts at block 8. Blocks are padded with zeros, and the last memo of
  // the file is not padded at all, as some writers leave them.
  TBytes f = FoxHeader(21, 64);
  Put(f, 8 * 64, FoxMemo("hello"));
  Put(f, 9 * 64, FoxMemo(std::string(600, 'x')));  // 608 bytes: blocks 9..18
  Put(f, 19 * 64, FoxMemo(""));
  Put(f, 20 * 64, FoxMemo("tail"));  // the file ends right after the text
  TTempDir dir;
  WriteBytes(dir.File("t.fpt"), f);
  const TReadCase cases[] = {
      {"one block", 8, "hello"}, {"several blocks", 9, std::string(600, 'x')},
      {"empty", 19, ""},         {"unpadded last", 20, "tail"},
      {"block 0", 0, ""},        {"negative", -4, ""},
      {"past the end", 21, ""},  {"far past the end", INT32_MAX, ""},
  };
  // Shared reads go to the file; exclusive ones through the read-ahead, a block at a time.
  for (TPagedFileMode mode : {pfReadOnly, pfExclusiveOpen}) {
    auto m = OpenMemo(dir.File("t.fpt"), xFoxPro, mode);
    EXPECT_EQ(m->BlockSize(), 64);
    for (const TReadCase& c : cases) EXPECT_EQ(Read(*m, c.Block), c.Expected) << c.Name << mode;
  }
}

TEST(MemoRead, DbaseIVBlockHeadersAndUnmarkedBlocks) {
  TBytes f = DbaseHeader(6, 512);
  Put(f, 512, Dbase4Memo("hello"), ' ');
  Put(f, 1024, Dbase4Memo(std::string(600, 'y')), ' ');  // total 608: blocks 2 and 3
  Put(f, 2048, Dbase4Memo("", 3), ' ');                  // a total below 8 holds nothing
  Put(f, 2560, Str("plain\x1A\x1A"), ' ');               // no mark: read up to 1A 1A
  f.resize(3072, ' ');
  TTempDir dir;
  WriteBytes(dir.File("t.dbt"), f);
  const TReadCase cases[] = {
      {"one block", 1, "hello"},
      {"two blocks", 2, std::string(600, 'y')},
      {"total below 8", 4, ""},
      {"unmarked", 5, "plain"},
  };
  for (TPagedFileMode mode : {pfReadOnly, pfExclusiveOpen}) {
    auto m = OpenMemo(dir.File("t.dbt"), xBaseIV, mode);
    for (const TReadCase& c : cases) EXPECT_EQ(Read(*m, c.Block), c.Expected) << c.Name << mode;
  }
}

TEST(MemoRead, DbaseIIITerminators) {
  TBytes f = DbaseHeader(0, 0);
  Put(f, 512, Str("hello\x1A\x1A"));
  Put(f, 1024, Str(std::string(512, 'z')));  // exactly one block of text: the 1A 1A is in block 3
  Put(f, 1536, Str("\x1A\x1A"));
  Put(f, 2048,
      Str(std::string("a\x1A"
                      "b\x1A\x00",
                      5)));  // a lone 1A is text; 1A 00 ends it
  // The mark is the last byte of the first 4 KiB read and its partner the first of the next.
  Put(f, 2560, Str(std::string(4095, 'q') + "\x1A\x1A"));
  Put(f, 2560 + 9 * 512, Str("no terminator at all\x1A"));  // a lone 1A at the very end
  TTempDir dir;
  WriteBytes(dir.File("t.dbt"), f);
  const TReadCase cases[] = {
      {"1A 1A", 1, "hello"},
      {"exactly 512", 2, std::string(512, 'z')},
      {"1A 00", 4,
       "a\x1A"
       "b"},
      {"across reads", 5, std::string(4095, 'q')},
      {"up to the end of the file", 14, "no terminator at all"},
  };
  for (TPagedFileMode mode : {pfReadOnly, pfExclusiveOpen}) {
    auto m = OpenMemo(dir.File("t.dbt"), xBaseIII, mode);
    EXPECT_EQ(m->BlockSize(), 512);  // level 3 ignores the header's block length
    for (const TReadCase& c : cases) EXPECT_EQ(Read(*m, c.Block), c.Expected) << c.Name << mode;
  }
}

// The first read of a freshly opened file takes one block: a 1A as that block's last byte is a
// terminator only with what the next read brings.
TEST(MemoRead, TerminatorSplitAcrossReads) {
  TTempDir dir;
  for (const char next : {'\x1A', '\0', 'x'}) {
    TBytes f = DbaseHeader(0, 0);
    Put(f, 512, Str(std::string(511, 'q') + "\x1A"));
    Put(f, 1024, TBytes{static_cast<uint8_t>(next), 'y', 0x1A, 0x1A});
    WriteBytes(dir.File("t.dbt"), f);
    auto m = OpenMemo(dir.File("t.dbt"), xBaseIII, pfReadOnly);
    EXPECT_EQ(Read(*m, 1), next == 'x' ? std::string(511, 'q') + "\x1Axy" : std::string(511, 'q'))
        << int(next);
  }
}

// Lengths and terminators that promise more than the file holds are cut at its end: nothing is
// read past it, nothing larger than it is allocated, and no loop runs on.
TEST(MemoRead, LengthsBeyondTheFileAreBoundedByIt) {
  TTempDir dir;
  {
    TBytes f = FoxHeader(9, 512);
    Put(f, 512, FoxMemo("short", 0x7FFFFFFF));
    WriteBytes(dir.File("t.fpt"), f);
    auto m = OpenMemo(dir.File("t.fpt"), xFoxPro, pfReadOnly);
    EXPECT_EQ(Read(*m, 1), "short");
  }
  {
    TBytes f = DbaseHeader(9, 512);
    Put(f, 512, Dbase4Memo("short", 0xFFFFFFFF));
    WriteBytes(dir.File("t.dbt"), f);
    auto m = OpenMemo(dir.File("t.dbt"), xBaseVII, pfReadOnly);
    EXPECT_EQ(Read(*m, 1), "short");
  }
  {
    // 1 MiB without a terminator: the memo is the rest of the file.
    TBytes f = DbaseHeader(0, 0);
    f.resize(512 + (1 << 20), 'w');
    WriteBytes(dir.File("big.dbt"), f);
    auto m = OpenMemo(dir.File("big.dbt"), xBaseIII, pfReadOnly);
    EXPECT_EQ(Read(*m, 1).size(), size_t{1} << 20);
    EXPECT_EQ(Read(*m, 2048), std::string(512, 'w'));
  }
}

// A header holding block length 0 at level 4 or 7 gives a memo file without block size: every
// memo reads empty and storing one fails with the file's name, leaving the file as it was.
TEST(MemoRead, ZeroBlockLengthReadsEmptyAndRefusesWrites) {
  TTempDir dir;
  TBytes f = DbaseHeader(2, 0);
  Put(f, 512, Dbase4Memo("hello"), ' ');
  f.resize(1024, ' ');
  WriteBytes(dir.File("t.dbt"), f);
  auto m = OpenMemo(dir.File("t.dbt"), xBaseIV, pfExclusiveOpen);
  EXPECT_EQ(m->BlockSize(), 0);
  EXPECT_EQ(Read(*m, 1), "");
  try {
    Write(*m, 0, 0, "new text");
    FAIL() << "no error";
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.File("t.dbt")), std::string::npos) << e.what();
  }
  EXPECT_EQ(Write(*m, 7, 0, ""), 0);  // an empty memo needs no block
  m->Close();
  EXPECT_EQ(ReadBytes(dir.File("t.dbt")), f);
}

TEST(MemoRead, FoxProBlockLengthZeroBecomes512) {
  TTempDir dir;
  TBytes f = FoxHeader(2, 0);
  Put(f, 512, FoxMemo("hello"));
  WriteBytes(dir.File("ro.fpt"), f);
  WriteBytes(dir.File("rw.fpt"), f);
  auto ro = OpenMemo(dir.File("ro.fpt"), xFoxPro, pfReadOnly);
  EXPECT_EQ(Read(*ro, 1), "hello");
  ro->Close();
  EXPECT_EQ(ReadBytes(dir.File("ro.fpt")), f);  // a read-only open writes nothing
  auto rw = OpenMemo(dir.File("rw.fpt"), xFoxPro, pfReadWriteOpen);
  EXPECT_EQ(Read(*rw, 1), "hello");
  rw->Close();
  EXPECT_EQ(LoadBE16(&ReadBytes(dir.File("rw.fpt"))[6]), 512);
}

// --- writing -------------------------------------------------------------------------------------

TEST(MemoWrite, NewFoxProFileAndATenByteText) {
  TTempDir dir;
  auto m = OpenMemo(dir.File("n.fpt"), xFoxPro, pfExclusiveCreate, 512);
  EXPECT_EQ(m->GetBlockLen(), 512);
  EXPECT_EQ(m->GetNextFreeBlock(), 1);
  EXPECT_EQ(Write(*m, 0, 0, "0123456789"), 1);
  m->Close();
  const TBytes b = ReadBytes(dir.File("n.fpt"));
  ASSERT_EQ(b.size(), 1024u);
  EXPECT_EQ(LoadBE32(&b[0]), 2u);
  EXPECT_EQ(LoadBE16(&b[6]), 512);
  EXPECT_EQ(LoadBE32(&b[512]), 1u);
  EXPECT_EQ(LoadBE32(&b[516]), 10u);
  EXPECT_EQ(Slice(b, 520, 10), "0123456789");
  EXPECT_EQ(Slice(b, 530, 494), std::string(494, ' '));
}

TEST(MemoWrite, DbaseIVSixHundredBytesTakeTwoBlocks) {
  TTempDir dir;
  auto m = OpenMemo(dir.File("n.dbt"), xBaseIV, pfExclusiveCreate, 512);
  EXPECT_EQ(Write(*m, 0, 0, std::string(600, 'a')), 1);
  m->Close();
  const TBytes b = ReadBytes(dir.File("n.dbt"));
  ASSERT_EQ(b.size(), 512u * 3);
  EXPECT_EQ(LoadLE32(&b[0]), 3u);
  EXPECT_EQ(LoadLE16(&b[20]), 512);
  EXPECT_EQ(Slice(b, 512, 4), std::string("\xFF\xFF\x08\x00", 4));
  EXPECT_EQ(LoadLE32(&b[516]), 608u);
  EXPECT_EQ(Slice(b, 520, 600), std::string(600, 'a'));
  EXPECT_EQ(Slice(b, 1120, 416), std::string(416, ' '));
}

TEST(MemoWrite, DbaseIIIExactly512BytesSpillTheTerminatorIntoASecondBlock) {
  TTempDir dir;
  auto m = OpenMemo(dir.File("n.dbt"), xBaseIII, pfExclusiveCreate, 512);
  EXPECT_EQ(Write(*m, 0, 0, std::string(512, 'b')), 1);
  m->Close();
  const TBytes b = ReadBytes(dir.File("n.dbt"));
  ASSERT_EQ(b.size(), 512u * 3);
  EXPECT_EQ(LoadLE32(&b[0]), 3u);
  EXPECT_EQ(b[16], 3);  // the level 3 version byte
  EXPECT_EQ(Slice(b, 512, 512), std::string(512, 'b'));
  EXPECT_EQ(Slice(b, 1024, 2), "\x1A\x1A");
  EXPECT_EQ(Slice(b, 1026, 510), std::string(510, ' '));
  auto r = OpenMemo(dir.File("n.dbt"), xBaseIII, pfReadOnly);
  EXPECT_EQ(Read(*r, 1), std::string(512, 'b'));
}

// A memo that still fits its blocks is rewritten where it is; one that grows goes to the end.
TEST(MemoWrite, RewriteInPlaceOrAppend) {
  for (TXBaseVersion level : {xBaseIII, xBaseIV, xFoxPro}) {
    TTempDir dir;
    auto m = OpenMemo(dir.File("n.dbt"), level, pfExclusiveCreate, 512);
    const int32_t first = Write(*m, 0, 0, std::string(700, 'l'));  // blocks 1 and 2
    const int32_t second = Write(*m, 0, 0, "next");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 3);
    EXPECT_EQ(Write(*m, first, 700, "short"), first) << int(level);
    EXPECT_EQ(Read(*m, first), "short");
    EXPECT_EQ(Read(*m, second), "next");
    const int32_t moved = Write(*m, first, 700, std::string(1500, 'g'));
    EXPECT_EQ(moved, 4) << int(level);
    EXPECT_EQ(Read(*m, moved), std::string(1500, 'g'));
    EXPECT_EQ(Read(*m, second), "next");
    EXPECT_EQ(m->GetNextFreeBlock(), 7);
    // A field without a memo (block 0) always gets a new block.
    EXPECT_EQ(Write(*m, 0, 0, "z"), 7);
  }
}

TEST(MemoWrite, EmptyMemoTouchesNothing) {
  TTempDir dir;
  auto m = OpenMemo(dir.File("n.fpt"), xFoxPro, pfExclusiveCreate, 512);
  Write(*m, 0, 0, "keep");
  m->Close();
  const TBytes before = ReadBytes(dir.File("n.fpt"));
  m = OpenMemo(dir.File("n.fpt"), xFoxPro, pfReadWriteOpen);
  EXPECT_EQ(Write(*m, 1, 4, ""), 0);
  m->Close();
  EXPECT_EQ(ReadBytes(dir.File("n.fpt")), before);
}

// A header whose next free block lags behind the file (a writer that died before writing it, or
// a damaged header) must not let an append overwrite memos in use; nor may blocks that do not
// divide 512 let the first memo overlap the header.
TEST(MemoWrite, AppendsNeverOverwriteWhatTheFileHolds) {
  TTempDir dir;
  TBytes f = FoxHeader(1, 512);  // says block 1, but blocks 1 and 2 hold a memo
  Put(f, 512, FoxMemo(std::string(700, 'k')), ' ');
  f.resize(1536, ' ');
  WriteBytes(dir.File("s.fpt"), f);
  auto m = OpenMemo(dir.File("s.fpt"), xFoxPro, pfReadWriteOpen);
  EXPECT_EQ(Write(*m, 0, 0, "new"), 3);
  EXPECT_EQ(Read(*m, 1), std::string(700, 'k'));
  EXPECT_EQ(m->GetNextFreeBlock(), 4);
  m->Close();

  auto odd = OpenMemo(dir.File("odd.fpt"), xFoxPro, pfExclusiveCreate, 100);
  EXPECT_EQ(odd->GetNextFreeBlock(), 6);  // 512 / 100 rounded up: block 5 would start at 500
  EXPECT_EQ(Write(*odd, 0, 0, "first"), 6);
  odd->Close();
  odd = OpenMemo(dir.File("odd.fpt"), xFoxPro, pfReadOnly);
  EXPECT_EQ(Read(*odd, 6), "first");
  EXPECT_EQ(odd->GetBlockLen(), 100);
}

// The header's next free block is believed neither behind the end of the file (appends would
// overwrite memos in use) nor beyond it (a damaged header would leave a hole of gigabytes): a
// new memo goes right after the last block. Shared openers re-read the header before each append,
// so here another program changes it after the open.
TEST(MemoWrite, AppendsGoToTheEndOfTheFileWhateverTheHeaderSays) {
  struct TCase {
    TXBaseVersion Level;
    uint16_t BlockLen;
    uint32_t Next;
  };
  const TCase cases[] = {
      {xBaseIV, 512, 1},          {xBaseIV, 512, 0},   {xBaseIV, 512, 0xC8000000},
      {xBaseIV, 512, 0xFFFFFFFF}, {xFoxPro, 32768, 1}, {xFoxPro, 32768, 0x10000000},
      {xFoxPro, 64, 0x7FFFFFFF},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Level) << " " << c.BlockLen << " " << c.Next);
    const bool fox = c.Level == xFoxPro;
    const int64_t b = c.BlockLen;
    const int64_t first = (512 + b - 1) / b;
    const int64_t end = first + (8 + 700 + b - 1) / b;  // the block after the memo in use
    TBytes f = fox ? FoxHeader(static_cast<uint32_t>(end), c.BlockLen)
                   : DbaseHeader(static_cast<uint32_t>(end), c.BlockLen);
    Put(f, static_cast<size_t>(first * b),
        fox ? FoxMemo(std::string(700, 'k')) : Dbase4Memo(std::string(700, 'k')));
    f.resize(static_cast<size_t>(end * b), ' ');
    TTempDir dir;
    const std::string path = dir.File(fox ? "t.fpt" : "t.dbt");
    WriteBytes(path, f);
    auto m = OpenMemo(path, c.Level, pfReadWriteOpen);
    TBytes next(4);
    if (fox)
      StoreBE32(next.data(), c.Next);
    else
      StoreLE32(next.data(), c.Next);
    PutAt(path, 0, next);
    EXPECT_EQ(Write(*m, 0, 0, "new"), end);
    EXPECT_EQ(static_cast<uint32_t>(m->GetNextFreeBlock()), end + 1);
    EXPECT_EQ(Read(*m, static_cast<int32_t>(first)), std::string(700, 'k'));
    m->Close();
    const TBytes after = ReadBytes(path);
    EXPECT_EQ(static_cast<int64_t>(after.size()), (end + 1) * b);
    EXPECT_EQ(fox ? LoadBE32(&after[0]) : LoadLE32(&after[0]), end + 1);
  }
}

// A writer that dies in exclusive mode never writes its header; a damaged one may point anywhere.
// Opening the memo file to write puts the next free block at the end of the file, so programs
// that trust it append safely; opening it to read changes nothing.
TEST(MemoOpen, WritableOpenCorrectsTheNextFreeBlock) {
  for (const uint32_t stored : {1u, 3u, 0x40000000u}) {
    TBytes f = FoxHeader(stored, 512);
    Put(f, 512, FoxMemo(std::string(700, 'k')), ' ');
    f.resize(1536 + 100, ' ');  // a last memo left unpadded takes its whole block
    for (TPagedFileMode mode : {pfExclusiveOpen, pfReadWriteOpen, pfReadOnly, pfNone}) {
      SCOPED_TRACE(testing::Message() << stored << " mode " << int(mode));
      TTempDir dir;
      WriteBytes(dir.File("t.fpt"), f);
      auto m = OpenMemo(dir.File("t.fpt"), xFoxPro, mode);
      m->Close();
      const TBytes after = ReadBytes(dir.File("t.fpt"));
      if (IsReadOnlyMode(mode)) {
        EXPECT_EQ(after, f);
      } else {
        EXPECT_EQ(LoadBE32(&after[0]), 4u);
        EXPECT_EQ(Slice(after, 4, after.size() - 4), Slice(f, 4, f.size() - 4));
      }
    }
  }
  // The table's read-write open does it for the table's memo file.
  TTempDir dir;
  WriteBytes(dir.File("t.dbf"), MemoTable(0x8B).Build());
  TBytes memo = DbaseHeader(1, 512);
  Put(memo, 512, Dbase4Memo("hello"), ' ');
  memo.resize(1024 * 3, ' ');
  WriteBytes(dir.File("t.dbt"), memo);
  OpenTableFile(dir.File("t.dbf"), pfExclusiveOpen)->Close();
  EXPECT_EQ(LoadLE32(&ReadBytes(dir.File("t.dbt"))[0]), 6u);
}

// No memo is longer than MAX_MEMO_SIZE: a longer one (a sparse file of zeros without terminator,
// a stored length the file seems to hold) is reported with its block and file, and nothing is
// allocated for it; one that long is not written either.
TEST(MemoRead, LongerThanTheLongestMemoIsReportedNotAllocated) {
  TTempDir dir;
  const auto huge = static_cast<int64_t>(MAX_MEMO_SIZE) + (1 << 20);
  TBytes fox = FoxHeader(2, 512);
  Put(fox, 512, FoxMemo("", 0x7FFFFFF0));
  Put(fox, 1024, FoxMemo("", static_cast<uint32_t>(MAX_MEMO_SIZE)));
  WriteBytes(dir.File("t.fpt"), fox);
  ASSERT_EQ(truncate(dir.File("t.fpt").c_str(), huge), 0);
  WriteBytes(dir.File("t.dbt"), DbaseHeader(0, 0));
  ASSERT_EQ(truncate(dir.File("t.dbt").c_str(), huge), 0);
  struct TCase {
    std::string Path;
    TXBaseVersion Level;
    int32_t Block;
  };
  for (const TCase& c :
       {TCase{dir.File("t.fpt"), xFoxPro, 1}, TCase{dir.File("t.dbt"), xBaseIII, 1},
        TCase{dir.File("t.dbt"), xBaseIII, 3}}) {
    for (TPagedFileMode mode : {pfReadOnly, pfExclusiveOpen}) {
      SCOPED_TRACE(testing::Message() << c.Path << " block " << c.Block << " mode " << int(mode));
      auto m = OpenMemo(c.Path, c.Level, mode);
      TBlobStream s;
      s.WriteString("old");
      try {
        m->ReadMemo(c.Block, s);
        ADD_FAILURE() << "read " << s.Size() << " bytes";
      } catch (const EDbfError& e) {
        EXPECT_EQ(std::string(e.what()),
                  FormatMessage(STRING_MEMO_TOO_LONG, {c.Block, c.Path, MAX_MEMO_SIZE}));
      }
    }
  }
  // Exactly the longest memo reads whole.
  auto m = OpenMemo(dir.File("t.fpt"), xFoxPro, pfReadOnly);
  TBlobStream s;
  m->ReadMemo(2, s);
  EXPECT_EQ(s.Size(), MAX_MEMO_SIZE);

  auto w = OpenMemo(dir.File("n.fpt"), xFoxPro, pfExclusiveCreate, 512);
  EXPECT_THROW(Write(*w, 0, 0, std::string(static_cast<size_t>(MAX_MEMO_SIZE) + 1, 'x')),
               EDbfError);
  w->Close();
  EXPECT_EQ(ReadBytes(dir.File("n.fpt")).size(), 512u);
}

// A memory stream whose writes stop at a size limit, as a full disk would stop them.
class TLimitedStream final : public TStream {
 public:
  explicit TLimitedStream(const TBytes& bytes)
      : FInner(std::make_shared<std::vector<uint8_t>>(bytes)) {}
  size_t ReadAt(int64_t pos, void* buf, size_t n) override { return FInner.ReadAt(pos, buf, n); }
  size_t WriteAt(int64_t pos, const void* buf, size_t n) override {
    if (pos + static_cast<int64_t>(n) <= Limit) return FInner.WriteAt(pos, buf, n);
    const size_t room = pos < Limit ? static_cast<size_t>(Limit - pos) : 0;
    return room > 0 ? FInner.WriteAt(pos, buf, room) : 0;
  }
  int64_t GetSize() override { return FInner.GetSize(); }
  bool SetSize(int64_t size) override { return FInner.SetSize(size); }
  int LastWriteErrno() const override { return EFBIG; }
  bool TryLock(uint64_t, uint64_t) override { return true; }
  void Unlock(uint64_t, uint64_t) override {}
  const std::string& Path() const override { return FInner.Path(); }
  TBytes Bytes() const { return *FInner.Data(); }
  int64_t Limit = INT64_MAX;

 private:
  TMemoryStream FInner;
};

TEST(MemoWrite, FailedWriteRaisesAndKeepsTheHeader) {
  TBytes f = DbaseHeader(2, 512);
  Put(f, 512, Dbase4Memo("old"), ' ');
  f.resize(1024, ' ');
  auto stream = std::make_shared<TLimitedStream>(f);
  stream->Limit = 1024 + 100;  // room for part of the next block only
  TDbaseMemoFile m(nullptr);
  m.SetStream(stream);
  m.SetMode(pfMemoryOpen);
  m.SetDbfVersion(xBaseIV);
  m.Open();
  EXPECT_THROW(Write(m, 0, 0, std::string(300, 'n')), EDbfWriteError);
  EXPECT_EQ(m.GetNextFreeBlock(), 2);
  EXPECT_FALSE(m.WriteError());
  // In place, within the room there is, works.
  EXPECT_EQ(Write(m, 1, 3, "new"), 1);
  EXPECT_EQ(Read(m, 1), "new");
  m.Close();
  EXPECT_EQ(LoadLE32(&stream->Bytes()[0]), 2u);
}

// --- the table's memo file -----------------------------------------------------------------------

TEST(TableMemo, OpensTheMemoFileBesideTheTable) {
  TTempDir dir;
  WriteBytes(dir.File("t.dbf"), MemoTable(0x83).Build());
  TBytes memo = DbaseHeader(2, 0);
  Put(memo, 512, Str("hello\x1A\x1A"), ' ');
  memo.resize(1024, ' ');
  WriteBytes(dir.File("t.dbt"), memo);
  auto t = OpenTableFile(dir.File("t.dbf"), pfReadOnly);
  ASSERT_NE(t->MemoFile(), nullptr);
  EXPECT_NE(dynamic_cast<TDbaseMemoFile*>(t->MemoFile()), nullptr);
  EXPECT_EQ(Read(*t->MemoFile(), 1), "hello");
  t->Close();
  EXPECT_EQ(t->MemoFile(), nullptr);
}

// The version byte alone says which dBase memo file a table has: 0x8B the dBase IV one, with
// block headers and the block length in its header, also when the language byte is 0 and the
// table opens at level 3; 0x83 (and FoxBASE+'s 0xFB) dBase III's, also when a language byte
// makes the table open at level 4.
TEST(TableMemo, VersionByteDecidesTheDbaseLayout) {
  struct TCase {
    uint8_t Version;
    uint8_t LangId;
    bool BlockHeaders;
  } cases[] = {
      {0x83, 0x26, false}, {0x83, 0, false}, {0x8B, 0x26, true}, {0x8B, 0, true}, {0xFB, 0x26, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.Version) * 1000 + c.LangId);
    TTempDir dir;
    // dBase IV memo files may have blocks of any size: this one's are 64 bytes, so its first
    // memo, right after the 512-byte header, is in block 8.
    const int32_t block = c.BlockHeaders ? 64 : 512;
    const int32_t first = 512 / block;
    TBytes memo = DbaseHeader(static_cast<uint32_t>(first + 1), c.BlockHeaders ? 64 : 0);
    Put(memo, 512, c.BlockHeaders ? Dbase4Memo("hello") : Str("hello\x1A\x1A"), ' ');
    memo.resize(static_cast<size_t>(512 + block), ' ');
    WriteBytes(dir.File("t.dbt"), memo);
    WriteBytes(dir.File("t.dbf"), MemoTable(c.Version).LangId(c.LangId).Build());
    auto t = OpenTableFile(dir.File("t.dbf"), pfExclusiveOpen);
    ASSERT_EQ(t->DbfVersion(), c.LangId != 0 ? xBaseIV : xBaseIII);
    EXPECT_EQ(Read(*t->MemoFile(), first), "hello");
    EXPECT_EQ(Write(*t->MemoFile(), 0, 0, "text"), first + 1);
    t->Close();
    const TBytes written = ReadBytes(dir.File("t.dbt"));
    const size_t at = static_cast<size_t>(512 + block);
    if (c.BlockHeaders)
      EXPECT_EQ(Slice(written, at, 12), std::string("\xFF\xFF\x08\x00\x0C\0\0\0text", 12));
    else
      EXPECT_EQ(Slice(written, at, 6), "text\x1A\x1A");
  }
}

// Files copied from DOS keep their upper-case names: TAB.DBF with TAB.DBT.
TEST(TableMemo, FindsTheMemoFileInTheOtherCase) {
  TTempDir dir;
  WriteBytes(dir.File("TAB.DBF"), MemoTable(0x83).Build());
  TBytes memo = DbaseHeader(2, 0);
  Put(memo, 512, Str("upper\x1A\x1A"), ' ');
  WriteBytes(dir.File("TAB.DBT"), memo);
  auto t = OpenTableFile(dir.File("TAB.DBF"), pfReadOnly);
  EXPECT_EQ(t->MemoFileName(), dir.File("TAB.DBT"));
  EXPECT_EQ(Read(*t->MemoFile(), 1), "upper");
  t->Close();
  std::filesystem::rename(dir.File("TAB.DBT"), dir.File("TAB.dbt"));
  t = OpenTableFile(dir.File("TAB.DBF"), pfReadOnly);
  EXPECT_EQ(t->MemoFileName(), dir.File("TAB.dbt"));
  EXPECT_EQ(Read(*t->MemoFile(), 1), "upper");
}

TEST(TableMemo, MissingMemoFileReadsEmptyAndRefusesWrites) {
  TTempDir dir;
  WriteBytes(dir.File("t.dbf"), MemoTable(0xF5).Build());
  auto t = OpenTableFile(dir.File("t.dbf"), pfExclusiveOpen);
  TMemoFile* memo = t->MemoFile();
  ASSERT_NE(dynamic_cast<TNullMemoFile*>(memo), nullptr);
  EXPECT_EQ(Read(*memo, 1), "");
  try {
    Write(*memo, 0, 0, "text");
    FAIL() << "no error";
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.File("t.fpt")), std::string::npos) << e.what();
  }
  EXPECT_TRUE(memo->LockPage(0, false));
  t->Close();
  EXPECT_FALSE(std::filesystem::exists(dir.File("t.fpt")));
}

// A new table with a memo field gets its memo file (block size 512) and the version byte says so.
TEST(TableMemo, CreatingATableCreatesItsMemoFile) {
  struct TCase {
    TXBaseVersion Level;
    const char* Ext;
    uint8_t Version;
  };
  for (const TCase& c : {TCase{xBaseIII, ".dbt", 0x83}, TCase{xBaseIV, ".dbt", 0x8B},
                         TCase{xBaseVII, ".dbt", 0x8C}, TCase{xFoxPro, ".fpt", 0x30}}) {
    TTempDir dir;
    VOvoFile t;
    t.SetFileName(dir.File("new.dbf"));
    t.SetMode(pfExclusiveCreate);
    t.SetDbfVersion(c.Level);
    t.Open();
    VOvoFieldDefs defs(nullptr);
    defs.SetDbfVersion(c.Level);
    defs.AddFieldDef().AssignDb("NAME", ftString, 10, 0, false);
    defs.AddFieldDef().AssignDb("NOTE", ftMemo, 0, 0, false);
    t.FinishCreate(defs, 512);
    ASSERT_NE(t.MemoFile(), nullptr);
    EXPECT_EQ(t.MemoFile()->BlockSize(), 512);
    t.Close();
    const TBytes dbf = ReadBytes(dir.File("new.dbf"));
    EXPECT_EQ(dbf[0], c.Version) << c.Ext;
    const TBytes memo = ReadBytes(dir.File(std::string("new") + c.Ext));
    ASSERT_EQ(memo.size(), 512u);
    if (c.Level == xFoxPro) {
      EXPECT_EQ(LoadBE32(&memo[0]), 1u);
      EXPECT_EQ(LoadBE16(&memo[6]), 512);
    } else {
      EXPECT_EQ(LoadLE32(&memo[0]), 1u);
      EXPECT_EQ(LoadLE16(&memo[20]), c.Level == xBaseIII ? 0 : 512);
      EXPECT_EQ(memo[16], c.Level == xBaseIII ? 3 : 0);
    }
  }
}

}  // namespace
}  // namespace ledra
