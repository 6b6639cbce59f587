// Drawing a skinned window smaller than its design, for screens that are too
// small for it: its controls, their text and artwork, and its shape.
#pragma once

#include <QImage>
#include <QPixmap>

class QWidget;

// Moves and sizes the window's direct children by f (edges rounded, so that
// neighbours stay neighbours); text labels draw their text smaller too.
void ScaleChildren(QWidget* window, double f);

// The icon f times its size, at least a pixel.
QPixmap Smaller(const QPixmap& icon, double f);

// The background as painted: its key-colour pixels, which the shape leaves
// out, take the colour of the shape's edge, so that no key colour shows
// where a smaller or finer drawing lets a pixel of the edge through.
QImage PaintedBackground(const QImage& background);

// The window's shape from its background stretched to the window's size;
// nothing when there is no background.
void ShapeFromBackground(QWidget* window, const QImage& background);
