// Reading a finished output back through the decoders, so that a failed
// conversion is never reported as a finished one.
#pragma once

#include <string>

struct OutputCheck {
    bool ok = false;
    std::string problem;  // why not, for the person: empty when ok
    double seconds = 0;   // the longest stream, decoded start to decoded end
    bool hasVideo = false, hasAudio = false;
    // Whole, but shorter than expected: the length is its only problem.
    bool shorter = false;
};

// Decodes every audio and video packet to the end (no scaling, no
// encoding). When expectedSeconds is above 0, a result more than
// toleranceSeconds away from it is a problem too.
OutputCheck CheckOutput(const std::string& path, double expectedSeconds, double toleranceSeconds = 0.5);
