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
#include "settings_table.h"
#include "xml_document.h"

// The folder "setting" beside the running executable.
std::string settings_folder();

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

    // Loads Data.xml and reads the ten lists in ChoiceKey order; a list
    // whose element is missing or has no text gives nothing.
    ChoiceLists read_choice_lists();

    // Applies profile k (1-based); nothing when there is no such profile.
    void apply_profile(int k, OutputSettings& settings);

    // Converts the custom lists' texts into settings values, list by list
    // in kChoiceConversionOrder.
    void apply_custom(const CustomChoice& choice, OutputSettings& settings);

    XmlDocument& profiles_document() { return profiles_; }

private:
    std::string folder_;
    XmlDocument profiles_;
};
