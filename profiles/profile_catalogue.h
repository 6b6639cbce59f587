// The settings dialog's choices: named profiles from Zune.xml and the ten
// custom choice lists from Data.xml, and their conversion into
// OutputSettings values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output_settings.h"
#include "xml_document.h"

// The folder "setting" beside the running executable.
std::string settings_folder();

// Decimal readers for file and list texts: leading whitespace skipped, an
// optional sign, reading stops at the first character that does not fit;
// no number, or one too large for the type, reads as 0.
int32_t ReadDecimalInt(const std::string& text);
double ReadDecimalNumber(const std::string& text);

// Data.xml's list keys, in the order they are read.
enum ChoiceKey {
    kVideoTypeList,     // "vcodec"
    kVideoSizeList,     // "vsize"
    kFrameRateList,     // "framerate"
    kVideoQualityList,  // "vbitrate"
    kAspectList,        // "aspect"
    kAudioTypeList,     // "acodec"
    kAudioChannelsList, // "achannel"
    kAudioQualityList,  // "abitrate"
    kSampleRateList,    // "asample"
    kVolumeList,        // "avolume"
    kChoiceListCount
};

inline constexpr std::array<const char*, kChoiceListCount> kChoiceKeys = {
    "vcodec", "vsize", "framerate", "vbitrate", "aspect", "acodec", "achannel", "abitrate", "asample", "avolume"};

struct ChoiceList {
    std::vector<std::string> choices;
    // As written; may lie outside the choices, which leaves the list
    // without a selection.
    int32_t default_position = 0;
};

// Longer list texts and choices are cut to these sizes, never beyond a
// UTF-8 character's start, so a cut never splits a character.
inline constexpr size_t kMaxListText = 1023;
inline constexpr size_t kMaxChoiceText = 255;

using ChoiceLists = std::array<std::optional<ChoiceList>, kChoiceListCount>;

// What the dialog's ten custom lists show when OK is pressed.
struct CustomChoice {
    std::string video_type;
    std::string video_size;
    std::string frame_rate;
    std::string video_quality;
    std::string video_aspect;
    std::string audio_type;
    std::string audio_quality;
    std::string sample_rate;
    std::string audio_volume;
    int32_t audio_channels_position = -1;  // -1: nothing selected
};

class ProfileCatalogue {
public:
    // Reads from settings_folder().
    ProfileCatalogue();
    // Reads <folder>/Zune.xml and <folder>/Data.xml.
    explicit ProfileCatalogue(std::string folder);
    virtual ~ProfileCatalogue() = default;
    ProfileCatalogue(const ProfileCatalogue&) = delete;
    ProfileCatalogue& operator=(const ProfileCatalogue&) = delete;

    const std::string& folder() const { return folder_; }

    // Loads <folder>/Zune.xml by its full path; the current directory is
    // left alone. The result is ignored: whatever was read is used.
    void load_profiles();

    // The "name" of each profile in order ("" for a profile without one).
    std::vector<std::string> profile_names();

    // Loads Data.xml and reads the ten lists in kChoiceKeys order; a list
    // whose element is missing or has no text gives nothing.
    ChoiceLists read_choice_lists();

    // Applies profile k (1-based); nothing when there is no such profile.
    void apply_profile(int k, OutputSettings& settings);

    // Converts the custom lists' texts into settings values.
    void apply_custom(const CustomChoice& choice, OutputSettings& settings);

    XmlDocument& profiles_document() { return profiles_; }

private:
    std::string folder_;
    XmlDocument profiles_;
};
