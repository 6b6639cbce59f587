// Picture quality of the shipped profiles, measured on decoded pictures.
//
// Every conversion runs through the engine from the plan the window and
// corvane-convert make, in a child process whose CPU time is taken. Each is
// judged two ways, both by SSIM of the luma written here:
// - against the source: the output's picture (bands cut off) enlarged back to
//   the source's size with one fixed filter, against the engine's lossless
//   copy of the source at its own size, picture for picture (the same
//   frame-rate decisions, so the pictures line up);
// - against what the encoder was given: the output against the engine's
//   lossless copy made with the same plan and scaler, which isolates the
//   encoder's settings.
#include "quality.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "conversion_job.h"
#include "fixturegen.h"
#include "media_probe.h"
#include "output_plan.h"
#include "profile_catalogue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace quality {
namespace {

// ---- SSIM -------------------------------------------------------------------

// Structural similarity of two 8-bit planes (Wang, Bovik, Sheikh and
// Simoncelli 2004) over 8x8 windows placed every 4 samples, with the usual
// constants for 8 bits; the mean over all windows.
double PlaneSsim(const uint8_t* a, int aStride, const uint8_t* b, int bStride, int w, int h) {
    // For 8 bits these come to c1 = 6.5025 and c2 = 58.5225. They keep the quotient below defined
    // when both windows are black or flat: two black windows give c1 * c2 / (c1 * c2) = 1.
    constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0;
    int64_t windows = 0;
    // Windows that would cross the right or lower edge are left out, so up to three columns or
    // rows there go unmeasured. At width 1918 the last window starts at 1908 and ends at 1915.
    for (int y = 0; y + 8 <= h; y += 4) {
        for (int x = 0; x + 8 <= w; x += 4) {
            int64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int j = 0; j < 8; ++j) {
                const uint8_t* pa = a + int64_t(y + j) * aStride + x;
                const uint8_t* pb = b + int64_t(y + j) * bStride + x;
                for (int i = 0; i < 8; ++i) {
                    const int va = pa[i], vb = pb[i];
                    sa += va;
                    sb += vb;
                    saa += va * va;
                    sbb += vb * vb;
                    sab += va * vb;
                }
            }
            const double ma = sa / 64.0, mb = sb / 64.0;
            // Variance is the mean of the squares minus the square of the mean. A window half 0
            // and half 255 has mean 127.5 and variance 32512.5 - 16256.25 = 16256.25.
            const double varA = saa / 64.0 - ma * ma, varB = sbb / 64.0 - mb * mb, cov = sab / 64.0 - ma * mb;
            // Two flat windows of 100 and 110 have no variance, so the second factors cancel and
            // the brightness alone counts: 22006.5 / 22106.5, about 0.9955.
            sum += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (varA + varB + c2));
            ++windows;
        }
    }
    // Planes under 8 samples in either direction hold no window and count as identical.
    return windows ? sum / windows : 1.0;
}

// Spreads out values close to 1: 0.99 becomes 20 dB and 0.999 becomes 30 dB. The floor of 1e-10
// shows identical pictures as 100 dB instead of taking the logarithm of zero.
double Decibels(double ssim) { return -10 * std::log10(std::max(1e-10, 1 - ssim)); }

// ---- pictures of a file -------------------------------------------------------

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

// Frame `width`x`height` in 8-bit 4:2:0.
Frame NewPicture(int width, int height) {
    Frame f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    // The buffer is laid out from the format and size, which must therefore be set first.
    // Alignment 0 lets the library choose, so linesize may exceed the width and rows must be
    // stepped by linesize.
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    return f;
}

// The pictures of a file's video stream in display order, as 8-bit 4:2:0.
class Pictures {
public:
    // These calls all accept null pointers, so an object whose Open stopped halfway is released
    // the same way as one read to its end.
    ~Pictures() {
        sws_freeContext(sws_);
        av_frame_free(&decoded_);
        av_packet_free(&packet_);
        avcodec_free_context(&dec_);
        avformat_close_input(&in_);
    }

