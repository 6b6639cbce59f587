/*
 * Checks generated test clips by reading them back with the libav demuxers and decoders and
 * comparing what comes out with the spec each was made from. Clips come from EnsureClip, for rows
 * of the standard table, or from MakeClip, for specs altered here, and the clip suites share one
 * folder, so a clip made by one suite is reused by the next. One table-driven test puts general
 * questions to the standard clips, and the later suites each look at one promise, such as
 * rotation, cover art or late starts. A group of its own feeds the generator specs it must refuse
 * and expects an error text and an empty folder. Libav objects sit in unique pointers, so a failed
 * ASSERT that leaves a test early still frees them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "fixturegen.h"

namespace fixturegen {
// Keeps gtest from dumping a clip as raw bytes in failure messages.
void PrintTo(const NamedClip& clip, std::ostream* os) { *os << clip.name; }
}  // namespace fixturegen

namespace fs = std::filesystem;
using fixturegen::ClipSpec;
using fixturegen::NamedClip;

namespace {

// avformat_close_input takes the address of a pointer and nulls it. Here that is the parameter's
// own copy, which is enough because unique_ptr drops its pointer anyway.
struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCtxDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecCtxPtr = std::unique_ptr<AVCodecContext, CodecCtxDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// mkdtemp writes the final name over the six X's, so it needs a writable, null-terminated copy of
// the string. The result is empty when the folder could not be made, and callers must check for
// that before building paths on it.
std::string MakeTempDir(const std::string& stem) {
    std::string tmpl = (fs::path(testing::TempDir()) / (stem + "-XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    return made ? std::string(made) : std::string();
}

// Specs name encoders while demuxers report codec ids, so the name is turned into an id before
// comparing: "libx264" gives AV_CODEC_ID_H264. An unknown name gives AV_CODEC_ID_NONE.
AVCodecID EncoderId(const std::string& name) {
    const AVCodec* c = avcodec_find_encoder_by_name(name.c_str());
    return c ? c->id : AV_CODEC_ID_NONE;
}

// A zero numerator means that the spec leaves the time base to the generator.
bool OwnTimeBase(const ClipSpec& spec) { return spec.video.timeBase.num != 0; }

// Frames the generator emits: those starting inside the duration. Variable
// rate: 1,2,1,2 frame slots, or with a time base of its own one double slot
// in every seven frames.
int64_t ExpectedFrames(const ClipSpec& spec) {
    // Length in frame slots. It is rounded because rates such as 30000/1001 do not give whole
    // numbers: one second is 29.97 slots and counts as 30.
    const double ticks = spec.durationSeconds * av_q2d(spec.video.frameRate);
    const int64_t limit = std::llround(ticks);
    if (!spec.video.variableFrameRate) return limit;
    const int64_t every = OwnTimeBase(spec) ? 7 : 2;
    // Frame n starts at slot n + n / every, as each full group before it took one slot more than
    // it has frames. The loop counts the starts below the limit. With every = 2 and 10 slots the
    // starts are 0, 1, 3, 4, 6, 7 and 9, so 7 frames; with every = 7 and 24 slots there are 21.
    int64_t n = 0;
    while (n + n / every < limit) ++n;
    return n;
}

// Demuxers present a cover picture as a stream of video type, so this flag is what tells it from
// the programme's own pictures.
bool AttachedPicture(const AVStream* st) { return st->disposition & AV_DISPOSITION_ATTACHED_PIC; }

// What one stream gave while it was read and decoded. Timestamps are taken from packets, in the
// order of the file, and the counts from decoded frames. The two interlacing flags mean something
// only once sawFrame is set.
struct StreamReport {
    int64_t firstPts = AV_NOPTS_VALUE;
    std::vector<int64_t> pts;
    int64_t frames = 0;
    int64_t samples = 0;
    int sendErrors = 0;
    int receiveErrors = 0;
    bool firstInterlaced = false, firstTopFirst = false;
    bool sawFrame = false;
};

// Returns an opened decoder that the caller owns, or null when there is no decoder or a step
// fails. The stream's parameters have to be copied in before avcodec_open2, as many decoders set
// themselves up from the headers kept there.
CodecCtxPtr OpenDecoder(const AVStream* st) {
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec) return nullptr;
    CodecCtxPtr ctx(avcodec_alloc_context3(dec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) return nullptr;
    // Tells the decoder the unit of the packet timestamps, which the copied parameters do not
    // carry.
    ctx->pkt_timebase = st->time_base;
    if (avcodec_open2(ctx.get(), dec, nullptr) < 0) return nullptr;
    return ctx;
}

// Takes out the frames the decoder has ready and adds them to the report. It runs after each
// packet and once more after the flush. A real error is counted and ends the round, so one call
// adds at most one receive error.
void Drain(AVCodecContext* ctx, AVFrame* frame, StreamReport* r) {
    for (;;) {
        const int ret = avcodec_receive_frame(ctx, frame);
        // Neither answer is a failure: EAGAIN asks for another packet, and EOF says a flushed
        // decoder is empty.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
        if (ret < 0) {
            ++r->receiveErrors;
            return;
        }
        if (!r->sawFrame) {
            r->sawFrame = true;
            r->firstInterlaced = frame->interlaced_frame;
            r->firstTopFirst = frame->top_field_first;
        }
        ++r->frames;
        // nb_samples counts samples per channel and is zero for pictures, so one line serves both
        // kinds of stream.
        r->samples += frame->nb_samples;
        av_frame_unref(frame);
    }
}

// One folder for the whole run, so later suites reuse the clips made
// earlier.
class ClipFolder : public testing::Environment {
public:
    // The folder is made at the first call and its name kept for the rest of the process. A
    // failure is kept too, as an empty string.
    static const std::string& Path() {
        static const std::string dir = MakeTempDir("fixturegen-clips");
        return dir;
    }
    // Runs after the last test. The error_code form of remove_all does not report failure by an
    // exception, and the check for an empty name covers a folder that could not be made.
    void TearDown() override {
        std::error_code ec;
        if (!Path().empty()) fs::remove_all(Path(), ec);
    }
};
// Registration happens while statics are set up, before main. gtest takes ownership of the object,
// so nothing here deletes it; the pointer exists only to give the call a place to run.
[[maybe_unused]] testing::Environment* const kClipFolder = testing::AddGlobalTestEnvironment(new ClipFolder);

class StandardClipTest : public testing::TestWithParam<NamedClip> {
protected:
    static void SetUpTestSuite() {
        av_log_set_level(AV_LOG_ERROR);
        dir_ = ClipFolder::Path();
    }
    // Static because SetUpTestSuite runs once for the suite while each table row gets a fixture
    // object of its own.
    static inline std::string dir_;
};

// Goes from cheap to costly: stream list and parameters first, then length, start and title as the
// container states them, then a full decode. The ASSERTs on stream counts come early because later
// steps index these lists without asking again.
TEST_P(StandardClipTest, MakesDecodableClip) {
    const NamedClip& clip = GetParam();
    const ClipSpec& spec = clip.spec;
    ASSERT_FALSE(dir_.empty());
    std::string error;
    const std::string path = fixturegen::EnsureClip(clip.name, dir_, &error);
    ASSERT_FALSE(path.empty()) << error;
    ASSERT_TRUE(fs::exists(path));

    AVFormatContext* raw = nullptr;
    // On failure avformat_open_input frees the context itself, so it is handed to the owning
    // pointer only after success.
    ASSERT_EQ(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0);
    InputPtr in(raw);
    ASSERT_GE(avformat_find_stream_info(in.get(), nullptr), 0);

    std::vector<int> videoIdx, audioIdx, coverIdx;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVMediaType t = in->streams[i]->codecpar->codec_type;
        // The conditional picks the list to append to. Without the split, a song with a cover
        // would seem to have a video track.
        if (t == AVMEDIA_TYPE_VIDEO) (AttachedPicture(in->streams[i]) ? coverIdx : videoIdx).push_back(int(i));
        if (t == AVMEDIA_TYPE_AUDIO) audioIdx.push_back(int(i));
    }
    // An empty codec name in the spec means a clip without pictures.
    const bool hasVideo = !spec.video.codec.empty();
    ASSERT_EQ(videoIdx.size(), hasVideo ? 1u : 0u);
    // Equal sizes are what lets the loops below use one index for audioIdx and spec.audio. They
    // also rely on the sound tracks keeping the order of the spec.
    ASSERT_EQ(audioIdx.size(), spec.audio.size());
    ASSERT_EQ(coverIdx.size(), spec.coverArt ? 1u : 0u);

    if (hasVideo) {
        const AVStream* vs = in->streams[videoIdx[0]];
        EXPECT_EQ(vs->codecpar->width, spec.video.width);
        EXPECT_EQ(vs->codecpar->height, spec.video.height);
        EXPECT_EQ(vs->codecpar->codec_id, EncoderId(spec.video.codec));
        // Only pixels that are not square are checked, since a file may simply leave out a 1:1
        // ratio.
        if (av_cmp_q(spec.video.sampleAspect, AVRational{1, 1}) != 0) {
            // The shape may be stored by the container, by the codec or by both, and this call
            // settles on one. It wants a non-const stream, hence the cast.
            const AVRational sar = av_guess_sample_aspect_ratio(in.get(), const_cast<AVStream*>(vs), nullptr);
            EXPECT_EQ(av_cmp_q(sar, spec.video.sampleAspect), 0) << sar.num << ":" << sar.den;
        }
    }
    for (size_t i = 0; i < audioIdx.size(); ++i) {
        const AVCodecParameters* p = in->streams[audioIdx[i]]->codecpar;
        EXPECT_EQ(p->codec_id, EncoderId(spec.audio[i].codec)) << "audio stream " << i;
        // A version 1 QuickTime description keeps the rate in 16 bits.
        const int rate =
            spec.audio[i].soundDescriptionV1 ? spec.audio[i].sampleRate & 0xFFFF : spec.audio[i].sampleRate;
        // For example, 96000 Hz under a version 1 description is expected back as 96000 - 65536 =
        // 30464.
        EXPECT_EQ(p->sample_rate, rate) << "audio stream " << i;
        EXPECT_EQ(p->ch_layout.nb_channels, spec.audio[i].channels) << "audio stream " << i;
    }

    // Span of the timeline: gaps made on purpose are part of it.
    double span = spec.durationSeconds + spec.audioDelaySeconds;
    // A negative jumpAtUs means no jump, so zero is a valid place for one.
    if (spec.jumpAtUs >= 0) span += spec.jumpByUs / 1e6;
    ASSERT_NE(in->duration, AV_NOPTS_VALUE);
    const double duration = in->duration / double(AV_TIME_BASE);
    const double offset = spec.timestampOffsetUs / 1e6;
    // Some containers report the end time rather than the span for late starts.
    const bool durationOk =
        std::fabs(duration - span) <= 0.3 || (offset > 0 && std::fabs(duration - (span + offset)) <= 0.3);
    // A length guessed from the bit rate is the point of a headerless VBR
    // clip; the decoded samples below still measure it.
    if (in->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        // With a span of 2 s and an offset of 10 s, a reported length near 2 s or near 12 s
        // passes.
        EXPECT_TRUE(durationOk) << "duration " << duration << " s, expected " << span << " s";
    }
    if (offset > 0) {
        ASSERT_NE(in->start_time, AV_NOPTS_VALUE);
        EXPECT_NEAR(in->start_time / double(AV_TIME_BASE), offset, 0.5);
    }

    if (spec.metadata.count("title")) {
        static const std::set<std::string> kKeepsTitle = {"matroska", "mp4", "mov", "avi", "asf", "mp3", "ipod"};
        // Clips in a format outside the set pass without their title being looked at.
        if (kKeepsTitle.count(spec.format)) {
            const AVDictionaryEntry* e = av_dict_get(in->metadata, "title", nullptr, 0);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(std::string(e->value), spec.metadata.at("title"));
        }
    }

    // Decode every packet of the first video stream and of every audio stream.
    std::vector<CodecCtxPtr> decoders(in->nb_streams);
    // Both vectors are as long as the stream list, so a packet's stream_index leads straight to
    // its decoder and report. Streams that are not checked keep a null decoder, and their packets
    // are skipped.
    std::vector<StreamReport> reports(in->nb_streams);
    std::vector<int> checked = audioIdx;
    if (hasVideo) checked.push_back(videoIdx[0]);
    for (int idx : checked) {
        decoders[idx] = OpenDecoder(in->streams[idx]);
        ASSERT_TRUE(decoders[idx]) << "no decoder for stream " << idx;
    }
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    ASSERT_TRUE(pkt && frame);
    // A read error ends the loop just like the end of the file; data lost that way shows later as
    // too few frames or samples.
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        const int idx = pkt->stream_index;
        // A demuxer may add streams while it reads, so an index can lie past the vectors sized at
        // the start.
        if (idx >= 0 && idx < int(decoders.size()) && decoders[idx]) {
            StreamReport& r = reports[idx];
            if (pkt->pts != AV_NOPTS_VALUE) {
                r.pts.push_back(pkt->pts);
                // Keeps the smallest timestamp and not the first one read: with B-frames, packets
                // come in decoding order, where a later picture may stand before an earlier one.
                if (r.firstPts == AV_NOPTS_VALUE || pkt->pts < r.firstPts) r.firstPts = pkt->pts;
            }
            if (avcodec_send_packet(decoders[idx].get(), pkt.get()) < 0) ++r.sendErrors;
            // Emptying the decoder after each packet keeps the next send from being turned away
            // because output is waiting, which would be counted as an error.
            Drain(decoders[idx].get(), frame.get(), &r);
        }
        av_packet_unref(pkt.get());
    }
    for (int idx : checked) {
        // The null packet starts the flush. Decoders hold back pictures to put them in order, and
        // without this step the last ones would be missing from the counts.
        avcodec_send_packet(decoders[idx].get(), nullptr);
        Drain(decoders[idx].get(), frame.get(), &reports[idx]);
    }

    if (hasVideo && spec.video.scrambledFromSeconds >= 0) {
        // Noise where the pictures were: the decoder must find it unreadable.
        const StreamReport& r = reports[videoIdx[0]];
        // Damage may be reported when a packet goes in or when a frame is asked for, depending on
        // the decoder, so the two counts are added.
        EXPECT_GT(r.sendErrors + r.receiveErrors, 0);
    } else if (hasVideo) {
        const int vi = videoIdx[0];
        const StreamReport& r = reports[vi];
        EXPECT_EQ(r.sendErrors, 0);
        EXPECT_EQ(r.receiveErrors, 0);
        const int64_t expected = ExpectedFrames(spec);
        // Allows one frame in twenty and at least two: 50 expected frames may be off by 2, and
        // 1500 by 75.
        EXPECT_LE(std::llabs(r.frames - expected), std::max<int64_t>(2, expected / 20))
            << "decoded " << r.frames << " frames, expected " << expected;
        if (spec.video.interlaced) {
            EXPECT_TRUE(r.firstInterlaced);
            EXPECT_TRUE(r.firstTopFirst);
        }

        // A sorted copy gives display order; differences in file order could be negative where
        // there are B-frames.
        std::vector<int64_t> pts = r.pts;
        std::sort(pts.begin(), pts.end());
        const double tb = av_q2d(in->streams[vi]->time_base);
        std::vector<double> steps;
        for (size_t i = 1; i < pts.size(); ++i) steps.push_back((pts[i] - pts[i - 1]) * tb);
        // One timestamp or none leaves no step, and max_element below would then return an end
        // iterator that must not be read.
        ASSERT_FALSE(steps.empty());
        const double tick = 1.0 / av_q2d(spec.video.frameRate);
        const double biggest = *std::max_element(steps.begin(), steps.end());
        if (spec.jumpAtUs >= 0) {
            // The frames on either side of the jump are a tick apart even without it, so a jump of
            // 5 s at 25 frames a second shows as 5.04 s.
            EXPECT_NEAR(biggest, spec.jumpByUs / 1e6 + tick, 0.1);
        } else if (spec.video.variableFrameRate) {
            // Two neighbours may each be a tick off their nominal time.
            const double slack = 0.002 + (OwnTimeBase(spec) ? 2 * av_q2d(spec.video.timeBase) : 0.0);
            // The slack covers rounding in the container, plus two ticks of the clip's own time
            // base: with 1/600 that is 0.002 + 0.0033 s. The shortest step has to be one slot and
            // the longest two.
            const double smallest = *std::min_element(steps.begin(), steps.end());
            EXPECT_NEAR(smallest, tick, slack);
            EXPECT_NEAR(biggest, 2 * tick, slack);
        } else {
            // One lost frame would make a step of two ticks, so 1.5 separates a whole sequence
            // from one with a hole.
            EXPECT_LT(biggest, 1.5 * tick);
        }
    }

    for (size_t i = 0; i < audioIdx.size(); ++i) {
        const int ai = audioIdx[i];
        const StreamReport& r = reports[ai];
        EXPECT_EQ(r.sendErrors, 0) << "audio stream " << i;
        EXPECT_EQ(r.receiveErrors, 0) << "audio stream " << i;
        // Divides by the rate in the spec, not by the one the file states. For a wrapped 30464 Hz
        // the same samples would seem to last over three times as long.
        const double seconds = double(r.samples) / spec.audio[i].sampleRate;
        // The margin leaves room for codecs that work in fixed blocks of samples and add silence
        // at the ends.
        EXPECT_NEAR(seconds, spec.durationSeconds, 0.15) << "audio stream " << i;
        // The delay is measured between the first timestamps of the two streams, each converted to
        // seconds by its own time base, because the raw values are in different units.
        if (hasVideo && spec.audioDelaySeconds > 0) {
            const AVStream* as = in->streams[ai];
            const AVStream* vs = in->streams[videoIdx[0]];
            ASSERT_NE(r.firstPts, AV_NOPTS_VALUE);
            ASSERT_NE(reports[videoIdx[0]].firstPts, AV_NOPTS_VALUE);
            const double gap =
                r.firstPts * av_q2d(as->time_base) - reports[videoIdx[0]].firstPts * av_q2d(vs->time_base);
            EXPECT_NEAR(gap, spec.audioDelaySeconds, 0.05);
        }
    }
}

// gtest builds test names from clip.name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, StandardClipTest, testing::ValuesIn(fixturegen::StandardClips()),
                         [](const testing::TestParamInfo<NamedClip>& info) { return info.param.name; });

// Each test gets a fresh folder and not the shared one, because a refusal is judged by the folder
// still being empty.
class FixtureErrorTest : public testing::Test {
protected:
    void SetUp() override {
        // These tests make the libraries fail on purpose, and their messages would only clutter
        // the output.
        av_log_set_level(AV_LOG_QUIET);
        dir_ = MakeTempDir("fixturegen-errors");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool DirEmpty() const { return fs::is_empty(dir_); }
    // Expects failure with a message and nothing written.
    void ExpectRefused(const ClipSpec& spec, const std::string& file) {
        std::string error;
        const std::string path = (fs::path(dir_) / file).string();
        EXPECT_FALSE(fixturegen::MakeClip(spec, path, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(fs::exists(path));
        // The check before this covers the requested name; this one also catches a partial file
        // left under another name.
        EXPECT_TRUE(DirEmpty()) << "left files behind";
    }
    // A small spec that the generator accepts. The cases below each spoil some part of it, so that
    // a refusal can be put down to that part.
    static ClipSpec Basic() {
        ClipSpec s;
        s.format = "avi";
        s.video.codec = "mpeg4";
        s.audio.push_back({});
        s.audio.back().codec = "pcm_s16le";
        s.durationSeconds = 0.2;
        return s;
    }
    std::string dir_;
};

// The counterpart of the refusals: if the basic spec stopped working, the tests built on it would
// go on passing for the wrong reason.
TEST_F(FixtureErrorTest, BasicClipWorks) {
    std::string error;
    const std::string path = (fs::path(dir_) / "ok.avi").string();
    EXPECT_TRUE(fixturegen::MakeClip(Basic(), path, &error)) << error;
    EXPECT_TRUE(fs::exists(path));
    // Counts directory entries: the clip alone may remain, with no helper file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FixtureErrorTest, UnknownVideoCodec) {
    ClipSpec s = Basic();
    s.video.codec = "no_such_codec";
    ExpectRefused(s, "a.avi");
}

TEST_F(FixtureErrorTest, UnknownAudioCodec) {
    ClipSpec s = Basic();
    s.audio[0].codec = "no_such_codec";
    ExpectRefused(s, "a.avi");
}

TEST_F(FixtureErrorTest, UnknownFormat) {
    ClipSpec s = Basic();
    s.format = "no_such_format";
    ExpectRefused(s, "a.avi");
    s.format.clear();
    // With no format name and an extension that no muxer claims, there is nothing left to choose a
    // container by.
    ExpectRefused(s, "a.unknownextension");
}

TEST_F(FixtureErrorTest, WrongCodecKind) {
    ClipSpec s = Basic();
    // mp2 names a real encoder, but one for sound, so finding the name is not enough; its kind has
    // to be checked as well.
    s.video.codec = "mp2";
    ExpectRefused(s, "a.avi");
}

TEST_F(FixtureErrorTest, MuxerRefusesCodec) {
    ClipSpec s;
    s.format = "mp3";
    s.audio.push_back({});
    s.audio.back().codec = "aac";
    // The codecs used here all exist, so the refusal must come from the container: an MP3 file
    // holds no AAC, and a WAV file no pictures.
    ExpectRefused(s, "a.mp3");
    s.format = "wav";
    s.video.codec = "mpeg4";
    // Puts the sound back to something WAV accepts, which leaves the video as the only fault.
    s.audio.back().codec = "pcm_s16le";
    ExpectRefused(s, "a.wav");
}

TEST_F(FixtureErrorTest, BadParameters) {
    std::vector<ClipSpec> bad;
    ClipSpec s;
    // One case a line reads as a table.
    // clang-format off
  s = Basic(); s.video.width = 0; bad.push_back(s);
  s = Basic(); s.video.height = -5; bad.push_back(s);
  // An odd width is refused for this codec, not in general: avi_odd_size in the standard table is
  // 321 wide, but it is MJPEG with full 4:4:4 colour.
  s = Basic(); s.video.width = 321; bad.push_back(s);
  s = Basic(); s.video.width = 100000; bad.push_back(s);
  s = Basic(); s.video.frameRate = {0, 0}; bad.push_back(s);
  s = Basic(); s.video.frameRate = {25, 0}; bad.push_back(s);
  s = Basic(); s.video.sampleAspect = {0, 1}; bad.push_back(s);
  s = Basic(); s.video.pixelFormat = "no_such_format"; bad.push_back(s);
  // A real pixel format, unlike the one before, but one the MPEG-4 encoder does not take.
  s = Basic(); s.video.pixelFormat = "rgb48le"; bad.push_back(s);
  s = Basic(); s.video.maxBFrames = 1000; bad.push_back(s);
  s = Basic(); s.durationSeconds = 0; bad.push_back(s);
  // Comparisons with NaN are false, so a plain test for "zero or less" would let it pass.
  s = Basic(); s.durationSeconds = std::nan(""); bad.push_back(s);
  s = Basic(); s.durationSeconds = 1e12; bad.push_back(s);
  s = Basic(); s.audioDelaySeconds = -1; bad.push_back(s);
  s = Basic(); s.timestampOffsetUs = -1; bad.push_back(s);
  s = Basic(); s.jumpAtUs = 0; s.jumpByUs = -5; bad.push_back(s);
  s = Basic(); s.audio[0].channels = 0; bad.push_back(s);
  s = Basic(); s.audio[0].sampleRate = -1; bad.push_back(s);
  // The codec is valid and only the rate is not: MPEG audio knows a short list of rates, and 12345
  // is not on it.
  s = Basic(); s.audio[0].codec = "mp2"; s.audio[0].sampleRate = 12345; bad.push_back(s);
  // Windows Media Audio 2 takes at most two channels.
  s = Basic(); s.audio[0].codec = "wmav2"; s.audio[0].channels = 6; bad.push_back(s);
  s = Basic(); s.audio[0].codec.clear(); bad.push_back(s);
  // No pictures and no sound leaves no stream to write.
  s = Basic(); s.video.codec.clear(); s.audio.clear(); bad.push_back(s);
  s = Basic(); s.metadata[""] = "x"; bad.push_back(s);
  s = Basic(); s.video.rotation = 45; bad.push_back(s);
  s = Basic(); s.video.rotation = -90; bad.push_back(s);
  s = Basic(); s.video.marker = true; s.video.width = s.video.height = 8; bad.push_back(s);
  s = Basic(); s.video.timeBase = {1, 10}; bad.push_back(s);
  s = Basic(); s.video.timeBase = {1, 0}; bad.push_back(s);
  s = Basic(); s.video.encoderOptions["no_such_option"] = "1"; bad.push_back(s);
  // A codec tag is a four-character code, and this one has three.
  s = Basic(); s.video.codecTag = "abc"; bad.push_back(s);
  // PCM has a fixed size for each sample, so there is no bit rate to vary.
  s = Basic(); s.audio[0].vbr = true; bad.push_back(s);
  s = Basic(); s.audio[0].loudUntilSeconds = std::nan(""); bad.push_back(s);
  s = Basic(); s.muxerOptions["no_such_option"] = "1"; bad.push_back(s);
  s = Basic(); s.video.content = "noise"; bad.push_back(s);
  // This content is accepted alone in ContentClipTest; it is the pairing with the marker that has
  // to be refused.
  s = Basic(); s.video.content = "scene"; s.video.marker = true; bad.push_back(s);
  s = Basic(); s.muxerOptions[""] = "1"; bad.push_back(s);
  // Asks for the cover to come first while no cover is asked for.
  s = Basic(); s.coverArtFirst = true; bad.push_back(s);
  s = Basic(); s.coverArt = true; s.coverArtCodec = "gif"; bad.push_back(s);
    // clang-format on
    for (size_t i = 0; i < bad.size(); ++i) {
        // The number is the position in the list above, counted from 0, so case 0 is the zero
        // width. Adding a line in the middle shifts those after it.
        SCOPED_TRACE("case " + std::to_string(i));
        // All cases use one file name and one folder, which works because a refusal leaves nothing
        // behind. The first case that does leave a file makes the later ones fail too.
        ExpectRefused(bad[i], "bad.avi");
    }
}

// These muxers would keep the picture as a one-frame video track, or drop it.
TEST_F(FixtureErrorTest, CoverArtOnlyWhereTheContainerKeepsIt) {
    // Each container is paired with a sound codec it can hold, so that the picture is the only
    // ground for refusal.
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"avi", "pcm_s16le"}, {"mov", "aac"}, {"webm", "libvorbis"}, {"mpegts", "mp2"}};
    for (const auto& [format, audio] : kinds) {
        SCOPED_TRACE(format);
        ClipSpec s;
        s.format = format;
        s.audio.push_back({});
        s.audio.back().codec = audio;
        s.audio.back().sampleRate = 48000;
        s.durationSeconds = 0.2;
        s.coverArt = true;
        ExpectRefused(s, "a." + format);
    }
}

TEST_F(FixtureErrorTest, NullErrorAndBadPath) {
    // A caller may pass null when it does not want the text, so the failing path must not write
    // through it.
    EXPECT_FALSE(fixturegen::MakeClip(Basic(), "", nullptr));
    std::string error;
    // Two missing levels show that the generator does not create parent folders; the empty folder
    // checked below confirms it.
    const std::string path = (fs::path(dir_) / "missing" / "deeper" / "a.avi").string();
    EXPECT_FALSE(fixturegen::MakeClip(Basic(), path, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(DirEmpty());
}

TEST_F(FixtureErrorTest, EnsureClipUnknownNameAndReuse) {
    std::string error;
    EXPECT_EQ(fixturegen::EnsureClip("no_such_clip", dir_, &error), "");
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(fixturegen::EnsureClip("audio_only_wav", "", &error), "");

    const std::string first = fixturegen::EnsureClip("audio_only_wav", dir_, &error);
    ASSERT_FALSE(first.empty()) << error;
    // The path is the same whether the clip was reused or made again, so the write time is what
    // tells the two apart.
    const auto stamp = fs::last_write_time(first);
    const std::string again = fixturegen::EnsureClip("audio_only_wav", dir_, &error);
    EXPECT_EQ(again, first);
    EXPECT_EQ(fs::last_write_time(again), stamp);
    // A clip deleted behind its back is made again.
    fs::remove(first);
    EXPECT_EQ(fixturegen::EnsureClip("audio_only_wav", dir_, &error), first) << error;
    EXPECT_TRUE(fs::exists(first));
}

// Walks the table once for uniqueness and length, then looks up a fixed list of names other tests
// may rely on. The list works one way: new clips may be added freely, but removing or renaming a
// listed one fails.
TEST(StandardClipsTable, NamesAreUniqueAndComplete) {
    std::set<std::string> names, files;
    for (const NamedClip& c : fixturegen::StandardClips()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        // The clips share one folder, so two rows with the same file name would overwrite each
        // other or be taken for one another.
        EXPECT_TRUE(files.insert(c.fileName).second) << c.fileName;
        EXPECT_GE(c.spec.durationSeconds, 1.0);
        // Pictures cost encoding time; sound alone may run long. A few clips
        // are long because their length is what they test.
        static const std::set<std::string> kLongOnPurpose = {"mp4_h264_aac_60s", "avi_mpeg4_pcm_60s",
                                                             "mkv_mpeg4_scrambled"};
        // Clips named above may last 60 s, sound alone 20 s, and the rest 4 s.
        const double limit = kLongOnPurpose.count(c.name) ? 60.0 : c.spec.video.codec.empty() ? 20.0 : 4.0;
        EXPECT_LE(c.spec.durationSeconds, limit) << c.name;
    }
    // clang-format off
  static const char* const kExpected[] = {
      "avi_mpeg4_mp3", "avi_mpeg4_pcm", "mpeg_ps", "vob_mpeg2_ac3_6ch", "asf_wmv2_wma", "mp4_h264_aac",
      "mov_h264_aac_2997", "flv_flv1_mp3", "rm_rv20_ac3", "mkv_h264_ac3_23976", "mkv_vfr", "dv_pal", "mp4_two_audio",
      "audio_only_mp3", "audio_only_wav", "avi_audio_late", "ts_jump", "mkv_10h_offset", "ts_start_10s",
      "ts_start_10h", "ps_start_10s", "ps_start_10h", "vob_start_10s", "vob_start_10h", "mov_vfr_600", "mp4_vfr_90k",
      "mp4_cover_art", "mkv_cover_art", "mp3_cover_art", "mp4_video_cover_art", "mp4_h264_10bit",
      "mkv_h264_422_10bit", "mp4_hevc_main10", "webm_vp9_10bit", "mp4_rotate90", "mp4_rotate180", "mp4_rotate270",
      "mp4_phone_portrait", "avi_4x3_marker", "mp4_16x9_marker", "mkv_anamorphic_marker", "mp3_vbr_noheader",
      "avi_odd_size", "mp4_h264_aac_60s", "avi_mpeg4_pcm_60s", "mkv_mpeg4_scrambled", "mp4_index_first", "mp4_fragmented",
      "ts_size_change", "ps_aspect_change", "mov_s24le_96k_v1_sound", "mov_s24le_96k_v2", "mov_s24be_96k_v1",
      "mov_s24be_96k_v2_sound"};
    // clang-format on
    for (const char* want : kExpected) EXPECT_TRUE(names.count(want)) << want;
}

// ---- What each kind of clip promises, read back by demuxing and decoding ----

struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

// Hands out a reference into the table, so take a copy of the spec before changing it. A misspelt
// name throws, which stops the test at the mistake and not at some later check.
const NamedClip& Standard(const std::string& name) {
    for (const NamedClip& c : fixturegen::StandardClips())
        if (c.name == name) return c;
    throw std::runtime_error("no standard clip " + name);
}

// Returns null on failure, including for the empty path that Made gives when a clip could not be
// produced. Once the open has succeeded, the owning pointer closes the input on each way out.
InputPtr OpenMedia(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (path.empty() || avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    InputPtr in(raw);
    if (avformat_find_stream_info(in.get(), nullptr) < 0) return nullptr;
    return in;
}

// The programme's picture: attached pictures are not it.
int MainVideo(const AVFormatContext* in) {
    for (unsigned i = 0; i < in->nb_streams; ++i)
        if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !AttachedPicture(in->streams[i]))
            return int(i);
    return -1;
}

// Common ground for the suites below. Case is the suite's row type and needs a name field for
// CaseName. The two Made overloads turn a table name or a custom spec into a path in the shared
// folder.
template <typename Case>
class ClipSuite : public testing::TestWithParam<Case> {
protected:
    // The log level belongs to the whole process and the refusal tests turn it to quiet, so each
    // suite sets the level it wants.
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }
    static std::string Made(const std::string& clip) {
        std::string error;
        const std::string path = fixturegen::EnsureClip(clip, ClipFolder::Path(), &error);
        // EXPECT and not ASSERT, because gtest's fatal checks can be used only in functions that
        // return void.
        EXPECT_FALSE(path.empty()) << clip << ": " << error;
        return path;
    }
    // Clips outside the table, named by the caller; made once per run.
    static std::string Made(const ClipSpec& spec, const std::string& file) {
        std::string error;
        // The prefix keeps custom clips from taking a name that belongs to the standard table.
        const std::string path = (fs::path(ClipFolder::Path()) / ("custom-" + file)).string();
        // An existing file is returned without comparing specs, so a file name must stand for
        // exactly one spec. Two specs under one name would silently test the first one twice.
        if (fs::exists(path)) return path;
        EXPECT_TRUE(fixturegen::MakeClip(spec, path, &error)) << file << ": " << error;
        return path;
    }
};

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Decodes pictures of one stream in display order until `count` came out.
struct Decoded {
    std::vector<FramePtr> frames;
    int profile = FF_PROFILE_UNKNOWN;
};

// Reads on from where the demuxer stands, so a second call on the same input would not start at
// the beginning. It returns fewer than count pictures if the stream ends early and none if no
// decoder opens, so callers check the size.
Decoded DecodeVideo(AVFormatContext* in, int stream, size_t count) {
    Decoded out;
    CodecCtxPtr dec = OpenDecoder(in->streams[stream]);
    PacketPtr pkt(av_packet_alloc());
    if (!dec || !pkt) return out;
    auto drain = [&] {
        for (;;) {
            // A new frame for each picture, since the result keeps them all. Failure, EAGAIN and
            // EOF alike end the round.
            FramePtr f(av_frame_alloc());
            if (!f || avcodec_receive_frame(dec.get(), f.get()) < 0) return;
            // Pictures beyond count are still received but then freed, so the flush can run to its
            // end.
            if (out.frames.size() < count) out.frames.push_back(std::move(f));
        }
    };
    while (out.frames.size() < count && av_read_frame(in, pkt.get()) >= 0) {
        if (pkt->stream_index == stream && avcodec_send_packet(dec.get(), pkt.get()) >= 0) drain();
        av_packet_unref(pkt.get());
    }
    // Short clips may have their last pictures still inside the decoder, so the flush is needed to
    // reach count.
    avcodec_send_packet(dec.get(), nullptr);
    drain();
    // Read after decoding, because a decoder may learn the profile only from the stream's own
    // headers.
    out.profile = dec->profile;
    return out;
}

// Packed 8-bit RGB with no padding between rows, so pixel (2, 1) of a picture 320 wide starts at
// byte (320 + 2) * 3 = 966. At does not check its range.
struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> px;
    uint8_t* At(int x, int y) { return px.data() + (size_t(y) * width + x) * 3; }
    const uint8_t* At(int x, int y) const { return px.data() + (size_t(y) * width + x) * 3; }
};

Rgb ToRgb(const AVFrame* f) {
    Rgb out;
    out.width = f->width;
    out.height = f->height;
    out.px.resize(size_t(f->width) * f->height * 3);
    // Source and target sizes are equal, so only the colour format changes and no neighbouring
    // pixels are mixed.
    SwsPtr sws(sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height, AV_PIX_FMT_RGB24,
                              SWS_POINT, nullptr, nullptr, nullptr));
    if (!sws) return Rgb{};
    // sws_scale expects room for several planes; RGB24 uses the first, and the others stay null.
    uint8_t* dst[4] = {out.px.data()};
    int stride[4] = {out.width * 3};
    sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, stride);
    return out;
}

// The display matrix as a map of stored pixel positions (y down) to shown
// ones: p' = a p + c q, q' = b p + d q; translation does not change what is
// seen, so the result is moved back into view.
struct Turn {
    double a = 1, b = 0, c = 0, d = 1;
    explicit Turn(const int32_t* m) {
        // The entries are 16.16 fixed-point numbers, so 65536 stands for 1. Without a matrix the
        // defaults leave the picture as stored.
        if (m) a = m[0] / 65536.0, b = m[1] / 65536.0, c = m[3] / 65536.0, d = m[4] / 65536.0;
    }
    // A quarter turn clockwise has a = 0, b = 1, c = -1, d = 0. In a 320x240 picture the top-right
    // corner (320, 0) goes to (0, 320) and the bottom-left (0, 240) to (-240, 0), so the box is
    // 240 wide, 320 high and starts at x = -240.
    std::pair<double, double> Map(double p, double q) const { return {a * p + c * q, b * p + d * q}; }
    // Bounding box of the turned rectangle [0,w] x [0,h]: {minX, minY, maxX, maxY}.
    std::vector<double> Box(double w, double h) const {
        // The limits start inside out, so the first corner replaces all four.
        std::vector<double> box = {1e18, 1e18, -1e18, -1e18};
        for (auto [p, q] : {std::pair{0.0, 0.0}, {w, 0.0}, {0.0, h}, {w, h}}) {
            const auto [x, y] = Map(p, q);
            box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
        }
        return box;
    }
};

// Copies each stored pixel to the place where a player would show it. This fills the result for
// turns by multiples of 90 degrees; other angles would leave black holes, because it walks the
// stored pixels and not the shown ones.
Rgb Displayed(const Rgb& stored, const Turn& turn) {
    const std::vector<double> box = turn.Box(stored.width, stored.height);
    Rgb out;
    out.width = int(std::lround(box[2] - box[0]));
    out.height = int(std::lround(box[3] - box[1]));
    out.px.assign(size_t(out.width) * out.height * 3, 0);
    for (int y = 0; y < stored.height; ++y)
        for (int x = 0; x < stored.width; ++x) {
            // The centre of the pixel is turned, not its corner. In the 320x240 example pixel (0,
            // 0) goes to x = -0.5, which is 239.5 after the shift and so column 239; its corner
            // would land on 240, one past the edge.
            const auto [p, q] = turn.Map(x + 0.5, y + 0.5);
            const int X = std::clamp(int(std::floor(p - box[0])), 0, out.width - 1);
            const int Y = std::clamp(int(std::floor(q - box[1])), 0, out.height - 1);
            std::copy_n(stored.At(x, y), 3, out.At(X, Y));
        }
    return out;
}

// Mean colour of the inner half of a quarter-size corner square; corners
// counted clockwise from the top-left.
std::vector<double> CornerMean(const Rgb& img, int corner) {
    // For 320x240 the square is 80x60. Corner 1 starts at x = 240, and the mean covers x from 260
    // to 299 and y from 15 to 44. The margin keeps colours smeared by compression at the borders
    // out of the mean.
    const int qw = img.width / 4, qh = img.height / 4;
    const int x0 = (corner == 1 || corner == 2) ? img.width - qw : 0;
    const int y0 = corner >= 2 ? img.height - qh : 0;
    std::vector<double> sum(3, 0.0);
    int n = 0;
    for (int y = y0 + qh / 4; y < y0 + 3 * qh / 4; ++y)
        for (int x = x0 + qw / 4; x < x0 + 3 * qw / 4; ++x, ++n)
            for (int k = 0; k < 3; ++k) sum[k] += img.At(x, y)[k];
    // A picture too small to give any pixel yields zeros instead of a division by zero.
    for (double& v : sum) v /= std::max(n, 1);
    return sum;
}

// No matrix gives nullopt, which is different from a matrix that turns by 0. The result is folded
// into 0 to 359: a getter answer of -90 becomes 90, and 180 and -180 both become 180.
std::optional<int> ClockwiseRotation(const AVStream* st) {
    const int32_t* m =
        reinterpret_cast<const int32_t*>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!m) return std::nullopt;
    // The getter answers counter-clockwise.
    return int(((-std::lround(av_display_rotation_get(m))) % 360 + 360) % 360);
}

// ---- scenes for judging encoders and scalers ----

struct ContentCase {
    std::string name;
    std::string content;
    double minMotion, maxMotion;  // mean change of a sample from picture 0 to picture 4
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class ContentClipTest : public ClipSuite<ContentCase> {};

// Measured losslessly: what the generator draws, not what an encoder keeps.
TEST_P(ContentClipTest, DetailEverywhereAndTheMotionAsked) {
    const ContentCase& tc = GetParam();
    ClipSpec spec;
    spec.format = "matroska";
    // FFV1 is lossless, so the figures below describe the drawing itself.
    spec.video.codec = "ffv1";
    spec.video.pixelFormat = "yuv420p";
    spec.video.content = tc.content;
    // Long enough for the five pictures asked for below.
    spec.durationSeconds = 0.4;
    InputPtr in = OpenMedia(Made(spec, tc.name + ".mkv"));
    ASSERT_TRUE(in);
    const int vi = MainVideo(in.get());
    ASSERT_GE(vi, 0);
    Decoded decoded = DecodeVideo(in.get(), vi, 5);
    ASSERT_EQ(decoded.frames.size(), 5u);
    const Rgb a = ToRgb(decoded.frames[0].get()), b = ToRgb(decoded.frames[4].get());
    double motion = 0, detail = 0;
    // Mean difference over all colour samples, on a scale of 0 to 255. Picture 0 is set against
    // picture 4 so that slow movement has time to show.
    for (size_t i = 0; i < a.px.size(); ++i) motion += std::abs(int(a.px[i]) - int(b.px[i]));
    motion /= double(a.px.size());
    for (int y = 0; y < a.height; ++y)
        for (int x = 1; x < a.width; ++x) detail += std::abs(int(a.At(x, y)[1]) - int(a.At(x - 1, y)[1]));
    // Mean step in green between horizontal neighbours. A row of width pixels has width - 1 such
    // pairs.
    detail /= double(a.height) * (a.width - 1);
    EXPECT_GE(motion, tc.minMotion);
    EXPECT_LE(motion, tc.maxMotion);
    // Texture at the finest scale, not flat areas.
    EXPECT_GT(detail, 2.0);
}

// The ranges for scene and busy overlap between 12 and 40, so they bound each kind but do not rank
// one against the other.
INSTANTIATE_TEST_SUITE_P(Contents, ContentClipTest,
                         testing::Values(ContentCase{"Still", "still", 0, 0.01}, ContentCase{"Scene", "scene", 2, 40},
                                         ContentCase{"Busy", "busy", 12, 120}),
                         CaseName<ContentCase>);

struct MarkerCase {
    std::string name;  // standard clip
    int rotation;      // clockwise, as a player turns it
    double shownAspect;
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class MarkerClipTest : public ClipSuite<MarkerCase> {};

// Acts as a player would: decodes the stored picture, applies the display matrix and looks at
// which colour ends up in which corner. A turn in the wrong direction keeps the aspect but swaps
// corners, so both are checked.
TEST_P(MarkerClipTest, CornersLandWhereThePlayerShowsThem) {
    const MarkerCase& tc = GetParam();
    InputPtr in = OpenMedia(Made(tc.name));
    ASSERT_TRUE(in);
    const int vi = MainVideo(in.get());
    ASSERT_GE(vi, 0);
    AVStream* st = in->streams[vi];
    const std::optional<int> rotation = ClockwiseRotation(st);
    if (tc.rotation == 0) {
        // An upright clip must carry no matrix at all; even one that turns by nothing fails here.
        EXPECT_FALSE(rotation.has_value());
    } else {
        ASSERT_TRUE(rotation.has_value()) << "no display matrix";
        EXPECT_EQ(*rotation, tc.rotation);
    }

    Decoded decoded = DecodeVideo(in.get(), vi, 5);
    ASSERT_EQ(decoded.frames.size(), 5u);
    const AVFrame* first = decoded.frames[0].get();
    const AVRational sar = av_guess_sample_aspect_ratio(in.get(), st, decoded.frames[0].get());
    const auto* m = reinterpret_cast<const int32_t*>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    const Turn turn(m);
    // Pixel shape belongs to the stored picture, so the width is stretched before the turn and not
    // after it. A 320x240 picture with square pixels turned by 90 degrees gives 240 / 320 = 0.75.
    const std::vector<double> box = turn.Box(first->width * av_q2d(sar), first->height);
    EXPECT_NEAR((box[2] - box[0]) / (box[3] - box[1]), tc.shownAspect, 0.01);

    // The pixel aspect only stretches the picture, so corners stay corners.
    const Rgb shown = Displayed(ToRgb(first), turn);
    // Red, green, blue and grey, clockwise from the top-left, in the order CornerMean counts. The
    // margin of 40 allows for lossy coding and colour conversion.
    const std::vector<std::vector<double>> want = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};
    static const char* const kCorner[] = {"top-left", "top-right", "bottom-right", "bottom-left"};
    for (int corner = 0; corner < 4; ++corner) {
        const std::vector<double> got = CornerMean(shown, corner);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[corner][k], 40) << kCorner[corner] << " channel " << k;
    }

    // Something still moves, or encoders would collapse the frames.
    const Rgb a = ToRgb(decoded.frames[0].get()), b = ToRgb(decoded.frames[4].get());
    int moved = 0;
    // Counts colour samples and not pixels, so one pixel can add up to three. The threshold of 60
    // ignores coding noise.
    for (size_t i = 0; i < a.px.size(); ++i) moved += std::abs(int(a.px[i]) - int(b.px[i])) > 60;
    EXPECT_GT(moved, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, MarkerClipTest,
    testing::Values(MarkerCase{"mp4_rotate90", 90, 240.0 / 320}, MarkerCase{"mp4_rotate180", 180, 320.0 / 240},
                    MarkerCase{"mp4_rotate270", 270, 240.0 / 320}, MarkerCase{"mp4_phone_portrait", 90, 9.0 / 16},
                    MarkerCase{"avi_4x3_marker", 0, 4.0 / 3}, MarkerCase{"mp4_16x9_marker", 0, 16.0 / 9},
                    MarkerCase{"mkv_anamorphic_marker", 0, 16.0 / 9}, MarkerCase{"avi_odd_size", 0, 321.0 / 241}),
    CaseName<MarkerCase>);

// The name serves both as the test's name and as the muxer name put into the spec.
struct RotationKeptCase {
    std::string name;  // muxer
    std::string extension;
    bool kept;
};

void PrintTo(const RotationKeptCase& c, std::ostream* os) { *os << c.name; }

class RotationContainerTest : public ClipSuite<RotationKeptCase> {};

// QuickTime files carry the turn in the track header; this Matroska muxer
// has nowhere to put it.
TEST_P(RotationContainerTest, DisplayMatrixSurvivesWhereTheContainerHasOne) {
    const RotationKeptCase& tc = GetParam();
    ClipSpec spec = Standard("mp4_rotate90").spec;
    spec.format = tc.name;
    spec.durationSeconds = 0.4;
    for (int rotation : {90, 180, 270}) {
        SCOPED_TRACE(rotation);
        spec.video.rotation = rotation;
        // Turn and extension are both part of the file name, which keeps the nine clips apart in
        // the shared folder.
        InputPtr in = OpenMedia(Made(spec, std::to_string(rotation) + tc.extension));
        ASSERT_TRUE(in);
        const int vi = MainVideo(in.get());
        ASSERT_GE(vi, 0);
        const std::optional<int> got = ClockwiseRotation(in->streams[vi]);
        if (tc.kept) {
            // Comparing two optionals makes a missing matrix an ordinary failure, with no empty
            // value read.
            EXPECT_EQ(got, std::optional<int>(rotation));
        } else {
            // The clip itself still has to be made: this container drops the turn, and the
            // generator does not refuse it.
            EXPECT_FALSE(got.has_value());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, RotationContainerTest,
                         testing::Values(RotationKeptCase{"mp4", ".mp4", true}, RotationKeptCase{"mov", ".mov", true},
                                         RotationKeptCase{"matroska", ".mkv", false}),
                         CaseName<RotationKeptCase>);

struct TimingCase {
    std::string name;  // standard clip
    AVRational timeBase;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class PhoneTimingTest : public ClipSuite<TimingCase> {};

// Reads packets only, as timing needs no decoding. The sorted timestamps are checked in two ways:
// each step must be one or two slots long, and each frame must lie on the grid counted from the
// first, so small errors cannot add up unseen.
TEST_P(PhoneTimingTest, FineTimeBaseWithDroppedFramesAndJitter) {
    const TimingCase& tc = GetParam();
    const ClipSpec& spec = Standard(tc.name).spec;
    InputPtr in = OpenMedia(Made(tc.name));
    ASSERT_TRUE(in);
    const int vi = MainVideo(in.get());
    ASSERT_GE(vi, 0);
    const AVStream* st = in->streams[vi];
    EXPECT_EQ(av_cmp_q(st->time_base, tc.timeBase), 0) << st->time_base.num << "/" << st->time_base.den;

    PacketPtr pkt(av_packet_alloc());
    std::vector<int64_t> pts;
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == vi && pkt->pts != AV_NOPTS_VALUE) pts.push_back(pkt->pts);
        av_packet_unref(pkt.get());
    }
    ASSERT_GT(pts.size(), 20u);
    std::sort(pts.begin(), pts.end());
    // One frame slot in ticks of the stream: at 30 frames a second that is 20 ticks of 1/600 s or
    // 3000 of 1/90000 s.
    const int64_t nominal = av_rescale_q(1, av_inv_q(spec.video.frameRate), st->time_base);
    // The slot must be large beside the two-tick tolerance, or steps of one and two slots could
    // not be told apart.
    ASSERT_GE(nominal, 4);
    int singles = 0, doubles = 0;
    std::set<int64_t> distinct;
    for (size_t i = 1; i < pts.size(); ++i) {
        const int64_t step = pts[i] - pts[i - 1];
        distinct.insert(step);
        singles += std::llabs(step - nominal) <= 2;
        doubles += std::llabs(step - 2 * nominal) <= 2;
        // Every frame sits on the nominal grid, give or take a tick.
        const int64_t since = pts[i] - pts[0];
        // Rounds to the nearest slot. With 20 ticks a slot, a frame at 41 gives (41 + 10) / 20 =
        // 2, whose place is 40, so it is one tick off and passes.
        const int64_t slot = (since + nominal / 2) / nominal;
        EXPECT_LE(std::llabs(since - slot * nominal), 1) << "frame " << i;
    }
    // A step that is neither one slot nor two would be missing from this sum.
    EXPECT_EQ(singles + doubles, int(pts.size()) - 1);
    EXPECT_NEAR(doubles, double(pts.size()) / 7, 1.5);
    // Exact timing would give just two different steps, one slot and two slots; a third value
    // proves the jitter is there.
    EXPECT_GT(distinct.size(), 2u) << "durations do not vary";
    // One slot in eight stays empty; short clips stop mid-run.
    EXPECT_NEAR(av_q2d(st->avg_frame_rate), av_q2d(spec.video.frameRate) * 7 / 8, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Clips, PhoneTimingTest,
                         testing::Values(TimingCase{"mov_vfr_600", {1, 600}}, TimingCase{"mp4_vfr_90k", {1, 90000}},
                                         TimingCase{"mp4_phone_portrait", {1, 600}}),
                         CaseName<TimingCase>);

// Describes either a standard clip by its name or, with clip left empty, one to be made from spec
// under the name in file. The last two fields default to a JPEG picture and no other video.
struct CoverCase {
    std::string name;
    std::string clip;  // standard clip, or empty to make the one described next
    ClipSpec spec;
    std::string file;
    AVCodecID picture = AV_CODEC_ID_MJPEG;
    int videoStreams = 0;  // besides the picture
};

// Works on a copy of the table's spec, so the clip differs from its standard model only in the
// picture's codec.
ClipSpec WithCover(const std::string& standard, const std::string& codec) {
    ClipSpec spec = Standard(standard).spec;
    spec.coverArtCodec = codec;
    return spec;
}

void PrintTo(const CoverCase& c, std::ostream* os) { *os << c.name; }

class CoverArtTest : public ClipSuite<CoverCase> {};

TEST_P(CoverArtTest, DemuxerFindsAttachedPicture) {
    const CoverCase& tc = GetParam();
    InputPtr in = OpenMedia(tc.clip.empty() ? Made(tc.spec, tc.file) : Made(tc.clip));
    ASSERT_TRUE(in);
    std::vector<const AVStream*> pictures;
    int audio = 0, video = 0;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* st = in->streams[i];
        // Asked first, because a cover is of video type too and would otherwise be counted as a
        // video track.
        if (AttachedPicture(st))
            pictures.push_back(st);
        else if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            ++video;
        else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            ++audio;
    }
    EXPECT_EQ(audio, 1);
    EXPECT_EQ(video, tc.videoStreams);
    ASSERT_EQ(pictures.size(), 1u);
    const AVStream* pic = pictures[0];
    EXPECT_EQ(pic->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(pic->codecpar->codec_id, tc.picture);
    // The demuxer fills attached_pic when it opens the file, so the picture can be decoded without
    // reading packets.
    ASSERT_GT(pic->attached_pic.size, 0);

    CodecCtxPtr dec = OpenDecoder(pic);
    ASSERT_TRUE(dec);
    FramePtr frame(av_frame_alloc());
    // The packet still belongs to the stream and goes away with the input, so it must not be freed
    // here.
    ASSERT_EQ(avcodec_send_packet(dec.get(), &pic->attached_pic), 0);
    // Flushes at once, so a decoder that holds pictures back still gives up its only one.
    avcodec_send_packet(dec.get(), nullptr);
    ASSERT_EQ(avcodec_receive_frame(dec.get(), frame.get()), 0);
    EXPECT_EQ(frame->width, 160);
    EXPECT_EQ(frame->height, 160);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, CoverArtTest,
    testing::Values(CoverCase{"mp4", "mp4_cover_art", {}, ""}, CoverCase{"matroska", "mkv_cover_art", {}, ""},
                    CoverCase{"mp3", "mp3_cover_art", {}, ""},
                    CoverCase{"mp4_with_video", "mp4_video_cover_art", {}, "", AV_CODEC_ID_MJPEG, 1},
                    CoverCase{"mp4_png", "", WithCover("mp4_cover_art", "png"), "png.m4a", AV_CODEC_ID_PNG},
                    CoverCase{"matroska_png", "", WithCover("mkv_cover_art", "png"), "png.mka", AV_CODEC_ID_PNG},
                    CoverCase{"mp3_png", "", WithCover("mp3_cover_art", "png"), "png.mp3", AV_CODEC_ID_PNG}),
    CaseName<CoverCase>);

struct SourceCase {
    std::string name;  // standard clip
    AVCodecID codec;
    AVPixelFormat pixels;
    int profile;
    AVCodecID audio;
    uint32_t tag = 0;  // 0 = not checked
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class SourceFormatTest : public ClipSuite<SourceCase> {};

// Codec, tag and sound come from the container's parameters, but pixel format and profile from a
// decoded picture, so the claim about bit depth is tested on real output.
TEST_P(SourceFormatTest, DecoderReportsDepthSamplingAndProfile) {
    const SourceCase& tc = GetParam();
    InputPtr in = OpenMedia(Made(tc.name));
    ASSERT_TRUE(in);
    const int vi = MainVideo(in.get());
    ASSERT_GE(vi, 0);
    const AVCodecParameters* par = in->streams[vi]->codecpar;
    EXPECT_EQ(par->codec_id, tc.codec);
    if (tc.tag) {
        EXPECT_EQ(par->codec_tag, tc.tag);
    }
    const int ai = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    ASSERT_GE(ai, 0);
    EXPECT_EQ(in->streams[ai]->codecpar->codec_id, tc.audio);

    Decoded decoded = DecodeVideo(in.get(), vi, 1);
    ASSERT_EQ(decoded.frames.size(), 1u);
    // Names are compared instead of numbers so that a failure can be read.
    EXPECT_STREQ(av_get_pix_fmt_name(AVPixelFormat(decoded.frames[0]->format)), av_get_pix_fmt_name(tc.pixels));
    EXPECT_EQ(decoded.profile, tc.profile);
}

// Only the HEVC row sets a tag: MP4 may mark the same codec hvc1 or hev1, and this clip promises
// the first.
INSTANTIATE_TEST_SUITE_P(Clips, SourceFormatTest,
                         testing::Values(SourceCase{"mp4_h264_10bit", AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P10LE,
                                                    FF_PROFILE_H264_HIGH_10, AV_CODEC_ID_AAC},
                                         SourceCase{"mkv_h264_422_10bit", AV_CODEC_ID_H264, AV_PIX_FMT_YUV422P10LE,
                                                    FF_PROFILE_H264_HIGH_422, AV_CODEC_ID_AAC},
                                         SourceCase{"mp4_hevc_main10", AV_CODEC_ID_HEVC, AV_PIX_FMT_YUV420P10LE,
                                                    FF_PROFILE_HEVC_MAIN_10, AV_CODEC_ID_AAC,
                                                    MKTAG('h', 'v', 'c', '1')},
                                         SourceCase{"webm_vp9_10bit", AV_CODEC_ID_VP9, AV_PIX_FMT_YUV420P10LE,
                                                    FF_PROFILE_VP9_2, AV_CODEC_ID_OPUS},
                                         SourceCase{"avi_odd_size", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ444P,
                                                    FF_PROFILE_MJPEG_HUFFMAN_BASELINE_DCT, AV_CODEC_ID_PCM_S16LE}),
                         CaseName<SourceCase>);

struct StartCase {
    std::string name;  // standard clip
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class LateStartTest : public ClipSuite<StartCase> {};

// Checks the start the demuxer reports and then each timestamp against the clip's own span. A
// clock that wrapped would throw packets far outside it. An offset of ten hours is 36000 * 90000 =
// 3240000000 ticks of the MPEG clock: too large for a signed 32-bit number, but within the 33 bits
// of an MPEG timestamp.
TEST_P(LateStartTest, TimestampsBeginAtTheOffsetWithoutWrapping) {
    const ClipSpec& spec = Standard(GetParam().name).spec;
    const double offset = spec.timestampOffsetUs / 1e6;
    // Guards the test itself: without an offset the checks below would prove nothing about late
    // starts.
    ASSERT_GT(offset, 0);
    InputPtr in = OpenMedia(Made(GetParam().name));
    ASSERT_TRUE(in);
    ASSERT_NE(in->start_time, AV_NOPTS_VALUE);
    EXPECT_NEAR(in->start_time / double(AV_TIME_BASE), offset, 0.1);
    PacketPtr pkt(av_packet_alloc());
    int packets = 0;
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        const AVStream* st = in->streams[pkt->stream_index];
        if (pkt->pts != AV_NOPTS_VALUE) {
            const double t = pkt->pts * av_q2d(st->time_base);
            EXPECT_GE(t, offset - 0.1);
            EXPECT_LE(t, offset + spec.durationSeconds + 0.1);
            ++packets;
        }
        av_packet_unref(pkt.get());
    }
    // Only packets with a timestamp were checked, so enough of them must have been seen for the
    // loop to mean anything.
    EXPECT_GT(packets, 50);
}

INSTANTIATE_TEST_SUITE_P(Clips, LateStartTest,
                         testing::Values(StartCase{"ts_start_10s"}, StartCase{"ts_start_10h"},
                                         StartCase{"ps_start_10s"}, StartCase{"ps_start_10h"},
                                         StartCase{"vob_start_10s"}, StartCase{"vob_start_10h"}),
                         CaseName<StartCase>);

struct LengthCase {
    std::string name;
    bool xingHeader;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class VbrLengthTest : public ClipSuite<LengthCase> {};

// Without a Xing header the demuxer can only extrapolate the first frames'
// bit rate, which the loud start makes far too high.
TEST_P(VbrLengthTest, GuessFromBitRateFallsShortWithoutHeader) {
    const LengthCase& tc = GetParam();
    ClipSpec spec = Standard("mp3_vbr_noheader").spec;
    // Without the option the MP3 muxer goes back to its default, which is to write the header.
    if (tc.xingHeader) spec.muxerOptions.erase("write_xing");
    // The variant has a file name of its own, or Made would hand back a clip made from another
    // spec.
    const std::string path = tc.xingHeader ? Made(spec, "xing.mp3") : Made("mp3_vbr_noheader");
    InputPtr in = OpenMedia(path);
    ASSERT_TRUE(in);
    ASSERT_EQ(in->nb_streams, 1u);
    const AVStream* st = in->streams[0];
    const double guessed = in->duration / double(AV_TIME_BASE);
    if (tc.xingHeader) {
        EXPECT_NE(in->duration_estimation_method, AVFMT_DURATION_FROM_BITRATE);
        EXPECT_NEAR(guessed, spec.durationSeconds, 0.2);
    } else {
        EXPECT_EQ(in->duration_estimation_method, AVFMT_DURATION_FROM_BITRATE);
        // Length is guessed as size divided by bit rate, so a rate taken from the loud part alone
        // makes the clip look short: twice the true average would halve it.
        EXPECT_LT(guessed, 0.6 * spec.durationSeconds);
    }

    PacketPtr pkt(av_packet_alloc());
    int64_t total = 0;
    double loudBytes = 0, quietBytes = 0;
    int loud = 0, quiet = 0;
    const double loudUntil = spec.audio[0].loudUntilSeconds;
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        // Time from the start of the stream, as an MP3 may begin a little after zero; an unknown
        // start counts as zero.
        const double t = (pkt->pts - (st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time)) * av_q2d(st->time_base);
        // Packets from half a second before the change to one second after it belong to neither
        // group, so the transition does not blur the averages.
        if (t < loudUntil - 0.5) {
            loudBytes += pkt->size;
            ++loud;
        } else if (t > loudUntil + 1.0) {
            quietBytes += pkt->size;
            ++quiet;
        }
        total += pkt->duration;
        av_packet_unref(pkt.get());
    }
    // The sum of packet durations gives the true length whatever the header says.
    EXPECT_NEAR(total * av_q2d(st->time_base), spec.durationSeconds, 0.1);
    // Both groups need packets, because the averages below divide by these counts.
    ASSERT_GT(loud, 0);
    ASSERT_GT(quiet, 0);
    EXPECT_GT(loudBytes / loud, 3 * quietBytes / quiet) << "the bit rate does not fall";
}

INSTANTIATE_TEST_SUITE_P(Mp3, VbrLengthTest,
                         testing::Values(LengthCase{"no_header", false}, LengthCase{"xing_header", true}),
                         CaseName<LengthCase>);

// ---- Inputs that change or are damaged ----

struct ChangeCase {
    std::string name;
    int width, height;        // before the change
    AVRational pixel;         // before the change
    int newWidth, newHeight;  // after it
    AVRational newPixel;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class PictureChangeTest : public ClipSuite<ChangeCase> {};

// The decoder meets a new sequence half way: pictures of the new size and
// pixel shape from the change on, marked as before.
TEST_P(PictureChangeTest, NewSequenceAtTheChange) {
    const ChangeCase& tc = GetParam();
    InputPtr in = OpenMedia(Made(tc.name));
    ASSERT_TRUE(in);
    const int vi = MainVideo(in.get());
    ASSERT_GE(vi, 0);
    const ClipSpec& spec = Standard(tc.name).spec;
    const size_t total = size_t(std::llround(spec.durationSeconds * av_q2d(spec.video.frameRate)));
    Decoded decoded = DecodeVideo(in.get(), vi, total);
    // One picture may be missing at the end.
    ASSERT_GE(decoded.frames.size(), total - 1);
    // Index of the first picture of the new kind: a change after 1 s at 25 frames a second is
    // picture 25, so 0 to 24 are still the old kind.
    const size_t change = size_t(std::llround(spec.video.changeAtSeconds * av_q2d(spec.video.frameRate)));
    for (size_t i = 0; i < decoded.frames.size(); ++i) {
        const AVFrame* f = decoded.frames[i].get();
        const bool after = i >= change;
        SCOPED_TRACE(i);
        EXPECT_EQ(f->width, after ? tc.newWidth : tc.width);
        EXPECT_EQ(f->height, after ? tc.newHeight : tc.height);
        EXPECT_EQ(av_cmp_q(f->sample_aspect_ratio, after ? tc.newPixel : tc.pixel), 0)
            << f->sample_aspect_ratio.num << ":" << f->sample_aspect_ratio.den;
    }
    // Red top-left and blue bottom-right on both sides of the change.
    for (size_t i : {change - 1, change + 1}) {
        // One picture shortly before the change and one shortly after it are enough for the
        // colours.
        const Rgb rgb = ToRgb(decoded.frames[i].get());
        const std::vector<double> red = CornerMean(rgb, 0), blue = CornerMean(rgb, 2);
        EXPECT_GT(red[0], 200) << i;
        EXPECT_GT(blue[2], 200) << i;
    }
}

// The second clip keeps 720x576 and changes only the pixel shape: 720 * 16 / 15 = 768 is shown as
// 4:3, and 720 * 64 / 45 = 1024 as 16:9.
INSTANTIATE_TEST_SUITE_P(Clips, PictureChangeTest,
                         testing::Values(ChangeCase{"ts_size_change", 640, 480, {1, 1}, 640, 360, {1, 1}},
                                         ChangeCase{"ps_aspect_change", 720, 576, {16, 15}, 720, 576, {64, 45}}),
                         CaseName<ChangeCase>);

// Each attempt starts again from the working standard spec, so that changes made for one do not
// carry over to the next.
TEST(PictureChangeSpecTest, RefusedWhereItCannotBeCarried) {
    av_log_set_level(AV_LOG_QUIET);
    const std::string dir = MakeTempDir("fixturegen-change");
    ASSERT_FALSE(dir.empty());
    ClipSpec spec = Standard("ts_size_change").spec;
    std::string error;
    // MP4 keeps the codec's headers out of the stream.
    spec.format = "mp4";
    spec.video.codec = "libx264";
    // The sound is taken out so that it cannot be the reason for the refusal.
    spec.audio.clear();
    EXPECT_FALSE(fixturegen::MakeClip(spec, dir + "/a.mp4", &error));
    // The message is checked as well, because a refusal for some other fault would also return
    // false.
    EXPECT_NE(error.find("size change"), std::string::npos) << error;
    spec = Standard("ts_size_change").spec;
    // A change at the very end would leave no picture after it.
    spec.video.changeAtSeconds = spec.durationSeconds;
    EXPECT_FALSE(fixturegen::MakeClip(spec, dir + "/b.ts", &error));
    spec = Standard("ts_size_change").spec;
    // One line more than a valid height of 360, and odd.
    spec.video.changedHeight = 361;
    EXPECT_FALSE(fixturegen::MakeClip(spec, dir + "/c.ts", &error));
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(dir, ec));
    fs::remove_all(dir, ec);
}

struct SoundDescriptionCase {
    std::string name;
    int storedRate;  // what the description says
};

void PrintTo(const SoundDescriptionCase& c, std::ostream* os) { *os << c.name; }

class SoundDescriptionTest : public ClipSuite<SoundDescriptionCase> {};

// Both descriptions hold the same 96 kHz samples on a 96 kHz track clock;
// only version 1 wraps the rate it states. The samples stay in order, so
// the tone is whole.
TEST_P(SoundDescriptionTest, TrackClockKeepsTheTrueRate) {
    const SoundDescriptionCase& tc = GetParam();
    InputPtr in = OpenMedia(Made(tc.name));
    ASSERT_TRUE(in);
    const int ai = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    ASSERT_GE(ai, 0);
    const AVStream* st = in->streams[ai];
    EXPECT_EQ(st->codecpar->sample_rate, tc.storedRate);
    EXPECT_EQ(st->time_base.num, 1);
    EXPECT_EQ(st->time_base.den, 96000);
    EXPECT_EQ(st->codecpar->bits_per_coded_sample, 24);
    CodecCtxPtr dec = OpenDecoder(st);
    ASSERT_TRUE(dec);
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    int64_t samples = 0, crossings = 0;
    int32_t last = 0;
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == ai && avcodec_send_packet(dec.get(), pkt.get()) >= 0) {
            while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
                // 24-bit samples are decoded into 32-bit integers in one interleaved buffer; the
                // cast below depends on this format.
                ASSERT_EQ(frame->format, AV_SAMPLE_FMT_S32);
                const auto* v = reinterpret_cast<const int32_t*>(frame->data[0]);
                for (int i = 0; i < frame->nb_samples; ++i, ++samples) {
                    // Samples of all channels alternate, so stepping by the channel count stays on
                    // the first channel.
                    const int32_t s = v[i * frame->ch_layout.nb_channels];
                    // A tone rises through zero once in each period, so 440 Hz gives 440 such
                    // crossings a second. The previous sample is kept across frames, so none is
                    // lost where two frames meet.
                    if (last < 0 && s >= 0) ++crossings;
                    last = s;
                }
                av_frame_unref(frame.get());
            }
        }
        av_packet_unref(pkt.get());
    }
    const ClipSpec& spec = Standard(tc.name).spec;
    // Exact, with no margin: PCM has no block size to fill up, so the count must match to the
    // sample.
    EXPECT_EQ(samples, std::llround(spec.durationSeconds * 96000));
    // 440 Hz over the clip when read at the track's rate.
    EXPECT_NEAR(crossings / spec.durationSeconds, 440.0, 2.0);
}

// The version 1 rows expect 96000 & 0xFFFF = 30464; the version 2 rows expect the full rate.
INSTANTIATE_TEST_SUITE_P(Clips, SoundDescriptionTest,
                         testing::Values(SoundDescriptionCase{"mov_s24le_96k_v1_sound", 96000 & 0xFFFF},
                                         SoundDescriptionCase{"mov_s24be_96k_v1", 96000 & 0xFFFF},
                                         SoundDescriptionCase{"mov_s24le_96k_v2", 96000},
                                         SoundDescriptionCase{"mov_s24be_96k_v2_sound", 96000}),
                         CaseName<SoundDescriptionCase>);

// Both attempts start from a standard clip that works and change one thing, first the codec and
// then the container. The folder must still be empty after the two refusals.
TEST(SoundDescriptionSpecTest, OnlyIntegerPcmInMov) {
    av_log_set_level(AV_LOG_QUIET);
    const std::string dir = MakeTempDir("fixturegen-sound");
    ASSERT_FALSE(dir.empty());
    std::string error;
    ClipSpec spec = Standard("mov_s24le_96k_v1_sound").spec;
    spec.audio[0].codec = "pcm_s16le";
    EXPECT_FALSE(fixturegen::MakeClip(spec, dir + "/a.mov", &error));
    spec = Standard("mov_s24le_96k_v1_sound").spec;
    spec.format = "matroska";
    EXPECT_FALSE(fixturegen::MakeClip(spec, dir + "/b.mkv", &error));
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(dir, ec));
    fs::remove_all(dir, ec);
}

}  // namespace
