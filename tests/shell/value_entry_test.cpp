// The value entry dialog driven through real key and mouse events.

#include "chart/chart_frame.h"
#include "chart/sample_marker.h"
#include "classification/soil_sample.h"
#include "platform/application.h"
#include "shell/legend_dialog.h"
#include "shell/main_window.h"
#include "shell/value_entry.h"
#include "tests/support/modal_driver.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <vector>

namespace {

class ValueEntryTest : public ::testing::Test {
protected:
    void SetUp() override { SoilSample = { 7, 8, 9 }; }

    // Opens the dialog from the toolbar and runs `steps` inside it.
    bool open(const std::function<void()>& steps)
    {
        return ui::driveModal(
            Form2, [] { ui::clickWidget(Form1->BitBtn1); }, steps);
    }

    // Types the three fields, moving on with Tab, and leaves the focus in the clay field.
    static void typeFields(const QString& sand, const QString& silt, const QString& clay)
    {
        ui::typeText(sand);
        ui::pressKey(Qt::Key_Tab);
        ui::typeText(silt);
        ui::pressKey(Qt::Key_Tab);
        ui::typeText(clay);
    }

    static std::vector<TColor> chartPixels() { return Form1->Image1->Canvas().bitmap().pixels(); }

    ui::ProgramWindows windows;
};

struct EnterCase {
    const char* name;
    const char* sand;
    const char* silt;
    const char* clay;
    TSoilSample stored;
    const char* panel;
    enum { none, marker, offImage } plot;
};

const EnterCase enterCases[] = {
    { "sum 100 classified", "20", "20", "60", { 20, 20, 60 }, "Argila/Muito Argilosa",
        EnterCase::marker },
    { "sum 90 gets the sum message and a marker", "30", "30", "30", { 30, 30, 30 }, SumMessage,
        EnterCase::marker },
    { "sum 150 gets the sum message only", "50", "50", "50", { 50, 50, 50 }, SumMessage,
        EnterCase::none },
    { "negative values summing to 100 are classified", "150", "-30", "-20", { 150, -30, -20 },
        "Areia", EnterCase::offImage },
    { "sum beyond 32 bits is not 100", "2147483647", "2147483647", "102",
        { 2147483647, 2147483647, 102 }, SumMessage, EnterCase::none },
    { "hex, sign and leading space convert", " $28", "+40", "20", { 40, 40, 20 }, "Franca",
        EnterCase::marker },
};

TEST_F(ValueEntryTest, EnterInTheLastFieldActsAsOk)
{
    for (const EnterCase& c : enterCases) {
        SCOPED_TRACE(c.name);
        Form1->Panel1->SetCaption("previous");
        const std::vector<TColor> before = chartPixels();
        ASSERT_TRUE(open([&] {
            EXPECT_EQ(QApplication::focusWidget(), Form2->Memo1);
            typeFields(c.sand, c.silt, c.clay);
            ui::pressKey(Qt::Key_Return);
        }));
        EXPECT_FALSE(Form2->isVisible());
        EXPECT_EQ(SoilSample.Sand, c.stored.Sand);
        EXPECT_EQ(SoilSample.Silt, c.stored.Silt);
        EXPECT_EQ(SoilSample.Clay, c.stored.Clay);
        EXPECT_EQ(Form1->Panel1->Caption(), c.panel);
        EXPECT_EQ(chartPixels() != before, c.plot == EnterCase::marker);
        if (c.plot == EnterCase::offImage) {
            const TPoint centre = SampleToPixel(SoilSample);
            EXPECT_FALSE(Form1->Image1->Canvas().bitmap().contains(centre.X, centre.Y));
        }
        // Enter did not break the line: the field keeps its text until the next opening.
        EXPECT_EQ(Form2->Memo3->Text(), c.clay);
        EXPECT_TRUE(windows.reporter.boxes.empty());
    }
}

TEST_F(ValueEntryTest, MarkerSizeFollowsTheCheckedRadioButtonAtThePlot)
{
    EXPECT_EQ(MarkerSize, 2); // set by the dialog's creation
    ui::clickWidget(Form1->RadioButton2);
    ASSERT_TRUE(open([] {
        typeFields("40", "40", "20");
        ui::pressKey(Qt::Key_Return);
    }));
    EXPECT_EQ(MarkerSize, 5);
    // The vertical stroke of a size-5 cross spans 11 pixels around the centre.
    const TPoint centre = SampleToPixel(SoilSample);
    const TBitmap& bitmap = Form1->Image1->Canvas().bitmap();
    const TColor colour = bitmap.pixel(centre.X, centre.Y - 5);
    EXPECT_NE(colour, clWhite);
    EXPECT_EQ(bitmap.pixel(centre.X, centre.Y + 5), colour);
}

TEST_F(ValueEntryTest, EscapeEmptiesTheFieldsAndChangesNothingElse)
{
    Form1->Panel1->SetCaption("previous");
    const std::vector<TColor> before = chartPixels();
    ASSERT_TRUE(open([] {
        typeFields("40", "40", "20");
        ui::pressKey(Qt::Key_Escape);
    }));
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(Form2->Memo1->Text(), "");
    EXPECT_EQ(Form2->Memo2->Text(), "");
    EXPECT_EQ(Form2->Memo3->Text(), "");
    EXPECT_EQ(SoilSample.Sand, 7);
    EXPECT_EQ(Form1->Panel1->Caption(), "previous");
    EXPECT_EQ(chartPixels(), before);
}

TEST_F(ValueEntryTest, EnterOnTheFocusedCancelButtonCancels)
{
    ASSERT_TRUE(open([] {
        typeFields("40", "40", "20");
        ui::pressKey(Qt::Key_Tab); // OK
        ui::pressKey(Qt::Key_Tab); // Cancel
        ASSERT_EQ(QApplication::focusWidget(), Form2->BitBtn2);
        ui::pressKey(Qt::Key_Return);
    }));
    EXPECT_EQ(Form2->Memo1->Text(), "");
    EXPECT_EQ(SoilSample.Sand, 7);
}

TEST_F(ValueEntryTest, AnEmptyFieldClosesAtOnceStoringNothing)
{
    Form1->Panel1->SetCaption("previous");
    const std::vector<TColor> before = chartPixels();
    ASSERT_TRUE(open([] {
        ui::typeText("40");
        ui::pressKey(Qt::Key_Tab);
        ui::pressKey(Qt::Key_Tab);
        ui::typeText("20");
        ui::pressKey(Qt::Key_Return);
    }));
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(SoilSample.Sand, 7);
    EXPECT_EQ(SoilSample.Clay, 9);
    EXPECT_EQ(Form1->Panel1->Caption(), "previous");
    EXPECT_EQ(chartPixels(), before);
    EXPECT_TRUE(windows.reporter.boxes.empty());
}

struct ErrorCase {
    const char* name;
    const char* sand;
    const char* silt;
    const char* clay;
    const char* boxText;
    TSoilSample stored;
};

const ErrorCase errorCases[] = {
    { "silt fails after sand is stored", "25", "abc", "50", "'abc' is not a valid integer value.",
        { 25, 8, 9 } },
    { "spaces only are not empty but invalid", "   ", "40", "20",
        "'   ' is not a valid integer value.", { 7, 8, 9 } },
    { "a trailing space is quoted", "40 ", "40", "20", "'40 ' is not a valid integer value.",
        { 7, 8, 9 } },
    { "clay out of range", "1", "2", "2147483648", "'2147483648' is not a valid integer value.",
        { 1, 2, 9 } },
    { "no fractions", "4.5", "40", "20", "'4.5' is not a valid integer value.", { 7, 8, 9 } },
};

TEST_F(ValueEntryTest, AConversionErrorShowsTheBoxThenCloses)
{
    for (const ErrorCase& c : errorCases) {
        SCOPED_TRACE(c.name);
        SoilSample = { 7, 8, 9 };
        windows.reporter.boxes.clear();
        Form1->Panel1->SetCaption("previous");
        const std::vector<TColor> before = chartPixels();
        ASSERT_TRUE(open([&] {
            typeFields(c.sand, c.silt, c.clay);
            ui::pressKey(Qt::Key_Return);
        }));
        EXPECT_FALSE(Form2->isVisible());
        ASSERT_EQ(windows.reporter.boxes.size(), 1u);
        const MessageBoxRequest& box = windows.reporter.boxes.front();
        EXPECT_EQ(box.caption, Application.Title());
        EXPECT_EQ(box.text, c.boxText);
        EXPECT_EQ(box.icon, MessageIcon::Stop);
        EXPECT_EQ(SoilSample.Sand, c.stored.Sand);
        EXPECT_EQ(SoilSample.Silt, c.stored.Silt);
        EXPECT_EQ(SoilSample.Clay, c.stored.Clay);
        EXPECT_EQ(Form1->Panel1->Caption(), "previous");
        EXPECT_EQ(chartPixels(), before);
    }
}

TEST_F(ValueEntryTest, EveryOpeningStartsEmptyWithTheFocusInSand)
{
    // Closed with a mouse click on Cancel, then by the window manager, then after an error.
    ASSERT_TRUE(open([] {
        typeFields("1", "2", "3");
        ui::clickWidget(Form2->BitBtn2);
    }));
    ASSERT_TRUE(open([] {
        EXPECT_EQ(QApplication::focusWidget(), Form2->Memo1);
        typeFields("1", "2", "3");
        Form2->close(); // what Alt+F4 does
    }));
    // The window manager's close does not empty the fields; the next opening does.
    EXPECT_EQ(Form2->Memo1->Text(), "1");
    ASSERT_TRUE(open([] {
        EXPECT_EQ(QApplication::focusWidget(), Form2->Memo1);
        EXPECT_EQ(Form2->Memo1->Text(), "");
        EXPECT_EQ(Form2->Memo3->Text(), "");
        typeFields("1", "x", "3");
        ui::pressKey(Qt::Key_Return);
    }));
    ASSERT_TRUE(open([] {
        EXPECT_EQ(QApplication::focusWidget(), Form2->Memo1);
        EXPECT_EQ(Form2->Memo2->Text(), "");
        ui::pressKey(Qt::Key_Escape);
    }));
    EXPECT_EQ(SoilSample.Sand, 1);
}

TEST_F(ValueEntryTest, EnteringAFieldSelectsItsText)
{
    ASSERT_TRUE(open([] {
        typeFields("12", "34", "56");
        ui::pressKey(Qt::Key_Backtab);
        ui::typeText("7"); // replaces the selected 34
        EXPECT_EQ(Form2->Memo2->Text(), "7");
        ui::pressKey(Qt::Key_Escape);
    }));
}

TEST_F(ValueEntryTest, AnUnmatchedSampleEmptiesThePanelAfterAMatchedOne)
{
    ASSERT_TRUE(open([] {
        typeFields("40", "40", "20");
        ui::pressKey(Qt::Key_Return);
    }));
    EXPECT_EQ(Form1->Panel1->Caption(), "Franca");
    ASSERT_TRUE(open([] {
        typeFields("20", "40", "40");
        ui::pressKey(Qt::Key_Return);
    }));
    EXPECT_EQ(Form1->Panel1->Caption(), "");
}

TEST_F(ValueEntryTest, ThePlotWritesTheLegendFieldsCurrentText)
{
    Form4->Edit1->SetText("legenda");
    const TBitmap& bitmap = Form1->Image1->Canvas().bitmap();
    auto legendInk = [&bitmap] {
        int count = 0;
        for (int y = 30; y < 46; ++y)
            for (int x = 10; x < 60; ++x)
                count += bitmap.pixel(x, y) != clWhite;
        return count;
    };
    EXPECT_EQ(legendInk(), 0);
    ASSERT_TRUE(open([] {
        typeFields("40", "40", "20");
        ui::pressKey(Qt::Key_Return);
    }));
    EXPECT_GT(legendInk(), 0);
}

} // namespace
