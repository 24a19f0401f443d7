// TDBGrid on screen (offscreen platform): the selection and the dataset's position follow each
// other, typing edits in place, leaving the row posts, Escape cancels, Ctrl+Delete asks first;
// the application's error display; the font draws Cyrillic.
#include <QAbstractItemModelTester>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include "framework/errors.h"
#include "gui/application.h"
#include "gui/dbgrid.h"
#include "tests/gui/guitest.h"
#include "tests/gui/memtable.h"

using namespace ledra;
using ledra::testing::TErrorRecorder;
using ledra::testing::TMemTable;
using ledra::testing::TypeIntoCell;
using ledra::testing::TypeText;

namespace {

// A grid on a table, shown and focused.
struct TGridFixture {
  explicit TGridFixture(int records) : Table(records), Source(&Table) {
    Grid.resize(600, 300);
    Grid.SetColumns({{QStringLiteral("ФИО"), 300, "NAME"}, {QStringLiteral("Телефон"), 200, "TEL"}});
    Grid.SetDataSource(&Source);
    Table.Open();
    Grid.show();
    Grid.activateWindow();
    Grid.setFocus();
  }
  QString Cell(int row, int column = 0) const {
    return Grid.model()->data(Grid.model()->index(row, column)).toString();
  }

  TMemTable Table;
  TDataSource Source;
  TDBGrid Grid;
};

// A table numbered the way an index numbers its records: as if they stood in pages of kPage
// entries filled with only kFill each, so the numbers grow with gaps and RecordCount (every page
// counted full) exceeds the last record's number. Shift moves every number up, as a range that
// starts inside the index does.
class TEstimatedTable : public TMemTable {
 public:
  static constexpr int kPage = 23;
  static constexpr int kFill = 17;
  using TMemTable::TMemTable;

  int Shift = 0;
  // The number of the record at 0-based position i.
  int NumberAt(int i) const { return Shift + (i / kFill) * kPage + i % kFill + 1; }
  // The position of the first record numbered recNo or later (the last one beyond the end).
  int PositionOf(int recNo) const {
    const int n = std::max(0, recNo - 1 - Shift);
    const int i = n % kPage < kFill ? (n / kPage) * kFill + n % kPage : (n / kPage + 1) * kFill;
    return std::clamp(i, 0, Count() - 1);
  }

 protected:
  int GetRecordCount() const override { return Shift + (Count() + kFill - 1) / kFill * kPage; }
  int GetRecNo() const override {
    const auto it = std::lower_bound(Ids().begin(), Ids().end(), ActiveId());
    return it != Ids().end() && *it == ActiveId() ? NumberAt(static_cast<int>(it - Ids().begin())) : 0;
  }
  void SetRecNo(int value) override {
    CheckBrowseMode();
    if (Count() == 0 || value == RecNo()) return;
    DoBeforeScroll();
    const int32_t id = Ids()[static_cast<size_t>(PositionOf(value))];
    InternalGotoBookmark(&id);
    CursorPosChanged();
    Resync(TResyncMode{});
    DoAfterScroll();
  }
};

// An object whose event handler lets an error escape.
class TThrowingObject : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw EDatabaseError("Thrown from an event handler");
    return QObject::event(e);
  }
};

}  // namespace

class TDBGridTest : public QObject {
  Q_OBJECT

 private slots:
  void SelectionAndPositionFollowEachOther();
  void TypingEditsAndLeavingTheRowPosts();
  void ClickingAnotherRowWhileEditingPosts();
  void InsertKeyAddsARecordPostedOnLeavingTheRow();
  void ScrollingUpFromTheEndFetchesEarlierRows();
  void ScrollBarStandsForTheWholeTable();
  void ScrollBarFollowsEstimatedNumbers();
  void EscapeCancels();
  void CellEditorTakesNoMoreThanTheFieldHolds();
  void CtrlDeleteAsksBeforeDeleting();
  void OptionsShapeTheView();
  void GridErrorsReachTheErrorDisplay();
  void EditOfARecordDeletedMeanwhileIsRefusedAndTheGridStaysOnALiveRow();
  void FailedPostKeepsTheEditedRowSelected();
  void RefusedPostStopsTheHeldRecordBar();
  void ErrorsFromSlotsAndHandlersAreShownAndTheLoopGoesOn();
  void FontHasCyrillicGlyphs();
  // Last: the translation stays installed for the rest of the program.
  void ToolkitTextsSpeakRussian();
};

