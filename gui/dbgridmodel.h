// TDBGridModel: a Qt table model that shows the records of a dataset, bound through a data source.
//
// The model is a thin adapter. It holds no data of its own beyond a cache of the display texts of
// the rows it has fetched; the dataset keeps the records, the position and the edit state.
//
// Rows. The model shows a contiguous run of records of the dataset's order, identified by their
// bookmarks. It starts with the records the dataset has buffered around its current record (one
// screenful) and grows on demand: at the bottom through canFetchMore/fetchMore, at the top through
// CanFetchPrevious/FetchPrevious (the grid asks when it is scrolled to the top). It never walks the
// whole table: opening a table of a million records reads a few dozen of them, and a jump far away
// (Last, a search, a new record appended at the end) re-anchors the run around the new position
// instead of fetching everything in between.
//
// Following the dataset. After every notification of the dataset the model reads the dataset's
// buffered window of records and merges it into its rows: rows that left the window's range are
// removed, new records are inserted, the texts of the window's rows are refreshed and the current
// row moves to the dataset's active record (CurrentRowChanged). The record being inserted is shown
// as a row without bookmark at the place the dataset put it. An empty, modifiable dataset shows one
// blank row to type a first record into.
//
// Editing follows the data-aware convention: writing a cell (setData, or BeginEdit before an
// editor opens) moves the dataset to the row, asks the data source for an edit state (AutoEdit:
// Edit, or Insert on an empty dataset) and sets the field's Text; moving to another row posts.
//
// Moving the dataset. Fetching rows and MoveTo move the dataset's current record (with the
// dataset's scroll events) and, for fetching, put it back. They never run while the dataset is in
// an edit state (that would post) or while the dataset is in the middle of sending a notification:
// fetch requests made then are carried out from the message loop.
//
// Limits: the rows outside the dataset's buffered window show the texts read when they were
// fetched; a Refresh that changes records far from the current one is seen when those rows are
// fetched again. The dataset must support bookmarks.
//
// Everything runs on the GUI thread, which is also the dataset's thread.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "framework/db.h"

namespace ledra {

// The data role under which a cell answers the longest text its field holds, in characters
// (absent when the field sets no limit): the grid's cell editor takes no more.
inline constexpr int kMaxLengthRole = Qt::UserRole + 1;

// One column of a grid: its title, its width in pixels (0: from the field's display width) and
// the field it shows (found by name, without regard to case, when the dataset opens).
struct TDBGridColumn {
  QString Title;
  int Width = 0;
  std::string FieldName;
};

class TDBGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TDBGridModel(QObject* parent = nullptr);
  ~TDBGridModel() override;

