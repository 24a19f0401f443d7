// TDBGridModel against the in-memory dataset: the model stays a valid Qt model and in step with
// the dataset through browsing, fetching, inserting, editing and deleting, and it stays lazy on a
// million records.
#include <QAbstractItemModelTester>
#include <QtTest>
#include <map>

#include "gui/dbgridmodel.h"
#include "tests/gui/guitest.h"
#include "tests/gui/memtable.h"

using namespace ledra;
using ledra::testing::TErrorRecorder;
using ledra::testing::TMemTable;

namespace {

std::vector<TDBGridColumn> PhoneColumns() {
  return {{QStringLiteral("ФИО"), 400, "NAME"}, {QStringLiteral("Телефон"), 400, "TEL"}};
}

QString Text(const TDBGridModel& model, int row, int column = 0) {
  return model.data(model.index(row, column)).toString();
}

// The model's rows are consecutive records of the table in order (the new record's row, in
// dsInsert, aside) and its current row shows the dataset's active record.
void ExpectInStep(const TDBGridModel& model, const TMemTable& table) {
  std::map<QString, int> position;
  for (size_t i = 0; i < table.Ids().size(); ++i)
    position[QString::fromStdString(table.Name(table.Ids()[i]))] = static_cast<int>(i);
  int expected = -1;
  for (int row = 0; row < model.rowCount(); ++row) {
    if (model.IsNewRow(row)) {
      QCOMPARE(table.State(), dsInsert);
      QCOMPARE(row, model.CurrentRow());
      continue;
    }
    const auto it = position.find(Text(model, row));
    QVERIFY2(it != position.end(), qPrintable("row " + QString::number(row) + " shows a record the table does not have: " + Text(model, row)));
    if (expected >= 0) QCOMPARE(it->second, expected);
    expected = it->second + 1;
    const int32_t id = table.Ids()[static_cast<size_t>(it->second)];
    QCOMPARE(Text(model, row, 1), QString::fromStdString(table.Tel(id)));
  }
  if (table.State() != dsInsert && !table.IsEmpty()) {
    QVERIFY(model.CurrentRow() >= 0);
    QCOMPARE(Text(model, model.CurrentRow()), QString::fromStdString(table.Name(table.ActiveId())));
  }
}

}  // namespace

class TDBGridModelTest : public QObject {
  Q_OBJECT

 private slots:
  void FollowsTheDataSetThroughEveryOperation();
  void StaysLazyOnAMillionRecords();
  void EditsThroughSetDataAndPostsOnRowChange();
  void EmptyTableOffersABlankRowThatInserts();
  void FieldThatRefusesAValueFailsThePost();
  void FetchingPastAVanishedRowRebuildsTheRows();
  void DeletingAtTheEdgeOfTheRowsDropsTheRow();
  void MovingToAGoneRecordLandsOnItsNearestLiveNeighbour_data();
  void MovingToAGoneRecordLandsOnItsNearestLiveNeighbour();
  void DataSetNarrowedAtBothEndsShowsOnlyWhatIsLeft();
};

