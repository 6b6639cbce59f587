// The RealMedia pre-conversion: both routes write an intermediate file that
// decodes, events arrive on the GUI thread, the window keeps running, and a
// stop removes what was written.
#include "video_component.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include "engine.h"
#include "fixturegen.h"
#include "media_check.h"

namespace {

// Long enough that no machine converts it before a test stops it.
constexpr double kLongSeconds = 150.0;

// A clip that could not be made only gives a warning here, and the path is returned all the same;
// initTestCase then finds that the file does not exist.
QString MakeRealMedia(const QString& dir, const char* name, double seconds) {
    fixturegen::ClipSpec spec;
    spec.format = "rm";
    spec.video.codec = "rv20";
    spec.video.frameRate = {15, 1};
    spec.audio.push_back({"ac3", 44100, 2, 0});
    spec.durationSeconds = seconds;
    const QString path = dir + "/" + name;
    std::string error;
    if (!fixturegen::MakeClip(spec, path.toStdString(), &error)) qWarning("fixture: %s", error.c_str());
    return path;
}

}  // namespace

// The two source clips are made once and only read afterwards. Each test has its own component and
// writes to names of its own in the shared directory.
class VideoComponentTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString shortClip_;
    QString longClip_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        shortClip_ = MakeRealMedia(dir_.path(), "short.rm", 2.0);
        longClip_ = MakeRealMedia(dir_.path(), "long.rm", kLongSeconds);
        // When initTestCase fails, Qt Test runs none of the other tests, so they can take both
        // clips as present.
        QVERIFY(QFile::exists(shortClip_));
        QVERIFY(QFile::exists(longClip_));
    }

    void namesTheCompressorsTheWindowLooksFor() {
        VideoComponent c;
        const QStringList video = c.VideoCompressors();
        const QStringList audio = c.AudioCompressors();
        QVERIFY2(video.contains("Microsoft MPEG-4 Video Codec V3"), qPrintable(video.join(", ")));
        // filter() matches parts of names, unlike contains(), which wants a whole entry. Exactly
        // one name with DivX in it matters to the routes test, which picks the first entry
        // containing that text.
        QVERIFY(video.filter("DivX").size() == 1);
        QVERIFY(audio.contains("MPEG Layer-3"));
        QVERIFY(audio.contains("PCM"));
    }

    void routes_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("video");  // compressor name, empty: uncompressed
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("videoCodec");
        QTest::addColumn<QString>("audioCodec");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        // The length expected of the result, end minus start: 2.0 for the full clip, 1.5 - 0.5 =
        // 1.0 for the segment.
        QTest::addColumn<double>("seconds");

        QTest::newRow("avi mpeg-4 v3, mp3") << VideoComponent::kAvi << "Microsoft MPEG-4 Video Codec V3"
                                            << "MPEG Layer-3"
                                            << "avi"
                                            << "msmpeg4v3"
                                            << "mp3" << 0.0 << 2.0 << 2.0;
        QTest::newRow("avi divx, pcm") << VideoComponent::kAvi << "DivX"
                                       << "PCM"
                                       << "avi"
                                       << "mpeg4"
                                       << "pcm_s16le" << 0.0 << 2.0 << 2.0;
        QTest::newRow("avi uncompressed") << VideoComponent::kAvi << ""
                                          << ""
                                          << "avi"
                                          << "rawvideo"
                                          << "pcm_s16le" << 0.0 << 2.0 << 2.0;
        // No compressors are named here, yet compressed streams are expected: with this output
        // kind the codecs do not come from the two lists.
        QTest::newRow("mpeg") << VideoComponent::kMpeg << ""
                              << ""
                              << "mpeg"
                              << "mpeg1video"
                              << "mp2" << 0.0 << 2.0 << 2.0;
        QTest::newRow("avi segment") << VideoComponent::kAvi << "Microsoft MPEG-4 Video Codec V3"
                                     << "PCM"
                                     << "avi"
                                     << "msmpeg4v3"
                                     << "pcm_s16le" << 0.5 << 1.5 << 1.0;
    }

    void routes() {
        QFETCH(int, kind);
        QFETCH(QString, video);
        QFETCH(QString, audio);
        QFETCH(QString, format);
        QFETCH(QString, videoCodec);
        QFETCH(QString, audioCodec);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(double, seconds);

        VideoComponent c;
        const QStringList videos = c.VideoCompressors();
        const QStringList audios = c.AudioCompressors();
        c.SetWidth(320);
        c.SetHeight(240);
        c.SetColourDepth(24);
        c.SetFrameRate(15.0f);
        c.SetOutputKind(kind);
        c.SetCompressVideo(!video.isEmpty());
        if (!video.isEmpty()) {
            // Compressors are chosen by their index in the component's list, so the name is looked
            // up first. The video name may be just part of an entry, as with DivX; the audio name
            // must equal one.
            const auto match =
                std::find_if(videos.begin(), videos.end(), [&](const QString& n) { return n.contains(video); });
            QVERIFY(match != videos.end());
            c.SetVideoCompressor(static_cast<int>(match - videos.begin()));
        }
        c.SetCompressAudio(!audio.isEmpty());
        if (!audio.isEmpty()) c.SetAudioCompressor(audios.indexOf(audio));
        c.Prepare();
        c.SetSource(shortClip_, start, end, 0);
        c.SetSegment(shortClip_, start, end);

        // Both spies are attached before Start, so that no early report is missed.
        QSignalSpy progress(&c, &VideoComponent::progress);
        QSignalSpy finished(&c, &VideoComponent::finished);
        // The row's name goes into the file name, which keeps the outputs of the rows apart in the
        // shared directory.
        const QString out = dir_.filePath(
            QString("route_%1.%2").arg(QTest::currentDataTag()).arg(kind == VideoComponent::kAvi ? "avi" : "mpg"));
        QVERIFY(c.Start(out));
        QVERIFY(c.Running());
        // wait() runs the event loop, which the component needs to deliver its signals to this
        // thread, and gives up after a minute.
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.size(), 1);
        QVERIFY(!c.Running());
        QVERIFY(!progress.isEmpty());
        // Each report carries the position reached and the total. The total must be the length of
        // the part converted, so 1.0 and not 2.0 for the segment row; the tiny margin on the
        // position allows for floating point rounding.
        for (const auto& args : progress) {
            QVERIFY(args.at(0).toDouble() >= 0);
            QVERIFY(args.at(0).toDouble() <= args.at(1).toDouble() + 1e-9);
            QCOMPARE(args.at(1).toDouble(), seconds);
        }

        const mediacheck::MediaReport report = mediacheck::Inspect(out.toStdString());
        QVERIFY2(report.opened, report.error.c_str());
        QCOMPARE(report.DecodeErrors(), 0);
        QVERIFY(report.format.find(format.toStdString()) != std::string::npos);
        const auto* v = report.First(AVMEDIA_TYPE_VIDEO);
        const auto* a = report.First(AVMEDIA_TYPE_AUDIO);
        QVERIFY(v && a);
        QCOMPARE(QString::fromStdString(v->codec), videoCodec);
        QCOMPARE(QString::fromStdString(a->codec), audioCodec);
        QCOMPARE(v->width, 320);
        QCOMPARE(v->height, 240);
        QVERIFY(v->frames > 0);
        QVERIFY(a->samples > 0);
        // A quarter of a second of slack covers frame and packet boundaries: the segment row
        // accepts a video longer than 0.75 s and shorter than 1.25 s.
        QVERIFY2(std::abs(v->end - v->start - seconds) < 0.25, qPrintable(QString::number(v->end - v->start)));
    }

    // While it works the event loop runs: a timer keeps firing.
    void stopRemovesTheFileAndSendsNothingMore() {
        VideoComponent c;
        c.SetOutputKind(VideoComponent::kAvi);
        c.SetCompressVideo(true);
        c.SetVideoCompressor(0);
        c.Prepare();
        c.SetSource(longClip_, 0, kLongSeconds, 0);
        QSignalSpy progress(&c, &VideoComponent::progress);
        QSignalSpy finished(&c, &VideoComponent::finished);
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(20);

        const QString out = dir_.filePath("stopped.avi");
        QVERIFY(c.Start(out));
        // Reports come every half second and a fast machine converts many
        // seconds in that time: stop once the file is being written.
        QTRY_VERIFY_WITH_TIMEOUT(ticks > 0 && QFile::exists(out), 60000);
        // Shows that the stop below meets a run still at work, which is why the 150 second clip is
        // used.
        QVERIFY(c.Running());
        QVERIFY(QFile::exists(out));
        // Stop has to finish its work before it returns: no events run between it and the two
        // checks that follow.
        c.Stop();
        QVERIFY(!c.Running());
        QVERIFY(!QFile::exists(out));
        // Counted after the stop, then compared after 700 ms. That is longer than the half second
        // between reports, so one still on its way would be noticed.
        const auto seen = progress.size();
        QTest::qWait(700);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(progress.size(), seen);

        // The component can run again afterwards.
        c.SetSource(shortClip_, 0, 2, 0);
        // Only the source was set again; the output kind and compressor chosen for the first run
        // stay in force.
        QVERIFY(c.Start(dir_.filePath("again.avi")));
        QVERIFY(finished.wait(60000));
        QVERIFY(QFile::exists(dir_.filePath("again.avi")));
    }

    void stopRightAfterStartIsNotLost() {
        VideoComponent c;
        c.SetOutputKind(VideoComponent::kMpeg);
        c.SetSource(longClip_, 0, kLongSeconds, 0);
        QSignalSpy finished(&c, &VideoComponent::finished);
        const QString out = dir_.filePath("stopped_at_once.mpg");
        QVERIFY(c.Start(out));
        // No event loop runs between Start and Stop, so the stop may come before the work has
        // properly begun. It must still take effect and not be overwritten as the run gets going.
        c.Stop();
        // The run ended on the stop, not at the end of the source.
        QCOMPARE(int(EngineLastCause().kind), int(EngineCauseKind::Stopped));
        QVERIFY(!QFile::exists(out));
        QTest::qWait(300);
        QCOMPARE(finished.size(), 0);
    }

    // Covers two ways to fail. A missing source or a run already in progress makes Start return
    // false at once, while a file that exists but cannot be read as video is accepted and ends
    // later through the finished signal.
    void refusesWhatCannotRun() {
        VideoComponent c;
        QVERIFY(!c.Start(dir_.filePath("nothing.avi")));  // no source
        c.SetSource(dir_.filePath("missing.rm"), 0, 1, 0);
        QVERIFY(!c.Start(dir_.filePath("nothing.avi")));
        QVERIFY(!c.Running());

        // A damaged source: the run ends, and no file is left that looks done.
        const QString junk = dir_.filePath("junk.rm");
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file exists and is not empty, so Start accepts it and the failure comes only once
        // the run tries to read it.
        f.write(QByteArray(4096, '\x5a'));
        f.close();
        c.SetSource(junk, 0, 1, 0);
        QSignalSpy finished(&c, &VideoComponent::finished);
        const QString out = dir_.filePath("from_junk.avi");
        QVERIFY(c.Start(out));
        QVERIFY(finished.wait(30000));
        QVERIFY(!QFile::exists(out));

        // A second start while one runs is refused.
        c.SetSource(longClip_, 0, kLongSeconds, 0);
        QVERIFY(c.Start(dir_.filePath("first.avi")));
        // The refusal must come from the run in progress, since the source is the same one the
        // line above just started with.
        QVERIFY(!c.Start(dir_.filePath("second.avi")));
        c.Stop();
    }

    // Destroying a running component stops it first.
    void destroyWhileRunning() {
        const QString out = dir_.filePath("destroyed.avi");
        {
            VideoComponent c;
            c.SetSource(longClip_, 0, kLongSeconds, 0);
            QVERIFY(c.Start(out));
            // Lets the run get under way, so that the end of this block destroys a component that
            // is really working. The file is checked outside the block, once the destructor has
            // returned.
            QTest::qWait(100);
        }
        QVERIFY(!QFile::exists(out));
    }
};

QTEST_MAIN(VideoComponentTest)
#include "video_component_test.moc"
