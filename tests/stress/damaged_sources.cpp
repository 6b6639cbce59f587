// corvane-damaged-sources: the sources of the damaged-file stress run. For
// each kind of container and codec the converter reads, a clip of the
// standard kind, then a copy damaged as a worn disc or a bad download leaves
// it: 8 KB of fixed-seed random bytes at 29 places from 8% to 92% of the
// file. The minute of 640x360 H.264 keeps its own length; the others are
// made long enough to hold about BYTES (default 1 MB, at most a minute), so
// that the damage is a share of the file, not all of it. With ONLY, only
// the kinds whose file name holds it.
//   corvane-damaged-sources FOLDER SEED [BYTES [ONLY]]
// Prints the damaged files' paths, one a line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "fixturegen.h"

namespace {

// One of each container and codec pair a person brings.
const char* const kKinds[] = {
    "mp4_h264_aac_60s",   "avi_mpeg4_mp3",     "mpeg_ps",      "vob_mpeg2_ac3_6ch",
    "asf_wmv2_wma",       "mov_h264_aac_2997", "flv_flv1_mp3", "rm_rv20_ac3",
    "mkv_h264_ac3_23976", "ts_dvbsub",         "dv_pal",       "webm_vp9_10bit",
    "mp4_hevc_main10",    "audio_only_mp3",
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: corvane-damaged-sources FOLDER SEED [BYTES [ONLY]]\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    const std::string folder = argv[1];
    const auto seed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const double bytes = argc > 3 ? std::strtod(argv[3], nullptr) : 1024.0 * 1024.0;
    const std::string only = argc > 4 ? argv[4] : "";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (const char* kind : kKinds) {
        const fixturegen::NamedClip* clip = nullptr;
        for (const fixturegen::NamedClip& c : fixturegen::StandardClips())
            if (c.name == kind) clip = &c;
        if (!clip) {
            std::fprintf(stderr, "corvane-damaged-sources: no standard clip named %s\n", kind);
            return 1;
        }
        if (clip->fileName.find(only) == std::string::npos) continue;
        std::string error;
        fixturegen::ClipSpec spec = clip->spec;
        if (spec.durationSeconds < 60) {
            // The standard clip first, to learn how many bytes a second takes.
            const std::string probe = folder + "/rate-" + clip->fileName;
            if (!fixturegen::MakeClip(spec, probe, &error)) {
                std::fprintf(stderr, "corvane-damaged-sources: %s: %s\n", kind, error.c_str());
                return 1;
            }
            const double perSecond = static_cast<double>(std::filesystem::file_size(probe, ec)) / spec.durationSeconds;
            std::filesystem::remove(probe, ec);
            spec.durationSeconds = std::clamp(bytes / std::max(perSecond, 1.0), spec.durationSeconds, 60.0);
        }
        const std::string clean = folder + "/" + clip->fileName;
        const std::string damaged = folder + "/damaged-" + clip->fileName;
        if (!fixturegen::MakeClip(spec, clean, &error)) {
            std::fprintf(stderr, "corvane-damaged-sources: %s: %s\n", kind, error.c_str());
            return 1;
        }
        std::filesystem::copy_file(clean, damaged, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec || !fixturegen::DamageSpans(damaged, fixturegen::EvenDamagePlaces(), 8192, seed, &error)) {
            std::fprintf(stderr, "corvane-damaged-sources: %s: %s\n", kind, ec ? ec.message().c_str() : error.c_str());
            return 1;
        }
        std::printf("%s\n", damaged.c_str());
    }
    return 0;
}
