// TLedra: record filters and searching by reading the table (Locate, Lookup, FindRecord).
//
// A filter text is compiled once into FParser, bound to the open table file, and evaluated on the
// record image of every record GetRecord fetches while Filtered is on (or while FindRecord runs).
// The text arrives in the program's UTF-8 and is converted to the parser's working code page (the
// table's own) before compiling, because the expression sees character fields in that page: a
// Cyrillic literal then compares with a Cyrillic field of an 866 table and of a 1251 table alike.
// A character the page cannot hold is refused rather than turned into '?'.
#include <cstring>

#include "engine/dataset/ledra.h"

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
  return LocateRecordLinear(keyFields, keyValues, options);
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
