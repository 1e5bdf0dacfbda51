#include "extras/chart_printing.h"

#include "platform/exceptions.h"

void printChart(TPrinter& printer, const TCanvas& chart, int width, int height)
{
    const TRect source = Rect(0, 0, width, height);
    // PageWidth before PageHeight, both before the job starts: a missing printer is
    // reported before anything is sent.
    const int pageWidth = printer.PageWidth();
    const int pageHeight = printer.PageHeight();
    const TRect dest = chartPrintRect(pageWidth, pageHeight);
    // The legacy program printed nothing (or a mirrored chart) here and said nothing.
    if (dest.Right <= dest.Left || dest.Bottom <= dest.Top)
        throw EPrinter("Printer page is too small for the chart");
    printer.Title = "";
    printer.BeginDoc();
    TPrinterCanvas& canvas = printer.Canvas();
    canvas.CopyMode = cmSrcCopy;
    canvas.CopyRect(dest, chart, source);
    printer.EndDoc();
}
