// Every shipped profile, and every choice of every shipped list (one list
// varied at a time from its defaults), converts a real clip through the
// job and the engine, and the output carries what the settings asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "conversion_job.h"
#include "engine.h"
#include "fixturegen.h"
#include "profile_catalogue.h"
#include "profiles_test_util.h"
#include "run_controller.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// The source: 2 s, 320 x 240, 25 fps MPEG-4 video, 44100 Hz stereo MP3.
constexpr int kSourceWidth = 320;
constexpr int kSourceHeight = 240;
constexpr double kSourceRate = 25.0;
constexpr int kSourceSampleRate = 44100;
constexpr int kSourceChannels = 2;
constexpr double kSegmentSeconds = 1.0;

struct StreamFacts {
    bool present = false;
    std::string codec;
    int width = 0, height = 0;
    double frameRate = 0;
    double displayAspect = 0;
    int level = 0;
    int profile = 0;
    int sampleRate = 0, channels = 0;
    int64_t bytes = 0;
    double start = 1e30, end = -1e30;  // seconds, from packet timestamps
    int frames = 0;
    int errors = 0;
    double Kbps() const { return end > start ? bytes * 8.0 / (end - start) / 1000.0 : 0; }
};

struct FileFacts {
    std::string error;
    std::string format;
    StreamFacts video, audio;
};

void Drain(AVCodecContext* dec, AVFrame* frame, StreamFacts& f) {
    for (;;) {
        int r = avcodec_receive_frame(dec, frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) {
            ++f.errors;
            return;
        }
        ++f.frames;
        av_frame_unref(frame);
    }
}

