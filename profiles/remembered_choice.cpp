#include "remembered_choice.h"

#include "settings_store.h"

namespace {

constexpr const char* kProfileKey = "Software\\Tellmark\\Output\\Profile";
constexpr const char* kKindKey = "Software\\Tellmark\\Output\\Choice";
constexpr const char* kChannelsKey = "Software\\Tellmark\\Output\\Custom\\achannel position";

std::string ListKey(int k) { return std::string("Software\\Tellmark\\Output\\Custom\\") + kChoiceKeys[k]; }

// List texts may end in a line break; the file keeps one line a value.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

bool RememberProfile(const std::string& name) {
    return WriteSetting(kKindKey, "profile") && WriteSetting(kProfileKey, Trim(name));
}

bool RememberCustom(const CustomChoice& c) {
    const std::string texts[kChoiceListCount] = {c.video_type,   c.video_size,  c.frame_rate, c.video_quality,
                                                 c.video_aspect, c.audio_type,  "",           c.audio_quality,
                                                 c.sample_rate,  c.audio_volume};
    bool ok = WriteSetting(kKindKey, "custom");
    for (int k = 0; k < kChoiceListCount; ++k)
        if (k != kAudioChannelsList) ok = WriteSetting(ListKey(k), Trim(texts[k])) && ok;
    return WriteSetting(kChannelsKey, std::to_string(c.audio_channels_position)) && ok;
}

RememberedChoice ReadRememberedChoice() {
    RememberedChoice r;
    const auto kind = ReadSetting(kKindKey);
    if (!kind) return r;
    if (*kind == "profile") {
        const auto name = ReadSetting(kProfileKey);
        if (!name || name->empty()) return r;
        r.profile = *name;
        r.present = true;
        return r;
    }
    if (*kind != "custom") return r;
    for (int k = 0; k < kChoiceListCount; ++k)
        if (const auto text = ReadSetting(ListKey(k))) r.texts[k] = *text;
    if (const auto position = ReadSetting(kChannelsKey)) r.audioChannelsPosition = ReadDecimalInt(*position);
    r.present = true;
    return r;
}

bool RestoreRememberedChoice(ProfileCatalogue& catalogue, OutputSettings& settings) {
    const RememberedChoice r = ReadRememberedChoice();
    if (!r.present) return false;
    if (!r.profile.empty()) {
        catalogue.load_profiles();
        const std::vector<std::string> names = catalogue.profile_names();
        for (size_t i = 0; i < names.size(); ++i) {
            if (Trim(names[i]) != r.profile) continue;
            settings.reset();
            catalogue.apply_profile(static_cast<int>(i) + 1, settings);
            return true;
        }
        return false;
    }
    CustomChoice c;
    c.video_type = r.texts[kVideoTypeList];
    c.video_size = r.texts[kVideoSizeList];
    c.frame_rate = r.texts[kFrameRateList];
    c.video_quality = r.texts[kVideoQualityList];
    c.video_aspect = r.texts[kAspectList];
    c.audio_type = r.texts[kAudioTypeList];
    c.audio_quality = r.texts[kAudioQualityList];
    c.sample_rate = r.texts[kSampleRateList];
    c.audio_volume = r.texts[kVolumeList];
    c.audio_channels_position = r.audioChannelsPosition;
    settings.reset();
    catalogue.apply_custom(c, settings);
    return true;
}
