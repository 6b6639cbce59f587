// corvane-bench: the engine's cost beyond the codecs. Converts a generated
// 60 s 640x480 source with both main jobs, once through the engine and once
// through the smallest decode-scale-encode-mux loop the libraries allow with
// the same encoder settings, each in a child process, and compares CPU time
// and peak memory; then measures how long a window running the engine would
// go without handling its events.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conversion_job.h"
#include "fixturegen.h"
#include "picture.h"
#include "quality.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// One conversion as both sides run it. The name also travels on the child's command line, where
// FindJob looks it up; the codec and format names are those of the libraries, and RunEngine
// translates them where the engine's differ.
struct JobSpec {
    const char* name;
    const char* videoCodec;
    const char* audioCodec;
    const char* format;
    const char* extension;
    int videoKbps;
};

const JobSpec kJobs[] = {
    {"wmv", "wmv2", "wmav2", "asf", ".wmv", 512},
    {"mp4", "libx264", "aac", "mp4", ".mp4", 768},
};

// What a window running the engine on its own thread sees: the engine calls
// the pump once per packet, and between two calls the window answers
// nothing. The first gap runs from the start of the run, the last to its end.
struct PumpWatch {
    timespec last{};
    double longestMs = 0;
    int64_t calls = 0;
    // Spacing of the progress reports, which the window shows.
    timespec lastReport{};
    // Starts far above any real spacing, so that the first measured one replaces it.
    double shortestReportMs = 1e30, longestReportMs = 0;
    int reports = 0;
};

// Returns the milliseconds since the mark and moves the mark to now, so successive calls measure
// spans that touch without overlap. From 10.9 s to 11.1 s the seconds give 1000 and the
// nanoseconds take off 800, leaving 200. The monotonic clock does not jump when the system time is
// set.
double MsSince(timespec& mark) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double ms = (now.tv_sec - mark.tv_sec) * 1e3 + (now.tv_nsec - mark.tv_nsec) / 1e6;
    mark = now;
    return ms;
}

void OnPump(void* context) {
    auto* w = static_cast<PumpWatch*>(context);
    w->longestMs = std::max(w->longestMs, MsSince(w->last));
    ++w->calls;
}

int OnReport(ProgressRecord*, void* context) {
    auto* w = static_cast<PumpWatch*>(context);
    const double ms = MsSince(w->lastReport);
    // The first report has no predecessor, so its time since the start of the run is not counted
    // as a spacing; the mark has been moved all the same.
    if (w->reports++ > 0) {
        w->shortestReportMs = std::min(w->shortestReportMs, ms);
        w->longestReportMs = std::max(w->longestReportMs, ms);
    }
    return 0;
}

// Lets ConversionJob write the command line, then adds the bench's own options and calls the
// engine in this process. The result is the engine's own return value.
int RunEngine(const JobSpec& j, const std::string& in, const std::string& out, int threads) {
    ConversionJob job;
    job.inputPath = in;
    job.outputPath = out;
    // The audio codec tells the two jobs apart. The mp4 row becomes libx264 with libfaac, while
    // the wmv row keeps its codec names and has its asf format called wmv.
    job.videoCodec = strcmp(j.audioCodec, "aac") == 0 ? "libx264" : j.videoCodec;
    job.audioCodec = strcmp(j.audioCodec, "aac") == 0 ? "libfaac" : j.audioCodec;
    job.format = strcmp(j.format, "asf") == 0 ? "wmv" : j.format;
    // These figures have to match the ones set in Loop::Run; otherwise the two sides do different
    // work and the comparison means nothing.
    job.frameWidth = 320;
    job.frameHeight = 240;
    job.frameRate = 25.0;
    job.videoBitrateKbps = j.videoKbps;
    job.audioBitrateKbps = 128.0;
    job.audioSampleRate = 48000;
    job.audioChannels = 2;
    job.BuildArguments();
    std::vector<std::string> words;
    for (int i = 0; i < job.Args().Count(); ++i) words.emplace_back(job.Args().Argv()[i]);
    // Options go in right after the program name. The thread option is inserted second and so
    // lands in front: "-threads 4 -v -1" and then the job's words. For one thread it is left out.
    words.insert(words.begin() + 1, {"-v", "-1"});
    if (threads > 1) words.insert(words.begin() + 1, {"-threads", std::to_string(threads)});
    std::vector<char*> argv;
    // Taken once the inserts are done, because inserting moves the strings that these pointers
    // refer to.
    for (auto& w : words) argv.push_back(w.data());
    return EngineMain(static_cast<int>(argv.size()), argv.data());
}

