// The whole start-up chart with the real glyphs, against its golden image.

#include "chart/chart_background.h"
#include "platform/bundled_fonts.h"
#include "platform/qt_text_renderer.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace {

TEST(StartupChart, MatchesTheGoldenImage)
{
    TFont arial;
    arial.Name = "arial";
    ASSERT_TRUE(drawsWithBundledFace(QtTextRenderer::qFont(arial), BundledFace::Sans))
        << "the golden image holds the glyphs of the bundled Liberation Sans";

    TBitmap bitmap(ChartWidth, ChartHeight);
    TCanvas canvas(bitmap, &qtTextRenderer());
    DrawChartBackground(canvas);
    const QImage actual = toQImage(bitmap);

    const QString goldenPath
        = QStringLiteral(KORVEN_SOURCE_DIR "/tests/chart/golden/startup_chart.png");
    const QString actualPath
        = QDir(QStringLiteral(KORVEN_TEST_OUTPUT_DIR)).filePath("startup_chart.actual.png");
    const QImage golden = QImage(goldenPath).convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    QPoint first(-1, -1);
    if (golden.size() == actual.size()) {
        for (int y = 0; y < actual.height(); ++y)
            for (int x = 0; x < actual.width(); ++x)
                if (golden.pixel(x, y) != actual.pixel(x, y) && differing++ == 0)
                    first = QPoint(x, y);
    }
    if (golden.size() != actual.size() || differing > 0) {
        actual.save(actualPath);
        FAIL() << "the start-up chart differs from " << goldenPath.toStdString() << " ("
               << (golden.isNull() ? "missing or unreadable"
                                   : std::to_string(differing) + " pixels")
               << ", first at " << first.x() << "," << first.y() << "); the actual image is "
               << actualPath.toStdString();
    }
}

} // namespace
