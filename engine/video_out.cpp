// Video output: keeps the output frame rate against the input clock by
// dropping or repeating pictures, crops, scales and pads into the encoder's
// size and format, and encodes each copy.
#include <algorithm>
#include <cmath>
#include <exception>

#include "picture.h"
#include "transcode.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

EngineState& S = engineState;

constexpr double kSyncTolerance = 0.6;  // frames
// Shapes closer than this are one shape: rounding, not a new picture.
constexpr double kShapeTolerance = 0.01;

int EvenNearest(double v) { return std::max(2, static_cast<int>(std::lround(v / 2.0)) * 2); }
int EvenDown(int v) { return std::max(2, v - v % 2); }

bool ValidAspect(AVRational r) { return r.num > 0 && r.den > 0; }

// Width over height of a stored picture as a player shows it.
double ShownShape(const InputStream* ist, int width, int height, AVRational pixel) {
    if (width <= 0 || height <= 0) return 0;
    if (!ValidAspect(pixel)) pixel = AVRational{1, 1};
    const double stored = width * av_q2d(pixel) / height;
    return ist->rotation == 90 || ist->rotation == 270 ? 1 / stored : stored;
}

// The shape the output was planned for: the stream as it was found.
double PlannedShape(const InputStream* ist) {
    const AVCodecParameters* par = ist->stream->codecpar;
    const AVRational pixel =
        ValidAspect(ist->stream->sample_aspect_ratio) ? ist->stream->sample_aspect_ratio : par->sample_aspect_ratio;
    return ShownShape(ist, par->width, par->height, pixel);
}

// The shape of this picture: the container's pixel shape, else the
// picture's own. A picture turned as decoded is measured as stored.
double PictureShape(const InputStream* ist, const AVFrame* pic) {
    const bool turned = ist->orientAtInput && (ist->rotation == 90 || ist->rotation == 270);
    AVRational pixel = ist->stream->sample_aspect_ratio;
    if (!ValidAspect(pixel)) {
        pixel = pic->sample_aspect_ratio;
        if (turned && ValidAspect(pixel)) pixel = av_inv_q(pixel);
    }
    if (!ValidAspect(pixel)) pixel = ist->stream->codecpar->sample_aspect_ratio;
    return turned ? ShownShape(ist, pic->height, pic->width, pixel) : ShownShape(ist, pic->width, pic->height, pixel);
}

// Where the picture goes in the encoded frame: the planned area and bands
// for the shape they were planned for. A picture of another shape (a
// broadcast switching between 4:3 and 16:9) is fitted whole into the same
// encoded frame, centred between bands of its own, never stretched; a
// stretch the plan asked for is kept in proportion.
void PlacePicture(OutputStream* ost, const InputStream* ist, const AVFrame* pic) {
    const AVCodecContext* enc = ost->enc;
    int top = S.padTop, bottom = S.padBottom, left = S.padLeft, right = S.padRight;
    int innerW = enc->width - left - right, innerH = enc->height - top - bottom;
    const double planned = PlannedShape(ist), shape = PictureShape(ist, pic);
    if (!ost->cropEnabled && planned > 0 && shape > 0 && innerW > 0 && innerH > 0 &&
        std::fabs(shape / planned - 1) > kShapeTolerance) {
        const double wanted = static_cast<double>(innerW) / innerH * shape / planned;
        const double scale = std::min(enc->width / wanted, static_cast<double>(enc->height));
        innerW = std::min(EvenNearest(wanted * scale), EvenDown(enc->width));
        innerH = std::min(EvenNearest(scale), EvenDown(enc->height));
        // Even bands: chroma rows and columns come in pairs.
        left = (enc->width - innerW) / 4 * 2;
        right = enc->width - innerW - left;
        top = (enc->height - innerH) / 4 * 2;
        bottom = enc->height - innerH - top;
    }
    ost->innerWidth = innerW;
    ost->innerHeight = innerH;
    ost->padTopBand = top;
    ost->padBottomBand = bottom;
    ost->padLeftBand = left;
    ost->padRightBand = right;
    ost->padEnabled = top + bottom + left + right > 0;
}

