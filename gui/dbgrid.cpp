#include "gui/dbgrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

#include "gui/application.h"

namespace ledra {

namespace {

// The cell editor: a line editor that takes no more characters than the cell's field holds.
class TDBGridDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    const QVariant maxLength = index.data(kMaxLengthRole);
    if (auto* line = qobject_cast<QLineEdit*>(editor); line != nullptr && maxLength.isValid())
      line->setMaxLength(maxLength.toInt());
    return editor;
  }
};

}  // namespace

TDBGrid::TDBGrid(QWidget* parent)
    : QTableView(parent), FModel(new TDBGridModel(this)), FRecordBar(new QScrollBar(Qt::Vertical, this)) {
  setModel(FModel);
  // The view's own scroll bar keeps scrolling the fetched rows, unseen; the record scroll bar
  // takes its place.
  // One step of the view's scroll bar is one row: the record scroll bar counts in rows too.
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  verticalScrollBar()->hide();
  addScrollBarWidget(FRecordBar, Qt::AlignTop);
  FRecordBar->setFocusPolicy(Qt::NoFocus);
  connect(FRecordBar, &QAbstractSlider::actionTriggered, this, &TDBGrid::RecordBarAction);
  connect(FRecordBar, &QAbstractSlider::sliderReleased, this, &TDBGrid::UpdateRecordBar);
  connect(verticalScrollBar(), &QAbstractSlider::valueChanged, this, &TDBGrid::UpdateRecordBar);
  connect(verticalScrollBar(), &QAbstractSlider::rangeChanged, this, &TDBGrid::UpdateRecordBar);
  connect(FModel, &QAbstractItemModel::rowsInserted, this, &TDBGrid::UpdateRecordBar);
  connect(FModel, &QAbstractItemModel::rowsRemoved, this, &TDBGrid::UpdateRecordBar);
  // Every notification of the dataset ends here: records others appended change the range.
  connect(FModel, &TDBGridModel::CurrentRowChanged, this, &TDBGrid::UpdateRecordBar);
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
    // A column the user resized: the shares start from here.
    if (!FFitting) RebaseColumns();
  });
  setItemDelegate(new TDBGridDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
  verticalHeader()->setFixedWidth(fontMetrics().horizontalAdvance(QChar(0x25B6)) + 12);
  horizontalHeader()->setHighlightSections(false);

  connect(FModel, &TDBGridModel::CurrentRowChanged, this, &TDBGrid::FollowDataSet);
  connect(FModel, &TDBGridModel::UpdateDataRequested, this, &TDBGrid::CommitEditor);
  connect(FModel, &QAbstractItemModel::modelReset, this, [this] {
    ApplyColumnWidths();
    QueueFetchPrevious();
    UpdateRecordBar();
  });
  // A change of the dataset the grid did not make itself (a refresh, a range set or lifted) may
  // have moved the first and the last record without changing RecordCount: the ends learned
  // go, and are learned again from the rows that reach them.
  connect(FModel, &TDBGridModel::DataSetChanged, this, [this] {
    if (FScrolling) return;
    FBarTotal = -1;
    UpdateRecordBar();
  });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (value == verticalScrollBar()->minimum()) QueueFetchPrevious();
  });
  FFocusConnection = connect(qApp, &QApplication::focusChanged, this, &TDBGrid::FocusChanged);
  SetOptions(kDefaultDBGridOptions);
}

TDBGrid::~TDBGrid() {
  // The model and the scroll bars outlive this part of the object: no calls back into it.
  disconnect(FFocusConnection);
  disconnect(FModel, nullptr, this, nullptr);
  disconnect(verticalScrollBar(), nullptr, this, nullptr);
  disconnect(FRecordBar, nullptr, this, nullptr);
  disconnect(horizontalHeader(), nullptr, this, nullptr);
  FModel->SetDataSource(nullptr);
}

void TDBGrid::SetDataSource(TDataSource* source) { FModel->SetDataSource(source); }

void TDBGrid::SetColumns(std::vector<TDBGridColumn> columns) {
  FModel->SetColumns(std::move(columns));
  FAppliedTitles.clear();
  ApplyColumnWidths();
}

void TDBGrid::SetReadOnly(bool readOnly) { FModel->SetReadOnly(readOnly); }

