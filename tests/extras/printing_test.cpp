// Printing the chart on the default printer of a real (private) CUPS scheduler with a
// cups-pdf queue, plus the page-size and copy rules against a recording backend.

#include "printing_support.h"

#include "chart/chart_background.h"
#include "chart/sample_marker.h"
#include "extras/chart_printing.h"
#include "platform/exceptions.h"
#include "platform/message_reporter.h"
#include "platform/printer.h"
#include "platform/qt_text_renderer.h"
#include "shell/main_window.h"

#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class RecordingReporter : public MessageReporter {
public:
    RecordingReporter() { setMessageReporter(this); }
    ~RecordingReporter() override { setMessageReporter(nullptr); }
    void showMessage(const MessageBoxRequest& request) override { shown.push_back(request); }
    std::vector<MessageBoxRequest> shown;
};

// A chart as the program has it after some use: triangle, markers of all three sizes,
// header and a legend with accents.
void drawUsedChart(TCanvas& canvas)
{
    DrawChartBackground(canvas);
    std::int16_t markerSize = 2;
    const struct {
        TSoilSample sample;
        MarkerSizeChoice size;
        const char* legend;
    } plots[] = {
        { { 40, 40, 20 }, { true, false, false }, "" },
        { { 10, 20, 70 }, { false, true, false }, "Amostra de solo" },
        { { 70, 10, 20 }, { false, false, true }, "Legenda: fração argilosa" },
    };
    for (const auto& plot : plots)
        PlotSample(canvas, plot.sample, plot.size, markerSize, plot.legend);
}

void expectEmptyNamedOnePageJob(const PrintedJob& job)
{
    SCOPED_TRACE(testing::Message() << "job " << job.id);
    EXPECT_EQ(job.pages, 1);
    EXPECT_EQ(job.name, QString());
    ASSERT_FALSE(job.pdf.isEmpty());
    EXPECT_EQ(pdfPageCount(job.pdf), 1);
}

class PrintingOnTheDefaultQueue : public testing::Test {
protected:
    PrintingOnTheDefaultQueue()
        : chartCanvas(chart, &qtTextRenderer())
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(scheduler.usable());
        ASSERT_TRUE(work.isValid());
    }

    PrivateScheduler scheduler;
    QTemporaryDir work;
    TBitmap chart { ChartWidth, ChartHeight };
    TCanvas chartCanvas;
};

TEST_F(PrintingOnTheDefaultQueue, OneOnePageJobWhosePictureIsTheChart)
{
    drawUsedChart(chartCanvas);
    const TBitmap before = chart;

    printChart(Printer(), chartCanvas, ChartWidth, ChartHeight);

    const std::vector<PrintedJob> jobs = scheduler.jobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    expectEmptyNamedOnePageJob(jobs[0]);
    const QImage picture = onlyEmbeddedPicture(jobs[0].pdf, work.path());
    EXPECT_EQ(firstDifference(picture, chart), QString());
    EXPECT_EQ(chart.pixels(), before.pixels()) << "printing only reads the chart";
}

