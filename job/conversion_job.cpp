/*
 * Turns a job's fields into the argument vector that the engine's parser reads, and runs the
 * engine on it. One table, built once, pairs each option with its field and fixes the order; the
 * same pairing carries settings into the job. A build empties the vector, then sends the fixed
 * words and the table's words through a writer that stops at the first word it cannot place. The
 * outcome is a complete vector, or one with the command name alone and a refusal text. Execution
 * hands over whatever vector is there, so a build has to come first.
 */
#include "conversion_job.h"

#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// A writable array, because the slots are char* and the engine receives them as char**. It is not
// from new[], so Reset must never delete slot 0.
char kCommandName[] = "corvane";

// The overload is chosen by the value's type, so the format has to suit a double: "%.2f" turns
// 12.5 into "12.50". Text past 63 characters is cut.
std::string Format(const char* format, double value) {
    char text[64];
    snprintf(text, sizeof text, format, value);
    return text;
}

// second is passed even when the format has one conversion, since printf functions ignore surplus
// arguments. So "%d" and a two-value format such as "%dx%d" share this call; 320 and 240 give
// "320x240" with the latter.
std::string Format(const char* format, int value, int second = 0) {
    char text[64];
    snprintf(text, sizeof text, format, value, second);
    return text;
}

// T is deduced from both pointers, so pairing a setting with a job field of another type does not
// compile. Take depends on this, because it copies only between equal types.
template <typename T>
JobWord SettingWord(T OutputSettings::*member, T ConversionJob::*field) {
    JobWord word;
    word.setting = SettingOf(member);
    word.field = field;
    // Without a row the option stays null, and Writer::Add passes over the word.
    if (word.setting) {
        word.option = word.setting->option;
        word.format = word.setting->format;
        word.given = word.setting->given;
        word.what = word.setting->name;
    }
    return word;
}

// Leaves setting null, so Take does nothing for this word and the job's field has to be filled by
// other means.
template <typename T>
JobWord OwnWord(const char* option, const char* format, GivenWhen given, const char* what, T ConversionJob::*field) {
    JobWord word;
    word.option = option;
    word.format = format;
    word.given = given;
    word.what = what;
    word.field = field;
    return word;
}

std::vector<JobWord> MakeWords() {
    // List order becomes command-line order, because BuildArguments appends front to back. Moving
    // a row moves its option in what the engine parses.
    std::vector<JobWord> words = {
        SettingWord(&OutputSettings::target, &ConversionJob::target),
        SettingWord(&OutputSettings::bitexact, &ConversionJob::bitexact),
        SettingWord(&OutputSettings::level, &ConversionJob::level),
        SettingWord(&OutputSettings::coder, &ConversionJob::coder),
        SettingWord(&OutputSettings::buffer_size, &ConversionJob::bufferSizeKbps),
        SettingWord(&OutputSettings::max_rate, &ConversionJob::maxRateKbps),
        SettingWord(&OutputSettings::gop_size, &ConversionJob::gopSize),
        SettingWord(&OutputSettings::video_codec, &ConversionJob::videoCodec),
        SettingWord(&OutputSettings::width, &ConversionJob::frameWidth),
        SettingWord(&OutputSettings::height, &ConversionJob::frameHeight),
        SettingWord(&OutputSettings::frame_rate, &ConversionJob::frameRate),
        SettingWord(&OutputSettings::video_bitrate, &ConversionJob::videoBitrateKbps),
        SettingWord(&OutputSettings::bitrate_tolerance, &ConversionJob::bitrateToleranceKbps),
        SettingWord(&OutputSettings::no_video, &ConversionJob::disableVideo),
        SettingWord(&OutputSettings::aspect, &ConversionJob::aspect),
        OwnWord("-padtop", "%d", GivenWhen::AboveZero, "the top band", &ConversionJob::padTop),
        OwnWord("-padbottom", "%d", GivenWhen::AboveZero, "the bottom band", &ConversionJob::padBottom),
        OwnWord("-padleft", "%d", GivenWhen::AboveZero, "the left band", &ConversionJob::padLeft),
        OwnWord("-padright", "%d", GivenWhen::AboveZero, "the right band", &ConversionJob::padRight),
        OwnWord("-pix_fmt", "%s", GivenWhen::NotEmpty, "the picture format", &ConversionJob::pixelFormat),
        OwnWord("-profile", "%s", GivenWhen::NotEmpty, "the encoder's profile", &ConversionJob::videoProfile),
        OwnWord("-vtag", "%s", GivenWhen::NotEmpty, "the video tag", &ConversionJob::videoTag),
        OwnWord("-sws_flags", "%s", GivenWhen::NotEmpty, "the scaler", &ConversionJob::scaler),
        OwnWord("-preset", "%s", GivenWhen::NotEmpty, "the encoder's preset", &ConversionJob::encoderPreset),
        OwnWord("-x264-params", "%s", GivenWhen::NotEmpty, "the H.264 encoder's settings", &ConversionJob::x264Params),
        OwnWord("-x265-params", "%s", GivenWhen::NotEmpty, "the HEVC encoder's settings", &ConversionJob::x265Params),
        OwnWord("-mbd", "%d", GivenWhen::ZeroOrAbove, "the macroblock decision", &ConversionJob::macroblockDecision),
        OwnWord("-trellis", "%d", GivenWhen::ZeroOrAbove, "the trellis", &ConversionJob::trellis),
        OwnWord("-me_quality", "%d", GivenWhen::ZeroOrAbove, "the motion search", &ConversionJob::motionQuality),
        OwnWord("-flags", "%s", GivenWhen::NotEmpty, "the codec flags", &ConversionJob::codecFlags),
        OwnWord("-pass", "%d", GivenWhen::AboveZero, "the pass", &ConversionJob::pass),
        OwnWord("-passlogfile", "%s", GivenWhen::NotEmpty, "the pass log", &ConversionJob::passLogFile),
        OwnWord("-an", nullptr, GivenWhen::AboveZero, "the sound's removal", &ConversionJob::disableAudio),
        SettingWord(&OutputSettings::max_size, &ConversionJob::maxSizeMB),
        SettingWord(&OutputSettings::audio_codec, &ConversionJob::audioCodec),
        SettingWord(&OutputSettings::volume, &ConversionJob::volume),
        SettingWord(&OutputSettings::audio_channels, &ConversionJob::audioChannels),
        SettingWord(&OutputSettings::audio_bitrate, &ConversionJob::audioBitrateKbps),
        SettingWord(&OutputSettings::sample_rate, &ConversionJob::audioSampleRate),
        SettingWord(&OutputSettings::author, &ConversionJob::author),
        SettingWord(&OutputSettings::album, &ConversionJob::album),
        SettingWord(&OutputSettings::comment, &ConversionJob::comment),
        SettingWord(&OutputSettings::year, &ConversionJob::year),
        SettingWord(&OutputSettings::track, &ConversionJob::track),
        SettingWord(&OutputSettings::format, &ConversionJob::format),
    };
    // A word with two values reads the second from the job's field for the
    // setting that travels with it.
    for (JobWord& word : words) {
        if (!word.setting || !word.setting->second) continue;
        // Searches the finished list, so the partner may stand before or after the word that needs
        // it. If none matches, second stays empty and the format gets 0 for its second number.
        for (const JobWord& other : words)
            if (other.setting && other.setting->member == SettingMember(word.setting->second))
                word.second = other.field;
    }
    return words;
}

