// End-to-end conversions: fixtures go through the job and the engine, and
// the outputs are read back through the decoders.
#include <fstream>
#include <iterator>

#include "conversion_job.h"
#include "fixturegen.h"
#include "media_check.h"
#include "test_support.h"

using namespace testsupport;
using mediacheck::Inspect;
using mediacheck::MediaReport;
using mediacheck::StreamReport;

namespace {

constexpr double kFrame = 0.04;        // one frame at 25 fps
constexpr double kAudioSlack = 0.025;  // audio duration tolerance
// Largest gap allowed between sound and picture, or between a gap and the one the source already
// had.
constexpr double kSyncSlack = 0.040;

// Picks the codecs and container in Configure, the file extension, and the codec and format names
// the tests expect.
enum class MainJob { Wmv, Mp4H264, Mp4Xvid };

// Used in test names and in output paths, so the texts must differ and hold only letters, digits
// or underscores.
const char* Name(MainJob j) {
    switch (j) {
        case MainJob::Wmv: return "Wmv";
        case MainJob::Mp4H264: return "Mp4H264";
        case MainJob::Mp4Xvid: return "Mp4Xvid";
    }
    return "";
}

// The job as the window fills it for the default settings and for an MP4
// profile.
void PrintTo(MainJob kind, std::ostream* os) { *os << Name(kind); }

// Sets everything but the paths, which the caller must fill in. The 320x240 size and 25 fps are
// forced on every source, so most conversions scale or change the rate.
void Configure(ConversionJob& job, MainJob kind) {
    job.frameWidth = 320;
    job.frameHeight = 240;
    job.frameRate = 25.0;
    job.audioChannels = 2;
    job.audioBitrateKbps = 128.0;
    job.audioSampleRate = 48000;
    if (kind == MainJob::Wmv) {
        job.videoCodec = "wmv2";
        job.videoBitrateKbps = 512;
        // Not a ratio the engine can parse. It reports this and goes on, and MainJobTest expects
        // both the message and a result of 0.
        job.aspect = "Original";
        job.audioCodec = "wmav2";
        job.format = "wmv";
    } else {
        // These are encoder names. Read back, the streams carry the codec's name: libx264 gives
        // "h264", libxvid "mpeg4" and libfaac "aac".
        job.videoCodec = kind == MainJob::Mp4H264 ? "libx264" : "libxvid";
        job.videoBitrateKbps = 768;
        job.audioCodec = "libfaac";
        job.format = "mp4";
    }
}

std::string Extension(MainJob kind) { return kind == MainJob::Wmv ? ".wmv" : ".mp4"; }

// One frame of the audio codec: the WMA decoder drops its priming frame, so
// its decoded start lags the picture by that much while the content is in step.
double AudioFrameSeconds(const StreamReport& a) {
    // At 48000 Hz this is 2048 / 48000 = 0.043 s for wmav2 and 1024 / 48000 = 0.021 s for AAC.
    // Other codecs get the 1024 figure as an estimate, which is enough for a tolerance.
    return a.codec == "wmav2" ? 2048.0 / a.sampleRate : 1024.0 / a.sampleRate;
}

double Length(const StreamReport& s) { return s.end - s.start; }

// The capture ends with this call, so its text is copied out first for callers that pass a string.
// Callers must not hold a capture of their own around it.
int RunJob(ConversionJob& job, std::string* err = nullptr) {
    EngineCapture cap;
    int ret = job.Run();
    if (err) *err = cap.err;
    return ret;
}

struct Source {
    const char* clip;
};

class MainJobTest : public ::testing::TestWithParam<std::tuple<const char*, MainJob>> {};

}  // namespace

