/*
 * Drives the preview player with clips generated into a temporary folder and judges it by the
 * pixels in its pane as well as by its own reports. A test usually makes a pane, builds the player
 * on a clip, asks for a frame and waits until the view has counted a new picture. Many clips turn
 * from black to bright at a known moment, so brightness alone tells on which side of it a frame
 * lies. Pictures and signals arrive through the event loop, so waits must keep it running. Clips
 * are shared between tests, while panes and players are made anew.
 */
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "fixturegen.h"
#include "preview_player.h"
#include "preview_view.h"

namespace {

// Pictures are black before this moment and a bright pattern from it on.
constexpr double kEvent = 1.0;
// Generous: a loaded two-core machine decodes slowly, but nothing may hang.
constexpr int kWaitMs = 20000;

// An empty audio codec gives a clip without sound. The event sits in the middle of the two
// seconds, so there is as much black before it as pattern after it; callers change the returned
// spec for other shapes and lengths.
fixturegen::ClipSpec EventClip(const std::string& format, const std::string& videoCodec,
                               const std::string& audioCodec) {
    fixturegen::ClipSpec spec;
    spec.format = format;
    spec.video.codec = videoCodec;
    if (!audioCodec.empty()) spec.audio.push_back(fixturegen::AudioSpec{audioCodec, 44100, 2, 0});
    spec.durationSeconds = 2.0;
    spec.eventAtSeconds = kEvent;
    return spec;
}

// The mean grey of the picture's inner part, as the pane shows it.
double PictureGrey(QWidget& pane, const PreviewView& view) {
    // Grabbing the pane instead of the view includes whatever lies around or over the picture, so
    // this measures what a user would see.
    const QImage shot = pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // PictureRect is relative to the view, the shot to the pane, hence the shift. Four pixels are
    // trimmed on each side to keep edges softened by scaling and the black bars out of the mean.
    const QRect r = view.PictureRect().translated(view.pos()).adjusted(4, 4, -4, -4);
    double sum = 0;
    int n = 0;
    // Every second pixel in both directions is enough for a mean and costs a quarter of the reads.
    for (int y = r.top(); y <= r.bottom(); y += 2) {
        for (int x = r.left(); x <= r.right(); x += 2) {
            sum += qGray(shot.pixel(x, y));
            ++n;
        }
    }
    // A rectangle with no pixels left after trimming gives -1 and not a division by zero.
    return n ? sum / n : -1;
}

// Goes by the strongest channel, not by grey, so that pure colours count. Blue (0, 0, 200) has a
// grey of only 31 but a strongest channel of 200, and is lit.
bool Lit(QRgb c) { return std::max({qRed(c), qGreen(c), qBlue(c)}) > 40; }

// The extent of the lit pixels along one row or column of the shot.
std::pair<int, int> LitSpan(const QImage& shot, bool horizontal, int at) {
    // For a horizontal span, at is a row and i runs over the columns; otherwise the other way
    // round. Only the outermost lit pixels count, so dark spots inside the picture do no harm.
    // Both ends are inclusive, and a line without lit pixels gives -1 for both.
    const int length = horizontal ? shot.width() : shot.height();
    int first = -1, last = -1;
    for (int i = 0; i < length; ++i) {
        if (Lit(horizontal ? shot.pixel(i, at) : shot.pixel(at, i))) {
            if (first < 0) first = i;
            last = i;
        }
    }
    return {first, last};
}

}  // namespace

