// TPrinter's own rules: the default printer chosen once, one job at a time, the abort
// procedure while the page is handed over, the title, and the extents of CopyRect.

#include "tests/platform/recording_printer.h"

#include "platform/exceptions.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(TPrinterRules, TheDefaultPrinterIsSelectedOnceAndKept)
{
    Recorded record;
    TPrinter printer(std::make_unique<RecordingBackend>(record, TPoint { 2400, 3150 }));
    EXPECT_EQ(printer.PageWidth(), 2400);
    EXPECT_EQ(printer.PageHeight(), 3150);
    printer.BeginDoc();
    printer.EndDoc();
    EXPECT_EQ(record.opens, 1);
}

TEST(TPrinterRules, AFailedSelectionIsTriedAgainAndSendsNothing)
{
    Recorded record;
    TPrinter printer(std::make_unique<RecordingBackend>(record, TPoint { 2400, 3150 }, false));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            printer.PageWidth();
            ADD_FAILURE() << "no printer, yet a page width";
        } catch (const EPrinter& e) {
            EXPECT_EQ(e.message(), "Printer selected is not valid");
        }
    }
    EXPECT_THROW(printer.BeginDoc(), EPrinter);
    EXPECT_EQ(record.calls, (Calls { "open", "open", "open" }));
    EXPECT_FALSE(printer.Printing());
}

TEST(TPrinterRules, BeginDocDuringAJobRaisesAndLeavesTheJobRunning)
{
    Recorded record;
    TPrinter printer(std::make_unique<RecordingBackend>(record, TPoint { 2400, 3150 }));
    printer.BeginDoc();
    try {
        printer.BeginDoc();
        ADD_FAILURE() << "a second job started";
    } catch (const EPrinter& e) {
        EXPECT_EQ(e.message(), "Printing in progress");
    }
    EXPECT_TRUE(printer.Printing());
    printer.EndDoc();
    EXPECT_EQ(record.calls, (Calls { "open", "beginJob", "endJob" }));
    printer.BeginDoc(); // free again
    printer.EndDoc();
}

TEST(TPrinterRules, TheAbortProcedureRunsWhileThePageIsHandedOver)
{
    Recorded record;
    TPrinter printer(std::make_unique<RecordingBackend>(record, TPoint { 2400, 3150 }));
    printer.setAbortProcedure([&](const std::function<bool()>& handedOver) {
        record.calls.push_back("abort");
        EXPECT_TRUE(handedOver());
        EXPECT_TRUE(printer.Printing());
        EXPECT_THROW(printer.BeginDoc(), EPrinter);
    });
    printer.BeginDoc();
    printer.EndDoc();
    EXPECT_EQ(record.calls, (Calls { "open", "beginJob", "endJob", "abort" }));
    EXPECT_FALSE(printer.Printing());
}

TEST(TPrinterRules, TitleIsCutTo31Characters)
{
    const struct {
        std::string title, sent;
    } cases[] = {
        { "", "" }, { "Carta", "Carta" }, { std::string(31, 'x'), std::string(31, 'x') },
        { std::string(32, 'x'), std::string(31, 'x') },
        { "ççççççççççççççççççççççççççççççççç",
            "ççççççççççççççççççççççççççççççç" }, // 33 -> 31, by characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Recorded record;
        TPrinter printer(std::make_unique<RecordingBackend>(record, TPoint { 2400, 3150 }));
        printer.Title = c.title;
        printer.BeginDoc();
        printer.EndDoc();
        EXPECT_EQ(record.documentName, c.sent);
    }
}

TEST(TPrinterRules, CopyRectExtentsFollowTheStretchRules)
{
    const struct {
        const char* what;
        TRect dest, source;
        bool draws;
        TRect sentDest, sentSource;
        bool mirrorX, mirrorY;
    } cases[] = {
        { "plain stretch", Rect(400, 600, 1800, 1950), Rect(0, 0, 466, 374), true,
            Rect(400, 600, 1800, 1950), Rect(0, 0, 466, 374), false, false },
        { "zero width draws nothing", Rect(400, 600, 400, 1950), Rect(0, 0, 466, 374), false, {},
            {}, false, false },
        { "zero height draws nothing", Rect(400, 600, 1800, 600), Rect(0, 0, 466, 374), false, {},
            {}, false, false },
        { "negative width mirrors in x", Rect(400, 600, 399, 1950), Rect(0, 0, 466, 374), true,
            Rect(399, 600, 400, 1950), Rect(0, 0, 466, 374), true, false },
        { "negative height mirrors in y", Rect(400, 600, 1800, 0), Rect(0, 0, 466, 374), true,
            Rect(400, 0, 1800, 600), Rect(0, 0, 466, 374), false, true },
        { "both reversed is upright", Rect(1800, 1950, 400, 600), Rect(466, 374, 0, 0), true,
            Rect(400, 600, 1800, 1950), Rect(0, 0, 466, 374), false, false },
    };
    TBitmap bitmap(466, 374); // the size of the chart the program prints
    TCanvas canvas(bitmap);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorded record;
        TPrinter printer(std::make_unique<RecordingBackend>(record, TPoint { 2400, 3150 }));
        printer.BeginDoc();
        printer.Canvas().CopyRect(c.dest, canvas, c.source);
        printer.EndDoc();
        ASSERT_EQ(record.draws, c.draws ? 1 : 0);
        if (c.draws) {
            EXPECT_EQ(record.dest, c.sentDest);
            EXPECT_EQ(record.source, c.sentSource);
            EXPECT_EQ(record.mirrorX, c.mirrorX);
            EXPECT_EQ(record.mirrorY, c.mirrorY);
        }
    }
}

} // namespace
