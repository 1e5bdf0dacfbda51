#pragma once

// Uses Qt. The program-wide printer: the system's default printer (CUPS's default
// destination), one page per job, in the printer's own device pixels.

#include "platform/canvas.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

// Runs the program's events until `answered` says the printing system has answered (or the
// time for it has run out).
using PrinterWait = std::function<void(const std::function<bool()>& answered)>;

// What PrinterBackend::open answers when there is no default printer or it cannot be opened.
inline constexpr const char* PrinterNotValid = "Printer selected is not valid";

// What TPrinter needs from a printing system. The real one is CUPS (platform/cups_printer.h);
// tests put a recording fake in its place.
class PrinterBackend {
public:
    virtual ~PrinterBackend() = default;
    // Selects the system's default printer with its current settings, calling `wait` (when
    // set) while the printing system is asked. Returns an empty text once selected, else why
    // not: PrinterNotValid when there is none or it cannot be opened.
    virtual std::string open(const PrinterWait& wait) = 0;
    // Printable area of the selected printer, in its device pixels.
    virtual TPoint pageSize() = 0;
    // Starts a job named `documentName` and its first page.
    virtual void beginJob(const std::string& documentName) = 0;
    // One stretched copy of `source` (inside `bitmap`) onto `dest`, both with positive
    // extents; the flags mirror the picture in x or y.
    virtual void drawBitmap(
        const TRect& dest, const TBitmap& bitmap, const TRect& source, bool mirrorX, bool mirrorY)
        = 0;
    // Ends the page and the job and hands it to the printing system, calling `wait` (when
    // set) while that goes on. Returns an empty text once the printing system has taken the
    // job, else why it did not.
    virtual std::string endJob(const PrinterWait& wait) = 0;
};

class TPrinter;

// The canvas of the page being printed.
class TPrinterCanvas {
public:
    std::uint32_t CopyMode = cmSrcCopy;
    // Stretches `source` of `src` onto `dest` with CopyMode. Extents follow the legacy
    // stretch rules: zero draws nothing, a negative one mirrors the picture.
    void CopyRect(const TRect& dest, const TCanvas& src, const TRect& source);

private:
    friend class TPrinter;
    explicit TPrinterCanvas(TPrinter& printer)
        : m_printer(printer)
    {
    }
    TPrinter& m_printer;
};

class TPrinter {
public:
    explicit TPrinter(std::unique_ptr<PrinterBackend> backend);
    ~TPrinter();
    TPrinter(const TPrinter&) = delete;
    TPrinter& operator=(const TPrinter&) = delete;

    // The document name of the next job; at most its first 31 characters reach the
    // printing system.
    std::string Title;

    // Printable size in device pixels. The first use selects the default printer and
    // raises EPrinter with the backend's reason when that fails ("Printer selected is not
    // valid", or CUPS's "The printing system did not answer"); a use while the printer is
    // being selected raises "Printing in progress".
    int PageWidth();
    int PageHeight();
    // Raises EPrinter "Printing in progress" while a job of this object runs.
    void BeginDoc();
    void EndDoc();
    // The canvas of the current page; only valid between BeginDoc and EndDoc.
    TPrinterCanvas& Canvas();
    bool Printing() const { return m_printing; }

    // Runs while the printing system is asked: while the first use selects the printer, and
    // while EndDoc hands the page over, with the job still running. The program-wide printer
    // processes the program's events there, as the legacy spooler's abort procedure did, so
    // the window stays responsive and a second print click meets "Printing in progress".
    // EndDoc raises EPrinter when the page is not taken.
    void setAbortProcedure(PrinterWait procedure) { m_abortProcedure = std::move(procedure); }

    // Puts another backend in place and forgets the printer selected so far.
    void replaceBackend(std::unique_ptr<PrinterBackend> backend);

private:
    friend class TPrinterCanvas;
    PrinterBackend& selected();
    std::unique_ptr<PrinterBackend> m_backend;
    PrinterWait m_abortProcedure;
    bool m_selected = false;
    bool m_selecting = false;
    bool m_printing = false;
    TPrinterCanvas m_canvas;
};

// The program-wide printer on the default CUPS destination (created on first use;
// needs a QApplication).
TPrinter& Printer();
