// The two-thumb slider: bounds and range normalisation with its messages, the
// value-to-pixel rule, painting from the bitmaps over the captured parent
// pixels, drags, keys, the focus ring, what screen readers are told.
#include "range_slider.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "icon_button.h"

using Messages = std::vector<std::pair<int, int>>;
// QVariant must be able to hold the list for it to serve as a test table column. The alias is
// needed here, because the comma inside std::pair<int, int> would split the macro's argument.
Q_DECLARE_METATYPE(Messages)

namespace QTest {
// QCOMPARE finds this specialisation by the argument type and prints both lists when they differ.
// Each pair keeps its order, so Messages{{0, 0}, {0, 1}} reads "(0,0)(0,1)" and an empty list
// reads "none".
template <>
char* toString(const Messages& messages) {
    QByteArray text;
    for (const auto& [w, l] : messages) text += '(' + QByteArray::number(w) + ',' + QByteArray::number(l) + ')';
    // QTest frees the returned text with delete[], so it has to be a heap copy from qstrdup and
    // not a pointer into the local QByteArray.
    return qstrdup(text.isEmpty() ? "none" : text.constData());
}
}  // namespace QTest

namespace {

// Turns the recorded rangeChanged signals into pairs and empties the spy, so a second call in the
// same test sees just what came after the first. In the tables below the first number tells the
// part (0 start, 1 end, 2 both). The second is 0 for a corrected value or a drag under way and 1
// for a finished drag, a key step or a value set through accessibility.
Messages Taken(QSignalSpy& spy) {
    Messages out;
    for (const QList<QVariant>& args : spy) out.emplace_back(args.at(0).toInt(), args.at(1).toInt());
    spy.clear();
    return out;
}

// One flat colour per bitmap lets a single pixel tell which bitmap was painted there.
QImage Solid(int w, int h, QColor c) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(c);
    return image;
}

QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// Where the ring's band lies; empty when there is none.
QRect RingBounds(const QImage& image, const QColor& band = kFocusRingColour) {
    // A null QRect united with another gives the other unchanged, so the origin is not drawn into
    // the result. The result is a bounding box: one stray pixel of the band's colour elsewhere
    // would widen it and fail the exact comparisons.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == band) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

using Part = CRangeSlider::MovingPart;

// Qt's update handler is a plain function pointer and cannot carry state, so the list it fills is
// reached through this global. Null means that nobody is collecting.
std::vector<QAccessibleEvent*>* caught_events = nullptr;

// Stores copies, since the event handed in belongs to the sender and may be gone after the call.
// The copies belong to the test that set caught_events, which deletes them.
void CatchEvent(QAccessibleEvent* event) {
    if (caught_events == nullptr) return;
    // The type check also makes the cast below valid: other kinds of event are not
    // QAccessibleValueChangeEvent and carry no value.
    if (event->type() == QAccessible::ValueChanged)
        caught_events->push_back(
            new QAccessibleValueChangeEvent(event->accessibleInterface(),
                                            static_cast<QAccessibleValueChangeEvent*>(event)->value()));
}

// The six colours differ from one another and from the focus ring colours being searched for, so a
// pixel that matches one has a single possible source.
const QColor kParent(50, 50, 50);
const QColor kTrack(255, 0, 0);
const QColor kLeft(0, 255, 0);
const QColor kRight(0, 0, 255);
const QColor kBar(255, 255, 0);
// Fills the third column of the bar bitmap, which must not turn up anywhere in the painted slider.
const QColor kBarUnused(255, 0, 255);

// A parent of a known colour holding a slider 226 pixels wide: track_length
// 200 after a paint.
struct Window {
    // Owns the slider through Qt's parent and child relation: destroying the parent widget deletes
    // it, so the raw pointer below needs no delete.
    QWidget parent;
    CRangeSlider* slider;

    // The painted thumbs take 13 pixels each, so the default width leaves 226 - 26 = 200 for the
    // track. With bounds 0 to 100 one unit of value is then two pixels, which keeps the expected
    // numbers whole. Passing 26 leaves no track at all.
    explicit Window(int width = 226) {
        parent.resize(width + 20, 24);
        // Makes the parent fill itself with the palette's Window colour, which is what the slider
        // then captures as its background.
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, kParent);
        parent.setPalette(palette);
        slider = new CRangeSlider(&parent);
        // The offset of 5 and 3 keeps the slider away from the parent's corner, so mixing up
        // parent and slider coordinates would show up in the pixel checks.
        slider->setGeometry(5, 3, width, 14);
    }

    // Needed wherever a test relies on real focus: hasFocus() is true only in the active window,
    // and activation arrives asynchronously from the window system.
    void Show() {
        parent.show();
        parent.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&parent));
    }

    // Optional, because the geometry does not depend on it: tests that look only at values, hit
    // areas or messages leave the bitmaps out.
    void SetBitmaps() {
        QImage bar = Solid(3, 10, kBarUnused);
        // The painter is a temporary and ends with this statement, so the image is finished before
        // it is handed over. Columns 0 and 1 get the bar colour and column 2 keeps kBarUnused.
        QPainter(&bar).fillRect(0, 0, 2, 10, kBar);
        slider->SetBitmaps(Solid(8, 14, kTrack), Solid(13, 14, kLeft), Solid(13, 14, kRight), bar);
    }
};

}  // namespace

// QTest runs each private slot as a test, and a slot whose name ends in _data fills the table for
// the slot of the same name without that ending. The tests build their own sliders, so their order
// does not matter.
class RangeSliderTest : public QObject {
    Q_OBJECT

private slots:
    void initialValues();
    void setRange_data();
    void setRange();
    void setMinMax_data();
    void setMinMax();
    void valueToPixel_data();
    void valueToPixel();
    void thumbRectsAfterPaint();
    void paintsBitmapsOverCapturedParent();
    void capturesParentOnceWithoutTheControlAndSiblingsAbove();
    void missingBitmapsDrawNothing();
    void press_data();
    void press();
    void drag_data();
    void drag();
    void pressOutsideStartsNothing();
    void pressDuringDragChangesNothing();
    void beforeFirstPaintNothingHappens();
    void noTrackLeftDragChangesNothing();
    void keysWorkBeforeFirstPaint();
    void keys_data();
    void keys();
    void unusedKeysGoToTheWindow_data();
    void unusedKeysGoToTheWindow();
    void keySteps();
    void spaceCyclesMovingPart();
    void shiftLeftShrinksUntilPositionsMeet();
    void arrowKeysReachSliderInDialog();
    void focusRingMarksMovingPart_data();
    void focusRingMarksMovingPart();
    void focusRingAfterMouseFocusWaitsForKey();
    void tabReachesSliderAndButton();
    void clock_data();
    void clock();
    void accessibleSlider();
    void accessibleFocusFollowsMovingPart();
    void accessibleValueSetsThumbs();
    void accessibleValueChangeEvents();
};

void RangeSliderTest::initialValues() {
    CRangeSlider slider;
    QCOMPARE(slider.Min(), 0.0);
    QCOMPARE(slider.Max(), 1.0);
    QCOMPARE(slider.GetRange(), std::make_pair(0.0, 1.0));
    // Starting from -1 shows that the call really writes both arguments, as neither expected value
    // is -1.
    double l = -1, r = -1;
    slider.GetRange(l, r);
    QCOMPARE(l, 0.0);
    QCOMPARE(r, 1.0);
    // Width and track length before a paint are placeholders: the first paint changes them to 13
    // and to the widget's width less both thumbs.
    QCOMPARE(slider.ArrowWidth(), 10);
    QCOMPARE(slider.TrackLength(), 0);
    QVERIFY(!slider.IsTracking());
    QCOMPARE(slider.focusPolicy(), Qt::StrongFocus);
    QCOMPARE(slider.Moving(), Part::Range);
    QCOMPARE(slider.SmallStep(), 1.0);
    QCOMPARE(slider.LargeStep(), 10.0);
}