TEST_F(PrintingOnTheDefaultQueue, PictureFillsTheDestinationRectangleAtTheQueueResolution)
{
    // A black picture, so its extent on the rendered page is plain to see.
    TBitmap black(ChartWidth, ChartHeight, clBlack);
    TCanvas blackCanvas(black);
    const int pageWidth = Printer().PageWidth();
    const int pageHeight = Printer().PageHeight();

    printChart(Printer(), blackCanvas, ChartWidth, ChartHeight);
    const std::vector<PrintedJob> jobs = scheduler.jobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_FALSE(jobs[0].pdf.isEmpty());

    // Where the printable area sits on the paper, as the queue describes it.
    QPrinter probe(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
    const int resolution = probe.resolution();
    EXPECT_EQ(resolution, 1200) << "cups-pdf's own resolution";
    const QRect paper = probe.pageLayout().fullRectPixels(resolution);
    const QRect printable = probe.pageLayout().paintRectPixels(resolution);
    EXPECT_EQ(printable.width(), pageWidth);
    EXPECT_EQ(printable.height(), pageHeight);

    // 300 dpi: one rendered pixel is four device pixels.
    constexpr int dpi = 300;
    const QImage page = renderPage(jobs[0].pdf, dpi, work.path());
    ASSERT_FALSE(page.isNull());
    const double scale = double(dpi) / resolution;
    EXPECT_NEAR(page.width(), paper.width() * scale, 1.0);
    EXPECT_NEAR(page.height(), paper.height() * scale, 1.0);

    int left = page.width(), top = page.height(), right = -1, bottom = -1;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 128) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x + 1);
                bottom = std::max(bottom, y + 1);
            }
    const TRect dest = chartPrintRect(pageWidth, pageHeight);
    EXPECT_NEAR(left, (printable.left() + dest.Left) * scale, 1.0);
    EXPECT_NEAR(top, (printable.top() + dest.Top) * scale, 1.0);
    EXPECT_NEAR(right, (printable.left() + dest.Right) * scale, 1.0);
    EXPECT_NEAR(bottom, (printable.top() + dest.Bottom) * scale, 1.0);
}

TEST_F(PrintingOnTheDefaultQueue, PrintingTwiceGivesTwoIdenticalJobs)
{
    drawUsedChart(chartCanvas);

    printChart(Printer(), chartCanvas, ChartWidth, ChartHeight);
    printChart(Printer(), chartCanvas, ChartWidth, ChartHeight);

    const std::vector<PrintedJob> jobs = scheduler.jobs(2);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_NE(jobs[0].id, jobs[1].id);
    std::vector<QImage> pages;
    for (const PrintedJob& job : jobs) {
        expectEmptyNamedOnePageJob(job);
        if (job.pdf.isEmpty())
            continue;
        SCOPED_TRACE(testing::Message() << "job " << job.id);
        EXPECT_EQ(firstDifference(onlyEmbeddedPicture(job.pdf, work.path()), chart), QString());
        pages.push_back(renderPage(job.pdf, 50, work.path()));
    }
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_FALSE(pages[0].isNull());
    EXPECT_EQ(pages[0], pages[1]);
}

TEST_F(PrintingOnTheDefaultQueue, AtMost31CharactersOfTheTitleNameTheJob)
{
    // The chart's own jobs have an empty name; this shows that a name would show.
    TPrinter& printer = Printer();
    printer.Title = "Gráfico de textura — amostras do campo";
    printer.BeginDoc();
    printer.EndDoc();
    const std::vector<PrintedJob> jobs = scheduler.jobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].name, QStringLiteral("Gráfico de textura — amostras d"));
}

TEST_F(PrintingOnTheDefaultQueue, ClickDuringTheHandOverSaysPrintingInProgressAndTheJobGoesOn)
{
    RecordingReporter reporter;
    TForm1 form;
    drawUsedChart(form.Image1->Canvas());
    const TBitmap before = form.Image1->Canvas().bitmap();

    // The second click waits in the event queue until the first print hands its page
    // over, which processes the program's events.
    QMetaObject::invokeMethod(
        form.BitBtn3, [&form] { form.BitBtn3->click(); }, Qt::QueuedConnection);
    form.BitBtn3->click();
    ASSERT_EQ(reporter.shown.size(), 1u);
    EXPECT_EQ(reporter.shown[0].text, "Printing in progress.");
    EXPECT_EQ(reporter.shown[0].icon, MessageIcon::Stop);
    EXPECT_FALSE(Printer().Printing());

    const std::vector<PrintedJob> jobs = scheduler.jobs(1);
    ASSERT_EQ(jobs.size(), 1u) << "the refused click sends nothing";
    ASSERT_FALSE(jobs[0].pdf.isEmpty());
    EXPECT_EQ(firstDifference(onlyEmbeddedPicture(jobs[0].pdf, work.path()), before), QString());
    EXPECT_EQ(form.Image1->Canvas().bitmap().pixels(), before.pixels());

    // Once the job has ended the button prints again.
    form.BitBtn3->click();
    EXPECT_EQ(reporter.shown.size(), 1u);
    EXPECT_EQ(scheduler.jobs(1).size(), 1u);
}

