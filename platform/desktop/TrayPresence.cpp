// TrayPresence: the StatusNotifierWatcher on the session bus, the XEmbed tray selection on the X display.
#include "platform/desktop/TrayPresence.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

// Two facts are needed: the watcher service can be on the bus before any panel has registered as
// host, and until then no icon would be shown.
bool statusNotifierHostRegistered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The connection test comes first because interface() gives a null pointer on a bus that is
    // not connected.
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(watcherService))
        return false;
    QDBusInterface watcher(watcherService, watcherPath, watcherService, bus);
    // A failed read gives an invalid QVariant, which toBool() turns into false, so an error counts
    // as no host.
    return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

xcb_connection_t* xConnection()
{
    // Null without a GUI application or when Qt runs on another platform than X11, such as
    // Wayland; callers then skip the X tray.
    const auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name)
{
    // The 0 (only_if_exists) makes the server create a missing atom, so the name can be compared
    // later even if no tray has run yet.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    // xcb allocates replies with malloc, hence std::free as the deleter; a failed request gives a
    // null reply and so XCB_ATOM_NONE.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The screen Qt draws on: the one the display name gives (":0.1"), else the first.
xcb_screen_t* defaultScreen(xcb_connection_t* connection, int& number)
{
    number = 0;
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr) {
        const std::string name(display);
        const std::size_t colon = name.rfind(':');
        // The search starts at the last colon so that dots in a host name don't count: ":0.1"
        // gives screen 1, while "my.host:0" has no dot after its colon and keeps 0.
        const std::size_t dot = name.find('.', colon == std::string::npos ? 0 : colon);
        if (colon != std::string::npos && dot != std::string::npos)
            number = std::atoi(name.c_str() + dot + 1);
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < number && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    // Null when the number lies past the last screen.
    return screens.rem > 0 ? screens.data : nullptr;
}

xcb_atom_t traySelection(xcb_connection_t* connection)
{
    int number = 0;
    if (defaultScreen(connection, number) == nullptr)
        return XCB_ATOM_NONE;
    // Each screen has its own tray selection: screen 1 gives "_NET_SYSTEM_TRAY_S1".
    return atom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(number));
}

bool xTrayOwned()
{
    xcb_connection_t* const connection = xConnection();
    if (connection == nullptr)
        return false;
    const xcb_atom_t selection = traySelection(connection);
    if (selection == XCB_ATOM_NONE)
        return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr), &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace

TrayPresence::TrayPresence(QObject* parent) : QObject(parent)
{
    watchStatusNotifierWatcher();
    watchXTraySelection();
}

TrayPresence::~TrayPresence()
{
    // As a child of the application this object can be destroyed while the application itself is
    // going down, when instance() is already null.
    if (managerAtom_ != 0 && QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TrayPresence::Present()
{
    // Asks afresh on each call, waiting for the replies; the X server is asked only when no
    // StatusNotifier host is found.
    return statusNotifierHostRegistered() || xTrayOwned();
}

void TrayPresence::watchStatusNotifierWatcher()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto* watcher = new QDBusServiceWatcher(watcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    // The service's arrival does not prove that a host exists, so appeared() is only a hint:
    // QtTrayShell calls Present() again before telling its watchers.
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { appeared(); });
    // A watcher that runs before its host (the panel) says so when the host registers. The
    // bus delivers signals to slots only: a timer's start() takes it, its timeout passes it on.
    auto* hostRegistered = new QTimer(this);
    hostRegistered->setSingleShot(true);
    // With a zero interval the timeout comes from the event loop, and signals that arrive before
    // it restart the one timer, so they end in a single call.
    hostRegistered->setInterval(0);
    connect(hostRegistered, &QTimer::timeout, this, [this] { appeared(); });
    bus.connect(watcherService, watcherPath, watcherService, QStringLiteral("StatusNotifierHostRegistered"),
                hostRegistered, SLOT(start()));
}

void TrayPresence::watchXTraySelection()
{
    xcb_connection_t* const connection = xConnection();
    int number = 0;
    xcb_screen_t* const screen = connection != nullptr ? defaultScreen(connection, number) : nullptr;
    if (screen == nullptr)
        return;
    managerAtom_ = atom(connection, "MANAGER");
    trayAtom_ = traySelection(connection);
    // A new tray announces itself to the root window's structure listeners: add this
    // connection's interest to what Qt already asked of the root window.
    const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, screen->root), nullptr),
        &std::free);
    if (!attributes)
        return;
    // The request replaces this connection's whole mask for the window; without the old bits Qt
    // would stop getting its own root window events.
    const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    // No reply is awaited here, so without the flush the request could stay in the output buffer.
    xcb_flush(connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

bool TrayPresence::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, as the announcement is: 161 & 0x7f gives
    // 33, XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    // Other selection managers send MANAGER too; the second data word names the selection, here
    // this screen's tray.
    if (client->type == managerAtom_ && client->format == 32 && client->data.data32[1] == trayAtom_)
        appeared();
    return false; // Qt's own tray tracking sees it too
}

void TrayPresence::appeared()
{
    // The callback is assigned after construction, so it may still be empty.
    if (OnAppeared)
        OnAppeared();
}