void RangeSliderTest::setRange_data() {
    QTest::addColumn<double>("l");
    QTest::addColumn<double>("r");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    QTest::addColumn<Messages>("messages");
    // Bounds 10 to 30 in every row.
    QTest::newRow("both outside") << 5.0 << 40.0 << 10.0 << 30.0 << Messages{{0, 0}, {1, 0}};
    QTest::newRow("inside") << 12.0 << 25.0 << 12.0 << 25.0 << Messages{};
    QTest::newRow("reversed inside stays") << 20.0 << 15.0 << 20.0 << 15.0 << Messages{};
    // The left value is raised first, 5 to 10, and then the right one, 8 to 10, so message 0 comes
    // before message 1.
    QTest::newRow("both below") << 5.0 << 8.0 << 10.0 << 10.0 << Messages{{0, 0}, {1, 0}};
    // From above the order turns round: the right value comes down first, 40 to 30, then the left
    // one, 35 to 30. Listeners get message 1 before message 0.
    QTest::newRow("both above") << 35.0 << 40.0 << 30.0 << 30.0 << Messages{{1, 0}, {0, 0}};
    QTest::newRow("left below only") << 5.0 << 12.0 << 10.0 << 12.0 << Messages{{0, 0}};
    QTest::newRow("right above only") << 12.0 << 31.0 << 12.0 << 30.0 << Messages{{1, 0}};
    // The right value is only pulled up after the left one was, and the left
    // one only down after the right one was.
    QTest::newRow("reversed, right below") << 20.0 << 5.0 << 20.0 << 5.0 << Messages{};
    QTest::newRow("reversed, left above") << 40.0 << 20.0 << 40.0 << 20.0 << Messages{};
}

void RangeSliderTest::setRange() {
    QFETCH(double, l);
    QFETCH(double, r);
    QFETCH(double, left);
    QFETCH(double, right);
    QFETCH(Messages, messages);
    CRangeSlider slider;
    slider.SetMinMax(10, 30);
    // The setup runs before the spy exists, because SetMinMax(10, 30) itself moves the initial
    // range 0 to 1 and sends messages that do not belong to the row.
    slider.SetRange(12, 20);
    QSignalSpy spy(&slider, &CRangeSlider::rangeChanged);
    slider.SetRange(l, r);
    QCOMPARE(Taken(spy), messages);  // sent before SetRange returns
    QCOMPARE(slider.GetRange(), std::make_pair(left, right));
}

// The two bounds may come in either order and are sorted; the current range is then pulled inside
// them by the same rules and with the same messages as in SetRange.
void RangeSliderTest::setMinMax_data() {
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    QTest::addColumn<Messages>("messages");
    // From the initial range 0 to 1.
    QTest::newRow("30 and 10") << 30.0 << 10.0 << 10.0 << 30.0 << 10.0 << 10.0 << Messages{{0, 0}, {1, 0}};
    QTest::newRow("10 and 30") << 10.0 << 30.0 << 10.0 << 30.0 << 10.0 << 10.0 << Messages{{0, 0}, {1, 0}};
    // The bounds are swapped to -5 and 5. The range 0 to 1 already fits, so nothing is sent
    // although both bounds changed.
    QTest::newRow("around the range") << 5.0 << -5.0 << -5.0 << 5.0 << 0.0 << 1.0 << Messages{};
    // Only the right value is above the new maximum, so it alone moves, 1 to 0.5.
    QTest::newRow("below the right") << -1.0 << 0.5 << -1.0 << 0.5 << 0.0 << 0.5 << Messages{{1, 0}};
    // Both values lie above the new maximum of -2, so the right one comes down first and the left
    // one follows.
    QTest::newRow("below both") << -3.0 << -2.0 << -3.0 << -2.0 << -2.0 << -2.0 << Messages{{1, 0}, {0, 0}};
    // Equal bounds are accepted. Both values collapse onto the single point 2, raised from below,
    // hence left before right.
    QTest::newRow("equal") << 2.0 << 2.0 << 2.0 << 2.0 << 2.0 << 2.0 << Messages{{0, 0}, {1, 0}};
}

void RangeSliderTest::setMinMax() {
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, left);
    QFETCH(double, right);
    QFETCH(Messages, messages);
    // A fresh slider is used since the rows count on its initial range of 0 to 1; an earlier
    // SetMinMax would have moved it.
    CRangeSlider slider;
    QSignalSpy spy(&slider, &CRangeSlider::rangeChanged);
    slider.SetMinMax(a, b);
    QCOMPARE(Taken(spy), messages);
    QCOMPARE(slider.Min(), min);
    QCOMPARE(slider.Max(), max);
    QCOMPARE(slider.GetRange(), std::make_pair(left, right));
}

// The rule is track_length * (value - min) / (max - min) + 0.5, cut to an integer. With bounds 10
// to 30 one unit is 200 / 20 = 10 pixels.
void RangeSliderTest::valueToPixel_data() {
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("pixel");
    // track_length 200.
    QTest::newRow("min") << 10.0 << 30.0 << 10.0 << 0;
    QTest::newRow("max") << 10.0 << 30.0 << 30.0 << 200;
    QTest::newRow("middle") << 10.0 << 30.0 << 20.0 << 100;
    // (10.03 - 10) * 10 = 0.3, plus 0.5 is 0.8, which is cut to 0.
    QTest::newRow("0.3 rounds down") << 10.0 << 30.0 << 10.03 << 0;
    // (10.17 - 10) * 10 = 1.7, plus 0.5 is 2.2, which is cut to 2.
    QTest::newRow("1.7 rounds up") << 10.0 << 30.0 << 10.17 << 2;
    QTest::newRow("199.9 rounds up") << 10.0 << 30.0 << 29.99 << 200;
    // Truncation toward zero, not the floor: -1 + 0.5 gives 0, -2 + 0.5 gives -1.
    QTest::newRow("-1 truncates to 0") << 10.0 << 30.0 << 9.9 << 0;
    QTest::newRow("-2 truncates to -1") << 10.0 << 30.0 << 9.8 << -1;
    // With no span there is nothing to divide by, so the rule has to give 0 without doing the
    // division.
    QTest::newRow("equal bounds") << 5.0 << 5.0 << 5.0 << 0;
}

void RangeSliderTest::valueToPixel() {
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, value);
    QFETCH(int, pixel);
    Window window;
    window.slider->SetMinMax(min, max);
    // grab() renders the widget at once, even when it is not shown. Painting is what sets the
    // track length, so without it the length would still be 0 and each value would map to 0.
    window.slider->grab();
    QCOMPARE(window.slider->TrackLength(), 200);
    QCOMPARE(window.slider->ValueToPixel(value), pixel);
}

void RangeSliderTest::thumbRectsAfterPaint() {
    Window window;
    CRangeSlider& slider = *window.slider;
    slider.SetMinMax(0, 100);
    slider.SetRange(25, 75);
    QCOMPARE(slider.ArrowWidth(), 10);
    slider.grab();
    QCOMPARE(slider.ArrowWidth(), 13);
    QCOMPARE(slider.TrackLength(), 200);
    // 25 of 100 on 200 pixels is x 50. The thumb is 13 wide and as high as the widget.
    QCOMPARE(slider.LeftThumbRect(), QRect(50, 0, 13, 14));
    // The right thumb sits one thumb width beyond its value's pixel: 150 + 13 = 163. That shift is
    // why two equal values give thumbs side by side and not on top of each other.
    QCOMPARE(slider.RightThumbRect(), QRect(163, 0, 13, 14));

    // Width 126 leaves a track of 100, so the left thumb goes to 25 and the right one to 75 + 13 =
    // 88. The second grab is needed because painting is what measures the widget.
    slider.resize(126, 20);
    slider.grab();
    QCOMPARE(slider.TrackLength(), 100);
    QCOMPARE(slider.LeftThumbRect(), QRect(25, 0, 13, 20));
    QCOMPARE(slider.RightThumbRect(), QRect(88, 0, 13, 20));
}

