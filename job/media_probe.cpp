#include "media_probe.h"

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

void CopyBounded(char* dst, size_t size, const char* src) {
    if (!src) src = "";
    size_t n = strlen(src);
    if (n >= size) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

bool ProbeMedia(const std::string& path, MediaInfo* info) {
    if (!info) return false;
    const std::string name = path == "-" ? "pipe:" : path;
    // Meaningful only to raw demuxers, which cannot learn them from the file.
    AVDictionary* params = nullptr;
    av_dict_set(&params, "framerate", "25", 0);
    av_dict_set(&params, "sample_rate", "44100", 0);
    av_dict_set(&params, "channels", "1", 0);
    av_dict_set(&params, "standard", "ntsc", 0);
    AVFormatContext* ic = nullptr;
    int ret = avformat_open_input(&ic, name.c_str(), nullptr, &params);
    av_dict_free(&params);
    if (ret < 0) return false;
    avformat_find_stream_info(ic, nullptr);

    MediaInfo r;
    CopyBounded(r.fileName, sizeof r.fileName, ic->url);
    CopyBounded(r.formatName, sizeof r.formatName, ic->iformat ? ic->iformat->name : "");
    int64_t size = ic->pb ? avio_size(ic->pb) : -1;
    r.fileSizeKB = static_cast<float>(size / 1024);
    r.durationSeconds = static_cast<float>(ic->duration * 0.000001);
    r.startTimeSeconds = static_cast<float>(ic->start_time * 0.000001);
    r.bitRateKbps = static_cast<int32_t>(ic->bit_rate / 1000);
    r.streamCount = static_cast<int32_t>(ic->nb_streams);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            r.width = st->codecpar->width;
            r.height = st->codecpar->height;
            if (st->r_frame_rate.num && st->r_frame_rate.den) {
                r.frameRate = static_cast<float>(av_q2d(st->r_frame_rate));
            } else {
                AVRational tb = av_stream_get_codec_timebase(st);
                r.frameRate = tb.num ? static_cast<float>(tb.den) / tb.num : 0.0f;
            }
            r.hasVideo = 1;
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            r.hasAudio = 1;
        }
    }
    avformat_close_input(&ic);
    *info = r;
    return true;
}
