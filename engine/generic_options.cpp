// The generic option path: every name the option table lacks is looked up in
// the libraries' own option tables and set on the run's option holders. The
// names collected here are copied onto every stream and file created later.
#include "generic_options.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "engine_state.h"
#include "handlers.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

EngineState& S = engineState;

constexpr int kTypeMasks[kMediaTypes] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                         AV_OPT_FLAG_SUBTITLE_PARAM};
constexpr AVMediaType kTypes[kMediaTypes] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA,
                                             AVMEDIA_TYPE_SUBTITLE};

// Old short names that today's codec library spells differently.
struct Rename {
    const char* name;
    const char* current;
};
constexpr Rename kRenamed[] = {{"gop", "g"}};

// These were video-only settings; today the codec library also offers them
// to audio, where "-b" meant for the picture would set the sound's rate.
constexpr const char* kVideoOnly[] = {"b", "maxrate", "minrate", "bufsize"};

// Old flag values that today are private options of the encoders that use them.
struct ValueRewrite {
    const char* name;
    const char* value;
    const char* privateName;
    const char* privateValue;
    int slot;
};
constexpr ValueRewrite kValueRewrites[] = {{"flags", "+SCAN_OFFSET", "scan_offset", "1", kVideo}};

// Names that are metadata of the file today, with the key muxers read.
struct MetadataName {
    const char* name;
    const char* key;
};
constexpr MetadataName kMetadataNames[] = {{"year", "date"}, {"track", "track"}};

const char* CurrentName(const char* name) {
    for (const auto& r : kRenamed)
        if (strcmp(r.name, name) == 0) return r.current;
    return name;
}

bool IsVideoOnly(const char* name) {
    for (const char* v : kVideoOnly)
        if (strcmp(v, name) == 0) return true;
    return false;
}

const AVOption* FindCodecOption(const char* name, int slot) {
    const AVClass* cc = avcodec_get_class();
    return av_opt_find(&cc, name, nullptr, kTypeMasks[slot], AV_OPT_SEARCH_FAKE_OBJ);
}

const AVOption* FindInHolder(void* holder, const char* name) {
    if (!holder) return nullptr;
    return av_opt_find(holder, name, nullptr, 0, 0);
}

// A named constant of the codec flag words, such as "bitexact" in "flags".
const AVOption* FindFlagConstant(const char* name, int slot, const char** unitOption) {
    const AVClass* cc = avcodec_get_class();
    for (const char* unit : {"flags", "flags2"}) {
        const AVOption* o = av_opt_find(&cc, name, unit, kTypeMasks[slot], AV_OPT_SEARCH_FAKE_OBJ);
        if (o && o->type == AV_OPT_TYPE_CONST) {
            *unitOption = unit;
            return o;
        }
    }
    return nullptr;
}

