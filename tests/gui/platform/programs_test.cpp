// Starting programs without a shell and waiting for them while events keep
// flowing; opening documents; the event pump and the engine's pump hook.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "bus_isolation.h"
#include "engine_state.h"
#include "qt/desktop_services.h"
#include "qt/engine_pump.h"
#include "qt/event_pump.h"

namespace {

// Starts a helper program through RunProgramAndWait and judges the outcome from two sides: the
// ProgramResult that comes back, and a record file in which the helper notes its words and the
// state of its standard input. Tests that start it work in a QTemporaryDir of their own and read
// that record afterwards. Other tests pin the search order of FindProgram, the two hooks that
// stand in for starting a program and opening a document, and the handling of queued events by
// PumpEvents and by the hook in engineState. Hooks and pump outlive a single test function, so
// cleanup() resets them each time.
const QString kChild = QStringLiteral(CORVANE_TEST_CHILD);

// The words the child recorded, and what its standard input gave.
struct ChildRecord {
    QStringList words;
    // Stays null when the record could not be opened, so a comparison with "stdin:eof" fails then.
    QString stdinState;
};

// A child that never ran leaves no file. The empty record returned then fails the caller's
// comparison, so this helper reports nothing itself.
ChildRecord ReadRecord(const QString& path) {
    QFile file(path);
    ChildRecord record;
    if (!file.open(QIODevice::ReadOnly)) return record;
    // Every word ends in a NUL, so the marker is what follows the last one: "a\0b\0stdin:eof"
    // splits into a, b and the marker. Taking the marker off first leaves just the words, empty
    // ones included. Even an empty file splits into one empty part, so takeLast() has something to
    // take.
    QList<QByteArray> parts = file.readAll().split('\0');
    record.stdinState = QString::fromUtf8(parts.takeLast());
    for (const QByteArray& p : parts) record.words << QString::fromUtf8(p);
    return record;
}

// The child reads its first four arguments by position and records what follows them, so the words
// have to come last.
QStringList ChildArgs(const QString& record, int sleepMs, int exitCode, int noiseBytes, const QStringList& words) {
    return QStringList{record, QString::number(sleepMs), QString::number(exitCode), QString::number(noiseBytes)} + words;
}

// QFile::copy refuses to overwrite, so the target must not exist yet. The execute bit is set
// explicitly because the copy has to be startable.
bool CopyExecutable(const QString& from, const QString& to) {
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Sends this process's standard output to a file for a while, so a child's
// output can be checked and does not fill the test log.
class CapturedOutput {
public:
    // Redirects descriptor 1 itself, because a child inherits descriptors and knows nothing of
    // this process's stdout object. The old target is duplicated first so that the destructor can
    // bring it back.
    explicit CapturedOutput(const QString& path) : saved_(::dup(1)) {
        // Text still buffered here belongs to the old target; flushed after the switch it would
        // land in the file and change its size.
        std::fflush(stdout);
        // Close-on-exec applies to this descriptor alone: dup2 does not carry the flag over, so
        // descriptor 1 stays open in the child.
        const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, 1);
        ::close(file);
    }
    ~CapturedOutput() {
        // Flushed before the switch back, so that text printed during the capture goes to the file
        // and not to the test log.
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_;
};

}  // namespace

class ProgramsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and each data row, failed ones too. The hooks set
    // below capture locals by reference, so none may stay installed once its test has returned.
    void cleanup() {
        SetStartProgramHook({});
        SetOpenDocumentHook({});
        // Also reached when no pump was installed, or when enginePumpHook has removed it already,
        // so removing twice must be allowed.
        RemoveEnginePump();
    }

