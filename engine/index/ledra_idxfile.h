// Index files: the dBase multiple-index file (MDX, up to 47 tags) and the single-index file (NDX),
// each index a B-tree of fixed-size pages kept current as the table's records change.
//
// Addressing: block n starts at byte n x 512; block 0 starts the file. An MDX page spans two
// blocks (1024 bytes), an NDX page one (512 bytes). Block numbers below the header (MDX 4, NDX 1)
// never name a tree page; 0 means "no page".
//
// MDX file header (blocks 0-3, 2048 bytes):
//   off size field          off size field
//   0   1    version (2; 3 = dBase VII)   28  2  tags used
//   1   3    creation date (yy-1900 m d)  31  1  language driver id of the table
//   4   16   table base name              32  4  next free block (starts at 4)
//   20  2    blocks per page (2)          44  3  date of the last update
//   22  2    page size (1024)             529 1  tag flag (1)
//   24  1    production flag (1)          26  1  tag-entry size (32)
//   25  1    tag slots (48)
// Tag table: entry i at TagOffset + i x TagSize, TagOffset = 512 + TagSize. dBase IV entry:
//   header block 0/4, name 4/11 (zero-terminated), key format 15/1, forward 16, 17, backward 18,
//   reserved 19 (2), key type 20 ("C"/"N"). dBase VII entry: name 4/33, the rest moved by 22 (43
//   bytes in all). New dBase VII files use TagSize 43 (table at 555) so the entries do not
//   overlap; the header then holds 34 of them. Existing files are read with the TagSize they
//   declare, and only the entries that lie wholly inside the header count (MdxTagCapacity).
// Index header (an MDX tag's header page, block 0 of an NDX file):
//   0/4 root block · 4/4 page count (NDX: next free block) · 8/1 key format (0x08 descending,
//   0x10 character, 0x20 distinct, 0x40 unique) · 9/1 key type · 10/2 (NDX 0x5800) · 12/2 key
//   length · 14/2 keys per page · 16/2 NDX numeric flag · 18/2 entry length · 20/2 version (2) ·
//   23/1 unique (0, 1, 33) · 24/220 key expression, zero-terminated · 246/1 key exists (1).
// Pages:
//   MDX: count 0/4 (low 16 bits), 4/4 unused, entries from 8: child-or-record 0/4, key 4/KeyLen.
//        Inner when count < NumKeys and entry[count] has a child number (the trailing pointer).
//   NDX: count 0/4, entries from 4: child 0/4, record 4/4, key 8/KeyLen. Inner when entry 0 has
//        a child. Some writers keep a full inner page's trailing pointer in the last four bytes.
//   Inner entries carry the highest key of their subtree; an inner page has count + 1 children.
//
// Invariants:
//   1. Every number read from an index file (block numbers, counts, key and entry lengths, tag
//      count, expression text) is checked before use. A page outside the file, a count beyond
//      the page, a key length beyond 100 or the page, a child that is one of its own ancestors,
//      or a tree deeper than MaxIndexDepth raises EDbfError naming the file, the tag and the
//      page; nothing is read or written out of bounds and no walk loops.
//   2. Each tag keeps one chain of page objects from its root to a leaf; a page object holds
//      one page and writes it back before it loads another, on Flush and when destroyed.
//   3. A refused insert or update (key violation in a distinct tag) leaves every tag of the file
//      as it was.
//   4. Pages are only appended, never freed: an empty page is unlinked from its parent.
//   5. Lock order: the table header lock (and a record lock), then block 0 of the index file,
//      then pages from the root down. In a shared file every change and every search runs under
//      block 0's lock (TUpdateScope): the header is read fresh when it is taken, each search
//      re-reads the tag's header, its root and every page on its path, and all changed pages
//      are written before the lock goes. So a change by another opener is seen by the next
//      search, and nobody sees half of a split. Inside a read batch a walk steps through the
//      leaf page it loaded under that lock without taking it again (see BeginReadBatch).
//   6. A character key is the first KeyLen bytes of the expression's result in the table's code
//      page (the parser works in that page, so no translation is needed); a result shorter than
//      KeyLen is padded with blanks. Keys compare through CompareCollatedKeys (ledra_collate.h)
//      with the weight table of the table's language driver (MDX) or bytewise (NDX).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/expr/ledra_parser.h"
#include "engine/index/ledra_collate.h"
#include "engine/table/ledra_dbffile.h"
#include "engine/table/ledra_pgfile.h"
#include "platform/bytes.h"

