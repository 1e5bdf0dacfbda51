// The legend dialog driven through real key and mouse events.

#include "chart/chart_background.h"
#include "classification/soil_sample.h"
#include "platform/qt_text_renderer.h"
#include "shell/legend_dialog.h"
#include "shell/main_window.h"
#include "shell/sample_marker_ui.h"
#include "tests/support/modal_driver.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

class LegendDialogTest : public ::testing::Test {
protected:
    bool open(const std::function<void()>& steps)
    {
        return ui::driveModal(
            Form4, [] { ui::clickWidget(Form1->BitBtn2); }, steps);
    }
    static TCanvas& chart() { return Form1->Image1->Canvas(); }
    static std::vector<TColor> pixels() { return chart().bitmap().pixels(); }
    // Pixels differing from white in the rectangle [x0, x1) x [y0, y1).
    static int ink(int x0, int y0, int x1, int y1)
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += chart().bitmap().pixel(x, y) != clWhite;
        return n;
    }
    static int legendInk() { return ink(10, 30, 200, 48); }

    ui::ProgramWindows windows;
};

TEST_F(LegendDialogTest, EnterWritesTheLegendAtTenThirty)
{
    ASSERT_EQ(legendInk(), 0);
    ASSERT_TRUE(open([] {
        EXPECT_EQ(QApplication::focusWidget(), Form4->Edit1);
        EXPECT_EQ(Form4->Edit1->Text(), "");
        ui::typeText(QStringLiteral("Amostra 1"));
        ui::pressKey(Qt::Key_Return);
    }));
    EXPECT_FALSE(Form4->isVisible());
    EXPECT_GT(legendInk(), 0);
    // The box is opaque and starts at (10, 30): nothing left of or above it changed.
    EXPECT_EQ(ink(0, 30, 10, 48), ink(0, 30, 2, 48));
    EXPECT_EQ(Form4->Edit1->Text(), "Amostra 1");
    EXPECT_TRUE(windows.reporter.boxes.empty());
}

TEST_F(LegendDialogTest, TheFocusIsRememberedBetweenOpenings)
{
    ASSERT_TRUE(open([] {
        ui::typeText(QStringLiteral("a"));
        ui::clickWidget(Form4->BitBtn1);
    }));
    EXPECT_GT(legendInk(), 0);
    ASSERT_TRUE(open([] {
        // Closed with a mouse click: OK has the focus; Enter on it writes again.
        EXPECT_EQ(QApplication::focusWidget(), Form4->BitBtn1);
        Form4->Edit1->setFocus();
        ui::typeText(QStringLiteral("b"));
        ui::pressKey(Qt::Key_Return);
    }));
    ASSERT_TRUE(open([] {
        EXPECT_EQ(QApplication::focusWidget(), Form4->Edit1);
        ui::pressKey(Qt::Key_Return);
    }));
}

TEST_F(LegendDialogTest, EscapeDoesNothingAndTheWindowManagersCloseWritesNothing)
{
    const std::vector<TColor> before = pixels();
    ASSERT_TRUE(open([] {
        ui::typeText(QStringLiteral("depois"));
        ui::pressKey(Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_TRUE(Form4->isVisible());
        Form4->close(); // what Alt+F4 does
    }));
    EXPECT_EQ(pixels(), before);
    EXPECT_EQ(Form4->Edit1->Text(), "depois");
    // The next plotted sample writes the text the field still holds.
    SoilSample = { 40, 40, 20 };
    PlotSample();
    EXPECT_GT(legendInk(), 0);
}

TEST_F(LegendDialogTest, OpeningAndClosingAtOnceEmptiesTheField)
{
    Form4->Edit1->SetText("velho");
    ASSERT_TRUE(open([] { Form4->close(); }));
    EXPECT_EQ(Form4->Edit1->Text(), "");
}

TEST_F(LegendDialogTest, TheTwentySixthCharacterIsRefused)
{
    ASSERT_TRUE(open([] {
        ui::typeText(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123"));
        EXPECT_EQ(Form4->Edit1->Text(), "abcdefghijklmnopqrstuvwxy");
        ui::pressKey(Qt::Key_Return);
    }));
}

// Typed letters that Windows-1252 lacks reach the chart as "?", and 25 characters fit even
// when some of them were such letters.
TEST_F(LegendDialogTest, LettersWindows1252LacksAreWrittenAsQuestionMarks)
{
    ASSERT_TRUE(open([] {
        // One key event per character, as a keyboard layout of that script sends them.
        for (char32_t c : QString::fromUtf8("Ação € 日本 Ωμέγα ŁódŹ 12345").toUcs4()) {
            const QString text = QString::fromUcs4(&c, 1);
            QTest::sendKeyEvent(
                QTest::Press, QApplication::focusWidget(), Qt::Key_unknown, text, Qt::NoModifier);
            QTest::sendKeyEvent(
                QTest::Release, QApplication::focusWidget(), Qt::Key_unknown, text, Qt::NoModifier);
        }
        EXPECT_EQ(Form4->Edit1->Text(), "Ação € ?? ????? ?ód? 1234");
        ui::pressKey(Qt::Key_Return);
    }));
    TBitmap expected(Form1->Image1->Width(), Form1->Image1->Height());
    {
        // What the chart would show for the same text written directly.
        TCanvas reference(expected, &qtTextRenderer());
        DrawChartBackground(reference);
        reference.TextOut(10, 30, "Ação € ?? ????? ?ód? 1234");
    }
    for (int y = 30; y < 48; ++y)
        for (int x = 10; x < 250; ++x)
            ASSERT_EQ(chart().bitmap().pixel(x, y), expected.pixel(x, y)) << x << "," << y;
}

TEST_F(LegendDialogTest, AShorterLegendLeavesTheEndOfTheLongerOne)
{
    ASSERT_TRUE(open([] {
        ui::typeText(QStringLiteral("WWWWWWWWWWWW"));
        ui::pressKey(Qt::Key_Return);
    }));
    const std::vector<TColor> longer = pixels();
    const TPoint shortBox = qtTextRenderer().textExtent("i", chart().Font);
    const TPoint longBox = qtTextRenderer().textExtent("WWWWWWWWWWWW", chart().Font);
    ASSERT_LT(shortBox.X + 4, longBox.X);
    ASSERT_TRUE(open([] {
        ui::typeText(QStringLiteral("i"));
        ui::pressKey(Qt::Key_Return);
    }));
    const TBitmap& bitmap = chart().bitmap();
    int changedBeyond = 0;
    int inkBeyond = 0;
    for (int y = 30; y < 30 + longBox.Y; ++y)
        for (int x = 10 + shortBox.X + 2; x < 10 + longBox.X; ++x) {
            changedBeyond += bitmap.pixel(x, y) != longer[std::size_t(y) * bitmap.Width() + x];
            inkBeyond += bitmap.pixel(x, y) != clWhite;
        }
    EXPECT_EQ(changedBeyond, 0);
    EXPECT_GT(inkBeyond, 0);
}

TEST_F(LegendDialogTest, TheSameTextTwiceGivesTheSamePicture)
{
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(open([] {
            ui::typeText(QStringLiteral("Latossolo"));
            ui::pressKey(Qt::Key_Return);
        }));
    const std::vector<TColor> twice = pixels();
    ASSERT_TRUE(open([] {
        ui::typeText(QStringLiteral("Latossolo"));
        ui::pressKey(Qt::Key_Return);
    }));
    EXPECT_EQ(pixels(), twice);
}

} // namespace
