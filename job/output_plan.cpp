#include "output_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "job_settings.h"
#include "profile_catalogue.h"
#include "settings_table.h"

namespace {

constexpr double kDefaultMaxRate = 60.0;  // what phones and tablets play
constexpr double kFallbackRate = 25.0;    // a source that states no rate at all
constexpr int kDeviceSampleRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

std::string Format(const char* format, double a, double b = 0) {
    char text[160];
    snprintf(text, sizeof text, format, a, b);
    return text;
}

int EvenNearest(double v) { return std::max(2, static_cast<int>(std::lround(v / 2.0)) * 2); }
int EvenDown(int v) { return std::max(2, v - v % 2); }

struct Size {
    int width = 0, height = 0;
};

// The largest even size of the picture's shape inside the box.
Size FitInside(double pictureWidth, double pictureHeight, int boxWidth, int boxHeight) {
    const double scale = std::min(boxWidth / pictureWidth, boxHeight / pictureHeight);
    Size s;
    s.width = std::min(EvenNearest(pictureWidth * scale), EvenDown(boxWidth));
    s.height = std::min(EvenNearest(pictureHeight * scale), EvenDown(boxHeight));
    return s;
}

// A profile that asks for CAVLC (coder 0) without naming one gets Baseline.
int H264ProfileIdc(const OutputSettings& s) {
    if (s.video_profile.empty() && s.coder == 0) return ::H264ProfileIdc("baseline");
    return ::H264ProfileIdc(s.video_profile);
}

std::string ContainerOf(const OutputSettings& s) { return ContainerForExtension(ExtensionFor(s)); }

std::string VideoCodecOf(const std::string& encoder) {
    const CodecRow* codec = CodecForEncoder(CodecMedia::Video, encoder);
    return codec ? codec->codec : encoder;
}

// No audio encoder named: the container's own.
std::string AudioCodecOf(const std::string& encoder, const std::string& container) {
    if (const CodecRow* codec = CodecForEncoder(CodecMedia::Audio, encoder)) return codec->codec;
    if (!encoder.empty()) return encoder;
    for (const CodecRow& codec : CodecTable())
        if (codec.media == CodecMedia::Audio && container == codec.container) return codec.codec;
    return "aac";
}

// The source's picture as shown, in square pixels; a custom aspect names
// the picture's true shape.
void ShownShape(const OutputSettings& s, const MediaInfo& source, double* width, double* height) {
    *width = source.displayWidth > 0 ? source.displayWidth : source.width;
    *height = source.displayHeight > 0 ? source.displayHeight : source.height;
    if (s.aspect.empty() || s.aspect == "Original" || *height <= 0) return;
    double ratio = 0;
    int x = 0, y = 0;
    if (sscanf(s.aspect.c_str(), "%d:%d", &x, &y) == 2 && x > 0 && y > 0)
        ratio = static_cast<double>(x) / y;
    else
        ratio = ReadDecimalNumber(s.aspect);
    if (ratio > 0.1 && ratio < 10) *width = *height * ratio;
}

void PlanPicture(const OutputSettings& s, const MediaInfo& source, ConversionJob& job, OutputPlan& plan) {
    DevicePromise& p = plan.promise;
    double shownWidth = 0, shownHeight = 0;
    ShownShape(s, source, &shownWidth, &shownHeight);
    const bool sized = s.width > 0 && s.height > 0;
    const bool known = shownWidth > 0 && shownHeight > 0;
    Size out{job.frameWidth, job.frameHeight};
    if (s.fit == "pad" && sized) {
        const Size box{EvenDown(s.width), EvenDown(s.height)};
        const Size inner = known ? FitInside(shownWidth, shownHeight, box.width, box.height) : box;
        // Even bands on every side: chroma rows and columns come in pairs.
        const int left = (box.width - inner.width) / 4 * 2, top = (box.height - inner.height) / 4 * 2;
        job.padLeft = left;
        job.padRight = box.width - inner.width - left;
        job.padTop = top;
        job.padBottom = box.height - inner.height - top;
        out = inner;
        job.aspect = Format("%.0f:%.0f", box.width, box.height);
        p.width = box.width;
        p.height = box.height;
        if (left + top > 0)
            plan.notes.push_back("black bands fill the screen around the picture, which keeps its shape");
    } else if (s.fit == "fit" && sized) {
        const int longSide = std::max(s.width, s.height), shortSide = std::min(s.width, s.height);
        const bool portrait = known && shownHeight > shownWidth;
        const Size box = portrait ? Size{shortSide, longSide} : Size{longSide, shortSide};
        out = known ? FitInside(shownWidth, shownHeight, box.width, box.height)
                    : Size{EvenDown(box.width), EvenDown(box.height)};
        job.aspect = Format("%.0f:%.0f", out.width, out.height);
        p.boxWidth = longSide;
        p.boxHeight = shortSide;
    } else if (!sized && known) {
        // "Original": the picture as shown, in sizes the encoders take.
        out = Size{EvenNearest(shownWidth), EvenNearest(shownHeight)};
        job.aspect = Format("%.0f:%.0f", out.width, out.height);
        p.width = out.width;
        p.height = out.height;
    } else if (sized) {
        p.width = s.width;
        p.height = s.height;
    }
    job.frameWidth = out.width > 0 ? out.width : -1;
    job.frameHeight = out.height > 0 ? out.height : -1;
    if (source.rotation)
        plan.notes.push_back(Format("the picture is turned upright (%.0f degrees) as the file asks", source.rotation));

    // Every device output has a constant rate it accepts: the profile's, or
    // the source's own held to the profile's maximum by whole halvings, so
    // pictures keep an even cadence.
    const double cap = s.max_frame_rate > 0 ? s.max_frame_rate : kDefaultMaxRate;
    if (s.frame_rate > 0) {
        job.frameRate = s.frame_rate;
        p.frameRate = s.frame_rate;
    } else {
        double rate = source.frameRate > 0 ? source.frameRate : kFallbackRate;
        const double own = rate;
        while (rate > cap * 1.001) rate /= 2;
        if (rate != own)
            plan.notes.push_back(Format("the source's %.3g frames per second become %.3g for the device", own, rate));
        job.frameRate = rate;
    }
    p.maxFrameRate = cap;

    job.pixelFormat = "yuv420p";
    p.videoCodec = VideoCodecOf(s.video_codec);
    p.videoKbps = std::max(0, s.video_bitrate);
    const int kbps = std::max(1, s.video_bitrate);
    // Levels count the whole encoded picture, bands included.
    const int codedWidth = out.width + std::max(0, job.padLeft) + std::max(0, job.padRight);
    const int codedHeight = out.height + std::max(0, job.padTop) + std::max(0, job.padBottom);
    if (p.videoCodec == "h264") {
        const int profile = H264ProfileIdc(s);
        if (!s.video_profile.empty()) job.videoProfile = s.video_profile;
        p.h264Profile = profile;
        int level = s.level > 0
                        ? s.level
                        : SmallestH264Level(codedWidth, codedHeight, job.frameRate, kbps, profile ? profile : 100);
        if (level <= 0) level = 52;
        job.level = level;
        p.maxLevel = level;
        // The level's own limits keep the stream within what the level
        // promises where the profile sets none.
        if (s.max_rate <= 0 || s.buffer_size <= 0) {
            const double factor = H264RateFactor(profile ? profile : 100);
            for (const H264Level& l : kH264Levels) {
                if (l.levelIdc != level) continue;
                job.maxRateKbps = static_cast<int>(l.maxBrKbps * factor);
                job.bufferSizeKbps = static_cast<int>(l.maxCpbKbit * factor);
            }
        }
    } else if (p.videoCodec == "mpeg4") {
        int level = s.level > 0 ? s.level : SmallestMpeg4SimpleLevel(codedWidth, codedHeight, job.frameRate, kbps);
        if (level <= 0) level = 6;
        job.level = level;
        p.maxLevel = level;
        if (s.max_rate <= 0 || s.buffer_size <= 0) {
            for (const Mpeg4SimpleLevel& l : kMpeg4SimpleLevels) {
                if (l.indication != level) continue;
                job.maxRateKbps = l.maxBrKbps;
                job.bufferSizeKbps = l.vbvUnits * 16384 / 1000;
            }
        }
    } else if (p.videoCodec == "wmv2" && s.bitrate_tolerance <= 0) {
        // This encoder's rate control strays by a third above the rate
        // unless held to a tolerance: a twelfth keeps it within a few percent.
        job.bitrateToleranceKbps = std::max(1, s.video_bitrate / 12);
    }
    p.maxRateKbps = job.maxRateKbps > 0 ? job.maxRateKbps : 0;
    p.bufferKbit = job.bufferSizeKbps > 0 ? job.bufferSizeKbps : 0;
}

}  // namespace

