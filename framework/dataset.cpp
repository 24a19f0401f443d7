// TDataSet: buffer ring, navigation, editing state machine, bookmarks, calculated fields,
// notifications. TBlobStream lives here too.
//
// The ring: FBuffers[0, FBufferCount) are the record buffers, FBuffers[FBufferCount] is the spare
// buffer fetches go into before they are rotated into place. FRecordCount of the ring buffers are
// filled, in cursor order; FActiveRecord indexes the active one; FCurrentRecord is the ring index
// of the record the subclass's cursor stands on, -1 when unknown. A fetch forward with a full ring
// drops the first record (the ring "shifts" by +1), a fetch backward always inserts at index 0
// (shift -1); the shift is what deDataSetScroll tells the links.
//
// The ring's neighbours of the active record are there to be displayed. With no data source
// attached, and no filter or calculated fields that would run on them, Resync (after every
// Post, Cancel and Delete) and Append keep only the active record (FRingPartial), so a program
// appending or jumping around without a control pays for one fetch, not a ring's worth;
// navigation fetches neighbours as it reaches them, and attaching a data source fills the ring
// first.

#include <algorithm>
#include <cassert>
#include <cstring>

#include "framework/db.h"
#include "framework/text_internal.h"

namespace ledra {

namespace {

// The ring never has fewer buffers than this, even with no link attached; links can only raise the
// count.
constexpr int kMinBufferCount = 10;

bool IsEditState(TDataSetState s) { return s == dsEdit || s == dsInsert; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBlobStream

void TBlobStream::SetSize(int64_t size) { FData.resize(static_cast<size_t>(size < 0 ? 0 : size)); }

// The result is measured from the position, the end or, for any other origin, from zero, and the
// position that SetPosition leaves is returned.
int64_t TBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == soCurrent) base = FPosition;
  if (origin == soEnd) base = Size();
  SetPosition(base + offset);
  return FPosition;
}

size_t TBlobStream::Read(void* buffer, size_t n) {
  // Reading at or past the end yields nothing and leaves the position where it is.
  if (FPosition >= Size() || n == 0) return 0;
  const size_t avail = static_cast<size_t>(Size() - FPosition);
  const size_t count = std::min(n, avail);
  std::memcpy(buffer, FData.data() + FPosition, count);
  FPosition += static_cast<int64_t>(count);
  return count;
}

size_t TBlobStream::Write(const void* buffer, size_t n) {
  if (n == 0) return 0;
  // A write that runs past the end first grows the data to cover it.
  const size_t end = static_cast<size_t>(FPosition) + n;
  if (end > FData.size()) FData.resize(end);
  std::memcpy(FData.data() + FPosition, buffer, n);
  FPosition = static_cast<int64_t>(end);
  return n;
}

std::string TBlobStream::ReadString() {
  // Returns every byte from the position to the end as text and leaves the position at the end.
  if (FPosition >= Size()) return std::string();
  std::string s(reinterpret_cast<const char*>(FData.data()) + FPosition,
                static_cast<size_t>(Size() - FPosition));
  FPosition = Size();
  return s;
}

void TBlobStream::Clear() {
  FData.clear();
  FPosition = 0;
}

// ---------------------------------------------------------------------------------------------
// Construction, opening and closing

TDataSet::TDataSet() : FFieldDefs(this), FFields(this) {}

TDataSet::~TDataSet() {
  // The subclass has closed the dataset (Destroying); what is left is to let go of the sources.
  assert(FState == dsInactive && "a dataset subclass must call Destroying() in its destructor");
  FDestroying = true;
  // The sources are walked on a copy because each SetDataSet(nullptr) removes itself from
  // FDataSources; FDestroying makes that removal skip resizing the ring.
  for (TDataSource* source : std::vector<TDataSource*>(FDataSources)) source->SetDataSet(nullptr);
}

// Each step's exception goes to InternalHandleException, so the next step runs and the method
// never throws.
void TDataSet::Destroying() noexcept {
  FDestroying = true;
  if (FState == dsInactive) return;
  try {
    Close();
  } catch (...) {
    InternalHandleException();
  }
  // Still active after Close means posting the pending edit failed; the next steps cancel it and
  // close again.
  if (FState == dsInactive) return;
  // Closing failed while posting a pending edit: drop the edit and close again.
  try {
    Cancel();
  } catch (...) {
    InternalHandleException();
  }
  try {
    Close();
  } catch (...) {
    InternalHandleException();
  }
  if (FState != dsInactive) {
    // Last resort: release what the framework holds without further events.
    FState = dsInactive;
    try {
      CloseCursor();
    } catch (...) {
      InternalHandleException();
    }
  }
}

void TDataSet::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    RunEvent(BeforeOpen);
    // Fields count as defaults only when no persistent data field exists; persistent calculated or
    // lookup fields do not change that.
    FDefaultFields = true;
    for (int i = 0; i < FFields.Count(); ++i) {
      if (FFields[i].FieldKind() == fkData) FDefaultFields = false;
    }
    // dsOpening is not announced: links wake up only when the records are there (dsBrowse).
    FState = dsOpening;
    try {
      OpenCursor();
    } catch (...) {
      // A failed open releases whatever the cursor holds; an error from that release is swallowed
      // so the open's own exception propagates.
      FState = dsInactive;
      try {
        CloseCursor();
      } catch (...) {
        // The open's own error is the one to report.
      }
      throw;
    }
    SetState(dsBrowse);
    RunEvent(AfterOpen);
    // AfterScroll runs only when there is a record to stand on.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    // A pending edit or key entry is ended (posted or cancelled) before closing; dsBrowse and
    // dsOpening need nothing.
    if (FState != dsBrowse && FState != dsOpening) CheckBrowseMode();
    // While destroying, the close events are not run, since handlers might reach parts of the
    // object already gone.
    if (!FDestroying) RunEvent(BeforeClose);
    SetState(dsInactive);
    CloseCursor();
    if (!FDestroying) RunEvent(AfterClose);
  }
}

