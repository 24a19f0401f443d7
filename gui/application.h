// The application's display of an unhandled error.
//
// Engine and framework errors are exceptions. Code that runs from the message loop (a button's
// click handler, a grid's key handler) does not catch them itself: they end here and are shown to
// the user with the exception's message, and the message loop keeps running.
//
// Qt's widget library is built without exception support, so an exception must never unwind
// through its frames. Two entry points keep that promise:
//  - Guarded(fn) wraps a slot: the exception is caught inside the slot and shown at once;
//  - TApplication::notify catches whatever still reaches the event dispatch (an exception thrown
//    straight from an event handler of our own widgets) and shows it.
// Code that must not show a modal box at the point of failure (painting, a dataset notification
// in progress) uses ShowExceptionLater, which shows the message from the message loop.
//
// The display itself is replaceable (SetExceptionDisplay): the default is a critical message box;
// tests install a recorder so that no modal box blocks, and a window rendered without a user
// (a screenshot run) prints to standard error.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>
#include <utility>

namespace ledra {

using TExceptionDisplay = std::function<void(const QString& message)>;

// Installs the display every error goes to and returns the previous one. An empty function
// restores the default message box.
TExceptionDisplay SetExceptionDisplay(TExceptionDisplay display);

// The text shown for an error: what() of a standard exception, "Неизвестная ошибка" for anything else.
QString ExceptionMessage(const std::exception_ptr& error);

// Shows error now. The silent abort (EAbort) and a null pointer show nothing.
void ShowException(const std::exception_ptr& error);
// Shows the exception being handled; call it from a catch block.
void HandleException();
// Shows error from the message loop, after the current event has been handled. Without an
// application object it is shown at once.
void ShowExceptionLater(const std::exception_ptr& error);

// A slot that runs fn and shows any exception it throws instead of letting it escape into Qt.
inline std::function<void()> Guarded(std::function<void()> fn) {
  return [fn = std::move(fn)]() {
    try {
      fn();
    } catch (...) {
      HandleException();
    }
  };
}

// Installs the toolkit's own translation for language ("ru"), so that what Qt itself shows
// (a cell editor's context menu, the standard buttons of a message box) speaks the window's
// language. Returns false when the system has no such translation (the texts stay English).
bool InstallToolkitTranslation(const QString& language);

// The application object: a QApplication whose event dispatch shows, instead of propagating,
// any exception an event handler lets escape.
class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace ledra