namespace ledra {

class TIndexFile;

// ---------------------------------------------------------------------------------------------
// Layout constants

inline constexpr int MAXINDEXES = 47;
inline constexpr int MaxKeyLen = 100;
// Bases of numeric date keys, as the number added to a date-time's day (days from 1899-12-30).
inline constexpr double DATEKEY_JULIAN = 2415019.0;  // Julian day numbers (dBase)
inline constexpr double DATEKEY_FROM_1899 = 0.0;     // days from 1899-12-30
inline constexpr double DATEKEY_FROM_1900 = -2.0;    // days from 1900-01-01 (LibreOffice)
inline constexpr int MaxIndexDepth = 64;
inline constexpr int MAXKEYDESC = 219;
// The sequential record number after the last entry.
inline constexpr int32_t RECEOF = 2147483647;

inline constexpr int BLOCK_SIZE = 512;
inline constexpr int MDX_HEADER_SIZE = 2048;
inline constexpr int MDX_PAGE_SIZE = 1024;
inline constexpr int NDX_HEADER_SIZE = 512;
inline constexpr int NDX_PAGE_SIZE = 512;

// MDX file header.
inline constexpr int MDX_VERSION = 0;
inline constexpr int MDX_YEAR = 1;
inline constexpr int MDX_FILENAME = 4;
inline constexpr int MDX_BLOCKSIZE = 20;
inline constexpr int MDX_BLOCKADDER = 22;
inline constexpr int MDX_PRODFLAG = 24;
inline constexpr int MDX_NUMTAGS = 25;
inline constexpr int MDX_TAGSIZE = 26;
inline constexpr int MDX_TAGSUSED = 28;
inline constexpr int MDX_LANGUAGE = 31;
inline constexpr int MDX_NUMPAGES = 32;
inline constexpr int MDX_FREEPAGE = 36;
inline constexpr int MDX_BLOCKFREE = 40;
inline constexpr int MDX_UPDYEAR = 44;
inline constexpr int MDX_TAGFLAG = 529;
// Tag entry (dBase IV; dBase VII adds MDX7_SHIFT to everything after the name).
inline constexpr int TAG_HEADERPAGENO = 0;
inline constexpr int TAG_NAME = 4;
inline constexpr int TAG_KEYFORMAT = 15;
inline constexpr int TAG_FORWARD1 = 16;
inline constexpr int TAG_FORWARD2 = 17;
inline constexpr int TAG_BACKWARD = 18;
inline constexpr int TAG_RESERVED = 19;
inline constexpr int TAG_KEYTYPE = 20;
inline constexpr int MDX4_TAGNAME_SIZE = 11;
inline constexpr int MDX7_TAGNAME_SIZE = 33;
inline constexpr int MDX7_SHIFT = 22;
inline constexpr int MDX4_TAG_ENTRY = 21;
inline constexpr int MDX7_TAG_ENTRY = 43;
inline constexpr int MDX4_NEW_TAGSIZE = 32;
inline constexpr int MDX7_NEW_TAGSIZE = MDX7_TAG_ENTRY;
// Index header.
inline constexpr int IDX_ROOTPAGE = 0;
inline constexpr int IDX_NUMPAGES = 4;
inline constexpr int IDX_KEYFORMAT = 8;
inline constexpr int IDX_KEYTYPE = 9;
inline constexpr int IDX_DUMMY = 10;
inline constexpr int IDX_KEYLEN = 12;
inline constexpr int IDX_NUMKEYS = 14;
inline constexpr int IDX_SKEYTYPE = 16;
inline constexpr int IDX_KEYRECLEN = 18;
inline constexpr int IDX_VERSION = 20;
inline constexpr int IDX_UNIQUE = 23;
inline constexpr int IDX_KEYDESC = 24;
inline constexpr int IDX_FOREXIST = 245;
inline constexpr int IDX_KEYEXIST = 246;
inline constexpr int IDX_FIRSTNODE = 248;
inline constexpr int IDX_LASTNODE = 252;

inline constexpr uint8_t KEYFORMAT_DESCENDING = 0x08;
inline constexpr uint8_t KEYFORMAT_STRING = 0x10;
inline constexpr uint8_t KEYFORMAT_DISTINCT = 0x20;
inline constexpr uint8_t KEYFORMAT_UNIQUE = 0x40;
inline constexpr uint8_t KEYFORMAT_DATA = 16;
inline constexpr uint8_t KEYFORMAT_EXPRESSION = 0;
inline constexpr uint8_t UNIQUE_NONE = 0;
inline constexpr uint8_t UNIQUE_UNIQUE = 1;
inline constexpr uint8_t UNIQUE_DISTINCT = 33;

// Corrupt-index message: file, tag, page, what is wrong.
extern const char* STRING_INVALID_INDEX_FILE;

enum TIndexUniqueType : uint8_t { iuNormal, iuUnique, iuDistinct };
enum TIndexModifyMode : uint8_t { mmNormal, mmDeleteRecall };
enum TIndexUpdateMode : uint8_t { umAll, umCurrent };
enum TSearchKeyType : uint8_t { stEqual, stGreaterEqual, stGreater };
// Index options (a set: OR the bits).
enum TIndexOption : uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};
using TIndexOptions = uint8_t;

