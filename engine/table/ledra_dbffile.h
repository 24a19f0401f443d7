// The DBF table file: header, field descriptors, records and the encodings of field values, for
// dBase III, dBase IV, dBase VII and FoxPro tables; and VOvoGlobals, the process-wide settings
// every table reads.
//
// Header (little-endian):
//   offset size  meaning
//   0      1     version byte: V & 7 = 3 -> dBase III (byte 29 zero) or IV, 4 -> VII, 2 or 5 ->
//                FoxPro; 0x30/0x31 -> FoxPro; bit 7 marks a memo file (below FoxPro)
//   1      3     date of last update: year - 1900, month, day
//   4      4     record count, signed (advisory: the count is taken from the file size)
//   8      2     header size: everything before the first record
//   10     2     record size, deletion flag included
//   28     1     production index flag (.mdx exists), not used by FoxPro
//   29     1     language driver id (0 at level 3; unused at level 7)
//   32     32    level 7: language driver name, NUL-padded
//   H            descriptors, D bytes each (H = 32, D = 32; level 7: H = 68, D = 48), then 0x0D;
//                FoxPro then has a 263-byte area, level 7 may have a field-properties block
// Descriptor (levels 3, 4, FoxPro / level 7):
//   name 0/11 (0/32) · letter 11 (32) · FoxPro offset 12/4 · length 16 (33) · decimals 17 (34) ·
//   FoxPro flags 18 (bit 0x02: nullable) · level 7 next auto-increment value 42/4
//   A FoxPro C field's length is decimals × 256 + length.
// Level 7 field properties, right after the terminator: count of standard entries at 0/2, offset of
//   the first entry at 2/2; each 15-byte entry: field number 2/2 (1-based), type 4/1 (1 required,
//   2 min, 3 max, 4 default), data offset 11/2 and data length 13/2, both from the block's start.
// Records follow the header, RecordSize bytes each: deletion flag (' ' live, '*' deleted), then the
//   fields at their offsets; one end-of-file byte 0x1A after the last record.
//
// Invariants:
//   1. Every size, offset, count and length read from the file is checked before use: after Open
//      each field's bytes [Offset, Offset + StoredSize) lie inside the record, raw-number fields
//      are at least as wide as their encoding, null-flag bits lie inside _NULLFLAGS, and level 7
//      properties lie inside the header. A file that breaks one raises EDbfError "Invalid DBF
//      file." (or the field-count message) and the file is left closed and unchanged.
//   2. The record layout follows the stored lengths, also where the size rules clamp a field's
//      Size (a 24-wide N field keeps its 24 bytes and the fields after it keep their offsets).
//   3. Opening in pfNone or pfReadOnly never writes; writable modes correct the header (count,
//      memo bit, production-index flag, date) and write it back.
//   4. Field access works on caller buffers only. Decoding never raises and a C field decodes
//      into a caller buffer without allocating; encoding refuses (EDbfError, nothing written) a
//      number its N or F field cannot hold.
//   5. Records change under the lock protocol shared with other processes (shared modes only):
//      the byte LOCKOFFSET - n stands for record n, LOCKOFFSET for the header. A record lock is
//      never waited for; the header lock is, and whoever holds it takes record locks only without
//      waiting, so no two openers can deadlock. Insert takes the header lock (re-reading the
//      header), reserves the first record number nobody holds and nobody has written, raises the
//      count, writes the record and lets both locks go; a failed write takes the count back and
//      raises EDbfWriteError. The open's header corrections are made under the header lock too.
//   6. After a successful Insert the file ends with the new record; the end-of-file byte comes
//      back with the next header write (the next open in a writable mode, for one).
//   7. Lock order: the table's header lock comes before any lock of an index file. Whoever holds
//      an index file's lock never waits for the table's header lock, so an insert (which holds
//      the header lock while it adds the record's keys) cannot deadlock with an edit or another
//      insert, here or in another process.
//   8. A change the indexes refuse, or one an index fails to write, is undone in every index it
//      reached, and the table is left as it was. Should an index not go back, the change raises
//      EDbfWriteError with the message that the indexes are probably corrupted, in place of the
//      key violation or the plain write error.
//
// Lock field _DBASELOCK (C, at least 8 bytes): change counter 0/2 (LE, +1 per lock or insert),
//   hour 2, minute 3, second 4, year - 1900 5, month 6, day 7, then the user name, blank-padded.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/ledra_common.h"
#include "engine/table/ledra_fields.h"
#include "engine/table/ledra_pgfile.h"
#include "engine/table/ledra_scan.h"
#include "framework/fieldtypes.h"
#include "platform/host.h"

