#include "progress_figures.h"

#include <cstdio>

ProgressFigures ComputeProgress(const ProgressRecord& record, double segmentSeconds, int64_t engineStartMs,
                                int64_t runStartMs, int64_t nowMs) {
    ProgressFigures f;
    f.outputKilobytes = static_cast<int32_t>(record.outputKilobytes);
    // The engine sends 1e10 before any output: that is nothing yet. A real
    // time a little past the segment (whole frames and sound packets) is the
    // segment's end, so a finished run never falls back to 0%.
    if (record.encodedSeconds >= 1e9)
        f.encoded = 0;
    else if (record.encodedSeconds <= segmentSeconds)
        f.encoded = record.encodedSeconds;
    else
        f.encoded = segmentSeconds > 0 ? segmentSeconds : 0;
    double s = static_cast<double>((nowMs - engineStartMs) / 1000);
    if (s < 0.001) s = 0.001;
    f.speed = f.encoded / s;
    const int64_t sinceEngine = nowMs - engineStartMs;
    f.framesPerSecond = sinceEngine > 0 ? static_cast<double>(record.frameNumber * 1000 / sinceEngine) : 0;
    f.elapsed = static_cast<int32_t>((nowMs - runStartMs) / 1000);
    if (segmentSeconds > 0) {
        f.percent = f.encoded * 100 / segmentSeconds + 0.5;
        if (f.percent >= 99) f.percent = 100;
    }
    double r = (f.speed > 0 && f.encoded > 20) ? (segmentSeconds - f.encoded) / f.speed : segmentSeconds - f.encoded;
    f.remaining = static_cast<int64_t>(r);
    return f;
}

std::string FormatClock(int64_t seconds) {
    char text[64];
    snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
             static_cast<int>((seconds % 3600) / 60), static_cast<int>(seconds % 60));
    return text;
}
