// The whole start-up, in-process, from a directory with or without EARTH.ICO.

#include "extras/about_box.h"
#include "platform/application.h"
#include "shell/legend_dialog.h"
#include "shell/main_window.h"
#include "shell/startup.h"
#include "shell/value_entry.h"
#include "tests/support/modal_driver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

struct StartCase {
    const char* name;
    QByteArray icon; // empty with write false: no file at all
    bool write;
    const char* lastLine; // nullptr: starts normally
    const char* className;
};

QByteArray header(char type, char count)
{
    return QByteArray("\0\0", 2) + type + '\0' + count + '\0';
}

const StartCase startCases[] = {
    { "no EARTH.ICO", {}, false, "Cannot open file EARTH.ICO.", "EFOpenError" },
    { "five bytes", QByteArray("\0\0\1\0\1", 5), true, "Stream read error.", "EReadError" },
    { "cursor file", header(2, 1) + QByteArray(16, '\0'), true, "Icon image is not valid.",
        "EInvalidGraphic" },
    { "several images", header(1, 3) + QByteArray(48, '\x22'), true, nullptr, nullptr },
    { "damaged data after a valid header", header(1, 1) + QByteArray("garbage"), true, nullptr,
        nullptr },
};

TEST(StartUp, FromTheCurrentDirectory)
{
    const QString previous = QDir::currentPath();
    for (const StartCase& c : startCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        if (c.write) {
            QFile file(dir.filePath(QStringLiteral("EARTH.ICO")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.icon);
        }
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        ui::RecordingReporter reporter;
        bool mainWindowShown = false;
        if (!c.lastLine) {
            // Once the main window shows, close it as the window manager would.
            QTimer::singleShot(0, [&] {
                mainWindowShown = ui::waitUntil([] { return Form1 && Form1->isVisible(); });
                EXPECT_TRUE(Form2 && Form3 && Form4);
                EXPECT_FALSE(Form2->isVisible() || Form3->isVisible() || Form4->isVisible());
                if (Form1)
                    Form1->close();
            });
        }
        const int exitCode = startKorven();
        QDir::setCurrent(previous);

        EXPECT_EQ(Form1, nullptr);
        EXPECT_EQ(Form4, nullptr);
        if (!c.lastLine) {
            EXPECT_EQ(exitCode, 0);
            EXPECT_TRUE(mainWindowShown);
            EXPECT_TRUE(reporter.boxes.empty());
            continue;
        }
        EXPECT_EQ(exitCode, 1);
        ASSERT_EQ(reporter.boxes.size(), 1u);
        const MessageBoxRequest& box = reporter.boxes[0];
        EXPECT_EQ(box.caption, "Application Error");
        EXPECT_TRUE(box.systemModal);
        EXPECT_EQ(box.icon, MessageIcon::Stop);
        const QStringList lines = QString::fromStdString(box.text).split('\n');
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], QStringLiteral("Exception %1 in").arg(c.className));
        EXPECT_TRUE(QRegularExpression(
            QStringLiteral("^module shell_ui_tests at [0-9A-F]{4}:[0-9A-F]{4}\\.$"))
                        .match(lines[1])
                        .hasMatch())
            << lines[1].toStdString();
        EXPECT_EQ(lines[2], c.lastLine);
    }
}

TEST(StartUp, AnIconBesideTheProgramDoesNotCount)
{
    // The build puts EARTH.ICO next to the program; started elsewhere it is not found.
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    ui::RecordingReporter reporter;
    EXPECT_EQ(startKorven(), 1);
    QDir::setCurrent(previous);
    ASSERT_EQ(reporter.boxes.size(), 1u);
    EXPECT_TRUE(
        QString::fromStdString(reporter.boxes[0].text).endsWith("Cannot open file EARTH.ICO."));
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()
        || std::none_of(QApplication::topLevelWidgets().begin(),
            QApplication::topLevelWidgets().end(), [](QWidget* w) { return w->isVisible(); }));
}

} // namespace
