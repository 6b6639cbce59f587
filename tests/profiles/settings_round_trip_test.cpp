// Every shipped profile and every choice of every shipped list, from the file
// to the engine: the settings the catalogue makes of it, the job's copy and
// argument vector, and the state the engine's parser leaves. A setting that
// is given arrives where its engine word puts it; one that is not leaves
// what the engine has from the source or its own default. The expectations
// are read from the files here, independently of the settings table.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "conversion_job.h"
#include "engine_state.h"
#include "fixturegen.h"
#include "job_settings.h"
#include "options.h"
#include "profile_catalogue.h"
#include "profiles_test_util.h"
#include "settings_table.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

// What the parser left, by the engine word that puts it there.
using EngineFacts = std::map<std::string, std::string>;

// Fixed decimals make rationals and decimal text comparable as strings: 24000/1001 and "23.976"
// both give "23.976" at three decimals.
std::string Fixed(double v, int decimals) {
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Reads an option by name from the codec context the parser filled for one stream type. A name
// that cannot be read gives -1, which keeps it apart from an option whose value is 0.
int64_t HolderInt(int slot, const char* name) {
    int64_t v = 0;
    return av_opt_get_int(engineState.codecOptions[slot], name, 0, &v) >= 0 ? v : -1;
}

// An absent key gives an empty text, so an unset entry and an empty one compare equal.
std::string DictValue(const AVDictionary* d, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
    return e ? e->value : "";
}

std::string Held(const char* name) { return std::to_string(HolderInt(kVideo, name)); }

struct Reader {
    const char* word;
    std::function<std::string()> read;
};

// Pairs each engine word with the place where its effect can be seen. The lambdas read engineState
// when called, so the table can be built once and used after every parse. A new option in the
// settings table needs a row here, or the last test of this suite fails.
const std::vector<Reader>& Readers() {
    static const std::vector<Reader> readers = {
        {"-vcodec", [] { return engineState.videoCodecName.value_or(""); }},
        {"-s", [] { return std::to_string(engineState.frameWidth) + "x" + std::to_string(engineState.frameHeight); }},
        {"-r", [] { return Fixed(av_q2d(engineState.frameRate), 3); }},
        {"-b", [] { return Held("b"); }},
        {"-aspect", [] { return Fixed(engineState.frameAspectRatio, 3); }},
        {"-ac", [] { return std::to_string(engineState.audioChannels); }},
        {"-acodec", [] { return engineState.audioCodecName.value_or(""); }},
        {"-ab", [] { return std::to_string(HolderInt(kAudio, "b")); }},
        {"-ar", [] { return std::to_string(engineState.audioSampleRate); }},
        {"-vol", [] { return std::to_string(engineState.audioVolume); }},
        {"-f", [] { return std::string(engineState.forcedOutputFormat ? engineState.forcedOutputFormat->name : ""); }},
        // A target leaves no word of its own; the packet size is one of its marks.
        {"-target",
         [] {
             // The lookup runs before size is read, because it is the condition of the conditional
             // expression. Without a packetsize option the result is "-1".
             int64_t size = 0;
             return std::to_string(av_opt_get_int(engineState.formatOptions, "packetsize", 0, &size) >= 0 ? size : -1);
         }},
        {"-author", [] { return engineState.metaAuthor.value_or(""); }},
        {"-album", [] { return engineState.metaAlbum.value_or(""); }},
        {"-comment", [] { return engineState.metaComment.value_or(""); }},
        {"-year", [] { return DictValue(engineState.genericMetadata, "date"); }},
        {"-track", [] { return DictValue(engineState.genericMetadata, "track"); }},
        {"-bitexact", [] { return std::string((HolderInt(kVideo, "flags") & AV_CODEC_FLAG_BITEXACT) ? "on" : "off"); }},
        {"-level", [] { return Held("level"); }},
        {"-coder", [] { return DictValue(engineState.genericCodecPrivate[kVideo], "coder"); }},
        {"-bt", [] { return Held("bt"); }},
        {"-bufsize", [] { return Held("bufsize"); }},
        {"-maxrate", [] { return Held("maxrate"); }},
        {"-g", [] { return Held("g"); }},
        {"-vn", [] { return std::to_string(engineState.videoDisable); }},
    };
    return readers;
}

// RecordOutput is passed as a plain function pointer without a context argument, so its results
// have to go to a variable at namespace scope.
std::vector<std::string> outputWords;
void RecordOutput(const char* word) { outputWords.emplace_back(word); }

void Collect(const char* text, void* context) { static_cast<std::string*>(context)->append(text); }

// Gives the input clip for every job here. It uses EXPECT because ASSERT can only be used in
// functions returning void. A failure is therefore reported, and the caller goes on with an empty
// path.
std::string Source() {
    std::string error;
    const std::string path = fixturegen::EnsureClip("avi_mpeg4_mp3", profilestest::ScratchRoot(), &error);
    EXPECT_FALSE(path.empty()) << error;
    return path;
}

// The settings as the window and corvane-convert hand them to the job, the
// vector, and what the parser makes of it. The output word is only
// recorded: nothing is written.
EngineFacts Parse(const OutputSettings& s, std::string* vector = nullptr) {
    ConversionJob job;
    job.inputPath = Source();
    job.outputPath = profilestest::ScratchRoot() + "/never-written." + ExtensionFor(s);
    ApplyOutputSettings(s, job);
    EXPECT_TRUE(job.BuildArguments()) << job.Refusal();
    char** argv = job.Args().Argv();
    // Starts at 1 to leave out the program name. The joined text is only for failure messages and
    // is skipped when the caller passes no string.
    for (int i = 1; vector && i < job.Args().Count(); ++i) *vector += std::string(i > 1 ? " " : "") + argv[i];

    std::string texts;
    // Both sinks hold the address of the local texts, so they must be cleared before this function
    // returns.
    EngineSetErrorSink(Collect, &texts);
    EngineSetOutputSink(Collect, &texts);
    // The list outlives each parse. Without clearing it, the words of an earlier case would fail
    // the check for exactly one output below.
    outputWords.clear();
    EngineFacts facts;
    if (EnginePrepareRun("corvane")) {
        ParseOptions(job.Args().Count(), argv, kOptionTable, RecordOutput);
        // The facts are copied into strings while the engine still holds its state, so this has to
        // come before ReleaseRunResources.
        for (const Reader& r : Readers()) facts[r.word] = r.read();
        EXPECT_EQ(EngineLastCause().kind, EngineCauseKind::None) << EngineLastCause().message << "\n" << texts;
    } else {
        ADD_FAILURE() << "the engine could not prepare a run";
    }
    ReleaseRunResources();
    EngineSetErrorSink(nullptr, nullptr);
    EngineSetOutputSink(nullptr, nullptr);
    // The parser must meet one output word, and it must be the job's path. A setting that spilled
    // into an extra bare word would show up here.
    EXPECT_EQ(outputWords, std::vector<std::string>{job.outputPath});
    return facts;
}

// What the engine holds when the settings give nothing: the source's own
// properties and the engine's defaults.
const EngineFacts& Baseline() {
    // Parsed once, on first use, and then shared. Expectations copy it and overwrite only what a
    // setting gives, so an unexpected change to another word also fails.
    static const EngineFacts facts = [] {
        OutputSettings nothing;
        nothing.reset();
        return Parse(nothing);
    }();
    return facts;
}

// ---- Expectations from the files' texts --------------------------------------

int LeadingInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }
// Keeps the fraction, unlike LeadingInt: "96.5" gives 96.5 here and 96 there. Which of the two an
// expectation uses decides whether a fractional kbit value survives.
double LeadingNumber(const std::string& text) { return std::strtod(text.c_str(), nullptr); }
// Bit rates are written in kbit and held in bits: 96.5 becomes "96500". Rounding keeps a product
// that falls just below a whole number from losing one.
std::string Thousands(double kbit) { return std::to_string(std::llround(kbit * 1000)); }

