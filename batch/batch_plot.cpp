#include "batch/batch_plot.h"

#include "chart/chart_annotation.h"
#include "chart/chart_background.h"
#include "chart/chart_frame.h"
#include "chart/exact_position.h"
#include "chart/label_placement.h"
#include "chart/marker_layers.h"
#include "chart/sample_marker.h"
#include "classification/national_triangles.h"
#include "platform/bundled_fonts.h"
#include "platform/canvas.h"
#include "platform/qt_text_renderer.h"
#include "platform/random.h"

#include <QBuffer>
#include <QByteArray>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIODevice>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// What a vector chart is drawn with: SVG written here, or a QPainter on a PDF.
class VectorTarget {
public:
    virtual ~VectorTarget() = default;
    // Lines in one pen, as one path. A marker's strokes end where its pixels do; the
    // thicker border lines get round ends, so that where two meet at an angle no notch shows.
    void stroke(TColor colour, int width, std::span<const DrawnLine> lines)
    {
        m_lines.clear();
        for (const DrawnLine& l : lines)
            m_lines.push_back(vectorLine(l));
        strokeLines(colour, width, m_lines);
    }
    // The same for lines of the vector drawing itself.
    virtual void strokeLines(TColor colour, int width, std::span<const QLineF> lines) = 0;
    virtual void rectangle(const DrawnRectangle& r) = 0;
    virtual void text(const DrawnText& t) = 0;

private:
    std::vector<QLineF> m_lines;
};

// The markers of a chart whose samples sit at their exact values: the last marker at each
// position (to a hundredth of a pixel, as the SVG writes coordinates) in drawing order, so
// that, as with MarkerLayers, the drawing holds one per position rather than one per row.
class ExactMarkers {
public:
    explicit ExactMarkers(int halfSize)
        : m_halfSize(halfSize)
    {
    }
    void add(ChartPoint p, TColor colour)
    {
        // A sample's point lies on the chart: its hundredths fit in 32 bits.
        const auto x = std::int32_t(std::lround(p.x * 100));
        const auto y = std::int32_t(std::lround(p.y * 100));
        if (2 * (m_size + 1) > m_slots.size())
            grow();
        Marker& m = slot(x, y);
        m_size += m.order == 0;
        m = { ++m_order, colour, x, y };
    }
    // Runs of one colour in drawing order, each as one set of strokes; a cross is drawn as
    // the canvas draws its pixels around the pixel its centre falls in.
    void forEachGroup(
        const std::function<void(TColor colour, std::span<const QLineF> lines)>& group) const
    {
        std::vector<const Marker*> kept;
        kept.reserve(m_size);
        for (const Marker& m : m_slots)
            if (m.order != 0)
                kept.push_back(&m);
        std::sort(kept.begin(), kept.end(),
            [](const Marker* a, const Marker* b) { return a->order < b->order; });
        std::vector<QLineF> lines;
        const double m = m_halfSize;
        for (std::size_t i = 0; i < kept.size();) {
            lines.clear();
            std::size_t j = i;
            for (; j < kept.size() && kept[j]->colour == kept[i]->colour; ++j) {
                // The centre of the marker's pixel is the exact point plus half a pixel.
                const double x = double(kept[j]->x) / 100 + 0.5;
                const double y = double(kept[j]->y) / 100 + 0.5;
                lines.emplace_back(x - m + 0.5, y, x + m - 0.5, y);
                lines.emplace_back(x, y - m - 0.5, x, y + m + 0.5);
            }
            group(kept[i]->colour, lines);
            i = j;
        }
    }

private:
    struct Marker {
        std::uint64_t order; // 0: a free slot
        TColor colour;
        std::int32_t x; // hundredths of a pixel
        std::int32_t y;
    };
    // The slot of the marker at (x, y), or the free one where it goes: open addressing, so
    // that a table of many positions costs a few large blocks rather than a node each.
    Marker& slot(std::int32_t x, std::int32_t y)
    {
        const std::size_t mask = m_slots.size() - 1;
        const std::uint64_t key
            = std::uint64_t(std::uint32_t(x)) * 0x9E3779B97F4A7C15u ^ std::uint32_t(y);
        std::size_t i = std::size_t(key ^ key >> 29) & mask;
        while (m_slots[i].order != 0 && (m_slots[i].x != x || m_slots[i].y != y))
            i = (i + 1) & mask;
        return m_slots[i];
    }
    void grow()
    {
        std::vector<Marker> old(std::max<std::size_t>(1024, 2 * m_slots.size()), Marker {});
        old.swap(m_slots);
        for (const Marker& m : old)
            if (m.order != 0)
                slot(m.x, m.y) = m;
    }
    int m_halfSize;
    std::uint64_t m_order = 0;
    std::size_t m_size = 0;
    std::vector<Marker> m_slots;
};

