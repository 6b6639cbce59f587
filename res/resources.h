// The window's pictures by the numbers the window code uses for them (the
// table in res/README.md), from the Qt resource :/corvane/ built into this
// library.
#pragma once

#include <QImage>
#include <QPixmap>

// Bitmap <number> (:/corvane/bitmaps/<number>.png); a null image for a
// number that is not a bitmap of the table.
QImage CorvaneBitmap(int number);

// Icon <number> (:/corvane/icons/<number>.png), with its transparency; a null
// pixmap for a number that is not an icon of the table. Needs a
// QGuiApplication, as every QPixmap does.
QPixmap CorvaneIcon(int number);