namespace ledra {

class TMemoFile;

// ---------------------------------------------------------------------------------------------
// Process-wide settings, created on first use and read by every table afterwards.

class VOvoGlobals {
 public:
  VOvoGlobals();
  VOvoGlobals(const VOvoGlobals&) = delete;
  VOvoGlobals& operator=(const VOvoGlobals&) = delete;

  const std::vector<int>& CodePages() const { return FCodePages; }
  bool CodePageInstalled(int codePage) const;
  // Y fields appear as ftBCD (the default) or ftCurrency.
  bool CurrencyAsBCD() const { return FCurrencyAsBCD; }
  void SetCurrencyAsBCD(bool value) { FCurrencyAsBCD = value; }
  // Code page for tables whose language id names none: the host's ANSI code page.
  int DefaultOpenCodePage() const { return FDefaultOpenCodePage; }
  // Language id written into new tables.
  uint8_t DefaultCreateLangId() const { return FDefaultCreateLangId; }
  void SetDefaultCreateCodePage(int codePage);
  // The computer name (at most 15 characters), written into lock fields.
  const std::string& UserName() const { return FUserName; }
  uint32_t UserNameLen() const { return FUserNameLen; }
  void InitUserName();

 private:
  std::vector<int> FCodePages;
  bool FCurrencyAsBCD = true;
  int32_t FDefaultOpenCodePage = 0;
  uint8_t FDefaultCreateLangId = 0;
  std::string FUserName;
  uint32_t FUserNameLen = 0;
};

// The one instance, created on the first call (thread-safe).
VOvoGlobals& DbfGlobals();

// ---------------------------------------------------------------------------------------------
// Numbers in text. All take the text as size bytes (no terminator needed) and leave it unchanged.

// The decimal number in the text (blanks around it allowed, '.' as decimal point); 0 when the text
// is not a number. A NUL ends the text.
double DbfStrToFloat(const char* text, int size);
// Formats value with precision decimals, rounded half away from zero, right-aligned in size
// bytes padded with blanks; a text longer than size keeps its first size characters. A value that
// is not finite leaves the field blank.
void FloatToDbfStr(double value, int size, int precision, char* dest);
// The optionally signed decimal integer in the text (leading blanks allowed); defaultValue when
// the text is empty, holds anything else or overflows.
int32_t GetIntFromStrLength(const char* text, int size, int32_t defaultValue);
int64_t GetInt64FromStrLength(const char* text, int size, int64_t defaultValue);

// Bytes the binary encoding of a field needs at the table level (I and + 4, O @ T Y 8, a FoxPro
// B double 8, M and G block numbers stored in 4 bytes 4); 0 for fields held as text.
int32_t RawEncodingSize(const VOvoFieldDef& def, TXBaseVersion level);

// Header offsets.
inline constexpr int DBF_HDR_VERSION = 0;
inline constexpr int DBF_HDR_DATE = 1;
inline constexpr int DBF_HDR_RECORDCOUNT = 4;
inline constexpr int DBF_HDR_HEADERSIZE = 8;
inline constexpr int DBF_HDR_RECORDSIZE = 10;
inline constexpr int DBF_HDR_MDXFLAG = 28;
inline constexpr int DBF_HDR_LANGID = 29;
inline constexpr int DBF_HDR_LANGNAME = 32;
inline constexpr int DBF_HDR_LANGNAME_SIZE = 32;
inline constexpr int DBF_HDR_SIZE_III = 32;
inline constexpr int DBF_HDR_SIZE_VII = 68;
inline constexpr int FIELDDESC_SIZE_III = 32;
inline constexpr int FIELDDESC_SIZE_VII = 48;
inline constexpr int FIELDDESCVII_AUTOINCOFFSET = 42;
inline constexpr int FOXPRO_BACKLINK_SIZE = 263;
inline constexpr uint8_t DBF_TERMINATOR = 0x0D;
inline constexpr uint8_t DBF_EOF = 0x1A;
inline constexpr int MAX_FIELD_COUNT = 4095;

inline constexpr int FIELDPROPTYPE_REQUIRED = 1;
inline constexpr int FIELDPROPTYPE_MIN = 2;
inline constexpr int FIELDPROPTYPE_MAX = 3;
inline constexpr int FIELDPROPTYPE_DEFAULT = 4;
inline constexpr int FIELDPROPTYPE_CONSTRAINT = 6;

// UpdateNullField actions.
enum TUpdateNullField : uint8_t { unClear = 0, unSet = 1 };

// An open index file as the table file sees it: the calls that keep it current while records are
// inserted, changed and deleted. The index layer's files (paged files themselves) implement it;
// the table file owns them.
class TTableIndex {
 public:
  virtual ~TTableIndex() = default;
  // Adds the keys of record recNo (record image). False when a unique index already holds a key.
  virtual bool Insert(int32_t recNo, const uint8_t* record) = 0;
  // Removes the keys record recNo had with the image record (undoing an Insert).
  virtual void Delete(int32_t recNo, const uint8_t* record) = 0;
  // Moves record recNo's keys from the image prev to the image record. False on a key violation
  // (nothing changed in this index).
  virtual bool Update(int32_t recNo, const uint8_t* prev, const uint8_t* record) = 0;
  // Record recNo (image record) has just been flagged deleted.
  virtual void RecordDeleted(int32_t recNo, const uint8_t* record) = 0;
  // Raises the key-violation error of the last refused Insert or Update.
  [[noreturn]] virtual void InsertError() = 0;
  // True when a page write of this index failed since the last ResetIndexError (the index's
  // sticky write error); the table file turns it into EDbfWriteError after undoing the others.
  virtual bool IndexWriteError() const = 0;
  virtual void ResetIndexError() = 0;
  // The table's file operations that its index files follow: taking and leaving exclusive
  // access while the table does, and closing with it.
  virtual void TryExclusive() = 0;
  virtual void EndExclusive() = 0;
  virtual void CloseFile() = 0;
};

class VOvoFile;

// Opens an existing index file of an open table (the table's mode, code page and locale-error
// handler); null when the file's language check refused it. The index layer provides it: this
// layer knows index files only through TTableIndex.
using TIndexOpener =
    std::function<std::unique_ptr<TTableIndex>(VOvoFile& table, const std::string& fileName)>;

class VOvoFile : public TPagedFile {
 public:
  VOvoFile();
  ~VOvoFile() override;

