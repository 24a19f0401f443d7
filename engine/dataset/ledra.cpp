#include "engine/dataset/ledra.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <system_error>

#include "engine/dataset/ledra_master.h"
#include "engine/index/ledra_idxopen.h"
#include "engine/table/ledra_lang.h"
#include "engine/table/ledra_str.h"
#include "platform/codepage.h"
#include "platform/host.h"
#include "platform/stream.h"
#include "platform/textcopy.h"

namespace ledra {

std::string ApplicationPath() { return ProgramDirectory(); }

std::function<std::string()> DbfBasePath = ApplicationPath;

namespace {

int32_t LoadInt32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void StoreInt32(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

TLedra::TLedra() {
  DbfGlobals();  // the process-wide settings exist before the first table opens
  SetBookmarkSize(4);
  FMasterLink = std::make_unique<VOvoMasterLink>(this);
  SetFilePath("");
}

TLedra::~TLedra() { Destroying(); }

// ---------------------------------------------------------------------------------------------
// Properties

void TLedra::SetFilePath(const std::string& path) {
  CheckInactive();
  FRelativePath = path.empty() ? std::string() : IncludeTrailingPathDelimiter(path);
  if (IsFullFilePath(path)) {
    FAbsolutePath = IncludeTrailingPathDelimiter(path);
  } else {
    FAbsolutePath = GetCompletePath(DbfBasePath ? DbfBasePath() : ApplicationPath(), FRelativePath);
  }
}

void TLedra::SetTableName(const std::string& name) {
  FTableName = ExtractFileName(name);
  const std::string dir = ExtractFilePath(name);
  if (!dir.empty()) SetFilePath(dir);
}

void TLedra::SetTableLevel(int level) {
  if (level == FTableLevel) return;
  if (level != 3 && level != 4 && level != 7 && level != LEDRA_TABLELEVEL_FOXPRO) return;
  CheckInactive();
  FTableLevel = level;
}

void TLedra::SetUserStream(std::shared_ptr<TMemoryStream> table, std::shared_ptr<TStream> memo) {
  CheckInactive();
  FUserStream = std::move(table);
  FUserMemoStream = std::move(memo);
}

void TLedra::SetShowDeleted(bool value) {
  if (value == FShowDeleted) return;
  FShowDeleted = value;
  if (Active()) Refresh();
}

std::string TLedra::Version() const {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%02d", LEDRA_MAJOR_VERSION, LEDRA_MINOR_VERSION);
  return text;
}

int32_t TLedra::PhysicalRecNo() const {
  TRecordBuffer b = CurrentBuffer();
  return b == nullptr ? 0 : LoadInt32(b + REC_PHYSICALRECNO);
}

bool TLedra::IsDeleted() const {
  TRecordBuffer b = CurrentBuffer();
  return b != nullptr && RecordImage(b)[0] == '*';
}

// ---------------------------------------------------------------------------------------------
// Record buffers and bookmarks

TRecordBuffer TLedra::AllocRecordBuffer() {
  const size_t size = REC_HEADER_SIZE + static_cast<size_t>(GetRecordSize()) +
                      static_cast<size_t>(CalcFieldsSize()) + 1;
  FBuffers.push_back(std::make_unique<uint8_t[]>(size));
  return FBuffers.back().get();
}

void TLedra::FreeRecordBuffer(TRecordBuffer& buffer) {
  for (auto it = FBuffers.begin(); it != FBuffers.end(); ++it) {
    if (it->get() == buffer) {
      FBuffers.erase(it);
      break;
    }
  }
  buffer = nullptr;
}

uint16_t TLedra::GetRecordSize() const {
  return FDbfFile ? static_cast<uint16_t>(FDbfFile->RecordSize()) : 0;
}

void TLedra::GetBookmarkData(TRecordBuffer buffer, void* data) const {
  std::memcpy(data, buffer + REC_PHYSICALRECNO, 4);
}

void TLedra::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + REC_PHYSICALRECNO, data, 4);
}

TBookmarkFlag TLedra::GetBookmarkFlag(TRecordBuffer buffer) const {
  return static_cast<TBookmarkFlag>(LoadInt32(buffer + REC_BOOKMARKFLAG));
}

void TLedra::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
  StoreInt32(buffer + REC_BOOKMARKFLAG, static_cast<int32_t>(value));
}