    // Call once per object, before Next. On failure, what has been opened so far stays in the
    // members for the destructor to release.
    bool Open(const std::string& path) {
        if (avformat_open_input(&in_, path.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(in_, nullptr) < 0) return false;
        stream_ = av_find_best_stream(in_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream_ < 0) return false;
        const AVCodecParameters* par = in_->streams[stream_]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        dec_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        // MP4 normally keeps the H.264 parameter sets in the stream's parameters and not in its
        // packets, so they have to reach the decoder before it is opened.
        if (!dec_ || avcodec_parameters_to_context(dec_, par) < 0) return false;
        dec_->thread_count = 1;
        if (avcodec_open2(dec_, codec, nullptr) < 0) return false;
        packet_ = av_packet_alloc();
        decoded_ = av_frame_alloc();
        return packet_ && decoded_;
    }

    // The next picture; nullptr at the end.
    Frame Next() {
        // Asks the decoder for a picture before feeding it, so it is emptied before each packet
        // goes in and has room to accept it. One packet may yield no picture, or several, because
        // of reordering.
        while (true) {
            const int got = avcodec_receive_frame(dec_, decoded_);
            if (got >= 0) return Converted();
            // EAGAIN means the decoder wants another packet. Any other code, including the end
            // reported after draining, finishes the sequence, and so does EAGAIN once there is
            // nothing left to feed.
            if (got != AVERROR(EAGAIN) || eof_) return nullptr;
            // A read error is treated like the end of the file: the pictures already held by the
            // decoder still come out.
            if (av_read_frame(in_, packet_) < 0) {
                eof_ = true;
                avcodec_send_packet(dec_, nullptr);  // drains what the decoder still holds
                continue;
            }
            if (packet_->stream_index == stream_) {
                // Counts the packet when it is read, which can be several pictures before its own
                // picture is returned. Only packets of the chosen stream count, so sound does not
                // enter the bitrate.
                videoBytes_ += packet_->size;
                avcodec_send_packet(dec_, packet_);  // a broken packet only costs its picture
            }
            // The decoder keeps its own reference to what it needs, so the packet is released here
            // for the next read, whichever stream it belongs to.
            av_packet_unref(packet_);
        }
    }

    // Bits of video a second, from the stream's packets and the pictures read.
    double Kbps(int pictures, double fps) const { return pictures > 0 ? videoBytes_ * 8.0 * fps / pictures / 1000 : 0; }
    // The stream's average rate, or 25 when the container gives none. Kbps uses it to turn a
    // picture count into seconds.
    double FrameRate() const {
        const AVRational r = in_->streams[stream_]->avg_frame_rate;
        return r.num > 0 && r.den > 0 ? av_q2d(r) : 25;
    }

private:
    // Gives the caller a picture with its own buffer, since decoded_ is reused for the next one. A
    // null result reaches the caller of Next looking like the end of the file.
    Frame Converted() {
        Frame out = NewPicture(decoded_->width, decoded_->height);
        if (!out) return nullptr;
        if (decoded_->format == AV_PIX_FMT_YUV420P || decoded_->format == AV_PIX_FMT_YUVJ420P) {
            av_frame_copy(out.get(), decoded_);
        } else {
            // The context is reused while size and format stay the same and replaced when they
            // change, so the returned pointer must be stored back. Input and output sizes are
            // equal: only the sample format changes, and point sampling does not blur the luma
            // that is compared.
            sws_ = sws_getCachedContext(sws_, decoded_->width, decoded_->height,
                                        static_cast<AVPixelFormat>(decoded_->format), decoded_->width, decoded_->height,
                                        AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
            if (!sws_) return nullptr;
            sws_scale(sws_, decoded_->data, decoded_->linesize, 0, decoded_->height, out->data, out->linesize);
        }
        av_frame_unref(decoded_);
        return out;
    }

    AVFormatContext* in_ = nullptr;
    AVCodecContext* dec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* decoded_ = nullptr;
    SwsContext* sws_ = nullptr;
    int stream_ = -1;
    // Set once reading has ended, so that the drain request is sent a single time and Next cannot
    // loop on EAGAIN.
    bool eof_ = false;
    // With 250000 bytes, 50 pictures and 25 pictures a second, Kbps gives 250000 * 8 * 25 / 50 /
    // 1000 = 1000.
    int64_t videoBytes_ = 0;
};

// ---- the engine in a child --------------------------------------------------

struct EngineRun {
    bool ok = false;
    double cpuSeconds = 0;
};

// Extra words go in just before the output path.
EngineRun RunWords(std::vector<std::string> words, const std::vector<std::string>& extra) {
    words.insert(words.end() - 1, extra.begin(), extra.end());
    // Goes in after the first word, ahead of the planned ones. Words p, a, out with the extra word
    // x become p, -v, -1, a, x, out.
    words.insert(words.begin() + 1, {"-v", "-1"});
    // A process of its own gives each run fresh engine state and a CPU time that can be taken
    // separately. A crash in the engine ends the child and leaves the bench running.
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        // _exit leaves the stdio buffers copied from the parent unflushed. With a plain exit, a
        // table header still waiting in the buffer would be printed again by the child.
        _exit(EngineMain(static_cast<int>(argv.size()), argv.data()) == 0 ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    EngineRun run;
    // wait4 reaps this child and returns its own usage, where getrusage for children would add up
    // all earlier runs. If the fork or the wait fails, the default result stands: not ok, no time.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
    // A child ended by a signal counts as failed, just like one with a nonzero exit status.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // User and system time together, over all threads of the child, so it can exceed the elapsed
    // time. 3.25 s of user and 0.5 s of system time give 3.75.
    run.cpuSeconds =
        usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    return run;
}

// Copies the arguments out of the job, so RunWords can insert into them without touching it.
// Changes to the job must come before this call, as the arguments are built here.
std::vector<std::string> Words(ConversionJob& job) {
    std::vector<std::string> words;
    if (!job.BuildArguments()) return words;
    for (int i = 0; i < job.Args().Count(); ++i) words.emplace_back(job.Args().Argv()[i]);
    return words;
}

// ---- what is compared ---------------------------------------------------------

// A way of encoding: changes to the planned job and extra engine words.
struct Variant {
    std::string name;
    // Runs after Plan and before the arguments are built, so it has the last say on the job. It
    // should leave frame size and bands alone, because Measure takes those once from the unchanged
    // plan.
    std::function<void(ConversionJob&, std::vector<std::string>&)> apply;
};

// The plan as it was before the encoder settings were chosen: the engine's
// bicubic scaler and each encoder's own defaults.
void AsBefore(ConversionJob& job, std::vector<std::string>&) {
    // Bitrate, rate limits, profile, level and frame size stay as planned, so variants based on
    // this are compared under the same constraints. -1 and empty strings stand for settings left
    // unset.
    job.scaler.clear();
    job.encoderPreset.clear();
    job.x264Params.clear();
    job.macroblockDecision = job.trellis = job.motionQuality = -1;
    job.codecFlags.clear();
}

void AsPlanned(ConversionJob&, std::vector<std::string>&) {}

// A lossless copy of what the encoder is given.
void Lossless(ConversionJob& job) {
    // Scaler, frame size and bands are kept, because they decide which pictures reach the encoder.
    // Everything that steers the planned encoder has to go, or it would work against the lossless
    // setting.
    job.videoCodec = "libx264";
    job.videoBitrateKbps = job.level = job.maxRateKbps = job.bufferSizeKbps = job.coder = -1;
    job.bitrateToleranceKbps = job.gopSize = -1;
    // x264 refuses lossless coding under the usual profiles such as Baseline, Main and High, so a
    // planned profile must not survive.
    job.videoProfile.clear();
    job.videoTag.clear();
    job.x265Params.clear();
    job.macroblockDecision = job.trellis = job.motionQuality = -1;
    job.codecFlags.clear();
    // With qp=0 the preset alters only file size and speed, not the decoded pictures, so the
    // fastest one will do.
    job.encoderPreset = "ultrafast";
    job.x264Params = "qp=0";
}

struct Case {
    std::string source;
    MediaInfo info;
    int profile = 0;
    std::string profileName;
    OutputSettings settings;
};

// Stays not ok when the engine fails or no pictures can be paired. encoderSsim is 0 when there is
// no lossless copy to compare with. cpu covers the whole engine run, decoding and scaling
// included.
struct Score {
    bool ok = false;
    int pictures = 0;
    double kbps = 0, cpu = 0;
    double sourceSsim = 0;   // against the source, at its size
    double encoderSsim = 0;  // against what the encoder was given
};

// The job as the window plans it for this case, writing to `output`.
void Plan(const Case& c, const std::string& output, ConversionJob& job) {
    PlanOutput(c.settings, c.info, job);
    // The paths are set after PlanOutput so that they hold whatever it does with the job.
    job.inputPath = c.source;
    job.outputPath = output;
}

// Keeps its working files under fixed names in one existing folder and uses the same names for
// every case, so two benches must not share a folder at the same time.
class Bench {
public:
    explicit Bench(std::string folder) : folder_(std::move(folder)) {}

    // Measures each variant of a case; the references are made once per case and scaler.
    std::vector<Score> Measure(const Case& c, const std::vector<Variant>& variants) {
        // Entry i belongs to variants[i]. An empty result means that the whole case was dropped,
        // because the plan has no frame size or the source could not be copied.
        std::vector<Score> scores;
        ConversionJob planned;
        // This job is never run; it only supplies the picture size inside the bands and the band
        // offsets. An unset band of -1 counts as 0.
        Plan(c, folder_ + "/planned.mp4", planned);
        const int innerW = planned.frameWidth, innerH = planned.frameHeight;
        const int left = std::max(0, planned.padLeft), top = std::max(0, planned.padTop);
        if (innerW <= 0 || innerH <= 0) return scores;

        // The source at its own shown size, losslessly, through the same frame-rate decisions.
        const std::string sourceCopy = folder_ + "/source-copy.mp4";
        {
            ConversionJob job;
            Plan(c, sourceCopy, job);
            Lossless(job);
            // The shown size differs from the stored one when pixels are not square, for example
            // 720x576 shown as 1024x576. The stored size is used when no shown size is known.
            double shownW = c.info.displayWidth > 0 ? c.info.displayWidth : c.info.width;
            double shownH = c.info.displayHeight > 0 ? c.info.displayHeight : c.info.height;
            // Rounded to an even number, as 4:2:0 halves both directions: 853 / 2 = 426.5 rounds
            // to 427 and gives 854. The smallest result is 2.
            job.frameWidth = std::max(2, static_cast<int>(std::lround(shownW / 2)) * 2);
            job.frameHeight = std::max(2, static_cast<int>(std::lround(shownH / 2)) * 2);
            // The bands of the profile's screen are dropped and the aspect is made to match the
            // new frame, so this copy holds the picture alone.
            job.padTop = job.padBottom = job.padLeft = job.padRight = -1;
            job.aspect = std::to_string(job.frameWidth) + ":" + std::to_string(job.frameHeight);
            if (!RunWords(Words(job), {}).ok) return scores;
        }
        // An empty key is the engine's default scaler. An empty value records a failed copy, so it
        // is not tried again for later variants and they are judged against the source only.
        std::map<std::string, std::string> encoderInputs;  // by scaler
        for (const Variant& v : variants) {
            Score score;
            ConversionJob job;
            std::vector<std::string> extra;
            const std::string output = folder_ + "/variant.mp4";
            // Removes the previous variant's file, so that its pictures cannot be judged under
            // this variant's name.
            std::remove(output.c_str());
            // Each variant starts from a fresh plan, so changes made by one do not carry over to
            // the next.
            Plan(c, output, job);
            v.apply(job, extra);
            const EngineRun run = RunWords(Words(job), extra);
            if (!run.ok) {
                // A failed variant still takes its place in the list, or the later scores would be
                // printed under the wrong names.
                scores.push_back(score);
                continue;
            }
            score.cpu = run.cpuSeconds;
            // Read after apply, since the variant may have changed the scaler. The reference must
            // use the same one, or scaling differences would be counted as encoding loss.
            const std::string scaler = job.scaler;
            if (!encoderInputs.count(scaler)) {
                const std::string copy = folder_ + "/encoder-input-" + (scaler.empty() ? "default" : scaler) + ".mp4";
                ConversionJob input;
                Plan(c, copy, input);
                input.scaler = scaler;
                Lossless(input);
                encoderInputs[scaler] = RunWords(Words(input), {}).ok ? copy : "";
            }
            Judge(output, sourceCopy, encoderInputs[scaler], innerW, innerH, left, top, &score);
            scores.push_back(score);
        }
        return scores;
    }

private:
    void Judge(const std::string& output, const std::string& sourceCopy, const std::string& encoderInput, int innerW,
               int innerH, int left, int top, Score* score) {
        Pictures out, source, input;
        if (!out.Open(output) || !source.Open(sourceCopy)) return;
        // The encoder's reference is optional: without it the comparison with the source still
        // goes ahead.
        const bool withInput = !encoderInput.empty() && input.Open(encoderInput);
        SwsContext* up = nullptr;
        double sourceSum = 0, inputSum = 0;
        int n = 0;
        while (true) {
            // Pictures are paired by their order and not by timestamps, which works only while the
            // files come from the same frame-rate decisions. The loop ends with the shorter of
            // output and source copy.
            Frame o = out.Next();
            Frame s = source.Next();
            Frame e = withInput ? input.Next() : nullptr;
            if (!o || !s) break;
            // The picture without its bands, enlarged to the source's size.
            if (!up) {
                // Made once, from the first pair, and used for the whole file. The same bicubic
                // filter serves every variant, whichever scaler the engine used, so the
                // enlargement favours none by being different.
                up = sws_getContext(innerW, innerH, AV_PIX_FMT_YUV420P, s->width, s->height, AV_PIX_FMT_YUV420P,
                                    SWS_BICUBIC, nullptr, nullptr, nullptr);
                if (!up) break;
            }
            Frame big = NewPicture(s->width, s->height);
            // Moves each plane's start past the upper and left bands; the chroma planes are half
            // size, so their offsets are halved. With top = 60 and left = 0, luma starts at row 60
            // and chroma at row 30.
            const uint8_t* inner[4] = {o->data[0] + int64_t(top) * o->linesize[0] + left,
                                       o->data[1] + int64_t(top / 2) * o->linesize[1] + left / 2,
                                       o->data[2] + int64_t(top / 2) * o->linesize[2] + left / 2, nullptr};
            // innerH limits the rows read and innerW, fixed in the context, the columns, which
            // cuts off the lower and right bands.
            sws_scale(up, inner, o->linesize, 0, innerH, big->data, big->linesize);
            sourceSum += PlaneSsim(big->data[0], big->linesize[0], s->data[0], s->linesize[0], s->width, s->height);
            // Compared at the output's own size, without enlargement. Both files have the same
            // bands, so the same offsets apply to both.
            if (e)
                inputSum +=
                    PlaneSsim(o->data[0] + int64_t(top) * o->linesize[0] + left, o->linesize[0],
                              e->data[0] + int64_t(top) * e->linesize[0] + left, e->linesize[0], innerW, innerH);
            ++n;
        }
        sws_freeContext(up);
        // Leaves the score not ok and avoids dividing by zero when no pair was read.
        if (n == 0) return;
        score->ok = true;
        score->pictures = n;
        score->sourceSsim = sourceSum / n;
        score->encoderSsim = withInput ? inputSum / n : 0;
        score->kbps = out.Kbps(n, out.FrameRate());
    }

    std::string folder_;
};

// ---- the cases ------------------------------------------------------------------

struct Profile {
    int number;
    std::string name;
    OutputSettings settings;
};

// The shipped H.264 and MPEG-4 profiles, or every shipped profile.
std::vector<Profile> ShippedProfiles(bool every) {
    ProfileCatalogue catalogue;
    // Loading has to come first, as the names and settings are taken from the loaded catalogue.
    catalogue.load_profiles();
    std::vector<Profile> profiles;
    const std::vector<std::string> names = catalogue.profile_names();
    for (size_t k = 0; k < names.size(); ++k) {
        OutputSettings s;
        s.reset();
        // Profiles are numbered from 1, names from 0, so names[k] belongs to profile k + 1. The
        // reset before it keeps settings from depending on what the object held earlier.
        catalogue.apply_profile(static_cast<int>(k + 1), s);
        if (every || s.video_codec == "libx264" || s.video_codec == "libxvid")
            profiles.push_back({static_cast<int>(k + 1), names[k], s});
    }
    return profiles;
}

std::string Scene(const std::string& folder, const std::string& content, int width, int height, double seconds) {
    const std::string path =
        folder + "/" + content + "-" + std::to_string(width) + "x" + std::to_string(height) + ".mp4";
    // An existing scene is reused by name, and the name holds only content and size, as in
    // busy-1920x1080.mp4. After a change to duration or encoder options, old scenes must be
    // deleted for it to take effect.
    if (access(path.c_str(), R_OK) == 0) return path;
    fixturegen::ClipSpec spec;
    spec.format = "mp4";
    spec.video.codec = "libx264";
    spec.video.width = width;
    spec.video.height = height;
    spec.video.content = content;
    // Near-lossless: the source's own coding must not be what is measured.
    spec.video.encoderOptions["crf"] = "8";
    spec.video.encoderOptions["preset"] = "veryfast";
    spec.audio.push_back({"aac", 48000, 2, 128000});
    spec.durationSeconds = seconds;
    std::string error;
    fprintf(stderr, "making %s ...\n", path.c_str());
    if (!fixturegen::MakeClip(spec, path, &error)) {
        fprintf(stderr, "cannot make %s: %s\n", path.c_str(), error.c_str());
        // An empty path tells the caller to leave this scene out and carry on with the others.
        return "";
    }
    return path;
}

void PrintHeader() {
    // The column widths here and in Print must be changed together, or the table no longer lines
    // up.
    printf("%-34s %-42s %-26s %8s %9s %8s %9s %8s %7s\n", "source", "profile", "settings", "kbit/s", "vs source", "dB",
           "vs input", "dB", "cpu s");
}

void Print(const std::string& source, const std::string& profile, const std::string& variant, const Score& s) {
    if (!s.ok) {
        printf("%-34s %-42s %-26s %8s\n", source.c_str(), profile.c_str(), variant.c_str(), "failed");
        return;
    }
    printf("%-34s %-42s %-26s %8.0f %9.5f %8.3f %9.5f %8.3f %7.2f\n", source.c_str(), profile.c_str(), variant.c_str(),
           s.kbps, s.sourceSsim, Decibels(s.sourceSsim), s.encoderSsim, Decibels(s.encoderSsim), s.cpu);
    // Shows each row as soon as it is measured, since runs are long, and empties the buffer before
    // the next fork.
    fflush(stdout);
}

std::string Short(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Candidate settings on the generated scenes, each with the lanczos scaler.
std::vector<Variant> Candidates(const OutputSettings& s) {
    // Comparing the first two entries shows the effect of the scaler alone. The encoder candidates
    // then build on the second, so their gain is read against "before+lanczos".
    std::vector<Variant> v = {{"before", AsBefore},
                              {"before+lanczos", [](ConversionJob& j, std::vector<std::string>& e) {
                                   // AsBefore clears the scaler, so it must run before the scaler
                                   // is set; the same order holds in the candidates below.
                                   AsBefore(j, e);
                                   j.scaler = "lanczos";
                               }}};
    auto x264 = [](std::string name, std::string preset, std::string params) {
        // Preset and parameters are captured by value, because the variant is called long after
        // this function has returned. An empty preset leaves the encoder's default.
        return Variant{std::move(name), [preset, params](ConversionJob& j, std::vector<std::string>& e) {
                           AsBefore(j, e);
                           j.scaler = "lanczos";
                           j.encoderPreset = preset;
                           j.x264Params = params;
                       }};
    };
    if (s.video_codec == "libx264") {
        v.push_back(x264("aq2 nopsy", "", "aq-mode=2:psy=0"));
        v.push_back(x264("aq2 nopsy subme9 umh", "", "aq-mode=2:psy=0:subme=9:me=umh:b-adapt=2:direct=auto"));
        v.push_back(x264("slow", "slow", ""));
    }
    if (s.video_codec == "libxvid") {
        // A value of -1 or an empty string leaves that setting unset. "rd trellis mv4 aic me6"
        // sets decision 2, trellis 1, motion 6 and the flags +mv4+aic.
        auto xvid = [](std::string name, int decision, int trellis, int motion, std::string flags) {
            return Variant{std::move(name), [=](ConversionJob& j, std::vector<std::string>& e) {
                               AsBefore(j, e);
                               j.scaler = "lanczos";
                               j.macroblockDecision = decision;
                               j.trellis = trellis;
                               j.motionQuality = motion;
                               j.codecFlags = flags;
                           }};
        };
        v.push_back(xvid("rd trellis", 2, 1, -1, ""));
        v.push_back(xvid("rd trellis mv4 aic", 2, 1, -1, "+mv4+aic"));
        v.push_back(xvid("rd trellis mv4 aic me6", 2, 1, 6, "+mv4+aic"));
    }
    // The plan as it stands, not passed through AsBefore, so the shipped choice can be read
    // against the candidates.
    v.push_back({"planned", AsPlanned});
    return v;
}

// The profiles' sources: the real samples, or the generated scenes at a size
// the profile's screen is made from (a 1280x720 screen and larger from 1080p).
using Sources = std::function<std::vector<std::string>(const Profile&)>;
using Variants = std::function<std::vector<Variant>(const Profile&)>;

int Measure(const std::string& folder, const std::vector<Profile>& profiles, const Sources& sources,
            const Variants& variants) {
    Bench bench(folder);
    PrintHeader();
    for (const Profile& p : profiles) {
        const std::vector<Variant> tried = variants(p);
        // Asking for the sources may first generate the scenes, so the first profile can take
        // noticeably longer.
        for (const std::string& source : sources(p)) {
            MediaInfo info;
            // A source that cannot be probed or has no video is passed over without a row.
            if (!ProbeMedia(source, &info) || !info.hasVideo) continue;
            Case c{source, info, p.number, p.name, p.settings};
            const std::vector<Score> scores = bench.Measure(c, tried);
            // Goes by the number of scores and not of variants, as a dropped case returns none.
            for (size_t i = 0; i < scores.size(); ++i) Print(Short(source), p.name, tried[i].name, scores[i]);
        }
    }
    return 0;
}

std::vector<std::string> Samples(const std::string& media) {
    std::vector<std::string> samples;
    std::error_code ec;
    // With the error code, a missing folder gives an empty list instead of an exception.
    // Subfolders are not entered.
    for (const auto& e : std::filesystem::directory_iterator(media, ec))
        if (e.is_regular_file() && e.path().extension() != ".md") samples.push_back(e.path().string());
    // Directory order is unspecified; sorting keeps the rows of repeated runs in the same order.
    std::sort(samples.begin(), samples.end());
    return samples;
}

void Usage() {
    fprintf(stderr,
            "corvane-bench --quality MODE [work-folder] [profile number] [media folder]\n"
            "  explore  candidate encoder settings on the generated scenes\n"
            "  scenes   the settings before and as planned, on the generated scenes\n"
            "  samples  the same on the real samples (default /work/shared/media)\n"
            "  scaler   bicubic against lanczos with the planned encoders, every profile, on the scenes\n");
}

}  // namespace

int Main(const char* self, int argc, char** argv) {
    (void)self;
    const std::string mode = argc > 2 ? argv[2] : "scenes";
    const std::string folder = argc > 3 ? argv[3] : "/tmp/corvane-bench-quality";
    // "all" stands in for a profile number, so that a media folder can be given after it without
    // choosing one profile.
    const char* only = argc > 4 && strcmp(argv[4], "all") != 0 ? argv[4] : nullptr;
    const std::string media = argc > 5 ? argv[5] : "/work/shared/media";
    // Creates only the last part of the path, so the parent must exist. A folder left from an
    // earlier run is accepted, and its scenes are used again.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "cannot make %s\n", folder.c_str());
        return 2;
    }
    std::vector<Profile> profiles;
    // Only the scaler comparison takes every codec. The number is compared as text, so "7" selects
    // profile 7 and "07" selects nothing.
    for (const Profile& p : ShippedProfiles(mode == "scaler"))
        if (!only || std::to_string(p.number) == only) profiles.push_back(p);

    const Sources scenes = [&folder](const Profile& p) {
        // Uses the longer side, so upright screens are sorted the same way: 1280x720 and 720x1280
        // get 1080p scenes, 1024x576 gets 720p scenes.
        const bool large = std::max(p.settings.width, p.settings.height) >= 1280;
        const int w = large ? 1920 : 1280, h = large ? 1080 : 720;
        std::vector<std::string> paths;
        for (const char* content : {"still", "scene", "busy"}) {
            // The conversion to std::string makes this compare the text and not the pointers. The
            // still scene lasts one second, the others two.
            const std::string path = Scene(folder, content, w, h, content == std::string("still") ? 1.0 : 2.0);
            if (!path.empty()) paths.push_back(path);
        }
        return paths;
    };
    // The lambdas below hold this by reference, which works because Measure finishes before Main
    // returns.
    const std::vector<Variant> beforeAfter = {{"before", AsBefore}, {"after", AsPlanned}};
    if (mode == "explore")
        return Measure(folder, profiles, scenes, [](const Profile& p) { return Candidates(p.settings); });
    if (mode == "scenes") return Measure(folder, profiles, scenes, [&](const Profile&) { return beforeAfter; });
    if (mode == "samples") {
        const std::vector<std::string> samples = Samples(media);
        if (samples.empty()) fprintf(stderr, "no samples in %s\n", media.c_str());
        return Measure(
            folder, profiles, [&](const Profile&) { return samples; }, [&](const Profile&) { return beforeAfter; });
    }
    if (mode == "scaler") {
        // Only the scaler differs between the two. Each gets its own encoder reference, so the
        // gain from scaling shows in the source column, while the input column shows how well the
        // encoder copes with each.
        const std::vector<Variant> scalers = {
            {"bicubic", [](ConversionJob& j, std::vector<std::string>&) { j.scaler = "bicubic"; }},
            {"lanczos", [](ConversionJob& j, std::vector<std::string>&) { j.scaler = "lanczos"; }}};
        return Measure(folder, profiles, scenes, [&](const Profile&) { return scalers; });
    }
    Usage();
    return 2;
}

}  // namespace quality
