// Files from outside: the command line's words read as files, a file or
// several handed to the window as if picked in the open dialog, and a second
// launch, a real second process, handing its files to the running program
// and ending with 0 instead of starting another window.
#include "single_instance.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "fixturegen.h"
#include "main_window.h"
#include "output_settings.h"
#include "qt/desktop_services.h"
#include "qt/file_dialogs.h"
#include "qt/message_box.h"
#include "settings_store.h"

namespace {

QString MakeClip(const QString& dir, const QString& name) {
    fixturegen::ClipSpec spec;
    spec.format = "avi";
    spec.video.codec = "mpeg4";
    spec.video.width = 320;
    spec.video.height = 240;
    spec.audio.push_back({"libmp3lame", 44100, 2, 0});
    spec.durationSeconds = 1.0;
    const QString path = dir + "/" + name;
    std::string error;
    if (!fixturegen::MakeClip(spec, path.toStdString(), &error))
        qWarning("fixture %s: %s", qPrintable(name), error.c_str());
    return path;
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString a_, b_, c_;
    QProcessEnvironment env_;

    // The program itself, as a file manager starts it.
    int Launch(const QStringList& arguments, QProcess* keep = nullptr) {
        QProcess local;
        QProcess& p = keep ? *keep : local;
        p.setProcessEnvironment(env_);
        p.setWorkingDirectory(dir_.path());
        p.start(QStringLiteral(CORVANE_BINARY), arguments);
        if (!p.waitForStarted(10000)) return -1;
        if (keep) return 0;
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return -2;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // This test's own runtime folder: its socket meets no one else's.
        QVERIFY(QDir().mkpath(dir_.filePath("runtime")));
        QFile::setPermissions(dir_.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", dir_.filePath("runtime").toLocal8Bit());
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("XDG_RUNTIME_DIR", dir_.filePath("runtime"));
        env_.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
        env_.insert("XDG_CACHE_HOME", dir_.filePath("cache"));
        env_.insert("HOME", dir_.path());
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        SetSettingsFile(dir_.filePath("settings.ini").toStdString());
        SetMessageBoxHook([](const MessageBoxRequest&) { return MessageAnswer::Ok; });
        SetOpenFileHook([](const OpenFileRequest&) { return QString(); });
        SetOpenDocumentHook([](const QString&) { return true; });
        store_output_folder(dir_.path().toStdString());
        a_ = MakeClip(dir_.path(), "a.avi");
        b_ = MakeClip(dir_.path(), "b clip.avi");
        c_ = MakeClip(dir_.path(), "c.avi");
    }

    void filesFromArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("none") << QStringList{} << QStringList{};
        QTest::newRow("absolute") << QStringList{"/v/a.avi"} << QStringList{"/v/a.avi"};
        QTest::newRow("relative to where it started")
            << QStringList{"clips/a.avi", "../b.mov"} << QStringList{"/home/p/clips/a.avi", "/home/b.mov"};
        QTest::newRow("a file URL") << QStringList{"file:///v/my%20clip.avi"} << QStringList{"/v/my clip.avi"};
        QTest::newRow("options are no files") << QStringList{"--verbose", "/v/a.avi", "-x"} << QStringList{"/v/a.avi"};
        QTest::newRow("after -- everything is a file")
            << QStringList{"--", "-odd.avi", "--"} << QStringList{"/home/p/-odd.avi", "/home/p/--"};
        QTest::newRow("several, in order")
            << QStringList{"/v/b.avi", "/v/a.avi", "/v/c.avi"} << QStringList{"/v/b.avi", "/v/a.avi", "/v/c.avi"};
    }

    void filesFromArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, files);
        QCOMPARE(FilesFromArguments(arguments, "/home/p"), files);
    }

    // What the command line gives the window: one file shows, several form
    // the queue, as if picked in the open dialog.
    void filesOpenAsIfPicked_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("one file shows") << 1;
        QTest::newRow("several form the queue") << 3;
    }

    void filesOpenAsIfPicked() {
        QFETCH(int, count);
        const QStringList files = QStringList{a_, b_, c_}.mid(0, count);
        MainWindow w;
        w.show();
        w.OpenFromOutside(files);
        QCOMPARE(w.Source().sourcePath, a_);
        QCOMPARE(w.Queue(), files);  // a single file is a queue of one
        QVERIFY(w.StatusVisible());
        QVERIFY(w.PreviewReady());
    }

    // A second launch while the program runs: this test is the running
    // program, the second launch a real process that hands its files over
    // and ends with 0.
    void aSecondLaunchHandsItsFilesOver() {
        MainWindow w;
        w.show();
        SingleInstance running;
        QVERIFY(running.Listen());
        running.SetReceiver([&w](const QStringList& files) { w.OpenFromOutside(files); });

        QProcess second;
        QVERIFY(Launch({"b clip.avi"}, &second) == 0);
        // The running program answers while the second one waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(w.Source().sourcePath, b_);

        QProcess third;
        QVERIFY(Launch({a_, "file://" + c_}, &third) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(third.state() == QProcess::NotRunning, 30000);
        QCOMPARE(third.exitCode(), 0);
        QCOMPARE(w.Queue(), (QStringList{a_, c_}));
        QCOMPARE(w.Source().sourcePath, a_);
    }

    // Two real processes: the first, started with a file, keeps running;
    // the second hands its file over and ends with 0; once the first is
    // gone, a launch is the running program again.
    void twoRealLaunches() {
        QProcess first;
        QVERIFY(Launch({a_}, &first) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(SingleInstance::HandOver({}, 1000), 30000);
        QCOMPARE(Launch({b_}), 0);
        QCOMPARE(Launch({}), 0);  // no files: the running window comes forward
        QCOMPARE(first.state(), QProcess::Running);
        first.terminate();
        QVERIFY(first.waitForFinished(30000));
        // Gone: nothing takes files any more.
        QVERIFY(!SingleInstance::HandOver({b_}, 2000));
    }

    // A socket left behind by a program that did not end in order does not
    // keep the next one from listening.
    void aStaleSocketIsTakenOver() {
        QProcess killed;
        QVERIFY(Launch({}, &killed) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(SingleInstance::HandOver({}, 1000), 30000);
        killed.kill();
        QVERIFY(killed.waitForFinished(30000));
        QVERIFY(QFileInfo::exists(SingleInstance::ServerName()));  // left behind
        SingleInstance instance;
        QVERIFY(instance.Listen());
        QStringList got;
        instance.SetReceiver([&](const QStringList& files) { got = files; });
        QProcess second;
        QVERIFY(Launch({c_}, &second) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(got, QStringList{c_});
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
