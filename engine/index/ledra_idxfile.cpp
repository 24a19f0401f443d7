// Index files: opening and checking MDX and NDX files, their headers, the tag table, creating,
// emptying and deleting tags, and selecting the current tag.
#include "engine/index/ledra_idxfile.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "engine/table/ledra_lang.h"
#include "engine/table/ledra_str.h"

namespace ledra {

// Format for every damage report: file name, tag name, page number and a short description, filled
// in by Corrupt.
const char* STRING_INVALID_INDEX_FILE = "Index file %s is damaged (tag %s, page %d): %s.";

// Only stores the table file; nothing is opened until Open is called.
TIndexFile::TIndexFile(VOvoFile* ADbfFile) : FDbfFile(ADbfFile) {}

TIndexFile::~TIndexFile() {
  try {
    // Close can rethrow a flush failure, and an exception leaving a destructor during unwinding
    // would terminate the program, so it is swallowed here.
    Close();
  } catch (...) {
  }
}

// Always throws EDbfError. An MDX report names the currently selected tag (FIndexName), and an NDX
// report names its own file, since that file holds only one index.
void TIndexFile::Corrupt(int32_t page, const std::string& what) const {
  std::string tag = FIsMdx ? FIndexName : ExtractFileName(FileName());
  throw EDbfError(FormatMessage(STRING_INVALID_INDEX_FILE, {FileName(), tag, page, what}));
}

// The page class follows the file kind, so every tree created later reads and writes pages in that
// file's layout.
std::unique_ptr<TIndexPage> TIndexFile::MakePage() {
  if (FIsMdx) return std::make_unique<TMdxPage>(this);
  return std::make_unique<TNdxPage>(this);
}

// Follows LowerPage from the root of the selected tag down to the bottom page the tree is
// positioned on. Returns null when no tag is selected.
TIndexPage* TIndexFile::Leaf() const {
  TIndexPage* p = FRoot;
  if (p == nullptr) return nullptr;
  while (p->LowerPage() != nullptr) p = p->LowerPage();
  return p;
}

// ---------------------------------------------------------------------------------------------
// Open and close

void TIndexFile::Open() {
  // A second Open on an already open file does nothing, so its tag state is not reset.
  if (FOpened) return;
  const std::string name = ExtractFileName(FileName());
  const size_t dot = name.rfind('.');
  // Only an .MDX extension (checked case-insensitively) gives the multi-tag layout; any other name
  // is treated as a single-index NDX file.
  FIsMdx = dot != std::string::npos && AsciiUpper(name.substr(dot)) == ".MDX";
  SetPageOffsetByHeader(false);
  SetVirtualLocks(false);
  OpenFile();
  try {
    FCanEdit = false;
    FUserKey = nullptr;
    FUserRecNo = -1;
    FHeaderLocked = -1;
    FHeaderPageNo = 0;
    FForceClose = false;
    FForceReadOnly = false;
    FLocaleError = leNone;
    FDateKeyDelta = DATEKEY_JULIAN;
    FSelectedIndex = -1;
    FIndexName.clear();
    // The file counts as new when it was just created, or when it is a memory file with nothing
    // cached yet. New files get a written header; existing ones are read.
    const bool fresh = FileCreated(FMode) || (IsMemoryMode(FMode) && FCachedSize == 0);
    FTags.clear();
    if (FIsMdx) {
      SetHeaderSize(MDX_HEADER_SIZE);
      SetRecordSize(MDX_PAGE_SIZE);
      // A page spans two 512-byte blocks, and block numbers address the file.
      SetPageSize(BLOCK_SIZE);
      if (fresh) {
        FIndexVersion = FDbfFile->DbfVersion() == xBaseVII ? xBaseVII : xBaseIV;
      } else {
        // An existing MDX keeps the version stored in its header byte, whatever the table's
        // version is.
        FIndexVersion = FHeader[MDX_VERSION] == 3 ? xBaseVII : xBaseIV;
      }
      // An MDX always gets all MAXINDEXES slots with zeroed headers, so tags created later only
      // fill a slot. FIndexHeader points at slot 0 until a tag is selected.
      FTags.resize(MAXINDEXES);
      for (TTagSlot& slot : FTags) slot.Header.assign(static_cast<size_t>(MDX_PAGE_SIZE), 0);
      FIndexHeader = FTags[0].Header.data();
    } else {
      SetHeaderSize(NDX_HEADER_SIZE);
      SetRecordSize(NDX_PAGE_SIZE);
      SetPageSize(BLOCK_SIZE);
      FIndexVersion = xBaseIII;
      // An NDX has exactly one tag, and it is selected from the start. Unlike an MDX, it uses the
      // file header as its index header.
      FTags.resize(1);
      FTags[0].Parser = std::make_unique<VOvoIndexParser>(FDbfFile);
      FTags[0].Root = MakePage();
      FIndexHeader = FHeader.data();
      FCurrentParser = FTags[0].Parser.get();
      FRoot = FTags[0].Root.get();
      FSelectedIndex = 0;
      FCollation = nullptr;
    }
    if (fresh) {
      std::fill(FHeader.begin(), FHeader.end(), uint8_t{0});
      if (FIsMdx) {
        FTagSize = FIndexVersion == xBaseVII ? MDX7_NEW_TAGSIZE : MDX4_NEW_TAGSIZE;
        // The tag table starts one entry past the 512-byte file header, which is the same rule
        // ReadIndexes applies on read.
        FTagOffset = 512 + FTagSize;
      }
      Clear();
    } else {
      CheckLanguage();
      // A locale check that ends in lsNotOpen leaves the tags unread, and every name lookup then
      // reports no tags.
      if (!FForceClose) ReadIndexes();
    }
    SetUpdateMode(umAll);
  } catch (...) {
    FTags.clear();
    FRoot = nullptr;
    FCurrentParser = nullptr;
    FHeaderModified = false;
    TPagedFile::CloseFile();
    throw;
  }
  FOpened = true;
}

void TIndexFile::Close() {
  if (!FOpened) {
    if (Active()) TPagedFile::CloseFile();
    return;
  }
  // A flush failure is held until the tags and the stream are released. The file is then always
  // closed, and the error still reaches the caller.
  std::exception_ptr failure;
  try {
    Flush();
  } catch (...) {
    failure = std::current_exception();
  }
  FCurrentParser = nullptr;
  FRoot = nullptr;
  FTags.clear();
  FSelectedIndex = -1;
  TPagedFile::CloseFile();
  FOpened = false;
  if (failure) std::rethrow_exception(failure);
}

void TIndexFile::CloseFile() {
  // The paged file's reopen in another mode closes only the stream; the table closing its
  // index files closes them whole.
  if (FReopening)
    TPagedFile::CloseFile();
  else
    Close();
}

// FReopening is cleared on both the normal and the exception path. Otherwise later closes would
// only close the stream and leave the tags in memory.
void TIndexFile::Reopen(bool exclusive) {
  FReopening = true;
  try {
    if (exclusive)
      TPagedFile::TryExclusive();
    else
      TPagedFile::EndExclusive();
  } catch (...) {
    FReopening = false;
    throw;
  }
  FReopening = false;
}

void TIndexFile::TryExclusive() {
  if (!FOpened) return;
  // Pending headers and pages are written before the stream is reopened, and the tags are then
  // read again from the reopened file.
  Flush();
  Reopen(true);
  // A new NDX without an expression has nothing to read yet.
  if (!FForceClose && HoldsIndex()) ReadIndexes();
}

void TIndexFile::EndExclusive() {
  if (!FOpened) return;
  Flush();
  Reopen(false);
  if (!FForceClose && HoldsIndex()) ReadIndexes();
}

bool TIndexFile::HoldsIndex() const {
  // A new NDX file has no index until CreateIndex gives it its expression.
  return FIsMdx || FHeader[IDX_KEYDESC] != 0;
}

// Tag headers and their trees are written first, then the file header, then the paged file's
// buffers. This way the buffers written last already hold every change.
void TIndexFile::Flush() {
  if (!Active()) return;
  if (FIsMdx) {
    for (int32_t i = 0; i < static_cast<int32_t>(FTags.size()); ++i) {
      if (FTags[static_cast<size_t>(i)].HeaderModified) WriteIndexHeader(i);
      if (FTags[static_cast<size_t>(i)].Root) FTags[static_cast<size_t>(i)].Root->Flush();
    }
  } else if (!FTags.empty() && FTags[0].Root) {
    FTags[0].Root->Flush();
  }
  FlushHeader();
  TPagedFile::Flush();
}

uint8_t TIndexFile::GetDbfLanguageId() const {
  // An xBaseVII table names its language as text, which is turned into an id. Older tables store
  // the id directly.
  if (FDbfFile->DbfVersion() == xBaseVII)
    return GetLangId_From_LangName(FDbfFile->GetLanguageStr());
  return FDbfFile->GetLanguageId();
}

void TIndexFile::CheckLanguage() {
  TLocaleError error = leNone;
  // NDX keys always compare bytewise, and no language is checked.
  if (!FIsMdx) {
    FCollation = BINARY_COLLATION;
    return;
  }
  // t is the table's language and h the one in the MDX header. A table with no language takes the
  // index's. An index with no language, or the same one, takes the table's. Two different non-zero
  // ids are a mismatch.
  const uint8_t t = GetDbfLanguageId();
  const uint8_t h = FHeader[MDX_LANGUAGE];
  if (t == 0)
    FCollation = h != 0 ? GetCollationTable(h) : BINARY_COLLATION;
  else if (h == 0 || h == t)
    FCollation = GetCollationTable(t);
  else
    error = leTableIndexMismatch;
  if (FCollation == UNKNOWN_COLLATION && error == leNone) error = leUnknown;
  // Availability. The order in question is the one the check asks for: the table's language's
  // after a mismatch, else the one chosen. A byte order needs no locale. Every other order comes
  // from a weight table compiled into the engine, so the locale behind it is available here
  // exactly when the index's language (the table's, where the index names none) is a driver we
  // hold a collation for; without it neither the index's keys nor new ones can be ordered as the
  // index wants. (No list of the system's installed locales is kept: on these hosts it would say
  // nothing about the tables the engine carries.)
  if (error != leNone) {
    const PCollationTable wanted = error == leTableIndexMismatch ? GetCollationTable(t) : FCollation;
    // The driver looked up is the index's language, or the table's when the index names none, even
    // after a mismatch.
    const uint8_t language = h != 0 ? h : t;
    if (wanted != BINARY_COLLATION && CollationName(language).empty()) error = leNotAvailable;
  }
  // The marker is no table: keys compare bytewise under it.
  if (FCollation == UNKNOWN_COLLATION) FCollation = BINARY_COLLATION;
  FLocaleError = error;
  if (error == leNone) return;
  // Without an FOnLocaleError handler, the default lsNotOpen applies, so any locale problem forces
  // the file closed.
  TLocaleSolution solution = lsNotOpen;
  if (FOnLocaleError) FOnLocaleError(error, solution);
  switch (solution) {
    case lsNotOpen:
      FForceClose = true;
      break;
    case lsNoEdit:
      FForceReadOnly = true;
      // Read-only access orders keys by the index's own language, so existing keys are still found
      // as they were written.
      FCollation = GetCollationTable(h);
      if (FCollation == UNKNOWN_COLLATION) FCollation = BINARY_COLLATION;
      break;
    case lsBinary:
      FCollation = BINARY_COLLATION;
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Tag table

int32_t TIndexFile::TagField(int32_t field) const {
  // Entry fields after the name sit MDX7_SHIFT bytes later in xBaseVII tag entries. The name
  // itself keeps its offset.
  return field > TAG_NAME && FIndexVersion == xBaseVII ? field + MDX7_SHIFT : field;
}

int32_t TIndexFile::TagsUsed() const {
  return FIsMdx ? static_cast<int32_t>(LoadLE16(FHeader.data() + MDX_TAGSUSED)) : 1;
}

// An MDX that is neither opened nor active reports no tags. An NDX always reports one.
int32_t TIndexFile::TagCount() const { return FIsMdx ? (FOpened || Active() ? TagsUsed() : 0) : 1; }

// Counts the whole entries that fit between FTagOffset and the end of the header. k + 1 entries
// fit while FTagOffset + k * FTagSize + entry <= MDX_HEADER_SIZE. The count is capped at
// MAXINDEXES, and it is 0 before the entry size is known.
int32_t TIndexFile::MdxTagCapacity() const {
  const int32_t entry = FIndexVersion == xBaseVII ? MDX7_TAG_ENTRY : MDX4_TAG_ENTRY;
  if (FTagSize <= 0 || FTagOffset + entry > MDX_HEADER_SIZE) return 0;
  return std::min(MAXINDEXES, (MDX_HEADER_SIZE - FTagOffset - entry) / FTagSize + 1);
}

std::string TIndexFile::TagNameOf(int32_t AIndex) const {
  const int32_t size = FIndexVersion == xBaseVII ? MDX7_TAGNAME_SIZE : MDX4_TAGNAME_SIZE;
  const auto* p = reinterpret_cast<const char*>(TagEntry(AIndex) + TAG_NAME);
  // strnlen stops at the field size, so a name that fills its field without a terminating zero is
  // still read within bounds.
  return std::string(p, strnlen(p, static_cast<size_t>(size)));
}

void TIndexFile::SetTagName(int32_t AIndex, const std::string& name) {
  const int32_t size = FIndexVersion == xBaseVII ? MDX7_TAGNAME_SIZE : MDX4_TAGNAME_SIZE;
  uint8_t* p = TagEntry(AIndex) + TAG_NAME;
  std::memset(p, 0, static_cast<size_t>(size));
  const std::string upper = AsciiUpper(name);
  // Names are stored in upper case and cut to size - 1 bytes, so the zeroed field always keeps a
  // terminating zero.
  std::memcpy(p, upper.data(), std::min(upper.size(), static_cast<size_t>(size - 1)));
}

uint32_t TIndexFile::TagHeaderPage(int32_t AIndex) const {
  return LoadLE32(TagEntry(AIndex) + TAG_HEADERPAGENO);
}

int32_t TIndexFile::IndexOf(const std::string& AIndexName) const {
  // NDX files, closed files and files forced closed have no named tags. An empty or blank name
  // never matches.
  if (!FIsMdx || !FOpened || FForceClose) return -1;
  // The lookup ignores case and surrounding blanks. For example, " cust " finds the tag stored as
  // CUST.
  const std::string wanted = AsciiUpper(Trimmed(AIndexName));
  if (wanted.empty()) return -1;
  for (int32_t i = 0; i < TagsUsed(); ++i)
    if (AsciiUpper(TagNameOf(i)) == wanted) return i;
  return -1;
}

std::vector<std::string> TIndexFile::GetIndexNames() const {
  std::vector<std::string> names;
  if (FIsMdx && FOpened && !FForceClose)
    for (int32_t i = 0; i < TagsUsed(); ++i) names.push_back(TagNameOf(i));
  return names;
}

std::string TIndexFile::GetName() const { return FIsMdx ? FIndexName : FileName(); }

std::string TIndexFile::GetExpression() const {
  return FCurrentParser != nullptr ? FCurrentParser->CurrentExpression() : std::string();
}

void TIndexFile::SetIndexName(const std::string& AIndexName) {
  // An NDX has only tag 0, so any name selects it.
  const int32_t t = FIsMdx ? IndexOf(AIndexName) : 0;
  // An unknown name changes nothing, the range of the selected tag included.
  if (t < 0) return;
  // A range goes aside with its tag (one at a time) and comes back when the tag is selected again.
  if (FRangeActive && t != FSelectedIndex) {
    // Only one set-aside range is kept. Moving a second active range off its tag replaces the
    // first one.
    FRangeIndex = FSelectedIndex;
    FRangeLowSaved = FLowBuffer;
    FRangeHighSaved = FHighBuffer;
    DisableRange();
  }
  SelectIndexVars(t);
  // The saved bounds are copied back before EnableRange, and FRangeIndex is reset so the range is
  // restored only once.
  if (t == FRangeIndex && !FRangeActive) {
    FLowBuffer = FRangeLowSaved;
    FHighBuffer = FRangeHighSaved;
    EnableRange();
    FRangeIndex = -1;
  }
}

// Any index outside the slots deselects everything. The parser and root pointers then become null,
// and GetExpression returns empty.
void TIndexFile::SelectIndexVars(int32_t AIndex) {
  FBatchTag = -1;  // another chain (or this one reloaded): a batch re-synchronises it first
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(FTags.size())) {
    FIndexName.clear();
    FSelectedIndex = -1;
    FCurrentParser = nullptr;
    FRoot = nullptr;
    return;
  }
  TTagSlot& slot = FTags[static_cast<size_t>(AIndex)];
  // An NDX tag's header is the file header itself. An MDX tag's header is its own block copy.
  FIndexHeader = FIsMdx ? slot.Header.data() : FHeader.data();
  FCurrentParser = slot.Parser.get();
  FRoot = slot.Root.get();
  if (FIsMdx) {
    FIndexName = TagNameOf(AIndex);
    FHeaderPageNo = static_cast<int32_t>(TagHeaderPage(AIndex));
  }
  FSelectedIndex = AIndex;
  UpdateIndexProperties();
  // Edit permission is recomputed on every selection from the forced read-only flag and the open
  // mode.
  FCanEdit = !FForceReadOnly && !IsReadOnlyMode(FMode);
}

void TIndexFile::SetUpdateMode(TIndexUpdateMode NewMode) {
  // With fewer than two tags, updating only the current tag already covers every tag.
  FUpdateMode = (!FIsMdx || TagsUsed() < 2) ? umCurrent : NewMode;
}

void TIndexFile::GetIndexInfo(const std::string& AIndexName, VOvoIndexDef& IndexDef) {
  // Selects the tag directly instead of through SetIndexName, so no range is set aside. The
  // previous selection, including -1, is restored at the end.
  const int32_t saved = FSelectedIndex;
  // A look at another tag, not a selection: the range stays where it is.
  const int32_t t = FIsMdx ? IndexOf(AIndexName) : 0;
  // An unknown name leaves the current tag selected, so the expression and options reported are
  // those of the current tag.
  if (t >= 0) SelectIndexVars(t);
  IndexDef.IndexFile = AsciiUpper(Trimmed(AIndexName));
  const auto* desc = reinterpret_cast<const char*>(FIndexHeader + IDX_KEYDESC);
  IndexDef.SortField = AsciiUpper(Trimmed(std::string(desc, strnlen(desc, MAXKEYDESC))));
  IndexDef.Options = ixExpression;
  if (FIsDescending) IndexDef.Options |= ixDescending;
  if (FUniqueMode == iuUnique) IndexDef.Options |= ixUnique;
  // A distinct tag is reported as primary.
  if (FUniqueMode == iuDistinct) IndexDef.Options |= ixPrimary;
  IndexDef.Temporary = true;
  SelectIndexVars(saved);
}

// ---------------------------------------------------------------------------------------------
// Headers

void TIndexFile::CalcKeyProperties() {
  // MDX entries start with a 4-byte record number and MDX pages with 8 bytes. For NDX it is the
  // other way round: 8-byte entry heads and a 4-byte page head.
  const int32_t entryHeader = FIsMdx ? 4 : 8;
  const int32_t pageHeader = FIsMdx ? 8 : 4;
  const int32_t keyLen = LoadLE16(FIndexHeader + IDX_KEYLEN);
  // The entry length is rounded up to a multiple of 4. For example, an NDX key of 10 bytes gives
  // (10 + 8 + 3) & ~3 = 20, and an MDX key of 10 gives (10 + 4 + 3) & ~3 = 16.
  const int32_t recLen = (keyLen + entryHeader + 3) & ~3;
  StoreLE16(FIndexHeader + IDX_KEYRECLEN, static_cast<uint16_t>(recLen));
  // Keys per page is what remains after the page head divided by the entry length, rounded down.
  StoreLE16(FIndexHeader + IDX_NUMKEYS, static_cast<uint16_t>((RecordSize() - pageHeader) / recLen));
}

// page is used only in damage reports. For an MDX tag it is the block of its header.
void TIndexFile::CheckHeader(int32_t AIndex, int32_t page) {
  uint8_t* h = FIsMdx ? FTags[static_cast<size_t>(AIndex)].Header.data() : FHeader.data();
  const int32_t entryHeader = FIsMdx ? 4 : 8;
  const int32_t pageHeader = FIsMdx ? 8 : 4;
  const int32_t keyLen = LoadLE16(h + IDX_KEYLEN);
  // A key longer than MaxKeyLen would overrun the key buffers, so the tag is rejected.
  if (keyLen > MaxKeyLen) Corrupt(page, "key length " + std::to_string(keyLen) + " beyond 100");
  const int32_t recLen = LoadLE16(h + IDX_KEYRECLEN);
  const int32_t numKeys = LoadLE16(h + IDX_NUMKEYS);
  // Declared sizes are kept when they hold a key and fit the page (other writers round
  // differently); otherwise they are worked out from the key length.
  const bool sound = recLen >= keyLen + entryHeader && numKeys >= 3 &&
                     static_cast<int64_t>(numKeys) * recLen + pageHeader + entryHeader <=
                         RecordSize() + (FIsMdx ? 0 : entryHeader);
  // The rewritten sizes go into h through FIndexHeader, and the selection's header pointer is put
  // back afterwards.
  if (!sound) {
    uint8_t* saved = FIndexHeader;
    FIndexHeader = h;
    CalcKeyProperties();
    FIndexHeader = saved;
  }
  // A tag counts as numeric when its type byte says so, or, with no type byte, when its format
  // flags (MDX) or bytes 16-17 (NDX) say so, the same rule UpdateIndexProperties uses. Numeric
  // keys must then be exactly 12 bytes in an MDX and 8 in an NDX.
  const uint8_t type = h[IDX_KEYTYPE];
  const bool numeric = type == 'N' || type == 'F' || type == 'D' ||
                       (type != 'C' && (FIsMdx ? (h[IDX_KEYFORMAT] & KEYFORMAT_STRING) == 0
                                               : LoadLE16(h + IDX_SKEYTYPE) != 0));
  if (numeric && keyLen != (FIsMdx ? 12 : 8))
    Corrupt(page, "numeric key of length " + std::to_string(keyLen));
}

void TIndexFile::UpdateIndexProperties() {
  const uint8_t* h = FIndexHeader;
  const uint8_t format = h[IDX_KEYFORMAT];
  FIsDescending = (format & KEYFORMAT_DESCENDING) != 0;
  // Distinct takes precedence over unique when both bits are set, which is what CreateIndex writes
  // for a primary tag.
  FUniqueMode = (format & KEYFORMAT_DISTINCT) != 0 ? iuDistinct
                : (format & KEYFORMAT_UNIQUE) != 0 ? iuUnique
                                                    : iuNormal;
  // The cached key sizes come from the header as read. CheckHeader must have corrected them
  // beforehand for them to be usable.
  FKeyLen = LoadLE16(h + IDX_KEYLEN);
  FKeyRecLen = LoadLE16(h + IDX_KEYRECLEN);
  FNumKeys = LoadLE16(h + IDX_NUMKEYS);
  const uint8_t type = h[IDX_KEYTYPE];
  if (type == 'C' || type == 'N' || type == 'F' || type == 'D')
    FKeyType = static_cast<char>(type);
  else if (FIsMdx)
    FKeyType = (format & KEYFORMAT_STRING) != 0 ? 'C' : 'N';
  else
    // Many NDX writers leave the type byte empty and say character or numeric in bytes 16-17.
    FKeyType = LoadLE16(h + IDX_SKEYTYPE) != 0 ? 'N' : 'C';
  // Character keys compare as strings. Numeric and date keys compare in the numeric layout of the
  // file kind.
  if (FKeyType == 'C')
    FKeyCompare = TKeyCompare::String;
  else
    FKeyCompare = FIsMdx ? TKeyCompare::NumericMDX : TKeyCompare::NumericNDX;
}

void TIndexFile::TouchHeader(uint8_t* AHeader) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Byte 0 takes the tm convention of years since 1900, and the month is stored as 1 to 12.
  AHeader[0] = static_cast<uint8_t>(tm.tm_year);
  AHeader[1] = static_cast<uint8_t>(tm.tm_mon + 1);
  AHeader[2] = static_cast<uint8_t>(tm.tm_mday);
}

void TIndexFile::WriteDBFileName(const std::string& name) {
  std::string base = ExtractFileName(name);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos) {
    const std::string ext = base.substr(dot);
    // The name is cut at the first occurrence of the extension text.
    base = base.substr(0, base.find(ext));
  }
  // The stored name is at most 15 bytes, zero-filled.
  if (base.size() > 15) base.resize(15);
  std::memset(FHeader.data() + MDX_FILENAME, 0, 15);
  std::memcpy(FHeader.data() + MDX_FILENAME, base.data(), base.size());
}

