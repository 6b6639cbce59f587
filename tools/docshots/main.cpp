// Shows the splash, the main window and the settings dialog on the X
// display and saves what the display shows of each, for the README.
// The main window's cut-away corners are made transparent in the picture.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "app_folder.h"
#include "fading_picture.h"
#include "fixturegen.h"
#include "main_window.h"
#include "output_check.h"
#include "output_settings.h"
#include "qt/message_box.h"
#include "qt/skin_engine.h"
#include "queue_dialog.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "splash_dialog.h"
#include "status_dialog.h"

namespace {

void Settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// What the display shows inside the window's frame.
QImage Grab(QWidget* window) {
    QScreen* screen = window->screen();
    const QRect r = window->frameGeometry();
    return screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

// What the display shows of shaped windows, with their cut-away parts
// transparent.
QImage GrabShaped(const std::vector<QWidget*>& windows) {
    QRect area;
    QRegion shape;
    for (QWidget* w : windows) {
        const QRect r = w->frameGeometry();
        area |= r;
        shape |= (w->mask().isEmpty() ? QRegion(QRect(QPoint(), r.size())) : w->mask()).translated(r.topLeft());
    }
    const QImage screen =
        windows.front()->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    QImage cut(area.size(), QImage::Format_ARGB32);
    cut.fill(Qt::transparent);
    QPainter p(&cut);
    p.setClipRegion(shape.translated(-area.topLeft()));
    p.drawImage(0, 0, screen);
    return cut;
}

bool Save(const QImage& image, const QString& path) {
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), image.width(), image.height());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: corvane-docshots OUTPUT_FOLDER\n"
                     "       corvane-docshots --screen FILE   (the whole display, as another program left it)\n"
                     "       corvane-docshots --fitted FILE   (the window and its panel, and the whole display)\n");
        return 2;
    }
    if (QGuiApplication::platformName() != "xcb") {
        std::fprintf(stderr, "needs an X display (run it under Xvfb)\n");
        return 2;
    }
    if (QString::fromLocal8Bit(argv[1]) == "--fitted") {
        // The main window and its panel as a small or scaled screen shows
        // them: the whole screen, to show that nothing is cut off.
        if (argc < 3) return 2;
        const QString file = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
        QTemporaryDir scratch;
        SetSettingsFile(scratch.filePath("settings.ini").toStdString());
        const QString folder = QString::fromStdString(ApplicationFolder());
        QDir::setCurrent(folder);
        const SkinEngine skin(folder);
        MainWindow window(&skin);
        window.show();
        window.ShowStatus();
        Settle(3000);
        std::printf("drawn at %.3f of its size\n", window.Scale());
        return Save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), file) ? 0 : 1;
    }
    if (QString::fromLocal8Bit(argv[1]) == "--screen") {
        if (argc < 3) return 2;
        return Save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    // The pictures show a first start: no stored choices of this user.
    QTemporaryDir scratch;
    SetSettingsFile(scratch.filePath("settings.ini").toStdString());
    const QString folder = QString::fromStdString(ApplicationFolder());
    QDir::setCurrent(folder);
    bool ok = true;

    SplashDialog splash;
    splash.show();
    Settle(500);
    ok &= Save(Grab(&splash), out + "/splash.png");

    const SkinEngine skin(folder);
    MainWindow window(&skin, &splash);
    window.show();
    // Let the picture finish fading in.
    auto* picture = qobject_cast<FadingPicture*>(window.Control(MainWindow::kFadingPicture));
    for (int i = 0; i < 100 && picture && !picture->IsFadeDone(); ++i) Settle(100);
    Settle(300);
    ok &= Save(GrabShaped({&window}), out + "/main-window.png");

    {
        SettingsDialog settings(&window);
        settings.move(window.frameGeometry().topRight() + QPoint(20, 40));
        settings.show();
        Settle(800);
        ok &= Save(Grab(&settings), out + "/settings-dialog.png");
    }

    // A real run: a generated clip opened, its preview, the panel mid-run.
    const QString source = scratch.filePath("Holiday by the sea.avi");
    fixturegen::ClipSpec spec;
    spec.format = "avi";
    spec.video.codec = "mpeg4";
    spec.video.width = 640;
    spec.video.height = 480;
    spec.audio.push_back({"libmp3lame", 44100, 2, 0});
    spec.durationSeconds = 30;
    std::string error;
    if (!fixturegen::MakeClip(spec, source.toStdString(), &error)) {
        std::fprintf(stderr, "could not make the clip: %s\n", error.c_str());
        return 1;
    }
    const QString outputs = scratch.filePath("out");
    QDir().mkpath(outputs);
    store_output_folder(outputs.toStdString());
    window.OpenPath(source);
    Settle(1500);
    ok &= Save(GrabShaped({&window, window.Status()}), out + "/preview-and-status.png");

    // The finish message would wait for a click.
    QString finish;
    SetMessageBoxHook([&](const MessageBoxRequest& r) {
        finish = r.text.trimmed();
        return MessageAnswer::Ok;
    });
    bool taken = false;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (taken || !window.Busy() || window.Source().encoded < 8) return;
        taken = true;
        ok &= Save(GrabShaped({&window, window.Status()}), out + "/converting.png");
    });
    during.start(50);
    window.StartConverting();
    during.stop();
    const QString output = window.Source().destinationPath;
    const OutputCheck check = CheckOutput(output.toStdString(), 30);
    std::printf("run: %s; %s %s (%.2f s)\n", qPrintable(finish), qPrintable(output), check.ok ? "decodes" : "fails",
                check.seconds);
    ok &= taken && check.ok && finish == "Converting Finished";

    // A queue of six, one of them with its output already there (the run
    // above), one that is no video, one cut short, one stopped part way:
    // the one question before the run, the queue while it runs, and the
    // queue and its summary at the end, all as the real windows show them.
    QStringList queue{source};
    struct Extra {
        const char* name;
        double seconds;
        const char* text;  // not a clip: these bytes
        bool cut;
    } extras[] = {{"Birthday.avi", 20, nullptr, false},
                  {"Notes.avi", 0, "a shopping list\n", false},
                  {"Harbour at night.mp4", 8, nullptr, true},
                  {"School play.avi", 20, nullptr, false},
                  {"Garden in May.avi", 3, nullptr, false}};
    for (const Extra& e : extras) {
        const QString path = scratch.filePath(QString::fromLatin1(e.name));
        if (e.text) {
            QFile f(path);
            if (f.open(QIODevice::WriteOnly)) f.write(e.text);
        } else {
            fixturegen::ClipSpec clip = spec;
            clip.durationSeconds = e.seconds;
            if (e.cut) {
                clip.format = "mp4";
                clip.audio = {{"aac", 44100, 2, 0}};
                clip.muxerOptions = {{"movflags", "+faststart"}};
            }
            if (!fixturegen::MakeClip(clip, path.toStdString(), &error)) continue;
            if (e.cut) QFile::resize(path, QFileInfo(path).size() * 45 / 100);
        }
        queue << path;
    }
    SetMessageBoxHook(nullptr);
    window.OpenPaths(queue);
    QueueDialog* queueWindow = window.QueueWindow();
    if (!queueWindow) return 1;
    queueWindow->resize(QueueDialog::kWidth, 480);
    Settle(1500);

    bool asked = false, summed = false, running = false;
    int seen = 0;
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            seen = 0;
            return;
        }
        if (++seen < 8) return;  // shown and painted
        QAbstractButton* answer = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            if (box->text().contains("already have an output") && b->text() == "&Keep both") answer = b;
            if (box->text().contains("files converted") && (b->text() == "&Keep them" || b->text() == "&Keep it"))
                answer = b;
        }
        if (box->text().contains("already have an output")) {
            ok &= Save(GrabShaped({&window, window.Status(), box}), out + "/overwrite-question.png");
            asked = true;
        } else if (box->text().contains("files converted")) {
            ok &= Save(GrabShaped({&window, window.Status(), queueWindow, box}), out + "/finished-queue.png");
            summed = true;
        }
        if (answer)
            answer->click();
        else
            box->accept();
        seen = 0;
    });
    boxes.start(50);
    QTimer watch;
    bool stopped = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!window.Busy()) return;
        const QString on = QFileInfo(window.Source().sourcePath).fileName();
        if (!running && on == "Birthday.avi" && window.Source().encoded > 8) {
            running = true;
            // The list repaints its lines later than the labels their text.
            queueWindow->repaint();
            QApplication::processEvents();
            ok &= Save(GrabShaped({&window, window.Status(), queueWindow}), out + "/queue.png");
        }
        if (!stopped && on == "School play.avi" && window.Source().encoded > 6) {
            stopped = true;
            window.StopCurrentFile();
        }
    });
    watch.start(50);
    window.StartConverting();
    watch.stop();
    boxes.stop();
    std::printf("queue: %s; asked %d, running %d, summed %d\n", qPrintable(queueWindow->Figures()), asked, running,
                summed);
    ok &= asked && running && summed;
    queueWindow->hide();

    // Reached by the keyboard: the focus ring on Start.
    window.activateWindow();
    Settle(300);
    window.Control(MainWindow::kStart)->setFocus(Qt::TabFocusReason);
    Settle(500);
    ok &= Save(GrabShaped({&window}), out + "/focus-ring.png");
    return ok ? 0 : 1;
}
