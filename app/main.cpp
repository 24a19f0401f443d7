// The phone book's program start.
//
//   phonebook                     shows the window until it is closed
//   phonebook --screenshot FILE   shows the window, saves a PNG picture of it to FILE and exits
//
// The engine's modules set themselves up on first use; relative table paths are resolved against
// the program's own directory from the start. The window is always built from its compiled form
// description, and Qt scales it for the screen's resolution by itself: the start needs no switches
// for either.
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPixmap>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "app/unit1.h"
#include "gui/application.h"

namespace {

// Waits until the window is on the screen and its grid has settled, then saves its picture.
int SaveScreenshot(QWidget& window, const QString& file) {
  QElapsedTimer timer;
  timer.start();
  while (window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) {
    if (timer.elapsed() > 10000) {
      std::fprintf(stderr, "phonebook: the window was never shown\n");
      return 1;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  // Rows fetched and laid out from the message loop are drawn too.
  const qint64 exposed = timer.elapsed();
  while (timer.elapsed() - exposed < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  if (!window.grab().save(file, "PNG")) {
    std::fprintf(stderr, "phonebook: cannot write %s\n", qPrintable(file));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ledra::TApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("phonebook"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Телефонная книжка"));
  // The window speaks Russian, and so do the toolkit's own menus and buttons in it.
  ledra::InstallToolkitTranslation(QStringLiteral("ru"));

  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                      QStringLiteral("Save a picture of the window to <file> and exit."),
                                      QStringLiteral("file"));
  parser.addOption(screenshot);
  parser.process(app);
  const QString shotFile = parser.value(screenshot);
  if (!shotFile.isEmpty()) {
    // Nobody is there to close a message box: errors go to standard error.
    ledra::SetExceptionDisplay(
        [](const QString& message) { std::fprintf(stderr, "phonebook: %s\n", message.toLocal8Bit().constData()); });
  }

  auto form = std::make_unique<ledra::TForm1>();
  ledra::Form1 = form.get();
  form->show();
  form->activateWindow();
  const int status = shotFile.isEmpty() ? app.exec() : SaveScreenshot(*form, shotFile);
  ledra::Form1 = nullptr;
  return status;
}