// Strings ignore the test and count when not empty. For numbers, ZeroOrAbove lets 0 through and
// any other test needs more than 0: a trellis of 0 is written, a pass of 0 is not, and the unset
// -1 fails both.
template <typename T>
bool IsGiven(GivenWhen given, const T& value) {
    if constexpr (std::is_same_v<T, std::string>)
        return !value.empty();
    else
        return given == GivenWhen::ZeroOrAbove ? value >= 0 : value > 0;
}

// Appends words up to the first one that cannot be given whole, and keeps
// why; nothing after it is appended.
class Writer {
public:
    // Keeps references, so the vector and the text must outlive the writer. The text must be empty
    // at the start, or nothing is appended.
    Writer(EngineArgs& args, std::string& refusal) : args_(args), refusal_(refusal) {}

    void Flag(const char* option, const std::string& what) {
        if (refusal_.empty() && !args_.AppendFlag(option)) Full(option, what);
    }
    void Option(const char* option, const std::string& value, const std::string& what) {
        if (!refusal_.empty()) return;
        // Tested before AppendOption, which returns false both for an empty value and for a full
        // vector. This way its false can be reported as a full vector.
        if (value.empty())
            refusal_ = what + " is empty: \"" + option + "\" needs a value";
        else if (!args_.AppendOption(option, value))
            Full(option, what);
    }
    void Word(const std::string& word, const std::string& what) {
        if (!refusal_.empty()) return;
        if (word.empty())
            refusal_ = what + " is empty: the engine takes it as a word of its own";
        else if (!args_.AppendWord(word))
            Full(word.c_str(), what);
    }

    void Add(const JobWord& word, const ConversionJob& job) {
        if (!word.option) return;
        const std::string what = word.setting ? std::string("the setting ") + word.what : word.what;
        // The visit gives each of the three field types its own branch. A string goes in as it is,
        // and its format only tells it from a flag; numbers are printed with the format.
        std::visit(
            [&](auto field) {
                const auto& value = job.*field;
                if (!IsGiven(word.given, value)) return;
                if (!word.format) return Flag(word.option, what);
                using Value = std::remove_cvref_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, std::string>) {
                    Option(word.option, value, what);
                } else if constexpr (std::is_same_v<Value, int>) {
                    int second = 0;
                    if (word.second) {
                        // std::get throws when the partner is not an int field, so a row with two
                        // values needs two int fields.
                        second = job.*std::get<int ConversionJob::*>(*word.second);
                        // Both numbers must pass the test or the option is left out whole: 320
                        // with a partner of -1 gives no word at all.
                        if (!IsGiven(word.given, second)) return;
                    }
                    Option(word.option, Format(word.format, value, second), what);
                } else {
                    Option(word.option, Format(word.format, value), what);
                }
            },
            word.field);
    }

