/*
 * Converts between texts, OutputSettings members and list entries, driven by constant tables.
 * kSettings ties a setting to its member, attribute and option, kCodecs ties display names to
 * encoders and file types, and kChoiceLists gives a list the functions that apply a choice and
 * show a setting. An attribute value passes through ApplyAttribute, which follows the row's rule,
 * to SetFromText, which converts by the member's type. The number readers report no errors: text
 * they cannot read or hold becomes 0, which does not count as given under GivenWhen::AboveZero.
 * Spans and row pointers handed out refer to static storage and stay valid.
 */
#include "settings_table.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace {

// Matches a space and the codes 9 to 13, as isspace does in the C locale, but without depending on
// the locale and without isspace's undefined result for negative char values.
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Gives an empty string for text of whitespace alone. The Apply functions compare whole words such
// as "Original", so stray blanks at the ends have to go first.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Searches run from the top and take the first match, so the order counts: "AAC-LC" leads to
// libfaac because that row stands before the one for aac. Rows that share an extension must share
// a container as well. Each video row needs a companion audio encoder, since ApplyVideoType copies
// it into a std::string, which must not be given null.
constexpr CodecRow kCodecs[] = {
    {"WMV", CodecMedia::Video, "wmv2", "wmv2", "asf", "wmv", "wmav2"},
    {"H.264", CodecMedia::Video, "libx264", "h264", "mp4", "mp4", "libfaac", "main"},
    {"MPEG-4", CodecMedia::Video, "libxvid", "mpeg4", "mp4", "mp4", "libfaac"},
    // Phones play HEVC from MP4 only with the parameter sets in the sample entry.
    {"HEVC", CodecMedia::Video, "libx265", "hevc", "mp4", "mp4", "libfaac", nullptr, true, "hvc1"},
    {"WMA", CodecMedia::Audio, "wmav2", "wmav2", "asf", "wma", nullptr, nullptr, false},
    {"AAC-LC", CodecMedia::Audio, "libfaac", "aac", "mp4", "mp4"},
    // Today's name of the same encoder, for settings that name it so.
    {"AAC-LC", CodecMedia::Audio, "aac", "aac", "mp4", "mp4"},
};

// The idc is the number by which an H.264 stream names its profile. Names are compared exactly, so
// "Main" is not found.
struct H264Profile {
    const char* name;
    int idc;
};
constexpr H264Profile kH264Profiles[] = {{"baseline", 66}, {"main", 77}, {"high", 100}};

