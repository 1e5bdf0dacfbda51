// The main window: layout, the marker-size radio buttons and the tab order.

#include "chart/chart_background.h"
#include "extras/about_box.h"
#include "platform/application.h"
#include "shell/legend_dialog.h"
#include "shell/main_window.h"
#include "shell/value_entry.h"
#include "tests/support/modal_driver.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    ui::ProgramWindows windows;

    struct Checked {
        bool r1, r2, r3;
        friend bool operator==(const Checked&, const Checked&) = default;
    };
    static Checked checked()
    {
        return { Form1->RadioButton1->Checked(), Form1->RadioButton2->Checked(),
            Form1->RadioButton3->Checked() };
    }
    static bool tabStop(QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) != 0; }
};

TEST_F(MainWindowTest, LayoutAsStored)
{
    EXPECT_EQ(Form1->Caption(), "KORVEN 2.0");
    EXPECT_EQ(Form1->size(), QSize(466, 444));
    EXPECT_EQ(Form1->minimumSize(), Form1->maximumSize());
    struct Place {
        const char* name;
        QWidget* control;
        QRect geometry;
    };
    const Place places[] = {
        { "Image1", Form1->Image1, { 0, 70, 466, 374 } },
        { "Panel1", Form1->Panel1, { 152, 16, 297, 33 } },
        { "BitBtn1", Form1->BitBtn1, { 8, 8, 33, 33 } },
        { "BitBtn2", Form1->BitBtn2, { 40, 8, 33, 33 } },
        { "BitBtn3", Form1->BitBtn3, { 72, 8, 33, 33 } },
        { "BitBtn4", Form1->BitBtn4, { 104, 8, 33, 33 } },
        { "RadioButton1", Form1->RadioButton1, { 16, 48, 33, 17 } },
        { "RadioButton2", Form1->RadioButton2, { 56, 48, 33, 17 } },
        { "RadioButton3", Form1->RadioButton3, { 96, 48, 41, 17 } },
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.control->geometry(), p.geometry);
    }
    EXPECT_EQ(Form1->BitBtn1->toolTip(), "Calcular");
    EXPECT_EQ(Form1->BitBtn2->toolTip(), "Legenda");
    EXPECT_EQ(Form1->BitBtn3->toolTip(), "Imprimir");
    EXPECT_EQ(Form1->BitBtn4->toolTip(), "Sobre");
    for (TRadioButton* r : { Form1->RadioButton1, Form1->RadioButton2, Form1->RadioButton3 })
        EXPECT_EQ(r->toolTip(), "Tamanho do Marcador");
    EXPECT_EQ(Form1->RadioButton1->text(), " 1");
    EXPECT_EQ(Form1->RadioButton3->text(), " 10");
    for (TBitBtn* b : { Form1->BitBtn1, Form1->BitBtn2, Form1->BitBtn3, Form1->BitBtn4 }) {
        EXPECT_TRUE(b->text().isEmpty());
        EXPECT_FALSE(b->icon().isNull()) << "glyph missing";
    }
    EXPECT_FALSE(Form1->windowIcon().isNull());
    // Panel1: Times New Roman (Liberation Serif here), 16 pixels, bold; takes no focus.
    EXPECT_EQ(Form1->Panel1->font().pixelSize(), 16);
    EXPECT_TRUE(Form1->Panel1->font().bold());
    EXPECT_EQ(Form1->Panel1->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(Form1->font().pixelSize(), 13);
}

TEST_F(MainWindowTest, AfterStartUp)
{
    EXPECT_EQ(checked(), (Checked { true, false, false }));
    EXPECT_EQ(Form1->Panel1->Caption(), "");
    // The chart background is drawn at creation onto a bitmap of the image's size.
    ASSERT_TRUE(Form1->Image1->hasBitmap());
    const TBitmap& bitmap = Form1->Image1->Canvas().bitmap();
    EXPECT_EQ(bitmap.Width(), ChartWidth);
    EXPECT_EQ(bitmap.Height(), ChartHeight);
    EXPECT_EQ(bitmap.pixel(0, 0), clBlack); // the frame
    EXPECT_EQ(bitmap.pixel(100, 100), clWhite);
    // The image shows the bitmap unscaled at its top-left corner.
    const QImage shown = Form1->Image1->grab().toImage();
    EXPECT_EQ(shown.size(), QSize(466, 374));
    EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(100, 100), qRgb(255, 255, 255));
}

TEST_F(MainWindowTest, RadioButtonClicks)
{
    int runs[3] = { 0, 0, 0 };
    TRadioButton* radios[3] = { Form1->RadioButton1, Form1->RadioButton2, Form1->RadioButton3 };
    for (int i = 0; i < 3; ++i) {
        auto handler = radios[i]->OnClick;
        radios[i]->OnClick = [&runs, i, handler] {
            ++runs[i];
            handler();
        };
    }
    struct Step {
        const char* name;
        int click;
        Checked after;
        int handlerRuns[3];
    };
    const Step steps[] = {
        { "10 checks only 10", 2, { false, false, true }, { 0, 0, 1 } },
        { "then 5 leaves only 5", 1, { false, true, false }, { 0, 1, 1 } },
        { "the checked one again changes nothing", 1, { false, true, false }, { 0, 1, 1 } },
        { "back to 1", 0, { true, false, false }, { 1, 1, 1 } },
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ui::clickWidget(radios[s.click]);
        EXPECT_EQ(checked(), s.after);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(runs[i], s.handlerRuns[i]) << "handler of RadioButton" << i + 1;
            EXPECT_EQ(tabStop(radios[i]), radios[i]->Checked()) << "RadioButton" << i + 1;
        }
    }
}

