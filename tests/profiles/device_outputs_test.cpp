// The videos people have, through every shipped profile: sources that start
// late, run at variable rates, carry cover art, are 10-bit or 4:2:2, stand
// on their side, have odd sizes or non-square pixels, or guess their own
// length wrong. Each converts through the run controller into a file the
// device check passes; marked pictures are read back to see that the picture
// stands as it was shown, keeps its shape and is padded with black.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixturegen.h"
#include "media_probe.h"
#include "output_plan.h"
#include "profile_catalogue.h"
#include "profiles_test_util.h"
#include "run_controller.h"
#include "size_plan.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

struct Source {
    const char* clip;
    bool video;  // the output must hold a picture (cover art never counts)
};

// One clip of each kind the generator makes for this.
constexpr Source kSources[] = {
    {"ts_start_10s", true},    {"ts_start_10h", true},          {"ps_start_10s", true},
    {"ps_start_10h", true},    {"vob_start_10s", true},         {"vob_start_10h", true},
    {"mov_vfr_600", true},     {"mp4_vfr_90k", true},           {"mp4_cover_art", false},
    {"mkv_cover_art", false},  {"mp3_cover_art", false},        {"mp4_video_cover_art", true},
    {"mp4_h264_10bit", true},  {"mkv_h264_422_10bit", true},    {"mp4_hevc_main10", true},
    {"webm_vp9_10bit", true},  {"mp4_rotate90", true},          {"mp4_rotate180", true},
    {"mp4_rotate270", true},   {"mp4_phone_portrait", true},    {"avi_4x3_marker", true},
    {"mp4_16x9_marker", true}, {"mkv_anamorphic_marker", true}, {"mp3_vbr_noheader", false},
    {"avi_odd_size", true},
};

std::string ClipPath(const std::string& name) {
    std::string error;
    const std::string path = fixturegen::EnsureClip(name, profilestest::ScratchRoot() + "/sources", &error);
    EXPECT_FALSE(path.empty()) << error;
    return path;
}

OutputSettings ProfileSettings(int number) {
    ProfileCatalogue catalogue;
    catalogue.load_profiles();
    OutputSettings s;
    s.reset();
    catalogue.apply_profile(number, s);
    return s;
}

int ProfileCount() {
    ProfileCatalogue catalogue;
    catalogue.load_profiles();
    return static_cast<int>(catalogue.profile_names().size());
}

RunOutcome Convert(const std::string& source, const OutputSettings& settings, double start = -1, double end = -1) {
    RunRequest request;
    request.source = source;
    request.settings = settings;
    request.outputFolder = profilestest::NewFolder("device");
    request.startSeconds = start;
    request.endSeconds = end;
    request.threads = 1;
    RunController controller;
    return controller.Run(request);
}

std::string Describe(const RunOutcome& o) {
    std::string text = std::string(RunController::StatusName(o.status)) + ": " + o.cause;
    for (const std::string& p : o.device.problems) text += "\n  " + p;
    return text;
}

struct DeviceCase {
    std::string name;
    Source source;
    int profile;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

std::vector<DeviceCase> DeviceCases() {
    std::vector<DeviceCase> cases;
    const int profiles = ProfileCount();
    for (const Source& s : kSources)
        for (int p = 1; p <= profiles; ++p)
            cases.push_back({std::string(s.clip) + "_profile" + std::to_string(p), s, p});
    return cases;
}

class DeviceOutputTest : public testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceOutputTest, ConvertsWholeIntoAFileTheDevicePlays) {
    const DeviceCase& c = GetParam();
    const std::string source = ClipPath(c.source.clip);
    ASSERT_FALSE(source.empty());
    MediaInfo info;
    ASSERT_TRUE(ProbeMedia(source, &info));
    const RunOutcome o = Convert(source, ProfileSettings(c.profile));
    ASSERT_EQ(o.status, RunStatus::Finished) << Describe(o);
    // From the first frame to the real end, whatever the file's clock says.
    EXPECT_NEAR(o.seconds, info.lengthSeconds, 0.5);
    EXPECT_GT(o.seconds, 1.0);
    EXPECT_EQ(o.check.hasVideo, c.source.video);
    EXPECT_TRUE(o.check.hasAudio);
}

INSTANTIATE_TEST_SUITE_P(Sources, DeviceOutputTest, testing::ValuesIn(DeviceCases()),
                         [](const testing::TestParamInfo<DeviceCase>& info) { return info.param.name; });

// ---- the picture read back ----

struct Rgb {
    int r = 0, g = 0, b = 0;
};