// The reference: nothing but what the conversion itself needs.
struct Loop {
    // The contexts, the scaler, the resampler and the queue are owned by this struct and freed in
    // its destructor.
    AVFormatContext* ic = nullptr;
    AVFormatContext* oc = nullptr;
    AVCodecContext* vdec = nullptr;
    AVCodecContext* adec = nullptr;
    AVCodecContext* venc = nullptr;
    AVCodecContext* aenc = nullptr;
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    int vin = -1, ain = -1;
    // Both streams belong to oc and go away with it, so the destructor does not free them.
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    // Counts samples, which are the ticks of the audio encoder's 1/48000 time base.
    int64_t audioPts = 0;

    // Also runs after an early return from Run, when later pointers are still null; the library's
    // free functions used here without a test accept that.
    ~Loop() {
        avcodec_free_context(&vdec);
        avcodec_free_context(&adec);
        avcodec_free_context(&venc);
        avcodec_free_context(&aenc);
        sws_freeContext(sws);
        swr_free(&swr);
        if (fifo) av_audio_fifo_free(fifo);
        avformat_close_input(&ic);
        if (oc) {
            // The output file hangs on the context, so it is closed before the context is freed.
            avio_closep(&oc->pb);
            avformat_free_context(oc);
        }
    }

    // Hands one frame to the encoder and writes whatever packets are ready, which may be none or
    // several because encoders hold frames back. A null frame tells the encoder that no more will
    // come, and the loop then empties it.
    void Mux(AVCodecContext* enc, AVStream* st, const AVFrame* frame) {
        avcodec_send_frame(enc, frame);
        AVPacket* pkt = av_packet_alloc();
        while (avcodec_receive_packet(enc, pkt) >= 0) {
            // The encoder counts in its own ticks and the file in the stream's, which writing the
            // header may have changed. Tick 25 of 1/25 becomes 1000 in a stream that counts
            // milliseconds.
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            // Takes over the packet's data and leaves the packet blank, which is why the same one
            // can be filled again.
            av_interleaved_write_frame(oc, pkt);
        }
        av_packet_free(&pkt);
    }

