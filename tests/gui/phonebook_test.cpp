// The phone-book window over a copy of the sample table (in-process, the table directory standing
// in for the program's), and the program itself started from elsewhere with --screenshot.
#include <sys/stat.h>

#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <string>

#include "app/unit1.h"
#include "tests/support/ordinary_user.h"
#include "tests/gui/guitest.h"

using namespace ledra;
using ledra::testing::TErrorRecorder;

namespace {

const QStringList kLiveNames = {
    QStringLiteral("Иванов Иван Иванович"), QStringLiteral("Петрова Анна Сергеевна"),
    QStringLiteral("Сидоров Пётр"), QStringLiteral("Кузнецова Ольга"), QStringLiteral("Smith John")};

// Runs the `ledra` tool in dir; returns its exit code, its output in output.
int Tool(const QString& dir, const QStringList& args, QString* output = nullptr) {
  QProcess process;
  process.setWorkingDirectory(dir);
  process.setProcessChannelMode(QProcess::MergedChannels);
  const QString tool = qEnvironmentVariableIsSet("LEDRA_TOOL") ? qEnvironmentVariable("LEDRA_TOOL")
                                                                : QStringLiteral(LEDRA_TOOL_EXE);
  process.start(tool, args);
  if (!process.waitForFinished(120000)) return -1;
  if (output != nullptr) *output = QString::fromUtf8(process.readAll());
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The sample's live records in a dBase IV tab1.dbf (code page 866) with a production index made
// by the tool: tag NAME, and tag TEL, which takes every number once (distinct).
bool MakeIndexedTable(const QString& dir) {
  QFile csv(dir + "/records.csv");
  if (!csv.open(QIODevice::WriteOnly)) return false;
  csv.write("NAME,TEL\n"
            "Иванов Иван Иванович,+7 495 123-45-67\n"
            "Петрова Анна Сергеевна,+7 812 765-43-21\n"
            "Сидоров Пётр,8 (383) 222-33-44\n"
            "Кузнецова Ольга,+7 343 555-01-02\n"
            "Smith John,+44 20 7946 0018\n");
  csv.close();
  const QList<QStringList> steps = {
      {"create", "tab1.dbf", "--level", "4", "--codepage", "866", "NAME:C:40", "TEL:C:20"},
      {"append", "tab1.dbf", "records.csv"},
      {"index", "create", "tab1.dbf", "NAME", "NAME"},
      {"index", "create", "tab1.dbf", "TEL", "TEL", "--distinct"}};
  for (const QStringList& step : steps) {
    QString output;
    if (Tool(dir, step, &output) != 0) {
      qWarning("ledra %s: %s", qPrintable(step.join(' ')), qPrintable(output));
      return false;
    }
  }
  return true;
}

// `ledra check tab1.dbf` in dir: "" when every tag holds exactly the table's keys, else what
// the tool said.
QString CheckTable(const QString& dir) {
  QString output;
  const int code = Tool(dir, {"check", "tab1.dbf"}, &output);
  return code == 0 && output.contains(QStringLiteral("sound")) ? QString() : output;
}

// What the tags of tab1.dbf's production index hold: the records in each tag's order. (A key
// added and taken out again may leave its bytes in the page's free space: the file's bytes are
// no measure.)
QString TagContents(const QString& dir) {
  QString all;
  for (const char* tag : {"NAME", "TEL"}) {
    QString output;
    if (Tool(dir, {"dump", "tab1.dbf", "--index", tag, "--deleted", "--format", "csv"}, &output) != 0) return output;
    all += QString::fromLatin1(tag) + ":\n" + output;
  }
  return all;
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Return in the cell editor of grid: the typed text goes to the field once the editor closes
// (a queued call), as it does between two keys a user presses.
void CommitCell(QWidget* grid) {
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), grid);
}

QStringList Column(const TForm1& form, int column) {
  const QAbstractItemModel* model = form.DBGrid1->model();
  QStringList texts;
  for (int row = 0; row < model->rowCount(); ++row) texts << model->data(model->index(row, column)).toString();
  return texts;
}

// The widget Tab moves the focus to from w (w's own children aside).
QWidget* NextTabStop(QWidget* w) {
  QWidget* next = w->nextInFocusChain();
  while (next != w && (!(next->focusPolicy() & Qt::TabFocus) || w->isAncestorOf(next))) next = next->nextInFocusChain();
  return next;
}

}  // namespace

class TPhoneBookTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void ShowsTheLiveRecordsInCyrillic();
  void ButtonsAddAndDelete();
  void CellEditsReachTheFile();
  void ClickOnARowAnotherWindowDeletedLandsOnItsNeighbour();
  void CellEditorTakesNoMoreThanTheFieldLength();
  void FailedAddLeavesTheTableAsItWas();
  void MissingTableIsReportedAndTheWindowStillShows();
  void TableWithoutWriteAccessShowsReadOnlyAndSaysWhy();
  void LayoutFollowsTheWindowSize();
  void ScrollBarSpansATableWithDeletedRecords();
  void DeletePromptIsInRussian();
  void ScreenshotOptionWritesAPicture();
  void IndexedTableOpensInPhysicalOrderAndKeepsItsTagsExact();
  void DistinctTagViolationIsShownAndChangesNothing();
  void GridInIndexOrderScrollsByTheIndexNumbers();

 private:
  // Puts the sample table into the directory that stands in for the program's.
  void CopySample(const QString& dir) {
    QVERIFY(QFile::copy(QStringLiteral(LEDRA_SAMPLE_TABLE), dir + "/tab1.dbf"));
    QFile::setPermissions(dir + "/tab1.dbf", QFile::ReadOwner | QFile::WriteOwner);
  }

  std::unique_ptr<QTemporaryDir> FDir;
  std::function<std::string()> FSavedBase;
};