void TDataSet::OpenCursor() {
  InternalOpen();
  FBOF = true;
  FEOF = true;
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  // With no cursor, no buffers are allocated, so FBufferCount stays 0 and every fetch returns
  // false.
  if (!IsCursorOpen()) return;  // open without a cursor: active, empty, never fetches
  // The ring gets the largest buffer count among all links of all sources, at least
  // kMinBufferCount; links of 5 and 20 rows give 20 buffers.
  int needed = kMinBufferCount;
  for (TDataSource* source : FDataSources) {
    for (TDataLink* link : source->FLinks) needed = std::max(needed, link->FBufferCount);
  }
  AllocateBuffers(needed);
  // The scope brackets every fetch of the open with one BeginFill and EndFill pair.
  TFillScope fill(*this);
  int shift = 0;
  GetNextRecords(shift);
  // When the records ran out before the ring filled, records before the start are fetched into the
  // front; each one inserted there moves the active record one slot up.
  if (FRecordCount < FBufferCount) FActiveRecord += GetPriorRecords(shift);
  // FBOF stays true after an open; FEOF is true only for an empty dataset.
  FEOF = FRecordCount == 0;
}

void TDataSet::CloseCursor() {
  FreeBuffers();
  FRingPartial = false;
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = FEOF = true;
  InternalClose();
}

void TDataSet::AllocateBuffers(int count) {
  FBuffers.reserve(static_cast<size_t>(count) + 1);
  while (static_cast<int>(FBuffers.size()) < count + 1) FBuffers.push_back(AllocRecordBuffer());
  FBufferCount = count;
  // The temporary buffer is allocated once and survives ring resizes; only FreeBuffers releases
  // it.
  if (FTempBuffer == nullptr) FTempBuffer = AllocRecordBuffer();
}

void TDataSet::FreeBuffers() {
  for (TRecordBuffer& b : FBuffers) {
    if (b != nullptr) FreeRecordBuffer(b);
  }
  FBuffers.clear();
  if (FTempBuffer != nullptr) FreeRecordBuffer(FTempBuffer);
  FTempBuffer = nullptr;
  FCalcBuffer = nullptr;
  FBufferCount = 0;
}

void TDataSet::SetBufferCount(int count) {
  // Before the buffers exist the count is not stored; OpenCursor takes it from the links then.
  if (count == FBufferCount || FBuffers.empty()) return;
  if (count > FBufferCount) {
    // The spare buffer stays last: new buffers go in front of it.
    TRecordBuffer spare = FBuffers.back();
    FBuffers.pop_back();
    while (static_cast<int>(FBuffers.size()) < count) FBuffers.push_back(AllocRecordBuffer());
    FBuffers.push_back(spare);
    FBufferCount = count;
    // Growing in browse mode fills the new slots by fetching forward, then backward, which leaves
    // the ring full, so it is no longer partial.
    if (FState == dsBrowse) {
      TFillScope fill(*this);
      int shift = 0;
      GetNextRecords(shift);
      if (FRecordCount < FBufferCount) FActiveRecord += GetPriorRecords(shift);
      FRingPartial = false;
    }
  } else {
    // Keep the active record: drop records from the front when it would fall outside.
    const int drop = std::max(0, FActiveRecord - (count - 1));
    if (drop > 0) {
      // The rotation moves the dropped buffers behind the kept records, so the truncation below
      // frees buffers and no record buffer is lost.
      std::rotate(FBuffers.begin(), FBuffers.begin() + drop, FBuffers.begin() + FRecordCount);
      FRecordCount -= drop;
      FActiveRecord -= drop;
      // Ring indices now name other records, so the cursor's ring index can no longer be trusted.
      CursorPosChanged();
    }
    FRecordCount = std::min(FRecordCount, count);
    // The cursor stood on a record cut off by the truncation.
    if (FCurrentRecord >= FRecordCount) CursorPosChanged();
    // The spare is taken off, surplus ring buffers are freed from the back, and the spare is put
    // back last.
    TRecordBuffer spare = FBuffers.back();
    FBuffers.pop_back();
    while (static_cast<int>(FBuffers.size()) > count) {
      TRecordBuffer b = FBuffers.back();
      FBuffers.pop_back();
      FreeRecordBuffer(b);
    }
    FBuffers.push_back(spare);
    FBufferCount = count;
  }
  // Links rebuild their windows from deDataSetChange after any resize.
  DataEvent(deDataSetChange, 0);
}

void TDataSet::UpdateBufferCount() {
  // A closed dataset has no ring; the count is worked out again at the next open.
  if (FBuffers.empty()) return;
  int needed = kMinBufferCount;
  for (TDataSource* source : FDataSources) {
    for (TDataLink* link : source->FLinks) needed = std::max(needed, link->FBufferCount);
  }
  SetBufferCount(needed);
}

// ---------------------------------------------------------------------------------------------
// State

void TDataSet::SetState(TDataSetState value) {
  if (FState == value) return;
  FState = value;
  // Each real state change clears FModified, so a new edit starts unmodified.
  FModified = false;
  DataEvent(deUpdateState, 0);
}

// Temporary states are not announced; FTempStateDepth counts nesting, and while it is above zero
// DataEventSlow drops every event but deUpdateState, so each call must be paired with
// RestoreState.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  const TDataSetState old = FState;
  FState = value;
  ++FTempStateDepth;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) {
  FState = value;
  if (FTempStateDepth > 0) --FTempStateDepth;
}

