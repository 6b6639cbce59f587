// The settings table holds together: each setting once, a test of "given"
// that fits its kind, one job field and one place in the argument vector
// for each engine word, the codecs by the names people see, and lists that
// show a profile's own values.
#include "settings_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "conversion_job.h"
#include "job_settings.h"
#include "profile_catalogue.h"
#include "profiles_test_util.h"

namespace {

// Strips blanks, tabs and line ends from both ends and keeps those inside. For "\t16:9 " the first
// other character is at 1 and the last at 4, so substr(1, 4) gives "16:9".
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    // The npos test has to come first: substr throws when its start lies past the end of the
    // string, as it would for an empty or all-blank text.
    return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

TEST(SettingsTableTest, EachSettingHasOneRowAndOneName) {
    std::set<std::string> names, attributes;
    for (const SettingRow& row : SettingsTable()) {
        // insert reports false in second when the name was already there, so a repeated name fails
        // on its second row.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        if (row.attribute) {
            EXPECT_TRUE(attributes.insert(row.attribute).second) << row.attribute;
        }
        // The look-up by member has to lead back to this very row, compared by address. Two rows
        // for one member cannot both pass, since the look-up has one answer for both.
        ASSERT_EQ(SettingOf(row.member), &row) << row.name;
    }
    // With unique names and the look-up above, 31 names also mean 31 different members. The number
    // is written by hand, so a new setting has to raise it together with its row.
    EXPECT_EQ(names.size(), 31u) << "every member of OutputSettings";
}

TEST(SettingsTableTest, GivenFitsTheKindAndFlagsAreWholeNumbers) {
    for (const SettingRow& row : SettingsTable()) {
        SCOPED_TRACE(row.name);
        // A row without an option has no engine word, so the rules for words, formats and "given"
        // do not apply to it.
        if (!row.option) continue;
        EXPECT_EQ(row.option[0], '-');
        // The test of "given" follows the kind: a text counts when it is not empty and is passed
        // through as it stands, while a number needs one of the other tests.
        if (KindOf(row) == SettingKind::Text) {
            EXPECT_EQ(row.given, GivenWhen::NotEmpty);
            EXPECT_STREQ(row.format, "%s");
        } else {
            EXPECT_NE(row.given, GivenWhen::NotEmpty);
        }
        // A row without a format has no pattern to print a value with: its word stands alone as a
        // flag, which needs a whole number behind it.
        if (!row.format) {
            EXPECT_EQ(KindOf(row), SettingKind::Int) << "a flag is on above 0";
        }
        if (row.second) {
            EXPECT_EQ(KindOf(row), SettingKind::Int);
        }
    }
}

TEST(SettingsTableTest, DefaultsAndResetValuesAreNotGivenWhereTheyShouldBe) {
    OutputSettings reset;
    reset.reset();
    ConversionJob job;
    job.inputPath = "in.avi";
    job.outputPath = "out.mp4";
    ApplyOutputSettings(reset, job);
    // Stops here on a refusal, because the count below means something only for a vector that was
    // built.
    ASSERT_TRUE(job.BuildArguments());
    // A reset record gives the engine nothing but the paths.
    EXPECT_EQ(job.Args().Count(), 5);
}

// Every engine word has its place in the job's vector once, and the copy
// takes every setting that has a word into it.
TEST(SettingsTableTest, EveryEngineWordHasItsJobField) {
    // Counts how often each word occurs in the job's list; operator[] starts a new word at 0
    // before the increment.
    std::map<std::string, int> places;
    for (const JobWord& word : ConversionJob::Words())
        if (word.option) ++places[word.option];
    for (const SettingRow& row : SettingsTable()) {
        if (!row.option) continue;
        // A word the job lacks is read as 0 and fails here. The reading also inserts it into the
        // map, so the loop below reports it a second time.
        EXPECT_EQ(places[row.option], 1) << row.option;
    }
    // This catches the other direction: a word the job lists twice fails even when no setting uses
    // it.
    for (const auto& [option, count] : places) EXPECT_EQ(count, 1) << option;

    // Values unlike every default, each giving its word.
    OutputSettings s;
    s.reset();
    // The text goes through the same conversion for each kind: text settings become "t" and
    // numeric ones 7.
    for (const SettingRow& row : SettingsTable())
        SetFromText(row, KindOf(row) == SettingKind::Text ? std::string("t") : std::string("7"), s);
    ConversionJob job;
    job.inputPath = "in.avi";
    job.outputPath = "out.mp4";
    ApplyOutputSettings(s, job);
    ASSERT_TRUE(job.BuildArguments()) << job.Refusal();
    std::set<std::string> words;
    // Index 0 is the program's place in an argument vector, so the search starts at 1. Options and
    // their values land in one set, which shows that a word is present but not where it stands.
    for (int i = 1; i < job.Args().Count(); ++i) words.insert(job.Args().Argv()[i]);
    for (const SettingRow& row : SettingsTable())
        if (row.option) {
            EXPECT_TRUE(words.count(row.option)) << row.option;
        }
    // Width and height were both set to 7 above, and the engine takes them as one value joined by
    // X.
    EXPECT_TRUE(words.count("7X7")) << "the size takes the height with the width";
}