TEST_P(MainJobTest, ConvertsToAFilePlayersAccept) {
    const char* clip = std::get<0>(GetParam());
    const MainJob kind = std::get<1>(GetParam());
    const std::string src = Clip(clip);
    ASSERT_FALSE(src.empty());
    const MediaReport in = Inspect(src);
    ASSERT_TRUE(in.opened);

    ConversionJob job;
    Configure(job, kind);
    job.inputPath = src;
    job.outputPath = ScratchPath(std::string(clip) + "-" + Name(kind) + Extension(kind));
    job.title = clip;
    std::string err;
    // The engine's messages are shown only on failure, through err.
    ASSERT_EQ(RunJob(job, &err), 0) << err;
    if (kind == MainJob::Wmv) {
        EXPECT_NE(err.find("Incorrect aspect ratio specification.\n"), std::string::npos);
    }

    const MediaReport out = Inspect(job.outputPath);
    ASSERT_TRUE(out.opened) << out.error;
    EXPECT_EQ(out.DecodeErrors(), 0);
    // The library has one reader for the whole MP4 and QuickTime family, and this list is that
    // reader's name.
    EXPECT_EQ(out.format, kind == MainJob::Wmv ? "asf" : "mov,mp4,m4a,3gp,3g2,mj2");
    // Looks before calling at(), which would throw on a missing title; the empty text then fails
    // the comparison.
    EXPECT_EQ(out.metadata.count("title") ? out.metadata.at("title") : "", clip);

    const StreamReport* inVideo = in.First(AVMEDIA_TYPE_VIDEO);
    const StreamReport* inAudio = in.First(AVMEDIA_TYPE_AUDIO);
    const StreamReport* v = out.First(AVMEDIA_TYPE_VIDEO);
    const StreamReport* a = out.First(AVMEDIA_TYPE_AUDIO);
    // An audio-only source must not gain a picture stream. A source with two audio streams must
    // still give exactly one.
    EXPECT_EQ(out.Count(AVMEDIA_TYPE_VIDEO), inVideo ? 1 : 0);
    EXPECT_EQ(out.Count(AVMEDIA_TYPE_AUDIO), inAudio ? 1 : 0);

    if (inVideo) {
        ASSERT_TRUE(v);
        EXPECT_EQ(v->codec, kind == MainJob::Wmv ? "wmv2" : (kind == MainJob::Mp4H264 ? "h264" : "mpeg4"));
        EXPECT_EQ(v->width, 320);
        EXPECT_EQ(v->height, 240);
        EXPECT_NEAR(av_q2d(v->frameRate), 25.0, 0.01);
        // The output's time starts where the source's does; a picture that
        // starts later is held from the start.
        EXPECT_NEAR(v->end - v->start, inVideo->end - in.startTime, kFrame + 0.001);
        // A numerator of 0 means the shape of a pixel is not known, so there is nothing to
        // compare.
        if (inVideo->sampleAspect.num && v->sampleAspect.num) {
            // Display shape is pixel shape times width over height. A 720x576 picture with 16:15
            // pixels gives 1.0667 x 1.25 = 1.333, the same as 320x240 with square pixels.
            double inDar = av_q2d(inVideo->sampleAspect) * inVideo->width / inVideo->height;
            double outDar = av_q2d(v->sampleAspect) * v->width / v->height;
            EXPECT_NEAR(outDar, inDar, 0.02) << "display shape";
        }
    }
    if (inAudio) {
        ASSERT_TRUE(a);
        EXPECT_EQ(a->codec, kind == MainJob::Wmv ? "wmav2" : "aac");
        EXPECT_EQ(a->sampleRate, 48000);
        EXPECT_EQ(a->channels, 2);
        // Both codecs work in whole frames, so one frame of each is allowed on top of the slack.
        // AAC to AAC at 48000 Hz: 0.025 + 0.021 + 0.021 = 0.067 s.
        EXPECT_NEAR(Length(*a), Length(*inAudio), kAudioSlack + AudioFrameSeconds(*a) + AudioFrameSeconds(*inAudio));
        // A silent track of the right length would pass the checks above; this one catches it.
        EXPECT_GT(a->peak, 0.1);
    }
    // Sources whose sound and picture start together keep doing so; the
    // event clips below check sync itself.
    if (v && a && std::abs(inAudio->start - inVideo->start) < 0.01) {
        // One sound frame is added for the dropped priming frame: 0.040 + 0.043 = 0.083 s for
        // wmav2 at 48000 Hz.
        EXPECT_NEAR(a->start, v->start, kSyncSlack + AudioFrameSeconds(*a));
    }
}

