#include "dialog_units.h"

#include <QFontInfo>
#include <QStringList>

#include <cstdint>

namespace {

int MulDivRounded(int value, int numerator, int denominator) {
    const int64_t product = int64_t{value} * numerator;
    const int64_t half = denominator / 2;
    const int64_t q = product >= 0 ? (product + half) / denominator : -((-product + half) / denominator);
    return static_cast<int>(q);
}

}  // namespace

int DialogUnitsToPixelsX(int units) { return MulDivRounded(units, kDialogBaseUnitX, 4); }

int DialogUnitsToPixelsY(int units) { return MulDivRounded(units, kDialogBaseUnitY, 8); }

QRect DialogUnitsToPixels(int x, int y, int width, int height) {
    return QRect(DialogUnitsToPixelsX(x), DialogUnitsToPixelsY(y), DialogUnitsToPixelsX(width),
                 DialogUnitsToPixelsY(height));
}

QFont DialogFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    // The designs are tight; DejaVu Sans, wider than the faces they were
    // made for, fits them in its condensed cut.
    // (Named as a family: a stretch does not reach styled child widgets.)
    if (QFontInfo(font).family() == QStringLiteral("DejaVu Sans")) {
        QFont condensed = font;
        condensed.setFamilies({QStringLiteral("DejaVu Sans Condensed")});
        if (QFontInfo(condensed).family() == QStringLiteral("DejaVu Sans Condensed")) return condensed;
    }
    return font;
}
