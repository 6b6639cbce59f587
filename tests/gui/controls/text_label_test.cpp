// The text label: its colours and passes in each mode, line placement,
// alignment, clipping, no background of its own, the parent repaint.
#include "text_label.h"

#include <QPainter>
#include <QTest>

namespace {

// Draws a text label inside a white parent and judges the result pixel by pixel. Window builds the
// pair, Shot() grabs the label's rectangle from the parent so the backdrop shows through, and
// Render() does both for a given text, alignment and size. The tests compare such images with each
// other, with a shifted copy, or with text painted directly by QPainter. White doubles as the sign
// for "no ink", so IsInk() and InkBounds() depend on the parent being filled with this very
// colour. The last test alone shows a window, since it waits for real paint events.
const QColor kParent(255, 255, 255);
const QString kText = QStringLiteral("HIH");

// Adds up the regions of its paint events until someone clears painted; a test that wants one
// update must empty it first.
struct RecordingParent : QWidget {
    QRegion painted;
    void paintEvent(QPaintEvent* event) override { painted += event->region(); }
};

// The label is a child of parent, which deletes it, so the raw pointer stays good as long as the
// Window does.
struct Window {
    RecordingParent parent;
    TextLabel* label;

    explicit Window(QSize size = QSize(100, 40)) {
        // Larger than the label at (10, 10), so the strip repainted around the label is not cut
        // off at the parent's edge.
        parent.resize(140, 80);
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, kParent);
        parent.setPalette(palette);
        label = new TextLabel(&parent);
        label->setGeometry(QRect(QPoint(10, 10), size));
    }

    // Pixel (0, 0) of the image is the label's top left corner, because the grab takes the label's
    // geometry in the parent's coordinates.
    QImage Shot() { return parent.grab(label->geometry()).toImage(); }
};

QImage Render(const QString& text, Qt::Alignment alignment = Qt::AlignLeft, QSize size = QSize(100, 40)) {
    Window window(size);
    window.label->SetText(text);
    window.label->SetAlignment(alignment);
    return window.Shot();
}

// Half-covered edge pixels of a glyph count as ink too: anything that differs from the backdrop
// does.
bool IsInk(const QImage& image, int x, int y) { return image.pixelColor(x, y) != kParent; }

// Starts from a null rectangle, which uniting ignores, so an image without ink gives an empty
// result and not one stretched to (0, 0).
QRect InkBounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (IsInk(image, x, y)) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

}  // namespace

class TextLabelTest : public QObject {
    Q_OBJECT

private slots:
    void font();
    void lineCount_data();
    void lineCount();
    void modes_data();
    void modes();
    void alignment_data();
    void alignment();
    void leftAlignedStartsTwoPixelsIn();
    void linesOnePixelApart();
    void clippedToClientLessFirstRowAndColumn();
    void noBackgroundOfItsOwn();
    void setTextRepaintsParentAroundLabel();
};

void TextLabelTest::font() {
    const QFont font = TextLabel::LabelFont();
    QCOMPARE(font.families().value(0), QStringLiteral("Tohoma"));
    QCOMPARE(font.pixelSize(), 10);
    QVERIFY(font.bold());
    // A line fits the 15-pixel labels, and the captions their 70 pixels
    // (drawn from 2 pixels in; the last pixel of an advance is blank).
    const QFontMetrics metrics(font);
    QVERIFY(metrics.height() <= 15);
    // Drawn from column 2, an advance of 69 covers columns 2 to 70; with the last one blank, ink
    // ends at column 69, the last of 70.
    for (const char* caption : {"Start Time:", "Frame Rate:", "Video Size:", "Output Size:", "Passed Time:",
                                "Remain Time:"})
        QVERIFY2(metrics.horizontalAdvance(QLatin1String(caption)) <= 69, caption);
}

// The count is the line feeds plus one, so an empty text still has one line and a line feed at the
// end opens another.
void TextLabelTest::lineCount_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");
    QTest::newRow("empty") << QString() << 1;
    QTest::newRow("one") << QStringLiteral("1.00") << 1;
    QTest::newRow("two") << QStringLiteral("a\nb") << 2;
    QTest::newRow("trailing line feed") << QStringLiteral("a\nb\n") << 3;
    QTest::newRow("only line feeds") << QStringLiteral("\n\n") << 3;
    QTest::newRow("carriage return is not a separator") << QStringLiteral("a\rb") << 1;
}

