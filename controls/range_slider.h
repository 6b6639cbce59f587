// A horizontal slider with two thumbs that selects a range of values, drawn
// from four bitmaps over a copy of the parent's pixels.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <utility>

// The parent's pixels under `control` (its geometry), as the parent and the
// siblings stacked below the control draw them; the control itself and the
// siblings above it are left out. Transparent where nothing draws. Meant to be
// called from a paint event of `control`.
QImage GrabParentPixels(const QWidget* control);

class CRangeSlider : public QWidget {
    Q_OBJECT

public:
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

    QSize sizeHint() const override;

signals:
    // wParam: 0 the left value changed, 1 the right value, 2 both (the range
    // moved). lParam: 1 for the final message of a drag, else 0.
    void rangeChanged(int wParam, int lParam);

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
};
