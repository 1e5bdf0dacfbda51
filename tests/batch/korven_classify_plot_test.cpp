// korven-classify --plot: the chart the command writes, read back as an image.

#include "chart/sample_marker.h"

#include "fixture_files.h"

#include "chart/chart_annotation.h"
#include "chart/chart_background.h"
#include "chart/chart_frame.h"
#include "chart/exact_position.h"
#include "classification/texture_regions.h"
#include "platform/qt_text_renderer.h"

#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

    // Runs the command on `table` (header included) with `args`; returns the exit status and
    // keeps standard error in err().
    int run(const std::string& table, const std::vector<std::string>& args)
    {
        const fs::path file = m_dir / "table.csv";
        std::ofstream(file) << table;
        std::string cmd = std::string("'") + KORVEN_CLASSIFY_EXE + "' -q";
        for (const std::string& a : args)
            cmd.append(" '").append(a).append("'");
        cmd.append(" '").append(file.string()).append("' 2>'").append((m_dir / "err").string());
        cmd.append("'");
        const int raw = std::system(cmd.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::string err() const { return readFile((m_dir / "err").string()); }

    // The chart of `table` drawn with `args` into m_dir/NAME; empty when the command failed.
    std::string draw(
        const std::string& table, const std::string& name, std::vector<std::string> args = {})
    {
        const fs::path out = m_dir / name;
        fs::remove(out);
        args.insert(args.begin(), { "-o", (m_dir / "out.csv").string(), "--plot", out.string() });
        EXPECT_EQ(run(table, args), 0) << err();
        return out.string();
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

QImage rgb(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

QImage loadPng(const std::string& path) { return rgb(QImage(QString::fromStdString(path))); }

QRgb qRgbOf(TColor c) { return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

int shell(const std::string& command)
{
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// An SVG drawn by rsvg-convert (librsvg: another renderer than the one that wrote it).
QImage renderSvg(const std::string& svg)
{
    const std::string png = svg + ".rendered.png";
    EXPECT_EQ(shell("rsvg-convert -o '" + png + "' '" + svg + "'"), 0)
        << "rsvg-convert (librsvg2-bin) draws the SVG";
    return loadPng(png);
}

// A PDF drawn by pdftoppm at 72 dpi, one pixel per point.
QImage renderPdf(const std::string& pdf)
{
    const std::string base = pdf + ".rendered";
    EXPECT_EQ(shell("pdftoppm -r 72 -png -singlefile '" + pdf + "' '" + base + "'"), 0);
    return loadPng(base + ".png");
}

std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

struct SvgFacts {
    bool wellFormed = false;
    QString error;
    QString width, height, viewBox;
    std::vector<std::string> texts; // in document order
    int paths = 0;
};

SvgFacts readSvg(const std::string& path)
{
    SvgFacts facts;
    const std::string data = readFile(path);
    QXmlStreamReader xml(QByteArray::fromStdString(data));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"svg") {
            facts.width = xml.attributes().value("width").toString();
            facts.height = xml.attributes().value("height").toString();
            facts.viewBox = xml.attributes().value("viewBox").toString();
        } else if (xml.name() == u"path") {
            ++facts.paths;
        } else if (xml.name() == u"text") {
            facts.texts.push_back(xml.readElementText().toStdString());
        }
    }
    facts.wellFormed = !xml.hasError();
    facts.error = xml.errorString();
    return facts;
}

// True when a class name is drawn as consecutive texts, broken at spaces and after hyphens.
bool drawnAsLines(const std::vector<std::string>& texts, const std::string& name)
{
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string joined;
        for (std::size_t j = i; j < texts.size() && joined.size() < name.size(); ++j) {
            if (!joined.empty() && joined.back() != '-')
                joined += ' ';
            joined += texts[j];
            if (joined == name)
                return true;
        }
    }
    return false;
}

// Dark pixels of `drawn` (a vector chart rendered) against the black pixels of the PNG, in
// the region: every black PNG pixel has a dark rendered pixel within one pixel, and the
// other way round. Returns the pixels that fail, to be reported.
std::vector<Pixel> linesDiffer(const QImage& png, const QImage& drawn, QRect region)
{
    // Half covered, a blended black pixel is mid-grey; the markers' colours are lighter
    // than what counts as clearly dark.
    const auto dark = [](QRgb c) { return qGray(c) < 128; };
    const auto clearlyDark = [](QRgb c) { return qGray(c) < 60; };
    const auto anyNear = [&](const QImage& image, int x, int y, auto test) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (image.rect().contains(x + dx, y + dy) && test(image.pixel(x + dx, y + dy)))
                    return true;
        return false;
    };
    std::vector<Pixel> failing;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const bool black = (png.pixel(x, y) & 0xFFFFFFu) == 0;
            if (black && !anyNear(drawn, x, y, dark))
                failing.push_back({ x, y });
            if (clearlyDark(drawn.pixel(x, y))
                && !anyNear(png, x, y, [](QRgb c) { return (c & 0xFFFFFFu) == 0; }))
                failing.push_back({ x, y });
        }
    return failing;
}

// Without --system (or with korven) the chart is the one the command drew before it had
// systems and vector formats: these PNGs were written by that command.
TEST_F(KorvenClassifyPlot, WithoutAStandardSystemTheChartKeepsItsPixels)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        { "no options", {}, "chart_background.png" },
        { "--system korven", { "--system", "korven" }, "chart_background.png" },
        { "groups do not change the chart", { "--grupamento" }, "chart_background.png" },
        { "a legend", { "--legend", "Lote 7, açude" }, "chart_legend.png" },
        { "a name without an extension is PNG", {}, "chart_background.png" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name
            = std::string(c.name).find("without") != std::string::npos ? "chart" : "chart.png";
        const QImage image = loadPng(draw("sand;silt;clay\n50;50;50\n1x;2;3\n", name, c.args));
        const QImage expected = loadPng(fixturePath(c.expected));
        ASSERT_EQ(image.size(), expected.size());
        EXPECT_TRUE(differing(image, expected).empty()) << differing(image, expected).size();
    }
}