// ---------------------------------------------------------------------------------------------
// The index expression parser: a table-bound parser that refuses results longer than 100 bytes
// and measures results whose length depends on the data on an empty record.

class VOvoIndexParser : public VOvoParser {
 public:
  explicit VOvoIndexParser(VOvoFile* ADbfFile) : VOvoParser(ADbfFile) {}
  // Compiles the key expression and checks it (see CheckKeyExpression); a refused expression
  // leaves nothing compiled.
  void ParseExpression(const std::string& AExpression) override;
  // Bytes of the result (the key length of a character key).
  int32_t GetResultLen() const { return FResultLen; }

 protected:
  // A key naming no field: EDbfError "Index based on unknown field ...".
  void RaiseUnknownName(const std::string& VarName) const override;

 private:
  // Chooses how character fields reach the expression and measures the result: a length that
  // depends on the data is measured on an empty record. Raises EDbfError when it exceeds 100.
  void CheckKeyExpression(const std::string& AExpression);

 private:
  int32_t FResultLen = 0;
};

// ---------------------------------------------------------------------------------------------
// One level of a tag's page chain (see invariant 2).

class TIndexPage {
 public:
  explicit TIndexPage(TIndexFile* AIndexFile);
  virtual ~TIndexPage();
  TIndexPage(const TIndexPage&) = delete;
  TIndexPage& operator=(const TIndexPage&) = delete;

  // Format-specific entry access.
  virtual uint8_t* GetEntry(int32_t AEntryNo) const = 0;
  virtual uint32_t GetLowerPageNoOfEntry(const uint8_t* AEntry) const = 0;
  virtual uint32_t GetRecNoOfEntry(const uint8_t* AEntry) const = 0;
  virtual int32_t GetNumEntries() const = 0;
  virtual bool GetIsInnerNode() const = 0;
  virtual void SetNumEntries(int32_t NewNum) = 0;
  virtual void SetRecLowerPageNoOfEntry(int32_t AEntry, uint32_t NewRecNo,
                                        uint32_t NewPageNo) = 0;
  virtual int32_t EntryHeaderSize() const = 0;
  virtual std::unique_ptr<TIndexPage> NewPage() const = 0;
  // Brings a page just read into the form the algorithms expect (NDX trailing pointer).
  virtual void NormalizeLoaded() {}
  virtual void PrepareWrite() {}

  uint8_t* GetKeyData() const { return FEntry + EntryHeaderSize(); }
  uint8_t* GetKeyDataFromEntry(int32_t AEntry) const {
    return GetEntry(AEntry) + EntryHeaderSize();
  }
  uint32_t GetLowerPageNo() const { return GetLowerPageNoOfEntry(FEntry); }
  uint32_t GetRecNo() const { return GetRecNoOfEntry(FEntry); }
  void IncNumEntries() { SetNumEntries(GetNumEntries() + 1); }
  void SetRecLowerPageNo(uint32_t NewRecNo, uint32_t NewPageNo) {
    SetRecLowerPageNoOfEntry(FEntryNo, NewRecNo, NewPageNo);
  }

  void Clear();
  void GetNewPage();
  void Modified() { FModified = true; }
  void LockPage();
  void UnlockPage();
  // Loads page NewPageNo (checked: invariant 1).
  void SetPageNo(int32_t NewPageNo);
  void SetEntryNo(int32_t Value);
  void SyncLowerPage();
  int32_t FindNearest(int32_t ARecNo);
  int32_t MatchKey() const;
  int32_t PhysicalRecNo() const;
  void GotoInsertEntry();
  void LocalInsert(uint32_t RecNo, const uint8_t* Buffer, uint32_t LowerPageNo);
  void SetEntry(uint32_t RecNo, const uint8_t* AKey, uint32_t LowerPageNo);
  void LocalDelete();
  void Delete() { LocalDelete(); }
  void Split();
  void WritePage();
  void Flush();
  void RecurFirst();
  void RecurLast();
  bool RecurPrev();
  bool RecurNext();
  void SetLowPage(int32_t NewPage);
  void SetHighPage(int32_t NewPage);
  void UpdateBounds(bool IsInnerNode);
  void SaveBracket() { FLowPageTemp = FLowPage; FHighPageTemp = FHighPage; }
  void RestoreBracket() { FLowPage = FLowPageTemp; FHighPage = FHighPageTemp; }
  void SetUpperPage(TIndexPage* NewPage);
  void UpdateWeight();
  void RecalcWeight();