void RangeSliderTest::paintsBitmapsOverCapturedParent() {
    Window window;
    window.SetBitmaps();
    window.slider->SetMinMax(0, 100);
    window.slider->SetRange(25, 75);  // x(left) 50, x(right) 150
    window.Show();
    // Grabbing the parent over the slider's area gives an image in slider coordinates that went
    // through the real parent and child painting.
    const QImage image = window.parent.grab(window.slider->geometry()).toImage();

    // Track: y 2 to 11 over the whole width.
    QCOMPARE(At(image, 0, 1), kParent);
    QCOMPARE(At(image, 0, 2), kTrack);
    QCOMPARE(At(image, 225, 11), kTrack);
    QCOMPARE(At(image, 0, 12), kParent);
    QCOMPARE(At(image, 100, 2), kTrack);
    // Left thumb: x 50 to 62, the whole height.
    QCOMPARE(At(image, 49, 0), kParent);
    QCOMPARE(At(image, 50, 0), kLeft);
    QCOMPARE(At(image, 61, 13), kLeft);
    // Column 62 is shared. Here, above the bar, the left thumb shows; at y 3 the same column shows
    // the bar, so the bar must be painted after the left thumb.
    QCOMPARE(At(image, 62, 0), kLeft);
    // Bar: x 62 (over the left thumb's last column) to 163, y 3 to 10, made of
    // the bitmap's left two columns only.
    QCOMPARE(At(image, 62, 3), kBar);
    QCOMPARE(At(image, 100, 3), kBar);
    QCOMPARE(At(image, 163, 10), kBar);
    // The bar covers y 3 to 10 and the track y 2 to 11, so one row of track stays visible above
    // and below the bar.
    QCOMPARE(At(image, 100, 11), kTrack);
    QCOMPARE(At(image, 163, 11), kTrack);
    // Right thumb picture: x 164 to 176, one pixel right of its hit area.
    QCOMPARE(At(image, 163, 0), kParent);
    // The picture starts at 164 while the hit area starts at 163, where the bar's last column is.
    // The press table relies on the same difference.
    QCOMPARE(At(image, 164, 0), kRight);
    QCOMPARE(At(image, 164, 5), kRight);
    QCOMPARE(At(image, 176, 13), kRight);
    QCOMPARE(At(image, 177, 0), kParent);
    // Looks at every pixel, because stretching the whole bar bitmap instead of its first two
    // columns could bring the third colour out anywhere along the bar.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) QVERIFY(At(image, x, y) != kBarUnused);
}

void RangeSliderTest::capturesParentOnceWithoutTheControlAndSiblingsAbove() {
    QWidget parent;
    parent.resize(100, 20);
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, kParent);
    parent.setPalette(palette);
    auto* below = new QWidget(&parent);  // created first: stacked below
    below->setGeometry(0, 0, 10, 20);
    below->setAutoFillBackground(true);
    // setPalette keeps its own copy, so this one palette object can be recoloured for the next
    // widget without touching the widgets already set up.
    palette.setColor(QPalette::Window, Qt::white);
    below->setPalette(palette);
    auto* slider = new CRangeSlider(&parent);
    slider->setGeometry(0, 0, 80, 14);
    // Created after the slider and therefore stacked above it, over x 60 to 79 of the slider.
    auto* above = new QWidget(&parent);
    above->setGeometry(60, 0, 20, 20);
    above->setAutoFillBackground(true);
    palette.setColor(QPalette::Window, Qt::cyan);
    above->setPalette(palette);

    // The first paint takes the background. No bitmaps are set, so the captured pixels show
    // everywhere.
    QImage image = slider->grab().toImage();
    // x 5 lies over the white widget below, x 30 over the bare parent and x 70 under the cyan
    // widget. The last must come out in the parent's colour, because siblings above the slider are
    // left out of the capture.
    QCOMPARE(At(image, 5, 0), QColor(Qt::white));
    QCOMPARE(At(image, 30, 0), kParent);
    QCOMPARE(At(image, 70, 0), kParent);

    // Never refreshed: later changes under the control do not show.
    palette.setColor(QPalette::Window, Qt::darkGreen);
    parent.setPalette(palette);
    below->setPalette(palette);
    // This repaints the slider after the change, so the old colours prove that the picture is kept
    // from the first paint and not taken again.
    image = slider->grab().toImage();
    QCOMPARE(At(image, 5, 0), QColor(Qt::white));
    QCOMPARE(At(image, 30, 0), kParent);
}

void RangeSliderTest::missingBitmapsDrawNothing() {
    Window window;  // no resources are linked into this test
    window.slider->SetMinMax(0, 100);
    window.slider->SetRange(25, 75);
    const QImage image = window.slider->grab().toImage();
    // One point each on the track's start, the left thumb, the bar and the right thumb, the places
    // where a bitmap would have been drawn.
    for (const QPoint p : {QPoint(0, 5), QPoint(55, 5), QPoint(100, 5), QPoint(170, 5)})
        QCOMPARE(At(image, p.x(), p.y()), kParent);
    // Thumb sizes and positions do not come from the bitmaps, so mouse and keys keep working
    // without them.
    QCOMPARE(window.slider->LeftThumbRect(), QRect(50, 0, 13, 14));
}

// The areas are tried in the order left thumb, right thumb or middle, with a free column on either
// side of the middle. For the pair 30 and 25 the left thumb covers 60 to 72 and the right one 63
// to 75, so x 64 is in both and the left one wins with offset 64 - 66 = -2. For 40 and 25 they
// cover 80 to 92 and 63 to 75, and x 78 hits nothing.
void RangeSliderTest::press_data() {
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("l");
    QTest::addColumn<double>("r");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("mode");  // -1: no drag
    // The press point less the centre of the area it hit. A drag subtracts it again, so the thumb
    // does not jump to the pointer when caught near its edge.
    QTest::addColumn<QPoint>("offset");
    // Range 25 to 75 of 0 to 100: left thumb 50-62 (centre 56), middle 64-161
    // (centre 113), right thumb 163-175 (centre 169); centre y 7.
    QTest::newRow("left thumb, first pixel") << 0.0 << 100.0 << 25.0 << 75.0 << QPoint(50, 0) << 0 << QPoint(-6, -7);
    // (62, 13) less the centre (56, 7) is (6, 6).
    QTest::newRow("left thumb, last pixel") << 0.0 << 100.0 << 25.0 << 75.0 << QPoint(62, 13) << 0 << QPoint(6, 6);
    // Column 63 belongs to neither area: the left thumb ends at 62 and the middle begins at 64.
    QTest::newRow("gap after left thumb") << 0.0 << 100.0 << 25.0 << 75.0 << QPoint(63, 7) << -1 << QPoint();
    QTest::newRow("middle, first pixel") << 0.0 << 100.0 << 25.0 << 75.0 << QPoint(64, 7) << 2 << QPoint(-49, 0);
    // 161 - 113 = 48, one less than the 49 at the other end, because the middle area is 98 pixels
    // wide and its centre is a whole pixel.
    QTest::newRow("middle, last pixel") << 0.0 << 100.0 << 25.0 << 75.0 << QPoint(161, 7) << 2 << QPoint(48, 0);
    QTest::newRow("gap before right thumb") << 0.0 << 100.0 << 25.0 << 75.0 << QPoint(162, 7) << -1 << QPoint();
    QTest::newRow("right thumb, first pixel") << 0.0 << 100.0 << 25.0 << 75.0 << QPoint(163, 7) << 1 << QPoint(-6, 0);
    QTest::newRow("right thumb, last pixel") << 0.0 << 100.0 << 25.0 << 75.0 << QPoint(175, 7) << 1 << QPoint(6, 0);
    // Column 176 is painted as part of the right thumb but lies outside its hit area, which ends
    // at 175.
    QTest::newRow("right thumb picture's extra column")
        << 0.0 << 100.0 << 25.0 << 75.0 << QPoint(176, 7) << -1 << QPoint();
    QTest::newRow("track before the thumbs") << 0.0 << 100.0 << 25.0 << 75.0 << QPoint(10, 7) << -1 << QPoint();
    QTest::newRow("track after the thumbs") << 0.0 << 100.0 << 25.0 << 75.0 << QPoint(200, 7) << -1 << QPoint();
    // Thumbs touching: no middle area.
    QTest::newRow("meeting thumbs, between") << 0.0 << 100.0 << 50.0 << 50.0 << QPoint(113, 7) << 1 << QPoint(-6, 0);
    // Left thumb first where the areas overlap (reversed pair).
    QTest::newRow("reversed, overlap") << 0.0 << 100.0 << 30.0 << 25.0 << QPoint(64, 7) << 0 << QPoint(-2, 0);
    // Reversed and apart: the middle area has negative width and holds nothing.
    QTest::newRow("reversed, between the thumbs") << 0.0 << 100.0 << 40.0 << 25.0 << QPoint(78, 7) << -1 << QPoint();
    // Right thumb at -49 + 13: edges -36 and -23, centre -59 / 2 = -29 toward zero.
    QTest::newRow("negative centre") << 10.0 << 30.0 << 20.0 << 5.0 << QPoint(-30, 7) << 1 << QPoint(-1, 0);
}

