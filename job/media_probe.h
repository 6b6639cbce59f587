// A source's properties before any conversion: what the window shows and
// what the segment and destination are made of.
#pragma once

#include <cstdint>
#include <string>

struct MediaInfo {
    char fileName[256] = {};    // as the container library opened it ("pipe:" for "-")
    char formatName[32] = {};   // short name of the demuxer
    float fileSizeKB = 0;       // bytes / 1024, whole-number division
    float durationSeconds = 0;  // the container's; a large negative number when it does not know
    float startTimeSeconds = 0;
    int32_t bitRateKbps = 0;
    int32_t streamCount = 0;
    int32_t width = 0;  // of the video stream a conversion takes; only when hasVideo
    int32_t height = 0;
    float frameRate = 0;
    int32_t hasVideo = 0;  // a picture stream to convert; cover art does not count
    int32_t hasAudio = 0;

    // What a conversion needs beyond the container's own word.
    // Seconds from the first frame (0 as the person sees it) to the real end
    // of the streams that are converted: read to the end where the container
    // only guesses or its claim proves false. 0 when nothing could be read.
    double lengthSeconds = 0;
    bool lengthMeasured = false;  // read from the packets, not taken from the container
    // The file ends before its own end: inside a packet (an interrupted
    // download, a full card) or well short of what the container claims
    // (durationSeconds). What it holds still converts; the person is told
    // that the source is damaged.
    bool damaged = false;
    double firstTimestampSeconds = 0;  // the file's own clock at its first frame
    // The picture as a player shows it.
    int32_t rotation = 0;  // clockwise degrees, after a mirror when mirrored
    int32_t mirrored = 0;
    int32_t sarNum = 1, sarDen = 1;              // pixel shape of the stored picture
    double displayWidth = 0, displayHeight = 0;  // turned, in square pixels (width scaled)
    char pixelFormat[32] = {};                   // decoder's picture format name ("yuv420p10le"), empty when unknown
    char videoCodec[32] = {};
    char audioCodec[32] = {};
    int32_t audioSampleRate = 0;  // of the sound stream a conversion takes
    int32_t audioChannels = 0;
    int32_t hasCoverArt = 0;  // an attached still picture (album art)
};

// How a probe ended, beside its answer.
struct ProbeReport {
    int error = 0;         // the library's code (negative) when the file could not be opened
    bool stopped = false;  // the engine's stop request ended it
};

// True when the file could be opened and info has been filled; otherwise
// info is left as it was. A stoppable probe ends at once, false, when the
// engine's stop request (EngineRequestAbort) is or becomes set: opening,
// reading the stream details and scanning a long file for its length all
// give way to it; the request is left for the run to take.
bool ProbeMedia(const std::string& path, MediaInfo* info, bool stoppable = false, ProbeReport* report = nullptr);

// How far a probed source can be read straight through, in seconds from its
// first frame as the probe counts them; below 0 when nothing can be read.
// Damage inside a file can end a straight read early although its index and
// its last packets promise more, which is all the probe looks at.
double ReadableSeconds(const std::string& path, const MediaInfo& info);