// The borders of a standard system replace the program's own, at the pixels where samples on
// their corners are plotted.
TEST_F(KorvenClassifyPlot, StandardSystemsDrawTheirBorders)
{
    const std::string table = "sand;silt;clay\n";
    const QImage own = loadPng(draw(table, "own.png"));
    const QImage usda = loadPng(draw(table, "usda.png", { "--system", "usda" }));
    const QImage sibcs = loadPng(draw(table, "sibcs.png", { "--system", "sibcs" }));
    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
    struct Point {
        const char* what;
        int x, y;
        std::optional<QRgb> own; // the program's borders lie close to some of these
        QRgb usda, sibcs;
    };
    const Point points[] = {
        { "clay 40: 45/15/40 (180, 220) to 0/60/40 (360, 220)", 200, 219, {}, black, black },
        { "clay 20: 80/0/20 (120, 289) to 52/28/20 (192, 289)", 150, 288, {}, black, black },
        { "silt 80 from 8/80/12 (384, 317)", 383, 317, {}, black, black },
        { "sand 45: 45/0/55 (150, 168) to 45/15/40 (180, 220)", 165, 194, white, black, black },
        { "60 % clay, the Brazilian split: (160, 150) to (320, 150)", 240, 149, white, white,
            black },
        { "the program's own border at grid y 35", 240, 151, black, white, white },
    };
    for (const Point& p : points) {
        SCOPED_TRACE(p.what);
        if (p.own) {
            EXPECT_EQ(own.pixel(p.x, p.y), *p.own);
        }
        EXPECT_EQ(usda.pixel(p.x, p.y), p.usda);
        EXPECT_EQ(sibcs.pixel(p.x, p.y), p.sibcs);
    }
}

// The same chart as PNG, SVG and PDF: markers in their colours at the pixels SampleToPixel
// gives, the lines where the PNG has them, header, legend and key as text, at the scale's
// size.
TEST_F(KorvenClassifyPlot, SvgAndPdfDrawTheSameChartAsVectors)
{
    const std::string table = "sand;silt;clay;site\n40;40;20;a\n10;20;70;b\n70;10;20;c\n";
    struct Marker {
        int x, y;
        TColor colour;
    };
    // (40, 40, 20) -> (240, 289); (10, 20, 70) -> (260, 116); (70, 10, 20) -> (120, 289).
    const Marker markers[] = { { 240, 289, GroupColours[0] }, { 260, 116, GroupColours[1] },
        { 120, 289, GroupColours[2] } };
    const std::vector<std::string> options { "--system", "usda", "--marker-size", "5", "--legend",
        "Lote 7", "--color-by", "site" };
    const QImage png = loadPng(draw(table, "chart.png", options));
    for (const Marker& m : markers)
        for (const Pixel& p : cross(m.x, m.y, 5))
            ASSERT_EQ(png.pixel(p.x, p.y), qRgbOf(m.colour)) << p.x << "," << p.y;

    for (const int scale : { 1, 2 }) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        std::vector<std::string> scaled = options;
        scaled.insert(scaled.end(), { "--scale", std::to_string(scale) });
        const std::string svg = draw(table, "chart.svg", scaled);
        const std::string pdf = draw(table, "chart.pdf", scaled);

        const SvgFacts facts = readSvg(svg);
        ASSERT_TRUE(facts.wellFormed) << facts.error.toStdString();
        EXPECT_EQ(facts.width, QString::number(466 * scale));
        EXPECT_EQ(facts.height, QString::number(374 * scale));
        EXPECT_EQ(facts.viewBox, "0 0 466 374");
        for (const char* text : { "KORVEN/TALDIMOR", "Lote 7", "a", "b", "c" })
            EXPECT_NE(std::find(facts.texts.begin(), facts.texts.end(), text), facts.texts.end())
                << text;
        EXPECT_GE(facts.paths, 3) << "a path at least for the borders and for each marker";

        const std::string head = readFile(pdf).substr(0, 5);
        EXPECT_EQ(head, "%PDF-");
        const std::string info = commandOutput("pdfinfo '" + pdf + "'");
        EXPECT_NE(
            info.find(std::to_string(466 * scale) + " x " + std::to_string(374 * scale) + " pts"),
            std::string::npos)
            << info;
        const std::string text = commandOutput("pdftotext '" + pdf + "' -");
        for (const char* t : { "KORVEN/TALDIMOR", "Lote 7" })
            EXPECT_NE(text.find(t), std::string::npos) << t << " in " << text;

        struct Rendered {
            const char* format;
            QImage image;
            int tolerance; // both blend where a stroke covers part of a pixel
        };
        for (const Rendered& r :
            { Rendered { "svg", renderSvg(svg), 12 }, Rendered { "pdf", renderPdf(pdf), 12 } }) {
            SCOPED_TRACE(r.format);
            ASSERT_EQ(r.image.size(), QSize(466 * scale, 374 * scale));
            // Every pixel of each cross (each chart pixel a scale x scale block), and the
            // pixels just past its arms are not the marker's.
            for (const Marker& m : markers) {
                for (const Pixel& p : cross(m.x, m.y, 5))
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            ASSERT_TRUE(near(r.image.pixel(p.x * scale + dx, p.y * scale + dy),
                                qRgbOf(m.colour), r.tolerance))
                                << p.x << "," << p.y << " " << std::hex
                                << r.image.pixel(p.x * scale + dx, p.y * scale + dy);
                for (const Pixel& past : { Pixel { m.x + 5, m.y }, Pixel { m.x - 5, m.y },
                         Pixel { m.x, m.y + 6 }, Pixel { m.x, m.y - 6 } })
                    EXPECT_FALSE(
                        near(r.image.pixel(past.x * scale + scale / 2, past.y * scale + scale / 2),
                            qRgbOf(m.colour), 40))
                        << past.x << "," << past.y;
            }
            if (scale == 1) {
                // The lines, below the texts at the top left.
                const std::vector<Pixel> off
                    = linesDiffer(png, r.image, QRect(QPoint(2, 95), QPoint(463, 371)));
                EXPECT_TRUE(off.empty())
                    << off.size() << " pixels, first at " << off.front().x << "," << off.front().y;
            }
        }
    }
}

