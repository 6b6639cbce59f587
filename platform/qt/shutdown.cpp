/*
 * Sends the login manager one power-off call and reports whether it was answered without an error.
 * The request is built before the hook is consulted, so a hook receives the same values the bus
 * call would carry.
 */
#include "shutdown.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <utility>

namespace {

ShutdownHook& Hook() {
    static ShutdownHook hook;
    return hook;
}

// logind answers at once; the limit only guards against a hung bus.
constexpr int kCallTimeoutMs = 10000;

}  // namespace

ShutdownRequest PowerOffRequest() {
    return ShutdownRequest{QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"), false};
}

ShutdownHook SetShutdownHook(ShutdownHook hook) { return std::exchange(Hook(), std::move(hook)); }

bool ShutDownComputer() {
    const ShutdownRequest request = PowerOffRequest();
    if (Hook()) return Hook()(request);

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(request.service, request.path, request.interface, request.method);
    call << request.interactive;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // Errors and timeouts both give false, so after a timeout false does not prove that the
    // request went unheard.
    return reply.type() == QDBusMessage::ReplyMessage;
}
