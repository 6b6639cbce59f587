// How large an output will be, told before it is made, and the video rate
// that keeps it within a maximum size: from the true length of the part, the
// sound's rate and the container's overhead, measured by muxing packets of
// the planned rates and sizes.
#pragma once

#include <cstdint>
#include <string>

#include "conversion_job.h"
#include "media_probe.h"
#include "output_settings.h"

struct OutputPlan;

// What limited a file that stays well under its maximum.
enum class SizeCap {
    None,
    Profile,  // the profile's (or choice's) own video rate is the most it uses
    Level,    // the device level's maximum rate
    Source,   // the encoder found nothing more to spend on (still pictures)
};

struct SizePlan {
    // False when nothing tells the size (the encoder was given no rate).
    bool known = false;
    // The expected size of the whole file; with a maximum, the size that
    // will be kept.
    int64_t bytes = 0;
    double seconds = 0;  // the part's length
    int videoKbps = 0;
    double audioKbps = 0;
    int64_t overheadBytes = 0;  // the container's own bytes

    // With a maximum size (maxBytes > 0).
    int64_t maxBytes = 0;
    bool refused = false;  // the part cannot fit at any usable rate: convert nothing
    std::string refusal;   // why, and how long a part does fit
    SizeCap cap = SizeCap::None;
    int capKbps = 0;
    // The highest video rate the profile and the device level allow, and
    // which of them it is; 0: none.
    int ceilingKbps = 0;
    SizeCap ceilingKind = SizeCap::None;
    bool twoPass = false;  // the encoder keeps a total size best with a first pass
    // The estimate still counts the asked rates: it waits for the trials of
    // the source's pictures and sound (see SizeTrial::KnownOnly).
    bool trialPending = false;
};

// The container's bytes beyond its packets for a part of this length,
// measured by muxing packets of the given rates and sizes into nothing and
// kept per container and packet rate. videoCodec/audioCodec are the
// libraries' codec names ("h264", "aac", "wmv2", "wmav2"); empty: no such
// stream.
struct MuxShape {
    std::string container;  // muxer name: "mp4", "asf"
    std::string videoCodec;
    double framesPerSecond = 0;
    int64_t videoBitsPerSecond = 0;
    int width = 0, height = 0;
    bool reordered = false;  // B-frames: the decode order differs from the display order
    std::string audioCodec;
    int sampleRate = 0, channels = 0;
    int64_t audioBitsPerSecond = 0;
    int samplesPerPacket = 0;  // the encoder's frame size
    std::string title;         // the file's title, as a run writes it
    // The video encoder's headers kept beside its packets; below 0: a stand-in's.
    int videoExtradataBytes = -1;
};
int64_t ContainerOverheadBytes(const MuxShape& shape, double seconds);

// What the audio encoder really spends for a rate asked of it (WMA rounds
// to whole blocks) and the samples it puts in one packet; false when the
// encoder is not here or refuses the rate.
bool AudioEncoderRate(const std::string& encoder, int sampleRate, int channels, double askedKbps, double* actualKbps,
                      int* samplesPerPacket);

// The video rate planned for a maximum size: sets plan.size, and, when not
// refused, the job's video (and, when the sound would take more than a third
// of the size, sound) rate, tolerance and the picture size of a fitted
// profile (the largest of its screen, 854x480 and 640x360 at which the rate
// per pixel stays sensible). Without a maximum it only estimates. The plan
// must come from PlanOutput for the same job.
OutputPlan PlanOutputForPart(const OutputSettings& settings, const MediaInfo& source, double seconds,
                             ConversionJob& job);

// The plan's estimate told again with what the encoders can spend on this
// source (trial encodes, job/size_trial.h): a plain, still or small picture
// leaves an asked video rate unspent, a narrow-band sound an asked sound
// rate; a short source is rehearsed whole. Only the size and the rates it
// counts change, never the job; a refused plan stays as it is; with a
// maximum size only a picture's floor counts (the size is kept by passes).
// The trials take a fraction of a second (more for HEVC on a large source);
// KnownOnly uses only trials made before and otherwise marks the plan
// trialPending, so that a window can run them beside its events.
enum class SizeTrial { Run, KnownOnly };
// startSeconds: where the part begins in the source.
void EstimateFromSource(const std::string& sourcePath, const OutputSettings& settings, const MediaInfo& source,
                        const ConversionJob& job, OutputPlan& plan, double startSeconds = 0,
                        SizeTrial use = SizeTrial::Run);

// The video rate for a file of targetBytes, given what a made file of
// madeBytes spent on its video and the rest; used to correct a file that
// came out too large or too small.
int CorrectedVideoKbps(int videoKbps, int64_t madeVideoBytes, int64_t madeOtherBytes, int64_t targetBytes);

// Bytes of a file's video and sound packets, read without decoding.
bool StreamBytes(const std::string& path, int64_t* videoBytes, int64_t* audioBytes);

// Whether the encoder makes a first pass for a size ("libx264", "wmv2",
// "libxvid").
bool HasTwoPasses(const std::string& encoder);

// "about 12.4 MB", or "unknown" when nothing tells the size.
std::string EstimateText(const SizePlan& size);