// A list sets the settings whose rows name it, and the Video Type the sound
// and container that come with the codec; every setting that names a list
// is set by one of the shipped entries.
TEST(SettingsTableTest, EachListSetsTheSettingsThatNameIt) {
    const ChoiceLists lists = ProfileCatalogue().read_choice_lists();
    // Gathers names over all lists and entries, so it can be judged only after the outer loop has
    // ended.
    std::set<std::string> reached;
    for (const ChoiceListRow& list : ChoiceListTable()) {
        ASSERT_TRUE(lists[list.list].has_value()) << list.key;
        std::set<std::string> allowed;
        for (const SettingRow& row : SettingsTable())
            if (row.list == list.list) allowed.insert(row.name);
        // These two may change along with the codec without failing, but they are not counted as
        // reached here unless their own rows name this list.
        if (list.list == kVideoTypeList) allowed.insert({"audio_codec", "format"});
        for (size_t p = 0; p < lists[list.list]->choices.size(); ++p) {
            CustomChoice c;
            c[list.list] = lists[list.list]->choices[p];
            // The position is given beside the text, so that a list working from the position sees
            // the same entry p.
            c.audio_channels_position = static_cast<int32_t>(p);
            OutputSettings before;
            before.reset();
            // Both records start from the same reset state, so a difference can come only from
            // apply. An entry that gives the reset value shows no change; a setting is reached
            // once some entry of its list gives another value.
            OutputSettings after = before;
            list.apply(c, after);
            for (const SettingRow& row : SettingsTable()) {
                // The member pointers differ in type from row to row, so a generic lambda compares
                // the two records through whichever one the row holds.
                const bool changed =
                    std::visit([&](auto member) { return !(before.*member == after.*member); }, row.member);
                if (!changed) continue;
                EXPECT_TRUE(allowed.count(row.name)) << list.key << " '" << c[list.list] << "' sets " << row.name;
                if (row.list == list.list) reached.insert(row.name);
            }
        }
    }
    // The loop above finds settings changed by the wrong list; this one finds settings that no
    // entry of their own list changes.
    for (const SettingRow& row : SettingsTable()) {
        if (row.list != kNoList) {
            EXPECT_TRUE(reached.count(row.name)) << row.name << " names a list that never sets it";
        }
    }
}

// One look-up by display name and what it must find. A case that stops after display leaves
// encoder null and expects no row at all.
struct CodecCase {
    const char* name;
    CodecMedia media;
    const char* display;
    const char* encoder = nullptr;  // nullptr: no such codec
    const char* codec = nullptr;
    const char* extension = nullptr;
    const char* container = nullptr;
};

// GoogleTest finds this overload by the argument's type and prints the name in failures instead of
// the raw bytes of the struct.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class CodecTableTest : public testing::TestWithParam<CodecCase> {};

TEST_P(CodecTableTest, DisplayNameGivesEncoderCodecAndFiles) {
    const CodecCase& c = GetParam();
    const CodecRow* row = FindCodec(c.media, c.display);
    // The remaining expectations are null in such a case, so the test ends after checking that
    // nothing was found.
    if (!c.encoder) {
        EXPECT_EQ(row, nullptr);
        return;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->encoder, c.encoder);
    EXPECT_STREQ(row->codec, c.codec);
    EXPECT_STREQ(row->extension, c.extension);
    EXPECT_STREQ(row->container, c.container);
    // The way back from the encoder must reach the same row, not merely one with equal texts.
    EXPECT_EQ(CodecForEncoder(c.media, c.encoder), row);
    EXPECT_EQ(ContainerForExtension(c.extension), c.container);
}