// The recorded drawing in its order, so what covers what is as on the bitmap, with the markers
// in place of the item at `markersAt`: consecutive lines in one pen go into one path.
void drawVectors(VectorTarget& target, const DisplayList& list, std::size_t markersAt,
    const MarkerLayers* markers, const ExactMarkers* exactMarkers = nullptr)
{
    std::vector<DrawnLine> run;
    const auto flush = [&] {
        if (!run.empty())
            target.stroke(run.front().colour, run.front().width, run);
        run.clear();
    };
    const auto drawMarkers = [&] {
        flush();
        if (markers)
            markers->forEachGroup([&](TColor colour, std::span<const DrawnLine> lines) {
                target.stroke(colour, 1, lines);
            });
        if (exactMarkers)
            exactMarkers->forEachGroup([&](TColor colour, std::span<const QLineF> lines) {
                target.strokeLines(colour, 1, lines);
            });
    };
    for (std::size_t i = 0; i < list.items().size(); ++i) {
        if (i == markersAt)
            drawMarkers();
        const DisplayList::Item& item = list.items()[i];
        switch (item.kind) {
        case DisplayList::Kind::Line: {
            const DrawnLine& l = list.lines()[item.index];
            if (!run.empty() && (l.colour != run.front().colour || l.width != run.front().width))
                flush();
            run.push_back(l);
            break;
        }
        case DisplayList::Kind::Rectangle:
            flush();
            target.rectangle(list.rectangles()[item.index]);
            break;
        case DisplayList::Kind::Text:
            flush();
            target.text(list.texts()[item.index]);
            break;
        }
    }
    if (markersAt >= list.items().size())
        drawMarkers();
    flush();
}