void TDataSet::CheckActive() const {
  if (FState == dsInactive) DatabaseError(SDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (FState != dsInactive) DatabaseError(SDataSetOpen);
}

void TDataSet::CheckBrowseModeSlow() {
  CheckActive();
  // A request to the controls: without a data source there is nobody to ask.
  if (!FDataSources.empty()) DataEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      SetState(dsBrowse);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Buffers and fetching

void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = FEOF = true;
  FRingPartial = false;
}

void TDataSet::FillPartialRing() {
  // Only a partial ring that holds a record needs filling; an empty one has nothing to fill
  // around.
  if (!FRingPartial || FRecordCount == 0) return;
  TFillScope fill(*this);
  int shift = 0;
  GetNextRecords(shift);
  if (FRecordCount < FBufferCount) FActiveRecord += GetPriorRecords(shift);
  FRingPartial = false;
}

void TDataSet::SetCurrentRecord(int index) {
  // The cursor already stands on that record, so no repositioning is needed.
  if (FCurrentRecord == index) return;
  TFillScope fill(*this);  // positioning may read (an index)
  TRecordBuffer buffer = FBuffers[static_cast<size_t>(index)];
  // The buffer's flag chooses how to reach it: a stored record by its bookmark, the BOF and EOF
  // marks by the ends, and an inserted record, which has no stored place, leaves the cursor where
  // it is.
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent: InternalSetToRecord(buffer); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
    case bfInserted: break;
  }
  FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

TDataSet::TFillScope::TFillScope(TDataSet& dataSet) : FDataSet(dataSet) {
  // Nested scopes share one bracket: only the outermost calls BeginFill, and only its end calls
  // EndFill.
  if (FDataSet.FFillDepth == 0) FDataSet.BeginFill();
  ++FDataSet.FFillDepth;
}

TDataSet::TFillScope::~TFillScope() {
  if (--FDataSet.FFillDepth == 0) FDataSet.EndFill();
}

bool TDataSet::FetchNext(int& shift) {
  if (FBufferCount == 0) return false;
  TFillScope fill(*this);
  // The next record is read relative to the cursor, so the cursor goes to the last ring record
  // first.
  if (FRecordCount > 0) SetCurrentRecord(FRecordCount - 1);
  const int n = std::min(FRecordCount, FBufferCount);
  // Slot n is the first unused slot while the ring has room, and the spare slot when it is full.
  const TGetResult r = GetRecord(FBuffers[static_cast<size_t>(n)], gmNext, true);
  if (r != grOK) {
    // A failed read may have moved the cursor, so its ring position is marked unknown.
    CursorPosChanged();
    return false;
  }
  if (FRecordCount < FBufferCount) {
    ++FRecordCount;
  } else {
    // Full ring: the first record drops out into the spare slot (one move of the few slots per
    // record walked, cheaper than a general rotation).
    TRecordBuffer dropped = FBuffers[0];
    // Example: ring A B C with D fetched into the spare slot becomes B C D, and A becomes the new
    // spare.
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) FBuffers[i] = FBuffers[i + 1];
    FBuffers[static_cast<size_t>(n)] = dropped;
    // Each record dropped from the front counts +1 in the shift that deDataSetScroll later
    // reports.
    ++shift;
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

bool TDataSet::FetchPrior(int& shift) {
  if (FBufferCount == 0) return false;
  TFillScope fill(*this);
  if (FRecordCount > 0) SetCurrentRecord(0);
  const int n = std::min(FRecordCount, FBufferCount);
  const TGetResult r = GetRecord(FBuffers[static_cast<size_t>(n)], gmPrior, true);
  if (r != grOK) {
    CursorPosChanged();
    return false;
  }
  // The fetched buffer moves to the front; with a full ring the last record drops out.
  std::rotate(FBuffers.begin(), FBuffers.begin() + n, FBuffers.begin() + n + 1);
  if (FRecordCount < FBufferCount) ++FRecordCount;
  // The shift falls even when the ring grew, since every record already held moved one slot up.
  --shift;
  FCurrentRecord = 0;
  return true;
}

int TDataSet::GetNextRecords(int& shift) {
  TFillScope fill(*this);
  int count = 0;
  while (FRecordCount < FBufferCount && FetchNext(shift)) ++count;
  return count;
}

int TDataSet::GetPriorRecords(int& shift) {
  TFillScope fill(*this);
  int count = 0;
  while (FRecordCount < FBufferCount && FetchPrior(shift)) ++count;
  return count;
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TDataSet::DoBeforeScroll() { RunEvent(BeforeScroll); }
void TDataSet::DoAfterScroll() { RunEvent(AfterScroll); }

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // The ring is rebuilt from scratch, so the links are told with deDataSetChange rather than a
  // scroll.
  ClearBuffers();
  int shift = 0;
  try {
    TFillScope fill(*this);
    InternalFirst();
    GetNextRecords(shift);
  } catch (...) {
    FBOF = true;
    // After a failed fetch the flags describe what was fetched, and the links are still told the
    // ring changed.
    FEOF = FRecordCount == 0;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  FEOF = FRecordCount == 0;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  int shift = 0;
  try {
    TFillScope fill(*this);
    InternalLast();
    GetPriorRecords(shift);
  } catch (...) {
    // Records were fetched backward from the end, so the last record sits in the highest filled
    // slot and becomes active.
    FActiveRecord = FRecordCount > 0 ? FRecordCount - 1 : 0;
    FEOF = true;
    FBOF = FRecordCount == 0;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FActiveRecord = FRecordCount > 0 ? FRecordCount - 1 : 0;
  FEOF = true;
  FBOF = FRecordCount == 0;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  // A move toward an edge already reached does nothing: MoveBy(1) at EOF returns 0 without any
  // scroll events.
  if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
    // The flags are cleared first; only a fetch that fails sets one again.
    FBOF = false;
    FEOF = false;
    DoBeforeScroll();
    int shift = 0;
    try {
      TFillScope fill(*this);
      while (distance > 0) {
        // Within the ring only the index moves; at its last slot the next record must be fetched.
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          const int before = shift;
          if (!FetchNext(shift)) {
            FEOF = true;
            break;
          }
          // With a full ring the shift rises instead, and the new record lands in the last slot,
          // which the active index already names.
          if (shift == before) ++FActiveRecord;  // the ring grew instead of shifting
        }
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else if (!FetchPrior(shift)) {
          FBOF = true;
          break;
        }
        ++distance;
        --moved;
      }
    } catch (...) {
      // The links learn the shift made so far even when a fetch throws, keeping their windows on
      // the same records.
      DataEvent(deDataSetScroll, shift);
      throw;
    }
    DataEvent(deDataSetScroll, shift);
    DoAfterScroll();
  }
  // Negative for backward moves; its size is less than asked for when an edge was reached.
  return moved;
}

// The base class has no record numbers, so setting one does nothing.
void TDataSet::SetRecNo(int) {}

void TDataSet::Resync(TResyncMode mode) {
  if (FBufferCount == 0) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  TFillScope fill(*this);
  // The record under the cursor is read into the spare, so the ring's records stay untouched until
  // the read has succeeded.
  TRecordBuffer spare = FBuffers[static_cast<size_t>(FBufferCount)];
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    // With rmExact the record itself must still be readable, or SRecordNotFound is raised.
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound);
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The slot the record should end in: the middle with rmCenter, 4 of 10 buffers, else its former
  // active slot, cut to the ring.
  const int wanted = mode.Contains(rmCenter) ? (FBufferCount - 1) / 2
                                             : std::min(FActiveRecord, FBufferCount - 1);
  // The fetched record moves into slot 0, and the old slot 0 buffer becomes the spare.
  std::swap(FBuffers[0], FBuffers[static_cast<size_t>(FBufferCount)]);
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = FEOF = false;
  FRingPartial = !RingFillNeeded();
  if (FRingPartial) {
    // Nothing would notice the neighbours: the record under the cursor is all the ring needs.
    DataEvent(deDataSetChange, 0);
    return;
  }
  int shift = 0;
  int before = 0;
  while (before < wanted && FetchPrior(shift)) ++before;
  FActiveRecord = before;
  GetNextRecords(shift);
  // Where records ran out forward, more records before it are fetched to fill the ring.
  if (FRecordCount < FBufferCount) FActiveRecord += GetPriorRecords(shift);
  DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  RunEvent(BeforeRefresh);
  // The cursor is put on the active record before the refresh, so Resync rebuilds the ring around
  // that same record.
  UpdateCursorPos();
  InternalRefresh();
  Resync(TResyncMode{});
  RunEvent(AfterRefresh);
}

// ---------------------------------------------------------------------------------------------
// Bookmarks

TBookmark TDataSet::GetBookmark() const {
  // An empty bookmark means none: no bookmark support, no records, a closed dataset, or an active
  // record that is not stored (inserted or an end mark).
  if (FBookmarkSize <= 0 || FRecordCount == 0 || FState == dsInactive) return {};
  TRecordBuffer b = ActiveBuffer();
  if (GetBookmarkFlag(b) != bfCurrent) return {};
  TBookmark bookmark(static_cast<size_t>(FBookmarkSize));
  GetBookmarkData(b, bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  // An empty bookmark is ignored silently; one of the wrong size raises SInvalidBookmark.
  if (static_cast<int>(bookmark.size()) != FBookmarkSize) DatabaseError(SInvalidBookmark);
  DoBeforeScroll();
  {
    TFillScope fill(*this);
    InternalGotoBookmark(bookmark.data());
    Resync(TResyncMode{rmExact, rmCenter});
  }
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) {
  // Only the size is checked; whether the record still exists is not.
  return FBookmarkSize > 0 && static_cast<int>(bookmark.size()) == FBookmarkSize;
}

int TDataSet::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) const {
  // Empty bookmarks sort after all others: (empty, x) gives 1, (x, empty) gives -1, two empties
  // give 0.
  if (b1.empty() || b2.empty()) return b1.empty() ? (b2.empty() ? 0 : 1) : -1;
  // The order is that of the bookmark bytes, which need not be the records' order.
  const int c = std::lexicographical_compare(b1.begin(), b1.end(), b2.begin(), b2.end())
                    ? -1
                    : (b1 == b2 ? 0 : 1);
  return c;
}

void TDataSet::InternalGotoBookmark(const void*) { DatabaseErrorFmt(SNotSupported, {"bookmarks"}); }

void TDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  // Without bookmarks there is nothing to position by, and the cursor stays where it is.
  if (FBookmarkSize <= 0) return;
  std::vector<uint8_t> data(static_cast<size_t>(FBookmarkSize));
  GetBookmarkData(buffer, data.data());
  InternalGotoBookmark(data.data());
}

