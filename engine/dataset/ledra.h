// TLedra: the table dataset. It presents one DBF table as a scrollable set of records with typed
// fields, for data-aware controls and for program code, on top of the dataset framework.
//
// Record buffer (one allocation per buffer the framework holds):
//   offset        size             meaning
//   0             4                PhysicalRecNo: physical record number, -1 after a failed fetch
//   4             4                BookmarkFlag (TBookmarkFlag)
//   8             4                SequentialRecNo: place in the current order, 1-based
//   12            RecordSize       the record image exactly as stored; its first byte is the
//                                  deletion flag (' ' live, '*' deleted)
//   12+RecordSize CalcFieldsSize   calculated fields: per field one "has value" byte + DataSize
//   ...           1                spare
// A bookmark is the 4-byte physical record number; going to bookmark 0 goes to the first record
// shown (deleted and filtered-out records skipped) and to 2147483647 to the last.
//
// Text: the program works in UTF-8; the table stores text in its code page. String fields and
// text memos are marked for transliteration at open, so every value passes through Translate;
// binary and OLE fields pass as stored. A table whose code
// page this host cannot convert opens read-only (unless OnLanguageWarning decides otherwise).
//
// Paths: a relative TableName or FilePath is resolved against the directory of the running
// program (DbfBasePath), never against the working directory.
//
// Order: the cursor walks the table in physical order (VOvoCursor, IndexFile() null) or in the
// order of one tag of an open index file (TIndexCursor). At open the IndexDefs' files and tags are
// opened (made when missing and their expression is known) and the production index's tags join
// IndexDefs as Temporary definitions, which go again at close; then IndexName picks the order.
//   physical --SetIndexName(open tag or index file)--> index order --SetIndexName(other)--> ...
//   any order --SetIndexName(name of nothing open)--> physical, IndexName empty
// Every change of order stays on the record that was current. A range belongs to its index file
// and tag: choosing another tag of the same file puts it aside, choosing the tag again brings it
// back. In index order a post stays on its record at the record's new place.
//
// Everything runs on the thread that owns the dataset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/ledra_parser.h"
#include "engine/index/ledra_idxfile.h"
#include "engine/table/ledra_common.h"
#include "engine/table/ledra_cursor.h"
#include "engine/table/ledra_dbffile.h"
#include "framework/db.h"

namespace ledra {

class VOvoBlobStream;
class TIndexFile;
class TLedra;
class VOvoMasterLink;

enum VOvoOpenMode : uint8_t { omNormal, omAutoCreate, omTemporary };
enum VOvoStorage : uint8_t { stoMemory, stoFile };
enum VOvoLanguageAction : uint8_t { laReadOnly, laForceOEM, laForceANSI, laDefault };
enum VOvoTranslationMode : uint8_t { tmNoneAvailable, tmNoneNeeded, tmSimple, tmAdvanced };

// The base directory relative table paths are resolved against; at start it returns the
// program's own directory. Replaceable (tests point it elsewhere).
extern std::function<std::string()> DbfBasePath;
// The directory of the running executable, with a trailing delimiter.
std::string ApplicationPath();

// The index files and tags a dataset opens with its table (and creates with CreateTable), and
// the tags of the production index it found there. Each definition names a tag of the production
// index (IndexFile without extension) or an index file beside the table (with extension), with
// its key expression (SortField) and options. Definitions the dataset added itself at open are
// marked Temporary and go again at close.
class VOvoIndexDefs {
 public:
  explicit VOvoIndexDefs(TLedra* owner) : FOwner(owner) {}
  VOvoIndexDefs(const VOvoIndexDefs&) = delete;
  // Copies the other collection's definitions (not its owner).
  VOvoIndexDefs& operator=(const VOvoIndexDefs& other);
  TLedra* Owner() const { return FOwner; }

  // A new, empty definition at the end; the reference stays valid until it is deleted.
  VOvoIndexDef& Add();
  VOvoIndexDef& Add(const std::string& indexFile, const std::string& sortField,
                    TIndexOptions options = 0);
  int Count() const { return static_cast<int>(FItems.size()); }
  VOvoIndexDef& Items(int n) { return *FItems.at(static_cast<size_t>(n)); }
  const VOvoIndexDef& Items(int n) const { return *FItems.at(static_cast<size_t>(n)); }
  VOvoIndexDef& operator[](int n) { return Items(n); }
  void Delete(int n);
  void Clear() { FItems.clear(); }
  // The first definition whose IndexFile is name exactly (case-sensitive), or null.
  VOvoIndexDef* GetIndexByName(const std::string& name) const;
  // The first definition whose SortField equals name, both trimmed and upper-cased; null when
  // name is blank or none matches.
  VOvoIndexDef* GetIndexByField(const std::string& name) const;

