// Shows the splash, the main window and the settings dialog on the X
// display and saves what the display shows of each, for the README.
// The main window's cut-away corners are made transparent in the picture.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QImage>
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
#include "status_dialog.h"
#include "settings_store.h"
#include "settings_dialog.h"
#include "qt/skin_engine.h"
#include "splash_dialog.h"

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

    // Three files dropped at once: the panel says which of them is on show.
    QStringList queue{source};
    for (const char* name : {"Birthday.avi", "Garden in May.avi"}) {
        const QString path = scratch.filePath(QString::fromLatin1(name));
        spec.durationSeconds = 5;
        if (fixturegen::MakeClip(spec, path.toStdString(), &error)) queue << path;
    }
    window.OpenPaths(queue);
    Settle(1500);
    ok &= Save(GrabShaped({&window, window.Status()}), out + "/queue.png");

    // Reached by the keyboard: the focus ring on Start.
    window.activateWindow();
    Settle(300);
    window.Control(MainWindow::kStart)->setFocus(Qt::TabFocusReason);
    Settle(500);
    ok &= Save(GrabShaped({&window}), out + "/focus-ring.png");
    return ok ? 0 : 1;
}