// ---------------------------------------------------------------------------------------------
// Editing

template <typename Op>
void TDataSet::TryDoing(Op op, const TDataSetErrorEvent& errorEvent) {
  for (;;) {
    try {
      op();
      return;
    } catch (EDatabaseError& e) {
      // Only EDatabaseError reaches the handler; other exceptions and a missing handler propagate
      // at once.
      if (!errorEvent) throw;
      // A handler that leaves the action untouched fails the operation, and daRetry runs it again.
      TDataAction action = daFail;
      errorEvent(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
      // daRetry: run the operation again.
    }
  }
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // The bfInserted mark tells SetCurrentRecord that this record has no stored position.
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(SDataSetReadOnly);
  // A dataset opened without a cursor has no buffers, so there is no slot for a new record.
  if (FBufferCount == 0) DatabaseError(SNoCursor);
  RunEvent(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    RunEvent(OnNewRecord);
  } catch (...) {
    // The new record is abandoned: back to the records as they were.
    RemoveActiveSlot();
    SetState(dsBrowse);
    if (FRecordCount > 0) {
      CursorPosChanged();
      UpdateCursorPos();
      Resync(TResyncMode{});
    } else {
      DataEvent(deDataSetChange, 0);
    }
    throw;
  }
  // Values set by OnNewRecord are defaults: an untouched new record is still unmodified.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  RunEvent(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  if (FRecordCount == 0) {
    FRecordCount = 1;
    FActiveRecord = 0;
  } else {
    // The rotation below changes what the slot indices name, so the cursor is put on the active
    // record first.
    UpdateCursorPos();
    // Room for the new record at the active position; the spare (or the last record, when the
    // ring is full) becomes the new buffer.
    const int n = std::min(FRecordCount, FBufferCount);
    const auto first = FBuffers.begin() + FActiveRecord;
    // Example: full ring A B C D with the active record at 1 and spare S becomes A S B C, and D
    // becomes the spare; the active slot now holds S, the new record's buffer.
    std::rotate(first, FBuffers.begin() + n, FBuffers.begin() + n + 1);
    if (FRecordCount < FBufferCount) ++FRecordCount;
  }
  CursorPosChanged();
  FEOF = false;
  FBOF = false;
  InitRecord(ActiveBuffer());
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  // The new record takes slot 0 with the bfEOF mark, so backward fetches from it position the
  // cursor at the dataset's end.
  TRecordBuffer buffer = FBuffers[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  FRecordCount = 1;
  FActiveRecord = 0;
  if (RingFillNeeded()) {
    int shift = 0;
    // The records before the new one: fetched backward from the end, the new record staying last.
    FActiveRecord += GetPriorRecords(shift);
  } else {
    // Nobody would notice them: the ring holds the new record alone until Post or Cancel
    // resyncs.
    FRingPartial = true;
  }
  // After the fill the mark becomes bfInserted again: the record is new and not stored.
  SetBookmarkFlag(ActiveBuffer(), bfInserted);
  CursorPosChanged();
  // The new record follows every stored one, so it stands at EOF.
  FEOF = true;
  FBOF = false;
  EndInsertAppend();
}

void TDataSet::RemoveActiveSlot() {
  if (FRecordCount == 0) return;
  const auto first = FBuffers.begin() + FActiveRecord;
  // The abandoned buffer moves behind the filled records, where it becomes reusable.
  std::rotate(first, first + 1, FBuffers.begin() + FRecordCount);
  --FRecordCount;
  CursorPosChanged();
  if (FRecordCount == 0) {
    const bool partial = FRingPartial;
    ClearBuffers();
    if (partial) {
      // An Append that kept no records before the new one: the last record comes back, the one
      // the new record followed, as it would have from a filled ring.
      TFillScope fill(*this);
      InternalLast();
      int shift = 0;
      if (FetchPrior(shift)) {
        FBOF = FEOF = false;
        FRingPartial = true;
      }
    }
    return;
  }
  // A record now stands in the removed slot and simply becomes active.
  if (FActiveRecord < FRecordCount) return;
  // The new record was last in the ring: the record it stood before (pushed out of a full ring
  // by Insert) is fetched back and becomes active again; after Append nothing follows and the
  // last record stays active.
  FActiveRecord = FRecordCount - 1;
  int shift = 0;
  if (GetBookmarkFlag(FBuffers[static_cast<size_t>(FActiveRecord)]) == bfCurrent && FetchNext(shift))
    FActiveRecord = FRecordCount - 1;
}

void TDataSet::Edit() {
  // Edit while already editing or inserting does nothing.
  if (IsEditState(FState)) return;
  // A state other than browse, such as key entry, is ended first; browse only needs the dataset
  // active.
  if (FState != dsBrowse)
    CheckBrowseMode();
  else
    CheckActive();
  if (!CanModify()) DatabaseError(SDataSetReadOnly);
  if (IsEmpty()) DatabaseError(SDataSetEmpty);
  RunEvent(BeforeEdit);
  UpdateCursorPos();
  // InternalEdit runs under the OnEditError retry loop.
  TryDoing([this] { InternalEdit(); }, OnEditError);
  // Calculated fields are worked out on the active buffer before the state changes, so controls
  // see them at once.
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  RunEvent(AfterEdit);
}

void TDataSet::UpdateRecord() {
  // Links write their pending values through deUpdateRecord; outside edit and key entry this is an
  // error.
  if (!IsEditState(FState) && FState != dsSetKey) DatabaseError(SNotEditing);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::Post() {
  UpdateRecord();
  // Posting during key entry only ends key entry; nothing is stored.
  if (FState == dsSetKey) {
    SetState(dsBrowse);
    return;
  }
  DataEvent(deCheckBrowseMode, 0);
  RunEvent(BeforePost);
  UpdateCursorPos();
  TryDoing([this] { InternalPost(); }, OnPostError);
  // The state returns to browse before Resync, which reads back the stored record and rebuilds the
  // ring around it.
  SetState(dsBrowse);
  Resync(TResyncMode{});
  RunEvent(AfterPost);
}

void TDataSet::Cancel() {
  if (FState == dsSetKey) {
    SetState(dsBrowse);
    return;
  }
  if (!IsEditState(FState)) return;
  DataEvent(deCheckBrowseMode, 0);
  RunEvent(BeforeCancel);
  const bool wasInsert = FState == dsInsert;
  // Cancelling an insert changes the active record, so the scroll events frame it.
  if (wasInsert) DoBeforeScroll();
  InternalCancel();
  // The new record's slot is removed only after InternalCancel has dropped it.
  if (wasInsert) RemoveActiveSlot();
  SetState(dsBrowse);
  if (FRecordCount > 0) {
    CursorPosChanged();
    UpdateCursorPos();
    Resync(TResyncMode{});
  } else {
    DataEvent(deDataSetChange, 0);
  }
  RunEvent(AfterCancel);
  if (wasInsert) DoAfterScroll();
}

void TDataSet::Delete() {
  if (!CanModify()) DatabaseError(SDataSetReadOnly);
  CheckActive();
  // Deleting a record being inserted just cancels it.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  if (IsEmpty()) DatabaseError(SDataSetEmpty);
  DataEvent(deCheckBrowseMode, 0);
  RunEvent(BeforeDelete);
  DoBeforeScroll();
  UpdateCursorPos();
  const TDataSetState saved = FState;
  try {
    TryDoing([this] { InternalDelete(); }, OnDeleteError);
  } catch (...) {
    // A handler that changed the state gets the saved state back before the exception propagates.
    if (FState != saved && FState != dsInactive) SetState(saved);
    throw;
  }
  SetState(dsBrowse);
  // The ring is rebuilt around the record the cursor now stands on, or cleared when none is left.
  Resync(TResyncMode{});
  RunEvent(AfterDelete);
  DoAfterScroll();
}

void TDataSet::SetFields(const std::vector<TVariant>& values) {
  if (!IsEditState(FState)) DatabaseError(SNotEditing);
  // Surplus values are ignored and fields beyond the values keep their contents; a null value also
  // skips its field, so {1, null} sets only the first.
  const int n = std::min(static_cast<int>(values.size()), FFields.Count());
  for (int i = 0; i < n; ++i) {
    if (!values[static_cast<size_t>(i)].IsNull()) FFields[i].SetAsVariant(values[static_cast<size_t>(i)]);
  }
}

void TDataSet::InsertRecord(const std::vector<TVariant>& values) {
  Insert();
  SetFields(values);
  Post();
}

void TDataSet::AppendRecord(const std::vector<TVariant>& values) {
  Append();
  SetFields(values);
  Post();
}

void TDataSet::ClearFields() {
  if (!IsEditState(FState)) DatabaseError(SNotEditing);
  for (int i = 0; i < FFields.Count(); ++i) {
    TField& f = FFields[i];
    // Calculated, lookup and read-only fields keep their values.
    if (f.FieldKind() == fkData && !f.ReadOnly()) f.Clear();
  }
}

// The base class cannot change records; subclasses that can must provide these.
void TDataSet::InternalInitRecord(TRecordBuffer) { DatabaseErrorFmt(SNotSupported, {"new records"}); }
void TDataSet::InternalPost() { DatabaseErrorFmt(SNotSupported, {"posting"}); }
void TDataSet::InternalDelete() { DatabaseErrorFmt(SNotSupported, {"deleting"}); }
void TDataSet::InternalAddRecord(TRecordBuffer, bool) { DatabaseErrorFmt(SNotSupported, {"adding records"}); }

// ---------------------------------------------------------------------------------------------
// Fields

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  assert(field != nullptr);
  // Fields can only be added or removed while the dataset is closed.
  if (Active()) DatabaseError(SFieldNotPersistent);
  if (field->FieldName().empty()) DatabaseError(SFieldNameMissing);
  if (FFields.FindField(field->FieldName()) != nullptr)
    DatabaseErrorFmt(SDuplicateFieldName, {field->FieldName()});
  // The dataset owns the field from here on.
  field->FDataSet = this;
  FFields.FList.push_back(std::move(field));
  return *FFields.FList.back();
}

void TDataSet::RemoveField(TField& field) {
  if (Active()) DatabaseError(SFieldNotPersistent);
  auto& list = FFields.FList;
  const auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == &field; });
  // The field is destroyed with its entry; a field not in the list is left alone.
  if (it != list.end()) list.erase(it);
}

