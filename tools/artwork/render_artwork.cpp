// corvane-render-artwork: turns the SVG sources in res/svg into the PNGs the
// program loads (res/bitmaps/<number>.png, res/icons/<number>.png), at the
// sizes the window code expects, renders the skin's small pictures
// (res/skin/<name>.png), and copies the application icon's source to
// res/icons/corvane.svg for the desktop.
//
//   corvane-render-artwork RES_FOLDER                 render every picture
//   corvane-render-artwork --preview OUT.png RES_FOLDER
//                                                     compose the rendered
//                                                     pictures as the windows
//                                                     show them, for review
//
// Three kinds of output:
// - icons keep their transparency (32-bit PNG with alpha);
// - opaque bitmaps are drawn over black and saved without alpha;
// - shaped backgrounds are keyed: every pixel the shape covers at least half
//   becomes opaque (its partial coverage blended over the dark rim colour,
//   never over the key), every other pixel becomes pure green (0,255,0), the
//   colour the window code cuts away. No pixel inside the shape is left pure
//   green.
#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>
#include <cstring>

namespace {

enum class Kind { Icon, Opaque, Keyed };

struct Picture {
    int number;
    const char* source;  // file name in res/svg
    int width, height;
    Kind kind;
};

// Every picture of the contract in res/README.md.
constexpr Picture kPictures[] = {
    {128, "app-icon.svg", 256, 256, Kind::Icon},
    {137, "open-hover.svg", 40, 40, Kind::Icon},
    {138, "open.svg", 40, 40, Kind::Icon},
    {141, "help-hover.svg", 40, 40, Kind::Icon},
    {142, "help.svg", 40, 40, Kind::Icon},
    {145, "stop-hover.svg", 128, 128, Kind::Icon},
    {146, "stop.svg", 128, 128, Kind::Icon},
    {147, "start-hover.svg", 128, 128, Kind::Icon},
    {148, "start.svg", 128, 128, Kind::Icon},
    {149, "exit-hover.svg", 12, 12, Kind::Icon},
    {150, "exit.svg", 12, 12, Kind::Icon},
    {151, "minimise-hover.svg", 12, 12, Kind::Icon},
    {152, "minimise.svg", 12, 12, Kind::Icon},
    {159, "settings-hover.svg", 40, 40, Kind::Icon},
    {160, "settings.svg", 40, 40, Kind::Icon},
    {166, "status-close.svg", 10, 25, Kind::Icon},
    {167, "status-close-hover.svg", 10, 25, Kind::Icon},
    {168, "status-show.svg", 10, 25, Kind::Icon},
    {169, "status-show-hover.svg", 10, 25, Kind::Icon},
    {162, "idle-picture.svg", 260, 262, Kind::Opaque},
    {165, "status-panel.svg", 244, 481, Kind::Keyed},
    {170, "slider-track.svg", 8, 14, Kind::Icon},
    {171, "slider-left.svg", 13, 14, Kind::Icon},
    {173, "splash.svg", 360, 158, Kind::Opaque},
    {176, "main-window.svg", 332, 575, Kind::Keyed},
    {185, "slider-right.svg", 13, 14, Kind::Icon},
    {186, "slider-range.svg", 3, 10, Kind::Icon},
};

// The skin's own small pictures (Vovuv.skf refers to them as
// :/corvane/skin/<name>.png), each also at twice the size as <name>@2x.png
// for screens that scale by two.
struct SkinPicture {
    const char* name;
    const char* source;
    int width, height;
};

constexpr SkinPicture kSkinPictures[] = {
    {"arrow", "skin-arrow.svg", 9, 6},
    {"arrow-hover", "skin-arrow-hover.svg", 9, 6},
    {"arrow-disabled", "skin-arrow-disabled.svg", 9, 6},
    {"check", "skin-check.svg", 10, 10},
    {"check-disabled", "skin-check-disabled.svg", 10, 10},
};

// The contract calls these bitmaps; the rest are icons.
bool IsBitmap(int number) {
    switch (number) {
        case 162: case 165: case 170: case 171: case 173: case 176: case 185: case 186: return true;
        default: return false;
    }
}

QString OutputPath(const QString& res, int number) {
    return QStringLiteral("%1/%2/%3.png").arg(res, IsBitmap(number) ? "bitmaps" : "icons").arg(number);
}

constexpr QRgb kKey = 0xff00ff00;       // pure green
constexpr QRgb kRim = 0xff07090c;       // what partial edge pixels are blended over
constexpr QRgb kNearKey = 0xff00fe00;   // stands in for an accidental pure green inside

QImage Render(const QString& svgPath, int width, int height) {
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid()) return {};
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(0, 0, width, height));
    painter.end();
    return image;
}

