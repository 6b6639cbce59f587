// Shows the splash, the main window and the settings dialog on the X
// display and saves what the display shows of each, for the README.
// The main window's cut-away corners are made transparent in the picture.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include "app_folder.h"
#include "fading_picture.h"
#include "main_window.h"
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
                     "       corvane-docshots --screen FILE   (the whole display, as another program left it)\n");
        return 2;
    }
    if (QGuiApplication::platformName() != "xcb") {
        std::fprintf(stderr, "needs an X display (run it under Xvfb)\n");
        return 2;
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
    QImage shot = Grab(&window).convertToFormat(QImage::Format_ARGB32);
    {
        QImage cut(shot.size(), QImage::Format_ARGB32);
        cut.fill(Qt::transparent);
        QPainter p(&cut);
        p.setClipRegion(window.mask());
        p.drawImage(0, 0, shot);
        p.end();
        shot = cut;
    }
    ok &= Save(shot, out + "/main-window.png");

    SettingsDialog settings(&window);
    settings.move(window.frameGeometry().topRight() + QPoint(20, 40));
    settings.show();
    Settle(800);
    ok &= Save(Grab(&settings), out + "/settings-dialog.png");
    return ok ? 0 : 1;
}