void TPhoneBookTest::init() {
  FDir = std::make_unique<QTemporaryDir>();
  QVERIFY(FDir->isValid());
  FSavedBase = DbfBasePath;
  DbfBasePath = [dir = FDir->path().toStdString()] { return dir + "/"; };
}

void TPhoneBookTest::cleanup() {
  DbfBasePath = FSavedBase;
  FDir.reset();
}

void TPhoneBookTest::ShowsTheLiveRecordsInCyrillic() {
  CopySample(FDir->path());
  TErrorRecorder errors;
  TForm1 form;
  QCOMPARE(errors.Messages, QStringList());
  QVERIFY(form.Ledra1.Active());
  QCOMPARE(form.Ledra1.TableLevel(), 25);

  // The window as its form describes it.
  QCOMPARE(form.objectName(), QStringLiteral("Form1"));
  QCOMPARE(form.windowTitle(), QStringLiteral("Телефонная книжка"));
  QCOMPARE(form.geometry(), QRect(407, 149, 869, 615));
  QCOMPARE(form.DBGrid1->geometry(), QRect(16, 8, 840, 512));
  QCOMPARE(form.Button1->geometry(), QRect(15, 547, 75, 25));
  QCOMPARE(form.Button2->geometry(), QRect(104, 547, 75, 25));
  QCOMPARE(form.Button1->text(), QStringLiteral("Добавить"));
  QCOMPARE(form.Button2->text(), QStringLiteral("Удалить"));

  // The grid: two columns of 400 pixels, the five live records, the deleted one hidden.
  const QAbstractItemModel* model = form.DBGrid1->model();
  QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("ФИО"));
  QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Телефон"));
  QCOMPARE(form.DBGrid1->horizontalHeader()->sectionSize(0), 400);
  QCOMPARE(form.DBGrid1->horizontalHeader()->sectionSize(1), 400);
  QCOMPARE(Column(form, 0), kLiveNames);
  QCOMPARE(Column(form, 1), (QStringList{QStringLiteral("+7 495 123-45-67"), QStringLiteral("+7 812 765-43-21"),
                                         QStringLiteral("8 (383) 222-33-44"), QStringLiteral("+7 343 555-01-02"),
                                         QStringLiteral("+44 20 7946 0018")}));

  form.show();
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QTRY_COMPARE(form.DBGrid1->currentIndex().row(), 0);

  // Tab order: the grid, "Добавить", "Удалить".
  QCOMPARE(NextTabStop(form.DBGrid1), form.Button1);
  QCOMPARE(NextTabStop(form.Button1), form.Button2);
  QCOMPARE(errors.Messages, QStringList());
}

void TPhoneBookTest::ButtonsAddAndDelete() {
  CopySample(FDir->path());
  TErrorRecorder errors;
  {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QAbstractItemModel* model = form.DBGrid1->model();

    // Two blank records, each becoming the current row at the end.
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(errors.Messages, QStringList());
    QCOMPARE(model->rowCount(), 7);
    QCOMPARE(form.DBGrid1->GridModel()->CurrentRow(), 6);
    QCOMPARE(Column(form, 0).mid(5), (QStringList{QString(), QString()}));
    QCOMPARE(Column(form, 1).mid(5), (QStringList{QString(), QString()}));
    QTRY_COMPARE(form.DBGrid1->currentIndex().row(), 6);

    // Deleting the last record leaves the grid on the new last one, without a question.
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QCOMPARE(model->rowCount(), 6);
    QCOMPARE(form.DBGrid1->GridModel()->CurrentRow(), 5);
    QTRY_COMPARE(form.DBGrid1->currentIndex().row(), 5);

    // Deleting everything, then once more on the empty table.
    for (int i = 0; i < 6; ++i) QTest::mouseClick(form.Button2, Qt::LeftButton);
    QCOMPARE(errors.Messages, QStringList());
    QVERIFY(form.Ledra1.IsEmpty());
    QCOMPARE(model->rowCount(), 1);  // the blank row to type a first record into
    QVERIFY(form.DBGrid1->GridModel()->IsNewRow(0));
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QCOMPARE(errors.Messages, QStringList{QStringLiteral("The dataset is empty")});
  }

  // Every change is in the file: 6 + 2 records, all flagged deleted.
  TLedra table;
  table.SetTableName("tab1.dbf");
  table.SetShowDeleted(true);
  table.Open();
  QCOMPARE(table.RecordCount(), 8);
  int deleted = 0;
  for (table.First(); !table.Eof(); table.Next()) deleted += table.IsDeleted() ? 1 : 0;
  QCOMPARE(deleted, 8);
}

