// A stand-in for an external program: records the words it was given, then
// lingers so the caller has to wait for it.
//   corvane_test_child OUTFILE LINGER EXIT_CODE NOISE_BYTES [WORDS...]
// OUTFILE receives the words, each followed by a NUL byte, then the marker
// "stdin:eof" or "stdin:data" for what a read of standard input gave.
// NOISE_BYTES bytes are written to standard output first. LINGER is a number
// of milliseconds, or "until:PATH": the child ends only once PATH exists
// (and gives up with status 103 after a minute), so a caller can prove that
// its own events ran while it waited.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 5) return 100;
    const std::string linger = argv[2];
    const std::string until = linger.rfind("until:", 0) == 0 ? linger.substr(6) : std::string();
    const long sleepMs = until.empty() ? std::strtol(argv[2], nullptr, 10) : 0;
    const int exitCode = static_cast<int>(std::strtol(argv[3], nullptr, 10));
    const long noise = std::strtol(argv[4], nullptr, 10);

    std::string chunk(4096, 'n');
    for (long left = noise; left > 0; left -= static_cast<long>(chunk.size())) {
        const size_t n = left < static_cast<long>(chunk.size()) ? static_cast<size_t>(left) : chunk.size();
        if (std::fwrite(chunk.data(), 1, n, stdout) != n) return 101;
    }
    std::fflush(stdout);

    FILE* out = std::fopen(argv[1], "wb");
    if (!out) return 102;
    for (int i = 5; i < argc; ++i) {
        std::fputs(argv[i], out);
        std::fputc('\0', out);
    }
    char c;
    std::fputs(::read(0, &c, 1) == 0 ? "stdin:eof" : "stdin:data", out);
    std::fclose(out);

    if (!until.empty()) {
        for (int i = 0; ::access(until.c_str(), F_OK) != 0; ++i) {
            if (i == 6000) return 103;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    return exitCode;
}
