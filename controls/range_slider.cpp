/*
 * Implements a slider that picks a sub-range between two bounds, with a thumb for each end and a
 * draggable bar between them. paintEvent does the layout as well as the drawing: it sets the track
 * length and thumb rectangles that the mouse handlers, ValueToPixel and the accessible thumbs rely
 * on. Drags write the two values directly, while keys and assistive tools go through MovePart,
 * which clamps them. Both paths end in a rangeChanged signal and AnnounceRange, which tells screen
 * readers. The accessible classes read the slider live and hold no values of their own.
 */
#include "range_slider.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The order is shared with supplied_bitmaps and with the indexes passed to Bitmap, so an entry
// moved here must move in SetBitmaps and paintEvent too.
const char* const kBitmapPaths[4] = {
    ":/corvane/bitmaps/170.png",  // track, 8 x 14
    ":/corvane/bitmaps/171.png",  // left thumb, 13 x 14
    ":/corvane/bitmaps/185.png",  // right thumb, 13 x 14
    ":/corvane/bitmaps/186.png",  // range bar, 3 x 10
};

// Truncation toward zero that stays defined for NaN and huge values; the
// limit leaves room for the thumb offsets added to a pixel position.
int TruncToInt(double v) {
    // Well below the int maximum of about 2.1e9, so adding thumb widths to a clamped result cannot
    // overflow.
    constexpr double kLimit = 1.0e9;
    // Tested first because NaN fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(v)) return 0;
    if (v > kLimit) return static_cast<int>(kLimit);
    if (v < -kLimit) return static_cast<int>(-kLimit);
    return static_cast<int>(std::trunc(v));
}

// Right and bottom edges are exclusive and an empty or reversed rectangle
// holds nothing (QRect::contains would normalise a reversed one).
bool Hits(const QRect& r, QPoint p) {
    // A rectangle at x 0 with width 13 takes points 0 to 12; 13 is already outside.
    return r.width() > 0 && r.height() > 0 && p.x() >= r.x() && p.x() < r.x() + r.width() && p.y() >= r.y() &&
           p.y() < r.y() + r.height();
}

// Integer division rounds down for positive sums: a 13 pixel thumb at x 0 has its centre at 6.
// mouseMoveEvent subtracts offsets that match this rounding, so change both together.
QPoint Centre(const QRect& r) { return QPoint((r.x() + r.x() + r.width()) / 2, (r.y() + r.y() + r.height()) / 2); }

// The band of `thickness` pixels along the inside of r.
void FillBand(QPainter& painter, const QRect& r, int thickness, const QColor& colour) {
    if (r.isEmpty()) return;
    const QRect hole = r.adjusted(thickness, thickness, -thickness, -thickness);
    // Too thin for a hole, the rectangle is all band; the four strips below would overlap or get
    // negative sizes.
    if (hole.isEmpty()) {
        painter.fillRect(r, colour);
        return;
    }
    // Top and bottom strips take the full width and the side strips only the height of the hole,
    // so no corner is painted twice, which would show with a translucent colour. QRect::bottom is
    // the last row inside: for a 13 x 14 rectangle at the origin and thickness 2, the hole ends at
    // row 11 and the lower strip covers rows 12 and 13.
    painter.fillRect(QRect(r.left(), r.top(), r.width(), thickness), colour);
    painter.fillRect(QRect(r.left(), hole.bottom() + 1, r.width(), r.bottom() - hole.bottom()), colour);
    painter.fillRect(QRect(r.left(), hole.top(), thickness, hole.height()), colour);
    painter.fillRect(QRect(hole.right() + 1, hole.top(), r.right() - hole.right(), hole.height()), colour);
}

