#include "platform/cups_printer.h"

#include "platform/qt_text_renderer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryFile>

// The PPD interface is deprecated in favour of IPP, but a driver's resolution and imageable
// area are still described there.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/cups.h>
#include <cups/ppd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// libcups calls this each half second while it waits on the scheduler; 0 gives up.
int withinDeadline(http_t*, void* deadline)
{
    return Clock::now() < *static_cast<Clock::time_point*>(deadline) ? 1 : 0;
}

// A connection to the scheduler that gives up at `deadline` (which must outlive it).
struct Connection {
    explicit Connection(Clock::time_point& deadline)
    {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return;
        http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
            int(left.count()), nullptr);
        if (http)
            httpSetTimeout(http, 0.5, withinDeadline, &deadline);
    }
    ~Connection()
    {
        if (http)
            httpClose(http);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    http_t* http = nullptr;
};

// "300dpi", "600x300dpi", "118dpcm".
bool parseResolution(const char* text, int& x, int& y)
{
    if (!text)
        return false;
    char units[8] = {};
    int rx = 0, ry = 0;
    if (std::sscanf(text, "%dx%d%7s", &rx, &ry, units) == 3) {
    } else if (std::sscanf(text, "%d%7s", &rx, units) == 2) {
        ry = rx;
    } else {
        return false;
    }
    const std::string u = units;
    if (u == "dpcm") {
        rx = int(std::lround(rx * 2.54));
        ry = int(std::lround(ry * 2.54));
    } else if (u != "dpi") {
        return false;
    }
    if (rx <= 0 || ry <= 0)
        return false;
    x = rx;
    y = ry;
    return true;
}

// The description from the destination's IPP attributes, for destinations without a PPD.
// Lengths come in hundredths of millimetres.
PrinterDescription describeByIpp(http_t* http, const char* destination)
{
    PrinterDescription d;
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
        "/printers/%s", destination);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const wanted[]
        = { "printer-resolution-default", "media-col-default", "media-default" };
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
        int(std::size(wanted)), nullptr, wanted);
    ipp_t* response = cupsDoRequest(http, request, "/");
    if (!response)
        return d;
    if (ipp_attribute_t* r
        = ippFindAttribute(response, "printer-resolution-default", IPP_TAG_RESOLUTION)) {
        ipp_res_t units;
        int y = 0;
        const int x = ippGetResolution(r, 0, &y, &units);
        const double toDpi = units == IPP_RES_PER_CM ? 2.54 : 1.0;
        d.dpiX = int(std::lround(x * toDpi));
        d.dpiY = int(std::lround(y * toDpi));
    }
    if (ipp_attribute_t* m = ippFindAttribute(response, "media-default", IPP_TAG_ZERO))
        if (const char* keyword = ippGetString(m, 0, nullptr))
            d.media = keyword;
    if (ipp_attribute_t* c
        = ippFindAttribute(response, "media-col-default", IPP_TAG_BEGIN_COLLECTION)) {
        ipp_t* col = ippGetCollection(c, 0);
        const auto length = [col](const char* name) {
            ipp_attribute_t* a = ippFindAttribute(col, name, IPP_TAG_INTEGER);
            return a ? ippGetInteger(a, 0) * 72.0 / 2540.0 : 0.0;
        };
        if (ipp_attribute_t* s = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION)) {
            ipp_t* size = ippGetCollection(s, 0);
            ipp_attribute_t* w = ippFindAttribute(size, "x-dimension", IPP_TAG_INTEGER);
            ipp_attribute_t* h = ippFindAttribute(size, "y-dimension", IPP_TAG_INTEGER);
            d.paperWidth = w ? ippGetInteger(w, 0) * 72.0 / 2540.0 : 0.0;
            d.paperHeight = h ? ippGetInteger(h, 0) * 72.0 / 2540.0 : 0.0;
        }
        d.imageableLeft = length("media-left-margin");
        d.imageableTop = length("media-top-margin");
        d.imageableWidth = d.paperWidth - d.imageableLeft - length("media-right-margin");
        d.imageableHeight = d.paperHeight - d.imageableTop - length("media-bottom-margin");
    }
    ippDelete(response);
    return d;
}

