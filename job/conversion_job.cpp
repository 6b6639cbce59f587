#include "conversion_job.h"

#include <cstdio>
#include <cstring>

namespace {

char kCommandName[] = "corvane";

std::string Format(const char* format, double value) {
    char text[64];
    snprintf(text, sizeof text, format, value);
    return text;
}

std::string Format(const char* format, int value) {
    char text[64];
    snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string EnginePathWord(const std::string& path) {
    if (path.empty() || path == "-" || path[0] == '/' || path.rfind("./", 0) == 0) return path;
    return "./" + path;
}

EngineArgs::EngineArgs() { slots_[0] = kCommandName; }

EngineArgs::~EngineArgs() { Reset(); }

void EngineArgs::AppendWord(const std::string& word) {
    if (word.empty() || count_ >= kSlots) return;
    // Cells hold at least 256 bytes and grow to fit a longer word, so every
    // word reaches the engine unchanged.
    size_t size = word.size() + 1 > 256 ? word.size() + 1 : 256;
    char* cell = new char[size];
    memset(cell, 0, size);
    memcpy(cell, word.data(), word.size());
    slots_[count_++] = cell;
}

void EngineArgs::Append(const std::string& name, const std::string& value) {
    AppendWord(name);
    AppendWord(value);
}

void EngineArgs::Reset() {
    for (int i = 1; i < count_; ++i) {
        delete[] slots_[i];
        slots_[i] = nullptr;
    }
    count_ = 1;
}

void ConversionJob::BuildArguments() {
    args.Reset();
    args.Append("-y", "");
    // Before "-i", so that the decoders get the threads too.
    if (threadCount > 1) args.Append("-threads", Format("%d", threadCount));
    args.Append("-i", EnginePathWord(inputPath));
    if (startSeconds > 0.0) args.Append("-ss", Format("%.2f", startSeconds));
    if (endSeconds > startSeconds) args.Append("-t", Format("%.2f", endSeconds - startSeconds));
    if (!title.empty()) args.Append("-title", title);
    if (!target.empty()) args.Append("-target", target);
    if (bitexact > 0) args.Append("-bitexact", "");
    if (level > 0) args.Append("-level", Format("%d", level));
    if (coder >= 0) args.Append("-coder", Format("%d", coder));
    if (bufferSizeKbps > 0) args.Append("-bufsize", Format("%dk", bufferSizeKbps));
    if (maxRateKbps > 0) args.Append("-maxrate", Format("%dk", maxRateKbps));
    if (gopSize > 0) args.Append("-g", Format("%d", gopSize));
    if (!videoCodec.empty()) args.Append("-vcodec", videoCodec);
    if (frameWidth > 0 && frameHeight > 0) {
        char size[64];
        snprintf(size, sizeof size, "%dX%d", frameWidth, frameHeight);
        args.Append("-s", size);
    }
    if (frameRate > 0.0) args.Append("-r", Format("%f", frameRate));
    if (videoBitrateKbps > 0) args.Append("-b", Format("%dk", videoBitrateKbps));
    if (bitrateToleranceKbps > 0) args.Append("-bt", Format("%dk", bitrateToleranceKbps));
    if (disableVideo > 0) args.Append("-vn", "");
    if (!aspect.empty()) args.Append("-aspect", aspect);
    if (padTop > 0) args.Append("-padtop", Format("%d", padTop));
    if (padBottom > 0) args.Append("-padbottom", Format("%d", padBottom));
    if (padLeft > 0) args.Append("-padleft", Format("%d", padLeft));
    if (padRight > 0) args.Append("-padright", Format("%d", padRight));
    if (!pixelFormat.empty()) args.Append("-pix_fmt", pixelFormat);
    if (!videoProfile.empty()) args.Append("-profile", videoProfile);
    if (!audioCodec.empty()) args.Append("-acodec", audioCodec);
    if (volume > 0) args.Append("-vol", Format("%d", volume));
    if (audioChannels > 0) args.Append("-ac", Format("%d", audioChannels));
    if (audioBitrateKbps > 0.0) args.Append("-ab", Format("%fk", audioBitrateKbps));
    if (audioSampleRate > 0) args.Append("-ar", Format("%d", audioSampleRate));
    if (!author.empty()) args.Append("-author", author);
    if (!album.empty()) args.Append("-album", album);
    if (!comment.empty()) args.Append("-comment", comment);
    if (!year.empty()) args.Append("-year", year);
    if (!track.empty()) args.Append("-track", track);
    if (!format.empty()) args.Append("-f", format);
    args.Append(EnginePathWord(outputPath), "");
}

int ConversionJob::Execute() {
    try {
        return EngineMain(args.Count(), args.Argv());
    } catch (...) {
        RequestAbort();
        return -1;
    }
}

int ConversionJob::Run() {
    BuildArguments();
    return Execute();
}

void ConversionJob::RequestAbort() {
    EngineRequestAbort();
    args.Reset();
}

void ConversionJob::RegisterProgressCallback(ProgressCallback callback, void* context) {
    EngineRegisterProgressCallback(callback, context);
}