// Reads the file back and decodes its video to the end.
FileFacts Inspect(const std::string& path) {
    FileFacts facts;
    AVFormatContext* fc = nullptr;
    if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) {
        facts.error = "cannot open";
        return facts;
    }
    avformat_find_stream_info(fc, nullptr);
    facts.format = fc->iformat->name;
    const int vi = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int ai = av_find_best_stream(fc, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVCodecContext* dec = nullptr;
    if (vi >= 0) {
        AVStream* st = fc->streams[vi];
        StreamFacts& v = facts.video;
        v.present = true;
        v.codec = avcodec_get_name(st->codecpar->codec_id);
        v.width = st->codecpar->width;
        v.height = st->codecpar->height;
        v.level = st->codecpar->level;
        v.profile = st->codecpar->profile;
        AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        v.frameRate = rate.den ? av_q2d(rate) : 0;
        AVRational sar = av_guess_sample_aspect_ratio(fc, st, nullptr);
        v.displayAspect = (sar.num > 0 ? av_q2d(sar) : 1.0) * v.width / std::max(1, v.height);
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        dec = avcodec_alloc_context3(codec);
        if (!codec || !dec || avcodec_parameters_to_context(dec, st->codecpar) < 0 ||
            avcodec_open2(dec, codec, nullptr) < 0)
            facts.error = "cannot open the video decoder";
    }
    if (ai >= 0) {
        AVStream* st = fc->streams[ai];
        facts.audio.present = true;
        facts.audio.codec = avcodec_get_name(st->codecpar->codec_id);
        facts.audio.sampleRate = st->codecpar->sample_rate;
        facts.audio.channels = st->codecpar->ch_layout.nb_channels;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while (av_read_frame(fc, pkt) >= 0) {
        StreamFacts* f = pkt->stream_index == vi ? &facts.video : pkt->stream_index == ai ? &facts.audio : nullptr;
        if (f) {
            const double tb = av_q2d(fc->streams[pkt->stream_index]->time_base);
            f->bytes += pkt->size;
            if (pkt->pts != AV_NOPTS_VALUE) {
                f->start = std::min(f->start, pkt->pts * tb);
                f->end = std::max(f->end, (pkt->pts + pkt->duration) * tb);
            }
            if (f == &facts.video && facts.error.empty()) {
                if (avcodec_send_packet(dec, pkt) < 0) ++f->errors;
                Drain(dec, frame, *f);
            }
        }
        av_packet_unref(pkt);
    }
    if (dec && facts.error.empty()) {
        avcodec_send_packet(dec, nullptr);
        Drain(dec, frame, facts.video);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fc);
    return facts;
}

void Collect(const char* text, void* context) { static_cast<std::string*>(context)->append(text); }

struct EngineTexts {
    std::string text;
    EngineTexts() {
        EngineSetErrorSink(Collect, &text);
        EngineSetOutputSink(Collect, &text);
    }
    ~EngineTexts() {
        EngineSetErrorSink(nullptr, nullptr);
        EngineSetOutputSink(nullptr, nullptr);
    }
};

// One shipped profile (profile > 0) or one list choice (list >= 0, or the
// defaults of every list when both are unset).
struct ConversionCase {
    std::string name;
    int profile = 0;
    int list = -1;
    int position = -1;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

std::string Identifier(const std::string& text) {
    std::string out;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    return out;
}

std::vector<ConversionCase> Cases() {
    std::vector<ConversionCase> cases;
    ProfileCatalogue catalogue;
    catalogue.load_profiles();
    const std::vector<std::string> names = catalogue.profile_names();
    for (size_t k = 0; k < names.size(); ++k)
        cases.push_back({"Profile" + std::to_string(k + 1) + "_" + Identifier(names[k]), static_cast<int>(k + 1)});
    cases.push_back({"CustomDefaults"});
    const ChoiceLists lists = catalogue.read_choice_lists();
    for (size_t k = 0; k < lists.size(); ++k) {
        if (!lists[k]) continue;
        for (size_t p = 0; p < lists[k]->choices.size(); ++p) {
            if (static_cast<int32_t>(p) == lists[k]->default_position) continue;
            cases.push_back({std::string(ChoiceListTable()[k].key) + "_" + std::to_string(p) + "_" +
                                 Identifier(lists[k]->choices[p]),
                             0, static_cast<int>(k), static_cast<int>(p)});
        }
    }
    return cases;
}

OutputSettings SettingsFor(const ConversionCase& c) {
    OutputSettings s;
    s.reset();
    ProfileCatalogue catalogue;
    if (c.profile > 0) {
        catalogue.load_profiles();
        catalogue.apply_profile(c.profile, s);
    } else {
        const ChoiceLists lists = catalogue.read_choice_lists();
        profilestest::ListPositions positions = profilestest::DefaultPositions(lists);
        if (c.list >= 0) positions[c.list] = c.position;
        catalogue.apply_custom(profilestest::ChoiceAt(lists, positions), s);
    }
    return s;
}

std::string DecoderName(const std::string& encoder, const std::string& format) {
    if (encoder == "libx264") return "h264";
    if (encoder == "libx265") return "hevc";
    if (encoder == "libxvid") return "mpeg4";
    if (encoder == "libfaac") return "aac";
    if (encoder.empty()) return format == "wmv" ? "wmav2" : "aac";  // the container's own default
    return encoder;
}

class ShippedConversionTest : public testing::TestWithParam<ConversionCase> {
protected:
    static std::string Source() {
        std::string error;
        std::string path = fixturegen::EnsureClip("avi_mpeg4_mp3", profilestest::ScratchRoot(), &error);
        EXPECT_FALSE(path.empty()) << error;
        return path;
    }

    // Converts the first second as the window and corvane-convert do, and
    // inspects; the output folder is the test's own.
    FileFacts Convert(const OutputSettings& s, RunOutcome* outcome = nullptr) {
        RunRequest request;
        request.source = Source();
        request.settings = s;
        request.outputFolder = profilestest::NewFolder("out");
        request.startSeconds = 0;
        request.endSeconds = kSegmentSeconds;
        request.threads = 1;
        std::string texts;
        request.engineText = [&texts](const char* text) { texts += text; };
        RunController controller;
        const RunOutcome o = controller.Run(request);
        // The WMV encoder cannot spend less than about 0.3 bit a pixel: a
        // large picture at a small rate is honestly reported as beyond the
        // rate asked, and nothing else.
        const double pixelRate = std::max(s.width, 0) * std::max(s.height, 0) * kSourceRate;
        if (s.video_codec == "wmv2" && 0.3 * pixelRate / 1000 > s.video_bitrate * 1.2) {
            EXPECT_TRUE(o.status == RunStatus::Finished || o.status == RunStatus::DoesNotFit) << o.cause;
            for (const std::string& p : o.device.problems)
                EXPECT_NE(p.find("kbit/s on average"), std::string::npos) << p;
        } else {
            EXPECT_EQ(o.status, RunStatus::Finished) << o.cause << "\n" << texts;
        }
        FileFacts facts = Inspect(o.outputPath);
        EXPECT_EQ(facts.error, "") << texts;
        if (outcome) *outcome = o;
        return facts;
    }
};

TEST_P(ShippedConversionTest, ConvertsToWhatTheSettingsAsk) {
    const OutputSettings s = SettingsFor(GetParam());
    SCOPED_TRACE(profilestest::Describe(s));
    RunOutcome outcome;
    const FileFacts f = Convert(s, &outcome);
    if (!f.error.empty()) return;

    EXPECT_EQ(f.format, s.format == "wmv" ? "asf" : "mov,mp4,m4a,3gp,3g2,mj2");
    ASSERT_TRUE(f.video.present);
    EXPECT_EQ(f.video.codec, DecoderName(s.video_codec, s.format));
    // A screen's size is filled exactly (the picture padded inside it); a
    // fitted picture keeps the source's 4:3 inside its box; "Original" is
    // the source's own size.
    const bool sized = s.width > 0 && s.height > 0;
    if (sized && s.fit == "fit") {
        EXPECT_LE(f.video.width, std::max(s.width, s.height));
        EXPECT_LE(f.video.height, std::min(s.width, s.height));
        EXPECT_NEAR(static_cast<double>(f.video.width) / f.video.height, 4.0 / 3.0, 0.02);
    } else {
        EXPECT_EQ(f.video.width, sized ? s.width : kSourceWidth);
        EXPECT_EQ(f.video.height, sized ? s.height : kSourceHeight);
    }
    const double rate = s.frame_rate > 0 ? s.frame_rate : kSourceRate;
    EXPECT_NEAR(f.video.frameRate, rate, rate * 0.01);
    // Square pixels out, whatever aspect was chosen: shapes come from the
    // picture, never from stretching it.
    EXPECT_NEAR(f.video.displayAspect, static_cast<double>(f.video.width) / f.video.height, 0.02);
    if (s.level > 0 && f.video.codec == "h264") {
        EXPECT_EQ(f.video.level, s.level);
    }

    // Every picture of the segment decodes, none lost or broken.
    EXPECT_EQ(f.video.errors, 0);
    EXPECT_NEAR(f.video.frames, rate * kSegmentSeconds, 2.0);

    // One second of easy synthetic pictures: the encoders stay near or
    // below what was asked, and not so far below that the rate was plainly
    // ignored. The WMV encoder cannot spend less than about 0.3 bit per
    // pixel even at its coarsest quantiser, so a small rate for a large
    // picture is exceeded there.
    // A picture kept smaller than its screen is asked for the rate of its own pixels.
    const int asked = outcome.plan.promise.videoKbps > 0 ? outcome.plan.promise.videoKbps : s.video_bitrate;
    EXPECT_LE(asked, s.video_bitrate);
    const double pixelRate = f.video.width * f.video.height * rate;
    const double floorKbps = f.video.codec == "wmv2" ? 0.3 * pixelRate / 1000 : 0;
    EXPECT_LE(f.video.Kbps(), std::max<double>(asked, floorKbps) * 1.5) << "asked " << asked;
    EXPECT_GE(f.video.Kbps(), asked * 0.15) << "asked " << asked;

    ASSERT_TRUE(f.audio.present);
    EXPECT_EQ(f.audio.codec, DecoderName(s.audio_codec, s.format));
    EXPECT_EQ(f.audio.sampleRate, s.sample_rate > 0 ? s.sample_rate : kSourceSampleRate);
    EXPECT_EQ(f.audio.channels, s.audio_channels > 0 ? s.audio_channels : kSourceChannels);
    EXPECT_LE(f.audio.Kbps(), s.audio_bitrate * 1.35) << "asked " << s.audio_bitrate;
    EXPECT_GE(f.audio.Kbps(), s.audio_bitrate * 0.5) << "asked " << s.audio_bitrate;
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedConversionTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

// The player's H.264 profile asks for the entropy coder and level of a
// Baseline stream (coder 0 = CAVLC); the engine turns that into a Baseline
// stream, as the encoder of old did by default.
TEST(ShippedBaselineTest, PlayerH264ProfileGivesBaseline) {
    ProfileCatalogue catalogue;
    catalogue.load_profiles();
    const std::vector<std::string> names = catalogue.profile_names();
    int number = 0;
    for (size_t k = 0; k < names.size(); ++k)
        if (names[k].find("Baseline") != std::string::npos) number = static_cast<int>(k + 1);
    ASSERT_GT(number, 0);
    OutputSettings s;
    s.reset();
    catalogue.apply_profile(number, s);
    ASSERT_EQ(s.coder, 0);
    std::string error;
    RunRequest request;
    request.source = fixturegen::EnsureClip("avi_mpeg4_mp3", profilestest::ScratchRoot(), &error);
    request.settings = s;
    request.outputFolder = profilestest::NewFolder("baseline");
    RunController controller;
    const RunOutcome o = controller.Run(request);
    ASSERT_EQ(o.status, RunStatus::Finished) << o.cause;
    const FileFacts f = Inspect(o.outputPath);
    EXPECT_TRUE(f.video.profile == FF_PROFILE_H264_BASELINE || f.video.profile == FF_PROFILE_H264_CONSTRAINED_BASELINE)
        << "profile " << f.video.profile;
}

}  // namespace