TEST_F(KorvenClassifyPlot, AnnotationsNameTheAxesAndTheClasses)
{
    const std::string table = "sand;silt;clay\n";
    struct Case {
        const char* system;
        texture::TextureSystem regions;
        bool classNames;
        std::vector<std::string> axes;
    };
    const Case cases[] = {
        { "sibcs", texture::TextureSystem::Sibcs, true,
            { "Argila (%)", "Silte (%)", "Areia (%)" } },
        { "usda", texture::TextureSystem::Usda, true, { "Clay (%)", "Silt (%)", "Sand (%)" } },
        { "korven", texture::TextureSystem::Sibcs, false,
            { "Argila (%)", "Silte (%)", "Areia (%)" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        const SvgFacts svg
            = readSvg(draw(table, "chart.svg", { "--system", c.system, "--annotate" }));
        ASSERT_TRUE(svg.wellFormed);
        const auto has = [&](const std::string& t) {
            return std::count(svg.texts.begin(), svg.texts.end(), t);
        };
        for (const std::string& axis : c.axes)
            EXPECT_EQ(has(axis), 1) << axis;
        for (int v = 0; v <= 100; v += 10)
            EXPECT_EQ(has(std::to_string(v)), 3) << v << " on each of the three sides";
        for (const texture::ClassRegion& region : texture::classRegions(c.regions))
            EXPECT_EQ(drawnAsLines(svg.texts, std::string(region.name)), c.classNames)
                << region.name;
        if (!c.classNames) {
            EXPECT_EQ(svg.texts.size(), 3u + 33u + 1u) << "axes, numbers and the header only";
        }
    }

    // On the PNG: the clay tick at 50 % points left from 50/0/50 (140, 185), five pixels long.
    const QImage plain = loadPng(draw(table, "plain.png"));
    const QImage annotated = loadPng(draw(table, "annotated.png", { "--annotate" }));
    for (int x = 135; x <= 139; ++x) {
        EXPECT_EQ(annotated.pixel(x, 185), qRgb(0, 0, 0)) << x;
        EXPECT_EQ(plain.pixel(x, 185), qRgb(255, 255, 255)) << x;
    }
    EXPECT_EQ(annotated.pixel(134, 185), qRgb(255, 255, 255)) << "past the tick";
}

// The swatch colours of the key, top to bottom, read down the middle of the swatches.
std::vector<QRgb> keyColours(const QImage& image)
{
    std::vector<QRgb> colours;
    for (int y = 30; y < 200; ++y) {
        const QRgb c = image.pixel(14, y);
        if (c != qRgb(255, 255, 255) && (colours.empty() || colours.back() != c))
            colours.push_back(c);
    }
    return colours;
}

TEST_F(KorvenClassifyPlot, ColourByAColumnInOrderOfFirstAppearance)
{
    // B, A, B, C; the row that sums past 100 is not plotted, so Z is in no key.
    const std::string table
        = "sand;silt;clay;site\n40;40;20;B\n10;20;70;A\n70;10;20;B\n60;60;60;Z\n20;20;60;C\n";
    for (const char* column : { "site", "4" }) {
        SCOPED_TRACE(column);
        const QImage image = loadPng(draw(table, "chart.png", { "--color-by", column }));
        EXPECT_EQ(err(), "") << "no warning for three values";
        const std::vector<QRgb> expected { qRgbOf(GroupColours[0]), qRgbOf(GroupColours[1]),
            qRgbOf(GroupColours[2]) };
        EXPECT_EQ(keyColours(image), expected);
        EXPECT_EQ(image.pixel(240, 289), qRgbOf(GroupColours[0])) << "B";
        EXPECT_EQ(image.pixel(260, 116), qRgbOf(GroupColours[1])) << "A";
        EXPECT_EQ(image.pixel(120, 289), qRgbOf(GroupColours[0])) << "B again";
        // 20/20/60 -> (240, 150)
        EXPECT_EQ(image.pixel(240, 150), qRgbOf(GroupColours[2])) << "C";
    }
    const SvgFacts svg = readSvg(draw(table, "chart.svg", { "--color-by", "site" }));
    const std::vector<std::string> keyTexts(svg.texts.end() - 3, svg.texts.end());
    EXPECT_EQ(keyTexts, (std::vector<std::string> { "B", "A", "C" }));

    // Ten values: eight colours, the ninth and tenth values share the first two.
    std::string many = "sand;silt;clay;lot\n";
    for (int i = 1; i <= 10; ++i)
        many += std::to_string(10 + 5 * i) + ";20;" + std::to_string(70 - 5 * i) + ";L"
            + std::to_string(i) + "\n";
    const QImage image = loadPng(draw(many, "many.png", { "--color-by", "lot" }));
    EXPECT_NE(err().find("--color-by: 10 values but 8 colours"), std::string::npos) << err();
    std::vector<QRgb> palette;
    for (const TColor c : GroupColours)
        palette.push_back(qRgbOf(c));
    EXPECT_EQ(keyColours(image), palette);
    // L9 is 55/20/25: x = 240 + 2 (20 - 55) = 170, y = 78 * 374 / 108 + 2 = 272.
    EXPECT_EQ(image.pixel(170, 272), qRgbOf(GroupColours[0]));
    const SvgFacts manySvg = readSvg(draw(many, "many.svg", { "--color-by", "lot" }));
    EXPECT_NE(std::find(manySvg.texts.begin(), manySvg.texts.end(), "L1, L9"), manySvg.texts.end());
    EXPECT_NE(
        std::find(manySvg.texts.begin(), manySvg.texts.end(), "L2, L10"), manySvg.texts.end());

    // A column that is not there is an error, and no chart is written.
    EXPECT_EQ(run(table,
                  { "-o", (m_dir / "o.csv").string(), "--plot", (m_dir / "none.png").string(),
                      "--color-by", "lote" }),
        2);
    EXPECT_NE(err().find("--color-by"), std::string::npos) << err();
    EXPECT_FALSE(fs::exists(m_dir / "none.png"));
}

TEST_F(KorvenClassifyPlot, SeedMakesTheRandomColoursRepeat)
{
    std::string table = "sand;silt;clay\n";
    for (int i = 0; i < 40; ++i)
        table += std::to_string(i) + ";" + std::to_string(50 - i / 2) + ";"
            + std::to_string(50 - i + i / 2) + "\n";
    const QImage a = loadPng(draw(table, "a.png", { "--seed", "7" }));
    const QImage b = loadPng(draw(table, "b.png", { "--seed", "7" }));
    const QImage c = loadPng(draw(table, "c.png", { "--seed", "8" }));
    EXPECT_TRUE(differing(a, b).empty());
    EXPECT_FALSE(differing(a, c).empty()) << "another seed, other colours";
    EXPECT_EQ(readFile(draw(table, "a.svg", { "--seed", "7" })),
        readFile(draw(table, "b.svg", { "--seed", "7" })));
}

// A chart name with another extension is refused before the input is read (it does not even
// exist here), and nothing is written.
TEST_F(KorvenClassifyPlot, OtherChartExtensionsAreRefusedBeforeReading)
{
    for (const char* name : { "chart.jpg", "chart.svgz", "chart.png.txt", "chart.", "x.csv" }) {
        SCOPED_TRACE(name);
        const fs::path work = m_dir / "work";
        fs::create_directories(work);
        const std::string cmd = std::string("'") + KORVEN_CLASSIFY_EXE + "' -q -o '"
            + (work / "out.csv").string() + "' --plot '" + (work / name).string() + "' '"
            + (m_dir / "missing.csv").string() + "' 2>'" + (m_dir / "err").string() + "'";
        EXPECT_EQ(shell(cmd), 2);
        EXPECT_NE(err().find("--plot writes .png, .svg or .pdf, not '"), std::string::npos)
            << err();
        EXPECT_TRUE(fs::is_empty(work));
        fs::remove_all(work);
    }
    // The known extensions in any case.
    EXPECT_EQ(readFile(draw("sand;silt;clay\n", "CHART.SVG")).substr(0, 5), "<?xml");
    EXPECT_EQ(readFile(draw("sand;silt;clay\n", "chart.Pdf")).substr(0, 5), "%PDF-");
}

TEST_F(KorvenClassifyPlot, ChartOptionsNeedPlotAndValidValues)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        { { "--annotate" }, "--annotate is for the chart and needs --plot" },
        { { "--color-by", "site" }, "--color-by is for the chart and needs --plot" },
        { { "--seed", "1" }, "--seed is for the chart and needs --plot" },
        { { "--plot", "c.png", "--seed", "-1" }, "--seed takes a whole number" },
        { { "--plot", "c.png", "--seed", "18446744073709551616" }, "--seed takes a whole number" },
        { { "--plot", "c.png", "--seed", "1x" }, "--seed takes a whole number" },
        { { "--plot", "c.png", "--color-by", "" }, "--color-by needs a column" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run("sand;silt;clay\n", c.args), 2);
        EXPECT_NE(err().find(c.message), std::string::npos) << err();
    }
    EXPECT_EQ(run("sand;silt;clay\n40;40;20\n",
                  { "-o", (m_dir / "o.csv").string(), "--plot", (m_dir / "c.png").string(),
                      "--seed", "18446744073709551615" }),
        0)
        << err();
}

