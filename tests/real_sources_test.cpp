// Sources as people have them, at the engine and the probe: late clocks,
// variable rates, cover art, pictures stored on their side, odd sizes and
// lengths the container only guesses. What the window shows and what the
// engine does must agree.
#include <cmath>

#include "fixturegen.h"
#include "media_check.h"
#include "media_probe.h"
#include "test_support.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

using namespace testsupport;
using mediacheck::Inspect;
using mediacheck::MediaReport;

namespace {

struct ProbeCase {
    const char* clip;
    double length;          // seconds from the first frame to the real end
    double firstTimestamp;  // the file's own clock at its first frame
    int rotation;           // clockwise
    double shownWidth, shownHeight;
    bool video, coverArt;
    double frameRate;  // nominal; 0 when no picture
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.clip; }

const ProbeCase kProbeCases[] = {
    {"ts_start_10s", 2.0, 10.0, 0, 320, 240, true, false, 25},
    {"ts_start_10h", 2.0, 36000.0, 0, 320, 240, true, false, 25},
    {"vob_start_10h", 2.0, 36000.0, 0, 640, 480, true, false, 29.97},
    {"mov_vfr_600", 4.0, 0, 0, 640, 360, true, false, 30},
    {"mp4_vfr_90k", 4.0, 0, 0, 640, 360, true, false, 30},
    {"mp3_cover_art", 3.0, 0, 0, 0, 0, false, true, 0},
    {"mp4_video_cover_art", 2.0, 0, 0, 320, 240, true, true, 25},
    {"mp4_rotate90", 2.0, 0, 90, 240, 320, true, false, 25},
    {"mp4_rotate270", 2.0, 0, 270, 240, 320, true, false, 25},
    {"mkv_anamorphic_marker", 2.0, 0, 0, 1024, 576, true, false, 25},
    {"mp3_vbr_noheader", 20.0, 0, 0, 0, 0, false, false, 0},
};

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTest, ReportsTheSourceAsItReallyIs) {
    const ProbeCase& c = GetParam();
    MediaInfo info;
    ASSERT_TRUE(ProbeMedia(Clip(c.clip), &info));
    EXPECT_NEAR(info.lengthSeconds, c.length, 0.15);
    EXPECT_TRUE(info.lengthMeasured);
    EXPECT_NEAR(info.firstTimestampSeconds, c.firstTimestamp, 0.1);
    EXPECT_EQ(info.rotation, c.rotation);
    EXPECT_EQ(info.hasVideo, c.video ? 1 : 0);
    EXPECT_EQ(info.hasCoverArt, c.coverArt ? 1 : 0);
    if (c.video) {
        EXPECT_NEAR(info.displayWidth, c.shownWidth, 1.0);
        EXPECT_NEAR(info.displayHeight, c.shownHeight, 1.0);
        EXPECT_NEAR(info.frameRate, c.frameRate, 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, ProbeTest, ::testing::ValuesIn(kProbeCases),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.clip); });

// A file cut short claims more than it holds; the length is what is there.
TEST(ProbeLengthTest, ATruncatedFileIsAsLongAsWhatItHolds) {
    // The index first, as phones and web downloads write it, so the claim
    // survives the cut.
    fixturegen::ClipSpec spec;
    spec.format = "mp4";
    spec.video.codec = "libx264";
    spec.audio.push_back({"aac", 48000, 2, 0});
    spec.durationSeconds = 4.0;
    spec.muxerOptions["movflags"] = "+faststart";
    const std::string whole = ScratchPath("whole-indexed.mp4");
    std::string error;
    ASSERT_TRUE(fixturegen::MakeClip(spec, whole, &error)) << error;
    const std::string cut = ScratchPath("cut.mp4");
    FILE* in = fopen(whole.c_str(), "rb");
    ASSERT_TRUE(in);
    std::string bytes;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) bytes.append(buf, n);
    fclose(in);
    const size_t mdat = bytes.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    ASSERT_LT(bytes.find("moov"), mdat);
    WriteFile(cut, bytes.substr(0, mdat + (bytes.size() - mdat) / 2));

    MediaInfo info;
    ASSERT_TRUE(ProbeMedia(cut, &info));
    EXPECT_GT(info.durationSeconds, 3.9) << "the container's claim";
    EXPECT_GT(info.lengthSeconds, 1.0);
    EXPECT_LT(info.lengthSeconds, 3.0);
}

