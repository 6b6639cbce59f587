// The engine's work function and the per-run tables its parts share: setup
// binds output streams to input streams and opens the codecs; the main loop
// reads packets; the packet decoder dispatches them to the audio, video and
// subtitle writers; the progress report tells the host.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "encode_pipeline.h"
#include "engine_state.h"

extern "C" {
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
}

struct SwrContext;
struct SwsContext;

struct InputFileState {
    bool atEof = false;
    int firstStream = 0;
    int streamCount = 0;
};

struct InputStream {
    int fileIndex = 0;
    int streamIndex = 0;
    AVStream* stream = nullptr;
    AVCodecContext* dec = nullptr;  // owned by the engine state's input setup
    bool ignored = true;
    bool needsDecoding = false;
    int rateEmulation = 0;
    int64_t emulationStart = 0;
    uint32_t emulationFrames = 0;
    int64_t predictedPts = 0;  // microseconds, or AV_NOPTS_VALUE
    int64_t currentPts = 0;    // microseconds
    bool atStart = true;
    bool sawPacket = false;                       // a packet of this stream has set its clock
    AVFrame* lastPicture = nullptr;               // the last picture handed to the outputs
    int64_t lastPictureStart = AV_NOPTS_VALUE;    // when it is first shown, microseconds
    int64_t lastPictureEnd = AV_NOPTS_VALUE;      // when it stops being shown, microseconds
    int64_t lastFrameTimestamp = AV_NOPTS_VALUE;  // of the last decoded audio block, stream time base
    float quality = 0.0f;                         // quality of the last decoded picture

    // Pictures are turned as a player would show them: clockwise degrees,
    // after a left-right mirror. Formats that cannot be turned as they are
    // go through a full-chroma copy first.
    int rotation = 0;
    bool mirrored = false;
    // Turned as decoded (before any output crops it) rather than by each
    // output after scaling, where the picture is usually far smaller.
    bool orientAtInput = false;
    SwsContext* orientScaler = nullptr;
    AVFrame* orientConverted = nullptr;  // the picture in a format that turns
    AVFrame* orientedPicture = nullptr;  // the turned picture handed on
    int orientFromFormat = -1, orientFromWidth = 0, orientFromHeight = 0;

    // Decoded audio is kept as 16-bit interleaved samples; this converts what
    // the decoder gives (often planar float) and applies a requested downmix.
    int s16Channels = 0;
    int s16Rate = 0;
    SwrContext* toS16 = nullptr;
    int toS16Format = -1, toS16Channels = 0, toS16Rate = 0;
    uint64_t toS16Layout = 0;

    InputStream() = default;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;
    ~InputStream();
};

// What the old encoder context's "coded frame" told about the last output.
struct CodedFrame {
    bool valid = false;
    int quality = 0;
    int pictType = 0;
    bool key = false;
    int64_t pts = AV_NOPTS_VALUE;
    uint64_t error[3] = {0, 0, 0};
};

struct OutputStream {
    int fileIndex = 0;
    int streamIndex = 0;
    int source = 0;
    AVStream* stream = nullptr;
    AVCodecContext* enc = nullptr;  // owned by the engine state's output setup
    const AVCodec* encoder = nullptr;
    OutputStreamSetup* setup = nullptr;
    bool needsEncoding = false;
    int framesOut = 0;
    InputStream* syncSource = nullptr;
    int64_t outputPosition = 0;

    // video
    bool needsScaling = false;
    AVFrame* scratchPicture = nullptr;
    SwsContext* scaler = nullptr;
    int scalerSourceHeight = 0;
    int scalerSrcWidth = 0, scalerSrcHeight = 0, scalerSrcFormat = -1;  // what the scaler was made for
    AVRational scalerSrcAspect{-1, 1};  // and the pixel shape; none yet: the first picture is placed
    bool cropEnabled = false;
    int cropTopBand = 0, cropLeftBand = 0;
    // The bands and the area between them are the current picture's: a
    // picture of another shape than planned gets its own.
    bool padEnabled = false;
    int padTopBand = 0, padBottomBand = 0, padLeftBand = 0, padRightBand = 0;
    int innerWidth = 0, innerHeight = 0;
    AVFrame* encodeFrame = nullptr;
    // Pictures arrive as stored and are turned after scaling: clockwise
    // degrees after a mirror, through a picture of the unturned size.
    int turn = 0;
    bool turnMirror = false;
    AVFrame* turnPicture = nullptr;
    int64_t lastVideoPts = AV_NOPTS_VALUE;
    std::unique_ptr<EncodePipeline> pipeline;  // encoder on a worker; null: encoded in place
    int encoderError = 0;                       // the encoder's first failure; it is not called after one
    bool pipelineChecked = false;
    int64_t lastCopyDts = AV_NOPTS_VALUE;  // stream copy, output stream time base

