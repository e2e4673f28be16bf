// A StatusNotifier host for the end-to-end tests: the watcher service on the session bus, with a
// host registered; each item that registers is named on stdout ("item <service> <path>").
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <cstdio>

namespace {

// Answers the calls a tray item makes to find a StatusNotifier watcher and reports each
// registration on stdout. main puts one Watcher on the session bus and runs the event loop; from
// then on every call arrives in Watcher::handleMessage, which picks the answer by interface and
// member name. Registrations collect in items_, which a property read returns. Output is flushed
// line by line, so a process reading it through a pipe sees each line at once.
const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The watcher's object, answered message by message (no generated adaptor needed).
class Watcher : public QDBusVirtualObject
{
public:
    // This text only describes the interface. The calls are matched by hand in handleMessage, so a
    // member added here gets no answer until it is handled there too.
    QString introspect(const QString& /*path*/) const override
    {
        return QStringLiteral(R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface>)");
    }

    // True means a reply was sent; false leaves the call to Qt, which answers it with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        if (message.interface() == watcherInterface && member == QStringLiteral("RegisterStatusNotifierItem")) {
            // Qt names its object path; the item's service is the sender.
            const QString given = message.arguments().value(0).toString();
            // The argument may be a path or a service name. "/Foo" from sender ":1.7" gives
            // service ":1.7" and path "/Foo"; "org.example.Item" gives that service and the path
            // "/StatusNotifierItem".
            const QString path = given.startsWith(u'/') ? given : QStringLiteral("/StatusNotifierItem");
            const QString service = given.startsWith(u'/') ? message.service() : given;
            items_ << service + path;
            std::printf("item %s %s\n", qPrintable(service), qPrintable(path));
            std::fflush(stdout);
            connection.send(message.createReply());
            connection.send(QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"), watcherInterface,
                                                       QStringLiteral("StatusNotifierItemRegistered"))
                            << service + path);
            return true;
        }
        if (message.interface() == watcherInterface && member == QStringLiteral("RegisterStatusNotifierHost")) {
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() == propertiesInterface && member == QStringLiteral("Get")) {
            // Get carries the interface name as argument 0 and the property name as argument 1.
            const QString property = message.arguments().value(1).toString();
            QVariant value;
            if (property == QStringLiteral("IsStatusNotifierHostRegistered"))
                value = true;
            else if (property == QStringLiteral("ProtocolVersion"))
                value = 0;
            else if (property == QStringLiteral("RegisteredStatusNotifierItems"))
                value = items_;
            else
                return false;
            // Get is declared to return a D-Bus variant, so the value is wrapped in QDBusVariant;
            // a bare bool or list would have the wrong signature.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        return false;
    }

private:
    QStringList items_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher watcher;
    // The object is registered before the name, so a client that sees the name appear can call it
    // at once.
    if (!bus.isConnected() || !bus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher) ||
        !bus.registerService(watcherInterface)) {
        std::fprintf(stderr, "status-notifier-host: cannot serve %s on the session bus\n",
                     qPrintable(watcherInterface));
        return 1;
    }
    // Printed only once the name is held, so whoever started the process can wait for this line
    // before starting an item.
    std::printf("watching\n");
    std::fflush(stdout);
    return application.exec();
}
