#include "profile_catalogue.h"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "app_folder.h"

namespace {

constexpr const char* kWhitespace = " \t\r\n";
constexpr const char* kProfileQuery = "xml/profileList/profile";

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(kWhitespace);
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(kWhitespace);
    return s.substr(b, e - b + 1);
}

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Cuts to at most max bytes, moving back over UTF-8 continuation bytes so
// the cut falls before the start of a character.
void CutText(std::string& s, size_t max) {
    if (s.size() <= max) return;
    size_t n = max;
    for (int i = 0; i < 3 && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++i) --n;
    s.resize(n);
}

std::string Attribute(const XmlNode* node, const char* name) {
    std::string value;
    node->attribute(name, value);
    return value;
}

}  // namespace

std::string settings_folder() { return ApplicationFolder() + "/setting"; }

int32_t ReadDecimalInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return 0;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) return 0;
    return static_cast<int32_t>(value);
}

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
    if (digits == 0) return 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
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
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + i) return 0.0;
    return negative ? -value : value;
}

ProfileCatalogue::ProfileCatalogue() : ProfileCatalogue(settings_folder()) {}

ProfileCatalogue::ProfileCatalogue(std::string folder) : folder_(std::move(folder)) {}

void ProfileCatalogue::load_profiles() { profiles_.load_file(folder_ + "/Zune.xml"); }

std::vector<std::string> ProfileCatalogue::profile_names() {
    std::vector<std::string> names;
    profiles_.rewind();
    XmlNode* node = profiles_.find(kProfileQuery);
    if (!node) return names;
    profiles_.set_current(node);
    names.push_back(Attribute(node, "name"));
    while ((node = profiles_.next_sibling(true))) names.push_back(Attribute(node, "name"));
    return names;
}

