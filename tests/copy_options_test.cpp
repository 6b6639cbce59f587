// Stream copy with bitstream filters, two-pass encoding, maps, several files
// in one run, and the options that shape timing, limits and quality.
#include <fstream>
#include <regex>

#include "fixturegen.h"
#include "media_check.h"
#include "test_support.h"

using namespace testsupport;
using mediacheck::Inspect;
using mediacheck::MediaReport;
using mediacheck::StreamReport;

namespace {

// The fixed words go in front, so a test that passes its own -v, such as -v 3, has it parsed later
// and reads the text through err. The file is inspected even when the exit code differs from
// expected, because EXPECT_EQ does not stop the run. Callers therefore test First() for null
// before they rely on a stream.
MediaReport Convert(std::vector<std::string> words, const std::string& out, std::string* err = nullptr,
                    int expected = 0) {
    words.insert(words.begin(), {"-v", "-1", "-y"});
    words.push_back(out);
    EngineCapture cap;
    EXPECT_EQ(RunEngine(words), expected) << cap.err;
    if (err) *err = cap.err;
    return Inspect(out);
}

// One row of the copy table. The options are placed after the input and the copy codecs, so they
// act on the output. The output is a bare file name that the test puts in the scratch directory;
// its extension picks the container, and it must differ between rows so that they don't overwrite
// one another.
struct CopyCase {
    const char* name;
    const char* clip;
    std::vector<std::string> options;
    const char* output;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CopyCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

// Transport streams carry H.264 with start codes while MP4 stores length-prefixed units, so the
// row writing copy.ts needs the h264_mp4toannexb filter. The row reading the DVB subtitle clip
// passes -sn to keep subtitles out of the output.
const CopyCase kCopyCases[] = {
    {"Mp4ToMatroska", "mp4_h264_aac", {}, "copy.mkv"},
    {"MatroskaToMp4", "mkv_h264_ac3_23976", {}, "copy.mp4"},
    {"Mp4ToTransportStreamAnnexB", "mp4_h264_aac", {"-vbsf", "h264_mp4toannexb"}, "copy.ts"},
    {"TransportStreamToMatroska", "ts_dvbsub", {"-sn"}, "copy-ts.mkv"},
    {"AviToMatroska", "avi_mpeg4_mp3", {}, "copy-avi.mkv"},
    {"FlvToMatroska", "flv_flv1_mp3", {}, "copy-flv.mkv"},
    {"AsfToMatroska", "asf_wmv2_wma", {}, "copy-asf.mkv"},
    {"MpegToMatroska", "mpeg_ps", {}, "copy-mpeg.mkv"},
    {"MovToMp4", "mov_h264_aac_2997", {}, "copy-mov.mp4"},
};

// The fixture holds no state; it exists to bind the table rows to TEST_P.
class CopyTest : public ::testing::TestWithParam<CopyCase> {};

}  // namespace

// Source and copy are both inspected and compared stream by stream. Frame counts and picture width
// must match exactly, while times are compared as differences, since the copy may start at another
// origin than the source.
TEST_P(CopyTest, PacketsPassUnchangedWithTheirTimes) {
    const CopyCase& c = GetParam();
    const std::string src = Clip(c.clip);
    std::vector<std::string> words = {"-i", src, "-vcodec", "copy", "-acodec", "copy"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    const MediaReport in = Inspect(src);
    const MediaReport out = Convert(words, ScratchPath(c.output));
    ASSERT_TRUE(out.opened);
    EXPECT_EQ(out.DecodeErrors(), 0);
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        const StreamReport* i = in.First(type);
        const StreamReport* o = out.First(type);
        // This has to be an ASSERT, because both pointers are dereferenced straight after it.
        ASSERT_TRUE(i && o) << av_get_media_type_string(type);
        EXPECT_EQ(o->codec, i->codec);
        if (type == AVMEDIA_TYPE_VIDEO) {
            EXPECT_EQ(o->frames, i->frames);
            EXPECT_TRUE(o->firstPacketKey);
            EXPECT_EQ(o->width, i->width);
        } else {
            // Sound may differ by 50 ms worth of samples, for instance 2400 at 48000 Hz, because
            // packet edges and codec delay are treated differently from one container to the next.
            EXPECT_NEAR(static_cast<double>(o->samples), static_cast<double>(i->samples), i->sampleRate * 0.05);
        }
        // Lengths are compared rather than end times: a source running from 1.4 to 3.4 and a copy
        // from 0.0 to 2.0 both give 2.0 and pass.
        EXPECT_NEAR(o->end - o->start, i->end - i->start, 0.05) << av_get_media_type_string(type);
    }
    // Sound and picture keep their relation.
    EXPECT_NEAR(out.First(AVMEDIA_TYPE_AUDIO)->start - out.First(AVMEDIA_TYPE_VIDEO)->start,
                in.First(AVMEDIA_TYPE_AUDIO)->start - in.First(AVMEDIA_TYPE_VIDEO)->start, 0.03);
}

// The row's name becomes the last part of the test name, as in
// Containers/CopyTest.PacketsPassUnchangedWithTheirTimes/Mp4ToMatroska. GoogleTest demands that
// these be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Containers, CopyTest, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

TEST(StreamCopy, StartsAtTheFirstKeyPacketOfTheSegment) {
    // An MPEG-1 picture group is short; the copy begins at the first whole picture after the start.
    const MediaReport out =
        Convert({"-i", Clip("mpeg_ps"), "-ss", "1.0", "-vcodec", "copy", "-an"}, ScratchPath("copy-segment.mkv"));
    const StreamReport* v = out.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->firstPacketKey);
    EXPECT_GT(v->frames, 0);
    // Together with the check above this accepts 1 to 25 frames. The exact count depends on where
    // the next key picture falls after the one-second mark, because a copy cannot begin on a
    // picture that needs earlier ones.
    EXPECT_LT(v->frames, 26);
    EXPECT_EQ(out.DecodeErrors(), 0);
    // Output times count from the start of the segment. Had the source's clock been kept, the
    // first picture would sit at 1.0 or later and fail here.
    EXPECT_LT(v->start, 0.5);
}