    // Cuts the queued samples into frames of the size the encoder wants, as decoded frames may
    // come in another size. With a frame size of 1024 and 2500 samples queued, two frames go out
    // and 452 samples wait; they go out as a short frame when last is set.
    void EncodeAudio(bool last) {
        while (av_audio_fifo_size(fifo) >= aenc->frame_size || (last && av_audio_fifo_size(fifo) > 0)) {
            AVFrame* f = av_frame_alloc();
            f->nb_samples = std::min(aenc->frame_size, av_audio_fifo_size(fifo));
            f->format = aenc->sample_fmt;
            f->sample_rate = aenc->sample_rate;
            av_channel_layout_copy(&f->ch_layout, &aenc->ch_layout);
            av_frame_get_buffer(f, 0);
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(f->data), f->nb_samples);
            f->pts = audioPts;
            audioPts += f->nb_samples;
            Mux(aenc, ast, f);
            av_frame_free(&f);
        }
    }

    int threads = 1;  // 0 lets the libraries choose

    // The return value becomes the child's exit status, which InChild hands back to the
    // comparison.
    int Run(const JobSpec& j, const std::string& in, const std::string& out) {
        if (avformat_open_input(&ic, in.c_str(), nullptr, nullptr) < 0) return 1;
        avformat_find_stream_info(ic, nullptr);
        vin = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        ain = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        auto openDecoder = [&](int index) {
            const AVCodec* c = avcodec_find_decoder(ic->streams[index]->codecpar->codec_id);
            AVCodecContext* d = avcodec_alloc_context3(c);
            avcodec_parameters_to_context(d, ic->streams[index]->codecpar);
            // Tells the decoder the unit of the packet timestamps it is about to receive.
            d->pkt_timebase = ic->streams[index]->time_base;
            d->thread_count = threads;
            avcodec_open2(d, c, nullptr);
            return d;
        };
        vdec = openDecoder(vin);
        adec = openDecoder(ain);

        avformat_alloc_output_context2(&oc, nullptr, j.format, out.c_str());
        const AVCodec* vc = avcodec_find_encoder_by_name(j.videoCodec);
        const AVCodec* ac = avcodec_find_encoder_by_name(j.audioCodec);
        venc = avcodec_alloc_context3(vc);
        venc->width = 320;
        venc->height = 240;
        venc->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is one picture, so a plain counter serves as the timestamp.
        venc->time_base = {1, 25};
        venc->framerate = {25, 1};
        venc->sample_aspect_ratio = {1, 1};
        venc->bit_rate = j.videoKbps * 1000;
        venc->max_qdiff = 3;
        venc->thread_count = threads;
        // Formats with this flag keep the codec's setup data in the file header instead of in the
        // stream. The encoder has to know before it is opened, and the same holds for the audio
        // encoder below.
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        avcodec_open2(venc, vc, nullptr);
        aenc = avcodec_alloc_context3(ac);
        // Takes the first sample format the encoder lists; the resampler and the queue are then
        // set up for that format.
        aenc->sample_fmt = ac->sample_fmts[0];
        aenc->sample_rate = 48000;
        av_channel_layout_default(&aenc->ch_layout, 2);
        aenc->bit_rate = 128000;
        aenc->time_base = {1, 48000};
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        avcodec_open2(aenc, ac, nullptr);
        vst = avformat_new_stream(oc, nullptr);
        // Copied after the encoder is open, since opening it produces the setup data that the file
        // header needs.
        avcodec_parameters_from_context(vst->codecpar, venc);
        vst->time_base = venc->time_base;
        ast = avformat_new_stream(oc, nullptr);
        avcodec_parameters_from_context(ast->codecpar, aenc);
        ast->time_base = aenc->time_base;
        avio_open(&oc->pb, out.c_str(), AVIO_FLAG_WRITE);
        if (avformat_write_header(oc, nullptr) < 0) return 1;

        sws = sws_getContext(vdec->width, vdec->height, vdec->pix_fmt, 320, 240, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                             nullptr, nullptr, nullptr);
        // Brings the decoded sound, whatever its layout, format and rate, to the encoder's 48 kHz
        // stereo.
        swr_alloc_set_opts2(&swr, &aenc->ch_layout, aenc->sample_fmt, 48000, &adec->ch_layout, adec->sample_fmt,
                            adec->sample_rate, 0, nullptr);
        swr_init(swr);
        // The 4096 samples are a starting size; the queue grows when a write needs more room.
        fifo = av_audio_fifo_alloc(aenc->sample_fmt, 2, 4096);

        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int64_t videoPts = 0;
        // Serves both decoders: takes every frame that is ready and sends it down the picture or
        // the sound path, depending on which decoder was passed.
        auto drain = [&](AVCodecContext* dec) {
            while (avcodec_receive_frame(dec, frame) >= 0) {
                if (dec == vdec) {
                    // A fresh frame for each picture, because the encoder may keep a reference to
                    // it while it looks ahead; writing the next picture into the same buffer could
                    // spoil it.
                    AVFrame* scaled = av_frame_alloc();
                    scaled->format = AV_PIX_FMT_YUV420P;
                    scaled->width = 320;
                    scaled->height = 240;
                    av_frame_get_buffer(scaled, 0);
                    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize);
                    // Pictures are numbered in the order they are decoded, without regard to the
                    // timestamps they carried.
                    scaled->pts = videoPts++;
                    Mux(venc, vst, scaled);
                    av_frame_free(&scaled);
                } else {
                    uint8_t** converted = nullptr;
                    // An upper bound that includes samples the resampler still holds; the count
                    // really produced is in got, and that many are queued.
                    int max = swr_get_out_samples(swr, frame->nb_samples);
                    av_samples_alloc_array_and_samples(&converted, nullptr, 2, max, aenc->sample_fmt, 0);
                    int got = swr_convert(swr, converted, max, const_cast<const uint8_t**>(frame->extended_data),
                                          frame->nb_samples);
                    av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted), got);
                    // The allocation made two blocks, the samples and the array pointing to them.
                    // The samples go first, while the array can still be read.
                    av_freep(&converted[0]);
                    av_freep(&converted);
                    EncodeAudio(false);
                }
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(ic, pkt) >= 0) {
            // Packets of streams other than the two chosen get no decoder and are dropped.
            AVCodecContext* dec = pkt->stream_index == vin ? vdec : (pkt->stream_index == ain ? adec : nullptr);
            if (dec) {
                avcodec_send_packet(dec, pkt);
                drain(dec);
            }
            av_packet_unref(pkt);
        }
        // The end of the input is passed down stage by stage: the decoders give up their held
        // frames, the queue its short remainder, the encoders their last packets, and then the
        // trailer closes the file. Flushing a stage before the one that feeds it would lose the
        // tail.
        avcodec_send_packet(vdec, nullptr);
        drain(vdec);
        avcodec_send_packet(adec, nullptr);
        drain(adec);
        EncodeAudio(true);
        Mux(venc, vst, nullptr);
        Mux(aenc, ast, nullptr);
        av_write_trailer(oc);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        return 0;
    }
};

