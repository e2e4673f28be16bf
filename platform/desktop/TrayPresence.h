// TrayPresence: whether the desktop has a tray host now, and word when one appears (an XEmbed tray or a StatusNotifier
// host).
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <functional>

class TrayPresence : public QObject, public QAbstractNativeEventFilter
{
public:
    explicit TrayPresence(QObject* parent = nullptr);
    ~TrayPresence() override;
    TrayPresence(const TrayPresence&) = delete;
    TrayPresence& operator=(const TrayPresence&) = delete;

    // True while a StatusNotifierWatcher with a host runs on the session bus, or (on X) a
    // window owns the screen's tray selection (_NET_SYSTEM_TRAY_S<n>). Asked without Qt's
    // own tray check, which keeps its first answer on the bus for the rest of the run.
    static bool Present();

    // Runs whenever a tray host may have appeared: the watcher showing up or announcing a
    // host, or an X tray announcing itself (the MANAGER message on the root window).
    std::function<void()> OnAppeared;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void watchStatusNotifierWatcher();
    void watchXTraySelection();
    void appeared();

    std::uint32_t managerAtom_ = 0;
    std::uint32_t trayAtom_ = 0;
};
