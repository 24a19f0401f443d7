// How the phone-book window behaves on a big tab1.dbf: the time until its first rows are drawn,
// the time from moving the grid's scroll bar (to the middle, to the end) or pressing Ctrl+End
// until the rows there are drawn, and the peak resident memory of the process.
//
//   window_scroll DIR [--shots PREFIX]
//
// DIR holds tab1.dbf (bench/window_scroll.sh makes one). With --shots the window is also saved as
// PREFIX-normal.png, PREFIX-middle.png (after the move to the middle), PREFIX-enlarged.png and
// PREFIX-minimum.png (the window at its minimum size).
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QWindow>
#include <cstdio>
#include <memory>
#include <string>

#include "app/unit1.h"
#include "gui/application.h"

using namespace ledra;

namespace {

long PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Lets queued work run and draws the window, as the screen would show it.
void Draw(TForm1& form) {
  QCoreApplication::processEvents();
  (void)form.grab();
}

// The sequential number of the top row the grid shows.
int TopRecNo(const TForm1& form) {
  const int top = form.DBGrid1->rowAt(0);
  return form.DBGrid1->GridModel()->RowRecNo(top);
}

// Moves the grid's scroll bar as a drag of its thumb does and draws the result; returns ms.
double Drag(TForm1& form, int position) {
  QScrollBar* bar = form.DBGrid1->RecordScrollBar();
  QElapsedTimer timer;
  timer.start();
  bar->setSliderDown(true);
  bar->setSliderPosition(position);
  bar->setSliderDown(false);
  Draw(form);
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void Save(TForm1& form, const QString& prefix, const char* name) {
  if (prefix.isEmpty()) return;
  Draw(form);
  const QString file = prefix + "-" + name + ".png";
  if (!form.grab().save(file, "PNG")) std::fprintf(stderr, "window_scroll: cannot write %s\n", qPrintable(file));
}

}  // namespace

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Телефонная книжка"));
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_scroll DIR [--shots PREFIX]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const QString shots = argc >= 4 && std::string(argv[2]) == "--shots" ? QString::fromLocal8Bit(argv[3]) : QString();
  DbfBasePath = [dir] { return dir + "/"; };
  SetExceptionDisplay([](const QString& message) { std::fprintf(stderr, "error: %s\n", qPrintable(message)); });

  QElapsedTimer timer;
  timer.start();
  auto form = std::make_unique<TForm1>();
  form->show();
  while (form->windowHandle() == nullptr || !form->windowHandle()->isExposed())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  Draw(*form);
  const double first = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  const int total = form->Ledra1.RecordCount();
  std::printf("records %d: first rows drawn after %.1f ms (top row %d)\n", total, first, TopRecNo(*form));
  Save(*form, shots, "normal");

  QScrollBar* bar = form->DBGrid1->RecordScrollBar();
  const int middle = bar->maximum() / 2;
  double ms = Drag(*form, middle);
  std::printf("drag to the middle: rows drawn after %.1f ms (top row %d for thumb at %d of %d; %d rows held)\n", ms,
              TopRecNo(*form), bar->value(), bar->maximum(), form->DBGrid1->model()->rowCount());
  Save(*form, shots, "middle");

  // Deleted records are hidden: the last screenful may start before the thumb's place.
  ms = Drag(*form, bar->maximum());
  std::printf("drag to the end: rows drawn after %.1f ms (top row %d for thumb at %d of %d; %d rows held)\n", ms,
              TopRecNo(*form), bar->value(), bar->maximum(), form->DBGrid1->model()->rowCount());

  Drag(*form, 0);
  timer.restart();
  QKeyEvent key(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
  QCoreApplication::sendEvent(form->DBGrid1, &key);
  Draw(*form);
  ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  std::printf("Ctrl+End: rows drawn after %.1f ms (current record %d of %d, scroll bar at %d of %d)\n", ms,
              form->Ledra1.RecNo(), total, bar->value(), bar->maximum());

  if (!shots.isEmpty()) {
    Drag(*form, 0);
    form->resize(1200, 800);
    Save(*form, shots, "enlarged");
    form->resize(form->minimumSize());
    Save(*form, shots, "minimum");
  }
  std::printf("peak RSS %ld MB\n", PeakRssMb());
  return 0;
}
