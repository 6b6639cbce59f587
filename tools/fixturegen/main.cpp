// corvane-fixtures: writes one of the standard test clips.
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "fixturegen.h"

namespace {

void Usage() {
  // The 8 KB quoted here is the 8192 passed to DamageSpans in main, so change both together.
  std::fprintf(stderr,
               "usage: corvane-fixtures NAME OUTPUT_PATH\n"
               "       corvane-fixtures --list\n"
               "       corvane-fixtures --damage PATH SEED   (8 KB of random bytes at 29 places)\n"
               "       corvane-fixtures --cut PATH FRACTION  (keeps the first FRACTION of the file)\n");
}

}  // namespace

// Picks the mode from the argument count and first argument; returns 0 on success and 1 on bad
// usage or failure, with the reason on stderr.
int main(int argc, char** argv) {
  // Library chatter would drown our own one-line errors.
  av_log_set_level(AV_LOG_ERROR);
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const fixturegen::NamedClip& c : fixturegen::StandardClips())
      std::printf("%s\t%s\n", c.name.c_str(), c.fileName.c_str());
    return 0;
  }
  // The count must match too: "--damage PATH" without a seed has argc 3, so it falls through and
  // is looked up as a clip named "--damage".
  if (argc == 4 && (std::string(argv[1]) == "--damage" || std::string(argv[1]) == "--cut")) {
    std::string error;
    const bool damage = std::string(argv[1]) == "--damage";
    const bool done = damage ? fixturegen::DamageSpans(argv[2], fixturegen::EvenDamagePlaces(), 8192,
                                                       static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)), &error)
                             : fixturegen::CutFile(argv[2], std::strtod(argv[3], nullptr), &error);
    if (!done) std::fprintf(stderr, "corvane-fixtures: %s\n", error.c_str());
    return done ? 0 : 1;
  }
  if (argc != 3) {
    Usage();
    return 1;
  }
  const std::string name = argv[1];
  const fixturegen::NamedClip* clip = nullptr;
  // There is no break, so the last of any duplicate names wins. The pointer is read after the
  // loop, so the container behind StandardClips() must outlive it.
  for (const fixturegen::NamedClip& c : fixturegen::StandardClips())
    if (c.name == name) clip = &c;
  if (!clip) {
    std::fprintf(stderr, "corvane-fixtures: no standard clip named '%s' (see --list)\n", name.c_str());
    return 1;
  }
  std::string error;
  // The output goes to the path as given; the clip's fileName is only printed by --list.
  if (!fixturegen::MakeClip(clip->spec, argv[2], &error)) {
    std::fprintf(stderr, "corvane-fixtures: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
