/*
 * Lays out a fixed-size dialog from rectangles in dialog units: an icon, two lines of text and a
 * default OK button that accepts it. The texts are then measured in the dialog's own font, and
 * where they need more width than the design gives, the button and the right edge move out.
 */
#include "about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "qt/dialog_units.h"
#include "resources.h"

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Corvane"));
    // The labels inherit this font, so it has to be set before their size hints are measured
    // below; otherwise the widths would belong to another face.
    setFont(DialogFont());
    setFixedSize(DialogUnitsToPixels(0, 0, 235, 55).size());

    auto* icon = new QLabel(this);
    icon->setPixmap(CorvaneIcon(128).scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setGeometry(DialogUnitsToPixels(11, 17, 21, 20));

    auto* version = new QLabel(QStringLiteral("Corvane Version 1.0"), this);
    version->setObjectName(QStringLiteral("version"));
    version->setGeometry(DialogUnitsToPixels(40, 10, 119, 8));
    auto* line = new QLabel(QStringLiteral("Video converter for portable players"), this);
    line->setObjectName(QStringLiteral("about"));
    line->setGeometry(DialogUnitsToPixels(40, 25, 135, 8));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setGeometry(DialogUnitsToPixels(178, 7, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // The design's widths were measured in another face: a text that needs
    // more room gets it, the button and the box moving right with it.
    int right = 0;
    for (QLabel* text : {version, line}) {
        text->resize(std::max(text->width(), text->sizeHint().width()), text->height());
        right = std::max(right, text->geometry().right());
    }
    const int gap = DialogUnitsToPixels(0, 0, 4, 0).width();
    if (right + gap > ok->x()) ok->move(right + gap, ok->y());
    // Only the width can grow; seven units stay free right of the button.
    setFixedSize(std::max(width(), ok->geometry().right() + DialogUnitsToPixels(0, 0, 7, 0).width()), height());
}
