// The desktop notifier against a private D-Bus daemon on which this test
// plays the notification server (on a connection and thread of its own, as
// a real server is another program) and listens for the launcher signal.
// The session bus points at that daemon before the application exists; the
// system bus points nowhere. The daemon has no service folders, so nothing
// installed on the machine can be started by a call.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cmath>
#include <limits>
#include <memory>

#include "bus_isolation.h"
#include "qt/desktop_notifier.h"
#include "qt/desktop_services.h"

namespace {

// Tests the desktop notifier from both ends of a bus: what it sends, and how it reacts to signals.
// main() starts a PrivateDaemon and points the session bus at it; the notifier uses that
// connection, while the fake server and a stranger have connections of their own. Offer() puts the
// server into a known state at the start of a test, the test calls the notifier, and the recorded
// calls are read back under a mutex. Signals travel through Emit(), and since delivery is
// asynchronous, a Counter on the notifier's own connection shows when they have arrived. For the
// case of no bus at all, the program starts itself again with an environment variable that makes
// main() run NoBusTest.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Names of two extra connections that initTestCase opens. The daemon sees them as different
// senders, which lets a test send the same signal once as the server and once as a stranger.
const QString kServerConnection = QStringLiteral("corvane-test-server");
const QString kOtherConnection = QStringLiteral("corvane-test-other");

// Set in the copy of this program that checks the absence of any bus.
constexpr const char kNoBusRun[] = "CORVANE_NOTIFIER_TEST_WITHOUT_BUS";

// Filled in by main() before the tests run.
QString g_busAddress;  // empty: no daemon could be started

// A dbus-daemon of our own; it dies with this process even when a test
// crashes.
class PrivateDaemon {
public:
    ~PrivateDaemon() { Stop(); }

    // Writes a configuration, starts the daemon and returns the address it prints. Failure at any
    // step gives an empty string, which makes the tests skip instead of fail.
    QString Start(const QString& folder) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty()) return QString();
        QFile config(folder + QStringLiteral("/bus.conf"));
        if (!config.open(QIODevice::WriteOnly)) return QString();
        // The daemon picks the socket's name inside the folder, so its address is known only once
        // it prints it. The policy lets any client own any name, which the fake server needs to
        // claim the notification service.
        config.write(
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                           "<auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                           "</policy></busconfig>\n")
                .arg(folder)
                .toUtf8());
        // Closing writes out buffered data, so the file is complete before the daemon reads it.
        config.close();

