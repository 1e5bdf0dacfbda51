#include "batch/batch_plot.h"

#include "chart/chart_annotation.h"
#include "chart/chart_background.h"
#include "chart/sample_marker.h"
#include "platform/bundled_fonts.h"
#include "platform/canvas.h"
#include "platform/qt_text_renderer.h"
#include "platform/random.h"

#include <QBuffer>
#include <QByteArray>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QString>
#include <QSvgGenerator>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

QtMessageHandler qtDefaultHandler = nullptr;

// The offscreen platform complains about a missing XDG_RUNTIME_DIR, which a command
// never needs; everything else Qt says goes through.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
        return;
    if (qtDefaultHandler)
        qtDefaultHandler(type, context, message);
}

QColor qColor(TColor c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Half a pixel for an odd pen width: the canvas widens a line w / 2 pixels before it, so an
// odd pen's centre is a pixel's centre and an even pen's is a pixel's edge.
double penCentre(int width) { return width % 2 ? 0.5 : 0.0; }

// The stroke that covers the pixels the canvas gives a line: through the drawn pixels'
// centres (across the line, the pen's centre), from the near edge of the first pixel to the
// near edge of the left-out end pixel, that is, half a step back along the line at both ends.
QLineF vectorLine(const DrawnLine& l)
{
    const double dx = l.to.X - l.from.X;
    const double dy = l.to.Y - l.from.Y;
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const double c = penCentre(l.width);
    const QPointF centre = xMajor ? QPointF(0.5, c) : QPointF(c, 0.5);
    const double steps = xMajor ? std::abs(dx) : std::abs(dy);
    const QPointF back(0.5 * dx / steps, 0.5 * dy / steps);
    return { QPointF(l.from.X, l.from.Y) + centre - back, QPointF(l.to.X, l.to.Y) + centre - back };
}

// The recorded drawing as vectors, in its order, so what covers what is as on the bitmap.
// Consecutive lines in one pen go into one path, so the SVG writes a marker as one element.
void paintDisplayList(QPainter& painter, const DisplayList& list)
{
    QPainterPath path;
    QPen pathPen;
    const auto flush = [&] {
        if (path.isEmpty())
            return;
        painter.setPen(pathPen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        path.clear();
    };
    for (const DisplayList::Item& item : list.items()) {
        switch (item.kind) {
        case DisplayList::Kind::Line: {
            const DrawnLine& l = list.lines()[item.index];
            // A marker's strokes end where its pixels do; the thicker border lines get round
            // ends, so that where two meet at an angle no notch shows.
            const QPen pen(qColor(l.colour), l.width, Qt::SolidLine,
                l.width > 1 ? Qt::RoundCap : Qt::FlatCap, Qt::RoundJoin);
            if (!path.isEmpty() && pen != pathPen)
                flush();
            pathPen = pen;
            const QLineF v = vectorLine(l);
            path.moveTo(v.p1());
            path.lineTo(v.p2());
            break;
        }
        case DisplayList::Kind::Rectangle: {
            flush();
            const DrawnRectangle& r = list.rectangles()[item.index];
            const TRect& e = r.rect;
            if (r.brush.Style == TBrushStyle::bsSolid)
                painter.fillRect(QRectF(e.Left, e.Top, e.Right - e.Left, e.Bottom - e.Top),
                    qColor(r.brush.Color));
            // The outline runs through the pixels just inside Right and Bottom.
            const double c = penCentre(r.penWidth);
            painter.setPen(
                QPen(qColor(r.pen), r.penWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(
                QRectF(e.Left + c, e.Top + c, e.Right - 1 - e.Left, e.Bottom - 1 - e.Top));
            break;
        }
        case DisplayList::Kind::Text: {
            flush();
            const DrawnText& t = list.texts()[item.index];
            if (t.brush.Style == TBrushStyle::bsSolid)
                painter.fillRect(
                    QRectF(t.at.X, t.at.Y, t.extent.X, t.extent.Y), qColor(t.brush.Color));
            if (t.text.empty())
                break;
            const QFont font = QtTextRenderer::qFont(t.font);
            painter.setFont(font);
            painter.setPen(qColor(t.font.Color));
            // On the same baseline as the bitmap's glyphs.
            painter.drawText(QPointF(t.at.X, t.at.Y + QFontMetrics(font).ascent()),
                QString::fromUtf8(t.text.data(), qsizetype(t.text.size())));
            break;
        }
        }
    }
    flush();
}

// A value of the --color-by column as the key shows it: composed, on one line.
std::string keyText(const std::string& value)
{
    if (value.empty())
        return "(empty)";
    QString text = QString::fromUtf8(value.data(), qsizetype(value.size()))
                       .normalized(QString::NormalizationForm_C);
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text.toStdString();
}

struct BatchChart {
    int argc = 1;
    char* argv[2] = { nullptr, nullptr };
    std::unique_ptr<QGuiApplication> app;
    TBitmap bitmap { ChartWidth, ChartHeight };
    TCanvas canvas { bitmap };
    MarkerSizeChoice sizeChoice;
    std::int16_t markerSize = 2;
    bool plotted = false;
    BatchPlotSettings settings;
    // The drawing as operations, for SVG and PDF; not kept for PNG.
    DisplayList drawing;
    // --color-by: each key's place in order of first appearance.
    std::unordered_map<std::string, std::size_t> keyIndex;
    std::vector<std::string> keys;
    QByteArray bytes;
    std::string error;

    BatchChart(const BatchPlotSettings& s, const char* programName)
        : settings(s)
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        qtDefaultHandler = qInstallMessageHandler(quietHandler);
        argv[0] = const_cast<char*>(programName);
        app = std::make_unique<QGuiApplication>(argc, argv);
        registerBundledFonts();
        canvas.setTextRenderer(&qtTextRenderer());
        if (s.format != BatchPlotPng)
            canvas.setRecorder(&drawing);
        sizeChoice = { s.markerSize == 2, s.markerSize == 5, s.markerSize == 10 };
        if (s.seeded) {
            // Each marker seeds the generator again, as the program does; from the clock it
            // would never repeat, from a counter that starts at the seed it always does.
            setRandomClock([next = s.seed]() mutable { return next++; });
        }
        std::optional<texture::TextureSystem> system;
        if (s.classes == BatchPlotSibcs)
            system = texture::TextureSystem::Sibcs;
        else if (s.classes == BatchPlotUsda)
            system = texture::TextureSystem::Usda;
        if (system)
            DrawChartBackground(canvas, *system);
        else
            DrawChartBackground(canvas);
        if (s.annotate)
            DrawChartAnnotation(canvas, system);
    }

    void plot(const TSoilSample& sample, std::string_view key)
    {
        if (!settings.colourByKey) {
            if (plotMarker(canvas, sample, sizeChoice, markerSize))
                plotted = true;
            return;
        }
        if (sample.sum() > 100)
            return; // not plotted, so not in the key either
        auto [at, added] = keyIndex.try_emplace(std::string(key), keys.size());
        if (added)
            keys.emplace_back(key);
        if (plotMarker(canvas, sample, sizeChoice, markerSize,
                GroupColours[at->second % GroupColours.size()]))
            plotted = true;
    }

    bool render(const std::string& legend, int scale)
    {
        // Every plot of the program writes the header and the legend over its marker;
        // once after the last marker gives the same picture.
        if (plotted)
            canvas.TextOut(10, 10, ChartHeader);
        if (!legend.empty())
            canvas.TextOut(10, 30, nfc(legend));
        if (!keys.empty()) {
            std::vector<std::string> shown;
            shown.reserve(keys.size());
            for (const std::string& k : keys)
                shown.push_back(keyText(k));
            DrawColourKey(canvas, shown, legend.empty() ? 30 : 47);
        }

        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (settings.format == BatchPlotSvg)
            return renderSvg(buffer, scale);
        if (settings.format == BatchPlotPdf)
            return renderPdf(buffer, scale);
        return renderPng(buffer, scale);
    }

    bool renderSvg(QBuffer& buffer, int scale)
    {
        {
            QSvgGenerator svg;
            svg.setOutputDevice(&buffer);
            svg.setResolution(96);
            svg.setSize(QSize(ChartWidth * scale, ChartHeight * scale));
            svg.setViewBox(QRect(0, 0, ChartWidth, ChartHeight));
            svg.setTitle(QString::fromLatin1(ChartHeader));
            QPainter painter;
            if (!painter.begin(&svg)) {
                error = "cannot draw the chart as SVG";
                return false;
            }
            paintDisplayList(painter, drawing);
            painter.end();
        }
        // The generator gives the size in millimetres at its resolution, which viewers round
        // back to pixels each their own way; in CSS pixels it is exact.
        static const QRegularExpression mm(
            QStringLiteral(R"( width="[0-9.e+]+mm" height="[0-9.e+]+mm")"));
        const QString head = QString::fromLatin1(bytes.left(1024));
        const QRegularExpressionMatch found = mm.match(head);
        if (found.hasMatch())
            bytes.replace(found.capturedStart(), found.capturedLength(),
                " width=\"" + QByteArray::number(ChartWidth * scale) + "\" height=\""
                    + QByteArray::number(ChartHeight * scale) + "\"");
        return true;
    }

    bool renderPdf(QBuffer& buffer, int scale)
    {
        QPdfWriter pdf(&buffer);
        // One point per chart pixel: the page is the chart's size times the scale.
        pdf.setResolution(72);
        pdf.setPageLayout(QPageLayout(QPageSize(QSizeF(ChartWidth * scale, ChartHeight * scale),
                                          QPageSize::Point, QString(), QPageSize::ExactMatch),
            QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        pdf.setCreator(QStringLiteral("korven-classify"));
        pdf.setTitle(QString::fromLatin1(ChartHeader));
        QPainter painter;
        if (!painter.begin(&pdf)) {
            error = "cannot draw the chart as PDF";
            return false;
        }
        painter.scale(scale, scale);
        paintDisplayList(painter, drawing);
        if (!painter.end()) {
            error = "cannot draw the chart as PDF";
            return false;
        }
        return true;
    }

    bool renderPng(QBuffer& buffer, int scale)
    {
        QImage image = toQImage(bitmap);
        if (scale > 1)
            image = image.scaled(image.width() * scale, image.height() * scale,
                Qt::IgnoreAspectRatio, Qt::FastTransformation);

        // Into memory: the command writes the file through its safe save, where every
        // write and the close are checked.
        if (!image.save(&buffer, "PNG")) {
            error = "cannot encode the chart as PNG";
            return false;
        }
        return true;
    }

    // The legend as drawn, composed, so that what is counted is what is drawn.
    static std::string nfc(const std::string& text)
    {
        return QString::fromUtf8(text.data(), qsizetype(text.size()))
            .normalized(QString::NormalizationForm_C)
            .toStdString();
    }
};

void* create(const BatchPlotSettings* settings, const char* programName)
{
    return new BatchChart(*settings, programName);
}

void plot(void* chart, const TSoilSample* sample, const char* key, std::size_t keySize)
{
    static_cast<BatchChart*>(chart)->plot(*sample, std::string_view(key, keySize));
}

const char* render(void* chart, const char* legend, int scale, const char** data, std::size_t* size)
{
    auto* c = static_cast<BatchChart*>(chart);
    if (!c->render(legend, scale))
        return c->error.c_str();
    *data = c->bytes.constData();
    *size = std::size_t(c->bytes.size());
    return nullptr;
}

std::size_t legendLength(const char* legend)
{
    return std::size_t(
        QString::fromUtf8(legend).normalized(QString::NormalizationForm_C).toUcs4().size());
}

std::size_t keyCount(void* chart) { return static_cast<BatchChart*>(chart)->keys.size(); }

void destroy(void* chart) { delete static_cast<BatchChart*>(chart); }

constexpr BatchPlotApi api { create, plot, render, legendLength, keyCount, destroy };

} // namespace

extern "C" __attribute__((visibility("default"))) const BatchPlotApi* korvenBatchPlotApi()
{
    return &api;
}
