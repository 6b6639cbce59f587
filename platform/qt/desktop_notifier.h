// Telling the desktop that a conversion is done and how far it is: a
// notification (org.freedesktop.Notifications) with an action that opens
// the output folder, and progress on the task bar or dock through the
// com.canonical.Unity.LauncherEntry signal. Everything is on the session
// bus; without that bus or the service every call does nothing.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QDBusServiceWatcher;

enum class NotificationKind {
    Finished,  // category "transfer.complete"
    Failed,    // category "transfer.error"
};

// A button of a notification besides "Open folder".
struct NotificationAction {
    QString key;    // what actionInvoked reports
    QString label;  // what the button says
};

// What a notifier would tell the desktop, for a hook that takes it instead.
struct NotifierEvent {
    enum class Kind { Notification, Progress, ProgressCleared };
    Kind kind = Kind::Notification;
    QString summary, body, folderToOpen;  // a notification
    NotificationKind category = NotificationKind::Finished;
    QStringList actions;  // keys and labels in turn, as the server gets them
    double progress = 0;  // the task bar's fraction
};
// Answers as the server would: a notification's id (0: not shown).
using NotifierHook = std::function<uint(const NotifierEvent&)>;

// Installs a hook that every notifier of the process tells instead of the
// session bus; an empty hook brings the bus back. Returns the hook it
// replaces.
NotifierHook SetNotifierHook(NotifierHook hook);

class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    // desktopId: the desktop entry's file name ("corvane.desktop"); the
    // launcher signal names it whole, the notification without ".desktop".
    explicit DesktopNotifier(QString desktopId = QStringLiteral("corvane.desktop"), QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Shows summary and body; a non-empty folderToOpen adds an "Open folder"
    // action that hands the folder to OpenDocument (desktop_services.h), and
    // each of `more` a button whose use actionInvoked reports. Replaces this
    // notifier's previous notification while it is still on screen. True
    // when the service took it. Waits for the service for at most a couple
    // of seconds.
    bool Notify(const QString& summary, const QString& body, const QString& folderToOpen,
                NotificationKind kind = NotificationKind::Finished, const QList<NotificationAction>& more = {});

    // Progress on the task bar / dock where the desktop shows it; fraction
    // is clamped to 0..1. Never waits.
    void SetProgress(double fraction);
    void ClearProgress();

    // Whether org.freedesktop.Notifications has an owner now.
    bool ServiceAvailable() const;

    // The launcher signal's object path and application URI.
    QString launcherPath() const { return launcherPath_; }
    QString appUri() const;

signals:
    // The "Open folder" action was used and the folder handed to
    // OpenDocument (whatever that answered).
    void folderOpened(const QString& folder);
    // One of the notification's own buttons (given to Notify) was used.
    void actionInvoked(const QString& key);

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onActivationToken(uint id, const QString& token);
    void onNotificationClosed(uint id, uint reason);
    void onServiceOwnerChanged();

private:
    void SendLauncherUpdate(double progress, bool visible);
    std::optional<bool> ServerTakesMarkup();  // empty: the server is not there
    void Forget();

    QString desktopId_;
    QString launcherPath_;
    QDBusServiceWatcher* watcher_ = nullptr;

    uint lastId_ = 0;  // 0: none of ours on screen
    QString lastFolder_;
    QStringList lastKeys_;     // the buttons of lastId_ besides the folder
    QString activationToken_;  // for lastId_, given just before the action

    bool capabilitiesKnown_ = false;
    bool bodyMarkup_ = false;

    bool progressShown_ = false;
    double lastProgress_ = -1.0;
};
