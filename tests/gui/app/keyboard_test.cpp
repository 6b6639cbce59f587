// The window by the keyboard alone: where the focus starts and where it goes
// when a run starts and ends, the commands a run leaves no use for shown
// disabled, the slider's focus mark in every mode, the window menu and About
// by keys, and the preview played and paused from the keyboard.
#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <vector>

#include "about_dialog.h"
#include "fixturegen.h"
#include "icon_button.h"
#include "main_window.h"
#include "output_settings.h"
#include "preview_pane.h"
#include "preview_player.h"
#include "preview_view.h"
#include "qt/desktop_services.h"
#include "qt/file_dialogs.h"
#include "qt/message_box.h"
#include "range_slider.h"
#include "settings_store.h"

namespace {

QString MakeClip(const QString& dir, const QString& name, double seconds) {
    fixturegen::ClipSpec spec;
    spec.format = "avi";
    spec.video.codec = "mpeg4";
    spec.video.width = 320;
    spec.video.height = 240;
    spec.audio.push_back({"libmp3lame", 44100, 2, 0});
    spec.durationSeconds = seconds;
    const QString path = dir + "/" + name;
    std::string error;
    if (!fixturegen::MakeClip(spec, path.toStdString(), &error))
        qWarning("fixture %s: %s", qPrintable(name), error.c_str());
    return path;
}

void ShowActive(MainWindow& w) {
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

// Relative luminance and the contrast of two colours, as the web's
// accessibility guidelines reckon them; 3:1 is what they ask of a focus mark
// against what lies next to it.
double Luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Band {
    int width = 0;
    double contrastBefore = 0, contrastAfter = 0;
};

// The first run of `band` pixels along a line of pixels, with the contrast
// to the pixel on either side of it.
Band FirstBand(const std::vector<QColor>& line, const QColor& band) {
    Band b;
    size_t i = 0;
    while (i < line.size() && line[i] != band) ++i;
    size_t n = 0;
    while (i + n < line.size() && line[i + n] == band) ++n;
    b.width = int(n);
    if (n == 0) return b;
    b.contrastBefore = i > 0 ? Contrast(band, line[i - 1]) : 21;
    b.contrastAfter = i + n < line.size() ? Contrast(band, line[i + n]) : 21;
    return b;
}

std::vector<QColor> Column(const QImage& image, int x, bool upwards) {
    std::vector<QColor> line;
    for (int y = 0; y < image.height(); ++y) line.push_back(image.pixelColor(x, upwards ? image.height() - 1 - y : y));
    return line;
}

std::vector<QColor> Row(const QImage& image, int y, bool leftwards) {
    std::vector<QColor> line;
    for (int x = 0; x < image.width(); ++x) line.push_back(image.pixelColor(leftwards ? image.width() - 1 - x : x, y));
    return line;
}

// Where two pictures of the same control differ.
QRect Changed(const QImage& a, const QImage& b) {
    QRect r;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) r |= QRect(x, y, 1, 1);
    return r;
}

// Runs `action` on the next modal window of type T once it is shown.
template <typename T, typename F>
void WhenModal(F action) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(w);
        }
    });
    timer->start();
}

}  // namespace

class KeyboardTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString out_, clip_, longClip_;
    std::vector<MessageBoxRequest> messages_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        out_ = dir_.filePath("out");
        QVERIFY(QDir().mkpath(out_));
        SetSettingsFile(dir_.filePath("settings.ini").toStdString());
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            messages_.push_back(r);
            return MessageAnswer::Yes;
        });
        SetOpenFileHook([](const OpenFileRequest&) { return QString(); });
        SetOpenDocumentHook([](const QString&) { return true; });
        clip_ = MakeClip(dir_.path(), "clip.avi", 2.0);
        longClip_ = MakeClip(dir_.path(), "long.avi", 20.0);
        QVERIFY(QFile::exists(clip_) && QFile::exists(longClip_));
    }

    void init() {
        messages_.clear();
        outputSettings() = OutputSettings();
        store_output_folder(out_.toStdString());
        for (const QString& f : QDir(out_).entryList(QDir::Files)) QFile::remove(out_ + "/" + f);
    }

    // Before any file is open the keyboard starts on Open, not on the
    // slider, and Tab walks the commands before the corners.
    void focusStartsOnOpen() {
        MainWindow w;
        ShowActive(w);
        QCOMPARE(QApplication::focusWidget(), w.Control(MainWindow::kOpen));
        const int order[] = {MainWindow::kOutputSettings, MainWindow::kHelp,       MainWindow::kStart,
                             MainWindow::kRangeSlider,    MainWindow::kShowStatus, MainWindow::kMinimize,
                             MainWindow::kExit,           MainWindow::kOpen};
        for (int id : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), MainWindow::ControlName(id));
        }
    }

    // Start hands the focus to Stop, the end of the run back to Start;
    // meanwhile Open and Output settings are disabled, and look it.
    void focusFollowsTheRunAndCommandsRest_data() {
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("Enter on Start") << true;
        QTest::newRow("a click on Start") << false;
    }

    void focusFollowsTheRunAndCommandsRest() {
        QFETCH(bool, byKeyboard);
        MainWindow w;
        ShowActive(w);
        w.OpenPath(clip_);
        auto* start = qobject_cast<IconButton*>(w.Control(MainWindow::kStart));
        auto* stop = qobject_cast<IconButton*>(w.Control(MainWindow::kStop));
        QWidget* open = w.Control(MainWindow::kOpen);
        QWidget* settings = w.Control(MainWindow::kOutputSettings);
        const QImage openIdle = open->grab().toImage();
        const QImage settingsIdle = settings->grab().toImage();

        bool sawStopFocused = false, sawDisabled = false, looksDisabled = false, ringOnStop = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (!w.Busy()) return;
            if (w.focusWidget() == stop && stop->isVisible() && !start->isVisible()) sawStopFocused = true;
            if (!open->isEnabled() && !settings->isEnabled()) {
                sawDisabled = true;
                looksDisabled = open->grab().toImage() != openIdle && settings->grab().toImage() != settingsIdle;
            }
            ringOnStop = stop->FocusRingWanted();
        });
        watch.start(5);
        if (byKeyboard) {
            start->setFocus(Qt::TabFocusReason);
            QTest::keyClick(start, Qt::Key_Return);
        } else {
            start->setFocus(Qt::MouseFocusReason);
            start->click();
        }
        watch.stop();
        QVERIFY(sawStopFocused);
        QVERIFY(sawDisabled);
        QVERIFY(looksDisabled);
        // The ring shows on Stop only when it showed on Start.
        QCOMPARE(ringOnStop, byKeyboard);
        QCOMPARE(w.focusWidget(), static_cast<QWidget*>(start));
        QVERIFY(open->isEnabled());
        QVERIFY(settings->isEnabled());
        QCOMPARE(messages_.size(), size_t(1));  // "Converting Finished"
    }

    // The slider's focus mark is a band at least two pixels wide on each of
    // its sides, in every mode, that stands out (3:1) from what lies on
    // either side of it; around the whole part it used to melt into the
    // orange range bar and leave a one-pixel line.
    void sliderFocusMarkStandsOut_data() {
        QTest::addColumn<int>("part");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        using P = CRangeSlider::MovingPart;
        const struct {
            const char* name;
            P part;
            double from, to;
        } rows[] = {
            {"whole part, all of it", P::Range, 0, 20},
            {"whole part, the middle", P::Range, 5, 15},
            {"whole part, a second", P::Range, 10, 11},
            {"whole part, nothing", P::Range, 10, 10},
            {"whole part at the start", P::Range, 0, 4},
            {"whole part at the end", P::Range, 16, 20},
            {"start thumb", P::Start, 5, 15},
            {"end thumb", P::End, 5, 15},
            {"start thumb at the start", P::Start, 0, 20},
            {"end thumb at the end", P::End, 0, 20},
        };
        for (const auto& r : rows) QTest::newRow(r.name) << int(r.part) << r.from << r.to;
    }

    void sliderFocusMarkStandsOut() {
        QFETCH(int, part);
        QFETCH(double, from);
        QFETCH(double, to);
        MainWindow w;
        ShowActive(w);
        w.OpenPath(longClip_);
        CRangeSlider* slider = w.RangeSlider();
        slider->SetRange(from, to);
        slider->SetMoving(CRangeSlider::MovingPart(part));
        const QImage plain = slider->grab().toImage().convertToFormat(QImage::Format_RGB32);
        slider->setFocus(Qt::TabFocusReason);
        const QImage image = slider->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor band = CRangeSlider::MovingPart(part) == CRangeSlider::MovingPart::Range ? kFocusRingOnBarColour
                                                                                              : kFocusRingColour;
        const QRect mark = Changed(plain, image);
        QVERIFY2(mark.isValid(), "no focus mark");
        const int middle = mark.center().x(), row = mark.center().y();
        const struct {
            const char* side;
            std::vector<QColor> line;
        } sides[] = {{"top", Column(image, middle, false)},
                     {"bottom", Column(image, middle, true)},
                     {"left", Row(image.copy(mark), row - mark.top(), false)},
                     {"right", Row(image.copy(mark), row - mark.top(), true)}};
        for (const auto& s : sides) {
            const Band b = FirstBand(s.line, band);
            QVERIFY2(b.width >= 2, qPrintable(QString("%1: %2 px").arg(s.side).arg(b.width)));
            QVERIFY2(b.contrastBefore >= 3 && b.contrastAfter >= 3,
                     qPrintable(QString("%1: %2 and %3").arg(s.side).arg(b.contrastBefore).arg(b.contrastAfter)));
        }
    }

    // The window menu by Shift+F10 and by the Menu key, from any control,
    // and About by Ctrl+F1.
    void aboutAndTheMenuByKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("focus");
        QTest::addColumn<bool>("menu");
        QTest::newRow("Shift+F10 on Open")
            << int(Qt::Key_F10) << int(Qt::ShiftModifier) << int(MainWindow::kOpen) << true;
        QTest::newRow("Menu key on Start")
            << int(Qt::Key_Menu) << int(Qt::NoModifier) << int(MainWindow::kStart) << true;
        QTest::newRow("Menu key on the slider")
            << int(Qt::Key_Menu) << int(Qt::NoModifier) << int(MainWindow::kRangeSlider) << true;
        QTest::newRow("Ctrl+F1 on Help") << int(Qt::Key_F1) << int(Qt::ControlModifier) << int(MainWindow::kHelp)
                                         << false;
    }

    void aboutAndTheMenuByKeys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, focus);
        QFETCH(bool, menu);
        MainWindow w;
        ShowActive(w);
        QWidget* target = w.Control(focus);
        target->setFocus(Qt::TabFocusReason);
        bool menuSeen = false;
        QString about;
        if (menu) {
            QTimer::singleShot(20, [&] {
                auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!m) return;
                menuSeen = true;
                // Opened at the control that has the focus.
                QVERIFY(m->geometry().contains(target->mapToGlobal(target->rect().center())) ||
                        m->pos() == target->mapToGlobal(target->rect().center()));
                WhenModal<AboutDialog>([&](AboutDialog* d) {
                    about = d->windowTitle();
                    d->findChild<QPushButton*>("ok")->click();
                });
                // The menu's first entry, by its key.
                QTest::keyClick(m, Qt::Key_A);
            });
        } else {
            WhenModal<AboutDialog>([&](AboutDialog* d) {
                about = d->windowTitle();
                QTest::keyClick(d, Qt::Key_Return);  // OK is the default
            });
        }
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE(about, QString("About Corvane"));
        QCOMPARE(menuSeen, menu);
        QVERIFY(w.isVisible());
    }

    // The preview is a control of its own: Tab reaches it, Space and Enter
    // play and pause, a screen reader finds a button that does so, and it
    // shows the focus mark.
    void thePreviewByKeys() {
        MainWindow w;
        ShowActive(w);
        w.OpenPath(clip_);
        QVERIFY(w.PreviewReady());
        auto* pane = qobject_cast<PreviewPane*>(w.Control(MainWindow::kPreviewPane));
        QVERIFY(pane);
        w.RangeSlider()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w.RangeSlider(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(pane));
        QVERIFY(pane->ShowsFocusMark());
        auto* view = pane->findChild<PreviewView*>();
        QVERIFY(view && view->FocusMark());
        const QImage marked = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(marked.pixelColor(2, marked.height() / 2), kFocusRingColour);

        QTest::keyClick(pane, Qt::Key_Space);
        QCOMPARE(w.Preview()->GetState(), PreviewPlayer::kRunning);
        QTest::keyClick(pane, Qt::Key_Return);
        QCOMPARE(w.Preview()->GetState(), PreviewPlayer::kPaused);

        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(pane);
        QCOMPARE(iface->role(), QAccessible::Button);
        QCOMPARE(iface->text(QAccessible::Name), QString("Preview"));
        QVERIFY(iface->actionInterface());
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(w.Preview()->GetState(), PreviewPlayer::kRunning);
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(w.Preview()->GetState(), PreviewPlayer::kPaused);

        // A click gives it the focus without the mark.
        w.Control(MainWindow::kOpen)->setFocus(Qt::TabFocusReason);
        QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        QCOMPARE(w.Preview()->GetState(), PreviewPlayer::kRunning);
        QVERIFY(pane->hasFocus());
        QVERIFY(!pane->ShowsFocusMark());
        QVERIFY(!view->FocusMark());
    }
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
