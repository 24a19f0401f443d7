/*
 * Keeps one replaceable display function and sends every unhandled error to it. ShowException
 * shows the message at once, while ShowExceptionLater defers it with a zero-delay timer.
 * TApplication::notify catches what an event handler lets escape. EAbort and a null pointer are
 * dropped before any message is built. With no display installed, a critical message box is shown,
 * or the text goes to standard error when the running application is not a widget one.
 */
#include "gui/application.h"

#include <QLibraryInfo>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <cstdio>

#include "framework/errors.h"

namespace ledra {

namespace {

// A function-local static, so the display exists on first use whatever the order of static
// initialisation.
TExceptionDisplay& Display() {
  static TExceptionDisplay display;
  return display;
}

void DefaultDisplay(const QString& message) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    return;
  }
  QMessageBox::critical(QApplication::activeWindow(), QGuiApplication::applicationDisplayName(), message);
}

bool IsSilent(const std::exception_ptr& error) {
  if (!error) return true;
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return true;
  } catch (...) {
    return false;
  }
}

void Show(const QString& message) {
  // A copy: the display may replace itself while it runs.
  const TExceptionDisplay display = Display();
  if (display)
    display(message);
  else
    DefaultDisplay(message);
}

}  // namespace

TExceptionDisplay SetExceptionDisplay(TExceptionDisplay display) {
  TExceptionDisplay previous = std::move(Display());
  Display() = std::move(display);
  return previous;
}

QString ExceptionMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Неизвестная ошибка");
  }
}

void ShowException(const std::exception_ptr& error) {
  if (IsSilent(error)) return;
  Show(ExceptionMessage(error));
}

void HandleException() { ShowException(std::current_exception()); }

void ShowExceptionLater(const std::exception_ptr& error) {
  if (IsSilent(error)) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    Show(ExceptionMessage(error));
    return;
  }
  // The message is built now, while the exception is at hand, so the lambda holds only the text;
  // with app as context, the call is dropped if the application object is destroyed first.
  QTimer::singleShot(0, app, [message = ExceptionMessage(error)] { Show(message); });
}

bool InstallToolkitTranslation(const QString& language) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  // Parented to the application so it lives as long as the app; deleted at once when loading
  // fails, so nothing is installed.
  auto* translator = new QTranslator(app);
  if (!translator->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleException();
    return false;
  }
}

}  // namespace ledra
