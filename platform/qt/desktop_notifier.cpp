/*
 * Sends notifications and launcher progress over the session bus, or hands both to an installed
 * hook instead. When Notify gets an id back, it is stored with the folder and button keys, and
 * later signals from the server count only when they carry that id. A closed notification, a
 * change of the service's owner or a call that finds the server gone drops this state through
 * Forget. Notify blocks for its replies up to a timeout, while progress goes out as a signal that
 * has no reply.
 */
#include "desktop_notifier.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "desktop_services.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kLauncherInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
const QString kOpenFolderKey = QStringLiteral("open-folder");

// Servers answer at once; a longer wait would only freeze the window when
// one hangs. An activated server that is slower misses one notification.
constexpr int kCallTimeoutMs = 2000;
constexpr int kBusTimeoutMs = 1000;

// Docks draw a few hundred pixels at most; finer steps are only bus noise.
constexpr double kProgressStep = 0.001;

// Servers with "body-markup" read the body as markup, where a file name
// with '&' or '<' would be broken or hidden.
QString EscapeMarkup(const QString& text) {
    QString out;
    out.reserve(text.size());
    // One pass over the original characters, so the '&' of an entity just written is not escaped
    // again.
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

// Tells a server that is absent or hung from one that answered with an error. The callers give up
// the stored notification only in the first case.
bool BusGone(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage) return false;
    const QString name = reply.errorName();
    return name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
           name == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
           name == QStringLiteral("org.freedesktop.DBus.Error.Timeout") ||
           name == QStringLiteral("org.freedesktop.DBus.Error.Disconnected") ||
           name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// Restores an environment variable when the scope ends.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive the object, as a string
    // literal does. The old value is read in the initializers, before the body overwrites it.
    ScopedEnv(const char* name, const QString& value)
        : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name_, value.toUtf8());
    }
    ~ScopedEnv() {
        // qgetenv returns an empty array both for an unset variable and for an empty one, so
        // wasSet_ decides which of the two to bring back.
        if (wasSet_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly over a value set in between.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool wasSet_;
    QByteArray old_;
};

// A static inside the function is built on first use, so a hook can be installed even while other
// static objects are still being set up.
NotifierHook& Hook() {
    static NotifierHook hook;
    return hook;
}

}  // namespace

NotifierHook SetNotifierHook(NotifierHook hook) { return std::exchange(Hook(), std::move(hook)); }

DesktopNotifier::DesktopNotifier(QString desktopId, QObject* parent)
    : QObject(parent), desktopId_(std::move(desktopId)), launcherPath_(QStringLiteral("/com/corvane/LauncherEntry")) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus no signal is connected and watcher_ stays null. The other methods ask for the
    // bus again themselves.
    if (!bus.isConnected()) return;
    // Tied to the service name, so no other program can fake a click.
    bus.connect(kService, QString(), kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(kService, QString(), kInterface, QStringLiteral("ActivationToken"), this,
                SLOT(onActivationToken(uint, QString)));
    bus.connect(kService, QString(), kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
    // A restarted server knows neither our id nor keeps its capabilities.
    watcher_ = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &DesktopNotifier::onServiceOwnerChanged);
}

DesktopNotifier::~DesktopNotifier() {
    // Docks would otherwise keep the bar until this process ends.
    if (progressShown_) ClearProgress();
}

QString DesktopNotifier::appUri() const { return QStringLiteral("application://") + desktopId_; }

bool DesktopNotifier::ServiceAvailable() const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // The question goes to the bus daemon, not to the service, so asking does not start it. A
    // service that could be started on demand but is not running counts as absent.
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << kService;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toBool();
}

std::optional<bool> DesktopNotifier::ServerTakesMarkup() {
    if (capabilitiesKnown_) return bodyMarkup_;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (BusGone(reply)) return std::nullopt;
    // A server that cannot say is taken as plain text, and asked again.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    // Only a real answer is cached, and it holds until the service changes owner.
    capabilitiesKnown_ = true;
    bodyMarkup_ = reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
    return bodyMarkup_;
}

bool DesktopNotifier::Notify(const QString& summary, const QString& body, const QString& folderToOpen,
                             NotificationKind kind, const QList<NotificationAction>& more) {
    QStringList actions;
    if (!folderToOpen.isEmpty()) actions << kOpenFolderKey << QStringLiteral("Open folder");
    QStringList keys;
    for (const NotificationAction& a : more) {
        // The server reports a click by its key alone, so a button that reused the folder's key
        // could not be told from it. With a folder and one button "retry", actions holds four
        // strings and keys just "retry".
        if (a.key.isEmpty() || a.key == kOpenFolderKey) continue;
        actions << a.key << a.label;
        keys << a.key;
    }
    // Used for the hook's answer and the server's alike, and only once there is one, so a failed
    // call never pairs the old id with the new folder or buttons. A token left from the earlier
    // notification is dropped.
    auto remember = [&](uint id) {
        lastId_ = id;
        lastFolder_ = folderToOpen;
        lastKeys_ = keys;
        activationToken_.clear();
        return lastId_ != 0;
    };
    if (Hook()) {
        NotifierEvent event;
        event.summary = summary;
        event.body = body;
        event.folderToOpen = folderToOpen;
        event.category = kind;
        event.actions = actions;
        return remember(Hook()(event));
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;

    QString text = body;
    // A body such as "a.mp4" escapes to itself and needs no question to the server, while
    // "R&D.mp4" does.
    const QString escaped = EscapeMarkup(body);
    // Only then is the extra round trip worth it.
    if (escaped != body) {
        const std::optional<bool> markup = ServerTakesMarkup();
        if (!markup) {
            Forget();
            return false;  // a hung server is not waited for twice
        }
        if (*markup) text = escaped;
    }

    QString entry = desktopId_;
    // Drops the 8 characters of ".desktop", so "corvane.desktop" becomes "corvane".
    if (entry.endsWith(QStringLiteral(".desktop"))) entry.chop(8);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), entry);
    hints.insert(QStringLiteral("category"), kind == NotificationKind::Failed ? QStringLiteral("transfer.error")
                                                                              : QStringLiteral("transfer.complete"));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The order and types are those of the Notify call's signature. lastId_ names the notification
    // to replace, where 0 asks for a new one, and the final -1 leaves the display time to the
    // server.
    call << QStringLiteral("Corvane") << lastId_ << QStringLiteral("corvane") << summary << text << actions << hints
         << qint32(-1);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // After a plain refusal the earlier notification may still be on screen, so its id and
        // buttons stay valid.
        if (BusGone(reply)) Forget();
        return false;
    }
    return remember(reply.arguments().first().toUInt());
}

