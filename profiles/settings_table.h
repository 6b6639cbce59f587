// Every output setting declared once, as a row: the Zune.xml attribute and
// the Data.xml list that set it, the OutputSettings member that holds it,
// the engine word it becomes, its kind, its start-up default and what the
// dialog's OK resets it to; and every codec by the name people see. The
// profile reader, the dialog, the remembered choice, corvane-convert, the
// job copy and the argument builder loop over these rows instead of naming
// the settings one by one.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "output_settings.h"

// Decimal readers for file and list texts: leading whitespace skipped, an
// optional sign, reading stops at the first character that does not fit;
// no number, or one too large for the type, reads as 0.
int32_t ReadDecimalInt(const std::string& text);
double ReadDecimalNumber(const std::string& text);

// Data.xml's lists, in the order they are read, listed and kept.
enum ChoiceKey {
    kNoList = -1,
    kVideoTypeList,      // "vcodec"
    kVideoSizeList,      // "vsize"
    kFrameRateList,      // "framerate"
    kVideoQualityList,   // "vbitrate"
    kAspectList,         // "aspect"
    kAudioTypeList,      // "acodec"
    kAudioChannelsList,  // "achannel"
    kAudioQualityList,   // "abitrate"
    kSampleRateList,     // "asample"
    kVolumeList,         // "avolume"
    kMaxSizeList,        // "maxsize"
    kChoiceListCount
};

// What the ten custom lists show: each list's text, and for Audio Channels,
// where only the position counts, the selected position.
struct CustomChoice {
    std::array<std::string, kChoiceListCount> texts{};
    int32_t audio_channels_position = -1;  // -1: nothing selected

    std::string& operator[](ChoiceKey list) { return texts[list]; }
    const std::string& operator[](ChoiceKey list) const { return texts[list]; }
};

// ---- Codecs ----------------------------------------------------------------

enum class CodecMedia { Video, Audio };

struct CodecRow {
    const char* display;  // the name in the lists and profiles: "H.264"
    CodecMedia media;
    const char* encoder;    // what the engine is asked for: "libx264"
    const char* codec;      // what the file then carries, as the libraries name it: "h264"
    const char* container;  // the muxer of its files: "mp4"
    const char* extension;  // its files' extension, also the Video Type's format: "mp4"
    // Video: the audio encoder that the Video Type choice brings with it.
    const char* companionAudio = nullptr;
    // Video: the H.264 profile custom choices ask of it; nullptr: none.
    const char* choiceProfile = nullptr;
    // A profile's attribute may name it; "WMA" in a profile sets nothing, and
    // the container's own audio codec is used.
    bool inProfiles = true;
    // Video: the sample entry its files carry so that devices take them
    // ("hvc1"); nullptr: the muxer's own.
    const char* tag = nullptr;
};

std::span<const CodecRow> CodecTable();

// By display name, compared byte for byte; nullptr when none.
const CodecRow* FindCodec(CodecMedia media, std::string_view display);
// By encoder name; nullptr when none.
const CodecRow* CodecForEncoder(CodecMedia media, std::string_view encoder);
// The muxer for an extension ("wmv" is written by "asf"); the extension
// itself when no codec row names it.
std::string ContainerForExtension(const std::string& extension);
// The extension of an output made with these settings: the format, else the
// video codec's own, else "mp4".
std::string ExtensionFor(const OutputSettings& settings);

// The H.264 profile_idc of a profile name ("baseline" 66, "main" 77,
// "high" 100); 0 for other names.
int H264ProfileIdc(std::string_view name);

// ---- Settings ----------------------------------------------------------------

enum class SettingKind { Text, Int, Number };

// When a value counts as given, and so becomes its engine word; otherwise
// the engine keeps the source's property or its own default.
enum class GivenWhen { NotEmpty, AboveZero, ZeroOrAbove };

