// Laying out windows designed in dialog units. The designs assume the font
// "MS Sans Serif" 8, whose base units are 6 pixels across (average
// character width) and 13 pixels down (character height): x pixels =
// units * 6 / 4, y pixels = units * 13 / 8, rounded to the nearest pixel
// with halves away from zero. So 365 x 212 units are 548 x 345 pixels.
#pragma once

#include <QFont>
#include <QRect>

inline constexpr int kDialogBaseUnitX = 6;
inline constexpr int kDialogBaseUnitY = 13;

int DialogUnitsToPixelsX(int units);
int DialogUnitsToPixelsY(int units);

// Position and size in dialog units to pixels, each converted on its own.
QRect DialogUnitsToPixels(int x, int y, int width, int height);

// The designs' font: "MS Sans Serif" when the system has it, else a close
// sans-serif face, at 8 points.
QFont DialogFont();