// Times as a person says them: "0:10", "12:05", "1:02:03". Truncated like
// the status panel's clocks, so both name the same second.
QString Clock(double seconds) {
    if (!std::isfinite(seconds)) seconds = 0;
    // Clamped before the cast, since converting a double beyond the qint64 range is undefined. The
    // sign is taken after truncation, so -0.4 reads "0:00" and -65.7 reads "-1:05".
    const qint64 total = static_cast<qint64>(std::clamp(std::trunc(seconds), -1e12, 1e12));
    const qint64 a = total < 0 ? -total : total;
    const QString sign = total < 0 ? QStringLiteral("-") : QString();
    if (a < 3600) return QStringLiteral("%1%2:%3").arg(sign).arg(a / 60).arg(a % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1%2:%3:%4")
        .arg(sign)
        .arg(a / 3600)
        .arg(a % 3600 / 60, 2, 10, QLatin1Char('0'))
        .arg(a % 60, 2, 10, QLatin1Char('0'));
}

// Qt caches the interface per object, so repeated calls give the same one and its thumb children
// stay the same too.
QAccessibleInterface* SliderInterface(CRangeSlider* slider) { return QAccessible::queryAccessibleInterface(slider); }

// One thumb for assistive tools: its own value, limited by the other thumb.
class ThumbAccessible : public QAccessibleInterface, public QAccessibleValueInterface {
public:
    // The slider is held through a QPointer because an assistive tool may still hold this
    // interface when the widget is gone; the methods that use the slider test it first.
    ThumbAccessible(CRangeSlider* slider, bool end) : slider(slider), end(end) {}

    bool isValid() const override { return slider != nullptr; }
    // A thumb is no QObject, so Qt cannot find its interface through an object;
    // RangeSliderAccessible registers it and keeps its id instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        QAccessibleInterface* parent_interface = parent();
        return parent_interface != nullptr ? parent_interface->window() : nullptr;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return slider ? SliderInterface(slider) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        if (!slider) return QString();
        switch (t) {
            case QAccessible::Name:
                return end ? QStringLiteral("End") : QStringLiteral("Start");
            case QAccessible::Value:
                return slider->FormatValue(Value());
            default:
                return QString();
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!slider) return QRect();
        const QRect r = end ? slider->RightThumbRect() : slider->LeftThumbRect();
        // Accessibility rectangles are in screen coordinates, while the slider keeps its thumb
        // rectangles in its own.
        return QRect(slider->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Slider; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!slider) {
            s.invalid = true;
            return s;
        }
        s.focusable = slider->isEnabled();
        s.disabled = !slider->isEnabled();
        s.invisible = !slider->isVisible();
        // A thumb counts as focused only while it is the part the keys move. When the whole range
        // moves, neither thumb does and focusChild returns the slider itself.
        s.focused = slider->hasFocus() && slider->Moving() == Part();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return nullptr;
    }

    QVariant currentValue() const override { return slider ? QVariant(Value()) : QVariant(); }
    void setCurrentValue(const QVariant& value) override {
        // MovePart takes a distance, so the wanted value is turned into one: with the thumb at 10,
        // a request for 25 moves it by 15. MovePart then stops it at the other thumb or the bound.
        if (slider && value.canConvert<double>()) slider->MovePart(Part(), value.toDouble() - Value());
    }
    QVariant minimumValue() const override {
        if (!slider) return QVariant();
        // The thumbs limit each other. With bounds 0 to 100 and a range of 20 to 60, the start may
        // go from 0 to 60 and the end from 20 to 100.
        return end ? slider->GetRange().first : slider->Min();
    }
    QVariant maximumValue() const override {
        if (!slider) return QVariant();
        return end ? slider->Max() : slider->GetRange().second;
    }
    QVariant minimumStepSize() const override { return slider ? QVariant(slider->SmallStep()) : QVariant(); }

private:
    double Value() const { return end ? slider->GetRange().second : slider->GetRange().first; }
    CRangeSlider::MovingPart Part() const {
        return end ? CRangeSlider::MovingPart::End : CRangeSlider::MovingPart::Start;
    }

    QPointer<CRangeSlider> slider;
    bool end;
};

