// libFuzzer target: a whole conversion of a damaged source. The input bytes
// are the source file; the run is bounded to one second of output at a
// small size, so each case stays short.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

std::string workDir;

void Quiet(const char*, void*) {}
void QuietLog(void*, int, const char*, va_list) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/corvane-run-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    workDir = dir ? dir : "/tmp";
    if (!freopen("/dev/null", "r", stdin)) return 0;
    EngineSetErrorSink(Quiet, nullptr);
    EngineSetOutputSink(Quiet, nullptr);
    EngineSetLogCallback(QuietLog);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4 * 1024 * 1024) return 0;
    const std::string source = workDir + "/source";
    FILE* f = fopen(source.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    // Both main jobs, alternating on the input's first byte.
    const bool mp4 = size && (data[0] & 1);
    std::vector<std::string> words = {"corvane", "-y", "-i", source, "-t", "1.00", "-s", "160X120", "-r", "25.000000"};
    if (mp4) {
        words.insert(words.end(), {"-vcodec", "libx264", "-acodec", "libfaac", "-ar", "22050", "-f", "mp4",
                                   workDir + "/out.mp4"});
    } else {
        words.insert(words.end(), {"-vcodec", "wmv2", "-acodec", "wmav2", "-ar", "22050", "-f", "wmv",
                                   workDir + "/out.wmv"});
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    EngineMain(static_cast<int>(words.size()), argv.data());
    return 0;
}