QImage Opaque(const QImage& premultiplied) {
    QImage out(premultiplied.size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter painter(&out);
    painter.drawImage(0, 0, premultiplied);
    return out;
}

QImage Keyed(const QImage& premultiplied) {
    QImage out(premultiplied.size(), QImage::Format_RGB32);
    for (int y = 0; y < premultiplied.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(premultiplied.constScanLine(y));
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < premultiplied.width(); ++x) {
            const int a = qAlpha(in[x]);
            if (a < 128) {
                line[x] = kKey;
                continue;
            }
            // Premultiplied source over the rim colour.
            const int r = qRed(in[x]) + (255 - a) * qRed(kRim) / 255;
            const int g = qGreen(in[x]) + (255 - a) * qGreen(kRim) / 255;
            const int b = qBlue(in[x]) + (255 - a) * qBlue(kRim) / 255;
            QRgb c = qRgb(qMin(r, 255), qMin(g, 255), qMin(b, 255));
            if (c == kKey) c = kNearKey;
            line[x] = c;
        }
    }
    return out;
}

bool CopyFile(const QString& from, const QString& to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = in.readAll();
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return out.write(data) == data.size();
}

int RenderAll(const QString& res) {
    int failures = 0;
    for (const Picture& p : kPictures) {
        const QString source = QStringLiteral("%1/svg/%2").arg(res, QString::fromLatin1(p.source));
        QImage image = Render(source, p.width, p.height);
        if (image.isNull()) {
            fprintf(stderr, "cannot render %s\n", qPrintable(source));
            ++failures;
            continue;
        }
        switch (p.kind) {
            case Kind::Icon: image = image.convertToFormat(QImage::Format_ARGB32); break;
            case Kind::Opaque: image = Opaque(image); break;
            case Kind::Keyed: image = Keyed(image); break;
        }
        const QString target = OutputPath(res, p.number);
        if (!image.save(target, "PNG")) {
            fprintf(stderr, "cannot write %s\n", qPrintable(target));
            ++failures;
            continue;
        }
        printf("%-28s -> %s (%dx%d)\n", p.source, qPrintable(target), p.width, p.height);
    }
    for (const SkinPicture& p : kSkinPictures) {
        const QString source = QStringLiteral("%1/svg/%2").arg(res, QString::fromLatin1(p.source));
        for (int scale : {1, 2}) {
            const QImage image = Render(source, p.width * scale, p.height * scale);
            const QString target = QStringLiteral("%1/skin/%2%3.png")
                                       .arg(res, QString::fromLatin1(p.name), scale == 2 ? "@2x" : "");
            if (image.isNull() || !image.convertToFormat(QImage::Format_ARGB32).save(target, "PNG")) {
                fprintf(stderr, "cannot render %s into %s\n", qPrintable(source), qPrintable(target));
                ++failures;
                continue;
            }
            printf("%-28s -> %s (%dx%d)\n", p.source, qPrintable(target), p.width * scale, p.height * scale);
        }
    }
    const QString appIcon = res + "/icons/corvane.svg";
    if (!CopyFile(res + "/svg/app-icon.svg", appIcon)) {
        fprintf(stderr, "cannot write %s\n", qPrintable(appIcon));
        ++failures;
    } else {
        printf("%-28s -> %s\n", "app-icon.svg", qPrintable(appIcon));
    }
    return failures ? 1 : 0;
}

// ---- Review composite ----------------------------------------------------

QImage Load(const QString& res, int number) {
    QImage image(OutputPath(res, number));
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The background with its pure green made transparent, as the shaped window
// shows it.
QImage Cut(const QImage& keyed) {
    QImage out = keyed.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] | 0xff000000) == kKey) line[x] = 0;
    }
    return out;
}