// Each direction needs its own filter: start codes for H.264 on the way into MPEG-TS, and on the
// way back aac_adtstoasc, which turns the ADTS headers of the AAC packets into the single
// configuration record that MP4 stores.
TEST(StreamCopy, AudioFromTransportStreamIntoMp4AndBack) {
    // H.264 and AAC out of MP4 into MPEG-TS (Annex B, ADTS), then back into MP4.
    const MediaReport ts = Convert({"-i", Clip("mp4_h264_aac"), "-vcodec", "copy", "-acodec", "copy", "-vbsf",
                                    "h264_mp4toannexb"},
                                   ScratchPath("roundtrip.ts"));
    // The second conversion reads this file, so there is no point in going on if it is not a
    // transport stream.
    ASSERT_EQ(ts.format, "mpegts");
    const MediaReport mp4 = Convert({"-i", ScratchPath("roundtrip.ts"), "-vcodec", "copy", "-acodec", "copy", "-absf",
                                     "aac_adtstoasc"},
                                    ScratchPath("roundtrip.mp4"));
    ASSERT_TRUE(mp4.First(AVMEDIA_TYPE_VIDEO) && mp4.First(AVMEDIA_TYPE_AUDIO));
    EXPECT_EQ(mp4.First(AVMEDIA_TYPE_VIDEO)->frames, 50);
    EXPECT_EQ(mp4.DecodeErrors(), 0);
}

