// A phone-book-shaped in-memory dataset for the grid tests: fields NAME C(40) and TEL C(20),
// records in ascending id order, bookmark = id.
//
// A million records cost four bytes each: a record's values are made up from its id ("Name 17",
// "17") until something sets them. Erase removes a record behind the dataset's back (as another
// process would); Delete through the dataset erases the active one. The cursor is an id: 0
// before the first record, kEof after the last; standing on an erased id, gmCurrent fails and
// gmNext/gmPrior find the neighbours, as with a deleted record of a table. Edit looks at the record
// as the table dataset does when it locks it: an erased one fails with kDeletedMessage, and the
// dataset stays where it was.
//
// Reads counts the records GetRecord has read: what "lazy" means in the tests.
#pragma once

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/db.h"

namespace ledra::testing {

class TMemTable : public TDataSet {
 public:
  static constexpr int32_t kEof = INT32_MAX;
  static constexpr int kNameSize = 40;
  static constexpr int kTelSize = 20;
  static constexpr const char* kDeletedMessage = "Record was deleted by another user.";

  explicit TMemTable(int count = 0) {
    SetBookmarkSize(4);
    FIds.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) FIds.push_back(++FLastId);
  }
  ~TMemTable() override { Destroying(); }

  // Storage-level access -----------------------------------------------------------------------
  int32_t Add(const std::string& name, const std::string& tel) {
    FIds.push_back(++FLastId);
    FValues[FLastId] = {name, tel};
    return FLastId;
  }
  void Erase(int32_t id) {
    FIds.erase(std::remove(FIds.begin(), FIds.end(), id), FIds.end());
    FValues.erase(id);
  }
  int Count() const { return static_cast<int>(FIds.size()); }
  const std::vector<int32_t>& Ids() const { return FIds; }
  std::string Name(int32_t id) const { return Values(id).first; }
  std::string Tel(int32_t id) const { return Values(id).second; }
  // Id of the active record (0 for a new one or none).
  int32_t ActiveId() const {
    TRecordBuffer b = ActiveBuffer();
    return b != nullptr ? Header(b).Id : 0;
  }

  bool ReadOnlyFlag = false;
  long Reads = 0;