void RangeSliderTest::press() {
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, l);
    QFETCH(double, r);
    QFETCH(QPoint, point);
    QFETCH(int, mode);
    QFETCH(QPoint, offset);
    Window window;
    window.Show();
    CRangeSlider& slider = *window.slider;
    slider.SetMinMax(min, max);
    slider.SetRange(l, r);
    // Repaints after the values changed, so that the thumb areas used for the hit test belong to
    // this row and not to the first showing.
    slider.grab();
    QSignalSpy spy(&slider, &CRangeSlider::rangeChanged);
    QTest::mousePress(&slider, Qt::LeftButton, {}, point);
    // Any press gives the slider focus, also one that hits nothing.
    QVERIFY(slider.hasFocus());
    QCOMPARE(slider.IsTracking(), mode >= 0);
    // Mode and offset are looked at only during a drag; after a miss the rows promise nothing
    // about them.
    if (mode >= 0) {
        QCOMPARE(slider.TrackMode(), mode);
        QCOMPARE(slider.ClickOffset(), offset);
    }
    QCOMPARE(Taken(spy), Messages{});
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, point);
    // A release ends the drag with the final message even when the mouse never moved. The outer
    // brackets keep the commas in the braces from splitting the macro's arguments.
    QCOMPARE(Taken(spy), (mode >= 0 ? Messages{{mode, 1}} : Messages{}));
    QVERIFY(!slider.IsTracking());
}

// The numbers subtracted from p put the thumb's centre back on the value's pixel: 6 is the centre
// of a 13 pixel thumb and 19 is that plus the left thumb's width. For the first row, pressing at
// 58 gives offset 2, so p = 78 - 2 = 76 and left = 100 * 70 / 200 = 35.
void RangeSliderTest::drag_data() {
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    QTest::addColumn<Messages>("messages");
    // 0 to 100 over 200 pixels, range 25 to 75.
    // Left: left = 100 * (p - 6) / 200, p = x - offset.
    QTest::newRow("left thumb") << QPoint(58, 7) << 78 << 35.0 << 75.0 << Messages{{0, 0}, {0, 1}};
    // 100 * (300 - 6) / 200 is 147, which is held at the right value, 75. The thumbs may meet but
    // not cross, and the other one is not pushed along.
    QTest::newRow("left thumb past the right") << QPoint(56, 7) << 300 << 75.0 << 75.0 << Messages{{0, 0}, {0, 1}};
    QTest::newRow("left thumb below min") << QPoint(56, 7) << -20 << 0.0 << 75.0 << Messages{{0, 0}, {0, 1}};
    // Right: right = 100 * (p - 19) / 200.
    QTest::newRow("right thumb") << QPoint(169, 7) << 189 << 25.0 << 85.0 << Messages{{1, 0}, {1, 1}};
    // 100 * (0 - 19) / 200 is -9.5, so the right value stops at the left one, 25, and not at the
    // minimum.
    QTest::newRow("right thumb past the left") << QPoint(169, 7) << 0 << 25.0 << 25.0 << Messages{{1, 0}, {1, 1}};
    QTest::newRow("right thumb beyond max") << QPoint(169, 7) << 400 << 25.0 << 100.0 << Messages{{1, 0}, {1, 1}};
    // The offset is 2, so p = 169 and right = 100 * 150 / 200 = 75, the value it already had. The
    // first message expected is {0, 0} here, whereas a real move of this thumb gives {1, 0}.
    QTest::newRow("right thumb not moved") << QPoint(171, 7) << 171 << 25.0 << 75.0 << Messages{{0, 0}, {1, 1}};
    // Middle: centre = 100 * (p - 13) / 200, width 50 kept.
    QTest::newRow("middle") << QPoint(113, 7) << 133 << 35.0 << 85.0 << Messages{{2, 0}, {2, 1}};
    // The centre comes out at -6.5, but the pair is shifted back as a whole to 0 and 50, so the
    // width of 50 survives the stop.
    QTest::newRow("middle against min") << QPoint(113, 7) << 0 << 0.0 << 50.0 << Messages{{2, 0}, {2, 1}};
    QTest::newRow("middle against max") << QPoint(113, 7) << 400 << 50.0 << 100.0 << Messages{{2, 0}, {2, 1}};
    // The offset is 120 - 113 = 7, so the centre is 100 * (141 - 7 - 13) / 200 = 60.5 and the pair
    // 35.5 to 85.5. Dragging does not round to whole values.
    QTest::newRow("middle, odd offset") << QPoint(120, 7) << 141 << 35.5 << 85.5 << Messages{{2, 0}, {2, 1}};
}

void RangeSliderTest::drag() {
    QFETCH(QPoint, from);
    QFETCH(int, to);
    QFETCH(double, left);
    QFETCH(double, right);
    QFETCH(Messages, messages);
    Window window;
    window.Show();
    CRangeSlider& slider = *window.slider;
    slider.SetMinMax(0, 100);
    slider.SetRange(25, 75);
    slider.grab();
    QSignalSpy spy(&slider, &CRangeSlider::rangeChanged);
    QTest::mousePress(&slider, Qt::LeftButton, {}, from);
    QVERIFY(slider.IsTracking());
    QTest::mouseMove(&slider, QPoint(to, 7));
    // The range already follows while the button is down; the check after the release shows that
    // letting go does not change it again.
    QCOMPARE(slider.GetRange(), std::make_pair(left, right));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(to, 7));
    QCOMPARE(Taken(spy), messages);
    QCOMPARE(slider.GetRange(), std::make_pair(left, right));
    QVERIFY(!slider.IsTracking());
}

void RangeSliderTest::pressOutsideStartsNothing() {
    Window window;
    window.Show();
    CRangeSlider& slider = *window.slider;
    slider.SetMinMax(0, 100);
    slider.SetRange(25, 75);
    slider.grab();
    QSignalSpy spy(&slider, &CRangeSlider::rangeChanged);
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(10, 7));
    // The pointer passes onto the left thumb at x 60 with the button held. Only a press can start
    // a drag, so the thumb is not picked up.
    QTest::mouseMove(&slider, QPoint(60, 7));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(60, 7));
    QCOMPARE(Taken(spy), Messages{});
    QCOMPARE(slider.GetRange(), std::make_pair(25.0, 75.0));
    QVERIFY(slider.hasFocus());
}

void RangeSliderTest::pressDuringDragChangesNothing() {
    Window window;
    window.Show();
    CRangeSlider& slider = *window.slider;
    slider.SetMinMax(0, 100);
    slider.SetRange(25, 75);
    slider.grab();
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(56, 7));
    // This point is on the right thumb. Had the press been taken, the mode would be 1 and the
    // offset (2, 0).
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(171, 7));
    QCOMPARE(slider.TrackMode(), 0);
    QCOMPARE(slider.ClickOffset(), QPoint(0, 0));
    // Made after both presses, so it records the release alone. That release still ends the first
    // drag, with part 0, although the pointer is over the other thumb.
    QSignalSpy spy(&slider, &CRangeSlider::rangeChanged);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(171, 7));
    QCOMPARE(Taken(spy), (Messages{{0, 1}}));
}

void RangeSliderTest::beforeFirstPaintNothingHappens() {
    CRangeSlider slider;  // never shown nor painted: track_length 0, no thumbs
    slider.resize(226, 14);
    slider.SetMinMax(0, 100);
    slider.SetRange(25, 75);
    QSignalSpy spy(&slider, &CRangeSlider::rangeChanged);
    // The points cover the corner, the place where the left thumb would be drawn first and the
    // middle of the widget; none may hit before a paint has laid out the thumbs.
    for (const QPoint p : {QPoint(0, 0), QPoint(5, 7), QPoint(100, 7)}) {
        QTest::mousePress(&slider, Qt::LeftButton, {}, p);
        QVERIFY(!slider.IsTracking());
        QTest::mouseMove(&slider, p + QPoint(30, 0));
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, p + QPoint(30, 0));
    }
    QCOMPARE(Taken(spy), Messages{});
    QCOMPARE(slider.GetRange(), std::make_pair(25.0, 75.0));
}

void RangeSliderTest::noTrackLeftDragChangesNothing() {
    Window window(26);  // exactly two thumbs wide: track_length 0
    window.Show();
    CRangeSlider& slider = *window.slider;
    slider.SetMinMax(0, 100);
    slider.SetRange(25, 75);
    slider.grab();
    QCOMPARE(slider.TrackLength(), 0);
    QSignalSpy spy(&slider, &CRangeSlider::rangeChanged);
    // The thumbs still exist without a track: both values map to pixel 0, so the left thumb covers
    // x 0 to 12 and can be caught.
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(3, 7));
    QVERIFY(slider.IsTracking());
    QTest::mouseMove(&slider, QPoint(20, 7));
    // Keys work in values and need no track, so Right would give 26 to 76 here if no drag were
    // running. A drag in progress blocks them.
    QTest::keyClick(&slider, Qt::Key_Right);
    QCOMPARE(Taken(spy), Messages{});
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(20, 7));
    // The drag could not change anything but still ends with its final message, so a listener
    // waiting for the end of a drag gets one.
    QCOMPARE(Taken(spy), (Messages{{0, 1}}));
    QCOMPARE(slider.GetRange(), std::make_pair(25.0, 75.0));
}

