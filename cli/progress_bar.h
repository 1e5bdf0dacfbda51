#pragma once

// Plain C++. A one-line progress bar on standard error, redrawn in place; only on a terminal.

#include <chrono>
#include <cstdint>
#include <string>

class ProgressBar {
public:
    // Draws nothing unless `enabled` and standard error is a terminal.
    ProgressBar(bool enabled, std::string label);
    ~ProgressBar();
    // Redraws at most five times a second, and always for the last step.
    void update(std::int64_t done, std::int64_t total);
    void setLabel(std::string label);
    // Ends the line.
    void finish();

private:
    void draw(std::int64_t done, std::int64_t total);

    bool m_enabled;
    bool m_drawn = false;
    std::string m_label;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last;
};
