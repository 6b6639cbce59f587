#include "drawn_smaller.h"

#include <QWidget>

#include "qt/window_region.h"
#include "text_label.h"

void ScaleChildren(QWidget* window, double f) {
    for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QRect r = child->geometry();
        const int left = qRound(r.left() * f), top = qRound(r.top() * f);
        child->setGeometry(left, top, qMax(1, qRound((r.left() + r.width()) * f) - left),
                           qMax(1, qRound((r.top() + r.height()) * f) - top));
        if (auto* label = qobject_cast<TextLabel*>(child)) label->SetScale(f);
    }
}

QPixmap Smaller(const QPixmap& icon, double f) {
    return icon.scaled(qMax(1, qRound(icon.width() * f)), qMax(1, qRound(icon.height() * f)), Qt::KeepAspectRatio,
                       Qt::SmoothTransformation);
}

void ShapeFromBackground(QWidget* window, const QImage& background) {
    if (background.isNull()) return;
    // The shape comes from unblended pixels: the key colour stays pure.
    const QImage shape = background.scaled(window->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    window->setMask(RegionFromBitmap(shape, kRegionKeyColour, 0));
}
