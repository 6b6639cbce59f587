// A horizontal slider with two thumbs that selects a range of values, drawn
// from four bitmaps over a copy of the parent's pixels.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <utility>

class QPainter;

// The parent's pixels under `control` (its geometry), as the parent and the
// siblings stacked below the control draw them; the control itself and the
// siblings above it are left out. Transparent where nothing draws. Meant to be
// called from a paint event of `control`.
QImage GrabParentPixels(const QWidget* control);

// The ring a focused control draws: a 2-pixel band with a 1-pixel dark line
// around it, so that it shows on light and dark skins alike, and with
// `inside` a dark line within it as well, to stand out from artwork it
// surrounds. Orange, or white around the slider's orange range bar. It lies
// wholly inside `outer`; too small a rectangle is filled instead.
inline constexpr QColor kFocusRingColour{0xff, 0x8a, 0x30};
inline constexpr QColor kFocusRingOnBarColour{0xff, 0xff, 0xff};
inline constexpr QColor kFocusRingOutline{0x1a, 0x1a, 0x1a};
void DrawFocusRing(QPainter& painter, const QRect& outer, const QColor& band = kFocusRingColour, bool inside = false);

class CRangeSlider : public QWidget {
    Q_OBJECT

public:
    // What the keys move: the whole range, or one thumb.
    enum class MovingPart { Range, Start, End };
    Q_ENUM(MovingPart)

    explicit CRangeSlider(QWidget* parent = nullptr);

    // The smaller of a and b becomes the lowest value, the larger the highest.
    void SetMinMax(double a, double b);
    // Taken as given (a reversed pair inside the bounds stays reversed), then
    // pulled inside the bounds.
    void SetRange(double l, double r);
    std::pair<double, double> GetRange() const;
    void GetRange(double& l, double& r) const;

    // Images drawn instead of the bitmap resources; a null image falls back to
    // its resource. Lets the control draw when the artwork is not linked in.
    void SetBitmaps(QImage track, QImage left, QImage right, QImage bar);

    double Min() const { return min; }
    double Max() const { return max; }
    int ArrowWidth() const { return arrow_width; }
    int TrackLength() const { return track_length; }
    bool IsTracking() const { return tracking; }
    int TrackMode() const { return track_mode; }
    QPoint ClickOffset() const { return click_offset; }
    QRect LeftThumbRect() const { return left_thumb_rect; }
    QRect RightThumbRect() const { return right_thumb_rect; }
    // x(v) = trunc(track_length * (v - min) / (max - min) + 0.5); 0 when the
    // bounds are equal.
    int ValueToPixel(double v) const;

    // Left and Right move by `small` value units, Page Up and Page Down by
    // `large` (1 and 10 at first). A step that is not above zero is ignored.
    void SetKeySteps(double small, double large);
    double SmallStep() const { return small_step; }
    double LargeStep() const { return large_step; }

    // Space cycles Range, Start, End; the focus ring marks the moving part.
    MovingPart Moving() const { return moving; }
    void SetMoving(MovingPart part);

    // Moves `part` by delta value units as a key does: kept within the bounds
    // and the other thumb, the range keeping its width; an infinite delta goes
    // as far as the part can. Sends rangeChanged with lParam 1 when a value
    // changed.
    void MovePart(MovingPart part, double delta);

    // Turns a value into the text that screen readers announce; seconds as
    // short times ("0:10", "1:02:03") unless set. An empty function brings the default back.
    void SetValueFormatter(std::function<QString(double)> formatter);
    QString FormatValue(double v) const;

    QSize sizeHint() const override;

signals:
    // wParam: 0 the left value changed, 1 the right value, 2 both (the range
    // moved). lParam: 1 for the final message of a drag or a key press, else 0.
    void rangeChanged(int wParam, int lParam);
    void movingChanged(CRangeSlider::MovingPart part);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Normalize();
    QImage Bitmap(int index) const;
    QRect FocusRingRect(int xl, int xr) const;
    void AnnounceRange(double old_left, double old_right);

    double min = 0.0;
    double max = 1.0;
    double left = 0.0;
    double right = 1.0;
    int arrow_width = 10;
    int track_length = 0;  // 0 until the first paint
    bool tracking = false;
    int track_mode = 0;
    QPoint click_offset;
    QRect left_thumb_rect;  // empty until the first paint: no press hits
    QRect right_thumb_rect;
    QImage background_cache;
    bool background_cached = false;
    QImage supplied_bitmaps[4];
    double small_step = 1.0;
    double large_step = 10.0;
    MovingPart moving = MovingPart::Range;
    // Off until focus comes by the keyboard or a key is pressed: clicks and
    // the focus a window hands out when it opens leave the artwork as it was.
    bool focus_ring_wanted = false;
    std::function<QString(double)> value_formatter;
};
