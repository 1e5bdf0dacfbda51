#include "platform/qt_text_renderer.h"

#include "platform/bundled_fonts.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

// Glyphs may overhang their advance a little (bearings); they are drawn, like the
// legacy text output, outside the opaque box too.
constexpr int overhang = 4;

// Beyond this many distinct texts the cache starts afresh; the chart writes a handful.
constexpr std::size_t cacheLimit = 256;

} // namespace

QFont QtTextRenderer::qFont(const TFont& font)
{
    QString family = QString::fromStdString(font.Name);
    // The chart's "arial" and the canvas's starting font "System" are drawn in the bundled
    // face, not in whatever the machine has for those names.
    if (family.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0
        || family.compare(QLatin1String("System"), Qt::CaseInsensitive) == 0)
        family = bundledFamily(BundledFace::Sans);
    QFont f(family);
    f.setPixelSize(font.pixelHeight());
    // Only this strategy turns text antialiasing off.
    f.setStyleStrategy(QFont::NoAntialias);
    // Slight (vertical) hinting, Debian's fontconfig default, pinned: on a scaled screen Qt
    // would turn hinting off and the same text would come out in other pixels.
    f.setHintingPreference(QFont::PreferVerticalHinting);
    return f;
}

const QtTextRenderer::Glyphs& QtTextRenderer::glyphs(const std::string& text, const TFont& font)
{
    auto key = std::make_tuple(font.Name, font.pixelHeight(), text);
    if (auto it = m_cache.find(key); it != m_cache.end())
        return it->second;
    if (m_cache.size() >= cacheLimit)
        m_cache.clear();

    const QFont f = qFont(font);
    const QFontMetrics metrics(f);
    const QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    Glyphs g;
    g.extent = { metrics.horizontalAdvance(s), metrics.height() };
    if (!s.isEmpty()) {
        QImage mask(g.extent.X + 2 * overhang, g.extent.Y + 2 * overhang, QImage::Format_RGB32);
        mask.fill(Qt::black);
        {
            QPainter painter(&mask);
            painter.setRenderHint(QPainter::TextAntialiasing, false);
            painter.setFont(f);
            painter.setPen(Qt::white);
            painter.drawText(QPoint(overhang, overhang + metrics.ascent()), s);
        }
        for (int y = 0; y < mask.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
            for (int x = 0; x < mask.width(); ++x) {
                if (qGreen(line[x]) >= 128)
                    g.pixels.push_back({ x - overhang, y - overhang });
            }
        }
    }
    return m_cache.emplace(std::move(key), std::move(g)).first->second;
}

TPoint QtTextRenderer::textExtent(const std::string& text, const TFont& font)
{
    return glyphs(text, font).extent;
}

void QtTextRenderer::drawGlyphs(
    TBitmap& bitmap, int x, int y, const std::string& text, const TFont& font)
{
    for (const TPoint& p : glyphs(text, font).pixels) {
        if (bitmap.contains(x + p.X, y + p.Y))
            bitmap.setPixel(x + p.X, y + p.Y, font.Color);
    }
}

TextRenderer& qtTextRenderer()
{
    static QtTextRenderer renderer;
    return renderer;
}

QImage toQImage(const TBitmap& bitmap)
{
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    const TColor* from = bitmap.pixels().data();
    for (int y = 0; y < bitmap.Height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor c = *from++; // 0x00BBGGRR -> 0xFFRRGGBB
            line[x] = 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
        }
    }
    return image;
}
