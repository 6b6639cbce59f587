// The artwork against its contract (res/README.md): every number loads with
// its size, the shaped backgrounds are pure green outside and never inside
// where controls sit, icons carry transparency and their hovered variants
// are brighter; the skin parses and the help page needs nothing from outside.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QtTest>

#include "resources.h"

namespace {

// Loads each picture by number through CorvaneBitmap and CorvaneIcon and measures it: size,
// transparency, brightness, and where the key colour may and may not appear. The tables below hold
// what is expected, an Expected row pairing a number with its width and height, while the
// rectangles mark places in the two shaped backgrounds that must stay free of the key colour. The
// later tests read the skin, the help page and the desktop entry from paths fixed at build time
// and check their text, and for the skin also its effect on live widgets. A new or resized picture
// needs its table row changed along with it.
struct Expected {
    int number;
    int width, height;
};

const Expected kBitmaps[] = {
    {162, 260, 262}, {165, 244, 481}, {170, 8, 14},  {171, 13, 14},
    {173, 360, 158}, {176, 332, 575}, {185, 13, 14}, {186, 3, 10},
};

const Expected kIcons[] = {
    {128, 256, 256}, {137, 40, 40},  {138, 40, 40},  {141, 40, 40},  {142, 40, 40},  {145, 128, 128},
    {146, 128, 128}, {147, 128, 128}, {148, 128, 128}, {149, 12, 12},  {150, 12, 12},  {151, 12, 12},
    {152, 12, 12},   {159, 40, 40},  {160, 40, 40},  {166, 10, 25},  {167, 10, 25},  {168, 10, 25},
    {169, 10, 25},
};

// Hovered or pressed, then normal.
const int kHoverPairs[][2] = {
    {137, 138}, {141, 142}, {145, 146}, {147, 148}, {149, 150}, {151, 152}, {159, 160}, {167, 166}, {169, 168},
};

constexpr QRgb kKey = qRgb(0, 255, 0);

// Alpha is forced to opaque before comparing, so pixels with any alpha value are judged by colour
// alone.
bool IsKey(QRgb c) {
    return (c | 0xff000000) == kKey;
}

// Where the main window puts its controls over bitmap 176.
const QRect kMainControls[] = {
    {285, 6, 12, 12},   {300, 6, 12, 12},   {220, 30, 80, 15},  {36, 50, 260, 262}, {18, 336, 298, 14},
    {20, 355, 45, 45},  {85, 355, 45, 45},  {255, 355, 45, 45}, {90, 400, 140, 140}, {321, 255, 10, 25},
};

// Where the status panel puts its labels and close tab over bitmap 165.
const QRect kStatusLabels(16, 60, 205, 321);  // x 16-220, y 60-380
// Covers x 0 to 9 and y 207 to 231, at the panel's left edge. StatusBackgroundIsShaped wants x = 1
// cut away at y 100 and y 300 but kept here, so the tab has to stick out of the shape.
const QRect kStatusClose(0, 207, 10, 25);

// right() and bottom() of a QRect are the last pixels inside it, hence the <= in both loops. The
// rectangle must lie within the image.
int CountKey(const QImage& image, const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += IsKey(image.pixel(x, y));
    return n;
}

// Light times coverage, summed: what the eye takes as how bright an icon is.
double Brightness(const QImage& image) {
    // A fixed format gives the colour and alpha functions below the same kind of pixel, whatever
    // the icon was stored as.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb c = argb.pixel(x, y);
            // The weights add up to 1, so an opaque white pixel counts 255 and a half transparent
            // one about half that. This is a sum and not a mean, so only icons of equal size can
            // be compared, as the two in each hover pair are.
            sum += (0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c)) * qAlpha(c) / 255.0;
        }
    return sum;
}

// A pixel whose green stands far above its red and blue: a blend into the
// key colour.
bool Greenish(QRgb c) {
    // The key itself is let through, as it is allowed there. (100, 200, 100) stands 100 above and
    // is caught; (120, 200, 100) stands only 80 above and passes.
    return !IsKey(c) && qGreen(c) - qMax(qRed(c), qBlue(c)) > 90;
}

// A file that cannot be opened gives an empty array, which the callers notice because they look
// for content.
QByteArray ReadAll(const char* path) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace

class ArtworkTest : public QObject {
    Q_OBJECT

private slots:
    void BitmapsHaveTheirSizes() {
        for (const Expected& e : kBitmaps) {
            const QImage image = CorvaneBitmap(e.number);
            QVERIFY2(!image.isNull(), qPrintable(QStringLiteral("bitmap %1 missing").arg(e.number)));
            QCOMPARE(image.size(), QSize(e.width, e.height));
        }
    }

    void IconsHaveTheirSizesAndTransparency() {
        for (const Expected& e : kIcons) {
            const QPixmap pixmap = CorvaneIcon(e.number);
            QVERIFY2(!pixmap.isNull(), qPrintable(QStringLiteral("icon %1 missing").arg(e.number)));
            QCOMPARE(pixmap.size(), QSize(e.width, e.height));
            // The channel alone proves little, since a fully opaque picture can have one too. The
            // scan below therefore looks for a pixel with alpha under 255 and stops at the first.
            QVERIFY2(pixmap.hasAlphaChannel(), qPrintable(QStringLiteral("icon %1 has no alpha").arg(e.number)));
            const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            bool seeThrough = false;
            for (int y = 0; y < image.height() && !seeThrough; ++y)
                for (int x = 0; x < image.width() && !seeThrough; ++x) seeThrough = qAlpha(image.pixel(x, y)) < 255;
            QVERIFY2(seeThrough, qPrintable(QStringLiteral("icon %1 is opaque everywhere").arg(e.number)));
        }
    }

    void UnknownNumbersGiveNothing() {
        // Numbers just outside the ranges in use and in gaps between them, such as 139 and 140
        // between icons 138 and 141.
        for (int n : {-1, 0, 1, 127, 139, 140, 161, 177, 999}) {
            QVERIFY(CorvaneBitmap(n).isNull());
            QVERIFY(CorvaneIcon(n).isNull());
        }
        // Icons are not bitmaps and bitmaps are not icons.
        QVERIFY(CorvaneBitmap(128).isNull());
        QVERIFY(CorvaneIcon(176).isNull());
    }

    void HoveredIconsAreBrighter() {
        for (const auto& pair : kHoverPairs) {
            // The brighter one comes first in each pair, whatever the order of the numbers: 137
            // before 138, but 167 before 166.
            const QImage hovered = CorvaneIcon(pair[0]).toImage().convertToFormat(QImage::Format_ARGB32);
            const QImage normal = CorvaneIcon(pair[1]).toImage().convertToFormat(QImage::Format_ARGB32);
            const QString what = QStringLiteral("icons %1 / %2").arg(pair[0]).arg(pair[1]);
            QVERIFY2(hovered != normal, qPrintable(what + " are the same"));
            const double h = Brightness(hovered), n = Brightness(normal);
            // Asks for more than 5 percent, so that a difference nobody would see does not count:
            // a normal icon of 1000 needs a hovered one above 1050.
            QVERIFY2(h > n * 1.05, qPrintable(what + QStringLiteral(": %1 not brighter than %2").arg(h).arg(n)));
        }
    }

