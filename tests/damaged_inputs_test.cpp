// Inputs that are damaged or out of the ordinary, as people have them: an
// MP4 cut off by an interrupted download or a full card, a fragmented MP4
// cut in the middle, a broadcast whose picture changes shape, and studio
// sound in QuickTime. Each is made by the fixture generator and converted
// through the run controller, as the window and corvane-convert do, with
// every shipped profile and one or several threads.
//
// The instantiations named Slow run every profile; --gtest_filter=-Slow/*
// leaves them out.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fixturegen.h"
#include "media_check.h"
#include "media_probe.h"
#include "profile_catalogue.h"
#include "run_controller.h"
#include "test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

ProfileCatalogue& Catalogue() {
    static ProfileCatalogue catalogue{std::string(CORVANE_SETTING_FOLDER)};
    static const bool loaded = (catalogue.load_profiles(), true);
    (void)loaded;
    return catalogue;
}

int ProfileCount() { return static_cast<int>(Catalogue().profile_names().size()); }

OutputSettings Profile(int number) {
    OutputSettings s;
    s.reset();
    Catalogue().apply_profile(number, s);
    return s;
}

std::string NewFolder(const std::string& name) {
    static int counter = 0;
    const std::string path = ScratchPath("inputs-" + name + "-" + std::to_string(counter++));
    fs::create_directories(path);
    return path;
}

RunOutcome Convert(const std::string& source, int profile, int threads) {
    RunRequest request;
    request.source = source;
    request.settings = Profile(profile);
    request.outputFolder = NewFolder("out");
    request.threads = threads;
    RunController controller;
    return controller.Run(request);
}

std::string Describe(const RunOutcome& o) {
    std::string text = std::string(RunController::StatusName(o.status)) + ": " + o.cause;
    for (const std::string& p : o.device.problems) text += "\n  " + p;
    return text;
}

// The first `fraction` of a standard clip, under a name of its own.
std::string CutCopy(const std::string& clip, double fraction) {
    const std::string whole = Clip(clip);
    const std::string cut = ScratchPath("cut-" + std::to_string(static_cast<int>(fraction * 100)) + "-" +
                                        fs::path(whole).filename().string());
    std::error_code ec;
    fs::copy_file(whole, cut, fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message();
    std::string error;
    EXPECT_TRUE(fixturegen::CutFile(cut, fraction, &error)) << error;
    return cut;
}

// Seconds from the first decoded picture to the end of the last one.
double PictureSeconds(const std::string& path) {
    const mediacheck::MediaReport r = mediacheck::Inspect(path);
    const mediacheck::StreamReport* v = r.First(AVMEDIA_TYPE_VIDEO);
    return v && v->frames > 0 ? v->end - v->start : 0;
}

// ---- a file cut off ----

struct CutCase {
    std::string name;
    const char* clip;
    double fraction;
    int profile;
    int threads;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

std::vector<CutCase> CutCases(const char* clip, const char* stem, std::vector<int> percents,
                              std::vector<int> profiles) {
    std::vector<CutCase> cases;
    for (int percent : percents)
        for (int profile : profiles)
            for (int threads : {1, 4})
                cases.push_back({std::string(stem) + std::to_string(percent) + "_Profile" + std::to_string(profile) +
                                     "_Threads" + std::to_string(threads),
                                 clip, percent / 100.0, profile, threads});
    return cases;
}

std::vector<int> EveryProfile() {
    std::vector<int> profiles;
    for (int p = 1; p <= ProfileCount(); ++p) profiles.push_back(p);
    return profiles;
}

class CutOffSourceTest : public testing::TestWithParam<CutCase> {
protected:
    void TearDown() override { ReleaseRunResources(); }
};

// Whatever picture the damaged source still holds reaches the output, with
// one thread or several; the source is reported damaged and the output
// fits its device.
TEST_P(CutOffSourceTest, KeepsAllTheReadablePictureAndIsReportedDamaged) {
    const CutCase& c = GetParam();
    const std::string source = CutCopy(c.clip, c.fraction);
    const double readable = PictureSeconds(source);
    ASSERT_GT(readable, 1.0) << "the cut keeps the first part";
    const RunOutcome o = Convert(source, c.profile, c.threads);
    ASSERT_EQ(o.status, RunStatus::Finished) << Describe(o);
    EXPECT_TRUE(o.source.damaged);
    EXPECT_TRUE(std::any_of(o.plan.notes.begin(), o.plan.notes.end(), [](const std::string& note) {
        return note.find("damaged") != std::string::npos;
    })) << "the person is told";
    ASSERT_TRUE(o.check.hasVideo) << "the picture is lost";
    // Within a frame or two of the source's picture (25 fps).
    EXPECT_NEAR(PictureSeconds(o.outputPath), readable, 0.09);
}

INSTANTIATE_TEST_SUITE_P(Slow, CutOffSourceTest,
                         testing::ValuesIn(CutCases("mp4_index_first", "IndexFirstCut", {50, 75, 90}, EveryProfile())),
                         [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

// A fragmented file has no index to claim its length: only the cut last
// fragment tells. Sound and picture fragments alternate, so the cut costs
// the picture and the sound differently.
INSTANTIATE_TEST_SUITE_P(Fragments, CutOffSourceTest,
                         testing::ValuesIn(CutCases("mp4_fragmented", "FragmentedCut", {50, 62}, {1, 5})),
                         [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST(DamagedSourceProbeTest, OnlyTheCutFilesAreDamaged) {
    for (const char* clip : {"mp4_index_first", "mp4_fragmented"}) {
        SCOPED_TRACE(clip);
        MediaInfo whole;
        ASSERT_TRUE(ProbeMedia(Clip(clip), &whole));
        EXPECT_FALSE(whole.damaged);
        for (double fraction : {0.3, 0.5, 0.9}) {
            SCOPED_TRACE(fraction);
            MediaInfo cut;
            ASSERT_TRUE(ProbeMedia(CutCopy(clip, fraction), &cut));
            EXPECT_TRUE(cut.damaged);
            EXPECT_LT(cut.lengthSeconds, whole.lengthSeconds * fraction + 1.1);
        }
    }
    for (const char* clip : {"ts_size_change", "mov_s24le_96k_v1_sound", "avi_mpeg4_mp3", "mkv_h264_ac3_23976"}) {
        MediaInfo info;
        ASSERT_TRUE(ProbeMedia(Clip(clip), &info)) << clip;
        EXPECT_FALSE(info.damaged) << clip;
    }
}

// ---- a picture that changes shape ----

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

// The picture shown at `seconds` into the file, as RGB.
Picture DecodeAt(const std::string& path, double seconds) {
    Picture pic;
    AVFormatContext* fc = nullptr;
    if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return pic;
    const int vi = avformat_find_stream_info(fc, nullptr) >= 0
                       ? av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                       : -1;
    const AVCodec* codec = vi >= 0 ? avcodec_find_decoder(fc->streams[vi]->codecpar->codec_id) : nullptr;
    AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!dec || avcodec_parameters_to_context(dec, fc->streams[vi]->codecpar) < 0 ||
        avcodec_open2(dec, codec, nullptr) < 0) {
        avcodec_free_context(&dec);
        avformat_close_input(&fc);
        return pic;
    }
    const double tb = av_q2d(fc->streams[vi]->time_base);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* kept = av_frame_alloc();
    auto take = [&] {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            const int64_t ts = frame->best_effort_timestamp;
            if (!kept->data[0] || (ts != AV_NOPTS_VALUE && ts * tb <= seconds)) {
                av_frame_unref(kept);
                av_frame_move_ref(kept, frame);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fc, pkt) >= 0) {
        if (pkt->stream_index == vi && avcodec_send_packet(dec, pkt) >= 0) take();
        av_packet_unref(pkt);
    }
    if (avcodec_send_packet(dec, nullptr) >= 0) take();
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
        if (sws) sws_scale(sws, kept->data, kept->linesize, 0, kept->height, dst, stride);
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

// The picture between the black bands, found along lines a third of the way
// in (the marker's grey and corners are never dark).
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

Box PictureBox(const Picture& p) {
    Box b{0, 0, p.width, p.height};
    const int y = p.height / 3, x = p.width / 3;
    while (b.left < p.width && Dark(p.At(b.left, y))) ++b.left;
    while (b.right > b.left && Dark(p.At(b.right - 1, y))) --b.right;
    while (b.top < p.height && Dark(p.At(x, b.top))) ++b.top;
    while (b.bottom > b.top && Dark(p.At(x, b.bottom - 1))) --b.bottom;
    return b;
}

struct ShapeCase {
    std::string name;
    const char* clip;
    int profile;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

std::vector<ShapeCase> ShapeCases() {
    std::vector<ShapeCase> cases;
    for (const char* clip : {"ts_size_change", "ps_aspect_change"})
        for (int p = 1; p <= ProfileCount(); ++p)
            cases.push_back({std::string(clip) + "_Profile" + std::to_string(p), clip, p});
    return cases;
}

class ShapeChangeTest : public testing::TestWithParam<ShapeCase> {
protected:
    void TearDown() override { ReleaseRunResources(); }
};

// 4:3 for two seconds, then 16:9: each part keeps its own shape inside one
// output size, fitted whole between black bands, never stretched or cut.
TEST_P(ShapeChangeTest, EachPartKeepsItsShape) {
    const ShapeCase& c = GetParam();
    const RunOutcome o = Convert(Clip(c.clip), c.profile, 4);
    ASSERT_EQ(o.status, RunStatus::Finished) << Describe(o);
    EXPECT_FALSE(o.source.damaged);
    struct Part {
        double at;
        double aspect;
    };
    int width = 0, height = 0;
    for (const Part& part : {Part{1.0, 4.0 / 3}, Part{3.0, 16.0 / 9}}) {
        SCOPED_TRACE(part.at);
        const Picture p = DecodeAt(o.outputPath, part.at);
        ASSERT_GT(p.width, 0);
        if (width == 0) {
            width = p.width;
            height = p.height;
        }
        EXPECT_EQ(p.width, width) << "one output size";
        EXPECT_EQ(p.height, height);
        const Box b = PictureBox(p);
        ASSERT_GT(b.Width(), 8);
        ASSERT_GT(b.Height(), 8);
        const double aspect = static_cast<double>(b.Width()) / b.Height();
        EXPECT_NEAR(aspect / part.aspect, 1.0, 0.03)
            << b.Width() << "x" << b.Height() << " in " << p.width << "x" << p.height;
        // Filled along one side at least: fitted, not shrunk.
        EXPECT_TRUE(b.Width() >= p.width - 2 || b.Height() >= p.height - 2);
        // The marker's corners: nothing cut, nothing turned.
        const int dx = std::max(1, b.Width() / 8), dy = std::max(1, b.Height() / 8);
        EXPECT_TRUE(Red(p.At(b.left + dx, b.top + dy)));
        EXPECT_TRUE(Green(p.At(b.right - 1 - dx, b.top + dy)));
        EXPECT_TRUE(Blue(p.At(b.right - 1 - dx, b.bottom - 1 - dy)));
        for (int y = 0; y < p.height; y += 4)
            for (int x = 0; x < p.width; x += 4) {
                const bool inside = x >= b.left && x < b.right && y >= b.top && y < b.bottom;
                if (!inside) {
                    ASSERT_TRUE(Dark(p.At(x, y))) << "bands are black: " << x << "," << y;
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Slow, ShapeChangeTest, testing::ValuesIn(ShapeCases()),
                         [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

// ---- studio sound in QuickTime ----

// The pitch of the first channel over the first two seconds, from its
// upward zero crossings.
double TonePitch(const std::string& path) {
    AVFormatContext* fc = nullptr;
    if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return 0;
    const int ai = avformat_find_stream_info(fc, nullptr) >= 0
                       ? av_find_best_stream(fc, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)
                       : -1;
    const AVCodec* codec = ai >= 0 ? avcodec_find_decoder(fc->streams[ai]->codecpar->codec_id) : nullptr;
    AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!dec || avcodec_parameters_to_context(dec, fc->streams[ai]->codecpar) < 0 ||
        avcodec_open2(dec, codec, nullptr) < 0) {
        avcodec_free_context(&dec);
        avformat_close_input(&fc);
        return 0;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t samples = 0, crossings = 0, rate = 0;
    double last = 0;
    auto take = [&] {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            rate = frame->sample_rate;
            const auto format = static_cast<AVSampleFormat>(frame->format);
            const int step = av_sample_fmt_is_planar(format) ? 1 : frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples && samples < 2 * rate; ++i, ++samples) {
                double v = 0;
                if (format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_FLT)
                    v = reinterpret_cast<const float*>(frame->extended_data[0])[i * step];
                else if (format == AV_SAMPLE_FMT_S16P || format == AV_SAMPLE_FMT_S16)
                    v = reinterpret_cast<const int16_t*>(frame->extended_data[0])[i * step] / 32768.0;
                if (last < 0 && v >= 0) ++crossings;
                last = v;
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fc, pkt) >= 0) {
        if (pkt->stream_index == ai && avcodec_send_packet(dec, pkt) >= 0) take();
        av_packet_unref(pkt);
    }
    if (avcodec_send_packet(dec, nullptr) >= 0) take();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fc);
    return samples > 0 ? static_cast<double>(crossings) * rate / samples : 0;
}

struct SoundCase {
    std::string name;
    const char* clip;
    int profile;
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

std::vector<SoundCase> SoundCases() {
    std::vector<SoundCase> cases;
    for (const char* clip :
         {"mov_s24le_96k_v1_sound", "mov_s24be_96k_v1", "mov_s24le_96k_v2", "mov_s24be_96k_v2_sound"})
        for (int profile : {1, 2})  // WMA and AAC
            cases.push_back({std::string(clip) + "_Profile" + std::to_string(profile), clip, profile});
    return cases;
}

class StudioSoundTest : public testing::TestWithParam<SoundCase> {
protected:
    void TearDown() override { ReleaseRunResources(); }
};

// QuickTime 7 and cameras describe 96 kHz in a field that wraps above
// 65535: the sound keeps its length and its pitch all the same.
TEST_P(StudioSoundTest, KeepsItsLengthAndPitch) {
    const SoundCase& c = GetParam();
    const std::string source = Clip(c.clip);
    MediaInfo info;
    ASSERT_TRUE(ProbeMedia(source, &info));
    EXPECT_EQ(info.audioSampleRate, 96000);
    const RunOutcome o = Convert(source, c.profile, 1);
    ASSERT_EQ(o.status, RunStatus::Finished) << Describe(o);
    EXPECT_NEAR(o.seconds, info.lengthSeconds, 0.15);
    // The generator's tone is 440 Hz.
    EXPECT_NEAR(TonePitch(o.outputPath), 440.0, 440.0 * 0.02);
}

INSTANTIATE_TEST_SUITE_P(Clips, StudioSoundTest, testing::ValuesIn(SoundCases()),
                         [](const testing::TestParamInfo<SoundCase>& info) { return info.param.name; });

}  // namespace
