#include <QFile>
#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

namespace {

QSet<QRgb> coloursIn(const QImage& image, const QRect& area)
{
    QSet<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            colours.insert(image.pixel(x, y));
    return colours;
}

struct GlyphCase {
    const char* path;
    int width;
    int height;
    QRgb transparent;
};

const QRgb purple = qRgb(0x80, 0x00, 0x80);
const QRgb olive = qRgb(0x80, 0x80, 0x00);
const QRgb grey = qRgb(0x80, 0x80, 0x80);
const QRgb white = qRgb(0xff, 0xff, 0xff);

// Two pictures side by side, the transparent colour taken from the bottom-left pixel.
const GlyphCase glyphs[] = {
    { ":/korven/glyph_calcular.xpm", 32, 16, purple },
    { ":/korven/glyph_legenda.xpm", 32, 16, purple },
    { ":/korven/glyph_imprimir.xpm", 32, 16, olive },
    { ":/korven/glyph_sobre.xpm", 32, 16, olive },
    { ":/korven/ok.xpm", 36, 18, olive },
    { ":/korven/cancel.xpm", 36, 18, olive },
};

TEST(Resources, GlyphsAreTwoPicturesWithTheirTransparentColour)
{
    for (const GlyphCase& g : glyphs) {
        SCOPED_TRACE(g.path);
        QImage image(QString::fromLatin1(g.path));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(g.width, g.height));
        EXPECT_FALSE(image.hasAlphaChannel());
        EXPECT_LE(coloursIn(image, image.rect()).size(), 16);
        EXPECT_EQ(image.pixel(0, g.height - 1), g.transparent);

        const int half = g.width / 2;
        QSet<QRgb> normal = coloursIn(image, QRect(0, 0, half, g.height));
        EXPECT_GE(normal.size(), 3) << "the normal picture shows a drawing";
        // The disabled picture is a grey and white outline on the transparent colour.
        QSet<QRgb> disabled = coloursIn(image, QRect(half, 0, half, g.height));
        EXPECT_EQ(disabled, (QSet<QRgb> { grey, white, g.transparent }));
    }
}

TEST(Resources, WindowIconIsAFramedOpaqueGlobe)
{
    QImage globe(QStringLiteral(":/korven/globe.xpm"));
    ASSERT_EQ(globe.size(), QSize(32, 32));
    EXPECT_FALSE(globe.hasAlphaChannel());
    EXPECT_LE(coloursIn(globe, globe.rect()).size(), 16);
    const QRgb red = qRgb(0xff, 0, 0);
    EXPECT_EQ(coloursIn(globe, QRect(0, 0, 32, 1)), QSet<QRgb> { red });
    EXPECT_EQ(coloursIn(globe, QRect(0, 31, 32, 1)), QSet<QRgb> { red });
    EXPECT_EQ(coloursIn(globe, QRect(0, 0, 1, 32)), QSet<QRgb> { red });
    EXPECT_EQ(coloursIn(globe, QRect(31, 0, 1, 32)), QSet<QRgb> { red });
    EXPECT_EQ(globe.pixel(1, 1), grey) << "upper-left background";
    EXPECT_EQ(globe.pixel(30, 30), white) << "lower-right background";
    EXPECT_EQ(globe.pixel(15, 15), qRgb(0, 0, 0xff)) << "blue sea at the centre";
    EXPECT_TRUE(coloursIn(globe, QRect(8, 8, 16, 16)).contains(olive)) << "land";
}

quint16 word(const QByteArray& data, int offset)
{
    return quint16(quint8(data[offset])) | quint16(quint8(data[offset + 1])) << 8;
}

TEST(Resources, EarthIcoIsOne16ColourImageOfTheWindowIcon)
{
    QFile file(QStringLiteral(KORVEN_EARTH_ICO));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    ASSERT_EQ(data.size(), 6 + 16 + 40 + 16 * 4 + 32 * 16 + 32 * 4);
    EXPECT_EQ(word(data, 0), 0) << "reserved";
    EXPECT_EQ(word(data, 2), 1) << "icon, not cursor";
    EXPECT_EQ(word(data, 4), 1) << "one image";
    EXPECT_EQ(quint8(data[6]), 32);
    EXPECT_EQ(quint8(data[7]), 32);
    EXPECT_EQ(quint8(data[8]), 16) << "colour count";
    EXPECT_EQ(word(data, 12), 4) << "bits per pixel in the directory";
    EXPECT_EQ(word(data, 22 + 8), 64) << "XOR and AND bitmaps stacked";
    EXPECT_EQ(word(data, 22 + 14), 4) << "bits per pixel in the bitmap";

    QImage fromIco = QImage::fromData(data, "ICO").convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(fromIco.isNull());
    QImage globe
        = QImage(QStringLiteral(":/korven/globe.xpm")).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(fromIco, globe);
}

} // namespace
