#include "platform/printer.h"

#include "platform/cups_printer.h"
#include "platform/exceptions.h"

#include <QCoreApplication>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* printingInProgress = "Printing in progress";
constexpr const char* notPrinting = "Printer is not currently printing";
constexpr std::size_t maxDocumentNameChars = 31;

// The first `count` characters of a UTF-8 text.
std::string leadingChars(const std::string& text, std::size_t count)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool startsChar = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (startsChar && chars++ == count)
            return text.substr(0, i);
    }
    return text;
}

} // namespace

void TPrinterCanvas::CopyRect(const TRect& dest, const TCanvas& src, const TRect& source)
{
    if (!m_printer.m_printing)
        throw EPrinter(notPrinting);
    if (CopyMode != cmSrcCopy)
        throw std::invalid_argument("TPrinterCanvas::CopyRect: only cmSrcCopy is supported");
    const int destWidth = dest.Right - dest.Left;
    const int destHeight = dest.Bottom - dest.Top;
    const int sourceWidth = source.Right - source.Left;
    const int sourceHeight = source.Bottom - source.Top;
    if (destWidth == 0 || destHeight == 0 || sourceWidth == 0 || sourceHeight == 0)
        return;
    // A negative extent on one side of the copy mirrors the picture along that axis.
    const bool mirrorX = (destWidth < 0) != (sourceWidth < 0);
    const bool mirrorY = (destHeight < 0) != (sourceHeight < 0);
    auto normalised = [](const TRect& r) {
        return TRect { std::min(r.Left, r.Right), std::min(r.Top, r.Bottom),
            std::max(r.Left, r.Right), std::max(r.Top, r.Bottom) };
    };
    m_printer.m_backend->drawBitmap(
        normalised(dest), src.bitmap(), normalised(source), mirrorX, mirrorY);
}

TPrinter::TPrinter(std::unique_ptr<PrinterBackend> backend)
    : m_backend(std::move(backend))
    , m_canvas(*this)
{
}

TPrinter::~TPrinter()
{
    if (m_printing)
        m_backend->endJob({});
}

void TPrinter::replaceBackend(std::unique_ptr<PrinterBackend> backend)
{
    if (m_printing)
        m_backend->endJob({});
    m_backend = std::move(backend);
    m_selected = false;
    m_printing = false;
}

PrinterBackend& TPrinter::selected()
{
    // Until a printer has been selected every use tries again, so a printer set up
    // after a failed attempt is found; once selected it stays for the whole run.
    if (!m_selected) {
        // The program's events run while the printer is looked for: a second print meets
        // the first one's selection here.
        if (m_selecting)
            throw EPrinter(printingInProgress);
        m_selecting = true;
        struct SelectionEnds {
            bool& selecting;
            ~SelectionEnds() { selecting = false; }
        } selectionEnds { m_selecting };
        const std::string notSelected = m_backend->open(m_abortProcedure);
        if (!notSelected.empty())
            throw EPrinter(notSelected);
        m_selected = true;
    }
    return *m_backend;
}

int TPrinter::PageWidth() { return selected().pageSize().X; }

int TPrinter::PageHeight() { return selected().pageSize().Y; }

void TPrinter::BeginDoc()
{
    PrinterBackend& backend = selected();
    if (m_printing)
        throw EPrinter(printingInProgress);
    m_canvas.CopyMode = cmSrcCopy;
    backend.beginJob(leadingChars(Title, maxDocumentNameChars));
    m_printing = true;
}

void TPrinter::EndDoc()
{
    if (!m_printing)
        throw EPrinter(notPrinting);
    // The job runs until the page has been handed over; whatever happens, the next can start.
    struct JobEnds {
        bool& printing;
        ~JobEnds() { printing = false; }
    } jobEnds { m_printing };
    const std::string notTaken = m_backend->endJob(m_abortProcedure);
    if (!notTaken.empty())
        throw EPrinter(notTaken);
}

TPrinterCanvas& TPrinter::Canvas() { return m_canvas; }

TPrinter& Printer()
{
    // Never destroyed: its PDF writer must not outlive the application at exit.
    static TPrinter* printer = [] {
        auto* p = new TPrinter(makeCupsPrinterBackend());
        // The printing system's worker wakes the event loop when it answers or gives up.
        p->setAbortProcedure([](const std::function<bool()>& answered) {
            while (!answered())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        });
        return p;
    }();
    return *printer;
}