  TIndexFile* IndexFile() const { return FIndexFile; }
  TIndexPage* LowerPage() const { return FLowerPage.get(); }
  TIndexPage* UpperPage() const { return FUpperPage; }
  const uint8_t* PageBuffer() const { return FPageBuffer.data(); }
  const uint8_t* Entry() const { return FEntry; }
  int32_t EntryNo() const { return FEntryNo; }
  int32_t PageNo() const { return FPageNo; }
  int32_t Weight() const { return FWeight; }
  int32_t LowIndex() const { return FLowIndex; }
  int32_t HighIndex() const { return FHighIndex; }
  bool IsInner() const { return FIsInner; }
  bool OnBof() const;
  bool OnEof() const;

 protected:
  friend class TIndexFile;
  // The buffer is a page plus one entry of slack, so the slot after the last entry of a full
  // page can be addressed without leaving the allocation.
  void AllocBuffer();

  TIndexFile* FIndexFile;
  std::unique_ptr<TIndexPage> FLowerPage;
  TIndexPage* FUpperPage = nullptr;
  std::vector<uint8_t> FPageBuffer;
  uint8_t* FEntry = nullptr;
  int32_t FEntryNo = -1;
  int32_t FLockCount = 0;
  bool FModified = false;
  bool FIsInner = false;
  int32_t FPageNo = -1;
  int32_t FWeight = 1;
  int32_t FLowBracket = 0;
  int32_t FLowIndex = 0;
  int32_t FLowPage = 0;
  int32_t FLowPageTemp = 0;
  int32_t FHighBracket = -1;
  int32_t FHighIndex = -1;
  int32_t FHighPage = 0;
  int32_t FHighPageTemp = 0;
};

class TMdxPage final : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  uint8_t* GetEntry(int32_t AEntryNo) const override;
  uint32_t GetLowerPageNoOfEntry(const uint8_t* AEntry) const override;
  uint32_t GetRecNoOfEntry(const uint8_t* AEntry) const override;
  int32_t GetNumEntries() const override;
  bool GetIsInnerNode() const override;
  void SetNumEntries(int32_t NewNum) override;
  void SetRecLowerPageNoOfEntry(int32_t AEntry, uint32_t NewRecNo, uint32_t NewPageNo) override;
  int32_t EntryHeaderSize() const override { return 4; }
  std::unique_ptr<TIndexPage> NewPage() const override;
};

class TNdxPage final : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  uint8_t* GetEntry(int32_t AEntryNo) const override;
  uint32_t GetLowerPageNoOfEntry(const uint8_t* AEntry) const override;
  uint32_t GetRecNoOfEntry(const uint8_t* AEntry) const override;
  int32_t GetNumEntries() const override;
  bool GetIsInnerNode() const override;
  void SetNumEntries(int32_t NewNum) override;
  void SetRecLowerPageNoOfEntry(int32_t AEntry, uint32_t NewRecNo, uint32_t NewPageNo) override;
  int32_t EntryHeaderSize() const override { return 8; }
  std::unique_ptr<TIndexPage> NewPage() const override;
  void NormalizeLoaded() override;
  void PrepareWrite() override;
};

// ---------------------------------------------------------------------------------------------
// Index definition as the dataset sees it.

struct VOvoIndexDef {
  std::string IndexFile;  // tag name (upper-cased, trimmed)
  std::string SortField;  // expression (upper-cased, trimmed)
  TIndexOptions Options = 0;
  bool Temporary = false;
};

// A problem the verifier found: where, and what.
struct TIndexProblem {
  std::string FileName;
  std::string TagName;
  int32_t Page = 0;  // block number, 0 when the problem is not on one page
  std::string Message;
};

// ---------------------------------------------------------------------------------------------
// One index file.
//
// Typical use: create on an open table, SetFileName, SetMode (and SetAutoCreate), Open; then
// CreateIndex + PackIndex to build a tag, or AddIndexFile it to the table so that the table's
// record changes keep it current. One thread at a time; the table must outlive the index file.

class TIndexFile : public TPagedFile, public TTableIndex {
 public:
  explicit TIndexFile(VOvoFile* ADbfFile);
  ~TIndexFile() override;

  // --- open and close -----------------------------------------------------------------------
  // Opens the file: MDX when the extension is ".mdx" in any case, else NDX. A new (created)
  // file gets an empty header; an existing one is checked (invariant 1) and its tags read. The
  // language check may refuse the file: then ForceClose() is true and no tag is usable.
  void Open();
  void Close();
  void CloseFile() override;
  void TryExclusive() override;
  void EndExclusive() override;
  void Flush() override;
  void SetCodePage(int codePage) { FCodePage = codePage; }
  int CodePage() const { return FCodePage; }
  VOvoFile* DbfFile() const { return FDbfFile; }
  void SetOnLocaleError(VOvoLocaleErrorEvent handler) { FOnLocaleError = std::move(handler); }
  // With it set, Open reads the header and the tags' definitions but none of their pages, so a
  // file whose pages are damaged still opens: to be rebuilt (PackIndex with an empty name) or
  // checked (Verify), and for nothing else.
  void SetOpenForRebuild(bool value) { FOpenForRebuild = value; }

