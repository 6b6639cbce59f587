/*
 * Reads profiles and choice lists from XML files and converts a picked profile or set of choices
 * into OutputSettings through the table rows. load_profiles has to run before profile_names and
 * apply_profile can find anything, since both walk the document it fills. They number profiles
 * alike, by sibling order, and both move the document's current node. read_choice_lists loads a
 * separate document on each call and leaves the profiles alone.
 */
#include "profile_catalogue.h"

#include <utility>

#include "app_folder.h"

namespace {

constexpr const char* kProfileQuery = "xml/profileList/profile";

// Cuts to at most max bytes, moving back over UTF-8 continuation bytes so
// the cut falls before the start of a character.
void CutText(std::string& s, size_t max) {
    if (s.size() <= max) return;
    size_t n = max;
    // s[n] is the first byte to be dropped; if it is a continuation byte, the cut would split a
    // character. Three steps are enough, as a UTF-8 character has at most three such bytes. For
    // "aé" (61 C3 A9) and max 2, s[2] is A9, so n becomes 1 and "a" remains.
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

ProfileCatalogue::ProfileCatalogue() : ProfileCatalogue(settings_folder()) {}

ProfileCatalogue::ProfileCatalogue(std::string folder) : folder_(std::move(folder)) {}

void ProfileCatalogue::load_profiles() { profiles_.load_file(folder_ + "/Zune.xml"); }

std::vector<std::string> ProfileCatalogue::profile_names() {
    std::vector<std::string> names;
    // An earlier walk may have left the current node further along, so each walk starts from the
    // top.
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
    for (const ChoiceListRow& row : ChoiceListTable()) {
        const std::string path = std::string("xml/datalist/zune/") + row.key;
        std::string text;
        if (!data.text_at(path, text) || text.empty()) continue;
        std::string position;
        data.attribute_at(path, "default", position);
        // The cut comes before the split, so an overlong list loses its last choices and the final
        // one left may be shortened.
        CutText(text, kMaxListText);
        ChoiceList list;
        list.default_position = ReadDecimalInt(position);
        size_t start = 0;
        // Each separator starts another choice, even an empty one: "a;b;" gives "a", "b" and "".
        // Positions therefore count empty entries too.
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
    profiles_.rewind();
    XmlNode* node = profiles_.find(kProfileQuery);
    if (!node) return;
    profiles_.set_current(node);
    // The first profile is already found, so k = 1 takes no step and k = 3 takes two. Running out
    // of siblings returns before any setting is written.
    for (int i = 1; i < k; ++i) {
        node = profiles_.next_sibling(true);
        if (!node) return;
    }

    for (const SettingRow& row : SettingsTable())
        if (row.attribute) ApplyAttribute(row, Attribute(node, row.attribute), s);
}

void ProfileCatalogue::apply_custom(const CustomChoice& c, OutputSettings& s) {
    // The lists go first because the steps below read the width, height and video codec they set.
    for (ChoiceKey list : kChoiceConversionOrder) ChoiceListOf(list).apply(c, s);
    // A chosen size is a screen to fill without distortion; "Original" keeps
    // the source's shape. Rates are held to what phones play.
    s.fit = s.width > 0 && s.height > 0 ? "pad" : "";
    s.max_frame_rate = 60.0;
    const CodecRow* codec = CodecForEncoder(CodecMedia::Video, s.video_codec);
    // With an unknown codec, or one without a profile for choices, video_profile keeps its earlier
    // value.
    if (codec && codec->choiceProfile) s.video_profile = codec->choiceProfile;
}
