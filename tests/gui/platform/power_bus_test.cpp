// The guard and the shut-down against a private D-Bus daemon on which this
// test plays the screen saver and the login manager. Both buses point at
// that daemon before anything touches them, so the machine's own services
// are never reached.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "bus_isolation.h"
#include "qt/power_settings_guard.h"
#include "qt/shutdown.h"

namespace {

const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kLogin = QStringLiteral("org.freedesktop.login1");

// Set once in main before the tests run. initTestCase skips the whole suite while it is empty, and
// the shut-down test compares the system bus address with it.
QString g_busAddress;  // empty: no daemon could be started

// True when the read end has seen every write end closed.
bool AtEndOfFile(int fd) {
    // The zero timeout keeps this from blocking while a writer is still open: poll then reports
    // nothing and the answer is false. A hang-up is reported even though only POLLIN is requested,
    // and the following read returns 0.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::read(fd, &c, 1) == 0;
}

}  // namespace

// The class info sets the interface name callers must use; without it Qt would derive one from the
// class name. The slots become bus methods through ExportAllSlots in Offer.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QStringList inhibits;
    QList<uint> uninhibits;

public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        inhibits << application + QLatin1Char('|') + reason;
        // A fixed cookie, so the tests can check that exactly this value comes back through
        // UnInhibit.
        return 4242;
    }
    void UnInhibit(uint cookie) { uninhibits << cookie; }
};

// QDBusContext gives the slots access to the call being handled, which PowerOff needs to answer
// with an error.
class FakeLogin : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    QStringList inhibits;
    QList<bool> powerOffs;
    bool refusePowerOff = false;
    // Read end of the pipe behind the latest inhibition, -1 before the first one. This object owns
    // it; init leaves it alone, and the next Inhibit or the destructor closes it.
    int readEnd = -1;

    ~FakeLogin() override {
        if (readEnd >= 0) ::close(readEnd);
    }

public slots:
    // Hands out the write end of a fresh pipe as the lock. The four arguments are recorded as one
    // string, such as "idle:sleep|who|why|block", which the guard test splits again.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
        inhibits << QStringList{what, who, why, mode}.join(QLatin1Char('|'));
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return QDBusUnixFileDescriptor();
        if (readEnd >= 0) ::close(readEnd);
        readEnd = ends[0];
        // The local write end must be closed after the copy is made. Otherwise this process would
        // keep the pipe open itself and AtEndOfFile could never see the caller let go.
        QDBusUnixFileDescriptor fd(ends[1]);  // takes a copy
        ::close(ends[1]);
        return fd;
    }
    void PowerOff(bool interactive) {
        powerOffs << interactive;
        // The error reply replaces the empty success reply Qt would otherwise send for a void
        // slot. The request is recorded first, so refused calls count too.
        if (refusePowerOff) sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Access denied"));
    }
};

// Each test calls Offer to choose which services exist, runs the real guard or shut-down code,
// then reads what the fakes recorded. The fakes are members and outlive each test, so init empties
// their records in between.
class PowerBusTest : public QObject {
    Q_OBJECT

    FakeScreenSaver screenSaver_;
    FakeLogin login_;

    // Withdraws everything first, whichever path an earlier test used, so the result depends only
    // on the arguments. Objects are registered before their service name, so that whoever sees the
    // name also finds the object.
    void Offer(bool screenSaver, const QString& screenSaverPath, bool login) {
        QDBusConnection session = QDBusConnection::sessionBus();
        QDBusConnection system = QDBusConnection::systemBus();
        session.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
        session.unregisterObject(QStringLiteral("/ScreenSaver"));
        session.unregisterService(kScreenSaver);
        system.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
        system.unregisterService(kLogin);
        if (screenSaver) {
            QVERIFY(session.registerObject(screenSaverPath, &screenSaver_, QDBusConnection::ExportAllSlots));
            QVERIFY(session.registerService(kScreenSaver));
        }
        if (login) {
            QVERIFY(system.registerObject(QStringLiteral("/org/freedesktop/login1"), &login_,
                                          QDBusConnection::ExportAllSlots));
            QVERIFY(system.registerService(kLogin));
        }
    }

private slots:
    void initTestCase() {
        // Skipping here keeps all the test functions from running.
        if (g_busAddress.isEmpty()) QSKIP("no private D-Bus daemon (dbus-daemon missing?)");
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(QDBusConnection::systemBus().isConnected());
    }

    void init() {
        screenSaver_.inhibits.clear();
        screenSaver_.uninhibits.clear();
        login_.inhibits.clear();
        login_.powerOffs.clear();
        login_.refusePowerOff = false;
        SetShutdownHook({});
    }

