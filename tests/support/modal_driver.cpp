#include "tests/support/modal_driver.h"

#include "extras/about_box.h"
#include "platform/application.h"
#include "shell/legend_dialog.h"
#include "shell/main_window.h"
#include "shell/value_entry.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace ui {

RecordingReporter::RecordingReporter() { setMessageReporter(this); }

RecordingReporter::~RecordingReporter() { setMessageReporter(nullptr); }

void RecordingReporter::showMessage(const MessageBoxRequest& request) { boxes.push_back(request); }

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

bool isActiveModal(const QWidget* form)
{
    const QWidget* focus = QApplication::focusWidget();
    return QApplication::activeModalWidget() == form && QApplication::activeWindow() == form
        && focus && focus->window() == form;
}

bool driveModal(TForm* form, const std::function<void()>& open, const std::function<void()>& steps,
    int timeoutMs)
{
    bool active = false;
    bool done = false;
    bool forced = false;
    // A timer posted now fires inside the dialog's nested loop.
    QTimer::singleShot(0, form, [&] {
        active = waitUntil([form] { return isActiveModal(form); }, timeoutMs);
        if (active)
            steps();
        // A close from the window manager ends the loop from the event queue.
        if (form->showingModally())
            waitUntil([form] { return !form->showingModally(); }, 2000);
        if (form->showingModally()) {
            forced = true;
            form->handleEvent([form] { form->Close(); });
        }
        done = true;
    });
    open();
    if (!done)
        waitUntil([&] { return done; }, timeoutMs);
    EXPECT_TRUE(active) << "the dialog did not become the active window (active modal "
                        << QApplication::activeModalWidget() << ", active window "
                        << QApplication::activeWindow() << ", focus " << QApplication::focusWidget()
                        << ", dialog " << form << ")";
    EXPECT_FALSE(forced) << "the dialog was still open after the steps";
    return active && !forced;
}

void typeText(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }

void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

void clickWidget(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

ProgramWindows::ProgramWindows()
{
    Application.Initialize();
    Application.CreateForm(Form1);
    Application.CreateForm(Form2);
    Application.CreateForm(Form3);
    Application.CreateForm(Form4);
    Form1->showCentred();
    waitUntil([] { return QApplication::activeWindow() == Form1; });
}

ProgramWindows::~ProgramWindows() { Application.destroyForms(); }

} // namespace ui
