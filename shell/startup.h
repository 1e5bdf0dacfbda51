#pragma once

// Uses Qt. The program's start-up, kept apart from main() so tests can run it in-process:
// the icon file check, the four windows in order, the event loop. Needs the
// QApplication. Returns the exit code: 0 when the main window closed, 1 after the
// "Application Error" report of a start-up failure.
int startKorven();