struct Measure {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    long peakKilobytes = 0;
    int status = 0;
};

// Runs one conversion in a process of its own, so that the CPU time and the peak memory belong to
// that run and not to the bench or an earlier run. The program starts itself again with six words,
// the form main checks for first.
Measure InChild(const char* self, const char* mode, const JobSpec& j, const std::string& in, const std::string& out,
                int threads) {
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid == 0) {
        std::string t = std::to_string(threads);
        execl(self, self, mode, j.name, in.c_str(), out.c_str(), t.c_str(), static_cast<char*>(nullptr));
        // Reached when the program could not be started. Leaving through _exit keeps the child
        // from flushing output buffers copied from the parent; the 127 then counts as a failed
        // run.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // Waits for this one child and returns its resource use along with its status.
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    Measure m;
    m.cpuSeconds =
        usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    m.wallSeconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    m.peakKilobytes = usage.ru_maxrss;
    // A child ended by a signal has no exit code and is given -1, so that every caller testing for
    // nonzero sees a failure.
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

const JobSpec* FindJob(const char* name) {
    for (const auto& j : kJobs)
        if (strcmp(j.name, name) == 0) return &j;
    return nullptr;
}

// Repeats one run and keeps the lowest CPU time, the lowest wall time and the highest peak, which
// may come from different runs. A failed run is returned at once with its status, in place of the
// figures gathered so far.
Measure Best(const char* self, const char* mode, const JobSpec& j, const std::string& in, const std::string& out,
             int threads, int repeats) {
    Measure best;
    best.cpuSeconds = 1e30;
    for (int r = 0; r < repeats; ++r) {
        Measure m = InChild(self, mode, j, in, out, threads);
        if (m.status != 0) return m;
        if (m.cpuSeconds < best.cpuSeconds) best.cpuSeconds = m.cpuSeconds;
        if (r == 0 || m.wallSeconds < best.wallSeconds) best.wallSeconds = m.wallSeconds;
        best.peakKilobytes = std::max(best.peakKilobytes, m.peakKilobytes);
    }
    return best;
}

// CPU seconds of this thread.
double ThreadCpuSeconds() {
    timespec t{};
    // Time in which other threads or programs hold the processor is not counted, which steadies
    // short measurements.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Makes a test picture whose bytes vary along both axes and between planes, with sums wrapping at
// 256: column 10 of row 20 in plane 1 holds 70 + 60 + 1 = 131. The caller frees the frame.
AVFrame* Picture(int width, int height) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    for (int p = 0; p < 3; ++p) {
        // The two colour planes have half the rows, rounded up so that an odd height keeps its
        // last one: 135 rows give 68.
        const int h = p ? (height + 1) / 2 : height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < f->linesize[p]; ++x) f->data[p][y * f->linesize[p] + x] = uint8_t(x * 7 + y * 3 + p);
    }
    return f;
}