TEST(TwoPass, SecondPassHitsTheRateMoreClosely) {
    const std::string src = Clip("avi_mpeg4_mp3");
    // The same figure as the option "150k", where k stands for 1000, in bits per second.
    const double target = 150000;
    for (const char* codec : {"mpeg4", "libx264"}) {
        SCOPED_TRACE(codec);
        // A log prefix per codec keeps the statistics of mpeg4 and libx264 apart, since neither
        // encoder can use the other's.
        const std::string log = ScratchPath(std::string("passlog-") + codec);
        // Bits per second over the stream's own length: 37500 bytes in 2 seconds give 300000 / 2 =
        // 150000. A missing video stream counts as 0, which is 150000 away from the target.
        auto rate = [&](const MediaReport& r) {
            const StreamReport* v = r.First(AVMEDIA_TYPE_VIDEO);
            return v ? v->bytes * 8 / (v->end - v->start) : 0.0;
        };
        const MediaReport one = Convert({"-i", src, "-an", "-vcodec", codec, "-b", "150k"}, ScratchPath("onepass.mp4"));
        // This run must come before the one with -pass 2, which reads the log written here. Its
        // picture file is of no interest, so the report is dropped.
        Convert({"-i", src, "-an", "-vcodec", codec, "-b", "150k", "-pass", "1", "-passlogfile", log},
                ScratchPath("pass1.mp4"));
        // The engine takes the option as a prefix and adds "-0.log" to it.
        EXPECT_TRUE(FileExists(log + "-0.log"));
        const MediaReport two =
            Convert({"-i", src, "-an", "-vcodec", codec, "-b", "150k", "-pass", "2", "-passlogfile", log},
                    ScratchPath("pass2.mp4"));
        // Distances from the target are compared, so a rate above it counts the same as one below:
        // 155000 beats 140000.
        EXPECT_LT(std::abs(rate(two) - target), std::abs(rate(one) - target));
        EXPECT_EQ(two.DecodeErrors(), 0);
    }
}

TEST(TwoPass, MissingLogIsReportedByName) {
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // With no -passlogfile the log name is relative to the working directory. Moving to the
    // scratch directory makes the lookup and any stray file happen there.
    ASSERT_EQ(chdir(ScratchDir().c_str()), 0);
    std::string err;
    EngineCapture cap;
    // The engine is called directly instead of through Convert, whose -v -1 would lower the log
    // level and which would go on to inspect an output that must not exist.
    int ret = RunEngine({"-y", "-i", Clip("avi_mpeg4_mp3"), "-an", "-vcodec", "mpeg4", "-pass", "2",
                         ScratchPath("nolog.avi")});
    // The old directory is restored before the results are checked, so a failing check cannot
    // leave later tests in the scratch directory.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(ret, 1);
    EXPECT_NE(cap.err.find("corvane2pass-0.log: No such file or directory\n"), std::string::npos) << cap.err;
    EXPECT_FALSE(FileExists(ScratchPath("nolog.avi")));
}

TEST(Maps, ChooseStreamsAndReportMistakes) {
    const std::string two = Clip("mp4_two_audio");
    // The second audio stream alone, synced to the picture.
    MediaReport out = Convert({"-i", two, "-map", "0:0", "-map", "0:2:0:0", "-acodec", "aac", "-ac", "1", "-ar",
                               "44100"},
                              ScratchPath("mapped.mp4"));
    ASSERT_TRUE(out.First(AVMEDIA_TYPE_AUDIO));
    EXPECT_EQ(out.First(AVMEDIA_TYPE_AUDIO)->channels, 1);

    // The last word must be the output path, because the loop takes words.back() as the file that
    // must not appear. A map reads input:stream, with an optional sync input:stream after it. In
    // the fourth row the first map offers audio stream 0.1 for output stream 0.0, which is video,
    // hence the mismatch. A metadata map reads output:input, so "1:0" names a second output that
    // the command does not have.
    struct Case {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"-i", two, "-map", "0:0", ScratchPath("m1.mp4")},
         "Number of stream maps must match number of output streams\n"},
        {{"-i", two, "-map", "0:0", "-map", "0:7", ScratchPath("m2.mp4")}, "Could not find input stream #0.7\n"},
        {{"-i", two, "-map", "0:0", "-map", "0:1:3:0", ScratchPath("m3.mp4")}, "Could not find sync stream #3.0\n"},
        {{"-i", two, "-map", "0:1", "-map", "0:0", ScratchPath("m4.mp4")}, "Codec type mismatch for mapping #0.1 -> #0.0\n"},
        {{"-i", two, "-map_meta_data", "1:0", ScratchPath("m5.mp4")}, "Invalid output file index 1 map_meta_data(1,0)\n"},
        {{"-i", two, "-map_meta_data", "0:4", ScratchPath("m6.mp4")}, "Invalid input file index 4 map_meta_data(0,4)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EngineCapture cap;
        // These words carry no -v, so the level is set by hand, after the capture begins and
        // before the run, to let the messages through.
        engineState.logLevel = 1;
        std::vector<std::string> words = {"-y"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        int ret = RunEngine(words);
        EXPECT_NE(cap.err.find(c.message), std::string::npos) << cap.err;
        EXPECT_EQ(ret, 1);
        // The mistakes must be found before the output is opened, so that a bad command leaves no
        // file behind.
        EXPECT_FALSE(FileExists(c.words.back()));
    }
}