// "16:9" or a plain ratio, as the engine reads an aspect.
std::string Ratio(const std::string& text) {
    // "16:9" gives "1.778". A plain "1.7777" matches only one number, so it falls through and
    // gives the same text. A zero second number also falls through, which avoids the division.
    int a = 0, b = 0;
    if (sscanf(text.c_str(), "%d:%d", &a, &b) == 2 && b > 0) return Fixed(static_cast<double>(a) / b, 3);
    return Fixed(LeadingNumber(text), 3);
}

// The engine reports the muxer's own name, and WMV files are written by the "asf" muxer. Other
// format names pass unchanged.
std::string Muxer(const std::string& format) { return format == "wmv" ? "asf" : format; }

struct CodecChoice {
    const char* name;
    const char* video;
    const char* audio;
    const char* format;
};
// A video type picked from the lists brings its sound encoder and container with it. For a profile
// only the video encoder is taken from here, as acodec and format are attributes of their own.
constexpr CodecChoice kVideoTypes[] = {
    {"WMV", "wmv2", "wmav2", "wmv"}, {"H.264", "libx264", "libfaac", "mp4"}, {"MPEG-4", "libxvid", "libfaac", "mp4"}};
// Gives null for an unknown or empty name. The callers then leave the baseline's encoder in place.
const CodecChoice* VideoType(const std::string& name) {
    for (const CodecChoice& c : kVideoTypes)
        if (name == c.name) return &c;
    return nullptr;
}