void TIndexFile::WriteHeader() {
  if (!FIsMdx) {
    WriteFileHeader();
    return;
  }
  // With no tag selected, an MDX has no tag header to write.
  if (FSelectedIndex < 0) return;
  // When locking is needed, the tag header goes straight to disk. Otherwise it is only marked, and
  // Flush writes it later.
  if (NeedLocks())
    WriteIndexHeader(FSelectedIndex);
  else
    FTags[static_cast<size_t>(FSelectedIndex)].HeaderModified = true;
}

void TIndexFile::WriteFileHeader() { TPagedFile::WriteHeader(); }

void TIndexFile::WriteIndexHeader(int32_t AIndex) {
  if (!FIsMdx || AIndex < 0 || AIndex >= static_cast<int32_t>(FTags.size())) return;
  TTagSlot& slot = FTags[static_cast<size_t>(AIndex)];
  // The header is written only for a used tag whose block lies past the file header. The modified
  // mark is cleared in either case.
  const uint32_t page = TagHeaderPage(AIndex);
  // A tag whose header block is not yet chosen has nothing to write (block 0 is the file's).
  if (page >= static_cast<uint32_t>(HeaderBlocks()) && AIndex < TagsUsed())
    WriteRecord(page, slot.Header.data());
  slot.HeaderModified = false;
}