void DrawCentred(QPainter& p, const QImage& icon, const QRect& r) {
    p.drawImage(r.x() + (r.width() - icon.width()) / 2, r.y() + (r.height() - icon.height()) / 2, icon);
}

// Bold 13-pixel text as the window's labels draw it.
void Label(QPainter& p, const QRect& r, const QString& text, bool outline, Qt::Alignment align = Qt::AlignLeft) {
    QFont font(QStringLiteral("DejaVu Sans Condensed"));
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    const QRect inner = r.adjusted(2, 0, -2, 0);
    if (outline) {
        p.setPen(QColor(49, 66, 97));
        p.drawText(inner.translated(1, 1), align | Qt::AlignVCenter, text);
        p.setPen(QColor(200, 200, 200));
    } else {
        p.setPen(Qt::black);
    }
    p.drawText(inner, align | Qt::AlignVCenter, text);
}

// The range slider as it paints itself: track band, bar, thumbs.
void Slider(QPainter& p, const QRect& r, const QString& res, double left, double right) {
    const QImage track = Load(res, 170), leftThumb = Load(res, 171), rightThumb = Load(res, 185),
                 bar = Load(res, 186);
    const int trackLength = r.width() - 26;
    const int xl = int(trackLength * left + 0.5), xr = int(trackLength * right + 0.5);
    p.drawImage(QRect(r.x(), r.y() + 2, r.width(), 10), track);
    p.drawImage(QRect(r.x() + xl, r.y(), 13, r.height()), leftThumb);
    p.drawImage(QRect(r.x() + xr + 14, r.y(), 13, r.height()), rightThumb);
    p.drawImage(QRect(r.x() + xl + 12, r.y() + 3, xr - xl + 2, 8), bar, QRect(0, 0, 2, 10));
}

void MainWindow(QPainter& p, const QString& res, QPoint at, bool statusShown, bool hovered) {
    p.save();
    p.translate(at);
    p.drawImage(0, 0, Cut(Load(res, 176)));
    if (statusShown) p.drawImage(36, 50, Load(res, 162));  // the picture has faded in
    DrawCentred(p, Load(res, hovered ? 151 : 152), QRect(285, 6, 12, 12));
    DrawCentred(p, Load(res, hovered ? 149 : 150), QRect(300, 6, 12, 12));
    Label(p, QRect(220, 30, 80, 15), QStringLiteral("1.00"), true, Qt::AlignRight);
    Slider(p, QRect(18, 336, 298, 14), res, statusShown ? 0.18 : 0.0, statusShown ? 0.74 : 1.0);
    DrawCentred(p, Load(res, hovered ? 137 : 138), QRect(20, 355, 45, 45));
    DrawCentred(p, Load(res, hovered ? 159 : 160), QRect(85, 355, 45, 45));
    DrawCentred(p, Load(res, hovered ? 141 : 142), QRect(255, 355, 45, 45));
    DrawCentred(p, Load(res, hovered ? 147 : 148), QRect(90, 400, 140, 140));
    if (!statusShown) DrawCentred(p, Load(res, hovered ? 169 : 168), QRect(321, 255, 10, 25));
    p.restore();
}

void StatusPanel(QPainter& p, const QString& res, QPoint at) {
    p.save();
    p.translate(at);
    p.drawImage(0, 0, Cut(Load(res, 165)));
    DrawCentred(p, Load(res, 166), QRect(0, 207, 10, 25));
    struct Row { int x, y, w; const char* text; };
    const Row rows[] = {
        {16, 60, 90, "Source:"}, {20, 80, 70, "Start Time:"}, {20, 95, 70, "End Time:"},
        {20, 110, 70, "Frame Rate:"}, {20, 125, 70, "Video Size:"}, {90, 80, 90, "00:00:12"},
        {90, 95, 90, "00:03:40"}, {90, 110, 90, "25.00 fps"}, {90, 125, 90, "640x360"},
        {20, 140, 200, "/home/kim/Videos/holiday/bea"}, {20, 155, 200, "ch-day.avi"},
        {16, 190, 90, "Destination:"}, {20, 205, 200, "/home/kim/Videos/beach-day.mp4"},
        {16, 275, 120, "Converting Status:"}, {20, 290, 80, "Encoded:"}, {20, 305, 70, "Speed:"},
        {20, 320, 70, "Output Size:"}, {20, 335, 70, "Percent:"}, {20, 350, 70, "Passed Time:"},
        {20, 365, 70, "Remain Time:"}, {90, 290, 90, "00:01:31"}, {90, 305, 90, "212.40 Frames/s"},
        {90, 320, 90, "9.84 MB"}, {90, 335, 90, "43.64%"}, {90, 350, 90, "00:00:11"}, {90, 365, 90, "00:00:14"},
    };
    for (const Row& r : rows) Label(p, QRect(r.x, r.y, r.w, 15), QString::fromLatin1(r.text), false);
    p.restore();
}

