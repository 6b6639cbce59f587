// The run path through the window: open a source, narrow the segment,
// choose settings, convert, watch the status panel, stop, the questions and
// messages, the RealMedia pre-conversion, the finish actions; and the
// figures and texts the status panel is made of.
#include <QAbstractButton>
#include <QDir>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <set>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "engine.h"
#include "fixturegen.h"
#include "main_window.h"
#include "media_probe.h"
#include "size_plan.h"
#include "media_check.h"
#include "message_text.h"
#include "output_settings.h"
#include "preview_player.h"
#include "progress_figures.h"
#include "qt/desktop_services.h"
#include "qt/file_dialogs.h"
#include "qt/message_box.h"
#include "qt/shutdown.h"
#include "range_slider.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "status_dialog.h"
#include "status_texts.h"

namespace {

QString MakeClip(const QString& dir, const QString& name, const char* format, const char* video, const char* audio,
                 int width, int height, double seconds) {
    fixturegen::ClipSpec spec;
    spec.format = format;
    spec.video.codec = video;
    spec.video.width = width;
    spec.video.height = height;
    if (QByteArray(format) == "rm") spec.video.frameRate = {15, 1};
    spec.audio.push_back({audio, 44100, 2, 0});
    spec.durationSeconds = seconds;
    const QString path = dir + "/" + name;
    std::string error;
    if (!fixturegen::MakeClip(spec, path.toStdString(), &error))
        qWarning("fixture %s: %s", qPrintable(name), error.c_str());
    return path;
}

QAbstractButton* Button(MainWindow& w, int id) { return qobject_cast<QAbstractButton*>(w.Control(id)); }

void MoveMouse(QWidget* widget, QPoint to) {
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(widget->mapToGlobal(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// Drags a thumb of the painted slider by dx pixels, as a user would; between
// the move and the release, `during` runs.
void DragThumb(CRangeSlider* slider, bool leftThumb, int dx, const std::function<void()>& during = {}) {
    const QPoint from = (leftThumb ? slider->LeftThumbRect() : slider->RightThumbRect()).center();
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, from);
    MoveMouse(slider, from + QPoint(dx, 0));
    if (during) during();
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, from + QPoint(dx, 0));
}

// Counts the calls of the window's event pump by the engine: installed in
// front of the window's own pump once a run has begun.
struct PumpCounter {
    static inline EnginePumpHook pump = nullptr;
    static inline void* context = nullptr;
    static inline int64_t calls = 0;

    static void Count(void*) {
        ++calls;
        if (pump) pump(context);
    }
    // False while the engine has no pump to count.
    static bool Wrap() {
        EnginePumpHook hook = nullptr;
        void* hookContext = nullptr;
        EngineGetPumpHook(&hook, &hookContext);
        if (hook == &Count) return true;
        if (!hook) return false;
        pump = hook;
        context = hookContext;
        EngineSetPumpHook(&Count, nullptr);
        return true;
    }
};

// The window shown and painted, so that the slider knows its geometry.
void ShowPainted(MainWindow& w) {
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.RangeSlider()->repaint();
    QVERIFY(w.RangeSlider()->TrackLength() > 0);
}

}  // namespace

class RunPathTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString out_;
    QString shortAvi_, longAvi_, realMedia_;
    std::vector<MessageBoxRequest> messages_;
    MessageAnswer answer_ = MessageAnswer::Yes;
    QString openAnswer_;
    QStringList openFilters_;
    std::vector<ProgramRequest> programs_;
    int shutdowns_ = 0;
    std::function<void(const MessageBoxRequest&)> onMessage_;

    int CountMessages(const QString& caption) const {
        int n = 0;
        for (const auto& m : messages_) n += m.caption == caption;
        return n;
    }

