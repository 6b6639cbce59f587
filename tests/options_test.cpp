// The option table and the parser: lookup, argument taking, value types,
// stopping rules and the generic path that reaches the libraries' options.
#include <cstring>

#include "handlers.h"
#include "options.h"
#include "test_support.h"

extern "C" {
#include <libavutil/opt.h>
}

using namespace testsupport;

namespace {

// Shared by the tests because the output handler is a plain function that cannot carry state;
// Parse empties it first, so it holds the words of the latest parse only.
std::vector<std::string> outputWords;
void RecordOutput(const char* word) { outputWords.emplace_back(word); }

// Parses with a recording output handler so no file is touched.
void Parse(const std::vector<std::string>& words) {
    outputWords.clear();
    Words w(words);
    // A failed ASSERT leaves only this helper, not the test that called it, which would go on to
    // its own checks.
    ASSERT_TRUE(EnginePrepareRun("corvane"));
    ParseOptions(w.argc(), w.argv(), kOptionTable, RecordOutput);
}

// Reads an option back from one slot's codec context. If the name is unknown there, the
// expectation fails with that name and -1 is returned.
int64_t HolderInt(int slot, const char* name) {
    int64_t v = -1;
    EXPECT_GE(av_opt_get_int(engineState.codecOptions[slot], name, 0, &v), 0) << name;
    return v;
}

// Null when the key is missing, which EXPECT_STREQ reports as a mismatch. The text belongs to the
// dictionary and is not to be freed.
const char* DictValue(AVDictionary* d, const char* key) {
    AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
    return e ? e->value : nullptr;
}

class ParserTest : public EngineTest {};

}  // namespace

TEST(OptionTable, HasAllRowsInLookupOrderWithDefaultLast) {
    // A row with a null name ends the table and is not counted, so the 96 rows have the indexes 0
    // to 95.
    int rows = 0;
    while (kOptionTable[rows].name) ++rows;
    EXPECT_EQ(rows, 96);
    EXPECT_STREQ(kOptionTable[0].name, "L");
    EXPECT_STREQ(kOptionTable[5].name, "i");
    EXPECT_STREQ(kOptionTable[57].name, "vcodec");
    EXPECT_STREQ(kOptionTable[95].name, "default");
    EXPECT_EQ(kOptionTable[95].flags, 0x435);
    EXPECT_STREQ(kOptionTable[95].help, "generic catch all option");
    EXPECT_STREQ(kOptionTable[58].help, "motion estimaton threshold");
    EXPECT_STREQ(kOptionTable[7].argName, "file:stream[:syncfile:syncstream]");
    for (int i = 0; i < rows; ++i)
        for (int j = i + 1; j < rows; ++j) EXPECT_STRNE(kOptionTable[i].name, kOptionTable[j].name);
}

// A miss gives a row whose name is null, not a null pointer, so callers test the name. A miss does
// not turn into the "default" row either.
TEST(OptionTable, FindOptionMatchesExactlyAndCaseSensitively) {
    EXPECT_STREQ(FindOption(kOptionTable, "y")->name, "y");
    EXPECT_EQ(FindOption(kOptionTable, "Y")->name, nullptr);
    EXPECT_EQ(FindOption(kOptionTable, "vcode")->name, nullptr);
    EXPECT_EQ(FindOption(kOptionTable, "")->name, nullptr);
}

TEST_F(ParserTest, WordsThatAreNotOptionsAreOutputs) {
    // A lone "-" is an output, and "--" is dropped and ends the options: "-x" after it is taken as
    // a file, not refused as unknown.
    Parse({"-", "--", "-x", "out.avi"});
    EXPECT_EQ(outputWords, (std::vector<std::string>{"-", "-x", "out.avi"}));
}

TEST_F(ParserTest, BooleanTakesNoArgument) {
    Parse({"-vn", "out.avi"});
    EXPECT_EQ(engineState.videoDisable, 1);
    EXPECT_EQ(outputWords, std::vector<std::string>{"out.avi"});
}

TEST_F(ParserTest, NumbersFollowTheDecimalRules) {
    // Leading digits count and the rest is ignored, a value too large stops at 2147483647, leading
    // spaces are skipped, and text without a number gives 0.
    Parse({"-vol", "300abc", "-fs", "5000000000", "-vsync", "  -2", "-muxdelay", "x"});
    EXPECT_EQ(engineState.audioVolume, 300);
    EXPECT_EQ(engineState.fileSizeLimit, 2147483647);
    EXPECT_EQ(engineState.videoSyncMethod, -2);
    EXPECT_EQ(engineState.muxMaxDelay, 0.0f);
    Parse({"-vol", "abc"});
    EXPECT_EQ(engineState.audioVolume, 0);
}

TEST_F(ParserTest, TextOptionKeepsTheLastValue) {
    Parse({"-title", "first", "-title", "second"});
    ASSERT_TRUE(engineState.metaTitle);
    EXPECT_EQ(*engineState.metaTitle, "second");
}

TEST_F(ParserTest, UnknownOptionStopsParsingWithTheOptionWord) {
    EngineCapture cap;
    // The two words after the unknown option are not looked at, so no output is recorded.
    Parse({"-nosuchoption", "1", "out.avi"});
    EXPECT_EQ(cap.err, "corvane: unrecognized option '-nosuchoption'\n");
    EXPECT_TRUE(outputWords.empty());
}

TEST_F(ParserTest, NamesAreCaseSensitive) {
    EngineCapture cap;
    Parse({"-Y", "out.avi"});
    EXPECT_EQ(cap.err, "corvane: unrecognized option '-Y'\n");
    EXPECT_EQ(engineState.overwrite, 0);
}

