// What an encoder spends on a source's pictures and sound: a rate asked of
// it is only a ceiling, and a still, small or plain picture leaves it far
// below, as a narrow-band sound (a phone's 8 kHz) leaves the AAC encoder.
// Told by encoding the source's pictures at the job's picture size and
// rate: a few short runs of them at the encoder's finest quantizer (what it
// can spend at most), or, for a source short enough, all of them with the
// job's own rate control (a rehearsal: what it will spend, start included);
// and, for a source short enough, all its sound with the job's encoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "conversion_job.h"

// One packet a rehearsal made, in its stream's time base.
struct TrialPacket {
    int64_t pts = 0, dts = 0, duration = 0;
    int size = 0;
    bool key = false;
};
// All the packets of a rehearsed stream, in the order the encoder gave them.
struct RehearsedStream {
    int timeBaseNum = 1, timeBaseDen = 1;
    int extradataBytes = 0;  // the encoder's headers kept out of the packets (x265 keeps its settings there)
    std::vector<TrialPacket> packets;
};

struct TrialShape {
    double framesPerSecond = 0;  // of the output
    double sourceSeconds = 0;    // the source's length: where the runs are taken
    int width = 0, height = 0;   // of the output's picture, bands included
    std::string container;       // the output's muxer ("mp4", "asf")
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

// Whether all the sound of a source this long is rehearsed (an AAC encoder
// takes about a second for a minute of stereo sound); a longer one is told
// from a few seconds of it.
bool MayRehearseSound(double sourceSeconds);

// The sound as the job makes it.
struct SoundTrialShape {
    std::string encoder;  // the job's ("aac", "wmav2"; "libfaac" stands for "aac")
    int sampleRate = 0, channels = 0;
    double kbps = 0;           // the rate asked of it
    double sourceSeconds = 0;  // the source's length
};

// What the sound encoder spends a second on the source's sound, in kbit/s,
// encoding as a run does at the job's rate, sample rate and channels: all
// of it (its first and last packets included) shared over the source's
// length, or for a longer source a few runs of it spread over it; 0 when
// the source gives no sound; negative when the trial cannot tell (no
// decoder or encoder here, nothing to seek). Kept as the pictures' answers
// are; safe to call from any thread.
double TrialSoundKbps(const std::string& sourcePath, const SoundTrialShape& shape);
double KnownTrialSoundKbps(const std::string& sourcePath, const SoundTrialShape& shape);

// The packets of the rehearsal kept for these settings, to be muxed as the
// run will mux them; null when the answer kept is not a rehearsal's (or no
// answer is kept).
std::shared_ptr<const RehearsedStream> RehearsedPictures(const std::string& sourcePath, const ConversionJob& job,
                                                         const TrialShape& shape);
std::shared_ptr<const RehearsedStream> RehearsedSound(const std::string& sourcePath, const SoundTrialShape& shape);

// The encoder's headers that the kept trial found kept beside its packets
// (x265 writes its settings there, a few kilobytes); -1 when not known.
int TrialHeaderBytes(const std::string& sourcePath, const ConversionJob& job, const TrialShape& shape);

// Ends the trials under way at their next picture, unanswered and not kept:
// a window that closes does not wait for them. Later trials run as usual.
void CallOffSizeTrials();