// "V12" (GCC 12 warns, wrongly, of "V" + std::to_string(12)).
std::string numbered(const char* prefix, int i)
{
    std::string s(prefix);
    s += std::to_string(i);
    return s;
}

// The command run as a child of its own, for what the system counted of it: its exit status,
// its peak resident memory and its wall time. Standard error goes to `err`; a run still
// going after `timeoutSeconds` is killed (by coreutils' timeout, status 137).
struct Measured {
    int exitCode = -1;
    long peakKiB = 0;
    double seconds = 0;
};

Measured measure(const std::vector<std::string>& args, const fs::path& err, int timeoutSeconds)
{
    std::vector<std::string> argv { "timeout", "-s", "KILL", std::to_string(timeoutSeconds),
        KORVEN_CLASSIFY_EXE };
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    Measured m;
    int status = 0;
    struct rusage usage { };
    // The usage of timeout includes that of the command it waited for.
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m.peakKiB = usage.ru_maxrss;
    }
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return m;
}

// `rows` random samples that sum to 100 (every position of the triangle many times over, for
// a large count), each with a site named by `site(i)`.
template <class Site> std::string randomTable(int rows, Site site, unsigned seed = 20261226)
{
    std::mt19937 random(seed);
    std::string table = "sand;silt;clay;site\n";
    for (int i = 0; i < rows; ++i) {
        const int sand = int(random() % 101);
        const int silt = int(random() % std::uint32_t(101 - sand));
        table += std::to_string(sand) + ";" + std::to_string(silt) + ";"
            + std::to_string(100 - sand - silt) + ";" + site(i) + "\n";
    }
    return table;
}

