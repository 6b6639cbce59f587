// Opening inputs and creating outputs: the state carried from a source, the
// streams an output gets, and every refusal with its message.
#include <fcntl.h>
#include <unistd.h>

#include "handlers.h"
#include "test_support.h"

extern "C" {
#include <libavutil/opt.h>
}

using namespace testsupport;

namespace {

EngineState& S = engineState;

// These fixtures add nothing to EngineTest; they give the input and output tests suite names of
// their own, which can be filtered separately.
class InputTest : public EngineTest {};
class OutputTest : public EngineTest {};

// Gives null for a key that is absent. EXPECT_STREQ accepts null and reports a mismatch, so a
// missing tag fails the test instead of crashing it. The returned text belongs to the dictionary
// and lives no longer than its entry.
const char* Meta(AVDictionary* d, const char* key) {
    AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
    return e ? e->value : nullptr;
}

// Standard input that is at its end, so a question gets no answer.
class ClosedStdin {
public:
    ClosedStdin() {
        // The original descriptor has to be duplicated first, because dup2 below closes whatever
        // descriptor 0 refers to.
        saved_ = dup(STDIN_FILENO);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        close(null);
        // The stdio stream keeps its end-of-file and error flags apart from the descriptor, so
        // they are cleared whenever the descriptor changes.
        clearerr(stdin);
    }
    ~ClosedStdin() {
        // Puts the original input back before its duplicate is closed. The end-of-file flag raised
        // by reading /dev/null would otherwise outlive the object and make later reads of stdin
        // look finished.
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        clearerr(stdin);
    }

private:
    int saved_;
};

}  // namespace