// Members that have no engine word of their own: the plan reads them.
struct PlanMembers {
    std::string fit;
    double maxFrameRate = 0;
    std::string videoProfile;
};

struct Expectation {
    EngineFacts facts;
    PlanMembers plan;
};

// Builds the expected state from a profile's raw attributes, without asking the settings table, so
// a mistake in the table cannot hide in the expectation.
Expectation FromProfile(const std::map<std::string, std::string>& a) {
    Expectation e{Baseline(), {}};
    EngineFacts& f = e.facts;
    // An absent attribute and an empty one both give an empty text, so neither changes the
    // baseline.
    const auto text = [&](const char* name) {
        const auto it = a.find(name);
        return it == a.end() ? std::string() : it->second;
    };
    const auto has = [&](const char* name) { return !text(name).empty(); };
    if (const CodecChoice* c = VideoType(text("vcodec"))) f["-vcodec"] = c->video;
    // A size counts only when both sides are positive. A width alone leaves the source's frame
    // size.
    if (LeadingInt(text("vwidth")) > 0 && LeadingInt(text("vheight")) > 0)
        f["-s"] = std::to_string(LeadingInt(text("vwidth"))) + "x" + std::to_string(LeadingInt(text("vheight")));
    if (has("vframerate")) f["-r"] = Fixed(LeadingNumber(text("vframerate")), 3);
    if (has("vbitrate")) f["-b"] = Thousands(LeadingInt(text("vbitrate")));
    if (has("vaspect")) f["-aspect"] = Ratio(text("vaspect"));
    // "WMA" names no encoder: the container's own is used.
    if (text("acodec") == "AAC-LC") f["-acodec"] = "libfaac";
    // The audio rate keeps its fraction, while the video rates above and below are cut to whole
    // kbit first.
    if (has("abitrate")) f["-ab"] = Thousands(LeadingNumber(text("abitrate")));
    if (has("achannels")) f["-ac"] = text("achannels");
    if (has("asamplerate")) f["-ar"] = text("asamplerate");
    if (has("avol")) f["-vol"] = text("avol");
    if (has("format")) f["-f"] = Muxer(text("format"));
    // Only the packet size is expected from the target. Anything else the target changes must be
    // set by the profile's own attributes, or the comparison with the baseline fails.
    if (text("target") == "pal-vcd") f["-target"] = "2324";
    if (LeadingInt(text("bitexact")) > 0) f["-bitexact"] = "on";
    if (has("level")) f["-level"] = text("level");
    if (has("coder")) f["-coder"] = text("coder");
    if (has("bt")) f["-bt"] = Thousands(LeadingInt(text("bt")));
    if (has("bufsize")) f["-bufsize"] = Thousands(LeadingInt(text("bufsize")));
    if (has("maxrate")) f["-maxrate"] = Thousands(LeadingInt(text("maxrate")));
    if (has("g")) f["-g"] = text("g");
    e.plan.fit = text("vfit");
    e.plan.maxFrameRate = LeadingNumber(text("vmaxframerate"));
    e.plan.videoProfile = text("vprofile");
    return e;
}