// GoogleTest needs case names that are unique and free of spaces and punctuation, which is why
// "H.264" runs as H264.
INSTANTIATE_TEST_SUITE_P(All, CodecTableTest,
                         testing::Values(CodecCase{"Wmv", CodecMedia::Video, "WMV", "wmv2", "wmv2", "wmv", "asf"},
                                         CodecCase{"H264", CodecMedia::Video, "H.264", "libx264", "h264", "mp4", "mp4"},
                                         CodecCase{"Mpeg4", CodecMedia::Video, "MPEG-4", "libxvid", "mpeg4", "mp4",
                                                   "mp4"},
                                         CodecCase{"Hevc", CodecMedia::Video, "HEVC", "libx265", "hevc", "mp4", "mp4"},
                                         CodecCase{"Wma", CodecMedia::Audio, "WMA", "wmav2", "wmav2", "wma", "asf"},
                                         CodecCase{"Aac", CodecMedia::Audio, "AAC-LC", "libfaac", "aac", "mp4", "mp4"},
                                         CodecCase{"NamesAreCaseSensitive", CodecMedia::Video, "h.264"},
                                         CodecCase{"AudioNameIsNoVideo", CodecMedia::Video, "AAC-LC"},
                                         CodecCase{"BuiltInTextsAreNoCodecs", CodecMedia::Video, "AVC"}),
                         [](const testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

// Both inputs may be empty: an empty format hands the choice to the codec, and an empty or unknown
// codec ends at mp4.
struct ExtensionCase {
    const char* name;
    const char* videoCodec;
    const char* format;
    const char* extension;
    const char* container;
};

void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class ExtensionTest : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionTest, TheFormatElseTheVideoCodecsOwn) {
    OutputSettings s;
    s.video_codec = GetParam().videoCodec;
    s.format = GetParam().format;
    EXPECT_EQ(ExtensionFor(s), GetParam().extension);
    // The container follows the extension found, not the codec: libx264 with the format wmv gives
    // wmv and therefore asf.
    EXPECT_EQ(ContainerForExtension(ExtensionFor(s)), GetParam().container);
}

INSTANTIATE_TEST_SUITE_P(All, ExtensionTest,
                         testing::Values(ExtensionCase{"Format", "wmv2", "avi", "avi", "avi"},
                                         ExtensionCase{"WmvFormat", "libx264", "wmv", "wmv", "asf"},
                                         ExtensionCase{"WmaFormat", "", "wma", "wma", "asf"},
                                         ExtensionCase{"WmvCodec", "wmv2", "", "wmv", "asf"},
                                         ExtensionCase{"H264Codec", "libx264", "", "mp4", "mp4"},
                                         ExtensionCase{"UnknownCodec", "vp8", "", "mp4", "mp4"},
                                         ExtensionCase{"NoCodec", "", "", "mp4", "mp4"}),
                         [](const testing::TestParamInfo<ExtensionCase>& info) {
                             return std::string(info.param.name);
                         });

// The numbers are the profile_idc values of the H.264 standard. Names match by exact case, and 0
// stands for a name that is not known.
TEST(SettingsTableTest, H264ProfileNames) {
    EXPECT_EQ(H264ProfileIdc("baseline"), 66);
    EXPECT_EQ(H264ProfileIdc("main"), 77);
    EXPECT_EQ(H264ProfileIdc("high"), 100);
    EXPECT_EQ(H264ProfileIdc("High"), 0);
    EXPECT_EQ(H264ProfileIdc(""), 0);
}

// What a greyed list shows for a shipped profile is an entry that shows
// that profile: the list's own, or the profile's value added to it.
TEST(SettingsTableTest, ListsShowEveryShippedProfilesOwnValues) {
    ProfileCatalogue catalogue;
    catalogue.load_profiles();
    const size_t profiles = catalogue.profile_names().size();
    ASSERT_GT(profiles, 0u);
    const ChoiceLists lists = catalogue.read_choice_lists();
    // Profiles are numbered from 1, so the last one is equal to the count.
    for (size_t k = 1; k <= profiles; ++k) {
        OutputSettings s;
        // A fresh reset for each profile keeps values of the one before from showing through.
        s.reset();
        catalogue.apply_profile(static_cast<int>(k), s);
        for (const ChoiceListRow& row : ChoiceListTable()) {
            SCOPED_TRACE(std::string(row.key) + " of profile " + std::to_string(k));
            // Such a list is shown by its position, so there is no text to compare; a negative
            // position would mean no entry fits.
            if (row.byPosition) {
                EXPECT_GE(row.shownPosition(s), 0);
                continue;
            }
            EXPECT_TRUE(row.shows(row.shown(s), s)) << row.shown(s);
            // A matching entry converts back to the profile's value.
            ASSERT_TRUE(lists[row.list].has_value());
            for (const std::string& entry : lists[row.list]->choices) {
                // Entries are trimmed for the comparison but applied below as they stand in the
                // list. When none matches, the loop checks nothing: the profile's value is then
                // the one added to the list.
                if (!row.shows(Trim(entry), s)) continue;
                CustomChoice c;
                c[row.list] = entry;
                OutputSettings probe;
                probe.reset();
                row.apply(c, probe);
                // Only this list's text is compared, because the probe has had no other list
                // applied and differs from the profile elsewhere.
                EXPECT_EQ(row.shown(probe), row.shown(s)) << entry;
            }
        }
    }
}

}  // namespace
