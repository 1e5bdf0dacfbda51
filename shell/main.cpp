#include "shell/startup.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool setInEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// Without a display Qt aborts with a core dump and advice to reinstall it, which misleads: say
// what is missing instead. A platform chosen explicitly (QT_QPA_PLATFORM, -platform) is Qt's
// to judge.
bool graphicalSessionOrExplicitPlatform(int argc, char** argv)
{
    if (setInEnvironment("DISPLAY") || setInEnvironment("WAYLAND_DISPLAY")
        || setInEnvironment("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (!graphicalSessionOrExplicitPlatform(argc, argv)) {
        std::fputs("korven: KORVEN needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY "
                   "is set.\n",
            stderr);
        return 1;
    }
    // The chart is a bitmap of one-pixel lines: enlarged by a whole number it keeps every
    // line even, where 1.5 would draw them alternately one and two pixels wide.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Round);
    QApplication qtApplication(argc, argv);
    return startKorven();
}
