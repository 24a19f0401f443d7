// A small in-memory dataset for the framework tests: a vector of rows with stable ids.
//
// Buffer layout: header {int32 Id, int32 Flag, int32 RecNo}, then one slot per column
// (1 byte "has value" + the column's native value), then the calculated-field area.
// The bookmark is the row id. The cursor is an index into Rows; after the row under it was
// erased it stands "on a hole" just before the row that followed, so that gmCurrent fails
// there and gmNext/gmPrior find the neighbours, as with a deleted record in a table.
// Blob columns keep their content in Row::Blobs; a write stream's content is held as pending
// until Post.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/db.h"

namespace ledra::testing {

// Size is read only by NativeSize: an ftString slot holds Size + 1 bytes so a terminator always
// fits, and an ftBytes slot holds exactly Size bytes.
struct TColumn {
  std::string Name;
  TFieldType Type;
  int Size = 0;
};

// Id comes from the dataset's FLastId counter and is never reused. Values has one entry per
// column. Memo and blob columns are read from Blobs and never from their Values entry.
struct TRow {
  int32_t Id = 0;
  std::vector<TVariant> Values;
  std::map<int, std::string> Blobs;  // column index -> content
};

class TMemDataSet : public TDataSet {
 public:
  struct THeader {
    int32_t Id;
    int32_t Flag;
    int32_t RecNo;
  };

  // Each column's slot is one flag byte plus its native size. For example, columns ID ftInteger,
  // NAME ftString 20 and QTY ftSmallint get offsets 0, 5 and 27, and FImageSize is 30.
  explicit TMemDataSet(std::vector<TColumn> columns) : FColumns(std::move(columns)) {
    int offset = 0;
    for (const TColumn& c : FColumns) {
      FOffsets.push_back(offset);
      offset += 1 + NativeSize(c);
    }
    FImageSize = offset;
  }
  ~TMemDataSet() override { Destroying(); }

  // Storage-level access (what another process would change under the dataset).
  int32_t AddRow(std::vector<TVariant> values) {
    // Ids start at 1 and grow by one per added or posted row, so rows added only through AddRow
    // and Post are in ascending id order.
    TRow r;
    r.Id = ++FLastId;
    r.Values = std::move(values);
    // Pads short value lists with default variants, or cuts long ones, so ReadRow can index every
    // column.
    r.Values.resize(FColumns.size());
    Rows.push_back(std::move(r));
    return FLastId;
  }
  // Keeps the cursor on the same logical place. With FPos 5, erasing index 3 moves FPos to 4,
  // which is still the same row. Erasing index 5 leaves FPos at 5, which now indexes the following
  // row, and sets FHole.
  void EraseRow(size_t index) {
    Rows.erase(Rows.begin() + static_cast<std::ptrdiff_t>(index));
    if (FPos > static_cast<int>(index)) --FPos;
    else if (FPos == static_cast<int>(index)) FHole = true;
  }

  // Tests change this directly. Direct changes do not adjust FPos or FHole the way EraseRow does.
  std::vector<TRow> Rows;
  std::vector<std::string>* Log = nullptr;
  bool ReadOnlyFlag = false;
  // Each failing call decrements its counter before raising, so a value of 2 fails the next two
  // calls and then lets them through.
  int FailEdits = 0, FailPosts = 0, FailDeletes = 0;  // operations to fail before succeeding
  bool TranslateOn = false;
  // Counts of Translate calls in each direction, counted only while TranslateOn is set.
  int TranslateToOem = 0, TranslateFromOem = 0;
  // Allocations minus frees of record buffers, so it returns to 0 once every buffer is released.
  int LiveBuffers = 0;
  int Fetches = 0;  // GetRecord calls
  int Ring() const { return BufferCount(); }
  TRecordBuffer Active() const { return ActiveBuffer(); }
  using TDataSet::CursorPosChanged;

