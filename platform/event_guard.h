#pragma once

// Uses Qt. The one guard around every event handler: an error raised inside it abandons the
// handler and is shown in the error box (message plus full stop, the application's
// title as caption, one OK button, the stop icon); then the program goes on. Nothing
// escapes into Qt.

#include <functional>

// Runs `handler` (an empty one does nothing). Returns false when it raised an error.
bool runGuarded(const std::function<void()>& handler) noexcept;