    void MainBackgroundIsShaped() {
        const QImage bg = CorvaneBitmap(176);
        QCOMPARE(bg.size(), QSize(332, 575));
        // Corners and the margin beside the tab lie outside the shape.
        for (const QPoint& p : {QPoint(0, 0), QPoint(331, 0), QPoint(0, 574), QPoint(331, 574), QPoint(330, 100),
                                QPoint(330, 400), QPoint(2, 570)})
            QVERIFY2(IsKey(bg.pixel(p)), qPrintable(QStringLiteral("(%1,%2) not cut away").arg(p.x()).arg(p.y())));
        // A window shape clips the controls in it as well, so a single green pixel under one would
        // cut a hole in it.
        for (const QRect& r : kMainControls)
            QVERIFY2(CountKey(bg, r) == 0, qPrintable(QStringLiteral("green under the control at %1,%2 %3x%4")
                                                          .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
        // Something is cut away, and most of it stays.
        const int cut = CountKey(bg, bg.rect());
        QVERIFY(cut > 2000);
        // The picture has 332 * 575 = 190900 pixels, a quarter of which is 47725. These limits
        // catch a background without its shape as well as one flooded with the key colour.
        QVERIFY(cut < 332 * 575 / 4);
    }

    void StatusBackgroundIsShaped() {
        const QImage bg = CorvaneBitmap(165);
        QCOMPARE(bg.size(), QSize(244, 481));
        for (const QPoint& p : {QPoint(0, 0), QPoint(243, 0), QPoint(0, 480), QPoint(243, 480), QPoint(1, 100),
                                QPoint(1, 300)})
            QVERIFY2(IsKey(bg.pixel(p)), qPrintable(QStringLiteral("(%1,%2) not cut away").arg(p.x()).arg(p.y())));
        QCOMPARE(CountKey(bg, kStatusClose), 0);
        QCOMPARE(CountKey(bg, kStatusLabels), 0);
        // Black text must read there: the label area is light.
        double light = 0;
        for (int y = kStatusLabels.top(); y <= kStatusLabels.bottom(); ++y)
            for (int x = kStatusLabels.left(); x <= kStatusLabels.right(); ++x) light += qGray(bg.pixel(x, y));
        // The area is 205 x 321, or 65805 pixels; the mean grey must be above 170 on a scale that
        // ends at 255.
        light /= kStatusLabels.width() * kStatusLabels.height();
        QVERIFY2(light > 170, qPrintable(QStringLiteral("label area too dark for black text: %1").arg(light)));
    }

    // A region keeps or drops whole pixels, so a soft edge mixed with the key colour would not be
    // cut and would remain as a green fringe around the window.
    void ShapedEdgesAreHard() {
        for (int n : {165, 176}) {
            const QImage bg = CorvaneBitmap(n);
            QVERIFY(!bg.hasAlphaChannel());
            for (int y = 0; y < bg.height(); ++y)
                for (int x = 0; x < bg.width(); ++x)
                    QVERIFY2(!Greenish(bg.pixel(x, y)),
                             qPrintable(QStringLiteral("bitmap %1: (%2,%3) blends into the green").arg(n).arg(x).arg(y)));
        }
    }

    void OtherBitmapsHaveNoKeyColour() {
        // These two are not shaped, so the key colour has no business in them.
        for (int n : {162, 173}) {
            const QImage image = CorvaneBitmap(n);
            QCOMPARE(CountKey(image, image.rect()), 0);
        }
    }

    void SkinParses() {
        const QByteArray skin = ReadAll(CORVANE_SKIN_FILE);
        QVERIFY(!skin.isEmpty());
        QStringList warnings;
        // The handler must be a plain function pointer and so its lambda cannot capture; this
        // static pointer is how it reaches the local list.
        static QStringList* sink = nullptr;
        sink = &warnings;
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            if (sink) sink->append(m);
        });
        // Setting the sheet is not enough by itself. Qt complains about one it cannot parse when
        // widgets get styled, which is why a dialog is built and drawn while messages are being
        // collected.
        qApp->setStyleSheet(QString::fromUtf8(skin));
        {
            QDialog dialog;
            auto* layout = new QVBoxLayout(&dialog);
            auto* list = new QComboBox;
            list->addItems({QStringLiteral("Customize setting"), QStringLiteral("Zune - WMV 320x240")});
            layout->addWidget(list);
            auto* box = new QCheckBox(QStringLiteral("Automatically Shut Down"));
            // Checked here, read-only and default further down: rules for such states then take
            // part in the drawing too.
            box->setChecked(true);
            layout->addWidget(box);
            auto* folder = new QLineEdit(QStringLiteral("/tmp"));
            folder->setReadOnly(true);
            layout->addWidget(folder);
            auto* ok = new QPushButton(QStringLiteral("OK"));
            ok->setDefault(true);
            layout->addWidget(ok);
            // An owner-drawn 12 x 12 button keeps its size under the skin.
            auto* tiny = new QPushButton(&dialog);
            // Not in the layout, so only the style could change its size, for example through a
            // minimum width for push buttons.
            tiny->setGeometry(285, 6, 12, 12);
            dialog.resize(400, 200);
            dialog.show();
            // Lets the show and layout events run, so that the grab draws the dialog in its final
            // state.
            QApplication::processEvents();
            (void)dialog.grab();
            QCOMPARE(tiny->size(), QSize(12, 12));
        }
        // The sheet applies to the whole application and would reach later tests. The old handler
        // returns before the checks, so their failures are reported normally, and the pointer is
        // cleared because the list it points to ends with this function.
        qApp->setStyleSheet(QString());
        qInstallMessageHandler(previous);
        sink = nullptr;
        // Only complaints about parsing count; other messages Qt may print while drawing are
        // ignored.
        for (const QString& w : warnings) QVERIFY2(!w.contains(QLatin1String("parse")), qPrintable(w));
    }