  int GetRecordCountPublic() const { return GetRecordCount(); }

  // Bookmarks compare by row id.
  int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) const override {
    // An empty bookmark goes to the base class; the tests expect empty to order after any present
    // bookmark.
    if (b1.empty() || b2.empty()) return TDataSet::CompareBookmarks(b1, b2);
    int32_t x = 0, y = 0;
    // Reads the 4-byte row id that GetBookmarkData wrote.
    std::memcpy(&x, b1.data(), 4);
    std::memcpy(&y, b2.data(), 4);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  bool BookmarkValid(const TBookmark& b) override {
    // A bookmark is valid only if it has the 4-byte size and its id is still present in Rows.
    if (b.size() != 4) return false;
    int32_t id = 0;
    std::memcpy(&id, b.data(), 4);
    return IndexOfId(id) >= 0;
  }

  // Asking for the current record does nothing and fires no scroll events. Otherwise the order is
  // BeforeScroll, move FPos, CursorPosChanged, Resync to refetch around the new position, then
  // AfterScroll. The value is clamped, so 30 with 25 rows lands on index 24.
  void SetRecNo(int value) override {
    CheckBrowseMode();
    if (value == RecNo()) return;
    DoBeforeScroll();
    FPos = std::clamp(value - 1, 0, static_cast<int>(Rows.size()) - 1);
    FHole = false;
    CursorPosChanged();
    Resync(TResyncMode{});
    DoAfterScroll();
  }

  bool GetFieldData(TField* field, void* buffer) override {
    // CurrentBuffer picks the calc, filter or active buffer by state, so reads during OnCalcFields
    // and OnFilterRecord see the record being processed.
    TRecordBuffer rec = CurrentBuffer();
    if (rec == nullptr) return false;
    const uint8_t* slot = nullptr;
    int size = 0;
    // A positive FieldNo is a data column. Anything else is a calculated field in the area after
    // the column image, found by the field's Offset and DataSize.
    if (field->FieldNo() > 0) {
      const auto col = static_cast<size_t>(field->FieldNo() - 1);
      slot = rec + sizeof(THeader) + FOffsets[col];
      size = NativeSize(FColumns[col]);
    } else {
      slot = rec + sizeof(THeader) + FImageSize + field->Offset();
      size = field->DataSize();
    }
    // The first byte of a slot is the has-value flag. A null field returns false and leaves the
    // buffer untouched.
    if (slot[0] == 0) return false;
    // With a null buffer, the call only reports whether the field has a value.
    if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(size));
    return true;
  }

  void SetFieldData(TField* field, const void* buffer) override {
    // Calculated fields are written to the buffer of the current state without validation, which
    // is how OnCalcFields fills each fetched record.
    if (field->FieldNo() < 0) {
      TRecordBuffer rec = CurrentBuffer();
      uint8_t* slot = rec + sizeof(THeader) + FImageSize + field->Offset();
      slot[0] = buffer != nullptr ? 1 : 0;
      if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
    } else {
      const TDataSetState s = State();
      // Validation runs only in editing states; other writes go in as given.
      if (s == dsEdit || s == dsInsert || s == dsNewValue) field->Validate(buffer);
      const auto col = static_cast<size_t>(field->FieldNo() - 1);
      // Setting a blob column to null drops any content written through a stream but not yet
      // posted.
      if (buffer == nullptr) FPendingBlobs.erase(static_cast<int>(col));
      // Data columns are always written to the active buffer, whatever the state.
      uint8_t* slot = ActiveBuffer() + sizeof(THeader) + FOffsets[col];
      const int size = NativeSize(FColumns[col]);
      slot[0] = buffer != nullptr ? 1 : 0;
      // Zeroing first leaves no bytes from the old value and keeps a terminator after shorter
      // strings.
      std::memset(slot + 1, 0, static_cast<size_t>(size));
      if (buffer != nullptr) {
        // Copies at most size - 1 bytes. With Size 20 the slot is 21 bytes, at most 20 are copied,
        // and the last byte stays 0.
        if (FColumns[col].Type == ftString)
          std::memcpy(slot + 1, buffer, strnlen(static_cast<const char*>(buffer), static_cast<size_t>(size - 1)));
        else
          std::memcpy(slot + 1, buffer, static_cast<size_t>(size));
      }
    }
    const TDataSetState s = State();
    // Field-change notifications are not sent for writes made while computing calculated fields,
    // filtering or setting new values.
    if (s != dsCalcFields && s != dsFilter && s != dsNewValue)
      DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }

