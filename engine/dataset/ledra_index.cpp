// TLedra: index definitions, the choice of the current order, and ranges on it.
#include <algorithm>

#include "engine/dataset/ledra.h"
#include "engine/table/ledra_common.h"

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

void TLedra::UpdateIndexDefs() { UpdateFieldDefs(); }

}  // namespace ledra
