// TDBGrid: a table view bound to a data source, showing one row per record of its dataset.
//
// The grid owns its TDBGridModel and follows the dataset's current record both ways: selecting a
// row moves the dataset there, and a move of the dataset (by program code, after a post or a
// delete) selects the row. Editing is in place; leaving a row posts its changes.
//
// Keys beyond the table view's own: Escape in a cell editor drops the typed text and, when the
// record has no other changes, cancels the edit; Escape outside an editor cancels the pending
// edit or insert. Ctrl+Delete deletes the current record (asking first with dgConfirmDelete),
// Insert inserts a record, Ctrl+Home and Ctrl+End go to the first and the last record.
//
// Scrolling. The rows are fetched lazily around the dataset's position, so the view's own
// scroll bar would span only the rows fetched so far. The grid shows its own scroll bar instead,
// which stands for the whole dataset: its range comes from the dataset's RecordCount, its
// position from the sequential number (RecNo) of the top row shown. Moving it to a place the
// fetched rows do not cover puts the dataset there (SetRecNo) and the rows re-anchor around it;
// nearby places are reached by fetching a few more rows; its two ends are the first and the last
// records (First, Last). A dataset that cannot count its records gets a scroll bar over the
// fetched rows.
//
// The numbers may be estimates (a table in the order of an index counts every index page as
// full): they grow along the order but with gaps, the first record's need not be 1, and
// RecordCount may exceed the last record's number. So the bar's ends are the places of the first
// and the last page of records once the rows have reached them, RecordCount's until then; they
// are kept until RecordCount changes or the dataset changes as a whole other than by the grid's
// own scrolling (a refresh, a range set or lifted). The range changes only while the thumb is not held, and a
// learned end only brings the thumb nearer to the end it is moving to: scrolling one way moves
// the thumb one way.
//
// Columns (SetFitColumns): the columns keep the widths they are given (or the user gives them)
// at the grid's width then, and share every later change of the grid's width in proportion to
// those widths, none narrower than its title.
//
// Errors of the dataset raised while the grid handles input are shown through the application's
// error display from the message loop; the grid's state then follows the dataset as it is.
#pragma once

#include <QScrollBar>
#include <QTableView>
#include <functional>
#include <vector>

#include "framework/db.h"
#include "gui/dbgridmodel.h"

namespace ledra {

enum TDBGridOption : uint8_t {
  dgEditing,              // cells are edited in place
  dgTitles,               // column titles
  dgIndicator,            // the row indicator (current row, edit and insert marks)
  dgColumnResize,         // columns can be resized
  dgColumnMove,           // columns can be moved
  dgColLines,             // lines between columns
  dgRowLines,             // lines between rows
  dgTabs,                 // Tab and Shift+Tab move between cells
  dgAlwaysShowSelection,  // the selection stays highlighted without the focus
  dgConfirmDelete,        // Ctrl+Delete asks before deleting
  dgCancelOnExit,         // leaving the grid cancels an insert with no changes
};
using TDBGridOptions = TEnumSet<TDBGridOption>;

// The options a new grid has.
inline constexpr TDBGridOptions kDefaultDBGridOptions{
    dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColumnMove, dgColLines,
    dgRowLines, dgTabs, dgAlwaysShowSelection, dgConfirmDelete, dgCancelOnExit};

// The question the grid asks before it deletes a record itself.
inline constexpr const char* SDeleteRecordQuestion = "Удалить запись?";

class TDBGrid : public QTableView {
  Q_OBJECT

 public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  TDataSource* DataSource() const { return FModel->DataSource(); }
  void SetDataSource(TDataSource* source);
  const std::vector<TDBGridColumn>& Columns() const { return FModel->Columns(); }
  void SetColumns(std::vector<TDBGridColumn> columns);
  TDBGridOptions Options() const { return FOptions; }
  void SetOptions(TDBGridOptions options);
  bool ReadOnly() const { return FModel->ReadOnly(); }
  void SetReadOnly(bool readOnly);
  TDBGridModel* GridModel() const { return FModel; }
  // The scroll bar that stands for the whole dataset (the view's own one is hidden).
  QScrollBar* RecordScrollBar() const { return FRecordBar; }
  // Whether the columns share changes of the grid's width (off for a new grid).
  bool FitColumns() const { return FFitColumns; }
  void SetFitColumns(bool fit);
  // Shows the rows from the record at sequential number recNo down, as dragging the record
  // scroll bar there does.
  void ScrollToRecNo(int recNo);

  // Asked before the grid deletes a record itself; true deletes. Unset: a question box.
  std::function<bool(const QString& question)> OnConfirmDelete;

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FollowDataSet(int row);
  void FocusChanged(QWidget* old, QWidget* now);
  void CommitEditor();
  void ApplyColumnWidths();
  void QueueFollow();
  void QueueFetchPrevious();
  void FetchPreviousKeepingView();
  int VisibleRows() const;
  int RecordCount() const;
  void UpdateRecordBar();
  // Learns the bar's ends from rows that reach the first or the last record.
  void LearnRecordBarEnds(int total, int page);
  void RecordBarAction(int action);
  // Shows the first page of records / the last one, the dataset going there when the rows do not
  // reach it.
  void ScrollToEnd(bool last);
  void RebaseColumns();
  void FitColumnWidths();
  bool ConfirmDelete();
  void DeleteRecord();
  // Runs an operation on the dataset; an error is shown from the message loop and the view is
  // put back on the dataset's current row.
  // Returns whether it succeeded.
  template <typename Fn>
  bool Try(Fn fn);

  TDBGridModel* FModel;
  TDBGridOptions FOptions;
  QMetaObject::Connection FFocusConnection;
  QStringList FAppliedTitles;
  bool FFollowing = false;
  // The record the selection was last brought to.
  std::string FFollowedKey;
  bool FMoving = false;
  bool FFollowQueued = false;
  bool FFetchPreviousQueued = false;
  QScrollBar* FRecordBar;
  bool FScrolling = false;
  // A scroll of the record bar's last action failed.
  bool FScrollFailed = false;
  // The RecordCount the ends below were learned under, and the places (RecNo - 1) of the top row
  // of the first and of the last page of records, -1 while not known.
  int FBarTotal = -1;
  int FFirstPlace = -1;
  int FLastPlace = -1;
  bool FFitColumns = false;
  bool FFitting = false;
  // The column widths and the grid's width the shares are taken from (0: not yet known).
  std::vector<int> FBaseWidths;
  int FBaseWidth = 0;
};

}  // namespace ledra