void RangeSliderTest::keysWorkBeforeFirstPaint() {
    CRangeSlider slider;  // the steps are in values: no pixel size needed
    slider.SetMinMax(0, 100);
    slider.SetRange(25, 75);
    QSignalSpy spy(&slider, &CRangeSlider::rangeChanged);
    QTest::keyClick(&slider, Qt::Key_Right);
    QTest::keyClick(&slider, Qt::Key_Left, Qt::ShiftModifier);
    // Right moves the whole range to 26 and 76, then Shift+Left takes the end back to 75. Each key
    // press sends one finished message, with no message 0 before it.
    QCOMPARE(Taken(spy), (Messages{{2, 1}, {1, 1}}));
    QCOMPARE(slider.GetRange(), std::make_pair(26.0, 75.0));
}

void RangeSliderTest::keys_data() {
    QTest::addColumn<int>("part");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("l");
    QTest::addColumn<double>("r");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    QTest::addColumn<Messages>("messages");
    // The columns are declared int, and QTest requires the streamed type to match the column
    // exactly, so the enum values are converted here once and not in every row.
    const int none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier, alt = Qt::AltModifier;
    const int range = int(Part::Range), start = int(Part::Start), end = int(Part::End);
    const int left = Qt::Key_Left, right = Qt::Key_Right, up = Qt::Key_PageUp, down = Qt::Key_PageDown,
              home = Qt::Key_Home, last = Qt::Key_End;
    // What a key can send: both values moved, the start alone, the end alone, or nothing when no
    // value changed.
    const Messages both{{2, 1}}, first{{0, 1}}, second{{1, 1}}, nothing{};
    // Steps 1 and 10.
    auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
    row("range, right") << range << 0.0 << 100.0 << 25.0 << 75.0 << right << none << 26.0 << 76.0 << both;
    // The range moves as one block: both values shift by the step and the width of 50 stays.
    row("range, left") << range << 0.0 << 100.0 << 25.0 << 75.0 << left << none << 24.0 << 74.0 << both;
    row("range, page up is later") << range << 0.0 << 100.0 << 25.0 << 75.0 << up << none << 35.0 << 85.0 << both;
    row("range, page down is earlier") << range << 0.0 << 100.0 << 25.0 << 75.0 << down << none << 15.0 << 65.0
                                       << both;
    // Home and End on the range push the block against a bound and keep its width, so the values
    // become 0 and 50 and not 0 and 0.
    row("range, home") << range << 0.0 << 100.0 << 25.0 << 75.0 << home << none << 0.0 << 50.0 << both;
    row("range, end") << range << 0.0 << 100.0 << 25.0 << 75.0 << last << none << 50.0 << 100.0 << both;
    // Only 5 is left above 95, so both values move by 5 and not by 10; the width of 70 is kept in
    // preference to the full step.
    row("range, page up stops at max") << range << 0.0 << 100.0 << 25.0 << 95.0 << up << none << 30.0 << 100.0
                                       << both;
    row("range, page down stops at min") << range << 0.0 << 100.0 << 5.0 << 55.0 << down << none << 0.0 << 50.0
                                         << both;
    // No change means no message, so a listener is not woken by a key held against the bound.
    row("range, right at max") << range << 0.0 << 100.0 << 50.0 << 100.0 << right << none << 50.0 << 100.0
                               << nothing;
    row("range, home at min") << range << 0.0 << 100.0 << 0.0 << 50.0 << home << none << 0.0 << 50.0 << nothing;
    row("range, whole span") << range << 0.0 << 100.0 << 0.0 << 100.0 << right << none << 0.0 << 100.0 << nothing;
    // The step is added to the value as it is, without snapping to a multiple of the step.
    row("range, off-step values") << range << 0.0 << 100.0 << 25.25 << 75.5 << right << none << 26.25 << 76.5
                                  << both;
    // The width is 8, so the start ends up at 30 - 8 = 22.
    row("range, other bounds, end") << range << 10.0 << 30.0 << 12.0 << 20.0 << last << none << 22.0 << 30.0
                                    << both;
    row("range, negative bounds, home") << range << -50.0 << 50.0 << -10.0 << 10.0 << home << none << -50.0
                                        << -30.0 << both;
    // SetRange keeps a reversed pair; a key puts it in order first.
    row("range, reversed pair") << range << 0.0 << 100.0 << 40.0 << 30.0 << right << none << 31.0 << 41.0 << both;
    // Shift with an arrow resizes the range by moving the end, whichever part is selected; the
    // start and end groups repeat this.
    row("range, shift+right moves the end") << range << 0.0 << 100.0 << 25.0 << 75.0 << right << shift << 25.0
                                            << 76.0 << second;
    row("range, shift+left moves the end") << range << 0.0 << 100.0 << 25.0 << 75.0 << left << shift << 25.0
                                           << 74.0 << second;
    // The end may come down as far as the start but not below it, so the pair cannot become
    // reversed by a key.
    row("range, shift+left at meeting") << range << 0.0 << 100.0 << 40.0 << 40.0 << left << shift << 40.0 << 40.0
                                        << nothing;
    row("range, shift+right at max") << range << 0.0 << 100.0 << 25.0 << 100.0 << right << shift << 25.0 << 100.0
                                     << nothing;
    // Shift has a meaning of its own only with the arrows; with Page Up it changes nothing.
    row("range, shift+page up as page up") << range << 0.0 << 100.0 << 25.0 << 75.0 << up << shift << 35.0 << 85.0
                                           << both;

    row("start, right") << start << 0.0 << 100.0 << 25.0 << 75.0 << right << none << 26.0 << 75.0 << first;
    row("start, left") << start << 0.0 << 100.0 << 25.0 << 75.0 << left << none << 24.0 << 75.0 << first;
    row("start, page up") << start << 0.0 << 100.0 << 25.0 << 75.0 << up << none << 35.0 << 75.0 << first;
    row("start, page down") << start << 0.0 << 100.0 << 25.0 << 75.0 << down << none << 15.0 << 75.0 << first;
    row("start, home") << start << 0.0 << 100.0 << 25.0 << 75.0 << home << none << 0.0 << 75.0 << first;
    // For a single thumb the limits are the bound on its own side and the other thumb. End
    // therefore takes the start to 75 and not to 100.
    row("start, end goes up to the end") << start << 0.0 << 100.0 << 25.0 << 75.0 << last << none << 75.0 << 75.0
                                         << first;
    // The full step would reach 80, beyond the end, so it is shortened to 5.
    row("start, page up stops at the end") << start << 0.0 << 100.0 << 70.0 << 75.0 << up << none << 75.0 << 75.0
                                           << first;
    row("start, page down stops at min") << start << 0.0 << 100.0 << 5.0 << 75.0 << down << none << 0.0 << 75.0
                                         << first;
    row("start, right at the end") << start << 0.0 << 100.0 << 75.0 << 75.0 << right << none << 75.0 << 75.0
                                   << nothing;
    row("start, left at min") << start << 0.0 << 100.0 << 0.0 << 75.0 << left << none << 0.0 << 75.0 << nothing;
    row("start, shift+right moves the end") << start << 0.0 << 100.0 << 25.0 << 75.0 << right << shift << 25.0
                                            << 76.0 << second;

    row("end, right") << end << 0.0 << 100.0 << 25.0 << 75.0 << right << none << 25.0 << 76.0 << second;
    row("end, left") << end << 0.0 << 100.0 << 25.0 << 75.0 << left << none << 25.0 << 74.0 << second;
    row("end, page up") << end << 0.0 << 100.0 << 25.0 << 75.0 << up << none << 25.0 << 85.0 << second;
    row("end, page down") << end << 0.0 << 100.0 << 25.0 << 75.0 << down << none << 25.0 << 65.0 << second;
    // The mirror of End on the start thumb: Home brings the end down to the start at 25 and not to
    // the minimum.
    row("end, home goes down to the start") << end << 0.0 << 100.0 << 25.0 << 75.0 << home << none << 25.0 << 25.0
                                            << second;
    row("end, end") << end << 0.0 << 100.0 << 25.0 << 75.0 << last << none << 25.0 << 100.0 << second;
    row("end, page down stops at the start") << end << 0.0 << 100.0 << 25.0 << 30.0 << down << none << 25.0 << 25.0
                                             << second;
    row("end, page up stops at max") << end << 0.0 << 100.0 << 25.0 << 95.0 << up << none << 25.0 << 100.0
                                     << second;
    row("end, left at the start") << end << 0.0 << 100.0 << 25.0 << 25.0 << left << none << 25.0 << 25.0
                                  << nothing;
    row("end, right at max") << end << 0.0 << 100.0 << 25.0 << 100.0 << right << none << 25.0 << 100.0 << nothing;

    // Ctrl and Alt combinations are left to the window, even together with Shift.
    row("ctrl+right ignored") << range << 0.0 << 100.0 << 25.0 << 75.0 << right << ctrl << 25.0 << 75.0 << nothing;
    row("ctrl+shift+left ignored") << range << 0.0 << 100.0 << 25.0 << 75.0 << left << (ctrl | shift) << 25.0
                                   << 75.0 << nothing;
    row("alt+right ignored") << range << 0.0 << 100.0 << 25.0 << 75.0 << right << alt << 25.0 << 75.0 << nothing;
    row("ctrl+end ignored") << end << 0.0 << 100.0 << 25.0 << 75.0 << last << ctrl << 25.0 << 75.0 << nothing;
    row("up ignored") << range << 0.0 << 100.0 << 25.0 << 75.0 << int(Qt::Key_Up) << none << 25.0 << 75.0
                      << nothing;
    // With equal bounds there is nowhere to go, so none of the keys may change a value, send a
    // message or divide by the empty span.
    row("equal bounds, right") << range << 5.0 << 5.0 << 5.0 << 5.0 << right << none << 5.0 << 5.0 << nothing;
    row("equal bounds, shift+left") << range << 5.0 << 5.0 << 5.0 << 5.0 << left << shift << 5.0 << 5.0 << nothing;
    row("equal bounds, end of the end") << end << 5.0 << 5.0 << 5.0 << 5.0 << last << none << 5.0 << 5.0
                                        << nothing;
}

