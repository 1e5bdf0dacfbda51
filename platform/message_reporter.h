#pragma once

// Every message box of the program goes through one reporter, so tests can replace
// the modal Qt box with one that only records what would have been shown.

#include <string>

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