// A table of twenty rows drawn again and again holds what it held once: the vector charts
// keep one marker per position, one path per colour where no markers of two colours touch,
// and coordinates with at most two decimals.
TEST_F(KorvenClassifyPlot, VectorChartsDoNotGrowWithRepeatedRows)
{
    std::string once;
    for (int i = 0; i < 20; ++i) {
        const int sand = 4 * i, silt = (100 - sand) / 2;
        once += std::to_string(sand) + ";" + std::to_string(silt) + ";"
            + std::to_string(100 - sand - silt) + ";" + numbered("s", i % 3) + "\n";
    }
    std::string repeated;
    for (int k = 0; k < 1000; ++k)
        repeated += once;
    const std::string header = "sand;silt;clay;site\n";
    const std::vector<std::string> options { "--color-by", "site" };
    for (const char* format : { "svg", "pdf" }) {
        SCOPED_TRACE(format);
        const std::string small
            = readFile(draw(header + once, std::string("once.") + format, options));
        const std::string large
            = readFile(draw(header + repeated, std::string("many.") + format, options));
        ASSERT_FALSE(small.empty());
        EXPECT_LT(large.size(), small.size() + 200) << "20 000 rows against 20";
    }

    const std::string svg = readFile(draw(header + repeated, "many.svg", options));
    // Half-size 2: the crosses of these samples do not touch.
    std::map<std::string, int> markersByColour;
    const std::regex path(R"re(<path stroke="(#[0-9a-f]{6})" d="([^"]*)")re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), path); it != std::sregex_iterator();
         ++it) {
        const std::string colour = (*it)[1];
        if (colour == "#000000")
            continue;
        const std::string d = (*it)[2];
        EXPECT_EQ(markersByColour.count(colour), 0u) << "a second path in " << colour;
        markersByColour[colour] = int(std::count(d.begin(), d.end(), 'M')) / 2;
    }
    const std::map<std::string, int> expected { { "#e69f00", 7 }, { "#56b4e9", 7 },
        { "#009e73", 6 } };
    EXPECT_EQ(markersByColour, expected);
    std::smatch longNumber;
    EXPECT_FALSE(std::regex_search(svg, longNumber, std::regex(R"([0-9]\.[0-9]{3})")))
        << longNumber.str();
}

// Markers that overlap are drawn over each other as on the PNG, wherever their order in the
// vector file is not the rows' order.
TEST_F(KorvenClassifyPlot, OverlappingMarkersCoverEachOtherAsOnThePng)
{
    const std::string table = randomTable(3000, [](int i) { return numbered("s", i % 5); });
    const std::vector<std::string> options { "--color-by", "site", "--marker-size", "10" };
    const QImage png = loadPng(draw(table, "chart.png", options));
    struct Rendered {
        const char* format;
        QImage image;
    };
    for (const Rendered& r : { Rendered { "svg", renderSvg(draw(table, "chart.svg", options)) },
             Rendered { "pdf", renderPdf(draw(table, "chart.pdf", options)) } }) {
        SCOPED_TRACE(r.format);
        ASSERT_EQ(r.image.size(), png.size());
        int markerPixels = 0;
        std::vector<Pixel> wrong;
        for (int y = 1; y < png.height() - 1; ++y)
            for (int x = 1; x < png.width() - 1; ++x) {
                const QRgb c = png.pixel(x, y);
                if (c == qRgb(255, 255, 255) || c == qRgb(0, 0, 0))
                    continue;
                // Lines and text blend with what is next to them.
                bool nearBlack = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        nearBlack = nearBlack || png.pixel(x + dx, y + dy) == qRgb(0, 0, 0);
                if (nearBlack)
                    continue;
                ++markerPixels;
                if (!near(r.image.pixel(x, y), c, 24))
                    wrong.push_back({ x, y });
            }
        EXPECT_GT(markerPixels, 20000);
        EXPECT_TRUE(wrong.empty())
            << wrong.size() << " pixels, first at " << wrong.front().x << "," << wrong.front().y;
    }
}

// Memory does not grow with the rows: twenty times the rows, the same peak within a few MiB.
TEST_F(KorvenClassifyPlot, VectorChartsTakeMemoryThatDoesNotGrowWithTheRows)
{
    const auto site = [](int) { return std::string("a"); };
    std::ofstream(m_dir / "small.csv") << randomTable(10000, site);
    std::ofstream(m_dir / "large.csv") << randomTable(200000, site);
    for (const char* format : { "svg", "pdf" }) {
        SCOPED_TRACE(format);
        long peak[2] {};
        for (int i = 0; i < 2; ++i) {
            const std::string chart = (m_dir / (std::string("chart.") + format)).string();
            const Measured m = measure({ "-q", "-o", (m_dir / "out.csv").string(), "--plot", chart,
                                           (m_dir / (i ? "large.csv" : "small.csv")).string() },
                m_dir / "err", 60);
            ASSERT_EQ(m.exitCode, 0) << err();
            peak[i] = m.peakKiB;
        }
        EXPECT_LT(peak[1] - peak[0], 8 * 1024)
            << peak[0] << " KiB for 1e4 rows, " << peak[1] << " KiB for 2e5";
    }
}

// --color-by with a new value on every row takes about the time of one value, and the key
// lists what fits of each colour's values and how many more there are.
TEST_F(KorvenClassifyPlot, ColourByManyValuesIsLinearAndItsKeySaysHowManyMore)
{
    constexpr int rows = 5000;
    std::ofstream(m_dir / "one.csv") << randomTable(rows, [](int) { return std::string("V"); });
    std::ofstream(m_dir / "many.csv") << randomTable(rows, [](int i) { return numbered("V", i); });
    double seconds[2] {};
    for (int i = 0; i < 2; ++i) {
        const Measured m = measure(
            { "-q", "-o", (m_dir / "out.csv").string(), "--plot", (m_dir / "chart.svg").string(),
                "--color-by", "site", (m_dir / (i ? "many.csv" : "one.csv")).string() },
            m_dir / "err", 20);
        ASSERT_EQ(m.exitCode, 0) << "killed after 20 s? " << err();
        seconds[i] = m.seconds;
    }
    EXPECT_LT(seconds[1], 3 * seconds[0] + 1) << seconds[0] << " s for one value";
    EXPECT_NE(err().find("--color-by: 5000 values but 8 colours"), std::string::npos) << err();

    const SvgFacts svg = readSvg((m_dir / "chart.svg").string());
    ASSERT_TRUE(svg.wellFormed);
    ASSERT_GE(svg.texts.size(), 8u);
    const std::regex row(R"((.*) and ([0-9]+) more)");
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE("colour " + std::to_string(k));
        const std::string text = svg.texts[svg.texts.size() - 8 + std::size_t(k)];
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(text, parts, row)) << text;
        // The first values of the colour, V<k>, V<k + 8>, ...
        const std::string values = parts[1].str();
        std::string listed;
        int shown = 0;
        for (int i = k; listed.size() < values.size(); i += 8, ++shown) {
            listed += shown ? ", V" : "V";
            listed += std::to_string(i);
        }
        EXPECT_EQ(values, listed);
        EXPECT_GE(shown, 2);
        EXPECT_EQ(std::stoi(parts[2]), rows / 8 - shown);
    }

    // A value longer than the row is cut with "…"; one of 100 000 characters too, without
    // measuring all of it.
    const std::string longValue(100000, 'x');
    const SvgFacts cut = readSvg(draw(
        "sand;silt;clay;site\n40;40;20;" + longValue + "\n", "long.svg", { "--color-by", "site" }));
    ASSERT_FALSE(cut.texts.empty());
    const std::string shown = cut.texts.back();
    const std::string ellipsis = "\xE2\x80\xA6";
    ASSERT_GT(shown.size(), ellipsis.size() + 10) << shown;
    EXPECT_EQ(shown.substr(shown.size() - ellipsis.size()), ellipsis);
    EXPECT_EQ(shown.substr(0, shown.size() - ellipsis.size()),
        std::string(shown.size() - ellipsis.size(), 'x'));
    EXPECT_LT(shown.size(), 100u);
}