void TPhoneBookTest::CellEditsReachTheFile() {
  CopySample(FDir->path());
  TErrorRecorder errors;
  {
    TForm1 form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.DBGrid1->setFocus();
    form.DBGrid1->setCurrentIndex(form.DBGrid1->model()->index(2, 0));
    ledra::testing::TypeIntoCell(form.DBGrid1, QStringLiteral("Сидорова Вера"));
    QCOMPARE(form.Ledra1.State(), dsEdit);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(form.DBGrid1, Qt::Key_Down);  // leaving the row posts
    QTRY_COMPARE(form.Ledra1.State(), dsBrowse);
    QCOMPARE(Column(form, 0)[2], QStringLiteral("Сидорова Вера"));
  }
  QCOMPARE(errors.Messages, QStringList());

  // Stored in the table's code page (866) and read back as it was typed.
  QFile file(FDir->path() + "/tab1.dbf");
  QVERIFY(file.open(QIODevice::ReadOnly));
  const char cp866[] = "\x91\xA8\xA4\xAE\xE0\xAE\xA2\xA0\x20\x82\xA5\xE0\xA0";
  QVERIFY(file.readAll().contains(QByteArray(cp866)));
  TLedra table;
  table.SetTableName("tab1.dbf");
  table.Open();
  table.MoveBy(2);
  QCOMPARE(table.FieldByName("NAME").AsString(), std::string("Сидорова Вера"));
  QCOMPARE(table.FieldByName("TEL").AsString(), std::string("8 (383) 222-33-44"));
}

void TPhoneBookTest::ClickOnARowAnotherWindowDeletedLandsOnItsNeighbour() {
  CopySample(FDir->path());
  {
    // More records than one screenful, so that A's rows reach beyond what its dataset buffers.
    TLedra table;
    table.SetTableName("tab1.dbf");
    table.Open();
    for (int i = 0; i < 60; ++i) {
      table.Append();
      table.FieldByName("NAME").SetAsString("N" + std::to_string(i));
      table.Post();
    }
  }
  TErrorRecorder errors;
  TForm1 a;
  TForm1 b;
  a.show();
  a.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&a));
  QAbstractItemModel* model = a.DBGrid1->model();
  while (model->canFetchMore(QModelIndex())) model->fetchMore(QModelIndex());
  QCOMPARE(Column(a, 0).mid(39, 3), (QStringList{"N34", "N35", "N36"}));

  // B deletes N35; A, which still shows it, clicks it and types.
  b.Ledra1.MoveBy(40);
  QCOMPARE(b.Ledra1.FieldByName("NAME").AsString(), std::string("N35"));
  QTest::mouseClick(b.Button2, Qt::LeftButton);
  a.DBGrid1->setFocus();
  a.DBGrid1->scrollTo(model->index(40, 0));
  QTest::mouseClick(a.DBGrid1->viewport(), Qt::LeftButton, Qt::NoModifier,
                    a.DBGrid1->visualRect(model->index(40, 0)).center());
  QCoreApplication::processEvents();
  // The gone row makes way for its neighbour, which is selected where the user clicked.
  QCOMPARE(Column(a, 0).mid(39, 3), (QStringList{"N34", "N36", "N37"}));
  QCOMPARE(a.DBGrid1->currentIndex().row(), 40);
  QCOMPARE(a.Ledra1.FieldByName("NAME").AsString(), std::string("N36"));
  ledra::testing::TypeIntoCell(a.DBGrid1, QStringLiteral("Жуков"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QTest::keyClick(a.DBGrid1, Qt::Key_Down);
  QTRY_COMPARE(a.Ledra1.State(), dsBrowse);
  QCOMPARE(errors.Messages, QStringList());

  // The edit went to the record that was selected; the deleted one is as B left it.
  TLedra table;
  table.SetTableName("tab1.dbf");
  table.SetShowDeleted(true);
  table.Open();
  QStringList names;
  for (table.First(); !table.Eof(); table.Next())
    names << QString::fromStdString((table.IsDeleted() ? "*" : "") + table.FieldByName("NAME").AsString());
  QCOMPARE(names.mid(40, 4), (QStringList{"N34", "*N35", "Жуков", "N37"}));  // the sample's deleted record first
}

void TPhoneBookTest::CellEditorTakesNoMoreThanTheFieldLength() {
  CopySample(FDir->path());
  TErrorRecorder errors;
  // 66 characters for NAME C(40), one byte each in the table's code page (866).
  const QString text = QStringLiteral("Александра Константиновна Преображенская-Верхнеднепровская Юлия!!!");
  QCOMPARE(text.size(), 66);
  {
    TForm1 form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.DBGrid1->setFocus();
    form.DBGrid1->setCurrentIndex(form.DBGrid1->model()->index(0, 0));
    ledra::testing::TypeIntoCell(form.DBGrid1, text);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor != nullptr);
    QCOMPARE(editor->text(), text.left(40));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(form.DBGrid1, Qt::Key_Down);
    QTRY_COMPARE(form.Ledra1.State(), dsBrowse);
  }
  QCOMPARE(errors.Messages, QStringList());
  TLedra table;
  table.SetTableName("tab1.dbf");
  table.Open();
  QCOMPARE(QString::fromStdString(table.FieldByName("NAME").AsString()), text.left(40));
}