void TLedra::InternalGotoBookmark(const void* bookmark) {
  int32_t recNo;
  std::memcpy(&recNo, bookmark, sizeof recNo);
  if (!FCursor) return;
  if (recNo == 0 || recNo == BOOKMARK_LAST) {
    // The first or last record shown: from that end of the cursor order to the first record
    // the fetch accepts (deleted and filtered-out ones skipped), where the exact resync that
    // follows reads it. Nothing accepted leaves the cursor beyond the end, where it finds none.
    const bool first = recNo == 0;
    if (first)
      FCursor->First();
    else
      FCursor->Last();
    GetRecord(FTempBuffer, first ? gmNext : gmPrior, false);
  } else if (FCursor->PhysicalRecNo() != recNo) {
    // In an index order this reads the record to find its key.
    TFillScope fill(*this);
    FCursor->SetPhysicalRecNo(recNo);
  }
}

void TLedra::InternalSetToRecord(TRecordBuffer buffer) {
  if (buffer == nullptr || !FCursor) return;
  if (GetBookmarkFlag(buffer) == bfInserted) return;
  // By the record's bookmark: its sequential number is only an estimate in an index order.
  FCursor->SetPhysicalRecNo(LoadInt32(buffer + REC_PHYSICALRECNO));
}

int TLedra::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) const {
  const bool p1 = b1.size() == 4, p2 = b2.size() == 4;
  if (p1 && p2) {
    const int32_t r1 = LoadInt32(b1.data()), r2 = LoadInt32(b2.data());
    return r1 < r2 ? -1 : (r1 > r2 ? 1 : 0);
  }
  if (p1) return -1;
  if (p2) return 1;
  return 0;
}

bool TLedra::BookmarkValid(const TBookmark& bookmark) {
  if (bookmark.size() != 4 || !FDbfFile) return false;
  const int32_t recNo = LoadInt32(bookmark.data());
  return recNo > 0 && FDbfFile->IsRecordPresent(recNo);
}

// ---------------------------------------------------------------------------------------------
// Open and close

void TLedra::InitDbfFile(TPagedFileMode mode) {
  FDbfFile = std::make_unique<VOvoFile>();
  if (FStorage == stoFile) {
    FDbfFile->SetFileName(FAbsolutePath + FTableName);
    FDbfFile->SetMode(mode);
  } else {
    if (!FUserStream) FUserStream = std::make_shared<TMemoryStream>();
    FDbfFile->SetStream(FUserStream);
    if (!FUserMemoStream) FUserMemoStream = std::make_shared<TMemoryStream>();
    FDbfFile->SetMemoStream(FUserMemoStream);
    switch (mode) {
      case pfNone: FDbfFile->SetMode(pfNone); break;
      case pfMemoryCreate:
      case pfExclusiveCreate:
      case pfReadWriteCreate: FDbfFile->SetMode(pfMemoryCreate); break;
      default: FDbfFile->SetMode(pfMemoryOpen); break;
    }
  }
  FDbfFile->SetAutoCreate(false);
  FDbfFile->SetDateTimeHandling(FDateTimeHandling);
  FDbfFile->SetOnLocaleError(OnLocaleError);
  FDbfFile->SetOnIndexMissing(OnIndexMissing);
  // The production index opens with the table and is kept current by its changes.
  UseIndexFiles(*FDbfFile);
}

