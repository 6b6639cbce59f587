// "-target": the state each preset leaves, norm detection and step order.
#include "handlers.h"
#include "media_check.h"
#include "test_support.h"

extern "C" {
#include <libavutil/opt.h>
}

using namespace testsupport;

namespace {

// A reference, not a copy, so the checks see what the latest ParseOnly left in the engine.
EngineState& S = engineState;

// av_opt_get_int leaves v alone when it fails, so an option that cannot be read gives -1, which
// matches none of the expected values.
int64_t Video(const char* name) {
    int64_t v = -1;
    av_opt_get_int(S.codecOptions[kVideo], name, 0, &v);
    return v;
}
int64_t Audio(const char* name) {
    int64_t v = -1;
    av_opt_get_int(S.codecOptions[kAudio], name, 0, &v);
    return v;
}
// A missing key gives an empty string, so it fails the comparison instead of dereferencing null.
std::string Private(AVDictionary* d, const char* key) {
    AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
    return e ? e->value : "";
}

class TargetTest : public EngineTest {};

}  // namespace

TEST_F(TargetTest, PalVcd) {
    EngineCapture cap;
    ParseOnly({"-target", "pal-vcd"});
    // The "pal-" prefix settles the norm, so no "Assuming PAL" line may appear.
    EXPECT_EQ(cap.err, "");
    EXPECT_EQ(*S.videoCodecName, "mpeg1video");
    EXPECT_EQ(*S.audioCodecName, "mp2");
    // The format's name is read through this pointer next, so the test must stop if it is null.
    ASSERT_TRUE(S.forcedOutputFormat);
    EXPECT_STREQ(S.forcedOutputFormat->name, "vcd");
    EXPECT_EQ(S.frameWidth, 352);
    EXPECT_EQ(S.frameHeight, 288);
    EXPECT_EQ(S.frameRate.num, 25);
    EXPECT_EQ(S.frameRate.den, 1);
    // The 25 fps presets use a picture group of 15 and the 30000/1001 ones 18, as the NTSC tests
    // below check.
    EXPECT_EQ(Video("g"), 15);
    EXPECT_EQ(Video("b"), 1150000);
    EXPECT_EQ(Video("maxrate"), 1150000);
    // Target, minimum and maximum are the same here, which asks for a constant picture rate. The
    // svcd and dvd presets set a maximum above their target.
    EXPECT_EQ(Video("minrate"), 1150000);
    // In bits: 40 x 1024 x 8 = 327680. The svcd value below is 224 x 1024 x 8 = 1835008.
    EXPECT_EQ(Video("bufsize"), 327680);
    EXPECT_EQ(Audio("b"), 224000);
    EXPECT_EQ(S.audioSampleRate, 44100);
    EXPECT_EQ(S.audioChannels, 2);
    EXPECT_EQ(S.formatOptions->packet_size, 2324u);
    // The muxer's own options are kept as text in a dictionary until used, hence the comparison
    // with a string.
    EXPECT_EQ(Private(S.genericFormatPrivate, "muxrate"), "1411200");
    EXPECT_FLOAT_EQ(S.muxPreload, 0.44f);
}

TEST_F(TargetTest, NtscSvcdAndDvd) {
    ParseOnly({"-target", "ntsc-svcd"});
    EXPECT_EQ(*S.videoCodecName, "mpeg2video");
    EXPECT_STREQ(S.forcedOutputFormat->name, "svcd");
    EXPECT_EQ(S.frameWidth, 480);
    EXPECT_EQ(S.frameHeight, 480);
    EXPECT_EQ(S.frameRate.num, 30000);
    EXPECT_EQ(S.frameRate.den, 1001);
    EXPECT_EQ(Video("g"), 18);
    EXPECT_EQ(Video("b"), 2040000);
    EXPECT_EQ(Video("maxrate"), 2516000);
    EXPECT_EQ(Video("bufsize"), 1835008);
    EXPECT_EQ(Private(S.genericCodecPrivate[kVideo], "scan_offset"), "1");
    EXPECT_EQ(S.audioChannels, 1);  // svcd leaves the channels alone
    // Clears what the svcd preset set, so that the checks after the next parse cannot pass on
    // leftovers.
    ReleaseRunResources();

    ParseOnly({"-target", "pal-dvd"});
    EXPECT_EQ(*S.audioCodecName, "ac3");
    EXPECT_STREQ(S.forcedOutputFormat->name, "dvd");
    EXPECT_EQ(S.frameWidth, 720);
    EXPECT_EQ(S.frameHeight, 576);
    EXPECT_EQ(Video("b"), 6000000);
    EXPECT_EQ(Video("maxrate"), 9000000);
    EXPECT_EQ(Audio("b"), 448000);
    EXPECT_EQ(S.formatOptions->packet_size, 2048u);
    EXPECT_EQ(Private(S.genericFormatPrivate, "muxrate"), "10080000");
    EXPECT_EQ(S.audioSampleRate, 48000);
}