void TPhoneBookTest::FailedAddLeavesTheTableAsItWas() {
  {
    // A phone book whose table has no TEL field.
    TLedra table;
    table.SetTableName("tab1.dbf");
    table.SetTableLevel(25);
    table.FieldDefs().Add("NAME", ftString, 40);
    table.CreateTable();
    table.Open();
    table.Append();
    table.FieldByName("NAME").SetAsString("Ivanov");
    table.Post();
  }
  TErrorRecorder errors;
  {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(errors.Messages, QStringList{QStringLiteral("Field 'tel' not found")});
    QCOMPARE(form.Ledra1.State(), dsBrowse);
    QCOMPARE(Column(form, 0), QStringList{QStringLiteral("Ivanov")});
  }  // closing the window
  QCOMPARE(errors.Messages.size(), 1);
  TLedra table;
  table.SetTableName("tab1.dbf");
  table.SetShowDeleted(true);
  table.Open();
  QCOMPARE(table.RecordCount(), 1);
}

void TPhoneBookTest::MissingTableIsReportedAndTheWindowStillShows() {
  TErrorRecorder errors;
  TForm1 form;
  QCOMPARE(errors.Messages.size(), 1);
  QVERIFY2(errors.Messages[0].startsWith(QStringLiteral("Open: file not found:")), qPrintable(errors.Messages[0]));
  QVERIFY(errors.Messages[0].contains(QStringLiteral("tab1.dbf")));
  QVERIFY(!form.Ledra1.Active());
  QVERIFY(!QFile::exists(FDir->path() + "/tab1.dbf"));  // never created

  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QCOMPARE(form.DBGrid1->model()->rowCount(), 0);
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QTest::mouseClick(form.Button2, Qt::LeftButton);
  QCOMPARE(errors.Messages.mid(1), (QStringList{QStringLiteral("Operation cannot be performed on an inactive dataset"),
                                                QStringLiteral("Dataset is read-only.")}));
  QVERIFY(form.isVisible());
}

void TPhoneBookTest::TableWithoutWriteAccessShowsReadOnlyAndSaysWhy() {
  CopySample(FDir->path());
  const QString table = FDir->path() + "/tab1.dbf";
  QCOMPARE(::chmod(qPrintable(FDir->path()), 0755), 0);
  QCOMPARE(::chmod(qPrintable(table), 0444), 0);
  const QByteArray before = [&] {
    QFile file(table);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  TErrorRecorder errors;
  std::unique_ptr<TForm1> form;
  {
    ledra::test::TOrdinaryUser user;
    if (!ledra::test::TOrdinaryUser::Effective()) QSKIP("root without the capability to drop file access rights");
    form = std::make_unique<TForm1>();
  }
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  QCOMPARE(errors.Messages.join('\n'), QString());
  QCOMPARE(Column(*form, 0), kLiveNames);
  QVERIFY(!form->Button1->isEnabled());
  QVERIFY(!form->Button2->isEnabled());
  QCOMPARE(form->windowTitle(), QStringLiteral("Телефонная книжка — только чтение"));
  QCOMPARE(form->StatusLabel->text(),
           QStringLiteral("Таблица «tab1.dbf» открыта только для чтения: нет прав на запись в этот файл."));
  QVERIFY(form->StatusLabel->isVisible());

  // Nor does the grid change anything: typing opens no editor, Ctrl+Delete deletes nothing.
  form->DBGrid1->setFocus();
  ledra::testing::TypeText(form->DBGrid1, QStringLiteral("Х"));
  QTest::keyClick(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
  QCOMPARE(form->Ledra1.State(), dsBrowse);
  QCOMPARE(Column(*form, 0), kLiveNames);
  QCOMPARE(errors.Messages, QStringList());
  form.reset();
  QFile file(table);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), before);
}