void TLedra::InternalOpen() {
  // A table file left from before goes.
  FDbfFile.reset();
  FReadOnlyCause = 0;

  // Creating: a missing table is created when OpenMode asks for it (file storage), or whenever
  // memory storage has no image yet; BeforeAutoCreate may say no, and the dataset is then open
  // with no table at all (empty, and refusing every change).
  const bool missing =
      FStorage == stoFile
          ? (FOpenMode == omAutoCreate || FOpenMode == omTemporary) && !FileExists(PhysicalTableName())
          : !FUserStream;
  if (missing) {
    bool doCreate = true;
    if (BeforeAutoCreate) BeforeAutoCreate(*this, doCreate);
    if (!doCreate) return;
    DoCreateTable(nullptr);
  }

  // The file mode from ReadOnly and Exclusive.
  TPagedFileMode mode = pfReadWriteOpen;
  if (FReadOnly) {
    mode = pfReadOnly;
  } else if (FExclusive) {
    mode = pfExclusiveOpen;
  }
  InitDbfFile(mode);
  try {
    FDbfFile->Open();
  } catch (const EShareViolation&) {
    // Another program holds the table: that is no matter of permissions.
    throw;
  } catch (const std::system_error& e) {
    // A table this user may read but not write opens read-only rather than not at all. Only a
    // refusal for want of write access counts, as the access check confirms: a file the user
    // may write that still cannot be opened is another matter.
    const int code = e.code().category() == std::generic_category() ? e.code().value() : 0;
    if (mode != pfReadWriteOpen || FStorage != stoFile || (code != EACCES && code != EROFS)) throw;
    const int cause = WriteAccessError(FAbsolutePath + FTableName);
    if (cause != EACCES && cause != EROFS) throw;
    InitDbfFile(pfReadOnly);
    FDbfFile->Open();
    FReadOnlyCause = cause;
  }
  if (FDbfFile->ForceClose()) {
    throw EDbfError(STRING_INVALID_DBF_FILE);
  }
  RefreshIndexFiles();

  // Level and language from the file.
  switch (FDbfFile->DbfVersion()) {
    case xBaseIII: FTableLevel = 3; break;
    case xBaseIV: FTableLevel = 4; break;
    case xFoxPro: FTableLevel = LEDRA_TABLELEVEL_FOXPRO; break;
    case xBaseVII: FTableLevel = 7; break;
    default: break;
  }
  FLanguageID = FDbfFile->GetLanguageId();

  // Field definitions, default fields, transliteration, display formats, binding.
  InternalInitFieldDefs();
  if (DefaultFields() || Fields().Count() == 0) CreateFields();
  for (int i = 0; i < Fields().Count(); ++i) {
    TField& field = Fields()[i];
    if (field.DataType() == ftString || field.DataType() == ftFixedChar ||
        field.DataType() == ftWideString || field.DataType() == ftMemo) {
      field.SetTransliterate(true);
    }
    if (field.DataType() == ftFloat) {
      const int def = FieldDefs().IndexOf(field.FieldName());
      const int precision = def >= 0 ? FieldDefs()[def].Precision() : 0;
      if (precision > 0) {
        if (auto* f = dynamic_cast<TFloatField*>(&field)) {
          f->SetDisplayFormat("0." + std::string(static_cast<size_t>(precision), '0'));
        }
      }
    }
  }
  BindFields(true);
  // One memo stream slot per column.
  AllocBlobStreams();

  // Translation mode, and the caller's say when this host cannot translate the code page.
  DetermineTranslationMode();
  if (FTranslationMode == tmNoneAvailable) {
    VOvoLanguageAction action = laReadOnly;
    if (OnLanguageWarning) OnLanguageWarning(*this, action);
    switch (action) {
      case laReadOnly: break;
      case laForceOEM:
        FDbfFile->SetUseCodePage(HostOemCodePage());
        FTranslationMode = tmSimple;
        break;
      case laForceANSI:
        FDbfFile->SetUseCodePage(HostAnsiCodePage());
        FTranslationMode = tmNoneNeeded;
        break;
      case laDefault:
        FDbfFile->SetUseCodePage(DbfGlobals().DefaultOpenCodePage());
        DetermineTranslationMode();
        break;
    }
  }

  // The spare buffer for searching.
  FTempBuffer = AllocRecordBuffer();

  // The index files and tags of IndexDefs, then the filter expression, then the current order,
  // which makes the cursor.
  OpenIndexDefs();
  OpenFilter();
  SetIndexName(FIndexName);
  // A detail whose master is open starts confined to the master's current record.
  if (FMasterLink->Active() && FIndexFile != nullptr) CheckMasterRange();

  // The cursor starts before the first record.
  InternalFirst();
}

