// Each option handler's parsing, the state it leaves and its exact messages.
#include <functional>
#include <regex>

#include "handlers.h"
#include "options.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// The check lambdas below capture nothing and still read this name, because it refers to a global
// at namespace scope. The state is shared by the whole process, so an expectation such as "still
// 25/1" holds only when a case starts from the defaults.
EngineState& S = engineState;

// One row is a command line given as separate words, in the order the parser meets them, plus what
// must be printed and what must be left in the state.
struct HandlerCase {
    const char* name;
    std::vector<std::string> words;
    // An empty string is an expectation too: the words must print nothing at all to the error
    // stream.
    const char* expectedErr;  // exact
    // May be null when the message is all there is to prove. A message does not imply that the
    // value was dropped: "-qscale 300" and "-s 321x240" complain and still store 300 and 321,
    // while "-croptop 3" complains and leaves 0.
    std::function<void()> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// HandlerCase. Without it a failing row would be shown as a dump of raw bytes.
void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

// Word order matters: a crop is taken off the size known so far, so "-s" comes first. 240 less a
// top crop of 10 leaves 230, and a bottom crop of 230 would then leave nothing, so it is refused
// and 230 stays. Pad colours are expected as full-range luma and chroma: for FF0000, 0.299 * 255
// gives 76, the second value is 85 and the third reaches the top, 255. A text tag packs its first
// character into the lowest byte, so "XVID" gives 0x44495658, with 'X' (0x58) last.
const HandlerCase kCases[] = {
    {"CropWithinInput", {"-s", "320x240", "-croptop", "10"}, "",
     [] { EXPECT_EQ(S.cropTop, 10); EXPECT_EQ(S.frameHeight, 230); }},
    {"CropOutsideTheRestIsRejected", {"-s", "320x240", "-croptop", "10", "-cropbottom", "230"},
     "Vertical crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.\n",
     [] { EXPECT_EQ(S.cropBottom, 0); EXPECT_EQ(S.frameHeight, 230); }},
    {"CropOdd", {"-s", "320x240", "-croptop", "3"}, "Top crop size must be a multiple of 2\n",
     [] { EXPECT_EQ(S.cropTop, 0); EXPECT_EQ(S.frameHeight, 240); }},
    {"CropNegative", {"-s", "320x240", "-cropleft", "-2"}, "Incorrect left crop size\n",
     [] { EXPECT_EQ(S.cropLeft, 0); }},
    {"CropTooWide", {"-s", "320x240", "-cropright", "320"},
     "Horizontal crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.\n",
     [] { EXPECT_EQ(S.frameWidth, 320); }},
    {"CropWithoutAnySize", {"-cropbottom", "2"},
     "Vertical crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.\n",
     nullptr},
    {"SizeOdd", {"-s", "321x240"}, "Frame size must be a multiple of 2\n",
     [] { EXPECT_EQ(S.frameWidth, 321); EXPECT_EQ(S.frameHeight, 240); }},
    {"SizeCapitalX", {"-s", "320X240"}, "", [] { EXPECT_EQ(S.frameWidth, 320); EXPECT_EQ(S.frameHeight, 240); }},
    {"SizeAbbreviation", {"-s", "vga"}, "", [] { EXPECT_EQ(S.frameWidth, 640); EXPECT_EQ(S.frameHeight, 480); }},
    {"SizeGarbage", {"-s", "big"}, "Incorrect frame size\n", [] { EXPECT_EQ(S.frameWidth, 0); }},
    {"RateFraction", {"-r", "30000/1001"}, "",
     [] { EXPECT_EQ(S.frameRate.num, 30000); EXPECT_EQ(S.frameRate.den, 1001); }},
    {"RateDecimalFromTheJob", {"-r", "29.970000"}, "", [] { EXPECT_NEAR(av_q2d(S.frameRate), 29.97, 1e-6); }},
    {"RateGarbageKeepsTheRate", {"-r", "fast"}, "Incorrect frame rate\n",
     [] { EXPECT_EQ(S.frameRate.num, 25); EXPECT_EQ(S.frameRate.den, 1); }},
    {"RateZeroIsRejected", {"-r", "0"}, "Incorrect frame rate\n", [] { EXPECT_EQ(S.frameRate.num, 25); }},
    {"PadOdd", {"-padtop", "3"}, "Top pad size must be a multiple of 2\n", [] { EXPECT_EQ(S.padTop, 0); }},
    {"PadNegative", {"-padleft", "-4"}, "Incorrect left pad size\n", [] { EXPECT_EQ(S.padLeft, 0); }},
    {"PadBottom", {"-padbottom", "16", "-padright", "8"}, "",
     [] { EXPECT_EQ(S.padBottom, 16); EXPECT_EQ(S.padRight, 8); }},
    {"PadColorRed", {"-padcolor", "FF0000"}, "",
     [] { EXPECT_EQ(S.padColor[0], 76); EXPECT_EQ(S.padColor[1], 85); EXPECT_EQ(S.padColor[2], 255); }},
    {"PadColorBlackAndWhite", {"-padcolor", "000000"}, "",
     [] { EXPECT_EQ(S.padColor[0], 0); EXPECT_EQ(S.padColor[1], 128); EXPECT_EQ(S.padColor[2], 128); }},
    {"PadColorWhite", {"-padcolor", "FFFFFF"}, "",
     [] { EXPECT_EQ(S.padColor[0], 255); EXPECT_EQ(S.padColor[1], 128); EXPECT_EQ(S.padColor[2], 128); }},
    {"AspectRatioText", {"-aspect", "4:3"}, "", [] { EXPECT_EQ(S.frameAspectRatio, 4.0f / 3.0f); }},
    {"AspectDecimal", {"-aspect", "1.7777"}, "", [] { EXPECT_EQ(S.frameAspectRatio, 1.7777f); }},
    {"AspectOriginalIsRejected", {"-aspect", "Original"}, "Incorrect aspect ratio specification.\n",
     [] { EXPECT_EQ(S.frameAspectRatio, 0.0f); }},
    {"AspectZeroBeforeColon", {"-aspect", "0:3"}, "Incorrect aspect ratio specification.\n", nullptr},
    {"AspectNoDenominator", {"-aspect", "16:"}, "Incorrect aspect ratio specification.\n", nullptr},
    {"PixelFormat", {"-pix_fmt", "yuv422p"}, "", [] { EXPECT_EQ(S.framePixelFormat, AV_PIX_FMT_YUV422P); }},
    {"PixelFormatUnknown", {"-pix_fmt", "nonsense"}, "", [] { EXPECT_EQ(S.framePixelFormat, -1); }},
    {"QscaleZero", {"-qscale", "0"}, "qscale must be > 0.0 and <= 255\n", [] { EXPECT_EQ(S.videoQscale, 0.0f); }},
    {"QscaleTooLarge", {"-qscale", "300"}, "qscale must be > 0.0 and <= 255\n",
     [] { EXPECT_EQ(S.videoQscale, 300.0f); }},
    {"QscaleGood", {"-qscale", "4.5"}, "", [] { EXPECT_EQ(S.videoQscale, 4.5f); }},
    {"QdiffZero", {"-qdiff", "0"}, "qdiff must be >= 1 and <= 31\n", [] { EXPECT_EQ(S.videoQdiff, 0); }},
    {"QdiffTooLarge", {"-qdiff", "32"}, "qdiff must be >= 1 and <= 31\n", nullptr},
    {"CopyThenName", {"-vcodec", "copy", "-vcodec", "wmv2"}, "",
     [] {
         // The copy flag survives a codec name given later, so both are set at the end. The
         // reverse order, in the audio row below, differs: "copy" after a name clears the name.
         EXPECT_EQ(S.videoStreamCopy, 1);
         ASSERT_TRUE(S.videoCodecName);
         EXPECT_EQ(*S.videoCodecName, "wmv2");
     }},
    {"AudioCodecCopy", {"-acodec", "mp2", "-acodec", "copy"}, "",
     [] { EXPECT_EQ(S.audioStreamCopy, 1); EXPECT_FALSE(S.audioCodecName); }},
    {"TagFromText", {"-vtag", "XVID"}, "", [] { EXPECT_EQ(S.videoCodecTag, 0x44495658u); }},
    {"TagFromNumber", {"-vtag", "0x44495658", "-atag", "0x10"}, "",
     [] { EXPECT_EQ(S.videoCodecTag, 0x44495658u); EXPECT_EQ(S.audioCodecTag, 16u); }},
    {"TagShortText", {"-atag", "ab"}, "", [] { EXPECT_EQ(S.audioCodecTag, static_cast<uint32_t>('a' | ('b' << 8))); }},
    {"MapPlain", {"-map", "0:1"}, "",
     [] {
         // Stops the lambda here if nothing was stored, so that entry 0 is not judged when it was
         // never filled.
         ASSERT_EQ(S.streamMapCount, 1);
         StreamMap m = S.streamMaps[0];
         EXPECT_EQ(m.fileIndex, 0); EXPECT_EQ(m.streamIndex, 1);
         // With no sync part given, the sync pair repeats the source pair, here 0 and 1.
         EXPECT_EQ(m.syncFileIndex, 0); EXPECT_EQ(m.syncStreamIndex, 1);
     }},
    {"MapWithSync", {"-map", "0.1:1.0"}, "",
     [] {
         // A dot separates file and stream here just as the colon does in "0:1". The first pair,
         // 0.1, is the source, and the pair after the colon, 1.0, is the sync reference.
         StreamMap m = S.streamMaps[0];
         EXPECT_EQ(m.fileIndex, 0); EXPECT_EQ(m.streamIndex, 1);
         EXPECT_EQ(m.syncFileIndex, 1); EXPECT_EQ(m.syncStreamIndex, 0);
     }},
    {"MapFileOnly", {"-map", "1"}, "",
     [] {
         // A lone file number selects stream 0 of that file, and the sync pair again follows the
         // source.
         StreamMap m = S.streamMaps[0];
         EXPECT_EQ(m.fileIndex, 1); EXPECT_EQ(m.streamIndex, 0);
         EXPECT_EQ(m.syncFileIndex, 1); EXPECT_EQ(m.syncStreamIndex, 0);
     }},
    {"MetadataMap", {"-map_meta_data", "1:0"}, "",
     [] {
         ASSERT_EQ(S.metadataMapCount, 1);
         // The output file comes first in the text and the input file second, so "1:0" must not be
         // read the other way round.
         EXPECT_EQ(S.metadataMaps[0].outputFile, 1);
         EXPECT_EQ(S.metadataMaps[0].inputFile, 0);
     }},
    {"Durations", {"-t", "60.00", "-ss", "10.50", "-itsoffset", "-1"}, "",
     [] {
         // Times are held in microseconds: 60.00 becomes 60000000 and 10.50 becomes 10500000. An
         // offset may be negative. One hour, in the next row, is 3600000000, which no longer fits
         // in 32 bits. The record timestamp counts whole seconds instead, so one day after the
         // epoch is 86400.
         EXPECT_EQ(S.recordingTime, 60000000);
         EXPECT_EQ(S.startTime, 10500000);
         EXPECT_EQ(S.inputTsOffset, -1000000);
     }},
    {"DurationClock", {"-t", "01:00:00"}, "", [] { EXPECT_EQ(S.recordingTime, 3600000000LL); }},
    {"DurationGarbage", {"-t", "soon"}, "Invalid duration specification: soon\n",
     [] { EXPECT_EQ(S.recordingTime, 0); }},
    {"TimestampDate", {"-timestamp", "1970-01-02T00:00:00Z"}, "", [] { EXPECT_EQ(S.recordTimestamp, 86400); }},
    {"PassThree", {"-pass", "3"}, "pass number can be only 1 or 2\n", [] { EXPECT_EQ(S.pass, 0); }},
    {"PassTwo", {"-pass", "2"}, "", [] { EXPECT_EQ(S.pass, 2); }},
    {"MatrixShort", {"-intra_matrix", "8,9,10"}, "Syntax error in matrix \"8,9,10\" at coeff 2\n",
     [] {
         // The coefficients read before the text ran out are kept despite the error. Three values
         // fill indexes 0 to 2, and the message names 2, the last one read.
         ASSERT_TRUE(S.intraMatrix);
         EXPECT_EQ((*S.intraMatrix)[0], 8);
         EXPECT_EQ((*S.intraMatrix)[2], 10);
     }},
    {"VstatsFile", {"-vstats_file", "a.log", "-vstats_file", "b.log"}, "",
     [] { ASSERT_TRUE(S.vstatsFileName); EXPECT_EQ(*S.vstatsFileName, "b.log"); }},
    {"VstatsNamedByTime", {"-vstats"}, "",
     [] {
         ASSERT_TRUE(S.vstatsFileName);
         // The digits depend on the clock, so the shape is checked rather than the text.
         // regex_match must cover the whole name, which rules out extra characters at either end.
         EXPECT_TRUE(std::regex_match(*S.vstatsFileName, std::regex("vstats_[0-9]{6}\\.log")));
     }},
    {"BitstreamFilter", {"-vbsf", "h264_mp4toannexb", "-absf", "aac_adtstoasc"}, "",
     [] { EXPECT_EQ(S.videoBitstreamFilters.size(), 1u); EXPECT_EQ(S.audioBitstreamFilters.size(), 1u); }},
    {"BitstreamFilterUnknown", {"-vbsf", "nope"}, "Unknown bitstream filter nope\n",
     [] { EXPECT_TRUE(S.videoBitstreamFilters.empty()); }},
    {"Verbosity", {"-v", "3"}, "", [] { EXPECT_EQ(S.verbosity, 3); EXPECT_EQ(S.logLevel, 3); }},
    {"ThreadsWithoutWarning", {"-threads", "2"}, "", [] { EXPECT_EQ(S.threadCount, 2); }},
    {"ForceFormat", {"-f", "avi"}, "",
     [] {
         ASSERT_TRUE(S.forcedOutputFormat);
         EXPECT_STREQ(S.forcedOutputFormat->name, "avi");
         // One "-f" sets the format for both directions, since the parser cannot yet know whether
         // an input or an output follows.
         ASSERT_TRUE(S.forcedInputFormat);
     }},
    {"ForceFormatWmvIsAsf", {"-f", "wmv"}, "",
     [] { ASSERT_TRUE(S.forcedOutputFormat); EXPECT_STREQ(S.forcedOutputFormat->name, "asf"); }},
    {"ForceFormatUnknown", {"-f", "nosuch"}, "Unknown input or output format: nosuch\n",
     [] { EXPECT_FALSE(S.forcedOutputFormat); }},
    {"ForceFormatPgmyuv", {"-f", "pgmyuv"}, "pgmyuv format is deprecated, use image2\n",
     [] { EXPECT_EQ(S.pgmyuvCompat, 1); ASSERT_TRUE(S.forcedOutputFormat); }},
    {"PlainIntegers", {"-me_threshold", "5", "-strict", "-2", "-top", "1", "-ar", "22050", "-ac", "6"}, "",
     [] {
         EXPECT_EQ(S.meThreshold, 5);
         // "-2" must be taken as the value of "-strict" and not as another option.
         EXPECT_EQ(S.strictness, -2);
         EXPECT_EQ(S.topFieldFirst, 1);
         EXPECT_EQ(S.audioSampleRate, 22050);
         EXPECT_EQ(S.audioChannels, 6);
     }},
    {"PlainTexts", {"-vc", "0x10", "-tvstd", "PAL", "-rc_eq", "tex", "-rc_override", "0,10,5"}, "",
     [] {
         // The channel is accepted in hexadecimal: 0x10 is 16.
         EXPECT_EQ(S.videoChannel, 16);
         EXPECT_EQ(*S.videoStandard, "PAL");
         EXPECT_EQ(S.rcEquation, "tex");
         EXPECT_EQ(*S.rcOverride, "0,10,5");
     }},
    {"NewStreamWithoutOutput", {"-newaudio"}, "At least one output file must be specified\n", nullptr},
    {"DoNothingOptions", {"-h", "-version", "-formats"}, "", nullptr},
};

// Joins the engine fixture with the table, so each row runs as a test of its own with a fresh
// fixture object.
class HandlerTest : public EngineTest, public ::testing::WithParamInterface<HandlerCase> {};

}  // namespace