// Pictures whose size, format or pixel shape differ from what setup saw (a
// source that changes resolution or shape, or a format only known once
// decoded) get a place and a scaler of their own instead of being fed to
// the old one.
bool FitScaler(OutputStream* ost, const InputStream* ist, const AVFrame* pic) {
    const AVRational pixel = pic->sample_aspect_ratio;
    if (pic->width == ost->scalerSrcWidth && pic->height == ost->scalerSrcHeight &&
        pic->format == ost->scalerSrcFormat && pixel.num == ost->scalerSrcAspect.num &&
        pixel.den == ost->scalerSrcAspect.den && (!ost->needsScaling || ost->scaler))
        return true;
    AVCodecContext* enc = ost->enc;
    const int srcW = pic->width - S.cropLeft - S.cropRight;
    const int srcH = pic->height - S.cropTop - S.cropBottom;
    if (srcW <= 0 || srcH <= 0) return false;
    const int placedW = ost->innerWidth, placedH = ost->innerHeight;
    PlacePicture(ost, ist, pic);
    // Another pixel shape that lands in the same place needs no new scaler.
    const bool sameSource =
        pic->width == ost->scalerSrcWidth && pic->height == ost->scalerSrcHeight && pic->format == ost->scalerSrcFormat;
    if (sameSource && ost->innerWidth == placedW && ost->innerHeight == placedH &&
        (!ost->needsScaling || ost->scaler)) {
        ost->scalerSrcAspect = pixel;
        return true;
    }
    // A picture turned after scaling is scaled to the unturned inner size.
    int innerW = ost->innerWidth, innerH = ost->innerHeight;
    if (ost->turn == 90 || ost->turn == 270) std::swap(innerW, innerH);
    ost->needsScaling = innerW != srcW || innerH != srcH || enc->pix_fmt != pic->format;
    sws_freeContext(ost->scaler);
    ost->scaler = nullptr;
    if (ost->needsScaling) {
        if (!ost->scratchPicture) {
            ost->scratchPicture = av_frame_alloc();
            if (!ost->scratchPicture) return false;
            ost->scratchPicture->format = enc->pix_fmt;
            ost->scratchPicture->width = enc->width;
            ost->scratchPicture->height = enc->height;
            if (av_frame_get_buffer(ost->scratchPicture, 0) < 0) {
                av_frame_free(&ost->scratchPicture);
                return false;
            }
        }
        ost->scaler = sws_getContext(srcW, srcH, static_cast<AVPixelFormat>(pic->format), innerW, innerH, enc->pix_fmt,
                                     S.scalerFlags, nullptr, nullptr, nullptr);
        if (!ost->scaler) return false;
        ost->scalerSourceHeight = srcH;
    }
    ost->scalerSrcWidth = pic->width;
    ost->scalerSrcHeight = pic->height;
    ost->scalerSrcFormat = pic->format;
    ost->scalerSrcAspect = pixel;
    return true;
}

}  // namespace

void DeinterlaceInputPicture(InputStream* ist, AVFrame* picture) {
    if (!S.deinterlace) return;
    if (!CanDeinterlace(picture->format, picture->width, picture->height)) return;
    AVFrame* out = av_frame_alloc();
    if (!out) return;
    out->format = picture->format;
    out->width = picture->width;
    out->height = picture->height;
    if (av_frame_get_buffer(out, 0) < 0 || !DeinterlacePicture(out, picture)) {
        av_frame_free(&out);
        return;
    }
    // Without its properties the picture would lose its time: keep the
    // interlaced one then.
    if (av_frame_copy_props(out, picture) >= 0) {
        av_frame_unref(picture);
        av_frame_move_ref(picture, out);
    }
    av_frame_free(&out);
}

void OrientedSize(const InputStream* ist, int width, int height, int* outWidth, int* outHeight) {
    const bool quarter = ist->rotation == 90 || ist->rotation == 270;
    *outWidth = quarter ? height : width;
    *outHeight = quarter ? width : height;
}

namespace {

// The picture's own buffer when nobody else holds it and its shape is
// still right; a fresh one otherwise (the encoder or the last-picture
// store may still hold the old one).
bool MakeWritable(AVFrame*& pic, int format, int width, int height) {
    if (pic && av_frame_is_writable(pic) && pic->format == format && pic->width == width && pic->height == height)
        return true;
    if (!pic) pic = av_frame_alloc();
    if (!pic) return false;
    av_frame_unref(pic);
    pic->format = format;
    pic->width = width;
    pic->height = height;
    return av_frame_get_buffer(pic, 0) >= 0;
}

}  // namespace