// In OutputSettings' order, which is also the order of descriptions. The
// argument vector has an order of its own (the job's words).
// clang-format off
constexpr SettingRow kSettings[] = {
    {.name = "video_codec", .member = &OutputSettings::video_codec, .attribute = "vcodec",
     .rule = AttributeRule::CodecName, .codecMedia = CodecMedia::Video, .list = kVideoTypeList,
     .option = "-vcodec", .format = "%s", .startUp = "wmv2"},
    {.name = "width", .member = &OutputSettings::width, .attribute = "vwidth", .list = kVideoSizeList,
     .option = "-s", .format = "%dX%d", .second = &OutputSettings::height, .given = GivenWhen::AboveZero,
     .startUp = "320", .reset = "0"},
    // Given with the width, in its word.
    {.name = "height", .member = &OutputSettings::height, .attribute = "vheight", .list = kVideoSizeList,
     .given = GivenWhen::AboveZero, .startUp = "240", .reset = "0"},
    {.name = "frame_rate", .member = &OutputSettings::frame_rate, .attribute = "vframerate", .list = kFrameRateList,
     .option = "-r", .format = "%f", .given = GivenWhen::AboveZero, .startUp = "25", .reset = "0"},
    {.name = "video_bitrate", .member = &OutputSettings::video_bitrate, .attribute = "vbitrate",
     .list = kVideoQualityList, .option = "-b", .format = "%dk", .given = GivenWhen::AboveZero,
     .startUp = "512", .reset = "0"},
    // "Original" reaches the engine when the dialog was never confirmed; it
    // refuses it and goes on.
    {.name = "aspect", .member = &OutputSettings::aspect, .attribute = "vaspect", .rule = AttributeRule::Always,
     .list = kAspectList, .option = "-aspect", .format = "%s", .startUp = "Original"},
    {.name = "audio_channels", .member = &OutputSettings::audio_channels, .attribute = "achannels",
     .list = kAudioChannelsList, .option = "-ac", .format = "%d", .given = GivenWhen::AboveZero,
     .startUp = "2", .reset = "0"},
    {.name = "audio_codec", .member = &OutputSettings::audio_codec, .attribute = "acodec",
     .rule = AttributeRule::CodecName, .codecMedia = CodecMedia::Audio, .list = kAudioTypeList,
     .option = "-acodec", .format = "%s", .startUp = "wmav2"},
    {.name = "audio_bitrate", .member = &OutputSettings::audio_bitrate, .attribute = "abitrate",
     .list = kAudioQualityList, .option = "-ab", .format = "%fk", .given = GivenWhen::AboveZero,
     .startUp = "128", .reset = "0"},
    {.name = "sample_rate", .member = &OutputSettings::sample_rate, .attribute = "asamplerate",
     .list = kSampleRateList, .option = "-ar", .format = "%d", .given = GivenWhen::AboveZero,
     .startUp = "48000", .reset = "0"},
    // 256 is the sound as it is.
    {.name = "volume", .member = &OutputSettings::volume, .attribute = "avol", .list = kVolumeList,
     .option = "-vol", .format = "%d", .given = GivenWhen::AboveZero, .startUp = "256", .reset = "0"},
    // Also the output's extension; custom choices set it with the Video Type.
    {.name = "format", .member = &OutputSettings::format, .attribute = "format", .rule = AttributeRule::Always,
     .option = "-f", .format = "%s", .startUp = "wmv"},
    {.name = "target", .member = &OutputSettings::target, .attribute = "target",
     .option = "-target", .format = "%s"},
    // Tags that no part of the system sets yet.
    {.name = "author", .member = &OutputSettings::author, .option = "-author", .format = "%s"},
    {.name = "album", .member = &OutputSettings::album, .option = "-album", .format = "%s"},
    {.name = "comment", .member = &OutputSettings::comment, .option = "-comment", .format = "%s"},
    {.name = "year", .member = &OutputSettings::year, .option = "-year", .format = "%s"},
    {.name = "track", .member = &OutputSettings::track, .option = "-track", .format = "%s"},
    {.name = "bitexact", .member = &OutputSettings::bitexact, .attribute = "bitexact",
     .option = "-bitexact", .given = GivenWhen::AboveZero, .startUp = "-1", .reset = "-1"},
    {.name = "level", .member = &OutputSettings::level, .attribute = "level",
     .option = "-level", .format = "%d", .given = GivenWhen::AboveZero, .startUp = "-1", .reset = "-1"},
    // 0 is an entropy coder of its own (CAVLC).
    {.name = "coder", .member = &OutputSettings::coder, .attribute = "coder",
     .option = "-coder", .format = "%d", .given = GivenWhen::ZeroOrAbove, .startUp = "-1", .reset = "-1"},
    {.name = "bitrate_tolerance", .member = &OutputSettings::bitrate_tolerance, .attribute = "bt",
     .option = "-bt", .format = "%dk", .given = GivenWhen::AboveZero, .startUp = "-1", .reset = "-1"},
    {.name = "buffer_size", .member = &OutputSettings::buffer_size, .attribute = "bufsize",
     .option = "-bufsize", .format = "%dk", .given = GivenWhen::AboveZero, .startUp = "-1", .reset = "-1"},
    {.name = "max_rate", .member = &OutputSettings::max_rate, .attribute = "maxrate",
     .option = "-maxrate", .format = "%dk", .given = GivenWhen::AboveZero, .startUp = "-1", .reset = "-1"},
    {.name = "gop_size", .member = &OutputSettings::gop_size, .attribute = "g",
     .option = "-g", .format = "%d", .given = GivenWhen::AboveZero, .startUp = "-1", .reset = "-1"},
    {.name = "no_video", .member = &OutputSettings::no_video,
     .option = "-vn", .given = GivenWhen::AboveZero, .startUp = "-1", .reset = "-1"},
    // The plan turns these into the picture's size, bands and rate and the
    // encoder's profile, from the source as it is.
    {.name = "fit", .member = &OutputSettings::fit, .attribute = "vfit", .rule = AttributeRule::OneOf,
     .words = {"pad", "fit"}, .startUp = "pad"},
    {.name = "max_frame_rate", .member = &OutputSettings::max_frame_rate, .attribute = "vmaxframerate",
     .startUp = "60", .reset = "0"},
    {.name = "video_profile", .member = &OutputSettings::video_profile, .attribute = "vprofile",
     .rule = AttributeRule::H264Profile},
    // Not an engine word: the plan turns it into the video rate and passes.
    {.name = "max_size", .member = &OutputSettings::max_size, .attribute = "maxsize", .list = kMaxSizeList,
     .given = GivenWhen::AboveZero, .startUp = "0", .reset = "0"},
    // Check states of the dialog, read after a run; OK sets them itself.
    {.name = "shutdown_when_done", .member = &OutputSettings::shutdown_when_done, .startUp = "0", .reset = nullptr},
    {.name = "add_to_itunes", .member = &OutputSettings::add_to_itunes, .startUp = "0", .reset = nullptr},
};
// clang-format on

