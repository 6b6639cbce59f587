#include "job_settings.h"

void ApplyOutputSettings(const OutputSettings& s, ConversionJob& job) {
    job.frameWidth = s.width;
    job.frameHeight = s.height;
    job.frameRate = s.frame_rate;
    job.videoBitrateKbps = s.video_bitrate;
    job.videoCodec = s.video_codec;
    job.aspect = s.aspect;
    job.format = s.format;
    job.target = s.target;
    job.author = s.author;
    job.album = s.album;
    job.comment = s.comment;
    job.year = s.year;
    job.track = s.track;
    job.bitexact = s.bitexact;
    job.level = s.level;
    job.coder = s.coder;
    job.bitrateToleranceKbps = s.bitrate_tolerance;
    job.bufferSizeKbps = s.buffer_size;
    job.maxRateKbps = s.max_rate;
    job.gopSize = s.gop_size;
    job.disableVideo = s.no_video;
    job.audioBitrateKbps = s.audio_bitrate;
    job.audioChannels = s.audio_channels;
    job.volume = s.volume;
    job.audioSampleRate = s.sample_rate;
    job.audioCodec = s.audio_codec;
}