bool OrientInputPicture(InputStream* ist, AVFrame* picture) {
    if (!ist->orientAtInput || (ist->rotation == 0 && !ist->mirrored)) return true;
    const AVFrame* source = picture;
    if (!CanOrient(picture->format, ist->rotation)) {
        // Full chroma turns either way; depth is kept for deep sources.
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
        const AVPixelFormat target = d && d->comp[0].depth > 8 ? AV_PIX_FMT_YUV444P16 : AV_PIX_FMT_YUV444P;
        if (!ist->orientScaler || ist->orientFromFormat != picture->format || ist->orientFromWidth != picture->width ||
            ist->orientFromHeight != picture->height) {
            sws_freeContext(ist->orientScaler);
            ist->orientScaler =
                sws_getContext(picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                               picture->width, picture->height, target, SWS_POINT, nullptr, nullptr, nullptr);
            ist->orientFromFormat = picture->format;
            ist->orientFromWidth = picture->width;
            ist->orientFromHeight = picture->height;
        }
        if (!ist->orientScaler || !MakeWritable(ist->orientConverted, target, picture->width, picture->height))
            return false;
        if (sws_scale(ist->orientScaler, picture->data, picture->linesize, 0, picture->height,
                      ist->orientConverted->data, ist->orientConverted->linesize) <= 0)
            return false;
        source = ist->orientConverted;
    }
    // Turned into a picture of our own, reused from picture to picture.
    int width = 0, height = 0;
    OrientedSize(ist, source->width, source->height, &width, &height);
    AVFrame*& out = ist->orientedPicture;
    if (!MakeWritable(out, source->format, width, height) || !OrientPicture(out, source, ist->rotation, ist->mirrored) ||
        av_frame_copy_props(out, picture) < 0)
        return false;
    // The pixel shape turns with the picture.
    if ((ist->rotation == 90 || ist->rotation == 270) && picture->sample_aspect_ratio.num > 0)
        out->sample_aspect_ratio = av_inv_q(picture->sample_aspect_ratio);
    av_frame_unref(picture);
    return av_frame_ref(picture, out) >= 0;
}

namespace {

void EncodeCopies(AVFormatContext* oc, OutputStream* ost, InputStream* ist, AVFrame* inPicture, int64_t copies,
                  int* sizeOut);

// Scales a stored picture to the unturned inner size, turns it into the
// scratch picture's inner area and paints the bands: the turn costs the
// output's size, not the source's.
bool TurnIntoScratch(OutputStream* ost, const AVFrame* stored) {
    AVCodecContext* enc = ost->enc;
    if (!MakeWritable(ost->scratchPicture, enc->pix_fmt, enc->width, enc->height)) return false;
    const int innerW = ost->innerWidth, innerH = ost->innerHeight;
    const bool quarter = ost->turn == 90 || ost->turn == 270;
    const AVFrame* upright = stored;
    if (ost->needsScaling) {
        if (!MakeWritable(ost->turnPicture, enc->pix_fmt, quarter ? innerH : innerW, quarter ? innerW : innerH))
            return false;
        if (sws_scale(ost->scaler, stored->data, stored->linesize, 0, ost->scalerSourceHeight, ost->turnPicture->data,
                      ost->turnPicture->linesize) <= 0)
            return false;
        upright = ost->turnPicture;
    }
    AVFrame* inner = av_frame_alloc();
    bool ok = inner && CropView(inner, ost->scratchPicture, ost->padTopBand, ost->padLeftBand);
    if (ok) {
        inner->width = innerW;
        inner->height = innerH;
        ok = OrientPicture(inner, upright, ost->turn, ost->turnMirror);
    }
    av_frame_free(&inner);
    if (ok && ost->padEnabled)
        FillPadBands(ost->scratchPicture, ost->padTopBand, ost->padBottomBand, ost->padLeftBand, ost->padRightBand,
                     S.padColor);
    return ok;
}

}  // namespace