std::string withoutFullStop(std::string text)
{
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Everything one hand-over needs, owned by its worker.
struct Job {
    std::string destination;
    std::string title;
    PrintOptions options;
    int pdf = -1; // the page, open for reading
    Clock::time_point deadline;
};

const std::string notTaken = "The printing system did not take the page";

const std::string notAnswered = "The printing system did not answer";

// What the waiting event loop and a detached worker share: the worker's answer, if it comes
// before the deadline. The worker wakes the loop only while it still waits, so a late worker
// never touches an application that has gone.
template <typename Answer> class PendingAnswer {
public:
    explicit PendingAnswer(Clock::time_point deadline)
        : m_deadline(deadline)
    {
    }
    // From the worker.
    void give(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
        m_changed.notify_all();
        if (m_waiting)
            wakeEventLoop();
    }
    // From a thread of its own: the waiting loop sleeps until an event comes, so one comes at
    // the deadline too.
    void wakeAtDeadline()
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_until(lock, m_deadline, [this] { return m_answer || !m_waiting; })
            && m_waiting)
            wakeEventLoop();
    }
    bool answeredOrLate()
    {
        std::lock_guard lock(m_mutex);
        return m_answer || Clock::now() >= m_deadline;
    }
    // Waits until the worker answers or the deadline passes; no wake-ups after that. Empty
    // when the deadline came first.
    std::optional<Answer> take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, m_deadline, [this] { return m_answer.has_value(); });
        m_waiting = false;
        m_changed.notify_all();
        return std::move(m_answer);
    }

private:
    static void wakeEventLoop()
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [] {}, Qt::QueuedConnection);
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const Clock::time_point m_deadline;
    std::optional<Answer> m_answer;
    bool m_waiting = true;
};

// Runs `work` on a detached worker and gives its answer if it comes by `deadline`, calling
// `wait` meanwhile. libcups may wait on a hung scheduler far beyond the time-outs it is given,
// so the wait ends at the deadline whatever the worker does; a late answer is dropped. The
// worker owns everything it uses.
template <typename Work>
auto answerBy(Clock::time_point deadline, const PrinterWait& wait, Work work)
    -> std::optional<decltype(work())>
{
    auto pending = std::make_shared<PendingAnswer<decltype(work())>>(deadline);
    std::thread([pending, work = std::move(work)]() mutable { pending->give(work()); }).detach();
    std::thread([pending] { pending->wakeAtDeadline(); }).detach();
    if (wait)
        wait([&pending] { return pending->answeredOrLate(); });
    return pending->take();
}

// The default destination as the scheduler describes it, or why there is none.
struct Selection {
    std::string destination;
    PrintOptions options;
    PrinterDescription description;
    std::string failure;
};

// Finds the default destination and reads its description, giving up at `deadline`.
Selection selectDefault(Clock::time_point deadline)
{
    Selection s;
    const auto failed = [&s, deadline] {
        s.failure = Clock::now() >= deadline ? notAnswered : PrinterNotValid;
        return s;
    };
    Connection connection(deadline);
    if (!connection.http)
        return failed();
    cups_dest_t* dest = cupsGetNamedDest(connection.http, nullptr, nullptr);
    if (!dest)
        return failed();
    for (int i = 0; i < dest->num_options; ++i)
        s.options.emplace_back(dest->options[i].name, dest->options[i].value);
    s.destination = dest->name;
    cupsFreeDests(1, dest);

    // The destination's PPD, as its driver describes it; a local scheduler's is read in
    // place, a remote one's fetched into a temporary file.
    char ppd[1024] = "";
    time_t modified = 0;
    if (cupsGetPPD3(connection.http, s.destination.c_str(), &modified, ppd, sizeof ppd)
        == HTTP_STATUS_OK) {
        s.description = describePpd(ppd, s.options);
        ::unlink(ppd);
    }
    if (!s.description.usable())
        s.description = describeByIpp(connection.http, s.destination.c_str());
    if (!s.description.usable())
        return failed();
    return s;
}

