// What an encoder can spend on a source's pictures: a rate asked of it is
// only a ceiling, and a still, small or plain picture leaves it far below.
// Told by encoding a few short runs of the source's pictures, at the job's
// picture size and rate, with the job's encoder at its finest quantizer.
#pragma once

#include <string>

#include "conversion_job.h"

struct TrialShape {
    double framesPerSecond = 0;  // of the output
    double sourceSeconds = 0;    // the source's length: where the runs are taken
};

// The most the encoder spends a second on this source's pictures, in
// kbit/s; 0 when the source gives no picture at all; a negative number when
// the trial could not tell (no decoder or encoder here, nothing to seek).
// Kept per source file and settings, so a second call is free. Safe to call
// from any thread; a window runs it beside its event loop.
double VideoCeilingKbps(const std::string& sourcePath, const ConversionJob& job, const TrialShape& shape);

// The kept answer of VideoCeilingKbps without running a trial, or
// kCeilingNotKnownYet when no trial has been run for it.
inline constexpr double kCeilingNotKnownYet = -3;
double KnownVideoCeilingKbps(const std::string& sourcePath, const ConversionJob& job, const TrialShape& shape);

// Ends the trials under way at their next picture, unanswered and not kept:
// a window that closes does not wait for them. Later trials run as usual.
void CallOffPictureTrials();
