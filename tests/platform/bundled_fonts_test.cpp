// The faces compiled into the program: each is found by the family name it is registered
// under, and the check that tells its file from any other can fail.

#include "platform/bundled_fonts.h"

#include <QFontDatabase>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

TEST(BundledFonts, EachFaceIsDrawnFromItsOwnFile)
{
    struct Case {
        const char* name;
        BundledFace face, other;
        const char* family;
        bool bold;
        int pixels;
    };
    const Case cases[] = {
        { "sans, as the chart and the dialogs ask for it", BundledFace::Sans,
            BundledFace::SerifBold, "Liberation Sans", false, 13 },
        { "bold serif, as the main window's panel asks for it", BundledFace::SerifBold,
            BundledFace::Sans, "Liberation Serif", true, 16 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString family = bundledFamily(c.face);
        EXPECT_TRUE(family.startsWith(QLatin1String(c.family))) << family.toStdString();
        EXPECT_TRUE(QFontDatabase::families().contains(family)) << family.toStdString();
        QFont font(family);
        font.setPixelSize(c.pixels);
        font.setBold(c.bold);
        EXPECT_TRUE(drawsWithBundledFace(font, c.face));
        EXPECT_FALSE(drawsWithBundledFace(font, c.other));
    }
    EXPECT_FALSE(drawsWithBundledFace(QFont(QStringLiteral("DejaVu Sans")), BundledFace::Sans));
}

} // namespace
