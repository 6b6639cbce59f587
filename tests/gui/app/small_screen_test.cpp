// Small screens: on a laptop screen at scale factor 1, 1.5 and 2 (each run of
// this test is given one, see CMakeLists.txt), every dialog of the program
// fits the screen's available area, and the shaped windows, drawn smaller
// where they must be, show none of their key colour at their edges.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "about_dialog.h"
#include "main_window.h"
#include "output_settings.h"
#include "qt/desktop_services.h"
#include "qt/file_dialogs.h"
#include "qt/message_box.h"
#include "qt/window_region.h"
#include "queue_dialog.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "status_dialog.h"

namespace {

// Runs `look` on the next modal window once it shows, then closes it.
void WhenShown(std::function<void(QWidget*)> look) {
    // The timer has to be running before the modal window opens, because the calls that open one
    // block in a nested event loop, and that loop is what fires the timer. It has no parent and
    // deletes itself once a modal window has been found.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, look] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            // Stopped before the wait below, which runs the event loop: a timer still active would
            // fire there and look at the same window again.
            timer->stop();
            timer->deleteLater();
            // Once shown, any fitting the window does is done.
            QTest::qWait(50);
            look(w);
            // Rejecting ends the dialog's own event loop, so the call that opened it returns to
            // the test. A modal window that is not a QDialog is looked at but left open.
            if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        }
    });
    timer->start();
}

// Pixels of the key colour, or near it, that the window's shape lets show.
int KeyPixelsShown(QWidget* w) {
    // The picture is in device pixels, so at scale 2 a window 300 wide gives 600 columns. RGB32
    // drops alpha, leaving plain colours to compare.
    const QImage shot = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = shot.devicePixelRatio();
    // In Qt an empty mask means that none was set, not that nothing shows, so the whole rectangle
    // is searched then.
    const QRegion shape = w->mask().isEmpty() ? QRegion(w->rect()) : w->mask();
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            // The shape is in logical coordinates, so each device pixel is scaled back first: at
            // ratio 2, column 301 belongs to logical column 150.
            if (!shape.contains(QPoint(int(x / dpr), int(y / dpr)))) continue;
            const QColor c = shot.pixelColor(x, y);
            // The comparison adds 1 or 0. Pure green (0, 255, 0) counts, and so does green mixed
            // with some white, such as (77, 255, 77); white and dark greens do not.
            n += c.green() > 160 && c.green() > c.red() + 90 && c.green() > c.blue() + 90;
        }
    return n;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase first. The tests
// share only the directory and the screen area set up there, and each builds its own main window.
class SmallScreenTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QRect room_;

    // Measures the window with its frame, not just its contents. A failing QVERIFY2 returns from
    // this helper only: the failure is recorded, but the calling test goes on.
    void Fits(QWidget* w) {
        const QRect frame = w->frameGeometry();
        QVERIFY2(room_.contains(frame), qPrintable(QString("%1: %2x%3 at %4,%5 in %6x%7")
                                                       .arg(w->metaObject()->className())
                                                       .arg(frame.width())
                                                       .arg(frame.height())
                                                       .arg(frame.x())
                                                       .arg(frame.y())
                                                       .arg(room_.width())
                                                       .arg(room_.height())));
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // The settings file is moved into the temporary directory before the output folder is
        // stored and before any window is made, so the order of these lines matters.
        SetSettingsFile(dir_.filePath("settings.ini").toStdString());
        SetOpenDocumentHook([](const QString&) { return true; });
        store_output_folder(dir_.path().toStdString());
        // In logical pixels, like the window geometry it is compared with, so a higher scale
        // factor makes this area smaller.
        room_ = QGuiApplication::primaryScreen()->availableGeometry();
        qInfo("screen %dx%d at scale %s", room_.width(), room_.height(), qgetenv("QT_SCALE_FACTOR").constData());
    }

    // Each number selects a case of the switch in everyDialogFits. A row without a case there
    // opens no dialog and fails on the final check of `looked`.
    void everyDialogFits_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("open dialog") << 0;
        QTest::newRow("output settings") << 1;
        QTest::newRow("about") << 2;
        QTest::newRow("a question") << 3;
        QTest::newRow("a long path") << 4;
        QTest::newRow("a queue's summary") << 5;
        QTest::newRow("the question before a queue") << 6;
        QTest::newRow("a summary offering to delete") << 7;
    }

    void everyDialogFits() {
        QFETCH(int, which);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Fits(&w);
        // Without this flag a case whose dialog never appeared would pass, since Fits would not
        // have run on anything but the main window.
        bool looked = false;
        WhenShown([&](QWidget* d) {
            looked = true;
            Fits(d);
        });
        // Comes to 21 + 6 * 26 + 36 = 213 characters, which strains a message box's width; the 31
        // lines built below strain its height.
        const QString longPath = "/home/someone/Videos/" + QString("a folder with a long name/").repeated(6) +
                                 "holiday-recording-from-the-phone.mov";
        QStringList lines{"7 of 30 files converted."};
        // %1 stands twice in the pattern and the single arg(i) fills both places; the directory
        // then takes %2.
        for (int i = 0; i < 30; ++i) lines << QString("clip %1.avi: %2/clip %1.wmv").arg(i).arg(dir_.path());
        switch (which) {
            case 0:
                GetOpenFileNames(&w, QString(), QString::fromLatin1(MainWindow::kOpenFilter), dir_.path());
                break;
            case 1: {
                SettingsDialog d(&w);
                d.exec();
                break;
            }
            case 2:
                w.About();
                break;
            case 3:
                ShowMessageBox(&w, "do you really to want to cancel conversion?", kShortQuestionCaption,
                               MessageButtons::YesNo, MessageIcon::Question);
                break;
            case 4:
                ShowMessageBox(&w,
                               QString("The destination file %1 has existed, do you really want to overwrite this "
                                       "file?")
                                   .arg(longPath),
                               kQuestionCaption, MessageButtons::YesNo, MessageIcon::Question);
                break;
            case 5:
                ShowMessageBox(&w, lines.join('\n'), kWarningCaption, MessageButtons::Ok, MessageIcon::Warning);
                break;
            case 6:
                ShowChoiceBox(&w, "4 of the 30 files to convert already have an output file:\n" + longPath,
                              kQuestionCaption, {"&Replace all", "&Keep both", "&Skip those", "Cancel"}, 1, 3,
                              MessageIcon::Question, "Keep both writes each new file under the next free name.");
                break;
            case 7:
                ShowChoiceBox(&w, lines.join('\n'), kWarningCaption, {"&Keep them", "&Delete them"}, 0, 0,
                              MessageIcon::Warning, "Delete the 3 shorter files the stops kept?");
                break;
        }
        QVERIFY(looked);
    }

    // The queue window beside the window and its panel.
    void theQueueWindowFits() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ShowStatus();
        w.ShowQueue();
        QVERIFY(w.QueueWindow());
        QVERIFY(QTest::qWaitForWindowExposed(w.QueueWindow()));
        // Gives moves and resizes still pending after the window is exposed time to run before its
        // geometry is read.
        QTest::qWait(50);
        Fits(w.QueueWindow());
    }

    // The main window and its panel, drawn smaller or not: no pixel of the
    // key colour (pure green, left out of their shape) shows at their edges.
    void noKeyColourAtTheEdges() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ShowStatus();
        QVERIFY(QTest::qWaitForWindowExposed(w.Status()));
        QCOMPARE(KeyPixelsShown(&w), 0);
        QCOMPARE(KeyPixelsShown(w.Status()), 0);
    }
};

QTEST_MAIN(SmallScreenTest)
#include "small_screen_test.moc"
