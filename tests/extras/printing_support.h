#pragma once

// Uses Qt. Talking to the private CUPS scheduler that ctest starts for the printing tests
// (scripts/cups-test.sh): its jobs, its page log and the PDFs its cups-pdf queue writes.

#include "platform/canvas.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a command-line tool to its end (at most a minute).
ToolResult runTool(const QString& program, const QStringList& arguments);

struct PrintedJob {
    int id = 0;
    int pages = 0;
    QString name; // the job's document name as the scheduler logged it
    QString pdf; // the cups-pdf output, moved into the test's own directory
};

class PrivateScheduler {
public:
    // CUPS_SERVER names the scheduler's socket; the test fails when it is not running.
    PrivateScheduler();
    bool usable() const { return m_usable; }

    // Marks where the page log ends now; jobs() reports only later jobs.
    void markPageLog();
    // Waits until the queue is idle and `count` jobs have completed since the mark,
    // then collects their PDFs. Fails (and returns fewer) after a deadline.
    std::vector<PrintedJob> jobs(int count);
    // Jobs the scheduler knows of, of every state.
    QStringList allJobs();

private:
    QStringList pageLog() const;
    bool m_usable = false;
    QString m_dir;
    int m_mark = 0;
    QTemporaryDir m_outputs;
};

// The one embedded picture of a PDF's pages, as pdfimages extracts it (PNG, lossless).
// Fails the test when there is not exactly one.
QImage onlyEmbeddedPicture(const QString& pdf, const QString& workDir);

// The page rendered by pdftoppm at `dpi`, in grey.
QImage renderPage(const QString& pdf, int dpi, const QString& workDir);

// Where the PDF's one drawn picture lies on its page: the unit square under the
// transformation in force at its "Do", in points from the page's bottom-left corner.
// Empty when the page draws no picture or several.
QRectF pictureRectInPoints(const QString& pdf);

// Number of pages pdfinfo reports.
int pdfPageCount(const QString& pdf);

// The first pixel where `image` differs from `bitmap` (as "x,y: got .. want .."), or
// an empty text when they are equal in size and every pixel.
QString firstDifference(const QImage& image, const TBitmap& bitmap);