    // The bytes a run has written so far into its hidden file in the output
    // folder: a fast machine with every core may finish a run before its
    // first progress report, so a stop cannot wait for the report alone.
    qint64 Writing() const {
        qint64 most = 0;
        for (const QFileInfo& f : QDir(out_).entryInfoList({".corvane-*"}, QDir::Files | QDir::Hidden))
            most = std::max(most, f.size());
        return most;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        out_ = dir_.filePath("out");
        QVERIFY(QDir().mkpath(out_));
        SetSettingsFile(dir_.filePath("settings.ini").toStdString());
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            messages_.push_back(r);
            if (onMessage_) onMessage_(r);
            return answer_;
        });
        SetOpenFileHook([this](const OpenFileRequest& r) {
            openFilters_ = r.nameFilters;
            return openAnswer_;
        });
        SetOpenDocumentHook([](const QString&) { return true; });
        SetStartProgramHook([this](const ProgramRequest& r) {
            programs_.push_back(r);
            ProgramResult result;
            result.started = true;
            result.exitCode = 0;
            return result;
        });
        SetShutdownHook([this](const ShutdownRequest& r) {
            if (r.method == "PowerOff") ++shutdowns_;
            return true;
        });
        shortAvi_ = MakeClip(dir_.path(), "short clip.avi", "avi", "mpeg4", "libmp3lame", 320, 240, 2.0);
        longAvi_ = MakeClip(dir_.path(), "long.avi", "avi", "mpeg4", "libmp3lame", 640, 480, 30.0);
        realMedia_ = MakeClip(dir_.path(), "real.rm", "rm", "rv20", "ac3", 320, 240, 4.0);
        for (const QString& f : {shortAvi_, longAvi_, realMedia_}) QVERIFY(QFile::exists(f));
    }

    void init() {
        messages_.clear();
        programs_.clear();
        shutdowns_ = 0;
        answer_ = MessageAnswer::Yes;
        onMessage_ = nullptr;
        outputSettings() = OutputSettings();
        store_output_folder(out_.toStdString());
        for (const QString& f : QDir(out_).entryList(QDir::Files)) QFile::remove(out_ + "/" + f);
    }

    void openShowsTheSource() {
        MainWindow w;
        w.show();
        openAnswer_ = shortAvi_;
        Button(w, MainWindow::kOpen)->click();
        QVERIFY(!openFilters_.isEmpty());
        QVERIFY(openFilters_.first().startsWith("All Supported Video Media Format"));

        QVERIFY(w.StatusVisible());
        QVERIFY(!w.Control(MainWindow::kShowStatus)->isVisible());
        const SourceState& s = w.Source();
        QCOMPARE(s.sourcePath, shortAvi_);
        QCOMPARE(s.baseName, QString("short clip"));
        QCOMPARE(s.destinationPath, out_ + "/short clip.wmv");
        QCOMPARE(s.needsPreConversion, 0);
        QVERIFY(std::abs(s.duration - 2.0) < 0.2);

        StatusDialog* status = w.Status();
        const auto source = SplitPath(shortAvi_);
        QCOMPARE(status->LabelText(StatusDialog::kSourceLine1), source.first);
        QCOMPARE(status->LabelText(StatusDialog::kSourceLine2), source.second);
        QCOMPARE(status->LabelText(StatusDialog::kSegmentStart), QString("00:00:00"));
        QCOMPARE(status->LabelText(StatusDialog::kSegmentEnd), QString("00:00:02"));
        QCOMPARE(status->LabelText(StatusDialog::kFrameRate), QString("25.00 fps"));
        QCOMPARE(status->LabelText(StatusDialog::kPictureSize), QString("320x240"));
        // Docked at the window's right edge, centred on its height.
        QCOMPARE(status->pos(), w.pos() + QPoint(332, (575 - 481) / 2));

        QCOMPARE(w.RangeSlider()->Min(), 0.0);
        QCOMPARE(w.RangeSlider()->Max(), s.duration);
        QCOMPARE(w.RangeSlider()->GetRange(), std::make_pair(0.0, s.duration));

        // Dragging a thumb updates the record and the panel at once, before
        // the release.
        ShowPainted(w);
        CRangeSlider* slider = w.RangeSlider();
        const int quarter = slider->TrackLength() / 4;
        QString endWhileDragging;
        DragThumb(slider, false, -2 * quarter, [&] {
            QCOMPARE(w.Source().segmentEnd, slider->GetRange().second);
            endWhileDragging = status->LabelText(StatusDialog::kSegmentEnd);
        });
        QVERIFY(w.Source().segmentEnd < s.duration * 0.7);
        QCOMPARE(endWhileDragging, QString("00:00:01"));
        DragThumb(slider, true, quarter / 2);
        QVERIFY(w.Source().segmentStart > 0);
        QCOMPARE(std::make_pair(w.Source().segmentStart, w.Source().segmentEnd), slider->GetRange());

        // The panel follows the window and hides with its button.
        w.move(w.pos() + QPoint(10, 20));
        QCOMPARE(status->pos(), w.pos() + QPoint(332, (575 - 481) / 2));
        status->findChild<QAbstractButton*>("control1064")->click();
        QVERIFY(!w.StatusVisible());
        QVERIFY(!status->isVisible());
        QTest::keyClick(status, Qt::Key_Escape);  // swallowed, nothing breaks
        Button(w, MainWindow::kShowStatus)->click();
        QVERIFY(status->isVisible());
    }

    // A broadcast recording whose clock starts ten hours in, and a song
    // whose length the container can only guess: the person sees each from
    // 0 to its real end, and the part chosen is the part converted.
    void sourcesShowTheirTrueLengthFromZero() {
        std::string error;
        const QString late =
            QString::fromStdString(fixturegen::EnsureClip("ts_start_10h", dir_.path().toStdString(), &error));
        QVERIFY2(!late.isEmpty(), error.c_str());
        const QString song =
            QString::fromStdString(fixturegen::EnsureClip("mp3_vbr_noheader", dir_.path().toStdString(), &error));
        QVERIFY2(!song.isEmpty(), error.c_str());

        MainWindow w;
        w.OpenPath(song);
        QVERIFY2(std::abs(w.Source().duration - 20.0) < 0.2, qPrintable(QString::number(w.Source().duration)));
        QCOMPARE(w.Status()->LabelText(StatusDialog::kSegmentEnd), QString("00:00:20"));

        w.OpenPath(late);
        const SourceState& s = w.Source();
        QCOMPARE(s.segmentStart, 0.0);
        QVERIFY2(std::abs(s.duration - 2.0) < 0.1, qPrintable(QString::number(s.duration)));
        QCOMPARE(w.RangeSlider()->Min(), 0.0);
        QCOMPARE(w.RangeSlider()->GetRange(), std::make_pair(0.0, s.duration));
        QCOMPARE(w.Status()->LabelText(StatusDialog::kSegmentStart), QString("00:00:00"));
        QCOMPARE(w.Status()->LabelText(StatusDialog::kSegmentEnd), QString("00:00:02"));

        // The second half, from the person's 1.0 s on.
        ShowPainted(w);
        DragThumb(w.RangeSlider(), true, w.RangeSlider()->TrackLength() / 2);
        const double start = w.Source().segmentStart;
        QVERIFY2(start > 0.8 && start < 1.2, qPrintable(QString::number(start)));
        Button(w, MainWindow::kStart)->click();
        QCOMPARE(messages_.size(), size_t(1));
        QCOMPARE(messages_[0].text, CenterMessageText("Converting Finished"));
        const auto report = mediacheck::Inspect(w.Source().destinationPath.toStdString());
        QVERIFY(report.opened);
        const auto* v = report.First(AVMEDIA_TYPE_VIDEO);
        QVERIFY(v);
        const double expected = s.duration - start;
        QVERIFY2(std::abs(v->end - v->start - expected) < 0.2, qPrintable(QString::number(v->end - v->start)));
    }

    void unreadableSourceKeepsThePrevious() {
        MainWindow w;
        openAnswer_ = shortAvi_;
        w.Open();
        const QString junk = dir_.filePath("junk.avi");
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000, 'x'));
        f.close();
        w.OpenPath(junk);
        QCOMPARE(messages_.size(), size_t(1));
        QCOMPARE(messages_[0].caption, QString("information"));
        // The program's words, then why in the person's.
        QCOMPARE(messages_[0].text, QString("the file %1 could not be opened , sorry !\n\nIt is not a video or sound "
                                            "file the converter knows.")
                                        .arg(junk));
        QCOMPARE(w.Source().sourcePath, shortAvi_);
        QCOMPARE(w.Queue(), QStringList({shortAvi_}));
    }

    void droppingAFileOpensIt() {
        MainWindow w;
        w.show();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(shortAvi_)});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &drop);
        QCOMPARE(w.Source().sourcePath, shortAvi_);
    }

    // Settings chosen in the dialog, a narrowed segment, progress while it
    // runs, the finish message, and an output with the chosen shape.
    void convertsTheChosenSegment() {
        MainWindow w;
        w.OpenPath(longAvi_);
        ShowPainted(w);
        const int fifth = w.RangeSlider()->TrackLength() / 5;
        DragThumb(w.RangeSlider(), true, fifth);
        DragThumb(w.RangeSlider(), false, -fifth);
        const double segment = w.Source().segmentEnd - w.Source().segmentStart;
        QVERIFY2(segment > 12 && segment < 24, qPrintable(QString::number(segment)));
        // Reports come every half second: one thread and an 18 s segment
        // keep the run going for several of them on any machine.
        QVERIFY(WriteSetting(kThreadsKey, "1"));
        struct Restore {
            ~Restore() { WriteSetting(kThreadsKey, ""); }
        } restore;

        // The H.264 profile (second in the list) through the dialog.
        auto* waiter = new QTimer(&w);
        connect(waiter, &QTimer::timeout, [waiter] {
            auto* d = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            waiter->stop();
            auto* profiles = d->findChild<QComboBox*>("1026");
            profiles->setCurrentIndex(2);
            d->findChild<QPushButton*>("1037")->click();
        });
        waiter->start(10);
        w.OutputSettings();
        QCOMPARE(QString::fromStdString(outputSettings().format), QString("mp4"));
        QCOMPARE(w.Source().destinationPath, out_ + "/long.mp4");

        // Watch the panel and the event loop while it runs; from the first
        // look inside the engine's run on, every call of the window's pump
        // is counted.
        std::set<QString> percents;
        bool tipShown = false;
        int looksWhileBusy = 0;
        double encodedAtFirstLook = -1;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (!w.Busy()) return;
            ++looksWhileBusy;
            if (PumpCounter::Wrap() && encodedAtFirstLook < 0) encodedAtFirstLook = w.Source().encoded;
            percents.insert(w.Status()->LabelText(StatusDialog::kPercent));
            // With the panel closed, the window's own tip says how far it is.
            if (w.toolTip().startsWith("Converting long.avi: ")) tipShown = true;
        });
        PumpCounter::calls = 0;
        watch.start(10);
        Button(w, MainWindow::kStart)->click();  // returns when the run has ended
        watch.stop();

        QVERIFY(!w.Busy());
        QVERIFY(Button(w, MainWindow::kStart)->isVisible());
        QVERIFY(!Button(w, MainWindow::kStop)->isVisible());
        QCOMPARE(messages_.size(), size_t(1));
        QCOMPARE(messages_[0].caption, QString("     Information"));
        QCOMPARE(messages_[0].text, CenterMessageText("Converting Finished"));
        QVERIFY2(percents.size() >= 2, qPrintable(QString::number(percents.size())));
        QCOMPARE(w.Status()->LabelText(StatusDialog::kPercent), QString("100.00%"));
        QVERIFY(tipShown);
        QCOMPARE(w.toolTip(), QString());
        // The window kept answering: its events were handled inside the
        // run, and the engine pumped them at every packet, so at least once
        // per source picture (25 a second) read after the first look.
        QVERIFY2(looksWhileBusy >= 2, qPrintable(QString::number(looksWhileBusy)));
        QVERIFY(encodedAtFirstLook >= 0);
        const double pictures = (w.Source().encoded - encodedAtFirstLook) * 25;
        QVERIFY2(pictures > 100, qPrintable(QString::number(pictures)));
        QVERIFY2(PumpCounter::calls >= pictures,
                 qPrintable(QString("%1 pumps for %2 pictures").arg(PumpCounter::calls).arg(pictures)));

        const auto report = mediacheck::Inspect((out_ + "/long.mp4").toStdString());
        QVERIFY(report.opened);
        QCOMPARE(report.DecodeErrors(), 0);
        const auto* v = report.First(AVMEDIA_TYPE_VIDEO);
        QVERIFY(v);
        QCOMPARE(QString::fromStdString(v->codec), QString("h264"));
        QCOMPARE(v->width, 320);
        QCOMPARE(v->height, 240);
        QVERIFY2(std::abs(v->end - v->start - segment) < 0.3, qPrintable(QString::number(v->end - v->start)));
        QVERIFY(report.First(AVMEDIA_TYPE_AUDIO));
    }

    void stopDuringTheRun() {
        const QString source = MakeClip(dir_.path(), "stop.avi", "avi", "mpeg4", "libmp3lame", 640, 480, 40.0);
        MainWindow w;
        w.show();
        w.OpenPath(source);
        answer_ = MessageAnswer::Yes;
        // Stop once a second of it has been written, as the report or the
        // file's size tells: a fast machine with every core may be done
        // before the first report.
        const QString out = out_ + "/stop.wmv";
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (w.Busy() && (w.Source().encoded > 1.0 || QFileInfo(out).size() > 100000)) {
                watch.stop();
                Button(w, MainWindow::kStop)->click();
            }
        });
        watch.start(5);
        w.StartConverting();
        QVERIFY(w.CancelRequested());
        QVERIFY(!w.Busy());
        // The stop question, then what the stop kept, offered for deletion
        // (kept by Enter).
        QCOMPARE(messages_.size(), size_t(2));
        QCOMPARE(messages_[0].text, QString("do you really to want to cancel conversion?"));
        QCOMPARE(messages_[1].caption, QString("     Information"));
        QVERIFY2(messages_[1].text.startsWith("The conversion was stopped.\nstop.wmv keeps the first "),
                 qPrintable(messages_[1].text));
        QVERIFY2(messages_[1].text.endsWith(" of 40.0 s."), qPrintable(messages_[1].text));
        QCOMPARE(messages_[1].choices, QStringList({"&Keep it", "&Delete it"}));
        QCOMPARE(messages_[1].defaultChoice, 0);
        QVERIFY(QFile::exists(out));
        const auto report = mediacheck::Inspect(out.toStdString());
        QVERIFY(report.opened);
        QCOMPARE(report.DecodeErrors(), 0);
        const auto* v = report.First(AVMEDIA_TYPE_VIDEO);
        QVERIFY(v && v->frames > 0);
        QVERIFY2(v->end - v->start < 39, qPrintable(QString::number(v->end - v->start)));
    }

    // A stop asked for when no run could take it (the engine's request
    // lives for the process) is not the person's word for the next Start.
    void aStopLeftFromBeforeDoesNotStopTheNextStart() {
        MainWindow w;
        w.OpenPath(shortAvi_);
        EngineRequestAbort();
        w.StartConverting();
        QVERIFY(!EngineAbortRequested());
        QCOMPARE(messages_.size(), size_t(1));
        QCOMPARE(messages_[0].text, CenterMessageText("Converting Finished"));
        const auto report = mediacheck::Inspect((out_ + "/short clip.wmv").toStdString());
        const auto* v = report.First(AVMEDIA_TYPE_VIDEO);
        QVERIFY(v);
        QVERIFY2(v->end - v->start > 1.9, qPrintable(QString::number(v->end - v->start)));
    }

    // Every run is planned afresh: after a padded Zune run on a 16:9 source,
    // a fitted phone run gets the source's shape alone (640x360), not the
    // Zune run's bands as well (640x420).
    void eachRunIsPlannedAfresh() {
        const QString wide = MakeClip(dir_.path(), "wide.avi", "avi", "mpeg4", "libmp3lame", 640, 360, 1.0);
        MainWindow w;
        w.show();
        w.OpenPath(wide);
        struct Run {
            int profile;  // position in the dialog's list
            QSize size;
        } runs[] = {{2, {320, 240}}, {5, {640, 360}}};
        for (const Run& run : runs) {
            auto* waiter = new QTimer(&w);
            connect(waiter, &QTimer::timeout, [waiter, &run] {
                auto* d = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
                if (!d) return;
                waiter->stop();
                d->findChild<QComboBox*>("1026")->setCurrentIndex(run.profile);
                d->findChild<QPushButton*>("1037")->click();
            });
            waiter->start(10);
            w.OutputSettings();
            QFile::remove(out_ + "/wide.mp4");
            messages_.clear();
            w.StartConverting();
            QCOMPARE(messages_.size(), size_t(1));
            QCOMPARE(messages_[0].text, CenterMessageText("Converting Finished"));
            const auto report = mediacheck::Inspect((out_ + "/wide.mp4").toStdString());
            const auto* v = report.First(AVMEDIA_TYPE_VIDEO);
            QVERIFY(v);
            QCOMPARE(QSize(v->width, v->height), run.size);
        }
    }

    // A file that another program puts under the output's name while the
    // run writes is never replaced without the person's word: the output
    // takes the next free name and the panel shows it.
    void aFileThatAppearsDuringTheRunStays() {
        MainWindow w;
        w.show();
        w.OpenPath(longAvi_);
        const QString destination = w.Source().destinationPath;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (!w.Busy() || QFile::exists(destination)) return;
            QFile f(destination);
            if (f.open(QIODevice::WriteOnly)) f.write("somebody else's");
        });
        watch.start(5);
        w.StartConverting();
        watch.stop();
        QFile f(destination);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("somebody else's"));
        const QString next = out_ + "/long (2).wmv";
        QCOMPARE(w.Source().destinationPath, next);
        const auto report = mediacheck::Inspect(next.toStdString());
        QVERIFY(report.First(AVMEDIA_TYPE_VIDEO));
        QCOMPARE(report.DecodeErrors(), 0);
    }

    // The person agreed to replace the file there, then stopped: the earlier
    // file stays and the shorter one is saved beside it.
    void aStoppedReplacementKeepsTheEarlierFile() {
        MainWindow w;
        w.show();
        w.OpenPath(longAvi_);
        const QString destination = w.Source().destinationPath;
        {
            QFile old(destination);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the good file of an earlier run");
        }
        answer_ = MessageAnswer::Yes;  // replace it; and yes, stop
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (w.Busy() && (w.Source().encoded > 1.0 || Writing() > 100000)) {
                watch.stop();
                Button(w, MainWindow::kStop)->click();
            }
        });
        watch.start(5);
        w.StartConverting();
        QVERIFY(w.CancelRequested());
        QFile old(destination);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("the good file of an earlier run"));
        const QString beside = out_ + "/long (2).wmv";
        QCOMPARE(w.Source().destinationPath, beside);
        const auto report = mediacheck::Inspect(beside.toStdString());
        const auto* v = report.First(AVMEDIA_TYPE_VIDEO);
        QVERIFY(v);
        QCOMPARE(report.DecodeErrors(), 0);
        QVERIFY2(v->end - v->start < 29, qPrintable(QString::number(v->end - v->start)));
    }

    // Three files dropped at once, the second damaged: the panel says which
    // file of how many, the part chosen on the first applies to it alone,
    // each is converted and checked in turn, and one summary says what
    // became of each.
    void aQueueConvertsEachAndSaysWhatFailed() {
        const QString second = MakeClip(dir_.path(), "second.avi", "avi", "mpeg4", "libmp3lame", 320, 240, 2.0);
        const QString damaged = dir_.filePath("damaged.avi");
        {
            QFile f(damaged);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("RIFF") + QByteArray(4000, '\x7f'));
        }
        MainWindow w;
        w.show();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(longAvi_), QUrl::fromLocalFile(damaged), QUrl::fromLocalFile(second)});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &drop);
        QCOMPARE(w.Queue().size(), 3);
        QCOMPARE(w.Source().sourcePath, longAvi_);
        QVERIFY(messages_.empty());
        QCOMPARE(w.Status()->LabelText(StatusDialog::kQueue), QString("File 1 of 3"));

        // The first 5 s of the first file.
        ShowPainted(w);
        w.RangeSlider()->setFocus(Qt::TabFocusReason);
        w.RangeSlider()->SetMoving(CRangeSlider::MovingPart::End);
        for (int i = 0; i < 25; ++i) QTest::keyClick(w.RangeSlider(), Qt::Key_Left);
        QVERIFY2(std::abs(w.Source().segmentEnd - 5.0) < 0.05, qPrintable(QString::number(w.Source().segmentEnd)));

        QStringList seen;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            const QString at = w.Status()->LabelText(StatusDialog::kQueue).section('\n', 0, 0);
            if (w.Busy() && !seen.contains(at)) seen << at;
        });
        watch.start(1);
        w.StartConverting();
        watch.stop();
        QCOMPARE(seen, QStringList({"File 1 of 3", "File 3 of 3"}));

        QCOMPARE(messages_.size(), size_t(1));
        const MessageBoxRequest& summary = messages_[0];
        QCOMPARE(summary.caption, QString("     Warning"));
        const QStringList lines = summary.text.split('\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QString("2 of 3 files converted."));
        QVERIFY2(lines[1].startsWith(QString("long.avi: %1/long.wmv, ").arg(out_)), qPrintable(lines[1]));
        QCOMPARE(lines[2], QString("damaged.avi: could not be opened: it is not a video or sound file the converter "
                                   "knows"));
        QVERIFY2(lines[3].startsWith(QString("second.avi: %1/second.wmv, ").arg(out_)), qPrintable(lines[3]));
        // The queue stays, each file with its ending, until cleared.
        QCOMPARE(w.Queue().size(), 3);
        QCOMPARE(w.Status()->LabelText(StatusDialog::kQueue), QString("File 3 of 3"));

        const double lengths[] = {5.0, 2.0};
        const QString outputs[] = {out_ + "/long.wmv", out_ + "/second.wmv"};
        for (int i = 0; i < 2; ++i) {
            const auto report = mediacheck::Inspect(outputs[i].toStdString());
            QVERIFY(report.opened);
            const auto* v = report.First(AVMEDIA_TYPE_VIDEO);
            QVERIFY(v);
            QVERIFY2(std::abs(v->end - v->start - lengths[i]) < 0.3, qPrintable(QString::number(v->end - v->start)));
        }
        QCOMPARE(QDir(out_).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // The size the output will have, before Start: shown for the part and
    // the settings, following the slider; with a maximum, the size kept.
    void theExpectedSizeIsShownAndFollowsThePart() {
        // A file of its own: the trial's answers are kept per file, and other
        // cases have opened the long clip already.
        const QString source = dir_.path() + "/sized.avi";
        QVERIFY(QFile::copy(longAvi_, source));
        const QString waiting = QString::fromUtf8("estimating\u2026");
        {
            // Closed while its trial runs: the window waits for it and goes.
            const QString other = dir_.path() + "/closed-early.avi";
            QVERIFY(QFile::copy(longAvi_, other));
            MainWindow early;
            early.show();
            openAnswer_ = other;
            Button(early, MainWindow::kOpen)->click();
            QCOMPARE(early.Status()->LabelText(StatusDialog::kExpectedSize), waiting);
        }
        {
            // Its trial was called off, not kept as unanswerable: the next
            // window that opens the file is told its size.
            MainWindow again;
            again.show();
            Button(again, MainWindow::kOpen)->click();
            QTRY_VERIFY_WITH_TIMEOUT(again.Status()->LabelText(StatusDialog::kExpectedSize).startsWith("about "), 60000);
        }
        MainWindow w;
        w.show();
        openAnswer_ = source;
        Button(w, MainWindow::kOpen)->click();
        // The pictures are tried beside the events; the label says so until then.
        QCOMPARE(w.Status()->LabelText(StatusDialog::kExpectedSize), waiting);
        QTRY_VERIFY_WITH_TIMEOUT(w.Status()->LabelText(StatusDialog::kExpectedSize) != waiting, 60000);
        const QString whole = w.Status()->LabelText(StatusDialog::kExpectedSize);
        QVERIFY2(whole.startsWith("about ") && whole.endsWith(" MB"), qPrintable(whole));
        auto told = [&w] {
            RunRequest request;
            request.source = w.Source().sourcePath.toStdString();
            request.startSeconds = w.Source().segmentStart;
            request.endSeconds = w.Source().segmentEnd;
            request.settings = outputSettings();
            request.threads = MainWindow::ConversionThreads();
            MediaInfo info;
            if (!ProbeMedia(request.source, &info)) return QString();
            return QString::fromStdString(EstimateText(PlanRequest(request, info).size));
        };
        QCOMPARE(whole, told());

        ShowPainted(w);
        w.RangeSlider()->setFocus(Qt::TabFocusReason);
        w.RangeSlider()->SetMoving(CRangeSlider::MovingPart::End);
        for (int i = 0; i < 20; ++i) QTest::keyClick(w.RangeSlider(), Qt::Key_Left);
        // Tried already: the slider's part is told at once.
        const QString part = w.Status()->LabelText(StatusDialog::kExpectedSize);
        QVERIFY2(part != whole, qPrintable(part));
        QCOMPARE(part, told());

        // A maximum: the size kept, with the maximum beside it; one too small is said so.
        outputSettings().max_size = 2;
        Button(w, MainWindow::kOpen)->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.Status()->LabelText(StatusDialog::kExpectedSize) != waiting, 60000);
        const QString kept = w.Status()->LabelText(StatusDialog::kExpectedSize);
        QVERIFY2(kept.endsWith("(max 2.0 MB)"), qPrintable(kept));
        outputSettings().max_size = 0.05;
        Button(w, MainWindow::kOpen)->click();
        QCOMPARE(w.Status()->LabelText(StatusDialog::kExpectedSize), QString("does not fit in 50 kB"));
    }

    // Each file of a queue is planned for the maximum on its own.
    void aQueueKeepsTheMaximumForEachFile() {
        const QString second = MakeClip(dir_.path(), "second.avi", "avi", "mpeg4", "libmp3lame", 320, 240, 2.0);
        outputSettings().max_size = 2;
        MainWindow w;
        w.show();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(longAvi_), QUrl::fromLocalFile(second)});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enter);
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &drop);
        QCOMPARE(w.Queue().size(), 2);
        w.StartConverting();
        QCOMPARE(messages_.size(), size_t(1));
        QVERIFY2(messages_[0].text.startsWith("2 of 2 files converted."), qPrintable(messages_[0].text));
        const qint64 longBytes = QFileInfo(out_ + "/long.wmv").size();
        const qint64 shortBytes = QFileInfo(out_ + "/second.wmv").size();
        QVERIFY2(longBytes <= 2000000 && longBytes >= 1800000, qPrintable(QString::number(longBytes)));
        // Two seconds at the profile's own rate: far under, as its rate allows no more.
        QVERIFY2(shortBytes > 0 && shortBytes < 400000, qPrintable(QString::number(shortBytes)));
    }

    // Stop in a queue asks whether to stop the whole queue: No stops only
    // the file being converted, and the queue goes on.
    void stopInAQueueStopsOneOrAll_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("this file only") << int(MessageAnswer::No) << "1 of 2 files converted.";
        QTest::newRow("the whole queue") << int(MessageAnswer::Yes) << "0 of 2 files converted.";
    }

    void stopInAQueueStopsOneOrAll() {
        QFETCH(int, answer);
        QFETCH(QString, firstLine);
        MainWindow w;
        w.OpenPaths({longAvi_, shortAvi_});
        QVERIFY(WriteSetting(kThreadsKey, "1"));
        struct Restore {
            ~Restore() { WriteSetting(kThreadsKey, ""); }
        } restore;
        answer_ = MessageAnswer(answer);
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (w.Busy() && w.Source().sourcePath == longAvi_ && (w.Source().encoded > 1.0 || Writing() > 100000)) {
                watch.stop();
                Button(w, MainWindow::kStop)->click();
            }
        });
        watch.start(5);
        w.StartConverting();
        QCOMPARE(messages_.size(), size_t(2));
        QCOMPARE(messages_[0].buttons, MessageButtons::YesNoCancel);
        const QStringList lines = messages_[1].text.split('\n');
        QCOMPARE(lines[0], firstLine);
        QVERIFY2(lines[1].startsWith("long.avi: stopped: long.wmv keeps the first "), qPrintable(lines[1]));
        QVERIFY2(lines[1].endsWith(" of 30.0 s"), qPrintable(lines[1]));
        if (answer == int(MessageAnswer::No))
            QVERIFY2(lines[2].startsWith(QString("short clip.avi: %1/short clip.wmv, ").arg(out_)),
                     qPrintable(lines[2]));
        else
            QCOMPARE(lines[2], QString("short clip.avi: not started: the queue was stopped"));
        // What the stop kept is offered for deletion; Enter keeps it.
        QCOMPARE(messages_[1].choices, QStringList({"&Keep it", "&Delete it"}));
        QVERIFY(QFile::exists(out_ + "/long.wmv"));
    }

    // By keys alone: Space picks the thumb, arrows move it by a second,
    // Page Up and Down by ten, Home and End to the ends; the panel and the
    // screen reader's value follow.
    void theSliderByKeys() {
        MainWindow w;
        w.OpenPath(longAvi_);
        ShowPainted(w);
        CRangeSlider* slider = w.RangeSlider();
        slider->setFocus(Qt::TabFocusReason);
        const double length = w.Source().duration;
        struct Step {
            int key;
            double start, end;
        };
        const Step steps[] = {
            {Qt::Key_Right, 0, length},  // the whole range cannot move
            {Qt::Key_Space, 0, length},  // now the start thumb
            {Qt::Key_Right, 1, length},          {Qt::Key_PageUp, 11, length}, {Qt::Key_Left, 10, length},
            {Qt::Key_Space, 10, length},  // now the end thumb
            {Qt::Key_PageDown, 10, length - 10}, {Qt::Key_Home, 10, 10},       {Qt::Key_End, 10, length},
        };
        for (const Step& step : steps) {
            QTest::keyClick(slider, Qt::Key(step.key));
            QVERIFY2(std::abs(w.Source().segmentStart - step.start) < 1e-6 &&
                         std::abs(w.Source().segmentEnd - step.end) < 1e-6,
                     qPrintable(
                         QString("%1: %2..%3").arg(step.key).arg(w.Source().segmentStart).arg(w.Source().segmentEnd)));
        }
        QCOMPARE(w.Status()->LabelText(StatusDialog::kSegmentStart), QString("00:00:10"));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(slider);
        QVERIFY(iface->text(QAccessible::Value).startsWith("from 0:10 to 0:"));
    }

    // A new file clears what the panel said of the last run.
    void openingAFileClearsTheLastRunsFigures() {
        MainWindow w;
        w.OpenPath(shortAvi_);
        w.StartConverting();
        QVERIFY(!w.Status()->LabelText(StatusDialog::kPercent).isEmpty());
        w.OpenPath(longAvi_);
        for (int id : {StatusDialog::kEncoded, StatusDialog::kSpeed, StatusDialog::kOutputSize, StatusDialog::kPercent,
                       StatusDialog::kPassed, StatusDialog::kRemaining})
            QCOMPARE(w.Status()->LabelText(id), QString());
    }

    void questionsAndRefusals() {
        MainWindow w;
        // No source.
        w.StartConverting();
        QCOMPARE(messages_.size(), size_t(1));
        QCOMPARE(messages_[0].caption, QString("     error"));
        QCOMPARE(messages_[0].text, CenterMessageText("You should open a source video file firstly!"));
        QCOMPARE(messages_[0].text.size(), 99);

        // An existing destination, declined.
        w.OpenPath(shortAvi_);
        const QString destination = w.Source().destinationPath;
        QFile f(destination);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
        f.close();
        messages_.clear();
        answer_ = MessageAnswer::No;
        w.StartConverting();
        QCOMPARE(messages_.size(), size_t(1));
        QCOMPARE(messages_[0].caption, QString("     question"));
        QCOMPARE(messages_[0].text,
                 QString("The destination file %1 has existed, do you really want to overwrite this file?")
                     .arg(destination));
        QVERIFY(!w.Busy());
        QVERIFY(Button(w, MainWindow::kStart)->isVisibleTo(&w));
        QVERIFY(!Button(w, MainWindow::kStop)->isVisibleTo(&w));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me"));
    }

    void neverWritesOverTheSource() {
        // An AVI source in the output folder, to be converted to AVI.
        QVERIFY(QFile::copy(shortAvi_, out_ + "/clip.avi"));
        outputSettings().format = "avi";
        MainWindow w;
        w.OpenPath(out_ + "/clip.avi");
        QCOMPARE(w.Source().destinationPath, out_ + "/clip.avi");
        const QByteArray before = [&] {
            QFile f(out_ + "/clip.avi");
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        w.StartConverting();
        QCOMPARE(messages_.size(), size_t(1));
        QCOMPARE(messages_[0].caption, QString("     error"));
        QVERIFY(messages_[0].text.contains("is the source file itself"));
        QFile f(out_ + "/clip.avi");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    void aFailedRunIsReportedAsSuch() {
        MainWindow w;
        w.OpenPath(shortAvi_);
        outputSettings().video_codec = "nosuchencoder";
        outputSettings().add_to_itunes = 1;
        w.StartConverting();
        QCOMPARE(CountMessages("     Information"), 0);
        QCOMPARE(CountMessages("     error"), 1);
        QVERIFY(messages_.back().text.startsWith("The conversion failed: "));
        QVERIFY(programs_.empty());
    }

    // A disk that fills part way: the message names the file and the
    // system's reason, the file that was there before stays as it was, and
    // nothing half written is left under any name.
    void aFullDiskIsNamedAndLosesNothing() {
        MainWindow w;
        w.OpenPath(shortAvi_);
        const QString destination = w.Source().destinationPath;
        {
            QFile old(destination);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the good file of an earlier run");
        }
        answer_ = MessageAnswer::Yes;  // replace it
        EngineInjectWriteFailure(20000, AVERROR(ENOSPC));
        struct Restore {
            ~Restore() { EngineInjectWriteFailure(-1, 0); }
        } restore;
        w.StartConverting();
        const auto& last = messages_.back();
        QCOMPARE(last.caption, QString("     error"));
        QVERIFY2(last.text.contains("No space left on device"), qPrintable(last.text));
        QVERIFY2(last.text.contains(destination), qPrintable(last.text));
        QFile old(destination);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("the good file of an earlier run"));
        const QStringList rest = QDir(out_).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(rest, QStringList({QFileInfo(destination).fileName()}));
    }

    void finishActions_data() {
        QTest::addColumn<int>("shutdown");
        QTest::addColumn<int>("itunes");
        QTest::addColumn<int>("shutdowns");
        QTest::addColumn<int>("programs");
        QTest::addColumn<int>("finishMessages");
        QTest::newRow("none") << 0 << 0 << 0 << 0 << 1;
        QTest::newRow("itunes") << 0 << 1 << 0 << 1 << 1;
        QTest::newRow("shut down") << 1 << 0 << 1 << 0 << 0;
        QTest::newRow("shut down wins") << 1 << 1 << 1 << 0 << 0;
    }

    void finishActions() {
        QFETCH(int, shutdown);
        QFETCH(int, itunes);
        QFETCH(int, shutdowns);
        QFETCH(int, programs);
        QFETCH(int, finishMessages);
        MainWindow w;
        w.OpenPath(shortAvi_);
        outputSettings().shutdown_when_done = shutdown;
        outputSettings().add_to_itunes = itunes;
        w.StartConverting();
        QCOMPARE(shutdowns_, shutdowns);
        QCOMPARE(int(programs_.size()), programs);
        if (programs) {
            QCOMPARE(programs_[0].program, QString("RedeDevur"));
            QCOMPARE(programs_[0].arguments, QStringList{w.Source().destinationPath});
        }
        QCOMPARE(CountMessages("     Information"), finishMessages);
    }

    void shutDownRefused() {
        SetShutdownHook([](const ShutdownRequest&) { return false; });
        MainWindow w;
        w.OpenPath(shortAvi_);
        outputSettings().shutdown_when_done = 1;
        w.StartConverting();
        QCOMPARE(CountMessages("     Warning"), 1);
        QCOMPARE(messages_.back().text, CenterMessageText("Your computer cannot shutdown"));
        SetShutdownHook([this](const ShutdownRequest&) {
            ++shutdowns_;
            return true;
        });
    }

    // The component fills the first half of the percent scale, the engine
    // the second; the intermediate file goes away.
    void realMediaGoesThroughThePreConversion() {
        MainWindow w;
        w.show();
        w.OpenPath(realMedia_);
        QCOMPARE(w.Source().needsPreConversion, 1);
        std::vector<std::pair<int, double>> seen;  // phase, percent, as the label changes
        QString last;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            const QString p = w.Status()->LabelText(StatusDialog::kPercent);
            if (w.Busy() && !p.isEmpty() && p != last) {
                last = p;
                seen.push_back({w.Source().preConversionState, p.chopped(1).toDouble()});
            }
        });
        watch.start(5);
        w.StartConverting();
        watch.stop();
        QCOMPARE(CountMessages("     Information"), 1);
        QVERIFY(!QFile::exists(w.Source().intermediatePath));
        QVERIFY(w.Source().intermediatePath.endsWith(".avi"));
        bool sawSecond = false;
        double previous = 0;
        for (const auto& [phase, percent] : seen) {
            if (phase == 1) QVERIFY2(percent <= 50.0, qPrintable(QString::number(percent)));
            if (phase == 2) {
                // The watch may see the component's last figure just after
                // the phase changed.
                QVERIFY2(percent >= 50.0 || !sawSecond, qPrintable(QString::number(percent)));
                sawSecond = true;
            }
            QVERIFY(percent >= previous);
            previous = percent;
        }
        // A short engine phase may end between two looks; its last figure
        // stays.
        QCOMPARE(w.Status()->LabelText(StatusDialog::kPercent), QString("100.00%"));
        const auto report = mediacheck::Inspect((out_ + "/real.wmv").toStdString());
        QVERIFY(report.opened);
        QCOMPARE(report.DecodeErrors(), 0);
        QVERIFY(std::abs(report.duration - 4.0) < 0.5);
    }

    void stopDuringThePreConversion() {
        const QString longReal = MakeClip(dir_.path(), "long real.rm", "rm", "rv20", "ac3", 320, 240, 40.0);
        MainWindow w;
        w.show();
        w.OpenPath(longReal);
        QTimer::singleShot(300, &w, [&] { Button(w, MainWindow::kStop)->click(); });
        w.StartConverting();
        QVERIFY(w.CancelRequested());
        // No finish message: the stop says nothing was written.
        QCOMPARE(CountMessages("     Information"), 1);
        QCOMPARE(messages_.back().text, QString("The conversion was stopped before anything was written."));
        QVERIFY(!QFile::exists(w.Source().intermediatePath));
        QVERIFY(!QFile::exists(out_ + "/long real.wmv"));  // the engine never ran
        QVERIFY(programs_.empty());
    }

    // The preview takes the fading picture's place, except for sources
    // without a picture; a click on it plays and pauses.
    void preview() {
        {
            MainWindow w;
            ShowPainted(w);
            w.OpenPath(shortAvi_);
            QVERIFY(w.PreviewReady());
            QVERIFY(w.Control(MainWindow::kPreviewPane)->isVisible());
            QVERIFY(!w.Control(MainWindow::kFadingPicture)->isVisible());
            QWidget* pane = w.Control(MainWindow::kPreviewPane);
            QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, QPoint(130, 130));
            QCOMPARE(w.Preview()->GetState(), PreviewPlayer::kRunning);
            QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, QPoint(130, 130));
            QCOMPARE(w.Preview()->GetState(), PreviewPlayer::kPaused);
            w.SetBusy(true);
            w.TogglePreview();
            QCOMPARE(w.Preview()->GetState(), PreviewPlayer::kPaused);
            w.SetBusy(false);
            // Starting a run stops the preview.
            w.StartConverting();
            QCOMPARE(w.Preview()->GetState(), PreviewPlayer::kStopped);
        }
        const QString mov = MakeClip(dir_.path(), "clip.mov", "mov", "mpeg4", "aac", 320, 240, 1.0);
        const QString sound = dir_.filePath("sound.wav");
        {
            fixturegen::ClipSpec spec;
            spec.format = "wav";
            spec.audio.push_back({"pcm_s16le", 44100, 2, 0});
            std::string error;
            QVERIFY2(fixturegen::MakeClip(spec, sound.toStdString(), &error), error.c_str());
        }
        // A QuickTime file shows its picture like any other (it used to be
        // left without a preview); sound alone keeps the picture.
        for (const QString& source : {mov, sound}) {
            MainWindow w;
            ShowPainted(w);
            w.OpenPath(source);
            QCOMPARE(w.Source().sourcePath, source);
            const bool picture = source == mov;
            QCOMPARE(w.PreviewReady(), picture);
            QCOMPARE(w.Control(MainWindow::kFadingPicture)->isVisible(), !picture);
            QCOMPARE(w.Control(MainWindow::kPreviewPane)->isVisible(), picture);
        }
    }

    // While a run goes on, the commands that would change it do nothing.
    void busyWindowIgnoresCommands() {
        MainWindow w;
        w.OpenPath(shortAvi_);
        w.SetBusy(true);
        openAnswer_ = longAvi_;
        w.Open();
        w.OpenPath(longAvi_);
        w.StartConverting();
        w.RangeSlider()->SetRange(0.5, 1.0);
        QCOMPARE(w.Source().sourcePath, shortAvi_);
        QCOMPARE(w.Source().segmentStart, 0.0);
        QVERIFY(messages_.empty());
        w.SetBusy(false);
    }
};

