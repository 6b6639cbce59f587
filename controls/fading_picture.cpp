#include "fading_picture.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QTimer>

namespace {

class FadingPictureAccessible : public QAccessibleWidget {
public:
    explicit FadingPictureAccessible(FadingPicture* picture) : QAccessibleWidget(picture, QAccessible::Graphic) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return widget()->accessibleName().isEmpty() ? QStringLiteral("Corvane") : widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* FadingPictureFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("FadingPicture")) return new FadingPictureAccessible(static_cast<FadingPicture*>(object));
    return nullptr;
}

}  // namespace

FadingPicture::FadingPicture(QWidget* parent) : QWidget(parent), timer(new QTimer(this)) {
    // Before any interface of the picture is asked for, which caches it.
    static const bool factory_installed = (QAccessible::installFactory(&FadingPictureFactory), true);
    Q_UNUSED(factory_installed);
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
