/*
 * Tests the catalogue that reads Zune.xml and Data.xml from a folder and turns a numbered profile,
 * or a set of chosen texts, into an output settings record. Profile tests write XML into a fresh
 * folder, build a ProfileCatalogue over it and call load_profiles before asking for names or
 * applying a number; choice lists are read directly with read_choice_lists. The table tests for
 * profiles and custom texts compare whole records as text and state just the fields that should
 * differ, so an unwanted change elsewhere fails too. Custom texts are converted without loading a
 * file.
 */
#include "profile_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "profiles_test_util.h"

using profilestest::Describe;

namespace {

// Gives the cleared record rather than the start-up one, so a field the catalogue leaves alone
// shows as empty, 0 or -1 and not as a plausible default such as 320.
OutputSettings Reset() {
    OutputSettings s;
    s.reset();
    return s;
}

// A catalogue over its own folder holding the given files ("" = absent).
struct Folder {
    std::string path;
    // The path is initialised before the body runs, so both files land in the new folder. They
    // must be there before load_profiles or read_choice_lists is called.
    Folder(const std::string& zune, const std::string& data) : path(profilestest::NewFolder("catalogue")) {
        if (!zune.empty()) profilestest::WriteFile(path + "/Zune.xml", zune);
        if (!data.empty()) profilestest::WriteFile(path + "/Data.xml", data);
    }
};

// Puts the elements under xml/profileList. They are inserted unescaped, so a caller can also pass
// markup that the reader stops at.
std::string ProfileList(const std::string& profiles) {
    return "<?xml version=\"1.0\"?>\n<xml>\n<profileList>\n" + profiles + "\n</profileList>\n</xml>\n";
}

// Puts the list elements under xml/datalist/zune, again unescaped.
std::string DataList(const std::string& lists) {
    return "<?xml version=\"1.0\"?>\n<xml><datalist><zune>\n" + lists + "\n</zune></datalist></xml>\n";
}

// Holds two results for one text because the readers differ: "1e3 fps" is 1 as an integer, where
// reading stops at the e, but 1000 as a number, and ".5" is 0 against 0.5.
struct NumberCase {
    std::string text;
    int32_t integer;
    double number;
};

// The quotes make leading blanks and an empty text visible in a failure message.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// The case's place and its text spelled as a name: 2_29_97_fps.
std::string NumberCaseName(const testing::TestParamInfo<NumberCase>& info) {
    // Starting with the index keeps names unique when the texts reduce to the same letters: "-5"
    // gives 4_5 and "- 5" gives 16_5. It also means name is not empty when back() is called, even
    // for the empty text.
    std::string name = std::to_string(info.index);
    for (char c : info.param.text) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (name.back() != '_')
            name += '_';
    }
    // Drops the underscore left by closing punctuation, so "150%" gives 22_150.
    if (name.back() == '_') name.pop_back();
    return name;
}

class DecimalReadingTest : public testing::TestWithParam<NumberCase> {};

TEST_P(DecimalReadingTest, ReadsLeadingNumber) {
    EXPECT_EQ(ReadDecimalInt(GetParam().text), GetParam().integer) << "'" << GetParam().text << "'";
    EXPECT_DOUBLE_EQ(ReadDecimalNumber(GetParam().text), GetParam().number) << "'" << GetParam().text << "'";
}

// A text without a leading number reads as 0, and so does a value out of range: 2147483648 is one
// above the largest int32_t and gives 0 rather than the limit, and 1e999 gives 0 as a double. An
// unfinished exponent is ignored, so "2e" is 2. Hexadecimal, inf and nan are not numbers here, and
// a comma ends the number, so "23,976" is 23.
INSTANTIATE_TEST_SUITE_P(All, DecimalReadingTest,
                         testing::Values(NumberCase{"512", 512, 512}, NumberCase{"512 kbps", 512, 512},
                                         NumberCase{"  \t\n29.97 fps", 29, 29.97}, NumberCase{"+48000Hz", 48000, 48000},
                                         NumberCase{"-5", -5, -5}, NumberCase{"", 0, 0}, NumberCase{"Original", 0, 0},
                                         NumberCase{"Same As Input File", 0, 0}, NumberCase{"x240", 0, 0},
                                         NumberCase{".5", 0, 0.5}, NumberCase{"5.", 5, 5},
                                         NumberCase{"1e3 fps", 1, 1000}, NumberCase{"2e", 2, 2},
                                         NumberCase{"0x10", 0, 0}, NumberCase{"inf", 0, 0}, NumberCase{"nan", 0, 0},
                                         NumberCase{"- 5", 0, 0}, NumberCase{"2147483647", 2147483647, 2147483647.0},
                                         NumberCase{"-2147483648", -2147483647 - 1, -2147483648.0},
                                         NumberCase{"2147483648", 0, 2147483648.0},
                                         NumberCase{"99999999999999999999", 0, 1e20}, NumberCase{"1e999", 1, 0},
                                         NumberCase{"150%", 150, 150}, NumberCase{"23,976", 23, 23}),
                         NumberCaseName);

