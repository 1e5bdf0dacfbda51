#include "platform/message_reporter.h"

#include <QMessageBox>

namespace {

class QtMessageReporter : public MessageReporter {
public:
    void showMessage(const MessageBoxRequest& request) override
    {
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(request.caption),
            QString::fromStdString(request.text), QMessageBox::Ok);
        // A message quoting user text must never be read as markup.
        box.setTextFormat(Qt::PlainText);
        box.setWindowModality(Qt::ApplicationModal);
        if (request.systemModal)
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
    }
};

MessageReporter* current = nullptr;

} // namespace

MessageReporter& messageReporter()
{
    static QtMessageReporter qtReporter;
    return current ? *current : qtReporter;
}

void setMessageReporter(MessageReporter* reporter) { current = reporter; }