ChoiceLists ProfileCatalogue::read_choice_lists() {
    ChoiceLists lists;
    XmlDocument data;
    data.load_file(folder_ + "/Data.xml");
    for (size_t k = 0; k < kChoiceKeys.size(); ++k) {
        const std::string path = std::string("xml/datalist/zune/") + kChoiceKeys[k];
        std::string text;
        if (!data.text_at(path, text) || text.empty()) continue;
        std::string position;
        data.attribute_at(path, "default", position);
        CutText(text, kMaxListText);
        ChoiceList list;
        list.default_position = ReadDecimalInt(position);
        size_t start = 0;
        for (;;) {
            size_t end = text.find(';', start);
            std::string choice = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            CutText(choice, kMaxChoiceText);
            list.choices.push_back(std::move(choice));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        lists[k] = std::move(list);
    }
    return lists;
}

void ProfileCatalogue::apply_profile(int k, OutputSettings& s) {
    if (k < 1) return;
    profiles_.rewind();
    XmlNode* node = profiles_.find(kProfileQuery);
    if (!node) return;
    profiles_.set_current(node);
    for (int i = 1; i < k; ++i) {
        node = profiles_.next_sibling(true);
        if (!node) return;
    }

    std::string v;
    if (!(v = Attribute(node, "target")).empty()) s.target = v;
    v = Attribute(node, "vcodec");
    if (v == "H.264")
        s.video_codec = "libx264";
    else if (v == "MPEG-4")
        s.video_codec = "libxvid";
    else if (v == "WMV")
        s.video_codec = "wmv2";
    if (!(v = Attribute(node, "vbitrate")).empty()) s.video_bitrate = ReadDecimalInt(v);
    if (!(v = Attribute(node, "vwidth")).empty()) s.width = ReadDecimalInt(v);
    if (!(v = Attribute(node, "vheight")).empty()) s.height = ReadDecimalInt(v);
    s.aspect = Attribute(node, "vaspect");
    if (!(v = Attribute(node, "vframerate")).empty()) s.frame_rate = ReadDecimalNumber(v);
    if (Attribute(node, "acodec") == "AAC-LC") s.audio_codec = "libfaac";
    if (!(v = Attribute(node, "abitrate")).empty()) s.audio_bitrate = ReadDecimalNumber(v);
    if (!(v = Attribute(node, "achannels")).empty()) s.audio_channels = ReadDecimalInt(v);
    if (!(v = Attribute(node, "asamplerate")).empty()) s.sample_rate = ReadDecimalInt(v);
    if (!(v = Attribute(node, "avol")).empty()) s.volume = ReadDecimalInt(v);
    if (!(v = Attribute(node, "bitexact")).empty()) s.bitexact = ReadDecimalInt(v);
    if (!(v = Attribute(node, "level")).empty()) s.level = ReadDecimalInt(v);
    if (!(v = Attribute(node, "coder")).empty()) s.coder = ReadDecimalInt(v);
    if (!(v = Attribute(node, "bt")).empty()) s.bitrate_tolerance = ReadDecimalInt(v);
    if (!(v = Attribute(node, "bufsize")).empty()) s.buffer_size = ReadDecimalInt(v);
    if (!(v = Attribute(node, "maxrate")).empty()) s.max_rate = ReadDecimalInt(v);
    if (!(v = Attribute(node, "g")).empty()) s.gop_size = ReadDecimalInt(v);
    s.format = Attribute(node, "format");
    v = Attribute(node, "vfit");
    if (v == "pad" || v == "fit") s.fit = v;
    if (!(v = Attribute(node, "vmaxframerate")).empty()) s.max_frame_rate = ReadDecimalNumber(v);
    v = Attribute(node, "vprofile");
    if (v == "baseline" || v == "main" || v == "high") s.video_profile = v;
}

void ProfileCatalogue::apply_custom(const CustomChoice& c, OutputSettings& s) {
    const std::string audioType = Trim(c.audio_type);
    if (audioType == "AAC-LC")
        s.audio_codec = "libfaac";
    else if (audioType == "WMA")
        s.audio_codec = "wmav2";

    const std::string videoType = Trim(c.video_type);
    if (videoType == "MPEG-4") {
        s.video_codec = "libxvid";
        s.audio_codec = "libfaac";
        s.format = "mp4";
    } else if (videoType == "H.264") {
        s.video_codec = "libx264";
        s.audio_codec = "libfaac";
        s.format = "mp4";
    } else if (videoType == "WMV") {
        s.video_codec = "wmv2";
        s.audio_codec = "wmav2";
        s.format = "wmv";
    }

    // A remark in parentheses ends the height; a '(' before the 'x' is
    // part of the width text and leaves the height whole.
    const std::string size = Trim(c.video_size);
    const size_t paren = size.find('(', 1);
    std::string widthText, heightText;
    if (size_t x = size.find('x'); x != std::string::npos) {
        widthText = size.substr(0, x);
        size_t end = paren != std::string::npos && paren > x ? paren : size.size();
        heightText = size.substr(x + 1, end - x - 1);
    } else {
        heightText = size.substr(0, paren);
    }
    if (!widthText.empty()) s.width = ReadDecimalInt(widthText);
    if (!heightText.empty()) s.height = ReadDecimalInt(heightText);

    s.video_bitrate = ReadDecimalInt(c.video_quality);
    // A chosen size is a screen to fill without distortion; "Original" keeps
    // the source's shape. Rates are held to what phones play.
    s.fit = s.width > 0 && s.height > 0 ? "pad" : "";
    s.max_frame_rate = 60.0;
    if (s.video_codec == "libx264") s.video_profile = "main";

    const std::string aspect = Trim(c.video_aspect);
    s.aspect = aspect == "Original" ? "" : aspect;

    const std::string rate = Trim(c.frame_rate);
    s.frame_rate = rate == "Original" ? 0.0 : ReadDecimalNumber(rate);

    s.audio_bitrate = ReadDecimalNumber(Trim(c.audio_quality));

    s.audio_channels = c.audio_channels_position >= 0 && c.audio_channels_position < std::numeric_limits<int32_t>::max()
                           ? c.audio_channels_position + 1
                           : 0;

    const std::string sampleRate = Trim(c.sample_rate);
    s.sample_rate = sampleRate == "Original" ? 0 : ReadDecimalInt(sampleRate);

    if (!c.audio_volume.empty()) {
        const int64_t v = int64_t{ReadDecimalInt(c.audio_volume)} * 256 / 100;
        const bool fits = v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
        s.volume = fits ? static_cast<int32_t>(v) : 0;
    }
}
