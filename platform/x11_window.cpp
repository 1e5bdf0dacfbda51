#include "platform/x11_window.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

xcb_connection_t* x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

xcb_window_t rootOf(xcb_connection_t* c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// The 32-bit values of a property, at most `count`.
std::vector<std::uint32_t> property(
    xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint32_t count)
{
    std::vector<std::uint32_t> values;
    xcb_get_property_reply_t* reply
        = xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, count), nullptr);
    if (reply && reply->format == 32 && reply->type == type) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

// Destroy notifications of the windows we watch, as Qt's xcb plugin passes every event by.
class DestroyWatch : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY)
            return false;
        const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        const auto found = m_watched.find(destroy->window);
        if (found == m_watched.end())
            return false;
        std::function<void()> call = std::move(found.value());
        m_watched.erase(found);
        // After the event: Qt is still reading its queue.
        QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
        return false;
    }
    QHash<xcb_window_t, std::function<void()>> m_watched;
};

} // namespace

QMargins expectedFrameMargins(QWidget* window)
{
    xcb_connection_t* c = x11Connection();
    if (!c || !window)
        return {};
    const auto id = xcb_window_t(window->winId());
    const xcb_window_t root = rootOf(c);
    const xcb_atom_t request = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    const std::vector<std::uint32_t> supported
        = property(c, root, atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 1024);
    if (std::find(supported.begin(), supported.end(), request) == supported.end())
        return {};
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(c, 0, root,
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    // The window manager answers by setting the property on the (unmapped) window; it does so
    // at once, so a short wait bounds a manager that never does.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (;;) {
        const std::vector<std::uint32_t> frame = property(c, id, extents, XCB_ATOM_CARDINAL, 4);
        if (frame.size() == 4) {
            // Device pixels; the widget's geometry is in pixels of the scaled screen.
            const qreal scale = window->devicePixelRatioF();
            const auto logical = [scale](std::uint32_t v) { return int(std::lround(v / scale)); };
            return QMargins(
                logical(frame[0]), logical(frame[2]), logical(frame[1]), logical(frame[3]));
        }
        if (std::chrono::steady_clock::now() >= giveUp)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void onForeignDestroy(QWidget* window, std::function<void()> destroyed)
{
    if (!x11Connection() || !window)
        return;
    static DestroyWatch* watch = [] {
        auto* w = new DestroyWatch;
        QCoreApplication::instance()->installNativeEventFilter(w);
        return w;
    }();
    watch->m_watched.insert(xcb_window_t(window->winId()), std::move(destroyed));
}
