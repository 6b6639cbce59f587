#include "output_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "job_settings.h"
#include "profile_catalogue.h"
#include "settings_table.h"

namespace {

constexpr double kDefaultMaxRate = 60.0;  // what phones and tablets play
constexpr double kFallbackRate = 25.0;    // a source that states no rate at all
constexpr int kDeviceSampleRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr const char* kScaler = "lanczos";
constexpr double kFewPicturesSeconds = 2.0;
// The H.264 encoder's settings that give the most SSIM for the bits at its
// own speed (bench/README.md): quantisers adapted to each block's variance,
// and no trade of fidelity for apparent detail. Neither touches what a level
// limits.
constexpr const char* kX264Params = "aq-mode=2:psy=0";
// The MPEG-4 encoders' settings likewise, all within the Simple profile: modes
// chosen by rate and distortion, trellis quantisation, four motion vectors a
// macroblock and predicted AC coefficients.
constexpr int kMpeg4ModeDecision = 2, kMpeg4Trellis = 1;
constexpr const char* kMpeg4Flags = "+mv4+aic";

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

// The largest even size of the picture's shape inside the box, enlarged at most by maxScale.
Size FitInside(double pictureWidth, double pictureHeight, int boxWidth, int boxHeight, double maxScale = 1e9) {
    const double scale = std::min({boxWidth / pictureWidth, boxHeight / pictureHeight, maxScale});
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

// Halves a rate the source set until the level takes that many pictures a second.
double HeldToLevel(double rate, double levelRate, bool fixed) {
    if (fixed || levelRate <= 0) return rate;
    while (rate > levelRate * 1.001 && rate / 2 >= 1) rate /= 2;
    return rate;
}

// The smallest HEVC level (Main tier) whose picture size, sample rate and bit rate take the stream; 0
// when none does.
int SmallestHevcLevel(int width, int height, double fps, int kbps) {
    const int64_t samples = int64_t{width} * height;
    for (const HevcLevel& l : kHevcLevels) {
        const int side = static_cast<int>(std::sqrt(l.maxLumaPs * 8.0));
        if (samples <= l.maxLumaPs && width <= side && height <= side && samples * fps <= l.maxLumaSr * 1.001 &&
            kbps <= l.maxBrMainKbps)
            return l.levelIdc;
    }
    return 0;
}

void PlanPicture(const OutputSettings& s, const MediaInfo& source, ConversionJob& job, OutputPlan& plan) {
    DevicePromise& p = plan.promise;
    double shownWidth = 0, shownHeight = 0;
    ShownShape(s, source, &shownWidth, &shownHeight);
    const bool sized = s.width > 0 && s.height > 0;
    const bool known = shownWidth > 0 && shownHeight > 0;
    Size out{job.frameWidth, job.frameHeight};
    // The share of the screen's pixels a picture kept at its own size fills.
    double filled = 1;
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
        if (known) {
            // A picture smaller than the screen keeps its own size: the device enlarges it as it
            // shows it, and the bits go to what the source holds.
            out = FitInside(shownWidth, shownHeight, box.width, box.height, 1.0);
            const Size full = FitInside(shownWidth, shownHeight, box.width, box.height);
            filled = static_cast<double>(out.width) * out.height / (static_cast<double>(full.width) * full.height);
            if (filled < 0.99)
                plan.notes.push_back(Format("the picture keeps its own size, %.0fx%.0f: it is smaller than the screen",
                                            out.width, out.height));
        } else {
            out = Size{EvenDown(box.width), EvenDown(box.height)};
        }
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
    // The sharpest of the scaler's filters: downscaling is where a small screen's picture is made.
    job.scaler = kScaler;

    // Every device output has a constant rate it accepts: the profile's, or
    // the source's own held to the profile's maximum by whole halvings, so
    // pictures keep an even cadence.
    const double cap = s.max_frame_rate > 0 ? s.max_frame_rate : kDefaultMaxRate;
    const bool fixedRate = s.frame_rate > 0;
    const double sourceRate = source.frameRate > 0 ? source.frameRate : kFallbackRate;
    if (fixedRate) {
        job.frameRate = s.frame_rate;
        p.frameRate = s.frame_rate;
    } else {
        double rate = sourceRate;
        while (rate > cap * 1.001) rate /= 2;
        job.frameRate = rate;
    }
    p.maxFrameRate = cap;

    job.pixelFormat = "yuv420p";
    p.videoCodec = VideoCodecOf(s.video_codec);
    // Fewer pixels than the screen's need fewer bits for the same look; the rate follows the
    // pixels' share to the power 3/4, as encoders spend bits.
    int kbps = s.video_bitrate;
    if (filled < 0.99 && kbps > 0) {
        kbps = std::max(1, static_cast<int>(std::lround(kbps * std::pow(filled, 0.75))));
        job.videoBitrateKbps = kbps;
        plan.notes.push_back(Format("the video rate is %.0f kbit/s, for the smaller picture", kbps));
    }
    p.videoKbps = std::max(0, kbps);
    kbps = std::max(1, kbps);
    // Levels count the whole encoded picture, bands included.
    const int codedWidth = out.width + std::max(0, job.padLeft) + std::max(0, job.padRight);
    const int codedHeight = out.height + std::max(0, job.padTop) + std::max(0, job.padBottom);
    const int64_t mbs = int64_t{(codedWidth + 15) / 16} * ((codedHeight + 15) / 16);
    const int64_t samples = int64_t{codedWidth} * codedHeight;
    const bool levelLimits = s.max_rate <= 0 || s.buffer_size <= 0;
    if (p.videoCodec == "h264") {
        const int profile = H264ProfileIdc(s);
        if (!s.video_profile.empty()) job.videoProfile = s.video_profile;
        p.h264Profile = profile;
        const double factor = H264RateFactor(profile ? profile : 100);
        if (s.level > 0)
            for (const H264Level& l : kH264Levels)
                if (l.levelIdc == s.level && mbs > 0)
                    job.frameRate = HeldToLevel(job.frameRate, static_cast<double>(l.maxMbps) / mbs, fixedRate);
        int level = s.level > 0
                        ? s.level
                        : SmallestH264Level(codedWidth, codedHeight, job.frameRate, kbps, profile ? profile : 100);
        if (level <= 0) level = 52;
        job.level = level;
        p.maxLevel = level;
        if (s.video_codec == "libx264") job.x264Params = kX264Params;
        // The level's own limits keep the stream within what the level
        // promises where the profile sets none.
        for (const H264Level& l : kH264Levels) {
            if (l.levelIdc != level || !levelLimits) continue;
            job.maxRateKbps = static_cast<int>(l.maxBrKbps * factor);
            job.bufferSizeKbps = static_cast<int>(l.maxCpbKbit * factor);
        }
    } else if (p.videoCodec == "hevc") {
        if (!s.video_profile.empty()) job.videoProfile = s.video_profile;
        p.hevcProfile = 1;
        if (const HevcLevel* l = FindHevcLevel(s.level); l && samples > 0)
            job.frameRate = HeldToLevel(job.frameRate, static_cast<double>(l->maxLumaSr) / samples, fixedRate);
        int level = s.level > 0 ? s.level : SmallestHevcLevel(codedWidth, codedHeight, job.frameRate, kbps);
        if (level <= 0) level = 186;
        job.level = level;
        p.maxLevel = level;
        if (const HevcLevel* l = FindHevcLevel(level); l && levelLimits) {
            job.maxRateKbps = l->maxBrMainKbps;
            job.bufferSizeKbps = l->maxCpbMainKbit;
        }
        // The encoder names its level from what it is told; the Main tier is what phones play.
        char params[96];
        snprintf(params, sizeof params, "log-level=error:level-idc=%d.%d:high-tier=0", level / 30, level % 30 / 3);
        job.x265Params = params;
        // Asked for its end while still holding pictures back for B-frames, this
        // encoder now and then hands back none of a source of a few pictures;
        // without B-frames it holds none. A longer source keeps them.
        if (source.lengthSeconds < kFewPicturesSeconds) job.x265Params += ":bframes=0";
    } else if (p.videoCodec == "mpeg4") {
        if (s.level > 0)
            for (const Mpeg4SimpleLevel& l : kMpeg4SimpleLevels)
                if (l.indication == s.level && mbs > 0)
                    job.frameRate = HeldToLevel(job.frameRate, static_cast<double>(l.maxMbps) / mbs, fixedRate);
        int level = s.level > 0 ? s.level : SmallestMpeg4SimpleLevel(codedWidth, codedHeight, job.frameRate, kbps);
        if (level <= 0) level = 6;
        job.level = level;
        p.maxLevel = level;
        job.macroblockDecision = kMpeg4ModeDecision;
        job.trellis = kMpeg4Trellis;
        job.codecFlags = kMpeg4Flags;
        for (const Mpeg4SimpleLevel& l : kMpeg4SimpleLevels) {
            if (l.indication != level || !levelLimits) continue;
            job.maxRateKbps = l.maxBrKbps;
            job.bufferSizeKbps = l.vbvUnits * 16384 / 1000;
        }
    } else if (p.videoCodec == "wmv2" && s.bitrate_tolerance <= 0) {
        // This encoder's rate control strays by a third above the rate
        // unless held to a tolerance: a twelfth keeps it within a few percent.
        job.bitrateToleranceKbps = std::max(1, kbps / 12);
    }
    if (const CodecRow* codec = CodecForEncoder(CodecMedia::Video, s.video_codec); codec && codec->tag) {
        job.videoTag = codec->tag;
        p.videoTag = codec->tag;
    }
    if (!fixedRate && job.frameRate != sourceRate)
        plan.notes.push_back(
            Format("the source's %.3g frames per second become %.3g for the device", sourceRate, job.frameRate));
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

DevicePromise DeviceOf(const OutputSettings& s) {
    DevicePromise p;
    p.container = ContainerOf(s);
    p.videoCodec = VideoCodecOf(s.video_codec);
    if (const CodecRow* codec = CodecForEncoder(CodecMedia::Video, s.video_codec); codec && codec->tag)
        p.videoTag = codec->tag;
    if (p.videoCodec == "h264") p.h264Profile = H264ProfileIdc(s);
    if (p.videoCodec == "hevc") p.hevcProfile = 1;
    p.maxLevel = std::max(0, s.level);
    if (s.width > 0 && s.height > 0) {
        p.boxWidth = std::max(s.width, s.height);
        p.boxHeight = std::min(s.width, s.height);
    }
    p.maxFrameRate = s.max_frame_rate > 0 ? s.max_frame_rate : kDefaultMaxRate;
    p.audioCodec = AudioCodecOf(s.audio_codec, p.container);
    return p;
}

ShippedDevices CheckShippedDevices(const std::string& path, ProfileCatalogue& catalogue) {
    ShippedDevices result;
    MediaInfo info;
    const bool probed = ProbeMedia(path, &info);
    const std::vector<std::string> names = catalogue.profile_names();
    std::vector<DevicePromise> devices;
    for (size_t k = 0; k < names.size(); ++k) {
        OutputSettings s;
        s.reset();
        catalogue.apply_profile(static_cast<int>(k + 1), s);
        DevicePromise p = DeviceOf(s);
        // A sound file plays on a video player as sound; a silent video as picture.
        if (probed && !info.hasVideo) p.videoCodec.clear();
        if (probed && !info.hasAudio) p.audioCodec.clear();
        devices.push_back(p);
    }
    if (devices.empty()) {
        result.readable = probed;
        result.problems.push_back("no profile is offered here");
        return result;
    }
    const std::vector<DeviceCheck> checks = CheckDevices(path, devices);
    size_t nearest = 0;
    for (size_t k = 0; k < checks.size(); ++k) {
        result.readable |= checks[k].readable;
        if (checks[k].fits) result.takenBy.push_back(names[k]);
        if (checks[k].problems.size() < checks[nearest].problems.size()) nearest = k;
    }
    if (result.takenBy.empty()) {
        result.nearest = names[nearest];
        result.problems = checks[nearest].problems;
    }
    return result;
}
