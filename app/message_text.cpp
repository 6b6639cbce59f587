/*
 * Pads short messages to a centred line and draws random whole numbers.
 */
#include "message_text.h"

#include <QRandomGenerator>

QString CenterMessageText(const QString& text) {
    if (text.size() >= 100) return text;
    QString line(99, QLatin1Char(' '));
    line.replace((100 - text.size()) / 2, text.size(), text);
    return line;
}

int RandomInRange(int low, int high) {
    if (high < low) return low;
    // The bounds are 64-bit so that high + 1 cannot overflow at the largest int.
    return static_cast<int>(
        QRandomGenerator::global()->bounded(static_cast<qint64>(low), static_cast<qint64>(high) + 1));
}
