// TLedra: record filters and searching (Locate, Lookup, FindRecord), by reading the table or
// through an open index whose expression is the searched field.
//
// A filter text is compiled once into FParser, bound to the open table file, and evaluated on the
// record image of every record GetRecord fetches while Filtered is on (or while FindRecord runs).
// The text arrives in the program's UTF-8 and is converted to the parser's working code page (the
// table's own) before compiling, because the expression sees character fields in that page: a
// Cyrillic literal then compares with a Cyrillic field of an 866 table and of a 1251 table alike.
// A character the page cannot hold is refused rather than turned into '?'.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/dataset/ledra.h"
#include "engine/index/ledra_idxcur.h"
#include "engine/index/ledra_idxopen.h"
#include "engine/table/ledra_lang.h"
#include "platform/datetime.h"

namespace ledra {

namespace {

void StoreInt32(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

// Whether keyValues can stand for that many key fields: a single value for one field, or a flat
// array of exactly one value per field.
bool KeyValuesFit(const TVariant& keyValues, size_t fieldCount) {
  if (!keyValues.IsArray()) return fieldCount == 1;
  if (keyValues.ArrayCount() != fieldCount) return false;
  for (size_t i = 0; i < fieldCount; ++i)
    if (keyValues[i].IsArray()) return false;  // an array of more dimensions
  return true;
}

bool IsCharacterKey(const TIndexFile& index) {
  const char type = index.GetKeyType();
  return type != 'N' && type != 'F' && type != 'D';
}

// The one value a search through an index looks for: keyValues itself, or the only element of a
// one-element array; null when there is no such value.
const TVariant* SingleKeyValue(const TVariant& keyValues) {
  const TVariant* value = &keyValues;
  if (keyValues.IsArray()) {
    if (keyValues.ArrayCount() != 1) return nullptr;
    value = &keyValues[0];
  }
  if (value->IsNull() || value->IsArray()) return nullptr;
  return value;
}

// The text of a character key for value, in the index's code page, without trailing blanks
// (those the key's padding supplies). A date is its text YYYYMMDD, as a date keys under a
// character key.
std::string KeyText(const TIndexFile& index, const TVariant& value) {
  std::string text;
  if (value.Type() == varDateTime) {
    int y = 0, m = 0, d = 0;
    DecodeDate(value.AsDateTime(), y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    text = buf;
  } else {
    text = value.AsString();
  }
  int codePage = index.CodePage();
  if (codePage == 0 && index.DbfFile() != nullptr) codePage = index.DbfFile()->UseCodePage();
  // One byte more than the key holds tells a text that does not fit.
  std::array<char, MaxKeyLen + 2> translated{};
  const size_t room = static_cast<size_t>(std::clamp(index.GetKeyLen(), 0, MaxKeyLen)) + 2;
  const int n = TranslateStr(codePage, text.c_str(), translated.data(), room, true);
  std::string result(translated.data(), static_cast<size_t>(std::max(n, 0)));
  while (!result.empty() && result.back() == ' ') result.pop_back();
  return result;
}

// Whether the selected tag of index answers a search for keyValues as reading the table would:
// one value that makes a key (a text no longer than the key, when the key is character),
// letter case compared as given, a partial search in ascending order, and a tag holding every record the search may find (a unique
// tag keeps only the first record of each key, a distinct one no deleted record).
bool IndexCanSearch(const TIndexFile& index, const TVariant& keyValues, TLocateOptions options,
                    bool showDeleted) {
  if (index.SelectedIndex() < 0 || index.GetKeyLen() <= 0) return false;
  if (index.UniqueMode() == iuUnique) return false;
  if (index.UniqueMode() == iuDistinct && showDeleted) return false;
  const TVariant* value = SingleKeyValue(keyValues);
  if (value == nullptr) return false;
  if (!IsCharacterKey(index)) {
    // A numeric or date key: a number or a date (text only as a date for a date key).
    switch (value->Type()) {
      case varBoolean:
      case varInt64:
      case varDouble:
      case varDateTime: return true;
      case varString: return index.GetKeyType() == 'D';
      default: return false;
    }
  }
  if (options.Contains(loCaseInsensitive)) return false;
  // Keys that begin with a text stand before it in a descending tag, where a partial search
  // cannot start from it.
  if (options.Contains(loPartialKey) && index.IsDescending()) return false;
  return KeyText(index, *value).size() <= static_cast<size_t>(index.GetKeyLen());
}

// The search key of value for the cursor's selected tag, into key (MaxKeyLen + 1 bytes).
void MakeSearchKey(TIndexCursor& cursor, const TVariant& value, uint8_t* key) {
  TIndexFile& index = *cursor.IndexFile();
  if (IsCharacterKey(index)) {
    if (value.Type() == varDateTime) {
      int y = 0, m = 0, d = 0;
      DecodeDate(value.AsDateTime(), y, m, d);
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
      cursor.VariantStrToBuffer(TIndexKeyValue(std::string(buf)), key);
    } else {
      cursor.VariantStrToBuffer(TIndexKeyValue(value.AsString()), key);
    }
    return;
  }
  switch (value.Type()) {
    case varDateTime: {
      // A date keys as its day whatever the tag calls its type (an NDX file says only
      // "numeric" for date keys).
      const double dt = value.AsDateTime();
      const size_t len = static_cast<size_t>(std::clamp(index.GetKeyLen(), 0, MaxKeyLen));
      std::memcpy(key, index.PrepareKey(reinterpret_cast<const uint8_t*>(&dt), etDateTime), len);
      return;
    }
    case varDouble: cursor.VariantToBuffer(TIndexKeyValue(value.AsDouble()), key); return;
    case varString: cursor.VariantToBuffer(TIndexKeyValue(value.AsString()), key); return;
    default: cursor.VariantToBuffer(TIndexKeyValue(value.AsInt64()), key); return;
  }
}

// Selects another tag of an index file for one search and puts the file back as it was: the
// selected tag, and a range on it (one the file keeps for when it is the order again, or one put
// aside for another tag, stays untouched). The search sees the whole tag.
class TTagSearchScope {
 public:
  TTagSearchScope(TIndexFile& index, int32_t tag)
      : FIndex(index), FSaved(index.SelectedIndex()), FRange(index.RangeActive()) {
    if (tag != FSaved) {
      // The brackets of the kept tag stay on its own pages; only the flag is the file's.
      FIndex.SelectIndexVars(tag);
      if (FRange) FIndex.CancelRange();
    } else if (FRange) {
      FIndex.DisableRange();
    }
  }
  // Puts the file back; errors of the index file propagate.
  void Restore() {
    if (FRestored) return;
    FRestored = true;
    if (FIndex.SelectedIndex() != FSaved) FIndex.SelectIndexVars(FSaved);
    if (FRange) FIndex.EnableRange();
  }
  ~TTagSearchScope() {
    try {
      Restore();
    } catch (...) {
      // Unwinding from an earlier error, which is the one to report.
    }
  }
  TTagSearchScope(const TTagSearchScope&) = delete;
  TTagSearchScope& operator=(const TTagSearchScope&) = delete;

 private:
  TIndexFile& FIndex;
  int32_t FSaved;
  bool FRange;
  bool FRestored = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Filters

void TLedra::ParseFilter(const std::string& filter) {
  if (filter.empty()) return;
  if (!FParser && FDbfFile) {
    FParser = std::make_unique<VOvoParser>(FDbfFile.get());
    // Character fields reach the filter translated and without their trailing blanks.
    FParser->SetStringFieldMode(smAnsiTrim);
  }
  if (!FParser) return;
  // The options are set on a cleared parser, so changing them does not compile the old text again.
  FParser->ClearExpressions();
  FParser->SetPartialMatch(!FilterOptions().Contains(foNoPartialCompare));
  FParser->SetCaseInsensitive(FilterOptions().Contains(foCaseInsensitive));
  FParser->ParseExpression(FParser->TextFromUtf8(filter));
  if (FParser->ResultType() != etBoolean) {
    // Reading the first byte of a number or a text as the verdict would accept records at random.
    FParser->ClearExpressions();
    throw EParserException("The filter expression must give a logical value");
  }
}

void TLedra::SetFilterText(const std::string& value) {
  if (value == Filter()) return;
  try {
    ParseFilter(value);
  } catch (...) {
    // A failed compile leaves the parser empty; compiling the previous text again keeps the filter
    // in force the one the Filter text names.
    if (FParser && !Filter().empty()) {
      try {
        ParseFilter(Filter());
      } catch (...) {
        // It compiled before. Should it fail now, nothing is compiled and the filter rejects
        // every record rather than let through records it was meant to hide.
      }
    }
    throw;
  }
  TDataSet::SetFilterText(value);
}

void TLedra::OpenFilter() {
  FParser.reset();
  if (Filter().empty()) return;
  try {
    ParseFilter(Filter());
  } catch (const EDbfError&) {
    // A name that is no field of this table: the table opens unfiltered. The dataset is still
    // opening, so clearing the text must not refresh it.
    const TDataSetState saved = SetTempState(dsInactive);
    TDataSet::SetFilterText(std::string());
    RestoreState(saved);
  }
}

bool TLedra::DoFilterRecord(TRecordBuffer buffer) {
  const TRecordBuffer savedBuffer = FFilterBuffer;
  FFilterBuffer = buffer;
  const TDataSetState saved = SetTempState(dsFilter);
  bool accept = true;
  try {
    if (!Filter().empty() && FParser) {
      const char* result = FParser->ExtractFromBuffer(RecordImage(buffer));
      accept = result != nullptr && result[0] != 0;
    }
    if (accept) DoOnFilterRecord(accept);
  } catch (...) {
    RestoreState(saved);
    FFilterBuffer = savedBuffer;
    throw;
  }
  RestoreState(saved);
  FFilterBuffer = savedBuffer;
  return accept;
}

// ---------------------------------------------------------------------------------------------
// Searching
//
// A search moves the cursor and puts it back where it stood when it finds nothing (or fails). The
// place is kept as the record's bookmark, its physical record number: a sequential number is
// exact in table order but only an estimate in an index order.

bool TLedra::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  SetFound(false);
  DoBeforeScroll();
  UpdateCursorPos();
  if (!FCursor) return false;
  // The cursor now stands on the active record (or where an empty dataset left it).
  const int32_t savedPosition = FCursor->PhysicalRecNo();
  bool found = false;
  FFindRecordFilter = true;
  try {
    TFillScope fill(*this);
    if (goForward) {
      if (restart) FCursor->First();
      found = GetRecord(FTempBuffer, gmNext, true) == grOK;
    } else {
      if (restart) FCursor->Last();
      found = GetRecord(FTempBuffer, gmPrior, true) == grOK;
    }
  } catch (...) {
    FFindRecordFilter = false;
    FCursor->SetPhysicalRecNo(savedPosition);
    throw;
  }
  FFindRecordFilter = false;
  if (found) {
    CursorPosChanged();
    Resync(TResyncMode{});
    DoAfterScroll();
  } else {
    // Back to the active record, so that the next move starts from where the user stands.
    FCursor->SetPhysicalRecNo(savedPosition);
  }
  SetFound(found);
  return found;
}

bool TLedra::Locate(const std::string& keyFields, const TVariant& keyValues,
                    TLocateOptions options) {
  if (!FCursor) {
    CheckActive();
    return false;
  }
  // Moving on from a record being edited would drop the edit and leave the dataset editing
  // another record: post it (or cancel an unmodified one) first, as every other move does.
  CheckBrowseMode();
  DoBeforeScroll();
  const int32_t savedPosition = FCursor->PhysicalRecNo();
  FLocateRecNo = -1;
  bool found = false;
  try {
    found = LocateRecord(keyFields, keyValues, options);
  } catch (...) {
    FCursor->SetPhysicalRecNo(savedPosition);
    throw;
  }
  CursorPosChanged();
  if (found) {
    if (FLocateRecNo != -1) FCursor->SetPhysicalRecNo(FLocateRecNo);
    Resync(TResyncMode{});
    DoAfterScroll();
  } else {
    FCursor->SetPhysicalRecNo(savedPosition);
  }
  return found;
}

bool TLedra::LocateRecord(const std::string& keyFields, const TVariant& keyValues,
                          TLocateOptions options) {
  auto* current = dynamic_cast<TIndexCursor*>(FCursor.get());
  // A range (the program's or a master's) confines the current order: the search reads the
  // records in it. A search through an index could find a record outside it (another tag knows
  // nothing of it, and a tag of a shared file is searched as read afresh, without its bounds).
  if (current != nullptr && FIndexFile != nullptr && FIndexFile->RangeActive())
    return LocateRecordLinear(keyFields, keyValues, options);
  // The current order, when its key expression is the key fields as written.
  if (current != nullptr && FIndexFile != nullptr && FIndexFile->GetExpression() == keyFields) {
    if (IndexCanSearch(*FIndexFile, keyValues, options, FShowDeleted))
      return LocateRecordIndex(keyFields, keyValues, options);
    return LocateRecordLinear(keyFields, keyValues, options);
  }

  // An open index whose definition has the key fields as its expression.
  const VOvoIndexDef* def = FIndexDefs.GetIndexByField(keyFields);
  TIndexFile* index = nullptr;
  int32_t tag = -1;
  if (def != nullptr && FDbfFile) {
    const std::string name = ParseIndexName(Trimmed(def->IndexFile));
    index = GetIndexByName(*FDbfFile, name);
    if (index != nullptr && !index->IsMdx()) tag = 0;
    // An MDX file named by its file name holds the tag of its base name.
    if (index != nullptr && index->IsMdx()) {
      tag = index->IndexOf(name);
      if (tag < 0) tag = index->IndexOf(std::filesystem::path(name).stem().string());
    }
  }
  if (index == nullptr || tag < 0) return LocateRecordLinear(keyFields, keyValues, options);
  if (current != nullptr && index == FIndexFile && tag == index->SelectedIndex()) {
    // The current order after all (its expression written another way).
    if (IndexCanSearch(*index, keyValues, options, FShowDeleted))
      return LocateRecordIndex(keyFields, keyValues, options);
    return LocateRecordLinear(keyFields, keyValues, options);
  }
  TTagSearchScope scope(*index, tag);
  // The definition names the tag; its own expression decides (a definition may be stale).
  if (AsciiUpper(Trimmed(index->GetExpression())) != AsciiUpper(Trimmed(keyFields)) ||
      !IndexCanSearch(*index, keyValues, options, FShowDeleted)) {
    scope.Restore();
    return LocateRecordLinear(keyFields, keyValues, options);
  }
  std::unique_ptr<TVirtualCursor> keptCursor = std::move(FCursor);
  TIndexFile* const keptIndex = FIndexFile;
  FCursor = std::make_unique<TIndexCursor>(index);
  FIndexFile = index;
  bool found = false;
  try {
    found = LocateRecordIndex(keyFields, keyValues, options);
    if (found) FLocateRecNo = index->GetPhysicalRecNo();
  } catch (...) {
    FCursor = std::move(keptCursor);
    FIndexFile = keptIndex;
    throw;
  }
  FCursor = std::move(keptCursor);
  FIndexFile = keptIndex;
  scope.Restore();
  return found;
}

bool TLedra::LocateRecordIndex(const std::string& /*keyFields*/, const TVariant& keyValues,
                               TLocateOptions options) {
  auto* cursor = dynamic_cast<TIndexCursor*>(FCursor.get());
  const TVariant* value = SingleKeyValue(keyValues);
  if (cursor == nullptr || value == nullptr) return false;
  TIndexFile& index = *cursor->IndexFile();
  std::array<uint8_t, MaxKeyLen + 1> key{};
  MakeSearchKey(*cursor, *value, key.data());
  // A partial search is for a text the key begins with; other keys are searched whole.
  const bool partial = options.Contains(loPartialKey) && IsCharacterKey(index);
  const size_t prefix = partial ? KeyText(index, *value).size() : 0;
  const size_t keyLen = static_cast<size_t>(index.GetKeyLen());

  // Whether the entry the index stands on holds the key: equal to it, or for a partial search
  // beginning with its text (the entry's key cut to the text and blank-padded equals it).
  std::array<uint8_t, MaxKeyLen + 1> cut{};
  auto holdsKey = [&]() {
    if (!partial) return index.MatchKey(key.data()) == 0;
    const TIndexPage* leaf = index.Leaf();
    if (leaf == nullptr || cursor->PhysicalRecNo() <= 0) return false;
    const size_t n = std::min(prefix, keyLen);
    std::memcpy(cut.data(), leaf->GetKeyData(), n);
    std::memset(cut.data() + n, ' ', keyLen - n);
    return index.CompareKeys(key.data(), cut.data()) == 0;
  };

  TFillScope fill(*this);  // the records read belong to one snapshot of the table
  if (!index.SearchKey(key.data(), partial ? stGreaterEqual : stEqual)) return false;
  const TRecordBuffer buffer = TempBuffer() != nullptr ? TempBuffer() : FTempBuffer;
  // Deleted records (unless shown) and, with Filtered on, records the filter rejects are passed
  // over, as the dataset would not stand on them; the next entries may hold the key too.
  for (;;) {
    if (!holdsKey()) return false;
    const int32_t recNo = cursor->PhysicalRecNo();
    const TReadResult read = ReadCurrentRecord(buffer, recNo);
    if (read == TReadResult::rrError) return false;
    if (read == TReadResult::rrAccepted) {
      StoreInt32(buffer + REC_PHYSICALRECNO, recNo);
      StoreInt32(buffer + REC_BOOKMARKFLAG, bfCurrent);
      StoreInt32(buffer + REC_SEQUENTIALRECNO, cursor->SequentialRecNo());
      GetCalcFields(buffer);
      if (!Filtered() || DoFilterRecord(buffer)) break;
    }
    if (!cursor->Next()) return false;
  }
  FFilterBuffer = buffer;
  return true;
}

bool TLedra::LocateRecordLinear(const std::string& keyFields, const TVariant& keyValues,
                                TLocateOptions options) {
  const std::vector<TField*> fields = GetFieldList(keyFields);
  if (!KeyValuesFit(keyValues, fields.size())) return false;
  FFilterBuffer = TempBuffer() != nullptr ? TempBuffer() : FTempBuffer;
  const TDataSetState saved = SetTempState(dsFilter);
  bool found = false;
  try {
    TFillScope fill(*this);  // the search reads the table as one snapshot, like a fill
    FCursor->First();
    while (FCursor->Next()) {
      const int32_t recNo = FCursor->PhysicalRecNo();
      if (recNo == 0) break;
      const TReadResult read = ReadCurrentRecord(FFilterBuffer, recNo);
      if (read == TReadResult::rrError) break;
      if (read == TReadResult::rrRejected) continue;
      StoreInt32(FFilterBuffer + REC_PHYSICALRECNO, recNo);
      StoreInt32(FFilterBuffer + REC_BOOKMARKFLAG, bfCurrent);
      StoreInt32(FFilterBuffer + REC_SEQUENTIALRECNO, FCursor->SequentialRecNo());
      GetCalcFields(FFilterBuffer);
      if (Filtered() && !DoFilterRecord(FFilterBuffer)) continue;
      if (KeyFieldsMatch(fields, keyValues, options)) {
        found = true;
        break;
      }
    }
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return found;
}

TVariant TLedra::Lookup(const std::string& keyFields, const TVariant& keyValues,
                        const std::string& resultFields) {
  TVariant result;
  if (!FCursor || keyValues.IsNull()) return result;
  const int32_t savedPosition = FCursor->PhysicalRecNo();
  try {
    if (LocateRecord(keyFields, keyValues, TLocateOptions{})) {
      GetCalcFields(FFilterBuffer);
      // Fields read the found record's buffer, not the dataset's active record.
      const TDataSetState saved = SetTempState(dsFilter);
      try {
        if (KeyFieldsMatch(GetFieldList(keyFields), keyValues, TLocateOptions{}))
          result = FieldValues(resultFields);
      } catch (...) {
        RestoreState(saved);
        throw;
      }
      RestoreState(saved);
    }
  } catch (...) {
    FCursor->SetPhysicalRecNo(savedPosition);
    throw;
  }
  FCursor->SetPhysicalRecNo(savedPosition);
  return result;
}

}  // namespace ledra
