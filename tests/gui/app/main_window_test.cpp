// The main window: its layout over the background, its commands, the exit
// question, dragging, help, about and the output settings command.
#include "main_window.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <vector>

#include <QAccessible>
#include <QKeyEvent>
#include <QStandardPaths>

#include "about_dialog.h"
#include "app_folder.h"
#include "fading_picture.h"
#include "icon_button.h"
#include "output_settings.h"
#include "qt/desktop_services.h"
#include "qt/file_dialogs.h"
#include "qt/message_box.h"
#include "qt/window_region.h"
#include "resources.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "status_dialog.h"
#include "text_label.h"

namespace {

// Runs `action` on the next modal window of type T once it is shown.
template <typename T, typename F>
QTimer* WhenModal(F action) {
    // The timer polls because a modal dialog blocks its caller until it is closed, so the waiter
    // has to be armed first and then fire from the dialog's own event loop. The returned pointer
    // is for callers whose dialog may not appear: they delete the timer themselves. Once the
    // action has run, the timer has deleted itself and the pointer must not be used.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        // The cast gives null both when no modal window is up and when one of another type is, so
        // in either case polling goes on.
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before the action runs, since the action may spin an event loop in which the
            // timer would fire again. Deletion is deferred because this lambda belongs to a
            // connection of the timer that is still being served.
            timer->stop();
            timer->deleteLater();
            action(w);
        }
    });
    timer->start();
    return timer;
}

}  // namespace

// The tests share the hooks, the settings file and the records below, while each builds its own
// windows. A message box is answered at once from answer_ and noted in messages_, and a document
// to open is noted in opened_, so a test acts on the window and then reads what was asked for.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Holds the settings file and also serves as an existing output folder; it is removed together
    // with the test object.
    QTemporaryDir dir_;
    std::vector<MessageBoxRequest> messages_;
    // Read at the moment a message box is asked for, so a test can change it between two clicks on
    // the same window.
    MessageAnswer answer_ = MessageAnswer::Yes;
    QStringList opened_;