  // While translation is on, text is stored as "<text>", and reading strips one leading '<' and
  // one trailing '>'.
  int Translate(const char* src, char* dest, bool toOem) override {
    if (!TranslateOn) return TDataSet::Translate(src, dest, toOem);
    // Stored form "<text>": longer than the program's text, so cutting happens after conversion.
    std::string s(src);
    if (toOem) {
      ++TranslateToOem;
      s = "<" + s + ">";
    } else {
      ++TranslateFromOem;
      if (!s.empty() && s.front() == '<') s.erase(0, 1);
      if (!s.empty() && s.back() == '>') s.pop_back();
    }
    // dest must have room for the result and its terminator; going to the stored form, that is the
    // source length plus 3.
    std::memcpy(dest, s.c_str(), s.size() + 1);
    return static_cast<int>(s.size());
  }

  TBlobStreamPtr CreateBlobStream(TField* field, TBlobStreamMode mode) override {
    // Only reading is allowed outside dsEdit and dsInsert.
    if (mode != bmRead && State() != dsEdit && State() != dsInsert) DatabaseError(SNotEditing);
    const int col = field->FieldNo() - 1;
    auto stream = std::make_shared<TBlobStream>();
    // Content not yet posted takes precedence. bmWrite always starts empty, and other modes start
    // from the pending content, or else from the row's stored blob when the slot flag is set.
    if (auto it = FPendingBlobs.find(col); it != FPendingBlobs.end() && mode != bmWrite) {
      stream->WriteString(it->second);
    } else if (mode != bmWrite && CurrentBuffer()[sizeof(THeader) + static_cast<size_t>(FOffsets[static_cast<size_t>(col)])] != 0) {
      // The row is found by the buffer's id. If it has been erased, the stream stays empty.
      const int index = IndexOfId(Header(CurrentBuffer())->Id);
      if (index >= 0) {
        const TRow& row = Rows[static_cast<size_t>(index)];
        if (auto b = row.Blobs.find(col); b != row.Blobs.end()) stream->WriteString(b->second);
      }
    }
    // Writing the initial content leaves the position at its end, so it is reset for readers.
    stream->SetPosition(0);
    if (mode == bmRead) return stream;
    // Written content becomes pending when the holder lets go; then the field has changed.
    return TBlobStreamPtr(stream.get(), [this, stream, col, field](TBlobStream*) {
      FPendingBlobs[col] = std::string(reinterpret_cast<const char*>(stream->Memory()),
                                       static_cast<size_t>(stream->Size()));
      ActiveBuffer()[sizeof(THeader) + static_cast<size_t>(FOffsets[static_cast<size_t>(col)])] = 1;
      DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
    });
  }

