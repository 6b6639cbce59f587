// One running program per person: a launch with files while the program
// runs hands them to the running window over a local socket and ends, so
// that "Open with" from a file manager adds to the window already open.
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>

class QLocalServer;
class QLocalSocket;

// The files named on a command line, as absolute paths: relative names
// against `folder`, file URLs as their local files; words starting with a
// dash are options and left out, unless they follow "--".
QStringList FilesFromArguments(const QStringList& arguments, const QString& folder);

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The socket's name: in the person's runtime folder, else one named
    // after the person in the temporary folder.
    static QString ServerName();

    // Hands the files to a running program; true once it has taken them (an
    // empty list just brings its window forward). False when none runs.
    static bool HandOver(const QStringList& files, int timeoutMs = 5000);

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the hand-offs of later launches; false when it cannot listen.
    bool Listen();

    // Where handed files go; files that came before it was set are given
    // to it at once.
    void SetReceiver(std::function<void(const QStringList&)> receiver);

private:
    void Read(QLocalSocket* socket);
    void Deliver(const QStringList& files);

    QLocalServer* server_ = nullptr;
    std::function<void(const QStringList&)> receiver_;
    QList<QStringList> waiting_;
};
