// Prints what media_check sees in a file; a development aid for the tests.
#include <cstdio>

#include "media_check.h"

// Takes any number of paths and reports each in turn. A file that fails shows its error text in
// place of "ok" and has no stream lines; the exit code is 0 even then.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        mediacheck::MediaReport r = mediacheck::Inspect(argv[i]);
        printf("%s: %s format=%s duration=%.3f\n", argv[i], r.opened ? "ok" : r.error.c_str(), r.format.c_str(),
               r.duration);
        for (const auto& s : r.streams) {
            // The type's name can be null for an unknown stream type, and "%s" must not be given
            // null, hence the "?".
            printf("  %s %s %dx%d sar=%d:%d rate=%d/%d %dHz %dch packets=%lld frames=%lld samples=%lld "
                   "start=%.3f end=%.3f errors=%d peak=%.3f rms0.5=%.4f event=%.3f\n",
                   av_get_media_type_string(s.type) ? av_get_media_type_string(s.type) : "?", s.codec.c_str(),
                   s.width, s.height, s.sampleAspect.num, s.sampleAspect.den, s.frameRate.num, s.frameRate.den,
                   s.sampleRate, s.channels, static_cast<long long>(s.packets), static_cast<long long>(s.frames),
                   static_cast<long long>(s.samples), s.start, s.end, s.decodeErrors, s.peak, s.rmsFirstHalfSecond, s.eventTime);
        }
    }
    return 0;
}
