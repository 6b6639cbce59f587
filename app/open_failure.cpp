/*
 * Turns a probe's error code and the file's present state on disk into one cause with a short
 * phrase, which AsSentence can make into a sentence. The first matching test wins, so specific
 * causes stand before the general "not known" codes and the system's own text.
 */
#include "open_failure.h"

#include <QFileInfo>
#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

OpenFailureCause DescribeOpenFailure(const QString& path, const ProbeReport& report) {
    const QFileInfo file(path);
    const int code = report.error;
    // A link whose target is missing fails exists() but passes isSymLink(), so with code 0 it is
    // not called gone.
    if (code == AVERROR(ENOENT) || code == AVERROR(ENOTDIR) || (!file.exists() && !file.isSymLink() && code == 0))
        return {OpenFailure::Gone, QStringLiteral("the file is gone")};
    if (code == AVERROR(EACCES) || code == AVERROR(EPERM))
        return {OpenFailure::NoPermission, QStringLiteral("there is no permission to read it")};
    if (code == AVERROR(EISDIR) || file.isDir()) return {OpenFailure::Folder, QStringLiteral("it is a folder")};
    // The container library finds nothing to read in an empty file, and says so in its own way.
    if (file.isFile() && file.size() == 0) return {OpenFailure::Empty, QStringLiteral("the file is empty")};
    if (code == 0 || code == AVERROR_INVALIDDATA || code == AVERROR_EOF || code == AVERROR_DEMUXER_NOT_FOUND ||
        code == AVERROR_DECODER_NOT_FOUND || code == AVERROR_STREAM_NOT_FOUND || code == AVERROR_PATCHWELCOME)
        return {OpenFailure::NotKnown, QStringLiteral("it is not a video or sound file the converter knows")};
    char words[AV_ERROR_MAX_STRING_SIZE] = {};
    // av_strerror returns a negative value when it has no description for the code; the bare
    // number is shown then.
    if (av_strerror(code, words, sizeof words) < 0) return {OpenFailure::Other, QStringLiteral("error %1").arg(code)};
    return {OpenFailure::Other, QStringLiteral("the system says: %1").arg(QString::fromLocal8Bit(words))};
}

QString AsSentence(const QString& words) {
    if (words.isEmpty()) return words;
    return words.left(1).toUpper() + words.mid(1) + QLatin1Char('.');
}