  bool IsMdx() const { return FIsMdx; }
  TXBaseVersion IndexVersion() const { return FIndexVersion; }
  bool ForceClose() const { return FForceClose; }
  bool ForceReadOnly() const { return FForceReadOnly; }
  // What the language check of the last Open found (leNone when nothing was wrong), before the
  // handler's answer: the answer shows in ForceClose, ForceReadOnly and Collation.
  TLocaleError LocaleError() const { return FLocaleError; }
  const uint8_t* Collation() const { return FCollation; }

  // --- tags -----------------------------------------------------------------------------------
  void Clear();
  void ClearIndex();
  // Creates an empty tag (MDX) or the index (NDX) keyed by FieldDesc; the table must be open
  // exclusively. PackIndex fills it.
  void CreateIndex(const std::string& FieldDesc, const std::string& TagName,
                   TIndexOptions Options);
  void DeleteIndex(const std::string& AIndexName);
  int32_t IndexOf(const std::string& AIndexName) const;
  void SetIndexName(const std::string& AIndexName);
  void SelectIndexVars(int32_t AIndex);
  std::vector<std::string> GetIndexNames() const;
  void GetIndexInfo(const std::string& AIndexName, VOvoIndexDef& IndexDef);
  int32_t TagCount() const;
  int32_t SelectedIndex() const { return FSelectedIndex; }
  std::string GetName() const;
  int32_t GetKeyLen() const { return FKeyLen; }
  char GetKeyType() const { return FKeyType; }
  std::string GetExpression() const;
  TIndexUniqueType UniqueMode() const { return FUniqueMode; }
  bool IsDescending() const { return FIsDescending; }
  // Header of the selected tag (RecordSize bytes).
  const uint8_t* IndexHeader() const { return FIndexHeader; }
  uint8_t GetDbfLanguageId() const;
  void SetUpdateMode(TIndexUpdateMode NewMode);
  void WriteHeader() override;
  void WriteFileHeader();
  void WriteIndexHeader(int32_t AIndex);
  int32_t GetNewPageNo();

  // --- keys -----------------------------------------------------------------------------------
  // The key of a record image for the selected tag; valid until the next key operation.
  const uint8_t* ExtractKeyFromBuffer(const uint8_t* Buffer);
  // Converts an expression result of type ResultType to the selected tag's key format.
  const uint8_t* PrepareKey(const uint8_t* Buffer, TExpressionType ResultType);
  // The key of a character tag for an expression result: text (TextLen bytes) cut to the key
  // length, a date as its text YYYYMMDD, any other value as its bytes; blank-padded to the key
  // length. The key stays valid until the next key is made.
  const uint8_t* CharacterKey(const uint8_t* Result, TExpressionType ResultType, size_t TextLen);
  // Numeric keys over a date count days from a base: the Julian day number origin here, as dBase
  // does. An NDX file written elsewhere may count from another day (LibreOffice: 1900-01-01); its
  // existing entries, set against the dates of their records, say which (see LearnDateKeyBase),
  // and its keys are then made from that day. A date of 0 (empty) keys as 0 whatever the base.
  double DateKeyBase() const { return FDateKeyDelta; }
  // Whether the selected tag keys dates: its key type says so (a dBase MDX date tag), or its
  // numeric keys come from an expression that gives a date (an NDX file calls them numeric).
  bool KeysDates() const;
  int32_t CompareKeys(const uint8_t* Key1, const uint8_t* Key2) const;
  int32_t CompareKey(const uint8_t* Key) const { return CompareKeys(FUserKey, Key); }
  int32_t CompareKeysString(const uint8_t* Key1, const uint8_t* Key2) const;
  static int32_t CompareKeysNumericMDX(const uint8_t* Key1, const uint8_t* Key2);
  static int32_t CompareKeysNumericNDX(const uint8_t* Key1, const uint8_t* Key2);
  int32_t MatchKey(const uint8_t* UserKey);

  // --- maintenance (the table's index interface) ----------------------------------------------
  bool Insert(int32_t RecNo, const uint8_t* Buffer) override;
  void Delete(int32_t RecNo, const uint8_t* Buffer) override;
  bool Update(int32_t RecNo, const uint8_t* PrevBuffer, const uint8_t* NewBuffer) override;
  void RecordDeleted(int32_t RecNo, const uint8_t* Buffer) override;
  [[noreturn]] void InsertError() override;
  bool IndexWriteError() const override { return WriteError(); }
  void ResetIndexError() override { ResetError(); }