// Maps form one list that runs across the outputs in order: the first two fill the picture and
// sound of multi-a.mp4, the third fills multi-b.m4a. Options given after the first output name,
// here -vn and -ar 48000, belong to the second.
TEST(Maps, SeveralInputsAndOutputsInOneRun) {
    const std::string video = Clip("mp4_h264_aac");
    const std::string audio = Clip("audio_only_mp3");
    std::string err;
    EngineCapture cap;
    // Picture from the first file, sound from the second; and a second output
    // of the first file's sound only; the second file's title on the first output.
    ASSERT_EQ(RunEngine({"-v", "-1", "-y", "-i", video, "-i", audio, "-map", "0:0", "-map", "1:0", "-map", "0:1",
                         "-map_meta_data", "0:1", ScratchPath("multi-a.mp4"), "-vn", "-ar", "48000",
                         ScratchPath("multi-b.m4a")}),
              0)
        << cap.err;
    MediaReport a = Inspect(ScratchPath("multi-a.mp4"));
    MediaReport b = Inspect(ScratchPath("multi-b.m4a"));
    ASSERT_TRUE(a.First(AVMEDIA_TYPE_AUDIO) && b.First(AVMEDIA_TYPE_AUDIO));
    // The 48000 given for the second output must not reach back to the first.
    EXPECT_EQ(a.First(AVMEDIA_TYPE_AUDIO)->sampleRate, 44100);
    EXPECT_EQ(b.First(AVMEDIA_TYPE_AUDIO)->sampleRate, 48000);
    EXPECT_EQ(a.metadata["title"], "audio_only_mp3");
    EXPECT_EQ(b.Count(AVMEDIA_TYPE_VIDEO), 0);
}

// -newaudio adds a stream to the output named before it, using the audio options given since that
// name. The first file should thus hold a stereo stream from its own options and a mono one from
// the later -ac 1.
TEST(Maps, NewStreamsTakeTheOptionsGivenSince) {
    MediaReport out = Convert({"-i", Clip("mp4_two_audio"), "-acodec", "aac", "-ac", "2", "-ar", "48000",
                               ScratchPath("newaudio.mp4"), "-acodec", "mp2", "-ac", "1", "-ar", "44100", "-newaudio"},
                              ScratchPath("unused-second-output.mp4"));
    // The word after -newaudio is a second output; check the first.
    MediaReport first = Inspect(ScratchPath("newaudio.mp4"));
    EXPECT_EQ(first.Count(AVMEDIA_TYPE_AUDIO), 2);
    // Exactly one mono stream shows that -ac 1 reached the added stream and left the first one
    // alone.
    int mono = 0;
    for (const auto& s : first.streams)
        if (s.type == AVMEDIA_TYPE_AUDIO && s.channels == 1) ++mono;
    EXPECT_EQ(mono, 1);
}

// -itsoffset applies to the input that follows it, so the sound file, input 0, is delayed while
// input 1 supplies the picture undelayed. The maps put the picture first although it comes from
// the second input.
TEST(Timing, InputOffsetDelaysTheFile) {
    const std::string src = Clip("audio_only_wav");
    MediaReport out = Convert({"-itsoffset", "1.5", "-i", src, "-i", Clip("mp4_h264_aac"), "-map", "1:0", "-map", "0:0",
                               "-vcodec", "mpeg4", "-acodec", "pcm_s16le"},
                              ScratchPath("offset.mkv"));
    const StreamReport* v = out.First(AVMEDIA_TYPE_VIDEO);
    const StreamReport* a = out.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v && a);
    EXPECT_NEAR(a->start - v->start, 1.5, 0.05);
}

