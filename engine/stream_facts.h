// What the engine and the source probe both need to know about a demuxed
// stream, decided in one place so the window shows what the engine does.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

// Rates above this are time-base ticks or typing slips, never pictures.
constexpr double kMaxPictureRate = 1000.0;

// Cover art and other still pictures that a file carries beside (or
// instead of) its video: never the picture stream of a conversion.
bool IsAttachedPicture(const AVStream* st);

// The first video stream a conversion would take, or -1: the only one that is
// not a still picture, or the library's choice among several.
int MainVideoStream(AVFormatContext* ic);
int MainAudioStream(AVFormatContext* ic);

// How a player turns the stored picture for display: clockwise degrees (0,
// 90, 180 or 270) applied after a left-right mirror when *mirrored.
int DisplayRotation(const AVStream* st, bool* mirrored);

// The stream's frame rate as a person would name it: the container's rate
// unless it is a tick rate of a variable-rate file (or a field rate), else
// the average rate; either snapped to a common rate within 3 %. {0, 1} when
// unknown.
AVRational NominalFrameRate(const AVStream* st);

// A rate a picture stream can have: above 0 and at most kMaxPictureRate.
bool PlausiblePictureRate(AVRational rate);

// A rate snapped to a common one within 3 %; an average is made readable.
AVRational SnapFrameRate(AVRational rate);

// Gives a stream its codec from its four-character code when the demuxer
// knew the code but not the codec (an NSV file's H.264, say). True when the
// stream now names a codec.
bool IdentifyCodecByTag(AVStream* st);

// A QuickTime sound description before version 2 keeps its rate in a 16.16
// field: a rate above 65535 Hz written there wraps (96000 reads as 30464),
// while the track's clock still counts the true rate. Gives such a stream
// the rate its clock counts. True when the rate was mended.
bool MendWrappedSampleRate(const AVFormatContext* ic, AVStream* st);

// The codec threads a run gives an encoder or decoder for this many cores'
// worth of work (x264 three a core, frame-threaded codecs one more than the
// cores); a trial that rehearses a run gives its encoder the same.
int CodecThreadCount(const AVCodec* codec, int cores);

// The largest step of quantizer between two pictures that a run allows
// unless told otherwise.
constexpr int kDefaultQuantizerStep = 3;