  bool InsertKey(const uint8_t* Buffer);
  bool InsertCurrent();
  // The distinct tag's search stands on an entry with FUserKey: when no record holds that key
  // there (see the definition), the entry is removed and true returned.
  bool RemoveStrayHolder();
  void DeleteKey(const uint8_t* Buffer);
  void DeleteCurrent();
  bool UpdateIndex(int32_t Index, const uint8_t* PrevBuffer, const uint8_t* NewBuffer);
  bool UpdateCurrent(const uint8_t* PrevBuffer, const uint8_t* NewBuffer);
  const std::string& LastError() const { return FLastError; }

  // --- search -------------------------------------------------------------------------------
  int32_t FindKey(bool AInsert);
  int32_t Find(int32_t RecNo, const uint8_t* Buffer);
  bool SearchKey(const uint8_t* Key, TSearchKeyType SearchType);
  void SetPhysicalRecNo(int32_t RecNo);
  int32_t GetPhysicalRecNo() const;
  void AddNewLevel(TIndexPage* OldRoot);
  void UnlockHeader();
  void ResyncRoot();

  // --- walking (the selected tag) -------------------------------------------------------------
  // Before the first / after the last admissible entry. Shared: the header and root are re-read
  // and the range re-established first.
  void First();
  void Last();
  // One entry on or back; false (position left on the marker) past either end. Shared: the
  // current entry is found again by its key and record number first, so other openers' changes
  // are seen.
  bool Next();
  bool Prev();
  // For a walk that reads the record of every entry it steps on (see TIndexCursor): on a leaf
  // page other than the last one it was called on, asks the table to bring the records of the
  // leaf's admissible entries into the processor's cache together. Read one by one in key order
  // they lie scattered over the table, and each would otherwise wait for memory alone.
  void PrefetchLeafRecords();
  // Every entry admissible again; the range stays active and comes back on the next resync.
  void ResetRange();

  // --- read batches: a run of walking steps over a shared file ---------------------------------
  // Outside a batch every step re-synchronises under block 0's lock: the header, the root and
  // the pages of the path are read again, and when any of them changed the current entry is
  // found again by its key and record number. Inside a batch the first step of the selected tag
  // does the same; the steps after it that stay within the leaf page then loaded step through
  // that page as it was read, with no file access and no lock; a step that has to leave the
  // leaf re-synchronises first and loads the next leaf under the lock. So a walk in a batch stays
  // in key order and reads every leaf consistently with the pages above it, but does not see
  // what another opener changes in the leaf it is walking until it leaves that leaf (or the next
  // batch begins). No lock is held between steps, so other openers write freely during a batch.
  // Selecting a tag, and every change through this object, ends the shortcut until the next
  // re-synchronising step. Batches nest (TReadBatch); exclusive files are not affected. The
  // paged file's buffered batch reads are not used: they could hide a change from the check at a
  // leaf crossing.
  void BeginReadBatch() override;
  void EndReadBatch() override;
  bool InWalkBatch() const { return FWalkBatch > 0; }

  // --- ranges (the selected tag) --------------------------------------------------------------
  // Confines every walk to the entries with LowRange <= key <= HighRange in the tag's order
  // (KeyLen bytes of each, already in key format; bytes past KeyLen are ignored). low above high
  // gives an empty range. The position is kept by its sequential number.
  void SetRange(const uint8_t* LowRange, const uint8_t* HighRange);
  void CancelRange();
  // Puts the range aside (DisableRange) and brings it back (EnableRange); the restored bounds
  // apply at once, also on the pages already loaded.
  void DisableRange();
  void EnableRange();
  bool RangeActive() const { return FRangeActive; }
  const uint8_t* LowRange() const { return FLowBuffer.data(); }
  const uint8_t* HighRange() const { return FHighBuffer.data(); }
  void ResyncRange(bool KeepPosition);
  // Shared files only: Relative false re-reads the root and the range; true also finds the
  // current entry again (ResyncTree): by its key and record number, else by the record's current
  // key (another opener changed it), else, when the record has left the tag, on the entry that
  // follows its place (the next forward step then takes that entry).
  void Resync(bool Relative);
  void ResyncTree();

  // --- sequential record numbers (estimates: every page is taken as full) ----------------------
  // 0 before the first entry, RECEOF after the last, else 1 + the sum over the levels of the
  // entry number times the level's weight. Exact for a one-level tag.
  int32_t GetSequentialRecNo() const;
  // Positions near the entry with that number; beyond the estimate: on the last entry.
  void SetSequentialRecNo(int32_t RecNo);
  int32_t GetSequentialRecordCount() const;

  // --- rebuild and check ------------------------------------------------------------------------
  // Rebuilds one tag (or all of them when AIndexName is empty) from the table's records: the
  // keys are sorted in memory and full pages written bottom-up. A record whose key violates a
  // distinct tag is left out (the first message stays in LastError()).
  void PackIndex(const std::string& AIndexName);
  // Checks every tag against the table: each record's key once at its place, no stray entries,
  // keys in order, pages sound. Returns the problems found (empty: sound). Never raises for a
  // malformed index.
  std::vector<TIndexProblem> Verify();