  // The data source the model shows; null shows nothing. The source must outlive the model or
  // be detached first.
  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);
  // The dataset behind the source while the model is bound to an open dataset, else null.
  TDataSet* ActiveDataSet() const;

  // The columns; an empty list shows one column per visible field, titled with its label.
  const std::vector<TDBGridColumn>& Columns() const { return FColumns; }
  void SetColumns(std::vector<TDBGridColumn> columns);
  // The field shown in column, or null (no such field, dataset closed).
  TField* ColumnField(int column) const;
  // Width of column in pixels as set, 0 when the column takes the field's display width.
  int ColumnWidth(int column) const;

  // A read-only model never starts an edit.
  bool ReadOnly() const;
  void SetReadOnly(bool readOnly);
  // Rows read by one fetch (at least 1).
  int FetchChunk() const { return FFetchChunk; }
  void SetFetchChunk(int rows);

  // Row of the dataset's active record, -1 when there is none, and that record's bookmark
  // (empty for a new record).
  int CurrentRow() const { return FCurrentRow; }
  const std::string& CurrentKey() const { return FCurrentKey; }
  // Whether a row stands for the record being inserted (or the blank row of an empty dataset).
  bool IsNewRow(int row) const;
  // True while the model reacts to the dataset or fetches: requests to move the dataset made
  // now are refused (MoveTo, BeginEdit) or deferred (fetching).
  bool Busy() const { return FNotifying > 0 || FFetching; }

  // Moves the dataset to the record shown in row, posting a pending edit first (which may
  // rearrange the rows). A record that is gone since its row was read (deleted by another user)
  // loses its row, and the dataset stands on its nearest live neighbour instead. Returns the row
  // of the active record afterwards. Throws what the dataset throws.
  int MoveTo(int row);
  // Moves to row and asks the data source for an edit state. Returns the row being edited, or
  // -1 when no edit state could be had (read-only, AutoEdit off). Throws what the dataset throws;
  // a refused edit first re-reads the records, so the rows show what the table holds.
  int BeginEdit(int row);
  // Cancels a pending edit or insert of the dataset.
  void CancelEdit();
  // Whether the dataset is in dsEdit or dsInsert with changes not posted.
  bool Modified() const;
  bool Editing() const;

  // Growing the run at the top; returns the number of rows added.
  bool CanFetchPrevious() const;
  int FetchPrevious();
  // Whether the rows reach the dataset's first / last record.
  bool AtStart() const { return FAtStart; }
  bool AtEnd() const { return FAtEnd; }

  // Places in the dataset's order. A row remembers the record's sequential number (RecNo) as
  // it was when the row was read; 0 when the dataset does not tell (or for the new record).
  int RowRecNo(int row) const;
  // The first row whose record's sequential number is recNo or later, -1 when recNo lies
  // outside the rows' run (before its first record or after its last).
  int RowAtRecNo(int recNo) const;
  // Puts the dataset on the record at sequential number recNo (the dataset's SetRecNo, which
  // posts a pending edit first); the rows re-anchor there when it is far. Returns the row of
  // the active record afterwards. Throws what the dataset throws.
  int MoveToRecNo(int recNo);

  // QAbstractItemModel.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 signals:
  // The dataset's active record is now shown in row (-1: none).
  void CurrentRowChanged(int row);
  // The dataset asks its controls to write pending editor text into the fields (before a post).
  void UpdateDataRequested();
  // The dataset changed as a whole (a refresh, a new range, order or filter, a jump) and the rows
  // follow it now: what a control learned about its records may no longer hold.
  void DataSetChanged();

 private:
  class TLink;
  friend class TLink;

  // A cached row: the record's bookmark (empty for the new record's row) and its texts.
  struct TRow {
    std::string Key;
    QStringList Texts;
    int RecNo = 0;
  };
  // The dataset's buffered records around its active record, read through the link.
  struct TWindow {
    std::vector<TRow> Rows;
    int Active = -1;
    int Inserted = -1;
  };
  // A change of the rows at one position of the old row list: Remove rows, then insert Insert.
  struct TSplice {
    int Pos = 0;
    int Remove = 0;
    std::vector<TRow> Insert;
  };

  // Link notifications.
  void OnActiveChanged();
  void OnRecordChanged();
  void OnEditingChanged();
  void OnUpdateData();
  void Synchronize(bool changed = false);

  // A valid index of this model's table (the only kind the model answers).
  bool IsCell(const QModelIndex& index) const;
  TWindow ReadWindow();
  QStringList ReadTexts();
  int ActiveRecNo() const;
  std::string ActiveKey() const;
  void ResolveFields();
  // Replaces the rows by the window (inside a model reset: no signals).
  void FillRows(TWindow window);
  // Rebuilds the rows around the dataset's current record (a model reset).
  void Reanchor(TWindow window);
  bool ShowsBlankRow() const;
  int FindNear(const std::string& key, int expected, int radius) const;
  int FindAnywhere(const std::string& key) const;
  void ApplySplices(std::vector<TSplice> splices);
  void RemoveRows(int first, int count);
  void InsertRows(int pos, std::vector<TRow> rows);
  void RefreshRow(int row, const QStringList& texts);
  void SetCurrent(int row, const std::string& key);
  int FetchRows(bool forward, int count);
  void QueueFetch();
  // Debug builds: the rows' bookkeeping agrees with itself.
  void CheckInvariants() const;

  std::unique_ptr<TLink> FLink;
  std::vector<TDBGridColumn> FColumns;
  // Fields of the columns while the dataset is open (one per displayed column).
  std::vector<TField*> FFields;
  std::vector<QString> FTitles;
  std::vector<int> FWidths;
  std::deque<TRow> FRows;
  // Bookmarks of the rows (the new record's empty key excluded).
  std::unordered_set<std::string> FKeys;
  int FCurrentRow = -1;
  std::string FCurrentKey;
  bool FAtStart = false;
  bool FAtEnd = false;
  bool FFetchFailed = false;
  bool FFetchQueued = false;
  bool FFetching = false;
  // While a fetch gives the dataset's controls back: their catch-up notification is no change.
  bool FSettling = false;
  int FNotifying = 0;
  // While the dataset collects its controls' edits: an editor's value that the field refuses
  // fails the post that asked for it.
  bool FInUpdate = false;
  std::exception_ptr FUpdateError;
  int FFetchChunk = 256;
  int FHeaderRow = -1;
};

}  // namespace ledra