void TLedra::InternalClose() {
  EndFill();  // a fill that closes the dataset (from an event) lets go of the file first
  // The production index's tags the open added go again; definitions of index files stay.
  for (int i = FIndexDefs.Count() - 1; i >= 0; --i) {
    const VOvoIndexDef& def = FIndexDefs.Items(i);
    if (def.Temporary && !NamesIndexFile(def.IndexFile))
      FIndexDefs.Delete(i);
  }
  ReleaseBlobStreams();
  if (FTempBuffer != nullptr) FreeRecordBuffer(FTempBuffer);
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FParser.reset();
  FCursor.reset();
  FIndexFile = nullptr;
  FIndexFiles.clear();
  if (FDbfFile) {
    FDbfFile->Close();
    FDbfFile.reset();
  }
  FEditingRecNo = -1;
  FReadOnlyCause = 0;
}

void TLedra::InternalInitFieldDefs() {
  std::unique_ptr<VOvoFile> temporary;
  if (!FDbfFile) {
    // Only the descriptors are wanted: open read-only and let go afterwards.
    InitDbfFile(pfReadOnly);
    temporary = std::move(FDbfFile);
    temporary->Open();
    FDbfFile = std::move(temporary);
    try {
      GetFieldDefsFromDbfFieldDefs();
    } catch (...) {
      FDbfFile->Close();
      FDbfFile.reset();
      throw;
    }
    FDbfFile->Close();
    FDbfFile.reset();
    return;
  }
  GetFieldDefsFromDbfFieldDefs();
}

void TLedra::GetFieldDefsFromDbfFieldDefs() {
  TFieldDefs& defs = FieldDefs();
  defs.Clear();
  VOvoFieldDefs& columns = FDbfFile->FieldDefs();
  for (int i = 0; i < columns.Count(); ++i) {
    VOvoFieldDef& column = columns.Items(i);
    // Two columns of one name (possible in files other programs wrote): the later ones become
    // NAME2, NAME3, ... so every field can be told apart.
    const std::string base = column.FieldName();
    for (int counter = 2; defs.IndexOf(column.FieldName()) >= 0; ++counter) {
      column.SetFieldName(base + std::to_string(counter));
    }
    const TFieldType type = column.FieldType();
    const int size = (type == ftString || type == ftBCD || type == ftBytes) ? column.Size() : 0;
    TFieldDef& def = defs.Add(column.FieldName(), type, size, false);
    if (type == ftFloat) {
      def.SetSize(0);
      def.SetPrecision(column.Precision());
    }
  }
  AddProductionTags();
}

void TLedra::DetermineTranslationMode() {
  const int cp = FDbfFile ? FDbfFile->UseCodePage() : 0;
  // Every code page the host converts is translated to and from the program's UTF-8, so a
  // program never sees raw bytes of another code page.
  if (cp == 866 || cp == 1251) {
    FTranslationMode = tmAdvanced;
  } else if (!CodePageTranslatable(cp)) {
    FTranslationMode = tmNoneAvailable;
  } else if (cp == HostAnsiCodePage()) {
    FTranslationMode = tmNoneNeeded;
  } else if (cp == HostOemCodePage()) {
    FTranslationMode = tmSimple;
  } else {
    FTranslationMode = tmAdvanced;
  }
}

void TLedra::InternalHandleException() {
  try {
    throw;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
  } catch (...) {
  }
}

bool TLedra::GetCanModify() const {
  // A table whose production index could not be opened takes no changes (the table file says
  // why when asked for one).
  return !FReadOnly && FReadOnlyCause == 0 && FTranslationMode != tmNoneAvailable &&
         FDbfFile != nullptr && FDbfFile->ChangeRefusal().empty();
}

// ---------------------------------------------------------------------------------------------
// Navigation and fetching

void TLedra::InternalFirst() {
  if (FCursor) FCursor->First();
}

void TLedra::InternalLast() {
  if (FCursor) FCursor->Last();
}

void TLedra::BeginFill() {
  // Only the shared modes read record by record outside a batch. In index order the index file
  // joins it: the fill's steps walk its leaf pages without re-synchronising at every one.
  if (FFillFile != nullptr || !FDbfFile || !FDbfFile->NeedLocks()) return;
  FFillFile = FDbfFile.get();
  FFillFile->BeginReadBatch();
  if (FIndexFile != nullptr && FIndexFile->NeedLocks()) {
    FFillIndex = FIndexFile;
    FFillIndex->BeginReadBatch();
  }
}