// The prefix picks height and rate, the type picks the pixel format. The last row has a type that
// begins with "dvd" but is not equal to it, and expects the DV preset, not the DVD one.
TEST_F(TargetTest, DvVariants) {
    struct Case {
        const char* target;
        int height;
        AVPixelFormat format;
        int rateNum;
    } cases[] = {{"pal-dv", 576, AV_PIX_FMT_YUV420P, 25},
                 {"film-dv", 480, AV_PIX_FMT_YUV411P, 24000},
                 {"ntsc-dv50", 480, AV_PIX_FMT_YUV422P, 30000},
                 {"pal-dvdx", 576, AV_PIX_FMT_YUV420P, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ParseOnly({"-target", c.target});
        ASSERT_TRUE(S.forcedOutputFormat);
        EXPECT_STREQ(S.forcedOutputFormat->name, "dv");
        EXPECT_EQ(S.frameWidth, 720);
        EXPECT_EQ(S.frameHeight, c.height);
        EXPECT_EQ(S.framePixelFormat, c.format);
        EXPECT_EQ(S.frameRate.num, c.rateNum);
        EXPECT_EQ(S.audioSampleRate, 48000);
        EXPECT_EQ(S.audioChannels, 2);
        // These presets name no video codec, unlike the vcd, svcd and dvd ones.
        EXPECT_FALSE(S.videoCodecName);
        // Each target must start from a fresh state. If an assertion ends the loop early, TearDown
        // does the release.
        ReleaseRunResources();
    }
}

// The message names "xyz" without "pal-", so the prefix is taken off before the type is looked up.
// The width still at 0 shows that no size is stored for a type that is not known.
TEST_F(TargetTest, UnknownTypeChangesNothing) {
    EngineCapture cap;
    ParseOnly({"-target", "pal-xyz"});
    EXPECT_EQ(cap.err, "Unknown target: xyz\n");
    EXPECT_FALSE(S.forcedOutputFormat);
    EXPECT_EQ(S.frameWidth, 0);
}

// 15 fps is none of the rates of the three norms and no input is open to ask instead, so the
// handler must give up before it sets codec or format.
TEST_F(TargetTest, UndeterminedNormChangesNothing) {
    EngineCapture cap;
    ParseOnly({"-r", "15", "-target", "dvd"});
    EXPECT_EQ(cap.err,
              "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n"
              "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\n"
              "or set a framerate with \"-r xxx\".\n");
    EXPECT_FALSE(S.videoCodecName);
    EXPECT_FALSE(S.forcedOutputFormat);
}

TEST_F(TargetTest, NormFromTheFrameRate) {
    EngineCapture cap;
    ParseOnly({"-target", "vcd"});  // the default rate is 25
    EXPECT_EQ(cap.err, "Assuming PAL for target.\n");
    // 288 lines confirm the PAL choice; NTSC would give 240.
    EXPECT_EQ(S.frameHeight, 288);
}

TEST_F(TargetTest, NormFromAnOpenedNtscInput) {
    std::string clip = Clip("mov_h264_aac_2997");
    EngineCapture cap;
    // "-r 15" hides the input's rate from the first test, so the streams decide.
    ParseOnly({"-i", clip, "-r", "15", "-target", "vcd"});
    EXPECT_NE(cap.err.find("Assuming NTSC for target.\n"), std::string::npos) << cap.err;
    EXPECT_EQ(S.frameWidth, 352);
    EXPECT_EQ(S.frameHeight, 240);
    // The preset's own rate replaces the 15 given by "-r", which served only to steer the
    // detection.
    EXPECT_EQ(S.frameRate.num, 30000);
    EXPECT_EQ(S.frameRate.den, 1001);
    EXPECT_EQ(Video("g"), 18);
}

// Options act in the order they are parsed, so the last one to write the size wins, whether it is
// "-s" or the preset.
TEST_F(TargetTest, LaterOptionsOverrideThePreset) {
    ParseOnly({"-target", "pal-dvd", "-s", "640x480"});
    EXPECT_EQ(S.frameWidth, 640);
    EXPECT_EQ(S.frameHeight, 480);
    ReleaseRunResources();
    ParseOnly({"-s", "640x480", "-target", "pal-dvd"});
    EXPECT_EQ(S.frameWidth, 720);
    EXPECT_EQ(S.frameHeight, 576);
}

namespace {

struct TargetCase {
    const char* target;
    const char* format;  // as the library reads the file back
    const char* video;
    int width, height;
    AVRational rate;
    int64_t videoBitRate;  // as the stream declares it; 0 for DV
    const char* audio;
    int sampleRate;
    // 0 skips the check, as for the PCM sound of the DV rows.
    int64_t audioBitRate;
    AVPixelFormat pixelFormat;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.target; }

// The svcd and dvd rows hold the preset's maximum, not its target: ntsc-svcd sets 2040000 as "b"
// and 2516000 as "maxrate", and the file is expected to declare the latter.
const TargetCase kTargets[] = {
    {"pal-vcd", "mpeg", "mpeg1video", 352, 288, {25, 1}, 1150000, "mp2", 44100, 224000, AV_PIX_FMT_YUV420P},
    {"ntsc-vcd", "mpeg", "mpeg1video", 352, 240, {30000, 1001}, 1150000, "mp2", 44100, 224000, AV_PIX_FMT_YUV420P},
    {"pal-svcd", "mpeg", "mpeg2video", 480, 576, {25, 1}, 2516000, "mp2", 44100, 224000, AV_PIX_FMT_YUV420P},
    {"ntsc-svcd", "mpeg", "mpeg2video", 480, 480, {30000, 1001}, 2516000, "mp2", 44100, 224000, AV_PIX_FMT_YUV420P},
    {"pal-dvd", "mpeg", "mpeg2video", 720, 576, {25, 1}, 9000000, "ac3", 48000, 448000, AV_PIX_FMT_YUV420P},
    {"ntsc-dvd", "mpeg", "mpeg2video", 720, 480, {30000, 1001}, 9000000, "ac3", 48000, 448000, AV_PIX_FMT_YUV420P},
    {"film-dvd", "mpeg", "mpeg2video", 720, 480, {24000, 1001}, 9000000, "ac3", 48000, 448000, AV_PIX_FMT_YUV420P},
    {"pal-dv", "dv", "dvvideo", 720, 576, {25, 1}, 0, "pcm_s16le", 48000, 0, AV_PIX_FMT_YUV420P},
    {"ntsc-dv", "dv", "dvvideo", 720, 480, {30000, 1001}, 0, "pcm_s16le", 48000, 0, AV_PIX_FMT_YUV411P},
    {"pal-dv50", "dv", "dvvideo", 720, 576, {25, 1}, 0, "pcm_s16le", 48000, 0, AV_PIX_FMT_YUV422P},
};

class TargetOutputTest : public ::testing::TestWithParam<TargetCase> {};

}  // namespace

TEST_P(TargetOutputTest, FileCarriesThePreset) {
    const TargetCase& c = GetParam();
    // The name has no extension, so the container can only come from the preset.
    const std::string out = ScratchPath(std::string("target-") + c.target);
    EngineCapture cap;
    ASSERT_EQ(RunEngine({"-v", "-1", "-y", "-i", Clip("avi_mpeg4_mp3"), "-target", c.target, out}), 0) << cap.err;
    mediacheck::MediaReport r = mediacheck::Inspect(out);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.format, c.format);
    EXPECT_EQ(r.DecodeErrors(), 0);
    const mediacheck::StreamReport* v = r.First(AVMEDIA_TYPE_VIDEO);
    const mediacheck::StreamReport* a = r.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->codec, c.video);
    EXPECT_EQ(v->width, c.width);
    EXPECT_EQ(v->height, c.height);
    EXPECT_EQ(v->pixelFormat, c.pixelFormat);
    // The tolerance is tight enough to tell 30000/1001 (29.970) from 30 and 24000/1001 (23.976)
    // from 24.
    EXPECT_NEAR(av_q2d(v->frameRate), av_q2d(c.rate), 0.01);
    // Allows two frames of the output rate, as converting from the source's rate can move the end:
    // 2 / 25 + 0.001 = 0.081 s for PAL.
    EXPECT_NEAR(v->end - v->start, 2.0, 2.0 / av_q2d(c.rate) + 0.001);
    // The picture's rate stays under the preset's maximum; sound is constant.
    const double seconds = v->end - v->start;
    if (c.videoBitRate) {
        // Averaged over the clip with a tenth to spare: pal-vcd may reach 1265000 bits per second.
        // The floor below, 57500, catches a stream with next to no picture data.
        EXPECT_LE(v->bytes * 8 / seconds, c.videoBitRate * 1.1);
        EXPECT_GT(v->bytes * 8 / seconds, c.videoBitRate * 0.05);
    }
    EXPECT_EQ(a->codec, c.audio);
    EXPECT_EQ(a->sampleRate, c.sampleRate);
    EXPECT_EQ(a->channels, 2);
    if (c.audioBitRate) {
        EXPECT_EQ(a->bitRate, c.audioBitRate);
    }
}

INSTANTIATE_TEST_SUITE_P(Presets, TargetOutputTest, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<TargetCase>& info) {
                             // gtest takes only letters, digits and underscores in a name, so
                             // "pal-vcd" becomes "pal_vcd".
                             std::string n = info.param.target;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });
