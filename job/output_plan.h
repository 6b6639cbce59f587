// What one output will be, decided from the user's settings and the source
// as it really is: the job's words for the picture, the sound and the
// container, and what the finished file then promises its device.
#pragma once

#include <string>
#include <vector>

#include "conversion_job.h"
#include "device_check.h"
#include "media_probe.h"
#include "output_settings.h"
#include "size_plan.h"

struct OutputPlan {
    DevicePromise promise;
    // The file's expected size and, with a maximum, the rate planned for it.
    SizePlan size;
    // Choices a person may want to know about, one sentence each.
    std::vector<std::string> notes;
};

// Sound rates every device output keeps to; a source rate beyond them is
// brought down to the nearest of its family.
int DeviceSampleRate(int sourceRate);

// Sets the job's codec, picture, sound and container words from the settings
// (as ApplyOutputSettings does) and then fits them to this source: the
// picture turned and shaped as shown, fitted or padded, never stretched;
// the source's own rate held to the settings' maximum; 8-bit 4:2:0 pictures
// with the profile and level the settings name; a sound rate the encoder
// takes. Paths, segment, title and threads are left alone.
OutputPlan PlanOutput(const OutputSettings& settings, const MediaInfo& source, ConversionJob& job);

// What a file made with these settings promises, without a source: a fixed
// size is exact, a fitted one a box. Used to check any file against a
// profile.
DevicePromise PromiseOf(const OutputSettings& settings);

// What the device a profile is made for plays, whoever made the file: the
// profile's container and codecs, its H.264 or HEVC profile and level (the
// stream within its own level's limits), its screen in either orientation,
// at most its frame rate, the usual sound rates in one or two channels.
// Unlike PromiseOf it asks for no size, rate or bit rate the profile's own
// files happen to have.
DevicePromise DeviceOf(const OutputSettings& settings);

class ProfileCatalogue;

struct ShippedDevices {
    bool readable = false;
    // The listed profiles whose devices play the file, by name.
    std::vector<std::string> takenBy;
    // When none does: the profile whose device comes nearest (fewest
    // problems) and what stands in its way.
    std::string nearest;
    std::vector<std::string> problems;
};

// Checks a file against the device of every listed profile, reading it
// once. A file without pictures is judged as sound, one without sound as
// pictures.
ShippedDevices CheckShippedDevices(const std::string& path, ProfileCatalogue& catalogue);