// Every text in a vector chart is text its format can hold: a legend that could not be drawn
// is refused before anything is read, and a value of the table is drawn with U+FFFD where it
// has a character that is not printable; xmllint and qpdf accept the files.
TEST_F(KorvenClassifyPlot, TextInVectorChartsIsAlwaysValid)
{
    struct Legend {
        const char* name;
        std::string legend;
        const char* message;
    };
    const Legend legends[] = {
        { "U+0001",
            "a\x01"
            "b",
            "the legend has U+0001, a control character" },
        { "a tab", "a\tb", "the legend has U+0009, a control character" },
        { "U+0085, a C1 control", "a\xC2\x85", "the legend has U+0085, a control character" },
        { "U+FFFE", "x\xEF\xBF\xBEy", "the legend has U+FFFE, which is not a character" },
        { "U+FFFF", "\xEF\xBF\xBF", "the legend has U+FFFF, which is not a character" },
        { "U+FDD0", "\xEF\xB7\x90", "the legend has U+FDD0, which is not a character" },
        { "U+10FFFF", "\xF4\x8F\xBF\xBF", "the legend has U+10FFFF, which is not a character" },
    };
    for (const Legend& l : legends) {
        SCOPED_TRACE(l.name);
        const fs::path chart = m_dir / "legend.svg";
        EXPECT_EQ(run("sand;silt;clay\n40;40;20\n",
                      { "-o", (m_dir / "o.csv").string(), "--plot", chart.string(), "--legend",
                          l.legend }),
            2);
        EXPECT_NE(err().find(l.message), std::string::npos) << err();
        EXPECT_FALSE(fs::exists(chart));
    }

    const std::string fffd = "\xEF\xBF\xBD";
    struct Value {
        const char* name;
        std::string value;
        std::string shown;
    };
    const Value values[] = {
        { "a control character",
            "a\x01"
            "b",
            "a" + fffd + "b" },
        { "U+FFFE", "x\xEF\xBF\xBEy", "x" + fffd + "y" },
        { "U+FFFF", "\xEF\xBF\xBF", fffd },
        { "a tab, as a space", "c\td", "c d" },
        { "XML's own characters", "<&>\"'", "<&>\"'" },
    };
    std::string table = "sand;silt;clay;site\n";
    for (std::size_t i = 0; i < std::size(values); ++i) {
        std::string quoted = "\"";
        for (const char c : values[i].value)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        table += std::to_string(10 + 10 * i) + ";30;" + std::to_string(60 - 10 * i) + ";" + quoted
            + "\"\n";
    }
    const std::vector<std::string> options { "--color-by", "site", "--legend", "Lote <1> & 2" };
    const std::string svg = draw(table, "chart.svg", options);
    EXPECT_EQ(shell("xmllint --noout '" + svg + "' 2>'" + (m_dir / "xmllint").string() + "'"), 0)
        << "xmllint (libxml2-utils): " << readFile((m_dir / "xmllint").string());
    const SvgFacts facts = readSvg(svg);
    ASSERT_TRUE(facts.wellFormed) << facts.error.toStdString();
    EXPECT_NE(std::find(facts.texts.begin(), facts.texts.end(), "Lote <1> & 2"), facts.texts.end());
    const std::string pdf = draw(table, "chart.pdf", options);
    EXPECT_EQ(shell("qpdf --check '" + pdf + "' >'" + (m_dir / "qpdf").string() + "' 2>&1"), 0)
        << "qpdf: " << readFile((m_dir / "qpdf").string());
    // pdftotext guesses spaces from the gaps between glyphs, and misses narrow ones.
    const auto withoutSpaces = [](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
        return s;
    };
    const std::string pdfText = withoutSpaces(commandOutput("pdftotext '" + pdf + "' -"));
    for (const Value& v : values) {
        SCOPED_TRACE(v.name);
        EXPECT_NE(std::find(facts.texts.begin(), facts.texts.end(), v.shown), facts.texts.end());
        EXPECT_NE(pdfText.find(withoutSpaces(v.shown)), std::string::npos) << pdfText;
    }
}

// The chart is written as it is made: a device that takes nothing stops it, with the
// device's error and exit status 2, and the table is not committed either.
TEST_F(KorvenClassifyPlot, AVectorChartThatCannotBeWrittenFails)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    const fs::path full = m_dir / "full";
    ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
    for (const char* format : { "svg", "pdf" }) {
        SCOPED_TRACE(format);
        // The format comes from the name: a link to the device with the extension.
        const fs::path chart = m_dir / (std::string("chart.") + format);
        fs::create_symlink(full, chart);
        EXPECT_EQ(run("sand;silt;clay\n40;40;20\n",
                      { "-o", (m_dir / "o.csv").string(), "--plot", chart.string() }),
            2);
        EXPECT_NE(err().find("No space left on device"), std::string::npos) << err();
        EXPECT_FALSE(fs::exists(m_dir / "o.csv"));
        fs::remove(chart);
    }
}