 protected:
  TRecordBuffer AllocRecordBuffer() override {
    // The buffer holds the header, the column image, the calculated area and one extra byte.
    const size_t size = sizeof(THeader) + static_cast<size_t>(FImageSize) + static_cast<size_t>(CalcFieldsSize()) + 1;
    auto block = std::make_unique<uint8_t[]>(size);
    TRecordBuffer p = block.get();
    // FBlocks owns the memory, keyed by the raw pointer handed to the framework.
    FBlocks[p] = std::move(block);
    ++LiveBuffers;
    return p;
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    // Erasing the entry frees the block; the caller's pointer is nulled after that.
    FBlocks.erase(buffer);
    --LiveBuffers;
    buffer = nullptr;
  }
  // gmNext and gmPrior loop past records the filter rejects. gmCurrent returns grError when its
  // record is rejected.
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    ++Fetches;
    if (!FOpen) return grEOF;
    const int n = static_cast<int>(Rows.size());
    for (;;) {
      switch (mode) {
        case gmNext:
          // On a hole, FPos already indexes the row that followed the erased one, so it is read
          // without advancing. For example, erasing index 4 under the cursor makes Next read the
          // old index 5.
          if (FHole) FHole = false;
          else if (FPos < n) ++FPos;
          if (FPos >= n) {
            // Clamps to n, so a later gmPrior reads the last row.
            FPos = n;
            return grEOF;
          }
          break;
        case gmPrior:
          // From a hole, stepping back lands on the row before the erased one.
          FHole = false;
          if (FPos >= 0) --FPos;
          if (FPos < 0) {
            FPos = -1;
            return grBOF;
          }
          break;
        case gmCurrent:
          // A hole or a position outside the rows has no current record.
          if (FHole || FPos < 0 || FPos >= n) return grError;
          break;
      }
      ReadRow(buffer, FPos);
      GetCalcFields(buffer);
      bool accept = true;
      if (Filtered()) {
        // GetFieldData reads the candidate record through this buffer while the state is dsFilter.
        FFilterBuffer = buffer;
        const TDataSetState saved = SetTempState(dsFilter);
        // The state is restored on both paths, so an exception from the filter handler leaves the
        // dataset's state as it was.
        try {
          DoOnFilterRecord(accept);
        } catch (...) {
          RestoreState(saved);
          throw;
        }
        RestoreState(saved);
      }
      if (accept) return grOK;
      if (mode == gmCurrent) return grError;
    }
  }
  // Field definitions and fields must exist before binding. The bookmark size is fixed at 4 for
  // the row id, and the cursor starts before the first row.
  void InternalOpen() override {
    Note("InternalOpen");
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    FOpen = true;
    InternalFirst();
  }
  void InternalClose() override {
    Note("InternalClose");
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    FOpen = false;
    // Blob content not yet posted does not survive a close.
    FPendingBlobs.clear();
  }
  bool IsCursorOpen() const override { return FOpen; }
  void InternalFirst() override {
    // -1 makes the next gmNext read index 0.
    FPos = -1;
    FHole = false;
  }
  void InternalLast() override {
    // Setting FPos to Rows.size() makes the next gmPrior read the last row.
    FPos = static_cast<int>(Rows.size());
    FHole = false;
  }
  void GetBookmarkData(TRecordBuffer buffer, void* data) const override {
    std::memcpy(data, &Header(buffer)->Id, 4);
  }
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override {
    std::memcpy(&Header(buffer)->Id, data, 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override {
    return static_cast<TBookmarkFlag>(Header(buffer)->Flag);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override { Header(buffer)->Flag = value; }
  // An id that is gone leaves the cursor on a hole (see SetCursorToId).
  void InternalGotoBookmark(const void* bookmark) override {
    int32_t id = 0;
    std::memcpy(&id, bookmark, 4);
    SetCursorToId(id);
  }
  void InternalSetToRecord(TRecordBuffer buffer) override { SetCursorToId(Header(buffer)->Id); }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const TColumn& c : FColumns) FieldDefs().Add(c.Name, c.Type, c.Size);
  }
  void InternalInitRecord(TRecordBuffer buffer) override {
    // Clears the header and column image but not the calculated area. Blob content not yet posted
    // is discarded for the new record.
    std::memset(buffer, 0, sizeof(THeader) + static_cast<size_t>(FImageSize));
    FPendingBlobs.clear();
  }
  void InternalEdit() override {
    Note("InternalEdit");
    if (FailEdits > 0) {
      --FailEdits;
      // Raised before pending blobs are cleared, so a failed Edit leaves them as they were.
      DatabaseError("Record locked.");
    }
    FPendingBlobs.clear();
  }
  void InternalPost() override {
    Note("InternalPost");
    if (FailPosts > 0) {
      --FailPosts;
      DatabaseError("Key violation.");
    }
    TRecordBuffer b = ActiveBuffer();
    // An edit writes back into the row with the buffer's id and fails if that row was erased
    // meanwhile.
    if (State() == dsEdit) {
      const int index = IndexOfId(Header(b)->Id);
      if (index < 0) DatabaseError("Record gone.");
      StoreRow(b, Rows[static_cast<size_t>(index)]);
    } else {
      // An insert or append always adds a new row at the end with the next id, whatever the cursor
      // position, and moves the cursor onto it.
      TRow r;
      r.Id = ++FLastId;
      StoreRow(b, r);
      Rows.push_back(std::move(r));
      FPos = static_cast<int>(Rows.size()) - 1;
      FHole = false;
    }
  }
  void InternalCancel() override {
    Note("InternalCancel");
    FPendingBlobs.clear();
  }
  void InternalDelete() override {
    Note("InternalDelete");
    if (FailDeletes > 0) {
      --FailDeletes;
      DatabaseError("Record locked.");
    }
    const int index = IndexOfId(Header(ActiveBuffer())->Id);
    // A record already gone is skipped. Otherwise EraseRow leaves the cursor on the hole, so the
    // following record comes next.
    if (index >= 0) EraseRow(static_cast<size_t>(index));
  }
  void ClearCalcFields(TRecordBuffer buffer) override {
    // Only the calculated area is cleared; the header and columns are kept.
    std::memset(buffer + sizeof(THeader) + FImageSize, 0, static_cast<size_t>(CalcFieldsSize()));
  }
  bool GetCanModify() const override { return !ReadOnlyFlag; }
  // Counts all stored rows and ignores any filter.
  int GetRecordCount() const override { return FOpen ? static_cast<int>(Rows.size()) : 0; }
  // RecNo is the index + 1 that ReadRow stored at fetch time, so it can go stale after rows change
  // until the record is fetched again.
  int GetRecNo() const override {
    if (!FOpen) return 0;
    TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    return b != nullptr ? Header(b)->RecNo : 0;
  }
  void DoBeforeScroll() override {
    Note("BeforeScroll");
    TDataSet::DoBeforeScroll();
  }
  void DoAfterScroll() override {
    Note("AfterScroll");
    TDataSet::DoAfterScroll();
  }

 private:
  static int NativeSize(const TColumn& c) {
    switch (c.Type) {
      case ftString: return c.Size + 1;
      case ftSmallint: case ftWord: case ftBoolean: return 2;
      case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
      case ftBytes: return c.Size;
      // Memo and blob slots are only the flag byte; the content lives in the row's Blobs.
      case ftMemo: case ftBlob: return 0;
      // All other types take 8 bytes, holding a double, or int64 for ftLargeint and ftBCD.
      default: return 8;
    }
  }
  static THeader* Header(TRecordBuffer b) { return reinterpret_cast<THeader*>(b); }
  void Note(const char* what) {
    if (Log != nullptr) Log->push_back(what);
  }
  TRecordBuffer CurrentBuffer() const {
    switch (State()) {
      case dsCalcFields: return CalcBuffer();
      case dsFilter: return FFilterBuffer;
      default: return ActiveBuffer();
    }
  }
  int IndexOfId(int32_t id) const {
    // Linear scan; returns -1 when the id is absent.
    for (size_t i = 0; i < Rows.size(); ++i) {
      if (Rows[i].Id == id) return static_cast<int>(i);
    }
    return -1;
  }
  void SetCursorToId(int32_t id) {
    const int index = IndexOfId(id);
    if (index >= 0) {
      FPos = index;
      FHole = false;
      return;
    }
    // Gone: stand on the hole before the first row with a larger id.
    FPos = static_cast<int>(std::find_if(Rows.begin(), Rows.end(), [&](const TRow& r) { return r.Id > id; }) - Rows.begin());
    FHole = true;
  }

  // Values are kept as variants in the rows and converted to native forms in the buffers.
  void ReadRow(TRecordBuffer buffer, int index) {
    const TRow& row = Rows[static_cast<size_t>(index)];
    // Clearing first leaves the flag at 0 for null columns.
    std::memset(buffer, 0, sizeof(THeader) + static_cast<size_t>(FImageSize));
    Header(buffer)->Id = row.Id;
    Header(buffer)->Flag = bfCurrent;
    Header(buffer)->RecNo = index + 1;
    for (size_t c = 0; c < FColumns.size(); ++c) {
      uint8_t* slot = buffer + sizeof(THeader) + FOffsets[c];
      const TVariant& v = row.Values[c];
      if (FColumns[c].Type == ftMemo || FColumns[c].Type == ftBlob) {
        // A blob's flag says only whether content is stored; the content is not copied into the
        // buffer.
        slot[0] = row.Blobs.count(static_cast<int>(c)) != 0 ? 1 : 0;
        continue;
      }
      if (v.IsNull()) continue;
      slot[0] = 1;
      uint8_t* p = slot + 1;
      switch (FColumns[c].Type) {
        case ftString: {
          const std::string s = v.AsString();
          // Longer strings are cut to Size bytes; the terminator comes from the earlier memset.
          std::memcpy(p, s.data(), std::min(s.size(), static_cast<size_t>(FColumns[c].Size)));
          break;
        }
        case ftSmallint: { const auto x = static_cast<int16_t>(v.AsInt64()); std::memcpy(p, &x, 2); break; }
        case ftWord: { const auto x = static_cast<uint16_t>(v.AsInt64()); std::memcpy(p, &x, 2); break; }
        case ftBoolean: { const int16_t x = v.AsBoolean() ? 1 : 0; std::memcpy(p, &x, 2); break; }
        case ftInteger: case ftAutoInc: { const auto x = static_cast<int32_t>(v.AsInt64()); std::memcpy(p, &x, 4); break; }
        case ftLargeint: case ftBCD: { const int64_t x = v.AsInt64(); std::memcpy(p, &x, 8); break; }
        // A date keeps only its day number and a time only its milliseconds, the two halves
        // DateTimeToDayMs produces.
        case ftDate: { int32_t d = 0, ms = 0; DateTimeToDayMs(v.AsDateTime(), d, ms); std::memcpy(p, &d, 4); break; }
        case ftTime: { int32_t d = 0, ms = 0; DateTimeToDayMs(v.AsDateTime(), d, ms); std::memcpy(p, &ms, 4); break; }
        case ftBytes: { const std::string s = v.AsString(); std::memcpy(p, s.data(), std::min(s.size(), static_cast<size_t>(FColumns[c].Size))); break; }
        default: { const double x = v.AsDouble(); std::memcpy(p, &x, 8); break; }
      }
    }
  }
  void StoreRow(TRecordBuffer buffer, TRow& row) {
    // Every value is reset first, so a column whose flag is 0 ends up as a default variant.
    row.Values.assign(FColumns.size(), TVariant());
    for (size_t c = 0; c < FColumns.size(); ++c) {
      const uint8_t* slot = buffer + sizeof(THeader) + FOffsets[c];
      const TFieldType t = FColumns[c].Type;
      if (t == ftMemo || t == ftBlob) {
        // Pending content wins. Otherwise a cleared flag removes the stored blob, and a set flag
        // keeps it.
        if (auto it = FPendingBlobs.find(static_cast<int>(c)); it != FPendingBlobs.end()) row.Blobs[static_cast<int>(c)] = it->second;
        else if (slot[0] == 0) row.Blobs.erase(static_cast<int>(c));
        continue;
      }
      if (slot[0] == 0) continue;
      const uint8_t* p = slot + 1;
      int16_t i16 = 0; uint16_t u16 = 0; int32_t i32 = 0; int64_t i64 = 0; double d = 0;
      switch (t) {
        // Reads up to the terminator that SetFieldData and ReadRow always leave in the slot.
        case ftString: row.Values[c] = std::string(reinterpret_cast<const char*>(p)); break;
        case ftSmallint: std::memcpy(&i16, p, 2); row.Values[c] = i16; break;
        case ftWord: std::memcpy(&u16, p, 2); row.Values[c] = u16; break;
        case ftBoolean: std::memcpy(&i16, p, 2); row.Values[c] = i16 != 0; break;
        case ftInteger: case ftAutoInc: std::memcpy(&i32, p, 4); row.Values[c] = i32; break;
        case ftLargeint: case ftBCD: std::memcpy(&i64, p, 8); row.Values[c] = i64; break;
        case ftDate: std::memcpy(&i32, p, 4); row.Values[c] = TVariant::FromDateTime(DayMsToDateTime(i32, 0)); break;
        // Milliseconds become a fraction of a day; 43200000 becomes 0.5.
        case ftTime: std::memcpy(&i32, p, 4); row.Values[c] = TVariant::FromDateTime(i32 / 86400000.0); break;
        // Bytes keep all Size bytes, trailing zeros included.
        case ftBytes: row.Values[c] = std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(FColumns[c].Size)); break;
        default: std::memcpy(&d, p, 8); row.Values[c] = d; break;
      }
    }
    FPendingBlobs.clear();
  }

  std::vector<TColumn> FColumns;
  std::vector<int> FOffsets;
  int FImageSize = 0;
  int32_t FLastId = 0;
  // Ranges from -1, before the first row, to Rows.size(), past the last row.
  int FPos = -1;
  bool FHole = false;
  bool FOpen = false;
  // Points at a real buffer only while GetRecord runs the filter handler.
  TRecordBuffer FFilterBuffer = nullptr;
  std::map<TRecordBuffer, std::unique_ptr<uint8_t[]>> FBlocks;
  // Maps a column index to content written through a blob stream. StoreRow consumes it, and it is
  // discarded by Edit, Cancel, InitRecord and Close.
  std::map<int, std::string> FPendingBlobs;
};