// ---- the engine on its own, without the window's plan ----

class RealSourceEngineTest : public EngineTest {};

TEST_F(RealSourceEngineTest, AbsurdRatesAreRefusedWithTheRateMessage) {
    EngineCapture cap;
    ParseOnly({"-r", "30", "-r", "1000000"});
    EXPECT_NE(cap.err.find("Incorrect frame rate"), std::string::npos);
    EXPECT_EQ(engineState.frameRate.num, 30);
    EXPECT_EQ(engineState.frameRate.den, 1);
}

TEST_F(RealSourceEngineTest, CoverArtIsNeverTheVideo) {
    {
        SCOPED_TRACE("a song: sound only");
        const std::string out = ScratchPath("song.mp4");
        EngineCapture cap;
        ASSERT_EQ(RunEngine({"-y", "-i", Clip("mp3_cover_art"), "-vcodec", "libx264", "-acodec", "aac", out}), 0)
            << cap.err;
        const MediaReport r = Inspect(out);
        EXPECT_EQ(r.First(AVMEDIA_TYPE_VIDEO), nullptr);
        ASSERT_NE(r.First(AVMEDIA_TYPE_AUDIO), nullptr);
        EXPECT_NEAR(r.First(AVMEDIA_TYPE_AUDIO)->end, 3.0, 0.2);
    }
    {
        SCOPED_TRACE("a video with cover art: the video");
        const std::string out = ScratchPath("video.mp4");
        EngineCapture cap;
        ASSERT_EQ(RunEngine({"-y", "-i", Clip("mp4_video_cover_art"), "-vcodec", "libx264", out}), 0) << cap.err;
        const MediaReport r = Inspect(out);
        ASSERT_NE(r.First(AVMEDIA_TYPE_VIDEO), nullptr);
        EXPECT_EQ(r.First(AVMEDIA_TYPE_VIDEO)->width, 320);
        EXPECT_EQ(r.First(AVMEDIA_TYPE_VIDEO)->frames, 50);
    }
}