int32_t TIndexFile::GetNewPageNo() {
  // ClearIndex sets FHeaderLocked to 0 while it already holds the lock on page 0, so calls made
  // from it neither lock nor unlock again.
  const bool lock = FHeaderLocked != 0;
  if (lock) {
    TPagedFile::LockPage(0, true);
    // Under locking, the header is reread so the page counter is the one other writers left.
    if (NeedLocks()) ReadHeader();
  }
  int64_t result;
  // Pages are appended: never below the end of the file, whatever a header says, and never far
  // beyond it (a writer stopped between counting a page and writing it leaves a small gap; a
  // header that points gigabytes past the end is damaged).
  const int64_t end = RecordCount();
  constexpr int64_t kMaxGapBlocks = 4096;
  const int64_t stated = LoadLE32(FHeader.data() + (FIsMdx ? MDX_NUMPAGES : IDX_NUMPAGES));
  // A counter more than 4096 blocks past the larger of the file's end and the header area is
  // reported as damage. The lock is released first.
  if (stated > std::max<int64_t>(end, HeaderBlocks()) + kMaxGapBlocks) {
    if (lock) TPagedFile::UnlockPage(0);
    Corrupt(0, "next free page lies far beyond the end of the file");
  }
  if (FIsMdx) {
    // The new page is the largest of the stored counter, the file's end and the header area. For
    // example, with a counter of 10, an end of 12 and 4 header blocks, the page is 12 and the
    // counter becomes 12 + BlocksPerPage().
    result = std::max<int64_t>({LoadLE32(FHeader.data() + MDX_NUMPAGES), end, HeaderBlocks()});
    if (result + BlocksPerPage() > INT32_MAX) {
      if (lock) TPagedFile::UnlockPage(0);
      Corrupt(0, "file holds too many pages");
    }
    StoreLE32(FHeader.data() + MDX_NUMPAGES, static_cast<uint32_t>(result + BlocksPerPage()));
    WriteFileHeader();
    // The selected tag's own page count grows by the same number of blocks, so a tag must be
    // selected before its pages are taken.
    if (FSelectedIndex >= 0) {
      uint8_t* h = FTags[static_cast<size_t>(FSelectedIndex)].Header.data();
      StoreLE32(h + IDX_NUMPAGES, LoadLE32(h + IDX_NUMPAGES) + static_cast<uint32_t>(BlocksPerPage()));
      WriteHeader();
    }
  } else {
    // An NDX page is one block, so the counter advances by 1.
    result = std::max<int64_t>({LoadLE32(FHeader.data() + IDX_NUMPAGES), end, HeaderBlocks()});
    if (result + 1 > INT32_MAX) {
      if (lock) TPagedFile::UnlockPage(0);
      Corrupt(0, "file holds too many pages");
    }
    StoreLE32(FHeader.data() + IDX_NUMPAGES, static_cast<uint32_t>(result + 1));
    WriteHeader();
  }
  if (lock) TPagedFile::UnlockPage(0);
  return static_cast<int32_t>(result);
}