// Profiles: each case applies one profile to a record prepared by `before`
// and lists the fields that must change.
struct ProfileCase {
    const char* name;
    std::string attributes;
    // Pasted into a single profile element, so it must be well-formed attribute text.
    std::function<void(OutputSettings&)> before;
    // Applied to a copy of the prepared record; left null, it means that no field may change.
    std::function<void(OutputSettings&)> expected_change;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class ProfileAttributesTest : public testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileAttributesTest, AppliesAttributesByTheTable) {
    const ProfileCase& c = GetParam();
    Folder folder(ProfileList("<profile " + c.attributes + "/>"), "");
    ProfileCatalogue catalogue(folder.path);
    catalogue.load_profiles();
    OutputSettings applied = Reset();
    if (c.before) c.before(applied);
    // Copied after the preparation, so values set by before are expected to survive unless
    // expected_change says otherwise.
    OutputSettings expected = applied;
    if (c.expected_change) c.expected_change(expected);
    // Profile numbers start at 1, and the list holds just this one.
    catalogue.apply_profile(1, applied);
    EXPECT_EQ(Describe(applied), Describe(expected));
}

// Fills the record with non-empty values, so a case can tell a field that a profile clears from
// one that it leaves alone.
void SetDefaults(OutputSettings& s) { s = OutputSettings(); }