void TPhoneBookTest::LayoutFollowsTheWindowSize() {
  CopySample(FDir->path());
  TErrorRecorder errors;
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QHeaderView* header = form.DBGrid1->horizontalHeader();
  QCOMPARE(form.StatusLabel->text(), QString());
  QVERIFY(form.Button1->isEnabled());

  // Larger: the grid takes the room, the buttons keep their size below it, the columns share
  // the width (400 each at the form's size).
  form.resize(1269, 815);
  QTRY_COMPARE(form.DBGrid1->geometry(), QRect(16, 8, 1240, 712));
  QCOMPARE(form.Button1->geometry(), QRect(15, 747, 75, 25));
  QCOMPARE(form.Button2->geometry(), QRect(104, 747, 75, 25));
  QCOMPARE(header->sectionSize(0), 600);
  QCOMPARE(header->sectionSize(1), 600);

  // It cannot get smaller than its minimum, where everything still shows: both buttons inside
  // the window, both columns whole inside the grid.
  form.resize(100, 100);
  QTRY_COMPARE(form.size(), form.minimumSize());
  QVERIFY(form.minimumWidth() >= 300 && form.minimumHeight() >= 200);
  for (const QWidget* button : {static_cast<QWidget*>(form.Button1), static_cast<QWidget*>(form.Button2)}) {
    QVERIFY(button->isVisible());
    QVERIFY(form.rect().contains(button->geometry()));
  }
  QVERIFY(form.DBGrid1->height() > 100);
  const int right = header->sectionViewportPosition(1) + header->sectionSize(1);
  QVERIFY2(right <= form.DBGrid1->viewport()->width(), qPrintable(QString::number(right)));
  QVERIFY(header->sectionSize(1) >= form.fontMetrics().horizontalAdvance(QStringLiteral("Телефон")));
  QVERIFY(header->sectionSize(0) >= header->sectionSize(1) / 2);

  // Back at the form's size, the form's widths again; a column the user widened keeps its share.
  form.resize(869, 615);
  QTRY_COMPARE(header->sectionSize(0), 400);
  QCOMPARE(header->sectionSize(1), 400);
  header->resizeSection(0, 200);
  form.resize(869 + 120, 615);
  QTRY_COMPARE(header->sectionSize(0), 240);
  QCOMPARE(header->sectionSize(1), 480);
  QCOMPARE(errors.Messages, QStringList());
}

void TPhoneBookTest::ScrollBarSpansATableWithDeletedRecords() {
  // 3,000 records, every seventh deleted: the sequential numbers the scroll bar uses have gaps.
  constexpr int kRecords = 3000;
  {
    TLedra table;
    table.SetTableName("tab1.dbf");
    table.SetTableLevel(25);
    table.FieldDefs().Add("NAME", ftString, 40);
    table.FieldDefs().Add("TEL", ftString, 20);
    table.CreateTable();
    table.Open();
    for (int i = 1; i <= kRecords; ++i) {
      table.Append();
      table.FieldByName("NAME").SetAsString("N" + std::to_string(i));
      table.Post();
      if (i % 7 == 0) table.Delete();
    }
  }
  TErrorRecorder errors;
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  TDBGrid* grid = form.DBGrid1;
  QScrollBar* bar = grid->RecordScrollBar();
  const int page = bar->pageStep();
  QCOMPARE(bar->maximum(), kRecords - page);
  auto topRecNo = [&] { return grid->GridModel()->RowRecNo(grid->rowAt(0)); };
  auto topName = [&] { return grid->model()->data(grid->model()->index(grid->rowAt(0), 0)).toString(); };

  // A place on a deleted record shows the next live one at the top.
  for (const int recNo : {1500, 1400, 2002, 30}) {
    bar->setSliderDown(true);
    bar->setSliderPosition(recNo - 1);
    bar->setSliderDown(false);
    const int shown = recNo % 7 == 0 ? recNo + 1 : recNo;
    QCOMPARE(topRecNo(), shown);
    QCOMPARE(topName(), QStringLiteral("N%1").arg(shown));
  }
  QVERIFY(grid->model()->rowCount() < 1000);

  // Ctrl+End shows the last record (a live one) with the thumb at the bottom.
  static_assert(kRecords % 7 != 0);
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
  QCOMPARE(form.Ledra1.RecNo(), kRecords);
  QTRY_COMPARE(bar->value(), bar->maximum());
  QCOMPARE(errors.Messages, QStringList());
}

void TPhoneBookTest::DeletePromptIsInRussian() {
  CopySample(FDir->path());
  TErrorRecorder errors;
  TForm1 form;
  form.show();
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  form.DBGrid1->setFocus();
  QString text;
  QStringList buttons;
  // The question box runs its own loop: it is read and answered from there.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box != nullptr);
    text = box->text();
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    box->escapeButton()->click();
  });
  QTest::keyClick(form.DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
  QCOMPARE(text, QStringLiteral("Удалить запись?"));
  buttons.sort();
  QCOMPARE(buttons, (QStringList{QStringLiteral("Отмена"), QStringLiteral("Удалить")}));
  QCOMPARE(Column(form, 0), kLiveNames);  // the escape answer keeps the record
  QCOMPARE(errors.Messages, QStringList());
}

void TPhoneBookTest::ScreenshotOptionWritesAPicture() {
  // A program directory of its own, with the sample table, started from another directory.
  const QString program = FDir->path() + "/program";
  const QString elsewhere = FDir->path() + "/elsewhere";
  QVERIFY(QDir().mkpath(program));
  QVERIFY(QDir().mkpath(elsewhere));
  QVERIFY(QFile::copy(QStringLiteral(LEDRA_PHONEBOOK_EXE), program + "/phonebook"));
  CopySample(program);
  const QString shot = FDir->path() + "/shot.png";

  QProcess process;
  process.setWorkingDirectory(elsewhere);
  process.start(program + "/phonebook", {QStringLiteral("--screenshot"), shot});
  QVERIFY(process.waitForFinished(120000));
  const QString errorOutput = QString::fromLocal8Bit(process.readAllStandardError());
  QCOMPARE(process.exitStatus(), QProcess::NormalExit);
  QVERIFY2(process.exitCode() == 0, qPrintable(errorOutput));
  QVERIFY2(!errorOutput.contains(QStringLiteral("phonebook:")), qPrintable(errorOutput));

  const QImage image(shot);
  QVERIFY(!image.isNull());
  QCOMPARE(image.size(), QSize(869, 615));
}