  // Opens the table: reads the header and descriptors, decides the level and code page, corrects
  // the header (see invariant 3) and handles a missing production index through OnIndexMissing.
  // In a creating mode only the (empty) file is opened. On a malformed file raises EDbfError and
  // leaves the table closed; a missing file raises Exception, OS failures std::system_error.
  // Afterwards check ForceClose(): when set the owner must close the table again.
  void Open();
  // Closes the table (flushing a pending header) and frees the per-open buffers.
  void Close();
  // Stamps today's date, writes the header (at once in shared modes, under the header lock) and
  // puts the end-of-file byte after the last record (in shared modes only where no other opener
  // is about to write a record). Does nothing in read-only modes.
  void WriteHeader() override;
  // Builds FieldDefs from the descriptors in the header buffer (called by Open).
  void ConstructFieldDefs();
  void SetRecordSize(int32_t size) override;
  // Records a scan reads come from the read-ahead window without a call out of line.
  int32_t ReadRecord(int64_t n, void* buffer) final {
    return CopyFromReadAhead(n, buffer) ? RecordSize() : TPagedFile::ReadRecord(n, buffer);
  }

  // Raises EDbfError with the field-count message unless 1 <= count <= 4095.
  static void CheckFieldCount(int count);

  // --- creating -------------------------------------------------------------------------------
  // Writes a new table's header from fieldDefs (record order) at DbfVersion(): fixed header part,
  // descriptors, terminator, FoxPro's 263 zero bytes, end-of-file byte; rebuilds FieldDefs(). The
  // caller's definitions get upper-cased names and their offsets. Precondition: Open() in a
  // creating mode, nothing written yet. A list CheckCreateFields refuses is refused with EDbfError
  // before anything is written. memoSize is the block size a memo file is created with.
  void FinishCreate(VOvoFieldDefs& fieldDefs, int32_t memoSize);
  // Raises EDbfError unless a table of the level can hold the fields as Open reads them back:
  // 1..4095 of them; each with a name free of control characters, a type, room for its value
  // (at least 1 byte, 8 for a FoxPro B double, 4 for I) within its descriptor's bytes, and `+`
  // only at level 7 (the message names the field and why); header size and record size within
  // their 16-bit header words.
  static void CheckCreateFields(const VOvoFieldDefs& fieldDefs, TXBaseVersion level);

