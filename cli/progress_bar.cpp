#include "cli/progress_bar.h"

#include <cstdio>
#include <unistd.h>

ProgressBar::ProgressBar(bool enabled, std::string label)
    : m_enabled(enabled && ::isatty(STDERR_FILENO) == 1)
    , m_label(std::move(label))
    , m_start(std::chrono::steady_clock::now())
{
}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::setLabel(std::string label) { m_label = std::move(label); }

void ProgressBar::update(std::int64_t done, std::int64_t total)
{
    if (!m_enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (m_drawn && done < total && now - m_last < std::chrono::milliseconds(200))
        return;
    m_last = now;
    draw(done, total);
}

void ProgressBar::draw(std::int64_t done, std::int64_t total)
{
    constexpr int width = 30;
    const double part = total > 0 ? double(done) / double(total) : 1.0;
    const int filled = int(part * width);
    char bar[width + 1];
    for (int i = 0; i < width; ++i)
        bar[i] = i < filled ? '#' : '-';
    bar[width] = '\0';
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    std::fprintf(
        stderr, "\r%s [%s] %3d%%  %.0f s ", m_label.c_str(), bar, int(part * 100), seconds);
    std::fflush(stderr);
    m_drawn = true;
}

void ProgressBar::finish()
{
    if (m_drawn) {
        std::fputc('\n', stderr);
        m_drawn = false;
    }
}