void TPhoneBookTest::IndexedTableOpensInPhysicalOrderAndKeepsItsTagsExact() {
  QVERIFY(MakeIndexedTable(FDir->path()));
  TErrorRecorder errors;
  {
    TForm1 form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(errors.Messages, QStringList());
    // The production index is open, and the window shows the table as stored, not in a tag's order.
    QCOMPARE(form.Ledra1.TableLevel(), 4);
    QCOMPARE(form.Ledra1.IndexName(), std::string());
    QCOMPARE(Column(form, 0), kLiveNames);
    QCOMPARE(form.Ledra1.RecNo(), 1);

    // "Добавить", then the new row filled in from the grid.
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(errors.Messages, QStringList());
    QCOMPARE(form.DBGrid1->GridModel()->CurrentRow(), 5);
    QTRY_COMPARE(form.DBGrid1->currentIndex().row(), 5);
    form.DBGrid1->setFocus();
    form.DBGrid1->setCurrentIndex(form.DBGrid1->model()->index(5, 0));
    ledra::testing::TypeIntoCell(form.DBGrid1, QStringLiteral("Абрамов Олег"));
    CommitCell(form.DBGrid1);
    form.DBGrid1->setCurrentIndex(form.DBGrid1->model()->index(5, 1));
    QCOMPARE(form.Ledra1.State(), dsEdit);
    ledra::testing::TypeIntoCell(form.DBGrid1, QStringLiteral("+7 900 000-00-01"));
    CommitCell(form.DBGrid1);
    // An existing record's name and number changed in the grid (both tags move it).
    QTest::keyClick(form.DBGrid1, Qt::Key_Up);
    QTRY_COMPARE(form.Ledra1.State(), dsBrowse);
    QCOMPARE(form.DBGrid1->currentIndex().row(), 4);
    ledra::testing::TypeIntoCell(form.DBGrid1, QStringLiteral("+44 20 7946 0099"));
    CommitCell(form.DBGrid1);
    form.DBGrid1->setCurrentIndex(form.DBGrid1->model()->index(4, 0));
    ledra::testing::TypeIntoCell(form.DBGrid1, QStringLiteral("Яковлев Ян"));
    CommitCell(form.DBGrid1);
    QTest::keyClick(form.DBGrid1, Qt::Key_Up);
    QTRY_COMPARE(form.Ledra1.State(), dsBrowse);
    // "Удалить" on the second record.
    form.DBGrid1->setCurrentIndex(form.DBGrid1->model()->index(1, 0));
    QTRY_COMPARE(form.Ledra1.RecNo(), 2);
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QCOMPARE(errors.Messages, QStringList());
    // Still the table's own order.
    QCOMPARE(Column(form, 0), (QStringList{kLiveNames[0], kLiveNames[2], kLiveNames[3], QStringLiteral("Яковлев Ян"),
                                           QStringLiteral("Абрамов Олег")}));
  }
  QCOMPARE(errors.Messages, QStringList());
  QCOMPARE(CheckTable(FDir->path()), QString());

  // The tags hold the new keys: found through the index, gone ones not.
  QString output;
  QCOMPARE(Tool(FDir->path(), {"find", "tab1.dbf", "TEL", "+7 900 000-00-01", "--format", "csv"}, &output), 0);
  QVERIFY2(output.contains(QStringLiteral("Абрамов Олег")), qPrintable(output));
  QCOMPARE(Tool(FDir->path(), {"find", "tab1.dbf", "NAME", "Яковлев Ян", "--format", "csv"}, &output), 0);
  QVERIFY2(output.contains(QStringLiteral("+44 20 7946 0099")), qPrintable(output));
  QCOMPARE(Tool(FDir->path(), {"find", "tab1.dbf", "NAME", "Smith John"}, &output), 1);
  QCOMPARE(Tool(FDir->path(), {"find", "tab1.dbf", "TEL", "+7 812 765-43-21"}, &output), 1);  // deleted
  QCOMPARE(Tool(FDir->path(), {"dump", "tab1.dbf", "--index", "NAME", "--format", "csv"}, &output), 0);
  QCOMPARE(output.split('\n', Qt::SkipEmptyParts).mid(1).size(), 5);
}