// ---------------------------------------------------------------------------------------------
// Reading the tags

void TIndexFile::LoadRoot(int32_t AIndex, bool walkFirst) {
  TTagSlot& slot = FTags[static_cast<size_t>(AIndex)];
  // An existing page object is reused. It is cleared before it is pointed at the header's root
  // block.
  if (!slot.Root) slot.Root = MakePage();
  const uint8_t* h = FIsMdx ? slot.Header.data() : FHeader.data();
  const uint32_t root = LoadLE32(h + IDX_ROOTPAGE);
  // The root block must fit the signed page numbers that the page objects use.
  if (root > static_cast<uint32_t>(INT32_MAX)) Corrupt(0, "root page outside the file");
  slot.Root->Clear();
  slot.Root->SetPageNo(static_cast<int32_t>(root));
  if (walkFirst) slot.Root->RecurFirst();
}

void TIndexFile::ParseTagExpression(int32_t AIndex) {
  TTagSlot& slot = FTags[static_cast<size_t>(AIndex)];
  if (!slot.Parser) slot.Parser = std::make_unique<VOvoIndexParser>(FDbfFile);
  const uint8_t* h = FIsMdx ? slot.Header.data() : FHeader.data();
  const auto* desc = reinterpret_cast<const char*>(h + IDX_KEYDESC);
  const std::string text(desc, strnlen(desc, MAXKEYDESC));
  // A tag whose expression is blank cannot produce keys and is reported as damage.
  if (Trimmed(text).empty()) Corrupt(FHeaderPageNo, "index without an expression");
  slot.Parser->ParseExpression(text);
}

