#pragma once

// Uses Qt. Printing the chart: the whole chart bitmap, stretched into a fixed rectangle of
// device pixels on one page of the program-wide printer.

#include "platform/canvas.h"
#include "platform/printer.h"

// Margins in device pixels, so their size on paper depends on the printer's resolution.
constexpr int ChartPrintLeft = 400;
constexpr int ChartPrintTop = 600;
constexpr int ChartPrintRightMargin = 600;
constexpr int ChartPrintBottomMargin = 1200;

// The rectangle the chart fills on a page of the given printable size.
inline TRect chartPrintRect(int pageWidth, int pageHeight)
{
    return Rect(ChartPrintLeft, ChartPrintTop, pageWidth - ChartPrintRightMargin,
        pageHeight - ChartPrintBottomMargin);
}

// Prints `width` x `height` pixels of `chart` from its top-left corner as one job with
// an empty document name. Raises EPrinter "Printer page is too small for the chart"
// before the job starts when the rectangle would be empty or turned inside out.
void printChart(TPrinter& printer, const TCanvas& chart, int width, int height);
