// The fading picture: sizing, the steps built so far, the finished picture,
// the finished signal, restarting.
#include "fading_picture.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cmath>

namespace {

// Black, so that a blend over it starts from 0 in each channel, as the calculation in
// showsWhatTheStepsBuilt assumes.
const QColor kParent(0, 0, 0);
const QColor kPicture(200, 100, 50);

// An opaque picture with a different colour in every pixel.
QPixmap Gradient(int w, int h) {
    // At the 40 x 30 used here neither x * 6 (at most 234) nor y * 8 (at most 232) reaches 256, so
    // red gives the column and green the row. A picture drawn shifted, scaled or cut therefore
    // cannot match.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixelColor(x, y, QColor(x * 6 % 256, y * 8 % 256, (x + y) * 3 % 256));
    return QPixmap::fromImage(image);
}

QPixmap Solid(int w, int h, QColor c) {
    QPixmap pixmap(w, h);
    pixmap.fill(c);
    return pixmap;
}

// The picture is a child of the parent widget, which deletes it. It starts as 5 x 5 at 7,9, so a
// test can tell whether StartFade resized it and kept its place.
struct Window {
    QWidget parent;
    FadingPicture* picture;

    Window() {
        parent.resize(100, 80);
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, kParent);
        parent.setPalette(palette);
        picture = new FadingPicture(&parent);
        picture->setGeometry(7, 9, 5, 5);
    }

    // Grabs through the parent, so whatever the picture leaves uncovered shows the parent's black.
    QImage Shot() { return parent.grab(picture->geometry()).toImage().convertToFormat(QImage::Format_RGB32); }
};

}  // namespace

class FadingPictureTest : public QObject {
    Q_OBJECT

private slots:
    void sizedToBitmapAtSamePlace();
    void showsNothingBeforeTheSteps();
    void showsWhatTheStepsBuilt();
    void finishedPictureEqualsBitmap();
    void takesAStepDelayPerStep();
    void restartBeginsAgain();
    void nullBitmapShowsNothing();
};

void FadingPictureTest::sizedToBitmapAtSamePlace() {
    Window window;
    // A delay of ten seconds keeps the timer from adding a step while the test runs; only what
    // StartFade does at once is seen.
    window.picture->StartFade(Solid(40, 30, kPicture), 10000);
    QCOMPARE(window.picture->geometry(), QRect(7, 9, 40, 30));
}

void FadingPictureTest::showsNothingBeforeTheSteps() {
    Window window;
    window.picture->StartFade(Solid(40, 30, kPicture), 10000);
    QCOMPARE(window.picture->StepsDrawn(), 1);  // alpha 0
    QVERIFY(!window.picture->IsFadeDone());
    const QImage shot = window.Shot();
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) QCOMPARE(shot.pixelColor(x, y), kParent);
}

void FadingPictureTest::showsWhatTheStepsBuilt() {
    Window window;
    window.parent.show();
    QSignalSpy finished(window.picture, &FadingPicture::fadeFinished);
    // Slow enough that the fade is still far from its end when four steps are seen and the window
    // is grabbed.
    window.picture->StartFade(Solid(40, 30, kPicture), 150);
    QTRY_VERIFY(window.picture->StepsDrawn() >= 4);
    // No events run between reading the count and drawing.
    const int steps = window.picture->StepsDrawn();
    const QImage shot = window.Shot();
    QVERIFY(steps < FadingPicture::kSteps);
    QVERIFY(!window.picture->IsFadeDone());
    QCOMPARE(finished.count(), 0);

    // Each step composes the picture at alpha 5 * i over what is there.
    double built[3] = {0, 0, 0};
    const double picture[3] = {200, 100, 50};
    // Red as an example: step 0 leaves 0, step 1 gives 5/255 * 200 = 3.9, step 2 about 11.6 and
    // step 3 about 22.7. The picture builds up by repeated blending, so the value after four steps
    // is above the 11.8 that alpha 15 alone would give.
    for (int i = 0; i < steps; ++i) {
        const double alpha = 5.0 * i / 255.0;
        for (int c = 0; c < 3; ++c) built[c] = alpha * picture[c] + (1 - alpha) * built[c];
    }
    const QColor got = shot.pixelColor(20, 15);
    const int channels[3] = {got.red(), got.green(), got.blue()};
    // Real drawing rounds to whole numbers at each step and the errors add up, hence the margin of
    // 3.
    for (int c = 0; c < 3; ++c)
        QVERIFY2(std::abs(channels[c] - built[c]) <= 3, qPrintable(QStringLiteral("step %1 channel %2: %3, expected %4")
                                                                       .arg(steps)
                                                                       .arg(c)
                                                                       .arg(channels[c])
                                                                       .arg(built[c])));
    QVERIFY(channels[0] > 0 && channels[0] < 200);
    // The bitmap has one colour, so the corners must equal the middle: each step covers the whole
    // picture.
    QCOMPARE(shot.pixelColor(0, 0), got);
    QCOMPARE(shot.pixelColor(39, 29), got);
}

