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
    int32_t width = 0;          // of the last video stream; only when hasVideo
    int32_t height = 0;
    float frameRate = 0;
    int32_t hasVideo = 0;
    int32_t hasAudio = 0;
};

// True when the file could be opened and info has been filled; otherwise
// info is left as it was.
bool ProbeMedia(const std::string& path, MediaInfo* info);
