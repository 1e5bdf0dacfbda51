#include "platform/message_reporter.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTextLayout>

namespace {

class QtMessageReporter : public MessageReporter {
public:
    void showMessage(const MessageBoxRequest& request) override
    {
        std::unique_ptr<QMessageBox> box = makeMessageBox(request);
        box->exec();
    }
};

MessageReporter* current = nullptr;

} // namespace

QString wrapToWidth(const QString& text, const QFont& font, int maxWidth)
{
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        if (paragraph.isEmpty()) {
            lines.append(paragraph);
            continue;
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        // At spaces where possible, inside a word that is wider than the line.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(maxWidth);
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
    }
    return lines.join(QLatin1Char('\n'));
}

int messageTextWidth(const QScreen* screen)
{
    // Half the screen, and no more than a comfortable reading width.
    const int available = screen ? screen->availableGeometry().width() : 1024;
    return std::max(100, std::min(500, available / 2));
}

std::unique_ptr<QMessageBox> makeMessageBox(const MessageBoxRequest& request)
{
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Critical, QString::fromStdString(request.caption), QString(), QMessageBox::Ok);
    // A message quoting user text must never be read as markup.
    box->setTextFormat(Qt::PlainText);
    // Qt wraps a message only at spaces and widens the box for a long word up to the whole
    // screen; lines broken here beforehand keep it within half the screen.
    const QScreen* screen = QGuiApplication::primaryScreen();
    box->setText(
        wrapToWidth(QString::fromStdString(request.text), box->font(), messageTextWidth(screen)));
    box->setWindowModality(Qt::ApplicationModal);
    if (request.systemModal)
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
    return box;
}

MessageReporter& messageReporter()
{
    static QtMessageReporter qtReporter;
    return current ? *current : qtReporter;
}

void setMessageReporter(MessageReporter* reporter) { current = reporter; }
