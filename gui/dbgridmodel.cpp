#include "gui/dbgridmodel.h"

#include <QMetaObject>
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <exception>
#include <utility>

#include "gui/application.h"

namespace ledra {

namespace {

// Records the model asks the dataset to keep buffered around its active record. The merge after
// each notification relies on the link's window being the dataset's whole ring, which holds as
// long as no other control on the same dataset asks for more.
constexpr int kWindowRecords = 32;
// How far from where it is expected a record is looked for before the rows count as out of
// step with the dataset.
constexpr int kSearchSlack = 64;

bool IsEditState(TDataSetState state) { return state == dsEdit || state == dsInsert; }

TBookmark ToBookmark(const std::string& key) { return TBookmark(key.begin(), key.end()); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The data link: every notification of the dataset arrives here and goes to the model. While the
// model handles one, it is Busy() and will not move the dataset.

class TDBGridModel::TLink : public TDataLink {
 public:
  explicit TLink(TDBGridModel& model) : FModel(model) { SetBufferCount(kWindowRecords); }

 protected:
  void ActiveChanged() override {
    Run([this] { FModel.OnActiveChanged(); });
  }
  void LayoutChanged() override {
    Run([this] { FModel.OnActiveChanged(); });
  }
  void DataSetChanged() override {
    Run([this] {
      const bool changed = !FModel.FSettling;
      FModel.Synchronize(changed);
      if (changed) emit FModel.DataSetChanged();
    });
  }
  void DataSetScrolled(int) override {
    Run([this] { FModel.Synchronize(); });
  }
  void RecordChanged(TField*) override {
    Run([this] { FModel.OnRecordChanged(); });
  }
  void EditingChanged() override {
    Run([this] { FModel.OnEditingChanged(); });
  }
  // A failure to write an editor's text must fail the post that asked for it: this one throws.
  void UpdateData() override {
    ++FModel.FNotifying;
    try {
      FModel.OnUpdateData();
    } catch (...) {
      --FModel.FNotifying;
      throw;
    }
    --FModel.FNotifying;
  }

 private:
  // The dataset is in the middle of an operation: a failure of the display must not abort it.
  template <typename Fn>
  void Run(Fn fn) {
    ++FModel.FNotifying;
    try {
      fn();
    } catch (...) {
      ShowExceptionLater(std::current_exception());
    }
    --FModel.FNotifying;
  }

  TDBGridModel& FModel;
};

// ---------------------------------------------------------------------------------------------

TDBGridModel::TDBGridModel(QObject* parent) : QAbstractTableModel(parent), FLink(std::make_unique<TLink>(*this)) {}

TDBGridModel::~TDBGridModel() {
  // No notifications into a half-destroyed model.
  FLink->SetDataSource(nullptr);
}

TDataSource* TDBGridModel::DataSource() const { return FLink->DataSource(); }

void TDBGridModel::SetDataSource(TDataSource* source) {
  if (source == FLink->DataSource()) return;
  ++FNotifying;
  try {
    FLink->SetDataSource(source);
    // Switching between two open datasets is no change of the link's activity: rebuild anyway.
    OnActiveChanged();
  } catch (...) {
    --FNotifying;
    throw;
  }
  --FNotifying;
}

TDataSet* TDBGridModel::ActiveDataSet() const { return FLink->Active() ? FLink->DataSet() : nullptr; }

void TDBGridModel::SetColumns(std::vector<TDBGridColumn> columns) {
  beginResetModel();
  FColumns = std::move(columns);
  ResolveFields();
  // The cached texts belong to the old columns.
  FillRows(FLink->Active() ? ReadWindow() : TWindow{});
  endResetModel();
  CheckInvariants();
  emit CurrentRowChanged(FCurrentRow);
}

TField* TDBGridModel::ColumnField(int column) const {
  if (!FLink->Active() || column < 0 || column >= static_cast<int>(FFields.size())) return nullptr;
  return FFields[static_cast<size_t>(column)];
}

int TDBGridModel::ColumnWidth(int column) const {
  if (column < 0 || column >= static_cast<int>(FWidths.size())) return 0;
  return FWidths[static_cast<size_t>(column)];
}

bool TDBGridModel::ReadOnly() const { return FLink->ReadOnly(); }

void TDBGridModel::SetReadOnly(bool readOnly) {
  ++FNotifying;
  FLink->SetReadOnly(readOnly);
  --FNotifying;
  if (rowCount() > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void TDBGridModel::SetFetchChunk(int rows) { FFetchChunk = std::max(1, rows); }

bool TDBGridModel::IsNewRow(int row) const {
  return row >= 0 && row < static_cast<int>(FRows.size()) && FRows[static_cast<size_t>(row)].Key.empty();
}

bool TDBGridModel::Editing() const {
  const TDataSet* ds = ActiveDataSet();
  return ds != nullptr && IsEditState(ds->State());
}

bool TDBGridModel::Modified() const { return Editing() && ActiveDataSet()->Modified(); }

// ---------------------------------------------------------------------------------------------
// Reading the dataset

std::string TDBGridModel::ActiveKey() const {
  const TBookmark b = FLink->DataSet()->GetBookmark();
  return std::string(b.begin(), b.end());
}

int TDBGridModel::ActiveRecNo() const { return std::max(0, FLink->DataSet()->RecNo()); }

QStringList TDBGridModel::ReadTexts() {
  QStringList texts;
  texts.reserve(static_cast<qsizetype>(FFields.size()));
  bool failed = false;
  for (TField* f : FFields) {
    QString text;
    if (f != nullptr) {
      try {
        text = QString::fromStdString(f->DisplayText());
      } catch (...) {
        // Shown once per row; the cell stays empty.
        if (!failed) ShowExceptionLater(std::current_exception());
        failed = true;
      }
    }
    texts.push_back(text);
  }
  return texts;
}

TDBGridModel::TWindow TDBGridModel::ReadWindow() {
  TWindow window;
  const int n = FLink->RecordCount();
  if (n == 0) return window;
  const int active = FLink->ActiveRecord();
  window.Active = active;
  window.Rows.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    FLink->SetActiveRecord(i);
    TRow row{ActiveKey(), ReadTexts(), ActiveRecNo()};
    if (row.Key.empty()) window.Inserted = i;
    window.Rows.push_back(std::move(row));
  }
  FLink->SetActiveRecord(active);
  return window;
}

void TDBGridModel::ResolveFields() {
  FFields.clear();
  FTitles.clear();
  FWidths.clear();
  TDataSet* ds = ActiveDataSet();
  if (!FColumns.empty()) {
    for (const TDBGridColumn& c : FColumns) {
      FFields.push_back(ds != nullptr ? ds->FindField(c.FieldName) : nullptr);
      FTitles.push_back(c.Title);
      FWidths.push_back(c.Width);
    }
    return;
  }
  if (ds == nullptr) return;
  for (int i = 0; i < ds->FieldCount(); ++i) {
    TField& f = ds->Fields()[i];
    if (!f.Visible()) continue;
    FFields.push_back(&f);
    FTitles.push_back(QString::fromStdString(f.DisplayLabel()));
    FWidths.push_back(0);
  }
}

bool TDBGridModel::ShowsBlankRow() const {
  const TDataSet* ds = ActiveDataSet();
  return ds != nullptr && !FLink->ReadOnly() && FLink->DataSource()->AutoEdit() && ds->CanModify();
}

// ---------------------------------------------------------------------------------------------
// Following the dataset

void TDBGridModel::OnActiveChanged() {
  beginResetModel();
  ResolveFields();
  FillRows(FLink->Active() ? ReadWindow() : TWindow{});
  endResetModel();
  CheckInvariants();
  emit CurrentRowChanged(FCurrentRow);
}

void TDBGridModel::Reanchor(TWindow window) {
  beginResetModel();
  FillRows(std::move(window));
  endResetModel();
  CheckInvariants();
  emit CurrentRowChanged(FCurrentRow);
}

void TDBGridModel::FillRows(TWindow window) {
  FRows.clear();
  FKeys.clear();
  FCurrentRow = -1;
  FCurrentKey.clear();
  FFetchFailed = false;
  const int n = static_cast<int>(window.Rows.size());
  for (TRow& r : window.Rows) {
    if (!r.Key.empty()) FKeys.insert(r.Key);
    FRows.push_back(std::move(r));
  }
  if (n == 0) {
    FAtStart = FAtEnd = true;
    if (ShowsBlankRow()) {
      FRows.push_back(TRow{});
      FCurrentRow = 0;
    }
  } else {
    const TDataSet* ds = FLink->DataSet();
    FAtStart = ds->Bof() && window.Active == 0;
    FAtEnd = ds->Eof() && window.Active == n - 1;
    FCurrentRow = window.Active;
    FCurrentKey = FRows[static_cast<size_t>(window.Active)].Key;
  }
  FHeaderRow = FCurrentRow;
}

int TDBGridModel::FindNear(const std::string& key, int expected, int radius) const {
  const int size = static_cast<int>(FRows.size());
  for (int d = 0; d <= radius; ++d) {
    const int below = expected - d;
    const int above = expected + d;
    if (below < 0 && above >= size) break;
    if (below >= 0 && below < size && FRows[static_cast<size_t>(below)].Key == key) return below;
    if (d > 0 && above >= 0 && above < size && FRows[static_cast<size_t>(above)].Key == key) return above;
  }
  return -1;
}

int TDBGridModel::FindAnywhere(const std::string& key) const {
  const auto it = std::find_if(FRows.begin(), FRows.end(), [&](const TRow& r) { return r.Key == key; });
  return it == FRows.end() ? -1 : static_cast<int>(it - FRows.begin());
}

// Merges the dataset's buffered window into the rows. The window is the truth for the records it
// holds; rows outside its range are kept as fetched, except the previous current record when the
// dataset left it for a neighbour because it is gone (deleted, filtered out), and except after a
// change of the dataset as a whole (changed: First, Last, a refresh, a new range) that shows rows
// gone beyond one of its ends: then the rows beyond the window's other edge may be gone as well
// (a range narrowed from both sides) and are fetched again when needed.
void TDBGridModel::Synchronize(bool changed) {
  if (!FLink->Active()) return;
  TDataSet* ds = FLink->DataSet();
  TWindow window = ReadWindow();
  const int n = static_cast<int>(window.Rows.size());

  if (n == 0) {
    const bool wantBlank = ShowsBlankRow();
    const bool haveBlank = FRows.size() == 1 && FRows[0].Key.empty();
    if ((FRows.empty() && !wantBlank) || (haveBlank && wantBlank)) {
      FAtStart = FAtEnd = true;
      SetCurrent(haveBlank ? 0 : -1, std::string());
      return;
    }
    Reanchor(std::move(window));
    return;
  }

  // The row of the record being inserted is the current row while it exists. It stays when the
  // window still has the new record between the same neighbours, else it goes now.
  int keyless = -1;
  if (FCurrentRow >= 0 && FCurrentRow < static_cast<int>(FRows.size()) &&
      FRows[static_cast<size_t>(FCurrentRow)].Key.empty()) {
    keyless = FCurrentRow;
    bool keep = false;
    const int i = window.Inserted;
    const int size = static_cast<int>(FRows.size());
    if (i >= 0) {
      keep = (n == 1 && size == 1) ||
             (i + 1 < n && keyless + 1 < size &&
              FRows[static_cast<size_t>(keyless + 1)].Key == window.Rows[static_cast<size_t>(i + 1)].Key) ||
             (i > 0 && keyless > 0 &&
              FRows[static_cast<size_t>(keyless - 1)].Key == window.Rows[static_cast<size_t>(i - 1)].Key);
    }
    if (!keep) {
      RemoveRows(keyless, 1);
      keyless = -1;
    }
  }
  if (FRows.empty()) {
    Reanchor(std::move(window));
    return;
  }

  // Where the window's records are among the rows.
  const int radius = n + kSearchSlack;
  std::vector<int> where(static_cast<size_t>(n), -1);
  auto known = [&](const std::string& key) { return key.empty() ? keyless >= 0 : FKeys.count(key) > 0; };
  const int hint = FCurrentRow >= 0 ? FCurrentRow : 0;
  int anchor = -1;
  for (int d = 0; d < n && anchor < 0; ++d) {
    for (const int i : {window.Active - d, window.Active + d}) {
      if (i < 0 || i >= n || anchor >= 0) continue;
      const std::string& key = window.Rows[static_cast<size_t>(i)].Key;
      if (!known(key)) continue;
      int r = key.empty() ? keyless : FindNear(key, hint, radius);
      if (r < 0) r = FindAnywhere(key);
      if (r >= 0) {
        where[static_cast<size_t>(i)] = r;
        anchor = i;
      }
    }
  }
  if (anchor < 0) {
    // Nothing of the window is among the rows: the dataset went elsewhere.
    Reanchor(std::move(window));
    return;
  }
  bool consistent = true;
  for (int step : {1, -1}) {
    int prev = where[static_cast<size_t>(anchor)];
    for (int i = anchor + step; i >= 0 && i < n && consistent; i += step) {
      const std::string& key = window.Rows[static_cast<size_t>(i)].Key;
      if (!known(key)) continue;  // a record the rows do not have yet
      const int r = key.empty() ? keyless : FindNear(key, prev + step, radius);
      if (r < 0 || (step > 0 ? r <= prev : r >= prev)) {
        consistent = false;  // the order changed
        break;
      }
      where[static_cast<size_t>(i)] = r;
      prev = r;
    }
  }
  if (!consistent) {
    Reanchor(std::move(window));
    return;
  }

  int first = -1, last = -1;
  for (int i = 0; i < n; ++i) {
    if (where[static_cast<size_t>(i)] < 0) continue;
    if (first < 0) first = i;
    last = i;
  }
  const int firstRow = where[static_cast<size_t>(first)];
  const int lastRow = where[static_cast<size_t>(last)];
  const int size = static_cast<int>(FRows.size());

  // The window starts at the dataset's first record / ends at its last: rows beyond are gone.
  const bool atHead = ds->Bof() && window.Active == 0;
  const bool atTail = ds->Eof() && window.Active == n - 1;
  // Records the rows do not have at an edge of the window follow (precede) the last (first)
  // record the rows do have, so the rows beyond that record are no longer its neighbours: they
  // are gone (deleted, filtered out) or moved. They go; rows past the window are fetched again.
  bool trimHead = atHead || first > 0;
  bool trimTail = atTail || last < n - 1;

  // The previous current record, left for a neighbour and no longer in the window, is gone.
  int gone = -1;
  const std::string& activeKey = window.Rows[static_cast<size_t>(window.Active)].Key;
  const int activeRow = where[static_cast<size_t>(window.Active)];
  if (!FCurrentKey.empty() && !activeKey.empty() && activeRow >= 0 && FKeys.count(FCurrentKey) > 0 &&
      std::none_of(window.Rows.begin(), window.Rows.end(), [&](const TRow& r) { return r.Key == FCurrentKey; })) {
    const int previous = FindNear(FCurrentKey, activeRow, 1);
    if (previous >= 0 && std::abs(previous - activeRow) == 1) gone = previous;
  }

  // Rows gone beyond the dataset's first (last) record, the previous current one aside.
  const int goneBefore = atHead ? firstRow - (gone >= 0 && gone < firstRow ? 1 : 0) : 0;
  const int goneAfter = atTail ? size - lastRow - 1 - (gone > lastRow ? 1 : 0) : 0;
  if (changed && goneBefore > 0) trimTail = true;
  if (changed && goneAfter > 0) trimHead = true;

  auto slice = [&](int from, int to) {  // window rows [from, to)
    std::vector<TRow> rows;
    for (int i = from; i < to; ++i) rows.push_back(window.Rows[static_cast<size_t>(i)]);
    return rows;
  };
  std::vector<TSplice> splices;
  splices.push_back(TSplice{trimHead ? 0 : firstRow, trimHead ? firstRow : 0, slice(0, first)});
  for (int i = first, next = first + 1; next <= last; ++next) {
    if (where[static_cast<size_t>(next)] < 0) continue;
    const int a = where[static_cast<size_t>(i)];
    const int b = where[static_cast<size_t>(next)];
    if (b - a > 1 || next - i > 1) splices.push_back(TSplice{a + 1, b - a - 1, slice(i + 1, next)});
    i = next;
  }
  TSplice tail{lastRow + 1, trimTail ? size - lastRow - 1 : 0, slice(last + 1, n)};
  if (gone == lastRow + 1) tail.Remove = std::max(tail.Remove, 1);
  splices.push_back(std::move(tail));
  if (gone >= 0 && gone == firstRow - 1 && !trimHead) splices.push_back(TSplice{gone, 1, {}});
  ApplySplices(std::move(splices));

  // The window now occupies rows [start, start + n).
  int start = -1;
  for (int i = 0; i < n && start < 0; ++i) {
    const std::string& key = window.Rows[static_cast<size_t>(i)].Key;
    if (key.empty()) continue;
    const int expected = (trimHead ? 0 : firstRow - (gone >= 0 && gone < firstRow ? 1 : 0)) + i;
    const int r = FindNear(key, expected, radius);
    if (r >= 0) start = r - i;
  }
  if (start < 0 && window.Inserted >= 0 && FCurrentRow >= 0) start = FCurrentRow - window.Inserted;
  bool placed = start >= 0 && start + n <= static_cast<int>(FRows.size());
  for (int i = 0; placed && i < n; ++i)
    placed = FRows[static_cast<size_t>(start + i)].Key == window.Rows[static_cast<size_t>(i)].Key;
  if (!placed) {
    Reanchor(std::move(window));
    return;
  }
  // After a change as a whole, rows not trimmed at an edge no longer prove that edge (a range
  // lifted: there are records beyond them again); the next fetch there looks.
  if (trimHead || changed) FAtStart = trimHead && atHead;
  if (trimTail || changed) FAtEnd = trimTail && atTail;
  for (int i = 0; i < n; ++i) {
    FRows[static_cast<size_t>(start + i)].RecNo = window.Rows[static_cast<size_t>(i)].RecNo;
    RefreshRow(start + i, window.Rows[static_cast<size_t>(i)].Texts);
  }
  SetCurrent(start + window.Active, activeKey);
  CheckInvariants();
}

void TDBGridModel::CheckInvariants() const {
#ifndef NDEBUG
  const int size = static_cast<int>(FRows.size());
  assert(FCurrentRow >= -1 && FCurrentRow < size);
  // The only row without a bookmark is the new record's (or the blank row), and it is current.
  if (size > 0 && size <= 4096) {
    size_t keyed = 0;
    for (int r = 0; r < size; ++r) {
      const TRow& row = FRows[static_cast<size_t>(r)];
      if (row.Key.empty())
        assert(r == FCurrentRow && "a row without bookmark that is not the current one");
      else
        ++keyed;
    }
    assert(keyed == FKeys.size() && "every bookmark appears once");
  }
#endif
}

void TDBGridModel::ApplySplices(std::vector<TSplice> splices) {
  std::sort(splices.begin(), splices.end(), [](const TSplice& a, const TSplice& b) { return a.Pos > b.Pos; });
  for (TSplice& s : splices) {
    RemoveRows(s.Pos, s.Remove);
    InsertRows(s.Pos, std::move(s.Insert));
  }
}

void TDBGridModel::RemoveRows(int first, int count) {
  if (count <= 0) return;
  const int last = first + count - 1;
  beginRemoveRows(QModelIndex(), first, last);
  for (int r = first; r <= last; ++r) FKeys.erase(FRows[static_cast<size_t>(r)].Key);
  FRows.erase(FRows.begin() + first, FRows.begin() + last + 1);
  auto shift = [&](int& row) {
    if (row > last)
      row -= count;
    else if (row >= first)
      row = -1;
  };
  shift(FCurrentRow);
  shift(FHeaderRow);
  endRemoveRows();
}

void TDBGridModel::InsertRows(int pos, std::vector<TRow> rows) {
  if (rows.empty()) return;
  const int count = static_cast<int>(rows.size());
  beginInsertRows(QModelIndex(), pos, pos + count - 1);
  for (const TRow& r : rows) {
    if (!r.Key.empty()) FKeys.insert(r.Key);
  }
  FRows.insert(FRows.begin() + pos, std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  if (FCurrentRow >= pos) FCurrentRow += count;
  if (FHeaderRow >= pos) FHeaderRow += count;
  endInsertRows();
}

void TDBGridModel::RefreshRow(int row, const QStringList& texts) {
  TRow& r = FRows[static_cast<size_t>(row)];
  if (r.Texts == texts) return;
  r.Texts = texts;
  if (columnCount() > 0) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TDBGridModel::SetCurrent(int row, const std::string& key) {
  FCurrentRow = row;
  FCurrentKey = key;
  if (FHeaderRow != row) {
    const int old = FHeaderRow;
    FHeaderRow = row;
    if (old >= 0 && old < rowCount()) emit headerDataChanged(Qt::Vertical, old, old);
  }
  if (row >= 0) emit headerDataChanged(Qt::Vertical, row, row);
  emit CurrentRowChanged(row);
}

void TDBGridModel::OnRecordChanged() {
  if (!FLink->Active()) return;
  const int row = FCurrentRow;
  if (row < 0 || row >= static_cast<int>(FRows.size()) || FRows[static_cast<size_t>(row)].Key != ActiveKey()) {
    Synchronize();
    return;
  }
  RefreshRow(row, ReadTexts());
}

void TDBGridModel::OnEditingChanged() {
  if (FCurrentRow >= 0 && FCurrentRow < rowCount()) emit headerDataChanged(Qt::Vertical, FCurrentRow, FCurrentRow);
}

void TDBGridModel::OnUpdateData() {
  FUpdateError = nullptr;
  FInUpdate = true;
  emit UpdateDataRequested();
  FInUpdate = false;
  if (FUpdateError) {
    std::exception_ptr error = FUpdateError;
    FUpdateError = nullptr;
    std::rethrow_exception(error);
  }
}

// ---------------------------------------------------------------------------------------------
// Moving and editing

int TDBGridModel::MoveTo(int row) {
  if (!FLink->Active() || row < 0 || row >= static_cast<int>(FRows.size())) return FCurrentRow;
  if (row == FCurrentRow || Busy()) return FCurrentRow;
  const std::string key = FRows[static_cast<size_t>(row)].Key;
  if (key.empty()) return FCurrentRow;  // the new record's row is always the current one
  TDataSet* ds = FLink->DataSet();
  if (IsEditState(ds->State())) {
    // Posting may rearrange the rows: find the target again afterwards.
    ds->CheckBrowseMode();
    row = FindNear(key, row, static_cast<int>(FRows.size()));
    if (row < 0 || row == FCurrentRow) return FCurrentRow;
  }
  const int distance = row - FCurrentRow;
  if (FCurrentRow >= 0 && std::abs(distance) <= kWindowRecords) ds->MoveBy(distance);
  if (ActiveKey() == key) return FCurrentRow;
  try {
    ds->GotoBookmark(ToBookmark(key));
  } catch (const EDatabaseError&) {
    // The row's record is gone (deleted or filtered out since it was fetched). The failed jump
    // left the cursor on it; a resync that need not find it settles on the record after it (the
    // one before it at the end), and the rows are merged around that live record. The merge
    // cannot tell a gone record at the window's edge from one beyond it: its row goes here.
    ds->Resync(TResyncMode{rmCenter});
    const int stale = ActiveKey() == key ? -1 : FindAnywhere(key);
    if (stale >= 0) {
      // Views answer the removal (a tester even fetches): a fetch asked for now waits.
      ++FNotifying;
      RemoveRows(stale, 1);
      SetCurrent(FCurrentRow, FCurrentKey);
      --FNotifying;
      CheckInvariants();
    }
  }
  return FCurrentRow;
}

int TDBGridModel::BeginEdit(int row) {
  if (!FLink->Active() || FLink->ReadOnly() || row < 0 || row >= static_cast<int>(FRows.size())) return -1;
  if (Busy()) return FLink->Editing() && row == FCurrentRow ? row : -1;
  const std::string key = FRows[static_cast<size_t>(row)].Key;
  const int current = MoveTo(row);
  if (current < 0 || current >= static_cast<int>(FRows.size()) || FRows[static_cast<size_t>(current)].Key != key)
    return -1;
  try {
    if (!FLink->Edit()) return -1;
  } catch (const EDatabaseError&) {
    // The row may be out of date (another user deleted or changed the record since it was
    // read): the records are read again, so that the selection stands on what the table holds
    // before the user types on.
    TDataSet* ds = FLink->DataSet();
    if (FLink->Active() && ds->State() == dsBrowse) {
      try {
        ds->Refresh();
      } catch (...) {
        // The refused edit is the error to report.
      }
    }
    throw;
  }
  return FCurrentRow;
}

void TDBGridModel::CancelEdit() {
  TDataSet* ds = ActiveDataSet();
  if (ds != nullptr && IsEditState(ds->State())) ds->Cancel();
}

int TDBGridModel::RowRecNo(int row) const {
  if (row < 0 || row >= static_cast<int>(FRows.size())) return 0;
  const TRow& r = FRows[static_cast<size_t>(row)];
  return r.Key.empty() ? 0 : r.RecNo;
}

int TDBGridModel::RowAtRecNo(int recNo) const {
  int first = 0, last = 0;
  for (const TRow& r : FRows) {
    if (r.Key.empty() || r.RecNo <= 0) continue;
    if (first == 0) first = r.RecNo;
    last = r.RecNo;
  }
  // Before the first record shown, unless the rows start at the dataset's first record.
  if (first == 0 || (recNo < first && !FAtStart) || (recNo > last && !FAtEnd)) return -1;
  if (recNo > last) return static_cast<int>(FRows.size()) - 1;
  for (int row = 0; row < static_cast<int>(FRows.size()); ++row) {
    const TRow& r = FRows[static_cast<size_t>(row)];
    if (!r.Key.empty() && r.RecNo >= recNo) return row;
  }
  return -1;
}

int TDBGridModel::MoveToRecNo(int recNo) {
  TDataSet* ds = ActiveDataSet();
  if (ds == nullptr || Busy()) return FCurrentRow;
  ds->SetRecNo(recNo);
  return FCurrentRow;
}

// ---------------------------------------------------------------------------------------------
// Fetching

int TDBGridModel::FetchRows(bool forward, int count) {
  if (!FLink->Active() || Busy()) return 0;
  TDataSet* ds = FLink->DataSet();
  if (ds->State() != dsBrowse) return 0;
  // Continue from the outermost record of the rows.
  std::string from;
  if (forward) {
    for (auto it = FRows.rbegin(); it != FRows.rend() && from.empty(); ++it) from = it->Key;
  } else {
    for (auto it = FRows.begin(); it != FRows.end() && from.empty(); ++it) from = it->Key;
  }
  if (from.empty()) return 0;

  const TBookmark saved = ds->GetBookmark();
  std::vector<TRow> fetched;
  bool reachedEnd = false;
  // The rows no longer match the dataset (their last record is gone, or the walk meets a record
  // they already have): they are rebuilt around the current record instead.
  bool outOfStep = false;
  FFetching = true;
  ds->DisableControls();
  try {
    try {
      ds->GotoBookmark(ToBookmark(from));
    } catch (const EDatabaseError&) {
      outOfStep = true;
    }
    while (!outOfStep && static_cast<int>(fetched.size()) < count) {
      if (ds->MoveBy(forward ? 1 : -1) == 0) {
        reachedEnd = true;
        break;
      }
      TRow row{ActiveKey(), ReadTexts(), ActiveRecNo()};
      outOfStep = row.Key.empty() || FKeys.count(row.Key) > 0;
      if (!outOfStep) fetched.push_back(std::move(row));
    }
    if (!saved.empty()) ds->GotoBookmark(saved);
  } catch (...) {
    try {
      if (!saved.empty()) ds->GotoBookmark(saved);
    } catch (...) {
      // The first error is the one to report.
    }
    FFetching = false;
    ds->EnableControls();
    throw;
  }
  const int added = outOfStep ? 0 : static_cast<int>(fetched.size());
  if (outOfStep) {
    // Nothing is added: the rows are rebuilt below.
  } else if (forward) {
    InsertRows(static_cast<int>(FRows.size()), std::move(fetched));
    if (reachedEnd) FAtEnd = true;
  } else {
    std::reverse(fetched.begin(), fetched.end());
    InsertRows(0, std::move(fetched));
    if (reachedEnd) FAtStart = true;
  }
  FFetching = false;
  CheckInvariants();
  // Lets the other controls catch up; the model's own merge finds nothing to change (the dataset
  // is back where it was: no change of the dataset as a whole).
  FSettling = true;
  ds->EnableControls();
  FSettling = false;
  if (outOfStep && FLink->Active()) {
    ++FNotifying;
    Reanchor(ReadWindow());
    --FNotifying;
  }
  return added;
}

bool TDBGridModel::canFetchMore(const QModelIndex& parent) const {
  if (parent.isValid() || FAtEnd || FFetchFailed) return false;
  const TDataSet* ds = ActiveDataSet();
  return ds != nullptr && ds->State() == dsBrowse && !FRows.empty();
}

void TDBGridModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid() || !canFetchMore(parent)) return;
  if (Busy()) {
    QueueFetch();
    return;
  }
  try {
    FetchRows(true, FFetchChunk);
  } catch (...) {
    FFetchFailed = true;
    ShowExceptionLater(std::current_exception());
  }
}

void TDBGridModel::QueueFetch() {
  if (FFetchQueued) return;
  FFetchQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        FFetchQueued = false;
        if (canFetchMore(QModelIndex())) fetchMore(QModelIndex());
      },
      Qt::QueuedConnection);
}

bool TDBGridModel::CanFetchPrevious() const {
  if (FAtStart || FFetchFailed) return false;
  const TDataSet* ds = ActiveDataSet();
  return ds != nullptr && ds->State() == dsBrowse && !FRows.empty();
}

int TDBGridModel::FetchPrevious() {
  if (!CanFetchPrevious() || Busy()) return 0;
  try {
    return FetchRows(false, FFetchChunk);
  } catch (...) {
    FFetchFailed = true;
    ShowExceptionLater(std::current_exception());
    return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// QAbstractItemModel

bool TDBGridModel::IsCell(const QModelIndex& index) const {
  return index.isValid() && index.model() == this && !index.parent().isValid() && index.row() < rowCount() &&
         index.column() < columnCount();
}

int TDBGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FTitles.size());
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
  if (!IsCell(index)) return QVariant();
  const int row = index.row();
  const int column = index.column();
  const TRow& r = FRows[static_cast<size_t>(row)];
  switch (role) {
    case Qt::DisplayRole:
      return r.Texts.value(column);
    case Qt::EditRole: {
      // The editor gets the field's edit text, which may differ from what is shown.
      TField* field = ColumnField(column);
      if (field != nullptr && row == FCurrentRow && !Busy()) {
        try {
          return QString::fromStdString(field->Text());
        } catch (...) {
          // Fall back to the text shown.
        }
      }
      return r.Texts.value(column);
    }
    case kMaxLengthRole: {
      // A text field holds Size() bytes of the table's text; in a single-byte code page that is
      // as many characters. A longer text would be cut when it is stored.
      const TField* field = ColumnField(column);
      if (dynamic_cast<const TStringField*>(field) != nullptr && field->Size() > 0) return field->Size();
      return QVariant();
    }
    case Qt::TextAlignmentRole: {
      const TField* field = ColumnField(column);
      const TAlignment a = field != nullptr ? field->Alignment() : taLeftJustify;
      const Qt::Alignment h = a == taRightJustify ? Qt::AlignRight : (a == taCenter ? Qt::AlignHCenter : Qt::AlignLeft);
      return static_cast<int>(h | Qt::AlignVCenter);
    }
    default:
      return QVariant();
  }
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || section < 0) return QVariant();
  if (orientation == Qt::Horizontal) {
    if (section >= static_cast<int>(FTitles.size())) return QVariant();
    return FTitles[static_cast<size_t>(section)];
  }
  if (section >= rowCount()) return QVariant();
  if (section != FCurrentRow) return QString();
  // The row indicator: browsing, editing, inserting.
  const TDataSet* ds = ActiveDataSet();
  if (ds != nullptr && ds->State() == dsEdit) return QStringLiteral("I");
  if (ds != nullptr && ds->State() == dsInsert) return QStringLiteral("*");
  return QString(QChar(0x25B6));
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
  if (!IsCell(index)) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  const TField* field = ColumnField(index.column());
  if (field != nullptr && !FLink->ReadOnly() && field->CanModify() &&
      (FLink->Editing() || FLink->DataSource()->AutoEdit()))
    f |= Qt::ItemIsEditable;
  return f;
}

bool TDBGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !IsCell(index)) return false;
  TField* field = ColumnField(index.column());
  if (field == nullptr) return false;
  try {
    int row = index.row();
    if (Busy()) {
      // Only the pending edit may take a value now (the dataset collecting its controls' edits).
      if (!FLink->Editing() || row != FCurrentRow) return false;
    } else if (row != FCurrentRow || !FLink->Editing()) {
      row = BeginEdit(row);
      if (row < 0) return false;
    }
    field->SetText(value.toString().toStdString());
    if (FCurrentRow >= 0) RefreshRow(FCurrentRow, ReadTexts());
    return true;
  } catch (...) {
    if (FInUpdate)
      FUpdateError = std::current_exception();
    else
      ShowExceptionLater(std::current_exception());
    return false;
  }
}

}  // namespace ledra