TEST_F(ParserTest, MissingArgumentStopsParsing) {
    EngineCapture cap;
    // Options take effect as they are read: "-y" stays set although the parse then fails on "-t".
    Parse({"-y", "-t"});
    EXPECT_EQ(cap.err, "corvane: missing argument for option '-t'\n");
    EXPECT_EQ(engineState.overwrite, 1);
}

TEST_F(ParserTest, GenericPathSetsTheJobsRateControlNames) {
    // The "k" means a thousand, so "512k" reads back as 512000. "-gop" sets the same field as "-g"
    // and comes later, so 15 replaces 250; both are among the 8 options counted.
    Parse({"-b", "512k", "-ab", "128.000000k", "-bt", "100k", "-maxrate", "768k", "-bufsize", "2000k", "-g",
           "250", "-level", "30", "-gop", "15", "out.mp4"});
    EXPECT_EQ(outputWords, std::vector<std::string>{"out.mp4"});
    EXPECT_EQ(HolderInt(kVideo, "b"), 512000);
    EXPECT_EQ(HolderInt(kAudio, "b"), 128000);  // "-b" means the picture's rate only
    EXPECT_EQ(HolderInt(kVideo, "bt"), 100000);
    EXPECT_EQ(HolderInt(kVideo, "maxrate"), 768000);
    EXPECT_EQ(HolderInt(kVideo, "bufsize"), 2000000);
    EXPECT_EQ(HolderInt(kVideo, "g"), 15);
    EXPECT_EQ(HolderInt(kVideo, "level"), 30);
    EXPECT_EQ(engineState.genericOptionCount, 8);
}

TEST_F(ParserTest, VideoRateAloneLeavesTheAudioRateAlone) {
    Parse({"-b", "512k"});
    // The subtitle slot is not touched by "-b" either, so its rate shows the default that the
    // audio slot must still have.
    EXPECT_EQ(HolderInt(kAudio, "b"), HolderInt(kSubtitle, "b"));
    EXPECT_NE(HolderInt(kAudio, "b"), 512000);
}

TEST_F(ParserTest, BitexactStandsAloneAndDoesNotSwallowTheNextOption) {
    // If "-bitexact" took an argument it would consume "-level", and "30" would turn up among the
    // outputs.
    Parse({"-bitexact", "-level", "30", "out.mp4"});
    EXPECT_EQ(HolderInt(kVideo, "flags") & AV_CODEC_FLAG_BITEXACT, AV_CODEC_FLAG_BITEXACT);
    EXPECT_EQ(HolderInt(kVideo, "level"), 30);
    EXPECT_EQ(outputWords, std::vector<std::string>{"out.mp4"});
}

TEST_F(ParserTest, PrivateOptionsAndMetadataResolve) {
    EngineCapture cap;
    // Values end up in different places: "coder" and "muxrate" are kept as text in the private
    // dictionaries, "-packetsize" sets a field of the format context, and "-year" is stored under
    // the key "date".
    Parse({"-coder", "0", "-muxrate", "10080000", "-packetsize", "2048", "-year", "2007", "-track", "3",
           "out.mp4"});
    EXPECT_EQ(cap.err, "");
    EXPECT_STREQ(DictValue(engineState.genericCodecPrivate[kVideo], "coder"), "0");
    EXPECT_STREQ(DictValue(engineState.genericFormatPrivate, "muxrate"), "10080000");
    EXPECT_EQ(engineState.formatOptions->packet_size, 2048u);
    EXPECT_STREQ(DictValue(engineState.genericMetadata, "date"), "2007");
    EXPECT_STREQ(DictValue(engineState.genericMetadata, "track"), "3");
    EXPECT_EQ(outputWords, std::vector<std::string>{"out.mp4"});
}

// "main" is x264's word for a profile, not a number the codec field takes:
// it reaches the encoder without the field's complaint in the log; a
// number, or one of the field's own names, still sets the field.
TEST_F(ParserTest, AnEncodersOwnWordReachesItWithoutTheFieldsComplaint) {
    EngineCapture cap;
    Parse({"-profile", "main", "out.mp4"});
    EXPECT_EQ(cap.err, "");
    EXPECT_STREQ(DictValue(engineState.genericCodecPrivate[kVideo], "profile"), "main");
    Parse({"-profile", "77", "out.mp4"});
    EXPECT_EQ(HolderInt(kVideo, "profile"), 77);
    // "main10" is one of the names the field knows and becomes its number, 2, whereas "main" above
    // was passed on as text.
    Parse({"-profile", "main10", "out.mp4"});
    EXPECT_EQ(HolderInt(kVideo, "profile"), 2);
    Parse({"-qmax", "max", "out.mp4"});
    EXPECT_EQ(cap.err, "");
}

TEST_F(ParserTest, GenericHandlerRejectsNamesNothingKnows) {
    ASSERT_TRUE(EnginePrepareRun("corvane"));
    // The handler is called directly, with the name given without its dash. Both an unknown name
    // and a known one with an unreadable value return -1, and neither may raise the option count.
    EXPECT_EQ(OptDefault("nosuchname", "1"), -1);
    EXPECT_EQ(OptDefault("b", "not-a-number"), -1);
    EXPECT_EQ(engineState.genericOptionCount, 0);
    EXPECT_EQ(OptDefault("flags", "+SCAN_OFFSET"), 0);
    // The flag's name is stored in lower case under a key of its own, with "1" for the plus sign.
    EXPECT_STREQ(DictValue(engineState.genericCodecPrivate[kVideo], "scan_offset"), "1");
}

TEST_F(ParserTest, DebugOptionRaisesTheLogLevel) {
    Parse({"-debug", "1"});
    // The level becomes 2, not the 1 given as the option's value.
    EXPECT_EQ(engineState.logLevel, 2);
}
