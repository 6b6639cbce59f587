// "-target": the state each preset leaves, norm detection and step order.
#include "handlers.h"
#include "test_support.h"

extern "C" {
#include <libavutil/opt.h>
}

using namespace testsupport;

namespace {

EngineState& S = engineState;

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
std::string Private(AVDictionary* d, const char* key) {
    AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
    return e ? e->value : "";
}

class TargetTest : public EngineTest {};

}  // namespace

TEST_F(TargetTest, PalVcd) {
    EngineCapture cap;
    ParseOnly({"-target", "pal-vcd"});
    EXPECT_EQ(cap.err, "");
    EXPECT_EQ(*S.videoCodecName, "mpeg1video");
    EXPECT_EQ(*S.audioCodecName, "mp2");
    ASSERT_TRUE(S.forcedOutputFormat);
    EXPECT_STREQ(S.forcedOutputFormat->name, "vcd");
    EXPECT_EQ(S.frameWidth, 352);
    EXPECT_EQ(S.frameHeight, 288);
    EXPECT_EQ(S.frameRate.num, 25);
    EXPECT_EQ(S.frameRate.den, 1);
    EXPECT_EQ(Video("g"), 15);
    EXPECT_EQ(Video("b"), 1150000);
    EXPECT_EQ(Video("maxrate"), 1150000);
    EXPECT_EQ(Video("minrate"), 1150000);
    EXPECT_EQ(Video("bufsize"), 327680);
    EXPECT_EQ(Audio("b"), 224000);
    EXPECT_EQ(S.audioSampleRate, 44100);
    EXPECT_EQ(S.audioChannels, 2);
    EXPECT_EQ(S.formatOptions->packet_size, 2324u);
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
        EXPECT_FALSE(S.videoCodecName);
        ReleaseRunResources();
    }
}

TEST_F(TargetTest, UnknownTypeChangesNothing) {
    EngineCapture cap;
    ParseOnly({"-target", "pal-xyz"});
    EXPECT_EQ(cap.err, "Unknown target: xyz\n");
    EXPECT_FALSE(S.forcedOutputFormat);
    EXPECT_EQ(S.frameWidth, 0);
}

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
    EXPECT_EQ(S.frameRate.num, 30000);
    EXPECT_EQ(S.frameRate.den, 1001);
    EXPECT_EQ(Video("g"), 18);
}

TEST_F(TargetTest, LaterOptionsOverrideThePreset) {
    ParseOnly({"-target", "pal-dvd", "-s", "640x480"});
    EXPECT_EQ(S.frameWidth, 640);
    EXPECT_EQ(S.frameHeight, 480);
    ReleaseRunResources();
    ParseOnly({"-s", "640x480", "-target", "pal-dvd"});
    EXPECT_EQ(S.frameWidth, 720);
    EXPECT_EQ(S.frameHeight, 576);
}
