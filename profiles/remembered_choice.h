// The person's last choice in the settings dialog, kept in the settings file
// so that the program starts with it: a profile by name, or the texts picked
// in the ten custom lists.
#pragma once

#include <string>

#include "output_settings.h"
#include "profile_catalogue.h"

struct RememberedChoice {
    bool present = false;
    std::string profile;  // the profile's name; empty for custom choices
    // Each list's text as shown, trimmed, and the channels' position; with a
    // profile, the texts of the lists that apply over it (empty: none kept).
    CustomChoice custom;
};

// Keeps a profile by its name (with the texts of the lists that apply over
// a profile, when given), or the custom lists' texts.
bool RememberProfile(const std::string& name, const CustomChoice* over = nullptr);
bool RememberCustom(const CustomChoice& choice);

RememberedChoice ReadRememberedChoice();

// Applies the remembered choice to settings (after a reset, as the dialog's
// OK does): a profile found by its name, or the custom texts. False, with
// settings untouched, when nothing is kept or the profile is gone.
bool RestoreRememberedChoice(ProfileCatalogue& catalogue, OutputSettings& settings);