struct Picture {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> rgb;
    Rgb At(int x, int y) const {
        const uint8_t* p = &rgb[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// The picture shown at about `seconds` into the file, as RGB.
Picture DecodeAt(const std::string& path, double seconds) {
    Picture pic;
    AVFormatContext* fc = nullptr;
    if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return pic;
    avformat_find_stream_info(fc, nullptr);
    const int vi = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vi < 0) {
        avformat_close_input(&fc);
        return pic;
    }
    AVStream* st = fc->streams[vi];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    avcodec_open2(dec, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* kept = av_frame_alloc();
    auto take = [&] {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            const bool early = frame->best_effort_timestamp == AV_NOPTS_VALUE ||
                               frame->best_effort_timestamp * av_q2d(st->time_base) <= seconds;
            if (early || !kept->data[0]) {
                av_frame_unref(kept);
                av_frame_move_ref(kept, frame);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fc, pkt) >= 0) {
        if (pkt->stream_index == vi) {
            avcodec_send_packet(dec, pkt);
            take();
        }
        av_packet_unref(pkt);
    }
    avcodec_send_packet(dec, nullptr);
    take();
    if (kept->data[0]) {
        pic.width = kept->width;
        pic.height = kept->height;
        // The scaler writes whole vector words: aligned rows and a margin.
        pic.stride = (pic.width * 3 + 63) / 64 * 64;
        pic.rgb.assign(static_cast<size_t>(pic.stride) * (pic.height + 1), 0);
        SwsContext* sws =
            sws_getContext(kept->width, kept->height, static_cast<AVPixelFormat>(kept->format), kept->width,
                           kept->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* dst[4] = {pic.rgb.data(), nullptr, nullptr, nullptr};
        int stride[4] = {pic.stride, 0, 0, 0};
        sws_scale(sws, kept->data, kept->linesize, 0, kept->height, dst, stride);
        sws_freeContext(sws);
    }
    av_frame_free(&kept);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fc);
    return pic;
}

bool Dark(Rgb c) { return c.r < 40 && c.g < 40 && c.b < 40; }
bool Red(Rgb c) { return c.r > 150 && c.g < 100 && c.b < 100; }
bool Green(Rgb c) { return c.g > 150 && c.r < 100 && c.b < 100; }
bool Blue(Rgb c) { return c.b > 150 && c.r < 100 && c.g < 100; }

// The picture inside the black bands: the first and last rows and columns
// that are not black along the middle lines.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

Box PictureBox(const Picture& p) {
    Box b{0, 0, p.width, p.height};
    // Scan along rows and columns a third of the way in: the corner squares
    // are coloured, the grey between them is not dark either.
    const int y = p.height / 3, x = p.width / 3;
    while (b.left < p.width && Dark(p.At(b.left, y))) ++b.left;
    while (b.right > b.left && Dark(p.At(b.right - 1, y))) --b.right;
    while (b.top < p.height && Dark(p.At(x, b.top))) ++b.top;
    while (b.bottom > b.top && Dark(p.At(x, b.bottom - 1))) --b.bottom;
    return b;
}

struct GeometryCase {
    std::string name;
    const char* clip;
    double shownAspect;  // width / height as a player shows the source
    int profile;
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

std::vector<GeometryCase> GeometryCases() {
    struct Marked {
        const char* clip;
        double aspect;
    };
    // Stored 320x240 turned a quarter stands 3:4; 640x360 on its side 9:16;
    // 720x576 with 64:45 pixels is 16:9; 321x241 square pixels.
    const Marked marked[] = {{"mp4_rotate90", 3.0 / 4},           {"mp4_rotate180", 4.0 / 3},
                             {"mp4_rotate270", 3.0 / 4},          {"mp4_phone_portrait", 9.0 / 16},
                             {"avi_4x3_marker", 4.0 / 3},         {"mp4_16x9_marker", 16.0 / 9},
                             {"mkv_anamorphic_marker", 16.0 / 9}, {"avi_odd_size", 321.0 / 241}};
    std::vector<GeometryCase> cases;
    const int profiles = ProfileCount();
    for (const Marked& m : marked)
        for (int p = 1; p <= profiles; ++p)
            cases.push_back({std::string(m.clip) + "_profile" + std::to_string(p), m.clip, m.aspect, p});
    return cases;
}

class GeometryTest : public testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryTest, PictureStandsAsShownKeepsItsShapeAndIsPaddedBlack) {
    const GeometryCase& c = GetParam();
    const OutputSettings settings = ProfileSettings(c.profile);
    const RunOutcome o = Convert(ClipPath(c.clip), settings);
    ASSERT_EQ(o.status, RunStatus::Finished) << Describe(o);
    const Picture p = DecodeAt(o.outputPath, 1.0);
    ASSERT_GT(p.width, 0);
    if (settings.fit == "pad") {
        EXPECT_EQ(p.width, settings.width);
        EXPECT_EQ(p.height, settings.height);
    } else {
        EXPECT_LE(std::max(p.width, p.height), std::max(settings.width, settings.height));
        EXPECT_LE(std::min(p.width, p.height), std::min(settings.width, settings.height));
    }
    const Box b = PictureBox(p);
    ASSERT_GT(b.Width(), 8);
    ASSERT_GT(b.Height(), 8);
    // Square pixels out: the shape on screen is the stored shape.
    const double aspect = static_cast<double>(b.Width()) / b.Height();
    EXPECT_NEAR(aspect / c.shownAspect, 1.0, 0.02)
        << b.Width() << "x" << b.Height() << " in " << p.width << "x" << p.height;
    // Corners of the picture as shown: red top-left, green top-right, blue
    // bottom-right, sampled an eighth of the way in.
    const int dx = std::max(1, b.Width() / 8), dy = std::max(1, b.Height() / 8);
    EXPECT_TRUE(Red(p.At(b.left + dx, b.top + dy)));
    EXPECT_TRUE(Green(p.At(b.right - 1 - dx, b.top + dy)));
    EXPECT_TRUE(Blue(p.At(b.right - 1 - dx, b.bottom - 1 - dy)));
    // The bands are black all along.
    for (int y = 0; y < p.height; y += 4)
        for (int x = 0; x < p.width; x += 4) {
            const bool inside = x >= b.left && x < b.right && y >= b.top && y < b.bottom;
            if (!inside) {
                ASSERT_TRUE(Dark(p.At(x, y))) << x << "," << y;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Marked, GeometryTest, testing::ValuesIn(GeometryCases()),
                         [](const testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

// ---- the segment is counted from the first frame ----

TEST(DeviceSegmentTest, LateStartingSourcesCountTheirPartFromTheFirstFrame) {
    for (const char* clip : {"ts_start_10h", "vob_start_10s", "ps_start_10h"}) {
        SCOPED_TRACE(clip);
        const RunOutcome o = Convert(ClipPath(clip), ProfileSettings(1), 0.5, 1.5);
        ASSERT_EQ(o.status, RunStatus::Finished) << Describe(o);
        EXPECT_NEAR(o.seconds, 1.0, 0.3);
    }
}

// ---- the length a source really has ----

TEST(DeviceLengthTest, AHeaderlessVariableRateMp3IsMeasuredNotGuessed) {
    const std::string path = ClipPath("mp3_vbr_noheader");
    MediaInfo info;
    ASSERT_TRUE(ProbeMedia(path, &info));
    EXPECT_LT(info.durationSeconds, 15.0) << "the container's guess";
    EXPECT_NEAR(info.lengthSeconds, 20.0, 0.2);
    const RunOutcome o = Convert(path, ProfileSettings(2));
    ASSERT_EQ(o.status, RunStatus::Finished) << Describe(o);
    EXPECT_NEAR(o.seconds, 20.0, 0.3);
}

}  // namespace

// ---- the plan: what the job asks for, from the settings and the source ----

namespace {

struct PlanCase {
    const char* name;
    double shownWidth, shownHeight;  // the source as a player shows it
    double sourceRate;
    int sourceSampleRate;
    std::function<void(OutputSettings&)> settings;
    int width, height;                         // the scaled picture the job asks for
    int padTop, padBottom, padLeft, padRight;  // 0: none
    double rate;
    int sampleRate;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

OutputSettings Sized(const char* fit, int width, int height) {
    OutputSettings s;
    s.fit = fit;
    s.width = width;
    s.height = height;
    s.frame_rate = 0;
    s.max_frame_rate = 60;
    s.sample_rate = 0;
    return s;
}

const PlanCase kPlanCases[] = {
    {"WideIntoAFourThreeScreen", 640, 360, 25, 48000, [](OutputSettings& s) { s = Sized("pad", 320, 240); }, 320, 180,
     30, 30, 0, 0, 25, 48000},
    {"NarrowIntoAWideScreen", 640, 480, 25, 48000, [](OutputSettings& s) { s = Sized("pad", 640, 360); }, 480, 360, 0,
     0, 80, 80, 25, 48000},
    {"FourThreeFittedInAPhoneBox", 640, 480, 25, 48000, [](OutputSettings& s) { s = Sized("fit", 640, 360); }, 480, 360,
     0, 0, 0, 0, 25, 48000},
    {"PortraitFittedStandingUp", 1080, 1920, 30, 48000, [](OutputSettings& s) { s = Sized("fit", 640, 360); }, 360, 640,
     0, 0, 0, 0, 30, 48000},
    {"AnamorphicKeepsItsShownShape", 1024, 576, 25, 48000, [](OutputSettings& s) { s = Sized("pad", 320, 240); }, 320,
     180, 30, 30, 0, 0, 25, 48000},
    {"OriginalOddSizeIsMadeEven", 321, 241, 25, 48000, [](OutputSettings& s) { s = Sized("", 0, 0); }, 322, 242, 0, 0,
     0, 0, 25, 48000},
    {"StoredProfilesStillStretch", 640, 360, 25, 48000, [](OutputSettings& s) { s = Sized("", 320, 240); }, 320, 240, 0,
     0, 0, 0, 25, 48000},
    {"SixtyHalvedUnderAThirtyCap", 640, 360, 59.94, 48000,
     [](OutputSettings& s) {
         s = Sized("pad", 320, 240);
         s.max_frame_rate = 30;
     },
     320, 180, 30, 30, 0, 0, 29.97, 48000},
    {"HundredTwentyHalvedToSixty", 640, 360, 120, 48000, [](OutputSettings& s) { s = Sized("fit", 640, 360); }, 640,
     360, 0, 0, 0, 0, 60, 48000},
    {"TheProfilesRateWins", 640, 360, 59.94, 48000,
     [](OutputSettings& s) {
         s = Sized("fit", 640, 360);
         s.frame_rate = 29.97;
     },
     640, 360, 0, 0, 0, 0, 29.97, 48000},
    {"StudioSoundComesDownToFortyEight", 640, 360, 25, 96000, [](OutputSettings& s) { s = Sized("fit", 640, 360); },
     640, 360, 0, 0, 0, 0, 25, 48000},
    {"CdFamilySoundStaysInItsFamily", 640, 360, 25, 88200, [](OutputSettings& s) { s = Sized("fit", 640, 360); }, 640,
     360, 0, 0, 0, 0, 25, 44100},
    {"OddTelephoneRateTakesTheNearest", 640, 360, 25, 8012, [](OutputSettings& s) { s = Sized("fit", 640, 360); }, 640,
     360, 0, 0, 0, 0, 25, 8000},
    // A phone scales a small picture on its screen: no pixels are made up here.
    {"SmallerThanTheBoxKeepsItsSize", 384, 288, 25, 48000, [](OutputSettings& s) { s = Sized("fit", 640, 360); }, 384,
     288, 0, 0, 0, 0, 25, 48000},
    {"SmallPortraitKeepsItsSize", 360, 640, 30, 48000, [](OutputSettings& s) { s = Sized("fit", 1920, 1080); }, 360,
     640, 0, 0, 0, 0, 30, 48000},
    {"OddSmallSizeIsMadeEvenNotEnlarged", 321, 241, 25, 48000, [](OutputSettings& s) { s = Sized("fit", 640, 360); },
     322, 242, 0, 0, 0, 0, 25, 48000},
    {"LargerOnOneSideIsStillFitted", 800, 300, 25, 48000, [](OutputSettings& s) { s = Sized("fit", 640, 360); }, 640,
     240, 0, 0, 0, 0, 25, 48000},
    // A screen of a fixed size is filled whatever the source.
    {"PaddedScreenStillEnlarges", 176, 144, 25, 48000, [](OutputSettings& s) { s = Sized("pad", 320, 240); }, 294, 240,
     0, 0, 12, 14, 25, 48000},
    // Level 4 takes 1080p at 30 and 720p at 60 pictures a second.
    {"FullHdSixtyHalvedForLevel4", 1920, 1080, 60, 48000,
     [](OutputSettings& s) {
         s = Sized("fit", 1920, 1080);
         s.video_codec = "libx264";
         s.video_profile = "high";
         s.level = 40;
     },
     1920, 1080, 0, 0, 0, 0, 30, 48000},
    {"HdSixtyKeptAtLevel4", 1280, 720, 59.94, 48000,
     [](OutputSettings& s) {
         s = Sized("fit", 1920, 1080);
         s.video_codec = "libx264";
         s.video_profile = "high";
         s.level = 40;
     },
     1280, 720, 0, 0, 0, 0, 59.94, 48000},
    {"FullHdSixtyKeptAtHevcLevel41", 1920, 1080, 60, 48000,
     [](OutputSettings& s) {
         s = Sized("fit", 1920, 1080);
         s.video_codec = "libx265";
         s.video_profile = "main";
         s.level = 123;
     },
     1920, 1080, 0, 0, 0, 0, 60, 48000},
    {"Mpeg4LevelHalvesTheRate", 320, 240, 60, 48000,
     [](OutputSettings& s) {
         s = Sized("pad", 320, 240);
         s.video_codec = "libxvid";
         s.level = 3;
     },
     320, 240, 0, 0, 0, 0, 30, 48000},
};

class PlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, AsksForTheShownPictureFittedNeverStretched) {
    const PlanCase& c = GetParam();
    MediaInfo source;
    source.hasVideo = source.hasAudio = 1;
    source.displayWidth = c.shownWidth;
    source.displayHeight = c.shownHeight;
    source.width = static_cast<int>(c.shownWidth);
    source.height = static_cast<int>(c.shownHeight);
    source.frameRate = static_cast<float>(c.sourceRate);
    source.audioSampleRate = c.sourceSampleRate;
    source.audioChannels = 2;
    OutputSettings s;
    c.settings(s);
    ConversionJob job;
    const OutputPlan plan = PlanOutput(s, source, job);
    EXPECT_EQ(job.frameWidth, c.width);
    EXPECT_EQ(job.frameHeight, c.height);
    EXPECT_EQ(std::max(0, job.padTop), c.padTop);
    EXPECT_EQ(std::max(0, job.padBottom), c.padBottom);
    EXPECT_EQ(std::max(0, job.padLeft), c.padLeft);
    EXPECT_EQ(std::max(0, job.padRight), c.padRight);
    EXPECT_NEAR(job.frameRate, c.rate, 0.01);
    EXPECT_EQ(job.audioSampleRate, c.sampleRate);
    EXPECT_EQ(job.pixelFormat, "yuv420p");
    EXPECT_EQ(plan.promise.sampleRate, c.sampleRate);
}

INSTANTIATE_TEST_SUITE_P(Plans, PlanTest, testing::ValuesIn(kPlanCases),
                         [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(PlanLevelTest, H264AndMpeg4LevelsFitTheWholePictureAndTheirLimitsAreSet) {
    MediaInfo source;
    source.hasVideo = source.hasAudio = 1;
    source.displayWidth = 1920;
    source.displayHeight = 1080;
    source.frameRate = 30;
    source.audioSampleRate = 48000;
    source.audioChannels = 2;
    OutputSettings s = Sized("pad", 1280, 720);
    s.video_codec = "libx264";
    s.video_profile = "main";
    s.video_bitrate = 2500;
    ConversionJob job;
    DevicePromise p = PlanOutput(s, source, job).promise;
    EXPECT_EQ(job.level, 31);
    EXPECT_EQ(p.maxLevel, 31);
    EXPECT_EQ(job.maxRateKbps, 14000);
    EXPECT_EQ(job.bufferSizeKbps, 14000);
    EXPECT_EQ(job.videoProfile, "main");
    EXPECT_EQ(p.h264Profile, 77);

    // Bands count: a 16:9 picture padded into 320x240 is still 320x240 to
    // the level.
    s = Sized("pad", 320, 240);
    s.video_codec = "libxvid";
    s.video_bitrate = 768;
    source.displayWidth = 640;
    source.displayHeight = 360;
    ConversionJob xvid;
    p = PlanOutput(s, source, xvid).promise;
    EXPECT_EQ(xvid.level, 4) << "Simple 4a: 768 kbit/s is above level 3's 384";
    EXPECT_EQ(xvid.maxRateKbps, 4000);
}

MediaInfo ShownSource(double width, double height, double rate) {
    MediaInfo source;
    source.hasVideo = source.hasAudio = 1;
    source.displayWidth = width;
    source.displayHeight = height;
    source.width = static_cast<int>(width);
    source.height = static_cast<int>(height);
    source.frameRate = static_cast<float>(rate);
    source.audioSampleRate = 48000;
    source.audioChannels = 2;
    return source;
}

TEST(PlanEncoderTest, HevcIsTaggedForPhonesAndToldItsLevelAndTier) {
    OutputSettings s = Sized("fit", 1920, 1080);
    s.video_codec = "libx265";
    s.video_profile = "main";
    s.level = 123;
    s.video_bitrate = 5000;
    ConversionJob job;
    const DevicePromise p = PlanOutput(s, ShownSource(1920, 1080, 30), job).promise;
    EXPECT_EQ(job.videoTag, "hvc1");
    EXPECT_EQ(job.videoProfile, "main");
    EXPECT_EQ(job.level, 123);
    EXPECT_NE(job.x265Params.find("level-idc=4.1"), std::string::npos) << job.x265Params;
    EXPECT_NE(job.x265Params.find("high-tier=0"), std::string::npos) << job.x265Params;
    EXPECT_EQ(job.maxRateKbps, 20000);
    EXPECT_EQ(job.bufferSizeKbps, 20000);
    EXPECT_EQ(p.videoCodec, "hevc");
    EXPECT_EQ(p.videoTag, "hvc1");
    EXPECT_EQ(p.hevcProfile, 1);
    EXPECT_EQ(p.maxLevel, 123);
}

TEST(PlanEncoderTest, EveryScaledPictureUsesTheSharpScaler) {
    for (const char* fit : {"pad", "fit", ""}) {
        SCOPED_TRACE(fit);
        ConversionJob job;
        PlanOutput(Sized(fit, 320, 240), ShownSource(1280, 720, 25), job);
        EXPECT_EQ(job.scaler, "lanczos");
    }
}

// Each shipped profile's encoder gets the settings the quality benchmark chose,
// and they reach the engine's words; other encoders get none of them.
TEST(PlanEncoderTest, EveryShippedProfileGetsItsEncodersChosenSettings) {
    for (int p = 1; p <= ProfileCount(); ++p) {
        const OutputSettings s = ProfileSettings(p);
        SCOPED_TRACE("profile " + std::to_string(p) + " " + s.video_codec);
        ConversionJob job;
        PlanOutput(s, ShownSource(1280, 720, 25), job);
        job.inputPath = "in.avi";
        job.outputPath = "out.mp4";
        ASSERT_TRUE(job.BuildArguments());
        std::string words;
        for (int i = 0; i < job.Args().Count(); ++i) words += std::string(job.Args().Argv()[i]) + " ";
        const bool h264 = s.video_codec == "libx264", mpeg4 = s.video_codec == "libxvid";
        EXPECT_EQ(job.x264Params, h264 ? "aq-mode=2:psy=0" : "");
        EXPECT_EQ(words.find("-x264-params aq-mode=2:psy=0 ") != std::string::npos, h264) << words;
        EXPECT_EQ(job.macroblockDecision, mpeg4 ? 2 : -1);
        EXPECT_EQ(job.trellis, mpeg4 ? 1 : -1);
        EXPECT_EQ(job.codecFlags, mpeg4 ? "+mv4+aic" : "");
        EXPECT_EQ(words.find("-mbd 2 -trellis 1 ") != std::string::npos, mpeg4) << words;
        EXPECT_EQ(words.find("-flags +mv4+aic ") != std::string::npos, mpeg4) << words;
        EXPECT_TRUE(job.encoderPreset.empty()) << "the encoders keep their own speed";
    }
}

// The rate follows the pixels kept, not the screen's: a quarter of the pixels
// takes (1/4)^(3/4) of the rate.
TEST(PlanEncoderTest, APictureKeptSmallGetsTheRateOfItsPixels) {
    struct RateCase {
        const char* name;
        double width, height;
        int kbps;
    };
    const RateCase cases[] = {{"FillsTheScreen", 1280, 720, 800},
                              {"QuarterOfTheScreen", 320, 180, 283},
                              {"FourThreeInAWideScreen", 384, 288, 572}};
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSettings s = Sized("fit", 640, 360);
        s.video_codec = "libx264";
        s.video_bitrate = 800;
        ConversionJob job;
        const OutputPlan plan = PlanOutput(s, ShownSource(c.width, c.height, 25), job);
        EXPECT_EQ(job.videoBitrateKbps, c.kbps);
        EXPECT_EQ(plan.promise.videoKbps, c.kbps);
    }
}

TEST(PlanSoundTest, ASongsCoverArtStaysOut) {
    MediaInfo song;
    song.hasAudio = 1;
    song.hasCoverArt = 1;
    song.audioSampleRate = 44100;
    song.audioChannels = 2;
    ConversionJob job;
    const OutputPlan plan = PlanOutput(Sized("pad", 320, 240), song, job);
    EXPECT_TRUE(plan.promise.videoCodec.empty());
    EXPECT_EQ(plan.promise.audioCodec, "wmav2");
    ASSERT_FALSE(plan.notes.empty());
    EXPECT_NE(plan.notes.back().find("cover"), std::string::npos);
}

}  // namespace

// ---- which profiles' devices play a file ----

namespace {

struct ShippedCase {
    const char* name;
    std::string encoder;
    int width, height;
    std::vector<std::pair<std::string, std::string>> options;
    std::string tag;
    int kbps;  // 0: the generator's own
    double seconds;
    bool beforeFullHd;                 // judged against the profiles as they were before the Full HD ones
    std::vector<std::string> takenBy;  // exactly these; none: the nearest's problems include `words`
    std::vector<std::string> words;
};

void PrintTo(const ShippedCase& c, std::ostream* os) { *os << c.name; }

std::string MakeShippedCase(const ShippedCase& c) {
    fixturegen::ClipSpec spec;
    spec.format = "mp4";
    spec.video.codec = c.encoder;
    spec.video.width = c.width;
    spec.video.height = c.height;
    spec.video.codecTag = c.tag;
    spec.video.bitRate = c.kbps * 1000;
    for (const auto& [key, value] : c.options) spec.video.encoderOptions[key] = value;
    spec.audio.push_back({"aac", 48000, 2, 128000});
    spec.durationSeconds = c.seconds;
    const std::string path = profilestest::NewFolder("shipped") + "/" + c.name + ".mp4";
    std::string error;
    EXPECT_TRUE(fixturegen::MakeClip(spec, path, &error)) << error;
    return path;
}

// The shipped profiles up to the tablet's, as they were before the phones of
// today came.
std::string ProfilesBeforeFullHd() {
    const std::string folder = profilestest::NewFolder("before-full-hd");
    std::string text = profilestest::ReadFile(settings_folder() + "/Zune.xml");
    const size_t cut = text.find("<profile name=\"Phone - H.264 MP4 1920x1080\"");
    const size_t end = text.find("</profileList>");
    if (cut != std::string::npos && end != std::string::npos) text.erase(cut, end - cut);
    profilestest::WriteFile(folder + "/Zune.xml", text);
    return folder;
}

const std::string kFullHdPhone = "Phone - H.264 MP4 1920x1080";
const std::string kHevcPhone = "Phone - HEVC MP4 1920x1080 (smaller files)";

const ShippedCase kShippedCases[] = {
    {"FullHdLevel4PlaysOnTheFullHdPhone",
     "libx264",
     1920,
     1080,
     {{"profile", "high"}, {"level", "4.0"}, {"preset", "ultrafast"}},
     "",
     0,
     1.0,
     false,
     {kFullHdPhone},
     {}},
    {"FullHdPlaysNowhereWithoutAFullHdProfile",
     "libx264",
     1920,
     1080,
     {{"profile", "high"}, {"level", "4.0"}, {"preset", "ultrafast"}},
     "",
     0,
     1.0,
     true,
     {},
     {"pictures 1920x1080 do not fit the"}},
    {"FullHdLevel41IsBeyondTheFullHdPhone",
     "libx264",
     1920,
     1080,
     {{"profile", "high"}, {"level", "4.1"}, {"preset", "ultrafast"}},
     "",
     0,
     1.0,
     false,
     {},
     {"H.264 level 4.1, the profile allows 4"}},
    {"HevcPlaysOnTheHevcPhoneOnly",
     "libx265",
     1920,
     1080,
     {{"preset", "ultrafast"}, {"x265-params", "log-level=error:level-idc=4.1:high-tier=0"}},
     "hvc1",
     0,
     1.0,
     false,
     {kHevcPhone},
     {}},
    // Four seconds at two and a half times the level's rate: more than its
    // buffer holds. (One second would still fit.)
    {"AStreamBreakingItsLevelsBufferPlaysNowhere",
     "libx264",
     320,
     240,
     {{"profile", "baseline"}, {"level", "1.3"}, {"preset", "ultrafast"}, {"x264-params", "keyint=1"}},
     "",
     1935,
     4.0,
     false,
     {},
     {"kbit buffer at"}},
    {"SmallBaselinePlaysEverywhereH264Plays",
     "libx264",
     320,
     240,
     {{"profile", "baseline"},
      {"level", "1.3"},
      {"preset", "ultrafast"},
      {"x264-params", "vbv-maxrate=768:vbv-bufsize=2000"}},
     "",
     0,
     1.0,
     false,
     {"Zune - H.264 Baseline MP4 320x240", "Phone - H.264 MP4 480x272 (small screen)", "Phone - H.264 MP4 640x360",
      "Phone and tablet - H.264 MP4 854x480", "Tablet - H.264 MP4 1280x720 (HD)", kFullHdPhone,
      "Share - fits in 10 MB", "Share - fits in 25 MB"},
     {}},
};

class ShippedDevicesTest : public testing::TestWithParam<ShippedCase> {};

TEST_P(ShippedDevicesTest, AFileFitsOnlyWhereAShippedProfilesDevicePlaysIt) {
    const ShippedCase& c = GetParam();
    ProfileCatalogue catalogue(c.beforeFullHd ? ProfilesBeforeFullHd() : settings_folder());
    catalogue.load_profiles();
    const ShippedDevices d = CheckShippedDevices(MakeShippedCase(c), catalogue);
    ASSERT_TRUE(d.readable);
    EXPECT_EQ(d.takenBy, c.takenBy);
    std::string all = d.nearest + ":";
    for (const std::string& p : d.problems) all += "\n  " + p;
    for (const std::string& w : c.words) {
        bool found = false;
        for (const std::string& p : d.problems) found |= p.find(w) != std::string::npos;
        EXPECT_TRUE(found) << "missing: " << w << "\n" << all;
    }
    if (!c.takenBy.empty()) {
        EXPECT_TRUE(d.problems.empty()) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedDevicesTest, testing::ValuesIn(kShippedCases),
                         [](const testing::TestParamInfo<ShippedCase>& info) { return std::string(info.param.name); });

}  // namespace

// ---- a source of a few pictures, again and again in one process ----

namespace {

struct FewCase {
    const char* name;
    int pictures;
};

void PrintTo(const FewCase& c, std::ostream* os) { *os << c.name; }

class FewPicturesTest : public testing::TestWithParam<FewCase> {};

int ShippedProfileNumber(const std::string& name) {
    ProfileCatalogue catalogue;
    catalogue.load_profiles();
    const std::vector<std::string> names = catalogue.profile_names();
    for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == name) return static_cast<int>(k + 1);
    return 0;
}

// The HEVC encoder, asked for its end while it still held pictures back for
// B-frames, now and then handed back none (a one-picture screen capture and a
// two-picture DVD menu among the samples, after a few runs in one process):
// every run must keep its pictures.
TEST_P(FewPicturesTest, EveryRunKeepsItsPictures) {
    const int profile = ShippedProfileNumber("Phone - HEVC MP4 1920x1080 (smaller files)");
    if (profile == 0) GTEST_SKIP() << "no HEVC encoder here";
    fixturegen::ClipSpec spec;
    spec.format = "mp4";
    spec.video.codec = "libx264";
    spec.video.width = 320;
    spec.video.height = 240;
    spec.audio.clear();
    spec.durationSeconds = GetParam().pictures / 25.0;
    const std::string source = profilestest::NewFolder("few") + "/" + GetParam().name + ".mp4";
    std::string error;
    ASSERT_TRUE(fixturegen::MakeClip(spec, source, &error)) << error;
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        const RunOutcome o = Convert(source, ProfileSettings(profile));
        ASSERT_EQ(o.status, RunStatus::Finished) << Describe(o);
        EXPECT_TRUE(o.check.hasVideo);
    }
}

INSTANTIATE_TEST_SUITE_P(Hevc, FewPicturesTest,
                         testing::Values(FewCase{"OnePicture", 1}, FewCase{"TwoPictures", 2},
                                         FewCase{"FivePictures", 5}),
                         [](const testing::TestParamInfo<FewCase>& info) { return std::string(info.param.name); });

}  // namespace

// ---- a picture that changes size part way, against a shipped profile ----

namespace {

struct HalfCase {
    const char* name;
    std::string encoder;
    std::vector<std::pair<std::string, std::string>> options;
    int profile;
    int changedWidth, changedHeight;  // 0: the picture keeps its 320x240
    std::string word;                 // in the problem of the second half; empty: no problem beyond the container
};

void PrintTo(const HalfCase& c, std::ostream* os) { *os << c.name; }

// A broadcast's second programme at another size: only a stream that carries
// its parameter sets inline (MPEG-TS) can hold it, so the container is
// never the profile's, and that problem is left aside.
const HalfCase kHalfCases[] = {
    {"ZuneH264KeepsItsSize",
     "libx264",
     {{"profile", "baseline"}, {"level", "1.3"}, {"preset", "veryfast"}},
     2,
     0,
     0,
     ""},
    {"ZuneH264SecondHalfIs720p",
     "libx264",
     {{"profile", "baseline"}, {"level", "1.3"}, {"preset", "veryfast"}},
     2,
     1280,
     720,
     "1280x720"},
    {"ZuneMpeg4KeepsItsSize", "mpeg4", {{"profile", "0"}, {"level", "3"}}, 3, 0, 0, ""},
    {"ZuneMpeg4SecondHalfIsVga", "mpeg4", {{"profile", "0"}, {"level", "3"}}, 3, 640, 480, "640x480"},
};

class SecondHalfTest : public testing::TestWithParam<HalfCase> {};

TEST_P(SecondHalfTest, APictureThatGrowsHalfWayFailsTheSmallPlayersCheck) {
    const HalfCase& c = GetParam();
    fixturegen::ClipSpec spec;
    spec.format = "mpegts";
    spec.video.codec = c.encoder;
    spec.video.width = 320;
    spec.video.height = 240;
    spec.video.frameRate = {30000, 1001};
    for (const auto& [key, value] : c.options) spec.video.encoderOptions[key] = value;
    if (c.changedWidth > 0) {
        spec.video.changeAtSeconds = 2.0;
        spec.video.changedWidth = c.changedWidth;
        spec.video.changedHeight = c.changedHeight;
    }
    spec.audio.push_back({"aac", 48000, 2, 128000});
    spec.durationSeconds = 4.0;
    const std::string path = profilestest::NewFolder("second-half") + "/" + c.name + ".ts";
    std::string error;
    ASSERT_TRUE(fixturegen::MakeClip(spec, path, &error)) << error;
    // As corvane-convert --check --profile N reads it.
    const DeviceCheck check = CheckDevice(path, PromiseOf(ProfileSettings(c.profile)));
    ASSERT_TRUE(check.readable);
    std::string all;
    std::vector<std::string> beyondContainer;
    for (const std::string& p : check.problems) {
        all += "\n  " + p;
        if (p.find("mpegts file") == std::string::npos) beyondContainer.push_back(p);
    }
    if (c.word.empty()) {
        EXPECT_TRUE(beyondContainer.empty()) << all;
        return;
    }
    bool told = false;
    for (const std::string& p : beyondContainer)
        told |= p.find(c.word) != std::string::npos && p.find("(from 2.00 s)") != std::string::npos;
    EXPECT_TRUE(told) << "the second half's " << c.word << " pictures, with their time:" << all;
}

INSTANTIATE_TEST_SUITE_P(Profiles, SecondHalfTest, testing::ValuesIn(kHalfCases),
                         [](const testing::TestParamInfo<HalfCase>& info) { return std::string(info.param.name); });

}  // namespace

// ---- real samples, where the machine has them ----

namespace {

std::vector<std::string> RealSamples() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(CORVANE_SAMPLE_MEDIA, ec)) {
        const std::string n = e.path().filename().string();
        if (e.is_regular_file() && e.path().extension() != ".md") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct SampleCase {
    std::string name;  // the sample's name in letters, digits and '_', then the profile
    std::string sample;
    int profile;
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

// One case per sample and profile, so that a profile's cases run alone
// (--gtest_filter='Samples/*_profile8').
std::vector<SampleCase> SampleCases() {
    std::vector<SampleCase> cases;
    const int profiles = ProfileCount();
    for (const std::string& sample : RealSamples()) {
        std::string n = sample;
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        for (int p = 1; p <= profiles; ++p) cases.push_back({n + "_profile" + std::to_string(p), sample, p});
    }
    return cases;
}

class RealSampleTest : public testing::TestWithParam<SampleCase> {};

// The size told before Start against the file made. Every case appends its
// line (profile, sample, told and real bytes, the difference, the video
// rate told and the real one, the part's length) to the file named by
// CORVANE_ESTIMATE_TABLE when that is set. A bit-rate profile's file of a
// short source is told within 15% (it is rehearsed and lands within a few
// percent), of a longer one within 25% (told from short runs of it: the
// iPod clip's Baseline H.264 is 22% under); with a maximum the size told is
// the one aimed at, and a part of 10 s or more is within 40% of it.
void ExpectAboutTheSizeTold(const SampleCase& c, const std::string& source, const OutputSettings& settings,
                            const MediaInfo& info, const RunOutcome& o) {
    RunRequest request;
    request.source = source;
    request.settings = settings;
    const SizePlan size = PlanRequest(request, info).size;
    std::error_code error;
    const auto real = static_cast<double>(std::filesystem::file_size(o.outputPath, error));
    if (!size.known || error || real <= 0) return;
    const auto told = static_cast<double>(size.bytes);
    int64_t videoBytes = 0, audioBytes = 0;
    EXPECT_TRUE(StreamBytes(o.outputPath, &videoBytes, &audioBytes));
    char line[512];
    snprintf(line, sizeof line, "%d\t%s\t%.0f\t%.0f\t%+.1f%%\t%d\t%.0f\t%.1f", c.profile, c.sample.c_str(), told, real,
             (told - real) * 100 / real, size.videoKbps, o.seconds > 0 ? videoBytes * 8 / 1000.0 / o.seconds : 0,
             size.seconds);
    if (const char* table = getenv("CORVANE_ESTIMATE_TABLE"); table && *table)
        std::ofstream(table, std::ios::app) << line << "\n";
    if (size.maxBytes == 0) {
        EXPECT_NEAR(told, real, real * (size.seconds >= 10 ? 0.25 : 0.15)) << line;
    } else if (size.seconds >= 10) {
        EXPECT_NEAR(told, real, real * 0.4) << line;
    }
}

// Every sample, through every shipped profile, gives a whole file the
// profile's device plays, of about the size told before it was made.
TEST_P(RealSampleTest, ConvertsIntoAFileTheDevicePlays) {
    const SampleCase& c = GetParam();
    const std::string source = std::string(CORVANE_SAMPLE_MEDIA) + "/" + c.sample;
    const OutputSettings settings = ProfileSettings(c.profile);
    MediaInfo info;
    const bool probed = ProbeMedia(source, &info);
    const RunOutcome o = Convert(source, settings);
    EXPECT_EQ(o.status, RunStatus::Finished) << Describe(o);
    if (probed && o.status == RunStatus::Finished) ExpectAboutTheSizeTold(c, source, settings, info, o);
}

INSTANTIATE_TEST_SUITE_P(Samples, RealSampleTest, testing::ValuesIn(SampleCases()),
                         [](const testing::TestParamInfo<SampleCase>& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealSampleTest);

}  // namespace
