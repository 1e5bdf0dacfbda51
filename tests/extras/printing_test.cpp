// Printing the chart on the default printer of a real (private) CUPS scheduler with a
// cups-pdf queue, plus the page-size and copy rules against a recording backend.

#include "printing_support.h"
#include "tests/platform/recording_printer.h"

#include "chart/chart_background.h"
#include "chart/sample_marker.h"
#include "extras/chart_printing.h"
#include "platform/cups_printer.h"
#include "platform/exceptions.h"
#include "platform/message_reporter.h"
#include "platform/printer.h"
#include "platform/qt_text_renderer.h"
#include "shell/main_window.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// What a queue's own PPD copy says, read here with nothing but a regular expression: its
// default resolution and, for its default page size, the paper and the imageable area.
struct QueuePpd {
    int dpi = 0;
    QString pageSize;
    QRectF imageable; // points, from the paper's bottom-left corner as the PPD writes them
    QSizeF paper;
};

QueuePpd readQueuePpd(const QString& queue)
{
    QueuePpd ppd;
    QFile file(qEnvironmentVariable("CUPS_SERVERROOT") + QStringLiteral("/ppd/") + queue
        + QStringLiteral(".ppd"));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no PPD for " << queue.toStdString() << " at "
                      << file.fileName().toStdString();
        return ppd;
    }
    const QString text = QString::fromLatin1(file.readAll());
    const auto capture = [&text](const QString& pattern) {
        return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text);
    };
    ppd.dpi = capture(QStringLiteral("^\\*DefaultResolution:\\s*(\\d+)dpi")).captured(1).toInt();
    ppd.pageSize = capture(QStringLiteral("^\\*DefaultPageSize:\\s*(\\S+)")).captured(1);
    const auto area = capture(QStringLiteral("^\\*ImageableArea %1/[^:]*:\\s*\"([\\d.]+) ([\\d.]+) "
                                             "([\\d.]+) ([\\d.]+)\"")
                                  .arg(QRegularExpression::escape(ppd.pageSize)));
    ppd.imageable = QRectF(QPointF(area.captured(1).toDouble(), area.captured(2).toDouble()),
        QPointF(area.captured(3).toDouble(), area.captured(4).toDouble()));
    const auto paper
        = capture(QStringLiteral("^\\*PaperDimension %1/[^:]*:\\s*\"([\\d.]+) ([\\d.]+)\"")
                      .arg(QRegularExpression::escape(ppd.pageSize)));
    ppd.paper = QSizeF(paper.captured(1).toDouble(), paper.captured(2).toDouble());
    return ppd;
}

// Makes a queue the scheduler's default for the life of the object, then korven-pdf again.
struct DefaultQueue {
    explicit DefaultQueue(const QString& queue)
    {
        const ToolResult r = runTool(QStringLiteral("lpadmin"), { QStringLiteral("-d"), queue });
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    }
    ~DefaultQueue()
    {
        runTool(QStringLiteral("lpadmin"), { QStringLiteral("-d"), QStringLiteral("korven-pdf") });
    }
};