// The chart's bytes on their way out, in pieces of a bounded size.
class Output {
public:
    Output(BatchPlotWrite write, void* context)
        : m_write(write)
        , m_context(context)
    {
        m_buffer.reserve(Piece);
    }
    void append(std::string_view s)
    {
        m_buffer.append(s);
        if (m_buffer.size() >= Piece)
            flush();
    }
    void write(const char* data, std::size_t size)
    {
        flush();
        send(data, size);
    }
    void flush()
    {
        send(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
    bool failed() const { return m_failed; }

private:
    static constexpr std::size_t Piece = 64 * 1024;
    void send(const char* data, std::size_t size)
    {
        if (size > 0 && !m_failed && !m_write(m_context, data, size))
            m_failed = true;
    }
    BatchPlotWrite m_write;
    void* m_context;
    std::string m_buffer;
    bool m_failed = false;
};

// A QIODevice over Output, for QPdfWriter, which writes its file front to back.
class OutputDevice : public QIODevice {
public:
    explicit OutputDevice(Output& out)
        : m_out(out)
    {
        open(QIODevice::WriteOnly);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        m_out.write(data, std::size_t(size));
        return m_out.failed() ? -1 : size;
    }

private:
    Output& m_out;
};

// A coordinate with at most two decimals, without trailing zeros: "12", "12.5", "-0.29".
void appendNumber(std::string& out, double v)
{
    long long hundredths = std::llround(v * 100);
    if (hundredths < 0) {
        out.push_back('-');
        hundredths = -hundredths;
    }
    out.append(std::to_string(hundredths / 100));
    if (const int rest = int(hundredths % 100); rest != 0) {
        out.push_back('.');
        out.push_back(char('0' + rest / 10));
        if (rest % 10 != 0)
            out.push_back(char('0' + rest % 10));
    }
}

std::string svgColour(TColor c)
{
    static const char digits[] = "0123456789abcdef";
    std::string s = "#";
    for (const unsigned v : { c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF }) {
        s.push_back(digits[v >> 4]);
        s.push_back(digits[v & 15]);
    }
    return s;
}

// Text as XML character data or an attribute value: &, <, > and " escaped, and
// anything XML cannot hold (control characters, U+FFFE, U+FFFF) as U+FFFD, so the document is
// well-formed whatever reaches it.
std::string xmlText(std::string_view utf8)
{
    std::string out;
    for (const char32_t c : QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toUcs4()) {
        switch (c) {
        case '&':
            out += "&amp;";
            continue;
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        case '"':
            out += "&quot;";
            continue;
        default:
            break;
        }
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
            || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        const char32_t one[] = { allowed ? c : U'\uFFFD' };
        out += QString::fromUcs4(one, 1).toStdString();
    }
    return out;
}

// The family a viewer looks for: Qt may name a face with its foundry, "Liberation Sans
// [1ASC]", which no other program knows.
QString cssFamily(const QFont& font)
{
    QString family = font.family();
    if (const qsizetype bracket = family.indexOf(QLatin1String(" [")); bracket > 0)
        family.truncate(bracket);
    return family;
}

// SVG written element by element as the drawing is walked: one <path> per run of lines in
// one pen, coordinates with at most two decimals, drawing defaults set once on a group.
class SvgTarget : public VectorTarget {
public:
    SvgTarget(Output& out, int scale)
        : m_out(out)
    {
        m_out.append(R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)"
                     "\n"
                     R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")");
        m_out.append(std::to_string(ChartWidth * scale) + "\" height=\""
            + std::to_string(ChartHeight * scale) + "\" viewBox=\"0 0 " + std::to_string(ChartWidth)
            + " " + std::to_string(ChartHeight) + "\">\n<title>" + xmlText(ChartHeader)
            + "</title>\n" + R"(<g fill="none" stroke-linecap="butt" stroke-linejoin="round">)"
            + "\n");
    }
    void finish()
    {
        m_out.append("</g>\n</svg>\n");
        m_out.flush();
    }

    void strokeLines(TColor colour, int width, std::span<const QLineF> lines) override
    {
        m_out.append("<path stroke=\"" + svgColour(colour) + "\"");
        if (width != 1)
            m_out.append(" stroke-width=\"" + std::to_string(width) + "\"");
        if (width > 1)
            m_out.append(R"( stroke-linecap="round")");
        m_out.append(" d=\"");
        std::string d;
        for (const QLineF& v : lines) {
            d.assign(1, 'M');
            appendNumber(d, v.x1());
            d.push_back(' ');
            appendNumber(d, v.y1());
            if (v.y1() == v.y2()) {
                d.push_back('h');
                appendNumber(d, v.x2() - v.x1());
            } else if (v.x1() == v.x2()) {
                d.push_back('v');
                appendNumber(d, v.y2() - v.y1());
            } else {
                d.push_back('L');
                appendNumber(d, v.x2());
                d.push_back(' ');
                appendNumber(d, v.y2());
            }
            m_out.append(d);
        }
        m_out.append("\"/>\n");
    }

    void rectangle(const DrawnRectangle& r) override
    {
        const TRect& e = r.rect;
        if (r.brush.Style == TBrushStyle::bsSolid)
            fill(e.Left, e.Top, e.Right - e.Left, e.Bottom - e.Top, r.brush.Color);
        // The outline runs through the pixels just inside Right and Bottom.
        const double c = penCentre(r.penWidth);
        std::string s = "<rect x=\"";
        appendNumber(s, e.Left + c);
        s += "\" y=\"";
        appendNumber(s, e.Top + c);
        s += "\" width=\"" + std::to_string(e.Right - 1 - e.Left) + "\" height=\""
            + std::to_string(e.Bottom - 1 - e.Top) + "\" stroke=\"" + svgColour(r.pen)
            + "\" stroke-width=\"" + std::to_string(r.penWidth)
            + R"(" stroke-linecap="square" stroke-linejoin="miter"/>)" + "\n";
        m_out.append(s);
    }

    void text(const DrawnText& t) override
    {
        if (t.brush.Style == TBrushStyle::bsSolid)
            fill(t.at.X, t.at.Y, t.extent.X, t.extent.Y, t.brush.Color);
        if (t.text.empty())
            return;
        const QFont font = QtTextRenderer::qFont(t.font);
        // On the same baseline as the bitmap's glyphs.
        m_out.append("<text x=\"" + std::to_string(t.at.X) + "\" y=\""
            + std::to_string(t.at.Y + QFontMetrics(font).ascent()) + "\" font-family=\""
            + xmlText(cssFamily(font).toStdString()) + "\" font-size=\""
            + std::to_string(font.pixelSize()) + "\" fill=\"" + svgColour(t.font.Color)
            + R"(" xml:space="preserve">)" + xmlText(t.text) + "</text>\n");
    }

private:
    void fill(int x, int y, int width, int height, TColor colour)
    {
        m_out.append("<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y)
            + "\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height)
            + "\" fill=\"" + svgColour(colour) + "\"/>\n");
    }
    Output& m_out;
};