void TDBGridModelTest::FollowsTheDataSetThroughEveryOperation() {
  TMemTable table(60);
  TDataSource source(&table);
  TDBGridModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  model.SetColumns(PhoneColumns());
  model.SetFetchChunk(16);
  model.SetDataSource(&source);
  QCOMPARE(model.columnCount(), 2);
  QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("ФИО"));
  QCOMPARE(model.rowCount(), 0);

  // Opening shows the buffered records and nothing before the first one.
  table.Open();
  QCOMPARE(model.rowCount(), 32);
  QVERIFY(!model.CanFetchPrevious());
  QCOMPARE(model.CurrentRow(), 0);
  QCOMPARE(model.headerData(0, Qt::Vertical).toString(), QString(QChar(0x25B6)));
  ExpectInStep(model, table);

  // Fetching in chunks up to the end.
  QVERIFY(model.canFetchMore(QModelIndex()));
  model.fetchMore(QModelIndex());
  QCOMPARE(model.rowCount(), 48);
  while (model.canFetchMore(QModelIndex())) model.fetchMore(QModelIndex());
  QCOMPARE(model.rowCount(), 60);
  QCOMPARE(table.ActiveId(), 1);  // fetching puts the dataset back
  ExpectInStep(model, table);

  // Moving either way.
  table.MoveBy(5);
  QCOMPARE(model.CurrentRow(), 5);
  QCOMPARE(model.MoveTo(40), 40);
  QCOMPARE(table.ActiveId(), 41);
  QCOMPARE(model.MoveTo(3), 3);
  QCOMPARE(table.ActiveId(), 4);
  ExpectInStep(model, table);

  // Insert shows a new row at the current position; Cancel takes it away.
  table.Insert();
  QCOMPARE(model.rowCount(), 61);
  QVERIFY(model.IsNewRow(3));
  QCOMPARE(model.CurrentRow(), 3);
  QCOMPARE(model.headerData(3, Qt::Vertical).toString(), QStringLiteral("*"));
  ExpectInStep(model, table);
  table.Cancel();
  QCOMPARE(model.rowCount(), 60);
  QCOMPARE(model.CurrentRow(), 3);
  ExpectInStep(model, table);

  // A posted insert goes where the dataset puts it (the end) and becomes the current row.
  table.Insert();
  table.FieldByName("name").SetAsString("Новиков");
  table.FieldByName("tel").SetAsString("101");
  QCOMPARE(Text(model, 3), QStringLiteral("Новиков"));
  table.Post();
  QCOMPARE(model.rowCount(), 61);
  QCOMPARE(model.CurrentRow(), 60);
  QCOMPARE(Text(model, 60), QStringLiteral("Новиков"));
  ExpectInStep(model, table);

  // Deleting in the middle, at the first and at the last record.
  model.MoveTo(10);
  const int32_t deleted = table.ActiveId();
  table.Delete();
  QCOMPARE(model.rowCount(), 60);
  QCOMPARE(model.CurrentRow(), 10);
  QCOMPARE(table.ActiveId(), deleted + 1);
  ExpectInStep(model, table);
  table.First();
  table.Delete();
  QCOMPARE(model.rowCount(), 59);
  QCOMPARE(model.CurrentRow(), 0);
  ExpectInStep(model, table);
  table.Last();
  table.Delete();
  QCOMPARE(model.rowCount(), 58);
  QCOMPARE(model.CurrentRow(), 57);
  ExpectInStep(model, table);

  // A record removed behind the dataset's back while current: gone after a refresh.
  model.MoveTo(20);
  const int32_t erased = table.ActiveId();
  table.Erase(erased);
  table.Refresh();
  QCOMPARE(model.rowCount(), 57);
  QVERIFY(table.ActiveId() != erased);
  ExpectInStep(model, table);

  table.Close();
  QCOMPARE(model.rowCount(), 0);
  QCOMPARE(model.CurrentRow(), -1);
  table.Open();
  ExpectInStep(model, table);
}

void TDBGridModelTest::StaysLazyOnAMillionRecords() {
  constexpr int kRecords = 1000000;
  TMemTable table(kRecords);
  TDataSource source(&table);
  TDBGridModel model;
  model.SetColumns(PhoneColumns());
  model.SetDataSource(&source);
  table.Open();
  QVERIFY(model.rowCount() > 0);
  QVERIFY(model.rowCount() <= model.FetchChunk());
  QVERIFY2(table.Reads < 100, qPrintable(QString::number(table.Reads)));

  const int before = model.rowCount();
  QVERIFY(model.canFetchMore(QModelIndex()));
  model.fetchMore(QModelIndex());
  QCOMPARE(model.rowCount(), before + model.FetchChunk());
  QCOMPARE(Text(model, model.rowCount() - 1), QStringLiteral("Name %1").arg(model.rowCount()));

  // The last record is one jump away: the rows re-anchor there instead of fetching everything.
  table.Reads = 0;
  table.Last();
  QVERIFY(model.rowCount() <= model.FetchChunk());
  QCOMPARE(Text(model, model.CurrentRow()), QStringLiteral("Name %1").arg(kRecords));
  QCOMPARE(model.CurrentRow(), model.rowCount() - 1);
  QVERIFY(!model.canFetchMore(QModelIndex()));
  QVERIFY(model.CanFetchPrevious());
  const int rowsAtEnd = model.rowCount();
  QCOMPARE(model.FetchPrevious(), model.FetchChunk());
  QCOMPARE(model.rowCount(), rowsAtEnd + model.FetchChunk());
  QCOMPARE(model.CurrentRow(), model.rowCount() - 1);
  QCOMPARE(Text(model, 0), QStringLiteral("Name %1").arg(kRecords - model.rowCount() + 1));

  // A record added at the top of the table appears at the end, without a walk to it.
  table.First();
  table.Insert();
  table.FieldByName("NAME").SetAsString("Последний");
  table.Post();
  QCOMPARE(Text(model, model.CurrentRow()), QStringLiteral("Последний"));
  QVERIFY2(table.Reads < 2000, qPrintable(QString::number(table.Reads)));
}

