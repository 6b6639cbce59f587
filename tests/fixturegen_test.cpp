#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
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

std::string MakeTempDir(const std::string& stem) {
  std::string tmpl = (fs::path(testing::TempDir()) / (stem + "-XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const char* made = mkdtemp(buf.data());
  return made ? std::string(made) : std::string();
}

AVCodecID EncoderId(const std::string& name) {
  const AVCodec* c = avcodec_find_encoder_by_name(name.c_str());
  return c ? c->id : AV_CODEC_ID_NONE;
}

// Frames the generator emits: those starting inside the duration.
int64_t ExpectedFrames(const ClipSpec& spec) {
  const double ticks = spec.durationSeconds * av_q2d(spec.video.frameRate);
  const int64_t limit = std::llround(ticks);
  if (!spec.video.variableFrameRate) return limit;
  int64_t n = 0;
  while (n + n / 2 < limit) ++n;
  return n;
}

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

CodecCtxPtr OpenDecoder(const AVStream* st) {
  const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!dec) return nullptr;
  CodecCtxPtr ctx(avcodec_alloc_context3(dec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) return nullptr;
  ctx->pkt_timebase = st->time_base;
  if (avcodec_open2(ctx.get(), dec, nullptr) < 0) return nullptr;
  return ctx;
}

void Drain(AVCodecContext* ctx, AVFrame* frame, StreamReport* r) {
  for (;;) {
    const int ret = avcodec_receive_frame(ctx, frame);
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
    r->samples += frame->nb_samples;
    av_frame_unref(frame);
  }
}

class StandardClipTest : public testing::TestWithParam<NamedClip> {
 protected:
  static void SetUpTestSuite() {
    av_log_set_level(AV_LOG_ERROR);
    dir_ = MakeTempDir("fixturegen-clips");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  static std::string dir_;
};
std::string StandardClipTest::dir_;

TEST_P(StandardClipTest, MakesDecodableClip) {
  const NamedClip& clip = GetParam();
  const ClipSpec& spec = clip.spec;
  ASSERT_FALSE(dir_.empty());
  std::string error;
  const std::string path = fixturegen::EnsureClip(clip.name, dir_, &error);
  ASSERT_FALSE(path.empty()) << error;
  ASSERT_TRUE(fs::exists(path));

  AVFormatContext* raw = nullptr;
  ASSERT_EQ(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0);
  InputPtr in(raw);
  ASSERT_GE(avformat_find_stream_info(in.get(), nullptr), 0);

  std::vector<int> videoIdx, audioIdx;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVMediaType t = in->streams[i]->codecpar->codec_type;
    if (t == AVMEDIA_TYPE_VIDEO) videoIdx.push_back(int(i));
    if (t == AVMEDIA_TYPE_AUDIO) audioIdx.push_back(int(i));
  }
  const bool hasVideo = !spec.video.codec.empty();
  ASSERT_EQ(videoIdx.size(), hasVideo ? 1u : 0u);
  ASSERT_EQ(audioIdx.size(), spec.audio.size());

  if (hasVideo) {
    const AVStream* vs = in->streams[videoIdx[0]];
    EXPECT_EQ(vs->codecpar->width, spec.video.width);
    EXPECT_EQ(vs->codecpar->height, spec.video.height);
    EXPECT_EQ(vs->codecpar->codec_id, EncoderId(spec.video.codec));
    if (av_cmp_q(spec.video.sampleAspect, AVRational{1, 1}) != 0) {
      const AVRational sar = av_guess_sample_aspect_ratio(in.get(), const_cast<AVStream*>(vs), nullptr);
      EXPECT_EQ(av_cmp_q(sar, spec.video.sampleAspect), 0) << sar.num << ":" << sar.den;
    }
  }
  for (size_t i = 0; i < audioIdx.size(); ++i) {
    const AVCodecParameters* p = in->streams[audioIdx[i]]->codecpar;
    EXPECT_EQ(p->codec_id, EncoderId(spec.audio[i].codec)) << "audio stream " << i;
    EXPECT_EQ(p->sample_rate, spec.audio[i].sampleRate) << "audio stream " << i;
    EXPECT_EQ(p->ch_layout.nb_channels, spec.audio[i].channels) << "audio stream " << i;
  }

  // Span of the timeline: gaps made on purpose are part of it.
  double span = spec.durationSeconds + spec.audioDelaySeconds;
  if (spec.jumpAtUs >= 0) span += spec.jumpByUs / 1e6;
  ASSERT_NE(in->duration, AV_NOPTS_VALUE);
  const double duration = in->duration / double(AV_TIME_BASE);
  const double offset = spec.timestampOffsetUs / 1e6;
  // Some containers report the end time rather than the span for late starts.
  const bool durationOk = std::fabs(duration - span) <= 0.3 ||
                          (offset > 0 && std::fabs(duration - (span + offset)) <= 0.3);
  EXPECT_TRUE(durationOk) << "duration " << duration << " s, expected " << span << " s";
  if (offset > 0) {
    ASSERT_NE(in->start_time, AV_NOPTS_VALUE);
    EXPECT_NEAR(in->start_time / double(AV_TIME_BASE), offset, 0.5);
  }

  if (spec.metadata.count("title")) {
    static const std::set<std::string> kKeepsTitle = {"matroska", "mp4", "mov", "avi", "asf", "mp3"};
    if (kKeepsTitle.count(spec.format)) {
      const AVDictionaryEntry* e = av_dict_get(in->metadata, "title", nullptr, 0);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(std::string(e->value), spec.metadata.at("title"));
    }
  }

  // Decode every packet of the first video stream and of every audio stream.
  std::vector<CodecCtxPtr> decoders(in->nb_streams);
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
  while (av_read_frame(in.get(), pkt.get()) >= 0) {
    const int idx = pkt->stream_index;
    if (idx >= 0 && idx < int(decoders.size()) && decoders[idx]) {
      StreamReport& r = reports[idx];
      if (pkt->pts != AV_NOPTS_VALUE) {
        r.pts.push_back(pkt->pts);
        if (r.firstPts == AV_NOPTS_VALUE || pkt->pts < r.firstPts) r.firstPts = pkt->pts;
      }
      if (avcodec_send_packet(decoders[idx].get(), pkt.get()) < 0) ++r.sendErrors;
      Drain(decoders[idx].get(), frame.get(), &r);
    }
    av_packet_unref(pkt.get());
  }
  for (int idx : checked) {
    avcodec_send_packet(decoders[idx].get(), nullptr);
    Drain(decoders[idx].get(), frame.get(), &reports[idx]);
  }

  if (hasVideo) {
    const int vi = videoIdx[0];
    const StreamReport& r = reports[vi];
    EXPECT_EQ(r.sendErrors, 0);
    EXPECT_EQ(r.receiveErrors, 0);
    const int64_t expected = ExpectedFrames(spec);
    EXPECT_LE(std::llabs(r.frames - expected), std::max<int64_t>(2, expected / 20))
        << "decoded " << r.frames << " frames, expected " << expected;
    if (spec.video.interlaced) {
      EXPECT_TRUE(r.firstInterlaced);
      EXPECT_TRUE(r.firstTopFirst);
    }

    std::vector<int64_t> pts = r.pts;
    std::sort(pts.begin(), pts.end());
    const double tb = av_q2d(in->streams[vi]->time_base);
    std::vector<double> steps;
    for (size_t i = 1; i < pts.size(); ++i) steps.push_back((pts[i] - pts[i - 1]) * tb);
    ASSERT_FALSE(steps.empty());
    const double tick = 1.0 / av_q2d(spec.video.frameRate);
    const double biggest = *std::max_element(steps.begin(), steps.end());
    if (spec.jumpAtUs >= 0) {
      EXPECT_NEAR(biggest, spec.jumpByUs / 1e6 + tick, 0.1);
    } else if (spec.video.variableFrameRate) {
      const double smallest = *std::min_element(steps.begin(), steps.end());
      EXPECT_NEAR(smallest, tick, 0.002);
      EXPECT_NEAR(biggest, 2 * tick, 0.002);
    } else {
      EXPECT_LT(biggest, 1.5 * tick);
    }
  }

  for (size_t i = 0; i < audioIdx.size(); ++i) {
    const int ai = audioIdx[i];
    const StreamReport& r = reports[ai];
    EXPECT_EQ(r.sendErrors, 0) << "audio stream " << i;
    EXPECT_EQ(r.receiveErrors, 0) << "audio stream " << i;
    const double seconds = double(r.samples) / spec.audio[i].sampleRate;
    EXPECT_NEAR(seconds, spec.durationSeconds, 0.15) << "audio stream " << i;
    if (hasVideo && spec.audioDelaySeconds > 0) {
      const AVStream* as = in->streams[ai];
      const AVStream* vs = in->streams[videoIdx[0]];
      ASSERT_NE(r.firstPts, AV_NOPTS_VALUE);
      ASSERT_NE(reports[videoIdx[0]].firstPts, AV_NOPTS_VALUE);
      const double gap = r.firstPts * av_q2d(as->time_base) -
                         reports[videoIdx[0]].firstPts * av_q2d(vs->time_base);
      EXPECT_NEAR(gap, spec.audioDelaySeconds, 0.05);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StandardClipTest, testing::ValuesIn(fixturegen::StandardClips()),
                         [](const testing::TestParamInfo<NamedClip>& info) { return info.param.name; });

class FixtureErrorTest : public testing::Test {
 protected:
  void SetUp() override {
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
    EXPECT_TRUE(DirEmpty()) << "left files behind";
  }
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

TEST_F(FixtureErrorTest, BasicClipWorks) {
  std::string error;
  const std::string path = (fs::path(dir_) / "ok.avi").string();
  EXPECT_TRUE(fixturegen::MakeClip(Basic(), path, &error)) << error;
  EXPECT_TRUE(fs::exists(path));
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
  ExpectRefused(s, "a.unknownextension");
}

TEST_F(FixtureErrorTest, WrongCodecKind) {
  ClipSpec s = Basic();
  s.video.codec = "mp2";
  ExpectRefused(s, "a.avi");
}

TEST_F(FixtureErrorTest, MuxerRefusesCodec) {
  ClipSpec s;
  s.format = "mp3";
  s.audio.push_back({});
  s.audio.back().codec = "aac";
  ExpectRefused(s, "a.mp3");
  s.format = "wav";
  s.video.codec = "mpeg4";
  s.audio.back().codec = "pcm_s16le";
  ExpectRefused(s, "a.wav");
}

TEST_F(FixtureErrorTest, BadParameters) {
  std::vector<ClipSpec> bad;
  ClipSpec s;
  s = Basic(); s.video.width = 0; bad.push_back(s);
  s = Basic(); s.video.height = -5; bad.push_back(s);
  s = Basic(); s.video.width = 321; bad.push_back(s);
  s = Basic(); s.video.width = 100000; bad.push_back(s);
  s = Basic(); s.video.frameRate = {0, 0}; bad.push_back(s);
  s = Basic(); s.video.frameRate = {25, 0}; bad.push_back(s);
  s = Basic(); s.video.sampleAspect = {0, 1}; bad.push_back(s);
  s = Basic(); s.video.pixelFormat = "no_such_format"; bad.push_back(s);
  s = Basic(); s.video.pixelFormat = "rgb48le"; bad.push_back(s);
  s = Basic(); s.video.maxBFrames = 1000; bad.push_back(s);
  s = Basic(); s.durationSeconds = 0; bad.push_back(s);
  s = Basic(); s.durationSeconds = std::nan(""); bad.push_back(s);
  s = Basic(); s.durationSeconds = 1e12; bad.push_back(s);
  s = Basic(); s.audioDelaySeconds = -1; bad.push_back(s);
  s = Basic(); s.timestampOffsetUs = -1; bad.push_back(s);
  s = Basic(); s.jumpAtUs = 0; s.jumpByUs = -5; bad.push_back(s);
  s = Basic(); s.audio[0].channels = 0; bad.push_back(s);
  s = Basic(); s.audio[0].sampleRate = -1; bad.push_back(s);
  s = Basic(); s.audio[0].codec = "mp2"; s.audio[0].sampleRate = 12345; bad.push_back(s);
  s = Basic(); s.audio[0].codec = "wmav2"; s.audio[0].channels = 6; bad.push_back(s);
  s = Basic(); s.audio[0].codec.clear(); bad.push_back(s);
  s = Basic(); s.video.codec.clear(); s.audio.clear(); bad.push_back(s);
  s = Basic(); s.metadata[""] = "x"; bad.push_back(s);
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    ExpectRefused(bad[i], "bad.avi");
  }
}

TEST_F(FixtureErrorTest, NullErrorAndBadPath) {
  EXPECT_FALSE(fixturegen::MakeClip(Basic(), "", nullptr));
  std::string error;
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
  const auto stamp = fs::last_write_time(first);
  const std::string again = fixturegen::EnsureClip("audio_only_wav", dir_, &error);
  EXPECT_EQ(again, first);
  EXPECT_EQ(fs::last_write_time(again), stamp);
  // A clip deleted behind its back is made again.
  fs::remove(first);
  EXPECT_EQ(fixturegen::EnsureClip("audio_only_wav", dir_, &error), first) << error;
  EXPECT_TRUE(fs::exists(first));
}

TEST(StandardClipsTable, NamesAreUniqueAndComplete) {
  std::set<std::string> names, files;
  for (const NamedClip& c : fixturegen::StandardClips()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_TRUE(files.insert(c.fileName).second) << c.fileName;
    EXPECT_GE(c.spec.durationSeconds, 1.0);
    EXPECT_LE(c.spec.durationSeconds, 3.0);
  }
  for (const char* want :
       {"avi_mpeg4_mp3", "avi_mpeg4_pcm", "mpeg_ps", "vob_mpeg2_ac3_6ch", "asf_wmv2_wma",
        "mp4_h264_aac", "mov_h264_aac_2997", "flv_flv1_mp3", "rm_rv20_ac3", "mkv_h264_ac3_23976",
        "mkv_vfr", "dv_pal", "mp4_two_audio", "audio_only_mp3", "audio_only_wav", "avi_audio_late",
        "ts_jump", "mkv_10h_offset"})
    EXPECT_TRUE(names.count(want)) << want;
}

}  // namespace