// The label column's values beside their markers in every format: as SVG texts (the document
// well-formed for xmllint), as PDF text, and drawn on the PNG; a crowd of samples at one
// place gets its labels moved out with leader lines, each label apart from the others.
TEST_F(KorvenClassifyPlot, LabelsNameEveryMarkerInEveryFormat)
{
    std::string table = "amostra;areia;silte;argila\n";
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i) { // twelve samples on one spot, and a lone one
        ids.push_back("P" + std::to_string(i + 1));
        table += ids.back() + ";40;40;20\n";
    }
    ids.push_back("Lone");
    table += "Lone;10;10;80\n";

    const std::string svgPath = draw(table, "chart.svg", { "--label", "amostra" });
    EXPECT_EQ(shell("xmllint --noout '" + svgPath + "'"), 0);
    const SvgFacts svg = readSvg(svgPath);
    ASSERT_TRUE(svg.wellFormed);
    for (const std::string& id : ids)
        EXPECT_EQ(std::count(svg.texts.begin(), svg.texts.end(), id), 1) << id;
    // The labels' boxes, from the SVG's own coordinates: no two at one place, and moved ones
    // joined to the marker by a grey line.
    const std::string data = readFile(svgPath);
    const std::regex textAt(R"re(<text x="(-?\d+)" y="(-?\d+)"[^>]*>([^<]*)</text>)re");
    std::set<std::pair<int, int>> places;
    for (auto it = std::sregex_iterator(data.begin(), data.end(), textAt);
         it != std::sregex_iterator(); ++it) {
        if (std::find(ids.begin(), ids.end(), (*it)[3].str()) != ids.end()) {
            EXPECT_TRUE(places.insert({ std::stoi((*it)[1]), std::stoi((*it)[2]) }).second)
                << (*it)[3];
        }
    }
    EXPECT_EQ(places.size(), ids.size());
    EXPECT_NE(data.find("stroke=\"#999999\""), std::string::npos) << "leader lines";

    const std::string pdf = draw(table, "chart.pdf", { "--label", "1" });
    EXPECT_EQ(shell("qpdf --check '" + pdf + "' >/dev/null"), 0);
    const std::string text = commandOutput("pdftotext '" + pdf + "' -");
    for (const std::string& id : ids)
        EXPECT_NE(text.find(id), std::string::npos) << id;
    EXPECT_FALSE(renderPdf(pdf).isNull());

    // On the PNG the lone label is drawn right of its marker, in black, and nothing else
    // changes far from the labels.
    const QImage plain = loadPng(draw(table, "plain.png", { "--seed", "1" }));
    const QImage labelled = loadPng(draw(table, "labelled.png", { "--seed", "1", "--label", "1" }));
    const TPoint lone = SampleToPixel({ 10, 10, 80 }, StandardChartFrame);
    int black = 0;
    for (int y = lone.Y - 6; y <= lone.Y + 6; ++y)
        for (int x = lone.X + 3; x <= lone.X + 30; ++x)
            black += labelled.pixel(x, y) == qRgb(0, 0, 0) && plain.pixel(x, y) != qRgb(0, 0, 0);
    EXPECT_GT(black, 10) << "the lone label's glyphs";
    // What the labels add is their black glyphs and grey leaders, nothing else.
    for (const Pixel& p : differing(plain, labelled))
        ASSERT_TRUE(labelled.pixel(p.x, p.y) == qRgb(0, 0, 0)
            || labelled.pixel(p.x, p.y) == qRgb(0x99, 0x99, 0x99))
            << p.x << "," << p.y;
}

// With a standard system a decimal sample's marker sits at its exact values: in the SVG to
// the hundredth of a pixel, in the PNG on the nearest pixel; whole samples keep their
// pixels.
TEST_F(KorvenClassifyPlot, StandardSystemsPlaceDecimalSamplesExactly)
{
    // 27.4 % clay: between the 27 % and 28 % lines, not on the first.
    const std::string table = "sand;silt;clay\n32,6;40;27,4\n";
    const ChartPoint exact = exactSamplePoint(32.6, 40);
    const std::string svg = readFile(draw(table, "chart.svg", { "--system", "sibcs" }));
    const auto number = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", v);
        std::string s = text;
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
        return s;
    };
    // The vertical arm of a half-size 2 cross: through the centre of the marker's pixel.
    const std::string arm = "M" + number(exact.x + 0.5) + " " + number(exact.y + 0.5 - 2.5) + "v5";
    EXPECT_NE(svg.find(arm), std::string::npos) << arm;

    const QImage png = loadPng(draw(table, "chart.png", { "--system", "sibcs", "--seed", "3" }));
    const int cx = int(std::lround(exact.x));
    const int cy = int(std::lround(exact.y));
    const TPoint whole = SampleToPixel({ 33, 40, 27 }, StandardChartFrame);
    ASSERT_NE(TPoint({ cx, cy }), whole) << "the fixture must move the marker";
    for (const Pixel& p : cross(cx, cy, 2))
        EXPECT_TRUE(isMarkerColour(png.pixel(p.x, p.y)) && png.pixel(p.x, p.y) != qRgb(0, 0, 0))
            << p.x << "," << p.y;

    // Without a system, the program's own pixel.
    const QImage own = loadPng(draw(table, "own.png", { "--round", "--seed", "3" }));
    const TPoint rounded = SampleToPixel({ 33, 40, 27 }, StandardChartFrame);
    EXPECT_TRUE(isMarkerColour(own.pixel(rounded.X, rounded.Y + 2)));
}