// How a profile's attribute sets its member.
enum class AttributeRule {
    WhenNotEmpty,  // set when the attribute is not empty
    Always,        // always set: an absent attribute gives the empty text
    CodecName,     // a codec's display name gives its encoder; other names change nothing
    OneOf,         // set only to one of the row's words
    H264Profile,   // set only to a profile name that H264ProfileIdc knows
};

using SettingMember = std::variant<std::string OutputSettings::*, int32_t OutputSettings::*, double OutputSettings::*>;

struct SettingRow {
    const char* name;  // the member's name, as descriptions and messages give it
    SettingMember member;
    const char* attribute = nullptr;  // in Zune.xml; nullptr: profiles do not set it
    AttributeRule rule = AttributeRule::WhenNotEmpty;
    CodecMedia codecMedia = CodecMedia::Video;  // AttributeRule::CodecName
    std::array<const char*, 3> words{};         // AttributeRule::OneOf
    ChoiceKey list = kNoList;                   // the Data.xml list that sets it
    const char* option = nullptr;               // the engine word; nullptr: none of its own
    const char* format = nullptr;               // printf format of its value; nullptr: a flag
    int32_t OutputSettings::*second = nullptr;  // a second value of the same word ("-s" 320X240)
    GivenWhen given = GivenWhen::NotEmpty;
    const char* startUp = "";  // the start-up default, as text
    const char* reset = "";    // what OK resets it to; nullptr: OK leaves it alone
};

std::span<const SettingRow> SettingsTable();
// The row of a member; nullptr for none (every member has one).
const SettingRow* SettingOf(SettingMember member);
SettingKind KindOf(const SettingRow& row);

// Sets the member from a text read as the row's kind.
void SetFromText(const SettingRow& row, const std::string& text, OutputSettings& settings);
// Applies the row's attribute as read from a profile ("" when absent).
void ApplyAttribute(const SettingRow& row, const std::string& value, OutputSettings& settings);

// ---- Choice lists --------------------------------------------------------------

struct ChoiceListRow {
    ChoiceKey list;
    const char* key;  // the element in Data.xml, the --set key, the stored key
    // Only the selected position counts (Audio Channels); the others count
    // by their text.
    bool byPosition;
    // Turns the list's pick into settings.
    void (*apply)(const CustomChoice& choice, OutputSettings& settings);
    // What the list shows for settings that a profile made: the entry of
    // the list that shows(entry, settings) accepts, else shown(settings) as
    // an entry of its own; by position, shownPosition(settings).
    std::string (*shown)(const OutputSettings& settings);
    bool (*shows)(const std::string& trimmedEntry, const OutputSettings& settings);
    int (*shownPosition)(const OutputSettings& settings);
    // Applies over a profile too: the dialog keeps it open while a profile
    // is chosen, and a remembered profile keeps its pick.
    bool overProfile = false;
};

std::span<const ChoiceListRow> ChoiceListTable();
const ChoiceListRow& ChoiceListOf(ChoiceKey list);

// The lists' order of conversion: the Audio Type before the Video Type,
// whose audio codec wins.
inline constexpr std::array<ChoiceKey, kChoiceListCount> kChoiceConversionOrder = {
    kAudioTypeList,    kVideoTypeList,     kVideoSizeList,  kVideoQualityList, kAspectList, kFrameRateList,
    kAudioQualityList, kAudioChannelsList, kSampleRateList, kVolumeList,       kMaxSizeList};

// ---- Sizes --------------------------------------------------------------------

// A file size as people write it: "8M", "25MB", "1.5G", "700k" (powers of
// 1000, as file managers show sizes), "8MiB", "1GiB", "700KiB" (powers of
// 1024), "123B"; a bare number is megabytes. "None", "0" and "" are no size.
// False, with *bytes untouched, for any other text.
bool ParseSizeText(const std::string& text, int64_t* bytes);
// "850 kB", "12.4 MB", "1.25 GB": powers of 1000, as the person gave them.
std::string SizeText(int64_t bytes);
