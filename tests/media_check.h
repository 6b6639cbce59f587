// Reads a media file back through the decoders and reports what a player
// would see: streams, codecs, sizes, rates, decoded frame and sample counts,
// start and end times, decode errors. Tests compare these, never bytes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace mediacheck {

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct StreamReport {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    std::string codec;
    int width = 0, height = 0;
    AVRational sampleAspect{0, 1};
    AVRational frameRate{0, 1};  // the stream's average rate
    int sampleRate = 0, channels = 0;
    int64_t bitRate = 0;      // as the stream declares it
    int pixelFormat = -1;
    int64_t packets = 0;
    int64_t keyPackets = 0;
    int64_t bytes = 0;        // sum of packet sizes
    bool firstPacketKey = false;
    std::vector<double> subtitleTimes;  // when each decoded subtitle with a picture shows, seconds
    int64_t frames = 0;       // decoded pictures
    int64_t samples = 0;      // decoded samples per channel
    double start = 0;         // first decoded timestamp, seconds
    double end = 0;           // last decoded timestamp plus its duration, seconds
    int decodeErrors = 0;
    double peak = 0;          // largest absolute audio sample, 0..1
    double rmsFirstHalfSecond = -1;  // audio level of the first half second
    FramePtr firstPicture;    // first decoded picture (video)
    double eventTime = -1;    // first bright picture / first audible sample, seconds
    std::map<std::string, std::string> metadata;
};

struct MediaReport {
    bool opened = false;
    std::string error;
    std::string format;
    double duration = 0;  // container's, seconds
    double startTime = 0; // container's, seconds
    std::vector<StreamReport> streams;
    std::map<std::string, std::string> metadata;

    int Count(AVMediaType type) const;
    const StreamReport* First(AVMediaType type) const;
    int DecodeErrors() const;
};

MediaReport Inspect(const std::string& path);

}  // namespace mediacheck
