// TDataSource and TDataLink: passing a dataset's notifications to the controls bound to it.
//
// A link's window is FFirstRecord .. FFirstRecord + BufferCount - 1 in ring indices of the
// dataset. It follows the records when the ring shifts (deDataSetScroll carries the shift), always
// contains the active record, and is pulled back so that it is full whenever the ring holds enough
// records.

#include <algorithm>
#include <cassert>

#include "framework/db.h"

namespace ledra {

// ---------------------------------------------------------------------------------------------
// TDataSource

TDataSource::~TDataSource() {
  // Detaching from the dataset first stops it from notifying this source while its links are being
  // let go.
  SetDataSet(nullptr);
  // The links' fields are reset directly instead of through SetDataSource, so FLinks is not
  // changed while it is walked and no ActiveChanged or EditingChanged runs on a source being
  // destroyed.
  for (TDataLink* link : std::vector<TDataLink*>(FLinks)) {
    link->FDataSource = nullptr;
    link->FActive = false;
    link->FEditing = false;
  }
  FLinks.clear();
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  // A dataset whose master chain already leads back to this source would pass notifications round
  // in a loop, so attaching it is refused.
  if (dataSet != nullptr && dataSet->IsLinkedTo(this)) DatabaseError(SCircularDataLink);
  if (FDataSet != nullptr) FDataSet->RemoveDataSource(this);
  FDataSet = dataSet;
  if (FDataSet != nullptr) FDataSet->AddDataSource(this);
  UpdateState();
}

void TDataSource::SetEnabled(bool on) {
  FEnabled = on;
  UpdateState();
}

void TDataSource::UpdateState() {
  TDataSetState state = dsInactive;
  if (FEnabled && FDataSet != nullptr) state = FDataSet->State();
  // dsOpening is shown to links as inactive: they become active only when the dataset reaches
  // dsBrowse and its records are in the ring.
  if (state == dsOpening) state = dsInactive;
  if (state == FState) return;
  FState = state;
  NotifyLinks(deUpdateState, 0);
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::Edit() {
  if (!FAutoEdit || FDataSet == nullptr || FState != dsBrowse) return;
  // Edit needs a current record, so an auto-edit on an empty dataset inserts one instead.
  if (FDataSet->IsEmpty())
    FDataSet->Insert();
  else
    FDataSet->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  const TDataSource* source = this;
  // The walk stops after 64 steps, so a cycle already present cannot hang it; a chain that long is
  // answered as not linked.
  for (int guard = 0; source != nullptr && guard < 64; ++guard) {
    const TDataSet* ds = source->DataSet();
    if (ds == nullptr) return false;
    if (ds == dataSet) return true;
    source = ds->GetDataSource();
  }
  return false;
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  // An inactive source passes on nothing but state changes, so handlers never see data events of a
  // closed or disabled dataset.
  if (FState == dsInactive) return;
  NotifyLinks(event, info);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::NotifyLinks(TDataEvent event, intptr_t info) {
  for (TDataLink* link : std::vector<TDataLink*>(FLinks)) {
    // A link may detach itself (or another) while being notified.
    if (std::find(FLinks.begin(), FLinks.end(), link) != FLinks.end()) link->DataEvent(event, info);
  }
}

void TDataSource::AddLink(TDataLink* link) {
  // The dataset sizes its ring for the largest link, so each new link may make it grow.
  FLinks.push_back(link);
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link) {
  FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), link), FLinks.end());
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

// ---------------------------------------------------------------------------------------------
// TDataLink

TDataLink::~TDataLink() {
  // No notifications from here: the subclass part of this object is already gone.
  if (FDataSource != nullptr) FDataSource->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == FDataSource) return;
  if (FDataSource != nullptr) FDataSource->RemoveLink(this);
  FDataSource = source;
  if (FDataSource != nullptr) FDataSource->AddLink(this);
  UpdateState();
}