void TDBGridModelTest::EditsThroughSetDataAndPostsOnRowChange() {
  TMemTable table(5);
  TDataSource source(&table);
  TDBGridModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  model.SetColumns(PhoneColumns());
  model.SetDataSource(&source);
  table.Open();
  QVERIFY(model.flags(model.index(2, 0)) & Qt::ItemIsEditable);

  // Writing a cell of another row moves there and starts an edit.
  QVERIFY(model.setData(model.index(2, 0), QStringLiteral("Жуков")));
  QCOMPARE(table.State(), dsEdit);
  QCOMPARE(table.ActiveId(), 3);
  QCOMPARE(model.headerData(2, Qt::Vertical).toString(), QStringLiteral("I"));
  QCOMPARE(Text(model, 2), QStringLiteral("Жуков"));
  QCOMPARE(model.data(model.index(2, 0), Qt::EditRole).toString(), QStringLiteral("Жуков"));
  QCOMPARE(table.Name(3), std::string("Name 3"));  // not posted yet

  // Moving to another row posts.
  QCOMPARE(model.MoveTo(4), 4);
  QCOMPARE(table.State(), dsBrowse);
  QCOMPARE(table.Name(3), std::string("Жуков"));
  QCOMPARE(Text(model, 2), QStringLiteral("Жуков"));

  // Cancelling drops the change.
  QVERIFY(model.setData(model.index(4, 1), QStringLiteral("555")));
  QVERIFY(model.Modified());
  model.CancelEdit();
  QCOMPARE(table.State(), dsBrowse);
  QCOMPARE(Text(model, 4, 1), QStringLiteral("5"));

  // Read-only: nothing is editable and writing is refused.
  model.SetReadOnly(true);
  QVERIFY(!(model.flags(model.index(1, 0)) & Qt::ItemIsEditable));
  QVERIFY(!model.setData(model.index(1, 0), QStringLiteral("x")));
  QCOMPARE(table.State(), dsBrowse);

  // Invalid indexes are refused everywhere.
  QVERIFY(!model.data(model.index(99, 0)).isValid());
  QVERIFY(!model.setData(QModelIndex(), QStringLiteral("x")));
  QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
}

void TDBGridModelTest::EmptyTableOffersABlankRowThatInserts() {
  TMemTable table(0);
  TDataSource source(&table);
  TDBGridModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  model.SetColumns(PhoneColumns());
  model.SetDataSource(&source);
  table.Open();
  QCOMPARE(model.rowCount(), 1);
  QVERIFY(model.IsNewRow(0));
  QVERIFY(!model.canFetchMore(QModelIndex()));

  // Typing into it inserts (AutoEdit on an empty dataset).
  QVERIFY(model.setData(model.index(0, 0), QStringLiteral("Первый")));
  QCOMPARE(table.State(), dsInsert);
  QCOMPARE(model.rowCount(), 1);
  table.Post();
  QCOMPARE(table.Count(), 1);
  QCOMPARE(model.rowCount(), 1);
  QVERIFY(!model.IsNewRow(0));
  QCOMPARE(Text(model, 0), QStringLiteral("Первый"));

  // Deleting the only record brings the blank row back; a read-only table has none.
  table.Delete();
  QCOMPARE(model.rowCount(), 1);
  QVERIFY(model.IsNewRow(0));
  table.Close();
  table.ReadOnlyFlag = true;
  table.Open();
  QCOMPARE(model.rowCount(), 0);
}

void TDBGridModelTest::FieldThatRefusesAValueFailsThePost() {
  TMemTable table(3);
  TDataSource source(&table);
  TDBGridModel model;
  model.SetColumns(PhoneColumns());
  model.SetDataSource(&source);
  table.Open();
  table.FieldByName("TEL").OnValidate = [](TField& f) {
    if (f.AsString() == "bad") throw EDatabaseError("Invalid phone number");
  };
  // The pending editor text is written when the dataset posts; a refusal fails the post.
  QObject::connect(&model, &TDBGridModel::UpdateDataRequested, &model,
                   [&] { model.setData(model.index(model.CurrentRow(), 1), QStringLiteral("bad")); });
  table.Edit();
  QVERIFY_THROWS_EXCEPTION(EDatabaseError, table.Post());
  QCOMPARE(table.State(), dsEdit);
  QCOMPARE(table.Tel(1), std::string("1"));

  // Outside a post, the refusal goes to the error display.
  TErrorRecorder errors;
  QObject::disconnect(&model, &TDBGridModel::UpdateDataRequested, nullptr, nullptr);
  QVERIFY(!model.setData(model.index(0, 1), QStringLiteral("bad")));
  QTRY_COMPARE(errors.Messages, QStringList{QStringLiteral("Invalid phone number")});
}