void TIndexFile::ReadIndexes() {
  // The file header is read first, because the tag count and the tag table in it decide what
  // follows.
  ReadHeader();
  if (!FIsMdx) {
    // A file too short to hold even its header is reported as damage.
    if (CachedRecordCount() < 1) Corrupt(0, "file shorter than its header");
    FIndexName.clear();
    CheckHeader(0, 0);
    // The tag is selected before its root is loaded, so the page reads use this tag's key sizes
    // and comparison.
    SelectIndexVars(0);
    // Opened to be rebuilt, the root stays unread: the rebuild gives the index a new one.
    if (FOpenForRebuild)
      FTags[0].Root->Clear();
    else
      LoadRoot(0);
    ParseTagExpression(0);
    SelectIndexVars(0);
    // A file being rebuilt keeps the default date-key base. Otherwise the base is learned from the
    // loaded tag.
    if (FOpenForRebuild)
      FDateKeyDelta = DATEKEY_JULIAN;
    else
      LearnDateKeyBase();
    return;
  }
  if (CachedRecordCount() < HeaderBlocks()) Corrupt(0, "file shorter than its header");
  // Only the page geometry that this code reads and writes is accepted.
  if (LoadLE16(FHeader.data() + MDX_BLOCKSIZE) != 2 ||
      LoadLE16(FHeader.data() + MDX_BLOCKADDER) != MDX_PAGE_SIZE)
    Corrupt(0, "pages of other than 1024 bytes");
  FTagSize = FHeader[MDX_TAGSIZE];
  FTagOffset = 512 + FTagSize;
  // An entry smaller than the xBaseIV layout could not hold the fields that are read from it.
  if (FTagSize < MDX4_TAG_ENTRY) Corrupt(0, "tag entries of " + std::to_string(FTagSize) + " bytes");
  const int32_t used = TagsUsed();
  if (used > MdxTagCapacity()) Corrupt(0, std::to_string(used) + " tags, more than the header holds");
  // Collects every tag's header block and root. If a number is already in the set, the tag is
  // rejected, including a tag whose root is its own header.
  std::set<uint32_t> pages;
  for (int32_t i = 0; i < used; ++i) {
    TTagSlot& slot = FTags[static_cast<size_t>(i)];
    FIndexName = TagNameOf(i);
    const uint32_t hp = TagHeaderPage(i);
    // The block number is clamped only so that it fits the report. The range test uses the full
    // value.
    FHeaderPageNo = static_cast<int32_t>(std::min<uint32_t>(hp, INT32_MAX));
    if (hp < static_cast<uint32_t>(HeaderBlocks()) ||
        static_cast<int64_t>(hp) + BlocksPerPage() > CachedRecordCount())
      Corrupt(FHeaderPageNo, "tag header outside the file");
    std::fill(slot.Header.begin(), slot.Header.end(), uint8_t{0});
    // Unused bytes stay zero when a read returns less, and a short read is reported as damage.
    if (ReadRecord(hp, slot.Header.data()) < RecordSize())
      Corrupt(FHeaderPageNo, "tag header cut short");
    slot.HeaderModified = false;
    CheckHeader(i, FHeaderPageNo);
    // Each tag is selected in turn, so its root and parser load with its own sizes.
    SelectIndexVars(i);
    const uint32_t root = LoadLE32(slot.Header.data() + IDX_ROOTPAGE);
    // A tag's header or root that is another tag's would let one tag's changes wreck another.
    if (!pages.insert(hp).second || !pages.insert(root).second)
      Corrupt(static_cast<int32_t>(std::min<uint32_t>(root, INT32_MAX)),
              "page shared with another tag");
    if (FOpenForRebuild) {
      if (!slot.Root) slot.Root = MakePage();
      slot.Root->Clear();
    } else {
      LoadRoot(i);
    }
    ParseTagExpression(i);
  }
  // After opening, no MDX tag is selected. A caller must select one by name.
  SelectIndexVars(-1);
}