void TDBGrid::SetOptions(TDBGridOptions options) {
  FOptions = options;
  setEditTriggers(options.Contains(dgEditing) ? (QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                                 QAbstractItemView::AnyKeyPressed)
                                              : QAbstractItemView::NoEditTriggers);
  horizontalHeader()->setVisible(options.Contains(dgTitles));
  verticalHeader()->setVisible(options.Contains(dgIndicator));
  horizontalHeader()->setSectionResizeMode(options.Contains(dgColumnResize) ? QHeaderView::Interactive
                                                                            : QHeaderView::Fixed);
  horizontalHeader()->setSectionsMovable(options.Contains(dgColumnMove));
  // The view draws row and column lines together.
  setShowGrid(options.Contains(dgColLines) || options.Contains(dgRowLines));
  setTabKeyNavigation(options.Contains(dgTabs));
  QPalette p = QApplication::palette(this);
  if (options.Contains(dgAlwaysShowSelection)) {
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
  }
  setPalette(p);
}

void TDBGrid::ApplyColumnWidths() {
  QStringList titles;
  for (int c = 0; c < FModel->columnCount(); ++c) titles.push_back(FModel->headerData(c, Qt::Horizontal).toString());
  // Only a new set of columns gets its widths: re-anchoring the rows keeps what the user resized.
  if (titles == FAppliedTitles) return;
  FAppliedTitles = titles;
  const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
  for (int c = 0; c < FModel->columnCount(); ++c) {
    int width = FModel->ColumnWidth(c);
    if (width <= 0) {
      const TField* field = FModel->ColumnField(c);
      const int chars = std::clamp(field != nullptr ? field->DisplayWidth() : 10, 4, 40);
      width = std::max(digit * chars, fontMetrics().horizontalAdvance(titles[c])) + 8;
    }
    FFitting = true;
    horizontalHeader()->resizeSection(c, width);
    FFitting = false;
  }
  RebaseColumns();
}

void TDBGrid::SetFitColumns(bool fit) {
  FFitColumns = fit;
  RebaseColumns();
}

void TDBGrid::RebaseColumns() {
  FBaseWidths.clear();
  for (int c = 0; c < horizontalHeader()->count(); ++c) FBaseWidths.push_back(horizontalHeader()->sectionSize(c));
  // Before the grid is shown its width is not yet the one it will have: taken at the show.
  FBaseWidth = isVisible() ? width() : 0;
}

void TDBGrid::FitColumnWidths() {
  if (!FFitColumns || FFitting || !isVisible()) return;
  QHeaderView* header = horizontalHeader();
  if (FBaseWidth <= 0 || static_cast<int>(FBaseWidths.size()) != header->count()) {
    RebaseColumns();
    return;
  }
  int total = 0;
  for (const int w : FBaseWidths) total += w;
  if (total <= 0) return;
  const int change = width() - FBaseWidth;
  FFitting = true;
  int given = 0;
  for (int c = 0; c < header->count(); ++c) {
    const int base = FBaseWidths[static_cast<size_t>(c)];
    // The last column takes what rounding left over.
    const int share = c + 1 == header->count() ? change - given
                                                 : static_cast<int>(static_cast<long long>(change) * base / total);
    given += share;
    const QString title = FModel->headerData(c, Qt::Horizontal).toString();
    const int least = std::max(header->minimumSectionSize(), fontMetrics().horizontalAdvance(title) + 16);
    header->resizeSection(c, std::max(least, base + share));
  }
  FFitting = false;
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  FitColumnWidths();
  UpdateRecordBar();
}

void TDBGrid::showEvent(QShowEvent* event) {
  QTableView::showEvent(event);
  if (FBaseWidth <= 0) RebaseColumns();
  UpdateRecordBar();
}

// ---------------------------------------------------------------------------------------------
// The record scroll bar

int TDBGrid::VisibleRows() const {
  return std::max(1, viewport()->height() / std::max(1, verticalHeader()->defaultSectionSize()));
}

int TDBGrid::RecordCount() const {
  TDataSet* ds = FModel->ActiveDataSet();
  if (ds == nullptr) return -1;
  try {
    return ds->RecordCount();
  } catch (...) {
    return -1;  // the fetched rows stand in
  }
}