    void wordsArriveWhole_data() {
        QTest::addColumn<QStringList>("words");
        QTest::newRow("blanks") << QStringList{"two words", "  lead and trail  "};
        // A shell would split, redirect or expand these; getting them back unchanged shows that
        // none read them.
        QTest::newRow("shell characters") << QStringList{"a;b|c&d>e<f", "$HOME", "`id`", "$(id)", "*", "~"};
        QTest::newRow("quotes and escapes") << QStringList{"'single'", "\"double\"", "back\\slash", "new\nline"};
        // Joining the words into one command line and splitting it again would lose the empty one.
        QTest::newRow("empty word kept") << QStringList{"", "after empty"};
        QTest::newRow("output path") << QStringList{"/home/u/My Videos/clip (1) & more.mp4"};
        QTest::newRow("non-ASCII") << QStringList{QStringLiteral("vid\u00e9o \u65e5\u672c")};
    }
    void wordsArriveWhole() {
        QFETCH(QStringList, words);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString record = dir.filePath("record");
        const ProgramResult result = RunProgramAndWait(kChild, ChildArgs(record, 0, 0, 0, words));
        QVERIFY(result.started);
        QVERIFY(!result.crashed);
        QCOMPARE(result.exitCode, 0);
        const ChildRecord got = ReadRecord(record);
        QCOMPARE(got.words, words);
        // The child's one-byte read returned 0: its input was at its end from the start, so it can
        // neither wait for input nor take ours.
        QCOMPARE(got.stdinState, QStringLiteral("stdin:eof"));
    }