    void SkinPicturesAreInTheResources() {
        const QString skin = QString::fromUtf8(ReadAll(CORVANE_SKIN_FILE));
        (void)CorvaneBitmap(176);  // registers the resources
        // Captures what stands between the brackets without surrounding blanks. Quotes would be
        // captured too and fail the prefix check, so the skin has to write its paths unquoted.
        static const QRegularExpression url(QStringLiteral("url\\(\\s*([^)\\s]*)\\s*\\)"));
        int pictures = 0;
        for (auto it = url.globalMatch(skin); it.hasNext();) {
            const QString path = it.next().captured(1);
            QVERIFY2(path.startsWith(QLatin1String(":/corvane/skin/")), qPrintable(path));
            const QImage image(path);
            QVERIFY2(!image.isNull(), qPrintable(path));
            QVERIFY2(image.hasAlphaChannel(), qPrintable(path));
            ++pictures;
        }
        // Without this, a skin with no pictures, or a pattern that no longer fits it, would pass
        // with nothing checked.
        QVERIFY(pictures > 0);
    }

    void HelpPageStandsAlone() {
        const QString page = QString::fromUtf8(ReadAll(CORVANE_HELP_FILE));
        QVERIFY(page.contains(QLatin1String("<html")));
        // No file or address outside the page: only in-page anchors.
        static const QRegularExpression reference(QStringLiteral("(?:src|href)\\s*=\\s*\"([^\"]*)\""));
        // A target such as "#start" passes while "style.css" fails. An empty target fails as well,
        // since it does not begin with the sign. Only values in double quotes are seen.
        for (auto it = reference.globalMatch(page); it.hasNext();) {
            const QString target = it.next().captured(1);
            QVERIFY2(target.startsWith(QLatin1Char('#')), qPrintable(target));
        }
        // Here an opening quote is skipped before the capture, as the styles in the page may be
        // written either way.
        static const QRegularExpression url(QStringLiteral("url\\(\\s*['\"]?([^)'\"]*)"));
        for (auto it = url.globalMatch(page); it.hasNext();) {
            const QString target = it.next().captured(1);
            QVERIFY2(target.startsWith(QLatin1Char('#')), qPrintable(target));
        }
        QVERIFY(!page.contains(QLatin1String("@import")));
        QVERIFY(!page.contains(QLatin1String("<link")));
        QVERIFY(!page.contains(QLatin1String("<script")));
        // Ties the page to the command line: renaming one of these options means changing the help
        // text and this list together.
        for (const char* option : {"--profile", "--set", "--list-profiles", "--output-folder", "--start", "--end",
                                   "--yes", "--threads"})
            QVERIFY2(page.contains(QLatin1String(option)), option);
    }

    void DesktopEntryIsComplete() {
        const QString entry = QString::fromUtf8(ReadAll(CORVANE_DESKTOP_FILE));
        // The line breaks on both sides make a match cover a whole line, so a longer value would
        // fail. The last two keys are open at the end because any value will do, and the section
        // header has no leading break as it may be the very first line.
        for (const char* line : {"[Desktop Entry]", "\nType=Application\n", "\nName=Corvane\n",
                                 "\nGenericName=Video Converter\n", "\nExec=corvane %F\n", "\nIcon=corvane\n",
                                 "\nTerminal=false\n", "\nCategories=AudioVideo;Video;AudioVideoEditing;\n",
                                 "\nMimeType=", "\nComment="})
            QVERIFY2(entry.contains(QLatin1String(line)), line);
    }
};

// The widgets and qApp->setStyleSheet need a QApplication, which this macro creates because the
// widgets module is in use.
QTEST_MAIN(ArtworkTest)
#include "artwork_test.moc"