void TDataSet::CreateFields() {
  std::vector<std::unique_ptr<TField>> created;
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& def = FFieldDefs[i];
    // A field already present under the definition's name is kept, and no default field is made
    // for it.
    if (FFields.FindField(def.Name()) != nullptr) continue;
    std::unique_ptr<TField> f = NewField(def.DataType(), def.Name(), def.Size());
    f->FRequired = def.Required();
    // FDefault marks the fields DestroyFields will remove again.
    f->FDefault = true;
    f->FDataSet = this;
    // A float definition's Precision is the column's decimals, not a count of significant
    // digits: the field keeps showing every digit of its value (the decimals shape DisplayFormat).
    if (auto* bcd = dynamic_cast<TBCDField*>(f.get()); bcd && def.Precision() > 0)
      bcd->SetPrecision(def.Precision());
    created.push_back(std::move(f));
  }
  // Default data fields come first, in definition order; persistent calculated fields follow.
  auto& list = FFields.FList;
  // Inserting at the front keeps persistent fields after the created ones, in their own order.
  list.insert(list.begin(), std::make_move_iterator(created.begin()), std::make_move_iterator(created.end()));
}

void TDataSet::DestroyFields() {
  auto& list = FFields.FList;
  // Only created default fields are removed; persistent ones survive closing.
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& f) { return f->FDefault; }), list.end());
}

