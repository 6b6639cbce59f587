/*
 * Lets a second start of the program pass its files to the one already running, over a local
 * socket. The second calls HandOver, which sends the paths and waits for the answer; the first has
 * called Listen, and Read gathers each message, answers it and passes the files to Deliver. Files
 * that arrive before SetReceiver has been given a receiver wait in a list until it is.
 */
#include "single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUrl>

namespace {

// Each path on a line of its own, an empty line at the end; the answer is
// "ok" on a line.
constexpr char kAnswer[] = "ok\n";

}  // namespace

// The program's own name must not be among the arguments, as it would be taken for a file. After
// "--" a word such as "-a.wmv" counts as a file too. Relative paths are resolved against folder:
// "../b.wmv" in "/data/in" becomes "/data/b.wmv".
QStringList FilesFromArguments(const QStringList& arguments, const QString& folder) {
    QStringList files;
    bool options = true;
    for (const QString& word : arguments) {
        if (word.isEmpty()) continue;
        if (options && word == QLatin1String("--")) {
            options = false;
            continue;
        }
        if (options && word.startsWith(QLatin1Char('-'))) continue;
        QString path = word;
        if (word.startsWith(QLatin1String("file:"))) path = QUrl(word).toLocalFile();
        if (path.isEmpty()) continue;
        files << QDir::cleanPath(QDir(folder).absoluteFilePath(path));
    }
    return files;
}

QString SingleInstance::ServerName() {
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + QStringLiteral("/corvane.socket");
    // The temporary folder is shared between users, so the user id keeps their sockets apart.
    return QDir::tempPath() + QStringLiteral("/corvane-%1.socket").arg(getuid());
}

// The timeout applies to each wait separately, so the whole call can take longer. An empty list
// sends a lone newline, which Read accepts as a complete message.
bool SingleInstance::HandOver(const QStringList& files, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(ServerName());
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray message;
    for (const QString& f : files) message += f.toUtf8() + '\n';
    message += '\n';
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // Taken only once the running program says so.
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(timeoutMs)) return false;
        answer += socket.readAll();
    }
    return answer == kAnswer;
}

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::Listen() {
    if (server_) return true;
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = ServerName();
    if (!server->listen(name)) {
        // A program that ended without cleaning up leaves its socket behind;
        // one that still answers is running.
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(1000)) {
            delete server;
            return false;
        }
        // Reached only after the probe got no connection; removing the socket earlier would cut
        // off a running program from later starts.
        QLocalServer::removeServer(name);
        if (!server->listen(name)) {
            delete server;
            return false;
        }
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // Data may have arrived before readyRead was connected, and no signal would come for
            // it.
            Read(socket);
        }
    });
    return true;
}

void SingleInstance::Read(QLocalSocket* socket) {
    QByteArray buffer = socket->property("corvaneBuffer").toByteArray() + socket->readAll();
    // For "a\nb\n\n" the end is at 3, and the text before it splits into a and b. Without a
    // complete message the bytes stay on the socket's property until more arrive.
    const qsizetype end = buffer.startsWith('\n') ? 0 : buffer.indexOf("\n\n");
    if (end < 0) {
        socket->setProperty("corvaneBuffer", buffer);
        return;
    }
    socket->setProperty("corvaneBuffer", QByteArray());
    QStringList files;
    for (const QByteArray& line : buffer.left(end).split('\n'))
        if (!line.isEmpty()) files << QString::fromUtf8(line);
    socket->write(kAnswer);
    // Sends the answer before Deliver, so the other program does not wait for as long as the
    // receiver takes.
    socket->flush();
    Deliver(files);
}

void SingleInstance::SetReceiver(std::function<void(const QStringList&)> receiver) {
    receiver_ = std::move(receiver);
    if (!receiver_) return;
    // The list is emptied before the first call, so a receiver that leads back here cannot disturb
    // the loop or get the same files twice.
    for (const QStringList& files : std::exchange(waiting_, {})) receiver_(files);
}

void SingleInstance::Deliver(const QStringList& files) {
    if (receiver_)
        receiver_(files);
    else
        waiting_ << files;
}
