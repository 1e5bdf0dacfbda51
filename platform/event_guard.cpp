#include "platform/event_guard.h"

#include "platform/application.h"

bool runGuarded(const std::function<void()>& handler) noexcept
{
    if (!handler)
        return true;
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        Application.HandleException(e);
    } catch (...) {
        Application.HandleException(Exception("Unknown error"));
    }
    return false;
}