void TDataSet::BindFields(bool binding) {
  // The calculated-field area is laid out again on every bind.
  FCalcFieldsSize = 0;
  FHasCalcFields = false;
  for (int i = 0; i < FFields.Count(); ++i) {
    TField& f = FFields[i];
    if (!binding) {
      f.FFieldNo = 0;
      f.FOffset = 0;
      continue;
    }
    if (f.FieldKind() == fkData) {
      const int index = FFieldDefs.IndexOf(f.FieldName());
      if (index < 0) DatabaseErrorFmt(SFieldNotFound, {f.FieldName()});
      const TFieldDef& def = FFieldDefs[index];
      // The three string types are accepted for each other; any other difference is a type
      // mismatch.
      const bool sameType = def.DataType() == f.DataType() ||
                            ((def.DataType() == ftString || def.DataType() == ftFixedChar ||
                              def.DataType() == ftWideString) &&
                             (f.DataType() == ftString || f.DataType() == ftFixedChar ||
                              f.DataType() == ftWideString));
      if (!sameType)
        DatabaseErrorFmt(SFieldTypeMismatch, {f.FieldName(), FieldTypeName(f.DataType()), FieldTypeName(def.DataType())});
      // The subclass writes values of the column's size: a field sized otherwise would overflow
      // (or cut) its buffers, so the field takes the column's size.
      if (def.Size() > 0 && (f.DataType() == ftString || f.DataType() == ftFixedChar ||
                             f.DataType() == ftWideString || f.DataType() == ftBytes ||
                             f.DataType() == ftVarBytes || f.DataType() == ftGuid))
        f.FSize = def.Size();
      f.FFieldNo = def.FieldNo();
      f.FOffset = 0;
    } else if (f.FieldKind() == fkCalculated || f.FieldKind() == fkLookup) {
      f.FFieldNo = -1;
      f.FOffset = FCalcFieldsSize;
      // Each calculated or lookup field takes DataSize plus one byte, in list order; fields of 4
      // and 8 bytes get offsets 0 and 5 and a total of 14.
      FCalcFieldsSize += f.DataSize() + 1;
      FHasCalcFields = true;
    } else {
      // Other field kinds have neither a column nor a calculated slot.
      f.FFieldNo = -1;
    }
  }
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
  std::vector<TField*> out;
  for (const std::string& name : text::SplitNames(names)) out.push_back(&FFields.FieldByName(name));
  return out;
}

TVariant TDataSet::FieldValues(const std::string& names) const {
  const std::vector<TField*> fields = GetFieldList(names);
  // One name yields the plain value; several yield an array in the order the names were given.
  if (fields.size() == 1) return fields[0]->AsVariant();
  std::vector<TVariant> values;
  values.reserve(fields.size());
  for (TField* f : fields) values.push_back(f->AsVariant());
  return VarArrayOf(std::move(values));
}

