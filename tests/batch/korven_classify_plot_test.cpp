// korven-classify --plot: the chart the command writes, read back as an image.

#include "chart/sample_marker.h"

#include "fixture_files.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class KorvenClassifyPlot : public ScratchDirTest {
protected:
    KorvenClassifyPlot()
        : ScratchDirTest("korven-plot-")
    {
    }

    // Writes `rows` under a sand;silt;clay header and runs the command with --plot; returns
    // the exit status.
    int plot(const std::string& rows, const std::string& png, std::vector<std::string> extra = {})
    {
        const fs::path table = m_dir / "table.csv";
        std::ofstream(table) << "sand;silt;clay\n" << rows;
        std::string cmd = std::string("'") + KORVEN_CLASSIFY_EXE + "' -q -o '"
            + (m_dir / "out.csv").string() + "' --plot '" + png + "'";
        for (const std::string& e : extra)
            cmd.append(" '").append(e).append("'");
        cmd.append(" '")
            .append(table.string())
            .append("' 2>'")
            .append((m_dir / "err").string())
            .append("'");
        const int raw = std::system(cmd.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    QImage chart(const std::string& rows, std::vector<std::string> extra = {})
    {
        const std::string png = (m_dir / "chart.png").string();
        fs::remove(png);
        EXPECT_EQ(plot(rows, png, extra), 0);
        QImage image(QString::fromStdString(png));
        EXPECT_FALSE(image.isNull()) << png;
        return image.convertToFormat(QImage::Format_RGB32);
    }

};

struct Pixel {
    int x, y;
    bool operator<(const Pixel& o) const { return std::tie(x, y) < std::tie(o.x, o.y); }
};

std::set<Pixel> differing(const QImage& a, const QImage& b)
{
    std::set<Pixel> pixels;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                pixels.insert({ x, y });
    return pixels;
}

std::set<Pixel> cross(int cx, int cy, int m)
{
    std::set<Pixel> pixels;
    for (int x = cx - m + 1; x < cx + m; ++x)
        pixels.insert({ x, cy });
    for (int y = cy - m; y <= cy + m; ++y)
        pixels.insert({ cx, y });
    return pixels;
}

bool isMarkerColour(QRgb rgb)
{
    if ((rgb & 0xFFFFFFu) == 0)
        return true; // every draw missed: the pen keeps its black
    for (const TColor c : MarkerColours)
        if (QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)).rgb() == rgb)
            return true;
    return false;
}

TEST_F(KorvenClassifyPlot, EachPlottedRowAddsOneCrossOfTheChosenSize)
{
    // Without a plottable row the chart is the bare background.
    const QImage background = chart("50;50;50\n1x;2;3\n");
    ASSERT_EQ(background.size(), QSize(466, 374));
    EXPECT_EQ(background.pixel(0, 0), QColor(Qt::black).rgb()) << "the 2-pixel frame";
    EXPECT_EQ(background.pixel(240, 289), QColor(Qt::white).rgb());

    struct Case {
        const char* size;
        int m;
    };
    for (const Case c : { Case { "2", 2 }, Case { "5", 5 }, Case { "10", 10 } }) {
        SCOPED_TRACE(std::string("marker size ") + c.size);
        // (40, 40, 20) is centred on (240, 289); a sum above 100 and a bad value add nothing.
        const QImage image = chart("40;40;20\n50;50;50\n1x;2;3\n", { "--marker-size", c.size });
        const std::set<Pixel> changed = differing(background, image);
        EXPECT_EQ(changed.size(), cross(240, 289, c.m).size());
        EXPECT_TRUE(std::includes(cross(240, 289, c.m).begin(), cross(240, 289, c.m).end(),
            changed.begin(), changed.end()));
        const QRgb colour = image.pixel(240, 289);
        EXPECT_TRUE(isMarkerColour(colour)) << std::hex << colour;
        for (const Pixel& p : changed)
            EXPECT_EQ(image.pixel(p.x, p.y), colour);
    }
}

TEST_F(KorvenClassifyPlot, LegendAndScale)
{
    const QImage background = chart("");
    const QImage withLegend = chart("", { "--legend", "Lote 7, açude" });
    const std::set<Pixel> changed = differing(background, withLegend);
    ASSERT_FALSE(changed.empty());
    for (const Pixel& p : changed) {
        EXPECT_GE(p.x, 10);
        EXPECT_GE(p.y, 30);
        EXPECT_LT(p.y, 50);
    }

    const QImage scaled = chart("40;40;20\n", { "--scale", "3", "--marker-size", "5" });
    ASSERT_EQ(scaled.size(), QSize(466 * 3, 374 * 3));
    const QImage plain = chart("40;40;20\n", { "--marker-size", "5" });
    // Same picture up to the marker colour, which is drawn afresh each run.
    for (int y = 0; y < scaled.height(); ++y)
        for (int x = 0; x < scaled.width(); ++x) {
            const bool marker = cross(240, 289, 5).count({ x / 3, y / 3 });
            if (!marker)
                ASSERT_EQ(scaled.pixel(x, y), plain.pixel(x / 3, y / 3)) << x << "," << y;
            else
                ASSERT_EQ(scaled.pixel(x, y), scaled.pixel(240 * 3, 289 * 3)) << x << "," << y;
        }
}

TEST_F(KorvenClassifyPlot, UnwritableChartFailsWithoutLeavingFiles)
{
    const fs::path png = m_dir / "missing-dir" / "chart.png";
    EXPECT_EQ(plot("40;40;20\n", png.string()), 2);
    std::ifstream err(m_dir / "err");
    std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("chart.png"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(m_dir / "out.csv"))
        << "the table is not committed when the chart fails";
    for (const auto& e : fs::directory_iterator(m_dir))
        EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos);
}

} // namespace
