// The user's current choice of output parameters, and the output folder.
// One process-wide record of each; only the settings dialog changes them.
#pragma once

#include <cstdint>
#include <string>

struct OutputSettings {
    // Start-up defaults: WMV ("wmv2" + "wmav2"), 320 x 240, 25 fps,
    // 512 kbit/s video, 128 kbit/s stereo audio at 48000 Hz, volume 256.
    // Each member's default, reset value, file attribute, list and engine
    // word are its row of the settings table (settings_table.h).
    OutputSettings();

    // What the dialog's OK writes before applying a choice: every field
    // "not given" except the two check states, which stay.
    void reset();

    std::string video_codec;
    int32_t width;
    int32_t height;
    double frame_rate;
    int32_t video_bitrate;
    std::string aspect;
    int32_t audio_channels;
    std::string audio_codec;
    double audio_bitrate;
    int32_t sample_rate;
    int32_t volume;
    std::string format;
    std::string target;
    std::string author;
    std::string album;
    std::string comment;
    std::string year;
    std::string track;
    int32_t bitexact;
    int32_t level;
    int32_t coder;
    int32_t bitrate_tolerance;
    int32_t buffer_size;
    int32_t max_rate;
    int32_t gop_size;
    int32_t no_video;
    // How the picture meets the size: "pad" scales it to fit inside and
    // fills the rest with black, "fit" scales it to fit inside (either
    // orientation) and the output takes the picture's own shape; empty
    // stretches it to the size as stored profiles always did.
    std::string fit;
    double max_frame_rate;      // cap for the source's own rate ("Original"); 0 none
    std::string video_profile;  // H.264 profile name for the encoder ("baseline", "main", "high")
    // The largest the output file may be, in megabytes of 1,000,000 bytes;
    // 0 none. The video rate is then planned from it.
    double max_size;
    int32_t shutdown_when_done;
    int32_t add_to_itunes;
};

// The process-wide record, made with the defaults on first use.
OutputSettings& outputSettings();

// Empty until load_output_folder runs.
extern std::string output_folder;

// The stored folder when it is set and not empty, else
// default_output_folder().
void load_output_folder();

// The browse button's effect: a non-empty folder becomes output_folder and
// is written to the store at once. False when the folder is empty or the
// store could not be written; output_folder keeps the new folder then.
bool store_output_folder(const std::string& folder);

// The user's Videos folder (XDG_VIDEOS_DIR of user-dirs.dirs) when it
// exists, else the home folder.
std::string default_output_folder();