void TPhoneBookTest::DistinctTagViolationIsShownAndChangesNothing() {
  QVERIFY(MakeIndexedTable(FDir->path()));
  const QString table = FDir->path() + "/tab1.dbf";
  TErrorRecorder errors;
  TForm1 form;
  form.show();
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  const QAbstractItemModel* model = form.DBGrid1->model();

  // The first blank record takes the blank number; the second one would be its duplicate.
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(errors.Messages, QStringList());
  const QByteArray tableBefore = FileBytes(table);
  const QString tagsBefore = TagContents(FDir->path());
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(errors.Messages.size(), 1);
  QVERIFY2(errors.Messages[0].startsWith(QStringLiteral("Key violation.")), qPrintable(errors.Messages[0]));
  QVERIFY2(errors.Messages[0].contains(QStringLiteral("Index: TEL")), qPrintable(errors.Messages[0]));
  QCOMPARE(FileBytes(table), tableBefore);
  QCOMPARE(TagContents(FDir->path()), tagsBefore);
  QCOMPARE(CheckTable(FDir->path()), QString());
  // The refused record is still there to be corrected: the dataset inserts it, the grid shows it.
  QCOMPARE(form.Ledra1.State(), dsInsert);
  QCOMPARE(model->rowCount(), 7);
  const int fresh = form.DBGrid1->GridModel()->CurrentRow();
  QVERIFY(form.DBGrid1->GridModel()->IsNewRow(fresh));
  QCOMPARE(model->headerData(fresh, Qt::Vertical).toString(), QStringLiteral("*"));

  // Given a number of its own, it is posted by leaving the row.
  form.DBGrid1->setFocus();
  form.DBGrid1->setCurrentIndex(model->index(fresh, 1));
  ledra::testing::TypeIntoCell(form.DBGrid1, QStringLiteral("+7 900 000-00-02"));
  CommitCell(form.DBGrid1);
  QTest::keyClick(form.DBGrid1, Qt::Key_Up);
  QTRY_COMPARE(form.Ledra1.State(), dsBrowse);
  QCOMPARE(errors.Messages.size(), 1);
  QCOMPARE(model->rowCount(), 7);
  QCOMPARE(CheckTable(FDir->path()), QString());

  // An edit in the grid that gives the first record the second one's number: refused when the
  // grid posts it on leaving the row; the typed number stays in the row, the files as they were.
  const QByteArray tableBeforeEdit = FileBytes(table);
  const QString tagsBeforeEdit = TagContents(FDir->path());
  form.DBGrid1->setCurrentIndex(model->index(0, 1));
  QTRY_COMPARE(form.Ledra1.RecNo(), 1);
  ledra::testing::TypeIntoCell(form.DBGrid1, QStringLiteral("+7 812 765-43-21"));
  CommitCell(form.DBGrid1);
  QTest::keyClick(form.DBGrid1, Qt::Key_Down);
  QTRY_COMPARE(errors.Messages.size(), 2);
  QVERIFY2(errors.Messages[1].startsWith(QStringLiteral("Key violation.")), qPrintable(errors.Messages[1]));
  QVERIFY2(errors.Messages[1].contains(QStringLiteral("Record=2")), qPrintable(errors.Messages[1]));
  QCOMPARE(form.Ledra1.State(), dsEdit);
  QTRY_COMPARE(form.DBGrid1->currentIndex().row(), 0);
  QCOMPARE(Column(form, 1)[0], QStringLiteral("+7 812 765-43-21"));
  QCOMPARE(FileBytes(table), tableBeforeEdit);
  QCOMPARE(TagContents(FDir->path()), tagsBeforeEdit);

  // Escape gives the record back as stored and lets go of it.
  QTest::keyClick(form.DBGrid1, Qt::Key_Escape);
  QCOMPARE(form.Ledra1.State(), dsBrowse);
  QCOMPARE(Column(form, 1)[0], QStringLiteral("+7 495 123-45-67"));
  QCOMPARE(errors.Messages.size(), 2);
  QCOMPARE(FileBytes(table), tableBeforeEdit);
  QCOMPARE(CheckTable(FDir->path()), QString());
}