  // --- records and locks ------------------------------------------------------------------------
  // Appends the record image buffer (RecordSize bytes; its `+` fields and lock field are filled
  // in here) as a new record, keeps every index current and returns the new record number. On a
  // key violation or a failed write nothing of the record remains (count, keys) and the error is
  // raised: the index's key violation, or EDbfWriteError (see invariant 8). The new record is
  // followed by the end-of-file byte.
  int32_t Insert(uint8_t* buffer);
  // Whether record recNo is in the table once an insert in progress has written it. An inserter
  // puts its keys into the indexes before it writes the record, holding the header lock until
  // the record is in the file, so an index entry another opener reads may name a record not yet
  // there: in the shared modes this waits for the header lock (up to AWAIT_RECORD_MS) and asks
  // the size again. False means the entry is stray (damage). Call it holding no index file's
  // lock: the inserter waits for those while it holds the header.
  bool AwaitRecord(int32_t recNo);
  static constexpr int AWAIT_RECORD_MS = 5000;
  // Takes record recNo's lock without waiting (EDbfError "Record locked." when another holder has
  // it), reads the record into buffer and keeps it as the previous image; with a lock field,
  // stamps it and writes the record at once. A failed stamp write releases the lock and raises
  // EDbfWriteError. Returns true with the lock held; false when the stored record carries the
  // deletion flag and acceptDeleted is false: the lock is released again and nothing is written
  // (buffer holds the stored record).
  bool LockRecord(int32_t recNo, uint8_t* buffer, bool acceptDeleted = true);
  // Posts an edit: moves the index keys from the previous image to buffer, writes buffer as
  // record recNo and releases its lock. A key violation (indexes restored) or a failed write
  // raises and keeps the lock, so the caller can retry or release it with UnlockPage (see
  // invariant 8).
  void UnlockRecord(int32_t recNo, const uint8_t* buffer);
  // Tells every index that record recNo (image buffer) is flagged deleted; writes nothing.
  void RecordDeleted(int32_t recNo, const uint8_t* buffer);
  // Stamps the lock field of the record image: counter + 1, local time and date, user name.
  void WriteLockInfo(uint8_t* buffer);
  void TryExclusive() override;
  void EndExclusive() override;

  // --- index files ------------------------------------------------------------------------------
  // The open index files kept current by Insert, UnlockRecord and RecordDeleted, in order.
  const std::vector<std::unique_ptr<TTableIndex>>& IndexFiles() const { return FIndexFiles; }
  // Adds an index file; a production index (the table's name, extension .mdx) lives from Open to
  // Close, the others stay in the list across Close.
  void AddIndexFile(std::unique_ptr<TTableIndex> index, bool production = false);
  // Takes index out of the list (no longer the production index when it was) and hands it back;
  // null when it is not in the list.
  std::unique_ptr<TTableIndex> RemoveIndexFile(const TTableIndex* index);
  // The production index opened with the table or added as such; null when there is none.
  TTableIndex* ProductionIndex() const { return FMdxFile; }
  // How Open opens an existing production index (header byte 28 set, the file present). Without
  // an opener the table opens without its indexes, which then fall behind its changes: owners
  // that change the table give one (UseIndexFiles of the index layer).
  void SetIndexOpener(TIndexOpener opener) { FIndexOpener = std::move(opener); }
  // The production index's file name: the table's with extension .mdx.
  std::string ProductionIndexName() const;
  // A table whose production index exists but could not be opened to be kept current (its
  // language check refused it) still opens and reads, but takes no changes: each would leave the
  // index behind for every other program that uses it. The index opener gives the reason, a
  // message naming the index file; Insert, LockRecord and UnlockRecord then raise EDbfError with
  // it. Empty while changes are taken; cleared by Open and Close.
  void RefuseChanges(std::string reason) { FChangeRefusal = std::move(reason); }
  const std::string& ChangeRefusal() const { return FChangeRefusal; }