void RangeSliderTest::keys() {
    QFETCH(int, part);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, l);
    QFETCH(double, r);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(double, left);
    QFETCH(double, right);
    QFETCH(Messages, messages);
    Window window;
    CRangeSlider& slider = *window.slider;
    slider.SetMinMax(min, max);
    slider.SetRange(l, r);
    slider.SetMoving(Part(part));
    slider.grab();
    QSignalSpy spy(&slider, &CRangeSlider::rangeChanged);
    QTest::keyClick(&slider, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(Taken(spy), messages);
    QCOMPARE(slider.GetRange(), std::make_pair(left, right));
    // Keys move values without changing the selected part. This matters for the Shift rows, where
    // the end moves while the range or the start stays selected.
    QCOMPARE(slider.Moving(), Part(part));
    const auto [got_left, got_right] = slider.GetRange();
    // Holds after any key in the table, ignored ones included: the pair is ordered and inside the
    // bounds. SetRange alone does not promise this, since it can leave a reversed pair.
    QVERIFY(min <= got_left && got_left <= got_right && got_right <= max);
}

// An accepted key stops at the slider, and an ignored one is passed on by Qt to the parent, where
// shortcuts such as Escape in a dialog are handled.
void RangeSliderTest::unusedKeysGoToTheWindow_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("taken");
    QTest::newRow("escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false;
    QTest::newRow("F1") << int(Qt::Key_F1) << int(Qt::NoModifier) << false;
    QTest::newRow("down arrow") << int(Qt::Key_Down) << int(Qt::NoModifier) << false;
    QTest::newRow("ctrl+right") << int(Qt::Key_Right) << int(Qt::ControlModifier) << false;
    QTest::newRow("alt+space") << int(Qt::Key_Space) << int(Qt::AltModifier) << false;
    QTest::newRow("right") << int(Qt::Key_Right) << int(Qt::NoModifier) << true;
    QTest::newRow("space") << int(Qt::Key_Space) << int(Qt::NoModifier) << true;
    // The range is still 0 to 1 here, so Home has nothing to move. It is taken all the same:
    // acceptance depends on the key and not on whether a value changed.
    QTest::newRow("home") << int(Qt::Key_Home) << int(Qt::NoModifier) << true;
}

void RangeSliderTest::unusedKeysGoToTheWindow() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, taken);
    CRangeSlider slider;
    slider.SetMinMax(0, 100);
    // Sent by hand and not through QTest, because the event object has to be at hand afterwards to
    // read its accepted flag.
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
    QApplication::sendEvent(&slider, &press);
    QCOMPARE(press.isAccepted(), taken);
}

void RangeSliderTest::keySteps() {
    CRangeSlider slider;
    slider.SetMinMax(0, 100);
    slider.SetRange(20, 40);
    slider.SetKeySteps(0.5, 5);
    QTest::keyClick(&slider, Qt::Key_Right);
    QCOMPARE(slider.GetRange(), std::make_pair(20.5, 40.5));
    QTest::keyClick(&slider, Qt::Key_PageDown);
    QCOMPARE(slider.GetRange(), std::make_pair(15.5, 35.5));
    // Steps that would stall or turn the keys round are refused one by one.
    slider.SetKeySteps(0, 2);
    // Each argument is judged alone. The call before refused the 0 but took the 2; here both the
    // -1 and the NaN are refused, so the steps remain 0.5 and 2.
    slider.SetKeySteps(-1, std::numeric_limits<double>::quiet_NaN());
    QCOMPARE(slider.SmallStep(), 0.5);
    QCOMPARE(slider.LargeStep(), 2.0);
    QTest::keyClick(&slider, Qt::Key_Left);
    QTest::keyClick(&slider, Qt::Key_PageUp);
    // 15.5 - 0.5 + 2 = 17 and 35.5 - 0.5 + 2 = 37.
    QCOMPARE(slider.GetRange(), std::make_pair(17.0, 37.0));
}

void RangeSliderTest::spaceCyclesMovingPart() {
    CRangeSlider slider;
    slider.SetMinMax(0, 100);
    slider.SetRange(25, 75);
    QSignalSpy moving(&slider, &CRangeSlider::movingChanged);
    QSignalSpy range(&slider, &CRangeSlider::rangeChanged);
    // The cycle from the initial Range, with a fourth step to show that it wraps round. It leaves
    // the slider on Start, which the key repeat check below builds on.
    const Part order[] = {Part::Start, Part::End, Part::Range, Part::Start};
    for (const Part expected : order) {
        QTest::keyClick(&slider, Qt::Key_Space);
        QCOMPARE(slider.Moving(), expected);
        QCOMPARE(moving.count(), 1);
        // Taking the entry out also empties the spy, so the count of 1 stays right in the next
        // round.
        QCOMPARE(moving.takeFirst().at(0).value<Part>(), expected);
    }
    // Held down, the key repeats; only the first press switches.
    QTest::keyPress(&slider, Qt::Key_Space);
    // The last argument marks the event as an automatic repeat. From Start the first press goes to
    // End; if the repeat counted as well, the part would be Range.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(&slider, &repeat);
    QTest::keyRelease(&slider, Qt::Key_Space);
    QCOMPARE(slider.Moving(), Part::End);
    QCOMPARE(moving.count(), 1);
    // Selecting another part is not a change of the range, so rangeChanged stays silent.
    QCOMPARE(range.count(), 0);
    QCOMPARE(slider.GetRange(), std::make_pair(25.0, 75.0));

    moving.clear();
    // With equal bounds no part can move, so Space leaves the selection alone.
    slider.SetMinMax(5, 5);
    QTest::keyClick(&slider, Qt::Key_Space);
    QCOMPARE(slider.Moving(), Part::End);
    QCOMPARE(moving.count(), 0);
}

void RangeSliderTest::shiftLeftShrinksUntilPositionsMeet() {
    Window window;
    CRangeSlider& slider = *window.slider;
    slider.SetMinMax(0, 100);
    slider.SetRange(25, 30);
    slider.grab();
    QSignalSpy spy(&slider, &CRangeSlider::rangeChanged);
    for (int i = 1; i <= 5; ++i) {
        QTest::keyClick(&slider, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(slider.GetRange(), std::make_pair(25.0, 30.0 - i));
    }
    // The positions have met at 25, so further presses have no effect and do not push the start
    // down.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(&slider, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(slider.GetRange(), std::make_pair(25.0, 25.0));
    }
    // Round brackets choose the count constructor: five copies of {1, 1}, one for each press that
    // changed something and none for the last three.
    QCOMPARE(Taken(spy), Messages(5, {1, 1}));
}