// Scheduler without printers: ctest points CUPS_SERVER at one.
TEST(PrintingWithoutDefaultPrinter, PrintButtonSaysPrinterSelectedIsNotValidAndSendsNothing)
{
    PrivateScheduler scheduler;
    ASSERT_TRUE(scheduler.usable());
    ASSERT_TRUE(QPrinterInfo::defaultPrinter().isNull()) << "this scheduler must have no printer";
    RecordingReporter reporter;
    TForm1 form;
    drawUsedChart(form.Image1->Canvas());
    const TBitmap before = form.Image1->Canvas().bitmap();

    // Every click tries again, and every one fails the same way.
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE(testing::Message() << "click " << click);
        form.BitBtn3->click();
        ASSERT_EQ(reporter.shown.size(), std::size_t(click));
        EXPECT_EQ(reporter.shown.back().text, "Printer selected is not valid.");
        EXPECT_EQ(reporter.shown.back().icon, MessageIcon::Stop);
    }
    EXPECT_FALSE(Printer().Printing());
    EXPECT_EQ(form.Image1->Canvas().bitmap().pixels(), before.pixels());
    EXPECT_EQ(scheduler.allJobs(), QStringList());
}

// A queue added while the program runs is used once it is the default: a failed
// selection is not kept.
TEST(PrintingWithoutDefaultPrinter, APrinterMadeDefaultLaterIsUsedByTheNextClick)
{
    PrivateScheduler scheduler;
    ASSERT_TRUE(scheduler.usable());
    const QString queue = QStringLiteral("korven-later");
    struct RemoveQueue {
        QString name;
        ~RemoveQueue() { runTool(QStringLiteral("lpadmin"), { QStringLiteral("-x"), name }); }
    } removeQueue { queue };
    RecordingReporter reporter;
    TForm1 form;
    drawUsedChart(form.Image1->Canvas());

    form.BitBtn3->click();
    ASSERT_EQ(reporter.shown.size(), 1u);
    EXPECT_EQ(reporter.shown.back().text, "Printer selected is not valid.");

    const ToolResult added = runTool(QStringLiteral("lpadmin"),
        { QStringLiteral("-p"), queue, QStringLiteral("-v"), QStringLiteral("cups-pdf:/"),
            QStringLiteral("-E"), QStringLiteral("-m"),
            QStringLiteral("lsb/usr/cups-pdf/CUPS-PDF_opt.ppd") });
    ASSERT_EQ(added.exitCode, 0) << added.err.constData();
    form.BitBtn3->click();
    ASSERT_EQ(reporter.shown.size(), 2u) << "a printer that is not the default is not taken";
    EXPECT_EQ(reporter.shown.back().text, "Printer selected is not valid.");

    const ToolResult madeDefault
        = runTool(QStringLiteral("lpadmin"), { QStringLiteral("-d"), queue });
    ASSERT_EQ(madeDefault.exitCode, 0) << madeDefault.err.constData();
    form.BitBtn3->click();
    EXPECT_EQ(reporter.shown.size(), 2u) << "no box: printed";
    const std::vector<PrintedJob> jobs = scheduler.jobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    expectEmptyNamedOnePageJob(jobs[0]);
}

// ---- the same rules against a backend that only records -----------------------------

struct Recorded {
    int opens = 0;
    std::vector<std::string> calls;
    std::string documentName;
    TRect dest, source;
    bool mirrorX = false, mirrorY = false;
    int draws = 0;
};