void FadingPictureTest::finishedPictureEqualsBitmap() {
    Window window;
    window.parent.show();
    const QPixmap bitmap = Gradient(40, 30);
    QSignalSpy finished(window.picture, &FadingPicture::fadeFinished);
    window.picture->StartFade(bitmap, 1);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(window.picture->IsFadeDone());
    QCOMPARE(window.picture->StepsDrawn(), FadingPicture::kSteps);
    // An exact match is possible because the last of the 52 steps has alpha 5 * 51 = 255 and
    // covers all that was blended before.
    QCOMPARE(window.Shot(), bitmap.toImage().convertToFormat(QImage::Format_RGB32));
    // Time for a timer still running to send the signal again.
    QTest::qWait(20);
    QCOMPARE(finished.count(), 1);
    // Later paints keep drawing the picture at the top-left corner.
    window.picture->update();
    QCOMPARE(window.Shot(), bitmap.toImage().convertToFormat(QImage::Format_RGB32));
}

void FadingPictureTest::takesAStepDelayPerStep() {
    constexpr int kStepMs = 5;
    Window window;
    QSignalSpy finished(window.picture, &FadingPicture::fadeFinished);
    window.picture->StartFade(Solid(10, 10, kPicture), kStepMs);
    auto* timer = window.picture->findChild<QTimer*>();
    QVERIFY(timer);
    QCOMPARE(timer->interval(), kStepMs);
    QVERIFY(timer->isActive());
    QVERIFY(!timer->isSingleShot());
    QCOMPARE(window.picture->StepsDrawn(), 1);  // the first at once

    // After each period of the timer: one more step, and the end one period
    // after the last of the 52 drawings.
    int periods = 0;
    QStringList wrong;
    // Qt calls slots in the order they were connected, so this one runs after the picture's own
    // and sees the step already taken.
    connect(timer, &QTimer::timeout, window.picture, [&] {
        ++periods;
        const int steps = window.picture->StepsDrawn();
        const bool done = window.picture->IsFadeDone();
        // After period 1 there are 2 steps. Period 51 brings the 52nd without ending the fade;
        // period 52 adds no step, min(53, 52) = 52, and marks it done.
        if (steps != std::min(periods + 1, int(FadingPicture::kSteps)) || done != (periods == FadingPicture::kSteps))
            wrong << QStringLiteral("period %1: %2 steps%3").arg(periods).arg(steps).arg(done ? ", done" : "");
    });
    QVERIFY(finished.wait(30000));
    QVERIFY(window.picture->IsFadeDone());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(periods, int(FadingPicture::kSteps));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    QVERIFY(!timer->isActive());
}

void FadingPictureTest::restartBeginsAgain() {
    Window window;
    QSignalSpy finished(window.picture, &FadingPicture::fadeFinished);
    window.picture->StartFade(Solid(40, 30, kPicture), 5);
    QTRY_VERIFY(window.picture->StepsDrawn() >= 10);
    // Restarted in the middle of a fade. Had the old 5 ms interval lived on, the 50 ms wait below
    // would add several steps to the count of 1.
    window.picture->StartFade(Solid(20, 10, Qt::white), 10000);
    QCOMPARE(window.picture->StepsDrawn(), 1);
    QCOMPARE(window.picture->size(), QSize(20, 10));
    QTest::qWait(50);
    QCOMPARE(window.picture->StepsDrawn(), 1);
    QCOMPARE(finished.count(), 0);
}

void FadingPictureTest::nullBitmapShowsNothing() {
    Window window;
    QSignalSpy finished(window.picture, &FadingPicture::fadeFinished);
    window.picture->StartFade(QPixmap(), 1);
    QTest::qWait(50);
    QCOMPARE(finished.count(), 0);
    QVERIFY(!window.picture->IsFadeDone());
    // The widget keeps its earlier size instead of shrinking to the null bitmap's 0 x 0.
    QCOMPARE(window.picture->size(), QSize(5, 5));
    const QImage shot = window.Shot();
    QCOMPARE(shot.pixelColor(2, 2), kParent);
}

QTEST_MAIN(FadingPictureTest)
#include "fading_picture_test.moc"