        int out[2];
        // With close-on-exec neither end of the pipe leaks into the daemon; only the copy that
        // dup2 puts on standard output survives the exec.
        if (::pipe2(out, O_CLOEXEC) != 0) return QString();
        // Both strings are built before the fork, so the child only uses finished memory between
        // fork and exec.
        const QByteArray path = program.toLocal8Bit();
        const QByteArray configArg = QStringLiteral("--config-file=%1").arg(config.fileName()).toLocal8Bit();
        // Taken before the fork, for the child to compare with its actual parent.
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died before the death signal was requested, that signal will never
            // come. The parent's id has then changed, and the child leaves by itself.
            if (::getppid() != parent) ::_exit(1);
            ::dup2(out[1], STDOUT_FILENO);
            // execv needs an array that ends with a null pointer and takes non-const strings,
            // though it does not modify them.
            char* const args[] = {const_cast<char*>(path.constData()), const_cast<char*>("--nofork"),
                                  const_cast<char*>("--print-address"), const_cast<char*>(configArg.constData()),
                                  nullptr};
            ::execv(path.constData(), args);
            ::_exit(127);
        }
        ::close(out[1]);
        // A failed fork leaves -1 in pid_, which Stop() ignores.
        if (pid_ < 0) {
            ::close(out[0]);
            return QString();
        }
        QByteArray line;
        pollfd p{out[0], POLLIN, 0};
        // The address may arrive in pieces, so reading goes on until a newline. Each wait is
        // limited to 5 seconds, and if the child exits early, for example because exec failed, the
        // read returns 0 and ends the loop.
        while (!line.contains('\n') && ::poll(&p, 1, 5000) > 0) {
            char buffer[256];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, n);
        }
        ::close(out[0]);
        // Empty if the daemon printed nothing. The child's id stays in pid_ in that case too, so
        // Stop() can still end it.
        return QString::fromLocal8Bit(line).trimmed();
    }

    // Ends the daemon and collects its exit status, so no zombie process remains. May be called
    // twice: main() calls it, and the destructor does so again.
    void Stop() {
        // Must come before kill, where 0 and -1 do not mean one process but the whole group, or
        // every process this user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// One recorded Notify call. The fields stand in the order of the method's arguments, and the
// server fills them by position, so keep both in step.
struct NotifyCall {
    QString appName;
    // 0 asks for a new notification; any other value names the one to replace.
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
};

// Sends one signal as the given connection.
void Emit(const QString& connection, const QString& name, const QVariantList& arguments) {
    // The signal names no receiver, so the daemon passes it to every connection that asked for
    // such signals.
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
    signal.setArguments(arguments);
    // Success only means that the message was queued, not that anyone has received it. A failure
    // here returns from this helper alone, and the calling test goes on, marked as failed.
    QVERIFY(QDBusConnection(connection).send(signal));
}

// Returns once the daemon has handled everything this connection sent.
void RoundTrip(const QString& connection) {
    QDBusConnection bus(connection);
    // The question itself is of no interest, as the bus always owns this name. It blocks until the
    // daemon answers, and the daemon handles the messages of one connection in order.
    QVERIFY(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).value());
}

}  // namespace

// The notification server; its slots run on its own thread.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Called from the test's thread while the slots run on the server's, hence the lock. Numbering
    // starts at 1 again, so a test can count on its first notification having id 1.
    void Reset(const QStringList& capabilities, bool hang) {
        QMutexLocker lock(&mutex_);
        calls_.clear();
        capabilityQuestions_ = 0;
        capabilities_ = capabilities;
        hang_ = hang;
        nextId_ = 1;
    }
    // Returns a copy made under the lock, which the test can read while the server goes on
    // recording.
    QList<NotifyCall> Calls() {
        QMutexLocker lock(&mutex_);
        return calls_;
    }
    int CapabilityQuestions() {
        QMutexLocker lock(&mutex_);
        return capabilityQuestions_;
    }

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
        QMutexLocker lock(&mutex_);
        // Recorded before the check for hanging, so a call that is never answered still counts.
        calls_ << NotifyCall{appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout};
        if (hang_) {
            // A delayed reply tells QtDBus not to send the return value. The slot still returns at
            // once, so the server thread stays free for further calls.
            setDelayedReply(true);  // and never answer
            return 0;
        }
        // A replacement keeps its id and uses up no number: a new notification gets 1, replacing
        // it gives 1 again, and the next new one gets 2.
        return replacesId != 0 ? replacesId : nextId_++;
    }
    QStringList GetCapabilities() {
        QMutexLocker lock(&mutex_);
        // Counted so that tests can tell whether the notifier asked at all.
        ++capabilityQuestions_;
        if (hang_) setDelayedReply(true);
        return capabilities_;
    }

private:
    // Guards all the fields below, which the test's thread and the server's thread share.
    QMutex mutex_;
    QList<NotifyCall> calls_;
    int capabilityQuestions_ = 0;
    QStringList capabilities_;
    bool hang_ = false;
    // Starts at 1 because 0 means "no notification" in the protocol.
    uint nextId_ = 1;
};

// Hears the launcher signal from anyone, on a connection of its own.
class LauncherListener : public QObject {
    Q_OBJECT

public:
    struct Update {
        QString path;
        QString uri;
        QVariantMap properties;
    };
    // Filled only while the test's event loop runs, on the same thread that reads it, so it needs
    // no lock.
    QList<Update> updates;

public slots:
    // QtDBus passes the message itself to a slot whose last parameter is a QDBusMessage; that is
    // how the sending object's path is learned.
    void onUpdate(const QString& uri, const QVariantMap& properties, const QDBusMessage& message) {
        updates << Update{message.path(), uri, properties};
    }
};

