// Pasted text in the value entry and legend fields: huge texts, tabs and line breaks,
// digits and spaces of other scripts. Each gives a clear result at once.

#include "classification/soil_sample.h"
#include "platform/application.h"
#include "shell/legend_dialog.h"
#include "shell/main_window.h"
#include "shell/value_entry.h"
#include "tests/support/modal_driver.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Ctrl+V in the focused field, as a person pastes.
void paste(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    ui::pressKey(Qt::Key_V, Qt::ControlModifier);
}

class PastedTextTest : public ::testing::Test {
protected:
    void SetUp() override { SoilSample = { 7, 8, 9 }; }

    // Pastes `sand` into the sand field, types 40 and 20 into the others, presses Enter.
    bool enterPastedSand(const QString& sand)
    {
        return ui::driveModal(
            Form2, [] { ui::clickWidget(Form1->BitBtn1); },
            [&] {
                paste(sand);
                ui::pressKey(Qt::Key_Tab);
                ui::typeText(QStringLiteral("40"));
                ui::pressKey(Qt::Key_Tab);
                ui::typeText(QStringLiteral("20"));
                ui::pressKey(Qt::Key_Return);
            });
    }

    ui::ProgramWindows windows;
};

TEST_F(PastedTextTest, AHundredThousandCharactersGiveOneBoxQuotingTheFirst255)
{
    struct Case {
        const char* name;
        QString text;
        std::string quoted; // empty: converts
        std::int32_t sand;
    };
    const QString digits = QString(100000, QLatin1Char('7'));
    const QString spacedForty = QString(253, QLatin1Char(' ')) + QStringLiteral("40");
    const Case cases[] = {
        { "digits far beyond the range", digits, std::string(255, '7'), 7 },
        { "junk after the first 255 characters is never read",
            spacedForty + QString(100000 - 255, QLatin1Char('x')), "", 40 },
        { "a line break after the first 255 characters is never read",
            spacedForty + QStringLiteral("\n") + QString(99744, QLatin1Char('1')), "", 40 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoilSample = { 7, 8, 9 };
        windows.reporter.boxes.clear();
        Form1->Panel1->SetCaption("previous");
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(enterPastedSand(c.text));
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_FALSE(Form2->isVisible());
        EXPECT_EQ(SoilSample.Sand, c.sand);
        if (c.quoted.empty()) {
            EXPECT_TRUE(windows.reporter.boxes.empty());
            EXPECT_EQ(Form1->Panel1->Caption(), "Franca");
        } else {
            ASSERT_EQ(windows.reporter.boxes.size(), 1u);
            EXPECT_EQ(windows.reporter.boxes.front().text,
                "'" + c.quoted + "' is not a valid integer value.");
            EXPECT_EQ(Form1->Panel1->Caption(), "previous");
        }
    }
}

TEST_F(PastedTextTest, TabsLineBreaksAndOtherScriptsAreNotNumbers)
{
    struct Case {
        const char* name;
        QString pasted;
        const char* quoted; // how the field reads it back in the box
    };
    const Case cases[] = {
        { "tab before", QStringLiteral("\t40"), "\t40" },
        { "tab after", QStringLiteral("40\t"), "40\t" },
        { "second number on a new line", QStringLiteral("40\n20"), "40\n20" },
        { "Windows line break reads as one", QStringLiteral("40\r\n"), "40\n" },
        { "a lone line break", QStringLiteral("\n"), "\n" },
        { "fullwidth digits", QStringLiteral("４０"), "４０" },
        { "Arabic-Indic digits", QStringLiteral("٤٠"), "٤٠" },
        { "no-break space after", QStringLiteral("40\u00A0"), "40\u00A0" },
        // Only code 32 is skipped in front: a no-break space is not a space here.
        { "no-break space before", QStringLiteral("\u00A040"), "\u00A040" },
        { "Cyrillic", QStringLiteral("сорок"), "сорок" },
        { "minus sign, not hyphen", QStringLiteral("−40"), "−40" },
        { "emoji keycap", QStringLiteral("4\uFE0F\u20E3"), "4\uFE0F\u20E3" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoilSample = { 7, 8, 9 };
        windows.reporter.boxes.clear();
        Form1->Panel1->SetCaption("previous");
        ASSERT_TRUE(enterPastedSand(c.pasted));
        EXPECT_FALSE(Form2->isVisible());
        ASSERT_EQ(windows.reporter.boxes.size(), 1u);
        EXPECT_EQ(windows.reporter.boxes.front().text,
            std::string("'") + c.quoted + "' is not a valid integer value.");
        EXPECT_EQ(SoilSample.Sand, 7);
        EXPECT_EQ(Form1->Panel1->Caption(), "previous");
    }
}

TEST_F(PastedTextTest, TheLegendFieldTakesNoMoreThan25PastedCharacters)
{
    auto openLegend = [](const std::function<void()>& steps) {
        return ui::driveModal(
            Form4, [] { ui::clickWidget(Form1->BitBtn2); }, steps);
    };
    QString longText;
    for (int i = 0; longText.size() < 100000; ++i)
        longText += QStringLiteral("Latossolo %1 ").arg(i);
    const QString first25 = longText.left(25);
    ASSERT_TRUE(openLegend([&] {
        paste(longText);
        EXPECT_EQ(Form4->Edit1->text(), first25);
        ui::pressKey(Qt::Key_Return);
    }));
    const std::vector<TColor> pasted = Form1->Image1->Canvas().bitmap().pixels();
    // Typing the same 25 characters writes the same picture: nothing more was written.
    ASSERT_TRUE(openLegend([&] {
        ui::typeText(first25);
        ui::pressKey(Qt::Key_Return);
    }));
    EXPECT_EQ(Form1->Image1->Canvas().bitmap().pixels(), pasted);

    // A paste into a partly filled field fills it up to 25 and drops the rest.
    ASSERT_TRUE(openLegend([] {
        ui::typeText(QStringLiteral("Amostra do perfil "));
        paste(QStringLiteral("ABCDEFGHIJ"));
        EXPECT_EQ(Form4->Edit1->Text(), "Amostra do perfil ABCDEFG");
        ui::typeText(QStringLiteral("Z"));
        EXPECT_EQ(Form4->Edit1->Text(), "Amostra do perfil ABCDEFG");
        ui::pressKey(Qt::Key_Return);
    }));
    EXPECT_TRUE(windows.reporter.boxes.empty());
}

} // namespace
