// Keeps a test program away from the machine's D-Bus daemons: both buses
// point at an address where nothing listens, so nothing a test does can
// reach the real login manager or screen saver. Call first in main().
#pragma once

#include <QByteArray>
#include <QtGlobal>

inline constexpr const char kNoBusAddress[] = "unix:path=/nonexistent/corvane-test-no-bus";

inline void IsolateFromMachineBuses() {
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray(kNoBusAddress));
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray(kNoBusAddress));
    qputenv("DBUS_STARTER_ADDRESS", QByteArray(kNoBusAddress));
}
