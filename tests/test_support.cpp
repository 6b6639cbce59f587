/*
 * Runs the engine inside the test process and hands tests its messages, its state and the clips
 * they convert. RunEngine and ParseOnly both build an argv from words; the first goes through a
 * whole run, the second stops after parsing and leaves the state to be read. Captures must not be
 * nested, since the end of one resets the sinks of the other.
 */
#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "fixturegen.h"
#include "handlers.h"
#include "options.h"

namespace testsupport {

namespace {
void Append(const char* text, void* context) { static_cast<std::string*>(context)->append(text); }
}  // namespace

EngineCapture::EngineCapture() {
    EngineSetErrorSink(Append, &err);
    EngineSetOutputSink(Append, &out);
}

EngineCapture::~EngineCapture() {
    EngineSetErrorSink(nullptr, nullptr);
    EngineSetOutputSink(nullptr, nullptr);
}

Words::Words(std::vector<std::string> words, std::string command) : words_(std::move(words)) {
    words_.insert(words_.begin(), std::move(command));
    // The pointers are taken only after the insert, which may move the strings; words_ must not
    // change afterwards.
    for (auto& w : words_) ptrs_.push_back(w.data());
    // The closing null that argv needs; argc() leaves it out.
    ptrs_.push_back(nullptr);
}

int TestThreads() {
    const char* text = getenv("CORVANE_TEST_THREADS");
    const int threads = text ? atoi(text) : 0;
    // Unset, non-numeric and "1" all give -1.
    return threads > 1 ? threads : -1;
}

int RunEngine(const std::vector<std::string>& words) {
    std::vector<std::string> all = words;
    const int threads = TestThreads();
    // A count the caller named wins over the environment's.
    if (threads > 1 && std::find(all.begin(), all.end(), "-threads") == all.end())
        all.insert(all.begin(), {"-threads", std::to_string(threads)});
    Words w(all);
    return EngineMain(w.argc(), w.argv());
}

void ParseOnly(const std::vector<std::string>& words) {
    Words w(words);
    ASSERT_TRUE(EnginePrepareRun("corvane"));
    ParseOptions(w.argc(), w.argv(), kOptionTable, OpenOutputFile);
}

const std::string& ScratchDir() {
    static std::string dir = [] {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-test-XXXXXX";
        char* made = mkdtemp(pattern.data());
        // If no folder can be made, files go straight into /tmp.
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

std::string ScratchPath(const std::string& name) { return ScratchDir() + "/" + name; }

std::string Clip(const std::string& name) {
    std::string error;
    std::string path = fixturegen::EnsureClip(name, ScratchDir(), &error);
    EXPECT_FALSE(path.empty()) << "fixture " << name << ": " << error;
    return path;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

long long FileSize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

}  // namespace testsupport