  // Framework overrides -----------------------------------------------------------------------
  bool GetFieldData(TField* field, void* buffer) override {
    TRecordBuffer rec = CurrentBuffer();
    if (rec == nullptr || field->FieldNo() < 1 || field->FieldNo() > 2) return false;
    const char* value = reinterpret_cast<const char*>(rec + Offset(field->FieldNo()));
    if (buffer != nullptr) std::strcpy(static_cast<char*>(buffer), value);
    return true;
  }
  void SetFieldData(TField* field, const void* buffer) override {
    TRecordBuffer rec = ActiveBuffer();
    if (rec == nullptr || field->FieldNo() < 1 || field->FieldNo() > 2) return;
    const TDataSetState s = State();
    if (s == dsEdit || s == dsInsert) field->Validate(buffer);
    const int size = field->FieldNo() == 1 ? kNameSize : kTelSize;
    char* dest = reinterpret_cast<char*>(rec + Offset(field->FieldNo()));
    std::memset(dest, 0, static_cast<size_t>(size + 1));
    if (buffer != nullptr) std::strncpy(dest, static_cast<const char*>(buffer), static_cast<size_t>(size));
    if (s != dsCalcFields && s != dsFilter && s != dsNewValue) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }
  int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) const override {
    if (b1.empty() || b2.empty()) return TDataSet::CompareBookmarks(b1, b2);
    const int32_t x = IdOf(b1.data()), y = IdOf(b2.data());
    return x < y ? -1 : (x > y ? 1 : 0);
  }

 protected:
  struct THeader {
    int32_t Id;
    int32_t Flag;
  };
  static constexpr int kBufferSize = static_cast<int>(sizeof(THeader)) + kNameSize + 1 + kTelSize + 1;

  TRecordBuffer AllocRecordBuffer() override {
    FBuffers.push_back(std::make_unique<uint8_t[]>(kBufferSize));
    return FBuffers.back().get();
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    std::erase_if(FBuffers, [&](const auto& b) { return b.get() == buffer; });
    buffer = nullptr;
  }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    if (mode == gmNext) {
      const auto it = std::upper_bound(FIds.begin(), FIds.end(), FCursor);
      if (FCursor == kEof || it == FIds.end()) {
        FCursor = kEof;
        return grEOF;
      }
      FCursor = *it;
    } else if (mode == gmPrior) {
      const auto it = std::lower_bound(FIds.begin(), FIds.end(), FCursor);
      if (FCursor == 0 || it == FIds.begin()) {
        FCursor = 0;
        return grBOF;
      }
      FCursor = *(it - 1);
    } else if (!std::binary_search(FIds.begin(), FIds.end(), FCursor)) {
      return grError;
    }
    ++Reads;
    Header(buffer) = THeader{FCursor, bfCurrent};
    const auto& [name, tel] = Values(FCursor);
    Write(buffer, 1, name);
    Write(buffer, 2, tel);
    return grOK;
  }
  void InternalOpen() override {
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    FOpen = true;
    FCursor = 0;
  }
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    FOpen = false;
  }
  bool IsCursorOpen() const override { return FOpen; }
  void InternalFirst() override { FCursor = 0; }
  void InternalLast() override { FCursor = kEof; }
  void GetBookmarkData(TRecordBuffer buffer, void* data) const override { std::memcpy(data, &Header(buffer).Id, 4); }
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override { std::memcpy(&Header(buffer).Id, data, 4); }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override {
    return static_cast<TBookmarkFlag>(Header(buffer).Flag);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override { Header(buffer).Flag = value; }
  void InternalGotoBookmark(const void* bookmark) override { FCursor = IdOf(bookmark); }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    FieldDefs().Add("NAME", ftString, kNameSize);
    FieldDefs().Add("TEL", ftString, kTelSize);
  }
  void InternalInitRecord(TRecordBuffer buffer) override {
    std::memset(buffer, 0, kBufferSize);
    Write(buffer, 1, "");
    Write(buffer, 2, "");
  }
  void InternalPost() override {
    TRecordBuffer b = ActiveBuffer();
    const std::string name = reinterpret_cast<const char*>(b + Offset(1));
    const std::string tel = reinterpret_cast<const char*>(b + Offset(2));
    if (State() == dsEdit) {
      FValues[Header(b).Id] = {name, tel};
    } else {
      FCursor = Add(name, tel);  // new records go to the end, the cursor onto them
    }
  }
  void InternalEdit() override {
    if (!std::binary_search(FIds.begin(), FIds.end(), FCursor)) throw EDatabaseError(kDeletedMessage);
  }
  void InternalDelete() override { Erase(FCursor); }
  bool GetCanModify() const override { return !ReadOnlyFlag; }
  int GetRecordCount() const override { return static_cast<int>(FIds.size()); }
  // The record at sequential position value (1-based; clamped to the records there are).
  void SetRecNo(int value) override {
    CheckBrowseMode();
    if (FIds.empty() || value == RecNo()) return;
    value = std::clamp(value, 1, Count());
    DoBeforeScroll();
    FCursor = FIds[static_cast<size_t>(value - 1)];
    CursorPosChanged();
    Resync(TResyncMode{});
    DoAfterScroll();
  }
  int GetRecNo() const override {
    TRecordBuffer b = ActiveBuffer();
    if (b == nullptr) return 0;
    const auto it = std::lower_bound(FIds.begin(), FIds.end(), Header(b).Id);
    return it != FIds.end() && *it == Header(b).Id ? static_cast<int>(it - FIds.begin()) + 1 : 0;
  }

 private:
  static int32_t IdOf(const void* bookmark) {
    int32_t id = 0;
    std::memcpy(&id, bookmark, 4);
    return id;
  }
  static THeader& Header(TRecordBuffer b) { return *reinterpret_cast<THeader*>(b); }
  static int Offset(int fieldNo) {
    return static_cast<int>(sizeof(THeader)) + (fieldNo == 1 ? 0 : kNameSize + 1);
  }
  static void Write(TRecordBuffer b, int fieldNo, const std::string& value) {
    const int size = fieldNo == 1 ? kNameSize : kTelSize;
    char* dest = reinterpret_cast<char*>(b + Offset(fieldNo));
    std::memset(dest, 0, static_cast<size_t>(size + 1));
    std::memcpy(dest, value.data(), std::min(value.size(), static_cast<size_t>(size)));
  }
  std::pair<std::string, std::string> Values(int32_t id) const {
    const auto it = FValues.find(id);
    if (it != FValues.end()) return it->second;
    return {"Name " + std::to_string(id), std::to_string(id)};
  }
  TRecordBuffer CurrentBuffer() const { return State() == dsCalcFields ? CalcBuffer() : ActiveBuffer(); }

  std::vector<std::unique_ptr<uint8_t[]>> FBuffers;
  std::vector<int32_t> FIds;
  std::unordered_map<int32_t, std::pair<std::string, std::string>> FValues;
  int32_t FLastId = 0;
  int32_t FCursor = 0;
  bool FOpen = false;
};

}  // namespace ledra::testing