// Creates the job, sends the PDF and waits until the scheduler has taken it. Returns an
// empty text then, else why not. A job left half-sent, or taken too late to be reported
// as printed, is cancelled.
std::string handOver(const Job& job)
{
    const auto late = [&job] { return Clock::now() >= job.deadline; };
    const auto refused = [&late] {
        return late()
            ? notTaken
            : "The printing system refused the page: " + withoutFullStop(cupsLastErrorString());
    };
    Clock::time_point deadline = job.deadline;
    Connection connection(deadline);
    if (!connection.http)
        return notTaken;
    http_t* http = connection.http;
    cups_option_t* options = nullptr;
    int count = 0;
    for (const auto& [name, value] : job.options)
        count = cupsAddOption(name.c_str(), value.c_str(), count, &options);
    const int id = cupsCreateJob(http, job.destination.c_str(), job.title.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (id <= 0)
        return refused();
    std::string error;
    if (late()) {
        error = notTaken;
    } else if (cupsStartDocument(
                   http, job.destination.c_str(), id, job.title.c_str(), CUPS_FORMAT_PDF, 1)
        != HTTP_STATUS_CONTINUE) {
        error = refused();
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(job.pdf, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = "The page could not be read back";
            if (n <= 0)
                break;
            if (cupsWriteRequestData(http, buffer, std::size_t(n)) != HTTP_STATUS_CONTINUE) {
                error = refused();
                break;
            }
        }
        if (error.empty() && late())
            error = notTaken;
        if (error.empty()
            && cupsFinishDocument(http, job.destination.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE)
            error = refused();
    }
    if (error.empty())
        return error;
    Clock::time_point cancelBy = Clock::now() + std::chrono::seconds(5);
    Connection cancel(cancelBy);
    if (cancel.http)
        cupsCancelJob2(cancel.http, job.destination.c_str(), id, 0);
    return error;
}

class CupsPrinterBackend : public PrinterBackend {
public:
    explicit CupsPrinterBackend(CupsLimits limits)
        : m_limits(limits)
    {
    }
    ~CupsPrinterBackend() override
    {
        m_painter.reset();
        m_writer.reset();
    }

    std::string open(const PrinterWait& wait) override
    {
        const Clock::time_point deadline = Clock::now() + m_limits.selection;
        std::optional<Selection> selection
            = answerBy(deadline, wait, [deadline] { return selectDefault(deadline); });
        if (!selection)
            return notAnswered;
        if (!selection->failure.empty())
            return selection->failure;
        m_destination = std::move(selection->destination);
        m_options = std::move(selection->options);
        m_description = selection->description;
        return {};
    }

    TPoint pageSize() override { return m_description.pagePixels(); }

    void beginJob(const std::string& documentName) override
    {
        m_title = documentName;
        m_file = std::make_unique<QTemporaryFile>(
            QDir::tempPath() + QStringLiteral("/korven-page-XXXXXX.pdf"));
        m_file->open();
        m_writer = std::make_unique<QPdfWriter>(m_file->fileName());
        m_writer->setTitle(QString::fromStdString(documentName));
        m_writer->setCreator(QStringLiteral("KORVEN"));
        // Points as units: the page is the paper, the device pixels are placed by hand.
        m_writer->setResolution(72);
        m_writer->setPageLayout(QPageLayout(
            QPageSize(QSizeF(m_description.paperWidth, m_description.paperHeight), QPageSize::Point,
                QString::fromStdString(m_description.media), QPageSize::ExactMatch),
            QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        m_painter = std::make_unique<QPainter>();
        if (!m_painter->begin(m_writer.get()))
            return;
        // Device pixels of the printable area, from its top-left corner.
        m_painter->translate(m_description.imageableLeft, m_description.imageableTop);
        m_painter->scale(72.0 / m_description.dpiX, 72.0 / m_description.dpiY);
        // Without lossless rendering Qt's PDF output stores the picture as JPEG.
        m_painter->setRenderHint(QPainter::LosslessImageRendering, true);
        m_painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    }

    void drawBitmap(const TRect& dest, const TBitmap& bitmap, const TRect& source, bool mirrorX,
        bool mirrorY) override
    {
        if (!m_painter || !m_painter->isActive())
            return;
        QImage picture = toQImage(bitmap).copy(
            source.Left, source.Top, source.Right - source.Left, source.Bottom - source.Top);
        if (mirrorX || mirrorY)
            picture = picture.mirrored(mirrorX, mirrorY);
        m_painter->drawImage(
            QRect(dest.Left, dest.Top, dest.Right - dest.Left, dest.Bottom - dest.Top), picture);
    }

    std::string endJob(const PrinterWait& wait) override
    {
        const bool drawn = m_painter && m_painter->isActive() && m_painter->end();
        m_painter.reset();
        m_writer.reset();
        std::unique_ptr<QTemporaryFile> file = std::move(m_file);
        if (!drawn || !file)
            return "The page could not be drawn";
        const Clock::time_point deadline = Clock::now() + m_limits.handOver;
        Job job { m_destination, m_title, m_options, -1, deadline };
        // The scheduler's paper for our page, whatever the destination's options said.
        if (!m_description.media.empty())
            job.options.emplace_back("media", m_description.media);
        // The worker reads the page from a descriptor of its own; the file's name goes now.
        job.pdf = ::open(QFile::encodeName(file->fileName()).constData(), O_RDONLY | O_CLOEXEC);
        file.reset();
        if (job.pdf < 0)
            return "The page could not be drawn";
        return answerBy(deadline, wait, [job = std::move(job)] {
            std::string result = handOver(job);
            ::close(job.pdf);
            return result;
        }).value_or(notTaken);
    }

private:
    CupsLimits m_limits;
    std::string m_destination;
    PrintOptions m_options;
    PrinterDescription m_description;
    std::string m_title;
    std::unique_ptr<QTemporaryFile> m_file;
    std::unique_ptr<QPdfWriter> m_writer;
    std::unique_ptr<QPainter> m_painter;
};

} // namespace

TPoint PrinterDescription::pagePixels() const
{
    return { int(std::lround(imageableWidth * dpiX / 72.0)),
        int(std::lround(imageableHeight * dpiY / 72.0)) };
}

PrinterDescription describePpd(const std::string& ppdFile, const PrintOptions& options)
{
    PrinterDescription d;
    ppd_file_t* ppd = ppdOpenFile(ppdFile.c_str());
    if (!ppd)
        return d;
    ppdMarkDefaults(ppd);
    cups_option_t* marked = nullptr;
    int count = 0;
    for (const auto& [name, value] : options)
        count = cupsAddOption(name.c_str(), value.c_str(), count, &marked);
    cupsMarkOptions(ppd, count, marked);
    cupsFreeOptions(count, marked);

    const ppd_choice_t* resolution = ppdFindMarkedChoice(ppd, "Resolution");
    if (!resolution || !parseResolution(resolution->choice, d.dpiX, d.dpiY)) {
        const ppd_attr_t* fallback = ppdFindAttr(ppd, "DefaultResolution", nullptr);
        if (!fallback || !parseResolution(fallback->value, d.dpiX, d.dpiY))
            d.dpiX = d.dpiY = 0;
    }
    if (const ppd_size_t* size = ppdPageSize(ppd, nullptr)) {
        d.media = size->name;
        d.paperWidth = size->width;
        d.paperHeight = size->length;
        // PPD lengths run up from the paper's bottom-left corner.
        d.imageableLeft = size->left;
        d.imageableTop = size->length - size->top;
        d.imageableWidth = size->right - size->left;
        d.imageableHeight = size->top - size->bottom;
    }
    ppdClose(ppd);
    return d;
}

std::unique_ptr<PrinterBackend> makeCupsPrinterBackend(CupsLimits limits)
{
    return std::make_unique<CupsPrinterBackend>(limits);
}