// The slider as a whole: both values in its text, the start as its value, a
// child for each thumb.
class RangeSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    // The cast in Slider() relies on this constructor taking nothing but a CRangeSlider.
    explicit RangeSliderAccessible(CRangeSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    ~RangeSliderAccessible() override {
        // Registering handed the thumbs to Qt's accessibility cache, so they are released by id,
        // not with delete. An id of 0 means that thumb was never asked for.
        for (const QAccessible::Id id : thumb_ids)
            if (id != 0) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return 2; }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index > 1) return nullptr;
        // Made on first request and then looked up by id, so a thumb keeps one interface for as
        // long as this object lives. indexOfChild compares pointers and depends on that.
        if (thumb_ids[index] == 0)
            thumb_ids[index] = QAccessible::registerAccessibleInterface(new ThumbAccessible(Slider(), index == 1));
        return QAccessible::accessibleInterface(thumb_ids[index]);
    }
    int indexOfChild(const QAccessibleInterface* child_interface) const override {
        for (int i = 0; i < 2; ++i)
            if (child_interface != nullptr && child(i) == child_interface) return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // Thumb rectangles are global, as x and y are, so no mapping is needed.
        for (int i = 0; i < 2; ++i)
            if (child(i)->rect().contains(x, y)) return child(i);
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        if (!Slider()->hasFocus()) return QAccessibleWidget::focusChild();
        // Must agree with the focused state each thumb reports, or a screen reader would be sent
        // to a part that denies having the focus.
        switch (Slider()->Moving()) {
            case CRangeSlider::MovingPart::Start:
                return child(0);
            case CRangeSlider::MovingPart::End:
                return child(1);
            default:
                return const_cast<RangeSliderAccessible*>(this);
        }
    }

    QString text(QAccessible::Text t) const override {
        const CRangeSlider* slider = Slider();
        switch (t) {
            case QAccessible::Name:
                if (!slider->accessibleName().isEmpty()) return slider->accessibleName();
                break;
            case QAccessible::Value: {
                const auto [l, r] = slider->GetRange();
                return QStringLiteral("from %1 to %2").arg(slider->FormatValue(l), slider->FormatValue(r));
            }
            case QAccessible::Description:
                if (!slider->accessibleDescription().isEmpty()) return slider->accessibleDescription();
                // The hints name the part that Space picks next, so they must follow the cycle in
                // keyPressEvent: range, start, end, then range again. SetMoving reports a
                // description change because this text depends on the moving part.
                switch (slider->Moving()) {
                    case CRangeSlider::MovingPart::Start:
                        return QStringLiteral("Arrow keys move the start; Space: the end");
                    case CRangeSlider::MovingPart::End:
                        return QStringLiteral("Arrow keys move the end; Space: the whole range");
                    default:
                        return QStringLiteral("Arrow keys move the whole range; Space: the start");
                }
            default:
                break;
        }
        return QAccessibleWidget::text(t);
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QVariant currentValue() const override { return Slider()->GetRange().first; }
    void setCurrentValue(const QVariant& value) override {
        // As a single value the slider stands for its start, so setting it moves the start and
        // leaves the end in place.
        if (value.canConvert<double>())
            Slider()->MovePart(CRangeSlider::MovingPart::Start, value.toDouble() - Slider()->GetRange().first);
    }
    QVariant minimumValue() const override { return Slider()->Min(); }
    QVariant maximumValue() const override { return Slider()->Max(); }
    QVariant minimumStepSize() const override { return Slider()->SmallStep(); }

private:
    CRangeSlider* Slider() const { return static_cast<CRangeSlider*>(widget()); }

    // Mutable because child() is const in Qt's interface but fills these in on demand.
    mutable QAccessible::Id thumb_ids[2] = {0, 0};
};

// Qt offers each installed factory the class name of an object; returning null for other names
// lets Qt go on looking. The name match is what makes the static_cast valid.
QAccessibleInterface* RangeSliderFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("CRangeSlider")) return new RangeSliderAccessible(static_cast<CRangeSlider*>(object));
    return nullptr;
}

}  // namespace

