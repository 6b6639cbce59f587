// Reading a finished output's headers and packets to tell whether the device
// its profile is made for will play it, with a reason for every way it won't.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What an output promises the device it is made for. Zero or empty means "not promised".
struct DevicePromise {
    // "asf" or "mp4" (any demuxer of the mov/mp4 family counts as mp4); empty: any.
    std::string container;
    // Library codec name of the picture: "wmv2", "h264", "hevc", "mpeg4"; empty: the file must
    // hold no picture stream (cover-art pictures excepted).
    std::string videoCodec;
    // The sample entry a device looks for ("hvc1": phones play HEVC only with its parameter sets
    // in the entry); empty: any.
    std::string videoTag;
    // Highest H.264 profile_idc allowed: 66 Baseline, 77 Main, 100 High; 0: any 8-bit 4:2:0
    // profile (66, 77, 100).
    int h264Profile = 0;
    // Highest HEVC general_profile_idc allowed: 1 Main, 2 Main 10; 0: Main. Main tier only
    // unless hevcHighTier.
    int hevcProfile = 0;
    bool hevcHighTier = false;
    // H.264: highest level_idc (13 = 1.3, 31 = 3.1; level 1b is idc 11 with constraint_set3 in
    // Baseline/Main, or idc 9). HEVC: highest general_level_idc (30 times the level: 123 = 4.1).
    // MPEG-4 Simple: highest level number (1, 2, 3, 4 = 4a, 5, 6; L0 is 8 in the byte). 0: no
    // limit. Applies only to the codec promised (or to any when none is).
    int maxLevel = 0;
    int width = 0, height = 0;  // exact picture size
    // The picture must fit inside this box, in either orientation (a portrait picture may use
    // boxHeight x boxWidth).
    int boxWidth = 0, boxHeight = 0;
    double frameRate = 0;     // the exact constant rate asked (within 0.1 %)
    double maxFrameRate = 0;  // highest rate allowed
    int videoKbps = 0;        // target average video bit rate
    // With bufferKbit: the video must keep within a leaky bucket of bufferKbit drained at
    // maxRateKbps.
    int maxRateKbps = 0;
    int bufferKbit = 0;
    std::string audioCodec;  // "wmav2" or "aac"; empty: the file must hold no sound stream
    // Exact rate; 0: one of 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000.
    int sampleRate = 0;
    int channels = 0;  // exact count; 0: 1 or 2
};

// In container, videoCodec or audioCodec: whatever the profiles use there (asf or mp4; wmv2 in
// asf, h264 or mpeg4 in mp4; wmav2 in asf, aac in mp4), the stream itself optional.
inline constexpr const char* kAnyDeviceKind = "*";

// What was measured, for messages, notes and tests.
struct DeviceFacts {
    std::string container, videoCodec, audioCodec, pixelFormat;
    std::string videoTag;  // the sample entry or fourcc ("avc1", "hvc1"); empty when the file has none
    // H.264 and HEVC from the first sequence parameter set (HEVC: general_profile_idc and
    // general_level_idc); MPEG-4: the profile_and_level_indication byte in levelIdc.
    int profileIdc = 0, levelIdc = 0;
    int constraintFlags = 0;                // H.264: the byte after profile_idc (constraint_set0 is 0x80)
    int tier = 0;                           // HEVC: 1 for the High tier
    int chromaFormatIdc = 0, bitDepth = 0;  // as the sequence parameter set says; 0 when not read
    int width = 0, height = 0;
    // Every picture size the stream's parameter sets name, in the order they first appear.
    std::vector<std::pair<int, int>> sizes;
    double frameRate = 0;
    bool constantRate = false;
    double minStepMs = 0, maxStepMs = 0;  // shortest and longest step between pictures
    double seconds = 0, videoKbps = 0;
    int rotation = 0;  // degrees the file asks a player to turn the picture clockwise (0 when none)
    int sampleRate = 0, channels = 0;
    int audioProfile = -1;  // AAC object type minus one, as the library counts (1 is AAC-LC)
};

struct DeviceCheck {
    bool readable = false;  // the file could be opened and its streams read
    bool fits = false;      // readable and no problems
    // Each one sentence for a person, e.g. "H.264 level 5.1, the profile allows 1.3".
    std::vector<std::string> problems;
    DeviceFacts facts;
};

DeviceCheck CheckDevice(const std::string& path, const DevicePromise& promise);
// The same for several promises, reading the file once.
std::vector<DeviceCheck> CheckDevices(const std::string& path, const std::vector<DevicePromise>& promises);

// The rules every device output keeps whatever the profile: 8-bit 4:2:0 pictures of an even size,
// a constant frame rate of at most 60, no rotation left to the player, an H.264 or HEVC level that
// fits the stream, sound of at most 48000 Hz and two channels, in the containers and codecs the
// profiles use (asf: wmv2 + wmav2; mp4: h264, hevc or mpeg4 + aac).
DevicePromise AnyDevicePromise();

