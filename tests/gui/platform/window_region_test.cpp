// Shaped-window regions from bitmaps, and dialog units to pixels.
#include <QBitmap>
#include <QRandomGenerator>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTest>

#include "qt/dialog_units.h"
#include "qt/window_region.h"

namespace {

// Checks RegionFromBitmap, which leaves out the pixels within the key colour's range and keeps the
// others, against answers reached by other ways: rectangles written by hand, a region Qt builds
// from a mask, and a look at each pixel. The images are made in memory from the key colour and
// this one, which lies far from it. Several sizes are chosen around a count of 2000 runs, where
// the work is split into blocks that must join without a seam. The last tests compare dialog units
// with fixed pixel values and check the dialog font.
constexpr QRgb kOther = qRgb(200, 30, 90);

// The region the same rule gives when built in one go by Qt from a mask.
QRegion ReferenceRegion(const QImage& image, QRgb key, int tolerance) {
    // In a QBitmap dark pixels become color1, and QRegion takes the color1 pixels. Black therefore
    // marks what stays and white what is cut away.
    QImage mask(image.size(), QImage::Format_RGB32);
    // A negative tolerance counts as 0, as the rows of tolerance_data also demand.
    const int t = std::clamp(tolerance, 0, 255);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // The range goes upwards only and stops at 255: key 10 with tolerance 5 accepts 10 to
            // 15 but not 9, and key 250 with tolerance 10 accepts 250 to 255. A pixel is keyed
            // only if all three channels fit.
            auto in = [&](int v, int k) { return v >= k && v <= std::min(k + t, 255); };
            const bool keyed = in(qRed(c), qRed(key)) && in(qGreen(c), qGreen(key)) && in(qBlue(c), qBlue(key));
            mask.setPixel(x, y, keyed ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
    return QRegion(QBitmap::fromImage(mask, Qt::ThresholdDither));
}

// Regions compare by their rectangles, and one area has several valid
// rectangle lists; what counts is the area.
bool SameArea(const QRegion& a, const QRegion& b) { return a.xored(b).isEmpty() && a.boundingRect() == b.boundingRect(); }

// A run is an unbroken stretch of kept pixels within one row; it never carries over to the next. A
// row of kept, key, kept, kept counts as 2.
int CountRuns(const QImage& image, QRgb key) {
    int runs = 0;
    for (int y = 0; y < image.height(); ++y) {
        bool inRun = false;
        for (int x = 0; x < image.width(); ++x) {
            // The mask drops the alpha byte, so only the colour decides.
            const bool keyed = (image.pixel(x, y) & 0xffffff) == (key & 0xffffff);
            if (!keyed && !inRun) ++runs;
            inRun = !keyed;
        }
    }
    return runs;
}

// Stops at the first wrong pixel. QFAIL returns from this helper only, so the calling test goes
// on; call it last.
void CheckEveryPixel(const QRegion& region, const QImage& image, QRgb key) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool keyed = (image.pixel(x, y) & 0xffffff) == (key & 0xffffff);
            // The region must hold exactly the pixels that are not keyed, so equal answers mean an
            // error.
            if (region.contains(QPoint(x, y)) == keyed)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 wrongly %3").arg(x).arg(y).arg(keyed ? "in" : "out")));
        }
}

}  // namespace

