// The phone-book window: a grid over the table "tab1.dbf" in the program's own directory, and two
// buttons, "Добавить" (a new blank record) and "Удалить" (delete the current record).
//
// The window owns the table dataset Ledra1 and the data source DataSource1 the grid is bound to.
// It opens the table in its create event and never creates it: a missing table is an error the
// application's error display shows, and the window then stays with an empty grid. The handlers
// do not catch engine errors either; those reach the same display.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "engine/dataset/ledra.h"
#include "framework/db.h"
#include "gui/dbgrid.h"

namespace Ui {
class TForm1;
}

namespace ledra {

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Builds the window from its form description and runs FormCreate.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The window's create event: (re)opens "tab1.dbf". A table the window cannot change (the file
  // is not writable, its code page cannot be translated) shows read-only: the buttons are
  // disabled, and the title and the status line say so and why.
  void FormCreate();
  // "Добавить": Insert, NAME and TEL set to one blank, Post. When a field cannot be set the
  // insert is cancelled before the error propagates; a failed Post leaves the dataset in insert
  // state with the new record's values, as the dataset keeps it.
  void Button1Click();
  // "Удалить": Delete, without asking.
  void Button2Click();

  // The components, named as in the form. Ledra1 is declared before DataSource1 so that the
  // source lets go of the dataset before the dataset goes.
  TLedra Ledra1;
  TDataSource DataSource1;
  TDBGrid* DBGrid1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  // The status line beside the buttons (empty while the table can be changed).
  QLabel* StatusLabel = nullptr;

 private:
  void ShowTableAccess();

  std::unique_ptr<Ui::TForm1> FUi;
  QString FTitle;
};

// The program's main window while it runs.
extern TForm1* Form1;

}  // namespace ledra
