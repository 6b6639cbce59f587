// What an encoder spends on a source's pictures: a rate asked of it is only
// a ceiling, and a still, small or plain picture leaves it far below. Told
// by encoding the source's pictures at the job's picture size and rate: a
// few short runs of them at the encoder's finest quantizer (what it can
// spend at most), or, for a source short enough, all of them with the job's
// own rate control (a rehearsal: what it will spend, start included).
#pragma once

#include <string>

#include "conversion_job.h"

struct TrialShape {
    double framesPerSecond = 0;  // of the output
    double sourceSeconds = 0;    // the source's length: where the runs are taken
    int width = 0, height = 0;   // of the output's picture, bands included
    bool rehearse = false;       // all the pictures with the job's rate control
};

// Whether a rehearsal of this source stays within the trial's time: only
// sources of some seconds are rehearsed.
bool MayRehearse(const ConversionJob& job, const TrialShape& shape);

// The most the encoder spends a second on this source's pictures (or, when
// rehearsed, what it spends), in kbit/s; 0 when the source gives no picture
// at all; a negative number when the trial could not tell (no decoder or
// encoder here, nothing to seek). Kept per source file and settings, so a
// second call is free. Safe to call from any thread; a window runs it beside
// its event loop.
double TrialVideoKbps(const std::string& sourcePath, const ConversionJob& job, const TrialShape& shape);

// The kept answer of TrialVideoKbps without running a trial, or
// kTrialNotKnownYet when no trial has been run for it.
inline constexpr double kTrialNotKnownYet = -3;
double KnownTrialVideoKbps(const std::string& sourcePath, const ConversionJob& job, const TrialShape& shape);

// Ends the trials under way at their next picture, unanswered and not kept:
// a window that closes does not wait for them. Later trials run as usual.
void CallOffPictureTrials();