void WriteVideoFrame(AVFormatContext* oc, OutputStream* ost, InputStream* ist, AVFrame* inPicture, int* sizeOut) {
    AVCodecContext* enc = ost->enc;
    *sizeOut = 0;
    int64_t copies = 1;

    const double tb = av_q2d(enc->time_base);
    if (S.videoSyncMethod == 0) {
        ost->outputPosition = RoundToInt(SyncClockSeconds(ost) / tb);
    } else {
        // delta is the slot the picture belongs to, counted from the next
        // free one. A picture more than half a slot early is dropped; one
        // more than half a slot late fills the slots before its own and
        // lands on the nearest, so gaps leave no lasting offset.
        double delta = SyncClockSeconds(ost) / tb - static_cast<double>(ost->outputPosition);
        if (delta < -kSyncTolerance)
            copies = 0;
        else if (delta > kSyncTolerance)
            copies = RoundToInt(delta) + 1;
        if (copies == 0) {
            S.framesDropped++;
            if (S.verbosity > 2) EnginePrintError("*** drop!\n");
        } else if (copies > 1) {
            S.framesDuplicated += static_cast<int32_t>(copies);
            if (S.verbosity > 2) EnginePrintError("*** %d dup!\n", static_cast<int>(copies - 1));
        }
    }
    EncodeCopies(oc, ost, ist, inPicture, copies, sizeOut);
}

void FillVideoTail(AVFormatContext* oc, OutputStream* ost, InputStream* ist) {
    if (S.videoSyncMethod == 0 || !ist->lastPicture || !ist->lastPicture->data[0]) return;
    if (ist->lastPictureEnd == AV_NOPTS_VALUE) return;
    const double tb = av_q2d(ost->enc->time_base);
    const double end = static_cast<double>(ist->lastPictureEnd - S.startTime) * 0.000001;
    int64_t copies = RoundToInt(end / tb) - ost->outputPosition;
    // Only the last picture's own time is covered, however the clock ended
    // (a drained decoder may have moved it on to the picture's end).
    const double shown = static_cast<double>(ist->lastPictureEnd - ist->lastPictureStart) * 0.000001;
    copies = std::min<int64_t>(copies, RoundToInt(shown / tb) + 1);
    if (copies <= 0) return;
    S.framesDuplicated += static_cast<int32_t>(copies);
    int size = 0;
    EncodeCopies(oc, ost, ist, ist->lastPicture, copies, &size);
}