void TDBGrid::LearnRecordBarEnds(int total, int page) {
  if (total != FBarTotal) {
    FBarTotal = total;
    FFirstPlace = -1;
    FLastPlace = -1;
  }
  const int rows = FModel->rowCount();
  if (rows == 0) return;
  // The place of row `at`, counted from the nearest row that has one (a new record's row has
  // none); -1 when no row has one.
  auto placeOf = [this, rows](int at) {
    for (int d = 0; d < rows; ++d) {
      if (const int recNo = FModel->RowRecNo(at + d); recNo > 0) return std::max(0, recNo - 1 - d);
      if (const int recNo = FModel->RowRecNo(at - d); d > 0 && recNo > 0) return recNo - 1 + d;
    }
    return -1;
  };
  if (FModel->AtStart()) FFirstPlace = placeOf(0);
  if (FModel->AtEnd()) FLastPlace = placeOf(std::max(0, rows - page));
  // Ends learned before the records changed in a way RecordCount did not show: a row shown
  // beyond one of them proves it wrong.
  const int top = placeOf(std::max(0, verticalScrollBar()->value()));
  if (top >= 0 && !FModel->AtStart() && top < FFirstPlace) FFirstPlace = -1;
  if (top >= 0 && !FModel->AtEnd() && FLastPlace >= 0 && top > FLastPlace) FLastPlace = -1;
}

void TDBGrid::UpdateRecordBar() {
  if (FScrolling) return;
  const QScrollBar* inner = verticalScrollBar();
  const int total = RecordCount();
  if (total < 0) {
    FRecordBar->setRange(inner->minimum(), inner->maximum());
    FRecordBar->setPageStep(inner->pageStep());
    if (!FRecordBar->isSliderDown()) FRecordBar->setValue(inner->value());
    return;
  }
  // While the user drags, the thumb stays under the mouse, over the range it was dragged on.
  if (FRecordBar->isSliderDown()) return;
  const int page = VisibleRows();
  LearnRecordBarEnds(total, page);
  const int first = std::max(0, FFirstPlace);
  const int last = std::max(first, FLastPlace >= 0 ? FLastPlace : total - page);
  FRecordBar->setRange(first, last);
  FRecordBar->setPageStep(page);
  FRecordBar->setSingleStep(1);
  const int top = inner->value();
  const int rows = FModel->rowCount();
  int value = -1;
  if (top <= 0 && FModel->AtStart()) {
    value = first;
  } else if (top >= inner->maximum() && FModel->AtEnd()) {
    value = last;
  } else {
    // The top row's place, or a neighbour's counted on from there (a new record's row has none).
    for (int d = 0; d < rows && value < 0; ++d) {
      if (const int recNo = FModel->RowRecNo(top + d); recNo > 0)
        value = recNo - 1 - d;
      else if (const int before = FModel->RowRecNo(top - d); d > 0 && before > 0)
        value = before - 1 + d;
    }
  }
  FRecordBar->setValue(std::clamp(value < 0 ? top : value, first, last));
}

void TDBGrid::RecordBarAction(int) {
  // The slider's position is already the new one, its value not yet.
  const int position = FRecordBar->sliderPosition();
  FScrollFailed = false;
  if (RecordCount() >= 0 && position <= FRecordBar->minimum())
    ScrollToEnd(false);
  else if (RecordCount() >= 0 && position >= FRecordBar->maximum())
    ScrollToEnd(true);
  else
    ScrollToRecNo(position + 1);
  if (FScrollFailed) {
    // A move the dataset refused (a pending edit that cannot be posted) is not repeated: an arrow
    // or the track held down would ask again and again, and the error display may never let the
    // bar see the mouse button go up. Disabling the bar for a moment stops its repeat and drag.
    FRecordBar->setEnabled(false);
    FRecordBar->setEnabled(true);
    UpdateRecordBar();
  }
}

void TDBGrid::ScrollToEnd(bool last) {
  if (FScrolling || FModel->Busy()) return;
  TDataSet* ds = FModel->ActiveDataSet();
  if (ds == nullptr) return;
  QScrollBar* inner = verticalScrollBar();
  FScrolling = true;
  FScrollFailed |= !Try([&] {
    // Rows that do not reach the end: the dataset goes there and the rows re-anchor around it.
    if (last && !FModel->AtEnd())
      ds->Last();
    else if (!last && !FModel->AtStart())
      ds->First();
    updateGeometries();
    inner->setValue(last ? inner->maximum() : inner->minimum());
  });
  FScrolling = false;
  UpdateRecordBar();
}

