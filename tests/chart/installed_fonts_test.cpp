// Text keeps its pixels whatever fonts the machine has: the start-up chart, korven-classify
// --plot and the four windows, drawn under private fontconfig setups that hide, show or
// re-label the installed Liberation fonts (Liberation 2 has the same family names as the
// 1.07 files the program ships, and other glyphs).

#include "extras/about_box.h"
#include "platform/bundled_fonts.h"
#include "shell/legend_dialog.h"
#include "shell/main_window.h"
#include "shell/value_entry.h"
#include "tests/support/modal_driver.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every widget of the four windows draws from a bundled file: the panel of the main window
// from the bold serif, everything else from the sans. With KORVEN_WINDOW_SHOTS set, what the
// windows show is saved there for the comparison below.
TEST(TextInWindows, IsDrawnInTheBundledFaces)
{
    // As a desktop's platform theme does at start-up, text is measured before the program
    // registers its faces (when this is the process's first text): Qt has then read the
    // installed fonts first.
    [[maybe_unused]] const QFontInfo firstText { QFont(QStringLiteral("Liberation Sans")) };

    ui::ProgramWindows windows;
    Form1->Panel1->SetCaption("Franco Argilo Arenosa");
    Form4->Edit1->setText(QStringLiteral("Perfil 1 - Horizonte A"));
    EXPECT_TRUE(drawsWithBundledFace(QApplication::font(), BundledFace::Sans))
        << "the application font, which message boxes use";
    const std::vector<std::pair<const char*, TForm*>> forms { { "main window", Form1 },
        { "value entry", Form2 }, { "about box", Form3 }, { "legend dialog", Form4 } };
    for (const auto& [name, form] : forms) {
        SCOPED_TRACE(name);
        QList<QWidget*> widgets = form->findChildren<QWidget*>();
        widgets.append(form);
        std::string otherFiles;
        for (QWidget* widget : widgets) {
            const BundledFace face
                = widget == Form1->Panel1 ? BundledFace::SerifBold : BundledFace::Sans;
            if (!drawsWithBundledFace(widget->font(), face))
                otherFiles += std::string(" ") + widget->metaObject()->className() + " ("
                    + widget->font().family().toStdString() + ")";
        }
        EXPECT_EQ(otherFiles, "") << "drawn from another file";
        if (const char* dir = std::getenv("KORVEN_WINDOW_SHOTS")) {
            EXPECT_TRUE(form->grab().save(
                QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name) + ".png")));
        }
    }
}

// The number of pixels in which two images differ; -1 if either is missing or the sizes differ.
int differingPixels(const QString& a, const QString& b)
{
    const QImage x = QImage(a).convertToFormat(QImage::Format_RGB32);
    const QImage y = QImage(b).convertToFormat(QImage::Format_RGB32);
    if (x.isNull() || y.isNull() || x.size() != y.size())
        return -1;
    int differing = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int column = 0; column < x.width(); ++column)
            differing += x.pixel(column, row) != y.pixel(column, row);
    return differing;
}

struct FontSetup {
    const char* name;
    // What goes into the private fonts.conf besides the cache directory.
    const char* rules;
    // A folder without which the setup tests nothing.
    const char* needs;
};

constexpr const char* liberation2Dir = "/usr/share/fonts/truetype/liberation2";

