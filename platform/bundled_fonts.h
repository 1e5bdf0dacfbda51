#pragma once

// Uses Qt. The two faces all of the program's text is drawn in, compiled into it
// (resources/fonts/): fontconfig chooses among whatever files a machine has for a family name, and
// the files differ (Liberation 2 has the same names as 1.07 and other glyphs), so text would change
// its pixels from one machine to the next.

#include <QFont>
#include <QString>

enum class BundledFace {
    Sans, // Liberation Sans Regular: "Arial" and "System"
    SerifBold, // Liberation Serif Bold: "Times New Roman" bold
};

// Registers both faces with Qt's font database; needs a QGuiApplication. Only the first call
// does anything; a face that cannot be registered is reported as a Qt warning.
void registerBundledFonts();

// The family name that selects the bundled face and no other file (registering first): the
// face's own family name, or, when fonts of another foundry share that name, the name with
// the foundry, "Liberation Sans [1ASC]", as Qt spells it.
QString bundledFamily(BundledFace face);

// Whether Qt draws `font` from the bundled face's file rather than from another one.
bool drawsWithBundledFace(const QFont& font, BundledFace face);