// The same drawing through a QPainter, for the PDF.
class PainterTarget : public VectorTarget {
public:
    explicit PainterTarget(QPainter& painter)
        : m_painter(painter)
    {
    }
    void strokeLines(TColor colour, int width, std::span<const QLineF> lines) override
    {
        QPainterPath path;
        for (const QLineF& v : lines) {
            path.moveTo(v.p1());
            path.lineTo(v.p2());
        }
        m_painter.setPen(QPen(qColor(colour), width, Qt::SolidLine,
            width > 1 ? Qt::RoundCap : Qt::FlatCap, Qt::RoundJoin));
        m_painter.setBrush(Qt::NoBrush);
        m_painter.drawPath(path);
    }
    void rectangle(const DrawnRectangle& r) override
    {
        const TRect& e = r.rect;
        if (r.brush.Style == TBrushStyle::bsSolid)
            m_painter.fillRect(
                QRectF(e.Left, e.Top, e.Right - e.Left, e.Bottom - e.Top), qColor(r.brush.Color));
        const double c = penCentre(r.penWidth);
        m_painter.setPen(
            QPen(qColor(r.pen), r.penWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        m_painter.setBrush(Qt::NoBrush);
        m_painter.drawRect(
            QRectF(e.Left + c, e.Top + c, e.Right - 1 - e.Left, e.Bottom - 1 - e.Top));
    }
    void text(const DrawnText& t) override
    {
        if (t.brush.Style == TBrushStyle::bsSolid)
            m_painter.fillRect(
                QRectF(t.at.X, t.at.Y, t.extent.X, t.extent.Y), qColor(t.brush.Color));
        if (t.text.empty())
            return;
        const QFont font = QtTextRenderer::qFont(t.font);
        m_painter.setFont(font);
        m_painter.setPen(qColor(t.font.Color));
        m_painter.drawText(QPointF(t.at.X, t.at.Y + QFontMetrics(font).ascent()),
            QString::fromUtf8(t.text.data(), qsizetype(t.text.size())));
    }

private:
    QPainter& m_painter;
};

// Longest value the key measures, in code points: far past the room a row has.
constexpr qsizetype KeyValueMaxLength = 200;

// A value of the --color-by column as the key shows it: composed, on one line, only
// characters that can be drawn (a control character or noncharacter becomes U+FFFD), and
// no longer than any row can show.
std::string keyText(std::string_view value)
{
    if (value.empty())
        return "(empty)";
    const QString composed = QString::fromUtf8(value.data(), qsizetype(value.size()))
                                 .normalized(QString::NormalizationForm_C);
    std::u32string shown;
    for (char32_t c : composed.toUcs4()) {
        if (shown.size() == std::size_t(KeyValueMaxLength)) {
            shown += U'\u2026';
            break;
        }
        if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85
            || c == 0x2028 || c == 0x2029)
            c = U' ';
        else if (QChar::category(c) == QChar::Other_Control || QChar::isNonCharacter(c))
            c = U'\uFFFD';
        shown += c;
    }
    return QString::fromUcs4(shown.data(), qsizetype(shown.size())).toStdString();
}

// --color-by's values, each numbered in order of first appearance: their bytes one after
// another in one buffer and an open-addressing table of their numbers, so that a table of a
// hundred thousand values costs a few large blocks rather than an allocation per value.
class KeyNumbers {
public:
    // The number of `key`, new keys taking the next one.
    std::size_t number(std::string_view key)
    {
        const std::size_t hash = std::hash<std::string_view> {}(key);
        if (2 * (m_keys.size() + 1) > m_slots.size())
            grow();
        std::size_t slot = hash & (m_slots.size() - 1);
        for (; m_slots[slot] != 0; slot = (slot + 1) & (m_slots.size() - 1)) {
            const Key& k = m_keys[m_slots[slot] - 1];
            if (k.hash == hash && std::string_view(m_bytes).substr(k.offset, k.size) == key)
                return m_slots[slot] - 1;
        }
        m_keys.push_back({ hash, m_bytes.size(), key.size() });
        m_bytes.append(key);
        m_slots[slot] = m_keys.size();
        return m_keys.size() - 1;
    }
    std::size_t size() const { return m_keys.size(); }

private:
    struct Key {
        std::size_t hash;
        std::size_t offset;
        std::size_t size;
    };
    void grow()
    {
        std::vector<std::size_t> table(std::max<std::size_t>(64, 2 * m_slots.size()), 0);
        for (std::size_t i = 0; i < m_keys.size(); ++i) {
            std::size_t slot = m_keys[i].hash & (table.size() - 1);
            while (table[slot] != 0)
                slot = (slot + 1) & (table.size() - 1);
            table[slot] = i + 1;
        }
        m_slots.swap(table);
    }
    std::string m_bytes;
    std::vector<Key> m_keys;
    std::vector<std::size_t> m_slots; // a key's number plus one; 0: free
};

// A label as drawn: like a key's value, but never empty and at most LabelMaxLength
// characters.
constexpr std::size_t LabelMaxLength = 32;

std::string labelText(std::string_view value)
{
    if (value.empty())
        return {};
    const std::u32string all = keyText(value) == "(empty)"
        ? std::u32string()
        : QString::fromStdString(keyText(value)).toStdU32String();
    if (all.size() <= LabelMaxLength)
        return QString::fromStdU32String(all).toStdString();
    return QString::fromStdU32String(all.substr(0, LabelMaxLength - 1) + U"\u2026").toStdString();
}

// The grey of the lines from a moved label to its marker: seen, but not taken for a border.
constexpr TColor LeaderColour = 0x00999999;

// A page to print: its size in points, and the margin kept on every side.
struct PageGeometry {
    QPageSize size;
    double margin;
};
PageGeometry pageGeometry(int page)
{
    return { QPageSize(page == BatchPlotLetter ? QPageSize::Letter : QPageSize::A4), 42.0 };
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
    bool vectors = false;
    std::optional<texture::TextureSystem> system;
    const texture::TriangleSystem* triangle = nullptr; // a triangle given as polygons
    // The drawing is kept as operations too: for SVG and PDF, for a PNG drawn at its scale,
    // and for the texts labels keep clear of.
    bool recording = false;
    // The markers too, for SVG and PDF and a PNG drawn at its scale.
    bool keepMarkers = false;
    // The drawing as operations but the markers, which go in at `markersAt`, kept as the
    // picture they leave.
    DisplayList drawing;
    std::size_t markersAt = 0;
    std::optional<MarkerLayers> markers;
    // Markers at the exact values of their samples, with a standard system.
    std::optional<ExactMarkers> exactMarkers;
    // --color-by: each key's place in order of first appearance; the first keys as the key
    // under the legend can show them.
    KeyNumbers keyNumbers;
    std::vector<std::string> keys;
    // --label: every labelled marker's pixel and text, and every marker's pixel.
    struct Label {
        TPoint centre;
        std::string text;
    };
    std::vector<Label> labels;
    std::vector<TPoint> centres;
    std::string error;

    BatchChart(const BatchPlotSettings& s, const char* programName)
        : settings(s)
        , vectors(s.format != BatchPlotPng)
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        qtDefaultHandler = qInstallMessageHandler(quietHandler);
        argv[0] = const_cast<char*>(programName);
        app = std::make_unique<QGuiApplication>(argc, argv);
        registerBundledFonts();
        canvas.setTextRenderer(&qtTextRenderer());
        if (s.classes == BatchPlotTriangle)
            triangle = static_cast<const texture::TriangleSystem*>(s.triangle);
        else if (s.classes != BatchPlotKorven)
            system = texture::TextureSystem(s.classes);
        recording = vectors || s.annotate || system || triangle || s.labels;
        keepMarkers = vectors || (s.scale > 1 && (s.annotate || system || triangle || s.labels));
        if (recording)
            canvas.setRecorder(&drawing);
        sizeChoice = { s.markerSize == 2, s.markerSize == 5, s.markerSize == 10 };
        if (s.seeded) {
            // Each marker seeds the generator again, as the program does; from the clock it
            // would never repeat, from a counter that starts at the seed it always does.
            setRandomClock([next = s.seed]() mutable { return next++; });
        }
        if (triangle)
            DrawChartBackground(canvas, triangle->borders());
        else if (system)
            DrawChartBackground(canvas, *system);
        else
            DrawChartBackground(canvas);
        if (s.annotate && triangle)
            DrawChartAnnotation(
                canvas, { "Clay (%)", "Silt (%)", "Sand (%)" }, triangle->regions());
        else if (s.annotate)
            DrawChartAnnotation(canvas, system);
        // The markers are not recorded one by one.
        markersAt = drawing.items().size();
        canvas.setRecorder(nullptr);
    }