  // --- internals the pages use --------------------------------------------------------------
  TIndexPage* Root() const { return FRoot; }
  TIndexPage* Leaf() const;
  int32_t KeyRecLen() const { return FKeyRecLen; }
  int32_t NumKeys() const { return FNumKeys; }
  int32_t BlocksPerPage() const { return FIsMdx ? 2 : 1; }
  int32_t HeaderBlocks() const { return FIsMdx ? MDX_HEADER_SIZE / BLOCK_SIZE : 1; }
  // Whether the tree page at block page lies wholly inside the file, past the header. Asks the file
  // its size only for a page beyond the size last learnt (index files only grow while open).
  bool PageInFile(int32_t page) {
    if (page < HeaderBlocks()) return false;
    const int64_t end = static_cast<int64_t>(page) + BlocksPerPage();
    return end <= CachedRecordCount() || end <= RecordCount();
  }
  uint8_t* EntryBof() { return FEntryBof.data(); }
  uint8_t* EntryEof() { return FEntryEof.data(); }
  [[noreturn]] void Corrupt(int32_t page, const std::string& what) const;
  std::unique_ptr<TIndexPage> MakePage();

 private:
  struct TTagSlot {
    std::vector<uint8_t> Header;
    bool HeaderModified = false;
    std::unique_ptr<VOvoIndexParser> Parser;
    std::unique_ptr<TIndexPage> Root;
    uint32_t SyncedSerial = 0;  // FUpdateSerial of the lock under which the root was read
  };

  int32_t TagOffset(int32_t AIndex) const { return FTagOffset + AIndex * FTagSize; }
  uint8_t* TagEntry(int32_t AIndex) { return FHeader.data() + TagOffset(AIndex); }
  const uint8_t* TagEntry(int32_t AIndex) const { return FHeader.data() + TagOffset(AIndex); }
  int32_t TagField(int32_t field) const;  // offset of a tag entry field for this file's version
  std::string TagNameOf(int32_t AIndex) const;
  void SetTagName(int32_t AIndex, const std::string& name);
  uint32_t TagHeaderPage(int32_t AIndex) const;
  int32_t TagsUsed() const;
  int32_t MdxTagCapacity() const;
  void CheckLanguage();
  void ReadIndexes();
  void CheckHeader(int32_t AIndex, int32_t page);
  // Loads tag AIndex's root; with walkFirst also the path down to its first entry.
  void LoadRoot(int32_t AIndex, bool walkFirst = true);
  void ParseTagExpression(int32_t AIndex);
  // For an NDX file with numeric keys over a date: the day its existing keys count from, when the
  // first entries agree on one of the known bases (Julian day numbers, days from 1899-12-30, days
  // from 1900-01-01); otherwise, and for an empty file, the Julian one.
  void LearnDateKeyBase();
  void UpdateIndexProperties();
  void CalcKeyProperties();
  void TouchHeader(uint8_t* AHeader);
  void WriteDBFileName(const std::string& name);
  std::string KeyAsText(const uint8_t* key) const;
  void ConstructInsertErrorMsg();
  bool WalkNext();
  bool WalkPrev();
  void WalkFirst();
  void WalkLast();
  void SetBracketLow();
  // Whether the selected tag's root and every page of the current path read from the file as
  // the chain holds them.
  bool PathUnchanged();
  // SetSequentialRecNo without re-reading a shared file first.
  void SeekSequential(int32_t RecNo);
  // Whether a step by delta (+1, -1) can be taken in the leaf as loaded inside a read batch
  // (the selected tag was re-synchronised in this batch and the step stays within the leaf).
  bool StepsInBatchLeaf(int32_t delta) const;
  void SetBracketHigh();
  // Re-reads the selected tag's header and root unless that was done under the update lock
  // held now (a second read would drop the range brackets just set on the chain).
  void SyncRoot();
  bool InsertKeys(int32_t RecNo, const uint8_t* Buffer);
  void DeleteKeys(int32_t RecNo, const uint8_t* Buffer);
  bool UpdateKeys(int32_t RecNo, const uint8_t* PrevBuffer, const uint8_t* NewBuffer);
  template <class TAction>
  bool ForEachTag(TAction action);
  // A change or search of the tree in a shared file runs under the lock of block 0, taken
  // waiting and re-entrantly: the header is read fresh when it is taken, and every changed page
  // is written before it is let go, so other openers never see a half-made change.
  void BeginUpdate();
  void EndUpdate();
  class TUpdateScope {
   public:
    explicit TUpdateScope(TIndexFile& file) : FFile(file) { FFile.BeginUpdate(); }
    ~TUpdateScope() {
      try {
        FFile.EndUpdate();
      } catch (...) {
      }
    }
    TUpdateScope(const TUpdateScope&) = delete;
    TUpdateScope& operator=(const TUpdateScope&) = delete;

