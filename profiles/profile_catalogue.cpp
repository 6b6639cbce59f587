#include "profile_catalogue.h"

#include <dlfcn.h>

#include <utility>

#include "app_folder.h"

namespace {

constexpr const char* kProfileQuery = "xml/profileList/profile";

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

// The catalogue links no media library of its own: it asks the one this
// process has loaded. A process without one converts nothing, and there
// every encoder counts as present.
bool LibrariesHaveEncoder(const std::string& name) {
    using Find = const void* (*)(const char*);
    static const Find find = reinterpret_cast<Find>(dlsym(RTLD_DEFAULT, "avcodec_find_encoder_by_name"));
    return !find || find(name.c_str()) != nullptr;
}

}  // namespace

std::string settings_folder() { return ApplicationFolder() + "/setting"; }

ProfileCatalogue::ProfileCatalogue() : ProfileCatalogue(settings_folder()) {}

ProfileCatalogue::ProfileCatalogue(std::string folder)
    : folder_(std::move(folder)), has_encoder_(LibrariesHaveEncoder) {}

void ProfileCatalogue::load_profiles() { profiles_.load_file(folder_ + "/Zune.xml"); }

std::string ProfileCatalogue::missing_encoder(const XmlNode* profile) const {
    const CodecRow* codec = FindCodec(CodecMedia::Video, Attribute(profile, "vcodec"));
    if (!codec || !has_encoder_ || has_encoder_(codec->encoder)) return "";
    return codec->encoder;
}

std::vector<XmlNode*> ProfileCatalogue::listed_profiles() {
    std::vector<XmlNode*> nodes;
    profiles_.rewind();
    XmlNode* node = profiles_.find(kProfileQuery);
    if (!node) return nodes;
    profiles_.set_current(node);
    for (; node; node = profiles_.next_sibling(true))
        if (missing_encoder(node).empty()) nodes.push_back(node);
    return nodes;
}

std::vector<std::string> ProfileCatalogue::profile_names() {
    std::vector<std::string> names;
    for (const XmlNode* node : listed_profiles()) names.push_back(Attribute(node, "name"));
    return names;
}

std::vector<std::string> ProfileCatalogue::hidden_profiles() {
    std::vector<std::string> hidden;
    profiles_.rewind();
    XmlNode* node = profiles_.find(kProfileQuery);
    if (!node) return hidden;
    profiles_.set_current(node);
    for (; node; node = profiles_.next_sibling(true)) {
        const std::string encoder = missing_encoder(node);
        if (!encoder.empty())
            hidden.push_back(Attribute(node, "name") + ": the media libraries here have no " + encoder + " encoder");
    }
    return hidden;
}

ChoiceLists ProfileCatalogue::read_choice_lists() {
    ChoiceLists lists;
    XmlDocument data;
    data.load_file(folder_ + "/Data.xml");
    for (const ChoiceListRow& row : ChoiceListTable()) {
        const std::string path = std::string("xml/datalist/zune/") + row.key;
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
        lists[row.list] = std::move(list);
    }
    return lists;
}

void ProfileCatalogue::apply_profile(int k, OutputSettings& s) {
    if (k < 1) return;
    const std::vector<XmlNode*> nodes = listed_profiles();
    if (static_cast<size_t>(k) > nodes.size()) return;
    for (const SettingRow& row : SettingsTable())
        if (row.attribute) ApplyAttribute(row, Attribute(nodes[k - 1], row.attribute), s);
}

void ProfileCatalogue::apply_custom(const CustomChoice& c, OutputSettings& s) {
    for (ChoiceKey list : kChoiceConversionOrder) ChoiceListOf(list).apply(c, s);
    // A chosen size is a screen to fill without distortion; "Original" keeps
    // the source's shape. Rates are held to what phones play.
    s.fit = s.width > 0 && s.height > 0 ? "pad" : "";
    s.max_frame_rate = 60.0;
    const CodecRow* codec = CodecForEncoder(CodecMedia::Video, s.video_codec);
    if (codec && codec->choiceProfile) s.video_profile = codec->choiceProfile;
}
