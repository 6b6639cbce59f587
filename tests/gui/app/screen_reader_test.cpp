// A run as a screen reader follows it, through Qt's accessibility interfaces
// and the events Qt hands to assistive tools: the status panel's values are
// labelled texts, the run's progress bar changes and speaks during a real
// conversion, the end is an alert, the slider says its part in short times.
// Needs the accessibility bus (see with_screen_reader_bus.sh); skipped
// without one.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <vector>

#include "fixturegen.h"
#include "main_window.h"
#include "output_settings.h"
#include "qt/desktop_services.h"
#include "qt/file_dialogs.h"
#include "qt/message_box.h"
#include "range_slider.h"
#include "run_progress_bar.h"
#include "settings_store.h"
#include "status_dialog.h"
#include "text_label.h"

namespace {

// One event as Listen copied it. The QAccessibleEvent itself is gone once the handler returns, so
// the tests can look only at these copies. The object pointer serves for comparing with a live
// widget, not for following.
struct Heard {
    QAccessible::Event type;
    QObject* object;
    QVariant value;
    QString text;  // an alert's message
    QAccessible::Role role = QAccessible::NoRole;
};

// Where Listen writes. It points at the fixture's events_ between initTestCase and
// cleanupTestCase; while it is null, events are dropped.
std::vector<Heard>* heard = nullptr;

// Qt takes a plain function pointer as update handler, so this can't be a member or a capturing
// lambda and reaches the list through the global above.
void Listen(QAccessibleEvent* event) {
    if (!heard) return;
    Heard h{event->type(), event->object(), {}, {}};
    // The new value exists only in the event's subclass, and the type is what makes this cast
    // valid. For other events the value stays an invalid QVariant.
    if (event->type() == QAccessible::ValueChanged) h.value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
    if (auto* box = qobject_cast<QMessageBox*>(event->object())) h.text = box->text();
    // Taken now: the object may be gone when the test looks.
    if (QAccessibleInterface* iface = event->accessibleInterface()) h.role = iface->role();
    heard->push_back(h);
}

// Returns the path even when the clip could not be made, with just a warning in the log, so the
// caller has to check that the file exists.
QString MakeClip(const QString& dir, const QString& name, double seconds) {
    fixturegen::ClipSpec spec;
    spec.format = "avi";
    spec.video.codec = "mpeg4";
    spec.video.width = 640;
    spec.video.height = 480;
    spec.audio.push_back({"libmp3lame", 44100, 2, 0});
    spec.durationSeconds = seconds;
    const QString path = dir + "/" + name;
    std::string error;
    if (!fixturegen::MakeClip(spec, path.toStdString(), &error))
        qWarning("fixture %s: %s", qPrintable(name), error.c_str());
    return path;
}

}  // namespace

// Qt Test calls initTestCase once, init before each test and each data row, and cleanupTestCase at
// the end. The tests share one clip, one output folder and one event list, which is why init has
// to reset what an earlier test left.
class ScreenReaderTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString out_, clip_;
    std::vector<Heard> events_;

