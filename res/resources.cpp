#include "resources.h"

#include <QString>

// Q_INIT_RESOURCE declares the resource's initialiser at the scope it is used
// in, so it stays outside any namespace. In a static library nothing else
// refers to the resource's object file; this call keeps it linked and
// registers the data before the first lookup.
static void InitCorvaneResources() {
    Q_INIT_RESOURCE(corvane);
}

namespace {

void EnsureResources() {
    static const bool initialised = [] {
        InitCorvaneResources();
        return true;
    }();
    (void)initialised;
}

QString ResourcePath(const char* folder, int number) {
    return QStringLiteral(":/corvane/%1/%2.png").arg(QLatin1String(folder)).arg(number);
}

}  // namespace

QImage CorvaneBitmap(int number) {
    EnsureResources();
    if (number < 0) return {};
    return QImage(ResourcePath("bitmaps", number));
}

QPixmap CorvaneIcon(int number) {
    EnsureResources();
    if (number < 0) return {};
    QImage image(ResourcePath("icons", number));
    if (image.isNull()) return {};
    return QPixmap::fromImage(image);
}
