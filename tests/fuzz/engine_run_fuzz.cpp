// libFuzzer target: whole conversions of a damaged source. The input bytes
// are the source file; each run converts one second at a small size through
// both main jobs, with codec threads and the encoder worker on, so damage
// reaches frame-threaded decoders that log from their own threads; then the
// size trials read it as they do before a run (a rehearsal of its pictures
// and sound, and runs of pictures spread over it). The mutator overwrites
// spans anywhere in the stream (and cuts it short), as worn discs and broken
// downloads do, not only bytes near the header.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "size_trial.h"

namespace {

std::string workDir;
std::string threads;

// Keeps the last text as the run controller does, so library messages from
// codec threads reach a sink that allocates.
std::string lastText;
void KeepText(const char* text, void*) { lastText = text; }

void Convert(const std::string& source, bool mp4) {
    std::vector<std::string> words = {"corvane", "-y",   "-threads", threads,   "-i", source,
                                      "-t",      "1.00", "-s",       "160X120", "-r", "25.000000"};
    if (mp4) {
        words.insert(words.end(),
                     {"-vcodec", "libx264", "-acodec", "libfaac", "-ar", "22050", "-f", "mp4", workDir + "/out.mp4"});
    } else {
        words.insert(words.end(),
                     {"-vcodec", "wmv2", "-acodec", "wmav2", "-ar", "22050", "-f", "wmv", workDir + "/out.wmv"});
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    EngineMain(static_cast<int>(words.size()), argv.data());
}

void Trials(const std::string& source) {
    ConversionJob job;
    job.videoCodec = "wmv2";
    job.frameWidth = 160;
    job.frameHeight = 120;
    job.videoBitrateKbps = 256;
    TrialShape shape;
    shape.framesPerSecond = 25;
    shape.sourceSeconds = 1;
    shape.width = 160;
    shape.height = 120;
    shape.container = "asf";
    shape.rehearse = true;
    (void)TrialVideoKbps(source, job, shape);
    // Runs of pictures spread over a source told to last an hour: seeking into damage.
    shape.rehearse = false;
    shape.sourceSeconds = 3600;
    (void)TrialVideoKbps(source, job, shape);
    SoundTrialShape sound;
    sound.encoder = "wmav2";
    sound.sampleRate = 22050;
    sound.channels = 2;
    sound.kbps = 64;
    sound.sourceSeconds = 1;
    (void)TrialSoundKbps(source, sound);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/corvane-run-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    workDir = dir ? dir : "/tmp";
    // At least two, so that a one-core machine still runs the worker.
    threads = std::to_string(std::max(2u, std::thread::hardware_concurrency()));
    if (!freopen("/dev/null", "r", stdin)) return 0;
    EngineSetErrorSink(KeepText, nullptr);
    EngineSetOutputSink(KeepText, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4 * 1024 * 1024) return 0;
    const std::string source = workDir + "/source";
    FILE* f = fopen(source.c_str(), "wb");
    if (!f) return 0;
    const bool written = fwrite(data, 1, size, f) == size;
    if (fclose(f) != 0 || !written) return 0;
    Convert(source, false);
    Convert(source, true);
    Trials(source);
    return 0;
}

#ifdef CORVANE_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// One in four mutations is libFuzzer's own (small edits near anything);
// the rest damage the body of the file the way media is damaged: spans of
// random bytes, of zeros, or of another part of the same file, at several
// places past its first kilobyte, or the file cut short.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::minstd_rand random(seed);
    if (size < 4096 || random() % 4 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    const size_t body = 1024;
    const auto place = [&] { return body + random() % (size - body); };
    switch (random() % 5) {
        case 0:
            // A cut-off download keeps at least its header.
            return std::max(body, place());
        case 1:
        case 2:
        case 3: {
            const int kind = static_cast<int>(random() % 3);  // random, zeros, copied
            const int spans = 1 + static_cast<int>(random() % 29);
            const size_t longest = std::min<size_t>(8192, size / 16);
            for (int s = 0; s < spans; ++s) {
                const size_t at = place();
                const size_t length = std::min(1 + random() % longest, size - at);
                if (kind == 0) {
                    for (size_t i = 0; i < length; ++i) data[at + i] = static_cast<uint8_t>(random());
                } else if (kind == 1) {
                    memset(data + at, 0, length);
                } else {
                    const size_t from = random() % (size - length + 1);
                    memmove(data + at, data + from, length);
                }
            }
            return size;
        }
        default: {
            // Single bytes flipped through the whole stream: bit rot.
            const int flips = 1 + static_cast<int>(random() % 64);
            for (int i = 0; i < flips; ++i) data[place()] ^= static_cast<uint8_t>(1u << (random() % 8));
            return size;
        }
    }
}
#endif