    void plot(const BatchPlotRow& row)
    {
        const TSoilSample& sample = *row.sample;
        if (sample.sum() > 100)
            return; // not plotted, so not in the key either
        std::optional<TColor> keyColour;
        if (settings.colourByKey) {
            const std::string_view key(row.key, row.keySize);
            const std::size_t number = keyNumbers.number(key);
            if (number == keys.size() && keys.size() < ColourKeyValuesKept)
                keys.emplace_back(key);
            keyColour = GroupColours[number % GroupColours.size()];
        }
        TPoint centre;
        if (row.exact && (system || triangle)) {
            // The exact point; on the bitmap its nearest pixel.
            const ChartPoint p = exactSamplePoint(row.percent[0], row.percent[1]);
            centre = { int(std::lround(p.x)), int(std::lround(p.y)) };
            canvas.Pen.Width = 1;
            canvas.Pen.Color = keyColour ? *keyColour : drawMarkerColour(canvas.Pen.Color);
            markerSize = markerSizeFor(sizeChoice, markerSize);
            drawMarkerCross(canvas, centre, markerSize);
            if (keepMarkers) {
                if (!exactMarkers)
                    exactMarkers.emplace(markerSize);
                exactMarkers->add(p, canvas.Pen.Color);
            }
        } else {
            const bool drawn = keyColour
                ? plotMarker(canvas, sample, sizeChoice, markerSize, *keyColour)
                : plotMarker(canvas, sample, sizeChoice, markerSize);
            if (!drawn)
                return;
            centre = SampleToPixel(sample);
            if (keepMarkers) {
                if (!markers)
                    markers.emplace(ChartWidth, ChartHeight, markerSize);
                markers->add(centre, canvas.Pen.Color);
            }
        }
        plotted = true;
        if (settings.labels) {
            centres.push_back(centre);
            if (std::string text = labelText(std::string_view(row.label, row.labelSize));
                !text.empty())
                labels.push_back({ centre, std::move(text) });
        }
    }