    // audio
    bool audio_resample = false;
    SwrContext* resampler = nullptr;
    AVFifo* audioFifo = nullptr;
    SwrContext* toEncoder = nullptr;  // 16-bit interleaved to the encoder's sample format
    int64_t nextAudioPts = AV_NOPTS_VALUE;
    int64_t audioFramesEncoded = 0;

    FILE* passLog = nullptr;
    uint8_t mpeg4LevelByte = 0;  // MPEG-4 Part 2: the profile-and-level mark to write; 0 leaves the encoder's

    // The muxer's running position of this stream: end of the last packet
    // written, in the stream time base.
    int64_t muxTimestamp = 0;
    CodedFrame coded;
    uint64_t errorSum[3] = {0, 0, 0};
    std::vector<AVBSFContext*> filters;
    int64_t limitPosition = -1;  // in encoder units; -1 none

    OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    ~OutputStream();
};

int Transcode(AVFormatContext** outputFiles, int outputCount, AVFormatContext** inputFiles, int inputCount,
              const StreamMap* streamMaps, int streamMapCount);

// Parts shared between the transcode's units.
int ProcessPacket(InputStream* ist, int istIndex, std::vector<OutputStream*>& ostTable, AVPacket* pkt);
void MuxPacket(AVFormatContext* oc, OutputStream* ost, AVPacket* pkt);
void WriteAudio(AVFormatContext* oc, OutputStream* ost, InputStream* ist, uint8_t* buf, int size);
void FlushAudio(AVFormatContext* oc, OutputStream* ost);
void WriteVideoFrame(AVFormatContext* oc, OutputStream* ost, InputStream* ist, AVFrame* picture, int* sizeOut);
void FlushVideo(AVFormatContext* oc, OutputStream* ost);
// Repeats the last picture until the output reaches the end of the source's
// last frame, which the frame-rate sync alone never covers.
void FillVideoTail(AVFormatContext* oc, OutputStream* ost, InputStream* ist);
// Replaces the picture by its deinterlaced version when "-deinterlace" is on
// and the format allows; otherwise leaves it unchanged.
void DeinterlaceInputPicture(InputStream* ist, AVFrame* picture);
// Replaces the picture by the one a player shows: turned and mirrored as the
// source file says. False when that could not be done (no memory).
bool OrientInputPicture(InputStream* ist, AVFrame* picture);
// The decoded size of the stream as shown (turned a quarter: swapped).
void OrientedSize(const InputStream* ist, int width, int height, int* outWidth, int* outHeight);
void WriteSubtitle(AVFormatContext* oc, OutputStream* ost, InputStream* ist, AVSubtitle* sub, int64_t pts);
void WriteVideoStats(AVFormatContext* oc, OutputStream* ost, int frameSize);
void ReportProgress(AVFormatContext** outputFiles, std::vector<OutputStream*>& ostTable, bool lastReport);
// Sends the encoder one frame (or none, to drain) and muxes what comes out.
// Returns the size of the last packet written, 0 when none, the library's
// (negative) code when the encoder failed.
int EncodeAndMux(AVFormatContext* oc, OutputStream* ost, const AVFrame* frame, int64_t* sizeCounter);
// Waits for the stream's encoder worker, if it has one, and muxes the rest;
// the encoder's code when it failed, else 0 or more.
int FinishEncodePipeline(AVFormatContext* oc, OutputStream* ost, int64_t* sizeCounter);

// Sets the profile-and-level byte after an MPEG-4 visual object sequence
// start code found near the start of data.
void SetMpeg4Level(uint8_t* data, int size, uint8_t mark);

double SyncClockSeconds(const OutputStream* ost);
int FifoSamples(const OutputStream* ost);  // audio samples waiting for a whole encoder frame
// An encoded stream that has everything the recording time asks for.
bool ReachedLimit(const OutputStream* ost);
int64_t RoundToInt(double value);  // through single precision, half away from zero
int ClampToInt(double value);      // truncated toward zero, held to the int range
double Psnr(double d);
