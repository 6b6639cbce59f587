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
    std::string codec;              // encoder name; empty = no video stream
    int width = 320, height = 240;  // stored size, before any display turn
    AVRational frameRate{25, 1};    // nominal rate
    AVRational sampleAspect{1, 1};
    // Without timeBase: durations alternate 1 and 2 nominal frames. With it:
    // nominal durations, every 7th frame lasting two (a dropped frame) and the
    // others moved by a tick or so, as phones record.
    bool variableFrameRate = false;
    bool interlaced = false;  // top field first
    int bitRate = 0;          // 0 = encoder default / sensible value
    int maxBFrames = -1;      // -1 = leave the encoder default
    std::string pixelFormat;  // empty = encoder's first supported format
    // Clockwise angle (0, 90, 180 or 270) a player turns the stored picture by
    // for display, written as the stream's display matrix (av_display_rotation_get
    // reads 90 back as -90: it answers counter-clockwise). mp4 and mov keep it
    // in the track header; this Matroska muxer drops it.
    int rotation = 0;
    // Mid-grey picture with solid corner squares placed by where they end up
    // on screen (after rotation and pixel aspect): red top-left, green
    // top-right, blue bottom-right, each a quarter of the width and height.
    // A small dark square moving in the middle keeps frames apart.
    bool marker = false;
    // What the picture shows when it shows no marker: "" colour bars, a
    // gradient and a moving box (cheap, and trivially compressed); "still" a
    // textured scene with detail at every scale and edges in every direction,
    // unmoving; "scene" the same scene as a camera pans slowly across it with
    // objects passing; "busy" the pan four times as fast, the objects faster,
    // and film grain on every picture (hard for any encoder).
    std::string content;
    // Encoder and stream time base; {0, 1} = one tick per nominal frame.
    // Timestamps are the nominal frame times expressed in it. QuickTime
    // muxers are told to keep it as the track timescale; Matroska still
    // stores milliseconds.
    AVRational timeBase{0, 1};
    std::map<std::string, std::string> encoderOptions;  // private encoder options, e.g. preset
    std::string codecTag;                               // four characters, e.g. "hvc1"; empty = muxer default
    // From this time on the picture is encoded anew (a new sequence, without
    // B-frames) at another size and pixel shape, as a broadcast switches
    // between a 4:3 and a 16:9 programme; below 0: never. Only containers
    // that carry the codec's headers in the stream (MPEG-TS, MPEG-PS) hold
    // it, and only with a plain constant-rate picture.
    double changeAtSeconds = -1;
    int changedWidth = 0, changedHeight = 0;
    AVRational changedSampleAspect{1, 1};
    // From this time on every picture's bytes are noise (the same every run)
    // inside intact container framing: packets no decoder can read, as a
    // damaged recording gives. Below 0: never.
    double scrambledFromSeconds = -1;
    // The stream is declared in the header and holds no packet, as a
    // recording whose camera failed leaves it.
    bool withoutPictures = false;
};

struct AudioSpec {
    std::string codec;  // encoder name; empty = no stream
    int sampleRate = 44100;
    int channels = 2;
    int bitRate = 0;
    bool vbr = false;  // libmp3lame only: quality mode (lame quality 4) instead of a bit rate
    // >= 0: loud white noise (the same every run) until this time, silence
    // after; in place of the tone.
    double loudUntilSeconds = -1;
    // >= 0: the sound ends here, before the picture does (a phone clip whose
    // sound was cut short).
    double lastsSeconds = -1;
    // mov only, 24- or 32-bit integer PCM: the sound description as QuickTime
    // 7 and many cameras write it, version 1 ('in24', 'in32') with the rate
    // in its 16.16 field, which wraps above 65535 Hz (96000 reads as 30464);
    // the track's clock keeps the true rate. The muxer itself writes version
    // 2 ('lpcm') for such rates.
    bool soundDescriptionV1 = false;
};

// A bitmap subtitle track: a small captioned box from 0.5 s, then every
// second, each shown for 0.7 s.
struct SubtitleSpec {
    std::string codec;  // "dvdsub" or "dvbsub"
};

struct ClipSpec {
    std::string format;  // muxer short name; empty = guess from the file name
    VideoSpec video;
    std::vector<AudioSpec> audio;  // 0, 1 or several audio streams
    std::vector<SubtitleSpec> subtitles;
    double durationSeconds = 2.0;
    double audioDelaySeconds = 0.0;               // audio starts this much after the video
    int64_t timestampOffsetUs = 0;                // added to every timestamp
    int64_t jumpAtUs = -1, jumpByUs = 0;          // from jumpAtUs on, timestamps move forward by jumpByUs
    std::map<std::string, std::string> metadata;  // container metadata
    double eventAtSeconds = -1;                   // >= 0: black picture and silence before it, pattern and tone from it
    // Embedded cover picture (160x160), carried the way each container does:
    // 'covr' in mp4 and ipod (m4a), an image attachment in Matroska, ID3v2
    // APIC in mp3; other formats are refused (the mov muxer drops it).
    // Demuxers show it as a video stream with the attached-picture
    // disposition.
    bool coverArt = false;
    std::string coverArtCodec = "mjpeg";  // "mjpeg" or "png"
    // Hands the muxer the cover as stream 0, ahead of the real video. The
    // mp4, Matroska and mp3 demuxers still list it after the tracks.
    bool coverArtFirst = false;
    std::map<std::string, std::string> muxerOptions;  // for the header write, e.g. write_xing=0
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
// With CORVANE_FIXTURE_CACHE naming a folder, the clip is made there once for
// every process of the build and copied into dir.
std::string EnsureClip(const std::string& name, const std::string& dir, std::string* error);

// Damage as a worn disc, a bad download or a failing card leaves it: at each
// fraction of the file (0 to 1), spanBytes bytes are overwritten with bytes
// from a fixed-seed generator, so the same call always gives the same file.
bool DamageSpans(const std::string& path, const std::vector<double>& fractions, size_t spanBytes, uint32_t seed,
                 std::string* error);
// The 29 places (8%, 11%, ... 92%) that the damaged-download cases use.
std::vector<double> EvenDamagePlaces();

// Keeps the first fraction (0 to 1) of the file, as an interrupted download
// or a full card leaves it.
bool CutFile(const std::string& path, double fraction, std::string* error);

}  // namespace fixturegen
