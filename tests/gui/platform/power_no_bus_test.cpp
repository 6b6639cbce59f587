// Power settings and shut-down on a machine without D-Bus, as in the test
// runs: the guard must do nothing harmful, the shut-down must refuse, and
// the hook must see the request.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QTest>
#include <memory>

#include "bus_isolation.h"
#include "qt/power_settings_guard.h"
#include "qt/shutdown.h"

class PowerNoBusTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { SetShutdownHook({}); }

    void guardDoesNothingWithoutABus() {
        QVERIFY(!QDBusConnection::sessionBus().isConnected());
        QVERIFY(!QDBusConnection::systemBus().isConnected());
        {
            PowerSettingsGuard guard;
            QVERIFY(!guard.screenSaverInhibited());
            QVERIFY(!guard.sleepInhibited());
            // Two at once, and one through its base pointer, as owners may hold it.
            std::unique_ptr<PowerSettingsGuard> second = std::make_unique<PowerSettingsGuard>();
            QVERIFY(!second->sleepInhibited());
        }
    }

    void shutdownHookSeesPowerOffWithoutInteraction_data() {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }
    void shutdownHookSeesPowerOffWithoutInteraction() {
        QFETCH(bool, accepted);
        QList<ShutdownRequest> asked;
        SetShutdownHook([&](const ShutdownRequest& r) {
            asked << r;
            return accepted;
        });
        QCOMPARE(ShutDownComputer(), accepted);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].service, QStringLiteral("org.freedesktop.login1"));
        QCOMPARE(asked[0].path, QStringLiteral("/org/freedesktop/login1"));
        QCOMPARE(asked[0].interface, QStringLiteral("org.freedesktop.login1.Manager"));
        QCOMPARE(asked[0].method, QStringLiteral("PowerOff"));
        QCOMPARE(asked[0].interactive, false);
    }

    void shutdownWithoutABusIsRefused() {
        // Only with the system bus pointing nowhere may the real path run.
        QCOMPARE(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"), QByteArray(kNoBusAddress));
        QVERIFY(!QDBusConnection::systemBus().isConnected());
        QVERIFY(!ShutDownComputer());
    }
};

int main(int argc, char** argv) {
    IsolateFromMachineBuses();
    QCoreApplication app(argc, argv);
    PowerNoBusTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "power_no_bus_test.moc"