// The first setup has the files the golden images were drawn with; the others are compared
// with it where no golden image exists.
const FontSetup fontSetups[] = {
    { "fonts-liberation2 hidden",
        R"(<include>/etc/fonts/fonts.conf</include>
<selectfont><rejectfont><glob>/usr/share/fonts/truetype/liberation2/*</glob></rejectfont></selectfont>)",
        nullptr },
    { "fonts-liberation2 shown", "<include>/etc/fonts/fonts.conf</include>", liberation2Dir },
    { "no Liberation font installed",
        R"(<include>/etc/fonts/fonts.conf</include>
<selectfont><rejectfont>
  <pattern><patelt name="family"><string>Liberation Sans</string></patelt></pattern>
  <pattern><patelt name="family"><string>Liberation Serif</string></patelt></pattern>
</rejectfont></selectfont>)",
        nullptr },
    // Qt then holds "Liberation Sans" of two foundries and would take whichever it met first.
    // The rule applies when fonts are scanned, so this setup reads no system cache.
    { "the installed Liberation fonts from another foundry",
        R"(<dir>/usr/share/fonts</dir>
<include>/etc/fonts/conf.d</include>
<match target="scan">
  <test name="family" compare="contains"><string>Liberation</string></test>
  <edit name="foundry" mode="assign"><string>other</string></edit>
</match>)",
        nullptr },
};

struct Finished {
    int exitCode;
    QString output;
};

Finished runWith(
    const QProcessEnvironment& environment, const QString& program, const QStringList& args)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return { -1,
            QStringLiteral("did not finish: ") + QString::fromLocal8Bit(process.readAll()) };
    }
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromLocal8Bit(process.readAll()) };
}

TEST(InstalledFonts, LeaveTheChartAndTheWindowsInTheirPixels)
{
    QTemporaryDir scratch(QDir::temp().filePath(QStringLiteral("korven-fonts-XXXXXX")));
    ASSERT_TRUE(scratch.isValid());
    const QString table = scratch.filePath(QStringLiteral("table.csv"));
    {
        QFile file(table);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("sand;silt;clay\n");
    }
    const QString source = QStringLiteral(KORVEN_SOURCE_DIR);
    struct Plot {
        const char* name;
        QStringList args;
        QString golden; // empty: compared with the first setup's
    };
    const Plot plots[] = {
        { "start-up chart", {}, source + "/tests/chart/golden/startup_chart.png" },
        { "legend", { "--legend", "Lote 7, açude" },
            source + "/tests/batch/fixtures/chart_legend.png" },
        { "annotated", { "--annotate", "--system", "usda" }, {} },
    };
    const QStringList windows { "main window", "value entry", "about box", "legend dialog" };

    QString reference;
    for (const FontSetup& setup : fontSetups) {
        SCOPED_TRACE(setup.name);
        if (setup.needs && !QFileInfo(QString::fromLatin1(setup.needs)).isDir()) {
            std::cout << "not run: " << setup.name << " (no " << setup.needs << ")\n";
            continue;
        }
        const QString dir = scratch.filePath(QString::fromLatin1(setup.name).replace(' ', '-'));
        ASSERT_TRUE(QDir().mkpath(dir + "/cache"));
        const QString conf = dir + "/fonts.conf";
        {
            QFile file(conf);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The private cache directory comes first: fontconfig writes to the first it can.
            file.write((QStringLiteral("<?xml version=\"1.0\"?>\n"
                                       "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                                       "<fontconfig>\n<cachedir>")
                + dir + "/cache</cachedir>\n" + QString::fromUtf8(setup.rules)
                + "\n</fontconfig>\n")
                           .toUtf8());
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("FONTCONFIG_FILE", conf);
        environment.insert("XDG_CACHE_HOME", dir + "/cache");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("KORVEN_WINDOW_SHOTS", dir);

        // Each in a process of its own, so that each draws the first text of its process.
        for (const char* test : { "StartupChart.MatchesTheGoldenImage", "TextInWindows.*" }) {
            const Finished drawn = runWith(environment, QCoreApplication::applicationFilePath(),
                { QStringLiteral("--gtest_filter=") + test });
            EXPECT_EQ(drawn.exitCode, 0) << test << ":\n" << drawn.output.toStdString();
        }

        for (const Plot& plot : plots) {
            SCOPED_TRACE(plot.name);
            const QString png = dir + "/" + plot.name + ".png";
            const Finished plotted = runWith(environment, QStringLiteral(KORVEN_CLASSIFY_EXE),
                QStringList { "-q", "-o", dir + "/out.csv", "--plot", png } + plot.args
                    + QStringList { table });
            ASSERT_EQ(plotted.exitCode, 0) << plotted.output.toStdString();
            if (plot.golden.isEmpty() && reference.isEmpty())
                continue; // this is the reference
            const QString expected
                = plot.golden.isEmpty() ? reference + "/" + plot.name + ".png" : plot.golden;
            EXPECT_EQ(differingPixels(png, expected), 0) << "against " << expected.toStdString();
        }
        if (reference.isEmpty()) {
            reference = dir;
            continue;
        }
        for (const QString& window : windows) {
            EXPECT_EQ(
                differingPixels(dir + "/" + window + ".png", reference + "/" + window + ".png"), 0)
                << window.toStdString();
        }
    }
    ASSERT_FALSE(reference.isEmpty());
    if (HasFailure()) {
        scratch.setAutoRemove(false);
        std::cout << "the images are kept in " << scratch.path().toStdString() << "\n";
    }
}

} // namespace
