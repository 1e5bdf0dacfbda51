#include "batch/batch_plot.h"

#include "chart/chart_background.h"
#include "chart/sample_marker.h"
#include "platform/canvas.h"
#include "platform/qt_text_renderer.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <cstdlib>
#include <memory>
#include <string>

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

struct BatchChart {
    int argc = 1;
    char* argv[2] = { nullptr, nullptr };
    std::unique_ptr<QGuiApplication> app;
    TBitmap bitmap { ChartWidth, ChartHeight };
    TCanvas canvas { bitmap };
    MarkerSizeChoice sizeChoice;
    std::int16_t markerSize = 2;
    bool plotted = false;
    QByteArray png;
    std::string error;

    BatchChart(int size, const char* programName)
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        qtDefaultHandler = qInstallMessageHandler(quietHandler);
        argv[0] = const_cast<char*>(programName);
        app = std::make_unique<QGuiApplication>(argc, argv);
        canvas.setTextRenderer(&qtTextRenderer());
        sizeChoice = { size == 2, size == 5, size == 10 };
        DrawChartBackground(canvas);
    }

    bool render(const std::string& legend, int scale)
    {
        // Every plot of the program writes the header and the legend over its marker;
        // once after the last marker gives the same picture.
        if (plotted)
            canvas.TextOut(10, 10, ChartHeader);
        if (!legend.empty())
            canvas.TextOut(10, 30, nfc(legend));

        QImage image = toQImage(bitmap);
        if (scale > 1)
            image = image.scaled(image.width() * scale, image.height() * scale,
                Qt::IgnoreAspectRatio, Qt::FastTransformation);

        // Into memory: the command writes the file through its safe save, where every
        // write and the close are checked.
        png.clear();
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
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

void* create(int markerSize, const char* programName)
{
    return new BatchChart(markerSize, programName);
}

void plot(void* chart, const TSoilSample* sample)
{
    auto* c = static_cast<BatchChart*>(chart);
    if (plotMarker(c->canvas, *sample, c->sizeChoice, c->markerSize))
        c->plotted = true;
}

const char* render(void* chart, const char* legend, int scale, const char** data, std::size_t* size)
{
    auto* c = static_cast<BatchChart*>(chart);
    if (!c->render(legend, scale))
        return c->error.c_str();
    *data = c->png.constData();
    *size = std::size_t(c->png.size());
    return nullptr;
}

std::size_t legendLength(const char* legend)
{
    return std::size_t(
        QString::fromUtf8(legend).normalized(QString::NormalizationForm_C).toUcs4().size());
}

void destroy(void* chart) { delete static_cast<BatchChart*>(chart); }

constexpr BatchPlotApi api { create, plot, render, legendLength, destroy };

} // namespace

extern "C" __attribute__((visibility("default"))) const BatchPlotApi* korvenBatchPlotApi()
{
    return &api;
}