 private:
  TLedra* FOwner;
  std::vector<std::unique_ptr<VOvoIndexDef>> FItems;
};

// Header of every record buffer (see the layout above).
inline constexpr int REC_PHYSICALRECNO = 0;
inline constexpr int REC_BOOKMARKFLAG = 4;
inline constexpr int REC_SEQUENTIALRECNO = 8;
inline constexpr int REC_HEADER_SIZE = 12;
inline constexpr int32_t BOOKMARK_LAST = 2147483647;

class TLedra : public TDataSet {
 public:
  using TBeforeAutoCreateEvent = std::function<void(TLedra&, bool& doCreate)>;
  using TLanguageWarningEvent = std::function<void(TLedra&, VOvoLanguageAction& action)>;
  // Replaces the built-in translation: returns the length of dest, or -1 to let the dataset
  // measure the NUL-terminated dest.
  using TTranslateEvent = std::function<int(TLedra&, const char* src, char* dest, bool toOem)>;

  TLedra();
  ~TLedra() override;

  // --- published properties --------------------------------------------------------------------
  const std::string& TableName() const { return FTableName; }
  // The file-name part becomes TableName; a directory part sets FilePath (dataset closed).
  void SetTableName(const std::string& name);
  // The directory as set (with a trailing delimiter when not empty).
  const std::string& FilePath() const { return FRelativePath; }
  // Relative paths are resolved against DbfBasePath(). Only while closed.
  void SetFilePath(const std::string& path);
  // The resolved absolute directory, with a trailing delimiter.
  const std::string& FilePathFull() const { return FAbsolutePath; }
  void SetFilePathFull(const std::string& path) { SetFilePath(path); }
  // FilePathFull + TableName.
  std::string PhysicalTableName() const { return FAbsolutePath + FTableName; }
  // 3, 4, 7 or 25; other values are ignored. Only while closed; overwritten from the file at open.
  int TableLevel() const { return FTableLevel; }
  void SetTableLevel(int level);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  // While open: why a table asked for read-write was opened read-only instead, as an errno
  // (EACCES: the file's permissions, EROFS: a read-only file system); 0 when it opened as asked.
  // Such a dataset cannot be modified; ReadOnly itself stays as set.
  int ReadOnlyCause() const { return FReadOnlyCause; }
  bool ShowDeleted() const { return FShowDeleted; }
  // Takes effect at once (refresh) on an open dataset.
  void SetShowDeleted(bool value);
  VOvoOpenMode OpenMode() const { return FOpenMode; }
  void SetOpenMode(VOvoOpenMode mode) { FOpenMode = mode; }
  VOvoStorage Storage() const { return FStorage; }
  void SetStorage(VOvoStorage storage) { FStorage = storage; }
  TDateTimeHandling DateTimeHandling() const { return FDateTimeHandling; }
  void SetDateTimeHandling(TDateTimeHandling value) { FDateTimeHandling = value; }
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool value) { FStoreDefs = value; }
  // --- index order, ranges and master-detail (ledra_index.cpp, ledra_master.cpp) -------------
  // The index files and tags to open with the table (Indexes is the same collection).
  VOvoIndexDefs& IndexDefs() { return FIndexDefs; }
  const VOvoIndexDefs& IndexDefs() const { return FIndexDefs; }
  VOvoIndexDefs& Indexes() { return FIndexDefs; }
  void SetIndexDefs(const VOvoIndexDefs& defs) { FIndexDefs = defs; }
  // The current order: a tag name, an index file name with extension, or empty for physical
  // order. Set while closed, it is applied at open. A name that is no open tag or index file
  // gives physical order and an empty IndexName. The current record stays current.
  const std::string& IndexName() const { return FIndexName; }
  void SetIndexName(const std::string& name);
  // The key expression of the current index's definition; setting an expression selects the
  // definition with that expression (letter case and surrounding blanks aside), or physical
  // order when none has it.
  std::string IndexFieldNames() const;
  void SetIndexFieldNames(const std::string& value);
  // A name without extension is a tag name and stays as it is; a name with an extension is an
  // index file, resolved against the table's directory.
  std::string ParseIndexName(const std::string& indexName) const;
  // Re-reads the field definitions, which adds the production index's tags missing from
  // IndexDefs; on an open dataset (whose fields stay) only the tags are added.
  void UpdateIndexDefs() override;
  // Confines the current index to lowRange <= key <= highRange (keys in the index's key
  // format, at least its key length) and, when open, goes to the first record. Without a
  // current index it does nothing.
  void SetRangeBuffer(const uint8_t* lowRange, const uint8_t* highRange);
  // The same from values: text (UTF-8), numbers, or dates, turned into keys of the current index.
  void SetRange(const TVariant& lowValue, const TVariant& highValue);
  // Lifts the current index's range and refreshes; without a current index it does nothing.
  void CancelRange();
  // Master-detail: with a master source whose dataset is a TLedra and a MasterFields expression
  // over the master's fields, this dataset shows only the records whose current-index key equals
  // the expression's value on the master's current record, and follows the master as it moves.
  TDataSource* MasterSource() const;
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& value);
  TDataSource* GetDataSource() const override { return MasterSource(); }
  // "6.09".
  std::string Version() const;

  // --- creating --------------------------------------------------------------------------------
  // Creates the table from FieldDefs (names, types, sizes; size 0 takes the type's default size)
  // at TableLevel, in the file FilePathFull + TableName (replacing one that exists) or, with
  // Storage stoMemory, as a new in-memory image. The dataset must be closed and stays closed.
  // A definition the level cannot hold raises EDbfError, and a half-written file is deleted.
  void CreateTable();
  // The same from prepared descriptors (letters, sizes and decimals as given); null means
  // FieldDefs. The caller's descriptors get upper-case names and their record offsets.
  void CreateTableEx(VOvoFieldDefs* dbfFieldDefs);
  // StoreDefs is on and there are field definitions to store.
  bool FieldDefsStored() const { return FStoreDefs && FieldDefs().Count() > 0; }
  // The table level a TableLevel value selects: 3 dBase III, 7 dBase VII, 25 FoxPro, else IV.
  static TXBaseVersion TableLevelToDbfVersion(int level);
  // The in-memory image of Storage stoMemory: created with the table, kept across close and open.
  const std::shared_ptr<TMemoryStream>& UserStream() const { return FUserStream; }
  // Gives Storage stoMemory a table image made elsewhere (read from a file, a network or a
  // program's own bytes) and its memo image (null: a table with memo fields gets an empty one).
  // The next open reads them instead of creating a table; from then on they are the dataset's
  // image like one it created. The dataset must be closed. A null table drops the image, so the
  // next open creates a new table.
  void SetUserStream(std::shared_ptr<TMemoryStream> table, std::shared_ptr<TStream> memo = nullptr);

  // --- state of the open table ------------------------------------------------------------------
  // The open table file, null while closed (or open without a table).
  VOvoFile* DbfFile() const { return FDbfFile.get(); }
  uint8_t LanguageID() const { return FLanguageID; }
  VOvoTranslationMode TranslationMode() const { return FTranslationMode; }
  // The code page text is translated from: the open file's, 0 when closed.
  int GetCodePage() const { return FDbfFile ? FDbfFile->UseCodePage() : 0; }
  // The physical record number of the active record, 0 when none.
  int32_t PhysicalRecNo() const;
  // Whether the active record carries the deletion flag.
  bool IsDeleted() const;
  // The table's open index files as index files (the table file owns them and keeps them
  // current): the production index first, then those opened by name. Empty while closed.
  const std::vector<TIndexFile*>& IndexFiles() const { return FIndexFiles; }
  // The index file of the current order; null in physical order.
  TIndexFile* IndexFile() const { return FIndexFile; }

  // --- events -----------------------------------------------------------------------------------
  TBeforeAutoCreateEvent BeforeAutoCreate;
  TLanguageWarningEvent OnLanguageWarning;
  TTranslateEvent OnTranslate;
  VOvoLocaleErrorEvent OnLocaleError;
  VOvoIndexMissingEvent OnIndexMissing;
  TDataSetNotifyEvent OnCompareRecord;  // kept for callers that set it; never raised

  // --- framework overrides ----------------------------------------------------------------------
  bool GetFieldData(TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  // Character fields straight from the record image, with no copy before translation; text that
  // TranslateText would give back unchanged (plain ASCII in a single-byte code page, no
  // OnTranslate) is taken as it is.
  void GetStringValue(TField* field, std::string& value) override;
  bool GetFieldDataAs(TField* field, void* buffer, TFieldType form) override;
  using TDataSet::GetFieldData;
  using TDataSet::SetFieldData;
  int Translate(const char* src, char* dest, bool toOem) override;
  std::string TranslateText(std::string_view text, bool toOem) override;
  // Plain ASCII text, which TranslateText passes unchanged, is copied into out without a new
  // string (every string a program writes comes here).
  void TranslateTextInto(std::string_view text, bool toOem, std::string& out) override;
  int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) const override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  void SetRecNo(int value) override;
  // --- memo streams (ledra_blob.cpp) ----------------------------------------------------------
  // The contents of a blob field of the current record, from one cached stream per field: read
  // from the memo file once per memo block, text memos (ftMemo) in UTF-8, binary ones as stored.
  // bmWrite and bmReadWrite need dsEdit or dsInsert ("Dataset not in edit or insert mode"); a
  // write request empties the stream (bmWrite) or keeps the memo (bmReadWrite), and the whole
  // content is stored at Post. The position starts at 0. The stream stays valid while held, also
  // past Close. Null for a field that is not a blob field.
  TBlobStreamPtr CreateBlobStream(TField* field, TBlobStreamMode mode) override;

  // --- searching and filtering (ledra_search.cpp) -------------------------------------------
  // Moves to the first record whose keyFields (';'-separated) equal keyValues (one value, or an
  // array with one value per field) and returns true; otherwise the position is kept and false
  // returned. First means in the order of an open index whose expression is keyFields when
  // there is one (searched, not read), else in the current order; the dataset's order and range
  // stay as they are. Deleted records count only with ShowDeleted, and with Filtered only records
  // the filter accepts. loCaseInsensitive and loPartialKey (the last key field begins with the
  // text) apply to string fields. A pending edit is posted first. Throws on a closed dataset and
  // for a name that is no field.
  bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) override;
  // The value of resultFields (an array for several) in the first record whose keyFields equal
  // keyValues, or null. The current record, the position and the record buffers do not change.
  TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                  const std::string& resultFields) override;
  // Moves to the next (goForward) or prior record that the filter (expression and OnFilterRecord)
  // accepts, from the first (last) record when restart; the filter applies even when Filtered is
  // off. Returns Found(); when nothing is found the position is kept.
  bool FindRecord(bool restart, bool goForward) override;
  // Compiles the text as the filter expression, then stores it (refreshing when open and
  // Filtered). A text that does not compile raises the parser's error and the Filter text, and
  // the filter in force, stay as they were. The expression must give a logical value.
  void SetFilterText(const std::string& value) override;
  // The compiled filter; null while the dataset is closed or has had no filter.
  const VOvoParser* FilterParser() const { return FParser.get(); }

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  uint16_t GetRecordSize() const override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FCursor != nullptr; }
  void InternalFirst() override;
  void InternalLast() override;
  // A buffer fill reads the table file in one read batch: one snapshot of the file (one larger
  // read for neighbouring records instead of one per record in the shared modes), which ends
  // with the fill, so the next fill sees what others wrote meanwhile.
  void BeginFill() override;
  void EndFill() noexcept override;
  void GetBookmarkData(TRecordBuffer buffer, void* data) const override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override;
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InitFieldDefs() override { InternalInitFieldDefs(); }
  void InternalInitFieldDefs() override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  void InternalHandleException() override;
  bool GetCanModify() const override;
  int GetRecordCount() const override;
  int GetRecNo() const override;

  // Editing: a new record from the table's blank record; Edit locks the record (refreshing it
  // from the file) until Post writes it or Cancel lets it go; Post appends a new record and moves
  // the cursor to it; Delete flags the record under its lock. Edit and Delete of a record another
  // user deleted meanwhile are refused unless ShowDeleted is on (see LockCurrentRecord).
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalRefresh() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;

  // Whether the record in buffer passes the filter: the compiled expression (when the Filter text
  // is not empty), then OnFilterRecord for a record the expression accepted. Runs in dsFilter, so
  // fields read buffer. Errors of the evaluation (division by zero) propagate; the state is
  // restored.
  virtual bool DoFilterRecord(TRecordBuffer buffer);
  // Compiles a filter text into FParser (creating it on the open table file); the text is in the
  // program's UTF-8 and is converted to the table's working code page first. An empty text
  // changes nothing.
  void ParseFilter(const std::string& filter);

 private:
  enum class TReadResult : uint8_t { rrAccepted, rrRejected, rrError };
  // The open sequence's filter step: compiles the Filter text; one naming something that is no
  // field or function is dropped (the Filter text becomes empty), other errors abort the open.
  void OpenFilter();
  bool LocateRecord(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
  // Searches with the current index cursor (its selected tag) for the one key value; on success
  // the cursor stands on the record and its image is in FFilterBuffer. Records that are deleted
  // (unless shown) or that the filter hides are passed over.
  bool LocateRecordIndex(const std::string& keyFields, const TVariant& keyValues,
                         TLocateOptions options);
  // Reads the table in the cursor's order; on success the cursor stands on the record and its
  // image is in FFilterBuffer.
  bool LocateRecordLinear(const std::string& keyFields, const TVariant& keyValues,
                          TLocateOptions options);
  void InitDbfFile(TPagedFileMode mode);
  // CreateTableEx without the inactive check (the open sequence creates a missing table).
  void DoCreateTable(VOvoFieldDefs* dbfFieldDefs);
  // Locks the cursor's record for editing into the active buffer; FEditingRecNo is -1 again when
  // the lock cannot be had. A record found deleted (deleted records hidden) is not kept locked:
  // the dataset refreshes and EDatabaseError "Record was deleted by another user." is raised.
  void LockCurrentRecord();
  void GetFieldDefsFromDbfFieldDefs();
  // The open sequence's index steps: the IndexDefs' files and tags opened, IndexName selected
  // (which makes the cursor), the master range applied.
  void OpenIndexDefs();
  // FIndexFiles from the table file's list of index files (after it changed).
  void RefreshIndexFiles();
  // The production index's tags that IndexDefs lacks join it as Temporary definitions.
  void AddProductionTags();
  // Master-detail (ledra_master.cpp).
  friend class VOvoMasterLink;
  void CheckMasterRange();
  void UpdateRange();
  void MasterChanged();
  void MasterDisabled();
  void DetermineTranslationMode();
  // Reads physical record recNo (where the cursor stands) into buffer. A number past the end of
  // the table is rejected, not an error: an index entry may name a record another opener is
  // inserting and has not written yet (its keys go in first), or one a killed writer never
  // wrote; neither is a record of the table, and a walk goes on past it.
  TReadResult ReadCurrentRecord(TRecordBuffer buffer, int32_t recNo);
  TRecordBuffer CurrentBuffer() const;
  static uint8_t* RecordImage(TRecordBuffer buffer) { return buffer + REC_HEADER_SIZE; }
  // Memo streams (ledra_blob.cpp): a slot per table column at open, released at close; Edit and
  // Cancel drop changes, Post stores them (memo file, then the block number in the active
  // record image); making a blob field empty drops its pending change.
  friend class VOvoBlobStream;
  void AllocBlobStreams();
  void ReleaseBlobStreams();
  void CancelBlobStreams();
  void CommitBlobStreams();
  void ClearBlobStream(TField* field);
  // A holder let go of a memo it wrote to: the field-change notification, outside the temporary
  // states. Errors go to InternalHandleException (this runs from a stream's release).
  void BlobStreamChanged(TField* field) noexcept;

  // Every record buffer handed to the framework; FreeRecordBuffer releases one.
  std::vector<std::unique_ptr<uint8_t[]>> FBuffers;
  std::unique_ptr<VOvoFile> FDbfFile;
  std::unique_ptr<TVirtualCursor> FCursor;
  std::unique_ptr<VOvoMasterLink> FMasterLink;
  VOvoIndexDefs FIndexDefs{this};
  // Handles on index files the table file owns: they go before it closes.
  std::vector<TIndexFile*> FIndexFiles;
  TIndexFile* FIndexFile = nullptr;
  VOvoOpenMode FOpenMode = omNormal;
  VOvoStorage FStorage = stoFile;
  std::shared_ptr<TMemoryStream> FUserStream;
  // The memo image of a table in memory (Storage stoMemory), kept like FUserStream.
  std::shared_ptr<TStream> FUserMemoStream;
  std::vector<std::shared_ptr<VOvoBlobStream>> FBlobStreams;
  std::string FTableName;
  std::string FRelativePath;
  std::string FAbsolutePath;
  std::string FIndexName;
  bool FReadOnly = false;
  int FReadOnlyCause = 0;
  std::unique_ptr<VOvoParser> FParser;
  TRecordBuffer FFilterBuffer = nullptr;
  int32_t FLocateRecNo = -1;
  TRecordBuffer FTempBuffer = nullptr;
  int32_t FEditingRecNo = -1;
  // The table file whose read batch the current buffer fill holds; null outside fills (and in
  // the modes that need no batch).
  VOvoFile* FFillFile = nullptr;
  // The index file of the order whose read batch the current fill holds (shared files only).
  TIndexFile* FFillIndex = nullptr;
  uint8_t FLanguageID = 0;
  int32_t FTableLevel = 4;
  bool FExclusive = false;
  bool FShowDeleted = false;
  bool FStoreDefs = false;
  bool FFindRecordFilter = false;
  TDateTimeHandling FDateTimeHandling = dtBDETimeStamp;
  VOvoTranslationMode FTranslationMode = tmNoneAvailable;
};

}  // namespace ledra