TEST_F(InputTest, BadInputsAreReportedAndNotRegistered) {
    const std::string dir = ScratchDir();
    const std::string empty = ScratchPath("empty.avi");
    const std::string text = ScratchPath("text.avi");
    WriteFile(empty, "");
    WriteFile(text, "This is not a video file, only some words.\n");
    // The last path component has 304 characters, more than the usual limit of 255, so opening
    // fails for a reason other than a missing file.
    const std::string longPath = dir + "/" + std::string(300, 'x') + ".avi";
    struct Case {
        std::string path;
        // Left empty where the wording is not fixed; then it is enough that some line begins with
        // the path and a colon.
        std::string message;
    } cases[] = {
        {ScratchPath("missing.avi"), ScratchPath("missing.avi") + ": no such file or directory\n"},
        {longPath, ""},
        {dir, ""},
        {empty, empty + ": I/O error occured\nUsually that means that input file is truncated and/or corrupted.\n"},
        {text, text + ": Unknown format\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EngineCapture cap;
        ParseOnly({"-i", c.path});
        EXPECT_EQ(S.inputCount, 0);
        EXPECT_FALSE(cap.err.empty());
        EXPECT_NE(cap.err.find(c.path + ": "), std::string::npos) << cap.err;
        // The library may warn first; the engine's own message comes last.
        if (!c.message.empty()) {
            // Guards the subtraction below: with a shorter capture the unsigned difference would
            // wrap and substr would throw.
            ASSERT_GE(cap.err.size(), c.message.size());
            EXPECT_EQ(cap.err.substr(cap.err.size() - c.message.size()), c.message) << cap.err;
        }
        // Releases what this attempt left, so the next path is judged on its own.
        ReleaseRunResources();
    }
}

TEST_F(InputTest, MissingInputEndsTheRunAndLeavesNoOutputBehind) {
    const std::string out = ScratchPath("never.wmv");
    EngineCapture cap;
    // "-y" rules out the overwrite question as the reason why no file appears.
    EXPECT_EQ(RunEngine({"-y", "-i", ScratchPath("missing.avi"), out}), 1);
    // A failed open does not end the parsing. The run goes on to find that it has no inputs and
    // adds the second line, so both are expected, in this order.
    EXPECT_EQ(cap.err, ScratchPath("missing.avi") + ": no such file or directory\nMust supply at least one input file\n");
    EXPECT_FALSE(FileExists(out));
}

TEST_F(InputTest, SourcePropertiesBecomeTheOutputDefaults) {
    std::string clip = Clip("avi_mpeg4_mp3");
    // Verbosity -1 silences the description of the input, which would otherwise be printed at this
    // point.
    ParseOnly({"-v", "-1", "-i", clip});
    ASSERT_EQ(S.inputCount, 1);
    EXPECT_EQ(S.frameWidth, 320);
    EXPECT_EQ(S.frameHeight, 240);
    // Compared exactly, so the expected value is computed in float as well; 320 by 240 with square
    // pixels is 4:3.
    EXPECT_EQ(S.frameAspectRatio, 4.0f / 3.0f);
    EXPECT_EQ(S.framePixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(S.frameRate.num, 25);
    EXPECT_EQ(S.frameRate.den, 1);
    EXPECT_EQ(S.audioSampleRate, 44100);
    EXPECT_EQ(S.audioChannels, 2);
    ReleaseRunResources();

    // Options placed after the input override what it supplied: the width goes from 320 to 160 and
    // the sample rate from 44100 to 22050.
    ParseOnly({"-v", "-1", "-i", clip, "-s", "160x120", "-ar", "22050"});
    EXPECT_EQ(S.frameWidth, 160);
    EXPECT_EQ(S.audioSampleRate, 22050);
}

TEST_F(InputTest, StartTimeIsConsumedOnlyByAFollowingInput) {
    std::string clip = Clip("avi_mpeg4_mp3");
    ParseOnly({"-v", "-1", "-ss", "1", "-i", clip});
    // The input takes the start time and resets it, so it cannot be applied a second time to a
    // later file.
    EXPECT_EQ(S.startTime, 0);
    ASSERT_EQ(S.inputCount, 1);
    ReleaseRunResources();
    ParseOnly({"-v", "-1", "-i", clip, "-ss", "1"});
    // Given after the input, the second is still pending as 1000000 microseconds, ready for an
    // output.
    EXPECT_EQ(S.startTime, 1000000);
}

TEST_F(InputTest, DisableBeforeInputDiscardsItsStreams) {
    std::string clip = Clip("avi_mpeg4_mp3");
    ParseOnly({"-v", "-1", "-an", "-i", clip});
    ASSERT_EQ(S.inputCount, 1);
    const AVFormatContext* ic = S.inputFiles[0];
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        bool audio = ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        // Comparing the two conditions tests both directions: audio must be discarded, and
        // anything else must not be.
        EXPECT_EQ(ic->streams[i]->discard == AVDISCARD_ALL, audio);
    }
    ReleaseRunResources();
    // The same option after the input concerns the outputs to come, so the streams already opened
    // keep their setting.
    ParseOnly({"-v", "-1", "-i", clip, "-an"});
    for (unsigned i = 0; i < S.inputFiles[0]->nb_streams; ++i)
        EXPECT_NE(S.inputFiles[0]->streams[i]->discard, AVDISCARD_ALL);
}

TEST_F(InputTest, FileDescriptionIsPrintedUnlessQuiet) {
    std::string clip = Clip("avi_mpeg4_mp3");
    {
        // The inner block ends the first capture before the second begins, so the two do not
        // overlap.
        EngineCapture cap;
        ParseOnly({"-i", clip});
        EXPECT_NE(cap.err.find("Input #0, avi"), std::string::npos) << cap.err;
    }
    ReleaseRunResources();
    EngineCapture cap;
    ParseOnly({"-v", "-1", "-i", clip});
    EXPECT_EQ(cap.err, "");
}

TEST_F(EngineTest, FindCodecByNameResolvesEncodersDecodersAndReportsBadNames) {
    // The lookups are called directly here, without a command line, so the run is prepared by hand
    // first.
    ASSERT_TRUE(EnginePrepareRun("corvane"));
    EngineCapture cap;
    // No name means no choice was made. That is a different answer from kUnresolvedCodec, which
    // marks a name that was given but could not be used.
    EXPECT_EQ(FindCodecByName(nullptr, AVMEDIA_TYPE_VIDEO, true), AV_CODEC_ID_NONE);
    EXPECT_EQ(FindCodecByName("wmv2", AVMEDIA_TYPE_VIDEO, true), AV_CODEC_ID_WMV2);
    // An encoder name from older command lines still resolves, here to the AAC codec id; "libxvid"
    // likewise gives MPEG-4.
    EXPECT_EQ(FindCodecByName("libfaac", AVMEDIA_TYPE_AUDIO, true), AV_CODEC_ID_AAC);
    EXPECT_EQ(FindCodecByName("libxvid", AVMEDIA_TYPE_VIDEO, true), AV_CODEC_ID_MPEG4);
    // The last argument is false to search decoders, and "h264" is a decoder's name.
    EXPECT_EQ(FindCodecByName("h264", AVMEDIA_TYPE_VIDEO, false), AV_CODEC_ID_H264);
    EXPECT_EQ(cap.err, "");
    EXPECT_EQ(FindCodecByName("nosuch", AVMEDIA_TYPE_VIDEO, true), kUnresolvedCodec);
    // "wmav2" does exist, but as an audio codec, so asking for video fails with the message about
    // the type and not the one about an unknown name.
    EXPECT_EQ(FindCodecByName("wmav2", AVMEDIA_TYPE_VIDEO, true), kUnresolvedCodec);
    EXPECT_EQ(cap.err, "Unknown codec 'nosuch'\nInvalid codec type 'wmav2'\n");
}

// Needs no fixture, since each message is checked from just a name and an error code. EACCES
// stands for codes without a text of their own, which get the general line. The image text
// contains literal %d and %03d, which must reach the output unexpanded.
TEST(PrintOpenError, MapsTodaysErrorCodes) {
    struct Case {
        int code;
        std::string message;
    } cases[] = {
        {AVERROR(ENOENT), "f: no such file or directory\n"},
        {AVERROR(EIO), "f: I/O error occured\nUsually that means that input file is truncated and/or corrupted.\n"},
        {AVERROR(ENOMEM), "f: memory allocation error occured\n"},
        {AVERROR_INVALIDDATA, "f: Error while parsing header\n"},
        {AVERROR(EDOM),
         "f: Incorrect image filename syntax.\nUse '%d' to specify the image number:\n  for img1.jpg, img2.jpg, "
         "..., use 'img%d.jpg';\n  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'.\n"},
        {AVERROR_DEMUXER_NOT_FOUND, "f: Unknown format\n"},
        {AVERROR(EACCES), "f: Error while opening file\n"},
    };
    for (const auto& c : cases) {
        EngineCapture cap;
        PrintOpenError("f", c.code);
        EXPECT_EQ(cap.err, c.message);
    }
}

TEST_F(OutputTest, StreamsFollowTheInputsMedia) {
    std::string audioOnly = Clip("audio_only_wav");
    ParseOnly({"-v", "-1", "-y", "-i", audioOnly, ScratchPath("a.avi")});
    ASSERT_EQ(S.outputCount, 1);
    // Without video in the source no video stream is made, so audio takes index 0. When both are
    // present, as below, video comes first and audio second.
    ASSERT_EQ(S.outputFiles[0]->nb_streams, 1u);
    EXPECT_EQ(S.outputFiles[0]->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
    ReleaseRunResources();

    std::string clip = Clip("avi_mpeg4_mp3");
    ParseOnly({"-v", "-1", "-y", "-i", clip, ScratchPath("b.avi")});
    ASSERT_EQ(S.outputFiles[0]->nb_streams, 2u);
    EXPECT_EQ(S.outputFiles[0]->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(S.outputFiles[0]->streams[1]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
}

// Neither output creates an audio stream, so nothing uses up "-an" and it still holds for the
// second file. Contrast the codec choice in the next test, which the first stream uses up.
TEST_F(OutputTest, DisableLastsUntilAStreamOfThatTypeIsMade) {
    std::string clip = Clip("avi_mpeg4_mp3");
    ParseOnly({"-v", "-1", "-y", "-i", clip, "-an", ScratchPath("c.wmv"), ScratchPath("d.wmv")});
    ASSERT_EQ(S.outputCount, 2);
    EXPECT_EQ(S.outputFiles[0]->nb_streams, 1u);
    EXPECT_EQ(S.outputFiles[1]->nb_streams, 1u);
}

TEST_F(OutputTest, StreamOptionsApplyToOneOutput) {
    std::string clip = Clip("avi_mpeg4_mp3");
    ParseOnly({"-v", "-1", "-y", "-i", clip, "-vcodec", "copy", ScratchPath("e.avi"), ScratchPath("f.avi")});
    ASSERT_EQ(S.outputCount, 2);
    EXPECT_TRUE(S.outputSetups[0].streams[0].streamCopy);
    // The copy request was spent on the first file, so the second goes back to encoding.
    EXPECT_FALSE(S.outputSetups[1].streams[0].streamCopy);
}

TEST_F(OutputTest, EncoderSettingsFromTheOptions) {
    std::string clip = Clip("avi_mpeg4_mp3");
    ParseOnly({"-v", "-1", "-y", "-i", clip, "-vcodec", "mpeg1video", "-r", "2997/100", "-s", "320x240", "-b",
               "512k", "-acodec", "libfaac", "-ac", "1", "-ar", "22050", "-ab", "64k", "-alang", "english",
               ScratchPath("g.mpg")});
    ASSERT_EQ(S.outputCount, 1);
    const OutputStreamSetup& v = S.outputSetups[0].streams[0];
    const OutputStreamSetup& a = S.outputSetups[0].streams[1];
    ASSERT_TRUE(v.codec && a.codec);
    EXPECT_EQ(v.codec->codec_id, AV_CODEC_ID_MPEG1VIDEO);
    // 2997/100 is 29.97 frames a second, and the closest supported rate is 30000/1001, about
    // 29.97003. The time base is the duration of one frame, so it is the inverse, 1001/30000.
    EXPECT_EQ(v.codec->time_base.num, 1001);  // nearest rate the encoder supports
    EXPECT_EQ(v.codec->time_base.den, 30000);
    EXPECT_EQ(v.codec->width, 320);
    // The 4:3 picture shape divided by 320/240 leaves square pixels, 1:1.
    EXPECT_EQ(v.codec->sample_aspect_ratio.num, 1);
    EXPECT_EQ(v.codec->sample_aspect_ratio.den, 1);
    // The suffix k multiplies by 1000 and not by 1024: 512k is 512000, and 64k for the audio below
    // is 64000.
    EXPECT_EQ(v.codec->bit_rate, 512000);
    EXPECT_EQ(v.codec->pix_fmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(a.codec->codec_id, AV_CODEC_ID_AAC);
    ASSERT_TRUE(a.encoder);
    // The old name "libfaac" ends up with the library's own "aac" encoder.
    EXPECT_STREQ(a.encoder->name, "aac");
    EXPECT_EQ(a.codec->ch_layout.nb_channels, 1);
    EXPECT_EQ(a.codec->sample_rate, 22050);
    EXPECT_EQ(a.codec->bit_rate, 64000);
    // The language was given as a full word and is stored as its three-letter code.
    EXPECT_STREQ(Meta(S.outputFiles[0]->streams[1]->metadata, "language"), "eng");
    // Consumed by the stream: the next output starts clean.
    EXPECT_FALSE(S.videoCodecName);
    EXPECT_FALSE(S.audioCodecName);
    EXPECT_FALSE(S.audioLanguage);
}

TEST_F(OutputTest, GlobalHeadersForContainersThatWantThem) {
    std::string clip = Clip("avi_mpeg4_mp3");
    ParseOnly({"-v", "-1", "-y", "-i", clip, "-vcodec", "libx264", "-acodec", "aac", ScratchPath("h.mp4")});
    ASSERT_EQ(S.outputCount, 1);
    // MP4 keeps codec setup data in its own header instead of in the packets, so both encoders
    // must be told to put it there.
    EXPECT_TRUE(S.outputSetups[0].streams[0].codec->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
    EXPECT_TRUE(S.outputSetups[0].streams[1].codec->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
}

TEST_F(OutputTest, MetadataFromOptionsAndTheGenericPath) {
    std::string clip = Clip("avi_mpeg4_mp3");
    ParseOnly({"-v", "-1", "-y", "-i", clip, "-title", "T", "-author", "A", "-album", "L", "-comment", "C",
               "-copyright", "R", "-year", "2007", "-track", "4", ScratchPath("i.mp4")});
    ASSERT_EQ(S.outputCount, 1);
    AVDictionary* m = S.outputFiles[0]->metadata;
    EXPECT_STREQ(Meta(m, "title"), "T");
    EXPECT_STREQ(Meta(m, "author"), "A");
    // One "-author" fills two keys, author and artist, while "-year" is stored under date.
    EXPECT_STREQ(Meta(m, "artist"), "A");
    EXPECT_STREQ(Meta(m, "album"), "L");
    EXPECT_STREQ(Meta(m, "comment"), "C");
    EXPECT_STREQ(Meta(m, "copyright"), "R");
    EXPECT_STREQ(Meta(m, "date"), "2007");
    EXPECT_STREQ(Meta(m, "track"), "4");
}

TEST_F(OutputTest, NewStreamsJoinTheLastOutput) {
    std::string clip = Clip("mp4_two_audio");
    // "-newaudio" acts on the output named before it, so it must follow the file name. The codec
    // it should use has to stand before it, since the stream is created as soon as the option is
    // met.
    ParseOnly({"-v", "-1", "-y", "-i", clip, ScratchPath("j.mp4"), "-acodec", "aac", "-newaudio"});
    ASSERT_EQ(S.outputCount, 1);
    ASSERT_EQ(S.outputFiles[0]->nb_streams, 3u);
    EXPECT_EQ(S.outputFiles[0]->streams[2]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(S.outputSetups[0].streams[2].codec->codec_id, AV_CODEC_ID_AAC);
}

TEST_F(OutputTest, UnknownCodecNameIsMarkedNotReplaced) {
    std::string clip = Clip("avi_mpeg4_mp3");
    EngineCapture cap;
    ParseOnly({"-y", "-i", clip, "-vcodec", "nosuch", ScratchPath("k.avi")});
    // The description of the input is printed too at this verbosity, so the message is searched
    // for and not compared whole.
    EXPECT_NE(cap.err.find("Unknown codec 'nosuch'\n"), std::string::npos);
    ASSERT_EQ(S.outputCount, 1);
    // The stream is still made and the output registered; the flag carries the bad name forward
    // instead of a default codec quietly taking its place.
    EXPECT_TRUE(S.outputSetups[0].streams[0].unknownCodec);
}

TEST_F(OutputTest, RefusalsKeepTheOutputUnregistered) {
    std::string clip = Clip("avi_mpeg4_mp3");
    const std::string existing = ScratchPath("exists.avi");
    // Three bytes, so the size check at the end shows whether the file was truncated or replaced.
    WriteFile(existing, "old");
    const std::string noDir = ScratchPath("no/such/dir/out.avi");
    struct Case {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"-i", clip, ScratchPath("out.unknownext")},
         "Unable to find a suitable output format for '" + ScratchPath("out.unknownext") + "'\n"},
        {{"-y", "-i", clip, noDir}, "Could not open '" + noDir + "'\n"},
        {{"-i", clip, existing},
         "File '" + existing + "' already exists. Overwrite ? [y/N] Not overwriting - exiting\n"},
        {{"-y", "-i", clip, clip}, "Output file '" + clip + "' is an input of this run; not overwriting it\n"},
        {{"-y", "-i", clip, "-f", "webm_chunk", ScratchPath("chunk.webm")},
         ScratchPath("chunk.webm") +
             ": Incorrect image filename syntax.\nUse '%d' to specify the image number:\n  for img1.jpg, "
             "img2.jpg, ..., use 'img%d.jpg';\n  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'.\n"},
    };
    // Lives through the whole loop. The overwrite question then meets end of input, which counts
    // as a no; with a real terminal the test would wait for someone to type.
    ClosedStdin noAnswer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Quiet mode keeps the input description out, so the refusal can be compared as the
        // complete error output.
        std::vector<std::string> words = {"-v", "-1"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        EngineCapture cap;
        ParseOnly(words);
        EXPECT_EQ(S.outputCount, 0);
        EXPECT_EQ(cap.err, c.message);
        ReleaseRunResources();
    }
    EXPECT_EQ(FileSize(existing), 3);
    // "-y" allows overwriting, yet a file that is also an input must survive, so the clip has to
    // keep its contents.
    EXPECT_GT(FileSize(clip), 1000);
}

TEST_F(OutputTest, ExistingFileWithStandardInputInUseIsRefused) {
    const std::string existing = ScratchPath("exists2.avi");
    WriteFile(existing, "old");
    EngineCapture cap;
    ParseOnly({"-v", "-1", "-i", ScratchPath("missing-pipe-source"), existing});
    ReleaseRunResources();
    S.usingStdin = 1;
    ASSERT_TRUE(EnginePrepareRun("corvane"));
    // Set after EnginePrepareRun so that the flag is in force when the output is opened. With
    // standard input taken there is nowhere to read an answer from, so the refusal comes without a
    // question.
    S.usingStdin = 1;
    OpenOutputFile(existing.c_str());
    EXPECT_EQ(S.outputCount, 0);
    // The capture also holds the message about the missing input from the earlier parse, so this
    // line is searched for within it.
    EXPECT_NE(cap.err.find("File '" + existing + "' already exists. Exiting.\n"), std::string::npos);
    EXPECT_EQ(FileSize(existing), 3);
}
