/*
 * Turns the source record into texts keyed by label id, without touching a widget.
 * MediaInformationTexts covers the properties of the open source; ProgressTexts picks the phase of
 * the run and uses EngineTexts wherever the engine is the one writing. An unknown frame rate or
 * picture size is entered as an empty text, which differs from leaving its id out.
 */
#include "status_texts.h"

#include <algorithm>
#include <cmath>

#include "progress_figures.h"
#include "status_dialog.h"

namespace {

QString Clock(double seconds) {
    // A speed of nearly nothing makes huge remaining times; they stay numbers.
    if (!std::isfinite(seconds)) seconds = 0;
    // Keeps the value within what int64_t can hold; the cast below then drops the fraction, so
    // 59.9 counts as 59.
    seconds = std::clamp(seconds, -1e12, 1e12);
    return QString::fromStdString(FormatClock(static_cast<int64_t>(seconds)));
}

// Percent of the segment written, the last point rounded up to a full 100.
double EnginePercent(double encoded, double length) {
    // The length must be above zero, which the callers check. With 200 seconds, 120 encoded gives
    // 60.5, and 197 gives 99, shown as 100.
    double p = encoded * 100 / length + 0.5;
    return p >= 99 ? 100 : p;
}

void EngineTexts(const SourceState& s, double length, double percent, LabelTexts& out) {
    // Up to 20 encoded seconds the speed is left out and the media time still to go is shown.
    // Later, 60 of 120 seconds at speed 2 leaves 30.
    const double remaining = (s.speed > 0 && s.encoded > 20) ? (length - s.encoded) / s.speed : length - s.encoded;
    out[StatusDialog::kPercent] = QString::asprintf("%.2f%%", percent);
    out[StatusDialog::kOutputSize] = QString::asprintf("%.02f MB", s.outputKilobytes * (1.0 / 1024));
    out[StatusDialog::kSpeed] =
        s.encodingFrameRate > 0 ? QString::asprintf("%.02f Frames/s", s.encodingFrameRate) : QString();
    out[StatusDialog::kEncoded] = Clock(s.encoded);
    out[StatusDialog::kPassed] = Clock(s.elapsed);
    out[StatusDialog::kRemaining] = Clock(remaining);
}

}  // namespace

std::pair<QString, QString> SplitPath(const QString& path) {
    if (path.size() <= 35) return {path, QString()};
    return {path.left(35), path.mid(35)};
}

LabelTexts MediaInformationTexts(const SourceState& s) {
    LabelTexts out;
    const auto source = SplitPath(s.sourcePath);
    const auto destination = SplitPath(s.destinationPath);
    out[StatusDialog::kSourceLine1] = source.first;
    out[StatusDialog::kSourceLine2] = source.second;
    out[StatusDialog::kDestinationLine1] = destination.first;
    out[StatusDialog::kDestinationLine2] = destination.second;
    out[StatusDialog::kSegmentStart] = Clock(s.segmentStart);
    out[StatusDialog::kSegmentEnd] = Clock(s.segmentEnd);
    out[StatusDialog::kFrameRate] = s.frameRate > 0 ? QString::asprintf("%.2f fps", s.frameRate) : QString();
    out[StatusDialog::kPictureSize] = s.width > 0 ? QString::asprintf("%dx%d", s.width, s.height) : QString();
    return out;
}

LabelTexts ProgressTexts(const SourceState& s) {
    LabelTexts out;
    const double length = s.segmentEnd - s.segmentStart;
    if (s.needsPreConversion == 0) {
        EngineTexts(s, length, length > 0 ? EnginePercent(s.encoded, length) : 0, out);
    } else if (s.preConversionState == 1) {
        // The engine phase still to come is reckoned at half the segment's length.
        out[StatusDialog::kRemaining] = Clock(length * 0.5 + s.componentRemaining);
        out[StatusDialog::kPercent] = QString::asprintf("%.02f%%", s.componentPercent * 0.5);
        out[StatusDialog::kPassed] = Clock(s.elapsed);
    } else if (s.preConversionState == 2) {
        // Maps the engine's scale onto the upper half: 60.5 percent becomes 80.25.
        EngineTexts(s, length, length > 0 ? EnginePercent(s.encoded, length) * 0.5 + 50 : 0, out);
    }
    return out;
}