    void guardHoldsAndReleases() {
        Offer(true, QStringLiteral("/org/freedesktop/ScreenSaver"), true);
        {
            PowerSettingsGuard guard;
            QVERIFY(guard.screenSaverInhibited());
            QVERIFY(guard.sleepInhibited());
            QCOMPARE(screenSaver_.inhibits.size(), 1);
            QVERIFY(screenSaver_.uninhibits.isEmpty());
            QCOMPARE(login_.inhibits.size(), 1);
            // Indexes follow the order in Inhibit: 0 what, 1 who, 2 why, 3 mode. value() yields an
            // empty string for a missing part, so a short record fails the comparison instead of
            // crashing.
            const QStringList parts = login_.inhibits[0].split(QLatin1Char('|'));
            QCOMPARE(parts.value(0), QStringLiteral("idle:sleep"));
            QCOMPARE(parts.value(3), QStringLiteral("block"));
            QVERIFY(!parts.value(1).isEmpty());
            QVERIFY2(!AtEndOfFile(login_.readEnd), "the inhibition was let go while the guard lives");
        }
        // No event loop runs between the end of the guard's scope and this check, so the release
        // must have arrived by the time its destructor returns.
        QCOMPARE(screenSaver_.uninhibits, QList<uint>{4242});
        QVERIFY2(AtEndOfFile(login_.readEnd), "the inhibition outlived the guard");
    }

    void screenSaverAtTheOlderPath() {
        // Only the short path is registered, so a call to the long one finds no object. With
        // login1 absent, the two inhibitions are also shown to succeed or fail independently.
        Offer(true, QStringLiteral("/ScreenSaver"), false);
        {
            PowerSettingsGuard guard;
            QVERIFY(guard.screenSaverInhibited());
            QVERIFY(!guard.sleepInhibited());
        }
        QCOMPARE(screenSaver_.inhibits.size(), 1);
        QCOMPARE(screenSaver_.uninhibits, QList<uint>{4242});
    }

    // The bus is reachable but nobody owns either name; the guard must still construct and report
    // both inhibitions as not held.
    void busWithoutTheServices() {
        Offer(false, QString(), false);
        PowerSettingsGuard guard;
        QVERIFY(!guard.screenSaverInhibited());
        QVERIFY(!guard.sleepInhibited());
        QVERIFY(screenSaver_.inhibits.isEmpty());
        QVERIFY(login_.inhibits.isEmpty());
    }

    void shutdownReachesTheLoginManager_data() {
        QTest::addColumn<bool>("refuse");
        QTest::newRow("accepted") << false;
        QTest::newRow("refused") << true;
    }
    void shutdownReachesTheLoginManager() {
        QFETCH(bool, refuse);
        Offer(false, QString(), true);
        // Never without our own stand-in owning the name on a private bus.
        QDBusConnection system = QDBusConnection::systemBus();
        // Both comparisons must stay ahead of ShutDownComputer: a failing QCOMPARE returns from
        // the test, so the request is never sent. The second one matches the owner of the login
        // name with this connection's own unique name.
        QCOMPARE(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"), g_busAddress.toLocal8Bit());
        QCOMPARE(system.interface()->serviceOwner(kLogin).value(), system.baseService());
        login_.refusePowerOff = refuse;
        QCOMPARE(ShutDownComputer(), !refuse);
        // One element means exactly one request, and false means it was sent as non-interactive,
        // in the refused row as well.
        QCOMPARE(login_.powerOffs, QList<bool>{false});
    }

    void cleanupTestCase() { Offer(false, QString(), false); }
};

int main(int argc, char** argv) {
    IsolateFromMachineBuses();
    QCoreApplication app(argc, argv);

    // Declared before the process, so the directory holding the configuration and socket is
    // removed only after the QProcess is destroyed.
    QTemporaryDir dir;
    QProcess daemon;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (dir.isValid() && !program.isEmpty()) {
        QFile config(dir.filePath(QStringLiteral("bus.conf")));
        if (config.open(QIODevice::WriteOnly)) {
            config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                        "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                        "<auth>EXTERNAL</auth><policy context=\"default\">"
                                        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                        "<allow own=\"*\"/></policy></busconfig>\n")
                             .arg(dir.path())
                             .toUtf8());
            // Closing flushes the configuration to disk before the daemon reads it.
            config.close();
            daemon.setProgram(program);
            // Without forking, the daemon stays the direct child that QProcess can stop later. It
            // prints its address on standard output, which the separate channels keep free of
            // error messages.
            daemon.setArguments({QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                                 QStringLiteral("--config-file=") + config.fileName()});
            daemon.setProcessChannelMode(QProcess::SeparateChannels);
            daemon.start();
            if (daemon.waitForStarted(5000) && daemon.waitForReadyRead(5000)) {
                // The first output may be only part of the address line, so more is awaited until
                // a full line is there or a second passes without output.
                while (!daemon.canReadLine() && daemon.waitForReadyRead(1000)) {
                }
                g_busAddress = QString::fromLocal8Bit(daemon.readLine()).trimmed();
            }
        }
    }
    if (!g_busAddress.isEmpty()) {
        // Qt reads these variables when each bus is first used and then keeps the connection, so
        // they have to be set before the tests run.
        qputenv("DBUS_SESSION_BUS_ADDRESS", g_busAddress.toLocal8Bit());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", g_busAddress.toLocal8Bit());
    }

    int status;
    {
        // The scope destroys the test object, and with it the fakes, while the daemon is still
        // running.
        PowerBusTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    if (daemon.state() != QProcess::NotRunning) {
        daemon.terminate();
        // Ask first, kill after three seconds; the last wait lets the process end before its
        // QProcess is destroyed.
        if (!daemon.waitForFinished(3000)) daemon.kill();
        daemon.waitForFinished(3000);
    }
    return status;
}

#include "power_bus_test.moc"
