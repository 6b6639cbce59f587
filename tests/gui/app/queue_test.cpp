// The queue as people use it: five files with outputs already there and a
// damaged one run to their end after one question; files removed, moved,
// added by a drop; stops that say what they kept; a file that cannot be
// opened says why; the run's progress in the tip and on the task bar.
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "fixturegen.h"
#include "main_window.h"
#include "media_check.h"
#include "open_failure.h"
#include "output_settings.h"
#include "preview_player.h"
#include "qt/desktop_notifier.h"
#include "qt/desktop_services.h"
#include "qt/file_dialogs.h"
#include "qt/message_box.h"
#include "queue_dialog.h"
#include "queue_model.h"
#include "range_slider.h"
#include "run_endings.h"
#include "run_progress_bar.h"
#include "settings_store.h"
#include "status_dialog.h"

namespace {

QString MakeClip(const QString& dir, const QString& name, double seconds, int width = 160, int height = 120,
                 std::map<std::string, std::string> muxerOptions = {}) {
    fixturegen::ClipSpec spec;
    spec.format = muxerOptions.empty() ? "avi" : "mp4";
    spec.video.codec = "mpeg4";
    spec.video.width = width;
    spec.video.height = height;
    spec.audio.push_back({muxerOptions.empty() ? "libmp3lame" : "aac", 44100, 2, 0});
    spec.muxerOptions = std::move(muxerOptions);
    spec.durationSeconds = seconds;
    const QString path = dir + "/" + name;
    std::string error;
    if (!fixturegen::MakeClip(spec, path.toStdString(), &error))
        qWarning("fixture %s: %s", qPrintable(name), error.c_str());
    return path;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QAbstractButton* Button(MainWindow& w, int id) { return qobject_cast<QAbstractButton*>(w.Control(id)); }

QueueState StateAt(MainWindow& w, int row) { return w.QueueList()->At(row).state; }

QString Detail(MainWindow& w, int row) {
    return w.QueueList()->data(w.QueueList()->index(row), QueueModel::DetailRole).toString();
}

// The converter's threads at one, so that a stop lands in the middle.
struct OneThread {
    OneThread() { WriteSetting(kThreadsKey, "1"); }
    ~OneThread() { WriteSetting(kThreadsKey, ""); }
};

}  // namespace

Q_DECLARE_METATYPE(QueueState)

class QueueTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString out_;
    QString clips_[5];  // one.avi ... five.avi, a second each
    QString damaged_;   // says 6 s in its header, holds about half of it
    QString long_;      // 30 s, for the stops
    std::vector<MessageBoxRequest> messages_;
    std::function<MessageReply(const MessageBoxRequest&)> answer_;
    std::vector<NotifierEvent> told_;

    std::vector<NotifierEvent> Notifications() const {
        std::vector<NotifierEvent> n;
        for (const auto& e : told_)
            if (e.kind == NotifierEvent::Kind::Notification) n.push_back(e);
        return n;
    }

    int Questions() const {
        int n = 0;
        for (const auto& m : messages_) n += !m.choices.isEmpty() && m.caption == QString::fromLatin1(kQuestionCaption);
        return n;
    }

