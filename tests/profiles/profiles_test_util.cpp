/*
 * Supplies the file, environment, message and text helpers used by the tests. Folders are nested
 * below one scratch root, which is created on first use and lives as long as the process, so paths
 * handed to one test stay valid for later ones. The message collector and the environment guard
 * act on process-wide state in their constructors and undo it in their destructors, so their scope
 * decides how long the effect lasts.
 */
#include "profiles_test_util.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace profilestest {

namespace {

void Append(const char* text, void* context) { static_cast<std::string*>(context)->append(text); }

struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-test-profiles-XXXXXX";
        // mkdtemp overwrites the trailing X characters in place, so it needs the string's own
        // writable buffer.
        char* made = mkdtemp(pattern.data());
        path = made ? made : "/tmp";
    }
    ~ScratchFolder() {
        std::error_code ec;
        // "/tmp" marks a failed mkdtemp. Without this test the shared temporary folder itself
        // would be emptied at exit. The error_code form keeps a failed removal from throwing out
        // of the destructor.
        if (path != "/tmp") std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& ScratchRoot() {
    static ScratchFolder folder;
    return folder.path;
}

std::string NewFolder(const std::string& hint) {
    // The counter is shared by all hints, so repeated hints still get distinct folders, such as
    // "store-1" and then "store-2".
    static int counter = 0;
    std::string path = ScratchRoot() + "/" + hint + "-" + std::to_string(++counter);
    std::filesystem::create_directories(path);
    return path;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

XmlMessages::XmlMessages() { XmlSetMessageSink(Append, &text); }
XmlMessages::~XmlMessages() { XmlSetMessageSink(nullptr, nullptr); }

std::string Dump(const XmlNode& node) {
    std::string out = node.name;
    if (!node.attributes.empty()) {
        out += "[";
        bool first = true;
        for (const auto& [k, v] : node.attributes) {
            out += (first ? "" : ",") + k + "=" + v;
            first = false;
        }
        out += "]";
    }
    if (node.text) out += "\"" + *node.text + "\"";
    if (!node.children.empty()) {
        out += "{";
        for (size_t i = 0; i < node.children.size(); ++i) out += (i ? " " : "") + Dump(*node.children[i]);
        out += "}";
    }
    return out;
}

std::string Describe(const OutputSettings& s) {
    std::ostringstream o;
    for (const SettingRow& row : SettingsTable()) {
        o << row.name << "=";
        // The row holds a variant of member pointers. The generic lambda lets one line print a
        // member of whichever type the row names.
        std::visit([&](auto member) { o << s.*member; }, row.member);
        o << "\n";
    }
    return o.str();
}

CustomChoice ChoiceAt(const ChoiceLists& lists, const ListPositions& positions) {
    CustomChoice c;
    for (const ChoiceListRow& row : ChoiceListTable()) {
        const auto& l = lists[row.list];
        const int32_t p = positions[row.list];
        const bool inside = l && p >= 0 && static_cast<size_t>(p) < l->choices.size();
        if (row.byPosition)
            c.audio_channels_position = inside ? p : -1;
        else
            c[row.list] = inside ? l->choices[p] : "";
    }
    return c;
}

ListPositions DefaultPositions(const ChoiceLists& lists) {
    ListPositions positions{};
    for (size_t k = 0; k < lists.size(); ++k) positions[k] = lists[k] ? lists[k]->default_position : -1;
    return positions;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        // Remembers that the variable existed, so an empty old value is restored as empty and not
        // unset. The text is copied because setenv may invalidate getenv's pointer.
        had_ = true;
        old_ = old;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
}

}  // namespace profilestest