void TLedra::EndFill() noexcept {
  if (FFillIndex != nullptr) {
    FFillIndex->EndReadBatch();
    FFillIndex = nullptr;
  }
  if (FFillFile == nullptr) return;
  FFillFile->EndReadBatch();
  FFillFile = nullptr;
}

int TLedra::GetRecordCount() const { return FCursor ? FCursor->SequentialRecordCount() : 0; }

int TLedra::GetRecNo() const {
  if (!FCursor) return 0;
  TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  return b == nullptr ? 0 : LoadInt32(b + REC_SEQUENTIALRECNO);
}

void TLedra::SetRecNo(int value) {
  CheckBrowseMode();
  if (value == RecNo()) return;
  DoBeforeScroll();
  FCursor->SetSequentialRecNo(value);
  CursorPosChanged();
  Resync(TResyncMode{});
  DoAfterScroll();
}

TLedra::TReadResult TLedra::ReadCurrentRecord(TRecordBuffer buffer, int32_t recNo) {
  if (recNo <= 0) return TReadResult::rrError;
  if (!FDbfFile->IsRecordPresent(recNo)) return TReadResult::rrRejected;
  uint8_t* image = RecordImage(buffer);
  if (FDbfFile->ReadRecord(recNo, image) < FDbfFile->RecordSize()) return TReadResult::rrError;
  return (FShowDeleted || image[0] != '*') ? TReadResult::rrAccepted : TReadResult::rrRejected;
}

TGetResult TLedra::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  if (!FCursor) return grEOF;
  TGetResult result;
  bool acceptable = false;
  do {
    result = grOK;
    if (mode == gmNext) {
      if (!FCursor->Next()) result = grEOF;
    } else if (mode == gmPrior) {
      if (!FCursor->Prev()) result = grBOF;
    }
    const int32_t recNo = FCursor->PhysicalRecNo();
    if (result == grOK) {
      const TReadResult read = ReadCurrentRecord(buffer, recNo);
      if (read == TReadResult::rrError) {
        result = grError;
      } else {
        acceptable = read == TReadResult::rrAccepted;
      }
    }
    if (result == grOK && acceptable) {
      StoreInt32(buffer + REC_PHYSICALRECNO, recNo);
      StoreInt32(buffer + REC_BOOKMARKFLAG, bfCurrent);
      StoreInt32(buffer + REC_SEQUENTIALRECNO, FCursor->SequentialRecNo());
      GetCalcFields(buffer);
      if (Filtered() || FFindRecordFilter) acceptable = DoFilterRecord(buffer);
    }
    if (mode == gmCurrent && result == grOK && !acceptable) result = grError;
  } while (result == grOK && !acceptable);
  if (result != grOK) StoreInt32(buffer + REC_PHYSICALRECNO, -1);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Field access

TRecordBuffer TLedra::CurrentBuffer() const {
  const TDataSetState state = State();
  if (state == dsCalcFields) return CalcBuffer();
  if (state == dsFilter) return FFilterBuffer;
  // Null while the ring holds no record (an empty dataset; never in dsInsert).
  return ActiveBuffer();
}

void TLedra::ClearCalcFields(TRecordBuffer buffer) {
  if (CalcFieldsSize() > 0) {
    std::memset(buffer + REC_HEADER_SIZE + GetRecordSize(), 0, static_cast<size_t>(CalcFieldsSize()));
  }
}

