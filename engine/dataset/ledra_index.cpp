// TLedra: index definitions, the choice of the current order, and ranges on it.
#include <algorithm>

#include <cstring>

#include "engine/dataset/ledra.h"
#include "engine/index/ledra_idxcur.h"
#include "engine/index/ledra_idxopen.h"
#include "engine/table/ledra_common.h"
#include "platform/datetime.h"

namespace ledra {

// ---------------------------------------------------------------------------------------------
// VOvoIndexDefs

VOvoIndexDefs& VOvoIndexDefs::operator=(const VOvoIndexDefs& other) {
  if (this == &other) return *this;
  std::vector<std::unique_ptr<VOvoIndexDef>> items;
  items.reserve(other.FItems.size());
  for (const auto& item : other.FItems) items.push_back(std::make_unique<VOvoIndexDef>(*item));
  FItems = std::move(items);
  return *this;
}

VOvoIndexDef& VOvoIndexDefs::Add() {
  FItems.push_back(std::make_unique<VOvoIndexDef>());
  return *FItems.back();
}

VOvoIndexDef& VOvoIndexDefs::Add(const std::string& indexFile, const std::string& sortField,
                                 TIndexOptions options) {
  VOvoIndexDef& def = Add();
  def.IndexFile = indexFile;
  def.SortField = sortField;
  def.Options = options;
  return def;
}

void VOvoIndexDefs::Delete(int n) {
  if (n < 0 || n >= Count()) return;
  FItems.erase(FItems.begin() + n);
}

VOvoIndexDef* VOvoIndexDefs::GetIndexByName(const std::string& name) const {
  for (const auto& item : FItems)
    if (item->IndexFile == name) return item.get();
  return nullptr;
}

VOvoIndexDef* VOvoIndexDefs::GetIndexByField(const std::string& name) const {
  const std::string wanted = AsciiUpper(Trimmed(name));
  if (wanted.empty()) return nullptr;
  for (const auto& item : FItems)
    if (AsciiUpper(Trimmed(item->SortField)) == wanted) return item.get();
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TLedra

void TLedra::UpdateIndexDefs() {
  // An open dataset keeps its fields, which are bound to the field definitions: only the
  // production index's tags are looked for.
  if (FDbfFile)
    AddProductionTags();
  else
    UpdateFieldDefs();
}

void TLedra::AddProductionTags() {
  auto* production = dynamic_cast<TIndexFile*>(FDbfFile->ProductionIndex());
  if (production == nullptr) return;
  for (const std::string& tag : production->GetIndexNames()) {
    if (FIndexDefs.GetIndexByName(AsciiUpper(Trimmed(tag))) != nullptr) continue;
    VOvoIndexDef info;
    production->GetIndexInfo(tag, info);
    FIndexDefs.Add() = info;
  }
}

std::string TLedra::ParseIndexName(const std::string& indexName) const {
  if (!NamesIndexFile(indexName)) return indexName;
  return GetCompleteFileName(FAbsolutePath, indexName);
}

void TLedra::RefreshIndexFiles() {
  FIndexFiles.clear();
  if (!FDbfFile) return;
  for (const auto& index : FDbfFile->IndexFiles())
    if (auto* file = dynamic_cast<TIndexFile*>(index.get())) FIndexFiles.push_back(file);
}

void TLedra::OpenIndexDefs() {
  try {
    for (int i = 0; i < FIndexDefs.Count(); ++i) {
      // A copy: opening may not touch the collection, but the definition is read after the call.
      const VOvoIndexDef def = FIndexDefs.Items(i);
      OpenIndex(*FDbfFile, ParseIndexName(Trimmed(def.IndexFile)), def.SortField, false,
                def.Options);
    }
  } catch (...) {
    RefreshIndexFiles();
    throw;
  }
  RefreshIndexFiles();
}

void TLedra::SetIndexName(const std::string& name) {
  FIndexName = name;
  if (!FDbfFile) return;  // applied at open
  // Positioning the new cursor reads the record: one fill.
  TFillScope fill(*this);
  const std::string parsed = ParseIndexName(Trimmed(name));
  TIndexFile* file = GetIndexByName(*FDbfFile, parsed);
  // An MDX file named by its file name names none of its tags.
  if (file != nullptr && file->IsMdx() && NamesIndexFile(parsed)) file = nullptr;

  // The record to stay on: the active one (by its physical number), else where the cursor is.
  int32_t position = -1;
  if (FCursor) {
    TRecordBuffer active = ActiveBuffer();
    int32_t recNo = 0;
    if (active != nullptr && GetBookmarkFlag(active) == bfCurrent)
      std::memcpy(&recNo, active + REC_PHYSICALRECNO, sizeof recNo);
    if (recNo <= 0) {
      UpdateCursorPos();
      recNo = FCursor->PhysicalRecNo();
    }
    position = recNo;
  }

  FCursor.reset();
  FIndexFile = nullptr;
  if (file != nullptr) {
    file->SetIndexName(file->IsMdx() ? parsed : std::string());
    if (file->SelectedIndex() >= 0) FIndexFile = file;
  }
  if (FIndexFile != nullptr) {
    auto cursor = std::make_unique<TIndexCursor>(FIndexFile);
    cursor->SetPrefetchRecords(true);  // every step reads its record
    FCursor = std::move(cursor);
  } else {
    // No open index of that name: physical order, without an error.
    FCursor = std::make_unique<VOvoCursor>(FDbfFile.get());
    FIndexName.clear();
  }
  if (position > 0)
    FCursor->SetPhysicalRecNo(position);
  else
    FCursor->First();
  if (State() == dsBrowse) Resync(TResyncMode{});
  // A detail applies its master's range to the new order (the open sequence does so itself).
  if (FIndexFile != nullptr && State() != dsOpening) CheckMasterRange();
}

std::string TLedra::IndexFieldNames() const {
  const VOvoIndexDef* def = FIndexDefs.GetIndexByName(FIndexName);
  return def != nullptr ? def->SortField : std::string();
}

void TLedra::SetIndexFieldNames(const std::string& value) {
  const VOvoIndexDef* def = FIndexDefs.GetIndexByField(value);
  SetIndexName(def != nullptr ? def->IndexFile : std::string());
}

void TLedra::SetRangeBuffer(const uint8_t* lowRange, const uint8_t* highRange) {
  if (FIndexFile == nullptr) return;
  {
    TFillScope fill(*this);
    FIndexFile->SetRange(lowRange, highRange);
  }
  // While opening, the open itself goes to the first record.
  if (Active() && State() != dsOpening) First();
}

namespace {

// A dataset value as a search key value: text, integers (and logical values) and doubles as
// they are; a date as its day count, or for a character key as its dBase text YYYYMMDD.
TIndexKeyValue KeyValueOf(const TVariant& value, char keyType) {
  switch (value.Type()) {
    case varNull: return std::string();
    case varBoolean:
    case varInt64: return value.AsInt64();
    case varDouble: return value.AsDouble();
    case varDateTime: {
      if (keyType == 'N' || keyType == 'F' || keyType == 'D') return value.AsDouble();
      int y = 0, m = 0, d = 0;
      DecodeDate(value.AsDateTime(), y, m, d);
      char text[16];
      std::snprintf(text, sizeof text, "%04d%02d%02d", y, m, d);
      return std::string(text);
    }
    default: return value.AsString();
  }
}

}  // namespace

void TLedra::SetRange(const TVariant& lowValue, const TVariant& highValue) {
  if (FIndexFile == nullptr) return;
  auto* cursor = dynamic_cast<TIndexCursor*>(FCursor.get());
  if (cursor == nullptr) return;
  uint8_t low[MaxKeyLen + 1] = {};
  uint8_t high[MaxKeyLen + 1] = {};
  const char type = FIndexFile->GetKeyType();
  cursor->VariantToBuffer(KeyValueOf(lowValue, type), low);
  cursor->VariantToBuffer(KeyValueOf(highValue, type), high);
  SetRangeBuffer(low, high);
}

void TLedra::CancelRange() {
  if (FIndexFile == nullptr) return;
  FIndexFile->CancelRange();
  if (Active()) Refresh();
}

}  // namespace ledra