bool TDataSet::GetFieldData(TField* field, void* buffer, bool nativeFormat) {
  const TFieldType type = field->DataType();
  // Only non-native requests for ftDate and ftTime are converted; a null buffer still asks whether
  // the field has a value.
  if (nativeFormat || (type != ftDate && type != ftTime)) return GetFieldData(field, buffer);
  int32_t native = 0;
  const bool hasValue = GetFieldData(field, buffer != nullptr ? &native : nullptr);
  if (hasValue && buffer != nullptr) {
    const TDateTime dt = type == ftDate ? DayMsToDateTime(native, 0)
                                        : static_cast<double>(native) / 86400000.0;
    std::memcpy(buffer, &dt, sizeof dt);
  }
  return hasValue;
}

void TDataSet::SetFieldData(TField* field, const void* buffer, bool nativeFormat) {
  const TFieldType type = field->DataType();
  // A null buffer is passed on unchanged, so clearing a date or time takes the plain path.
  if (nativeFormat || buffer == nullptr || (type != ftDate && type != ftTime)) {
    SetFieldData(field, buffer);
    return;
  }
  TDateTime dt = 0;
  std::memcpy(&dt, buffer, sizeof dt);
  int32_t native = 0;
  if (type == ftDate) {
    int32_t ms = 0;
    DateTimeToDayMs(dt, native, ms);
  } else {
    // The time of day alone: a time that rounds up to midnight stays the day's last millisecond.
    int h = 0, m = 0, sec = 0, ms = 0;
    DecodeTime(dt, h, m, sec, ms);
    // Example: 13:45:30.250 gives ((13 * 60 + 45) * 60 + 30) * 1000 + 250 = 49530250.
    native = ((h * 60 + m) * 60 + sec) * 1000 + ms;
  }
  SetFieldData(field, &native);
}

TBlobStreamPtr TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
  DatabaseErrorFmt(SNotSupported, {"blob streams"});
}

int TDataSet::Translate(const char* src, char* dest, bool) {
  if (src == nullptr || dest == nullptr) return 0;
  const size_t n = std::strlen(src);
  // The base class only copies; memmove is used because callers may pass the same buffer as source
  // and destination, and the NUL is copied too.
  if (dest != src) std::memmove(dest, src, n + 1);
  return static_cast<int>(n);
}

std::string TDataSet::TranslateText(std::string_view value, bool toOem) {
  // Embedded NULs end the text, as they would in the record.
  value = value.substr(0, strnlen(value.data(), value.size()));
  // A single byte may become up to four bytes of UTF-8, and the NUL.
  std::string work(value.size() * 4 + 4, '\0');
  std::memcpy(work.data(), value.data(), value.size());
  const int len = Translate(work.data(), work.data(), toOem);
  // The result is cut at the length Translate reports and at the first NUL, whichever comes first.
  const size_t n = std::min(static_cast<size_t>(len < 0 ? 0 : len), std::strlen(work.c_str()));
  work.resize(n);
  return work;
}

void TDataSet::TranslateTextInto(std::string_view text, bool toOem, std::string& out) {
  out = TranslateText(text, toOem);
}

// ---------------------------------------------------------------------------------------------
// Calculated fields

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (!FHasCalcFields || buffer == nullptr) return;
  // The previous calculation buffer is restored afterwards, on success and on failure.
  TRecordBuffer savedCalc = FCalcBuffer;
  // In dsCalcFields the field writes go to this buffer, and their notifications are dropped while
  // the temporary state lasts.
  const TDataSetState saved = SetTempState(dsCalcFields);
  FCalcBuffer = buffer;
  try {
    ClearCalcFields(buffer);
    CalculateFields(buffer);
  } catch (...) {
    FCalcBuffer = savedCalc;
    RestoreState(saved);
    throw;
  }
  FCalcBuffer = savedCalc;
  RestoreState(saved);
}

void TDataSet::CalculateFields(TRecordBuffer) {
  for (int i = 0; i < FFields.Count(); ++i) {
    TField& f = FFields[i];
    if (f.FieldKind() != fkLookup) continue;
    if (f.LookupDataSet() == nullptr || f.KeyFields().empty() || f.LookupKeyFields().empty() ||
        f.LookupResultField().empty())
      DatabaseErrorFmt(SLookupInfoError, {f.FieldName()});
    const TVariant keys = FieldValues(f.KeyFields());
    bool anyNull = keys.IsNull();
    if (keys.IsArray()) {
      for (const TVariant& k : keys.Elements()) anyNull = anyNull || k.IsNull();
    }
    // A null key, whole or in any element, or an inactive lookup dataset leaves the field cleared.
    if (anyNull || !f.LookupDataSet()->Active()) continue;
    const TVariant v = f.LookupDataSet()->Lookup(f.LookupKeyFields(), keys, f.LookupResultField());
    // A key without a match leaves the field cleared.
    if (!v.IsNull()) f.SetAsVariant(v);
  }
  RunEvent(OnCalcFields);
}

// ---------------------------------------------------------------------------------------------
// Searching and filtering

void TDataSet::DoOnFilterRecord(bool& accept) {
  if (OnFilterRecord) OnFilterRecord(*this, accept);
}

void TDataSet::SetFilterText(const std::string& value) {
  if (value == FFilterText) return;
  FFilterText = value;
  // A new filter text matters only while filtering is on, so only then is the dataset refreshed.
  if (Active() && FFiltered) Refresh();
}

void TDataSet::SetFiltered(bool value) {
  if (value == FFiltered) return;
  FFiltered = value;
  if (Active()) Refresh();
}

