// One conversion described as data, and the engine command line built from
// it. Every front end goes through this one path: settings, the job, its
// argument vector, the engine's parser.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>

#include "engine.h"
#include "settings_table.h"

// A path as the engine's word: always a file, never taken for an option
// ("-out/clip.mp4") or a protocol ("out:x/clip.mp4"). An absolute path
// stays as it is; a relative one gets "./" before it. "-" keeps its meaning
// (standard input or output) and "" stays empty.
std::string EnginePathWord(const std::string& path);

// The engine's argument vector. Slot 0 is the command name and is never
// freed; slots 1 to count-1 own one word each. A word is never dropped: an
// option and its value go in together or not at all, so no value can turn
// into the next option's name or an option into a file name.
class EngineArgs {
public:
    static constexpr int kSlots = 100;

    EngineArgs();
    virtual ~EngineArgs();
    EngineArgs(const EngineArgs&) = delete;
    EngineArgs& operator=(const EngineArgs&) = delete;

    // An option that stands alone ("-y", "-vn"). False, adding nothing,
    // when the vector is full.
    bool AppendFlag(const std::string& name);
    // An option and its value. False, adding nothing, when the value is
    // empty or the vector has no room for both words.
    bool AppendOption(const std::string& name, const std::string& value);
    // A word of its own (the output path). False, adding nothing, when it
    // is empty or the vector is full.
    bool AppendWord(const std::string& word);
    void Reset();
    int Count() const { return count_; }
    char** Argv() { return slots_; }

private:
    void Put(const std::string& word);

    char* slots_[kSlots] = {};
    int count_ = 1;
};

class ConversionJob;

using JobField = std::variant<std::string ConversionJob::*, int ConversionJob::*, double ConversionJob::*>;

// One word of the vector between the title and the output path, in the
// vector's order: a setting's word, whose option, format and test are its
// row of the settings table and whose value is the job's field for it, or a
// word of the job's own that the output plan fills.
struct JobWord {
    const SettingRow* setting = nullptr;  // nullptr: the job's own word
    const char* option = nullptr;         // nullptr: the setting only travels with another word
    const char* format = nullptr;         // nullptr: a flag
    GivenWhen given = GivenWhen::NotEmpty;
    const char* what = nullptr;  // the setting or field, for a refusal
    JobField field;
    std::optional<JobField> second;  // the word's second value ("-s" 320X240)

    // The setting's value into the job's field.
    void Take(const OutputSettings& settings, ConversionJob& job) const;
};

class ConversionJob {
public:
    ConversionJob() = default;
    virtual ~ConversionJob() = default;
    ConversionJob(const ConversionJob&) = delete;
    ConversionJob& operator=(const ConversionJob&) = delete;

    // The vector's words after the segment and title, in order; the job
    // copy of the settings (ApplyOutputSettings) loops over them too.
    static std::span<const JobWord> Words();

    // Builds the vector from the fields. False, with the vector empty and
    // Refusal() naming the field and the word, when a word cannot be given
    // whole: an empty path, or more words than the vector holds.
    bool BuildArguments();
    const std::string& Refusal() const { return refusal_; }
    // 0 finished, 1 missing input or output file, 255 stopped, -1 when an
    // exception left the engine.
    int Execute();
    // BuildArguments then Execute; kRefused, without running the engine,
    // when the vector was refused.
    static constexpr int kRefused = -2;
    int Run();
    void RequestAbort();
    void RegisterProgressCallback(ProgressCallback callback, void* context);

    const EngineArgs& Args() const { return args; }
    EngineArgs& Args() { return args; }

    std::string outputPath;
    std::string inputPath;
    double startSeconds = -1.0;
    double endSeconds = -1.0;
    std::string title;
    int frameWidth = -1;
    int frameHeight = -1;
    double frameRate = -1.0;
    int videoBitrateKbps = -1;
    std::string videoCodec;
    std::string aspect;
    std::string format;
    std::string target;
    std::string author;
    std::string album;
    std::string comment;
    std::string year;
    std::string track;
    int bitexact = -1;
    int level = -1;
    int coder = -1;
    int bitrateToleranceKbps = -1;
    int bufferSizeKbps = -1;
    int maxRateKbps = -1;
    int gopSize = -1;
    int disableVideo = -1;
    // Black bands around the scaled picture, in pixels; 0 or less: none.
    int padTop = -1, padBottom = -1, padLeft = -1, padRight = -1;
    std::string pixelFormat;    // the encoder's picture format ("yuv420p"); empty: the engine's choice
    std::string videoProfile;   // the encoder's profile name ("main"); empty: the encoder's own
    std::string videoTag;       // the sample entry ("hvc1"); empty: the muxer's own
    std::string scaler;         // the picture scaler's filter ("lanczos"); empty: the engine's own
    std::string encoderPreset;  // the H.264 or HEVC encoder's speed preset ("slow"); empty: its own
    // The H.264 and HEVC encoders' own settings, key=value pairs joined by ':'; empty: none.
    std::string x264Params, x265Params;
    // The MPEG-4 encoder's search: macroblock decision (2: by rate and
    // distortion), trellis quantisation (1: on), motion search effort (0 to
    // 6) and codec flags ("+mv4+aic"); -1 or empty: its own.
    int macroblockDecision = -1, trellis = -1, motionQuality = -1;
    std::string codecFlags;
    // Two passes: 1 writes the encoder's statistics to passLogFile (the
    // prefix of its files), 2 reads them; unset (-1): one pass.
    int pass = -1;
    std::string passLogFile;
    int disableAudio = -1;  // > 0 drops the sound ("-an")
    // The most the file may take, in megabytes; travels with the job for the
    // plan, the engine has no word for it.
    double maxSizeMB = -1.0;
    double audioBitrateKbps = -1.0;
    int audioChannels = 2;
    int volume = 256;
    int audioSampleRate = -1;
    std::string audioCodec;
    // Codec threads for decoding and encoding; unset (-1) or 1 leaves the
    // engine's single-threaded default and the vector as it always was.
    int threadCount = -1;

private:
    EngineArgs args;
    std::string refusal_;
};
