// Helpers shared by the engine tests: captured engine texts, word vectors,
// a scratch folder and the generated fixture clips.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.h"
#include "engine_state.h"

namespace testsupport {

// Collects what the engine writes to its error and output streams for the
// lifetime of the object.
class EngineCapture {
public:
    EngineCapture();
    ~EngineCapture();
    EngineCapture(const EngineCapture&) = delete;
    EngineCapture& operator=(const EngineCapture&) = delete;

    std::string err;
    std::string out;
};

// A mutable argv built from words; word 0 is prepended ("corvane").
class Words {
public:
    explicit Words(std::vector<std::string> words, std::string command = "corvane");
    int argc() const { return static_cast<int>(ptrs_.size()) - 1; }
    char** argv() { return ptrs_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> ptrs_;
};

// Runs the engine on the words; with CORVANE_TEST_THREADS=N (N > 1) in the
// environment, runs that name no thread count get N codec threads, so that
// the ThreadSanitizer run (scripts/tsan.sh) sees the decoders' frame threads
// and the encoder worker.
int RunEngine(const std::vector<std::string>& words);

// CORVANE_TEST_THREADS when it asks for more than one thread, else -1 (a
// ConversionJob's unset thread count).
int TestThreads();

// Prepares a run and parses the words without transcoding, so the state the
// handlers left can be inspected. Release with ReleaseRunResources().
void ParseOnly(const std::vector<std::string>& words);

// A folder of this test process, created on first use.
const std::string& ScratchDir();
std::string ScratchPath(const std::string& name);

// Path of a generated standard clip; fails the test when it cannot be made.
std::string Clip(const std::string& name);

bool FileExists(const std::string& path);
long long FileSize(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// Releases the engine's run resources after each test.
class EngineTest : public ::testing::Test {
protected:
    void TearDown() override { ReleaseRunResources(); }
};

}  // namespace testsupport