void TDBGridTest::SelectionAndPositionFollowEachOther() {
  TGridFixture f(20);
  QVERIFY(QTest::qWaitForWindowExposed(&f.Grid));
  QCOMPARE(f.Grid.currentIndex().row(), 0);
  QCOMPARE(f.Grid.horizontalHeader()->sectionSize(0), 300);

  f.Grid.setCurrentIndex(f.Grid.model()->index(6, 1));
  QCOMPARE(f.Table.ActiveId(), 7);
  QTest::keyClick(&f.Grid, Qt::Key_Down);
  QCOMPARE(f.Table.ActiveId(), 8);
  QCOMPARE(f.Grid.currentIndex().column(), 1);

  f.Table.MoveBy(-5);
  QCOMPARE(f.Grid.currentIndex().row(), 2);
  QCOMPARE(f.Grid.currentIndex().column(), 1);
  f.Table.Last();
  QTRY_COMPARE(f.Grid.currentIndex().row(), f.Grid.model()->rowCount() - 1);
  QCOMPARE(f.Cell(f.Grid.currentIndex().row()), QStringLiteral("Name 20"));

  // Ctrl+Home goes to the first record.
  QTest::keyClick(&f.Grid, Qt::Key_Home, Qt::ControlModifier);
  QCOMPARE(f.Table.ActiveId(), 1);
  QTRY_COMPARE(f.Grid.currentIndex().row(), 0);
}

void TDBGridTest::TypingEditsAndLeavingTheRowPosts() {
  TGridFixture f(5);
  QVERIFY(QTest::qWaitForWindowActive(&f.Grid));
  f.Grid.setCurrentIndex(f.Grid.model()->index(1, 0));

  // The first key opens the editor (its text replacing the cell's) and puts the dataset into dsEdit.
  TypeText(&f.Grid, QStringLiteral("Д"));
  QCOMPARE(f.Table.State(), dsEdit);
  QCOMPARE(f.Table.ActiveId(), 2);
  QWidget* editor = QApplication::focusWidget();
  QVERIFY(editor != nullptr && editor != &f.Grid);
  TypeText(editor, QStringLiteral("ёмин"));
  QTest::keyClick(editor, Qt::Key_Tab);  // commits and moves to the next cell of the row
  QTRY_COMPARE(f.Cell(1), QStringLiteral("Дёмин"));
  QCOMPARE(f.Table.State(), dsEdit);
  QCOMPARE(f.Table.Name(2), std::string("Name 2"));

  // Leaving the row posts.
  QTRY_VERIFY(QApplication::focusWidget() != nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);  // close the Tab-opened editor
  QTest::keyClick(&f.Grid, Qt::Key_Down);
  QTRY_COMPARE(f.Table.State(), dsBrowse);
  QCOMPARE(f.Table.Name(2), std::string("Дёмин"));
  QCOMPARE(f.Table.ActiveId(), 3);
}

