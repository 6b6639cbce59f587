#include "fading_picture.h"

#include <QPainter>
#include <QTimer>

FadingPicture::FadingPicture(QWidget* parent) : QWidget(parent), timer(new QTimer(this)) {
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this] { Step(); });
}

void FadingPicture::StartFade(QPixmap new_bitmap, int stepMs) {
    timer->stop();
    bitmap = std::move(new_bitmap);
    steps_drawn = 0;
    fade_done = false;
    canvas = QImage();
    if (bitmap.isNull()) {
        update();
        return;
    }
    resize(bitmap.deviceIndependentSize().toSize());
    // Transparent at first: composing the steps over nothing and showing that
    // over the parent gives what composing over the parent's pixels gives.
    canvas = QImage(bitmap.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(bitmap.devicePixelRatio());
    canvas.fill(Qt::transparent);
    timer->setInterval(qMax(0, stepMs));
    // The first step is drawn at once, each later one a step delay after the
    // previous, and the fade is done one step delay after the last.
    Step();
    timer->start();
}

QSize FadingPicture::sizeHint() const { return bitmap.deviceIndependentSize().toSize(); }

void FadingPicture::Step() {
    if (steps_drawn < kSteps) {
        const int alpha = steps_drawn * kAlphaStep;
        {
            QPainter painter(&canvas);
            painter.setOpacity(alpha / 255.0);
            painter.drawPixmap(QPoint(0, 0), bitmap);
        }
        ++steps_drawn;
        update();
        return;
    }
    timer->stop();
    fade_done = true;
    canvas = QImage();
    update();
    emit fadeFinished();
}

void FadingPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (fade_done)
        painter.drawPixmap(QPoint(0, 0), bitmap);
    else if (!canvas.isNull())
        painter.drawImage(QPoint(0, 0), canvas);
}