// ---- The lists' conversions and what they show for a profile ----------------

std::string NumberText(double v) {
    char text[32];
    // Six significant digits without trailing zeros: 29.97 gives "29.97" and 128.0 gives "128".
    snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// One row sets the video encoder, the audio encoder and the extension together, so that they fit
// each other: "H.264" gives libx264, libfaac and mp4. An unknown name changes none of the three.
void ApplyVideoType(const CustomChoice& c, OutputSettings& s) {
    const CodecRow* codec = FindCodec(CodecMedia::Video, Trim(c[kVideoTypeList]));
    if (!codec) return;
    s.video_codec = codec->encoder;
    s.audio_codec = codec->companionAudio;
    s.format = codec->extension;
}
std::string ShownVideoType(const OutputSettings& s) {
    const CodecRow* codec = CodecForEncoder(CodecMedia::Video, s.video_codec);
    // An encoder that is not in the table shows as "WMV", the display name of the start-up codec.
    return codec ? codec->display : "WMV";
}
// Compares exactly, so the entry's text must come trimmed, as the dialog passes it.
bool ShowsVideoType(const std::string& t, const OutputSettings& s) { return t == ShownVideoType(s); }

// A remark in parentheses ends the height; a '(' before the 'x' is part of
// the width text and leaves the height whole.
void ApplyVideoSize(const CustomChoice& c, OutputSettings& s) {
    // "320 x 240 (QVGA)" splits into "320 " and " 240 ", which read as 320 and 240 because the
    // reader skips leading blanks and stops at the first other character.
    const std::string size = Trim(c[kVideoSizeList]);
    const size_t paren = size.find('(', 1);
    std::string widthText, heightText;
    if (size_t x = size.find('x'); x != std::string::npos) {
        widthText = size.substr(0, x);
        size_t end = paren != std::string::npos && paren > x ? paren : size.size();
        heightText = size.substr(x + 1, end - x - 1);
    } else {
        // Without an 'x' everything up to a remark counts as the height. "Original" therefore
        // reads as height 0 and leaves the width as it was.
        heightText = size.substr(0, paren);
    }
    // An empty part leaves its member alone, so an empty choice changes neither.
    if (!widthText.empty()) s.width = ReadDecimalInt(widthText);
    if (!heightText.empty()) s.height = ReadDecimalInt(heightText);
}
std::string ShownVideoSize(const OutputSettings& s) {
    // Both sides are needed for a size; if one is missing, the picture counts as unscaled.
    if (s.width <= 0 || s.height <= 0) return "Original";
    return std::to_string(s.width) + " x " + std::to_string(s.height);
}
bool ShowsVideoSize(const std::string& t, const OutputSettings& s) {
    if (s.width <= 0) return t == ShownVideoSize(s);
    CustomChoice c;
    c[kVideoSizeList] = t;
    // The entry is read by the same code that would apply it, so "320x240" and "320 x 240 (QVGA)"
    // both match 320 by 240. The reset sets the probe to 0 by 0; otherwise the start-up size of
    // 320 by 240 could match for a part that the text does not give.
    OutputSettings probe;
    probe.reset();
    ApplyVideoSize(c, probe);
    return probe.width == s.width && probe.height == s.height;
}

void ApplyFrameRate(const CustomChoice& c, OutputSettings& s) {
    const std::string rate = Trim(c[kFrameRateList]);
    // 0 stands for the source's own rate. Text without a leading number, such as "Same As Input
    // File", also reads as 0.
    s.frame_rate = rate == "Original" ? 0.0 : ReadDecimalNumber(rate);
}
std::string ShownFrameRate(const OutputSettings& s) {
    return s.frame_rate > 0 ? NumberText(s.frame_rate) + " fps" : "Original";
}
bool ShowsFrameRate(const std::string& t, const OutputSettings& s) {
    // Compares numbers, so spacing and the unit do not matter: "29.97    fps" matches 29.97. The
    // tolerance of 0.001 absorbs rounding but keeps 23.976 and 24 apart.
    return s.frame_rate > 0 ? std::abs(ReadDecimalNumber(t) - s.frame_rate) < 0.001 : t == "Original";
}

void ApplyVideoQuality(const CustomChoice& c, OutputSettings& s) {
    // Needs no Trim: ReadDecimalInt skips leading whitespace and ignores what follows the digits.
    s.video_bitrate = ReadDecimalInt(c[kVideoQualityList]);
}
std::string ShownVideoQuality(const OutputSettings& s) { return std::to_string(s.video_bitrate) + " kbps"; }
bool ShowsVideoQuality(const std::string& t, const OutputSettings& s) { return ReadDecimalInt(t) == s.video_bitrate; }

void ApplyAspect(const CustomChoice& c, OutputSettings& s) {
    const std::string aspect = Trim(c[kAspectList]);
    // "Original" is stored as an empty text and ShownAspect turns it back. Other texts, such as
    // "16:9", are stored unchecked.
    s.aspect = aspect == "Original" ? "" : aspect;
}
std::string ShownAspect(const OutputSettings& s) { return s.aspect.empty() ? "Original" : s.aspect; }
bool ShowsAspect(const std::string& t, const OutputSettings& s) { return t == ShownAspect(s); }

void ApplyAudioType(const CustomChoice& c, OutputSettings& s) {
    // ApplyVideoType also writes audio_codec. This row stands after it in kChoiceLists, so going
    // through the table in order lets a known audio name replace the companion encoder, while an
    // unknown one keeps it.
    if (const CodecRow* codec = FindCodec(CodecMedia::Audio, Trim(c[kAudioTypeList]))) s.audio_codec = codec->encoder;
}
std::string ShownAudioType(const OutputSettings& s) {
    const CodecRow* codec = CodecForEncoder(CodecMedia::Audio, s.audio_codec);
    // Both libfaac and aac show as "AAC-LC"; an encoder outside the table shows as "WMA".
    return codec ? codec->display : "WMA";
}
bool ShowsAudioType(const std::string& t, const OutputSettings& s) { return t == ShownAudioType(s); }

// The first choice is one channel, the second two, and so on.
void ApplyAudioChannels(const CustomChoice& c, OutputSettings& s) {
    const int32_t p = c.audio_channels_position;
    // Position 1 gives 2 channels. No selection (-1) gives 0, and the upper check keeps p + 1 from
    // overflowing.
    s.audio_channels = p >= 0 && p < std::numeric_limits<int32_t>::max() ? p + 1 : 0;
}
// The reverse of ApplyAudioChannels. Zero channels give -1, which the dialog does not select.
int ShownAudioChannels(const OutputSettings& s) { return s.audio_channels - 1; }

void ApplyAudioQuality(const CustomChoice& c, OutputSettings& s) {
    s.audio_bitrate = ReadDecimalNumber(Trim(c[kAudioQualityList]));
}
std::string ShownAudioQuality(const OutputSettings& s) { return NumberText(s.audio_bitrate) + " kbps"; }
bool ShowsAudioQuality(const std::string& t, const OutputSettings& s) {
    // Compared as numbers, since this bit rate may have decimals and the entries differ in
    // spacing: "128   kbps" matches 128.0.
    return std::abs(ReadDecimalNumber(t) - s.audio_bitrate) < 0.001;
}

void ApplySampleRate(const CustomChoice& c, OutputSettings& s) {
    const std::string rate = Trim(c[kSampleRateList]);
    s.sample_rate = rate == "Original" ? 0 : ReadDecimalInt(rate);
}
std::string ShownSampleRate(const OutputSettings& s) {
    return s.sample_rate > 0 ? std::to_string(s.sample_rate) + " Hz" : "Original";
}
bool ShowsSampleRate(const std::string& t, const OutputSettings& s) {
    // A rate of 0 matches the word "Original" alone; otherwise the leading number decides, so
    // "44100  Hz" matches 44100.
    return s.sample_rate > 0 ? ReadDecimalInt(t) == s.sample_rate : t == "Original";
}

// Percent of the sound as it is; 256 on the engine's scale is 100%.
void ApplyVolume(const CustomChoice& c, OutputSettings& s) {
    const std::string& text = c[kVolumeList];
    // An empty choice keeps the volume already set, whereas text without a number goes on and sets
    // 0.
    if (text.empty()) return;
    // Widened to 64 bits before multiplying: "150%" gives 150 * 256 / 100 = 384.
    const int64_t v = int64_t{ReadDecimalInt(text)} * 256 / 100;
    // The product can exceed 32 bits even though the percentage fits: 838860800 percent would give
    // 2147483648, one too many, and is stored as 0.
    const bool fits = v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    s.volume = fits ? static_cast<int32_t>(v) : 0;
}
// Goes back from the engine's scale: 384 * 100 / 256 = 150. A volume of 0 or below is not handed
// to the engine, so it shows as 100.
int VolumePercent(const OutputSettings& s) { return s.volume > 0 ? s.volume * 100 / 256 : 100; }
std::string ShownVolume(const OutputSettings& s) { return std::to_string(VolumePercent(s)) + "%"; }
bool ShowsVolume(const std::string& t, const OutputSettings& s) { return ReadDecimalInt(t) == VolumePercent(s); }

// No text that reads as a size leaves no maximum.
void ApplyMaxSize(const CustomChoice& c, OutputSettings& s) {
    int64_t bytes = 0;
    // max_size counts millions of bytes: "1.5 GB" parses to 1500000000 bytes and is stored as
    // 1500.
    s.max_size = ParseSizeText(Trim(c[kMaxSizeList]), &bytes) ? static_cast<double>(bytes) / 1e6 : 0.0;
}
std::string ShownMaxSize(const OutputSettings& s) { return s.max_size > 0 ? NumberText(s.max_size) + " MB" : "None"; }
bool ShowsMaxSize(const std::string& t, const OutputSettings& s) {
    int64_t bytes = 0;
    if (!ParseSizeText(t, &bytes)) return false;
    // The tolerance is one byte in units of a million. Negative settings count as 0, so they match
    // "None", which parses to 0 bytes.
    return std::abs(static_cast<double>(bytes) / 1e6 - std::max(0.0, s.max_size)) < 1e-6;
}

// The row's place is its key, as ChoiceListOf indexes the table directly. A row whose third value
// is true goes by position and has null for shown and shows; the other rows have null for
// shownPosition. Callers must therefore test byPosition before they call one of these.
constexpr ChoiceListRow kChoiceLists[] = {
    {kVideoTypeList, "vcodec", false, ApplyVideoType, ShownVideoType, ShowsVideoType, nullptr},
    {kVideoSizeList, "vsize", false, ApplyVideoSize, ShownVideoSize, ShowsVideoSize, nullptr},
    {kFrameRateList, "framerate", false, ApplyFrameRate, ShownFrameRate, ShowsFrameRate, nullptr},
    {kVideoQualityList, "vbitrate", false, ApplyVideoQuality, ShownVideoQuality, ShowsVideoQuality, nullptr},
    {kAspectList, "aspect", false, ApplyAspect, ShownAspect, ShowsAspect, nullptr},
    {kAudioTypeList, "acodec", false, ApplyAudioType, ShownAudioType, ShowsAudioType, nullptr},
    {kAudioChannelsList, "achannel", true, ApplyAudioChannels, nullptr, nullptr, ShownAudioChannels},
    {kAudioQualityList, "abitrate", false, ApplyAudioQuality, ShownAudioQuality, ShowsAudioQuality, nullptr},
    {kSampleRateList, "asample", false, ApplySampleRate, ShownSampleRate, ShowsSampleRate, nullptr},
    {kVolumeList, "avolume", false, ApplyVolume, ShownVolume, ShowsVolume, nullptr},
    {kMaxSizeList, "maxsize", false, ApplyMaxSize, ShownMaxSize, ShowsMaxSize, nullptr, true},
};

// Evaluated while compiling. A table that is too short already fails in the loop, since a constant
// expression may not read past the array; the size check catches one that is too long.
constexpr bool ListsInKeyOrder() {
    for (int k = 0; k < kChoiceListCount; ++k)
        if (kChoiceLists[k].list != k) return false;
    return std::size(kChoiceLists) == kChoiceListCount;
}
static_assert(ListsInKeyOrder(), "the choice lists are indexed by their key");

}  // namespace