// Every source goes through every kind of job: 16 x 3 = 48 tests.
INSTANTIATE_TEST_SUITE_P(
    Sources, MainJobTest,
    ::testing::Combine(::testing::Values("avi_mpeg4_mp3", "avi_mpeg4_pcm", "mpeg_ps", "vob_mpeg2_ac3_6ch",
                                         "asf_wmv2_wma", "mp4_h264_aac", "mov_h264_aac_2997", "flv_flv1_mp3",
                                         "rm_rv20_ac3", "mkv_h264_ac3_23976", "mkv_vfr", "dv_pal", "mp4_two_audio",
                                         "audio_only_mp3", "audio_only_wav", "mkv_10h_offset"),
                       ::testing::Values(MainJob::Wmv, MainJob::Mp4H264, MainJob::Mp4Xvid)),
    [](const ::testing::TestParamInfo<std::tuple<const char*, MainJob>>& info) {
        // Clip and job names are joined as they are, as in "mpeg_ps_Wmv", so a clip added here
        // needs a name of letters, digits and underscores.
        return std::string(std::get<0>(info.param)) + "_" + Name(std::get<1>(info.param));
    });

namespace {

// A clip with a black, silent first second, then picture and tone: the
// moment both begin shows whether sound and picture stay together.
std::string EventClip(const char* name, const char* format, const char* video, const char* audio, int rate,
                      AVRational fps = {25, 1}) {
    fixturegen::ClipSpec spec;
    spec.format = format;
    spec.video.codec = video;
    spec.video.frameRate = fps;
    spec.audio.push_back({audio, rate, 2, 0});
    spec.durationSeconds = 3.0;
    // Must lie inside the duration, with room after it for the picture and tone to be detected.
    spec.eventAtSeconds = 1.0;
    std::string path = ScratchPath(name);
    std::string error;
    // EXPECT, because the ASSERT macros need a function that returns nothing. After a failure the
    // path is still returned and the caller's own checks fail.
    EXPECT_TRUE(fixturegen::MakeClip(spec, path, &error)) << error;
    return path;
}

struct SyncCase {
    const char* file;
    const char* format;
    const char* video;
    const char* audio;
    int rate;
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.file << " (" << c.video << " + " << c.audio << ")"; }

class SyncTest : public ::testing::TestWithParam<std::tuple<SyncCase, MainJob>> {};

}  // namespace

TEST_P(SyncTest, SoundAndPictureStayTogether) {
    const SyncCase c = std::get<0>(GetParam());
    const MainJob kind = std::get<1>(GetParam());
    const std::string src = EventClip(c.file, c.format, c.video, c.audio, c.rate);
    const MediaReport in = Inspect(src);
    ASSERT_TRUE(in.First(AVMEDIA_TYPE_VIDEO) && in.First(AVMEDIA_TYPE_AUDIO));
    // The source may already have a gap from its codecs, so the conversion is judged by what it
    // adds. With 0.020 s in the source, the output may show from -0.020 to 0.060 s.
    const double inOffset = in.First(AVMEDIA_TYPE_AUDIO)->eventTime - in.First(AVMEDIA_TYPE_VIDEO)->eventTime;

    ConversionJob job;
    Configure(job, kind);
    job.inputPath = src;
    // The source's extension stays in the name, as in "sync-ev.avi.wmv", so that rows sharing the
    // base "ev" do not overwrite each other's output.
    job.outputPath = ScratchPath(std::string("sync-") + c.file + Extension(kind));
    ASSERT_EQ(RunJob(job), 0);
    const MediaReport out = Inspect(job.outputPath);
    const StreamReport* v = out.First(AVMEDIA_TYPE_VIDEO);
    const StreamReport* a = out.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v && a);
    // The event lies a second into the clip, so a time of zero or less cannot be its onset and
    // would make the difference below meaningless.
    ASSERT_GT(v->eventTime, 0);
    ASSERT_GT(a->eventTime, 0);
    EXPECT_NEAR(a->eventTime - v->eventTime, inOffset, kSyncSlack);
    // The check above compares only sound with picture. This one catches both being moved together
    // by more than a frame.
    EXPECT_NEAR(v->eventTime - v->start, 1.0, kFrame + 0.001);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, SyncTest,
    ::testing::Combine(::testing::Values(SyncCase{"ev.avi", "avi", "mpeg4", "libmp3lame", 44100},
                                         SyncCase{"ev.mp4", "mp4", "libx264", "aac", 48000},
                                         SyncCase{"ev.mkv", "matroska", "libx264", "ac3", 48000},
                                         SyncCase{"ev.mpg", "mpeg", "mpeg1video", "mp2", 44100},
                                         SyncCase{"ev.flv", "flv", "flv", "libmp3lame", 22050},
                                         SyncCase{"ev.wmv", "asf", "wmv2", "wmav2", 44100}),
                       ::testing::Values(MainJob::Wmv, MainJob::Mp4H264)),
    [](const ::testing::TestParamInfo<std::tuple<SyncCase, MainJob>>& info) {
        // The container's name labels the test, so two rows with the same format would clash.
        std::string n = std::get<0>(info.param).format;
        return n + "_" + Name(std::get<1>(info.param));
    });

