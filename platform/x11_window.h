#pragma once

// Uses Qt. What the forms need from the X11 window system beyond Qt: the frame that the window
// manager will put round a window before it is shown, so that the window is centred frame
// and all, and the news that another client destroyed a window. On any other platform
// (offscreen in the tests) these do nothing.

#include <QMargins>

#include <functional>

class QWidget;

// The frame round `window` (left, top, right, bottom), asked of the window manager before
// the window is mapped (_NET_REQUEST_FRAME_EXTENTS). Empty when there is no X11 window
// manager that answers. Creates the window's native window.
QMargins expectedFrameMargins(QWidget* window);

// Calls `destroyed` once the native window of `window` has been destroyed by another
// client (XDestroyWindow, as `xdotool windowclose` does). Creates the native window.
void onForeignDestroy(QWidget* window, std::function<void()> destroyed);
