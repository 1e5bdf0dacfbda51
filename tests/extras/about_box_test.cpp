// The about box: layout, Enter, Esc and its place between openings.

#include "extras/about_box.h"
#include "shell/main_window.h"
#include "tests/support/modal_driver.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class AboutBoxTest : public ::testing::Test {
protected:
    bool open(const std::function<void()>& steps)
    {
        return ui::driveModal(
            Form3, [] { ui::clickWidget(Form1->BitBtn4); }, steps);
    }
    ui::ProgramWindows windows;
};

TEST_F(AboutBoxTest, Layout)
{
    EXPECT_EQ(Form3->Caption(), "Sobre");
    EXPECT_EQ(Form3->size(), QSize(425, 301));
    EXPECT_EQ(Form3->Panel1->geometry(), QRect(8, 8, 409, 233));
    EXPECT_EQ(Form3->Panel1->BevelOuter, TBevelCut::bvLowered);
    EXPECT_EQ(Form3->Panel1->BevelInner, TBevelCut::bvRaised);
    EXPECT_EQ(Form3->BitBtn1->geometry(), QRect(160, 256, 89, 33));
    EXPECT_EQ(Form3->BitBtn1->Kind(), TBitBtnKind::bkOK);
    EXPECT_EQ(Form3->Label1->Caption(), "KORVEN 2.0");

    const QList<TLabel*> labels = Form3->Panel1->findChildren<TLabel*>();
    ASSERT_EQ(labels.size(), 10);
    const int tops[] = { 8, 32, 48, 64, 104, 120, 136, 176, 192, 208 };
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(labels[i]->Caption());
        EXPECT_EQ(labels[i]->y(), tops[i]);
        if (i == 0) // centred over the panel
            EXPECT_LE(std::abs(2 * labels[i]->x() + labels[i]->width() - 409), 1);
        else
            EXPECT_EQ(labels[i]->x(), 8);
        EXPECT_EQ(labels[i]->font().pixelSize(), 13);
        EXPECT_EQ(labels[i]->height(), 16);
        EXPECT_LE(labels[i]->x() + labels[i]->width(), 409) << "runs past the panel";
    }
    EXPECT_EQ(labels[2]->Caption(), "Versão 2.0 Beta");
    EXPECT_EQ(labels[4]->Caption(), "Quaisquer problemas ou sugestões, favor contactar o autor: ");
    EXPECT_TRUE(labels[6]->Caption().starts_with("E-mail: "));
    EXPECT_TRUE(labels[9]->Caption().starts_with("Home Page: "));

    // Teal behind the panel and behind the labels' text.
    const QImage shown = Form3->grab().toImage();
    EXPECT_EQ(shown.pixel(3, 3), qRgb(0x00, 0x80, 0x80));
    EXPECT_EQ(shown.pixel(8 + 200, 8 + 90), qRgb(0x00, 0x80, 0x80));
    // The lowered outer bevel: dark at the top-left, white at the bottom-right.
    EXPECT_EQ(shown.pixel(8 + 100, 8), qRgb(0x80, 0x80, 0x80));
    EXPECT_EQ(shown.pixel(8 + 100, 8 + 232), qRgb(0xFF, 0xFF, 0xFF));
}

TEST_F(AboutBoxTest, OnlyTheOkButtonTakesTheFocus)
{
    ASSERT_TRUE(open([] {
        EXPECT_EQ(QApplication::focusWidget(), Form3->BitBtn1);
        ui::pressKey(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Form3->BitBtn1);
        ui::pressKey(Qt::Key_Return);
    }));
}

TEST_F(AboutBoxTest, EnterClosesAtOnceAndEscapeDoesNothing)
{
    ASSERT_TRUE(open([] {
        ui::pressKey(Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_TRUE(Form3->isVisible());
        ui::pressKey(Qt::Key_Return);
        EXPECT_FALSE(Form3->isVisible());
    }));
}

TEST_F(AboutBoxTest, ReopensWhereItWasMoved)
{
    QPoint moved;
    ASSERT_TRUE(open([&] {
        Form3->move(Form3->pos() + QPoint(-50, 30));
        moved = Form3->pos();
        ui::clickWidget(Form3->BitBtn1);
    }));
    ASSERT_TRUE(open([&] {
        EXPECT_EQ(Form3->pos(), moved);
        Form3->close();
    }));
}

} // namespace