// Best of a few rounds of `work` repeated `times`, in milliseconds a time.
template <typename Work>
double PerCallMs(int times, Work work) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const double start = ThreadCpuSeconds();
        for (int i = 0; i < times; ++i) work();
        // The fastest of five rounds is the one least disturbed. A round of 20 calls that takes 30
        // ms counts as 1.5 ms a call.
        best = std::min(best, (ThreadCpuSeconds() - start) * 1000.0 / times);
    }
    return best;
}

// What turning a phone's picture and padding a picture into a screen cost,
// against the scaler pass the same conversion makes anyway.
bool PictureSteps() {
    // A stored picture is scaled to the unturned output size, then turned:
    // the turn works on the output's pixels, the scaler reads the source's.
    struct Step {
        const char* name;
        int srcW, srcH;  // the decoded picture, as stored
        int outW, outH;  // the output picture, standing
    };
    const Step steps[] = {{"turn 1920x1080 to 480x854 (phone)", 1920, 1080, 480, 854},
                          {"turn 1280x720 to 136x240 (Zune)", 1280, 720, 136, 240},
                          {"turn 640x360 to 720x1280 (tablet)", 640, 360, 720, 1280}};
    bool ok = true;
    printf("\n%-38s %12s %12s %8s\n", "picture step", "step ms", "scaler ms", "ratio");
    for (const Step& s : steps) {
        AVFrame* src = Picture(s.srcW, s.srcH);
        // Width and height are swapped, as this is the output before its quarter turn: 854 by 480
        // for an output of 480 by 854.
        AVFrame* unturned = Picture(s.outH, s.outW);
        AVFrame* out = Picture(s.outW, s.outH);
        SwsContext* sws = sws_getContext(s.srcW, s.srcH, AV_PIX_FMT_YUV420P, s.outH, s.outW, AV_PIX_FMT_YUV420P,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr);
        const double scale = PerCallMs(
            20, [&] { sws_scale(sws, src->data, src->linesize, 0, src->height, unturned->data, unturned->linesize); });
        // The engine turns at whichever end has fewer pixels.
        AVFrame* standing = Picture(s.srcH, s.srcW);
        // The phone case has 2,073,600 stored pixels against 409,920 in the output, so it turns at
        // the output. The tablet case has 230,400 against 921,600, so it turns at the source.
        const bool atSource = int64_t{s.srcW} * s.srcH < int64_t{s.outW} * s.outH;
        const double turn = PerCallMs(20, [&] {
            if (atSource)
                OrientPicture(standing, src, 90, false);
            else
                OrientPicture(out, unturned, 90, false);
        });
        av_frame_free(&standing);
        printf("%-38s %12.3f %12.3f %8.2f\n", s.name, turn, scale, turn / scale);
        // A single step that costs more than its scaler pass fails the whole set, yet the
        // remaining rows are still measured and printed.
        ok = ok && turn <= scale;
        sws_freeContext(sws);
        av_frame_free(&src);
        av_frame_free(&unturned);
        av_frame_free(&out);
    }
    // Padding: the scaler writes the inner picture in place; the bands are
    // what is added.
    struct Pad {
        const char* name;
        int srcW, srcH, boxW, boxH, innerW, innerH;
    };
    const Pad pads[] = {{"pad 1280x720 into 320x240", 1280, 720, 320, 240, 320, 180},
                        {"pad 640x480 into 640x360", 640, 480, 640, 360, 480, 360}};
    // Black in limited-range YUV: 16 for brightness, and the neutral 128 for both colour planes.
    const int black[3] = {16, 128, 128};
    for (const Pad& p : pads) {
        AVFrame* src = Picture(p.srcW, p.srcH);
        AVFrame* box = Picture(p.boxW, p.boxH);
        // Dividing by 4 before doubling makes the offset even, so it halves exactly for the colour
        // planes. The first case gives (240 - 180) / 4 * 2 = 30 rows above; the second gives 80
        // columns at the left.
        const int top = (p.boxH - p.innerH) / 4 * 2, left = (p.boxW - p.innerW) / 4 * 2;
        SwsContext* sws = sws_getContext(p.srcW, p.srcH, AV_PIX_FMT_YUV420P, p.innerW, p.innerH, AV_PIX_FMT_YUV420P,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr);
        AVFrame* inner = av_frame_alloc();
        // No buffer is allocated for inner. The scaler below writes through its pointers with the
        // row lengths of box, so the picture lands inside the padded frame.
        CropView(inner, box, top, left);
        // The bottom and right bands take what the top and left leave over, 240 - 180 - 30 = 30
        // rows in the first case, so the bands and the inner picture together fill the box.
        const double pad = PerCallMs(
            200, [&] { FillPadBands(box, top, p.boxH - p.innerH - top, left, p.boxW - p.innerW - left, black); });
        const double scale = PerCallMs(
            20, [&] { sws_scale(sws, src->data, src->linesize, 0, src->height, inner->data, box->linesize); });
        printf("%-38s %12.3f %12.3f %8.2f\n", p.name, pad, scale, pad / scale);
        ok = ok && pad <= scale;
        sws_freeContext(sws);
        av_frame_free(&inner);
        av_frame_free(&src);
        av_frame_free(&box);
    }
    printf("%s\n", ok ? "within the target (a turn or padding costs no more than the scaler pass)"
                      : "OUTSIDE the target (a turn or padding costs no more than the scaler pass)");
    return ok;
}