// Three nested bands: a dark line, two pixels of colour and, with inside set, another dark line,
// four pixels in all. On a 13 x 14 thumb that leaves 5 x 6 pixels of the picture clear.
void DrawFocusRing(QPainter& painter, const QRect& outer, const QColor& band, bool inside) {
    FillBand(painter, outer, 1, kFocusRingOutline);
    FillBand(painter, outer.adjusted(1, 1, -1, -1), 2, band);
    if (inside) FillBand(painter, outer.adjusted(3, 3, -3, -3), 1, kFocusRingOutline);
}

// Returns what lies beneath the control as an image in its own coordinates, sized in device
// pixels: 298 x 14 at a ratio of 2 gives 596 x 28. Parts outside the parent, or everything if
// there is none, stay transparent.
QImage GrabParentPixels(const QWidget* control) {
    const qreal dpr = control->devicePixelRatioF();
    QImage image(control->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QWidget* parent = control->parentWidget();
    if (parent == nullptr) return image;
    // In the parent's coordinates. Where the control sticks out at the left, say at x -5, the area
    // begins at 0 and is drawn 5 pixels into the image.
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
        // Child windows are placed on the screen, not in the parent, so their geometry means
        // nothing here. Visibility is asked relative to the parent, which also works before the
        // parent itself is shown.
        if (sibling == nullptr || sibling->isWindow() || !sibling->isVisibleTo(parent)) continue;
        const QRect overlap = sibling->geometry() & area;
        if (overlap.isEmpty()) continue;
        // The target offset is in the control's coordinates and the region in the sibling's.
        // Leaving out DrawWindowBackground keeps the parent's pixels visible where the sibling
        // paints nothing.
        sibling->render(&painter, overlap.topLeft() - control->pos(), QRegion(overlap.translated(-sibling->pos())),
                        QWidget::DrawChildren);
    }
    return image;
}

