/*
 * Finds the parts of a bitmap outside a key colour range and returns them as a region.
 * RegionFromBitmap scans top to bottom and left to right and collects each run of kept pixels as a
 * rectangle one pixel high. Full blocks of runs go to RegionFromRuns, which depends on that order
 * to stack alike rows into bands, and the resulting parts are united.
 */
#include "window_region.h"

#include <algorithm>
#include <vector>

namespace {

constexpr size_t kBlockGrowth = 100;
constexpr size_t kRectsPerMerge = 2000;

// QRegion::setRects keeps rectangles as given: consecutive rows with the
// same runs are joined into one band first, which keeps a window outline
// (mostly alike rows) down to a few rectangles.
QRegion RegionFromRuns(const std::vector<QRect>& runs) {
    std::vector<QRect> bands;
    bands.reserve(runs.size());
    size_t bandStart = 0;   // first rectangle of the last band in `bands`
    size_t i = 0;
    while (i < runs.size()) {
        size_t rowEnd = i;
        while (rowEnd < runs.size() && runs[rowEnd].top() == runs[i].top()) ++rowEnd;
        const size_t rowLength = rowEnd - i;
        const size_t bandLength = bands.size() - bandStart;
        // A row joins only when it lies directly below the band and has the same runs. Rows 4 and
        // 5 with runs 2-5 and 8-9 become two rectangles, each two rows high. With row 5 empty, row
        // 6 starts a new band, since 4 + 1 is not 6.
        bool joins = !bands.empty() && bandLength == rowLength && bands[bandStart].bottom() + 1 == runs[i].top();
        for (size_t k = 0; joins && k < rowLength; ++k)
            joins = bands[bandStart + k].left() == runs[i + k].left() && bands[bandStart + k].right() == runs[i + k].right();
        if (joins) {
            for (size_t k = 0; k < rowLength; ++k) bands[bandStart + k].setBottom(runs[i].bottom());
        } else {
            bandStart = bands.size();
            bands.insert(bands.end(), runs.begin() + static_cast<std::ptrdiff_t>(i),
                         runs.begin() + static_cast<std::ptrdiff_t>(rowEnd));
        }
        i = rowEnd;
    }
    QRegion region;
    if (!bands.empty()) region.setRects(bands.data(), static_cast<int>(bands.size()));
    return region;
}

}  // namespace

QRegion RegionFromBitmap(const QImage& bitmap, QRgb key, int tolerance) {
    if (bitmap.isNull()) return QRegion();
    const QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width();
    const int height = image.height();

    const int t = std::clamp(tolerance, 0, 255);
    const int lowR = qRed(key), lowG = qGreen(key), lowB = qBlue(key);
    // The range goes up from the key and not down: key (0, 255, 0) with tolerance 10 cuts away red
    // 0-10, green 255 and blue 0-10.
    const int highR = std::min(lowR + t, 255), highG = std::min(lowG + t, 255), highB = std::min(lowB + t, 255);
    auto inKeyRange = [&](QRgb c) {
        const int r = qRed(c), g = qGreen(c), b = qBlue(c);
        return r >= lowR && r <= highR && g >= lowG && g <= highG && b >= lowB && b <= highB;
    };

    QRegion result;
    bool haveResult = false;
    std::vector<QRect> block;
    block.reserve(kBlockGrowth);
    auto merge = [&] {
        if (block.empty()) return;
        const QRegion part = RegionFromRuns(block);
        // A block may fill up in the middle of a row, so the rest of that row arrives with the
        // next part and only the union puts it together.
        result = haveResult ? result.united(part) : part;
        haveResult = true;
        block.clear();
    };

    for (int y = 0; y < height; ++y) {
        // The cast needs the conversion to Format_ARGB32 above, which makes each row an array of
        // QRgb.
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int x = 0;
        while (x < width) {
            while (x < width && inKeyRange(row[x])) ++x;
            if (x == width) break;
            const int start = x;
            while (x < width && !inKeyRange(row[x])) ++x;
            if (block.size() == block.capacity()) block.reserve(block.capacity() + kBlockGrowth);
            block.emplace_back(start, y, x - start, 1);
            if (block.size() == kRectsPerMerge) merge();
        }
    }
    merge();
    return result;
}