// Reads an optional sign and digits after leading whitespace and ignores the rest: "256   kbps "
// gives 256, "29.97" gives 29 and "Original" gives 0. A value outside 32 bits gives 0 and is not
// clamped, so a caller cannot tell it from a real 0.
int32_t ReadDecimalInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // Stops early, so that a long row of digits cannot overflow the 64-bit value. One above
        // the maximum is let through because -2147483648 needs it; the check after the sign
        // rejects the same digits when positive.
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return 0;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) return 0;
    return static_cast<int32_t>(value);
}

// Finds the extent of the number by hand and then converts just that part, so "23.976  fps" gives
// 23.976. Text without digits, or with a number outside the range of double, gives 0.0.
double ReadDecimalNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t start = i;
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    }
    // Digits on either side of the point are enough, so ".5" and "24." are read, but a lone "." is
    // not a number.
    if (digits == 0) return 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // The exponent counts only if a digit follows it; i moves on only then, so "24e" reads as
        // 24.
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j])) ++j;
            i = j;
        }
    }
    // from_chars is locale-independent: a decimal comma locale must not
    // change how the files read.
    double value = 0.0;
    // std::from_chars accepts neither leading whitespace nor a plus sign, so the conversion starts
    // after both, and the minus is applied to the result.
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, value, std::chars_format::general);
    // Conversion has to end exactly where the scan above ended; anything else counts as
    // unreadable.
    if (ec != std::errc() || end != text.data() + i) return 0.0;
    return negative ? -value : value;
}