void TDBGridTest::ClickingAnotherRowWhileEditingPosts() {
  TGridFixture f(5);
  QVERIFY(QTest::qWaitForWindowActive(&f.Grid));
  f.Grid.setCurrentIndex(f.Grid.model()->index(1, 1));
  TypeIntoCell(&f.Grid, QStringLiteral("22"));
  QCOMPARE(f.Table.State(), dsEdit);
  const QRect cell = f.Grid.visualRect(f.Grid.model()->index(3, 0));
  QTest::mouseClick(f.Grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  QTRY_COMPARE(f.Table.State(), dsBrowse);
  QCOMPARE(f.Table.Tel(2), std::string("22"));
  QCOMPARE(f.Table.ActiveId(), 4);
  QCOMPARE(f.Grid.currentIndex().row(), 3);
  QCOMPARE(f.Cell(1, 1), QStringLiteral("22"));
}

void TDBGridTest::InsertKeyAddsARecordPostedOnLeavingTheRow() {
  TGridFixture f(5);
  QVERIFY(QTest::qWaitForWindowActive(&f.Grid));
  f.Grid.setCurrentIndex(f.Grid.model()->index(2, 0));
  QTest::keyClick(&f.Grid, Qt::Key_Insert);
  QCOMPARE(f.Table.State(), dsInsert);
  QCOMPARE(f.Grid.model()->rowCount(), 6);
  QTRY_COMPARE(f.Grid.currentIndex().row(), 2);
  QCOMPARE(f.Grid.model()->headerData(2, Qt::Vertical).toString(), QStringLiteral("*"));

  TypeIntoCell(&f.Grid, QStringLiteral("Яковлев"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QTRY_COMPARE(f.Cell(2), QStringLiteral("Яковлев"));
  QTest::keyClick(&f.Grid, Qt::Key_Down);
  // Posted: the new record is the table's last one, and the grid went with it.
  QTRY_COMPARE(f.Table.State(), dsBrowse);
  QCOMPARE(f.Table.Count(), 6);
  QCOMPARE(f.Table.Name(f.Table.Ids().back()), std::string("Яковлев"));
  QCOMPARE(f.Grid.model()->rowCount(), 6);
  QCOMPARE(f.Cell(5), QStringLiteral("Яковлев"));
  QCOMPARE(f.Cell(2), QStringLiteral("Name 3"));
}

void TDBGridTest::ScrollingUpFromTheEndFetchesEarlierRows() {
  TGridFixture f(5000);
  f.Grid.GridModel()->SetFetchChunk(50);
  QVERIFY(QTest::qWaitForWindowActive(&f.Grid));
  QTest::keyClick(&f.Grid, Qt::Key_End, Qt::ControlModifier);
  QCOMPARE(f.Table.ActiveId(), 5000);
  const int rowsAtEnd = f.Grid.model()->rowCount();
  QVERIFY(rowsAtEnd < 200);
  QTRY_COMPARE(f.Cell(f.Grid.currentIndex().row()), QStringLiteral("Name 5000"));

  // Going up past the first row shown brings earlier records in; the selection stays on the
  // dataset's record.
  for (int i = 0; i < 10; ++i) QTest::keyClick(&f.Grid, Qt::Key_PageUp);
  QTRY_VERIFY(f.Grid.model()->rowCount() > rowsAtEnd);
  QCOMPARE(f.Cell(f.Grid.currentIndex().row()), QString::fromStdString(f.Table.Name(f.Table.ActiveId())));
  QVERIFY(f.Table.ActiveId() < 5000 - rowsAtEnd);
  QCOMPARE(f.Cell(f.Grid.model()->rowCount() - 1), QStringLiteral("Name 5000"));
}

void TDBGridTest::ScrollBarStandsForTheWholeTable() {
  TGridFixture f(200000);
  QVERIFY(QTest::qWaitForWindowActive(&f.Grid));
  QAbstractItemModelTester tester(f.Grid.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
  QScrollBar* bar = f.Grid.RecordScrollBar();
  QVERIFY(bar->isVisible());
  QVERIFY(!f.Grid.verticalScrollBar()->isVisible());
  const int page = bar->pageStep();
  QVERIFY(page >= 5);
  QCOMPARE(bar->minimum(), 0);
  QCOMPARE(bar->maximum(), 200000 - page);
  QCOMPARE(bar->value(), 0);

  auto top = [&] { return f.Cell(f.Grid.rowAt(0)); };
  // The last row shown whole.
  auto bottom = [&] { return f.Cell(f.Grid.rowAt(page * f.Grid.verticalHeader()->defaultSectionSize() - 1)); };
  auto drag = [&](int position) {
    bar->setSliderDown(true);
    bar->setSliderPosition(position);
    bar->setSliderDown(false);
  };
  // The thumb dragged anywhere shows the rows there at once, read from around them only.
  const int positions[] = {100000, 150, 0, 199000, bar->maximum(), 77777};
  for (const int position : positions) {
    f.Table.Reads = 0;
    drag(position);
    QCOMPARE(top(), QStringLiteral("Name %1").arg(position + 1));
    QCOMPARE(bottom(), QStringLiteral("Name %1").arg(position + page));
    QCOMPARE(bar->value(), position);
    QVERIFY2(f.Table.Reads < 2000, qPrintable(QString::number(f.Table.Reads)));
    QVERIFY(f.Grid.model()->rowCount() < 2000);
  }

  // Nearby moves scroll the rows without moving the dataset off its record.
  const int32_t current = f.Table.ActiveId();
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  QCOMPARE(top(), QStringLiteral("Name 77779"));
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  QCOMPARE(top(), QStringLiteral("Name %1").arg(77779 - page));
  QCOMPARE(f.Table.ActiveId(), current);
  // So do the rows scrolled by other means (the wheel, the keys): the thumb follows.
  f.Grid.verticalScrollBar()->setValue(f.Grid.verticalScrollBar()->value() + 3);
  QCOMPARE(bar->value(), 77778 - page + 3);

  // Ctrl+End and Ctrl+Home go to the real ends.
  QTest::keyClick(&f.Grid, Qt::Key_End, Qt::ControlModifier);
  QCOMPARE(f.Table.ActiveId(), 200000);
  QTRY_COMPARE(bottom(), QStringLiteral("Name 200000"));
  QCOMPARE(bar->value(), bar->maximum());
  QTest::keyClick(&f.Grid, Qt::Key_Home, Qt::ControlModifier);
  QTRY_COMPARE(top(), QStringLiteral("Name 1"));
  QCOMPARE(bar->value(), 0);

  // Records added elsewhere widen the range once the dataset sees them.
  f.Table.Add("Новый", "1");
  f.Table.Refresh();
  QCOMPARE(bar->maximum(), 200001 - page);
  QVERIFY(f.Table.Reads < 20000);
}

void TDBGridTest::ScrollBarFollowsEstimatedNumbers() {
  constexpr int kRecords = 3000;
  TEstimatedTable table(kRecords);
  TDataSource source(&table);
  TDBGrid grid;
  grid.resize(600, 300);
  grid.SetColumns({{QStringLiteral("ФИО"), 300, "NAME"}, {QStringLiteral("Телефон"), 200, "TEL"}});
  grid.SetDataSource(&source);
  table.Open();
  grid.show();
  grid.activateWindow();
  grid.setFocus();
  QVERIFY(QTest::qWaitForWindowActive(&grid));
  QScrollBar* bar = grid.RecordScrollBar();
  const int page = bar->pageStep();
  const int estimate = table.RecordCount();
  QVERIFY(table.NumberAt(kRecords - 1) < estimate - page);
  QCOMPARE(bar->minimum(), 0);
  QCOMPARE(bar->maximum(), estimate - page);
  QCOMPARE(bar->value(), 0);

  auto cell = [&](int row) { return grid.model()->data(grid.model()->index(row, 0)).toString(); };
  auto top = [&] { return cell(grid.rowAt(0)); };
  auto bottom = [&] { return cell(grid.rowAt(page * grid.verticalHeader()->defaultSectionSize() - 1)); };
  auto name = [](int position) { return QStringLiteral("Name %1").arg(position + 1); };
  auto drag = [&](int position) {
    bar->setSliderDown(true);
    bar->setSliderPosition(position);
    bar->setSliderDown(false);
  };

  // Anywhere inside: the first record numbered there or later, the thumb on its number.
  for (const int position : {estimate / 2, 1000, 4001, 57}) {
    drag(position);
    const int shown = table.PositionOf(position + 1);
    QCOMPARE(top(), name(shown));
    QCOMPARE(bar->value(), table.NumberAt(shown) - 1);
    QVERIFY(bar->value() >= position && bar->value() < position + TEstimatedTable::kPage);
  }
  // The middle of the bar is the middle of the records, whatever the gaps.
  drag((bar->minimum() + bar->maximum()) / 2);
  QVERIFY2(std::abs(table.PositionOf(bar->value() + 1) - kRecords / 2) < kRecords / 20, qPrintable(top()));

  // The bottom end shows the last records; the bar's end is now where their page stands.
  drag(bar->maximum());
  QCOMPARE(bottom(), name(kRecords - 1));
  QCOMPARE(top(), name(kRecords - page));
  QCOMPARE(bar->maximum(), table.NumberAt(kRecords - page) - 1);
  QCOMPARE(bar->value(), bar->maximum());
  // And the top end the first ones.
  drag(bar->minimum());
  QCOMPARE(top(), name(0));
  QCOMPARE(bar->value(), 0);

  // Paging through every record, down and back up: the thumb moves one way each time and ends
  // at the ends, both in value and in its place along the bar.
  auto fraction = [&] { return double(bar->value() - bar->minimum()) / std::max(1, bar->maximum() - bar->minimum()); };
  for (const bool down : {true, false}) {
    int value = bar->value();
    double along = fraction();
    const QString end = name(down ? kRecords - 1 : 0);
    for (int step = 0; step < 2 * kRecords / page && table.FieldByName("NAME").AsString() != end.toStdString(); ++step) {
      QTest::keyClick(&grid, down ? Qt::Key_PageDown : Qt::Key_PageUp);
      QVERIFY(bar->value() >= bar->minimum() && bar->value() <= bar->maximum());
      QVERIFY2(down ? bar->value() >= value : bar->value() <= value, qPrintable(QString::number(step)));
      QVERIFY2(down ? fraction() >= along : fraction() <= along, qPrintable(QString::number(step)));
      value = bar->value();
      along = fraction();
    }
    QCOMPARE(bar->value(), down ? bar->maximum() : bar->minimum());
    QCOMPARE(down ? bottom() : top(), name(down ? kRecords - 1 : 0));
  }

  // Records that start further on (a range inside an index): the bar starts at the first one.
  table.Close();
  table.Shift = 5000;
  table.Open();
  QCOMPARE(top(), name(0));
  QCOMPARE(bar->minimum(), 5000);
  QCOMPARE(bar->value(), 5000);
  QCOMPARE(bar->maximum(), table.RecordCount() - page);
  drag(bar->minimum() + 100);
  QCOMPARE(top(), name(table.PositionOf(5101)));
  QCOMPARE(grid.model()->rowCount() < 1000, true);
}

void TDBGridTest::EscapeCancels() {
  TGridFixture f(5);
  QVERIFY(QTest::qWaitForWindowActive(&f.Grid));
  f.Grid.setCurrentIndex(f.Grid.model()->index(2, 1));

  // Escape in the editor of an otherwise unchanged record ends the edit.
  TypeText(&f.Grid, QStringLiteral("9"));
  QCOMPARE(f.Table.State(), dsEdit);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QTRY_COMPARE(f.Table.State(), dsBrowse);
  QCOMPARE(f.Cell(2, 1), QStringLiteral("3"));

  // With a committed change, the first Escape drops the typed text, the second the change.
  TypeText(&f.Grid, QStringLiteral("7"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QTRY_COMPARE(f.Cell(2, 1), QStringLiteral("7"));
  QVERIFY(f.Grid.GridModel()->Modified());
  QTest::keyClick(&f.Grid, Qt::Key_Escape);
  QTRY_COMPARE(f.Table.State(), dsBrowse);
  QCOMPARE(f.Cell(2, 1), QStringLiteral("3"));
  QCOMPARE(f.Table.Tel(3), std::string("3"));
}

void TDBGridTest::CellEditorTakesNoMoreThanTheFieldHolds() {
  TGridFixture f(2);
  QVERIFY(QTest::qWaitForWindowActive(&f.Grid));
  // One byte a character in this table, as in a single-byte code page.
  const QString typed = QString(QStringLiteral("Smith-Johnson, ")).repeated(4);  // 60 characters
  for (const int column : {0, 1}) {
    const int size = column == 0 ? TMemTable::kNameSize : TMemTable::kTelSize;
    f.Grid.setCurrentIndex(f.Grid.model()->index(0, column));
    TypeIntoCell(&f.Grid, typed);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor != nullptr);
    QCOMPARE(editor->text(), typed.left(size));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(f.Cell(0, column), typed.left(size));
  }
  QTest::keyClick(&f.Grid, Qt::Key_Down);
  QTRY_COMPARE(f.Table.State(), dsBrowse);
  QCOMPARE(QString::fromStdString(f.Table.Name(1)), typed.left(TMemTable::kNameSize));
}

void TDBGridTest::CtrlDeleteAsksBeforeDeleting() {
  TGridFixture f(5);
  QVERIFY(QTest::qWaitForWindowActive(&f.Grid));
  f.Grid.setCurrentIndex(f.Grid.model()->index(3, 0));
  QStringList asked;
  bool answer = false;
  f.Grid.OnConfirmDelete = [&](const QString& question) {
    asked << question;
    return answer;
  };

  QTest::keyClick(&f.Grid, Qt::Key_Delete, Qt::ControlModifier);
  QCOMPARE(asked, QStringList{QStringLiteral("Удалить запись?")});
  QCOMPARE(f.Table.Count(), 5);

  answer = true;
  QTest::keyClick(&f.Grid, Qt::Key_Delete, Qt::ControlModifier);
  QCOMPARE(asked.size(), 2);
  QCOMPARE(f.Table.Count(), 4);
  QCOMPARE(f.Grid.model()->rowCount(), 4);
  QCOMPARE(f.Cell(3), QStringLiteral("Name 5"));
  QTRY_COMPARE(f.Grid.currentIndex().row(), 3);

  // Without dgConfirmDelete the grid deletes at once; read-only, it does nothing.
  TDBGridOptions options = f.Grid.Options();
  f.Grid.SetOptions(options.Exclude(dgConfirmDelete));
  QTest::keyClick(&f.Grid, Qt::Key_Delete, Qt::ControlModifier);
  QCOMPARE(asked.size(), 2);
  QCOMPARE(f.Table.Count(), 3);
  f.Grid.SetReadOnly(true);
  QTest::keyClick(&f.Grid, Qt::Key_Delete, Qt::ControlModifier);
  QCOMPARE(f.Table.Count(), 3);
}

void TDBGridTest::OptionsShapeTheView() {
  TGridFixture f(3);
  QVERIFY(f.Grid.horizontalHeader()->isVisible());
  QVERIFY(f.Grid.verticalHeader()->isVisible());
  QVERIFY(f.Grid.horizontalHeader()->sectionsMovable());
  QCOMPARE(f.Grid.horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
  QVERIFY(f.Grid.tabKeyNavigation());
  QVERIFY(f.Grid.editTriggers() & QAbstractItemView::AnyKeyPressed);
  const QPalette p = f.Grid.palette();
  QCOMPARE(p.color(QPalette::Inactive, QPalette::Highlight), p.color(QPalette::Active, QPalette::Highlight));
  QCOMPARE(f.Grid.model()->headerData(0, Qt::Vertical).toString(), QString(QChar(0x25B6)));

  f.Grid.SetOptions(TDBGridOptions{dgTitles});
  QVERIFY(!f.Grid.verticalHeader()->isVisible());
  QVERIFY(!f.Grid.horizontalHeader()->sectionsMovable());
  QCOMPARE(f.Grid.horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
  QVERIFY(!f.Grid.tabKeyNavigation());
  QCOMPARE(f.Grid.editTriggers(), QAbstractItemView::NoEditTriggers);
}

void TDBGridTest::GridErrorsReachTheErrorDisplay() {
  TErrorRecorder errors;
  TGridFixture f(3);
  QVERIFY(QTest::qWaitForWindowActive(&f.Grid));
  f.Table.BeforeInsert = [](TDataSet&) { throw EDatabaseError("No new records today"); };
  QTest::keyClick(&f.Grid, Qt::Key_Insert);
  QTRY_COMPARE(errors.Messages, QStringList{QStringLiteral("No new records today")});
  QCOMPARE(f.Table.State(), dsBrowse);
  // The grid still works.
  QTest::keyClick(&f.Grid, Qt::Key_Down);
  QCOMPARE(f.Table.ActiveId(), 2);
}

void TDBGridTest::EditOfARecordDeletedMeanwhileIsRefusedAndTheGridStaysOnALiveRow() {
  TErrorRecorder errors;
  TGridFixture f(5);
  QVERIFY(QTest::qWaitForWindowActive(&f.Grid));
  f.Grid.setCurrentIndex(f.Grid.model()->index(2, 0));
  f.Table.Erase(3);  // another user deletes the record the grid still shows

  // The first key asks for an edit: refused, shown, and the gone row makes way for its neighbour.
  TypeText(&f.Grid, QStringLiteral("Ж"));
  QTRY_COMPARE(errors.Messages, QStringList{QString::fromUtf8(TMemTable::kDeletedMessage)});
  QCOMPARE(f.Table.State(), dsBrowse);
  QCOMPARE(QApplication::focusWidget(), &f.Grid);  // no editor
  QCOMPARE(f.Grid.model()->rowCount(), 4);
  QCOMPARE(f.Table.ActiveId(), 4);
  QTRY_COMPARE(f.Grid.currentIndex().row(), f.Grid.GridModel()->CurrentRow());
  QCOMPARE(f.Cell(f.Grid.currentIndex().row()), QStringLiteral("Name 4"));

  // Typing again edits the record now selected; the deleted one stays deleted.
  TypeIntoCell(&f.Grid, QStringLiteral("Жуков"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QTest::keyClick(&f.Grid, Qt::Key_Up);
  QTRY_COMPARE(f.Table.State(), dsBrowse);
  QCOMPARE(f.Table.Name(4), std::string("Жуков"));
  QCOMPARE(f.Table.Ids(), (std::vector<int32_t>{1, 2, 4, 5}));
  QCOMPARE(errors.Messages.size(), 1);
}

void TDBGridTest::FailedPostKeepsTheEditedRowSelected() {
  TErrorRecorder errors;
  TGridFixture f(5);
  QVERIFY(QTest::qWaitForWindowActive(&f.Grid));
  f.Grid.setCurrentIndex(f.Grid.model()->index(1, 1));
  bool refuse = true;
  f.Table.BeforePost = [&](TDataSet&) {
    if (refuse) throw EDatabaseError("Key violation.");
  };
  TypeIntoCell(&f.Grid, QStringLiteral("22"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QTest::keyClick(&f.Grid, Qt::Key_Down);  // leaving the row posts: refused
  QTRY_COMPARE(errors.Messages, QStringList{QStringLiteral("Key violation.")});
  QCOMPARE(f.Table.State(), dsEdit);
  QCOMPARE(f.Table.ActiveId(), 2);
  QTRY_COMPARE(f.Grid.currentIndex().row(), 1);
  QCOMPARE(f.Cell(1, 1), QStringLiteral("22"));

  refuse = false;
  QTest::keyClick(&f.Grid, Qt::Key_Down);
  QTRY_COMPARE(f.Table.State(), dsBrowse);
  QCOMPARE(f.Table.Tel(2), std::string("22"));
  QCOMPARE(f.Table.ActiveId(), 3);
}

void TDBGridTest::RefusedPostStopsTheHeldRecordBar() {
  // The record bar's track held down below the thumb pages on and on; a page that needs a pending
  // edit posted, and the post refused, is asked for once: the error display must not be flooded
  // (a message box would never let the bar see the button go up).
  TErrorRecorder errors;
  TGridFixture f(2000);
  QVERIFY(QTest::qWaitForWindowActive(&f.Grid));
  f.Table.BeforePost = [](TDataSet&) { throw EDatabaseError("Key violation."); };
  f.Table.Edit();
  f.Table.FieldByName("TEL").SetAsString("22");
  QScrollBar* bar = f.Grid.RecordScrollBar();
  const QPoint track(bar->width() / 2, bar->height() - bar->width() - 4);
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, track);
  QTest::qWait(900);  // past the delay after which a held track repeats
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, track);
  QTRY_COMPARE(errors.Messages, QStringList{QStringLiteral("Key violation.")});
  QTest::qWait(200);
  QCOMPARE(errors.Messages.size(), 1);
  QCOMPARE(f.Table.State(), dsEdit);
  QCOMPARE(f.Table.ActiveId(), 1);
  f.Table.Cancel();
}

void TDBGridTest::ErrorsFromSlotsAndHandlersAreShownAndTheLoopGoesOn() {
  TErrorRecorder errors;
  QPushButton button(QStringLiteral("Добавить"));
  QObject::connect(&button, &QPushButton::clicked, &button,
                   Guarded([] { throw EDatabaseError("Operation cannot be performed on an inactive dataset"); }));
  button.show();
  QVERIFY(QTest::qWaitForWindowExposed(&button));
  QTest::mouseClick(&button, Qt::LeftButton);
  QCOMPARE(errors.Messages, QStringList{QStringLiteral("Operation cannot be performed on an inactive dataset")});

  // An error escaping an event handler is caught by the application's event dispatch.
  TThrowingObject thrower;
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  bool later = false;
  QTimer::singleShot(20, [&] { later = true; });
  QTRY_VERIFY(later);  // the message loop kept running
  QCOMPARE(errors.Messages.size(), 2);
  QCOMPARE(errors.Messages[1], QStringLiteral("Thrown from an event handler"));

  // The silent abort shows nothing; anything else shows its message, also when deferred.
  ShowException(std::make_exception_ptr(EAbort()));
  ShowExceptionLater(std::make_exception_ptr(std::runtime_error("later")));
  QCOMPARE(errors.Messages.size(), 2);
  QTRY_COMPARE(errors.Messages.size(), 3);
  QCOMPARE(errors.Messages[2], QStringLiteral("later"));
}

void TDBGridTest::FontHasCyrillicGlyphs() {
  TGridFixture f(1);
  for (const QFont& font : {QApplication::font(), f.Grid.font(), f.Grid.horizontalHeader()->font()}) {
    const QFontMetrics metrics(font);
    QVERIFY2(metrics.inFontUcs4(U'Д'), qPrintable(font.family()));
    QVERIFY(metrics.inFontUcs4(U'ё'));
    QVERIFY(metrics.inFontUcs4(0x25B6));  // the row indicator
  }
}

void TDBGridTest::ToolkitTextsSpeakRussian() {
  if (!InstallToolkitTranslation(QStringLiteral("ru")))
    QSKIP("the toolkit's Russian translation (package qt6-translations-l10n) is not installed");
  // A cell editor's context menu and a message box's standard buttons.
  QLineEdit editor;
  const std::unique_ptr<QMenu> menu(editor.createStandardContextMenu());
  QStringList texts;
  for (const QAction* action : menu->actions()) {
    if (!action->isSeparator()) texts << action->text();
  }
  QVERIFY(!texts.isEmpty());
  for (const QString& text : texts) {
    QVERIFY2(std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Cyrillic; }),
             qPrintable(texts.join(", ")));
  }
  QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
}

LEDRA_GUI_TEST_MAIN(TDBGridTest)
#include "dbgrid_test.moc"
