#include "batch/batch_plot.h"

#include "chart/chart_background.h"
#include "chart/sample_marker.h"
#include "platform/canvas.h"
#include "platform/qt_text_renderer.h"

#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

    bool save(const std::string& path, const std::string& legend, int scale)
    {
        // Every plot of the program writes the header and the legend over its marker;
        // once after the last marker gives the same picture.
        if (plotted)
            canvas.TextOut(10, 10, ChartHeader);
        if (!legend.empty())
            canvas.TextOut(10, 30, legend);

        QImage image = toQImage(bitmap);
        if (scale > 1)
            image = image.scaled(image.width() * scale, image.height() * scale,
                Qt::IgnoreAspectRatio, Qt::FastTransformation);

        std::string temp = path + ".partial.XXXXXX";
        const int fd = ::mkstemp(temp.data());
        if (fd < 0) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        ::close(fd);
        if (!image.save(QString::fromStdString(temp), "PNG")) {
            ::unlink(temp.c_str());
            error = "cannot write the chart " + path;
            return false;
        }
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            error = "cannot write the chart " + path + ": " + std::strerror(errno);
            ::unlink(temp.c_str());
            return false;
        }
        return true;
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

const char* save(void* chart, const char* path, const char* legend, int scale)
{
    auto* c = static_cast<BatchChart*>(chart);
    return c->save(path, legend, scale) ? nullptr : c->error.c_str();
}

void destroy(void* chart) { delete static_cast<BatchChart*>(chart); }

constexpr BatchPlotApi api { create, plot, save, destroy };

} // namespace

extern "C" __attribute__((visibility("default"))) const BatchPlotApi* korvenBatchPlotApi()
{
    return &api;
}