class WindowRegionTest : public QObject {
    Q_OBJECT

private slots:
    void allKeyGivesEmptyRegion_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1x1") << QSize(1, 1);
        QTest::newRow("wide") << QSize(640, 3);
        QTest::newRow("tall") << QSize(2, 3000);
    }
    void allKeyGivesEmptyRegion() {
        QFETCH(QSize, size);
        QImage image(size, QImage::Format_RGB32);
        image.fill(kRegionKeyColour);
        QVERIFY(RegionFromBitmap(image, kRegionKeyColour, 0).isEmpty());
    }

    void noKeyGivesFullRectangle_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("format");
        QTest::newRow("rgb32") << QSize(332, 575) << int(QImage::Format_RGB32);
        QTest::newRow("argb32") << QSize(7, 5) << int(QImage::Format_ARGB32);
        QTest::newRow("rgb888") << QSize(1, 1) << int(QImage::Format_RGB888);
        // One run in each of 4500 rows, which takes more than two blocks of 2000.
        QTest::newRow("tall, many blocks") << QSize(1, 4500) << int(QImage::Format_RGB32);
    }
    void noKeyGivesFullRectangle() {
        QFETCH(QSize, size);
        QFETCH(int, format);
        QImage image(size, QImage::Format(format));
        image.fill(QColor(kOther));
        const QRegion region = RegionFromBitmap(image, kRegionKeyColour, 0);
        // Plain comparison is enough here, since a single rectangle has only one rectangle list.
        // The count below shows that rows and blocks were merged and not merely laid side by side.
        QCOMPARE(region, QRegion(QRect(QPoint(0, 0), size)));
        QCOMPARE(region.rectCount(), 1);
    }

    void nullImageGivesEmptyRegion() { QVERIFY(RegionFromBitmap(QImage(), kRegionKeyColour, 0).isEmpty()); }

    void shapeWithHoles() {
        // A frame of key colour around the picture, and a hole in it.
        QImage image(20, 10, QImage::Format_RGB32);
        image.fill(kRegionKeyColour);
        for (int y = 2; y < 8; ++y)
            for (int x = 3; x < 17; ++x) image.setPixel(x, y, kOther);
        for (int y = 4; y < 6; ++y)
            for (int x = 8; x < 10; ++x) image.setPixel(x, y, kRegionKeyColour);
        // The picture covers x 3 to 16 and y 2 to 7, 84 pixels in all; the 2 x 2 hole leaves 80.
        const QRegion expected = QRegion(3, 2, 14, 6) - QRegion(8, 4, 2, 2);
        QVERIFY(SameArea(RegionFromBitmap(image, kRegionKeyColour, 0), expected));
    }

    void manyRunsEqualOnePass_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("pattern");
        // Two key pixels alternate with two kept ones, so 200 columns give 50 runs a row, and 100
        // rows give 5000.
        QTest::newRow("stripes, 5000 runs") << QSize(200, 100) << 0;
        // Cells are 3 wide and 2 high: 50 runs in each of 80 rows make 4000, and each row equals
        // its partner in the pair.
        QTest::newRow("checks, rows alike in pairs") << QSize(300, 80) << 1;
        QTest::newRow("random, about 20000 runs") << QSize(320, 240) << 2;
    }
    void manyRunsEqualOnePass() {
        QFETCH(QSize, size);
        QFETCH(int, pattern);
        QImage image(size, QImage::Format_RGB32);
        // A fixed seed gives the same picture on each run, so a failure can be repeated.
        QRandomGenerator random(1234);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                bool keyed = false;
                if (pattern == 0) keyed = (x / 2) % 2 == 0;
                if (pattern == 1) keyed = (x / 3 + y / 2) % 2 == 0;
                if (pattern == 2) keyed = random.bounded(3) == 0;
                image.setPixel(x, y, keyed ? kRegionKeyColour : kOther);
            }
        // Guards the test data: with 2000 runs or fewer the joining of blocks might not be
        // exercised at all.
        QVERIFY(CountRuns(image, kRegionKeyColour) > 2000);
        const QRegion region = RegionFromBitmap(image, kRegionKeyColour, 0);
        const QRegion reference = ReferenceRegion(image, kRegionKeyColour, 0);
        QVERIFY(!reference.isEmpty());
        QVERIFY(SameArea(region, reference));
        // Does not depend on the mask conversion, so a mistake shared by the region and its
        // reference would still show.
        CheckEveryPixel(region, image, kRegionKeyColour);
    }

    void blockBoundaries_data() {
        QTest::addColumn<int>("rows");
        QTest::newRow("1999 runs") << 1999;
        QTest::newRow("2000 runs") << 2000;
        QTest::newRow("2001 runs") << 2001;
        // Two full blocks and a single run left over for a third.
        QTest::newRow("4001 runs") << 4001;
    }
    void blockBoundaries() {
        // One run per row, the same in every row: the merged blocks must
        // still make one rectangle.
        QFETCH(int, rows);
        QImage image(3, rows, QImage::Format_RGB32);
        image.fill(kRegionKeyColour);
        for (int y = 0; y < rows; ++y) image.setPixel(1, y, kOther);
        const QRegion region = RegionFromBitmap(image, kRegionKeyColour, 0);
        QVERIFY(SameArea(region, QRegion(1, 0, 1, rows)));
    }

    void tolerance_data() {
        QTest::addColumn<QRgb>("key");
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<QRgb>("pixel");
        QTest::addColumn<bool>("inRegion");
        QTest::newRow("exact key, tolerance 0") << kRegionKeyColour << 0 << qRgb(0, 255, 0) << false;
        QTest::newRow("one off, tolerance 0") << kRegionKeyColour << 0 << qRgb(1, 255, 0) << true;
        QTest::newRow("green 254 is not pure green") << kRegionKeyColour << 0 << qRgb(0, 254, 0) << true;
        // Each channel sits on the upper limit: 10 + 5, 200 + 5 and 30 + 5.
        QTest::newRow("inside tolerance") << qRgb(10, 200, 30) << 5 << qRgb(15, 205, 35) << false;
        // 16 is above 10 + 5; one channel out of range is enough to keep the pixel.
        QTest::newRow("one channel above") << qRgb(10, 200, 30) << 5 << qRgb(16, 200, 30) << true;
        QTest::newRow("below the key") << qRgb(10, 200, 30) << 5 << qRgb(9, 200, 30) << true;
        QTest::newRow("range capped at 255") << qRgb(250, 250, 250) << 10 << qRgb(255, 255, 255) << false;
        QTest::newRow("negative tolerance is 0") << qRgb(10, 20, 30) << -7 << qRgb(10, 20, 30) << false;
        QTest::newRow("negative tolerance, one off") << qRgb(10, 20, 30) << -7 << qRgb(9, 20, 30) << true;
    }
    void tolerance() {
        QFETCH(QRgb, key);
        QFETCH(int, tolerance);
        QFETCH(QRgb, pixel);
        QFETCH(bool, inRegion);
        QImage image(3, 1, QImage::Format_RGB32);
        // Key pixels on both sides, so the region is either exactly the middle pixel or empty.
        image.fill(key);
        image.setPixel(1, 0, pixel);
        const QRegion region = RegionFromBitmap(image, key, tolerance);
        QVERIFY(SameArea(region, inRegion ? QRegion(1, 0, 1, 1) : QRegion()));
    }

    void alphaIsIgnored() {
        QImage image(2, 1, QImage::Format_ARGB32);
        // Both pixels are fully transparent; the key colour is still cut away and the other one
        // still kept.
        image.setPixel(0, 0, qRgba(0, 255, 0, 0));
        image.setPixel(1, 0, qRgba(9, 9, 9, 0));
        QVERIFY(SameArea(RegionFromBitmap(image, kRegionKeyColour, 0), QRegion(1, 0, 1, 1)));
    }

    void dialogUnits_data() {
        QTest::addColumn<int>("units");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        // The expected values follow x * 3 / 2 and y * 13 / 8, with halves rounded away from zero:
        // 365 across is 547.5 and gives 548, 212 down is 344.5 and gives 345, and -3 across is
        // -4.5 and gives -5.
        QTest::newRow("0") << 0 << 0 << 0;
        QTest::newRow("1") << 1 << 2 << 2;
        QTest::newRow("4") << 4 << 6 << 7;
        QTest::newRow("8") << 8 << 12 << 13;
        QTest::newRow("87") << 87 << 131 << 141;
        QTest::newRow("119") << 119 << 179 << 193;
        QTest::newRow("186") << 186 << 279 << 302;
        QTest::newRow("212") << 212 << 318 << 345;
        QTest::newRow("365") << 365 << 548 << 593;
        QTest::newRow("-3") << -3 << -5 << -5;
    }
    void dialogUnits() {
        QFETCH(int, units);
        QFETCH(int, x);
        QFETCH(int, y);
        QCOMPARE(DialogUnitsToPixelsX(units), x);
        QCOMPARE(DialogUnitsToPixelsY(units), y);
    }

    void dialogRect() {
        QCOMPARE(DialogUnitsToPixels(0, 0, 365, 212), QRect(0, 0, 548, 345));
        // Size is converted on its own, not as the difference of two corners: 50 wide gives 75,
        // and 13 high is 21.125 and gives 21.
        QCOMPARE(DialogUnitsToPixels(116, 186, 50, 13), QRect(174, 302, 75, 21));
        QCOMPARE(DialogFont().pointSize(), 8);
        // The design's face when the system has it; DejaVu Sans only in its
        // condensed cut, which fits the designs.
        const QString family = QFontInfo(DialogFont()).family();
        // QFontInfo names the font that was really matched, not the one asked for, so the face can
        // be demanded only where it is installed.
        if (QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif")))
            QCOMPARE(family, QStringLiteral("MS Sans Serif"));
        QVERIFY2(family != QStringLiteral("DejaVu Sans"), qPrintable(family));
    }
};

// Supplies the GUI application that fonts and QBitmap need.
QTEST_MAIN(WindowRegionTest)
#include "window_region_test.moc"