CRangeSlider::CRangeSlider(QWidget* parent) : QWidget(parent) {
    // Before any interface of the slider is asked for, which caches it.
    static const bool factory_installed = (QAccessible::installFactory(&RangeSliderFactory), true);
    Q_UNUSED(factory_installed);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
    // Every paint covers its whole area.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The bounds may come in either order. Values left outside the new bounds are pulled in by
// Normalize, and the old pair is kept so that AnnounceRange can tell what moved.
void CRangeSlider::SetMinMax(double a, double b) {
    const double old_left = left, old_right = right;
    min = a < b ? a : b;
    max = a < b ? b : a;
    Normalize();
    update();
    AnnounceRange(old_left, old_right);
}

// Sends rangeChanged only for values Normalize has to correct; a pair already within the bounds is
// taken over without that signal.
void CRangeSlider::SetRange(double l, double r) {
    const double old_left = left, old_right = right;
    left = l;
    right = r;
    Normalize();
    update();
    AnnounceRange(old_left, old_right);
}

std::pair<double, double> CRangeSlider::GetRange() const { return {left, right}; }

void CRangeSlider::GetRange(double& l, double& r) const {
    l = left;
    r = right;
}

// A null image brings back the built-in picture for its place, see Bitmap.
void CRangeSlider::SetBitmaps(QImage track, QImage left_thumb, QImage right_thumb, QImage bar) {
    supplied_bitmaps[0] = std::move(track);
    supplied_bitmaps[1] = std::move(left_thumb);
    supplied_bitmaps[2] = std::move(right_thumb);
    supplied_bitmaps[3] = std::move(bar);
    update();
}

// Gives the offset along the track, rounded to the nearest pixel. For bounds 0 to 100 and a track
// of 272 pixels, 25 becomes 68. Uses the track length of the last paint; equal bounds give 0
// instead of a division by zero.
int CRangeSlider::ValueToPixel(double v) const {
    const double span = max - min;
    if (span == 0.0) return 0;
    return TruncToInt(track_length * (v - min) / span + 0.5);
}

// Each step is judged on its own: zero, negative, infinite or NaN leaves the former one in force.
void CRangeSlider::SetKeySteps(double small, double large) {
    if (small > 0 && std::isfinite(small)) small_step = small;
    if (large > 0 && std::isfinite(large)) large_step = large;
}

void CRangeSlider::SetMoving(MovingPart part) {
    if (moving == part) return;
    // Set before the signal and the events, since their receivers read Moving() back.
    moving = part;
    update();
    emit movingChanged(part);
    QAccessibleEvent described(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
    // Screen readers follow the focus to the part that now moves.
    if (hasFocus() && QAccessible::isActive()) {
        if (QAccessibleInterface* focus = SliderInterface(this)->focusChild()) {
            QAccessibleEvent focused(focus, QAccessible::Focus);
            QAccessible::updateAccessibility(&focused);
        }
    }
}

// Shifts one part by delta and keeps min <= left <= right <= max. Infinite deltas are allowed and
// mean as far as possible, which Home and End use; NaN is refused because it would pass through
// the clamps into the values.
void CRangeSlider::MovePart(MovingPart part, double delta) {
    if (std::isnan(delta) || min == max) return;
    // A reversed pair or a value outside the bounds is put right first.
    double l = std::clamp(left, min, max);
    double r = std::clamp(right, min, max);
    if (l > r) std::swap(l, r);
    switch (part) {
        case MovingPart::Range: {
            // The width survives a stop at either bound: with bounds 0 to 100, moving 20 to 50 by
            // -30 gives 0 to 30, not 0 to 20.
            const double width = r - l;
            if (l + delta <= min) {
                l = min;
                r = std::min(min + width, max);
            } else if (r + delta >= max) {
                r = max;
                l = std::max(max - width, min);
            } else {
                l += delta;
                r += delta;
            }
            break;
        }
        case MovingPart::Start:
            // std::clamp needs its lower limit not above its upper one, which the swap above
            // ensures.
            l = std::clamp(l + delta, min, r);
            break;
        case MovingPart::End:
            r = std::clamp(r + delta, l, max);
            break;
    }
    // Compared with the stored values, not the corrected ones, so putting a reversed pair right
    // counts as a move of both ends.
    const bool left_moved = l != left;
    const bool right_moved = r != right;
    if (!left_moved && !right_moved) return;
    const double old_left = left, old_right = right;
    left = l;
    right = r;
    update();
    // The first argument tells what moved: 0 the start, 1 the end, 2 both. The second is 1 for a
    // finished change and 0 for a step of a drag or a correction.
    emit rangeChanged(left_moved && right_moved ? 2 : (left_moved ? 0 : 1), 1);
    AnnounceRange(old_left, old_right);
}

void CRangeSlider::SetValueFormatter(std::function<QString(double)> formatter) {
    value_formatter = std::move(formatter);
    // The number is the same but its wording may not be, so screen readers are told to read it
    // again.
    QAccessibleValueChangeEvent event(this, left);
    QAccessible::updateAccessibility(&event);
}

QString CRangeSlider::FormatValue(double v) const { return value_formatter ? value_formatter(v) : Clock(v); }

// Call it after left and right have their final values. The slider's own event carries the start
// even when only the end moved; the thumb events below carry the value of each end that did.
void CRangeSlider::AnnounceRange(double old_left, double old_right) {
    const bool left_moved = left != old_left;
    const bool right_moved = right != old_right;
    if (!left_moved && !right_moved) return;
    QAccessibleValueChangeEvent event(this, left);
    QAccessible::updateAccessibility(&event);
    // The thumbs' interfaces are made only for a listener.
    if (!QAccessible::isActive()) return;
    QAccessibleInterface* slider_interface = SliderInterface(this);
    if (slider_interface == nullptr) return;
    for (int i = 0; i < 2; ++i) {
        if (!(i == 0 ? left_moved : right_moved)) continue;
        if (QAccessibleInterface* thumb = slider_interface->child(i)) {
            QAccessibleValueChangeEvent thumb_event(thumb, i == 0 ? left : right);
            QAccessible::updateAccessibility(&thumb_event);
        }
    }
}

// Leaves a track of 272 pixels between two 13 pixel thumbs.
QSize CRangeSlider::sizeHint() const { return QSize(298, 14); }

// Pulls values in from outside the bounds and drags the other end along if it would be passed:
// with bounds 0 to 100, -5 and -2 both become 0. A reversed pair within the bounds, such as 60 and
// 40, is left alone; paintEvent draws it mirrored and MovePart sorts it.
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
    // Layout comes before the clip test and the drawing, because ValueToPixel and the mouse
    // handlers need these two values.
    arrow_width = 13;
    track_length = width() - 2 * arrow_width;
    // The grab renders the parent and siblings, so its result is reused for as long as the flag
    // stays set.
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
    // Lies under the grabbed background, which can be transparent in places.
    buffer.fill(palette().color(backgroundRole()));
    {
        QPainter painter(&buffer);
        // From here on drawing uses widget coordinates although the buffer holds just the clip
        // box.
        painter.translate(-clip.topLeft());
        painter.drawImage(QPoint(0, 0), background_cache);

        const int h = height();
        const int xl = ValueToPixel(left);
        const int xr = ValueToPixel(right);

        const QImage track = Bitmap(0);
        if (!track.isNull()) painter.drawImage(QRect(0, 2, width(), 10), track, track.rect());

        // Kept as a member: it is both the place of the picture and the area mousePressEvent
        // tests.
        left_thumb_rect = QRect(xl, 0, arrow_width, h);
        const QImage left_thumb = Bitmap(1);
        if (!left_thumb.isNull()) painter.drawImage(left_thumb_rect, left_thumb, left_thumb.rect());

        // The picture sits one pixel right of its hit area, as the artwork expects.
        right_thumb_rect = QRect(xr + arrow_width, 0, arrow_width, h);
        const QImage right_thumb = Bitmap(2);
        if (!right_thumb.isNull())
            painter.drawImage(QRect(xr + arrow_width + 1, 0, arrow_width, h), right_thumb, right_thumb.rect());

        const QImage bar = Bitmap(3);
        // Starts on the left thumb's last column and ends where the right picture begins. With xl
        // 40 and xr 140 the bar is 102 wide from 52 and stops before 154, so no gap shows at
        // either end.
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

        // Orange would melt into the orange range bar, and next to the silver
        // thumbs the band needs a dark line to stand out.
        if (hasFocus() && focus_ring_wanted)
            DrawFocusRing(painter, FocusRingRect(xl, xr),
                          moving == MovingPart::Range ? kFocusRingOnBarColour : kFocusRingColour, true);
    }
    QPainter(this).drawImage(clip.topLeft(), buffer);
}

QRect CRangeSlider::FocusRingRect(int xl, int xr) const {
    QRect ring;
    switch (moving) {
        case MovingPart::Start:
            ring = QRect(xl, 0, arrow_width, height());
            break;
        case MovingPart::End:
            ring = QRect(xr + arrow_width + 1, 0, arrow_width, height());  // around the picture
            break;
        case MovingPart::Range: {
            // The ring's inside is the gap between the two thumb pictures,
            // where the bar shows; its band lies over the thumbs' inner edges.
            const int lo = std::min(xl, xr), hi = std::max(xl, xr);
            ring = QRect(lo + arrow_width - 3, 0, hi - lo + 7, height());
            break;
        }
    }
    // With the end at the far right of a 298 pixel slider, the ring would start at 286 and reach
    // one pixel past the edge; cutting it keeps its right side visible.
    return ring & rect();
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
    // One pixel beside each thumb belongs to neither it nor the middle. The middle is xr - xl - 2
    // wide, so with the thumbs two pixels apart or closer there is none to grab.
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
    // Remembers where in the part the press landed, so that the first move does not make it jump
    // to the pointer.
    click_offset = point - Centre(*grabbed);
    tracking = true;  // Qt keeps the mouse grabbed by this widget until release
}

void CRangeSlider::mouseMoveEvent(QMouseEvent* event) {
    // A control no wider than its two thumbs has no track to map onto.
    if (!tracking || track_length <= 0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Where the centre of the grabbed part should now be; each case takes off the distance from
    // that centre to the part's track position.
    const int p = event->position().toPoint().x() - click_offset.x();
    const double span = max - min;
    const double old_left = left, old_right = right;
    int what = 2;
    switch (track_mode) {
        case 0:
            // The left thumb's centre lies 6 pixels past its track position. With bounds 0 to 100
            // and 272 pixels of track, a centre at 142 gives pixel 136 and the value 50.
            left = min + span * (p - arrow_width / 2) / track_length;
            if (left >= right) left = right;
            if (left <= min) left = min;
            what = 0;
            break;
        case 1: {
            const double before = right;
            // The right thumb is drawn one thumb width further on, so its centre lies 13 + 6 = 19
            // pixels past its track position.
            right = min + span * (p - 3 * arrow_width / 2) / track_length;
            if (right <= left) right = left;
            if (right >= max) right = max;
            what = right != before ? 1 : 0;
            break;
        }
        default: {
            const double w = right - left;
            // The middle's centre is 13 pixels past the midpoint of the two track positions, so m
            // is the midpoint of the new range. Both ends are set from it, and a stop at a bound
            // keeps the width: w 30 and m 10 give 0 to 30, not -5 to 25.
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
    // Sent for every move of a drag, even if the values stayed the same; AnnounceRange does its
    // own comparison.
    emit rangeChanged(what, 0);
    update();
    AnnounceRange(old_left, old_right);
}

void CRangeSlider::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go of another button does not end the drag.
    if (event->button() != Qt::LeftButton || !tracking) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    tracking = false;
    // Closes the drag with a final signal, also after a click without any movement, so listeners
    // can wait for a second argument of 1 to act on the result.
    emit rangeChanged(track_mode, 1);
    update();
}

void CRangeSlider::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    static constexpr int kKeys[] = {Qt::Key_Left,     Qt::Key_Right, Qt::Key_PageUp, Qt::Key_PageDown,
                                    Qt::Key_Home,     Qt::Key_End,   Qt::Key_Space};
    // Ctrl and Alt combinations, and keys the slider has no use for, are left
    // to the window.
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys) ||
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted before the tests below, so that a slider key pressed during a drag or with equal
    // bounds does not go on to the window.
    event->accept();
    if (!focus_ring_wanted) {
        focus_ring_wanted = true;
        update();
    }
    // A drag owns the values until the button is let go.
    if (tracking || min == max) return;

    constexpr double kFar = std::numeric_limits<double>::infinity();
    switch (key) {
        case Qt::Key_Space:
            // A held Space would otherwise race through the parts.
            if (event->isAutoRepeat()) return;
            SetMoving(moving == MovingPart::Range ? MovingPart::Start
                      : moving == MovingPart::Start ? MovingPart::End
                                                    : MovingPart::Range);
            return;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const double step = key == Qt::Key_Right ? small_step : -small_step;
            // Shift with an arrow moves the end whatever part is selected, and leaves the
            // selection as it is.
            MovePart(event->modifiers() & Qt::ShiftModifier ? MovingPart::End : moving, step);
            return;
        }
        case Qt::Key_PageUp:
            MovePart(moving, large_step);
            return;
        case Qt::Key_PageDown:
            MovePart(moving, -large_step);
            return;
        case Qt::Key_Home:
            // MovePart turns the infinite distance into the nearest stop: the bound for the range
            // and the start, but the start's value when the end is moving.
            MovePart(moving, -kFar);
            return;
        case Qt::Key_End:
            MovePart(moving, kFar);
            return;
        default:
            return;
    }
}

void CRangeSlider::focusInEvent(QFocusEvent* event) {
    // Focus handed back with the window keeps the ring as it was.
    if (event->reason() == Qt::MouseFocusReason)
        focus_ring_wanted = false;
    else if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        focus_ring_wanted = true;
    QWidget::focusInEvent(event);
    update();
}
// Only repaints to take the ring away. focus_ring_wanted is kept, so that focus returning with the
// window can show it again.
void CRangeSlider::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}
