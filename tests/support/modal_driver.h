#pragma once

// Uses Qt. Driving the program's windows from tests under the offscreen platform: a message
// reporter that records instead of blocking, waits that process events until a
// condition holds, and a runner for modal dialogs whose steps run inside the dialog's
// own modal loop once it is the active window.

#include "platform/forms.h"
#include "platform/message_reporter.h"

#include <QString>

#include <functional>
#include <vector>

namespace ui {

// Records every box; installed for its lifetime.
class RecordingReporter : public MessageReporter {
public:
    RecordingReporter();
    ~RecordingReporter() override;
    void showMessage(const MessageBoxRequest& request) override;
    std::vector<MessageBoxRequest> boxes;
};

// Processes events until `condition` holds or `timeoutMs` passes; returns the condition.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// `form` is the active modal window and holds the focus.
bool isActiveModal(const QWidget* form);

// Runs `open` (which shows `form` modally and returns when it closes). `steps` run inside
// the form's modal loop once it is active. If the form still shows after the steps, it is
// closed by force and false is returned; also false when it never became active.
bool driveModal(TForm* form, const std::function<void()>& open, const std::function<void()>& steps,
    int timeoutMs = 5000);

// Real key and mouse events, sent to the widget that has the focus.
void typeText(const QString& text);
void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void clickWidget(QWidget* widget);

// The four windows created in start-up order (without the icon file), destroyed with the
// object. The message boxes are recorded.
class ProgramWindows {
public:
    ProgramWindows();
    ~ProgramWindows();
    RecordingReporter reporter;
};

} // namespace ui
