#include "platform/printer.h"

#include "platform/exceptions.h"
#include "platform/qt_text_renderer.h"

#include <QCoreApplication>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* invalidPrinter = "Printer selected is not valid";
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

class QtPrinterBackend : public PrinterBackend {
public:
    bool open() override
    {
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        if (info.isNull())
            return false;
        auto printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
        // QPrinter falls back to PDF output (and still calls itself valid) when the
        // printing system cannot give it the printer, so check that it really got it.
        if (!printer->isValid() || printer->outputFormat() != QPrinter::NativeFormat
            || printer->printerName() != info.printerName() || printer->width() <= 0
            || printer->height() <= 0)
            return false;
        printer->setFullPage(false);
        m_printer = std::move(printer);
        return true;
    }

    TPoint pageSize() override { return { m_printer->width(), m_printer->height() }; }

    void beginJob(const std::string& documentName) override
    {
        m_printer->setDocName(QString::fromStdString(documentName));
        m_painter = std::make_unique<QPainter>();
        // Starting the job can fail without telling why; the legacy platform ignored
        // that result as well, and so does the program.
        m_painter->begin(m_printer.get());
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

    void endJob() override
    {
        if (m_painter && m_painter->isActive())
            m_painter->end();
        m_painter.reset();
    }

private:
    std::unique_ptr<QPrinter> m_printer;
    std::unique_ptr<QPainter> m_painter;
};

} // namespace

std::unique_ptr<PrinterBackend> makeQtPrinterBackend()
{
    return std::make_unique<QtPrinterBackend>();
}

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
        m_backend->endJob();
}

void TPrinter::replaceBackend(std::unique_ptr<PrinterBackend> backend)
{
    if (m_printing)
        m_backend->endJob();
    m_backend = std::move(backend);
    m_selected = false;
    m_printing = false;
}

PrinterBackend& TPrinter::selected()
{
    // Until a printer has been selected every use tries again, so a printer set up
    // after a failed attempt is found; once selected it stays for the whole run.
    if (!m_selected) {
        if (!m_backend->open())
            throw EPrinter(invalidPrinter);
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
    if (m_abortProcedure)
        m_abortProcedure();
    // The flag goes down first: if handing over fails, the next job can still start.
    m_printing = false;
    m_backend->endJob();
}

TPrinterCanvas& TPrinter::Canvas() { return m_canvas; }

TPrinter& Printer()
{
    // Never destroyed: QPrinter must not outlive the application's print plugins.
    static TPrinter* printer = [] {
        auto* p = new TPrinter(makeQtPrinterBackend());
        p->setAbortProcedure([] { QCoreApplication::processEvents(); });
        return p;
    }();
    return *printer;
}
