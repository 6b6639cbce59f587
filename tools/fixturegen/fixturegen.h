// Synthetic media clips (moving test pattern plus tone) for building test
// fixtures on the fly, written with the libav* C API only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace fixturegen {

struct VideoSpec {
  std::string codec;            // encoder name; empty = no video stream
  int width = 320, height = 240;
  AVRational frameRate{25, 1};  // nominal rate
  AVRational sampleAspect{1, 1};
  bool variableFrameRate = false; // durations alternate 1 and 2 ticks of the nominal rate
  bool interlaced = false;        // top field first
  int bitRate = 0;                // 0 = encoder default / sensible value
  int maxBFrames = -1;            // -1 = leave the encoder default
  std::string pixelFormat;        // empty = encoder's first supported format
};

struct AudioSpec {
  std::string codec;            // encoder name; empty = no stream
  int sampleRate = 44100;
  int channels = 2;
  int bitRate = 0;
};

// A bitmap subtitle track: a small captioned box from 0.5 s, then every
// second, each shown for 0.7 s.
struct SubtitleSpec {
  std::string codec;            // "dvdsub" or "dvbsub"
};

struct ClipSpec {
  std::string format;           // muxer short name; empty = guess from the file name
  VideoSpec video;
  std::vector<AudioSpec> audio; // 0, 1 or several audio streams
  std::vector<SubtitleSpec> subtitles;
  double durationSeconds = 2.0;
  double audioDelaySeconds = 0.0;   // audio starts this much after the video
  int64_t timestampOffsetUs = 0;    // added to every timestamp
  int64_t jumpAtUs = -1, jumpByUs = 0; // from jumpAtUs on, timestamps move forward by jumpByUs
  std::map<std::string, std::string> metadata; // container metadata
  double eventAtSeconds = -1;       // >= 0: black picture and silence before it, pattern and tone from it
};

// Writes the clip to path (via a temporary file in the same folder, renamed
// on success). Returns false with a message in *error on any failure.
bool MakeClip(const ClipSpec& spec, const std::string& path, std::string* error);

struct NamedClip {
  std::string name;
  std::string fileName;
  ClipSpec spec;
};

// Common sources the tests rely on.
const std::vector<NamedClip>& StandardClips();

// Makes the named standard clip in dir once per process (later calls reuse
// it while the file still exists). Returns its path, or "" with *error set.
std::string EnsureClip(const std::string& name, const std::string& dir, std::string* error);

}  // namespace fixturegen
