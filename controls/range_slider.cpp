#include "range_slider.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

namespace {

const char* const kBitmapPaths[4] = {
    ":/corvane/bitmaps/170.png",  // track, 8 x 14
    ":/corvane/bitmaps/171.png",  // left thumb, 13 x 14
    ":/corvane/bitmaps/185.png",  // right thumb, 13 x 14
    ":/corvane/bitmaps/186.png",  // range bar, 3 x 10
};

// Truncation toward zero that stays defined for NaN and huge values; the
// limit leaves room for the thumb offsets added to a pixel position.
int TruncToInt(double v) {
    constexpr double kLimit = 1.0e9;
    if (std::isnan(v)) return 0;
    if (v > kLimit) return static_cast<int>(kLimit);
    if (v < -kLimit) return static_cast<int>(-kLimit);
    return static_cast<int>(std::trunc(v));
}

// Right and bottom edges are exclusive and an empty or reversed rectangle
// holds nothing (QRect::contains would normalise a reversed one).
bool Hits(const QRect& r, QPoint p) {
    return r.width() > 0 && r.height() > 0 && p.x() >= r.x() && p.x() < r.x() + r.width() && p.y() >= r.y() &&
           p.y() < r.y() + r.height();
}

QPoint Centre(const QRect& r) { return QPoint((r.x() + r.x() + r.width()) / 2, (r.y() + r.y() + r.height()) / 2); }

}  // namespace

