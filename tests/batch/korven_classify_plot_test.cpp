// korven-classify --plot: the chart the command writes, read back as an image.

#include "chart/sample_marker.h"

#include "fixture_files.h"

#include "chart/chart_annotation.h"
#include "classification/texture_regions.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

} // namespace