void TDBGrid::ScrollToRecNo(int recNo) {
  if (FScrolling || FModel->Busy()) return;
  QScrollBar* inner = verticalScrollBar();
  const int total = RecordCount();
  if (total < 0) {
    inner->setValue(recNo - 1);
    return;
  }
  if (total == 0) return;
  recNo = std::clamp(recNo, 1, total);
  const int page = VisibleRows();
  FScrolling = true;
  FScrollFailed |= !Try([&] {
    int row = FModel->RowAtRecNo(recNo);
    if (row < 0 && FModel->rowCount() > 0) {
      // A little beyond the rows: fetch on rather than move the dataset.
      const int first = FModel->RowRecNo(0);
      const int last = FModel->RowRecNo(FModel->rowCount() - 1);
      if (first > 0 && recNo < first && first - recNo <= FModel->FetchChunk()) {
        FetchPreviousKeepingView();
      } else if (last > 0 && recNo > last && recNo - last <= FModel->FetchChunk() &&
                 FModel->canFetchMore(QModelIndex())) {
        FModel->fetchMore(QModelIndex());
      }
      row = FModel->RowAtRecNo(recNo);
    }
    if (row < 0) {
      // Far away: the dataset goes there and the rows re-anchor around it.
      FModel->MoveToRecNo(recNo);
      row = FModel->CurrentRow();
    }
    if (row < 0) return;
    // Rows enough below to fill the page, unless the end comes first.
    while (FModel->rowCount() - row < page && FModel->canFetchMore(QModelIndex())) {
      const int before = FModel->rowCount();
      FModel->fetchMore(QModelIndex());
      if (FModel->rowCount() == before) break;
    }
    updateGeometries();
    inner->setValue(row);
  });
  FScrolling = false;
  UpdateRecordBar();
}

template <typename Fn>
bool TDBGrid::Try(Fn fn) {
  try {
    fn();
    return true;
  } catch (...) {
    ShowExceptionLater(std::current_exception());
    QueueFollow();
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Current row <-> dataset position

void TDBGrid::FollowDataSet(int row) {
  if (FMoving) {
    // The view is in the middle of its own current change: catch up afterwards.
    QueueFollow();
    return;
  }
  if (row < 0 || row >= FModel->rowCount() || FModel->columnCount() == 0) return;
  const QModelIndex current = currentIndex();
  // The same row may hold another record now (rows above it went): that one is brought into view.
  const bool sameRecord = FModel->CurrentKey() == FFollowedKey;
  FFollowedKey = FModel->CurrentKey();
  if (current.isValid() && current.row() == row) {
    if (!sameRecord) scrollTo(current);
    return;
  }
  int column = current.isValid() ? current.column() : horizontalHeader()->logicalIndex(0);
  if (column < 0) column = 0;
  FFollowing = true;
  selectionModel()->setCurrentIndex(FModel->index(row, column), QItemSelectionModel::ClearAndSelect);
  FFollowing = false;
  scrollTo(currentIndex());
}

void TDBGrid::QueueFollow() {
  if (FFollowQueued) return;
  FFollowQueued = true;
  QTimer::singleShot(0, this, [this] {
    FFollowQueued = false;
    FollowDataSet(FModel->CurrentRow());
  });
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (FFollowing || FMoving || !current.isValid() || FModel->Busy()) return;
  if (current.row() == FModel->CurrentRow()) return;
  FMoving = true;
  Try([&] { FModel->MoveTo(current.row()); });
  FMoving = false;
  if (FModel->CurrentRow() != currentIndex().row()) QueueFollow();
}

// ---------------------------------------------------------------------------------------------
// Editing

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  const bool opens = index.isValid() && FOptions.Contains(dgEditing) && state() != QAbstractItemView::EditingState &&
                     (FModel->flags(index) & Qt::ItemIsEditable) && trigger != QAbstractItemView::SelectedClicked &&
                     (trigger == QAbstractItemView::AllEditTriggers || (editTriggers() & trigger));
  if (!opens) return QTableView::edit(index, trigger, event);
  // The dataset goes into an edit state before the editor shows the field's text.
  int row = -1;
  FMoving = true;
  Try([&] { row = FModel->BeginEdit(index.row()); });
  FMoving = false;
  if (row < 0) return false;
  const QModelIndex target = FModel->index(row, index.column());
  if (target != currentIndex()) {
    FFollowing = true;
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    FFollowing = false;
  }
  return QTableView::edit(target, trigger, event);
}

void TDBGrid::CommitEditor() {
  if (state() != QAbstractItemView::EditingState) return;
  if (QWidget* editor = indexWidget(currentIndex())) commitData(editor);
}

void TDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  QTableView::closeEditor(editor, hint);
  // Escape: the typed text is gone; a record with no other change leaves its edit state.
  if (hint == QAbstractItemDelegate::RevertModelCache) Try([this] {
      if (!FModel->Modified()) FModel->CancelEdit();
    });
}

