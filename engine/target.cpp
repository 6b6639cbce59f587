// "-target": disc and tape presets applied through the ordinary handlers, so
// options after it override the preset and options before it are overridden.
#include <cstring>

#include "engine_state.h"
#include "handlers.h"

namespace {

EngineState& S = engineState;

// Film comes only from the "film-" prefix; a detected rate of 23.976 counts as Ntsc.
enum class Norm { Pal, Ntsc, Film, Unknown };

bool StartsWith(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Takes thousandths of a frame per second, cut and not rounded, and compares exactly: 30000/1001
// gives 29970 and 24000/1001 gives 23976, while a plain 30 gives 30000 and matches no norm.
Norm NormFromRate(int fr) {
    if (fr == 25000) return Norm::Pal;
    if (fr == 29970 || fr == 23976) return Norm::Ntsc;
    return Norm::Unknown;
}

// The stream's own frame rate; today's libraries keep the codec's time base
// in field units for some codecs, so the stream's rate is what says the norm.
int StreamRateMillis(const AVStream* st) {
    AVRational r = st->r_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = st->avg_frame_rate;
    // 0 matches no norm, so DetectNorm goes on to the next video stream.
    if (r.num <= 0 || r.den <= 0) return 0;
    return static_cast<int>(static_cast<int64_t>(r.num) * 1000 / r.den);
}

// A frame rate already set is tried first. If it is unset or fits no norm, the inputs opened so
// far are searched in order, and the first video stream with a known rate decides. That is why the
// inputs have to come before a target without a prefix.
Norm DetectNorm() {
    Norm norm = Norm::Unknown;
    if (S.frameRate.den != 0)
        norm = NormFromRate(static_cast<int>(S.frameRate.num * 1000.0 / S.frameRate.den));
    for (int j = 0; norm == Norm::Unknown && j < S.inputCount; ++j) {
        const AVFormatContext* ic = S.inputFiles[j];
        if (!ic) continue;
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            const AVStream* st = ic->streams[i];
            if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            norm = NormFromRate(StreamRateMillis(st));
            if (norm != Norm::Unknown) break;
        }
    }
    return norm;
}

void Generic(const char* name, const char* value) { OptDefault(name, value); }

}  // namespace

void ApplyTarget(const char* arg) {
    Norm norm = Norm::Unknown;
    const char* type = arg;
    if (StartsWith(arg, "pal-")) {
        norm = Norm::Pal;
        type = arg + 4;
    } else if (StartsWith(arg, "ntsc-")) {
        norm = Norm::Ntsc;
        type = arg + 5;
    } else if (StartsWith(arg, "film-")) {
        norm = Norm::Film;
        type = arg + 5;
    } else {
        // Without a prefix the whole argument is the type. If no norm is found, the function
        // returns before any option has been touched, so a failed target leaves the settings as
        // they were.
        norm = DetectNorm();
        if (norm != Norm::Unknown && S.verbosity)
            EnginePrintError("Assuming %s for target.\n", norm == Norm::Pal ? "PAL" : "NTSC");
        if (norm == Norm::Unknown) {
            EnginePrintError("Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n");
            EnginePrintError("Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\n");
            EnginePrintError("or set a framerate with \"-r xxx\".\n");
            return;
        }
    }

    const bool pal = norm == Norm::Pal;
    const char* rate = pal ? "25" : (norm == Norm::Ntsc ? "30000/1001" : "24000/1001");
    // Both lengths are about 0.6 s of video: 15 pictures at 25 per second, 18 at 29.97. Film keeps
    // 18, which is 0.75 s at 23.976.
    const char* gop = pal ? "15" : "18";

    if (strcmp(type, "vcd") == 0) {
        OptVideoCodec("mpeg1video");
        OptAudioCodec("mp2");
        OptForceFormat("vcd");
        OptFrameSize(pal ? "352x288" : "352x240");
        OptFrameRate(rate);
        Generic("gop", gop);
        Generic("b", "1150000");
        Generic("maxrate", "1150000");
        Generic("minrate", "1150000");
        Generic("bufsize", "327680");
        Generic("ab", "224000");
        S.audioSampleRate = 44100;
        // The vcd and dv presets fix two channels; svcd and dvd leave the channel count as it was.
        S.audioChannels = 2;
        Generic("packetsize", "2324");
        Generic("muxrate", "1411200");
        S.muxPreload = 0.44f;
    } else if (strcmp(type, "svcd") == 0) {
        OptVideoCodec("mpeg2video");
        OptAudioCodec("mp2");
        OptForceFormat("svcd");
        OptFrameSize(pal ? "480x576" : "480x480");
        OptFrameRate(rate);
        Generic("gop", gop);
        Generic("b", "2040000");
        Generic("maxrate", "2516000");
        Generic("minrate", "0");
        Generic("bufsize", "1835008");
        Generic("flags", "+SCAN_OFFSET");
        Generic("ab", "224000");
        S.audioSampleRate = 44100;
        Generic("packetsize", "2324");
    } else if (strcmp(type, "dvd") == 0) {
        OptVideoCodec("mpeg2video");
        OptAudioCodec("ac3");
        OptForceFormat("dvd");
        OptFrameSize(pal ? "720x576" : "720x480");
        OptFrameRate(rate);
        Generic("gop", gop);
        Generic("b", "6000000");
        Generic("maxrate", "9000000");
        Generic("minrate", "0");
        Generic("bufsize", "1835008");
        Generic("packetsize", "2048");
        Generic("muxrate", "10080000");
        Generic("ab", "448000");
        S.audioSampleRate = 48000;
    } else if (StartsWith(type, "dv")) {
        // Reached by prefix, so "dv" and "dv50" both land here. The exact test for "dvd" has to
        // stay ahead of this one, since "dvd" also begins with "dv" and would otherwise become a
        // DV target.
        OptForceFormat("dv");
        OptFrameSize(pal ? "720x576" : "720x480");
        // "dv50" takes 4:2:2 in either norm; plain DV takes 4:2:0 for PAL and 4:1:1 for the
        // others.
        OptPixelFormat(StartsWith(type, "dv50") ? "yuv422p" : (pal ? "yuv420p" : "yuv411p"));
        OptFrameRate(rate);
        S.audioSampleRate = 48000;
        S.audioChannels = 2;
    } else {
        EnginePrintError("Unknown target: %s\n", type);
    }
}
