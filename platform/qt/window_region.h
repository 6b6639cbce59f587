// Shaped windows: the outline of a window taken from a bitmap in which one
// colour marks what is cut away.
#pragma once

#include <QImage>
#include <QRegion>
#include <QRgb>

// The colour the program's bitmaps use for "not part of the window".
inline constexpr QRgb kRegionKeyColour = qRgb(0, 255, 0);

// Every pixel whose colour lies outside the key range belongs to the
// region; the range runs per channel from the key's value to the key's value
// plus the tolerance (capped at 255). Alpha is ignored. A null image gives
// an empty region; a negative tolerance counts as 0.
QRegion RegionFromBitmap(const QImage& bitmap, QRgb key, int tolerance);