// Gives an empty text when there is nothing but white space. For " H.264 " the first kept index is
// 1 and the last is 5, so five characters remain.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Builds the expected state from the texts chosen in the lists. Unlike a profile, the lists always
// give a video rate, an audio rate, a channel count and a volume, so those words are set without a
// condition.
Expectation FromChoices(const CustomChoice& c) {
    Expectation e{Baseline(), {}};
    EngineFacts& f = e.facts;
    const std::string audioType = Trim(c[kAudioTypeList]);
    if (audioType == "WMA") f["-acodec"] = "wmav2";
    if (audioType == "AAC-LC") f["-acodec"] = "libfaac";
    const CodecChoice* video = VideoType(Trim(c[kVideoTypeList]));
    if (video) {
        f["-vcodec"] = video->video;
        f["-acodec"] = video->audio;  // the video type's sound wins
        f["-f"] = Muxer(video->format);
    }
    int width = 0, height = 0;
    // Spaces in the pattern match any amount of white space, including none, so "640x480" and "640
    // x 480" both read. Text without two positive numbers keeps the source's size.
    const bool sized = sscanf(c[kVideoSizeList].c_str(), " %d x %d", &width, &height) == 2 && width > 0 && height > 0;
    if (sized) f["-s"] = std::to_string(width) + "x" + std::to_string(height);
    if (Trim(c[kFrameRateList]) != "Original") f["-r"] = Fixed(LeadingNumber(c[kFrameRateList]), 3);
    f["-b"] = Thousands(LeadingInt(c[kVideoQualityList]));
    if (Trim(c[kAspectList]) != "Original") f["-aspect"] = Ratio(Trim(c[kAspectList]));
    // The channel choice travels as a position and not as text: position 0 means one channel and
    // position 1 means two.
    f["-ac"] = std::to_string(c.audio_channels_position + 1);
    f["-ab"] = Thousands(LeadingNumber(c[kAudioQualityList]));
    if (Trim(c[kSampleRateList]) != "Original") f["-ar"] = std::to_string(LeadingInt(c[kSampleRateList]));
    // The list gives per cent, while the engine counts 256 as unchanged volume. 50 becomes 50 *
    // 256 / 100 = 128; multiplying first keeps the integer division from cutting it to 0.
    f["-vol"] = std::to_string(LeadingInt(c[kVolumeList]) * 256 / 100);
    // Padding only makes sense with a target size, so the fit stays empty when the source's size
    // is kept.
    e.plan.fit = sized ? "pad" : "";
    // The lists impose this upper limit whatever frame rate is chosen, including "Original".
    e.plan.maxFrameRate = 60;
    // The H.264 profile goes with the libx264 encoder only; the other video types must leave it
    // empty.
    e.plan.videoProfile = video && std::string(video->video) == "libx264" ? "main" : "";
    return e;
}

// ---- Cases --------------------------------------------------------------------

// One profile of a Zune.xml (profile > 0), or the Data.xml defaults with one
// list at one position.
struct RoundTripCase {
    std::string name;
    std::string folder;  // the catalogue's folder
    int profile = 0;
    int list = -1;
    int position = -1;
};

// googletest finds this by argument-dependent lookup and shows the case's name in place of a dump
// of its bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// googletest accepts only letters, digits and underscores in parameter names. "H.264" becomes
// "H264"; the cast keeps isalnum defined for bytes above 127.
std::string Identifier(const std::string& text) {
    std::string out;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    return out;
}

// Rows that no shipped profile or list sets, set by a profile of the test's own.
std::string EveryAttributeFolder() {
    // A fixed name is enough, as the file is the same on every call. The folder lies below the
    // scratch root, so it still exists when the test body opens it later.
    const std::string folder = profilestest::ScratchRoot() + "/every-attribute";
    std::filesystem::create_directories(folder);
    profilestest::WriteFile(
        folder + "/Zune.xml",
        "<?xml version=\"1.0\"?>\n<xml><profileList>\n"
        "<profile name=\"Every attribute\" target=\"pal-vcd\" vcodec=\"H.264\" vprofile=\"high\" vbitrate=\"900\" "
        "vwidth=\"640\" vheight=\"360\" vfit=\"fit\" vaspect=\"16:9\" vframerate=\"23.976\" vmaxframerate=\"30\" "
        "acodec=\"AAC-LC\" abitrate=\"96.5\" achannels=\"1\" asamplerate=\"32000\" avol=\"384\" bitexact=\"1\" "
        "level=\"31\" coder=\"1\" bt=\"100\" bufsize=\"2000\" maxrate=\"1500\" g=\"48\" format=\"mp4\"/>\n"
        "</profileList></xml>\n");
    return folder;
}

// Runs while googletest registers the tests, before any test body. Each case therefore keeps only
// a folder and numbers, and the test opens a catalogue of its own from them.
std::vector<RoundTripCase> Cases() {
    std::vector<RoundTripCase> cases;
    ProfileCatalogue catalogue;
    catalogue.load_profiles();
    const std::vector<std::string> names = catalogue.profile_names();
    // Profile numbers start at 1, because 0 in a case means that a list choice is tested.
    for (size_t k = 0; k < names.size(); ++k)
        cases.push_back({"Profile" + std::to_string(k + 1) + "_" + Identifier(names[k]), catalogue.folder(),
                         static_cast<int>(k + 1)});
    const ChoiceLists lists = catalogue.read_choice_lists();
    for (const ChoiceListRow& row : ChoiceListTable()) {
        // A list the files do not provide is null and gives no cases.
        if (!lists[row.list]) continue;
        const auto& choices = lists[row.list]->choices;
        // Varies one list at a time while the others keep their defaults, so the number of cases
        // is the sum of the list lengths and not their product. The position in the name keeps two
        // choices apart when Identifier reduces them to the same text.
        for (size_t p = 0; p < choices.size(); ++p)
            cases.push_back({std::string(row.key) + "_" + std::to_string(p) + "_" + Identifier(choices[p]),
                             catalogue.folder(), 0, row.list, static_cast<int>(p)});
    }
    cases.push_back({"EveryAttribute", EveryAttributeFolder(), 1});
    return cases;
}

class SettingsRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

// Takes one case through both paths: the catalogue fills the record that is parsed, and the
// expectation comes from the file's attributes or list texts. The two meet only in the comparisons
// at the end.
TEST_P(SettingsRoundTripTest, EachSettingArrivesWhereItsWordPutsIt) {
    const RoundTripCase& c = GetParam();
    ProfileCatalogue catalogue(c.folder);
    OutputSettings s;
    s.reset();
    Expectation expected;
    if (c.profile > 0) {
        catalogue.load_profiles();
        catalogue.apply_profile(c.profile, s);
        XmlDocument& doc = catalogue.profiles_document();
        // Finds the same profile again in the document tree. The search gives the first one, and
        // stepping profile - 1 times reaches the wanted one: profile 3 takes two steps. The
        // current node must be set first, as next_sibling takes no node.
        doc.rewind();
        XmlNode* node = doc.find("xml/profileList/profile");
        doc.set_current(node);
        for (int i = 1; node && i < c.profile; ++i) node = doc.next_sibling(true);
        ASSERT_NE(node, nullptr);
        expected = FromProfile(node->attributes);
    } else {
        const ChoiceLists lists = catalogue.read_choice_lists();
        profilestest::ListPositions positions = profilestest::DefaultPositions(lists);
        // Replaces one default position with the one under test. The texts at all positions then
        // feed both apply_custom and the expectation.
        positions[c.list] = c.position;
        const CustomChoice choice = profilestest::ChoiceAt(lists, positions);
        catalogue.apply_custom(choice, s);
        expected = FromChoices(choice);
    }
    // The record and, further down, the argument vector are attached to any later failure, which
    // shows at which stage a value went wrong.
    SCOPED_TRACE(profilestest::Describe(s));

    std::string vector;
    const EngineFacts facts = Parse(s, &vector);
    SCOPED_TRACE(vector);
    // Compares every word and not only those the case sets, so a setting that disturbs another
    // word is caught too.
    for (const Reader& r : Readers()) EXPECT_EQ(facts.at(r.word), expected.facts.at(r.word)) << r.word;
    // These three have no engine word to read back, so they are checked on the record itself.
    EXPECT_EQ(s.fit, expected.plan.fit);
    EXPECT_DOUBLE_EQ(s.max_frame_rate, expected.plan.maxFrameRate);
    EXPECT_EQ(s.video_profile, expected.plan.videoProfile);
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsRoundTripTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// The tags and "no video" have no attribute or list yet; set on the record,
// they arrive all the same.
TEST(SettingsRoundTripRulesTest, RowsWithoutAFileArriveFromTheRecord) {
    OutputSettings s;
    s.reset();
    s.author = "An author";
    s.album = "An album";
    s.comment = "A comment";
    s.year = "2007";
    s.track = "3";
    s.no_video = 1;
    EngineFacts expected = Baseline();
    expected["-author"] = "An author";
    expected["-album"] = "An album";
    expected["-comment"] = "A comment";
    expected["-year"] = "2007";
    expected["-track"] = "3";
    expected["-vn"] = "1";
    // Compares the whole map, so the tags and the disabled video must change their own six words
    // and nothing else.
    EXPECT_EQ(Parse(s), expected);
}

// Every word a setting can become is read back above, and nothing else is.
TEST(SettingsRoundTripRulesTest, EveryEngineWordOfTheTableIsReadBack) {
    std::set<std::string> words, read;
    // Rows without an option word are left out, as nothing of theirs reaches the parser by name.
    // The sets absorb a word used by several rows.
    for (const SettingRow& row : SettingsTable())
        if (row.option) words.insert(row.option);
    for (const Reader& r : Readers()) read.insert(r.word);
    // Equality works both ways: an option without a reader fails, and so does a reader whose word
    // has left the table.
    EXPECT_EQ(words, read);
}

}  // namespace