// ---------------------------------------------------------------------------------------------
// Creating and emptying

void TIndexFile::Clear() {
  if (!FIsMdx) {
    ClearIndex();
    // The record count follows the page counter that ClearIndex left, which is right after the
    // root.
    SetRecordCount(static_cast<int32_t>(LoadLE32(FHeader.data() + IDX_NUMPAGES)));
    return;
  }
  // Pending changes are written first, because the tags' old pages are dropped below.
  Flush();
  uint8_t* h = FHeader.data();
  TXBaseVersion version = FIndexVersion;
  h[MDX_VERSION] = version == xBaseVII ? 3 : 2;
  TouchHeader(h + MDX_YEAR);
  WriteDBFileName(FileName());
  StoreLE16(h + MDX_BLOCKSIZE, 2);
  StoreLE16(h + MDX_BLOCKADDER, MDX_PAGE_SIZE);
  h[MDX_PRODFLAG] = 1;
  h[MDX_NUMTAGS] = 48;
  // A file that holds tags keeps the entry size they were written with.
  if (TagsUsed() == 0) {
    FTagSize = version == xBaseVII ? MDX7_NEW_TAGSIZE : MDX4_NEW_TAGSIZE;
    FTagOffset = 512 + FTagSize;
  }
  h[MDX_TAGSIZE] = static_cast<uint8_t>(FTagSize);
  h[27] = 0;
  h[30] = 0;
  h[MDX_LANGUAGE] = GetDbfLanguageId();
  // The page counter restarts at the end of the header area. The first tag then gets block
  // HeaderBlocks(), and the next gets HeaderBlocks() + BlocksPerPage().
  StoreLE32(h + MDX_NUMPAGES, static_cast<uint32_t>(HeaderBlocks()));
  StoreLE32(h + MDX_FREEPAGE, 0);
  StoreLE32(h + MDX_BLOCKFREE, 0);
  TouchHeader(h + MDX_UPDYEAR);
  h[MDX_TAGFLAG] = 1;
  // The collation is reset from the language just written into the header, falling back to
  // bytewise order.
  FCollation = h[MDX_LANGUAGE] != 0 ? GetCollationTable(h[MDX_LANGUAGE]) : BINARY_COLLATION;
  if (FCollation == UNKNOWN_COLLATION) FCollation = BINARY_COLLATION;
  // Every tag gets a fresh header block; the pages after them are dropped.
  SetRecordCount(HeaderBlocks());
  const int32_t previous = FSelectedIndex;
  const int32_t used = TagsUsed();
  for (int32_t i = 0; i < used; ++i) {
    SelectIndexVars(i);
    // The entry is zeroed before the allocation, so the header write made inside GetNewPageNo
    // finds no chosen block and leaves the old one alone.
    StoreLE32(TagEntry(i) + TAG_HEADERPAGENO, 0);
    FHeaderPageNo = GetNewPageNo();
    StoreLE32(TagEntry(i) + TAG_HEADERPAGENO, static_cast<uint32_t>(FHeaderPageNo));
    WriteIndexHeader(i);
  }
  WriteFileHeader();
  // Only tags that have a tree in memory are emptied. Each gets a fresh root page after all the
  // header blocks.
  for (int32_t i = 0; i < used; ++i) {
    if (!FTags[static_cast<size_t>(i)].Root) continue;
    SelectIndexVars(i);
    ClearIndex();
  }
  // The earlier selection, or none, is restored.
  SelectIndexVars(previous);
  FlushHeader();
  // The file's record count is set to the final page counter, so blocks past it are not counted.
  SetRecordCount(static_cast<int32_t>(LoadLE32(FHeader.data() + MDX_NUMPAGES)));
}

