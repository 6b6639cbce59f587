/*
 * Shows a frameless, topmost picture in the middle of the primary screen's usable area, or a plain
 * 360 by 158 panel when the bitmap is null.
 */
#include "splash_dialog.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "resources.h"

SplashDialog::SplashDialog(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      picture_(CorvaneBitmap(173)) {
    setObjectName(QStringLiteral("splash"));
    setWindowTitle(QStringLiteral("Corvane"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(picture_.isNull() ? QSize(360, 158) : picture_.size());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Needs the fixed size set above: rect() supplies the panel's own centre for the
        // subtraction.
        move(area.center() - rect().center());
    }
}

void SplashDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (picture_.isNull())
        painter.fillRect(rect(), palette().window());
    else
        painter.drawImage(0, 0, picture_);
}