void DesktopNotifier::SetProgress(double fraction) {
    // clamp would let NaN through, and infinity would show as a full bar; both become 0.
    if (!std::isfinite(fraction)) fraction = 0.0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (progressShown_) {
        if (fraction == lastProgress_) return;
        // The ends are always sent, so an almost-full bar never sticks.
        const bool end = fraction == 0.0 || fraction == 1.0;
        // The distance is measured from the last fraction sent, not the last one asked for, so
        // small steps add up. After 0.5, both 0.5004 and 0.5008 are dropped and 0.5012 is sent.
        if (!end && std::abs(fraction - lastProgress_) < kProgressStep) return;
    }
    SendLauncherUpdate(fraction, true);
}

// lastProgress_ is -1 while no bar is shown, and 0 is sent in its place.
void DesktopNotifier::ClearProgress() { SendLauncherUpdate(lastProgress_ < 0 ? 0.0 : lastProgress_, false); }

void DesktopNotifier::SendLauncherUpdate(double progress, bool visible) {
    if (Hook()) {
        NotifierEvent event;
        event.kind = visible ? NotifierEvent::Kind::Progress : NotifierEvent::Kind::ProgressCleared;
        event.progress = progress;
        Hook()(event);
        progressShown_ = visible;
        lastProgress_ = visible ? progress : -1.0;
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage signal = QDBusMessage::createSignal(launcherPath_, kLauncherInterface, QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), progress);
    properties.insert(QStringLiteral("progress-visible"), visible);
    signal << appUri() << properties;
    // On failure the stored progress stays as it was, so SetProgress does not take the same
    // fraction for one already sent. Success means the signal was queued, not that a dock drew it.
    if (!bus.send(signal)) return;
    progressShown_ = visible;
    lastProgress_ = visible ? progress : -1.0;
}

void DesktopNotifier::onActionInvoked(uint id, const QString& actionKey) {
    // Ids are shared by all programs that use the server, so a signal may concern another
    // program's notification. Zero is ruled out first because lastId_ is 0 when nothing of ours is
    // shown.
    if (id == 0 || id != lastId_) return;
    if (lastKeys_.contains(actionKey)) {
        emit actionInvoked(actionKey);
        return;
    }
    if (actionKey != kOpenFolderKey || lastFolder_.isEmpty()) return;
    // A copy, because a slot on folderOpened may call Notify, which replaces lastFolder_ while the
    // signal is still being delivered.
    const QString folder = lastFolder_;
    {
        // The server's token lets the file manager take the focus rather
        // than open behind our window.
        std::optional<ScopedEnv> wayland, x11;
        // Without a token the environment stays untouched. With one, both variables hold it only
        // while OpenDocument runs and are restored at the end of this block, before folderOpened
        // is emitted.
        if (!activationToken_.isEmpty()) {
            wayland.emplace("XDG_ACTIVATION_TOKEN", activationToken_);
            x11.emplace("DESKTOP_STARTUP_ID", activationToken_);
        }
        OpenDocument(folder);
    }
    // A token stands for one click, so a second click must bring its own.
    activationToken_.clear();
    emit folderOpened(folder);
}

void DesktopNotifier::onActivationToken(uint id, const QString& token) {
    if (id != 0 && id == lastId_) activationToken_ = token;
}

// Once the id is forgotten, the next Notify sends 0 and gets a new notification instead of
// replacing a closed one.
void DesktopNotifier::onNotificationClosed(uint id, uint /*reason*/) {
    if (id != 0 && id == lastId_) Forget();
}

// Runs when the service goes away as well as when another process takes the name. An old id could
// belong to some other notification on the new server. Progress is kept, since it goes to docks
// and not to this service.
void DesktopNotifier::onServiceOwnerChanged() {
    Forget();
    capabilitiesKnown_ = false;
    bodyMarkup_ = false;
}

// Leaves the cached capabilities alone: closing a notification changes nothing about the server.
void DesktopNotifier::Forget() {
    lastId_ = 0;
    lastFolder_.clear();
    lastKeys_.clear();
    activationToken_.clear();
}