// The helpers make clips and panes, the slots below use them. A helper that cannot make its clip
// warns and returns an empty path, so tests check for that before blaming the player.
class PreviewPlayerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    // Finished clips by file name, so each is encoded once per program run. The spec is not
    // compared: two different specs must have different names, or the second caller gets the first
    // one's file.
    std::map<QString, QString> made_;

    // Returns the path of a clip from the generator's named set, or an empty string with the
    // reason in the log.
    QString Standard(const QString& name) {
        std::string error;
        const std::string path = fixturegen::EnsureClip(name.toStdString(), dir_.path().toStdString(), &error);
        if (path.empty()) qWarning("%s: %s", qPrintable(name), error.c_str());
        return QString::fromStdString(path);
    }

    QString Custom(const QString& fileName, const fixturegen::ClipSpec& spec) {
        auto it = made_.find(fileName);
        if (it != made_.end()) return it->second;
        const QString path = dir_.filePath(fileName);
        std::string error;
        // A failed clip is not remembered, so the next request for the same name tries again.
        if (!fixturegen::MakeClip(spec, path.toStdString(), &error)) {
            qWarning("%s: %s", qPrintable(fileName), error.c_str());
            return {};
        }
        made_[fileName] = path;
        return path;
    }

    QString WriteBytes(const QString& fileName, const QByteArray& bytes) {
        const QString path = dir_.filePath(fileName);
        QFile f(path);
        // A short write counts as failure too. The file object goes away on return, which closes
        // the file before the caller hands the path to the player.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
        return path;
    }

    // Maps a short kind to one clip with the event in it, covering a different container each
    // time. The "mkv" and "longgop" clips have no sound; an unknown kind gives an empty path.
    QString Event(const QString& kind) {
        if (kind == "avi") return Custom("event.avi", EventClip("avi", "mpeg4", "libmp3lame"));
        if (kind == "mp4") return Custom("event.mp4", EventClip("mp4", "libx264", "aac"));
        if (kind == "mpeg") return Custom("event.mpg", EventClip("mpeg", "mpeg1video", "mp2"));
        if (kind == "mkv") return Custom("event.mkv", EventClip("matroska", "libx264", ""));
        if (kind == "ts") return Custom("event.ts", EventClip("mpegts", "mpeg2video", "mp2"));
        if (kind == "flv") return Custom("event.flv", EventClip("flv", "flv", "libmp3lame"));
        if (kind == "longgop") {
            // One long stretch between key frames: seeking must decode far forward.
            fixturegen::ClipSpec spec = EventClip("matroska", "libx264", "");
            // With the event at 10 s of 12, a seek to 9.9 or 10.0 lands far from the start and
            // still has a black and a bright side to tell apart.
            spec.durationSeconds = 12.0;
            spec.eventAtSeconds = 10.0;
            return Custom("longgop.mkv", spec);
        }
        return {};
    }

    // Null while the player has no view in the pane. The view comes and goes with the player's
    // file, so it is looked up again after each step instead of being kept across a Build or
    // TearDown.
    static PreviewView* View(QWidget& pane) { return pane.findChild<PreviewView*>(); }

    // Shows the frame at position and waits until it is on screen.
    static bool ShowAndWait(PreviewPlayer& player, QWidget& pane, double position, double stop) {
        const PreviewView* view = View(pane);
        // The count is taken before the request, so a picture left from an earlier call cannot
        // pass for the new one. Without a view it starts at 0.
        const int before = view ? view->PicturesShown() : 0;
        player.ShowFrameAt(position, stop);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kWaitMs) {
            // Looked up anew in each round, because the first request of a player may be what
            // brings the view into being.
            view = View(pane);
            if (view && view->PicturesShown() > before && view->isVisible()) return true;
            // Sleeping would not do: qWait runs the event loop, through which the new picture
            // reaches the view.
            QTest::qWait(5);
        }
        return false;
    }

    // The expected picture sizes in the tests are worked out for this 260 by 262 pane. It is shown
    // because a view inside a hidden pane would not count as visible and ShowAndWait would run out
    // of time.
    static std::unique_ptr<QWidget> Pane() {
        auto pane = std::make_unique<QWidget>();
        pane->resize(260, 262);
        pane->show();
        return pane;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Damaged files make the decoders talk a lot; failures show in the checks.
        av_log_set_level(AV_LOG_FATAL);
    }

    void notReadyBeforeBuild() {
        QWidget pane;
        PreviewPlayer player(&pane);
        QVERIFY(!player.Ready());
        QCOMPARE(player.Duration(), 0.0);
        QCOMPARE(player.Position(), 0.0);
        // Calls on a player without a file must pass without effect: no view is made and the state
        // stays stopped.
        player.ShowFrameAt(1, 2);
        player.Run();
        QCOMPARE(player.GetState(), PreviewPlayer::kStopped);
        QVERIFY(!View(pane));
    }

    void buildsGoodFiles_data() {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<double>("duration");  // < 0: whatever the container says
        QTest::addColumn<double>("at");
        for (const char* name : {"avi_mpeg4_mp3", "avi_mpeg4_pcm", "mpeg_ps", "vob_mpeg2_ac3_6ch", "asf_wmv2_wma",
                                 "mp4_h264_aac", "flv_flv1_mp3", "mkv_h264_ac3_23976", "mkv_vfr", "rm_rv20_ac3"}) {
            // These clips last 2 s and are asked for the frame at their middle.
            QTest::newRow(name) << QString(name) << 2.0 << 1.0;
        }
        QTest::newRow("ts_dvbsub") << QString("ts_dvbsub") << 3.0 << 1.5;
        QTest::newRow("dv_pal") << QString("dv_pal") << 1.0 << 0.5;
        // Its header counts the ten hours; positions still run from its start.
        QTest::newRow("mkv_10h_offset") << QString("mkv_10h_offset") << -1.0 << 1.0;
    }

    // Every container opens, reports its length, and shows a picture.
    void buildsGoodFiles() {
        QFETCH(QString, clip);
        QFETCH(double, duration);
        QFETCH(double, at);
        const QString path = Standard(clip);
        QVERIFY(!path.isEmpty());
        auto pane = Pane();
        PreviewPlayer player(pane.get());
        QVERIFY(player.Build(path));
        QVERIFY(player.Ready());
        if (duration >= 0) {
            // The length is compared loosely, as containers do not all report it to the frame: for
            // a clip of 2 s, 1.7 passes and 1.6 does not. Rows with a negative duration skip this.
            QVERIFY2(std::abs(player.Duration() - duration) < 0.35, qPrintable(QString::number(player.Duration())));
        }
        // Nothing is shown until a frame is asked for.
        QVERIFY(!View(*pane) || !View(*pane)->isVisible());
        QVERIFY(ShowAndWait(player, *pane, at, player.Duration()));
        const PreviewView* view = View(*pane);
        // The view has to fill the pane; the black bars are part of the view, not gaps around it.
        QCOMPARE(view->geometry(), pane->contentsRect());
        QVERIFY(PictureGrey(*pane, *view) > 40);
        // Times count from the start of the clip. For the clip with the ten-hour offset, too, the
        // frame asked for at 1.0 must report about 1.0 and not ten hours more.
        QVERIFY2(std::abs(view->PictureSeconds() - at) < 0.1, qPrintable(QString::number(view->PictureSeconds())));
        QCOMPARE(player.GetState(), PreviewPlayer::kStopped);
    }

    void refusesWhatHasNoPicture_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"missing", "empty", "noise", "text", "directory", "audio only", "cut header"}) {
            QTest::newRow(kind) << QString(kind);
        }
    }

    void refusesWhatHasNoPicture() {
        QFETCH(QString, kind);
        QString path;
        if (kind == "missing") path = dir_.filePath("no such file.avi");
        if (kind == "empty") path = WriteBytes("empty.avi", {});
        if (kind == "noise") {
            // Left uninitialized because the loop fills every byte. The fixed seed gives the same
            // noise on every run, so a failure can be repeated.
            QByteArray bytes(200000, Qt::Uninitialized);
            QRandomGenerator rng(7);
            for (char& c : bytes) c = char(rng.bounded(256));
            path = WriteBytes("noise.mpg", bytes);
        }
        if (kind == "text") path = WriteBytes("text.avi", QByteArray("this is not a video\n").repeated(500));
        if (kind == "directory") path = dir_.path();
        // A sound file is valid media but has no picture to preview, so Build refuses it like the
        // broken ones.
        if (kind == "audio only") path = Standard("audio_only_mp3");
        if (kind == "cut header") {
            QFile full(Standard("mp4_h264_aac"));
            QVERIFY(full.open(QIODevice::ReadOnly));
            // Only the first 600 bytes of a good clip are kept, so the file begins properly and
            // then breaks off.
            path = WriteBytes("cut.mp4", full.read(600));
        }
        QVERIFY(!path.isEmpty());
        auto pane = Pane();
        PreviewPlayer player(pane.get());
        QVERIFY(!player.Build(path));
        QVERIFY(!player.Ready());
        QCOMPARE(player.Duration(), 0.0);
        // After a refused file the player has to behave as if nothing had been built, so these
        // calls must change nothing.
        player.ShowFrameAt(0.5, 1);
        player.Run();
        QCOMPARE(player.GetState(), PreviewPlayer::kStopped);
        QVERIFY(!View(*pane));
        // A failed build after a good one leaves nothing of the good one behind.
        QVERIFY(player.Build(Standard("avi_mpeg4_mp3")));
        QVERIFY(!player.Build(path));
        QVERIFY(!player.Ready());
        QVERIFY(!View(*pane));
    }

    void showsTheFrameAtThePosition_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"avi", "mp4", "mpeg", "mkv", "ts", "flv"}) QTest::newRow(kind) << QString(kind);
    }

    // One player, seeking back and forth: black before the event, bright after.
    void showsTheFrameAtThePosition() {
        QFETCH(QString, kind);
        const QString path = Event(kind);
        QVERIFY(!path.isEmpty());
        auto pane = Pane();
        PreviewPlayer player(pane.get());
        QVERIFY(player.Build(path));
        struct Step {
            double position;
            bool bright;
            // Differs from position only where the request lies outside the clip.
            double shown;  // the position the player settles on
        };
        const double end = player.Duration();
        // The first steps cross the event at 1.0 each time, 1.5, 0.5, 1.2, 0.8, so a picture left
        // over from the step before would have the wrong brightness. The last two ask outside the
        // clip: -3.0 settles on 0, and five seconds past the end settles on the end.
        const Step steps[] = {{1.5, true, 1.5},  {0.5, false, 0.5}, {1.2, true, 1.2},   {0.8, false, 0.8},
                              {0.0, false, 0.0}, {1.9, true, 1.9},  {-3.0, false, 0.0}, {end + 5, true, end}};
        for (const Step& s : steps) {
            const QByteArray where = QByteArray::number(s.position);
            QVERIFY2(ShowAndWait(player, *pane, s.position, end), where);
            QCOMPARE(player.GetState(), PreviewPlayer::kStopped);
            // Position is the moment asked for, after limiting it to the clip, and not the time of
            // the frame shown; that is why it can be compared almost exactly.
            QVERIFY2(std::abs(player.Position() - s.shown) < 1e-9, where);
            const PreviewView& view = *View(*pane);
            const double grey = PictureGrey(*pane, view);
            // The two limits leave a gap: a grey between 25 and 60 fails either way, so a
            // half-decoded or mixed picture does not pass as black or bright.
            QVERIFY2(s.bright ? grey > 60 : grey < 25, where + " grey " + QByteArray::number(grey));
            // The frame shown is the first one whose time reaches the position.
            if (s.position >= 0 && s.position <= end) {
                // At 25 frames a second a request for 0.5 falls between the frames at 0.48 and
                // 0.52 and should show 0.52, which lies within 0.499 and 0.59. Requests outside
                // the clip are left out because their shown time is not measured against a
                // position in it.
                QVERIFY2(view.PictureSeconds() >= s.shown - 0.001 && view.PictureSeconds() < s.shown + 0.09,
                         where + " shown " + QByteArray::number(view.PictureSeconds()));
            }
        }
    }

    void landsOnTheExactFrame_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("frame");
        QTest::addColumn<bool>("bright");
        // 25 frames a second: frame 24 at 0.96 is the last black one.
        for (const char* kind : {"avi", "mp4"}) {
            QTest::newRow(QByteArray(kind) + " 0.96") << QString(kind) << 0.96 << 0.96 << false;
            // One millisecond past frame 24 is enough to move on to the next frame, at 1.0, which
            // is already bright.
            QTest::newRow(QByteArray(kind) + " 0.961") << QString(kind) << 0.961 << 1.0 << true;
            QTest::newRow(QByteArray(kind) + " 1.0") << QString(kind) << 1.0 << 1.0 << true;
            QTest::newRow(QByteArray(kind) + " 0.0") << QString(kind) << 0.0 << 0.0 << false;
        }
        // 9.9 s times 25 is 247.5, so the first frame not before it is number 248, at 9.92 s. In
        // the same way 11.5 s gives 287.5, frame 288 and 11.52 s.
        QTest::newRow("long gop 9.9") << QString("longgop") << 9.9 << 9.92 << false;
        QTest::newRow("long gop 10.0") << QString("longgop") << 10.0 << 10.0 << true;
        QTest::newRow("long gop 11.5") << QString("longgop") << 11.5 << 11.52 << true;
    }

    void landsOnTheExactFrame() {
        QFETCH(QString, kind);
        QFETCH(double, position);
        QFETCH(double, frame);
        QFETCH(bool, bright);
        auto pane = Pane();
        PreviewPlayer player(pane.get());
        QVERIFY(player.Build(Event(kind)));
        QVERIFY(ShowAndWait(player, *pane, position, player.Duration()));
        const PreviewView& view = *View(*pane);
        // Frames are 0.04 s apart, so a tolerance of 0.002 absorbs rounding of the time stamps but
        // rejects a neighbouring frame.
        QVERIFY2(std::abs(view.PictureSeconds() - frame) < 0.002, qPrintable(QString::number(view.PictureSeconds())));
        const double grey = PictureGrey(*pane, view);
        QVERIFY2(bright ? grey > 60 : grey < 25, qPrintable(QString::number(grey)));
    }

    void keepsTheAspect_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("sarNum");
        QTest::addColumn<int>("sarDen");
        QTest::addColumn<QSize>("shown");  // in the 260x262 pane
        // The width is the limit here: 260 wide at 4:3 is 195 high, which fits into 262.
        QTest::newRow("4:3") << 320 << 240 << 1 << 1 << QSize(260, 195);
        QTest::newRow("16:9") << 320 << 180 << 1 << 1 << QSize(260, 146);
        // Pixels 4:3 as wide as high stretch 320 to about 427, and 427 by 240 is 16:9, so the size
        // equals that of the row above.
        QTest::newRow("wide pixels") << 320 << 240 << 4 << 3 << QSize(260, 146);
        // 352 times 12/11 is 384, and 384 by 288 is again 4:3.
        QTest::newRow("narrow pixels") << 352 << 288 << 12 << 11 << QSize(260, 195);
        // The height is the limit here: 262 times 240/320 is 196.5, rounded to 197.
        QTest::newRow("upright") << 240 << 320 << 1 << 1 << QSize(197, 262);
        // A picture smaller than the pane is enlarged until it fits, not shown at its own size.
        QTest::newRow("small") << 64 << 48 << 1 << 1 << QSize(260, 195);
    }

    void keepsTheAspect() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, sarNum);
        QFETCH(int, sarDen);
        QFETCH(QSize, shown);
        fixturegen::ClipSpec spec = EventClip("avi", "mpeg4", "");
        // The frame at position 0 is measured by its lit pixels, so this clip must not start with
        // the black stretch.
        spec.eventAtSeconds = -1;
        spec.durationSeconds = 1.0;
        spec.video.width = width;
        spec.video.height = height;
        spec.video.sampleAspect = AVRational{sarNum, sarDen};
        // All four numbers go into the name, because Custom finds finished clips by name alone and
        // would otherwise return one of another shape.
        const QString path =
            Custom(QString("aspect_%1x%2_%3_%4.avi").arg(width).arg(height).arg(sarNum).arg(sarDen), spec);
        QVERIFY(!path.isEmpty());
        auto pane = Pane();
        PreviewPlayer player(pane.get());
        QVERIFY(player.Build(path));
        QVERIFY(ShowAndWait(player, *pane, 0, 1));
        const PreviewView& view = *View(*pane);
        QCOMPARE(view.PictureRect().size(), shown);

        // Measured on the screen: the picture is centred, black bars around it.
        const QImage shot = pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const auto [top, bottom] = LitSpan(shot, false, shot.width() / 2);
        QVERIFY(top >= 0);
        // The row is taken nine tenths of the way down the lit span. With top 33 and bottom 227
        // that is 33 + 194 * 9 / 10 = 207.
        const auto [left, right] = LitSpan(shot, true, top + (bottom - top) * 9 / 10);
        QVERIFY(left >= 0);
        // The ends are inclusive, hence the plus one: 33 to 227 is 195 pixels. Two pixels of slack
        // allow for edges that scaling has darkened.
        QVERIFY2(std::abs(right - left + 1 - shown.width()) <= 2, qPrintable(QString("%1..%2").arg(left).arg(right)));
        QVERIFY2(std::abs(bottom - top + 1 - shown.height()) <= 2, qPrintable(QString("%1..%2").arg(top).arg(bottom)));
        // Compares the left margin with the right one, and the next line the top with the bottom,
        // so the picture cannot have the right size in the wrong place.
        QVERIFY(std::abs(left - (260 - right - 1)) <= 2);
        QVERIFY(std::abs(top - (262 - bottom - 1)) <= 2);

        // It follows the pane.
        pane->resize(400, 200);
        // No events are run after the resize, so the view has to follow within the resize itself.
        QCOMPARE(View(*pane)->geometry(), pane->contentsRect());
        const QSize wide = View(*pane)->PictureRect().size();
        // In the 400 by 200 pane the height becomes the limit for every row. A picture of 260 by
        // 195 turns into 200 high and about 267 wide.
        QCOMPARE(wide.height(), 200);
        QVERIFY(std::abs(wide.width() - 200.0 * shown.width() / shown.height()) <= 2);
    }

    // A phone's standing picture is stored lying down: the preview shows it
    // as the phone did, its marked top-left corner at the top-left.
    void standsTurnedPicturesUp() {
        const QString path = Standard("mp4_rotate90");
        QVERIFY(!path.isEmpty());
        auto pane = Pane();
        PreviewPlayer player(pane.get());
        QVERIFY(player.Build(path));
        QVERIFY(ShowAndWait(player, *pane, 0, 1));
        const QRect picture = View(*pane)->PictureRect();
        // The shape alone does not prove the turn: a quarter turn the wrong way is upright too.
        // The colours at the corners below tell the two apart.
        QVERIFY2(picture.height() > picture.width(),
                 qPrintable(QString("%1x%2").arg(picture.width()).arg(picture.height())));
        const QImage shot = pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Sampled an eighth in from the corner, clear of softened edges. The picture's rectangle
        // is used on the shot of the pane as it is, since the view fills the pane from its origin.
        const QRgb topLeft = shot.pixel(picture.left() + picture.width() / 8, picture.top() + picture.height() / 8);
        const QRgb bottomRight =
            shot.pixel(picture.right() - picture.width() / 8, picture.bottom() - picture.height() / 8);
        QVERIFY2(qRed(topLeft) > 150 && qGreen(topLeft) < 100, qPrintable(QColor(topLeft).name()));
        QVERIFY2(qBlue(bottomRight) > 150 && qRed(bottomRight) < 100, qPrintable(QColor(bottomRight).name()));
    }

    void playsUpToTheStop_data() {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("stop");  // < 0: never asked for a frame, plays the whole file
        QTest::newRow("avi with sound") << Standard("avi_mpeg4_mp3") << 0.4 << 1.4;
        QTest::newRow("mp4 to the end") << Standard("mp4_h264_aac") << 1.0 << 2.0;
        QTest::newRow("mkv sound late") << Standard("avi_audio_late") << 0.0 << 1.2;
        QTest::newRow("vob 6 channels") << Standard("vob_mpeg2_ac3_6ch") << 0.5 << 1.5;
        QTest::newRow("whole file") << Standard("mpeg_ps") << 0.0 << -1.0;
    }

    // Completed once at the stop, the picture only moving forward, and the
    // GUI thread handling its events while it plays.
    void playsUpToTheStop() {
        QFETCH(QString, clip);
        QFETCH(double, from);
        QFETCH(double, stop);
        QVERIFY(!clip.isEmpty());
        auto pane = Pane();
        PreviewPlayer player(pane.get());
        QVERIFY(player.Build(clip));
        if (stop >= 0) {
            QVERIFY(ShowAndWait(player, *pane, from, stop));
        } else {
            // Without a ShowFrameAt before it, Run has to start at the beginning and play to the
            // end of the file, so the duration is the expected stop.
            stop = player.Duration();
        }
        QSignalSpy completed(&player, &PreviewPlayer::completed);

        // Looks from a timer of our own while it plays.
        int looks = 0, looksWithNewPictures = 0, lastShown = -1;
        double lastSeconds = -1;
        bool backwards = false;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, [&] {
            const PreviewView* v = View(*pane);
            // In the whole-file case there may be no view yet when the first ticks come. Looks
            // after the end are dropped, as the picture is then meant to stand still.
            if (!v || completed.count() > 0) return;
            ++looks;
            if (lastShown >= 0 && v->PicturesShown() > lastShown) {
                ++looksWithNewPictures;
                // Compares with the time seen at the previous look and keeps the result once true,
                // so a single step back anywhere in the run is caught.
                backwards |= v->PictureSeconds() < lastSeconds;
            }
            lastShown = v->PicturesShown();
            lastSeconds = v->PictureSeconds();
        });

        ticker.start();
        player.Run();
        QCOMPARE(player.GetState(), PreviewPlayer::kRunning);
        QTRY_VERIFY_WITH_TIMEOUT(completed.count() > 0, kWaitMs);
        ticker.stop();
        // Our timer ran between pictures: it played, not in one blocking
        // stretch, and never went back.
        QVERIFY2(looksWithNewPictures >= 2, qPrintable(QString("%1 of %2 looks").arg(looksWithNewPictures).arg(looks)));
        QVERIFY(!backwards);

        QVERIFY(std::abs(player.Position() - stop) < 0.1);
        const PreviewView& view = *View(*pane);
        // The stop itself is not shown: the position ends near it, but the last picture lies
        // before it. With a stop of 1.4 its time must be between 1.15 and 1.4.
        QVERIFY(view.PictureSeconds() < stop);
        QVERIFY(view.PictureSeconds() > stop - 0.25);
        QCOMPARE(player.GetState(), PreviewPlayer::kStopped);
        // Stopping after the end must not announce completion a second time; the wait gives a late
        // signal time to arrive before the count is checked.
        player.Stop();
        QTest::qWait(300);
        QCOMPARE(completed.count(), 1);
        QVERIFY(view.HasPicture());
    }

    void pausesResumesAndStops() {
        auto pane = Pane();
        PreviewPlayer player(pane.get());
        QVERIFY(player.Build(Standard("avi_mpeg4_mp3")));
        QSignalSpy completed(&player, &PreviewPlayer::completed);
        // Sets both the start, 0.2, and the stop, 1.6, that the Run calls below work with until
        // the next ShowFrameAt.
        QVERIFY(ShowAndWait(player, *pane, 0.2, 1.6));
        const PreviewView& view = *View(*pane);

        player.Run();
        QCOMPARE(player.GetState(), PreviewPlayer::kRunning);
        // Waits until playing is well under way, so that Pause interrupts a moving picture and not
        // the start.
        QTRY_VERIFY_WITH_TIMEOUT(player.Position() > 0.5, kWaitMs);
        player.Pause();
        QCOMPARE(player.GetState(), PreviewPlayer::kPaused);
        const double paused = player.Position();
        const int pictures = view.PicturesShown();
        QTest::qWait(300);
        // Compared exactly: while paused neither the clock nor the picture count may move at all.
        QCOMPARE(player.Position(), paused);
        QCOMPARE(view.PicturesShown(), pictures);

        player.Run();
        QCOMPARE(player.GetState(), PreviewPlayer::kRunning);
        QTRY_VERIFY_WITH_TIMEOUT(player.Position() > paused + 0.2, kWaitMs);
        player.Stop();
        QCOMPARE(player.GetState(), PreviewPlayer::kStopped);
        const double stopped = player.Position();
        // Still short of the stop position, so this is an interruption and not the end. Stop keeps
        // the position and leaves the last picture on screen instead of rewinding.
        QVERIFY(stopped < 1.6);
        QTest::qWait(200);
        QCOMPARE(player.Position(), stopped);
        QVERIFY(view.HasPicture());
        QVERIFY(view.isVisible());
        // Pause has an effect only while playing; on a stopped player the state must not turn into
        // paused.
        player.Pause();
        QCOMPARE(player.GetState(), PreviewPlayer::kStopped);
        // Neither Pause nor Stop counts as reaching the end, so nothing has been announced so far.
        QCOMPARE(completed.count(), 0);

        // From stopped it goes on where it stopped, to the stop position.
        player.Run();
        QTRY_VERIFY_WITH_TIMEOUT(completed.count() == 1, kWaitMs);
        QVERIFY(std::abs(player.Position() - 1.6) < 0.1);
        // Playing again after the end starts from the shown frame's position again.
        player.Run();
        QCOMPARE(player.GetState(), PreviewPlayer::kRunning);
        // The position must be back near 0.2 right after Run returns, not still at 1.6 until the
        // first picture arrives.
        QVERIFY(player.Position() < 0.5);
        QTRY_VERIFY_WITH_TIMEOUT(completed.count() == 2, kWaitMs);

        // A seek while playing stops playing.
        player.Run();
        QVERIFY(ShowAndWait(player, *pane, 1.5, 1.6));
        QCOMPARE(player.GetState(), PreviewPlayer::kStopped);
        QVERIFY(PictureGrey(*pane, view) > 40);
        QTest::qWait(200);
        // The run cut short by the seek is not announced, so the count stays at the two that
        // reached the stop.
        QCOMPARE(completed.count(), 2);
    }

    void tearsDownAndRebuilds() {
        auto pane = Pane();
        // Made on the heap inside the block but read after it, so that a signal sent while the
        // player is being destroyed is counted too.
        QSignalSpy* completed = nullptr;
        {
            PreviewPlayer player(pane.get());
            completed = new QSignalSpy(&player, &PreviewPlayer::completed);
            QVERIFY(player.Build(Standard("vob_mpeg2_ac3_6ch")));
            QVERIFY(ShowAndWait(player, *pane, 0.5, 2));
            player.TearDown();
            QVERIFY(!player.Ready());
            QCOMPARE(player.Duration(), 0.0);
            QCOMPARE(player.GetState(), PreviewPlayer::kStopped);
            // Tearing down removes the view from the pane; it is not just hidden.
            QVERIFY(!View(*pane));

            // Another file, of another shape.
            fixturegen::ClipSpec spec = EventClip("matroska", "libx264", "aac");
            spec.video.width = 320;
            spec.video.height = 180;
            QVERIFY(player.Build(Custom("wide.mkv", spec)));
            QVERIFY(player.Ready());
            QVERIFY(ShowAndWait(player, *pane, 1.5, 2));
            QCOMPARE(View(*pane)->PictureRect().size(), QSize(260, 146));
            // Building the second file must not leave a view of the first one behind.
            QCOMPARE(pane->findChildren<PreviewView*>().size(), 1);

            // Building again while playing, then tearing down while playing.
            player.Run();
            QTest::qWait(150);
            // Build is called on a playing player without a Stop before it; it has to end the old
            // run by itself and come out stopped.
            QVERIFY(player.Build(Standard("mp4_h264_aac")));
            QCOMPARE(player.GetState(), PreviewPlayer::kStopped);
            player.Run();
            QTest::qWait(150);
            player.TearDown();
            QVERIFY(!player.Ready());
            QCOMPARE(player.Position(), 0.0);

            // The destructor ends a running preview too.
            QVERIFY(player.Build(Standard("avi_mpeg4_mp3")));
            player.Run();
            QTest::qWait(150);
            // The player is left paused in the middle of the clip, so the destructor at the end of
            // the block meets a run that is not finished.
            player.Pause();
            QTest::qWait(50);
        }
        QTest::qWait(200);
        // Every run above was cut short by Build, TearDown or the destructor, and none of these
        // may pass for reaching the end.
        QCOMPARE(completed->count(), 0);
        delete completed;
        QVERIFY(!View(*pane));
    }

    void outlivesItsPane() {
        auto pane = Pane();
        PreviewPlayer player(pane.get());
        QVERIFY(player.Build(Standard("avi_mpeg4_mp3")));
        QVERIFY(ShowAndWait(player, *pane, 0.5, 2));
        player.Run();
        QTest::qWait(100);
        // The pane goes while the player is playing and takes the view inside it along. The wait
        // after it lets whatever is still under way arrive with no view to receive it.
        pane.reset();
        QTest::qWait(200);
        // With the pane gone, asking for a frame, playing and tearing down must still return
        // without touching it.
        player.ShowFrameAt(1, 2);
        player.Run();
        QTest::qWait(200);
        player.TearDown();
        QVERIFY(!player.Ready());
    }

    void survivesDamagedFiles_data() {
        QTest::addColumn<QString>("clip");
        for (const char* name :
             {"avi_mpeg4_mp3", "mp4_h264_aac", "mpeg_ps", "mkv_h264_ac3_23976", "flv_flv1_mp3", "asf_wmv2_wma"}) {
            QTest::newRow(name) << QString(name);
        }
    }

    // Noise over the middle of the file, and the file cut short.
    void survivesDamagedFiles() {
        QFETCH(QString, clip);
        QFile full(Standard(clip));
        QVERIFY(full.open(QIODevice::ReadOnly));
        QByteArray bytes = full.readAll();
        QRandomGenerator rng(11);
        // Only the middle third is hit, and there about one byte in eight: in a file of 900 bytes,
        // bytes 300 to 599. The start stays whole, so there is a chance that the file still opens.
        for (qsizetype i = bytes.size() / 3; i < bytes.size() * 2 / 3; ++i) {
            if (rng.bounded(8) == 0) bytes[i] = char(rng.bounded(256));
        }
        const QString suffix = QFileInfo(full.fileName()).suffix();
        // The short copy is cut from the bytes already damaged, so it has both troubles: noise
        // from a third onwards and an end at the half.
        const QStringList paths = {WriteBytes("noisy_" + clip + "." + suffix, bytes),
                                   WriteBytes("short_" + clip + "." + suffix, bytes.left(bytes.size() / 2))};
        for (const QString& path : paths) {
            QVERIFY(!path.isEmpty());
            auto pane = Pane();
            PreviewPlayer player(pane.get());
            // Refusing a damaged file is a proper answer. The rest applies to those the player
            // accepts.
            if (!player.Build(path)) continue;
            QSignalSpy completed(&player, &PreviewPlayer::completed);
            // Four requests in a row without waiting, so later ones arrive while earlier ones may
            // still be in work. No picture is demanded here, as the damage may have taken it.
            for (double at : {0.1, 1.0, 1.9, 0.5}) player.ShowFrameAt(at, player.Duration());
            QTest::qWait(100);
            // Sets the start to 0 and the stop to the reported length for the run that follows.
            player.ShowFrameAt(0, player.Duration());
            player.Run();
            // However much of the clip cannot be decoded, the run has to reach its end and say so
            // exactly once; hanging shows up here as a timeout.
            QTRY_VERIFY_WITH_TIMEOUT(completed.count() == 1, kWaitMs);
            QCOMPARE(player.GetState(), PreviewPlayer::kStopped);
        }
    }
};

QTEST_MAIN(PreviewPlayerTest)
#include "preview_player_test.moc"