    void programPathWithBlanksAndShellCharacters() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir("odd; dir & $x"));
        const QString program = dir.filePath("odd; dir & $x/child prog");
        QVERIFY(CopyExecutable(kChild, program));
        const QString record = dir.filePath("record");
        // Exit code 3, because a zero could also be a default value that never came from the
        // child.
        const ProgramResult result = RunProgramAndWait(program, ChildArgs(record, 0, 3, 0, {"w"}));
        QVERIFY(result.started);
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(ReadRecord(record).words, QStringList{"w"});
    }

    // The child ends only once our fifth timer tick has left a file for it:
    // it cannot end unless our events ran while we waited for it.
    void eventsFlowWhileWaiting() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString go = dir.filePath("go");
        int ticks = 0;
        QTimer timer;
        timer.setInterval(20);
        // The fifth tick comes after about 100 ms. Opening the file for writing creates it, which
        // is all the child looks for.
        connect(&timer, &QTimer::timeout, this, [&] {
            if (++ticks == 5) QFile(go).open(QIODevice::WriteOnly);
        });
        timer.start();
        bool singleShotFired = false;
        // Due at about 50 ms, before the fifth tick lets the child go, so it must have fired by
        // the time the wait returns.
        QTimer::singleShot(50, this, [&] { singleShotFired = true; });

        // Built by hand because ChildArgs takes a number of milliseconds where "until:" is needed
        // here.
        const QStringList words = {dir.filePath("r"), QStringLiteral("until:") + go, QStringLiteral("7"),
                                   QStringLiteral("0")};
        const ProgramResult result = RunProgramAndWait(kChild, words);
        const int ticksWhenDone = ticks;
        QVERIFY(result.started);
        QCOMPARE(result.exitCode, 7);  // 103: it gave up waiting for our events
        QVERIFY(singleShotFired);
        QVERIFY2(ticksWhenDone >= 5, qPrintable(QStringLiteral("%1 timer ticks during the wait").arg(ticksWhenDone)));
    }

    void outputGoesWhereOursGoes() {
        // More than a pipe holds, so nothing may sit between the two.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // 524288 bytes, or 128 of the child's 4096-byte chunks. The child writes them before its
        // record, so with a full pipe that nobody empties it would never get as far as recording
        // "done".
        constexpr int kNoise = 512 * 1024;
        ProgramResult result;
        {
            // The inner scope ends the capture before the checks, so that their messages reach the
            // test log.
            CapturedOutput captured(dir.filePath("out"));
            result = RunProgramAndWait(kChild, ChildArgs(dir.filePath("r"), 0, 0, kNoise, {"done"}));
        }
        QVERIFY(result.started);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(ReadRecord(dir.filePath("r")).words, QStringList{"done"});
        // An exact size also shows that no output of this process got mixed in.
        QCOMPARE(QFileInfo(dir.filePath("out")).size(), qint64(kNoise));
    }

    void missingProgramIsNotStarted() {
        const ProgramResult result = RunProgramAndWait("corvane-no-such-program-here", {"x"});
        QVERIFY(!result.started);
        QVERIFY(!RunProgramAndWait("/nonexistent/dir/prog", {}).started);
    }

    void bareNameFoundInTheFirstFolder() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(CopyExecutable(kChild, dir.filePath("RedeDevur")));
        const QString record = dir.filePath("record");
        const ProgramResult result = RunProgramAndWait("RedeDevur", ChildArgs(record, 0, 0, 0, {"/out/a b.mp4"}), dir.path());
        QVERIFY(result.started);
        QCOMPARE(ReadRecord(record).words, QStringList{"/out/a b.mp4"});
    }

    void findProgramOrder() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString onPath = QStandardPaths::findExecutable("sh");
        QVERIFY(!onPath.isEmpty());
        // The first folder wins over PATH.
        QVERIFY(CopyExecutable(kChild, dir.filePath("sh")));
        QCOMPARE(FindProgram("sh", dir.path()), dir.filePath("sh"));
        // A file there that cannot run is passed over.
        QFile plain(dir.filePath("true"));
        // Created without an execute bit, so the search has to go on to PATH.
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QCOMPARE(FindProgram("true", dir.path()), QStandardPaths::findExecutable("true"));
        QCOMPARE(FindProgram("sh", QString()), onPath);
        QVERIFY(FindProgram("corvane-no-such-program-here", dir.path()).isEmpty());
        // An empty name must not turn into the folder itself.
        QVERIFY(FindProgram(QString(), dir.path()).isEmpty());
        // A name with a slash is a path, never searched.
        QCOMPARE(FindProgram(dir.filePath("sh"), QString()), dir.filePath("sh"));
        // The folder does hold an executable sh, so this also shows that the name is not cut down
        // to its last part.
        QVERIFY(FindProgram("sub/sh", dir.path()).isEmpty());
    }

    void startHookReplacesTheProgram() {
        QList<ProgramRequest> asked;
        SetStartProgramHook([&](const ProgramRequest& r) {
            asked << r;
            // No such program has to exist: the hook's answer becomes the result, and the request
            // carries the name and the quoted argument unchanged.
            return ProgramResult{true, false, 0};
        });
        const ProgramResult result = RunProgramAndWait("RedeDevur", {"/out/a \"b\".mp4"});
        QVERIFY(result.started);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].program, QStringLiteral("RedeDevur"));
        QCOMPARE(asked[0].arguments, QStringList{"/out/a \"b\".mp4"});
    }

    void openDocumentHook() {
        QStringList opened;
        SetOpenDocumentHook([&](const QString& path) {
            opened << path;
            // Answers false so that the result checked below can be told from a plain success.
            return false;
        });
        QVERIFY(!OpenDocument("/app/help/help.html"));
        QCOMPARE(opened, QStringList{"/app/help/help.html"});
    }

    void pumpHandlesPendingEventsWithoutWaiting() {
        bool posted = false;
        // A queued call runs only when events are handled, so posted turns true only if the pump
        // really does that.
        QMetaObject::invokeMethod(this, [&] { posted = true; }, Qt::QueuedConnection);
        // A pump that waited for the next event would have handled this one.
        bool far = false;
        QTimer::singleShot(5000, this, [&] { far = true; });
        PumpEvents();
        QVERIFY(posted);
        QVERIFY(!far);
    }

    void enginePumpHook() {
        InstallEnginePump();
        QVERIFY(engineState.pumpHook != nullptr);
        bool posted = false;
        QMetaObject::invokeMethod(this, [&] { posted = true; }, Qt::QueuedConnection);
        // Called the way the engine does it, through the stored pointer and with the stored
        // context.
        engineState.pumpHook(engineState.pumpContext);
        QVERIFY(posted);
        RemoveEnginePump();
        QVERIFY(engineState.pumpHook == nullptr);
    }
};

int main(int argc, char** argv) {
    // Comes before the application object, so the bus addresses are replaced before Qt could
    // connect to a bus.
    IsolateFromMachineBuses();
    QCoreApplication app(argc, argv);
    ProgramsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "programs_test.moc"