void TDataLink::UpdateState() {
  const bool active = FDataSource != nullptr && FDataSource->State() != dsInactive;
  if (active != FActive) {
    FActive = active;
    if (active) {
      // A link that wakes up starts its window at ring index 0; MoveWindow then pulls it onto the
      // active record.
      FFirstRecord = 0;
      MoveWindow(0);
    }
    ActiveChanged();
  }
  UpdateEditing();
}

void TDataLink::UpdateEditing() {
  bool editing = false;
  if (FActive && !FReadOnly) {
    const TDataSetState s = FDataSource->State();
    editing = s == dsEdit || s == dsInsert || s == dsSetKey;
  }
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

void TDataLink::SetReadOnly(bool readOnly) {
  FReadOnly = readOnly;
  UpdateEditing();
}

void TDataLink::SetBufferCount(int count) {
  // A link shows at least one row, so a count of zero or less becomes 1.
  count = std::max(1, count);
  if (count == FBufferCount) return;
  FBufferCount = count;
  TDataSet* ds = DataSet();
  if (ds != nullptr) ds->UpdateBufferCount();
  if (FActive) MoveWindow(0);
}

int TDataLink::RecordCount() const {
  if (!FActive) return 0;
  // Example: with 7 records in the ring and FFirstRecord 2, a link of 10 rows shows 5; when
  // FFirstRecord exceeds the records the count clamps to 0.
  const int n = DataSet()->FRecordCount - FFirstRecord;
  return std::clamp(n, 0, FBufferCount);
}

int TDataLink::ActiveRecord() const {
  if (!FActive) return 0;
  return DataSet()->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int row) {
  if (!FActive) return;
  TDataSet* ds = DataSet();
  assert(row >= 0 && row < std::max(1, RecordCount()) && "row outside the link's window");
  // The target ring index is clamped into the filled records, so an empty ring sets the active
  // record to 0.
  const int index = std::clamp(row + FFirstRecord, 0, std::max(0, ds->FRecordCount - 1));
  ds->FActiveRecord = index;
}

bool TDataLink::Bof() const { return FActive ? DataSet()->Bof() : true; }
bool TDataLink::Eof() const { return FActive ? DataSet()->Eof() : true; }

int TDataLink::MoveBy(int distance) { return FActive ? DataSet()->MoveBy(distance) : 0; }

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource != nullptr) FDataSource->Edit();
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // Set for the whole of UpdateData: a nested update request is ignored, and field changes it
  // makes are not echoed back to RecordChanged.
  if (FUpdating) return;
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    // Cleared before rethrowing, or the link would ignore every later update and field change.
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

int TDataLink::MoveWindow(int shift) {
  const TDataSet* ds = DataSet();
  const int oldFirst = FFirstRecord;
  // Subtracting the ring's shift keeps the window on the same records. Example: FFirstRecord 2,
  // shift +1, active 5, 3 rows, 10 records: first becomes 1, is pulled to 3 to hold the active
  // record, stays under maxFirst 7, and 3 + 1 - 2 = 2 is returned, the window having moved two
  // records.
  int first = FFirstRecord - shift;
  const int active = ds->FActiveRecord;
  if (active < first) first = active;
  if (active >= first + FBufferCount) first = active - FBufferCount + 1;
  // With at least BufferCount records the window may not run past the last one, so it stays full;
  // with fewer records maxFirst is 0.
  const int maxFirst = std::max(0, ds->FRecordCount - FBufferCount);
  if (first > maxFirst) first = maxFirst;
  if (first < 0) first = 0;
  FFirstRecord = first;
  return first + shift - oldFirst;
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!FActive) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      // Field changes raised while this link writes its own values are not passed back to it.
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
      MoveWindow(0);
      DataSetChanged();
      break;
    case deDataSetScroll:
      // The link is handed the distance its window moved over the records, not the ring's shift.
      DataSetScrolled(MoveWindow(static_cast<int>(info)));
      break;
    case deLayoutChange:
      MoveWindow(0);
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

}  // namespace ledra
