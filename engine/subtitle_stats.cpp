// Subtitle output and the per-frame video statistics file.
#include <cerrno>
#include <cstring>
#include <vector>

#include "transcode.h"

namespace {

EngineState& S = engineState;

std::vector<uint8_t>& SubtitleBuffer() {
    static std::vector<uint8_t> buffer;
    return buffer;
}

}  // namespace

void WriteSubtitle(AVFormatContext* oc, OutputStream* ost, InputStream* ist, AVSubtitle* sub, int64_t pts) {
    if (pts == AV_NOPTS_VALUE) {
        EnginePrintError("Subtitle packets must have a pts\n");
        return;
    }
    std::vector<uint8_t>& buffer = SubtitleBuffer();
    if (buffer.empty()) buffer.resize(65536);

    AVCodecContext* enc = ost->enc;
    const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    // A DVB page stays up until a page without regions clears it, so a shown
    // subtitle is followed by its clearing at its end. A DVB source sends its
    // own clearing pages (and only a page time-out as the end), which are
    // passed on as they come.
    const bool sourceClears = ist->stream->codecpar->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    const int count = dvb && !sourceClears ? 2 : 1;
    const AVRational otb = ost->stream->time_base;
    // Output time starts where the segment starts.
    const int64_t base = av_rescale_q(pts, ist->stream->time_base, otb) - av_rescale_q(S.startTime, AV_TIME_BASE_Q, otb);
    const unsigned rects = sub->num_rects;
    for (int i = 0; i < count; ++i) {
        // The second DVB packet carries no regions: it clears the page.
        if (dvb && i == 1) sub->num_rects = 0;
        sub->pts = av_rescale_q(pts, ist->stream->time_base, AV_TIME_BASE_Q);
        // A subtitle the encoder cannot take (damaged, or too large for the
        // buffer) is left out; the picture and sound go on.
        int size = avcodec_encode_subtitle(enc, buffer.data(), static_cast<int>(buffer.size()), sub);
        if (size < 0) continue;
        AVPacket* pkt = av_packet_alloc();
        if (!pkt) {
            EngineCheck(AVERROR(ENOMEM), "packet");
            break;
        }
        pkt->data = buffer.data();
        pkt->size = size;
        pkt->stream_index = ost->streamIndex;
        pkt->pts = base;
        if (dvb) pkt->pts += av_rescale_q(i == 0 ? sub->start_display_time : sub->end_display_time, {1, 1000}, otb);
        pkt->dts = pkt->pts;
        if (!dvb && !sourceClears && sub->end_display_time > sub->start_display_time)
            pkt->duration = av_rescale_q(sub->end_display_time - sub->start_display_time, {1, 1000}, otb);
        pkt->time_base = otb;
        MuxPacket(oc, ost, pkt);
        av_packet_free(&pkt);
    }
    sub->num_rects = rects;
}

void WriteVideoStats(AVFormatContext*, OutputStream* ost, int frameSize) {
    if (!S.vstatsFile) {
        S.vstatsFile = fopen(S.vstatsFileName->c_str(), "w");
        if (!S.vstatsFile) {
            // The statistics are a side file: the conversion goes on without them.
            EnginePrintError("fopen: %s\n", strerror(errno));
            return;
        }
    }
    const AVCodecContext* enc = ost->enc;
    if (enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
    FILE* f = S.vstatsFile;
    fprintf(f, "frame= %5d q= %2.1f ", ost->framesOut, ost->coded.quality / static_cast<double>(FF_QP2LAMBDA));
    if (enc->flags & AV_CODEC_FLAG_PSNR)
        fprintf(f, "PSNR= %6.2f ",
                Psnr(ost->coded.error[0] / (static_cast<double>(enc->width) * enc->height * 65025.0)));
    fprintf(f, "f_size= %6d ", frameSize);
    double tb = av_q2d(enc->time_base);
    double ti1 = ost->outputPosition * tb;
    if (ti1 < 0.01) ti1 = 0.01;
    double bitrate = frameSize * 8 / tb / 1000.0;
    double avgBitrate = S.videoSize * 8 / ti1 / 1000.0;
    fprintf(f, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ", S.videoSize / 1024.0, ti1,
            bitrate, avgBitrate);
    fprintf(f, "type= %c\n", av_get_picture_type_char(static_cast<AVPictureType>(ost->coded.pictType)));
}