void TDBGrid::FocusChanged(QWidget* old, QWidget* now) {
  if (!FOptions.Contains(dgCancelOnExit) || now == nullptr || old == nullptr) return;
  const bool wasInside = old == this || isAncestorOf(old);
  const bool isInside = now == this || isAncestorOf(now);
  if (!wasInside || isInside) return;
  TDataSet* ds = FModel->ActiveDataSet();
  if (ds != nullptr && ds->State() == dsInsert && !ds->Modified()) Try([ds] { ds->Cancel(); });
}

// ---------------------------------------------------------------------------------------------
// Keys

bool TDBGrid::ConfirmDelete() {
  const QString question = QString::fromUtf8(SDeleteRecordQuestion);
  if (OnConfirmDelete) return OnConfirmDelete(question);
  // The box's own buttons would speak the toolkit's English.
  QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(), question, QMessageBox::NoButton,
                  this);
  const QAbstractButton* yes = box.addButton(QStringLiteral("Удалить"), QMessageBox::AcceptRole);
  QPushButton* no = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

void TDBGrid::DeleteRecord() {
  TDataSet* ds = FModel->ActiveDataSet();
  if (ds == nullptr || ReadOnly() || !ds->CanModify() || ds->IsEmpty()) return;
  if (FOptions.Contains(dgConfirmDelete) && !ConfirmDelete()) return;
  // The question box ran the message loop: look at the dataset again.
  ds = FModel->ActiveDataSet();
  if (ds != nullptr) Try([ds] { ds->Delete(); });
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  TDataSet* ds = FModel->ActiveDataSet();
  if (event->key() == Qt::Key_Delete && mods == Qt::ControlModifier) {
    DeleteRecord();
    event->accept();
    return;
  }
  if (ds != nullptr && event->key() == Qt::Key_Insert && mods == Qt::NoModifier && FOptions.Contains(dgEditing) &&
      !ReadOnly() && ds->CanModify()) {
    Try([ds] { ds->Insert(); });
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier && FModel->Editing()) {
    Try([this] { FModel->CancelEdit(); });
    event->accept();
    return;
  }
  if (ds != nullptr && mods == Qt::ControlModifier && (event->key() == Qt::Key_Home || event->key() == Qt::Key_End)) {
    // The first and the last record, however far: the rows re-anchor there.
    // The grid's own move: the record set is the same, and the ends learned hold.
    const bool first = event->key() == Qt::Key_Home;
    FScrolling = true;
    Try([ds, first] {
      if (first)
        ds->First();
      else
        ds->Last();
    });
    FScrolling = false;
    UpdateRecordBar();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Rows above the first one fetched

void TDBGrid::QueueFetchPrevious() {
  if (FFetchPreviousQueued) return;
  FFetchPreviousQueued = true;
  QTimer::singleShot(0, this, [this] {
    FFetchPreviousQueued = false;
    if (verticalScrollBar()->value() == verticalScrollBar()->minimum()) FetchPreviousKeepingView();
  });
}

void TDBGrid::FetchPreviousKeepingView() {
  if (!FModel->CanFetchPrevious() || FModel->Busy()) return;
  const int top = verticalScrollBar()->value();
  const int added = FModel->FetchPrevious();
  if (added <= 0) return;
  // The rows that were shown stay where they were on the screen.
  updateGeometries();
  verticalScrollBar()->setValue(top + added);
}

void TDBGrid::wheelEvent(QWheelEvent* event) {
  if (event->angleDelta().y() > 0 && verticalScrollBar()->value() == verticalScrollBar()->minimum())
    QueueFetchPrevious();
  QTableView::wheelEvent(event);
}

QModelIndex TDBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const int row = currentIndex().row();
  const int page = std::max(1, viewport()->height() / std::max(1, verticalHeader()->defaultSectionSize()));
  if ((action == QAbstractItemView::MoveUp && row <= 0) || (action == QAbstractItemView::MovePageUp && row < page))
    FetchPreviousKeepingView();
  return QTableView::moveCursor(action, modifiers);
}

}  // namespace ledra