TEST_F(RealSourceEngineTest, PicturesAreTurnedOddSizesRoundedAndTickRatesNotTaken) {
    struct Case {
        const char* clip;
        int width, height;
        double rate;
    } cases[] = {
        {"mp4_rotate90", 240, 320, 25},  // stored 320x240, shown standing
        {"avi_odd_size", 320, 240, 25},  // 321x241 would not encode
        {"mov_vfr_600", 640, 360, 30},   // a 1/600 clock is not 600 pictures a second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        const std::string out = ScratchPath(std::string("engine-") + c.clip + ".mp4");
        EngineCapture cap;
        ASSERT_EQ(RunEngine({"-y", "-i", Clip(c.clip), "-vcodec", "libx264", "-pix_fmt", "yuv420p", out}), 0)
            << cap.err;
        const MediaReport r = Inspect(out);
        const auto* v = r.First(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(v, nullptr) << cap.err;
        EXPECT_EQ(v->width, c.width);
        EXPECT_EQ(v->height, c.height);
        EXPECT_NEAR(v->frames / (v->end - v->start), c.rate, c.rate * 0.05);
        AVFormatContext* fc = nullptr;
        ASSERT_EQ(avformat_open_input(&fc, out.c_str(), nullptr, nullptr), 0);
        EXPECT_EQ(av_stream_get_side_data(fc->streams[0], AV_PKT_DATA_DISPLAYMATRIX, nullptr), nullptr)
            << "the output asks no player to turn it again";
        avformat_close_input(&fc);
    }
}

// The colour at a point of a decoded picture, as 8-bit RGB.
struct Rgb {
    int r, g, b;
};
Rgb ColourAt(const AVFrame* f, int x, int y) {
    uint8_t px[64] = {};
    SwsContext* sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                     AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    std::vector<uint8_t> rgb(static_cast<size_t>(f->width + 16) * 3 * (f->height + 1));
    uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
    int stride[4] = {(f->width + 16) * 3, 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
    sws_freeContext(sws);
    memcpy(px, &rgb[static_cast<size_t>(y) * stride[0] + static_cast<size_t>(x) * 3], 3);
    return {px[0], px[1], px[2]};
}

// Pictures are turned after scaling when the output is the smaller, else as
// decoded (also for crops, which are of the picture as shown, and formats
// that cannot be turned): either way the picture stands as it was shown.
TEST_F(RealSourceEngineTest, TurnedPicturesStandWhereverTheTurnIsDone) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int width, height;
    } cases[] = {
        {"after scaling", {"-s", "120x160"}, 120, 160},
        {"as decoded, larger", {"-s", "480x640"}, 480, 640},
        {"as decoded, cropped", {"-croptop", "16", "-cropbottom", "16"}, 240, 288},
        {"as decoded, 4:2:2", {"-pix_fmt", "yuv422p"}, 240, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = ScratchPath(std::string("turned-") + std::to_string(&c - cases) + ".mp4");
        std::vector<std::string> words = {"-y", "-i", Clip("mp4_rotate90"), "-vcodec", "libx264"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        words.push_back(out);
        EngineCapture cap;
        ASSERT_EQ(RunEngine(words), 0) << cap.err;
        const MediaReport r = Inspect(out);
        const auto* v = r.First(AVMEDIA_TYPE_VIDEO);
        ASSERT_TRUE(v && v->firstPicture) << cap.err;
        EXPECT_EQ(v->width, c.width);
        EXPECT_EQ(v->height, c.height);
        const AVFrame* f = v->firstPicture.get();
        const Rgb tl = ColourAt(f, f->width / 8, f->height / 8);
        const Rgb tr = ColourAt(f, f->width * 7 / 8, f->height / 8);
        const Rgb br = ColourAt(f, f->width * 7 / 8, f->height * 7 / 8);
        EXPECT_TRUE(tl.r > 150 && tl.g < 100 && tl.b < 100) << tl.r << "," << tl.g << "," << tl.b;
        EXPECT_TRUE(tr.g > 150 && tr.r < 100 && tr.b < 100) << tr.r << "," << tr.g << "," << tr.b;
        EXPECT_TRUE(br.b > 150 && br.r < 100 && br.g < 100) << br.r << "," << br.g << "," << br.b;
    }
}

// A slide show's last picture is shown its whole time, also when the
// decoder gives it out only as it is drained.
TEST_F(RealSourceEngineTest, TheLastPictureOfASlowSourceKeepsItsTime) {
    fixturegen::ClipSpec spec;
    spec.format = "matroska";
    spec.video.codec = "libx264";
    spec.video.frameRate = {1, 1};
    spec.video.maxBFrames = 0;  // each picture comes out with its own packet
    spec.durationSeconds = 6.0;
    const std::string source = ScratchPath("slides.mkv");
    std::string error;
    ASSERT_TRUE(fixturegen::MakeClip(spec, source, &error)) << error;
    const std::string out = ScratchPath("slides.wmv");
    EngineCapture cap;
    ASSERT_EQ(RunEngine({"-y", "-i", source, "-vcodec", "wmv2", "-r", "25", out}), 0) << cap.err;
    const MediaReport r = Inspect(out);
    ASSERT_NE(r.First(AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_NEAR(r.First(AVMEDIA_TYPE_VIDEO)->end, 6.0, 0.1);
}

TEST_F(RealSourceEngineTest, AnyVolumeScalesWithoutOverflow) {
    const std::string out = ScratchPath("loud.wav");
    EngineCapture cap;
    ASSERT_EQ(RunEngine({"-y", "-i", Clip("audio_only_wav"), "-vol", "2147483647", out}), 0) << cap.err;
    const MediaReport r = Inspect(out);
    ASSERT_NE(r.First(AVMEDIA_TYPE_AUDIO), nullptr);
    EXPECT_GT(r.First(AVMEDIA_TYPE_AUDIO)->peak, 0.99) << "saturated, not wrapped";
}

}  // namespace