// ITU-T H.264 Table A-1. Rates and buffers are for Baseline, Main and Extended; the High profiles
// scale them (High 1.25, High 10 3, High 4:2:2 and 4:4:4 4).
struct H264Level {
    int levelIdc;  // 1b is 9 here
    const char* name;
    int maxMbps;     // macroblocks a second
    int maxFs;       // macroblocks a picture
    int maxDpbMbs;   // macroblocks of reference pictures kept
    int maxBrKbps;   // kbit/s
    int maxCpbKbit;  // kbit
};

inline constexpr H264Level kH264Levels[] = {
    {10, "1", 1485, 99, 396, 64, 175},
    {9, "1b", 1485, 99, 396, 128, 350},
    {11, "1.1", 3000, 396, 900, 192, 500},
    {12, "1.2", 6000, 396, 2376, 384, 1000},
    {13, "1.3", 11880, 396, 2376, 768, 2000},
    {20, "2", 11880, 396, 2376, 2000, 2000},
    {21, "2.1", 19800, 792, 4752, 4000, 4000},
    {22, "2.2", 20250, 1620, 8100, 4000, 4000},
    {30, "3", 40500, 1620, 8100, 10000, 10000},
    {31, "3.1", 108000, 3600, 18000, 14000, 14000},
    {32, "3.2", 216000, 5120, 20480, 20000, 20000},
    {40, "4", 245760, 8192, 32768, 20000, 25000},
    {41, "4.1", 245760, 8192, 32768, 50000, 62500},
    {42, "4.2", 522240, 8704, 34816, 50000, 62500},
    {50, "5", 589824, 22080, 110400, 135000, 135000},
    {51, "5.1", 983040, 36864, 184320, 240000, 240000},
    {52, "5.2", 2073600, 36864, 184320, 240000, 240000},
};

// The reference pictures a level keeps for pictures of this many macroblocks (at most 16).
int H264MaxReferenceFrames(int levelIdc, int widthMbs, int heightMbs);

// ITU-T H.265 Tables A.8 and A.9, for Main and Main 10 (their bit-rate factor is 1). The High tier
// starts at level 4.
struct HevcLevel {
    int levelIdc;  // general_level_idc: 30 times the level
    const char* name;
    int64_t maxLumaPs;  // luma samples a picture
    int64_t maxLumaSr;  // luma samples a second
    int maxCpbMainKbit, maxCpbHighKbit;
    int maxBrMainKbps, maxBrHighKbps;
};

inline constexpr HevcLevel kHevcLevels[] = {
    {30, "1", 36864, 552960, 350, 0, 128, 0},
    {60, "2", 122880, 3686400, 1500, 0, 1500, 0},
    {63, "2.1", 245760, 7372800, 3000, 0, 3000, 0},
    {90, "3", 552960, 16588800, 6000, 0, 6000, 0},
    {93, "3.1", 983040, 33177600, 10000, 0, 10000, 0},
    {120, "4", 2228224, 66846720, 12000, 30000, 12000, 30000},
    {123, "4.1", 2228224, 133693440, 20000, 50000, 20000, 50000},
    {150, "5", 8912896, 267386880, 25000, 100000, 25000, 100000},
    {153, "5.1", 8912896, 534773760, 40000, 160000, 40000, 160000},
    {156, "5.2", 8912896, 1069547520, 60000, 240000, 60000, 240000},
    {180, "6", 35651584, 1069547520, 60000, 240000, 60000, 240000},
    {183, "6.1", 35651584, 2139095040, 120000, 480000, 120000, 480000},
    {186, "6.2", 35651584, 4278190080, 240000, 800000, 240000, 800000},
};

const HevcLevel* FindHevcLevel(int levelIdc);

// The factor Table A-2 puts on MaxBR and MaxCPB for a profile_idc.
double H264RateFactor(int profileIdc);

// The lowest level whose picture size, macroblock rate and bit rate (kbps as the peak rate) take the
// stream: its level_idc, 9 for 1b (Baseline and Main signal that as 11 with constraint_set3), 0 when
// none does.
int SmallestH264Level(int width, int height, double fps, int kbps, int profileIdc);

// ISO/IEC 14496-2 Annex N, Simple profile.
struct Mpeg4SimpleLevel {
    int indication;  // profile_and_level_indication byte
    const char* name;
    int maxFs;      // macroblocks a picture
    int maxMbps;    // macroblocks a second
    int vbvUnits;   // of 16384 bits
    int maxBrKbps;  // kbit/s
};

inline constexpr Mpeg4SimpleLevel kMpeg4SimpleLevels[] = {
    {0x08, "0", 99, 1485, 10, 64},       {0x09, "0b", 99, 1485, 20, 128},       {0x01, "1", 99, 1485, 10, 64},
    {0x02, "2", 396, 5940, 40, 128},     {0x03, "3", 396, 11880, 40, 384},      {0x04, "4a", 1200, 36000, 80, 4000},
    {0x05, "5", 1620, 40500, 112, 8000}, {0x06, "6", 3600, 108000, 248, 12000},
};

// The lowest Simple level among 1 to 6 that takes the stream (4 is 4a), 0 when none does.
int SmallestMpeg4SimpleLevel(int width, int height, double fps, int kbps);