// The window's view of both main jobs, run as the window runs them (one
// codec thread per core): the longest time it would not answer, and how the
// progress reports are spaced. The last report is the end's, sent at once.
bool Responsiveness(const std::string& source, const std::string& dir, int cores) {
    constexpr double kTargetMs = 100.0;
    bool ok = true;
    printf("\n%-5s %8s %14s %10s %22s\n", "job", "pumps", "longest gap", "target", "report spacing");
    for (const auto& j : kJobs) {
        PumpWatch watch;
        EngineSetPumpHook(OnPump, &watch);
        EngineRegisterProgressCallback(OnReport, &watch);
        // Both marks are set just before the run, so the time spent opening files before the first
        // pump counts as a gap too.
        clock_gettime(CLOCK_MONOTONIC, &watch.last);
        watch.lastReport = watch.last;
        const int status = RunEngine(j, source, dir + "/pumped" + j.extension, cores);
        // Adds the stretch from the last pump to the engine's return, when the window would be
        // waiting as well.
        watch.longestMs = std::max(watch.longestMs, MsSince(watch.last));
        // The hooks point at watch, which ends with this pass of the loop, so they are cleared
        // before the status is looked at.
        EngineSetPumpHook(nullptr, nullptr);
        EngineRegisterProgressCallback(nullptr, nullptr);
        if (status != 0) {
            fprintf(stderr, "%s: the run failed (%d)\n", j.name, status);
            return false;
        }
        char spacing[64] = "-";
        // With fewer than three reports the column shows a dash in place of a range.
        if (watch.reports > 2)
            snprintf(spacing, sizeof spacing, "%.0f..%.0f ms (%d)", watch.shortestReportMs, watch.longestReportMs,
                     watch.reports);
        printf("%-5s %8lld %11.1f ms %7.0f ms %22s\n", j.name, static_cast<long long>(watch.calls), watch.longestMs,
               kTargetMs, spacing);
        // The pump gap alone decides the verdict; the report spacing is printed for reading.
        ok = ok && watch.longestMs <= kTargetMs;
    }
    printf("%s\n", ok ? "within the target (no gap between the window's event pumps over 100 ms)"
                      : "OUTSIDE the target (no gap between the window's event pumps over 100 ms)");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // The form InChild uses: mode, job, input, output and thread count after the program name. It
    // is tested before the other options, so that a child runs one conversion and ends.
    if (argc == 6 && (strcmp(argv[1], "--engine") == 0 || strcmp(argv[1], "--loop") == 0)) {
        const JobSpec* j = FindJob(argv[2]);
        if (!j) return 2;
        if (strcmp(argv[1], "--engine") == 0) return RunEngine(*j, argv[3], argv[4], atoi(argv[5]));
        Loop loop;
        loop.threads = atoi(argv[5]);
        return loop.Run(*j, argv[3], argv[4]);
    }

    if (argc == 2 && strcmp(argv[1], "--picture-steps") == 0) return PictureSteps() ? 0 : 3;
    if (argc >= 2 && strcmp(argv[1], "--quality") == 0) return quality::Main(argv[0], argc, argv);

    const bool pumpGapsOnly = argc > 1 && strcmp(argv[1], "--pump-gaps") == 0;
    // Drops the option so that the folder and the repeat count are read from their usual places.
    // argv[0] is then the option itself, so this path has to return before anything starts the
    // program again through argv[0].
    if (pumpGapsOnly) {
        --argc;
        ++argv;
    }
    std::string dir = argc > 1 ? argv[1] : "/tmp/corvane-bench";
    int repeats = argc > 2 ? atoi(argv[2]) : 3;
    mkdir(dir.c_str(), 0755);
    const std::string source = dir + "/source-60s-640x480.mp4";
    // The clip is made once and found again by later runs in the same folder. After a change to
    // the settings below, the old file must be deleted for them to take effect.
    if (access(source.c_str(), R_OK) != 0) {
        fixturegen::ClipSpec spec;
        spec.format = "mp4";
        spec.video.codec = "libx264";
        spec.video.width = 640;
        spec.video.height = 480;
        spec.audio.push_back({"aac", 48000, 2, 128000});
        spec.durationSeconds = 60.0;
        std::string error;
        fprintf(stderr, "making %s ...\n", source.c_str());
        if (!fixturegen::MakeClip(spec, source, &error)) {
            fprintf(stderr, "cannot make the source: %s\n", error.c_str());
            return 1;
        }
    }
    const int cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    // Status 3 stands for a missed target; a responsiveness run that fails ends with it too.
    if (pumpGapsOnly) return Responsiveness(source, dir, cores) ? 0 : 3;

    bool ok = true;
    printf("%-5s %12s %12s %9s %12s %12s %9s\n", "job", "engine cpu", "loop cpu", "cpu +%", "engine peak", "loop peak",
           "peak +MB");
    for (const auto& j : kJobs) {
        std::string outEngine = dir + "/engine" + j.extension;
        std::string outLoop = dir + "/loop" + j.extension;
        // Alternating the two keeps a busy moment of the machine from
        // landing on one side only; the best of each is compared.
        Measure e, l;
        for (int r = 0; r < repeats; ++r) {
            // One repeat a call, so that this loop does the alternating; both sides use one codec
            // thread, which makes their CPU times comparable.
            Measure er = Best(argv[0], "--engine", j, source, outEngine, 1, 1);
            Measure lr = Best(argv[0], "--loop", j, source, outLoop, 1, 1);
            if (er.status || lr.status) {
                // Carries the failed pair out of the loop, so that the message below can name both
                // statuses.
                e = er;
                l = lr;
                break;
            }
            // Replaces the whole record, so the peak that is printed comes from the same run as
            // the CPU time.
            if (r == 0 || er.cpuSeconds < e.cpuSeconds) e = er;
            if (r == 0 || lr.cpuSeconds < l.cpuSeconds) l = lr;
        }
        if (e.status || l.status) {
            fprintf(stderr, "%s: a run failed (engine %d, loop %d)\n", j.name, e.status, l.status);
            return 1;
        }
        // Extra cost relative to the loop: 10.4 s against 10.0 s is +4.0 percent. An engine that
        // needs less gives a negative figure, which passes the limit.
        double cpuExtra = 100.0 * (e.cpuSeconds - l.cpuSeconds) / l.cpuSeconds;
        double peakExtra = (e.peakKilobytes - l.peakKilobytes) / 1024.0;
        printf("%-5s %11.2fs %11.2fs %8.1f%% %10ld kB %9ld kB %8.1f\n", j.name, e.cpuSeconds, l.cpuSeconds, cpuExtra,
               e.peakKilobytes, l.peakKilobytes, peakExtra);
        ok = ok && cpuExtra <= 5.0 && peakExtra <= 20.0;
    }
    printf("%s\n", ok ? "within the targets (cpu +5%, peak +20 MB)" : "OUTSIDE the targets (cpu +5%, peak +20 MB)");

    // Threads: the engine with one codec thread per core against the same
    // loop with the libraries' own thread counts, and against one thread.
    bool threadsOk = true;
    printf("\n%-5s %14s %16s %16s %10s %10s\n", "job", "engine 1 thr", "engine cores", "loop auto", "vs loop",
           "speed-up");
    for (const auto& j : kJobs) {
        std::string outEngine = dir + "/engine-threads" + j.extension;
        std::string outLoop = dir + "/loop-threads" + j.extension;
        Measure one, many, loop;
        for (int r = 0; r < repeats; ++r) {
            // Three runs a round: the engine with one thread, the engine with a thread per core,
            // and the loop with 0, which leaves the count to the libraries.
            Measure o = InChild(argv[0], "--engine", j, source, outEngine, 1);
            Measure m = InChild(argv[0], "--engine", j, source, outEngine, cores);
            Measure l = InChild(argv[0], "--loop", j, source, outLoop, 0);
            if (o.status || m.status || l.status) {
                fprintf(stderr, "%s: a threaded run failed\n", j.name);
                return 1;
            }
            // Wall time decides here, since more threads shorten the wait without reducing the CPU
            // time spent.
            if (r == 0 || o.wallSeconds < one.wallSeconds) one = o;
            if (r == 0 || m.wallSeconds < many.wallSeconds) many = m;
            if (r == 0 || l.wallSeconds < loop.wallSeconds) loop = l;
        }
        double vsLoop = 100.0 * (many.wallSeconds - loop.wallSeconds) / loop.wallSeconds;
        // 12 s with one thread and 6 s with many give 2.0.
        double speedUp = one.wallSeconds / many.wallSeconds;
        printf("%-5s %13.2fs %12.2fs(%d) %15.2fs %9.1f%% %9.3fx\n", j.name, one.wallSeconds, many.wallSeconds, cores,
               loop.wallSeconds, vsLoop, speedUp);
        // On a single core no speed-up can be expected, so that part of the target is waived.
        threadsOk = threadsOk && vsLoop <= 5.0 && (cores < 2 || speedUp >= 1.5);
    }
    printf("%s\n", threadsOk ? "within the thread targets (wall +5% of the loop, 1.5x over one thread)"
                             : "OUTSIDE the thread targets (wall +5% of the loop, 1.5x over one thread)");
    // Both results are stored before they are combined, so these checks run and print their tables
    // even when an earlier target was missed.
    const bool pumpOk = Responsiveness(source, dir, cores);
    const bool stepsOk = PictureSteps();
    return ok && threadsOk && pumpOk && stepsOk ? 0 : 3;
}