void TDBGridModelTest::FetchingPastAVanishedRowRebuildsTheRows() {
  TErrorRecorder errors;
  TMemTable table(100);
  TDataSource source(&table);
  TDBGridModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  model.SetColumns(PhoneColumns());
  model.SetFetchChunk(16);
  model.SetDataSource(&source);
  table.Open();
  const int32_t last = table.Ids()[static_cast<size_t>(model.rowCount() - 1)];
  table.Erase(last);  // behind the dataset's back

  model.fetchMore(QModelIndex());
  ExpectInStep(model, table);
  while (model.CanFetchPrevious()) model.FetchPrevious();
  while (model.canFetchMore(QModelIndex())) model.fetchMore(QModelIndex());
  QCOMPARE(model.rowCount(), 99);
  ExpectInStep(model, table);
  QTest::qWait(10);
  QCOMPARE(errors.Messages, QStringList());
}

void TDBGridModelTest::DeletingAtTheEdgeOfTheRowsDropsTheRow() {
  // The dataset moved past the rows fetched so far; its record is the last row, and deleting it
  // brings records the rows have never had.
  TMemTable table(65);
  TDataSource source(&table);
  TDBGridModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  model.SetColumns(PhoneColumns());
  model.SetDataSource(&source);
  table.Open();
  table.MoveBy(40);
  QCOMPARE(model.CurrentRow(), model.rowCount() - 1);
  table.Delete();
  QCOMPARE(Text(model, model.CurrentRow()), QStringLiteral("Name 42"));
  ExpectInStep(model, table);
  while (model.canFetchMore(QModelIndex())) model.fetchMore(QModelIndex());
  QCOMPARE(model.rowCount(), 64);
  ExpectInStep(model, table);
}

void TDBGridModelTest::MovingToAGoneRecordLandsOnItsNearestLiveNeighbour_data() {
  QTest::addColumn<int>("from");
  QTest::addColumn<int>("target");
  QTest::addColumn<QString>("landsOn");
  // Far away: one jump to the bookmark. Nearer: the walk there skips the gone record and
  // overshoots. At the end there is only the record before it.
  QTest::newRow("far below") << 0 << 60 << "Name 62";
  QTest::newRow("below, past the buffered records") << 10 << 40 << "Name 42";
  QTest::newRow("above, past the buffered records") << 70 << 45 << "Name 47";
  QTest::newRow("far above") << 90 << 5 << "Name 7";
  QTest::newRow("the last record") << 50 << 99 << "Name 99";
}

void TDBGridModelTest::MovingToAGoneRecordLandsOnItsNearestLiveNeighbour() {
  QFETCH(int, from);
  QFETCH(int, target);
  QFETCH(QString, landsOn);
  TMemTable table(100);
  TDataSource source(&table);
  TDBGridModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  model.SetColumns(PhoneColumns());
  model.SetDataSource(&source);
  table.Open();
  while (model.canFetchMore(QModelIndex())) model.fetchMore(QModelIndex());
  QCOMPARE(model.MoveTo(from), from);
  table.Erase(table.Ids()[static_cast<size_t>(target)]);  // as another user deletes it

  const int row = model.MoveTo(target);
  QCOMPARE(Text(model, row), landsOn);
  QCOMPARE(QString::fromStdString(table.Name(table.ActiveId())), landsOn);
  QVERIFY(std::abs(row - target) <= 1);
  ExpectInStep(model, table);
  QVERIFY(model.rowCount() < 100);
}

void TDBGridModelTest::DataSetNarrowedAtBothEndsShowsOnlyWhatIsLeft() {
  // Every record fetched, then the dataset keeps only a stretch from its middle (as a range set on
  // an index does) and goes to its first record: the rows past the stretch go too, and the rows
  // no longer reach the end.
  TMemTable table(300);
  TDataSource source(&table);
  TDBGridModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  model.SetColumns(PhoneColumns());
  model.SetDataSource(&source);
  table.Open();
  while (model.canFetchMore(QModelIndex())) model.fetchMore(QModelIndex());
  QCOMPARE(model.rowCount(), 300);
  const std::vector<int32_t> ids = table.Ids();
  for (size_t i = 0; i < ids.size(); ++i)
    if (i < 100 || i >= 200) table.Erase(ids[i]);
  table.First();
  QCOMPARE(Text(model, 0), QStringLiteral("Name 101"));
  QVERIFY(model.rowCount() <= 100);
  QVERIFY(!model.AtEnd());
  ExpectInStep(model, table);
  while (model.canFetchMore(QModelIndex())) model.fetchMore(QModelIndex());
  QCOMPARE(model.rowCount(), 100);
  QCOMPARE(Text(model, 99), QStringLiteral("Name 200"));
  ExpectInStep(model, table);
}

LEDRA_GUI_TEST_MAIN(TDBGridModelTest)
#include "dbgridmodel_test.moc"