void TIndexFile::ClearIndex() {
  // With no tag selected, there is no tree to empty.
  if (FRoot == nullptr) return;
  Flush();
  const bool lock = FHeaderLocked != 0;
  if (lock) {
    TPagedFile::LockPage(0, true);
    // The lock on page 0 is taken once for the whole operation. FHeaderLocked is 0 while it is
    // held, and -1 again on both exits.
    FHeaderLocked = 0;
  }
  try {
    if (!FIsMdx) {
      // The tree starts again right after the header.
      StoreLE32(FHeader.data() + IDX_NUMPAGES, static_cast<uint32_t>(HeaderBlocks()));
      SetRecordCount(HeaderBlocks());
    } else {
      StoreLE32(FIndexHeader + IDX_NUMPAGES, static_cast<uint32_t>(HeaderBlocks()));
    }
    FRoot->Clear();
    // The new root is the next page taken from the counter just reset. For an NDX, that is the
    // first block after the header.
    FRoot->FPageNo = GetNewPageNo();
    StoreLE32(FIndexHeader + IDX_ROOTPAGE, static_cast<uint32_t>(FRoot->FPageNo));
    WriteHeader();
    FRoot->FModified = true;
    FRoot->WritePage();
    // The empty root is written to its page and left positioned at its first entry.
    FRoot->SetEntryNo(0);
  } catch (...) {
    if (lock) {
      FHeaderLocked = -1;
      TPagedFile::UnlockPage(0);
    }
    throw;
  }
  if (lock) {
    FHeaderLocked = -1;
    TPagedFile::UnlockPage(0);
  }
}

