// Shared pieces of the GUI tests: the test program's start (the application object with its
// error display), a recorder that replaces the error display, and typing into widgets.
#pragma once

#include <QApplication>
#include <QStringList>
#include <QtTest>
#include <utility>

#include "gui/application.h"

namespace ledra::testing {

// Replaces the application's error display for its lifetime: no modal box blocks a test.
class TErrorRecorder {
 public:
  TErrorRecorder() {
    FPrevious = SetExceptionDisplay([this](const QString& message) { Messages.push_back(message); });
  }
  ~TErrorRecorder() { SetExceptionDisplay(std::move(FPrevious)); }
  TErrorRecorder(const TErrorRecorder&) = delete;
  TErrorRecorder& operator=(const TErrorRecorder&) = delete;

  QStringList Messages;

 private:
  TExceptionDisplay FPrevious;
};

// Types text (any script) into widget, one key event per character: QTest::keyClicks cannot type
// non-Latin characters.
inline void TypeText(QWidget* widget, const QString& text) {
  for (const QChar ch : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Types text into the current cell of view: the first key opens the editor, the others go to it.
inline void TypeIntoCell(QWidget* view, const QString& text) {
  if (text.isEmpty()) return;
  TypeText(view, text.left(1));
  TypeText(QApplication::focusWidget(), text.mid(1));
}

}  // namespace ledra::testing

// The program start of a GUI test: the application object whose event dispatch shows errors.
#define LEDRA_GUI_TEST_MAIN(TestObject)                 \
  int main(int argc, char** argv) {                     \
    ledra::TApplication app(argc, argv);                \
    TestObject test;                                    \
    return QTest::qExec(&test, argc, argv);             \
  }