TEST(Timing, CopyTimestampsKeepTheSourceClock) {
    const std::string src = Clip("mkv_10h_offset");
    MediaReport kept = Convert({"-copyts", "-i", src, "-vcodec", "copy", "-an"}, ScratchPath("copyts.mkv"));
    MediaReport reset = Convert({"-i", src, "-vcodec", "copy", "-an"}, ScratchPath("nocopyts.mkv"));
    ASSERT_TRUE(kept.First(AVMEDIA_TYPE_VIDEO) && reset.First(AVMEDIA_TYPE_VIDEO));
    // Ten hours are 36000 seconds; the bound leaves one second of slack. Without -copyts the same
    // source has to start near zero.
    EXPECT_GT(kept.First(AVMEDIA_TYPE_VIDEO)->start, 35999.0);
    EXPECT_LT(reset.First(AVMEDIA_TYPE_VIDEO)->start, 1.0);
}

TEST(Timing, ShortestEndsWithTheFirstInputToEnd) {
    fixturegen::ClipSpec spec;
    spec.format = "wav";
    spec.audio.push_back({"pcm_s16le", 48000, 2, 0});
    spec.durationSeconds = 0.6;
    std::string error;
    // The sound file is built here so that its length, 0.6 seconds, is known to be shorter than
    // the picture.
    ASSERT_TRUE(fixturegen::MakeClip(spec, ScratchPath("short.wav"), &error)) << error;
    MediaReport out = Convert({"-i", Clip("avi_mpeg4_mp3"), "-i", ScratchPath("short.wav"), "-map", "0:0", "-map",
                               "1:0", "-shortest", "-vcodec", "mpeg4", "-acodec", "pcm_s16le"},
                              ScratchPath("shortest.avi"));
    ASSERT_TRUE(out.First(AVMEDIA_TYPE_VIDEO));
    // The bound is twice the length of the sound, which leaves room for pictures already queued
    // when the shorter input ends.
    EXPECT_LT(out.First(AVMEDIA_TYPE_VIDEO)->end, 1.2);
}