class RecordingBackend : public PrinterBackend {
public:
    RecordingBackend(Recorded& record, TPoint page, bool openable = true)
        : m_record(record)
        , m_page(page)
        , m_openable(openable)
    {
    }
    bool open() override
    {
        ++m_record.opens;
        m_record.calls.push_back("open");
        return m_openable;
    }
    TPoint pageSize() override
    {
        m_record.calls.push_back("pageSize");
        return m_page;
    }
    void beginJob(const std::string& documentName) override
    {
        m_record.calls.push_back("beginJob");
        m_record.documentName = documentName;
    }
    void drawBitmap(
        const TRect& dest, const TBitmap&, const TRect& source, bool mirrorX, bool mirrorY) override
    {
        m_record.calls.push_back("drawBitmap");
        m_record.dest = dest;
        m_record.source = source;
        m_record.mirrorX = mirrorX;
        m_record.mirrorY = mirrorY;
        ++m_record.draws;
    }
    void endJob() override { m_record.calls.push_back("endJob"); }

private:
    Recorded& m_record;
    TPoint m_page;
    bool m_openable;
};

using Calls = std::vector<std::string>;

TEST(ChartPrintingRules, PageSizesAroundTheMarginsEitherPrintOrSayThePageIsTooSmall)
{
    const struct {
        const char* what;
        TPoint page;
        bool prints;
    } cases[] = {
        { "2400 x 3150 example page", { 2400, 3150 }, true },
        { "one pixel to spare each way", { 1001, 1801 }, true },
        { "zero width", { 1000, 3150 }, false },
        { "zero height", { 2400, 1800 }, false },
        { "negative width would mirror", { 999, 3150 }, false },
        { "negative height would mirror", { 2400, 1000 }, false },
        { "a label printer", { 300, 200 }, false },
    };
    TBitmap bitmap(ChartWidth, ChartHeight);
    TCanvas canvas(bitmap);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorded record;
        TPrinter printer(std::make_unique<RecordingBackend>(record, c.page));
        printer.Title = "left over";
        if (c.prints) {
            printChart(printer, canvas, ChartWidth, ChartHeight);
            EXPECT_EQ(record.calls,
                (Calls { "open", "pageSize", "pageSize", "beginJob", "drawBitmap", "endJob" }));
            EXPECT_EQ(record.documentName, "");
            EXPECT_EQ(record.dest, Rect(400, 600, c.page.X - 600, c.page.Y - 1200));
            EXPECT_EQ(record.source, Rect(0, 0, ChartWidth, ChartHeight));
            EXPECT_FALSE(record.mirrorX || record.mirrorY);
        } else {
            try {
                printChart(printer, canvas, ChartWidth, ChartHeight);
                ADD_FAILURE() << "printed on a page that is too small";
            } catch (const EPrinter& e) {
                EXPECT_EQ(e.message(), "Printer page is too small for the chart");
            }
            EXPECT_EQ(record.calls, (Calls { "open", "pageSize", "pageSize" }))
                << "nothing is sent";
        }
        EXPECT_FALSE(printer.Printing());
    }
}

TEST(ChartPrintingRules, TooSmallPageReachesTheUserAsAnErrorBox)
{
    RecordingReporter reporter;
    Recorded record;
    Printer().replaceBackend(std::make_unique<RecordingBackend>(record, TPoint { 999, 1799 }));
    TForm1 form;
    drawUsedChart(form.Image1->Canvas());
    const TBitmap before = form.Image1->Canvas().bitmap();

    form.BitBtn3->click();

    Printer().replaceBackend(makeQtPrinterBackend());
    ASSERT_EQ(reporter.shown.size(), 1u);
    EXPECT_EQ(reporter.shown[0].text, "Printer page is too small for the chart.");
    EXPECT_EQ(record.draws, 0);
    EXPECT_EQ(form.Image1->Canvas().bitmap().pixels(), before.pixels());
}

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
    printer.setAbortProcedure([&] {
        record.calls.push_back("abort");
        EXPECT_TRUE(printer.Printing());
        EXPECT_THROW(printer.BeginDoc(), EPrinter);
    });
    printer.BeginDoc();
    printer.EndDoc();
    EXPECT_EQ(record.calls, (Calls { "open", "beginJob", "abort", "endJob" }));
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
    TBitmap bitmap(ChartWidth, ChartHeight);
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