bool TDataSet::KeyFieldsMatch(const std::vector<TField*>& fields, const TVariant& keyValues,
                              TLocateOptions options) const {
  const bool single = !keyValues.IsArray();
  // A key value whose shape does not fit the number of fields never matches.
  if (single ? fields.size() != 1 : keyValues.ArrayCount() != fields.size()) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    const TField& f = *fields[i];
    const TVariant& v = single ? keyValues : keyValues[i];
    if (f.DataType() == ftString || f.DataType() == ftFixedChar || f.DataType() == ftWideString) {
      // A null key matches only a null string field.
      if (v.IsNull()) {
        if (!f.IsNull()) return false;
        continue;
      }
      const std::string s = v.AsString();
      std::string value = f.AsString();
      std::string key = s;
      if (options.Contains(loCaseInsensitive)) {
        value = text::FoldCase(value);
        key = text::FoldCase(key);
      }
      if (value == key) continue;
      // A partial key may only be the last one, a strictly shorter prefix: "Sm" matches "Smith",
      // while "Smith" matches only equal text.
      const bool partial = options.Contains(loPartialKey) && i + 1 == fields.size() &&
                           key.size() < value.size() && value.compare(0, key.size(), key) == 0;
      if (!partial) return false;
    } else if (!(f.AsVariant() == v)) {
      return false;
    }
  }
  return true;
}

bool TDataSet::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  const std::vector<TField*> fields = GetFieldList(keyFields);
  if (keyValues.IsArray() ? keyValues.ArrayCount() != fields.size() : fields.size() != 1) return false;
  if (IsEmpty()) return false;
  // A found record stays current; otherwise the saved record is restored, and controls see one
  // change when enabled again.
  const TBookmark saved = GetBookmark();
  bool found = false;
  DisableControls();
  try {
    First();
    while (!Eof()) {
      if (KeyFieldsMatch(fields, keyValues, options)) {
        found = true;
        break;
      }
      Next();
    }
    if (!found && !saved.empty()) GotoBookmark(saved);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return found;
}

TVariant TDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues,
                          const std::string& resultFields) {
  CheckBrowseMode();
  if (keyValues.IsNull() || IsEmpty()) return TVariant();
  const std::vector<TField*> fields = GetFieldList(keyFields);
  // The result names are resolved before any move, so a bad name fails without moving the dataset.
  GetFieldList(resultFields);  // names checked before moving
  const TBookmark saved = GetBookmark();
  TVariant result;
  DisableControls();
  try {
    First();
    while (!Eof()) {
      if (KeyFieldsMatch(fields, keyValues, TLocateOptions{})) {
        result = FieldValues(resultFields);
        break;
      }
      Next();
    }
    // Lookup always returns to the saved record, found or not.
    if (!saved.empty()) GotoBookmark(saved);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return result;
}

bool TDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  FFound = false;
  if (IsEmpty()) return false;
  const TBookmark saved = GetBookmark();
  DisableControls();
  try {
    if (restart) {
      if (goForward)
        First();
      else
        Last();
    } else if (MoveBy(goForward ? 1 : -1) == 0) {
      if (!saved.empty()) GotoBookmark(saved);
      EnableControls();
      return false;
    }
    for (;;) {
      bool accept = true;
      // The filter handler decides each record; the search stops on the first it accepts.
      DoOnFilterRecord(accept);
      if (accept) {
        FFound = true;
        break;
      }
      if (MoveBy(goForward ? 1 : -1) == 0) break;
    }
    if (!FFound && !saved.empty()) GotoBookmark(saved);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return FFound;
}

// ---------------------------------------------------------------------------------------------
// Notifications

void TDataSet::DisableControls() {
  if (FDisableCount == 0) {
    // Only the outermost call records the state, so nested calls compare against the state before
    // any of them.
    FDisableState = FState;
    FDisabledEventPending = false;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount > 0) return;
  // Links learn of a state change that happened while they were cut off.
  if (FDisableState != FState) NotifyDataSources(deUpdateState, 0);
  // A full redisplay follows when records may have changed: an event was held back, or the dataset
  // was already open when controls were disabled.
  if (FState != dsInactive && (FDisableState != dsInactive || FDisabledEventPending))
    NotifyDataSources(deDataSetChange, 0);
  FDisabledEventPending = false;
}

void TDataSet::DataEventSlow(TDataEvent event, intptr_t info) {
  // While a temporary state lasts every event except deUpdateState is dropped, so calculations do
  // not reach the controls.
  if (FTempStateDepth > 0 && event != deUpdateState) return;
  if (event == deFieldChange) {
    auto* field = reinterpret_cast<TField*>(info);
    if (field != nullptr) {
      // Only data fields mark the record modified; calculated fields do not.
      if (field->FieldKind() == fkData) FModified = true;
      // Calculated fields are recomputed after a data field changes while editing.
      if (FHasCalcFields && IsEditState(FState) && field->FieldKind() == fkData)
        GetCalcFields(ActiveBuffer());
      field->Change();
    }
  }
  if (FDisableCount > 0) {
    switch (event) {
      case deUpdateRecord:
      case deCheckBrowseMode:
        break;  // requests to controls, not display updates: they always go through
      default:
        FDisabledEventPending = true;
        return;
    }
  }
  if (!FDataSources.empty()) NotifyDataSources(event, info);
}

void TDataSet::NotifyDataSources(TDataEvent event, intptr_t info) {
  if (FDataSources.empty()) return;
  for (TDataSource* source : std::vector<TDataSource*>(FDataSources)) {
    if (std::find(FDataSources.begin(), FDataSources.end(), source) != FDataSources.end())
      source->DataEvent(event, info);
  }
}

void TDataSet::AddDataSource(TDataSource* source) {
  // The source's controls will show the neighbours of the active record: the ring gets them
  // before the source is attached, so a failed read leaves nothing half attached.
  if (FState == dsBrowse) FillPartialRing();
  if (std::find(FDataSources.begin(), FDataSources.end(), source) == FDataSources.end())
    FDataSources.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), source), FDataSources.end());
  // During destruction the ring is left as it is, since it is about to be freed.
  if (!FDestroying) UpdateBufferCount();
}

bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  // Walks the master chain: a dataset may not be its own master, directly or indirectly.
  const TDataSet* ds = this;
  // The walk stops after 64 masters, so a cycle already present cannot hang it.
  for (int guard = 0; ds != nullptr && guard < 64; ++guard) {
    TDataSource* master = ds->GetDataSource();
    if (master == nullptr) return false;
    if (master == source) return true;
    ds = master->DataSet();
  }
  return false;
}

}  // namespace ledra