void RangeSliderTest::arrowKeysReachSliderInDialog() {
    QDialog dialog;
    dialog.resize(300, 60);
    auto* button = new QPushButton(QStringLiteral("OK"), &dialog);
    button->setGeometry(10, 30, 60, 24);
    button->setDefault(true);
    auto* slider = new CRangeSlider(&dialog);
    slider->setGeometry(10, 5, 226, 14);
    slider->SetMinMax(0, 100);
    slider->SetRange(25, 75);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Focus is put on the button first, so that finding it on the slider afterwards is due to the
    // click.
    button->setFocus();
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(10, 7));  // on the track: focus only
    QCOMPARE(QApplication::focusWidget(), slider);
    QSignalSpy spy(slider, &CRangeSlider::rangeChanged);
    // Sent to the window and not to the slider, so the keys go through Qt's own dispatch to the
    // focus widget, where the dialog or its default button might take them.
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Right);
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Space);
    QTest::keyClick(dialog.windowHandle(), Qt::Key_End);
    // Right gives 26 to 76 and Shift+Left brings the end to 75. Space selects the start without a
    // message, and End then takes the start up to 75.
    QCOMPARE(Taken(spy), (Messages{{2, 1}, {1, 1}, {0, 1}}));
    QCOMPARE(slider->GetRange(), std::make_pair(75.0, 75.0));
    // None of the keys may have reached the dialog in a way that closes it.
    QVERIFY(dialog.isVisible());
}

// For the range the ring spans x 60 to 166, so it overlaps the nearest three columns of each
// thumb, 60 to 62 and 164 to 166. For the thumbs it follows the painted picture and not the hit
// area, which for the right one starts a column earlier.
void RangeSliderTest::focusRingMarksMovingPart_data() {
    QTest::addColumn<int>("part");
    QTest::addColumn<QRect>("ring");  // the outer edge; the orange band starts a pixel in
    // Range 25 to 75 of 0 to 100: left thumb 50-62, right thumb picture 164-176.
    QTest::newRow("range: the gap between the thumbs") << int(Part::Range) << QRect(60, 0, 107, 14);
    QTest::newRow("start thumb") << int(Part::Start) << QRect(50, 0, 13, 14);
    QTest::newRow("end thumb") << int(Part::End) << QRect(164, 0, 13, 14);
}

void RangeSliderTest::focusRingMarksMovingPart() {
    QFETCH(int, part);
    QFETCH(QRect, ring);
    // White around the range: orange would melt into the range bar.
    const QColor band = Part(part) == Part::Range ? kFocusRingOnBarColour : kFocusRingColour;
    Window window;
    window.SetBitmaps();
    window.slider->SetMinMax(0, 100);
    window.slider->SetRange(25, 75);
    window.slider->SetMoving(Part(part));
    window.Show();
    // The window's first focus, handed out on opening, shows no ring.
    QVERIFY(window.slider->hasFocus());
    // No band of the colour anywhere gives the empty QRect.
    QCOMPARE(RingBounds(window.slider->grab().toImage(), band), QRect());

    // Focus has to be lost and given again with the Tab reason, since setFocus on a widget that
    // already has it would do nothing.
    window.slider->clearFocus();
    window.slider->setFocus(Qt::TabFocusReason);
    QVERIFY(window.slider->hasFocus());
    const QImage image = window.slider->grab().toImage();
    // The outermost pixel line is the dark outline, so the band's own box is one pixel smaller on
    // each side.
    QCOMPARE(RingBounds(image, band), ring.adjusted(1, 1, -1, -1));
    // Two pixels of the band between dark lines, the middle left as it was.
    QCOMPARE(At(image, ring.left(), ring.center().y()), kFocusRingOutline);
    QCOMPARE(At(image, ring.right(), ring.top()), kFocusRingOutline);
    // From the edge inward the pixels are outline, band, band, outline: offsets 0, 1, 2 and 3.
    QCOMPARE(At(image, ring.left() + 2, ring.center().y()), band);
    QCOMPARE(At(image, ring.center().x(), ring.bottom() - 2), band);
    QCOMPARE(At(image, ring.left() + 3, ring.center().y()), kFocusRingOutline);
    QVERIFY(At(image, ring.center().x(), 6) != band);

    // The ring must go with the focus, which also shows that it is not painted into the captured
    // background.
    window.slider->clearFocus();
    QCOMPARE(RingBounds(window.slider->grab().toImage(), band), QRect());
}

void RangeSliderTest::focusRingAfterMouseFocusWaitsForKey() {
    Window window;
    window.SetBitmaps();
    window.slider->SetMinMax(0, 100);
    window.slider->SetRange(25, 75);
    window.Show();
    window.slider->clearFocus();
    QTest::mouseClick(window.slider, Qt::LeftButton, {}, QPoint(10, 7));  // on the track: focus only
    QVERIFY(window.slider->hasFocus());
    // The range is the selected part here, so the ring to look for would be in the bar colour.
    QCOMPARE(RingBounds(window.slider->grab().toImage(), kFocusRingOnBarColour), QRect());
    // One key does two things: it selects the start thumb and brings out the ring that the mouse
    // click kept hidden.
    QTest::keyClick(window.parent.windowHandle(), Qt::Key_Space);
    // The left thumb is at 50, 0 with size 13 by 14; one pixel in on each side gives 51, 1 and 11
    // by 12.
    QCOMPARE(RingBounds(window.slider->grab().toImage()), QRect(51, 1, 11, 12));
    QTest::keyClick(window.parent.windowHandle(), Qt::Key_Space);
    // The ring moved with the selection to the right thumb's picture at 164, and no band is left
    // on the first thumb, or the box would span both.
    QCOMPARE(RingBounds(window.slider->grab().toImage()), QRect(165, 1, 11, 12));
}

void RangeSliderTest::tabReachesSliderAndButton() {
    QWidget parent;
    parent.resize(300, 80);
    // The default tab order is the order of creation: edit, slider, button.
    auto* edit = new QLineEdit(&parent);
    edit->setGeometry(5, 5, 60, 20);
    auto* slider = new CRangeSlider(&parent);
    slider->setGeometry(5, 30, 226, 14);
    auto* button = new IconButton(&parent);
    button->setGeometry(240, 30, 30, 30);
    parent.show();
    parent.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&parent));
    edit->setFocus();
    QTest::keyClick(parent.windowHandle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), slider);
    // Only the presence of a ring is asked for, as its exact place is covered by the ring table
    // above.
    QVERIFY(RingBounds(slider->grab().toImage(), kFocusRingOnBarColour).isValid());
    QTest::keyClick(parent.windowHandle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button);
    // The button shows its ring along its whole edge: 30 by 30 less the outline pixel on each
    // side.
    QCOMPARE(RingBounds(button->grab().toImage()), QRect(1, 1, 28, 28));
    QTest::keyClick(parent.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), slider);
}

void RangeSliderTest::clock_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << QStringLiteral("0:00");
    QTest::newRow("seconds") << 10.0 << QStringLiteral("0:10");
    QTest::newRow("minute and seconds") << 65.0 << QStringLiteral("1:05");
    // 150.99 seconds is 2 minutes and 30.99 seconds, and the rest is dropped, not rounded to 2:31.
    QTest::newRow("fractions are cut off") << 150.99 << QStringLiteral("2:30");
    QTest::newRow("just under an hour") << 3599.0 << QStringLiteral("59:59");
    QTest::newRow("hours") << 3 * 3600.0 + 7 * 60 + 9 << QStringLiteral("3:07:09");
    // Hours have no upper limit and do not turn into days; minutes and seconds keep two digits.
    QTest::newRow("a hundred hours") << 100 * 3600.0 << QStringLiteral("100:00:00");
    // The sign goes in front of the whole text, and the digits are those of 65 seconds.
    QTest::newRow("negative") << -65.0 << QStringLiteral("-1:05");
    // Not a number still has to give a readable text, since screen readers are handed this string.
    QTest::newRow("not a number") << std::nan("") << QStringLiteral("0:00");
}

void RangeSliderTest::clock() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    CRangeSlider slider;
    // With no formatter set, FormatValue uses the clock form and takes the value as seconds.
    QCOMPARE(slider.FormatValue(seconds), text);
}