void TextLabelTest::lineCount() {
    QFETCH(QString, text);
    QFETCH(int, lines);
    TextLabel label;
    label.SetText(text);
    QCOMPARE(label.GetText(), text);
    QCOMPARE(label.LineCount(), lines);
}

// Outline wins over disabled: both outline rows expect the same two colours. The grey copy belongs
// to disabled text without outline.
void TextLabelTest::modes_data() {
    QTest::addColumn<bool>("outline");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QColor>("inPlace");  // where the plain text is fully inked
    QTest::addColumn<QColor>("shifted");  // one pixel right and down of it, off the text
    QTest::newRow("normal") << false << true << QColor(0, 0, 0) << kParent;
    QTest::newRow("outline") << true << true << QColor(200, 200, 200) << QColor(49, 66, 97);
    QTest::newRow("disabled") << false << false << QColor(0, 0, 0) << QColor(128, 128, 128);
    QTest::newRow("disabled outline") << true << false << QColor(200, 200, 200) << QColor(49, 66, 97);
}

// The plain rendering serves as a mask that tells where to look in the image drawn with the mode
// under test.
void TextLabelTest::modes() {
    QFETCH(bool, outline);
    QFETCH(bool, enabled);
    QFETCH(QColor, inPlace);
    QFETCH(QColor, shifted);
    const QImage plain = Render(kText);
    Window window;
    window.label->SetText(kText);
    window.label->SetOutline(outline);
    window.label->setEnabled(enabled);
    const QImage image = window.Shot();
    int spots = 0;
    for (int y = 0; y + 1 < plain.height(); ++y)
        for (int x = 0; x + 1 < plain.width(); ++x) {
            // Fully black pixels avoid blended glyph edges, and a bare lower right neighbour means
            // the text itself does not cover the shifted copy there.
            if (plain.pixelColor(x, y) != QColor(0, 0, 0) || IsInk(plain, x + 1, y + 1)) continue;
            ++spots;
            QCOMPARE(image.pixelColor(x, y), inPlace);
            QCOMPARE(image.pixelColor(x + 1, y + 1), shifted);
        }
    // Without a minimum, a text that drew nothing would pass with no pixel compared.
    QVERIFY(spots >= 5);
    // Nothing beyond the text and its shifted copy.
    const QRect ink = InkBounds(plain);
    // The second pass lies one pixel right and down, so the bounds grow on those two sides and
    // stay put at the top and left.
    QCOMPARE(InkBounds(image), enabled && !outline ? ink : ink.adjusted(0, 0, 1, 1));
}

void TextLabelTest::alignment_data() {
    QTest::addColumn<int>("alignment");
    QTest::newRow("centre") << int(Qt::AlignHCenter);
    QTest::newRow("right") << int(Qt::AlignRight);
    QTest::newRow("right, vertical alignment ignored") << int(Qt::AlignRight | Qt::AlignVCenter);
}

// Expects the aligned picture to be the left-aligned one moved sideways by a whole number of
// pixels.
void TextLabelTest::alignment() {
    QFETCH(int, alignment);
    const QImage left = Render(kText);
    const QImage image = Render(kText, Qt::Alignment(alignment));
    const int advance = QFontMetrics(TextLabel::LabelFont()).horizontalAdvance(kText);
    // Left-aligned text starts at 2, so that is taken off again. With an advance of 30, right
    // alignment starts at 68 and shifts by 66; centring starts at 35 and shifts by 33.
    const int shift = (alignment & Qt::AlignRight) ? (100 - 2 - advance) - 2 : (100 - advance) / 2 - 2;
    // At a shift of 0 the picture would equal the left-aligned one and the comparison would prove
    // nothing.
    QVERIFY(shift > 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x) {
            // Columns left of the shift have no source column in the left-aligned image and must
            // show the backdrop.
            const QColor expected = x - shift >= 0 ? left.pixelColor(x - shift, y) : kParent;
            QCOMPARE(image.pixelColor(x, y), expected);
        }
}

void TextLabelTest::leftAlignedStartsTwoPixelsIn() {
    const QRect ink = InkBounds(Render(kText));
    QVERIFY(!ink.isEmpty());
    // The text starts at 2; up to two more pixels are allowed for the blank space before the first
    // glyph.
    QVERIFY2(ink.left() >= 2 && ink.left() <= 4, qPrintable(QString::number(ink.left())));
}