int DeviceSampleRate(int sourceRate) {
    if (sourceRate <= 0) return 44100;
    // Beyond 48 kHz: the rate of the same family a device takes.
    if (sourceRate > 48000) return sourceRate % 11025 == 0 ? 44100 : 48000;
    int best = kDeviceSampleRates[0];
    for (int r : kDeviceSampleRates)
        if (std::abs(r - sourceRate) < std::abs(best - sourceRate)) best = r;
    return best;
}

OutputPlan PlanOutput(const OutputSettings& s, const MediaInfo& source, ConversionJob& job) {
    ApplyOutputSettings(s, job);
    OutputPlan plan;
    DevicePromise& p = plan.promise;
    p.container = ContainerOf(s);
    const bool video = source.hasVideo && s.no_video <= 0 && !s.video_codec.empty();
    if (video) PlanPicture(s, source, job, plan);
    if (source.hasCoverArt && !source.hasVideo)
        plan.notes.push_back("the cover picture stays out: the output holds the sound alone, as a music file does");
    if (source.damaged) {
        const bool promisedMore = source.durationSeconds > source.lengthSeconds + 0.05;
        plan.notes.push_back(promisedMore ? Format("the source is damaged (cut off): it holds %.2f s of the %.2f s its "
                                                   "container promises; the output holds what could be read",
                                                   source.lengthSeconds, source.durationSeconds)
                                          : Format("the source is damaged (cut off inside its last part): the output "
                                                   "holds the %.2f s that could be read",
                                                   source.lengthSeconds));
    }

    if (source.hasAudio) {
        p.audioCodec = AudioCodecOf(s.audio_codec, p.container);
        if (s.sample_rate <= 0) job.audioSampleRate = DeviceSampleRate(source.audioSampleRate);
        if (s.audio_channels <= 0) job.audioChannels = std::clamp(source.audioChannels, 1, 2);
        p.sampleRate = job.audioSampleRate;
        p.channels = job.audioChannels;
    }
    return plan;
}

DevicePromise PromiseOf(const OutputSettings& s) {
    MediaInfo unknown;
    unknown.hasVideo = 1;
    unknown.hasAudio = 1;
    ConversionJob job;
    DevicePromise p = PlanOutput(s, unknown, job).promise;
    // Without a source only what the settings fix is promised; the level
    // then need only fit the stream, which is checked anyway.
    if (s.level <= 0) p.maxLevel = 0;
    if (s.max_rate <= 0 || s.buffer_size <= 0) p.maxRateKbps = p.bufferKbit = 0;
    p.sampleRate = std::max(0, s.sample_rate);
    p.channels = std::max(0, s.audio_channels);
    return p;
}