// The bounding box of the dark pixels of a grey page.
QRect darkBox(const QImage& page)
{
    int left = page.width(), top = page.height(), right = -1, bottom = -1;
    for (int y = 0; y < page.height(); ++y) {
        const uchar* line = page.constScanLine(y);
        for (int x = 0; x < page.width(); ++x)
            if (line[x] < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The chart lies at (400, 600) device pixels of the printable area and measures
// (PageWidth - 1000) x (PageHeight - 1800) at the queue's own resolution, on its own paper.
// Measured on the page as rendered at that resolution, where a pixel is a device pixel.
TEST_F(PrintingOnTheDefaultQueue, ThePictureLiesAtFourHundredSixHundredDevicePixelsOfEachQueue)
{
    const struct {
        const char* queue;
        int dpi;
        const char* paper;
    } queues[] = {
        { "korven-pdf", 300, "A4" },
        { "korven-a4-600", 600, "A4" },
        { "korven-letter-300", 300, "Letter" },
        { "korven-letter-600", 600, "Letter" },
    };
    // The used chart with a black outline, so the picture's extent shows on the page.
    drawUsedChart(chartCanvas);
    chartCanvas.Pen.Color = clBlack;
    chartCanvas.Pen.Width = 1;
    chartCanvas.MoveTo(0, 0);
    chartCanvas.LineTo(ChartWidth - 1, 0);
    chartCanvas.LineTo(ChartWidth - 1, ChartHeight - 1);
    chartCanvas.LineTo(0, ChartHeight - 1);
    chartCanvas.LineTo(0, 0);
    QDir().mkpath(QStringLiteral("printed-pages"));
    for (const auto& q : queues) {
        SCOPED_TRACE(q.queue);
        const QString queue = QString::fromLatin1(q.queue);
        const QueuePpd ppd = readQueuePpd(queue);
        ASSERT_EQ(ppd.dpi, q.dpi);
        ASSERT_EQ(ppd.pageSize, QString::fromLatin1(q.paper));
        DefaultQueue madeDefault(queue);
        TPrinter printer(makeCupsPrinterBackend());
        const int pageWidth = printer.PageWidth();
        const int pageHeight = printer.PageHeight();
        EXPECT_EQ(pageWidth, qRound(ppd.imageable.width() * q.dpi / 72));
        EXPECT_EQ(pageHeight, qRound(ppd.imageable.height() * q.dpi / 72));

        printChart(printer, chartCanvas, ChartWidth, ChartHeight);
        const std::vector<PrintedJob> jobs = scheduler.jobs(1);
        ASSERT_EQ(jobs.size(), 1u);
        expectEmptyNamedOnePageJob(jobs[0]);
        EXPECT_EQ(firstDifference(onlyEmbeddedPicture(jobs[0].pdf, work.path()), chart), QString());

        const QImage page = renderPage(jobs[0].pdf, q.dpi, work.path());
        ASSERT_FALSE(page.isNull());
        EXPECT_NEAR(page.width(), ppd.paper.width() * q.dpi / 72, 1.0) << "the queue's paper";
        EXPECT_NEAR(page.height(), ppd.paper.height() * q.dpi / 72, 1.0) << "the queue's paper";
        // Where the printable area begins on the sheet, in device pixels.
        const double areaLeft = ppd.imageable.left() * q.dpi / 72;
        const double areaTop = (ppd.paper.height() - ppd.imageable.bottom()) * q.dpi / 72;
        // Exactly, from the page's drawing instructions...
        const QRectF drawn = pictureRectInPoints(jobs[0].pdf);
        ASSERT_FALSE(drawn.isEmpty()) << "one picture on the page";
        const double px = q.dpi / 72.0;
        EXPECT_NEAR(drawn.left() * px - areaLeft, 400, 0.01);
        EXPECT_NEAR((ppd.paper.height() - drawn.bottom()) * px - areaTop, 600, 0.01);
        EXPECT_NEAR(drawn.width() * px, pageWidth - 1000, 0.01);
        EXPECT_NEAR(drawn.height() * px, pageHeight - 1800, 0.01);
        // ... and as rendered, where the edges may bleed into the next pixel.
        const QRect box = darkBox(page.convertToFormat(QImage::Format_Grayscale8));
        EXPECT_NEAR(box.left(), areaLeft + 400, 1.0);
        EXPECT_NEAR(box.top(), areaTop + 600, 1.0);
        EXPECT_NEAR(box.width(), pageWidth - 1000, 2.0);
        EXPECT_NEAR(box.height(), pageHeight - 1800, 2.0);
        std::printf("%s: %d dpi, page %d x %d device pixels; picture drawn at (%.2f, %.2f), "
                    "%.2f x %.2f; rendered at (%d, %d), %d x %d\n",
            q.queue, q.dpi, pageWidth, pageHeight, drawn.left() * px - areaLeft,
            (ppd.paper.height() - drawn.bottom()) * px - areaTop, drawn.width() * px,
            drawn.height() * px, box.left(), box.top(), box.width(), box.height());
        // The page to look at, and the PDF itself, beside the test's output.
        renderPage(jobs[0].pdf, 50, work.path())
            .save(QStringLiteral("printed-pages/%1.png").arg(queue));
        QFile::remove(QStringLiteral("printed-pages/%1.pdf").arg(queue));
        QFile::copy(jobs[0].pdf, QStringLiteral("printed-pages/%1.pdf").arg(queue));
    }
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

// A queue that does not accept jobs refuses the page, and the user hears why; the job
// flag is down again, so the next click can print.
TEST_F(PrintingOnTheDefaultQueue, APageTheQueueRefusesIsReportedInTheErrorBox)
{
    RecordingReporter reporter;
    TForm1 form;
    drawUsedChart(form.Image1->Canvas());
    Printer().replaceBackend(makeCupsPrinterBackend());
    const QString queue = QStringLiteral("korven-letter-300");
    DefaultQueue madeDefault(queue);
    struct Accepting {
        QString queue;
        ~Accepting() { runTool(QStringLiteral("cupsaccept"), { queue }); }
    } acceptAgain { queue };
    ASSERT_EQ(runTool(QStringLiteral("cupsreject"),
                  { QStringLiteral("-r"), QStringLiteral("paper jam drill"), queue })
                  .exitCode,
        0);

    const QStringList jobsBefore = scheduler.allJobs();
    form.BitBtn3->click();
    ASSERT_EQ(reporter.shown.size(), 1u);
    EXPECT_EQ(reporter.shown[0].text,
        "The printing system refused the page: Destination \"korven-letter-300\" is not "
        "accepting jobs.");
    EXPECT_EQ(reporter.shown[0].icon, MessageIcon::Stop);
    EXPECT_FALSE(Printer().Printing());
    EXPECT_EQ(scheduler.allJobs(), jobsBefore) << "nothing was queued";

    runTool(QStringLiteral("cupsaccept"), { queue });
    form.BitBtn3->click();
    EXPECT_EQ(reporter.shown.size(), 1u) << "accepted again: printed without a box";
    EXPECT_EQ(scheduler.jobs(1).size(), 1u);
    Printer().replaceBackend(makeCupsPrinterBackend());
}

// A scheduler that never answers: a socket that is listened on and never accepted.
struct SilentScheduler {
    SilentScheduler()
    {
        path = dir.path() + QStringLiteral("/silent.sock");
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", qPrintable(path));
        ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::listen(fd, 16) == 0;
    }
    ~SilentScheduler()
    {
        if (fd >= 0)
            ::close(fd);
    }
    QTemporaryDir dir;
    QString path;
    int fd = -1;
    bool ok = false;
};

// The printer is selected on the real scheduler; the page then goes to one that never takes
// it. Meanwhile the window goes on: a queued event runs and a second click says "Printing in
// progress". At the hand-over's time limit the page is reported as not taken.
TEST_F(PrintingOnTheDefaultQueue, APageNeverTakenIsReportedAndTheWindowStaysResponsive)
{
    RecordingReporter reporter;
    TForm1 form;
    drawUsedChart(form.Image1->Canvas());
    Printer().replaceBackend(
        makeCupsPrinterBackend({ std::chrono::seconds(10), std::chrono::seconds(2) }));
    ASSERT_GT(Printer().PageWidth(), 1000);
    SilentScheduler silent;
    ASSERT_TRUE(silent.ok);
    const QByteArray server = qgetenv("CUPS_SERVER");
    setenv("CUPS_SERVER", qPrintable(silent.path), 1);

    bool ranMeanwhile = false;
    QMetaObject::invokeMethod(
        &form,
        [&] {
            ranMeanwhile = Printer().Printing();
            form.BitBtn3->click();
        },
        Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    form.BitBtn3->click();
    const qint64 took = clock.elapsed();
    setenv("CUPS_SERVER", server.constData(), 1);
    Printer().replaceBackend(makeCupsPrinterBackend());

    EXPECT_TRUE(ranMeanwhile) << "events ran while the page was being handed over";
    ASSERT_EQ(reporter.shown.size(), 2u);
    EXPECT_EQ(reporter.shown[0].text, "Printing in progress.");
    EXPECT_EQ(reporter.shown[1].text, "The printing system did not take the page.");
    EXPECT_GE(took, 1500);
    EXPECT_LT(took, 8000);
    EXPECT_FALSE(Printer().Printing());
}

// The first print of a run meets a scheduler that never answers. The printer is looked for on
// a worker, so the window goes on meanwhile: a timer keeps firing and a second click says
// "Printing in progress". At the selection's time limit the user is told; nothing was
// selected, so once the scheduler answers the next click looks again and prints.
TEST_F(PrintingOnTheDefaultQueue, ASelectionTheSchedulerNeverAnswersIsReportedAndTheWindowGoesOn)
{
    RecordingReporter reporter;
    TForm1 form;
    drawUsedChart(form.Image1->Canvas());
    Printer().replaceBackend(
        makeCupsPrinterBackend({ std::chrono::seconds(2), std::chrono::seconds(30) }));
    SilentScheduler silent;
    ASSERT_TRUE(silent.ok);
    const QByteArray server = qgetenv("CUPS_SERVER");
    setenv("CUPS_SERVER", qPrintable(silent.path), 1);

    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> ticks;
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });
    timer.start();
    QMetaObject::invokeMethod(
        &form, [&form] { form.BitBtn3->click(); }, Qt::QueuedConnection);
    form.BitBtn3->click();
    const qint64 took = clock.elapsed();
    timer.stop();
    setenv("CUPS_SERVER", server.constData(), 1);

    ASSERT_EQ(reporter.shown.size(), 2u);
    EXPECT_EQ(reporter.shown[0].text, "Printing in progress.");
    EXPECT_EQ(reporter.shown[1].text, "The printing system did not answer.");
    EXPECT_EQ(reporter.shown[1].icon, MessageIcon::Stop);
    EXPECT_GE(took, 1500);
    EXPECT_LT(took, 8000);
    // The timer fired all through the wait, not only at its ends.
    ASSERT_GE(ticks.size(), 5u);
    EXPECT_LT(ticks.front(), 1000);
    EXPECT_GT(ticks.back(), took - 1000);
    qint64 longestGap = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i)
        longestGap = std::max(longestGap, ticks[i] - ticks[i - 1]);
    EXPECT_LT(longestGap, 1000) << "the event loop stood still";
    EXPECT_FALSE(Printer().Printing());

    form.BitBtn3->click();
    EXPECT_EQ(reporter.shown.size(), 2u) << "no box: printed";
    const std::vector<PrintedJob> jobs = scheduler.jobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    expectEmptyNamedOnePageJob(jobs[0]);
    Printer().replaceBackend(makeCupsPrinterBackend());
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

// A PPD read with the destination's options marked over its defaults.
TEST(PrinterDescriptionFromPpd, ResolutionAndPaperFollowTheMarkedOptions)
{
    const std::string ppd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
    const struct {
        const char* what;
        PrintOptions options;
        int dpi;
        const char* media;
        TPoint pixels;
    } cases[] = {
        { "the PPD's defaults: 300 dpi, A4", {}, 300, "A4", { 2479, 3508 } },
        { "Resolution=600dpi", { { "Resolution", "600dpi" } }, 600, "A4", { 4958, 7017 } },
        { "PageSize=Letter", { { "PageSize", "Letter" } }, 300, "Letter", { 2550, 3300 } },
        { "media=Letter, as an IPP client says it", { { "media", "Letter" } }, 300, "Letter",
            { 2550, 3300 } },
        { "both, 150 dpi", { { "PageSize", "A5" }, { "Resolution", "150dpi" } }, 150, "A5",
            { 877, 1240 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PrinterDescription d = describePpd(ppd, c.options);
        EXPECT_TRUE(d.usable());
        EXPECT_EQ(d.dpiX, c.dpi);
        EXPECT_EQ(d.dpiY, c.dpi);
        EXPECT_EQ(d.media, c.media);
        EXPECT_EQ(d.pagePixels(), c.pixels);
        EXPECT_EQ(d.imageableLeft, 0.0) << "cups-pdf prints the whole sheet";
        EXPECT_EQ(d.imageableTop, 0.0);
    }
    EXPECT_FALSE(describePpd("/nonexistent.ppd", {}).usable());
}

// Without its PPD (a driverless queue, or a PPD libcups cannot reach) a queue is described
// by its IPP attributes, which give the paper in hundredths of millimetres. libcups reads
// CUPS_SERVERROOT once per thread; each selection runs on a worker of its own, so it sees
// the variable as it is now.
TEST_F(PrintingOnTheDefaultQueue, WithoutItsPpdAQueueIsDescribedByItsIppAttributes)
{
    const QByteArray serverRoot = qgetenv("CUPS_SERVERROOT");
    unsetenv("CUPS_SERVERROOT");
    const struct {
        const char* queue;
        TPoint pixels;
    } cases[] = {
        // cupsd gives the PPD's 595 x 842 pt in hundredths of millimetres: the same pixels.
        { "korven-pdf", { 2479, 3508 } },
        { "korven-letter-600", { 5100, 6600 } }, // 8.5 x 11 in at 600 dpi
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue);
        DefaultQueue madeDefault(QString::fromLatin1(c.queue));
        TPoint pixels {};
        std::string error;
        try {
            TPrinter printer(makeCupsPrinterBackend());
            pixels = { printer.PageWidth(), printer.PageHeight() };
        } catch (const EPrinter& e) {
            error = e.message();
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(pixels, c.pixels);
    }
    setenv("CUPS_SERVERROOT", serverRoot.constData(), 1);
}

// ---- the chart printing rules against a backend that only records ------------------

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

    Printer().replaceBackend(makeCupsPrinterBackend());
    ASSERT_EQ(reporter.shown.size(), 1u);
    EXPECT_EQ(reporter.shown[0].text, "Printer page is too small for the chart.");
    EXPECT_EQ(record.draws, 0);
    EXPECT_EQ(form.Image1->Canvas().bitmap().pixels(), before.pixels());
}

} // namespace