int Preview(const QString& res, const QString& out) {
    QImage canvas(1560, 680, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(QColor(0x5b, 0x63, 0x6e));
    QPainter p(&canvas);

    // The main window with the status panel docked beside it as the window
    // places it; then the main window alone, with every control hovered.
    const QPoint m(24, 50);
    MainWindow(p, res, m, true, false);
    StatusPanel(p, res, QPoint(m.x() + 332, m.y() + (575 - 481) / 2));
    MainWindow(p, res, QPoint(m.x() + 332 + 244 + 40, m.y()), false, true);
    QFont caption(QStringLiteral("DejaVu Sans"));
    caption.setPixelSize(12);
    p.setFont(caption);
    p.setPen(QColor(0xe8, 0xec, 0xf0));
    p.drawText(m.x(), 30, QStringLiteral("Main window (176) with the picture (162) and the status panel (165) docked"));
    p.drawText(m.x() + 616, 30, QStringLiteral("Alone, hovered"));

    // The other pictures: splash, application icon, normal and hovered icons.
    const int ox = 1010;
    p.drawText(ox, 30, QStringLiteral("Splash (173), icon (128), icons normal / hovered, slider parts"));
    p.drawImage(ox, 50, Load(res, 173));
    p.drawImage(QRect(ox, 222, 128, 128), Load(res, 128));
    int x = ox + 146;
    const int pairs[][2] = {{138, 137}, {160, 159}, {142, 141}};
    for (const auto& pair : pairs) {
        p.drawImage(x, 222, Load(res, pair[0]));
        p.drawImage(x, 270, Load(res, pair[1]));
        x += 46;
    }
    const int small[][2] = {{152, 151}, {150, 149}};
    for (const auto& pair : small) {
        p.drawImage(QRect(x, 224, 24, 24), Load(res, pair[0]));
        p.drawImage(QRect(x, 272, 24, 24), Load(res, pair[1]));
        x += 30;
    }
    const int tabs[][2] = {{168, 169}, {166, 167}};
    for (const auto& pair : tabs) {
        p.drawImage(QRect(x, 222, 20, 50), Load(res, pair[0]));
        p.drawImage(QRect(x, 278, 20, 50), Load(res, pair[1]));
        x += 26;
    }
    const int big[] = {148, 147, 146, 145};
    for (int i = 0; i < 4; ++i) p.drawImage(ox + (i % 2) * 134, 362 + (i / 2) * 134, Load(res, big[i]));
    // Slider parts magnified.
    const int sx = ox + 290;
    p.drawImage(QRect(sx, 362, 8 * 6, 14 * 6), Load(res, 170));
    p.drawImage(QRect(sx + 60, 362, 13 * 6, 14 * 6), Load(res, 171));
    p.drawImage(QRect(sx + 150, 362, 13 * 6, 14 * 6), Load(res, 185));
    p.drawImage(QRect(sx + 240, 362, 3 * 6, 10 * 6), Load(res, 186));
    p.end();
    if (!canvas.save(out, "PNG")) {
        fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    printf("preview -> %s\n", qPrintable(out));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Text in the sources needs the font database; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 2 && strcmp(argv[1], "--help") != 0) return RenderAll(QString::fromLocal8Bit(argv[1]));
    if (argc == 4 && strcmp(argv[1], "--preview") == 0)
        return Preview(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[2]));
    fprintf(stderr,
            "Usage: corvane-render-artwork RES_FOLDER\n"
            "       corvane-render-artwork --preview OUT.png RES_FOLDER\n");
    return 2;
}
