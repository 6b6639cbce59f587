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
        char* made = mkdtemp(pattern.data());
        path = made ? made : "/tmp";
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (path != "/tmp") std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& ScratchRoot() {
    static ScratchFolder folder;
    return folder.path;
}

std::string NewFolder(const std::string& hint) {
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
    o << "video_codec=" << s.video_codec << "\nwidth=" << s.width << "\nheight=" << s.height
      << "\nframe_rate=" << s.frame_rate << "\nvideo_bitrate=" << s.video_bitrate << "\naspect=" << s.aspect
      << "\naudio_channels=" << s.audio_channels << "\naudio_codec=" << s.audio_codec
      << "\naudio_bitrate=" << s.audio_bitrate << "\nsample_rate=" << s.sample_rate << "\nvolume=" << s.volume
      << "\nformat=" << s.format << "\ntarget=" << s.target << "\nauthor=" << s.author << "\nalbum=" << s.album
      << "\ncomment=" << s.comment << "\nyear=" << s.year << "\ntrack=" << s.track << "\nbitexact=" << s.bitexact
      << "\nlevel=" << s.level << "\ncoder=" << s.coder << "\nbitrate_tolerance=" << s.bitrate_tolerance
      << "\nbuffer_size=" << s.buffer_size << "\nmax_rate=" << s.max_rate << "\ngop_size=" << s.gop_size
      << "\nno_video=" << s.no_video << "\nshutdown_when_done=" << s.shutdown_when_done
      << "\nadd_to_itunes=" << s.add_to_itunes << "\n";
    return o.str();
}

CustomChoice ChoiceAt(const ChoiceLists& lists, const ListPositions& positions) {
    auto text = [&](int list) -> std::string {
        const auto& l = lists[list];
        int32_t p = positions[list];
        return l && p >= 0 && static_cast<size_t>(p) < l->choices.size() ? l->choices[p] : "";
    };
    CustomChoice c;
    c.video_type = text(kVideoTypeList);
    c.video_size = text(kVideoSizeList);
    c.frame_rate = text(kFrameRateList);
    c.video_quality = text(kVideoQualityList);
    c.video_aspect = text(kAspectList);
    c.audio_type = text(kAudioTypeList);
    c.audio_quality = text(kAudioQualityList);
    c.sample_rate = text(kSampleRateList);
    c.audio_volume = text(kVolumeList);
    const auto& channels = lists[kAudioChannelsList];
    const int32_t p = positions[kAudioChannelsList];
    c.audio_channels_position = channels && p >= 0 && static_cast<size_t>(p) < channels->choices.size() ? p : -1;
    return c;
}

ListPositions DefaultPositions(const ChoiceLists& lists) {
    ListPositions positions{};
    for (size_t k = 0; k < lists.size(); ++k) positions[k] = lists[k] ? lists[k]->default_position : -1;
    return positions;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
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