namespace {

// The form a field's value is read from and written to the table file in: the string types all
// as ftString (NUL-terminated text), every other type as itself.
TFieldType StoredForm(TFieldType type) {
  return type == ftFixedChar || type == ftWideString ? ftString : type;
}

// Code pages whose characters may take more than one byte: their ASCII bytes can be parts of
// other characters, so their text is always converted.
bool MultiByteCodePage(int codePage) {
  return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

}  // namespace

bool TLedra::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer current = CurrentBuffer();
  if (current == nullptr || !FDbfFile) return false;
  const int fieldNo = field->FieldNo();
  if (fieldNo > 0) {
    const VOvoFieldDefs& columns = FDbfFile->FieldDefs();
    if (fieldNo > columns.Count()) return false;
    return FDbfFile->GetFieldDataFromDef(columns.Items(fieldNo - 1), StoredForm(field->DataType()),
                                         RecordImage(current), buffer, true);
  }
  const uint8_t* slot = current + REC_HEADER_SIZE + GetRecordSize() + field->Offset();
  if (slot[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

// The table file decodes a field into any value form: a number column read as a double gives
// its number even where the column's own form (a 64-bit integer) cannot hold it.
bool TLedra::GetFieldDataAs(TField* field, void* buffer, TFieldType form) {
  TRecordBuffer current = CurrentBuffer();
  const int fieldNo = field->FieldNo();
  if (current == nullptr || !FDbfFile || fieldNo <= 0 || fieldNo > FDbfFile->FieldDefs().Count())
    return false;
  return FDbfFile->GetFieldDataFromDef(FDbfFile->FieldDefs().Items(fieldNo - 1), StoredForm(form),
                                       RecordImage(current), buffer, true);
}

void TLedra::GetStringValue(TField* field, std::string& value) {
  TRecordBuffer current = CurrentBuffer();
  const int fieldNo = field->FieldNo();
  if (current == nullptr || !FDbfFile || fieldNo <= 0 || fieldNo > FDbfFile->FieldDefs().Count())
    return TDataSet::GetStringValue(field, value);
  const VOvoFieldDef& column = FDbfFile->FieldDefs().Items(fieldNo - 1);
  if (column.FieldType() != ftString) return TDataSet::GetStringValue(field, value);
  std::string_view text;
  bool ascii = false;
  if (!FDbfFile->GetFieldTextFromDef(column, RecordImage(current), text, ascii)) {
    value.clear();
  } else if (!field->Transliterate() ||
             (ascii && !OnTranslate && !MultiByteCodePage(GetCodePage()))) {
    // Plain ASCII is what TranslateText gives back unchanged: it is taken as it is.
    AssignText(value, text);
  } else {
    value = TranslateText(text, false);
  }
}

void TLedra::SetFieldData(TField* field, const void* buffer) {
  if (field->FieldNo() < 0) {
    TRecordBuffer calc = CalcBuffer();
    if (calc == nullptr) return;
    uint8_t* slot = calc + REC_HEADER_SIZE + GetRecordSize() + field->Offset();
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
    return;
  }
  const TDataSetState state = State();
  if (state == dsEdit || state == dsInsert || state == dsNewValue) field->Validate(buffer);
  TRecordBuffer active = ActiveBuffer();
  if (active == nullptr || !FDbfFile) return;
  FDbfFile->SetFieldData(field->FieldNo() - 1, StoredForm(field->DataType()), buffer, RecordImage(active),
                          true);
  if (buffer == nullptr && field->IsBlob()) ClearBlobStream(field);
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }
}

// ---------------------------------------------------------------------------------------------
// Text translation

int TLedra::Translate(const char* src, char* dest, bool toOem) {
  if (src == nullptr || dest == nullptr) return 0;
  if (OnTranslate) {
    const int result = OnTranslate(*this, src, dest, toOem);
    return result == -1 ? static_cast<int>(std::strlen(dest)) : result;
  }
  // Callers give dest room for the longest conversion: four bytes per source byte and the NUL.
  const size_t room = std::strlen(src) * 4 + 1;
  return TranslateStr(GetCodePage(), src, dest, room, toOem);
}

std::string TLedra::TranslateText(std::string_view text, bool toOem) {
  if (OnTranslate) return TDataSet::TranslateText(text, toOem);
  bool ascii = true;
  const size_t n = AsciiLengthToNul(text.data(), text.size(), ascii);
  text = text.substr(0, n);
  const int codePage = GetCodePage();
  // Plain ASCII reads the same in every single-byte code page and in UTF-8: most text of most
  // tables takes this path and is not converted at all.
  if (ascii && !MultiByteCodePage(codePage)) return std::string(text);
  return toOem ? TranslateFromUtf8(codePage, text) : TranslateToUtf8(codePage, text);
}

void TLedra::TranslateTextInto(std::string_view text, bool toOem, std::string& out) {
  if (!OnTranslate) {
    bool ascii = false;
    const std::string_view value = text.substr(0, AsciiLengthToNul(text.data(), text.size(), ascii));
    if (ascii && !MultiByteCodePage(GetCodePage())) {
      out.assign(value);
      return;
    }
  }
  out = TranslateText(text, toOem);
}

}  // namespace ledra