private slots:
    void initTestCase() {
        // Checked first so that these platforms skip at once instead of waiting out the ten
        // seconds below. A skip in initTestCase skips all the tests of the class.
        if (QGuiApplication::platformName() == "offscreen" || QGuiApplication::platformName() == "minimal")
            QSKIP("needs the accessibility bus: run through with_screen_reader_bus.sh");
        // The bridge turns on once it has found the accessibility bus.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
        QVERIFY(dir_.isValid());
        out_ = dir_.filePath("out");
        QVERIFY(QDir().mkpath(out_));
        SetSettingsFile(dir_.filePath("settings.ini").toStdString());
        SetOpenFileHook([](const OpenFileRequest&) { return QString(); });
        SetOpenDocumentHook([](const QString&) { return true; });
        store_output_folder(out_.toStdString());
        // 45 seconds leave room for the part from 10 to 40 that the tests choose, and for the key
        // press that moves its end to 41.
        clip_ = MakeClip(dir_.path(), "clip.avi", 45.0);
        QVERIFY(QFile::exists(clip_));
        heard = &events_;
        QAccessible::installUpdateHandler(&Listen);
    }

    void cleanupTestCase() {
        // The handler goes first, then its target, both while events_ still exists; a later event
        // would otherwise be written into a destroyed vector.
        QAccessible::installUpdateHandler(nullptr);
        heard = nullptr;
    }

    void init() {
        events_.clear();
        outputSettings() = OutputSettings();
        for (const QString& f : QDir(out_).entryList(QDir::Files)) QFile::remove(out_ + "/" + f);
    }

    // Each figure of the panel: a static text named by its caption, its
    // figure readable as text, labelled by the caption shown beside it, and
    // a change of it is heard.
    void panelValuesAreLabelledTexts_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("figure");
        // The cast matters: Qt Test wants the streamed type to match the column's declared type,
        // and an enumerator is not an int.
        QTest::newRow("start time") << int(StatusDialog::kSegmentStart) << "Start Time"
                                    << "Start Time:"
                                    << "00:00:10";
        QTest::newRow("frame rate") << int(StatusDialog::kFrameRate) << "Frame Rate"
                                    << "Frame Rate:"
                                    << "25.00 fps";
        QTest::newRow("source") << int(StatusDialog::kSourceLine1) << "Source"
                                << "Source:"
                                << "/home/a/clip.avi";
        // Both source lines sit beside the same caption, so the caption can't tell them apart; the
        // accessible name does, with its added word.
        QTest::newRow("source, continued") << int(StatusDialog::kSourceLine2) << "Source, continued"
                                           << "Source:"
                                           << "more of the path";
        QTest::newRow("encoded") << int(StatusDialog::kEncoded) << "Encoded"
                                 << "Encoded:"
                                 << "00:00:12";
        QTest::newRow("speed") << int(StatusDialog::kSpeed) << "Speed"
                               << "Speed:"
                               << "250.00 Frames/s";
        QTest::newRow("output size") << int(StatusDialog::kOutputSize) << "Output Size"
                                     << "Output Size:"
                                     << "1.25 MB";
        QTest::newRow("percent") << int(StatusDialog::kPercent) << "Percent"
                                 << "Percent:"
                                 << "42.50%";
        QTest::newRow("passed") << int(StatusDialog::kPassed) << "Passed Time"
                                << "Passed Time:"
                                << "00:00:03";
        QTest::newRow("remaining") << int(StatusDialog::kRemaining) << "Remain Time"
                                   << "Remain Time:"
                                   << "00:00:04";
    }

    void panelValuesAreLabelledTexts() {
        QFETCH(int, id);
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, figure);
        MainWindow w;
        w.show();
        w.ShowStatus();
        StatusDialog* panel = w.Status();
        // Cleared after the window and panel are up, so that a text update sent while they open
        // can't pass for the one SetLabel must cause.
        events_.clear();
        panel->SetLabel(id, figure);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(panel->Label(id));
        QCOMPARE(iface->role(), QAccessible::StaticText);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QCOMPARE(iface->text(QAccessible::Value), figure);
        QVERIFY(iface->textInterface());
        QCOMPARE(iface->textInterface()->text(0, iface->textInterface()->characterCount()), figure);
        QVERIFY(iface->state().readOnly);
        const auto labels = iface->relations(QAccessible::Label);
        // A failed QCOMPARE leaves the test function here, which keeps first() below from being
        // called on an empty list.
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->text(QAccessible::Name), caption);
        bool retexted = false;
        for (const Heard& h : events_) retexted |= h.object == panel->Label(id) && h.type == QAccessible::TextUpdated;
        QVERIFY(retexted);
    }

    // A real conversion of 30 seconds: the progress bar's value climbs to
    // 100 and is heard on the way, the end is an alert, and afterwards the
    // panel reads the run's figures.
    void aRunAScreenReaderCanFollow() {
        QVERIFY(WriteSetting(kThreadsKey, "1"));
        // Failed checks return early from the test, so the setting and the hook are put back by a
        // destructor, which runs on each way out.
        struct Restore {
            ~Restore() {
                WriteSetting(kThreadsKey, "");
                SetMessageBoxHook({});
            }
        } restore;
        // The finish message is a real box, answered once shown.
        SetMessageBoxHook({});
        QString shownBox;
        QTimer answer;
        // The box is modal and runs its own event loop inside the click below, so only something
        // like a timer can answer it. Ticks without a message box on top do nothing, as the cast
        // gives null.
        connect(&answer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shownBox = box->text();
                box->accept();
            }
        });
        answer.start(20);

        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenPath(clip_);
        w.RangeSlider()->SetRange(10, 40);
        QCOMPARE(QAccessible::queryAccessibleInterface(w.RangeSlider())->text(QAccessible::Value),
                 QString("from 0:10 to 0:40"));
        RunProgressBar* bar = w.Status()->Progress();
        events_.clear();
        // The checks that follow rely on this call coming back only after the conversion has ended
        // and its box has been answered.
        qobject_cast<QAbstractButton*>(w.Control(MainWindow::kStart))->click();
        answer.stop();

        QVERIFY(shownBox.contains("Converting Finished"));
        std::vector<int> values;
        bool alerted = false;
        for (const Heard& h : events_) {
            if (h.object == bar && h.type == QAccessible::ValueChanged) values.push_back(h.value.toInt());
            if (h.type == QAccessible::Alert && h.text.contains("Converting Finished")) {
                alerted = true;
                QCOMPARE(h.role, QAccessible::AlertMessage);
            }
        }
        QVERIFY(alerted);
        QVERIFY2(values.size() >= 3, qPrintable(QString::number(values.size())));
        QCOMPARE(values.front(), 0);
        QCOMPARE(values.back(), 100);
        // Repeated values are allowed, steps back are not: 0, 40, 40, 100 passes, 0, 40, 30, 100
        // fails.
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        // With not_equal_to, adjacent_find looks for the first two neighbours that differ: in 0,
        // 0, 40 it stops at the second 0. Reaching the end would mean the value never moved.
        QVERIFY(std::adjacent_find(values.begin(), values.end(), std::not_equal_to<>()) != values.end());

        QAccessibleInterface* progress = QAccessible::queryAccessibleInterface(bar);
        QCOMPARE(progress->role(), QAccessible::ProgressBar);
        QCOMPARE(progress->text(QAccessible::Name), QString("Progress"));
        QCOMPARE(progress->valueInterface()->currentValue().toInt(), 100);
        QAccessibleInterface* percent =
            QAccessible::queryAccessibleInterface(w.Status()->Label(StatusDialog::kPercent));
        QCOMPARE(percent->textInterface()->text(0, percent->textInterface()->characterCount()), QString("100.00%"));
    }

    // The slider's part in short times, and heard when the keys move it.
    void theSliderSaysItsPart() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenPath(clip_);
        CRangeSlider* slider = w.RangeSlider();
        slider->SetRange(10, 40);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(slider);
        QCOMPARE(iface->text(QAccessible::Value), QString("from 0:10 to 0:40"));
        // Child 0 is the start of the part and child 1 its end, each speaking its own time.
        QCOMPARE(iface->child(0)->text(QAccessible::Value), QString("0:10"));
        QCOMPARE(iface->child(1)->text(QAccessible::Value), QString("0:40"));
        // SetRange changed the value too; without this its event could stand in for the one the
        // key has to cause.
        events_.clear();
        slider->setFocus(Qt::TabFocusReason);
        QTest::keyClick(slider, Qt::Key_Right);
        // One press moves both ends by a second, 10 to 11 and 40 to 41, so the part keeps its 30
        // seconds.
        QCOMPARE(iface->text(QAccessible::Value), QString("from 0:11 to 0:41"));
        bool heardIt = false;
        for (const Heard& h : events_) heardIt |= h.object == slider && h.type == QAccessible::ValueChanged;
        QVERIFY(heardIt);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc include after it is
// required because a Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(ScreenReaderTest)
#include "screen_reader_test.moc"