// Counts what reaches this program's session connection, to know when the
// notifier, which listens there too, has had its turn.
class Counter : public QObject {
    Q_OBJECT

public:
    int count = 0;

public slots:
    // Counts every closed notification whatever its id, so a signal with an unused id can serve as
    // a marker.
    void onClosed(uint, uint) { ++count; }
    void onOwnerChanged() { ++count; }
};

// Runs the tests against the private daemon. Every test starts from the state that init() and,
// where a server matters, Offer() set up; the bus connections and the server object last for the
// whole run.
class NotifierTest : public QObject {
    Q_OBJECT

    QThread serverThread_;
    // Has no parent, since an object with one cannot be moved to another thread; cleanupTestCase
    // deletes it. Stays null when the tests are skipped.
    FakeNotificationServer* server_ = nullptr;
    QStringList opened_;
    // The activation token found in the environment at the moment a folder was opened.
    QByteArray tokenSeen_;

    // Takes the server off the bus, resets it, and puts it back if wanted. Each call with a server
    // present therefore looks like a restart to a notifier that is already running. The default
    // capabilities leave out markup.
    void Offer(bool present, const QStringList& capabilities = {QStringLiteral("actions"), QStringLiteral("body")},
               bool hang = false) {
        QDBusConnection bus(kServerConnection);
        bus.unregisterService(kService);
        bus.unregisterObject(kPath);
        server_->Reset(capabilities, hang);
        if (!present) return;
        // The object comes before the name: as soon as the name has an owner, a client may call it
        // and must find the object there.
        QVERIFY(bus.registerObject(kPath, server_, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(kService));
    }

    // The counter's match reaches the bus in its own time, and a signal sent
    // before that is lost to it (seen on a busy machine): wait until a marker
    // gets through, then count from zero.
    void Listen(Counter& counter) {
        // Up to ten markers are sent, each given 2 seconds. They use id 99, which no notification
        // in these tests reaches, so the notifier has no reason to react.
        for (int attempt = 0; attempt < 10 && counter.count == 0; ++attempt) {
            Emit(kServerConnection, QStringLiteral("NotificationClosed"), {99u, 1u});
            if (QTest::qWaitFor([&] { return counter.count > 0; }, 2000)) break;
        }
        QVERIFY(counter.count > 0);
        // Lets late markers from earlier attempts arrive before the count is set to zero;
        // otherwise they would be counted as signals of the test.
        QTest::qWait(100);
        counter.count = 0;
    }

    // Waits until a signal the server sent last has reached the notifier;
    // the counter hears it on the same connection, a moment before or after.
    void Settle(int expected, Counter& counter) {
        // The expected number is the total since Listen() set the count to zero, not the number
        // since the last call.
        QTRY_COMPARE(counter.count, expected);
        QTest::qWait(100);
    }

private slots:
    void initTestCase() {
        // Skipping here skips every test of this class, so a machine without the daemon reports no
        // failure.
        if (g_busAddress.isEmpty()) QSKIP("no private D-Bus daemon (dbus-daemon missing?)");
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), g_busAddress.toLocal8Bit());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(QDBusConnection::connectToBus(g_busAddress, kServerConnection).isConnected());
        QVERIFY(QDBusConnection::connectToBus(g_busAddress, kOtherConnection).isConnected());
        server_ = new FakeNotificationServer;
        // Moved before the thread starts; from then on its slots run there, and a blocking call
        // from the test's thread can be answered.
        server_->moveToThread(&serverThread_);
        serverThread_.start();
    }

    void init() {
        opened_.clear();
        tokenSeen_.clear();
        // Replaces the real opening of folders, so no file manager starts. Returning true reports
        // success to the notifier.
        SetOpenDocumentHook([this](const QString& path) {
            opened_ << path;
            tokenSeen_ = qgetenv("XDG_ACTIVATION_TOKEN");
            return true;
        });
    }

    void cleanup() { SetOpenDocumentHook({}); }

    void notifySendsTheNotification() {
        Offer(true);
        DesktopNotifier notifier;
        QVERIFY(notifier.ServiceAvailable());
        QVERIFY(notifier.Notify(QStringLiteral("Conversion done"), QStringLiteral("clip.mp4 is ready"),
                                QStringLiteral("/home/user/Videos")));
        const QList<NotifyCall> calls = server_->Calls();
        QCOMPARE(calls.size(), 1);
        const NotifyCall& call = calls[0];
        QCOMPARE(call.appName, QStringLiteral("Corvane"));
        QCOMPARE(call.replacesId, 0u);
        QCOMPARE(call.appIcon, QStringLiteral("corvane"));
        QCOMPARE(call.summary, QStringLiteral("Conversion done"));
        QCOMPARE(call.body, QStringLiteral("clip.mp4 is ready"));
        // Actions are a flat list in which each key is followed by its label.
        QCOMPARE(call.actions, (QStringList{QStringLiteral("open-folder"), QStringLiteral("Open folder")}));
        QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")), QVariant(QStringLiteral("corvane")));
        QCOMPARE(call.hints.value(QStringLiteral("category")), QVariant(QStringLiteral("transfer.complete")));
        // By the notification protocol, -1 leaves the display time to the server.
        QCOMPARE(call.expireTimeout, -1);
    }

    void failureWithoutFolderHasNoAction() {
        Offer(true);
        // The desktop file's name is given with its suffix, but the hint checked below must come
        // without it.
        DesktopNotifier notifier(QStringLiteral("org.example.Corvane.desktop"));
        QVERIFY(notifier.Notify(QStringLiteral("Conversion failed"), QStringLiteral("clip.avi: no video"), QString(),
                                NotificationKind::Failed));
        const QList<NotifyCall> calls = server_->Calls();
        QCOMPARE(calls.size(), 1);
        // Without a folder there is nothing to open, so the button is left out.
        QVERIFY(calls[0].actions.isEmpty());
        QCOMPARE(calls[0].hints.value(QStringLiteral("category")), QVariant(QStringLiteral("transfer.error")));
        QCOMPARE(calls[0].hints.value(QStringLiteral("desktop-entry")),
                 QVariant(QStringLiteral("org.example.Corvane")));
    }

    void laterNotificationsReplaceTheFirst() {
        Offer(true);
        DesktopNotifier notifier;
        QVERIFY(notifier.Notify(QStringLiteral("1 of 3 done"), QStringLiteral("a.mp4"), QStringLiteral("/tmp/a")));
        QVERIFY(notifier.Notify(QStringLiteral("2 of 3 done"), QStringLiteral("b.mp4"), QStringLiteral("/tmp/b")));
        QVERIFY(notifier.Notify(QStringLiteral("3 of 3 done"), QStringLiteral("c.mp4"), QStringLiteral("/tmp/c")));
        const QList<NotifyCall> calls = server_->Calls();
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[0].replacesId, 0u);
        // The first call received id 1, and the server answers a replacement with the same id, so
        // the third call names 1 as well.
        QCOMPARE(calls[1].replacesId, 1u);
        QCOMPARE(calls[2].replacesId, 1u);

        // Another notifier's notifications are its own.
        DesktopNotifier other;
        QVERIFY(other.Notify(QStringLiteral("Other"), QString(), QString()));
        QCOMPARE(server_->Calls().value(3).replacesId, 0u);
    }

    void closedNotificationIsNotReplaced() {
        Offer(true);
        DesktopNotifier notifier;
        Counter counter;
        // Connected on the session bus like the notifier, so both get the same signals at nearly
        // the same time.
        QVERIFY(QDBusConnection::sessionBus().connect(kService, QString(), kInterface,
                                                      QStringLiteral("NotificationClosed"), &counter,
                                                      SLOT(onClosed(uint, uint))));
        Listen(counter);
        QVERIFY(notifier.Notify(QStringLiteral("First"), QString(), QStringLiteral("/tmp/a")));
        Emit(kServerConnection, QStringLiteral("NotificationClosed"), {1u, 2u});
        Settle(1, counter);
        QVERIFY(notifier.Notify(QStringLiteral("Second"), QString(), QStringLiteral("/tmp/b")));
        // Id 1 is closed, so the second call must ask for a new notification; the server numbers
        // it 2, the id used below.
        QCOMPARE(server_->Calls().value(1).replacesId, 0u);

        // Its action cannot come any more; that of the new one still can.
        QSignalSpy spy(&notifier, &DesktopNotifier::folderOpened);
        Emit(kServerConnection, QStringLiteral("NotificationClosed"), {2u, 1u});
        // Arrives after notification 2 was closed, so it must open nothing.
        Emit(kServerConnection, QStringLiteral("ActionInvoked"), {2u, QStringLiteral("open-folder")});
        // The counter does not hear actions. Signals from one sender keep their order, so once
        // this marker is counted, the action before it has been delivered too.
        Emit(kServerConnection, QStringLiteral("NotificationClosed"), {99u, 1u});  // only a marker
        // One close from the first part, then the close of 2 and the marker, makes 3.
        Settle(3, counter);
        QCOMPARE(spy.size(), 0);
        QVERIFY(opened_.isEmpty());
        QCOMPARE(server_->Calls().size(), 2);
        QVERIFY(QDBusConnection::sessionBus().disconnect(kService, QString(), kInterface,
                                                         QStringLiteral("NotificationClosed"), &counter,
                                                         SLOT(onClosed(uint, uint))));
    }

    void actionOpensTheFolder() {
        Offer(true);
        DesktopNotifier notifier;
        QSignalSpy spy(&notifier, &DesktopNotifier::folderOpened);
        const QString folder = QStringLiteral("/home/user/My Videos & more");
        QVERIFY(notifier.Notify(QStringLiteral("Done"), QStringLiteral("clip.mp4"), folder));
        const uint id = 1;

        // Only the server's own click on this notification's action counts,
        // and everything here reaches the notifier in the order sent.
        Emit(kOtherConnection, QStringLiteral("ActionInvoked"), {id, QStringLiteral("open-folder")});
        // Order is kept only within one connection. Waiting here makes the daemon handle the
        // stranger's signal before the server's are sent.
        RoundTrip(kOtherConnection);
        // The signals up to the token must all be without effect: a wrong key, then a wrong id. If
        // one were accepted, the folder would open before the token arrived, or the signal would
        // be seen twice.
        Emit(kServerConnection, QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
        Emit(kServerConnection, QStringLiteral("ActionInvoked"), {id + 1, QStringLiteral("open-folder")});
        Emit(kServerConnection, QStringLiteral("ActivationToken"), {id, QStringLiteral("token-17")});
        Emit(kServerConnection, QStringLiteral("ActionInvoked"), {id, QStringLiteral("open-folder")});

        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy[0][0].toString(), folder);
        QCOMPARE(opened_, QStringList{folder});
        // The token must be in the environment while the folder opens, so that a program started
        // then inherits it, and must be gone afterwards.
        QCOMPARE(tokenSeen_, QByteArray("token-17"));
        QVERIFY2(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"), "the token outlived the opening");
    }

    // Buttons of the caller's own come after "Open folder"; a use of one
    // on this notification is reported by its key, and nothing opens.
    void ownButtonsAreReported() {
        Offer(true);
        DesktopNotifier notifier;
        QSignalSpy used(&notifier, &DesktopNotifier::actionInvoked);
        QSignalSpy opened(&notifier, &DesktopNotifier::folderOpened);
        QVERIFY(notifier.Notify(QStringLiteral("Conversion stopped"), QStringLiteral("clip.wmv keeps the first 0:10"),
                                QStringLiteral("/videos"), NotificationKind::Finished,
                                {{QStringLiteral("delete-kept"), QStringLiteral("Delete it")}}));
        const auto calls = server_->Calls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].actions, (QStringList{QStringLiteral("open-folder"), QStringLiteral("Open folder"),
                                                QStringLiteral("delete-kept"), QStringLiteral("Delete it")}));
        const uint id = 1;
        // Only the third signal counts: the first has another notification's id, the second a key
        // that was never offered.
        Emit(kServerConnection, QStringLiteral("ActionInvoked"), {id + 1, QStringLiteral("delete-kept")});
        Emit(kServerConnection, QStringLiteral("ActionInvoked"), {id, QStringLiteral("not-given")});
        Emit(kServerConnection, QStringLiteral("ActionInvoked"), {id, QStringLiteral("delete-kept")});
        QVERIFY(used.wait(5000));
        QCOMPARE(used.size(), 1);
        QCOMPARE(used[0][0].toString(), QStringLiteral("delete-kept"));
        QCOMPARE(opened.size(), 0);
        QVERIFY(opened_.isEmpty());
    }

    // The same name is sent to both kinds of server: where markup is understood, "&" becomes
    // "&amp;" and "<1>" becomes "&lt;1&gt;"; elsewhere it goes out untouched. Double quotes need
    // no escaping in either case.
    void bodyIsEscapedOnlyForMarkupServers_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("sent");
        const QString name = QStringLiteral("Tom & Jerry <1>.mp4");
        QTest::newRow("markup") << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")} << name
                                << QStringLiteral("Tom &amp; Jerry &lt;1&gt;.mp4");
        QTest::newRow("plain") << QStringList{QStringLiteral("body")} << name << name;
        QTest::newRow("nothing to escape") << QStringList{QStringLiteral("body-markup")}
                                           << QStringLiteral("clip.mp4 \"1\"") << QStringLiteral("clip.mp4 \"1\"");
    }
    void bodyIsEscapedOnlyForMarkupServers() {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        QFETCH(QString, sent);
        Offer(true, capabilities);
        DesktopNotifier notifier;
        QVERIFY(notifier.Notify(QStringLiteral("A & B"), body, QString()));
        QCOMPARE(server_->Calls().value(0).body, sent);
        // The title is plain text for every server, so its ampersand must stay even when the body
        // is escaped.
        QCOMPARE(server_->Calls().value(0).summary, QStringLiteral("A & B"));
    }

    void restartedServerGetsAFreshNotification() {
        Offer(true);
        DesktopNotifier notifier;
        Counter counter;
        QDBusServiceWatcher watcher(kService, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForOwnerChange);
        connect(&watcher, &QDBusServiceWatcher::serviceOwnerChanged, &counter, &Counter::onOwnerChanged);
        QVERIFY(notifier.Notify(QStringLiteral("First"), QString(), QString()));
        // The name loses its owner and gains it again, which gives the two changes awaited below.
        // This also clears the record, so the second notification is at index 0.
        Offer(true);
        Settle(2, counter);  // gone, then back
        QVERIFY(notifier.Notify(QStringLiteral("Second"), QString(), QString()));
        // The id from before the restart means nothing to the new server, so it must not be sent.
        QCOMPARE(server_->Calls().value(0).replacesId, 0u);
    }

    void busWithoutTheService() {
        Offer(false);
        DesktopNotifier notifier;
        QVERIFY(!notifier.ServiceAvailable());
        QVERIFY(!notifier.Notify(QStringLiteral("Done"), QStringLiteral("a & b"), QStringLiteral("/tmp")));
        QVERIFY(!notifier.Notify(QStringLiteral("Done"), QStringLiteral("a.mp4"), QStringLiteral("/tmp")));
        QVERIFY(server_->Calls().isEmpty());
        // One body needs escaping and the other does not; with no server, neither may lead to a
        // question about capabilities.
        QCOMPARE(server_->CapabilityQuestions(), 0);
        notifier.SetProgress(0.5);
        notifier.ClearProgress();
    }

    // Each question to a hung server is one wait with the notifier's own
    // limit; a notification never costs two.
    void hungServerIsWaitedForOnce_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("capabilityQuestions");
        QTest::addColumn<int>("notifications");
        // The plain text needs no question, so the one wait is for Notify itself. With "a & b.mp4"
        // the notifier first asks about markup, and when that gets no answer it gives up without
        // sending.
        QTest::newRow("plain") << QStringLiteral("clip.mp4") << 0 << 1;
        QTest::newRow("needs escaping") << QStringLiteral("a & b.mp4") << 1 << 0;
    }
    void hungServerIsWaitedForOnce() {
        QFETCH(QString, body);
        QFETCH(int, capabilityQuestions);
        QFETCH(int, notifications);
        Offer(true, {QStringLiteral("body-markup")}, true);
        DesktopNotifier notifier;
        QVERIFY(!notifier.Notify(QStringLiteral("Done"), body, QString()));
        QCOMPARE(server_->CapabilityQuestions(), capabilityQuestions);
        QCOMPARE(int(server_->Calls().size()), notifications);
    }

    void launcherEntryShowsProgress() {
        LauncherListener listener;
        QDBusConnection other(kOtherConnection);
        // An empty service and path match any sender and object, because the signal comes from the
        // notifier's own connection and not from a well-known name.
        QVERIFY(other.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                              QStringLiteral("Update"), &listener, SLOT(onUpdate(QString, QVariantMap, QDBusMessage))));
        RoundTrip(kOtherConnection);  // the match rule is in place

        {
            DesktopNotifier notifier;
            notifier.SetProgress(0.25);
            notifier.SetProgress(0.5);
            notifier.SetProgress(0.5);  // unchanged: nothing to say
            notifier.ClearProgress();
            // Four calls give three updates, since the repeated 0.5 is not sent.
            QTRY_COMPARE(listener.updates.size(), 3);
            for (const LauncherListener::Update& update : listener.updates) {
                QCOMPARE(update.uri, QStringLiteral("application://corvane.desktop"));
                QVERIFY2(update.path.startsWith(QStringLiteral("/com/corvane/")), qPrintable(update.path));
            }
            QCOMPARE(listener.updates[0].properties.value(QStringLiteral("progress")).toDouble(), 0.25);
            QCOMPARE(listener.updates[0].properties.value(QStringLiteral("progress-visible")), QVariant(true));
            QCOMPARE(listener.updates[1].properties.value(QStringLiteral("progress")).toDouble(), 0.5);
            QCOMPARE(listener.updates[1].properties.value(QStringLiteral("progress-visible")), QVariant(true));
            QCOMPARE(listener.updates[2].properties.value(QStringLiteral("progress-visible")), QVariant(false));
            // Even the update that hides the bar carries its progress as a double, so a receiver
            // always finds the same type.
            QCOMPARE(listener.updates[2].properties.value(QStringLiteral("progress")).metaType(),
                     QMetaType::fromType<double>());

            // Out of range, and not a number.
            notifier.SetProgress(1.7);
            notifier.SetProgress(std::numeric_limits<double>::quiet_NaN());
            notifier.SetProgress(-3);
            // Three calls add two updates: 1.7 is limited to 1.0, the value that is not a number
            // sends nothing, and -3 becomes 0.0.
            QTRY_COMPARE(listener.updates.size(), 5);
            QCOMPARE(listener.updates[3].properties.value(QStringLiteral("progress")).toDouble(), 1.0);
            QCOMPARE(listener.updates[4].properties.value(QStringLiteral("progress")).toDouble(), 0.0);
        }
        // A notifier that goes away takes its bar with it.
        QTRY_COMPARE(listener.updates.size(), 6);
        // The bar was still visible at 0.0 when the block ended, so destroying the notifier sends
        // this sixth update.
        QCOMPARE(listener.updates[5].properties.value(QStringLiteral("progress-visible")), QVariant(false));

        DesktopNotifier named(QStringLiteral("org.example.Corvane.desktop"));
        named.SetProgress(0.75);
        QTRY_COMPARE(listener.updates.size(), 7);
        // The name already ends in ".desktop", and the suffix must not be added twice.
        QCOMPARE(listener.updates[6].uri, QStringLiteral("application://org.example.Corvane.desktop"));
        named.ClearProgress();
        QTRY_COMPARE(listener.updates.size(), 8);

        QVERIFY(other.disconnect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                 QStringLiteral("Update"), &listener,
                                 SLOT(onUpdate(QString, QVariantMap, QDBusMessage))));
    }

    void withoutAnyBus() {
        // A fresh copy of this program, whose session bus points nowhere.
        QProcess copy;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Makes main() of the copy run NoBusTest, so it neither starts a daemon nor reaches this
        // test again. The copy inherits the private daemon's address, but its own main()
        // overwrites that first.
        environment.insert(QString::fromLatin1(kNoBusRun), QStringLiteral("1"));
        copy.setProcessEnvironment(environment);
        copy.setProcessChannelMode(QProcess::MergedChannels);
        // No arguments are passed on: a test name chosen for this run does not exist in the copy's
        // class.
        copy.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(copy.waitForFinished(60000));
        const QByteArray output = copy.readAll();
        // On failure the copy's merged output becomes the message, so its failed check can be read
        // here.
        QVERIFY2(copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0, output.constData());
    }

    void cleanupTestCase() {
        // Also runs after a skip, when no server or connection was made.
        if (!server_) return;
        Offer(false);
        serverThread_.quit();
        // The server belongs to that thread, so it may be deleted from here only after the thread
        // has finished.
        serverThread_.wait();
        delete server_;
        server_ = nullptr;
        QDBusConnection::disconnectFromBus(kServerConnection);
        QDBusConnection::disconnectFromBus(kOtherConnection);
    }
};