namespace {

void EncodeCopies(AVFormatContext* oc, OutputStream* ost, InputStream* ist, AVFrame* inPicture, int64_t copies,
                  int* sizeOut) {
    AVCodecContext* enc = ost->enc;
    copies = std::min<int64_t>(copies, static_cast<int64_t>(S.maxFrames[kVideo]) - ost->framesOut);
    if (ost->limitPosition >= 0) copies = std::min<int64_t>(copies, ost->limitPosition - ost->outputPosition);
    if (copies <= 0) return;

    if (!FitScaler(ost, ist, inPicture)) return;

    if (!ost->pipelineChecked) {
        ost->pipelineChecked = true;
        // The statistics file reads the encoder after each picture and needs
        // it in place; so does a run whose worker cannot be started. First-pass
        // statistics come with each packet from the worker.
        if (!S.vstatsFileName && WantsEncodePipeline(enc, S.threadCount)) {
            try {
                ost->pipeline = std::make_unique<EncodePipeline>(enc, S.scalerFlags);
            } catch (const std::exception&) {
                ost->pipeline.reset();
            }
        }
    }

    // Scaling alone goes with the picture to the worker; padding and
    // turning need the scaled picture here.
    const bool turning = ost->turn != 0 || ost->turnMirror;
    const bool scaleOnWorker = ost->pipeline && ost->needsScaling && !ost->padEnabled && !turning;

    AVFrame* cropped = nullptr;
    AVFrame* working = inPicture;
    if (ost->cropEnabled) {
        cropped = av_frame_alloc();
        if (!cropped || !CropView(cropped, inPicture, ost->cropTopBand, ost->cropLeftBand)) {
            EngineLog(nullptr, 0, "error cropping picture\n");
            av_frame_free(&cropped);
            return;
        }
        cropped->width = inPicture->width - S.cropLeft - S.cropRight;
        cropped->height = inPicture->height - S.cropTop - S.cropBottom;
        working = cropped;
    }

    AVFrame* final = working;
    const AVFrame* padSource = working;
    if (turning) {
        if (!TurnIntoScratch(ost, working)) {
            EngineLog(nullptr, 0, "error turning picture\n");
            av_frame_free(&cropped);
            return;
        }
        final = ost->scratchPicture;
    } else if ((ost->padEnabled || ost->needsScaling) && !scaleOnWorker) {
        // Every pixel is written below, so a fresh buffer needs no copy of
        // the old one.
        if (!MakeWritable(ost->scratchPicture, enc->pix_fmt, enc->width, enc->height)) {
            av_frame_free(&cropped);
            return;
        }
    }
    uint8_t* scaleTarget[4] = {nullptr, nullptr, nullptr, nullptr};
    if (ost->scratchPicture && !turning)
        for (int p = 0; p < 4; ++p) scaleTarget[p] = ost->scratchPicture->data[p];
    if (ost->padEnabled && !turning) {
        final = ost->scratchPicture;
        if (ost->needsScaling) {
            AVFrame* inner = av_frame_alloc();
            bool ok = inner && CropView(inner, ost->scratchPicture, ost->padTopBand, ost->padLeftBand);
            if (ok)
                for (int p = 0; p < 4; ++p) scaleTarget[p] = inner->data[p];
            av_frame_free(&inner);
            if (!ok) {
                EngineLog(nullptr, 0, "error padding picture\n");
                av_frame_free(&cropped);
                return;
            }
        }
    }
    if (ost->needsScaling && !scaleOnWorker && !turning) {
        padSource = nullptr;
        final = ost->scratchPicture;
        if (sws_scale(ost->scaler, working->data, working->linesize, 0, ost->scalerSourceHeight, scaleTarget,
                      ost->scratchPicture->linesize) <= 0) {
            EngineLog(nullptr, 0, "error scaling picture\n");
            av_frame_free(&cropped);
            return;
        }
    }
    if (ost->padEnabled && !turning) {
        if (padSource) CopyIntoInner(ost->scratchPicture, padSource, ost->padTopBand, ost->padLeftBand);
        FillPadBands(ost->scratchPicture, ost->padTopBand, ost->padBottomBand, ost->padLeftBand, ost->padRightBand,
                     S.padColor);
    }

    AVFrame* frame = av_frame_alloc();
    for (int64_t i = 0; frame && i < copies; ++i) {
        if (av_frame_ref(frame, final) < 0) break;
        if (!scaleOnWorker) {
            frame->width = enc->width;
            frame->height = enc->height;
        }
        frame->interlaced_frame = inPicture->interlaced_frame;
        int64_t ilFlags = S.codecOptions[kVideo] ? S.codecOptions[kVideo]->flags : 0;
        if (ilFlags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
            frame->top_field_first = S.topFieldFirst == -1 ? inPicture->top_field_first : S.topFieldFirst;
        frame->quality = static_cast<int>(S.sameQuality ? ist->quality : ost->setup->quality);
        if (!S.meThreshold) frame->pict_type = AV_PICTURE_TYPE_NONE;
        int64_t pts = ost->outputPosition;
        // Encoders refuse a timestamp that does not advance.
        if (ost->lastVideoPts != AV_NOPTS_VALUE && pts <= ost->lastVideoPts) pts = ost->lastVideoPts + 1;
        frame->pts = pts;
        ost->lastVideoPts = pts;
        int ret = EncodeAndMux(oc, ost, frame, &S.videoSize);
        av_frame_unref(frame);
        if (ret < 0) {
            EngineFail(EngineCauseKind::Internal, ret, oc->url, enc->codec ? enc->codec->name : nullptr,
                       "Video encoding failed\n");
            break;
        }
        if (ret > 0) *sizeOut = ret;
        ost->outputPosition++;
        ost->framesOut++;
    }
    av_frame_free(&frame);
    av_frame_free(&cropped);
}

}  // namespace

void FlushVideo(AVFormatContext* oc, OutputStream* ost) {
    if (int ret = EncodeAndMux(oc, ost, nullptr, &S.videoSize); ret < 0)
        EngineFail(EngineCauseKind::Internal, ret, oc->url, ost->enc->codec ? ost->enc->codec->name : nullptr,
                   "Video encoding failed\n");
}