    // Each label beside its marker, or moved clear of the others with a line back to it.
    void drawLabels()
    {
        LabelPlacer placer(ChartWidth, ChartHeight);
        for (const DrawnText& t : drawing.texts())
            if (!t.text.empty())
                placer.addObstacle(
                    t.at.X - 2, t.at.Y, t.at.X + t.extent.X + 1, t.at.Y + t.extent.Y - 1);
        for (const DrawnLine& l : drawing.lines())
            placer.addLine(l.from, l.to);
        for (const TPoint& c : centres)
            placer.addMarker(c, markerSize);
        const TPen pen = canvas.Pen;
        const TBrush brush = canvas.Brush;
        const TFont font = canvas.Font;
        canvas.Font.Name = "arial";
        canvas.Font.Size = AnnotationFontSize;
        canvas.Font.Color = clBlack;
        canvas.Brush.Style = TBrushStyle::bsClear;
        canvas.Pen = { LeaderColour, 1 };
        for (const Label& l : labels) {
            const LabelPlace place = placer.place(l.centre, markerSize, canvas.TextExtent(l.text));
            if (place.leader) {
                canvas.MoveTo(place.leaderFrom.X, place.leaderFrom.Y);
                canvas.LineTo(place.leaderTo.X, place.leaderTo.Y);
            }
            canvas.TextOut(place.at.X, place.at.Y, l.text);
        }
        canvas.Pen = pen;
        canvas.Brush = brush;
        canvas.Font = font;
    }

    bool render(
        const std::string& legend, int scale, std::span<const BatchPlotCount> counts, Output& out)
    {
        if (recording)
            canvas.setRecorder(&drawing);
        const bool page = settings.page != BatchPlotNoPage && settings.format == BatchPlotPdf;
        // Every plot of the program writes the header and the legend over its marker;
        // once after the last marker gives the same picture. A page has them as its title.
        if (plotted)
            canvas.TextOut(10, 10, ChartHeader);
        if (!legend.empty() && !page)
            canvas.TextOut(10, 30, nfc(legend));
        if (!keys.empty() && !page) {
            std::vector<std::string> shown;
            shown.reserve(keys.size());
            for (const std::string& k : keys)
                shown.push_back(keyText(k));
            DrawColourKey(canvas, shown, keyNumbers.size(), legend.empty() ? 30 : 47);
        }
        if (!labels.empty())
            drawLabels();

        // Drawn at the scale when the markers were kept for it.
        const bool drawnAtScale = scale > 1 && keepMarkers;
        const bool done = settings.format == BatchPlotSvg ? renderSvg(out, scale)
            : page                                        ? renderPage(out, legend, counts)
            : settings.format == BatchPlotPdf             ? renderPdf(out, scale)
            : drawnAtScale                                ? renderScaledPng(out, scale)
                                                          : renderPng(out, scale);
        if (done && out.failed()) {
            error = "cannot write the chart";
            return false;
        }
        return done;
    }