// Runs only in the copy started by withoutAnyBus, where the session bus cannot be reached.
class NoBusTest : public QObject {
    Q_OBJECT

private slots:
    void everythingDoesNothing() {
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray(kNoBusAddress));
        QStringList opened;
        SetOpenDocumentHook([&](const QString& path) {
            opened << path;
            return true;
        });
        {
            DesktopNotifier notifier;
            QVERIFY(!QDBusConnection::sessionBus().isConnected());
            QVERIFY(!notifier.ServiceAvailable());
            QVERIFY(!notifier.Notify(QStringLiteral("Done"), QStringLiteral("a & b"), QStringLiteral("/tmp")));
            notifier.SetProgress(0.5);
            notifier.ClearProgress();
            // Leaves a bar showing, so the destructor also has to clear one without a connection.
            notifier.SetProgress(0.75);
        }
        QVERIFY(opened.isEmpty());
        // The hook refers to a local variable and must be gone before this function returns.
        SetOpenDocumentHook({});
    }
};

int main(int argc, char** argv) {
    // Comes before everything else, so that without a daemon the session bus still leads nowhere.
    IsolateFromMachineBuses();
    if (qEnvironmentVariableIsSet(kNoBusRun)) {
        QGuiApplication app(argc, argv);
        NoBusTest test;
        return QTest::qExec(&test, argc, argv);
    }

    // The session bus is chosen once, possibly while the application
    // starts, so the daemon comes first.
    QTemporaryDir dir;
    // Declared after the temporary folder and so destroyed before it: the daemon ends while the
    // folder with its socket still exists.
    PrivateDaemon daemon;
    if (dir.isValid()) g_busAddress = daemon.Start(dir.path());
    if (!g_busAddress.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", g_busAddress.toLocal8Bit());

    int status;
    {
        // The inner block destroys the test and the application before the daemon is stopped, so
        // they do not lose their bus while still in use.
        QGuiApplication app(argc, argv);
        NotifierTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    daemon.Stop();
    return status;
}

#include "notifier_test.moc"