  // --- memo file ---------------------------------------------------------------------------------
  // The memo file of an open table with B, G or M fields: a null memo file when it is missing
  // (its memos read as empty). Null for a table without such fields and while closed.
  TMemoFile* MemoFile() const { return FMemoFile.get(); }
  // The memo file beside the table: its name with the extension of GetMemoExt, in the case of
  // the table's extension, or in the other case when only that file exists.
  std::string MemoFileName() const;
  // The memo image of a table kept in memory: given before Open (null makes a new one), and the
  // one in use afterwards, kept across Close.
  void SetMemoStream(std::shared_ptr<TStream> stream);
  const std::shared_ptr<TStream>& MemoStream() const { return FMemoStream; }

  // --- table properties ---------------------------------------------------------------------
  VOvoFieldDefs& FieldDefs() { return FFieldDefs; }
  const VOvoFieldDefs& FieldDefs() const { return FFieldDefs; }
  // The field of that name (compared after upper-casing), nullptr when none.
  VOvoFieldDef* GetFieldInfo(const std::string& name);
  bool HasBlob() const;
  std::string GetMemoExt() const;
  uint8_t GetLanguageId() const;
  std::string GetLanguageStr() const;
  TXBaseVersion DbfVersion() const { return FDbfVersion; }
  void SetDbfVersion(TXBaseVersion version);
  int FileCodePage() const { return FFileCodePage; }
  // The code page the table's text is in (the file's, or the global default when it names none).
  int UseCodePage() const { return FUseCodePage; }
  void SetUseCodePage(int codePage) { FUseCodePage = codePage; }
  uint8_t FileLangId() const { return FFileLangId; }
  void SetFileLangId(uint8_t id) { FFileLangId = id; }
  bool ForceClose() const { return FForceClose; }
  VOvoFieldDef* LockField() const { return FLockField; }
  VOvoFieldDef* NullField() const { return FNullField; }
  bool AutoIncPresent() const { return FAutoIncPresent; }
  int32_t LockUserLen() const { return FLockUserLen; }
  TDateTimeHandling DateTimeHandling() const { return FDateTimeHandling; }
  void SetDateTimeHandling(TDateTimeHandling value) { FDateTimeHandling = value; }
  void SetOnLocaleError(VOvoLocaleErrorEvent handler) { FOnLocaleError = std::move(handler); }
  const VOvoLocaleErrorEvent& OnLocaleError() const { return FOnLocaleError; }
  void SetOnIndexMissing(VOvoIndexMissingEvent handler) { FOnIndexMissing = std::move(handler); }
  // The record image kept while a record is locked for editing (RecordSize bytes).
  uint8_t* PrevBuffer() { return FPrevBuffer.data(); }

  // --- field values ---------------------------------------------------------------------------
  // Reads field `column` (0-based) of the record image src into dst in the form of dataType
  // (ftString: dst holds StoredSize + 1 bytes). Returns whether the field has a value (not empty,
  // not null); dst null only asks that. nativeFormat selects a day number (true) or a date-time
  // double (false) for ftDate. Never raises; an invalid column gives false.
  bool GetFieldData(int column, TFieldType dataType, const void* src, void* dst, bool nativeFormat);
  // The same for a definition of this table.
  bool GetFieldDataFromDef(const VOvoFieldDef& def, TFieldType dataType, const void* src, void* dst,
                           bool nativeFormat) const;
  // The value of a character field without copying it: text views the field's bytes in src
  // (valid while src is) up to the first NUL, or without the trailing blanks when there is none;
  // the text GetFieldDataFromDef gives for ftString. ascii tells whether those bytes are all
  // ASCII. Returns whether the field has a value (false for a blank or null field, text then
  // empty). Precondition: def is a character field of this table (FieldType ftString).
  bool GetFieldTextFromDef(const VOvoFieldDef& def, const void* src, std::string_view& text,
                           bool& ascii) const {
    text = {};
    ascii = true;
    if (src == nullptr) return false;
    const auto* record = static_cast<const uint8_t*>(src);
    const int32_t np = def.NullPosition();
    if (FNullField != nullptr && np >= 0 &&
        ((record[FNullField->Offset() + (np >> 3)] >> (np & 7)) & 1) != 0)
      return false;
    const auto* value = reinterpret_cast<const char*>(record + def.Offset());
    const size_t n = StoredTextLength(value, static_cast<size_t>(def.StoredSize()), ascii);
    text = std::string_view(value, n);
    return n != 0;
  }
  // Writes the value src (form of dataType; null makes the field empty/null) into the record image
  // dst. Never raises; a value too wide for its field is cut.
  void SetFieldData(int column, TFieldType dataType, const void* src, void* dst, bool nativeFormat);
  // Sets (unSet) or clears (unClear) the field's bit in _NULLFLAGS; nothing without it.
  void UpdateNullField(void* buffer, const VOvoFieldDef& def, TUpdateNullField action) const;
  // Builds the blank record: blanks, zeroed raw-number fields, every null bit set, level 7
  // defaults.
  void InitDefaultBuffer();
  // Copies the blank record (RecordSize bytes) into dest.
  void InitRecord(void* dest);
  // Fills every `+` field of a level 7 record image with its next value and advances the counters
  // in the header (under the header lock in shared modes, read fresh from the file).
  void ApplyAutoIncToBuffer(void* dest);