namespace {

class ConversionTest : public EngineTest {
protected:
    // Adds quiet and overwrite options in front and the output path at the end, then reads the
    // file back. A wrong result is recorded but does not stop the test, so callers must check a
    // stream's pointer before using it.
    MediaReport Convert(std::vector<std::string> words, const std::string& out, int expected = 0) {
        words.insert(words.begin(), {"-v", "-1", "-y"});
        words.push_back(out);
        EngineCapture cap;
        EXPECT_EQ(RunEngine(words), expected) << cap.err;
        return Inspect(out);
    }
};

}  // namespace

TEST_F(ConversionTest, SegmentStartsAndEndsWhereAsked) {
    // Made once, so both kinds of job cut the same source.
    const std::string src = EventClip("seg.mp4", "mp4", "libx264", "aac", 48000);
    for (MainJob kind : {MainJob::Wmv, MainJob::Mp4H264}) {
        SCOPED_TRACE(Name(kind));
        ConversionJob job;
        Configure(job, kind);
        job.inputPath = src;
        job.outputPath = ScratchPath(std::string("segment") + Extension(kind));
        job.startSeconds = 0.5;
        job.endSeconds = 2.0;
        ASSERT_EQ(RunJob(job), 0);
        const MediaReport out = Inspect(job.outputPath);
        const StreamReport* v = out.First(AVMEDIA_TYPE_VIDEO);
        const StreamReport* a = out.First(AVMEDIA_TYPE_AUDIO);
        ASSERT_TRUE(v && a);
        // From 0.5 to 2.0 s leaves 1.5 s, give or take one frame.
        EXPECT_NEAR(Length(*v), 1.5, kFrame + 0.001);
        // 1.5 s at 25 fps is 37.5 frames, hence 38 with one to spare either way.
        EXPECT_NEAR(v->frames, 38, 1);
        // The sound's end is measured from the picture's start, because the decoded start of the
        // sound may lag by its priming frame.
        EXPECT_NEAR(a->end - v->start, 1.5, kAudioSlack + AudioFrameSeconds(*a));
        // The event at 1.0 s of the source is 0.5 s into the segment.
        EXPECT_NEAR(v->eventTime - v->start, 0.5, kFrame + 0.001);
        EXPECT_NEAR(a->eventTime - v->eventTime, 0.0, kSyncSlack);
    }
}