// Aspect and format are written even when their attribute is absent, which clears them; the other
// fields keep their value when the attribute is absent or empty. Codec names are matched exactly:
// "H.264" gives libx264, while "h.264" leaves the codec as it was. The volume is stored as it
// stands, so avol 384 stays 384 and is not taken as a percentage.
INSTANTIATE_TEST_SUITE_P(
    All, ProfileAttributesTest,
    testing::Values(
        ProfileCase{"EveryAttribute",
                    "name=\"All\" target=\"pal-vcd\" vcodec=\"H.264\" vbitrate=\"768\" vwidth=\"640\" vheight=\"360\" "
                    "vaspect=\"16:9\" vframerate=\"29.97\" acodec=\"AAC-LC\" abitrate=\"96.5\" achannels=\"1\" "
                    "asamplerate=\"44100\" avol=\"300\" bitexact=\"1\" level=\"30\" coder=\"0\" bt=\"100\" "
                    "bufsize=\"2000\" maxrate=\"1000\" g=\"250\" format=\"mp4\"",
                    nullptr,
                    [](OutputSettings& s) {
                        s.target = "pal-vcd";
                        s.video_codec = "libx264";
                        s.video_bitrate = 768;
                        s.width = 640;
                        s.height = 360;
                        s.aspect = "16:9";
                        s.frame_rate = 29.97;
                        s.audio_codec = "libfaac";
                        s.audio_bitrate = 96.5;
                        s.audio_channels = 1;
                        s.sample_rate = 44100;
                        s.volume = 300;
                        s.bitexact = 1;
                        s.level = 30;
                        s.coder = 0;
                        s.bitrate_tolerance = 100;
                        s.buffer_size = 2000;
                        s.max_rate = 1000;
                        s.gop_size = 250;
                        s.format = "mp4";
                    }},
        ProfileCase{"Mpeg4", "vcodec=\"MPEG-4\"", nullptr, [](OutputSettings& s) { s.video_codec = "libxvid"; }},
        ProfileCase{"Wmv", "vcodec=\"WMV\"", nullptr, [](OutputSettings& s) { s.video_codec = "wmv2"; }},
        ProfileCase{"UnknownCodecNamesLeaveCodecs", "vcodec=\"h.264\" acodec=\"WMA\"", SetDefaults,
                    [](OutputSettings& s) {
                        // The profile gives neither attribute, so the defaults "Original" and
                        // "wmv" are cleared, while wmv2 and wmav2 stay because neither codec name
                        // is known.
                        s.aspect = "";
                        s.format = "";
                    }},
        ProfileCase{"WmaLeavesAudioCodecEmptyAfterReset", "vcodec=\"WMV\" acodec=\"WMA\" format=\"wmv\"", nullptr,
                    [](OutputSettings& s) {
                        // The name WMA sets no audio codec for a profile, so that field keeps the
                        // empty text of the reset.
                        s.video_codec = "wmv2";
                        s.format = "wmv";
                    }},
        ProfileCase{"AbsentAspectAndFormatClear", "name=\"n\"", SetDefaults,
                    [](OutputSettings& s) {
                        s.aspect = "";
                        s.format = "";
                    }},
        ProfileCase{"EmptyValuesKeepFields", "target=\"\" vbitrate=\"\" vwidth=\"\" avol=\"\" g=\"\" format=\"wmv\"",
                    [](OutputSettings& s) {
                        // These values must outlast the empty attributes. The profile does give a
                        // format, since an absent one would be cleared just as the absent aspect
                        // is.
                        SetDefaults(s);
                        s.target = "dvd";
                        s.gop_size = 12;
                    },
                    [](OutputSettings& s) { s.aspect = ""; }},
        ProfileCase{"VolumeIsTakenWithoutConversion", "avol=\"384\"", nullptr,
                    [](OutputSettings& s) { s.volume = 384; }},
        ProfileCase{"NumbersReadLeniently",
                    "vbitrate=\" 768kbps\" vframerate=\"25fps\" vwidth=\"abc\" achannels=\"+2\" abitrate=\"-5\"",
                    nullptr,
                    [](OutputSettings& s) {
                        // Leading blanks, a plus sign and a trailing unit are accepted, and a
                        // negative bitrate is stored without being limited.
                        s.video_bitrate = 768;
                        s.frame_rate = 25;
                        s.width = 0;
                        s.audio_channels = 2;
                        s.audio_bitrate = -5;
                    }}),
    [](const testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

// The second element is not called profile, and the third has no name attribute but does have a
// child. Both must still count as profiles, because only the first one is found by its element
// name.
const char* kThreeProfiles =
    "<profile name=\"One\" vbitrate=\"100\"/>\n"
    "<other name=\"Two\" vbitrate=\"200\"/>\n"
    "<profile vbitrate=\"300\"><ignored>text</ignored></profile>";

TEST(ProfileCatalogueTest, ProfilesAreTheFirstProfileAndAllItsFollowingSiblings) {
    Folder folder(ProfileList(kThreeProfiles), "");
    ProfileCatalogue catalogue(folder.path);
    catalogue.load_profiles();
    // The nameless profile is listed as an empty text, which keeps list positions in step with
    // profile numbers: position 2 is profile 3.
    EXPECT_EQ(catalogue.profile_names(), (std::vector<std::string>{"One", "Two", ""}));
    // The value -99 marks an untouched record. Numbers 4, 0 and -1 lie outside 1 to 3 and must
    // change nothing.
    const std::vector<std::pair<int, int>> numberToBitrate = {{1, 100}, {2, 200}, {3, 300}, {4, -99}, {0, -99},
                                                              {-1, -99}};
    for (auto [k, bitrate] : numberToBitrate) {
        OutputSettings s;
        s.video_bitrate = -99;
        catalogue.apply_profile(k, s);
        EXPECT_EQ(s.video_bitrate, bitrate) << "profile " << k;
    }
}

// A profile whose video encoder the libraries lack is neither listed nor
// counted; the others keep their order and numbers close up behind it.
struct HiddenCase {
    const char* name;
    std::vector<std::string> missing;  // encoders the libraries lack
    std::vector<std::string> listed;
    std::vector<int> bitrates;  // of profiles 1, 2, ... as listed
    // Complete messages in file order, each starting with the name of the profile that was left
    // out.
    std::vector<std::string> hidden;
};

void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

class HiddenProfileTest : public testing::TestWithParam<HiddenCase> {};

TEST_P(HiddenProfileTest, AProfileWithoutItsEncoderIsNotOffered) {
    const HiddenCase& c = GetParam();
    Folder folder(ProfileList("<profile name=\"H264\" vcodec=\"H.264\" vbitrate=\"100\"/>\n"
                              "<profile name=\"Hevc\" vcodec=\"HEVC\" vbitrate=\"200\"/>\n"
                              "<profile name=\"Wmv\" vcodec=\"WMV\" vbitrate=\"300\"/>\n"
                              "<profile name=\"Unnamed codec\" vcodec=\"VP9\" vbitrate=\"400\"/>"),
                  "");
    ProfileCatalogue catalogue(folder.path);
    const std::vector<std::string> missing = c.missing;
    // The check is asked about encoder names such as libx265, not the profile's own vcodec text
    // such as HEVC, and returns true when the encoder is there.
    catalogue.set_encoder_check([missing](const std::string& encoder) {
        return std::find(missing.begin(), missing.end(), encoder) == missing.end();
    });
    catalogue.load_profiles();
    EXPECT_EQ(catalogue.profile_names(), c.listed);
    EXPECT_EQ(catalogue.hidden_profiles(), c.hidden);
    // Runs one step past the end on purpose: with three bitrates, profiles 1 to 4 are applied, and
    // the fourth must leave -99 in place.
    for (size_t k = 0; k <= c.bitrates.size(); ++k) {
        OutputSettings s;
        s.video_bitrate = -99;
        catalogue.apply_profile(static_cast<int>(k + 1), s);
        EXPECT_EQ(s.video_bitrate, k < c.bitrates.size() ? c.bitrates[k] : -99) << "profile " << k + 1;
    }
}

// Without libx265 the numbers close up, so profile 2 is Wmv with 300 instead of Hevc with 200. The
// VP9 profile stays listed in all three cases, and no message is expected for it.
INSTANTIATE_TEST_SUITE_P(
    Encoders, HiddenProfileTest,
    testing::Values(
        HiddenCase{"EveryEncoderPresent", {}, {"H264", "Hevc", "Wmv", "Unnamed codec"}, {100, 200, 300, 400}, {}},
        HiddenCase{"NoHevcEncoder",
                   {"libx265"},
                   {"H264", "Wmv", "Unnamed codec"},
                   {100, 300, 400},
                   {"Hevc: the media libraries here have no libx265 encoder"}},
        HiddenCase{"NeitherH264NorHevc",
                   {"libx264", "libx265"},
                   {"Wmv", "Unnamed codec"},
                   {300, 400},
                   {"H264: the media libraries here have no libx264 encoder",
                    "Hevc: the media libraries here have no libx265 encoder"}}),
    [](const testing::TestParamInfo<HiddenCase>& info) { return std::string(info.param.name); });

// This process has the media libraries loaded: what they lack is hidden, what
// they have is offered.
TEST(ProfileCatalogueTest, TheLoadedLibrariesDecideByDefault) {
    Folder folder(ProfileList("<profile name=\"Wmv\" vcodec=\"WMV\"/><profile name=\"Nothing\" vcodec=\"HEVC\"/>"), "");
    ProfileCatalogue catalogue(folder.path);
    catalogue.load_profiles();
    // Only the WMV profile is required at this point, because whether HEVC is offered depends on
    // the libraries this machine has.
    ASSERT_EQ(catalogue.profile_names().front(), "Wmv");
    // With no check, nothing is hidden. The names are asked for again without a second load, so a
    // profile hidden earlier must have been kept and not thrown away.
    catalogue.set_encoder_check(nullptr);
    EXPECT_EQ(catalogue.profile_names(), (std::vector<std::string>{"Wmv", "Nothing"}));
}

// Loading without a Zune.xml is no error: the list is empty, and applying number 1 leaves the
// record as it was.
TEST(ProfileCatalogueTest, MissingProfilesFileGivesNothing) {
    Folder folder("", "");
    ProfileCatalogue catalogue(folder.path);
    catalogue.load_profiles();
    EXPECT_TRUE(catalogue.profile_names().empty());
    OutputSettings s = Reset();
    catalogue.apply_profile(1, s);
    EXPECT_EQ(Describe(s), Describe(Reset()));
}

// Here the XML comment is the fault at which reading stops. A and B are kept, C is lost, and one
// nameless entry remains in third place, so a broken file can yield one more profile than it has
// complete ones.
TEST(ProfileCatalogueTest, BrokenProfilesFileKeepsProfilesReadBeforeTheFault) {
    profilestest::XmlMessages quiet;
    Folder folder(ProfileList("<profile name=\"A\"/><profile name=\"B\"/><!-- note --><profile name=\"C\"/>"), "");
    ProfileCatalogue catalogue(folder.path);
    catalogue.load_profiles();
    EXPECT_EQ(catalogue.profile_names(), (std::vector<std::string>{"A", "B", ""}));
}

// The working directory belongs to the whole process. Changing it to reach the files would alter
// what relative paths mean everywhere else.
TEST(ProfileCatalogueTest, LoadingLeavesTheCurrentDirectoryAlone) {
    Folder folder(ProfileList(kThreeProfiles), "");
    const auto before = std::filesystem::current_path();
    ProfileCatalogue catalogue(folder.path);
    catalogue.load_profiles();
    catalogue.read_choice_lists();
    EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST(ProfileCatalogueTest, SettingsFolderIsBesideTheExecutable) {
    // The link /proc/self/exe is Linux's path to the running program. Cutting at the last slash
    // turns /a/b/test into /a/b, to which /setting is added.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(settings_folder(), exe.substr(0, exe.rfind('/')) + "/setting");
    // A catalogue built without a folder must use the same place.
    EXPECT_EQ(ProfileCatalogue().folder(), settings_folder());
}

// Choice lists.
struct ListCase {
    const char* name;
    std::string element;  // the vsize element, or "" for none
    // When false, the list must come back without a value, and the two fields below are not looked
    // at.
    bool present;
    std::vector<std::string> choices;
    // The number as written in the file, which may point past the last choice.
    int32_t default_position;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ChoiceListTest : public testing::TestWithParam<ListCase> {};

TEST_P(ChoiceListTest, ReadsChoicesAndDefault) {
    const ListCase& c = GetParam();
    // The vcodec list stands before the element under test and must be read correctly whatever
    // state vsize is in.
    Folder folder("", DataList("<vcodec default=\"1\">WMV;H.264</vcodec>\n" + c.element));
    ChoiceLists lists = ProfileCatalogue(folder.path).read_choice_lists();
    // Stops the test here, since the next line dereferences the optional and that is undefined
    // without a value.
    ASSERT_TRUE(lists[kVideoTypeList].has_value());
    EXPECT_EQ(lists[kVideoTypeList]->choices, (std::vector<std::string>{"WMV", "H.264"}));
    ASSERT_EQ(lists[kVideoSizeList].has_value(), c.present);
    if (c.present) {
        EXPECT_EQ(lists[kVideoSizeList]->choices, c.choices);
        EXPECT_EQ(lists[kVideoSizeList]->default_position, c.default_position);
    }
    // The file has no further lists, so the entries from the frame rate onwards must be empty.
    // This relies on the type and size lists coming before kFrameRateList.
    for (int k = kFrameRateList; k < kChoiceListCount; ++k)
        EXPECT_FALSE(lists[k].has_value()) << ChoiceListTable()[k].key;
}

std::string Long(char c, size_t n) { return std::string(n, c); }

// An empty element counts as no list. Blanks and a line break at the very start are dropped, but
// those beside a separator or at the end belong to the choice. The whole text is cut first, then
// each choice: 1020 letters, the semicolon and 2 of the 6 b's make 1023 bytes, after which the
// first choice shrinks to 255. The two-byte character after 254 letters would end at byte 256, so
// it is dropped whole.
INSTANTIATE_TEST_SUITE_P(
    All, ChoiceListTest,
    testing::Values(
        ListCase{"Missing", "", false, {}, 0}, ListCase{"EmptyText", "<vsize default=\"1\"></vsize>", false, {}, 0},
        ListCase{"SelfClosing", "<vsize/>", false, {}, 0},
        ListCase{"NoDefaultReadsZero", "<vsize>a;b</vsize>", true, {"a", "b"}, 0},
        ListCase{"EmptyDefaultReadsZero", "<vsize default=\"\">a</vsize>", true, {"a"}, 0},
        ListCase{"DefaultBeyondTheEndIsKept", "<vsize default=\"7\">a;b</vsize>", true, {"a", "b"}, 7},
        ListCase{"TrailingSeparatorGivesEmptyLastChoice", "<vsize default=\"0\">a;b;</vsize>", true, {"a", "b", ""}, 0},
        ListCase{"AdjacentSeparators", "<vsize>a;;b</vsize>", true, {"a", "", "b"}, 0},
        ListCase{"SpacesAndFinalLineBreakBelongToChoices", "<vsize default=\"1\">\n   a ; b\n</vsize>", true,
                 {"a ", " b\n"}, 1},
        ListCase{"ChoiceCutTo255Bytes", "<vsize>" + Long('c', 300) + ";d</vsize>", true, {Long('c', 255), "d"}, 0},
        ListCase{"CutNeverSplitsACharacter", "<vsize>" + Long('c', 254) + "\xC3\xA9" + "</vsize>", true,
                 {Long('c', 254)}, 0},
        ListCase{"ListCutTo1023Bytes", "<vsize>" + Long('a', 1020) + ";bbbbbb</vsize>", true, {Long('a', 255), "bb"},
                 0}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(ChoiceListFileTest, KeysAreReadInTheirOrder) {
    std::string lists;
    // Each list gets its own key as its only choice and its index as the default, so two lists
    // that are mixed up show in both values.
    for (size_t k = 0; k < ChoiceListTable().size(); ++k)
        lists += std::string("<") + ChoiceListTable()[k].key + " default=\"" + std::to_string(k) + "\">" +
                 ChoiceListTable()[k].key + "</" + ChoiceListTable()[k].key + ">";
    Folder folder("", DataList(lists));
    ChoiceLists read = ProfileCatalogue(folder.path).read_choice_lists();
    // Written out instead of taken from the table, so that reordering the table fails here. The
    // list constants used as indexes depend on this order.
    const std::vector<std::string> keys = {"vcodec", "vsize", "framerate", "vbitrate", "aspect",
                                           "acodec", "achannel", "abitrate", "asample", "avolume"};
    for (size_t k = 0; k < keys.size(); ++k) {
        ASSERT_TRUE(read[k].has_value()) << keys[k];
        EXPECT_EQ(read[k]->choices, std::vector<std::string>{keys[k]});
        EXPECT_EQ(read[k]->default_position, static_cast<int32_t>(k));
    }
}

TEST(ChoiceListFileTest, MissingOrBrokenDataFileGivesNothingForTheLostLists) {
    profilestest::XmlMessages quiet;
    Folder missing("", "");
    for (const auto& list : ProfileCatalogue(missing.path).read_choice_lists()) EXPECT_FALSE(list.has_value());
    // Reading stops at the XML comment, so the list before it survives and the one after it is
    // lost.
    Folder broken("", DataList("<vcodec>WMV</vcodec><!-- x --><vsize>1 x 1</vsize>"));
    ChoiceLists read = ProfileCatalogue(broken.path).read_choice_lists();
    EXPECT_TRUE(read[kVideoTypeList].has_value());
    EXPECT_FALSE(read[kVideoSizeList].has_value());
}

// Custom choices: each case starts from a reset record prepared by `before`,
// converts the defaults' texts with one or more texts changed, and lists the
// fields that must differ from the default conversion.
CustomChoice DefaultTexts() {
    CustomChoice c;
    c[kVideoTypeList] = "WMV";
    c[kVideoSizeList] = "320 x 240";
    c[kFrameRateList] = "25 fps";
    c[kVideoQualityList] = "512 kbps";
    c[kAspectList] = "Original";
    c[kAudioTypeList] = "WMA";
    c[kAudioQualityList] = "128 kbps";
    c[kSampleRateList] = "48000 Hz";
    c[kVolumeList] = "100%";
    // Channels are chosen by position and not by text. The count is the position plus one, so 1
    // means stereo, 0 means mono, and -1 for no selection gives 0.
    c.audio_channels_position = 1;
    return c;
}

struct CustomCase {
    const char* name;
    // Edits the default texts; null keeps them all.
    std::function<void(CustomChoice&)> texts;
    std::function<void(OutputSettings&)> before;
    // Applied on top of the converted defaults, not on the starting record. A case in which an
    // earlier value survives must therefore put that value back itself.
    std::function<void(OutputSettings&)> expected_change;
};

void PrintTo(const CustomCase& c, std::ostream* os) { *os << c.name; }

class CustomChoiceTest : public testing::TestWithParam<CustomCase> {};

TEST_P(CustomChoiceTest, ConvertsTexts) {
    const CustomCase& c = GetParam();
    // No file is loaded here, as the conversion works on the texts alone.
    ProfileCatalogue catalogue(profilestest::ScratchRoot());
    OutputSettings start = Reset();
    if (c.before) c.before(start);

    OutputSettings expected = start;
    // The default texts are converted from the same starting record as the changed ones, so the
    // two results differ only through the texts that the case changes.
    catalogue.apply_custom(DefaultTexts(), expected);
    if (c.expected_change) c.expected_change(expected);

    CustomChoice texts = DefaultTexts();
    if (c.texts) c.texts(texts);
    OutputSettings applied = start;
    catalogue.apply_custom(texts, applied);
    EXPECT_EQ(Describe(applied), Describe(expected));
}

// Volume is percent times 256 over 100, cut toward zero: "50%" gives 128, and "-33" gives -84 from
// -84.48. An empty volume keeps the earlier value, but a blank one reads as 0, and so does
// 2000000000%, whose result does not fit an int32_t. Words such as "Original" give 0 for the frame
// and sample rates. Texts are trimmed before they are matched or stored, as " 16:9 " shows.
INSTANTIATE_TEST_SUITE_P(
    All, CustomChoiceTest,
    testing::Values(
        CustomCase{"H264", [](CustomChoice& c) { c[kVideoTypeList] = "H.264"; }, nullptr,
                   [](OutputSettings& s) {
                       // The video type brings its own audio codec and container, which replace
                       // the wmav2 that goes with the default WMV. H.264 also sets the encoder
                       // profile, which MPEG-4 below does not.
                       s.video_codec = "libx264";
                       s.audio_codec = "libfaac";
                       s.format = "mp4";
                       s.video_profile = "main";
                   }},
        CustomCase{"Mpeg4", [](CustomChoice& c) { c[kVideoTypeList] = " MPEG-4\n"; }, nullptr,
                   [](OutputSettings& s) {
                       s.video_codec = "libxvid";
                       s.audio_codec = "libfaac";
                       s.format = "mp4";
                   }},
        CustomCase{"VideoTypeAudioCodecWins", [](CustomChoice& c) { c[kAudioTypeList] = "AAC-LC"; }, nullptr, nullptr},
        CustomCase{"AudioTypeAloneWithUnknownVideoType",
                   [](CustomChoice& c) {
                       // AVC is not a known video type, so it sets no codec and no format. The
                       // audio type then decides the audio codec, which a known video type would
                       // have overridden.
                       c[kVideoTypeList] = "AVC";
                       c[kAudioTypeList] = "AAC-LC";
                   },
                   nullptr,
                   [](OutputSettings& s) {
                       s.video_codec = "";
                       s.audio_codec = "libfaac";
                       s.format = "";
                   }},
        CustomCase{"BuiltInTextsSetNoCodec",
                   [](CustomChoice& c) {
                       // Neither text is a known name in its place; "MPEG4" lacks the hyphen of
                       // "MPEG-4". Both codecs and the format therefore stay empty as after the
                       // reset.
                       c[kVideoTypeList] = "MPEG4";
                       c[kAudioTypeList] = "AVC";
                   },
                   nullptr,
                   [](OutputSettings& s) {
                       s.video_codec = "";
                       s.audio_codec = "";
                       s.format = "";
                   }},
        CustomCase{"SizeWithRemark", [](CustomChoice& c) { c[kVideoSizeList] = "640 x 360 (16:9)"; }, nullptr,
                   [](OutputSettings& s) {
                       // The height ends at the parenthesis, so the remark about the shape plays
                       // no part.
                       s.width = 640;
                       s.height = 360;
                   }},
        CustomCase{"SizeWithoutSpaces", [](CustomChoice& c) { c[kVideoSizeList] = "176x144"; }, nullptr,
                   [](OutputSettings& s) {
                       s.width = 176;
                       s.height = 144;
                   }},
        CustomCase{"OriginalSizeKeepsEarlierWidth", [](CustomChoice& c) { c[kVideoSizeList] = " Original "; },
                   [](OutputSettings& s) { s.width = 999; },
                   [](OutputSettings& s) {
                       // Without an x the whole text is read as the height, which gives 0 here,
                       // and the width is not touched. The converted defaults had put 320 over the
                       // 999, so it is restored for the comparison.
                       s.width = 999;
                       s.height = 0;
                       s.fit = "";  // the source's own shape
                   }},
        CustomCase{"UppercaseXIsNotASeparator", [](CustomChoice& c) { c[kVideoSizeList] = "640X480"; }, nullptr,
                   [](OutputSettings& s) {
                       s.width = 0;  // unchanged from the reset
                       // Only a small x separates the sides, so the whole text is read as the
                       // height and its leading number is 640.
                       s.height = 640;
                       s.fit = "";
                   }},
        CustomCase{"ParenthesisBeforeTheXLeavesHeightWhole", [](CustomChoice& c) { c[kVideoSizeList] = "a(b) x 90"; },
                   nullptr,
                   [](OutputSettings& s) {
                       // The left side "a(b)" has no leading number and gives 0. Its parenthesis
                       // comes before the x and must not cut off the height.
                       s.width = 0;
                       s.height = 90;
                       s.fit = "";
                   }},
        CustomCase{"LoneXChangesNothing", [](CustomChoice& c) { c[kVideoSizeList] = "x"; },
                   [](OutputSettings& s) {
                       // With nothing on either side of the x, neither size is written, so these
                       // values must remain.
                       s.width = 7;
                       s.height = 9;
                   },
                   [](OutputSettings& s) {
                       // The default conversion changed them to 320 and 240, so the expected
                       // record has to be set back.
                       s.width = 7;
                       s.height = 9;
                   }},
        CustomCase{"EmptyQualityIsZero", [](CustomChoice& c) { c[kVideoQualityList] = ""; }, nullptr,
                   [](OutputSettings& s) { s.video_bitrate = 0; }},
        CustomCase{"QualityWithUnit", [](CustomChoice& c) { c[kVideoQualityList] = "  1500 kbps"; }, nullptr,
                   [](OutputSettings& s) { s.video_bitrate = 1500; }},
        CustomCase{"AspectTakenTrimmed", [](CustomChoice& c) { c[kAspectList] = " 16:9 "; }, nullptr,
                   [](OutputSettings& s) { s.aspect = "16:9"; }},
        CustomCase{"OriginalFrameRate", [](CustomChoice& c) { c[kFrameRateList] = "Original"; }, nullptr,
                   [](OutputSettings& s) { s.frame_rate = 0; }},
        CustomCase{"FrameRateWordsReadAsZero", [](CustomChoice& c) { c[kFrameRateList] = "Same As Input File"; },
                   nullptr, [](OutputSettings& s) { s.frame_rate = 0; }},
        CustomCase{"FractionalFrameRate", [](CustomChoice& c) { c[kFrameRateList] = "29.97    fps"; }, nullptr,
                   [](OutputSettings& s) { s.frame_rate = 29.97; }},
        CustomCase{"AudioQuality", [](CustomChoice& c) { c[kAudioQualityList] = "96     kbps"; }, nullptr,
                   [](OutputSettings& s) { s.audio_bitrate = 96; }},
        CustomCase{"FirstChannelChoiceIsMono", [](CustomChoice& c) { c.audio_channels_position = 0; }, nullptr,
                   [](OutputSettings& s) { s.audio_channels = 1; }},
        CustomCase{"NoChannelSelection", [](CustomChoice& c) { c.audio_channels_position = -1; }, nullptr,
                   [](OutputSettings& s) { s.audio_channels = 0; }},
        CustomCase{"OriginalSampleRate", [](CustomChoice& c) { c[kSampleRateList] = "Original"; }, nullptr,
                   [](OutputSettings& s) { s.sample_rate = 0; }},
        CustomCase{"SampleRateWithUnit", [](CustomChoice& c) { c[kSampleRateList] = "24000  Hz"; }, nullptr,
                   [](OutputSettings& s) { s.sample_rate = 24000; }},
        CustomCase{"HalfVolume", [](CustomChoice& c) { c[kVolumeList] = "50%"; }, nullptr,
                   [](OutputSettings& s) { s.volume = 128; }},
        CustomCase{"VolumeAndProfileAgree", [](CustomChoice& c) { c[kVolumeList] = "150%"; }, nullptr,
                   [](OutputSettings& s) { s.volume = 384; }},
        CustomCase{"VolumeTruncates", [](CustomChoice& c) { c[kVolumeList] = "250%"; }, nullptr,
                   [](OutputSettings& s) { s.volume = 640; }},
        CustomCase{"OddVolumeTruncatesTowardZero", [](CustomChoice& c) { c[kVolumeList] = "-33"; }, nullptr,
                   [](OutputSettings& s) { s.volume = -84; }},
        CustomCase{"EmptyVolumeKeepsEarlierValue", [](CustomChoice& c) { c[kVolumeList] = ""; },
                   [](OutputSettings& s) { s.volume = 300; }, [](OutputSettings& s) { s.volume = 300; }},
        CustomCase{"BlankVolumeIsNotEmpty", [](CustomChoice& c) { c[kVolumeList] = " "; }, nullptr,
                   [](OutputSettings& s) { s.volume = 0; }},
        CustomCase{"HugeVolumeIsNotGiven", [](CustomChoice& c) { c[kVolumeList] = "2000000000%"; }, nullptr,
                   [](OutputSettings& s) { s.volume = 0; }}),
    [](const testing::TestParamInfo<CustomCase>& info) { return std::string(info.param.name); });

TEST(CustomChoiceRulesTest, DefaultTextsGiveTheStartUpValues) {
    OutputSettings s = Reset();
    ProfileCatalogue(profilestest::ScratchRoot()).apply_custom(DefaultTexts(), s);
    OutputSettings expected;
    // The aspect text "Original" is stored as an empty text, while a start-up record holds the
    // word itself. It is the only field in which the two may differ.
    expected.aspect = "";
    EXPECT_EQ(Describe(s), Describe(expected));
}

TEST(CustomChoiceRulesTest, TuningFieldsAndCheckStatesAreLeftAlone) {
    OutputSettings s;
    s.target = "vcd";
    s.author = "a";
    s.bitexact = 1;
    s.level = 30;
    s.coder = 0;
    s.bitrate_tolerance = 10;
    s.buffer_size = 100;
    s.max_rate = 200;
    s.gop_size = 12;
    s.no_video = 1;
    s.shutdown_when_done = 1;
    s.add_to_itunes = 1;
    // Copied once the tuning fields and check states are set, so the final comparison requires
    // each of them to come through the conversion unchanged.
    OutputSettings expected = s;
    CustomChoice c = DefaultTexts();
    c[kVideoTypeList] = "H.264";
    ProfileCatalogue(profilestest::ScratchRoot()).apply_custom(c, s);
    // These five fields are the whole difference: the other default texts convert to values that
    // the start-up record already holds, such as 320 by 240 and volume 256.
    expected.video_codec = "libx264";
    expected.audio_codec = "libfaac";
    expected.format = "mp4";
    expected.aspect = "";
    expected.video_profile = "main";  // what custom H.264 asks of the encoder
    EXPECT_EQ(Describe(s), Describe(expected));
}

// The video type has the last word on audio: WMV brings wmav2 even though AAC-LC was chosen, which
// would otherwise give libfaac.
TEST(CustomChoiceRulesTest, WmvWithAacEndsWithWindowsAudio) {
    CustomChoice c = DefaultTexts();
    c[kAudioTypeList] = "AAC-LC";
    OutputSettings s = Reset();
    ProfileCatalogue(profilestest::ScratchRoot()).apply_custom(c, s);
    EXPECT_EQ(s.audio_codec, "wmav2");
}

}  // namespace
