#include "engine/table/ledra_dbffile.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>

#include "engine/table/ledra_lang.h"
#include "engine/table/ledra_memo.h"
#include "engine/table/ledra_scan.h"
#include "engine/table/ledra_str.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/host.h"

namespace ledra {

// =============================================================================================
// VOvoGlobals

VOvoGlobals::VOvoGlobals() {
  FCodePages = InstalledCodePages();
  FDefaultOpenCodePage = HostAnsiCodePage();
  SetDefaultCreateCodePage(HostAnsiCodePage());
  FCurrencyAsBCD = true;
  InitUserName();
}

bool VOvoGlobals::CodePageInstalled(int codePage) const {
  return std::find(FCodePages.begin(), FCodePages.end(), codePage) != FCodePages.end();
}

void VOvoGlobals::SetDefaultCreateCodePage(int codePage) {
  FDefaultCreateLangId = ConstructLangId(codePage, HostDefaultLocaleId(), false);
}

void VOvoGlobals::InitUserName() {
  FUserName = ComputerName();
  if (FUserName.size() > 15) FUserName.resize(15);
  FUserNameLen = static_cast<uint32_t>(FUserName.size());
}

VOvoGlobals& DbfGlobals() {
  static VOvoGlobals globals;
  return globals;
}

// =============================================================================================
// VOvoFile: open, close, header

namespace {
[[noreturn]] void ThrowInvalidDbf() { throw EDbfError(STRING_INVALID_DBF_FILE); }
}  // namespace

VOvoFile::VOvoFile() : FFieldDefs(this) { FFieldDefs.SetDbfVersion(FDbfVersion); }

VOvoFile::~VOvoFile() {
  try {
    Close();
  } catch (...) {
    // Nothing can be reported from a destructor; the stream closes itself.
  }
}

void VOvoFile::SetDbfVersion(TXBaseVersion version) {
  FDbfVersion = version;
  FFieldDefs.SetDbfVersion(version);
}

void VOvoFile::SetRecordSize(int32_t size) {
  if (size != RecordSize()) {
    FPrevBuffer.assign(size > 0 ? static_cast<size_t>(size) : 0, 0);
    FDefaultBuffer.clear();
  }
  TPagedFile::SetRecordSize(size);
}

void VOvoFile::CheckFieldCount(int count) {
  if (count < 1 || count > MAX_FIELD_COUNT)
    throw EDbfError(FormatMessage(STRING_INVALID_FIELD_COUNT, {count}));
}

void VOvoFile::Open() {
  if (FActive) return;
  FForceClose = false;
  FOpenProduction = false;
  FChangeRefusal.clear();
  OpenFile();
  try {
    if (!FileCreated(FMode)) ReadTableHeader();
    // The production index comes after the header's corrections, so no index lock is held
    // while the table's header lock is taken.
    if (FOpenProduction && !FForceClose && FIndexOpener) {
      std::unique_ptr<TTableIndex> mdx = FIndexOpener(*this, ProductionIndexName());
      if (mdx) AddIndexFile(std::move(mdx), true);
    }
  } catch (...) {
    // A file we could not read is left as we found it: drop pending header changes.
    FHeaderModified = false;
    FFieldDefs.Clear();
    FLockField = FNullField = nullptr;
    DropProductionIndex();
    CloseMemoFile();
    CloseFile();
    throw;
  }
}

std::string VOvoFile::ProductionIndexName() const { return ChangeFileExt(FFileName, ".mdx"); }

void VOvoFile::DropProductionIndex() {
  if (FMdxFile == nullptr) return;
  for (auto it = FIndexFiles.begin(); it != FIndexFiles.end(); ++it) {
    if (it->get() == FMdxFile) {
      FIndexFiles.erase(it);
      break;
    }
  }
  FMdxFile = nullptr;
}

void VOvoFile::ReadTableHeader() {
  int64_t fileSize = FCachedSize;
  if (fileSize < DBF_HDR_SIZE_III) ThrowInvalidDbf();
  SetHeaderSize(DBF_HDR_SIZE_III);
  const uint8_t version = FHeader[DBF_HDR_VERSION];
  TXBaseVersion level;
  switch (version & 7) {
    case 2:
    case 5:
      level = xFoxPro;
      break;
    case 3:
      level = FHeader[DBF_HDR_LANGID] != 0 ? xBaseIV : xBaseIII;
      break;
    case 4:
      level = xBaseVII;
      break;
    default:
      if ((version & 0xFE) != 0x30) ThrowInvalidDbf();
      level = xFoxPro;
      break;
  }
  SetDbfVersion(level);

  const int32_t recordSize = LoadLE16(&FHeader[DBF_HDR_RECORDSIZE]);
  const int32_t headerSize = LoadLE16(&FHeader[DBF_HDR_HEADERSIZE]);
  if (headerSize == 0 || recordSize == 0) {
    // Nothing to read: the owner closes the table again.
    SetHeaderSize(0);
    SetRecordSize(0);
    FRecordCount = 0;
    FNeedRecalc = false;
    FForceClose = true;
    return;
  }
  const int32_t fixedSize = level == xBaseVII ? DBF_HDR_SIZE_VII : DBF_HDR_SIZE_III;
  if (headerSize < fixedSize || headerSize > fileSize) ThrowInvalidDbf();
  SetRecordSize(recordSize);
  SetHeaderSize(headerSize);

  bool rewrite = false;
  bool clearMdx = false;
  const int32_t count = RecordCount();
  if (count != static_cast<int32_t>(LoadLE32(&FHeader[DBF_HDR_RECORDCOUNT]))) {
    StoreLE32(&FHeader[DBF_HDR_RECORDCOUNT], static_cast<uint32_t>(count));
    rewrite = true;
  }

  if (level == xBaseVII) {
    std::string name = GetLanguageStr();
    FFileCodePage = CodePageFromLangName(name);
    FFileLangId = GetLangId_From_LangName(name);
  } else {
    FFileLangId = FHeader[DBF_HDR_LANGID];
    FFileCodePage = LANGID_TO_CODEPAGE[FFileLangId];
  }
  FUseCodePage = FFileCodePage != 0 ? FFileCodePage : DbfGlobals().DefaultOpenCodePage();

  ConstructFieldDefs();
  OpenMemoFile();

  if (level != xFoxPro) {
    // The memo bit follows the fields.
    if (HasBlob())
      FHeader[DBF_HDR_VERSION] = static_cast<uint8_t>(FHeader[DBF_HDR_VERSION] | 0x80);
    else
      FHeader[DBF_HDR_VERSION] = static_cast<uint8_t>(FHeader[DBF_HDR_VERSION] & 0x7F);
    rewrite = true;

    if (FHeader[DBF_HDR_MDXFLAG] != 0) {
      bool exists = false;
      if (!IsMemoryMode(FMode) && !FFileName.empty()) {
        std::error_code ec;
        exists = std::filesystem::is_regular_file(ProductionIndexName(), ec);
      }
      // An existing production index is opened once the header is settled (Open).
      FOpenProduction = exists;
      if (!exists) {
        bool deleteLink = true;
        if (FOnIndexMissing) FOnIndexMissing(deleteLink);
        if (deleteLink) {
          FHeader[DBF_HDR_MDXFLAG] = 0;
          clearMdx = true;
          rewrite = true;
        } else {
          FForceClose = true;
        }
      }
    }
  }

  if (rewrite && !IsReadOnlyMode(FMode)) {
    if (NeedLocks())
      CorrectSharedHeader(clearMdx);
    else
      WriteHeader();
  }
  FPrevBuffer.assign(static_cast<size_t>(recordSize), 0);
}

void VOvoFile::CorrectSharedHeader(bool clearMdx) {
  // Others may be inserting: the corrections go onto the header as it is now, under its lock,
  // or this opener's older copy would take their counts and counters back.
  if (!LockPage(0, true)) RethrowLockFailure();
  ReadHeader();
  if (FDbfVersion != xFoxPro) {
    uint8_t& version = FHeader[DBF_HDR_VERSION];
    version = static_cast<uint8_t>(HasBlob() ? version | 0x80 : version & 0x7F);
    if (clearMdx) FHeader[DBF_HDR_MDXFLAG] = 0;
  }
  // An insert in flight has raised the header's count before writing its record, and holds the
  // lock of its record number until the record is written: such a number counts. A count above
  // the file's with no such lock behind it is left from a writer that died (or another program).
  const int32_t fileCount = RecordCount();
  const auto headerCount = static_cast<int32_t>(LoadLE32(&FHeader[DBF_HDR_RECORDCOUNT]));
  int32_t corrected = fileCount;
  if (headerCount > fileCount) {
    const int32_t probes = std::min(headerCount - fileCount, 64);
    for (int32_t k = fileCount + 1; k <= fileCount + probes; ++k) {
      if (LockPage(k, false)) {
        UnlockPage(k);
      } else if (!LockFailedHard()) {
        corrected = k;
      }
    }
  }
  StoreLE32(&FHeader[DBF_HDR_RECORDCOUNT], static_cast<uint32_t>(corrected));
  WriteHeader();
  UnlockPage(0);
}

std::string VOvoFile::UpperFieldName(const std::string& name) const {
  bool ascii =
      std::all_of(name.begin(), name.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  if (!ascii && CodePageTranslatable(FUseCodePage)) return UpperCase(FUseCodePage, name);
  std::string upper = name;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

void VOvoFile::ConstructFieldDefs() {
  FFieldDefs.Clear();
  FLockField = nullptr;
  FNullField = nullptr;
  FAutoIncPresent = false;
  const bool level7 = FDbfVersion == xBaseVII;
  const bool fox = FDbfVersion == xFoxPro;
  const int32_t H = level7 ? DBF_HDR_SIZE_VII : DBF_HDR_SIZE_III;
  const int32_t D = level7 ? FIELDDESC_SIZE_VII : FIELDDESC_SIZE_III;
  const int32_t nameSize = level7 ? 32 : 11;
  const int32_t hdrSize = FHeaderSize;
  const int32_t recordSize = FRecordSize;
  if (hdrSize < H) ThrowInvalidDbf();
  // Descriptors wholly inside the header; the terminator may end the list earlier.
  const int32_t maxDescriptors = (hdrSize - H) / D;

  int32_t offset = 1;
  int32_t nullCounter = 0;
  int32_t maxNullPosition = -1;
  int32_t pos = H;
  bool terminated = false;
  for (int32_t i = 0; i < maxDescriptors; ++i, pos += D) {
    const uint8_t* desc = &FHeader[static_cast<size_t>(pos)];
    if (desc[0] == DBF_TERMINATOR) {
      terminated = true;
      break;
    }
    if (FFieldDefs.Count() >= MAX_FIELD_COUNT) CheckFieldCount(FFieldDefs.Count() + 1);
    const auto* nameBytes = reinterpret_cast<const char*>(desc);
    size_t nameLen = static_cast<size_t>(nameSize);
    if (const void* nul = std::memchr(nameBytes, 0, nameLen))
      nameLen = static_cast<size_t>(static_cast<const char*>(nul) - nameBytes);
    if (nameLen == 0) ThrowInvalidDbf();
    std::string name = UpperFieldName(std::string(nameBytes, nameLen));

    char letter = static_cast<char>(desc[level7 ? 32 : 11]);
    int32_t length = desc[level7 ? 33 : 16];
    int32_t decimals = desc[level7 ? 34 : 17];
    uint32_t autoInc = level7 ? LoadLE32(desc + FIELDDESCVII_AUTOINCOFFSET) : 0;
    bool nullable = fox && (desc[18] & 0x02) != 0 && name != "_NULLFLAGS";
    if (fox && (letter == 'C' || letter == 'c')) {
      length = decimals * 256 + length;
      decimals = 0;
    }

    VOvoFieldDef& def = FFieldDefs.AddFieldDef();
    def.SetFieldName(name);
    def.SetOffset(offset);
    def.SetSize(length);
    def.SetPrecision(decimals);
    def.SetAutoInc(autoInc);
    def.SetNativeFieldType(letter);
    def.SetStoredSize(length);
    if (def.NativeFieldType() == 0 || def.FieldType() == ftUnknown) ThrowInvalidDbf();
    if (length < RawEncodingSize(def, FDbfVersion)) ThrowInvalidDbf();
    if (static_cast<int64_t>(offset) + length > recordSize) ThrowInvalidDbf();
    if (level7 && def.NativeFieldType() == '+') FAutoIncPresent = true;
    if (nullable) {
      maxNullPosition = nullCounter;
      def.SetNullPosition(nullCounter++);
    }
    if (name == "_DBASELOCK") {
      // Only a character field wide enough for the counter, time and date can hold lock info.
      if (def.NativeFieldType() == 'C' && length >= 8) {
        def.SetIsLockField(true);
        FLockField = &def;
        FLockUserLen =
            std::min<int32_t>(length - 8, static_cast<int32_t>(DbfGlobals().UserNameLen()));
      }
    } else if (name == "_NULLFLAGS") {
      FNullField = &def;
    }
    offset += length;
  }
  if (!terminated && pos < hdrSize) {
    // Bytes left in the header after the last whole descriptor must start with the terminator;
    // anything else is a descriptor the header size cut short.
    if (FHeader[static_cast<size_t>(pos)] != DBF_TERMINATOR) ThrowInvalidDbf();
    terminated = true;
  }

  CheckFieldCount(FFieldDefs.Count());
  if (recordSize <= 1) ThrowInvalidDbf();  // fields need room after the deletion flag
  if (FNullField && maxNullPosition >= 8 * FNullField->StoredSize()) ThrowInvalidDbf();

  if (level7) {
    int32_t blockStart = terminated ? pos + 1 : pos;
    if (hdrSize > blockStart + 16) ReadFieldProperties(blockStart);
  }
}

void VOvoFile::ReadFieldProperties(int32_t blockStart) {
  const uint8_t* block = &FHeader[static_cast<size_t>(blockStart)];
  const int64_t blockLen = FHeaderSize - blockStart;
  const int count = LoadLE16(block);
  const int64_t firstEntry = LoadLE16(block + 2);
  for (int j = 0; j < count; ++j) {
    int64_t entryOffset = firstEntry + 15LL * j;
    if (entryOffset + 15 > blockLen) ThrowInvalidDbf();
    const uint8_t* entry = block + entryOffset;
    int fieldNo = LoadLE16(entry + 2);
    int type = entry[4];
    int64_t dataOffset = LoadLE16(entry + 11);
    int64_t dataLength = LoadLE16(entry + 13);
    if (fieldNo < 1 || fieldNo > FFieldDefs.Count()) continue;
    VOvoFieldDef& def = FFieldDefs.Items(fieldNo - 1);
    def.AllocBuffers();
    if (type == FIELDPROPTYPE_REQUIRED) {
      def.SetRequired(true);
      continue;
    }
    if (type != FIELDPROPTYPE_MIN && type != FIELDPROPTYPE_MAX && type != FIELDPROPTYPE_DEFAULT)
      continue;
    if (dataOffset + dataLength > blockLen) ThrowInvalidDbf();
    uint8_t* target = type == FIELDPROPTYPE_MIN   ? def.MinBuf()
                      : type == FIELDPROPTYPE_MAX ? def.MaxBuf()
                                                  : def.DefaultBuf();
    if (target == nullptr) continue;  // a field of size 0 has nowhere to keep a value
    auto n = static_cast<size_t>(std::min<int64_t>(dataLength, def.AllocSize()));
    std::memcpy(target, block + dataOffset, n);
    if (type == FIELDPROPTYPE_MIN)
      def.SetHasMin(true);
    else if (type == FIELDPROPTYPE_MAX)
      def.SetHasMax(true);
    else
      def.SetHasDefault(true);
  }
}

void VOvoFile::StampDate() {
  if (FHeaderSize < 4) return;
  // Every insert stamps the header: the local date is worked out again only when the second
  // changes (the clock's seconds cost nothing, the calendar and time zone do).
  const std::time_t now = std::time(nullptr);
  if (now != FStampTime) {
    FStampTime = now;
    FStampDate = Today();
  }
  FHeader[DBF_HDR_DATE] = static_cast<uint8_t>(std::clamp(FStampDate.Year - 1900, 0, 255));
  FHeader[DBF_HDR_DATE + 1] = static_cast<uint8_t>(FStampDate.Month);
  FHeader[DBF_HDR_DATE + 2] = static_cast<uint8_t>(FStampDate.Day);
}

void VOvoFile::WriteHeader() {
  if (FHeaderSize == 0 || !FActive || IsReadOnlyMode(FMode)) return;
  StampDate();
  const uint8_t eof = DBF_EOF;
  if (!NeedLocks()) {
    TPagedFile::WriteHeader();
    WriteBlock(&eof, 1, CalcPageOffset(static_cast<int64_t>(RecordCount()) + 1));
    return;
  }
  // Shared: the header goes out under the header lock, and the end-of-file byte only where no
  // one is about to write a record: its record number must be unlocked, and stay unwritten while
  // this opener holds that lock (reservations wait for the header lock, so none can start).
  const bool took = !HoldsPage(0);
  if (took && !LockPage(0, true)) RethrowLockFailure();
  TPagedFile::WriteHeader();
  const int64_t next = static_cast<int64_t>(RecordCount()) + 1;
  if (HoldsPage(next)) {
    WriteBlock(&eof, 1, CalcPageOffset(next));
  } else if (LockPage(next, false)) {
    if (RecordCount() + 1 == next) WriteBlock(&eof, 1, CalcPageOffset(next));
    UnlockPage(next);
  }
  if (took) UnlockPage(0);
}

void VOvoFile::Close() {
  if (!FActive) return;
  // Index files opened by name stay in the list; the production index and the memo file go.
  for (const auto& index : FIndexFiles) index->CloseFile();
  DropProductionIndex();
  CloseMemoFile();
  CloseFile();
  FPrevBuffer.clear();
  FDefaultBuffer.clear();
  FFileLangId = 0;
  FChangeRefusal.clear();
}

VOvoFieldDef* VOvoFile::GetFieldInfo(const std::string& name) {
  std::string upper = UpperFieldName(name);
  for (int i = 0; i < FFieldDefs.Count(); ++i)
    if (FFieldDefs.Items(i).FieldName() == upper) return &FFieldDefs.Items(i);
  return nullptr;
}

bool VOvoFile::HasBlob() const {
  for (int i = 0; i < FFieldDefs.Count(); ++i)
    if (FFieldDefs.Items(i).IsBlob()) return true;
  return false;
}

std::string VOvoFile::GetMemoExt() const { return FDbfVersion == xFoxPro ? ".fpt" : ".dbt"; }

uint8_t VOvoFile::GetLanguageId() const {
  return FHeaderSize > DBF_HDR_LANGID ? FHeader[DBF_HDR_LANGID] : 0;
}

std::string VOvoFile::GetLanguageStr() const {
  if (FDbfVersion != xBaseVII || FHeaderSize < DBF_HDR_LANGNAME + DBF_HDR_LANGNAME_SIZE) return {};
  const auto* p = reinterpret_cast<const char*>(&FHeader[DBF_HDR_LANGNAME]);
  // The name runs up to the first NUL.
  const void* nul = std::memchr(p, 0, DBF_HDR_LANGNAME_SIZE);
  return std::string(p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p)
                            : static_cast<size_t>(DBF_HDR_LANGNAME_SIZE));
}

// =============================================================================================
// Auto-increment

void VOvoFile::ApplyAutoIncToBuffer(void* dest) {
  if (!FAutoIncPresent || dest == nullptr) return;
  const bool shared = NeedLocks();
  if (shared) {
    if (!LockPage(0, true)) RethrowLockFailure();
    // Under the header lock the file's header is the truth: counters and record count alike.
    ReadHeader();
  }
  ApplyAutoIncCounters(static_cast<uint8_t*>(dest), shared);
  WriteHeader();
  if (shared) UnlockPage(0);
}

void VOvoFile::ApplyAutoIncCounters(uint8_t* record, bool fromHeader) {
  if (!FAutoIncPresent || FDbfVersion != xBaseVII) return;
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    VOvoFieldDef& def = FFieldDefs.Items(i);
    if (def.NativeFieldType() != '+') continue;
    const int64_t counterOffset = DBF_HDR_SIZE_VII + static_cast<int64_t>(FIELDDESC_SIZE_VII) * i +
                                  FIELDDESCVII_AUTOINCOFFSET;
    if (counterOffset + 4 > FHeaderSize || def.Offset() + 4 > FRecordSize) continue;
    uint8_t* counterBytes = &FHeader[static_cast<size_t>(counterOffset)];
    uint32_t counter = fromHeader ? LoadLE32(counterBytes) : def.AutoInc();
    StoreBE32(record + def.Offset(), counter | 0x80000000u);
    ++counter;
    def.SetAutoInc(counter);
    StoreLE32(counterBytes, counter);
  }
}

}  // namespace ledra
