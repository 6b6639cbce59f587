/*
 * Hands documents to the desktop and runs other programs, with a replaceable hook in front of each
 * job. OpenDocument and RunProgramAndWait ask their hook first and reach the desktop or a process
 * only while it is empty. A run resolves the program to an executable file, starts it and then
 * waits in a nested event loop, so other code on this thread can run before the call returns.
 */
#include "desktop_services.h"

#include "app_folder.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <utility>

namespace {

OpenDocumentHook& OpenHook() {
    static OpenDocumentHook hook;
    return hook;
}

StartProgramHook& StartHook() {
    static StartProgramHook hook;
    return hook;
}

bool IsExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

}  // namespace

OpenDocumentHook SetOpenDocumentHook(OpenDocumentHook hook) { return std::exchange(OpenHook(), std::move(hook)); }

bool OpenDocument(const QString& path) {
    if (OpenHook()) return OpenHook()(path);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString FindProgram(const QString& name, const QString& firstFolder) {
    if (name.isEmpty()) return QString();
    // A slash rules out the search: "tools/x" is tried against the current directory alone, and a
    // miss there does not fall back to firstFolder or PATH.
    if (name.contains(QLatin1Char('/'))) {
        const QString path = QFileInfo(name).absoluteFilePath();
        return IsExecutableFile(path) ? path : QString();
    }
    if (!firstFolder.isEmpty()) {
        const QString path = QDir(firstFolder).absoluteFilePath(name);
        if (IsExecutableFile(path)) return path;
    }
    return QStandardPaths::findExecutable(name);
}

StartProgramHook SetStartProgramHook(StartProgramHook hook) { return std::exchange(StartHook(), std::move(hook)); }

ProgramResult RunProgramAndWait(const QString& program, const QStringList& arguments, const QString& firstFolder) {
    if (StartHook()) return StartHook()(ProgramRequest{program, arguments});

    ProgramResult result;
    const QString folder = firstFolder.isEmpty() ? QString::fromStdString(ApplicationFolder()) : firstFolder;
    const QString path = FindProgram(program, folder);
    if (path.isEmpty()) return result;

    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    // Its messages go where ours go instead of piling up unread in memory.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());

    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    process.start();
    if (!process.waitForStarted(-1)) return result;
    result.started = true;

    // A program that ended during waitForStarted has already emitted finished, and quit does
    // nothing to a loop that is not running yet; entering the loop then would wait forever, hence
    // the state check.
    if (QCoreApplication::instance() && process.state() != QProcess::NotRunning) loop.exec();
    // Only the application quitting ends the loop early; the program is
    // still waited for, never killed half-way.
    if (process.state() != QProcess::NotRunning) process.waitForFinished(-1);
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : process.exitCode();
    return result;
}