    // The bytes a run has written into its hidden file: a fast machine may
    // finish a run before its first progress report.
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
            return answer_ ? answer_(r) : MessageReply(MessageAnswer::Yes);
        });
        SetNotifierHook([this](const NotifierEvent& e) {
            told_.push_back(e);
            return 7u;
        });
        SetOpenDocumentHook([](const QString&) { return true; });
        const char* names[] = {"one.avi", "two.avi", "three.avi", "four.avi", "five.avi"};
        for (int i = 0; i < 5; ++i) clips_[i] = MakeClip(dir_.path(), names[i], 1.0);
        // Cut short, as an interrupted download is: its header, written
        // first, still says 6 s.
        damaged_ = MakeClip(dir_.path(), "cut.mp4", 6.0, 160, 120, {{"movflags", "+faststart"}});
        const auto full = std::filesystem::file_size(damaged_.toStdString());
        std::filesystem::resize_file(damaged_.toStdString(), full * 45 / 100);
        long_ = MakeClip(dir_.path(), "long.avi", 30.0, 640, 480);
        for (const QString& f : clips_) QVERIFY(QFile::exists(f));
        QVERIFY(QFile::exists(long_));
    }

    void init() {
        messages_.clear();
        told_.clear();
        answer_ = nullptr;
        outputSettings() = OutputSettings();
        store_output_folder(out_.toStdString());
        for (const QString& f : QDir(out_).entryList(QDir::Files | QDir::Hidden)) QFile::remove(out_ + "/" + f);
    }

    // Five files, two of whose outputs are there and one damaged: one
    // question before anything runs, and the run goes to its end with the
    // answer applied to both; the summary and the notification name every
    // file, the damaged one with both of its lengths; the task bar's
    // progress only grows.
    void fiveFilesOneQuestion_data() {
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("converted");
        QTest::newRow("replace all") << 0 << 5;
        QTest::newRow("keep both") << 1 << 5;
        QTest::newRow("skip those") << 2 << 3;
    }

    void fiveFilesOneQuestion() {
        QFETCH(int, choice);
        QFETCH(int, converted);
        const QStringList files = {clips_[0], clips_[1], clips_[2], damaged_, clips_[4]};
        WriteFile(out_ + "/two.wmv", "an earlier two");
        WriteFile(out_ + "/three.wmv", "an earlier three");
        answer_ = [choice](const MessageBoxRequest& r) {
            return r.choices.size() == 4 ? MessageReply::Choice(choice) : MessageReply(MessageAnswer::Ok);
        };

        MainWindow w;
        w.OpenPaths(files);
        QCOMPARE(w.Queue(), files);
        QVERIFY(w.QueueWindow() && w.QueueWindow()->isVisible());
        for (int row = 0; row < 5; ++row) QCOMPARE(StateAt(w, row), QueueState::Waiting);
        QCOMPARE(w.Source().sourcePath, files[0]);

        w.StartConverting();
        QVERIFY(!w.Busy());

        // One question, asked first, naming both files there.
        QCOMPARE(Questions(), 1);
        const MessageBoxRequest& question = messages_.front();
        QCOMPARE(question.choices, QStringList({"&Replace all", "&Keep both", "&Skip those", "Cancel"}));
        QCOMPARE(question.defaultChoice, 1);
        QCOMPARE(question.escapeChoice, 3);
        QVERIFY2(question.text.contains(out_ + "/two.wmv") && question.text.contains(out_ + "/three.wmv"),
                 qPrintable(question.text));
        QCOMPARE(messages_.size(), size_t(2));  // the question and the summary

        const bool skipped = choice == 2;
        for (int row : {0, 3, 4}) QCOMPARE(StateAt(w, row), QueueState::Done);
        for (int row : {1, 2}) QCOMPARE(StateAt(w, row), skipped ? QueueState::Skipped : QueueState::Done);
        QCOMPARE(ReadFile(out_ + "/two.wmv") == "an earlier two", choice != 0);
        QCOMPARE(ReadFile(out_ + "/three.wmv") == "an earlier three", choice != 0);
        QCOMPARE(QFile::exists(out_ + "/two (2).wmv"), choice == 1);
        QCOMPARE(QFile::exists(out_ + "/three (2).wmv"), choice == 1);
        const QString two = choice == 1 ? out_ + "/two (2).wmv" : out_ + "/two.wmv";
        if (!skipped) {
            QCOMPARE(w.QueueList()->At(1).output, two);
            QVERIFY(mediacheck::Inspect(two.toStdString()).First(AVMEDIA_TYPE_VIDEO));
        }

        // The damaged file converts what it holds and says so.
        const QueueItem& cut = w.QueueList()->At(3);
        QVERIFY2(cut.note.startsWith("the source is damaged: its header says 6.0 s but it holds "),
                 qPrintable(cut.note));
        const auto report = mediacheck::Inspect(cut.output.toStdString());
        QVERIFY(report.opened);
        const auto* v = report.First(AVMEDIA_TYPE_VIDEO);
        QVERIFY(v && v->end - v->start < 5.0);

        const QStringList lines = messages_.back().text.split('\n');
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QString("%1 of 5 files converted.").arg(converted));
        QVERIFY2(lines[1].startsWith(QString("one.avi: %1/one.wmv, ").arg(out_)), qPrintable(lines[1]));
        if (skipped)
            QCOMPARE(lines[2], QString("two.avi: skipped: two.wmv is there and was kept"));
        else
            QVERIFY2(lines[2].startsWith(QString("two.avi: %1, ").arg(two)), qPrintable(lines[2]));
        QVERIFY2(lines[4].startsWith(QString("cut.mp4: %1/cut.wmv, ").arg(out_)) &&
                     lines[4].contains("; the source is damaged: its header says 6.0 s but it holds "),
                 qPrintable(lines[4]));
        QCOMPARE(messages_.back().caption, QString::fromLatin1(skipped ? kWarningCaption : kInformationCaption));

        // The notification names the first few and counts the rest.
        const auto notes = Notifications();
        QCOMPARE(notes.size(), size_t(1));
        QCOMPARE(notes[0].summary, QString("Queue finished"));
        const QStringList body = notes[0].body.split('\n');
        QCOMPARE(body.size(), 6);
        QCOMPARE(body[0], lines[0]);
        for (int i = 1; i <= 4; ++i) QCOMPARE(body[i], lines[i]);
        QCOMPARE(body[5], QString("and 1 more"));

        // The task bar: the whole run's share, never back between files.
        double last = -1;
        int shown = 0;
        for (const NotifierEvent& e : told_) {
            if (e.kind != NotifierEvent::Kind::Progress) continue;
            QVERIFY2(e.progress >= last, qPrintable(QString("%1 after %2").arg(e.progress).arg(last)));
            last = e.progress;
            ++shown;
        }
        QVERIFY(shown >= 5);
        QCOMPARE(last, 1.0);
        QCOMPARE(told_.back().kind == NotifierEvent::Kind::ProgressCleared ||
                     told_.back().kind == NotifierEvent::Kind::Notification,
                 true);
        QCOMPARE(w.QueueWindow()->Figures(),
                 skipped ? QString("5 files: 3 done, 2 skipped") : QString("5 files: 5 done"));
    }

    // A file added while the queue runs joins it, and an output of its own
    // already there follows the answer given at the start: no second
    // question.
    void aFileAddedDuringTheRunFollowsTheAnswer_data() {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QueueState>("state");
        QTest::addColumn<bool>("earlierStays");
        QTest::newRow("replace all") << 0 << QueueState::Done << false;
        QTest::newRow("keep both") << 1 << QueueState::Done << true;
        QTest::newRow("skip those") << 2 << QueueState::Skipped << true;
    }

    void aFileAddedDuringTheRunFollowsTheAnswer() {
        QFETCH(int, choice);
        QFETCH(QueueState, state);
        QFETCH(bool, earlierStays);
        WriteFile(out_ + "/two.wmv", "an earlier two");
        WriteFile(out_ + "/three.wmv", "an earlier three");
        answer_ = [choice](const MessageBoxRequest& r) {
            return r.choices.size() == 4 ? MessageReply::Choice(choice) : MessageReply(MessageAnswer::Ok);
        };
        MainWindow w;
        w.OpenPaths({clips_[0], clips_[1]});
        bool added = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (added || !w.Busy()) return;
            added = true;
            w.AddToQueue({clips_[2]});
        });
        watch.start(1);
        w.StartConverting();
        QVERIFY(added);
        QCOMPARE(Questions(), 1);
        QCOMPARE(w.Queue(), QStringList({clips_[0], clips_[1], clips_[2]}));
        QCOMPARE(StateAt(w, 2), state);
        QCOMPARE(ReadFile(out_ + "/three.wmv") == "an earlier three", earlierStays);
        QCOMPARE(QFile::exists(out_ + "/three (2).wmv"), choice == 1);
        QVERIFY(messages_.back().text.startsWith(QString("%1 of 3 files converted.").arg(choice == 2 ? 1 : 3)));
    }

    // Cancel at the question: nothing runs and nothing changes.
    void cancelAtTheQuestion() {
        WriteFile(out_ + "/two.wmv", "an earlier two");
        answer_ = [](const MessageBoxRequest& r) {
            return r.choices.size() == 4 ? MessageReply(MessageAnswer::Cancel) : MessageReply(MessageAnswer::Ok);
        };
        MainWindow w;
        w.OpenPaths({clips_[0], clips_[1]});
        w.StartConverting();
        QCOMPARE(messages_.size(), size_t(1));
        QCOMPARE(QDir(out_).entryList(QDir::Files).size(), 1);
        for (int row = 0; row < 2; ++row) QCOMPARE(StateAt(w, row), QueueState::Waiting);
        QVERIFY(!w.Busy());
        QVERIFY(w.Control(MainWindow::kStart)->isVisibleTo(&w));
    }

    // Removed, moved by keys and buttons, added by a drop on the list: the
    // run takes the files in the list's order; the file on show never is
    // one the queue no longer has.
    void removeAndReorder() {
        MainWindow w;
        w.show();
        w.OpenPaths({clips_[0], clips_[1], clips_[2], clips_[3]});
        QueueDialog* q = w.QueueWindow();
        QVERIFY(q);
        QueueListView* list = q->List();
        q->SelectRow(1);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(w.Queue(), QStringList({clips_[0], clips_[2], clips_[3]}));
        q->SelectRow(2);
        QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(w.Queue(), QStringList({clips_[0], clips_[3], clips_[2]}));
        QCOMPARE(q->CurrentRow(), 1);
        q->findChild<QPushButton*>("queueDown")->click();
        QCOMPARE(w.Queue(), QStringList({clips_[0], clips_[2], clips_[3]}));
        q->findChild<QPushButton*>("queueUp")->click();
        QCOMPARE(w.Queue(), QStringList({clips_[0], clips_[3], clips_[2]}));

        // The file on show goes: the next one shows.
        QCOMPARE(w.Source().sourcePath, clips_[0]);
        q->SelectRow(0);
        q->findChild<QPushButton*>("queueRemove")->click();
        QCOMPARE(w.Queue(), QStringList({clips_[3], clips_[2]}));
        QCOMPARE(w.Source().sourcePath, clips_[3]);
        QCOMPARE(w.Preview()->Path(), clips_[3]);
        QCOMPARE(w.QueueList()->At(0).id, w.QueueList()->OnShow());
        QCOMPARE(w.Status()->LabelText(StatusDialog::kQueue), QString("File 1 of 2"));

        // Files dropped on the list join it at the end.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(clips_[4])});
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &drop);
        QCOMPARE(w.Queue(), QStringList({clips_[3], clips_[2], clips_[4]}));

        // And by the dialog, Insert or the Add button.
        const QString letter = dir_.filePath("added letter.avi");
        WriteFile(letter, "not a film");
        SetOpenFileHook([&](const OpenFileRequest& r) { return r.several ? clips_[1] + "\n" + letter : QString(); });
        struct Restore {
            ~Restore() { SetOpenFileHook(nullptr); }
        } restore;
        QTest::keyClick(list, Qt::Key_Insert);
        QCOMPARE(w.Queue(), QStringList({clips_[3], clips_[2], clips_[4], clips_[1], letter}));
        QCOMPARE(StateAt(w, 4), QueueState::Failed);
        q->SelectRow(4);
        q->findChild<QPushButton*>("queueRemove")->click();
        q->SelectRow(3);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(w.Queue(), QStringList({clips_[3], clips_[2], clips_[4]}));

        QStringList order;
        connect(w.QueueList(), &QueueModel::dataChanged, &w, [&](const QModelIndex& at) {
            const QueueItem& item = w.QueueList()->At(at.row());
            if (item.state == QueueState::Converting && !order.contains(item.path)) order << item.path;
        });
        w.StartConverting();
        QCOMPARE(order, QStringList({clips_[3], clips_[2], clips_[4]}));
        for (int row = 0; row < 3; ++row) QCOMPARE(StateAt(w, row), QueueState::Done);

        q->findChild<QPushButton*>("queueClear")->click();
        QVERIFY(w.Queue().isEmpty());
        QVERIFY(w.Source().sourcePath.isEmpty());
    }

    // A screen reader reads each line: the file, its state and which one
    // is on show as its name, what became of it as its description.
    void theListReadsToAScreenReader() {
        const QString letter = dir_.filePath("letter.avi");
        WriteFile(letter, "Dear Sir, this is a letter.\n");
        MainWindow w;
        w.OpenPaths({clips_[0], letter});
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w.QueueWindow()->List());
        QVERIFY(list);
        QCOMPARE(list->text(QAccessible::Name), QString("Queue"));
        QAccessibleTableInterface* table = list->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 2);
        QAccessibleInterface* first = table->cellAt(0, 0);
        QAccessibleInterface* second = table->cellAt(1, 0);
        QVERIFY(first && second);
        QCOMPARE(first->text(QAccessible::Name), QString("one.avi, waiting, on show"));
        QCOMPARE(first->text(QAccessible::Description), QString("waiting"));
        QCOMPARE(second->text(QAccessible::Name), QString("letter.avi, failed"));
        QCOMPARE(second->text(QAccessible::Description),
                 QString("could not be opened: it is not a video or sound file the converter knows"));
        QAccessibleInterface* progress = QAccessible::queryAccessibleInterface(w.QueueWindow()->Progress());
        QVERIFY(progress && progress->valueInterface());
    }

    // The part set on the slider belongs to the file it was set on; the
    // queue says so at that file.
    void thePartIsNamedAtItsFile() {
        MainWindow w;
        w.show();
        w.OpenPaths({long_, clips_[0]});
        w.RangeSlider()->SetRange(2.0, 12.0);
        emit w.RangeSlider()->rangeChanged(2, 1);
        QCOMPARE(Detail(w, 0), QString("waiting: converts the part 0:02 to 0:12 set on the slider"));
        QCOMPARE(Detail(w, 1), QString("waiting"));
        // Shown again later, the file brings its part back.
        w.ShowQueueItem(w.QueueList()->At(1).id);
        QCOMPARE(w.Source().segmentEnd, w.Source().duration);
        w.ShowQueueItem(w.QueueList()->At(0).id);
        QCOMPARE(w.Source().segmentStart, 2.0);
        QCOMPARE(w.Source().segmentEnd, 12.0);
    }

    // A stop of one file, of one file of a queue, or of the whole queue
    // says what was kept, in the message and the notification, and offers
    // to delete it; deleted, it is gone.
    void aStopNamesWhatWasKept_data() {
        QTest::addColumn<bool>("queue");
        QTest::addColumn<int>("stopAnswer");  // Yes: all, No: this file only
        QTest::addColumn<bool>("deleteIt");
        QTest::newRow("one file, kept") << false << int(MessageAnswer::Yes) << false;
        QTest::newRow("one file, deleted") << false << int(MessageAnswer::Yes) << true;
        QTest::newRow("a file of a queue") << true << int(MessageAnswer::No) << false;
        QTest::newRow("the whole queue, deleted") << true << int(MessageAnswer::Yes) << true;
    }

    void aStopNamesWhatWasKept() {
        QFETCH(bool, queue);
        QFETCH(int, stopAnswer);
        QFETCH(bool, deleteIt);
        OneThread oneThread;
        answer_ = [&](const MessageBoxRequest& r) {
            if (!r.choices.isEmpty()) return MessageReply::Choice(deleteIt ? 1 : 0);
            return MessageReply(MessageAnswer(stopAnswer));
        };
        MainWindow w;
        w.show();
        if (queue)
            w.OpenPaths({long_, clips_[0]});
        else
            w.OpenPath(long_);
        const QString kept = out_ + "/long.wmv";
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (w.Busy() && w.Source().sourcePath == long_ && (w.Source().encoded > 1.0 || Writing() > 100000)) {
                watch.stop();
                Button(w, MainWindow::kStop)->click();
            }
        });
        watch.start(5);
        w.StartConverting();
        QVERIFY(!w.Busy());

        const QueueItem& item = w.QueueList()->At(0);
        QCOMPARE(item.state, QueueState::Stopped);
        QVERIFY(item.keptSeconds > 0.5 && item.keptSeconds < 29);
        QVERIFY2(std::abs(item.ofSeconds - 30.0) < 0.1, qPrintable(QString::number(item.ofSeconds)));
        const QString words = KeptText(kept, item.keptSeconds, item.ofSeconds);
        QVERIFY2(words.startsWith("long.wmv keeps the first ") && words.endsWith(" of 30.0 s"), qPrintable(words));

        const MessageBoxRequest& ending = messages_.back();
        QVERIFY2(ending.text.contains(words), qPrintable(ending.text));
        QCOMPARE(ending.choices.size(), 2);
        const auto notes = Notifications();
        QCOMPARE(notes.size(), size_t(1));
        QVERIFY2(notes[0].body.contains(words), qPrintable(notes[0].body));
        QVERIFY(notes[0].actions.contains(QString::fromLatin1(kDeleteKeptKey)));
        if (queue) {
            QCOMPARE(notes[0].summary,
                     stopAnswer == int(MessageAnswer::Yes) ? QString("Queue stopped") : QString("Queue finished"));
            QCOMPARE(StateAt(w, 1), stopAnswer == int(MessageAnswer::Yes) ? QueueState::Waiting : QueueState::Done);
        } else {
            QCOMPARE(notes[0].summary, QString("Conversion stopped"));
            QVERIFY(ending.text.startsWith("The conversion was stopped.\n"));
        }
        QCOMPARE(QFile::exists(kept), !deleteIt);
        if (!deleteIt) {
            const auto report = mediacheck::Inspect(kept.toStdString());
            QVERIFY(report.opened);
            QCOMPARE(report.DecodeErrors(), 0);
        }
    }

    // A file that cannot be opened says why in the person's words, under
    // the program's own message, and at its line in the queue.
    void anOpenFailureNamesItsCause_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("words");
        QTest::newRow("not a video") << "letter.avi" << int(OpenFailure::NotKnown)
                                     << "it is not a video or sound file the converter knows";
        QTest::newRow("empty") << "empty.avi" << int(OpenFailure::Empty) << "the file is empty";
        QTest::newRow("no permission") << "locked.avi" << int(OpenFailure::NoPermission)
                                       << "there is no permission to read it";
        QTest::newRow("gone") << "gone.avi" << int(OpenFailure::Gone) << "the file is gone";
    }

    void anOpenFailureNamesItsCause() {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(QString, words);
        const QString path = dir_.filePath(name);
        switch (OpenFailure(kind)) {
            case OpenFailure::NotKnown:
                WriteFile(path, "Dear Sir, this is a letter and no film at all.\n");
                break;
            case OpenFailure::Empty:
                WriteFile(path, QByteArray());
                break;
            case OpenFailure::NoPermission:
                if (geteuid() == 0) QSKIP("the superuser reads every file");
                QVERIFY(QFile::copy(clips_[0], path));
                QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
                break;
            default:
                QFile::remove(path);
                break;
        }
        MainWindow w;
        w.OpenPath(path);
        QCOMPARE(messages_.size(), size_t(1));
        QCOMPARE(messages_[0].caption, QString("information"));
        QCOMPARE(messages_[0].text,
                 QString("the file %1 could not be opened , sorry !\n\n%2").arg(path, AsSentence(words)));
        QVERIFY(w.Source().sourcePath.isEmpty());

        // In a queue: listed with its cause, the good file shown.
        messages_.clear();
        w.OpenPaths({path, clips_[0]});
        QVERIFY(messages_.empty());
        QCOMPARE(StateAt(w, 0), QueueState::Failed);
        QCOMPARE(Detail(w, 0), "could not be opened: " + words);
        QCOMPARE(w.Source().sourcePath, clips_[0]);
        QFile::remove(path);
    }

    // The probe's codes in the person's words, also where the superuser
    // cannot be refused a file.
    void openFailureWords_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("kind");
        QTest::newRow("permission") << AVERROR(EACCES) << true << int(OpenFailure::NoPermission);
        QTest::newRow("not permitted") << AVERROR(EPERM) << true << int(OpenFailure::NoPermission);
        QTest::newRow("gone") << AVERROR(ENOENT) << false << int(OpenFailure::Gone);
        QTest::newRow("gone, nothing said") << 0 << false << int(OpenFailure::Gone);
        QTest::newRow("no demuxer") << AVERROR_INVALIDDATA << true << int(OpenFailure::NotKnown);
        QTest::newRow("no streams") << 0 << true << int(OpenFailure::NotKnown);
        QTest::newRow("the disk") << AVERROR(EIO) << true << int(OpenFailure::Other);
    }
    void openFailureWords() {
        QFETCH(int, code);
        QFETCH(bool, exists);
        QFETCH(int, kind);
        const QString path = exists ? clips_[0] : dir_.filePath("never there.avi");
        ProbeReport report;
        report.error = code;
        const OpenFailureCause cause = DescribeOpenFailure(path, report);
        QCOMPARE(int(cause.kind), kind);
        QVERIFY(!cause.words.isEmpty());
        QVERIFY(!cause.words.endsWith('.'));
    }

    // A file that goes while it waits fails at its turn with that cause;
    // the queue goes on.
    void aFileGoneWhileWaiting() {
        const QString doomed = dir_.filePath("doomed.avi");
        QVERIFY(QFile::copy(clips_[1], doomed));
        MainWindow w;
        w.OpenPaths({clips_[0], doomed, clips_[2]});
        QVERIFY(QFile::remove(doomed));
        w.StartConverting();
        QCOMPARE(StateAt(w, 0), QueueState::Done);
        QCOMPARE(StateAt(w, 1), QueueState::Failed);
        QCOMPARE(Detail(w, 1), QString("could not be opened: the file is gone"));
        QCOMPARE(StateAt(w, 2), QueueState::Done);
        QVERIFY(messages_.back().text.contains("doomed.avi: could not be opened: the file is gone"));
    }

    // One damaged file alone: converted, and the message says both lengths.
    void aDamagedFileAloneSaysBothLengths() {
        MainWindow w;
        w.OpenPath(damaged_);
        w.StartConverting();
        QCOMPARE(messages_.size(), size_t(1));
        QCOMPARE(messages_[0].caption, QString::fromLatin1(kWarningCaption));
        QVERIFY2(messages_[0].text.startsWith(out_ + "/cut.wmv was converted, but the source is damaged: its header "
                                                     "says 6.0 s but it holds "),
                 qPrintable(messages_[0].text));
        QVERIFY(QFile::exists(out_ + "/cut.wmv"));
    }

    // The window's tip follows the run while it is on the screen, with the
    // whole queue's figures.
    void theTipFollowsTheRun() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The long file second, stopped once the tip has been seen to change
        // on it.
        w.OpenPaths({clips_[0], long_});
        // The tip on the screen, as a pointer resting on the window shows
        // it (and shows it again after a change of focus hid it); a text
        // that changes between two looks, with no showing between, was
        // written anew by the window.
        QStringList tips;
        QString seen;
        int rewritten = 0;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (!w.Busy() || w.toolTip().isEmpty()) return;
            if (!QToolTip::isVisible()) {
                QToolTip::showText(w.mapToGlobal(QPoint(50, 50)), w.toolTip(), &w, QRect(), 600000);
                seen = QToolTip::text();
                return;
            }
            if (QToolTip::text() != seen) {
                ++rewritten;
                seen = QToolTip::text();
            }
            if (!tips.contains(seen)) tips << seen;
            if (rewritten >= 2 && seen.contains("\nFile 2 of 2 (1 ended): ") && w.Busy()) {
                watch.stop();
                Button(w, MainWindow::kStop)->click();
            }
        });
        watch.start(20);
        {
            OneThread oneThread;
            w.StartConverting();
        }
        watch.stop();
        QVERIFY2(rewritten >= 2, qPrintable(tips.join(" | ")));
        bool second = false;
        for (const QString& tip : tips)
            second |= tip.startsWith("Converting long.avi: ") && tip.contains("\nFile 2 of 2 (1 ended): ");
        QVERIFY2(second, qPrintable(tips.join(" | ")));
        QCOMPARE(w.toolTip(), QString());
    }
};

QTEST_MAIN(QueueTest)
#include "queue_test.moc"
