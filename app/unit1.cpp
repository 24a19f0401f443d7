#include "app/unit1.h"

#include <cerrno>

#include "gui/application.h"
#include "ui_unit1.h"

namespace ledra {

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QWidget(parent), FUi(std::make_unique<Ui::TForm1>()) {
  Ledra1.SetTableName("tab1.dbf");
  Ledra1.SetTableLevel(25);
  DataSource1.SetDataSet(&Ledra1);

  FUi->setupUi(this);
  DBGrid1 = FUi->DBGrid1;
  Button1 = FUi->Button1;
  Button2 = FUi->Button2;
  StatusLabel = FUi->StatusLabel;
  FTitle = windowTitle();
  // The form description keeps only the window's size; its place on the screen is set here.
  move(407, 149);
  // The components take their places now, not only when the window is first shown.
  layout()->activate();
  DBGrid1->SetColumns({{QStringLiteral("ФИО"), 400, "NAME"}, {QStringLiteral("Телефон"), 400, "TEL"}});
  DBGrid1->SetFitColumns(true);
  DBGrid1->SetDataSource(&DataSource1);
  connect(Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));
  connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));

  Guarded([this] { FormCreate(); })();
}

TForm1::~TForm1() {
  // The grid goes with the window's children, after the dataset: it lets go first.
  DBGrid1->SetDataSource(nullptr);
}

void TForm1::FormCreate() {
  if (Ledra1.Active()) Ledra1.Close();
  Ledra1.SetTableName("tab1.dbf");
  ShowTableAccess();
  Ledra1.Open();
  ShowTableAccess();
}

void TForm1::ShowTableAccess() {
  const bool readOnly = Ledra1.Active() && !Ledra1.CanModify();
  Button1->setEnabled(!readOnly);
  Button2->setEnabled(!readOnly);
  QString why;
  if (readOnly) {
    const QString file = QString::fromStdString(Ledra1.TableName());
    const QString lead = QStringLiteral("Таблица «%1» открыта только для чтения").arg(file);
    if (Ledra1.ReadOnlyCause() == EACCES)
      why = lead + QStringLiteral(": нет прав на запись в этот файл.");
    else if (Ledra1.ReadOnlyCause() == EROFS)
      why = lead + QStringLiteral(": файл лежит на диске, защищённом от записи.");
    else if (Ledra1.TranslationMode() == tmNoneAvailable)
      why = lead + QStringLiteral(": кодовая страница таблицы (%1) не поддерживается.").arg(Ledra1.GetCodePage());
    else
      why = lead + QLatin1Char('.');
  }
  setWindowTitle(readOnly ? FTitle + QStringLiteral(" — только чтение") : FTitle);
  StatusLabel->setText(why);
  StatusLabel->setToolTip(readOnly ? QString::fromStdString(Ledra1.PhysicalTableName()) : QString());
}

void TForm1::Button1Click() {
  Ledra1.Insert();
  try {
    Ledra1.FieldByName("name").SetAsString(" ");
    Ledra1.FieldByName("tel").SetAsString(" ");
  } catch (...) {
    // A record the window could not fill in is not added: left in insert state, it would be
    // posted by the next move or when the window closes.
    Ledra1.Cancel();
    throw;
  }
  Ledra1.Post();
}

void TForm1::Button2Click() { Ledra1.Delete(); }

}  // namespace ledra