std::span<const CodecRow> CodecTable() { return kCodecs; }

// The name must match exactly, including case, and within the given media. Callers have to be
// ready for null.
const CodecRow* FindCodec(CodecMedia media, std::string_view display) {
    for (const CodecRow& c : kCodecs)
        if (c.media == media && display == c.display) return &c;
    return nullptr;
}

// Does not simply reverse FindCodec: aac leads to the display name "AAC-LC", but that name leads
// back to libfaac.
const CodecRow* CodecForEncoder(CodecMedia media, std::string_view encoder) {
    for (const CodecRow& c : kCodecs)
        if (c.media == media && encoder == c.encoder) return &c;
    return nullptr;
}

std::string ContainerForExtension(const std::string& extension) {
    for (const CodecRow& c : kCodecs)
        if (extension == c.extension) return c.container;
    // Extensions outside the table serve as the container name themselves: "wma" becomes "asf",
    // while "avi" stays "avi".
    return extension;
}

// An explicit format wins. Without one the video encoder decides, so wmv2 gives "wmv", and an
// unknown encoder falls back to "mp4".
std::string ExtensionFor(const OutputSettings& settings) {
    if (!settings.format.empty()) return settings.format;
    const CodecRow* codec = CodecForEncoder(CodecMedia::Video, settings.video_codec);
    return codec ? codec->extension : "mp4";
}