private slots:
    // Qt Test runs this once before the first test. The hooks stay in place for the whole program,
    // which is why tests that install their own open-file hook have to put the plain one back.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        SetSettingsFile(dir_.filePath("settings.ini").toStdString());
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            messages_.push_back(r);
            return answer_;
        });
        // No test may reach a real file dialog.
        SetOpenFileHook([](const OpenFileRequest&) { return QString(); });
        // Returning true tells the caller that the document was opened, though only its path is
        // recorded.
        SetOpenDocumentHook([this](const QString& path) {
            opened_ << path;
            return true;
        });
    }

    // Qt Test runs this before every test and before every data row. With the settings file gone a
    // window starts from the defaults, so a test that needs a setting must write it before it
    // constructs the window.
    void init() {
        messages_.clear();
        opened_.clear();
        answer_ = MessageAnswer::Yes;
        QFile::remove(dir_.filePath("settings.ini"));
    }

    void layoutAndStart() {
        QWidget splash;
        splash.show();
        QVERIFY(splash.isVisible());
        // Written before the window exists, because the check of output_folder below expects the
        // constructor to have picked it up.
        WriteSetting(kOutputFolderKey, dir_.path().toStdString());
        MainWindow w(nullptr, &splash);
        QVERIFY(!splash.isVisible());  // closed once the window is set up

        QCOMPARE(w.windowTitle(), QString("Tellmark"));
        QCOMPARE(w.size(), QSize(332, 575));
        QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
        // Constructing the window also moves the whole process into the setting folder, so
        // relative paths used after that resolve there.
        QCOMPARE(QDir::currentPath(), QDir(QString::fromStdString(ApplicationFolder()) + "/setting").absolutePath());
        QCOMPARE(QString::fromStdString(output_folder), dir_.path());

        // A null tip means that the tool tip of that control is not checked.
        struct Expected {
            int id;
            QRect rect;
            const char* tip;
            bool visible;
        };
        // Two pairs share a rectangle: the fading picture with the preview pane, and Start with
        // Stop. In each pair just one is visible in a fresh window, so a change to one geometry
        // has to be made to its partner too.
        const Expected table[] = {
            {MainWindow::kMinimize, {285, 6, 12, 12}, "Minimize", true},
            {MainWindow::kExit, {300, 6, 12, 12}, "Exit", true},
            {MainWindow::kVersionLabel, {220, 30, 80, 15}, nullptr, true},
            {MainWindow::kFadingPicture, {36, 50, 260, 262}, nullptr, true},
            {MainWindow::kPreviewPane, {36, 50, 260, 262}, nullptr, false},
            {MainWindow::kRangeSlider, {18, 336, 298, 14}, nullptr, true},
            {MainWindow::kOpen, {20, 355, 45, 45}, "Open source video files", true},
            {MainWindow::kOutputSettings, {85, 355, 45, 45}, "Output Zune file setting", true},
            {MainWindow::kHelp, {255, 355, 45, 45}, "Contents", true},
            {MainWindow::kStart, {90, 400, 140, 140}, "Start Converting", true},
            {MainWindow::kStop, {90, 400, 140, 140}, "Stop Converting", false},
            {MainWindow::kShowStatus, {321, 255, 10, 25}, "Show status dialog", true},
        };
        // The window has to be shown before the table is walked: Qt reports a child of a hidden
        // window as not visible, whatever its own state is.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (const Expected& e : table) {
            QWidget* c = w.Control(e.id);
            // The name is printed on failure because the bare line would not tell which row of the
            // table is meant.
            QVERIFY2(c, qPrintable(MainWindow::ControlName(e.id)));
            QCOMPARE(c->geometry(), e.rect);
            if (e.tip) QCOMPARE(c->toolTip(), QString(e.tip));
            QCOMPARE(c->isVisible(), e.visible);
        }
        // No version was written to the settings in this test, so this is the default text.
        QCOMPARE(qobject_cast<TextLabel*>(w.Control(MainWindow::kVersionLabel))->GetText(), QString("1.00"));
        QVERIFY(qobject_cast<TextLabel*>(w.Control(MainWindow::kVersionLabel))->IsOutline());

        // Shaped by the background: its pure green is cut away.
        const QImage background = CorvaneBitmap(176);
        // The picture must load, or the comparison of the regions below would rest on a null
        // image.
        QVERIFY(!background.isNull());
        // The expected region comes from the same helper, so this pins which picture and key
        // colour shape the window, not how the region is worked out. The next check rules out a
        // mask that cuts nothing away.
        QCOMPARE(w.mask(), RegionFromBitmap(background, kRegionKeyColour, 0));
        QVERIFY(w.mask() != QRegion(w.rect()));

        // The picture fades in on its own.
        auto* picture = qobject_cast<FadingPicture*>(w.Control(MainWindow::kFadingPicture));
        QTRY_VERIFY_WITH_TIMEOUT(picture->IsFadeDone(), 60000);  // 5.3 s on an idle machine
    }

    // The version is free text: "2.10 beta" has to reach the label as written, not parsed into a
    // number.
    void versionFromTheSettings() {
        WriteSetting(kVersionKey, "2.10 beta");
        MainWindow w;
        QCOMPARE(qobject_cast<TextLabel*>(w.Control(MainWindow::kVersionLabel))->GetText(), QString("2.10 beta"));
    }

    void exitWhenIdleAsksNothing() {
        MainWindow w;
        w.show();
        // The spy counts the dialog's finished signal, which tells a window that really ended from
        // one that is merely hidden.
        QSignalSpy finished(&w, &QDialog::finished);
        qobject_cast<QAbstractButton*>(w.Control(MainWindow::kExit))->click();
        QCOMPARE(finished.size(), 1);
        QVERIFY(messages_.empty());
        QVERIFY(!w.isVisible());
    }

    void exitDuringARunAsks_data() {
        QTest::addColumn<int>("how");  // 0 exit button, 1 window close
        QTest::newRow("exit button") << 0;
        QTest::newRow("window close") << 1;
    }

    // SetBusy(true) stands for a run here; no conversion is started. Both answers are given in the
    // same window, No first, so the message count goes from 1 to 2 and the second question shows
    // that a refusal does not silence later ones.
    void exitDuringARunAsks() {
        QFETCH(int, how);
        MainWindow w;
        w.show();
        w.SetBusy(true);
        QSignalSpy finished(&w, &QDialog::finished);
        // Both ways of leaving go through one lambda, so the checks below hold the button and the
        // window's own close to the same behaviour.
        auto exit = [&] {
            if (how == 0)
                qobject_cast<QAbstractButton*>(w.Control(MainWindow::kExit))->click();
            else
                w.close();
        };

        answer_ = MessageAnswer::No;
        exit();
        QCOMPARE(messages_.size(), size_t(1));
        // The four leading spaces belong to the caption and are compared too.
        QCOMPARE(messages_[0].caption, QString("    question"));
        QCOMPARE(messages_[0].text, QString("The program now is converting, do you really to want to cancel "
                                            "conversion and exit program?"));
        QCOMPARE(messages_[0].buttons, MessageButtons::YesNo);
        QVERIFY(w.isVisible());
        QVERIFY(!w.CancelRequested());
        QCOMPARE(finished.size(), 0);

        answer_ = MessageAnswer::Yes;
        exit();
        QCOMPARE(messages_.size(), size_t(2));
        QVERIFY(w.CancelRequested());
        QVERIFY(!w.isVisible());
        QCOMPARE(finished.size(), 1);
        w.SetBusy(false);
    }

    // Idle, Escape ends the program as it always did; during a run it asks
    // the close button's question, so one stray key loses nothing.
    void escapeDuringARunAsks() {
        {
            // The idle window lives in its own block, so it is gone before the busy one is built
            // and cannot take its key presses.
            MainWindow w;
            w.show();
            QSignalSpy finished(&w, &QDialog::finished);
            QTest::keyClick(&w, Qt::Key_Escape);
            QCOMPARE(finished.size(), 1);
            QVERIFY(messages_.empty());
        }
        MainWindow w;
        w.show();
        w.SetBusy(true);
        QSignalSpy finished(&w, &QDialog::finished);
        answer_ = MessageAnswer::No;
        QTest::keyClick(&w, Qt::Key_Escape);
        QCOMPARE(messages_.size(), size_t(1));
        QCOMPARE(messages_[0].text, QString("The program now is converting, do you really to want to cancel "
                                            "conversion and exit program?"));
        QCOMPARE(finished.size(), 0);
        QVERIFY(!w.CancelRequested());
        answer_ = MessageAnswer::Yes;
        QTest::keyClick(&w, Qt::Key_Escape);
        QCOMPARE(messages_.size(), size_t(2));
        QCOMPARE(finished.size(), 1);
        QVERIFY(w.CancelRequested());
        w.SetBusy(false);
    }

    // Escape pressed twice to leave the open dialog: the second press lands
    // on the window and must not end the program; a held key neither.
    void escapeMeantForTheOpenDialogEndsNothing() {
        // Open returns at once here, so the Escape that follows arrives right after the dialog
        // ended, just as a second impatient press would.
        MainWindow w;
        w.show();
        QSignalSpy finished(&w, &QDialog::finished);
        w.Open();  // answered "cancelled" by the hook
        QTest::keyClick(&w, Qt::Key_Escape);
        // Built by hand because the last argument marks the event as auto-repeat, which is what a
        // held key sends and a plain key click does not.
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(&w, &held);
        QCOMPARE(finished.size(), 0);
        // After this wait an Escape is meant for the window again and ends it. The check only
        // requires that the time of grace is over within 800 ms; it does not pin its exact length.
        QTest::qWait(800);
        QTest::keyClick(&w, Qt::Key_Escape);
        QCOMPARE(finished.size(), 1);
    }

    // Every kind the engine reads is listed first, the old entries stay,
    // "All files" comes last; the dialog starts where the last file came
    // from, else in the Videos folder.
    void openDialogListsEveryKindAndStartsWhereLastOpened() {
        std::vector<OpenFileRequest> requests;
        const QString clips = dir_.filePath("clips");
        // The folder has to exist, since a remembered folder that is gone is passed over, as the
        // end of this test shows.
        QVERIFY(QDir().mkpath(clips));
        QString answer;
        // The hook reads answer by reference, so assigning to it later changes what the next Open
        // gets.
        SetOpenFileHook([&](const OpenFileRequest& r) {
            requests.push_back(r);
            return answer;
        });
        // The hook refers to local variables, so it must be replaced before they die. This object
        // is declared after them and is therefore destroyed before them, also when a failed check
        // returns early.
        struct Restore {
            ~Restore() { SetOpenFileHook([](const OpenFileRequest&) { return QString(); }); }
        } restore;
        MainWindow w;
        w.Open();
        QCOMPARE(requests.size(), size_t(1));
        const QStringList& filters = requests[0].nameFilters;
        QVERIFY(requests[0].several);
        // The character after the kind is part of the match, so a longer kind cannot stand in for
        // a shorter one: "*.divx " does not satisfy the search for "*.div ".
        for (const char* kind : {"avi", "divx", "div", "xvid", "mpeg", "mpg", "wmv", "asf", "rm", "rmvb", "dat", "mov",
                                 "swf", "flv", "mpeg4", "vob", "nsv", "mp4", "m4v", "mkv", "webm", "3gp", "ts", "mts",
                                 "m2ts"})
            QVERIFY2(filters.first().contains(QStringLiteral("*.%1 ").arg(kind)) ||
                         filters.first().contains(QStringLiteral("*.%1)").arg(kind)),
                     kind);
        // Names as the dialog shows them; Qt's pattern part follows each.
        QCOMPARE(filters.last(), QString("All files (*) (*)"));
        QCOMPARE(filters[1], QString("AVI (*.avi) (*.avi)"));
        // Fifteen entries: all the kinds together at index 0, AVI at 1, and "All files" at 14.
        // Adding an entry means changing this number.
        QCOMPARE(filters.size(), 15);
        const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
        const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
        // A machine may have no Videos folder; the home folder is then the expected start, and the
        // test works that out the same way.
        QCOMPARE(requests[0].folder, QFileInfo(videos).isDir() ? videos : home);

        answer = clips + "/none.avi";  // picked, though it does not open
        // Two calls are needed: the first hands over the picked path while still asking with the
        // old folder, and only the second asks with the folder of that pick.
        w.Open();
        w.Open();
        QCOMPARE(requests.back().folder, clips);
        QVERIFY(QDir(clips).removeRecursively());  // gone: back to Videos
        w.Open();
        QCOMPARE(requests.back().folder, QFileInfo(videos).isDir() ? videos : home);
    }

    // What a screen reader says for each control: a name that says what it
    // does and the role it has.
    void everyControlIsNamed() {
        // The status panel is shown first because its hide button is looked up in the table
        // together with the window's own controls.
        MainWindow w;
        w.show();
        w.ShowStatus();
        struct Expected {
            QWidget* widget;
            const char* name;
            QAccessible::Role role;
        };
        StatusDialog* status = w.Status();
        const Expected table[] = {
            {w.Control(MainWindow::kMinimize), "Minimize", QAccessible::Button},
            {w.Control(MainWindow::kExit), "Exit Corvane", QAccessible::Button},
            {w.Control(MainWindow::kOpen), "Open video files", QAccessible::Button},
            {w.Control(MainWindow::kOutputSettings), "Output settings", QAccessible::Button},
            {w.Control(MainWindow::kHelp), "Help", QAccessible::Button},
            {w.Control(MainWindow::kStart), "Start converting", QAccessible::Button},
            {w.Control(MainWindow::kStop), "Stop converting", QAccessible::Button},
            {w.Control(MainWindow::kRangeSlider), "Part to convert", QAccessible::Slider},
            {status->findChild<QWidget*>("control1064"), "Hide status panel", QAccessible::Button},
        };
        for (const Expected& e : table) {
            QVERIFY(e.widget);
            // The interface belongs to Qt and is not deleted here. It carries what assistive tools
            // read, so the test needs no screen reader.
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(e.widget);
            QVERIFY(iface);
            QCOMPARE(iface->text(QAccessible::Name), QString(e.name));
            QCOMPARE(iface->role(), e.role);
        }
        // The tool tip stays what the artwork always said.
        QCOMPARE(w.Control(MainWindow::kHelp)->toolTip(), QString("Contents"));
        // The panel's figures read as caption and value.
        status->SetLabel(StatusDialog::kSpeed, "2.50x");
        // ControlName turns an id into the object name under which the child was registered, which
        // is how a control of the panel is found from outside.
        QAccessibleInterface* speed = QAccessible::queryAccessibleInterface(status->findChild<QWidget*>(
            MainWindow::ControlName(StatusDialog::kSpeed)));
        QCOMPARE(speed->text(QAccessible::Name), QString("Speed"));
        QCOMPARE(speed->text(QAccessible::Value), QString("2.50x"));
    }

    // Every text of the status panel can be read: no text covers another
    // and the progress bar covers none (it once hid the expected size).
    void theStatusPanelsTextsStandClear() {
        MainWindow w;
        w.show();
        w.ShowStatus();
        StatusDialog* status = w.Status();
        // Long values are set on purpose: labels that stay apart with short figures may still run
        // into each other when the figures grow.
        const std::pair<int, const char*> longest[] = {
            {StatusDialog::kEncoded, "01:23:45"},       {StatusDialog::kSpeed, "637.00 Frames/s"},
            {StatusDialog::kOutputSize, "1023.99 MB"},  {StatusDialog::kPercent, "100.00%"},
            {StatusDialog::kPassed, "01:23:45"},        {StatusDialog::kRemaining, "01:23:45"},
            {StatusDialog::kExpectedSize, "about 12.4 MB (max 25.0 MB)"},
        };
        for (const auto& [id, text] : longest) status->SetLabel(id, text);
        const QFontMetrics metrics(TextLabel::LabelFont());
        // Gives the part of a label its text takes up, from the left edge, not the whole box. A
        // label 200 wide with a text of 60 counts as 60 wide, and a text wider than its label
        // counts as the label's width.
        const auto inked = [&metrics](const TextLabel* label) {
            const int width = std::min(label->width(), metrics.horizontalAdvance(label->GetText()));
            return QRect(label->pos(), QSize(width, label->height()));
        };
        // Both geometry() and pos() are relative to the parent, so the bar and the labels can be
        // compared only while they sit in the same parent.
        const QRect bar = status->findChild<QWidget*>(MainWindow::ControlName(StatusDialog::kProgressBar))->geometry();
        const QList<TextLabel*> labels = status->findChildren<TextLabel*>();
        // Without this the loops below would pass with nothing to compare if the labels were not
        // found.
        QVERIFY(labels.size() > 20);
        for (const TextLabel* a : labels) {
            if (a->GetText().isEmpty()) continue;
            QVERIFY2(!inked(a).intersects(bar), qPrintable(a->objectName()));
            QVERIFY2(status->rect().contains(inked(a)), qPrintable(a->objectName()));
            for (const TextLabel* b : labels)
                if (a != b && !b->GetText().isEmpty())
                    QVERIFY2(!inked(a).intersects(inked(b)), qPrintable(a->objectName() + " and " + b->objectName()));
        }
    }

    // The keyboard alone: Tab walks the buttons, Enter or Space presses the
    // one with the focus, Ctrl+O opens.
    void theKeyboardAlone() {
        int dialogs = 0;
        SetOpenFileHook([&](const OpenFileRequest&) {
            ++dialogs;
            return QString();
        });
        // Puts the plain hook back on every way out, since the one above refers to the local
        // counter.
        struct Restore {
            ~Restore() { SetOpenFileHook([](const OpenFileRequest&) { return QString(); }); }
        } restore;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Shortcuts and keyboard focus belong to the active window, so it is made active
        // explicitly instead of relying on the window system.
        QApplication::setActiveWindow(&w);
        QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(dialogs, 1);

        QWidget* start = w.Control(MainWindow::kStart);
        QVERIFY(start->focusPolicy() & Qt::TabFocus);
        QSet<QWidget*> reached;
        // Twelve presses for the six controls looked for leave room for other stops on the way and
        // for any starting point. The order of the stops is not checked.
        for (int i = 0; i < 12; ++i) {
            // The key goes to whatever has the focus, as a real one would, and to the window
            // itself while nothing has it.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_Tab);
            reached.insert(QApplication::focusWidget());
        }
        for (int id : {MainWindow::kOpen, MainWindow::kOutputSettings, MainWindow::kHelp, MainWindow::kStart,
                       MainWindow::kRangeSlider, MainWindow::kExit})
            QVERIFY2(reached.contains(w.Control(id)), qPrintable(MainWindow::ControlName(id)));

        // No source is open, so pressing Start leads to a message. That message is the proof that
        // the key reached the button: one after Enter, two after Space.
        start->setFocus(Qt::TabFocusReason);
        QTest::keyClick(start, Qt::Key_Return);
        QCOMPARE(messages_.size(), size_t(1));
        QCOMPARE(messages_[0].text.trimmed(), QString("You should open a source video file firstly!"));
        QTest::keyClick(start, Qt::Key_Space);
        QCOMPARE(messages_.size(), size_t(2));
        QVERIFY(w.isVisible());
    }

    // StopConverting is called directly on a window that is not shown, as only the question and
    // the cancel request matter here.
    void stopAsksFirst() {
        MainWindow w;
        w.SetBusy(true);
        answer_ = MessageAnswer::No;
        w.StopConverting();
        QCOMPARE(messages_.size(), size_t(1));
        QCOMPARE(messages_[0].caption, QString("    question"));
        QCOMPARE(messages_[0].text, QString("do you really to want to cancel conversion?"));
        QVERIFY(!w.CancelRequested());
        answer_ = MessageAnswer::Yes;
        w.StopConverting();
        QVERIFY(w.CancelRequested());
        w.SetBusy(false);
    }

    void dragsByAnyPointButNotByButtons() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QPoint start = w.pos();
        // A point of the background well inside the outline.
        const QPoint grip(166, 325);
        // Both checks guard the test itself: a point outside the mask or on top of a child would
        // not be a press on the background.
        QVERIFY(w.mask().contains(grip));
        QVERIFY(w.childAt(grip) == nullptr);
        QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, grip);
        // The event is built by hand so that it carries the held left button and the global
        // position. The pointer goes from (166, 325) to (196, 365), so the window has to follow by
        // (30, 40).
        QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(30, 40)),
                         QPointF(w.mapToGlobal(grip) + QPoint(30, 40)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &move);
        QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, grip + QPoint(30, 40));
        QCOMPARE(w.pos(), start + QPoint(30, 40));

        // A press on a button is the button's.
        QWidget* open = w.Control(MainWindow::kOpen);
        const QPoint before = w.pos();
        // Press and release both fall inside the 45 by 45 button. If that counts as a click and
        // asks for a file, the hook answers as if cancelled.
        QTest::mousePress(open, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QMouseEvent move2(QEvent::MouseMove, QPointF(25, 25), QPointF(open->mapToGlobal(QPoint(25, 25))), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(open, &move2);
        QTest::mouseRelease(open, Qt::LeftButton, Qt::NoModifier, QPoint(25, 25));
        QCOMPARE(w.pos(), before);
    }

    void helpOpensThePage() {
        MainWindow w;
        w.show();
        // The button and F1 must lead to the same page, so two equal paths are expected.
        qobject_cast<QAbstractButton*>(w.Control(MainWindow::kHelp))->click();
        QTest::keyClick(&w, Qt::Key_F1);
        QCOMPARE(opened_.size(), 2);
        for (const QString& path : opened_) {
            QCOMPARE(path, QString::fromStdString(ApplicationFolder()) + "/help/help.html");
        }
    }

    void aboutFromTheWindowMenu() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QString title, version;
        bool menuSeen = false;
        // The menu is a popup, the about box a modal dialog.
        QTimer::singleShot(50, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            menuSeen = true;
            QCOMPARE(menu->actions().size(), 2);
            QCOMPARE(menu->actions().at(0)->text(), QString("&About Corvane..."));
            QCOMPARE(menu->actions().at(1)->text(), QString("&Queue..."));
            // The waiter is armed before the action is triggered, as the trigger may not return
            // until the about box has been closed.
            WhenModal<AboutDialog>([&](AboutDialog* about) {
                title = about->windowTitle();
                for (QLabel* l : about->findChildren<QLabel*>())
                    if (l->objectName() == "version") version = l->text();
                about->findChild<QPushButton*>("ok")->click();
            });
            menu->actions().at(0)->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(100, 100), w.mapToGlobal(QPoint(100, 100)));
        QApplication::sendEvent(&w, &event);
        // The title is filled in last, from inside the about box, so waiting for it covers the
        // whole chain of menu, action and dialog. If the menu did not appear, this times out.
        QTRY_VERIFY(!title.isEmpty());
        QVERIFY(menuSeen);
        QCOMPARE(title, QString("About Corvane"));
        QCOMPARE(version, QString("Corvane Version 1.0"));
    }

    void outputSettingsRecomputesTheDestination() {
        store_output_folder(dir_.path().toStdString());
        MainWindow w;
        w.show();
        // Source() hands out the window's own record, so these lines stand in for an opened file
        // without needing one.
        w.Source().baseName = "holiday";
        w.Source().destinationPath = "unchanged";

        // Cancel changes nothing.
        WhenModal<SettingsDialog>([](SettingsDialog* d) { d->reject(); });
        // The waiter above must already be armed, since the click does not come back until the
        // dialog is closed.
        qobject_cast<QAbstractButton*>(w.Control(MainWindow::kOutputSettings))->click();
        QCOMPARE(w.Source().destinationPath, QString("unchanged"));

        WhenModal<SettingsDialog>([](SettingsDialog* d) { d->accept(); });
        // Accepting the dialog rebuilds the path from folder, base name and current format,
        // replacing the text set above although nothing was changed in the dialog.
        w.OutputSettings();
        QCOMPARE(w.Source().destinationPath,
                 dir_.path() + "/holiday." + QString::fromStdString(outputSettings().format));

        // During a run the command does nothing.
        w.Source().destinationPath = "unchanged";
        w.SetBusy(true);
        bool shown = false;
        QTimer* waiting = WhenModal<SettingsDialog>([&](SettingsDialog* d) {
            shown = true;
            d->reject();
        });
        w.OutputSettings();
        // At one poll every 10 ms this leaves about ten chances to notice a dialog that should not
        // be there.
        QTest::qWait(100);
        QVERIFY(!shown);
        // Reached only when the waiter has not fired, so it has not deleted itself. Left alive, it
        // would act on a settings dialog of a later test through a reference to a variable that is
        // gone.
        delete waiting;
        QCOMPARE(w.Source().destinationPath, QString("unchanged"));
        w.SetBusy(false);
    }

    void destinationPaths_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "/home/a/Videos"
                               << "clip"
                               << "/home/a/Videos/clip.wmv";
        // A slash is put between folder and name only when the folder does not end in one, which
        // also keeps the root from becoming "//clip.wmv".
        QTest::newRow("trailing slash") << "/home/a/Videos/"
                                        << "clip"
                                        << "/home/a/Videos/clip.wmv";
        QTest::newRow("root") << "/"
                              << "clip"
                              << "/clip.wmv";
        // An empty base name gets no special treatment: folder, slash, nothing, dot and extension
        // give "/out/.wmv".
        QTest::newRow("no source") << "/out"
                                   << ""
                                   << "/out/.wmv";
    }

    void destinationPaths() {
        QFETCH(QString, folder);
        QFETCH(QString, base);
        QFETCH(QString, expected);
        // The function is static, so the path rules can be checked without a window.
        QCOMPARE(MainWindow::DestinationPath(folder, base, "wmv"), expected);
    }

    void minimizes() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        qobject_cast<QAbstractButton*>(w.Control(MainWindow::kMinimize))->click();
        // The window system may report the new state late, so the check is repeated until it holds
        // or times out.
        QTRY_VERIFY(w.windowState() & Qt::WindowMinimized);
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