   private:
    TIndexFile& FFile;
  };
  // The paged file's temporary exclusive use (exclusive) or its end, keeping the tags.
  void Reopen(bool exclusive);
  // Whether the file has an index to read again after a reopen (a new NDX file has none yet).
  bool HoldsIndex() const;
  void BuildTag(int32_t AIndex);
  void VerifyTag(int32_t AIndex, std::vector<TIndexProblem>& problems,
                 std::set<int32_t>& otherPages);

  VOvoFile* FDbfFile;
  // Set while a range's own bound searches run (they work on the unbracketed tag).
  bool FSearchingRange = false;
  bool FIsMdx = false;
  TXBaseVersion FIndexVersion = xBaseIII;
  std::string FIndexName;
  std::string FLastError;
  std::vector<TTagSlot> FTags;
  uint8_t* FIndexHeader = nullptr;
  VOvoIndexParser* FCurrentParser = nullptr;
  TIndexPage* FRoot = nullptr;
  int32_t FTagSize = MDX4_NEW_TAGSIZE;
  int32_t FTagOffset = 512 + MDX4_NEW_TAGSIZE;
  int32_t FHeaderPageNo = 0;
  int32_t FSelectedIndex = -1;
  bool FIsDescending = false;
  TIndexUniqueType FUniqueMode = iuNormal;
  TIndexModifyMode FModifyMode = mmNormal;
  TIndexUpdateMode FUpdateMode = umCurrent;
  int32_t FHeaderLocked = -1;
  // Read batches: the nesting depth, and the tag whose chain was re-synchronised in the current
  // batch (-1: none yet).
  int32_t FWalkBatch = 0;
  int32_t FBatchTag = -1;
  // Set by the last Resync when the entry the walk stood on had left the tag and the position
  // was put on the entry that follows it.
  bool FResyncOnSuccessor = false;
  // The leaf page whose entries' records a walk last asked the table to prefetch (-1: none).
  int32_t FPrefetchedLeaf = -1;
  // Scratch page for comparing the chain with the file.
  std::vector<uint8_t> FComparePage;
  int32_t FUpdateDepth = 0;
  bool FUpdateLocked = false;
  uint32_t FUpdateSerial = 0;
  // Range of the selected tag; a range put aside by a tag switch, with its keys.
  std::array<uint8_t, MaxKeyLen + 1> FLowBuffer{};
  std::array<uint8_t, MaxKeyLen + 1> FHighBuffer{};
  bool FRangeActive = false;
  int32_t FRangeIndex = -1;
  std::array<uint8_t, MaxKeyLen + 1> FRangeLowSaved{};
  std::array<uint8_t, MaxKeyLen + 1> FRangeHighSaved{};
  // Selected tag's key geometry, checked when the header was read.
  int32_t FKeyLen = 0;
  int32_t FKeyRecLen = 0;
  int32_t FNumKeys = 0;
  char FKeyType = 'C';
  enum class TKeyCompare : uint8_t { String, NumericMDX, NumericNDX } FKeyCompare =
      TKeyCompare::String;
  std::array<uint8_t, MaxKeyLen + 1> FKeyBuffer{};
  std::array<uint8_t, 16> FEntryBof{};
  std::array<uint8_t, 16> FEntryEof{};
  bool FCanEdit = false;
  bool FOpened = false;
  const uint8_t* FUserKey = nullptr;
  int32_t FUserRecNo = -1;
  std::array<uint8_t, 12> FUserBCD{};
  std::array<uint8_t, 8> FUserNumeric{};
  std::array<uint8_t, MaxKeyLen + 1> FOldKey{};
  std::array<uint8_t, MaxKeyLen + 1> FNewKey{};
  std::array<uint8_t, MaxKeyLen + 1> FStrayKey{};
  double FDateKeyDelta = DATEKEY_JULIAN;  // added to a date-time's day to make its key
  std::vector<uint8_t> FRecordBuffer;
  bool FForceClose = false;
  bool FForceReadOnly = false;
  TLocaleError FLocaleError = leNone;
  bool FOpenForRebuild = false;
  bool FReopening = false;  // the stream is closed to be opened again in another mode
  int FCodePage = 0;
  const uint8_t* FCollation = nullptr;
  VOvoLocaleErrorEvent FOnLocaleError;
};

// The decimal key of an MDX numeric tag for a double (12 bytes into dest).
void MdxDecimalKey(double value, uint8_t* dest);
// The same for an integer (exact for all 64-bit values).
void MdxDecimalKeyInt(int64_t value, uint8_t* dest);

}  // namespace ledra