// The texts and figures themselves.
class StatusTextsTest : public QObject {
    Q_OBJECT

private slots:
    void splitsPathsAt35() {
        QCOMPARE(SplitPath(QString(35, 'a')), std::make_pair(QString(35, 'a'), QString()));
        QCOMPARE(SplitPath(QString(36, 'a')), std::make_pair(QString(35, 'a'), QString("a")));
        QCOMPARE(SplitPath(QString()), std::make_pair(QString(), QString()));
    }

    void names_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("pre");
        QTest::newRow("avi") << "/v/clip.avi"
                             << "clip" << false;
        QTest::newRow("rm") << "/v/clip.rm"
                            << "clip" << true;
        QTest::newRow("rmvb") << "/v/clip.rmvb"
                              << "clip" << true;
        QTest::newRow("capitals") << "/v/clip.RM"
                                  << "clip" << false;
        QTest::newRow("two dots") << "/v/a.b.mpg"
                                  << "a.b" << false;
        QTest::newRow("no dot") << "/v/clip"
                                << "clip" << false;
        QTest::newRow("hidden file") << "/v/.clip"
                                     << ".clip" << false;
        // The RealMedia rule reads the path from its last full stop, folders
        // included.
        QTest::newRow("dot in folder") << "/v.rm/clip"
                                       << "clip" << true;
    }

    void names() {
        QFETCH(QString, path);
        QFETCH(QString, base);
        QFETCH(bool, pre);
        QCOMPARE(MainWindow::BaseName(path), base);
        QCOMPARE(MainWindow::NeedsPreConversion(path), pre);
    }

    void threads() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        struct Case {
            const char* stored;  // nullptr: not set
            int expected;        // 0: the core count
        };
        for (const Case& c : {Case{nullptr, 0}, Case{"1", 1}, Case{"3", 3}, Case{"0", 0}, Case{"lots", 0},
                              Case{"-2", 0}, Case{" 2 ", 2}}) {
            QTemporaryDir dir;
            SetSettingsFile(dir.filePath("s.ini").toStdString());
            if (c.stored) WriteSetting(kThreadsKey, c.stored);
            QCOMPARE(MainWindow::ConversionThreads(), c.expected ? c.expected : int(cores));
        }
    }

    void centring() {
        const QString c = CenterMessageText("abcd");
        QCOMPARE(c.size(), 99);
        QCOMPARE(c.indexOf("abcd"), 48);
        QCOMPARE(c.trimmed(), QString("abcd"));
        const QString longText(100, 'x');
        QCOMPARE(CenterMessageText(longText), longText);
        QCOMPARE(CenterMessageText(QString(99, 'y')), QString(99, 'y'));
        for (int i = 0; i < 50; ++i) {
            const int r = RandomInRange(10000, 50000);
            QVERIFY(r >= 10000 && r <= 50000);
        }
        QCOMPARE(RandomInRange(5, 4), 5);
    }

    void progress_data() {
        QTest::addColumn<int>("pre");    // needs pre-conversion
        QTest::addColumn<int>("state");  // pre-conversion state
        QTest::addColumn<double>("encoded");
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("componentPercent");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<QString>("remaining");
        // Segment 100 s.
        QTest::newRow("start") << 0 << 0 << 0.0 << 0.0 << 0.0 << "0.50%"
                               << "00:01:40";
        QTest::newRow("half") << 0 << 0 << 50.0 << 2.0 << 0.0 << "50.50%"
                              << "00:00:25";
        QTest::newRow("98.5 shows 100") << 0 << 0 << 98.5 << 1.0 << 0.0 << "100.00%"
                                        << "00:00:01";
        QTest::newRow("no speed yet") << 0 << 0 << 10.0 << 0.0 << 0.0 << "10.50%"
                                      << "00:01:30";
        QTest::newRow("component half way") << 1 << 1 << 0.0 << 0.0 << 50.0 << "25.00%"
                                            << "";
        QTest::newRow("engine phase start") << 1 << 2 << 0.0 << 0.0 << 0.0 << "50.25%"
                                            << "00:01:40";
        QTest::newRow("engine phase end") << 1 << 2 << 99.0 << 1.0 << 0.0 << "100.00%"
                                          << "00:00:01";
    }

    void progress() {
        QFETCH(int, pre);
        QFETCH(int, state);
        QFETCH(double, encoded);
        QFETCH(double, speed);
        QFETCH(double, componentPercent);
        QFETCH(QString, percent);
        QFETCH(QString, remaining);
        SourceState s;
        s.segmentStart = 10;
        s.segmentEnd = 110;
        s.needsPreConversion = pre;
        s.preConversionState = state;
        s.encoded = encoded;
        s.speed = speed;
        s.componentPercent = componentPercent;
        s.componentRemaining = 30;
        s.outputKilobytes = 2048;
        const LabelTexts t = ProgressTexts(s);
        QCOMPARE(t.at(StatusDialog::kPercent), percent);
        if (pre && state == 1) {
            QCOMPARE(t.size(), size_t(3));  // remaining, percent, passed only
            QCOMPARE(t.at(StatusDialog::kRemaining), QString("00:01:20"));
        } else {
            QCOMPARE(t.at(StatusDialog::kRemaining), remaining);
            QCOMPARE(t.at(StatusDialog::kOutputSize), QString("2.00 MB"));
        }
    }

    void edges() {
        SourceState s;
        s.segmentEnd = 10;
        s.encoded = 15;
        s.needsPreConversion = 1;
        s.preConversionState = 0;
        QVERIFY(ProgressTexts(s).empty());  // no phase, nothing written
        s.needsPreConversion = 0;
        s.encoded = 15;
        QCOMPARE(ProgressTexts(s).at(StatusDialog::kRemaining), QString("00:00:-5"));
        // Before any output the engine sends a placeholder: nothing yet. Just
        // past the segment's end is its end.
        ProgressRecord record;
        record.encodedSeconds = 1e10;
        QCOMPARE(ComputeProgress(record, 10, 0, 0, 1000).encoded, 0.0);
        record.encodedSeconds = 10.04;
        QCOMPARE(ComputeProgress(record, 10, 0, 0, 1000).encoded, 10.0);
        QCOMPARE(ComputeProgress(record, 10, 0, 0, 1000).percent, 100.0);
        record.encodedSeconds = 3;
        QCOMPARE(ComputeProgress(record, 10, 0, 0, 1000).encoded, 3.0);
        QCOMPARE(ComputeProgress(record, 0, 0, 0, 1000).encoded, 0.0);  // unknown length
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int failed = 0;
    StatusTextsTest texts;
    failed += QTest::qExec(&texts, argc, argv);
    RunPathTest run;
    failed += QTest::qExec(&run, argc, argv);
    return failed ? 1 : 0;
}

#include "run_path_test.moc"
