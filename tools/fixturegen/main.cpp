// corvane-fixtures: writes one of the standard test clips.
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "fixturegen.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: corvane-fixtures NAME OUTPUT_PATH\n"
               "       corvane-fixtures --list\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Library chatter would drown our own one-line errors.
  av_log_set_level(AV_LOG_ERROR);
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const fixturegen::NamedClip& c : fixturegen::StandardClips())
      std::printf("%s\t%s\n", c.name.c_str(), c.fileName.c_str());
    return 0;
  }
  if (argc != 3) {
    Usage();
    return 1;
  }
  const std::string name = argv[1];
  const fixturegen::NamedClip* clip = nullptr;
  for (const fixturegen::NamedClip& c : fixturegen::StandardClips())
    if (c.name == name) clip = &c;
  if (!clip) {
    std::fprintf(stderr, "corvane-fixtures: no standard clip named '%s' (see --list)\n", name.c_str());
    return 1;
  }
  std::string error;
  if (!fixturegen::MakeClip(clip->spec, argv[2], &error)) {
    std::fprintf(stderr, "corvane-fixtures: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