// At --scale 2 with annotations, each class name of each system is drawn at twice its size
// rather than repeated pixels: the text rendered alone in the same font at that size is
// found, glyph for glyph, where the chart puts the name.
TEST_F(KorvenClassifyPlot, ClassNamesAreDrawnAtTheScale)
{
    ChartFrame = StandardChartFrame; // where PercentToPixel places the names
    TBitmap none(0, 0);
    TCanvas canvas(none, &qtTextRenderer());
    canvas.Font.Name = "arial";
    canvas.Font.Size = AnnotationFontSize;
    const QFont font = QtTextRenderer::qFont(canvas.Font);
    const int ascent = QFontMetrics(font).ascent();
    constexpr int scale = 2;
    for (const auto& [name, system] : { std::pair { "sibcs", texture::TextureSystem::Sibcs },
             std::pair { "usda", texture::TextureSystem::Usda } }) {
        SCOPED_TRACE(name);
        const QImage chart = loadPng(draw("sand;silt;clay\n", std::string(name) + ".png",
            { "--system", name, "--annotate", "--scale", std::to_string(scale) }));
        ASSERT_EQ(chart.size(), QSize(466 * scale, 374 * scale));
        for (const texture::ClassRegion& region : texture::classRegions(system)) {
            const std::vector<std::string> lines = breakLabel(canvas, std::string(region.name), 40);
            const TPoint centre = PercentToPixel(region.labelAt);
            const int height = canvas.TextExtent("Xg").Y;
            int y = centre.Y - height * int(lines.size()) / 2;
            for (const std::string& line : lines) {
                SCOPED_TRACE(line);
                const TPoint extent = canvas.TextExtent(line);
                const int x = centre.X - extent.X / 2;
                // The line alone, drawn at the scale.
                QImage alone(chart.size(), QImage::Format_RGB32);
                alone.fill(Qt::white);
                {
                    QPainter painter(&alone);
                    painter.scale(scale, scale);
                    painter.setFont(font);
                    painter.setPen(Qt::black);
                    painter.drawText(QPointF(x, y + ascent), QString::fromStdString(line));
                }
                int glyph = 0, found = 0;
                for (int py = 0; py < alone.height(); ++py)
                    for (int px = 0; px < alone.width(); ++px)
                        if (qGray(alone.pixel(px, py)) < 128) {
                            ++glyph;
                            found += qGray(chart.pixel(px, py)) < 128;
                        }
                ASSERT_GT(glyph, 20 * int(line.size()) / 2) << "glyphs of an 18-pixel font";
                EXPECT_GE(found, glyph * 98 / 100) << found << " of " << glyph;
                y += height;
            }
        }
    }
    // The program's own chart stays the enlarged bitmap: every pixel a 2 x 2 block.
    const QImage own = loadPng(draw("sand;silt;clay\n40;40;20\n", "own.png", { "--scale", "2" }));
    for (int py = 0; py < own.height(); py += 2)
        for (int px = 0; px < own.width(); px += 2)
            ASSERT_TRUE(own.pixel(px, py) == own.pixel(px + 1, py + 1)
                && own.pixel(px, py) == own.pixel(px + 1, py))
                << px << "," << py;
}

// --page: an A4 or Letter page (qpdf finds it sound, pdftoppm draws it) with the legend as
// its title, the chart, the key of --color-by and the counts under it.
TEST_F(KorvenClassifyPlot, APageHasTheChartTheKeyAndTheCounts)
{
    const std::string table
        = "amostra;lote;areia;silte;argila\nA;l1;40;40;20\nB;l2;10;20;70\nC;l1;40;40;20\n";
    for (const auto& [page, size] : { std::pair { "a4", "595 x 842 pts (A4)" },
             std::pair { "letter", "612 x 792 pts (letter)" } }) {
        SCOPED_TRACE(page);
        const std::string pdf = draw(table, "page.pdf",
            { "--page", page, "--legend", "Lote de março", "--color-by", "lote", "--label",
                "amostra", "--system", "sibcs" });
        EXPECT_EQ(shell("qpdf --check '" + pdf + "' >/dev/null"), 0);
        EXPECT_NE(commandOutput("pdfinfo '" + pdf + "'").find(size), std::string::npos);
        const std::string text = commandOutput("pdftotext -layout '" + pdf + "' -");
        for (const char* t : { "Lote de março", "l1", "l2", "Classe", "Grupamento", "média",
                 "sem classe", "KORVEN/TALDIMOR" })
            EXPECT_NE(text.find(t), std::string::npos) << t << " in\n" << text;
        // (40, 40, 20) is "franca" twice, (10, 20, 70) "muito argilosa".
        EXPECT_NE(std::regex_search(text, std::regex("franca +2")), false) << text;
        EXPECT_NE(std::regex_search(text, std::regex("muito argilosa +1")), false) << text;
        const std::string base = (m_dir / "page").string();
        ASSERT_EQ(shell("pdftoppm -r 50 -png -singlefile '" + pdf + "' '" + base + "'"), 0);
        EXPECT_FALSE(loadPng(base + ".png").isNull());
    }
    // The chart alone without --page; only PDF has pages.
    const std::string alone = draw(table, "alone.pdf", { "--legend", "Lote" });
    EXPECT_NE(commandOutput("pdfinfo '" + alone + "'").find("466 x 374 pts"), std::string::npos);
    EXPECT_EQ(run(table,
                  { "-o", (m_dir / "o.csv").string(), "--plot", (m_dir / "c.png").string(),
                      "--page", "a4" }),
        2);
    EXPECT_NE(err().find("--page is for a PDF chart"), std::string::npos) << err();
    EXPECT_EQ(run(table,
                  { "-o", (m_dir / "o.csv").string(), "--plot", (m_dir / "c.pdf").string(),
                      "--page", "a5" }),
        2);
    EXPECT_EQ(run(table, { "-o", (m_dir / "o.csv").string(), "--page", "a4" }), 2);
    EXPECT_NE(err().find("needs --plot"), std::string::npos) << err();
}

} // namespace
