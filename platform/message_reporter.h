#pragma once

// Uses Qt. Every message box of the program goes through one reporter, so tests can replace
// the modal Qt box with one that only records what would have been shown.

#include <QString>

#include <memory>
#include <string>

class QFont;
class QMessageBox;
class QScreen;

enum class MessageIcon { Stop };

struct MessageBoxRequest {
    std::string caption;
    std::string text;
    MessageIcon icon = MessageIcon::Stop;
    // The start-up report stays above every other window.
    bool systemModal = false;
};

class MessageReporter {
public:
    virtual ~MessageReporter() = default;
    // Shows the box with its one OK button and returns when it is dismissed.
    virtual void showMessage(const MessageBoxRequest& request) = 0;
};

// The reporter in use: the one set last, or the Qt message box.
MessageReporter& messageReporter();
// nullptr restores the Qt message box. The reporter is not owned.
void setMessageReporter(MessageReporter* reporter);

// The Qt box the reporter shows: stop icon, one OK button, the text as plain text broken into
// lines no wider than messageTextWidth(), so the box never grows past the screen.
std::unique_ptr<QMessageBox> makeMessageBox(const MessageBoxRequest& request);

// `text` with line breaks added so no line is wider than `maxWidth` pixels in `font`: at
// spaces where it can, inside a word where the word alone is wider. Nothing else changes.
QString wrapToWidth(const QString& text, const QFont& font, int maxWidth);

// The widest a line of a message may be on `screen`.
int messageTextWidth(const QScreen* screen);
