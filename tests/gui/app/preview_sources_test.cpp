// Every source that converts shows a preview frame in the window, QuickTime
// and phone clips turned by their display matrix and of variable rate
// included, the right way up; after a queue the preview, the panel, the
// slider and Start all speak of the same file; QuickTime 7's 96 kHz sound
// keeps its rate in the preview.
#include <QAbstractButton>
#include <QTemporaryDir>
#include <QtTest>

#include "fixturegen.h"
#include "main_window.h"
#include "output_settings.h"
#include "preview_decoder.h"
#include "preview_player.h"
#include "preview_view.h"
#include "qt/desktop_services.h"
#include "qt/file_dialogs.h"
#include "qt/message_box.h"
#include "range_slider.h"
#include "settings_store.h"
#include "status_dialog.h"
#include "status_texts.h"

namespace {

const char kSamples[] = "/work/shared/media/";

bool Reddish(const QColor& c) { return c.red() > 150 && c.green() < 110 && c.blue() < 110; }

}  // namespace

class PreviewSourcesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    QString Fixture(const QString& name, fixturegen::ClipSpec spec) {
        const QString path = dir_.filePath(name);
        std::string error;
        if (!fixturegen::MakeClip(spec, path.toStdString(), &error))
            qWarning("%s: %s", qPrintable(name), error.c_str());
        return path;
    }

    QString Named(const char* name) {
        std::string error;
        return QString::fromStdString(fixturegen::EnsureClip(name, dir_.path().toStdString(), &error));
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        SetSettingsFile(dir_.filePath("settings.ini").toStdString());
        SetMessageBoxHook([](const MessageBoxRequest&) { return MessageAnswer::Yes; });
        SetOpenFileHook([](const OpenFileRequest&) { return QString(); });
        SetOpenDocumentHook([](const QString&) { return true; });
        QVERIFY(QDir().mkpath(dir_.filePath("out")));
        store_output_folder(dir_.filePath("out").toStdString());
    }

    // Each source: the preview is built, a picture shows, standing when the
    // file says it stands, and (for the marked fixtures) the right way up.
    void everySourceShowsAFrame_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("standing");
        QTest::addColumn<bool>("marked");  // red square top-left as shown

        // As an iPhone records: H.264 in QuickTime, turned a quarter by the
        // track's matrix, frames on a 1/600 clock as they come.
        fixturegen::ClipSpec phone;
        phone.format = "mov";
        phone.video.codec = "libx264";
        phone.video.width = 640;
        phone.video.height = 480;
        phone.video.frameRate = {24, 1};
        phone.video.timeBase = {1, 600};
        phone.video.variableFrameRate = true;
        phone.video.rotation = 90;
        phone.video.marker = true;
        phone.video.encoderOptions["preset"] = "veryfast";
        phone.audio.push_back({"aac", 44100, 1, 0});
        phone.durationSeconds = 1.0;
        QTest::newRow("phone clip, turned and of variable rate") << Fixture("phone.mov", phone) << true << true;

        fixturegen::ClipSpec upside = phone;
        upside.video.rotation = 180;
        QTest::newRow("turned upside down") << Fixture("upside.mov", upside) << false << true;

        fixturegen::ClipSpec plainMov = phone;
        plainMov.video.rotation = 0;
        plainMov.video.codec = "mpeg4";
        plainMov.video.timeBase = {0, 1};
        plainMov.video.variableFrameRate = false;
        plainMov.video.encoderOptions.clear();
        QTest::newRow("QuickTime, plain") << Fixture("plain.mov", plainMov) << false << true;

        QTest::newRow("variable rate on a 1/600 clock") << Named("mov_vfr_600") << false << false;
        QTest::newRow("QuickTime 7 sound at 96 kHz with a picture") << Named("mov_s24be_96k_v1") << false << false;

        const struct {
            const char* tag;
            const char* file;
            bool standing;
        } samples[] = {
            {"sample: the iPhone clip", "mov-h264-aac-640x480-iphone-rotate90-vfr.mov", true},
            {"sample: QuickTime, variable rate", "mov-h264-aac-640x480-vfr-quicktime.mov", false},
            {"sample: portrait phone MP4", "mp4-h264-aac-1080x1440-portrait-vfr-flir.mp4", true},
        };
        for (const auto& s : samples) {
            const QString path = QString::fromLatin1(kSamples) + s.file;
            if (QFile::exists(path)) QTest::newRow(s.tag) << path << s.standing << false;
        }
    }

    void everySourceShowsAFrame() {
        QFETCH(QString, source);
        QFETCH(bool, standing);
        QFETCH(bool, marked);
        QVERIFY2(QFile::exists(source), qPrintable(source));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenPath(source);
        QCOMPARE(w.Source().sourcePath, source);
        QVERIFY(w.PreviewReady());
        QVERIFY(w.Control(MainWindow::kPreviewPane)->isVisible());
        QVERIFY(!w.Control(MainWindow::kFadingPicture)->isVisible());
        auto* view = w.Control(MainWindow::kPreviewPane)->findChild<PreviewView*>();
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->HasPicture(), 10000);
        QCOMPARE(view->Aspect() < 1.0, standing);
        if (marked) {
            const QImage shot = view->grab().toImage();
            const QRect picture = view->PictureRect();
            const QPoint topLeft = picture.topLeft() + QPoint(picture.width() / 10, picture.height() / 10);
            const QPoint topRight =
                QPoint(picture.right(), picture.top()) + QPoint(-picture.width() / 10, picture.height() / 10);
            QVERIFY2(Reddish(shot.pixelColor(topLeft * shot.devicePixelRatio())),
                     qPrintable(shot.pixelColor(topLeft).name()));
            QVERIFY(!Reddish(shot.pixelColor(topRight * shot.devicePixelRatio())));
        }
    }

    // After a queue, the preview shows the file the panel, the slider and
    // Start speak of: the last one converted.
    void afterAQueueAllSpeakOfOneFile() {
        fixturegen::ClipSpec spec;
        spec.format = "avi";
        spec.video.codec = "mpeg4";
        spec.video.width = 320;
        spec.video.height = 240;
        spec.audio.push_back({"libmp3lame", 44100, 2, 0});
        spec.durationSeconds = 1.0;
        const QString first = Fixture("first.avi", spec);
        spec.durationSeconds = 3.0;
        spec.video.width = 240;
        spec.video.height = 320;
        const QString second = Fixture("second.avi", spec);
        MainWindow w;
        w.show();
        w.OpenPaths({first, second});
        QCOMPARE(w.Preview()->Path(), first);
        w.StartConverting();
        QCOMPARE(w.Queue(), QStringList({first, second}));  // kept with its endings
        QCOMPARE(w.QueueList()->At(1).id, w.QueueList()->OnShow());
        const SourceState& s = w.Source();
        QCOMPARE(s.sourcePath, second);
        QCOMPARE(w.Preview()->Path(), second);
        QVERIFY(w.PreviewReady());
        QCOMPARE(w.RangeSlider()->Max(), s.duration);
        QVERIFY(std::abs(s.duration - 3.0) < 0.2);
        QCOMPARE(w.Status()->LabelText(StatusDialog::kSourceLine1), SplitPath(second).first);
        QCOMPARE(w.Status()->LabelText(StatusDialog::kPictureSize), QString("240x320"));
        QVERIFY(w.Control(MainWindow::kStart)->isVisible());
        auto* view = w.Control(MainWindow::kPreviewPane)->findChild<PreviewView*>();
        QTRY_VERIFY_WITH_TIMEOUT(view && view->HasPicture(), 10000);
        QVERIFY(view->Aspect() < 1.0);  // the second file's standing picture
    }

    // QuickTime 7 writes 96 kHz in a field that wraps to 30464 Hz; the
    // preview plays it at the rate the track's clock counts, as the
    // conversion does, so it keeps its pitch.
    void quickTime7SoundKeepsItsRate() {
        const QString source = Named("mov_s24be_96k_v1");
        QVERIFY(QFile::exists(source));
        preview::MediaDecoder decoder;
        QVERIFY(decoder.Open(source.toStdString()));
        QVERIFY(decoder.HasAudio());
        decoder.EnableAudio(true);
        int rate = 0;
        for (int i = 0; i < 1000 && rate == 0; ++i) {
            const auto r = decoder.Pump([&](preview::MediaKind kind, AVFrame* frame, double) {
                if (kind == preview::MediaKind::kAudio) rate = frame->sample_rate;
                return rate == 0;
            });
            if (r == preview::MediaDecoder::PumpResult::kEnd) break;
        }
        QCOMPARE(rate, 96000);
    }
};

QTEST_MAIN(PreviewSourcesTest)
#include "preview_sources_test.moc"