QImage GrabParentPixels(const QWidget* control) {
    const qreal dpr = control->devicePixelRatioF();
    QImage image(control->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QWidget* parent = control->parentWidget();
    if (parent == nullptr) return image;
    const QRect area = control->geometry() & parent->rect();
    if (area.isEmpty()) return image;

    QPainter painter(&image);
    // The parent without its children, then the siblings below the control
    // one by one: rendering the parent whole would paint the control inside its
    // own paint event.
    parent->render(&painter, area.topLeft() - control->pos(), QRegion(area), QWidget::DrawWindowBackground);
    for (QObject* child : parent->children()) {
        if (child == control) break;  // children are kept in stacking order
        auto* sibling = qobject_cast<QWidget*>(child);
        if (sibling == nullptr || sibling->isWindow() || !sibling->isVisibleTo(parent)) continue;
        const QRect overlap = sibling->geometry() & area;
        if (overlap.isEmpty()) continue;
        sibling->render(&painter, overlap.topLeft() - control->pos(), QRegion(overlap.translated(-sibling->pos())),
                        QWidget::DrawChildren);
    }
    return image;
}

CRangeSlider::CRangeSlider(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
    // Every paint covers its whole area.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CRangeSlider::SetMinMax(double a, double b) {
    min = a < b ? a : b;
    max = a < b ? b : a;
    Normalize();
    update();
}

void CRangeSlider::SetRange(double l, double r) {
    left = l;
    right = r;
    Normalize();
    update();
}

std::pair<double, double> CRangeSlider::GetRange() const { return {left, right}; }

void CRangeSlider::GetRange(double& l, double& r) const {
    l = left;
    r = right;
}

void CRangeSlider::SetBitmaps(QImage track, QImage left_thumb, QImage right_thumb, QImage bar) {
    supplied_bitmaps[0] = std::move(track);
    supplied_bitmaps[1] = std::move(left_thumb);
    supplied_bitmaps[2] = std::move(right_thumb);
    supplied_bitmaps[3] = std::move(bar);
    update();
}

int CRangeSlider::ValueToPixel(double v) const {
    const double span = max - min;
    if (span == 0.0) return 0;
    return TruncToInt(track_length * (v - min) / span + 0.5);
}

QSize CRangeSlider::sizeHint() const { return QSize(298, 14); }

void CRangeSlider::Normalize() {
    if (left < min) {
        left = min;
        emit rangeChanged(0, 0);
        if (right < left) {
            right = left;
            emit rangeChanged(1, 0);
        }
    }
    if (right > max) {
        right = max;
        emit rangeChanged(1, 0);
        if (left > right) {
            left = right;
            emit rangeChanged(0, 0);
        }
    }
}

QImage CRangeSlider::Bitmap(int index) const {
    if (!supplied_bitmaps[index].isNull()) return supplied_bitmaps[index];
    return QImage(QString::fromLatin1(kBitmapPaths[index]));
}

void CRangeSlider::paintEvent(QPaintEvent* event) {
    arrow_width = 13;
    track_length = width() - 2 * arrow_width;
    if (!background_cached) {
        background_cache = GrabParentPixels(this);
        background_cached = true;
    }

    // One off-screen image over the clip box, put on the widget in one go, so
    // that a drag does not flicker.
    const QRect clip = event->rect();
    if (clip.isEmpty()) return;
    const qreal dpr = devicePixelRatioF();
    QImage buffer(clip.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    if (buffer.isNull()) return;
    buffer.setDevicePixelRatio(dpr);
    buffer.fill(palette().color(backgroundRole()));
    {
        QPainter painter(&buffer);
        painter.translate(-clip.topLeft());
        painter.drawImage(QPoint(0, 0), background_cache);

        const int h = height();
        const int xl = ValueToPixel(left);
        const int xr = ValueToPixel(right);

        const QImage track = Bitmap(0);
        if (!track.isNull()) painter.drawImage(QRect(0, 2, width(), 10), track, track.rect());

        left_thumb_rect = QRect(xl, 0, arrow_width, h);
        const QImage left_thumb = Bitmap(1);
        if (!left_thumb.isNull()) painter.drawImage(left_thumb_rect, left_thumb, left_thumb.rect());

        // The picture sits one pixel right of its hit area, as the artwork expects.
        right_thumb_rect = QRect(xr + arrow_width, 0, arrow_width, h);
        const QImage right_thumb = Bitmap(2);
        if (!right_thumb.isNull())
            painter.drawImage(QRect(xr + arrow_width + 1, 0, arrow_width, h), right_thumb, right_thumb.rect());

        const QImage bar = Bitmap(3);
        const int bar_width = xr - xl + 2;
        if (!bar.isNull() && bar_width != 0) {
            const QRect source = QRect(0, 0, 2, 10) & bar.rect();
            if (bar_width > 0) {
                painter.drawImage(QRect(xl + 12, 3, bar_width, 8), bar, source);
            } else {
                // A reversed pair: stretched to a negative width, the bar is mirrored
                // to the left of its start.
                painter.drawImage(QRect(xl + 12 + bar_width, 3, -bar_width, 8), bar.copy(source).mirrored(true, false));
            }
        }
    }
    QPainter(this).drawImage(clip.topLeft(), buffer);
}

void CRangeSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    update();
    if (tracking) return;

    // Before the first paint the thumb rectangles are empty and so is the
    // middle area: a press then starts nothing.
    const QPoint point = event->position().toPoint();
    const int middle_left = left_thumb_rect.x() + left_thumb_rect.width() + 1;
    const int middle_right = right_thumb_rect.x() - 1;
    const QRect middle(middle_left, 0, middle_right - middle_left, height());
    const QRect* grabbed = nullptr;
    if (Hits(left_thumb_rect, point)) {
        track_mode = 0;
        grabbed = &left_thumb_rect;
    } else if (Hits(right_thumb_rect, point)) {
        track_mode = 1;
        grabbed = &right_thumb_rect;
    } else if (Hits(middle, point)) {
        track_mode = 2;
        grabbed = &middle;
    }
    if (grabbed == nullptr) return;
    click_offset = point - Centre(*grabbed);
    tracking = true;  // Qt keeps the mouse grabbed by this widget until release
}

void CRangeSlider::mouseMoveEvent(QMouseEvent* event) {
    // A control no wider than its two thumbs has no track to map onto.
    if (!tracking || track_length <= 0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const int p = event->position().toPoint().x() - click_offset.x();
    const double span = max - min;
    int what = 2;
    switch (track_mode) {
        case 0:
            left = min + span * (p - arrow_width / 2) / track_length;
            if (left >= right) left = right;
            if (left <= min) left = min;
            what = 0;
            break;
        case 1: {
            const double before = right;
            right = min + span * (p - 3 * arrow_width / 2) / track_length;
            if (right <= left) right = left;
            if (right >= max) right = max;
            what = right != before ? 1 : 0;
            break;
        }
        default: {
            const double w = right - left;
            const double m = min + span * (p - arrow_width) / track_length;
            left = m - w / 2;
            right = m + w / 2;
            if (left <= min) {
                left = min;
                right = min + w;
            }
            if (right >= max) {
                right = max;
                left = max - w;
            }
            what = 2;
            break;
        }
    }
    emit rangeChanged(what, 0);
    update();
}

void CRangeSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !tracking) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    tracking = false;
    emit rangeChanged(track_mode, 1);
    update();
}

void CRangeSlider::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Ctrl and Alt combinations are left to the window.
    if ((key != Qt::Key_Left && key != Qt::Key_Right) ||
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // Before the first paint, or when the control is no wider than its thumbs,
    // there is no pixel step: like equal bounds, the key does nothing.
    if (track_length <= 0) return;
    const double s = (max - min) / track_length;
    if (s == 0.0) return;

    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const int step = key == Qt::Key_Right ? 1 : -1;
    int l = TruncToInt((left - min) / s + 0.5);
    int r = TruncToInt((right - min) / s + 0.5);
    r += step;
    if (!shift) l += step;
    if (l >= 0 && r <= track_length && r >= l) {
        left = min + l * s;
        right = min + r * s;
    }
    emit rangeChanged(shift ? 0 : 2, 0);
    update();
}

void CRangeSlider::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void CRangeSlider::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}