// The clip holds about 50 frames and "-an" leaves no sound to set the length, so exactly 10 frames
// show that the limit ended the run.
TEST_F(ConversionTest, FrameLimitStopsTheVideo) {
    MediaReport out = Convert({"-i", Clip("avi_mpeg4_mp3"), "-an", "-vframes", "10"}, ScratchPath("vframes.mp4"));
    ASSERT_TRUE(out.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(out.First(AVMEDIA_TYPE_VIDEO)->frames, 10);
}

// A volume of 256 is unity, so 512 doubles the peak and 2560 multiplies it by ten. The clip's peak
// must lie between 0.1 and 0.5: quiet enough to double without clipping, loud enough to clip at
// ten times. PCM output keeps coding loss out of the measurement.
TEST_F(ConversionTest, VolumeScalesAndClamps) {
    const std::string src = Clip("audio_only_wav");
    const double base = Inspect(src).First(AVMEDIA_TYPE_AUDIO)->peak;
    MediaReport doubled = Convert({"-i", src, "-vol", "512", "-acodec", "pcm_s16le"}, ScratchPath("vol512.wav"));
    ASSERT_TRUE(doubled.First(AVMEDIA_TYPE_AUDIO));
    EXPECT_NEAR(doubled.First(AVMEDIA_TYPE_AUDIO)->peak, 2 * base, 0.002);
    MediaReport loud = Convert({"-i", src, "-vol", "2560", "-acodec", "pcm_s16le"}, ScratchPath("vol2560.wav"));
    // Clipped samples stop at the largest 16-bit value, 32767 out of 32768.
    EXPECT_NEAR(loud.First(AVMEDIA_TYPE_AUDIO)->peak, 32767.0 / 32768.0, 0.0001);
}

TEST_F(ConversionTest, AudioSyncOneFillsALateStartWithSilence) {
    const std::string src = Clip("avi_audio_late");
    MediaReport out = Convert({"-i", src, "-async", "1", "-vcodec", "mpeg4", "-acodec", "pcm_s16le"},
                              ScratchPath("async1.avi"));
    const StreamReport* v = out.First(AVMEDIA_TYPE_VIDEO);
    const StreamReport* a = out.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v && a);
    // The sound now starts with the picture although the source's sound came late. The next two
    // checks show that the gap holds silence and that the tone was not moved forward to fill it.
    EXPECT_NEAR(a->start, v->start, kSyncSlack);
    EXPECT_LT(a->rmsFirstHalfSecond, 0.01);  // silence where the source had none
    EXPECT_NEAR(a->eventTime, 0.5, kSyncSlack);
    EXPECT_GT(a->peak, 0.1);
}

TEST_F(ConversionTest, HalfTheFrameRateHalvesTheFrames) {
    MediaReport out = Convert({"-i", Clip("avi_mpeg4_mp3"), "-an", "-r", "12.5", "-vcodec", "mpeg4"},
                              ScratchPath("half.avi"));
    ASSERT_TRUE(out.First(AVMEDIA_TYPE_VIDEO));
    // The source's 50 frames at 25 fps become 25 at 12.5. The length must stay at two seconds,
    // within one of the new 0.08 s frames, as frames are dropped and not slowed down.
    EXPECT_NEAR(out.First(AVMEDIA_TYPE_VIDEO)->frames, 25, 1);
    EXPECT_NEAR(Length(*out.First(AVMEDIA_TYPE_VIDEO)), 2.0, 0.08 + 0.001);
}

TEST_F(ConversionTest, CropAndPadGiveTheAskedGeometryAndColour) {
    const std::string src = Clip("avi_mpeg4_mp3");
    // Raw pictures keep exact pixel values for the check.
    MediaReport out = Convert({"-i", src, "-an", "-croptop", "16", "-padtop", "16", "-padbottom", "8", "-padcolor",
                               "FF0000", "-vcodec", "rawvideo", "-pix_fmt", "yuv420p"},
                              ScratchPath("croppad.avi"));
    const StreamReport* v = out.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v && v->firstPicture);
    EXPECT_EQ(v->width, 320);
    EXPECT_EQ(v->height, 248);  // 240 - 16 + 16 + 8
    const AVFrame* f = v->firstPicture.get();
    // Pure red in full-range values: Y = 0.299 x 255 = 76, U = 85, V = 255. Video-range red would
    // read 81, 90, 240.
    EXPECT_EQ(f->data[0][0], 76);
    // Row 15 is the last of the 16 padded rows at the top. Rows are reached through linesize, as a
    // stored row may be longer than the picture is wide.
    EXPECT_EQ(f->data[0][15 * f->linesize[0] + 200], 76);
    EXPECT_EQ(f->data[1][0], 85);
    EXPECT_EQ(f->data[2][0], 255);
    // Row 247 is the last of the eight padded rows at the bottom, 240 to 247.
    EXPECT_EQ(f->data[0][247 * f->linesize[0] + 10], 76);
    // Row 100 lies in the picture itself, so the padding colour must not reach it.
    EXPECT_NE(f->data[0][100 * f->linesize[0] + 10], 76);

    MediaReport cropped = Convert({"-i", src, "-an", "-cropleft", "8", "-cropright", "8", "-vcodec", "rawvideo",
                                   "-pix_fmt", "yuv420p"},
                                  ScratchPath("crop.avi"));
    ASSERT_TRUE(cropped.First(AVMEDIA_TYPE_VIDEO));
    // 320 - 8 - 8 = 304; the height is untouched.
    EXPECT_EQ(cropped.First(AVMEDIA_TYPE_VIDEO)->width, 304);
    EXPECT_EQ(cropped.First(AVMEDIA_TYPE_VIDEO)->height, 240);
}