TEST_P(HandlerTest, ParsesAndReports) {
    const HandlerCase& c = GetParam();
    // Must exist before the parse, or the messages would escape the comparison below.
    EngineCapture cap;
    ParseOnly(c.words);
    // A non-fatal check, so a wrong message does not hide what the state looks like.
    EXPECT_EQ(cap.err, c.expectedErr);
    // Calling an empty std::function throws, hence the test first. An ASSERT that fails inside the
    // lambda leaves just the lambda.
    if (c.check) c.check();
}

// The row's name becomes the end of the test's name, so names in the table must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Handlers, HandlerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HandlerCase>& info) { return info.param.name; });

// Kept out of the table because the rows compare error output, while the list goes to standard
// output.
TEST_F(EngineTest, PixelFormatListGoesToStandardOutputAndStoresNothing) {
    EngineCapture cap;
    ParseOnly({"-pix_fmt", "list"});
    // An unknown format name also leaves -1 and prints no error, so it is the listing below that
    // tells the two apart.
    EXPECT_EQ(S.framePixelFormat, -1);
    // Two well-known names are enough; the full list varies with the library build.
    EXPECT_NE(cap.out.find("yuv420p"), std::string::npos);
    EXPECT_NE(cap.out.find("rgb24"), std::string::npos);
    EXPECT_EQ(cap.err, "");
}

TEST_F(EngineTest, LicenseNoticeNamesTheGpl) {
    EngineCapture cap;
    ParseOnly({"-L"});
    EXPECT_NE(cap.out.find("GNU General Public License"), std::string::npos);
    EXPECT_NE(cap.out.find("version 2"), std::string::npos);
}