    void drawChart(VectorTarget& target)
    {
        drawVectors(target, drawing, markersAt, markers ? &*markers : nullptr,
            exactMarkers ? &*exactMarkers : nullptr);
    }

    bool renderSvg(Output& out, int scale)
    {
        SvgTarget svg(out, scale);
        drawChart(svg);
        svg.finish();
        return true;
    }

    bool renderPdf(Output& out, int scale)
    {
        OutputDevice device(out);
        QPdfWriter pdf(&device);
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
        PainterTarget target(painter);
        drawChart(target);
        if (!painter.end()) {
            error = "cannot draw the chart as PDF";
            return false;
        }
        out.flush();
        return true;
    }

    // A page to print: the legend as its title, the chart centred under it as wide as the
    // margins allow, then the key of colours and the counts of the classes.
    bool renderPage(Output& out, const std::string& legend, std::span<const BatchPlotCount> counts)
    {
        const PageGeometry geometry = pageGeometry(settings.page);
        const QSizeF paper = geometry.size.size(QPageSize::Point);
        const double m = geometry.margin;
        OutputDevice device(out);
        QPdfWriter pdf(&device);
        pdf.setResolution(72);
        pdf.setPageLayout(QPageLayout(
            geometry.size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        pdf.setCreator(QStringLiteral("korven-classify"));
        pdf.setTitle(legend.empty() ? QString::fromLatin1(ChartHeader)
                                    : QString::fromStdString(nfc(legend)));
        QPainter painter;
        if (!painter.begin(&pdf)) {
            error = "cannot draw the chart as PDF";
            return false;
        }
        const auto font = [](double points) {
            QFont f(bundledFamily(BundledFace::Sans));
            f.setPointSizeF(points);
            return f;
        };
        const double width = paper.width() - 2 * m;
        double y = m;
        painter.setPen(Qt::black);
        if (!legend.empty()) {
            const QFont title = font(18);
            painter.setFont(title);
            const QFontMetricsF metrics(title);
            painter.drawText(QRectF(m, y, width, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                QString::fromStdString(nfc(legend)));
            y += metrics.height() + 12;
        }
        // The chart as wide as the page allows, centred.
        const double chartScale = width / ChartWidth;
        painter.save();
        painter.translate(m, y);
        painter.scale(chartScale, chartScale);
        PainterTarget target(painter);
        drawChart(target);
        painter.restore();
        y += ChartHeight * chartScale + 14;

        const QFont body = font(9);
        const QFontMetricsF metrics(body);
        const double row = metrics.height() + 2;
        painter.setFont(body);
        if (!keys.empty()) {
            // One row per colour: its swatch and the values that have it.
            const std::size_t colours = GroupColours.size();
            for (std::size_t k = 0; k < std::min(keyNumbers.size(), colours); ++k) {
                QString values;
                std::size_t shown = 0;
                for (std::size_t i = k; i < keys.size(); i += colours, ++shown)
                    values += (values.isEmpty() ? QString() : QStringLiteral(", "))
                        + QString::fromStdString(keyText(keys[i]));
                const std::size_t all = (keyNumbers.size() - k + colours - 1) / colours;
                if (all > shown)
                    values += QStringLiteral(" and %1 more").arg(all - shown);
                painter.fillRect(QRectF(m, y + row / 2 - 4, 8, 8), qColor(GroupColours[k]));
                painter.setPen(Qt::black);
                painter.drawText(QPointF(m + 14, y + metrics.ascent()),
                    metrics.elidedText(values, Qt::ElideRight, width - 14));
                y += row;
            }
            y += 10;
        }
        if (!counts.empty())
            drawCountsTable(painter, body, QRectF(m, y, width, paper.height() - m - y), counts);
        if (!painter.end()) {
            error = "cannot draw the chart as PDF";
            return false;
        }
        out.flush();
        return true;
    }

    // The counts in columns: the classes, the border labels that occur (when the system has
    // them), the groups and the rows without a class; each name with its count right-aligned
    // beside it.
    static void drawCountsTable(QPainter& painter, const QFont& font, const QRectF& room,
        std::span<const BatchPlotCount> counts)
    {
        struct Entry {
            QString name;
            std::uint64_t count;
        };
        std::vector<Entry> columns[3];
        const QString headings[3]
            = { QStringLiteral("Classe"), QStringLiteral("Limite"), QStringLiteral("Grupamento") };
        bool borders = false;
        for (const BatchPlotCount& c : counts) {
            const std::string_view kind(c.kind, c.kindSize);
            const QString name = QString::fromUtf8(c.name, qsizetype(c.nameSize));
            if (kind == "classe")
                columns[0].push_back({ name, c.count });
            else if (kind == "limite") {
                borders = true;
                if (c.count > 0)
                    columns[1].push_back({ name, c.count });
            } else if (kind == "sem classe")
                columns[2].push_back({ QStringLiteral("sem classe"), c.count });
            else if (kind == "grupamento")
                columns[2].push_back({ name, c.count });
        }
        // "sem classe" last, under the groups.
        std::stable_partition(columns[2].begin(), columns[2].end(),
            [](const Entry& e) { return e.name != QLatin1String("sem classe"); });
        QFont bold = font;
        bold.setBold(true);
        const QFontMetricsF metrics(font);
        const double row = metrics.height() + 2;
        const double gap = 18;
        // The border labels are the longest names: their column is the widest.
        const double weights[3] = { 0.3, borders ? 0.42 : 0, 0.28 };
        const double total = weights[0] + weights[1] + weights[2];
        double x = room.left();
        for (int k = 0; k < 3; ++k) {
            if (weights[k] == 0)
                continue;
            const double columnWidth
                = (room.width() - gap * (borders ? 2 : 1)) * weights[k] / total;
            double y = room.top();
            painter.setFont(bold);
            painter.setPen(Qt::black);
            painter.drawText(
                QRectF(x, y, columnWidth, row), Qt::AlignLeft | Qt::AlignVCenter, headings[k]);
            painter.drawText(QRectF(x, y, columnWidth, row), Qt::AlignRight | Qt::AlignVCenter,
                QStringLiteral("Amostras"));
            y += row;
            painter.setPen(QPen(QColor(0x99, 0x99, 0x99), 0.5));
            painter.drawLine(QPointF(x, y - 1), QPointF(x + columnWidth, y - 1));
            painter.setFont(font);
            painter.setPen(Qt::black);
            for (const Entry& e : columns[k]) {
                if (y + row > room.bottom())
                    break;
                const QString count = QString::number(e.count);
                const double countWidth = metrics.horizontalAdvance(count) + 6;
                painter.drawText(QRectF(x, y, columnWidth, row), Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(e.name, Qt::ElideRight, columnWidth - countWidth));
                painter.drawText(
                    QRectF(x, y, columnWidth, row), Qt::AlignRight | Qt::AlignVCenter, count);
                y += row;
            }
            x += columnWidth + gap;
        }
    }

    // The drawing itself at `scale` times its size, text and lines drawn at that size.
    bool renderScaledPng(Output& out, int scale)
    {
        QImage image(ChartWidth * scale, ChartHeight * scale, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.scale(scale, scale);
            PainterTarget target(painter);
            drawChart(target);
        }
        return savePng(out, image);
    }

    bool renderPng(Output& out, int scale)
    {
        QImage image = toQImage(bitmap);
        if (scale > 1)
            image = image.scaled(image.width() * scale, image.height() * scale,
                Qt::IgnoreAspectRatio, Qt::FastTransformation);
        return savePng(out, image);
    }

    bool savePng(Output& out, const QImage& image)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) {
            error = "cannot encode the chart as PNG";
            return false;
        }
        out.write(bytes.constData(), std::size_t(bytes.size()));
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

void plot(void* chart, const BatchPlotRow* row) { static_cast<BatchChart*>(chart)->plot(*row); }

const char* render(void* chart, const char* legend, int scale, const BatchPlotCount* counts,
    std::size_t countCount, BatchPlotWrite write, void* context)
{
    auto* c = static_cast<BatchChart*>(chart);
    Output out(write, context);
    if (!c->render(legend, scale, std::span<const BatchPlotCount>(counts, countCount), out))
        return c->error.c_str();
    return nullptr;
}

std::size_t legendLength(const char* legend)
{
    return std::size_t(
        QString::fromUtf8(legend).normalized(QString::NormalizationForm_C).toUcs4().size());
}

std::size_t keyCount(void* chart) { return static_cast<BatchChart*>(chart)->keyNumbers.size(); }

void destroy(void* chart) { delete static_cast<BatchChart*>(chart); }

constexpr BatchPlotApi api { create, plot, render, legendLength, keyCount, destroy };

} // namespace

extern "C" __attribute__((visibility("default"))) const BatchPlotApi* korvenBatchPlotApi()
{
    return &api;
}