TEST_F(ConversionTest, ScaleAndPadTogether) {
    MediaReport out = Convert({"-i", Clip("vob_mpeg2_ac3_6ch"), "-an", "-s", "320x208", "-padtop", "16",
                               "-padbottom", "16", "-vcodec", "rawvideo", "-pix_fmt", "yuv420p"},
                              ScratchPath("scalepad.avi"));
    const StreamReport* v = out.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v && v->firstPicture);
    EXPECT_EQ(v->width, 320);
    // "-s" sizes the picture without its borders: 208 + 16 + 16 = 240.
    EXPECT_EQ(v->height, 240);
    const AVFrame* f = v->firstPicture.get();
    // With no colour named the padding is black, 16 in luma and 128 in chroma. Row 5 is in the top
    // band; the chroma planes are half as large, so row 2, column 2 there covers nearly the same
    // spot.
    EXPECT_EQ(f->data[0][5 * f->linesize[0] + 5], 16);
    EXPECT_EQ(f->data[1][2 * f->linesize[1] + 2], 128);
    // The bottom band starts at 16 + 208 = 224, so row 235 is inside it.
    EXPECT_EQ(f->data[0][235 * f->linesize[0] + 5], 16);
}

TEST_F(ConversionTest, DeinterlaceRunsOnInterlacedSources) {
    // "-ac 2" is needed because this mp2 encoder takes at most two channels. The checks cover a
    // run that ends well, a file that decodes and an unchanged width, not the look of the
    // pictures.
    MediaReport out = Convert({"-i", Clip("vob_mpeg2_ac3_6ch"), "-deinterlace", "-vcodec", "mpeg4", "-acodec", "mp2",
                               "-ac", "2"},
                              ScratchPath("deint.avi"));
    ASSERT_TRUE(out.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(out.DecodeErrors(), 0);
    EXPECT_EQ(out.First(AVMEDIA_TYPE_VIDEO)->width, 720);
}

TEST_F(ConversionTest, SeveralAudioStreamsTakeTheFirst) {
    // No mapping option is given, so the engine's own choice is tested: one audio stream out of
    // two.
    MediaReport out =
        Convert({"-i", Clip("mp4_two_audio"), "-acodec", "aac", "-ac", "2", "-ar", "48000"}, ScratchPath("two.mp4"));
    EXPECT_EQ(out.Count(AVMEDIA_TYPE_AUDIO), 1);
    ASSERT_TRUE(out.First(AVMEDIA_TYPE_AUDIO));
    EXPECT_EQ(out.First(AVMEDIA_TYPE_AUDIO)->channels, 2);
    EXPECT_EQ(out.First(AVMEDIA_TYPE_AUDIO)->sampleRate, 48000);
}

TEST_F(ConversionTest, DiscontinuityIsRepaired) {
    MediaReport out = Convert({"-i", Clip("ts_jump"), "-vcodec", "mpeg4", "-acodec", "mp2"}, ScratchPath("jump.avi"));
    const StreamReport* v = out.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    // A jump in the timestamps that came through would lengthen the output by its size, so two
    // seconds show that it was closed.
    EXPECT_NEAR(Length(*v), 2.0, kFrame + 0.001);
    ASSERT_TRUE(out.First(AVMEDIA_TYPE_AUDIO));
    // The sound gets more room than the picture, as it is coded in whole mp2 frames of 1152
    // samples.
    EXPECT_NEAR(Length(*out.First(AVMEDIA_TYPE_AUDIO)), 2.0, 0.06);
}

// With threads, wmv2 runs on a worker that also scales the pictures (here
// 720x480 at 29.97 fps, so copies are dropped too): the file must be the one
// the main loop alone makes.
TEST_F(ConversionTest, EncoderWorkerScalesLikeTheMainLoop) {
    std::vector<std::string> files;
    for (int threads : {1, 2}) {
        ConversionJob job;
        // Configure's 320x240 at 25 fps is what forces the scaling, and the drop of about one
        // picture in six from 29.97 fps.
        Configure(job, MainJob::Wmv);
        job.inputPath = Clip("vob_mpeg2_ac3_6ch");
        job.outputPath = ScratchPath("worker-scaled" + std::to_string(threads) + ".wmv");
        job.threadCount = threads;
        ASSERT_EQ(RunJob(job), 0);
        std::ifstream in(job.outputPath, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Two empty or nearly empty files would also compare equal, so the size is checked first.
    ASSERT_GT(files[0].size(), 10000u);
    // Compared inside EXPECT_TRUE so that a failure does not print two whole binary files.
    EXPECT_TRUE(files[0] == files[1]);
    // One file is enough to decode, since the bytes of both are the same.
    const MediaReport out = Inspect(ScratchPath("worker-scaled2.wmv"));
    ASSERT_TRUE(out.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(out.First(AVMEDIA_TYPE_VIDEO)->width, 320);
    EXPECT_EQ(out.DecodeErrors(), 0);
}

TEST_F(ConversionTest, ThreadCountDoesNotChangeTheResult) {
    const std::string src = Clip("mov_h264_aac_2997");
    for (MainJob kind : {MainJob::Wmv, MainJob::Mp4H264, MainJob::Mp4Xvid}) {
        SCOPED_TRACE(Name(kind));
        std::vector<MediaReport> reports;
        // The count is part of the output name, so both files remain for the byte comparison at
        // the end.
        for (int threads : {1, 2}) {
            ConversionJob job;
            Configure(job, kind);
            job.inputPath = src;
            job.outputPath = ScratchPath("threads" + std::to_string(threads) + Extension(kind));
            job.threadCount = threads;
            ASSERT_EQ(RunJob(job), 0);
            reports.push_back(Inspect(job.outputPath));
        }
        const MediaReport& a = reports[0];
        const MediaReport& b = reports[1];
        // The loop indexes both reports by the same number, so unequal stream counts must stop the
        // test.
        ASSERT_EQ(a.streams.size(), b.streams.size());
        for (size_t i = 0; i < a.streams.size(); ++i) {
            EXPECT_EQ(a.streams[i].type, b.streams[i].type);
            EXPECT_EQ(a.streams[i].codec, b.streams[i].codec);
            // Frame and sample counts must match exactly, times within a millisecond. The MP4
            // kinds are compared only by these figures, not byte for byte.
            EXPECT_EQ(a.streams[i].frames, b.streams[i].frames);
            EXPECT_EQ(a.streams[i].samples, b.streams[i].samples);
            EXPECT_NEAR(a.streams[i].start, b.streams[i].start, 0.001);
            EXPECT_NEAR(a.streams[i].end, b.streams[i].end, 0.001);
        }
        EXPECT_EQ(b.DecodeErrors(), 0);
        // wmv2 has no threads of its own and runs on a worker beside the
        // main loop: nothing about that may show in the file.
        if (kind == MainJob::Wmv) {
            // Reads a whole file in binary mode; the empty braces make the end-of-stream iterator.
            auto bytes = [](const std::string& path) {
                std::ifstream in(path, std::ios::binary);
                return std::string(std::istreambuf_iterator<char>(in), {});
            };
            EXPECT_TRUE(bytes(ScratchPath("threads1.wmv")) == bytes(ScratchPath("threads2.wmv")));
        }
    }
}