private:
    // The limit named is one below the slot count because the command name takes a slot: 100 slots
    // leave 99 words.
    void Full(const char* word, const std::string& what) {
        refusal_ = std::string("\"") + word + "\" (" + what + ") does not fit: the engine takes at most " +
                   std::to_string(EngineArgs::kSlots - 1) + " words";
    }

    EngineArgs& args_;
    std::string& refusal_;
};

}  // namespace

std::string EnginePathWord(const std::string& path) {
    // rfind from position 0 is a prefix test. "clip.mp4" becomes "./clip.mp4"; "../clip.mp4" gets
    // the prefix too and still names the same file.
    if (path.empty() || path == "-" || path[0] == '/' || path.rfind("./", 0) == 0) return path;
    return "./" + path;
}

EngineArgs::EngineArgs() { slots_[0] = kCommandName; }

EngineArgs::~EngineArgs() { Reset(); }

// Has no bounds check: the caller must have made sure of a free slot. The cell belongs to the
// vector until Reset deletes it.
void EngineArgs::Put(const std::string& word) {
    // Cells hold at least 256 bytes and grow to fit a longer word, so every
    // word reaches the engine unchanged.
    size_t size = word.size() + 1 > 256 ? word.size() + 1 : 256;
    char* cell = new char[size];
    // The zero fill supplies the terminator that memcpy does not copy. A word of 300 characters
    // gets 301 bytes, so its last byte stays zero.
    memset(cell, 0, size);
    memcpy(cell, word.data(), word.size());
    slots_[count_++] = cell;
}

bool EngineArgs::AppendFlag(const std::string& name) { return AppendWord(name); }

bool EngineArgs::AppendOption(const std::string& name, const std::string& value) {
    // Room for both words is tested before the first is stored. With count_ at 99 one word would
    // still fit, but 99 + 2 > 100 refuses the pair.
    if (name.empty() || value.empty() || count_ + 2 > kSlots) return false;
    Put(name);
    Put(value);
    return true;
}

bool EngineArgs::AppendWord(const std::string& word) {
    if (word.empty() || count_ + 1 > kSlots) return false;
    Put(word);
    return true;
}

// Calling it again does nothing, since count_ is then 1 and the loop has no turns. Word pointers
// read from Argv before the call are dangling after it.
void EngineArgs::Reset() {
    for (int i = 1; i < count_; ++i) {
        delete[] slots_[i];
        slots_[i] = nullptr;
    }
    count_ = 1;
}

void JobWord::Take(const OutputSettings& settings, ConversionJob& job) const {
    if (!setting) return;
    // Visiting both variants instantiates every pairing of types, and unequal ones could not all
    // be assigned sensibly. The constexpr test reduces those to nothing.
    std::visit(
        [&](auto from, auto to) {
            using From = std::remove_cvref_t<decltype(settings.*from)>;
            using To = std::remove_cvref_t<decltype(job.*to)>;
            if constexpr (std::is_same_v<From, To>) job.*to = settings.*from;
        },
        setting->member, field);
}

std::span<const JobWord> ConversionJob::Words() {
    // Built on the first call and kept for the rest of the program, so the returned span does not
    // dangle.
    static const std::vector<JobWord> words = MakeWords();
    return words;
}

bool ConversionJob::BuildArguments() {
    args.Reset();
    refusal_.clear();
    // The steps below are not tested one by one: after the first refusal the writer ignores
    // further words, and the single test at the end decides.
    Writer w(args, refusal_);
    w.Flag("-y", "the overwrite flag");
    // Before "-i", so that the decoders get the threads too.
    if (threadCount > 1) w.Option("-threads", Format("%d", threadCount), "the thread count");
    w.Option("-i", EnginePathWord(inputPath), "the source file");
    if (startSeconds > 0.0) w.Option("-ss", Format("%.2f", startSeconds), "the start");
    if (endSeconds > startSeconds) w.Option("-t", Format("%.2f", endSeconds - startSeconds), "the length");
    if (!title.empty()) w.Option("-title", title, "the title");
    for (const JobWord& word : Words()) w.Add(word, *this);
    w.Word(EnginePathWord(outputPath), "the output file");
    if (refusal_.empty()) return true;
    // Drops the words that did fit, so a later Execute cannot run half a command line.
    args.Reset();
    return false;
}

int ConversionJob::Execute() {
    try {
        return EngineMain(args.Count(), args.Argv());
    } catch (...) {
        // Besides telling the engine to stop, this empties the vector, so another Execute needs a
        // new build. After a normal return the words stay in place.
        RequestAbort();
        return -1;
    }
}

int ConversionJob::Run() {
    if (!BuildArguments()) return kRefused;
    return Execute();
}

void ConversionJob::RequestAbort() {
    EngineRequestAbort();
    args.Reset();
}

void ConversionJob::RegisterProgressCallback(ProgressCallback callback, void* context) {
    // Nothing that identifies this job goes along; context is the caller's means of telling jobs
    // apart.
    EngineRegisterProgressCallback(callback, context);
}
