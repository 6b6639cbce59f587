// Telling the desktop that a conversion is done and how far it is: a
// notification (org.freedesktop.Notifications) with an action that opens
// the output folder, and progress on the task bar or dock through the
// com.canonical.Unity.LauncherEntry signal. Everything is on the session
// bus; without that bus or the service every call does nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class QDBusServiceWatcher;

enum class NotificationKind {
    Finished,  // category "transfer.complete"
    Failed,    // category "transfer.error"
};

class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    // desktopId: the desktop entry's file name ("corvane.desktop"); the
    // launcher signal names it whole, the notification without ".desktop".
    explicit DesktopNotifier(QString desktopId = QStringLiteral("corvane.desktop"), QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Shows summary and body; a non-empty folderToOpen adds an "Open folder"
    // action that hands the folder to OpenDocument (desktop_services.h).
    // Replaces this notifier's previous notification while it is still on
    // screen. True when the service took it. Waits for the service for at
    // most a couple of seconds.
    bool Notify(const QString& summary, const QString& body, const QString& folderToOpen,
                NotificationKind kind = NotificationKind::Finished);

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
    QString activationToken_;  // for lastId_, given just before the action

    bool capabilitiesKnown_ = false;
    bool bodyMarkup_ = false;

    bool progressShown_ = false;
    double lastProgress_ = -1.0;
};
