/*
 * Saves the last dialog choice through the settings store and replays it on OutputSettings through
 * a ProfileCatalogue. A kind word, "profile" or "custom", decides which other keys are read back.
 * Writers and reader pick the lists by the same row flags, overProfile and byPosition, and build
 * keys with ListKey, so a change on one side has to be made on the other.
 */
#include "remembered_choice.h"

#include "settings_store.h"

namespace {

constexpr const char* kProfileKey = "Software\\Tellmark\\Output\\Profile";
constexpr const char* kKindKey = "Software\\Tellmark\\Output\\Choice";
constexpr const char* kChannelsKey = "Software\\Tellmark\\Output\\Custom\\achannel position";

std::string ListKey(const ChoiceListRow& row) { return std::string("Software\\Tellmark\\Output\\Custom\\") + row.key; }

// List texts may end in a line break; the file keeps one line a value.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

bool RememberProfile(const std::string& name, const CustomChoice* over) {
    // The name is written only if the kind could be stored. The list texts below are each tried
    // even after a failure, which still shows in the result.
    bool ok = WriteSetting(kKindKey, "profile") && WriteSetting(kProfileKey, Trim(name));
    if (over)
        for (const ChoiceListRow& row : ChoiceListTable())
            if (row.overProfile) ok = WriteSetting(ListKey(row), Trim((*over)[row.list])) && ok;
    return ok;
}

bool RememberCustom(const CustomChoice& c) {
    bool ok = WriteSetting(kKindKey, "custom");
    for (const ChoiceListRow& row : ChoiceListTable())
        if (!row.byPosition) ok = WriteSetting(ListKey(row), Trim(c[row.list])) && ok;
    // The channels are kept as a number under their own key, which is why the loop passes over the
    // row marked byPosition.
    return WriteSetting(kChannelsKey, std::to_string(c.audio_channels_position)) && ok;
}

RememberedChoice ReadRememberedChoice() {
    RememberedChoice r;
    const auto kind = ReadSetting(kKindKey);
    if (!kind) return r;
    if (*kind == "profile") {
        const auto name = ReadSetting(kProfileKey);
        // An empty name counts as nothing kept, because RestoreRememberedChoice takes an empty
        // profile for a custom choice.
        if (!name || name->empty()) return r;
        r.profile = *name;
        r.present = true;
        for (const ChoiceListRow& row : ChoiceListTable())
            if (row.overProfile)
                if (const auto text = ReadSetting(ListKey(row))) r.custom[row.list] = *text;
        return r;
    }
    if (*kind != "custom") return r;
    for (const ChoiceListRow& row : ChoiceListTable())
        if (const auto text = row.byPosition ? std::nullopt : ReadSetting(ListKey(row))) r.custom[row.list] = *text;
    // Without a stored position, the default of CustomChoice stays.
    if (const auto position = ReadSetting(kChannelsKey)) r.custom.audio_channels_position = ReadDecimalInt(*position);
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
            // The name was trimmed when stored, so the catalogue's name is trimmed for the
            // comparison. Of several profiles with the same name the first is used.
            if (Trim(names[i]) != r.profile) continue;
            settings.reset();
            // The index counts from 0 and profiles from 1, so names[2] is profile 3.
            catalogue.apply_profile(static_cast<int>(i) + 1, settings);
            // These texts go on after the profile so that they override its values; an empty one
            // leaves the profile's value in place.
            for (const ChoiceListRow& row : ChoiceListTable())
                if (row.overProfile && !r.custom[row.list].empty()) row.apply(r.custom, settings);
            return true;
        }
        return false;
    }
    // Without the reset, fields that the custom lists do not set would carry over from the earlier
    // settings.
    settings.reset();
    catalogue.apply_custom(r.custom, settings);
    return true;
}