// A data link that records what it is told.
class TRecordingLink : public TDataLink {
 public:
  // Each notification in arrival order, with its state noted where the link exposes it.
  std::vector<std::string> Events;
  // The distance of each DataSetScrolled, in the same order as its entries in Events.
  std::vector<int> Scrolls;
  std::function<void()> OnUpdateData;
  using TDataLink::FirstRecord;

 protected:
  void ActiveChanged() override { Events.push_back(Active() ? "ActiveChanged(on)" : "ActiveChanged(off)"); }
  void DataSetChanged() override { Events.push_back("DataSetChanged"); }
  void DataSetScrolled(int distance) override {
    Events.push_back("DataSetScrolled");
    Scrolls.push_back(distance);
  }
  void EditingChanged() override { Events.push_back(Editing() ? "EditingChanged(on)" : "EditingChanged(off)"); }
  void RecordChanged(TField* field) override {
    Events.push_back(field != nullptr ? "RecordChanged(" + field->FieldName() + ")" : "RecordChanged");
  }
  void UpdateData() override {
    Events.push_back("UpdateData");
    // Called after logging, so a test can act during an update and still see it recorded.
    if (OnUpdateData) OnUpdateData();
  }
  // Only records the call; it does not call the base implementation.
  void CheckBrowseMode() override { Events.push_back("CheckBrowseMode"); }
  void LayoutChanged() override { Events.push_back("LayoutChanged"); }
};

}  // namespace ledra::testing
