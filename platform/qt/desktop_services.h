// Opening a document with the user's default application, and starting a
// program and waiting for it while the window keeps working. Each has a
// hook that replaces it, for tests.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

using OpenDocumentHook = std::function<bool(const QString& path)>;

// Empty hook: the desktop again. Returns the hook it replaces.
OpenDocumentHook SetOpenDocumentHook(OpenDocumentHook hook);

// Hands a local file to the desktop's default application for its type.
// True when the desktop accepted the request (not that the file opened).
bool OpenDocument(const QString& path);

// The program's full path: a name containing '/' is taken as a path (made
// absolute against the current directory); a bare name is looked for in
// firstFolder, then along PATH. Empty when no executable file is found.
QString FindProgram(const QString& name, const QString& firstFolder);

struct ProgramRequest {
    QString program;         // as given, before the search
    QStringList arguments;   // each one word for the program, as given
};

struct ProgramResult {
    bool started = false;
    bool crashed = false;
    int exitCode = -1;       // valid when started and not crashed
};

using StartProgramHook = std::function<ProgramResult(const ProgramRequest&)>;

StartProgramHook SetStartProgramHook(StartProgramHook hook);

// Starts the program directly (never through a shell: every argument
// reaches it as one word, whatever it contains) and waits, without a time
// limit, until it ends. While waiting, the calling thread's event loop keeps
// running, so windows repaint, timers fire and commands arrive; once the
// application quits, the rest of the wait blocks. A bare name
// is searched in firstFolder (the application folder when empty), then
// along PATH. The program gets no input (the null device) and writes to
// this process's output and error streams.
ProgramResult RunProgramAndWait(const QString& program, const QStringList& arguments,
                                const QString& firstFolder = QString());