int H264ProfileIdc(std::string_view name) {
    for (const H264Profile& p : kH264Profiles)
        if (name == p.name) return p.idc;
    // 0 is the number of none of the profiles in the table, so ApplyAttribute can test for a known
    // name with > 0.
    return 0;
}

std::span<const SettingRow> SettingsTable() { return kSettings; }

// The variant comparison covers both the type and the member pointed to. A member without a row
// gives null.
const SettingRow* SettingOf(SettingMember member) {
    for (const SettingRow& row : kSettings)
        if (row.member == member) return &row;
    return nullptr;
}

SettingKind KindOf(const SettingRow& row) {
    // Relies on the order of the alternatives in SettingMember: text first, then 32-bit integer,
    // then double. Reordering them there would change what this returns without a compile error.
    switch (row.member.index()) {
        case 0:
            return SettingKind::Text;
        case 1:
            return SettingKind::Int;
        default:
            return SettingKind::Number;
    }
}

// The type of the member pointed to selects the conversion at compile time. Text is stored as it
// is; a number that cannot be read is stored as 0 and replaces the former value.
void SetFromText(const SettingRow& row, const std::string& text, OutputSettings& s) {
    std::visit(
        [&](auto member) {
            using Value = std::remove_reference_t<decltype(s.*member)>;
            if constexpr (std::is_same_v<Value, std::string>)
                s.*member = text;
            else if constexpr (std::is_same_v<Value, int32_t>)
                s.*member = ReadDecimalInt(text);
            else
                s.*member = ReadDecimalNumber(text);
        },
        row.member);
}