void TextLabelTest::linesOnePixelApart() {
    // One line's height plus a blank pixel row; the label heights below leave room for two such
    // steps.
    const int step = QFontMetrics(TextLabel::LabelFont()).height() + 1;
    const QImage one = Render(kText, Qt::AlignLeft, QSize(100, 2 * step + 4));
    const QImage two = Render(kText + QLatin1Char('\n') + kText, Qt::AlignLeft, QSize(100, 2 * step + 4));
    // Row 0 is clipped away for the first line but not for the second. Ink there would make the
    // two lines differ for a reason other than spacing.
    for (int x = 0; x < 100; ++x) QVERIFY(!IsInk(one, x, 0));  // the glyphs start below row 0
    for (int y = 0; y < step; ++y)
        for (int x = 0; x < 100; ++x) {
            QCOMPARE(two.pixelColor(x, y), one.pixelColor(x, y));
            QCOMPARE(two.pixelColor(x, y + step), one.pixelColor(x, y));
        }
}

void TextLabelTest::clippedToClientLessFirstRowAndColumn() {
    // Centred and wider than the label, the text would reach column 0; the
    // full block and box line in the middle reach row 0.
    const QString text = QStringLiteral("WWWW\u2588\u2502\u2588WWWW");
    const QSize size(40, 20);
    const QFont font = TextLabel::LabelFont();
    const QFontMetrics metrics(font);
    QImage reference(size, QImage::Format_ARGB32);
    reference.fill(kParent);
    {
        QPainter painter(&reference);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // The same start the label should use, but unclipped: the text is wider than 40 pixels, so
        // x is negative, and a baseline at the ascent puts the line's top at row 0.
        painter.drawText(QPoint((size.width() - metrics.horizontalAdvance(text)) / 2, metrics.ascent()), text);
    }
    bool reference_row0 = false, reference_column0 = false;
    for (int x = 0; x < size.width(); ++x) reference_row0 |= IsInk(reference, x, 0);
    for (int y = 0; y < size.height(); ++y) reference_column0 |= IsInk(reference, 0, y);
    // Shows that unclipped text does reach the edges; otherwise finding them empty in the label's
    // picture would mean nothing.
    QVERIFY(reference_row0);
    QVERIFY(reference_column0);

    const QImage image = Render(text, Qt::AlignHCenter, size);
    for (int y = 0; y < size.height(); ++y) QVERIFY(!IsInk(image, 0, y));
    for (int x = 0; x < size.width(); ++x) QVERIFY(!IsInk(image, x, 0));
    // Past the clipped row and column the match is exact, so clipping must not move the text.
    for (int y = 1; y < size.height(); ++y)
        for (int x = 1; x < size.width(); ++x) QCOMPARE(image.pixelColor(x, y), reference.pixelColor(x, y));
}

void TextLabelTest::noBackgroundOfItsOwn() {
    Window window;
    QPalette palette = window.label->palette();
    // Red in both background roles would show up at once if the label filled its own area.
    palette.setColor(QPalette::Window, Qt::red);
    palette.setColor(QPalette::Base, Qt::red);
    window.label->setPalette(palette);
    window.label->SetText(kText);
    const QImage image = window.Shot();
    QCOMPARE(image.pixelColor(0, 0), kParent);
    QCOMPARE(image.pixelColor(99, 39), kParent);
    // Row 20 lies below the single line of text, which font() holds to 15 pixels at most.
    QCOMPARE(image.pixelColor(60, 20), kParent);
}

void TextLabelTest::setTextRepaintsParentAroundLabel() {
    Window window;
    // A widget that is not shown gets no paint events from update requests, so the window has to
    // be on screen.
    window.parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window.parent));
    QTRY_VERIFY(!window.parent.painted.isEmpty());
    // Gives late paints of the opening window time to arrive before the record is cleared.
    QTest::qWait(20);
    window.parent.painted = QRegion();
    window.label->SetText(QStringLiteral("1.00"));
    QTRY_VERIFY(!window.parent.painted.isEmpty());
    // The label's rectangle (10, 10, 100, 40) grown by 3 pixels on each side: it starts at 7, 7
    // and measures 106 by 46.
    QCOMPARE(window.parent.painted.boundingRect(), QRect(7, 7, 106, 46));
}

QTEST_MAIN(TextLabelTest)
#include "text_label_test.moc"
