#include "printing_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTransform>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

ToolResult runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        result.err = "did not finish: " + program.toUtf8();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

namespace {

// A destination named by the environment would win over the scheduler's default. The
// queues' PPDs are read in place, under the private scheduler's own server root, as a
// local scheduler's are (scripts/cups-test.sh).
const bool environmentCleared = [] {
    unsetenv("PRINTER");
    unsetenv("LPDEST");
    const QByteArray server = qgetenv("CUPS_SERVER");
    if (server.startsWith('/') && !qEnvironmentVariableIsSet("CUPS_SERVERROOT"))
        setenv("CUPS_SERVERROOT",
            (QFileInfo(QString::fromLocal8Bit(server)).path() + "/etc").toLocal8Bit().constData(),
            1);
    return true;
}();

// Where cups-pdf writes: its "Out" setting (Debian's default "${HOME}/PDF"), HOME being
// the job owner's home from the password database.
QString cupsPdfOutputDir()
{
    const passwd* user = getpwuid(getuid());
    const QString home = QString::fromLocal8Bit(user ? user->pw_dir : "");
    QString out = QStringLiteral("${HOME}/PDF");
    QFile config(QStringLiteral("/etc/cups/cups-pdf.conf"));
    if (config.open(QIODevice::ReadOnly)) {
        static const QRegularExpression setting(
            QStringLiteral("^Out\\s+(\\S.*)$"), QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = setting.match(QString::fromUtf8(config.readAll()));
        if (m.hasMatch())
            out = m.captured(1).trimmed();
    }
    return out.replace(QStringLiteral("${HOME}"), home);
}

} // namespace

PrivateScheduler::PrivateScheduler()
{
    const QByteArray server = qgetenv("CUPS_SERVER");
    if (server.isEmpty() || !server.startsWith('/')) {
        ADD_FAILURE() << "CUPS_SERVER must name the private scheduler's socket "
                         "(ctest sets it; scripts/cups-test.sh starts the scheduler)";
        return;
    }
    // The socket lies in the scheduler's own directory, next to its logs.
    m_dir = QFileInfo(QString::fromLocal8Bit(server)).path();
    const ToolResult status = runTool(QStringLiteral("lpstat"), { QStringLiteral("-r") });
    if (!status.out.contains("scheduler is running")) {
        ADD_FAILURE() << "the private scheduler at " << server.constData()
                      << " is not running: " << status.out.constData() << status.err.constData();
        return;
    }
    m_usable = m_outputs.isValid();
    markPageLog();
}

QStringList PrivateScheduler::pageLog() const
{
    QFile file(m_dir + QStringLiteral("/log/page_log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void PrivateScheduler::markPageLog() { m_mark = int(pageLog().size()); }

QStringList PrivateScheduler::allJobs()
{
    const ToolResult r = runTool(QStringLiteral("lpstat"),
        { QStringLiteral("-W"), QStringLiteral("all"), QStringLiteral("-o") });
    return QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::vector<PrintedJob> PrivateScheduler::jobs(int count)
{
    std::vector<PrintedJob> found;
    if (!m_usable)
        return found;
    // Each line: "<job id> total <pages> [<job name>]" (PageLogFormat of cups-test.sh).
    static const QRegularExpression line(QStringLiteral("^(\\d+) total (\\d+) \\[(.*)\\]$"));
    QDeadlineTimer deadline(60000);
    QStringList fresh;
    for (;;) {
        const ToolResult pending = runTool(QStringLiteral("lpstat"),
            { QStringLiteral("-W"), QStringLiteral("not-completed"), QStringLiteral("-o") });
        fresh = pageLog().mid(m_mark);
        if (pending.exitCode == 0 && pending.out.trimmed().isEmpty() && fresh.size() >= count)
            break;
        if (deadline.hasExpired()) {
            ADD_FAILURE() << "jobs did not complete in time; pending: " << pending.out.constData()
                          << "; logged: " << fresh.join(QLatin1Char('|')).toStdString();
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    m_mark += int(fresh.size());

    for (const QString& entry : fresh) {
        const QRegularExpressionMatch m = line.match(entry);
        if (!m.hasMatch()) {
            ADD_FAILURE() << "unexpected page log line: " << entry.toStdString();
            continue;
        }
        PrintedJob job;
        job.id = m.captured(1).toInt();
        job.pages = m.captured(2).toInt();
        job.name = m.captured(3);
        // The job is complete, so cups-pdf has finished writing its file.
        const QDir out(cupsPdfOutputDir());
        const QStringList pdfs
            = out.entryList({ QStringLiteral("*-job_%1.pdf").arg(job.id) }, QDir::Files);
        if (pdfs.size() != 1) {
            ADD_FAILURE() << "expected one PDF of job " << job.id << " in "
                          << out.path().toStdString() << ", found " << pdfs.size();
        } else {
            job.pdf = m_outputs.filePath(QStringLiteral("job_%1.pdf").arg(job.id));
            // Moved out of the user's directory so nothing is left behind.
            if (!QFile::rename(out.filePath(pdfs.front()), job.pdf)) {
                QFile::copy(out.filePath(pdfs.front()), job.pdf);
                QFile::remove(out.filePath(pdfs.front()));
            }
        }
        found.push_back(job);
    }
    return found;
}

QImage onlyEmbeddedPicture(const QString& pdf, const QString& workDir)
{
    const QString prefix = workDir + QStringLiteral("/picture");
    const ToolResult r
        = runTool(QStringLiteral("pdfimages"), { QStringLiteral("-png"), pdf, prefix });
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    const QStringList pictures
        = QDir(workDir).entryList({ QStringLiteral("picture-*.png") }, QDir::Files);
    EXPECT_EQ(pictures.size(), 1) << "embedded pictures: "
                                  << pictures.join(QLatin1Char(' ')).toStdString();
    QImage picture;
    if (!pictures.isEmpty())
        picture.load(QDir(workDir).filePath(pictures.front()));
    for (const QString& name : pictures)
        QFile::remove(QDir(workDir).filePath(name));
    return picture;
}

QImage renderPage(const QString& pdf, int dpi, const QString& workDir)
{
    const QString prefix = workDir + QStringLiteral("/page");
    const ToolResult r = runTool(QStringLiteral("pdftoppm"),
        { QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-gray"),
            QStringLiteral("-singlefile"), pdf, prefix });
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    // A whole sheet at 600 dpi is more than Qt reads by default (128 MiB as RGB).
    QImageReader::setAllocationLimit(1024);
    QImage page(prefix + QStringLiteral(".pgm"));
    QFile::remove(prefix + QStringLiteral(".pgm"));
    return page;
}

int pdfPageCount(const QString& pdf)
{
    const ToolResult r = runTool(QStringLiteral("pdfinfo"), { pdf });
    static const QRegularExpression pages(
        QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = pages.match(QString::fromUtf8(r.out));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString firstDifference(const QImage& image, const TBitmap& bitmap)
{
    if (image.width() != bitmap.Width() || image.height() != bitmap.Height())
        return QStringLiteral("size %1x%2, want %3x%4")
            .arg(image.width())
            .arg(image.height())
            .arg(bitmap.Width())
            .arg(bitmap.Height());
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor c = bitmap.pixel(x, y); // 0x00BBGGRR
            const QRgb want = qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
            const QRgb got = rgb.pixel(x, y) | 0xFF000000;
            if (got != want)
                return QStringLiteral("%1,%2: got #%3 want #%4")
                    .arg(x)
                    .arg(y)
                    .arg(got & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                    .arg(want & 0xFFFFFF, 6, 16, QLatin1Char('0'));
        }
    return {};
}

QRectF pictureRectInPoints(const QString& pdf)
{
    QFile file(pdf);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    QList<QRectF> pictures;
    static const QRegularExpression streamStart(QStringLiteral("stream\\r?\\n"));
    qsizetype at = 0;
    for (;;) {
        const QRegularExpressionMatch m = streamStart.match(QString::fromLatin1(data), at);
        if (!m.hasMatch())
            break;
        const qsizetype begin = m.capturedEnd();
        const qsizetype end = data.indexOf("endstream", begin);
        if (end < 0)
            break;
        at = end;
        // qUncompress wants the zlib stream behind a 4-byte size guess.
        QByteArray packed("\x00\x10\x00\x00", 4);
        packed += data.mid(begin, end - begin);
        const QByteArray content = qUncompress(packed);
        if (content.isEmpty() || !content.contains(" Do"))
            continue;
        // A content stream: follow q, Q and cm to each Do.
        QTransform ctm;
        QList<QTransform> saved;
        QList<double> operands;
        for (const QByteArray& token : content.simplified().split(' ')) {
            bool number = false;
            const double value = token.toDouble(&number);
            if (number) {
                operands.append(value);
                continue;
            }
            if (token == "q")
                saved.append(ctm);
            else if (token == "Q" && !saved.isEmpty())
                ctm = saved.takeLast();
            else if (token == "cm" && operands.size() >= 6) {
                const auto o = operands.mid(operands.size() - 6);
                ctm = QTransform(o[0], o[1], o[2], o[3], o[4], o[5]) * ctm;
            } else if (token == "Do")
                pictures.append(ctm.mapRect(QRectF(0, 0, 1, 1)));
            if (!token.startsWith('/'))
                operands.clear();
        }
    }
    return pictures.size() == 1 ? pictures.front() : QRectF();
}