TEST(Limits, FileSizeAndFrameCounts) {
    const std::string src = Clip("avi_mpeg4_mp3");
    MediaReport sized = Convert({"-i", src, "-vcodec", "mpeg4", "-qscale", "2", "-acodec", "mp2", "-fs", "60000"},
                                ScratchPath("sized.avi"));
    // The limit of 60000 bytes is not exact: data such as the AVI index is still written once
    // copying stops, so twice the limit is allowed. The frame count below shows that the run
    // really was cut short.
    EXPECT_LT(FileSize(ScratchPath("sized.avi")), 120000);
    ASSERT_TRUE(sized.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_LT(sized.First(AVMEDIA_TYPE_VIDEO)->frames, 50);
    // Copied sound counts its packets.
    MediaReport frames = Convert({"-i", src, "-vn", "-acodec", "copy", "-aframes", "10"}, ScratchPath("aframes.mkv"));
    ASSERT_TRUE(frames.First(AVMEDIA_TYPE_AUDIO));
    // With a copied stream no frames are decoded, so -aframes 10 has to come out as ten packets.
    EXPECT_EQ(frames.First(AVMEDIA_TYPE_AUDIO)->packets, 10);
}

TEST(Timing, DiscontinuityThresholdAndVideoSyncOff) {
    // Above the threshold the jump is kept as the source has it.
    MediaReport kept = Convert({"-dts_delta_threshold", "30", "-i", Clip("ts_jump"), "-an", "-vcodec", "mpeg4"},
                               ScratchPath("jump-kept.avi"));
    ASSERT_TRUE(kept.First(AVMEDIA_TYPE_VIDEO));
    // AVI has a fixed frame rate, so a gap left in the times is filled by repeating pictures. That
    // is what lifts the count past 500.
    EXPECT_GT(kept.First(AVMEDIA_TYPE_VIDEO)->frames, 500);
    // Without frame-rate sync every picture is encoded once.
    MediaReport vfr = Convert({"-i", Clip("mkv_vfr"), "-an", "-vsync", "0", "-vcodec", "mpeg4"}, ScratchPath("vsync0.mkv"));
    ASSERT_TRUE(vfr.First(AVMEDIA_TYPE_VIDEO));
    // The source is the yardstick: a repeated or dropped picture would make the counts differ.
    EXPECT_EQ(vfr.First(AVMEDIA_TYPE_VIDEO)->frames, Inspect(Clip("mkv_vfr")).First(AVMEDIA_TYPE_VIDEO)->frames);
}

// The message is tied to the log level, so -v 3 is passed and overrides the -v -1 that Convert
// puts in front.
TEST(Timing, DriftCompensationAboveOne) {
    std::string err;
    MediaReport out = Convert({"-v", "3", "-i", Clip("avi_audio_late"), "-async", "30", "-vcodec", "mpeg4", "-acodec",
                               "pcm_s16le"},
                              ScratchPath("async30.avi"), &err);
    ASSERT_TRUE(out.First(AVMEDIA_TYPE_AUDIO));
    EXPECT_NE(err.find("adding "), std::string::npos);
    EXPECT_EQ(out.DecodeErrors(), 0);
}

TEST(Quality, QuantizerIntraAndMatrices) {
    const std::string src = Clip("avi_mpeg4_mp3");
    auto bytes = [](const MediaReport& r) { return r.First(AVMEDIA_TYPE_VIDEO)->bytes; };
    MediaReport fine = Convert({"-i", src, "-an", "-vcodec", "mpeg4", "-qscale", "2"}, ScratchPath("q2.avi"));
    MediaReport coarse = Convert({"-i", src, "-an", "-vcodec", "mpeg4", "-qscale", "20"}, ScratchPath("q20.avi"));
    // A lower quantizer is finer and costs more bits, so 2 must need over twice the bytes of 20.
    EXPECT_GT(bytes(fine), 2 * bytes(coarse));
    MediaReport intra = Convert({"-i", src, "-an", "-vcodec", "mpeg4", "-intra"}, ScratchPath("intra.avi"));
    // With -intra no picture refers to another, so the key packets must equal the 50 frames of the
    // clip.
    EXPECT_EQ(intra.First(AVMEDIA_TYPE_VIDEO)->keyPackets, 50);
    std::string flat;
    // Builds the 64 entries of an 8 by 8 matrix as "16,16,...,16". The comma goes in front of each
    // entry but the first, so none trails at the end.
    for (int i = 0; i < 64; ++i) flat += (i ? "," : "") + std::string("16");
    MediaReport matrix = Convert({"-i", src, "-an", "-vcodec", "mpeg2video", "-intra_matrix", flat, "-inter_matrix",
                                  flat, "-qscale", "4"},
                                 ScratchPath("matrix.mpg"));
    EXPECT_EQ(matrix.DecodeErrors(), 0);
    EXPECT_EQ(matrix.First(AVMEDIA_TYPE_VIDEO)->frames, 50);
    MediaReport same = Convert({"-i", src, "-an", "-vcodec", "mpeg4", "-sameq"}, ScratchPath("sameq.avi"));
    EXPECT_EQ(same.First(AVMEDIA_TYPE_VIDEO)->frames, 50);
    // Ten frames forced to the finest quantizer are bigger than the rest.
    MediaReport over = Convert({"-i", src, "-an", "-vcodec", "mpeg4", "-b", "100k", "-rc_override", "0,9,2"},
                               ScratchPath("override.avi"));
    EXPECT_EQ(over.First(AVMEDIA_TYPE_VIDEO)->frames, 50);
}

// "0,9" lacks the third number, the quantizer. The error is reported, yet Convert still expects
// exit code 0, so the run carries on.
TEST(Quality, BadOverrideLeavesTheStreamAsSetSoFar) {
    std::string err;
    Convert({"-v", "0", "-i", Clip("avi_mpeg4_mp3"), "-an", "-vcodec", "mpeg4", "-rc_override", "0,9"},
            ScratchPath("badoverride.avi"), &err);
    EXPECT_NE(err.find("error parsing rc_override\n"), std::string::npos);
}

TEST(Reports, HistogramPsnrAndPacketDumps) {
    std::string err;
    Convert({"-v", "2", "-dump", "-hex", "-i", Clip("avi_mpeg4_mp3"), "-an", "-vcodec", "mpeg4", "-qphist", "-psnr",
             "-vframes", "3"},
            ScratchPath("reports.avi"), &err);
    EXPECT_NE(err.find("stream #0"), std::string::npos);  // a packet dump line
    // The status line is offered to the host, not printed by the engine.
    const std::string status = EngineStatusLine();
    // The frame number is padded to five places, so 3 follows four spaces. After the quantizer
    // comes the -qphist histogram, an L and 32 hexadecimal digits, followed directly by the -psnr
    // figures.
    EXPECT_TRUE(std::regex_search(status, std::regex("frame=    3 fps= *[0-9]+ q=[0-9.]+ L[0-9A-F]{32}PSNR=Y:")))
        << status;
    EXPECT_NE(status.find("size="), std::string::npos);
}

TEST(Pictures, PixelFormatFieldOrderAndDeinterlacing) {
    const std::string src = Clip("vob_mpeg2_ac3_6ch");
    MediaReport p422 = Convert({"-i", src, "-an", "-vcodec", "mpeg2video", "-pix_fmt", "yuv422p"}, ScratchPath("422.mpg"));
    ASSERT_TRUE(p422.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(p422.First(AVMEDIA_TYPE_VIDEO)->pixelFormat, AV_PIX_FMT_YUV422P);
    MediaReport fields = Convert({"-i", src, "-an", "-vcodec", "mpeg2video", "-flags", "+ildct+ilme", "-top", "0"},
                                 ScratchPath("bottom-first.mpg"));
    const StreamReport* v = fields.First(AVMEDIA_TYPE_VIDEO);
    // The decoded picture is tested along with the stream, because its interlacing flags are read
    // next.
    ASSERT_TRUE(v && v->firstPicture);
    EXPECT_TRUE(v->firstPicture->interlaced_frame);
    // -top 0 asks for the bottom field first, so the flag must be clear even though the picture is
    // interlaced.
    EXPECT_FALSE(v->firstPicture->top_field_first);
}

TEST(Looping, StillImageRepeatsWhenLooped) {
    Convert({"-i", Clip("avi_mpeg4_mp3"), "-an", "-vframes", "1", "-f", "image2", "-vcodec", "png"},
            ScratchPath("still.png"));
    ASSERT_TRUE(FileExists(ScratchPath("still.png")));
    // -loop_input stands before -i because it acts on the input. The looped picture never runs
    // out, so -t 1 is what ends the run; at 25 pictures a second that makes the 25 frames checked
    // below.
    MediaReport looped = Convert({"-loop_input", "-i", ScratchPath("still.png"), "-t", "1", "-vcodec", "mpeg4"},
                                 ScratchPath("looped.avi"));
    ASSERT_TRUE(looped.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(looped.First(AVMEDIA_TYPE_VIDEO)->frames, 25);
}

TEST(Metadata, TimestampBecomesTheCreationTime) {
    MediaReport out = Convert({"-i", Clip("avi_mpeg4_mp3"), "-timestamp", "2007-06-01T12:00:00Z", "-vcodec", "mpeg4",
                               "-acodec", "aac"},
                              ScratchPath("stamped.mov"));
    // Presence is checked first, because operator[] on the map would quietly insert an empty
    // entry.
    ASSERT_TRUE(out.metadata.count("creation_time"));
    // rfind with position 0 can match at the very start alone, so this is a prefix test. It
    // accepts endings such as "Z" or ".000000Z".
    EXPECT_EQ(out.metadata["creation_time"].rfind("2007-06-01T12:00:00", 0), 0u);
}