 private:
  // The `+` fields of dest from the counters in the header buffer (fromHeader) or in the field
  // definitions; advances both. The caller writes the header.
  void ApplyAutoIncCounters(uint8_t* dest, bool fromHeader);
  // Releases the header lock and record recNo's lock (an insert's two locks).
  void UnlockHeaderAndRecord(int32_t recNo);
  // Removes record recNo's keys (image buffer) from index files [0, count), undoing an insert.
  // False when an index could not be put back (its write failed); every index is tried.
  bool DeleteKeys(int32_t recNo, const uint8_t* buffer, size_t count);
  // Moves record recNo's keys back from the image record to prev in index files [0, count),
  // last first, undoing a post. False when an index refused or failed to write; every index is
  // tried.
  bool RestoreKeys(int32_t recNo, const uint8_t* record, const uint8_t* prev, size_t count);
  // Puts today's date into header bytes 1-3.
  void StampDate();
  // The open's header corrections in a shared mode: made on the header as it is in the file,
  // under the header lock.
  void CorrectSharedHeader(bool clearMdx);
  void ReadTableHeader();
  std::string UpperFieldName(const std::string& name) const;
  void ReadFieldProperties(int32_t blockStart);
  // Opens the memo file of a table with blob fields (Open), creates it for a new table
  // (FinishCreate), and frees it (Close).
  void OpenMemoFile();
  void CreateMemoFile(int32_t memoSize);
  void CloseMemoFile();
  // Takes the production index out of the list and frees it (Close, a failed Open).
  void DropProductionIndex();

  VOvoFieldDefs FFieldDefs;
  std::vector<std::unique_ptr<TTableIndex>> FIndexFiles;
  TTableIndex* FMdxFile = nullptr;
  TIndexOpener FIndexOpener;
  bool FOpenProduction = false;  // Open found the production index's file
  std::string FChangeRefusal;     // see RefuseChanges
  std::unique_ptr<TMemoFile> FMemoFile;
  std::shared_ptr<TStream> FMemoStream;
  TXBaseVersion FDbfVersion = xBaseIV;
  std::vector<uint8_t> FPrevBuffer;
  std::vector<uint8_t> FDefaultBuffer;
  std::vector<uint8_t> FInsertImage;  // a new record and the end-of-file byte after it
  int32_t FLockUserLen = 0;
  int32_t FFileCodePage = 0;
  int32_t FUseCodePage = 0;
  uint8_t FFileLangId = 0;
  bool FForceClose = false;
  VOvoFieldDef* FLockField = nullptr;
  VOvoFieldDef* FNullField = nullptr;
  bool FAutoIncPresent = false;
  TDateTimeHandling FDateTimeHandling = dtBDETimeStamp;
  std::time_t FStampTime = -1;  // the second StampDate last worked the date out for
  TLocalDate FStampDate{};
  VOvoLocaleErrorEvent FOnLocaleError;
  VOvoIndexMissingEvent FOnIndexMissing;
};

}  // namespace ledra