void RangeSliderTest::accessibleSlider() {
    Window window;
    CRangeSlider& slider = *window.slider;
    slider.setAccessibleName(QStringLiteral("Part to convert"));
    slider.SetMinMax(0, 600);
    slider.SetRange(65, 150);
    // Qt keeps the interface in its cache and owns it, so the test does not delete it.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&slider);
    QVERIFY(iface != nullptr);
    QCOMPARE(iface->role(), QAccessible::Slider);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Part to convert"));
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("from 1:05 to 2:30"));
    QVERIFY(iface->state().focusable);

    QCOMPARE(iface->childCount(), 2);
    const char* const names[] = {"Start", "End"};
    const char* const values[] = {"1:05", "2:30"};
    for (int i = 0; i < 2; ++i) {
        // The thumbs are not widgets, yet they must behave as proper children: a name, a value, a
        // way back to the parent and an index that agrees with child().
        QAccessibleInterface* thumb = iface->child(i);
        QVERIFY(thumb != nullptr);
        QVERIFY(thumb->isValid());
        QCOMPARE(thumb->text(QAccessible::Name), QLatin1String(names[i]));
        QCOMPARE(thumb->text(QAccessible::Value), QLatin1String(values[i]));
        QCOMPARE(thumb->parent(), iface);
        QCOMPARE(iface->indexOfChild(thumb), i);
        // Assistive tools compare and keep these pointers, so asking again must not create another
        // object.
        QCOMPARE(iface->child(i), thumb);  // the same interface each time
        QVERIFY(thumb->valueInterface() != nullptr);
    }
    // Index 2 is one past the last thumb and has to give null.
    QCOMPARE(iface->child(2), nullptr);

    QAccessibleValueInterface* value = iface->valueInterface();
    QVERIFY(value != nullptr);
    // A single number cannot describe a pair, so the slider as a whole reports its start; the
    // thumbs give both values separately.
    QCOMPARE(value->currentValue().toDouble(), 65.0);
    QCOMPARE(value->minimumValue().toDouble(), 0.0);
    QCOMPARE(value->maximumValue().toDouble(), 600.0);
    QCOMPARE(value->minimumStepSize().toDouble(), 1.0);
    // Each thumb can go as far as the other one.
    QCOMPARE(iface->child(0)->valueInterface()->minimumValue().toDouble(), 0.0);
    QCOMPARE(iface->child(0)->valueInterface()->maximumValue().toDouble(), 150.0);
    QCOMPARE(iface->child(1)->valueInterface()->minimumValue().toDouble(), 65.0);
    QCOMPARE(iface->child(1)->valueInterface()->maximumValue().toDouble(), 600.0);

    // The texts follow the values, and the formatter the window gives.
    QTest::keyClick(&slider, Qt::Key_End);
    // End moves the range as a block: its width is 150 - 65 = 85, so it becomes 515 to 600, which
    // is 8:35 to 10:00.
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("from 8:35 to 10:00"));
    QCOMPARE(iface->child(1)->text(QAccessible::Value), QStringLiteral("10:00"));
    slider.SetValueFormatter([](double v) { return QString::number(v) + QStringLiteral(" frames"); });
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("from 515 frames to 600 frames"));
    QCOMPARE(iface->child(0)->text(QAccessible::Value), QStringLiteral("515 frames"));
    // An empty formatter brings the clock form back.
    slider.SetValueFormatter({});
    QCOMPARE(iface->child(0)->text(QAccessible::Value), QStringLiteral("8:35"));
}

void RangeSliderTest::accessibleFocusFollowsMovingPart() {
    Window window;
    window.slider->SetMinMax(0, 100);
    window.slider->SetRange(25, 75);
    window.Show();
    // Opening the window already gave the slider focus, so it is taken away to begin from the
    // unfocused state.
    window.slider->clearFocus();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window.slider);
    QVERIFY(!iface->state().focused);
    window.slider->setFocus(Qt::TabFocusReason);
    QVERIFY(iface->state().focused);
    // While the range as a whole is selected, the slider itself is the focused object and neither
    // thumb claims focus.
    QVERIFY(!iface->child(0)->state().focused);
    QVERIFY(!iface->child(1)->state().focused);
    QCOMPARE(iface->focusChild(), iface);

    QTest::keyClick(window.slider, Qt::Key_Space);
    QVERIFY(iface->child(0)->state().focused);
    QVERIFY(!iface->child(1)->state().focused);
    // focusChild must name the same object as the focused state, or a screen reader would announce
    // one part while the keys move another.
    QCOMPARE(iface->focusChild(), iface->child(0));
    QTest::keyClick(window.slider, Qt::Key_Space);
    QVERIFY(!iface->child(0)->state().focused);
    QVERIFY(iface->child(1)->state().focused);
    QCOMPARE(iface->focusChild(), iface->child(1));

    window.slider->clearFocus();
    QVERIFY(!iface->state().focused);
    // The end is still the selected part; it reports no focus because the widget has none.
    QVERIFY(!iface->child(1)->state().focused);
}

void RangeSliderTest::accessibleValueSetsThumbs() {
    CRangeSlider slider;
    slider.SetMinMax(0, 100);
    slider.SetRange(25, 75);
    QSignalSpy spy(&slider, &CRangeSlider::rangeChanged);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&slider);
    // Setting the slider's own value moves the start alone, in line with the value it reports. The
    // end stays at 75, so the width is not kept.
    iface->valueInterface()->setCurrentValue(40.0);
    QCOMPARE(slider.GetRange(), std::make_pair(40.0, 75.0));
    // 90 is beyond the end, so the start is held at 75. The end is not pushed up.
    iface->child(0)->valueInterface()->setCurrentValue(90.0);  // not past the end
    QCOMPARE(slider.GetRange(), std::make_pair(75.0, 75.0));
    iface->child(1)->valueInterface()->setCurrentValue(120.0);  // not past max
    QCOMPARE(slider.GetRange(), std::make_pair(75.0, 100.0));
    iface->child(1)->valueInterface()->setCurrentValue(100.0);  // no change, no message
    // Changes made through accessibility count as finished, like key steps. The slider's own value
    // reports part 0, and the last call sends nothing.
    QCOMPARE(Taken(spy), (Messages{{0, 1}, {0, 1}, {1, 1}}));
}

void RangeSliderTest::accessibleValueChangeEvents() {
    // Qt hands events to an update handler only while an assistive tool is
    // listening; the offscreen and minimal platforms never have one.
    if (!QAccessible::isActive()) QSKIP("no active accessibility on this platform");
    std::vector<QAccessibleEvent*> events;
    caught_events = &events;
    // The call returns the handler that was in place, which is kept so that it can be put back.
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(&CatchEvent);
    CRangeSlider slider;
    slider.SetMinMax(0, 100);
    slider.SetRange(25, 75);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&slider);
    // Drops whatever the setup above caused, so that the list holds only the events of the keys
    // below.
    for (QAccessibleEvent* e : events) delete e;
    events.clear();

    slider.SetMoving(Part::End);
    QTest::keyClick(&slider, Qt::Key_Right);
    slider.SetMoving(Part::Range);
    QTest::keyClick(&slider, Qt::Key_Home);
    QTest::keyClick(&slider, Qt::Key_Left);  // already at min: no change, no event
    // Handler and pointer are reset before the first comparison, because a failing QCOMPARE leaves
    // the function at once and would leave the global pointing at a dead local vector.
    QAccessible::installUpdateHandler(previous);
    caught_events = nullptr;

    // The order is part of the check. Each change announces the slider first, with its start
    // value, and then the thumbs that moved. The first key moves the end to 76 and gives two
    // events; Home then shifts 25 to 76, a width of 51, down to 0 to 51 and gives three.
    struct Expected {
        QAccessibleInterface* target;
        double value;
    };
    const std::vector<Expected> expected{{iface, 25.0},          {iface->child(1), 76.0}, {iface, 0.0},
                                         {iface->child(0), 0.0}, {iface->child(1), 51.0}};
    // Compared first, so the loop cannot run past the end of the caught events.
    QCOMPARE(events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(events[i]->accessibleInterface(), expected[i].target);
        QCOMPARE(static_cast<QAccessibleValueChangeEvent*>(events[i])->value().toDouble(), expected[i].value);
    }
    for (QAccessibleEvent* e : events) delete e;
}

// Creates the QApplication that widgets need and runs the slots. The moc output has to follow the
// class, since Q_OBJECT is used in a source file here and not in a header.
QTEST_MAIN(RangeSliderTest)
#include "range_slider_test.moc"
