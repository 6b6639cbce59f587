// The profile and choice files that ship beside the programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "profile_catalogue.h"
#include "profiles_test_util.h"

using profilestest::ChoiceAt;
using profilestest::DefaultPositions;
using profilestest::Describe;
using profilestest::ListPositions;

namespace {

TEST(ShippedSettingsTest, BuildCopiesTheFilesBesideThePrograms) {
    // The copies are made by the build, so an edit to a source file fails here until the programs
    // are built again.
    for (const char* name : {"Zune.xml", "Data.xml"}) {
        const std::string copy = settings_folder() + "/" + name;
        // Stops at a missing copy, so that it is reported by its path and not as a difference in
        // content.
        ASSERT_TRUE(std::filesystem::exists(copy)) << copy;
        EXPECT_EQ(profilestest::ReadFile(copy),
                  profilestest::ReadFile(std::string(CORVANE_SOURCE_SETTING) + "/" + name))
            << name;
    }
}

TEST(ShippedSettingsTest, FilesLoadCompletelyWithoutMessages) {
    for (const char* name : {"Zune.xml", "Data.xml"}) {
        // Made anew for each file and before the load, so the text can hold only what this file
        // caused.
        profilestest::XmlMessages messages;
        XmlDocument doc;
        EXPECT_EQ(doc.load_file(settings_folder() + "/" + name), 0) << name;
        EXPECT_EQ(messages.text, "") << name;
    }
}

// The record a profile or custom choice leaves must convert: a known codec
// and container pair, even picture sizes, rates a small player takes.
void ExpectSane(const OutputSettings& s) {
    // A codec new to the shipped files has to be added here, and the count of codecs in the
    // profile test raised with it.
    static const std::set<std::string> videoCodecs = {"libx264", "libxvid", "wmv2"};
    EXPECT_TRUE(videoCodecs.count(s.video_codec)) << s.video_codec;
    // The container is tied to the video codec: wmv2 goes into wmv, and the other two into mp4.
    EXPECT_EQ(s.format, s.video_codec == "wmv2" ? "wmv" : "mp4");
    if (s.format == "mp4") {
        EXPECT_EQ(s.audio_codec, "libfaac");
    } else {
        // An empty audio codec is accepted only with wmv; an mp4 record has to name libfaac.
        EXPECT_TRUE(s.audio_codec.empty() || s.audio_codec == "wmav2") << s.audio_codec;
    }
    if (s.width > 0 && s.height > 0) {
        // The usual 4:2:0 pictures store colour at half the width and height, so an odd size would
        // not divide.
        EXPECT_EQ(s.width % 2, 0);
        EXPECT_EQ(s.height % 2, 0);
        EXPECT_LE(s.width, 1920);
        EXPECT_LE(s.height, 1080);
    } else {
        EXPECT_EQ(s.height, 0) << "a size is given whole or not at all";
    }
    // A rate of 0 keeps the source's own, so the range applies only to a rate that was chosen.
    EXPECT_TRUE(s.frame_rate == 0 || (s.frame_rate >= 10 && s.frame_rate <= 60)) << s.frame_rate;
    EXPECT_GE(s.video_bitrate, 200);
    EXPECT_LE(s.video_bitrate, 5000);
    EXPECT_GE(s.audio_bitrate, 32);
    EXPECT_LE(s.audio_bitrate, 320);
    EXPECT_TRUE(s.audio_channels == 1 || s.audio_channels == 2) << s.audio_channels;
    static const std::set<int> rates = {0, 22050, 24000, 32000, 44100, 48000};
    EXPECT_TRUE(rates.count(s.sample_rate)) << s.sample_rate;
    // Volume counts 256 as 100 percent, so 64 to 1024 is 25 to 400 percent.
    EXPECT_TRUE(s.volume == 0 || (s.volume >= 64 && s.volume <= 1024)) << s.volume;
    // The two ratios with a colon are matched as text; any other aspect must read as a decimal
    // number above 1, so "1.85" passes and "0.75" does not.
    EXPECT_TRUE(s.aspect.empty() || s.aspect == "4:3" || s.aspect == "16:9" || ReadDecimalNumber(s.aspect) > 1.0)
        << s.aspect;
}

TEST(ShippedSettingsTest, EveryProfileHasAUniqueNameAndSaneSettings) {
    ProfileCatalogue catalogue;
    catalogue.load_profiles();
    const std::vector<std::string> names = catalogue.profile_names();
    ASSERT_GE(names.size(), 7u);
    // A set drops repeats, so its size falls below the list's as soon as two profiles share a
    // name.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    std::set<std::string> codecs;
    for (size_t k = 1; k <= names.size(); ++k) {
        SCOPED_TRACE(names[k - 1]);
        EXPECT_FALSE(names[k - 1].empty());
        OutputSettings s;
        s.reset();
        catalogue.apply_profile(static_cast<int>(k), s);
        ExpectSane(s);
        // ExpectSane accepts a record without a size, which suits "Original" in the custom lists;
        // a shipped profile has to name its screen.
        EXPECT_GT(s.width, 0);
        // Each says how the picture meets its screen, how fast a source's own
        // rate may be, and what its stream signals to the device.
        EXPECT_TRUE(s.fit == "pad" || s.fit == "fit") << s.fit;
        EXPECT_GT(s.max_frame_rate, 0);
        EXPECT_LE(s.max_frame_rate, 60);
        // H.264 needs both a named profile and a level, MPEG-4 below only a level, and WMV
        // neither.
        if (s.video_codec == "libx264") {
            EXPECT_FALSE(s.video_profile.empty());
            EXPECT_GT(s.level, 0);
        }
        if (s.video_codec == "libxvid") {
            EXPECT_GT(s.level, 0);
        }
        codecs.insert(s.video_codec);
    }
    // ExpectSane knows exactly three codecs, so a count of 3 means each of them is used.
    EXPECT_EQ(codecs.size(), 3u) << "one profile at least per video codec";
}

TEST(ShippedSettingsTest, EveryListIsPresentAndItsDefaultsGiveTheStartUpSettings) {
    const ChoiceLists lists = ProfileCatalogue().read_choice_lists();
    for (size_t k = 0; k < lists.size(); ++k) {
        ASSERT_TRUE(lists[k].has_value()) << ChoiceListTable()[k].key;
        EXPECT_GE(lists[k]->default_position, 0) << ChoiceListTable()[k].key;
        // The default is an index into the choices, so for five entries it must lie from 0 to 4.
        EXPECT_LT(static_cast<size_t>(lists[k]->default_position), lists[k]->choices.size())
            << ChoiceListTable()[k].key;
        for (const std::string& choice : lists[k]->choices) EXPECT_FALSE(choice.empty()) << ChoiceListTable()[k].key;
    }
    const CustomChoice defaults = ChoiceAt(lists, DefaultPositions(lists));
    // The list's default text equals the aspect of a new record, before apply_custom turns that
    // text into an empty one.
    EXPECT_EQ(defaults[kAspectList], OutputSettings().aspect);
    OutputSettings s;
    s.reset();
    ProfileCatalogue().apply_custom(defaults, s);
    OutputSettings expected;
    expected.aspect = "";  // the dialog turns "Original" into no aspect
    // Comparing the descriptions prints both records in full when they differ.
    EXPECT_EQ(Describe(s), Describe(expected));
}

TEST(ShippedSettingsTest, EveryChoiceOfEveryListConvertsToSaneValues) {
    const ChoiceLists lists = ProfileCatalogue().read_choice_lists();
    const ListPositions defaults = DefaultPositions(lists);
    for (size_t k = 0; k < lists.size(); ++k) {
        ASSERT_TRUE(lists[k].has_value());
        for (size_t p = 0; p < lists[k]->choices.size(); ++p) {
            SCOPED_TRACE(std::string(ChoiceListTable()[k].key) + ": '" + lists[k]->choices[p] + "'");
            // Starts from the defaults each time, so one list varies alone and a failure points to
            // the entry in the trace.
            ListPositions positions = defaults;
            positions[k] = static_cast<int32_t>(p);
            OutputSettings s;
            s.reset();
            ProfileCatalogue().apply_custom(ChoiceAt(lists, positions), s);
            ExpectSane(s);
            // The list's own field took a value of its own.
            const std::string& text = lists[k]->choices[p];
            const bool original = text.find("Original") != std::string::npos;
            switch (k) {
                case kVideoSizeList:
                    // This holds one way only: an entry other than "Original" must give a width,
                    // while "Original" is not checked further.
                    EXPECT_TRUE(original || s.width > 0);
                    break;
                case kFrameRateList:
                    // The two sides must agree: a rate is set exactly when the entry is not
                    // "Original".
                    EXPECT_EQ(s.frame_rate > 0, !original);
                    break;
                case kSampleRateList:
                    EXPECT_EQ(s.sample_rate > 0, !original);
                    break;
                case kAspectList:
                    EXPECT_EQ(s.aspect.empty(), original);
                    break;
                case kVolumeList:
                    // Multiplies before dividing, in whole numbers: "150%" would give 150 * 256 /
                    // 100 = 384.
                    EXPECT_EQ(s.volume, ReadDecimalInt(text) * 256 / 100);
                    break;
                case kAudioChannelsList:
                    // The channel count comes from the entry's place, not its text: the first
                    // gives 1 and the second 2, so the order in the file matters.
                    EXPECT_EQ(s.audio_channels, static_cast<int32_t>(p) + 1);
                    break;
                // The remaining lists have no check of their own here; ExpectSane above covers
                // them.
                default:
                    break;
            }
        }
    }
}

}  // namespace
