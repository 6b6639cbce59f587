// The progress report: at most every half second, and once at the end, the
// engine measures the run, composes its status line and hands the
// ProgressRecord to the host's callback.
#include <cmath>
#include <cstring>

#include "transcode.h"

extern "C" {
#include <libavutil/time.h>
}

namespace {

// Shared with the rest of the engine: the counters read here are filled elsewhere during the run,
// while timerStart is set at the end of Setup.
EngineState& S = engineState;

// -1 means that no call has started the clock yet: the first call that is not the last only notes
// the time and reports nothing.
int64_t lastReportTime = -1;  // process-wide, kept between runs
char statusLine[2048];
ProgressRecord record;

// Text collected piece by piece. The array starts zeroed, so strlen finds the end from the first
// Append on; a piece that does not fit is cut and later ones are dropped, always leaving a
// terminated string.
struct Line {
    char text[1024] = {0};
    void Append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        size_t used = strlen(text);
        if (used + 1 >= sizeof text) return;
        va_list args;
        va_start(args, format);
        vsnprintf(text + used, sizeof text - used, format, args);
        va_end(args);
    }
};

// The last report takes the error summed over all framesOut pictures and scales the peak by that
// count; earlier ones rate the latest coded picture alone. 65025 is 255 squared, the largest
// squared error of an 8-bit sample.
void AppendPsnr(Line& line, const OutputStream* ost, bool last) {
    const AVCodecContext* enc = ost->enc;
    double errorSum = 0, scaleSum = 0;
    const char letters[3] = {'Y', 'U', 'V'};
    line.Append("PSNR=");
    for (int j = 0; j < 3; ++j) {
        double error, scale;
        if (last) {
            error = static_cast<double>(ost->errorSum[j]);
            scale = static_cast<double>(enc->width) * enc->height * 65025.0 * ost->framesOut;
        } else {
            error = static_cast<double>(ost->coded.error[j]);
            scale = static_cast<double>(enc->width) * enc->height * 65025.0;
        }
        // Each chroma plane is counted with a quarter of the luma samples, as in 4:2:0.
        if (j) scale /= 4;
        errorSum += error;
        scaleSum += scale;
        line.Append("%c:%2.2f ", letters[j], Psnr(error / scale));
    }
    line.Append("*:%2.2f ", Psnr(errorSum / scaleSum));
}

}  // namespace

// The pointer is to the one static buffer, which the next composed report overwrites.
const char* EngineStatusLine() { return statusLine; }

void ReportProgress(AVFormatContext** outputFiles, std::vector<OutputStream*>& osts, bool last) {
    if (!last) {
        int64_t now = av_gettime();
        if (lastReportTime == -1) {
            lastReportTime = now;
            return;
        }
        if (now - lastReportTime < 500000) return;
        lastReportTime = now;
    }

    AVIOContext* pb = outputFiles[0]->pb;
    int64_t total = pb ? avio_size(pb) : -1;
    // An output that cannot tell its size, such as a pipe, is measured by the write position
    // instead.
    if (total < 0 && pb) total = avio_tell(pb);

    Line line;
    double ti1 = 1e10;
    bool seenVideo = false;
    int64_t frameNumber = 0;
    for (OutputStream* ost : osts) {
        const AVCodecContext* enc = ost->enc;
        double quality = ost->coded.valid ? ost->coded.quality / static_cast<double>(FF_QP2LAMBDA) : -1;
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO && seenVideo) line.Append("q=%2.1f ", quality);
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO && !seenVideo) {
            float t = static_cast<float>((av_gettime() - S.timerStart) / 1000000.0);
            // Held at 0 for the first second. Adding a half rounds: 250 frames in 10.2 s give 24.5
            // and print as 25.
            int fps = t > 1 ? static_cast<int>(ost->framesOut / t + 0.5f) : 0;
            line.Append("frame=%5d fps=%3d q=%3.1f ", ost->framesOut, fps, quality);
            frameNumber = ost->framesOut;
            if (last) line.Append("L");
            if (S.qpHistogram && ost->coded.valid) {
                int64_t qp = RoundToInt(ost->coded.quality / static_cast<double>(FF_QP2LAMBDA));
                // Counted once per report, not per picture. Each digit printed below is a rounded
                // log2 in hex: a count of 7 gives log2(8), so 3.
                if (qp >= 0 && qp < 52) S.qpHistogramCounts[qp]++;
                for (int j = 0; j < 32; ++j)
                    line.Append("%X", static_cast<int>(RoundToInt(log2(S.qpHistogramCounts[j] + 1.0))));
            }
            if (enc->flags & AV_CODEC_FLAG_PSNR) AppendPsnr(line, ost, last);
            seenVideo = true;
        }
        double pts = ost->muxTimestamp * av_q2d(ost->stream->time_base);
        // The slowest output with a positive time sets the reported time; the floor below keeps
        // the bitrate from dividing by zero. 1,000,000 bytes at 10 s give 800 kbit/s.
        if (pts < ti1 && pts > 0) ti1 = pts;
    }
    if (ti1 < 0.01) ti1 = 0.01;

    // At verbosity 0 the host's callback is skipped too, until the last report.
    if (S.verbosity == 0 && !last) return;

    line.Append("size=%8.0fkB time=%0.1f bitrate=%6.1fkbits/s", total / 1024.0, ti1, total * 8 / ti1 / 1000.0);
    if (S.verbosity > 1) line.Append(" dup=%d drop=%d", S.framesDuplicated, S.framesDropped);

    if (S.verbosity >= 0) {
        snprintf(statusLine, sizeof statusLine, "%s", line.text);
        record.frameNumber = frameNumber;
        record.encodedSeconds = ti1;
        record.outputKilobytes = total / 1024;
        if (S.progressCallback) S.progressCallback(&record, S.progressContext);
    }
    EngineFlushError();

    if (last && S.verbosity >= 0) {
        double raw = static_cast<double>(S.videoSize + S.audioSize + S.extraSize);
        EnginePrintError("\n");
        EnginePrintError("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\n",
                         S.videoSize / 1024.0, S.audioSize / 1024.0, S.extraSize / 1024.0,
                         100.0 * (total - raw) / raw);
    }
}