bool EncoderHasPrivateOption(const char* name, AVMediaType type) {
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it)) {
        if (c->type != type || !av_codec_is_encoder(c) || !c->priv_class) continue;
        if (av_opt_find(const_cast<const AVClass**>(&c->priv_class), name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return true;
    }
    return false;
}

bool MuxerHasPrivateOption(const char* name) {
    void* it = nullptr;
    while (const AVOutputFormat* f = av_muxer_iterate(&it)) {
        if (!f->priv_class) continue;
        if (av_opt_find(const_cast<const AVClass**>(&f->priv_class), name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return true;
    }
    return false;
}

const char* MetadataKey(const char* name) {
    for (const auto& m : kMetadataNames)
        if (strcmp(m.name, name) == 0) return m.key;
    return nullptr;
}

// A name that none of a numeric field's constants has ("-profile main") is
// an encoder's own word: the field would refuse it and the library print
// its complaint into the log, before the encoder's option takes it anyway.
bool NamesNoConstant(void* holder, const AVOption* o, const char* arg) {
    if (o->type != AV_OPT_TYPE_INT && o->type != AV_OPT_TYPE_INT64 && o->type != AV_OPT_TYPE_UINT64) return false;
    if (!arg[0] || !(std::isalpha(static_cast<unsigned char>(arg[0])) || arg[0] == '_')) return false;
    for (const char* c = arg; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_') return false;
    // Names every numeric field and its expressions take.
    for (const char* known : {"default", "max", "min", "none", "all", "E", "PI", "PHI", "QP2LAMBDA"})
        if (strcmp(arg, known) == 0) return false;
    return !o->unit || !av_opt_find(holder, arg, o->unit, 0, 0);
}

// Steps of the classic path: codec holders by type, then the container and
// scaler holders, then the a/v/s prefix. Returns the library's option name.
const char* SetOnHolders(const char* name, const char* arg) {
    const char* result = nullptr;
    for (int t = 0; t < kMediaTypes; ++t) {
        if (IsVideoOnly(name) && t != kVideo && t != kData) continue;
        const AVOption* o = FindCodecOption(name, t);
        if (o && !NamesNoConstant(S.codecOptions[t], o, arg) && av_opt_set(S.codecOptions[t], name, arg, 0) >= 0)
            result = o->name;
    }
    if (result) return result;
    if (const AVOption* o = FindInHolder(S.formatOptions, name)) {
        if (av_opt_set(S.formatOptions, name, arg, 0) >= 0) return o->name;
    }
    if (const AVOption* o = FindInHolder(S.scalerOptions, name)) {
        if (av_opt_set(S.scalerOptions, name, arg, 0) >= 0) return o->name;
    }
    int slot = -1;
    if (name[0] == 'a') slot = kAudio;
    if (name[0] == 'v') slot = kVideo;
    if (name[0] == 's') slot = kSubtitle;
    if (slot >= 0 && name[1]) {
        const char* rest = name + 1;
        const AVOption* o = FindInHolder(S.codecOptions[slot], rest);
        if (o && av_opt_set(S.codecOptions[slot], rest, arg, 0) >= 0) return o->name;
    }
    return nullptr;
}

bool KnownOnHolders(const char* name) {
    for (int t = 0; t < kMediaTypes; ++t)
        if (FindCodecOption(name, t)) return true;
    const AVClass* fc = avformat_get_class();
    if (av_opt_find(&fc, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return true;
    const AVClass* sc = sws_get_class();
    if (av_opt_find(&sc, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return true;
    if ((name[0] == 'a' || name[0] == 'v' || name[0] == 's') && name[1]) {
        const AVClass* cc = avcodec_get_class();
        if (av_opt_find(&cc, name + 1, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return true;
    }
    return false;
}

const char* SetFlagConstant(const char* name) {
    const char* result = nullptr;
    for (int t = 0; t < kMediaTypes; ++t) {
        const char* unit = nullptr;
        if (!FindFlagConstant(name, t, &unit)) continue;
        std::string value = std::string("+") + name;
        if (av_opt_set(S.codecOptions[t], unit, value.c_str(), 0) >= 0) result = unit;
    }
    return result;
}

const char* SetPrivate(const char* name, const char* arg) {
    for (const auto& r : kValueRewrites) {
        if (strcmp(r.name, name) == 0 && strcmp(r.value, arg) == 0) {
            EngineCheck(av_dict_set(&S.genericCodecPrivate[r.slot], r.privateName, r.privateValue, 0), name);
            return r.privateName;
        }
    }
    const char* result = nullptr;
    for (int t = 0; t < kMediaTypes; ++t) {
        if (t == kData) continue;
        if (EncoderHasPrivateOption(name, kTypes[t])) {
            EngineCheck(av_dict_set(&S.genericCodecPrivate[t], name, arg, 0), name);
            result = name;
        }
    }
    if (result) return result;
    if (MuxerHasPrivateOption(name)) {
        EngineCheck(av_dict_set(&S.genericFormatPrivate, name, arg, 0), name);
        return name;
    }
    if (const char* key = MetadataKey(name)) {
        EngineCheck(av_dict_set(&S.genericMetadata, key, arg, 0), name);
        return name;
    }
    return nullptr;
}

}  // namespace

bool IsGenericFlagName(const char* name) {
    name = CurrentName(name);
    if (KnownOnHolders(name)) return false;
    for (int t = 0; t < kMediaTypes; ++t) {
        const char* unit = nullptr;
        if (FindFlagConstant(name, t, &unit)) return true;
    }
    return false;
}

int OptDefault(const char* rawName, const char* arg) {
    if (!S.codecOptions[kVideo] || !rawName) return -1;
    const char* name = CurrentName(rawName);
    const char* set = nullptr;
    if (!arg) {
        set = SetFlagConstant(name);
    } else {
        set = SetOnHolders(name, arg);
        if (!set) set = SetPrivate(name, arg);
    }
    if (!set) return -1;

    S.genericOptionNames.emplace_back(set);
    S.genericOptionCount++;

    int64_t debug = 0;
    if (av_opt_get_int(S.codecOptions[kVideo], "debug", 0, &debug) >= 0 && debug != 0) S.logLevel = 2;
    return 0;
}

namespace {

bool ReadHolderNumber(void* holder, const char* name, int requiredFlags, double* value) {
    const AVOption* o = FindInHolder(holder, name);
    if (!o || (o->flags & requiredFlags) != requiredFlags) return false;
    if (av_opt_get_double(holder, name, 0, value) < 0) return false;
    return !std::isnan(*value);
}

}  // namespace

// The targets are of their holder's class, where the value was already
// taken within the option's range: setting it again cannot fail, and a
// failure would only leave the target's own default.
void CopyGenericCodecOptions(AVCodecContext* target, int slot, int requiredFlags) {
    void* holder = S.codecOptions[slot];
    if (!holder || !target) return;
    for (const std::string& name : S.genericOptionNames) {
        double v = 0;
        if (ReadHolderNumber(holder, name.c_str(), requiredFlags, &v))
            av_opt_set_double(target, name.c_str(), v, 0);
    }
}

void CopyGenericFormatOptions(AVFormatContext* target, int requiredFlags) {
    if (!S.formatOptions || !target) return;
    for (const std::string& name : S.genericOptionNames) {
        double v = 0;
        if (ReadHolderNumber(S.formatOptions, name.c_str(), requiredFlags, &v))
            av_opt_set_double(target, name.c_str(), v, 0);
    }
}
