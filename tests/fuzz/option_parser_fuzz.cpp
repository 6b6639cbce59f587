// libFuzzer target: random argument vectors through the option parser and
// every handler. Inputs name only files of the fuzzer's own folder, and
// standard input is empty, so no word can make it wait or touch other files.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine.h"
#include "engine_state.h"
#include "handlers.h"
#include "options.h"

namespace {

std::string workDir;

void Quiet(const char*, void*) {}
void QuietLog(void*, int, const char*, va_list) {}

// The last extension of a word picks the muxer; the file lives in our folder.
std::string OutputName(const std::string& word) {
    std::string ext;
    size_t dot = word.rfind('.');
    if (dot != std::string::npos) {
        for (char c : word.substr(dot + 1, 8))
            if (isalnum(static_cast<unsigned char>(c))) ext += c;
    }
    return workDir + "/out" + (ext.empty() ? "" : "." + ext);
}

void OutputHandler(const char* word) { OpenOutputFile(OutputName(word).c_str()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/corvane-option-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    workDir = dir ? dir : "/tmp";
    if (!freopen("/dev/null", "r", stdin)) return 0;
    EngineSetErrorSink(Quiet, nullptr);
    EngineSetOutputSink(Quiet, nullptr);
    EngineSetLogCallback(QuietLog);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Words are separated by NUL or newline; at most 64 of them.
    std::vector<std::string> words = {"corvane"};
    std::string current;
    for (size_t i = 0; i < size && words.size() < 65; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '\0' || c == '\n') {
            words.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty() && words.size() < 65) words.push_back(current);
    // An input is one of our own: a missing file, or the fuzzer's folder itself.
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        if (words[i] == "-i") words[i + 1] = workDir + (words[i + 1].size() % 2 ? "/missing.avi" : "");
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (EnginePrepareRun("corvane")) ParseOptions(static_cast<int>(words.size()), argv.data(), kOptionTable, OutputHandler);
    ReleaseRunResources();
    return 0;
}
