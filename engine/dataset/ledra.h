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
// A bookmark is the 4-byte physical record number; going to bookmark 0 means First and to
// 2147483647 Last.
//
// Text: the program works in UTF-8; the table stores text in its code page. String fields are
// marked for transliteration at open, so every value passes through Translate. A table whose code
// page this host cannot convert opens read-only (unless OnLanguageWarning decides otherwise).
//
// Paths: a relative TableName or FilePath is resolved against the directory of the running
// program (DbfBasePath), never against the working directory.
//
// Everything runs on the thread that owns the dataset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/ledra_common.h"
#include "engine/table/ledra_cursor.h"
#include "engine/table/ledra_dbffile.h"
#include "framework/db.h"

namespace ledra {

enum VOvoOpenMode : uint8_t { omNormal, omAutoCreate, omTemporary };
enum VOvoStorage : uint8_t { stoMemory, stoFile };
enum VOvoLanguageAction : uint8_t { laReadOnly, laForceOEM, laForceANSI, laDefault };
enum VOvoTranslationMode : uint8_t { tmNoneAvailable, tmNoneNeeded, tmSimple, tmAdvanced };

// The base directory relative table paths are resolved against; at start it returns the
// program's own directory. Replaceable (tests point it elsewhere).
extern std::function<std::string()> DbfBasePath;
// The directory of the running executable, with a trailing delimiter.
std::string ApplicationPath();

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
  const std::string& IndexName() const { return FIndexName; }
  // "6.09".
  std::string Version() const;

  // --- state of the open table ------------------------------------------------------------------
  // The open table file, null while closed (or open without a table).
  VOvoFile* DbfFile() const { return FDbfFile.get(); }
  uint8_t LanguageID() const { return FLanguageID; }
  VOvoTranslationMode TranslationMode() const { return FTranslationMode; }
  // The code page text is translated from: the open file's, 0 when closed.
  int GetCodePage() const;
  // The physical record number of the active record, 0 when none.
  int32_t PhysicalRecNo() const;
  // Whether the active record carries the deletion flag.
  bool IsDeleted() const;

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
  using TDataSet::GetFieldData;
  using TDataSet::SetFieldData;
  int Translate(const char* src, char* dest, bool toOem) override;
  int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) const override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  void SetRecNo(int value) override;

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

  // Whether the record in buffer passes the filter (OnFilterRecord).
  virtual bool DoFilterRecord(TRecordBuffer buffer);

 private:
  enum class TReadResult : uint8_t { rrAccepted, rrRejected, rrError };
  void InitDbfFile(TPagedFileMode mode);
  void GetFieldDefsFromDbfFieldDefs();
  void DetermineTranslationMode();
  TReadResult ReadCurrentRecord(TRecordBuffer buffer);
  TRecordBuffer CurrentBuffer() const;
  static uint8_t* RecordImage(TRecordBuffer buffer) { return buffer + REC_HEADER_SIZE; }

  // Every record buffer handed to the framework; FreeRecordBuffer releases one.
  std::vector<std::unique_ptr<uint8_t[]>> FBuffers;
  std::unique_ptr<VOvoFile> FDbfFile;
  std::unique_ptr<TVirtualCursor> FCursor;
  VOvoOpenMode FOpenMode = omNormal;
  VOvoStorage FStorage = stoFile;
  std::shared_ptr<TMemoryStream> FUserStream;
  std::string FTableName;
  std::string FRelativePath;
  std::string FAbsolutePath;
  std::string FIndexName;
  bool FReadOnly = false;
  TRecordBuffer FFilterBuffer = nullptr;
  TRecordBuffer FTempBuffer = nullptr;
  int32_t FEditingRecNo = -1;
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