void TPhoneBookTest::GridInIndexOrderScrollsByTheIndexNumbers() {
  // 3,000 records added one by one to a table whose NAME tag exists from the start: its pages
  // split as they fill, so the tag has several levels of pages that are far from full. The names
  // N00000 ... N02999 come in a scrambled order; a name's number is its place in the tag.
  constexpr int kRecords = 3000;
  const QString dir = FDir->path();
  QFile csv(dir + "/records.csv");
  QVERIFY(csv.open(QIODevice::WriteOnly));
  csv.write("NAME,TEL\n");
  for (int i = 0; i < kRecords; ++i) csv.write(QStringLiteral("N%1,%2\n").arg(i * 7919 % kRecords, 5, 10, QChar('0')).arg(i).toUtf8());
  csv.close();
  for (const QStringList& step : QList<QStringList>{{"create", "tab1.dbf", "--level", "4", "NAME:C:40", "TEL:C:20"},
                                                    {"index", "create", "tab1.dbf", "NAME", "NAME"},
                                                    {"append", "tab1.dbf", "records.csv"}}) {
    QString output;
    QVERIFY2(Tool(dir, step, &output) == 0, qPrintable(output));
  }

  TErrorRecorder errors;
  TLedra table;
  table.SetTableName("tab1.dbf");
  table.SetIndexName("NAME");
  TDataSource source(&table);
  TDBGrid grid;
  grid.resize(600, 300);
  grid.SetColumns({{QStringLiteral("ФИО"), 300, "NAME"}, {QStringLiteral("Телефон"), 200, "TEL"}});
  grid.SetDataSource(&source);
  table.Open();
  grid.show();
  grid.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&grid));
  QCOMPARE(table.IndexName(), std::string("NAME"));
  QScrollBar* bar = grid.RecordScrollBar();
  const int page = bar->pageStep();
  const int estimate = table.RecordCount();
  QVERIFY2(estimate > kRecords, qPrintable(QString::number(estimate)));  // every page counted full
  QCOMPARE(bar->minimum(), 0);
  QCOMPARE(bar->maximum(), estimate - page);
  QCOMPARE(bar->value(), 0);

  auto cell = [&](int row) { return grid.model()->data(grid.model()->index(row, 0)).toString(); };
  auto top = [&] { return cell(grid.rowAt(0)); };
  auto bottom = [&] { return cell(grid.rowAt(page * grid.verticalHeader()->defaultSectionSize() - 1)); };
  auto place = [](const QString& name) { return name.mid(1).toInt(); };
  auto drag = [&](int position) {
    bar->setSliderDown(true);
    bar->setSliderPosition(position);
    bar->setSliderDown(false);
  };
  QCOMPARE(top(), QStringLiteral("N00000"));

  // The thumb dragged to a quarter, the middle, three quarters shows the records about there
  // in the tag's order (the numbers are estimates: within a tenth of the table), and stays on
  // the number of the record shown at the top.
  int previous = -1;
  for (const int quarter : {1, 2, 3}) {
    drag(bar->maximum() * quarter / 4);
    const int shown = place(top());
    QVERIFY2(std::abs(shown - kRecords * quarter / 4) < kRecords / 10, qPrintable(top()));
    QVERIFY(shown > previous);
    previous = shown;
    QCOMPARE(bar->value(), grid.GridModel()->RowRecNo(grid.rowAt(0)) - 1);
  }
  // Its ends: the last records of the tag, then the first ones.
  drag(bar->maximum());
  QCOMPARE(bottom(), QStringLiteral("N02999"));
  QCOMPARE(place(top()), kRecords - page);
  QCOMPARE(bar->value(), bar->maximum());
  QVERIFY(bar->maximum() <= estimate - page);
  drag(bar->minimum());
  QCOMPARE(top(), QStringLiteral("N00000"));
  QCOMPARE(bar->value(), 0);

  // Paging through the tag, down and back up: the thumb moves one way each time, in value and
  // along the bar, and every record comes in the tag's order.
  grid.setFocus();
  auto fraction = [&] { return double(bar->value() - bar->minimum()) / std::max(1, bar->maximum() - bar->minimum()); };
  for (const bool down : {true, false}) {
    int value = bar->value();
    double along = fraction();
    int shown = place(top());
    const std::string end = down ? "N02999" : "N00000";
    for (int step = 0; step < 2 * kRecords / page && table.FieldByName("NAME").AsString() != end; ++step) {
      QTest::keyClick(&grid, down ? Qt::Key_PageDown : Qt::Key_PageUp);
      QVERIFY(bar->value() >= bar->minimum() && bar->value() <= bar->maximum());
      QVERIFY2(down ? bar->value() >= value : bar->value() <= value, qPrintable(top()));
      QVERIFY2(down ? fraction() >= along : fraction() <= along, qPrintable(top()));
      QVERIFY2(down ? place(top()) >= shown : place(top()) <= shown, qPrintable(top()));
      value = bar->value();
      along = fraction();
      shown = place(top());
    }
    QCOMPARE(table.FieldByName("NAME").AsString(), end);
    QCOMPARE(bar->value(), down ? bar->maximum() : bar->minimum());
  }
  QVERIFY(grid.model()->rowCount() <= kRecords);
  const int span = bar->maximum() - bar->minimum();

  // A range of a fifth of the tag: the bar spans about a fifth of what it did, its ends are the
  // range's first and last records.
  table.SetRange(TVariant(std::string("N01000")), TVariant(std::string("N01599")));
  QTRY_COMPARE(top(), QStringLiteral("N01000"));
  QCOMPARE(bar->value(), bar->minimum());
  QVERIFY2(bar->maximum() - bar->minimum() < span / 3, qPrintable(QStringLiteral("%1 of %2").arg(bar->maximum() - bar->minimum()).arg(span)));
  drag(bar->maximum());
  QCOMPARE(bottom(), QStringLiteral("N01599"));
  QCOMPARE(bar->value(), bar->maximum());
  drag((bar->minimum() + bar->maximum()) / 2);
  QVERIFY2(std::abs(place(top()) - 1300) < kRecords / 10, qPrintable(top()));
  // Lifted: at once the bar spans the whole tag again, with the thumb at the record shown at
  // the top; its end is the tag's last record.
  table.CancelRange();
  QCoreApplication::processEvents();
  QVERIFY2(bar->maximum() - bar->minimum() > span * 2 / 3, qPrintable(QStringLiteral("%1 of %2").arg(bar->maximum() - bar->minimum()).arg(span)));
  QCOMPARE(bar->value(), grid.GridModel()->RowRecNo(grid.rowAt(0)) - 1);
  drag(bar->maximum());
  QCOMPARE(bottom(), QStringLiteral("N02999"));
  QCOMPARE(bar->value(), bar->maximum());
  QCOMPARE(errors.Messages, QStringList());
}

LEDRA_GUI_TEST_MAIN(TPhoneBookTest)
#include "phonebook_test.moc"