// The rule decides what an unsuitable value does. Always stores even an empty text, which clears
// the member, whereas the other rules leave the member as it was when the value is empty, unknown
// or not allowed.
void ApplyAttribute(const SettingRow& row, const std::string& value, OutputSettings& s) {
    switch (row.rule) {
        case AttributeRule::WhenNotEmpty:
            if (!value.empty()) SetFromText(row, value, s);
            return;
        case AttributeRule::Always:
            SetFromText(row, value, s);
            return;
        case AttributeRule::CodecName:
            // The attribute holds a display name but the member gets the encoder: "H.264" is
            // stored as libx264. A codec not marked for use in profiles is ignored like an unknown
            // one.
            if (const CodecRow* codec = FindCodec(row.codecMedia, value); codec && codec->inProfiles)
                SetFromText(row, codec->encoder, s);
            return;
        case AttributeRule::OneOf:
            // Unused places in the word array are null and have to be skipped before the
            // comparison.
            for (const char* word : row.words)
                if (word && value == word) SetFromText(row, value, s);
            return;
        case AttributeRule::H264Profile:
            if (H264ProfileIdc(value) > 0) SetFromText(row, value, s);
            return;
    }
}

std::span<const ChoiceListRow> ChoiceListTable() { return kChoiceLists; }

// No bounds check: the key must be one of the lists, below kChoiceListCount.
const ChoiceListRow& ChoiceListOf(ChoiceKey list) { return kChoiceLists[list]; }

// Reads a number with an optional unit into bytes. Empty text and "None" succeed with 0, meaning
// no limit. *bytes is written only when the result is true, so on failure the caller's value
// stays.
bool ParseSizeText(const std::string& input, int64_t* bytes) {
    const std::string text = Trim(input);
    if (text.empty() || text == "None" || text == "none") {
        *bytes = 0;
        return true;
    }
    size_t i = 0;
    while (i < text.size() && (IsDigit(text[i]) || text[i] == '.')) ++i;
    // A text has to begin with a digit or a point, which also rules out negative sizes.
    if (i == 0) return false;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + i, value, std::chars_format::fixed);
    // The scan takes any mix of digits and points. "1.2.3" stops converting after "1.2", short of
    // the scanned end, and is refused.
    if (ec != std::errc() || end != text.data() + i || !(value >= 0)) return false;
    std::string unit = Trim(text.substr(i));
    // Upper case for ASCII letters only, independent of the locale, so that "mb", "Mb" and "MB"
    // all find the same row.
    for (char& c : unit) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    struct Unit {
        const char* name;
        double factor;
    };
    // A bare number counts in millions of bytes, so "700" equals "700 MB". K, M and G are powers
    // of 1000; the KIB, MIB and GIB rows are powers of 1024.
    static constexpr Unit kUnits[] = {
        {"", 1e6},   {"B", 1},        {"K", 1e3},         {"KB", 1e3},           {"M", 1e6}, {"MB", 1e6}, {"G", 1e9},
        {"GB", 1e9}, {"KIB", 1024.0}, {"MIB", 1048576.0}, {"GIB", 1073741824.0},
    };
    for (const Unit& u : kUnits) {
        if (unit != u.name) continue;
        const double total = value * u.factor;
        // Beyond any file system's file; also keeps the cast defined.
        if (total > 9e18) return false;
        *bytes = static_cast<int64_t>(std::llround(total));
        return true;
    }
    // Reached when the unit is unknown, as in "5 TB".
    return false;
}

// Uses decimal units as ParseSizeText does and shows fewer decimals for smaller units: 640000
// gives "640 kB", 1500000 gives "1.5 MB" and 2500000000 gives "2.50 GB".
std::string SizeText(int64_t bytes) {
    char text[32];
    if (bytes < 1000000)
        snprintf(text, sizeof text, "%.0f kB", static_cast<double>(bytes) / 1e3);
    else if (bytes < 1000000000)
        snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else
        snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
    return text;
}
