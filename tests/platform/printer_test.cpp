// TPrinter's own rules: the default printer chosen once, one job at a time, the abort
// procedure while the printer is selected and while the page is handed over, the title, and
// the extents of CopyRect.

#include "tests/platform/recording_printer.h"

#include "platform/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

TEST(TPrinterRules, AFailedSelectionIsTriedAgainWithTheBackendsReasonAndSendsNothing)
{
    for (const char* reason : { PrinterNotValid, "The printing system did not answer" }) {
        SCOPED_TRACE(reason);
        Recorded record;
        record.notSelected = reason;
        TPrinter printer(std::make_unique<RecordingBackend>(record, TPoint { 2400, 3150 }, false));
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                printer.PageWidth();
                ADD_FAILURE() << "no printer, yet a page width";
            } catch (const EPrinter& e) {
                EXPECT_EQ(e.message(), reason);
            }
        }
        EXPECT_THROW(printer.BeginDoc(), EPrinter);
        EXPECT_EQ(record.calls, (Calls { "open", "open", "open" }));
        EXPECT_FALSE(printer.Printing());
    }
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

// What a second print meets while the printing system is asked: "Printing in progress", and
// the first print goes on with the printer it selects.
TEST(TPrinterRules, TheAbortProcedureRunsWhileThePrinterIsSelectedAndWhileThePageIsHandedOver)
{
    Recorded record;
    TPrinter printer(std::make_unique<RecordingBackend>(record, TPoint { 2400, 3150 }));
    std::vector<std::string> meanwhile;
    const auto attempt = [&](const char* what, const std::function<void()>& use) {
        try {
            use();
            meanwhile.push_back(std::string(what) + ": went through");
        } catch (const EPrinter& e) {
            meanwhile.push_back(std::string(what) + ": " + e.message());
        }
    };
    printer.setAbortProcedure([&](const std::function<bool()>& answered) {
        record.calls.push_back("abort");
        EXPECT_TRUE(answered());
        meanwhile.push_back(printer.Printing() ? "printing" : "not printing");
        attempt("PageWidth", [&] { printer.PageWidth(); });
        attempt("BeginDoc", [&] { printer.BeginDoc(); });
    });
    EXPECT_EQ(printer.PageWidth(), 2400);
    printer.BeginDoc();
    printer.EndDoc();
    EXPECT_EQ(record.calls,
        (Calls { "open", "abort", "pageSize", "beginJob", "endJob", "abort", "pageSize" }));
    EXPECT_EQ(meanwhile,
        (std::vector<std::string> {
            "not printing",
            "PageWidth: Printing in progress",
            "BeginDoc: Printing in progress",
            "printing",
            "PageWidth: went through",
            "BeginDoc: Printing in progress",
        }));
    EXPECT_FALSE(printer.Printing());
    EXPECT_EQ(record.opens, 1);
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
