// What a person is shown while a conversion runs: percent, speed and
// remaining time, computed from the engine's progress record. Shared by the
// window's status display and the command-line converter.
#pragma once

#include <cstdint>
#include <string>

#include "engine.h"

struct ProgressFigures {
    int64_t outputKilobytes = 0;
    double encoded = 0;  // seconds of the segment written
    double speed = 0;    // seconds of media per second of wall time
    double framesPerSecond = 0;
    int32_t elapsed = 0;  // whole seconds since the run started
    double percent = 0;
    int64_t remaining = 0;  // whole seconds, toward zero
};

// segmentSeconds: end minus start; times in milliseconds of one clock.
ProgressFigures ComputeProgress(const ProgressRecord& record, double segmentSeconds, int64_t engineStartMs,
                                int64_t runStartMs, int64_t nowMs);

// "%02d:%02d:%02d" of hours, minutes and seconds (truncating division).
std::string FormatClock(int64_t seconds);