TEST_F(MainWindowTest, SettingCheckedFollowsTheLegacyRules)
{
    int runs = 0;
    auto handler = Form1->RadioButton2->OnClick;
    Form1->RadioButton2->OnClick = [&] {
        ++runs;
        handler();
    };
    Form1->RadioButton2->SetChecked(true);
    EXPECT_EQ(checked(), (Checked { false, true, false }));
    EXPECT_EQ(runs, 1);
    Form1->RadioButton2->SetChecked(true); // the same value: nothing
    EXPECT_EQ(runs, 1);
    Form1->RadioButton2->SetChecked(false); // unchecking runs no handler and checks nothing
    EXPECT_EQ(checked(), (Checked { false, false, false }));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(tabStop(Form1->RadioButton2));
}

TEST_F(MainWindowTest, TabGoesThroughTheToolbarThenTheCheckedRadioButtonOnly)
{
    ui::clickWidget(Form1->RadioButton3);
    Form1->BitBtn1->setFocus();
    ASSERT_TRUE(ui::waitUntil([] { return QApplication::focusWidget() == Form1->BitBtn1; }));
    const QWidget* expected[]
        = { Form1->BitBtn2, Form1->BitBtn3, Form1->BitBtn4, Form1->RadioButton3, Form1->BitBtn1 };
    for (const QWidget* next : expected) {
        ui::pressKey(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
}

TEST_F(MainWindowTest, ArrowKeysMoveRoundTheRadioButtonsAndCheckTheOneTheyReach)
{
    int runs[3] = { 0, 0, 0 };
    TRadioButton* radios[3] = { Form1->RadioButton1, Form1->RadioButton2, Form1->RadioButton3 };
    for (int i = 0; i < 3; ++i) {
        auto handler = radios[i]->OnClick;
        radios[i]->OnClick = [&runs, i, handler] {
            ++runs[i];
            handler();
        };
    }
    // Tab from the last toolbar button reaches the checked " 1".
    Form1->BitBtn4->setFocus();
    ASSERT_TRUE(ui::waitUntil([] { return QApplication::focusWidget() == Form1->BitBtn4; }));
    ui::pressKey(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Form1->RadioButton1);
    struct Step {
        const char* name;
        Qt::Key key;
        int reached;
        int handlerRuns[3];
    };
    const Step steps[] = {
        { "Right from 1 checks 5", Qt::Key_Right, 1, { 0, 1, 0 } },
        { "Down from 5 checks 10", Qt::Key_Down, 2, { 0, 1, 1 } },
        { "Right from 10 goes round to 1", Qt::Key_Right, 0, { 1, 1, 1 } },
        { "Left from 1 goes round to 10", Qt::Key_Left, 2, { 1, 1, 2 } },
        { "Up from 10 checks 5", Qt::Key_Up, 1, { 1, 2, 2 } },
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ui::pressKey(s.key);
        EXPECT_EQ(QApplication::focusWidget(), radios[s.reached]);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(radios[i]->Checked(), i == s.reached) << "RadioButton" << i + 1;
            EXPECT_EQ(tabStop(radios[i]), i == s.reached) << "RadioButton" << i + 1;
            EXPECT_EQ(runs[i], s.handlerRuns[i]) << "handler of RadioButton" << i + 1;
        }
    }
    // Only the checked one is on the Tab road: back from the first button lands on " 5".
    ui::pressKey(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Form1->BitBtn1);
    ui::pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), Form1->RadioButton2);
}

TEST_F(MainWindowTest, TheToolbarOpensTheDialogs)
{
    struct Open {
        const char* name;
        TBitBtn* button;
        TForm* dialog;
        const char* caption;
    };
    const Open opens[] = {
        { "value entry", Form1->BitBtn1, Form2, "Lê valores" },
        { "legend", Form1->BitBtn2, Form4, "Legenda" },
        { "about", Form1->BitBtn4, Form3, "Sobre" },
    };
    for (const Open& o : opens) {
        SCOPED_TRACE(o.name);
        EXPECT_TRUE(ui::driveModal(
            o.dialog, [&] { ui::clickWidget(o.button); },
            [&] {
                EXPECT_EQ(o.dialog->Caption(), o.caption);
                // While the dialog shows, the main window takes no input.
                EXPECT_EQ(QApplication::activeModalWidget(), o.dialog);
                o.dialog->close();
            }));
        EXPECT_FALSE(o.dialog->isVisible());
    }
}

} // namespace