// The expression is parsed on a throwaway parser first. This sets the key type and length, and
// rejects types other than text or numbers before anything is written.
void TIndexFile::CreateIndex(const std::string& FieldDesc, const std::string& TagName,
                             TIndexOptions Options) {
  // CheckExclusiveAccess is called before anything is parsed or written.
  FDbfFile->CheckExclusiveAccess();
  char keyType;
  int32_t resultLen;
  {
    VOvoIndexParser probe(FDbfFile);
    probe.ParseExpression(FieldDesc);
    switch (probe.ResultType()) {
      case etString:
        keyType = 'C';
        break;
      case etInteger:
      case etLargeInt:
      case etFloat:
        keyType = 'N';
        break;
      default:
        throw EDbfError(STRING_INVALID_INDEX_TYPE);
    }
    // Only character keys take their length from the expression. Numeric keys have the fixed
    // length of the file kind.
    resultLen = probe.GetResultLen();
  }
  if (FIsMdx) {
    const int32_t t = TagsUsed();
    // The new tag goes into the first unused slot. A full tag table ends the call before anything
    // changes.
    if (t >= MdxTagCapacity()) throw EDbfError(STRING_TOO_MANY_INDEXES);
    TTagSlot& slot = FTags[static_cast<size_t>(t)];
    if (!slot.Parser) slot.Parser = std::make_unique<VOvoIndexParser>(FDbfFile);
    if (!slot.Root) slot.Root = MakePage();
    slot.Root->Clear();
    std::fill(slot.Header.begin(), slot.Header.end(), uint8_t{0});
    slot.HeaderModified = false;
    // The tag entry is zeroed using the file's entry size, and then the name, format, reserved
    // byte and type are filled in.
    std::memset(TagEntry(t), 0, static_cast<size_t>(FTagSize));
    SetTagName(t, TagName);
    uint8_t* e = TagEntry(t);
    e[TagField(TAG_KEYFORMAT)] = (Options & ixExpression) != 0 ? KEYFORMAT_EXPRESSION : KEYFORMAT_DATA;
    e[TagField(TAG_RESERVED)] = 2;
    e[TagField(TAG_KEYTYPE)] = static_cast<uint8_t>(keyType);
    // The selection fields are set by hand before GetNewPageNo, so the header block is credited to
    // the new tag's page count.
    FIndexHeader = slot.Header.data();
    FCurrentParser = slot.Parser.get();
    FRoot = slot.Root.get();
    FSelectedIndex = t;
    FIndexName = TagName;
    FHeaderPageNo = GetNewPageNo();
    StoreLE32(TagEntry(t) + TAG_HEADERPAGENO, static_cast<uint32_t>(FHeaderPageNo));
    // The tag becomes counted only once its header block is chosen. With two or more tags, the
    // update mode can then become umAll.
    StoreLE16(FHeader.data() + MDX_TAGSUSED, static_cast<uint16_t>(t + 1));
    SetUpdateMode(umAll);
    WriteFileHeader();
  }
  uint8_t* h = FIndexHeader;
  // The key geometry comes first: emptying the tag reads it.
  uint8_t format = 0;
  if ((Options & ixDescending) != 0) format |= KEYFORMAT_DESCENDING;
  if (keyType == 'C') format |= KEYFORMAT_STRING;
  uint8_t unique = UNIQUE_NONE;
  if ((Options & ixPrimary) != 0) {
    format |= KEYFORMAT_DISTINCT | KEYFORMAT_UNIQUE;
    unique = UNIQUE_DISTINCT;
  } else if ((Options & ixUnique) != 0) {
    format |= KEYFORMAT_UNIQUE;
    unique = UNIQUE_UNIQUE;
  }
  h[IDX_KEYFORMAT] = format;
  h[IDX_KEYTYPE] = static_cast<uint8_t>(keyType);
  StoreLE16(h + IDX_DUMMY, FIsMdx ? 0 : 0x5800);
  // Character keys take the expression's result length. Numeric keys are 12 bytes in an MDX and 8
  // in an NDX.
  const int32_t keyLen = keyType == 'C' ? resultLen : (FIsMdx ? 12 : 8);
  StoreLE16(h + IDX_KEYLEN, static_cast<uint16_t>(keyLen));
  CalcKeyProperties();
  StoreLE16(h + IDX_SKEYTYPE, (!FIsMdx && keyType == 'N') ? 1 : 0);
  StoreLE16(h + IDX_VERSION, 2);
  h[22] = 0;
  h[IDX_UNIQUE] = unique;
  std::memset(h + IDX_KEYDESC, 0, 220);
  std::memcpy(h + IDX_KEYDESC, FieldDesc.data(), std::min<size_t>(FieldDesc.size(), MAXKEYDESC));
  h[244] = 0;
  h[IDX_FOREXIST] = 0;
  h[IDX_KEYEXIST] = 1;
  StoreLE32(h + IDX_FIRSTNODE, 0);
  StoreLE32(h + IDX_LASTNODE, 0);
  // The cached sizes and comparison come from the new header before ClearIndex writes the empty
  // root.
  UpdateIndexProperties();
  ClearIndex();
  // The tag's own parser takes the expression. The probe used earlier is gone.
  FCurrentParser->ParseExpression(FieldDesc);
  FCanEdit = !FForceReadOnly && !IsReadOnlyMode(FMode);
  WriteHeader();
  if (FIsMdx) WriteIndexHeader(FSelectedIndex);
  // The key buffer is zero-terminated right after the key length of the new tag.
  FKeyBuffer[static_cast<size_t>(FKeyLen)] = 0;
}

void TIndexFile::DeleteIndex(const std::string& AIndexName) {
  FDbfFile->CheckExclusiveAccess();
  // Tag numbers move up and pages go: no range outlives this.
  CancelRange();
  FRangeIndex = -1;
  // An NDX holds only this index, so deleting it closes and removes the whole file.
  if (!FIsMdx) {
    Close();
    DeleteFile();
    return;
  }
  const int32_t t = IndexOf(AIndexName);
  if (t < 0) return;
  // The tag entry and per-tag objects are shifted down. For example, deleting tag 1 of 4 moves
  // tags 2 and 3 into slots 1 and 2, and each moved header is marked for writing.
  const int32_t n = TagsUsed();
  // The later entries move down one slot, and their per-tag objects with them; the deleted
  // tag's objects become the spare slot n - 1.
  for (int32_t i = t; i < n - 1; ++i) {
    std::memcpy(TagEntry(i), TagEntry(i + 1), static_cast<size_t>(FTagSize));
    std::swap(FTags[static_cast<size_t>(i)], FTags[static_cast<size_t>(i + 1)]);
    FTags[static_cast<size_t>(i)].HeaderModified = true;
  }
  // The freed last entry is cleared, and its slot header is not written again.
  std::memset(TagEntry(n - 1), 0, static_cast<size_t>(FTagSize));
  FTags[static_cast<size_t>(n - 1)].HeaderModified = false;
  StoreLE16(FHeader.data() + MDX_TAGSUSED, static_cast<uint16_t>(n - 1));
  WriteFileHeader();
  // A selection in the removed last slot is dropped. Any other slot number is selected again,
  // which refreshes the pointers to the objects now in that slot.
  if (FSelectedIndex >= n - 1) SelectIndexVars(-1);
  else if (FSelectedIndex >= 0) SelectIndexVars(FSelectedIndex);
  // The tag count just went down, so the update mode is worked out again, and it falls back to
  // umCurrent below two tags.
  SetUpdateMode(umAll);
}

}  // namespace ledra
