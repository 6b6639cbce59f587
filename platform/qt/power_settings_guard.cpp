/*
 * Holds off the screen saver and idle or sleep actions for as long as a guard object lives. The
 * constructor makes two independent requests, one on the session bus and one on the system bus,
 * and failure of one does not stop the other. The first leaves a cookie and the object path that
 * issued it, the second a file descriptor. The destructor gives back whichever were obtained.
 */
#include "power_settings_guard.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kLoginService = QStringLiteral("org.freedesktop.login1");

// Start-up must not hang on a stuck service.
constexpr int kCallTimeoutMs = 3000;

QString Who() {
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("Corvane") : name;
}

const QString kWhy = QStringLiteral("Converting video");

// False as well when the query itself fails, because the value of an invalid reply is a
// default-constructed bool.
bool ServiceRunning(QDBusConnection& bus, const QString& service) {
    if (!bus.isConnected()) return false;
    QDBusConnectionInterface* bus_interface = bus.interface();
    return bus_interface && bus_interface->isServiceRegistered(service).value();
}

}  // namespace

PowerSettingsGuard::PowerSettingsGuard() {
    QDBusConnection session = QDBusConnection::sessionBus();
    if (ServiceRunning(session, kScreenSaverService)) {
        // Desktops differ in where they put the object.
        for (const QString& path : {QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("/ScreenSaver")}) {
            QDBusMessage call =
                QDBusMessage::createMethodCall(kScreenSaverService, path, kScreenSaverInterface, QStringLiteral("Inhibit"));
            call << Who() << kWhy;
            // Blocks for at most 3 seconds per path, so two unanswered tries can hold up
            // construction for about 6.
            const QDBusMessage reply = session.call(call, QDBus::Block, kCallTimeoutMs);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                screenSaverCookie_ = reply.arguments().first().toUInt();
                // The path, not the cookie, marks success, so a cookie of 0 is still released. It
                // also tells the destructor which object to call, as a cookie means something only
                // to its issuer.
                screenSaverPath_ = path;
                break;
            }
        }
    }

    QDBusConnection system = QDBusConnection::systemBus();
    if (ServiceRunning(system, kLoginService)) {
        QDBusMessage call = QDBusMessage::createMethodCall(kLoginService, QStringLiteral("/org/freedesktop/login1"),
                                                           QStringLiteral("org.freedesktop.login1.Manager"),
                                                           QStringLiteral("Inhibit"));
        call << QStringLiteral("idle:sleep") << Who() << kWhy << QStringLiteral("block");
        const QDBusMessage reply = system.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            // A reply argument of another type converts to an invalid descriptor, which leaves
            // sleepFd_ at -1.
            const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
            // The bus's copy closes with the reply; ours keeps the lock.
            if (fd.isValid()) sleepFd_ = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        }
    }
}

PowerSettingsGuard::~PowerSettingsGuard() {
    if (screenSaverInhibited()) {
        QDBusConnection session = QDBusConnection::sessionBus();
        if (session.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, screenSaverPath_,
                                                               kScreenSaverInterface, QStringLiteral("UnInhibit"));
            call << screenSaverCookie_;
            // The reply is not examined: release is a single attempt, bounded by the same time
            // limit.
            session.call(call, QDBus::Block, kCallTimeoutMs);
        }
    }
    if (sleepFd_ >= 0) ::close(sleepFd_);
}
