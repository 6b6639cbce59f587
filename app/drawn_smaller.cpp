/*
 * Scales a window's child controls and icons by a factor, and prepares the background bitmap for
 * two uses. PaintedBackground gives a copy for drawing, with the key colour replaced, while
 * ShapeFromBackground needs the untouched image, because it finds the shape by that colour.
 */
#include "drawn_smaller.h"

#include <QWidget>

#include "qt/window_region.h"
#include "text_label.h"

void ScaleChildren(QWidget* window, double f) {
    for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QRect r = child->geometry();
        // Edges are rounded, not widths. At 0.5, neighbours spanning 0 to 5 and 5 to 10 become 0
        // to 3 and 3 to 5; rounding each width would give 3 and 3 and overlap them.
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

QImage PaintedBackground(const QImage& background) {
    if (background.isNull()) return background;
    QImage out = background.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = kRegionKeyColour & 0xffffff;
    auto isKey = [&](const QImage& image, int x, int y) { return (image.pixel(x, y) & 0xffffff) == key; };
    // The edge's colours grow outward a few pixels; what is left is never
    // seen and turns black.
    for (int pass = 0; pass < 4; ++pass) {
        // Each pass reads this snapshot, so colour advances one pixel a pass, four at the most.
        // Reading the image being written would let it run along the scan direction.
        const QImage before = out;
        bool any = false;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                if (!isKey(before, x, y)) continue;
                any = true;
                for (const QPoint d : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)}) {
                    const int nx = x + d.x(), ny = y + d.y();
                    if (nx < 0 || ny < 0 || nx >= out.width() || ny >= out.height() || isKey(before, nx, ny)) continue;
                    out.setPixel(x, y, before.pixel(nx, ny));
                    break;
                }
            }
        if (!any) break;
    }
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            if (isKey(out, x, y)) out.setPixel(x, y, qRgb(0, 0, 0));
    return out;
}

void ShapeFromBackground(QWidget* window, const QImage& background) {
    if (background.isNull()) return;
    // The shape comes from unblended pixels: the key colour stays pure.
    const QImage shape = background.scaled(window->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    window->setMask(RegionFromBitmap(shape, kRegionKeyColour, 0));
}
