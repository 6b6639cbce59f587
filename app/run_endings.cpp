/*
 * Puts the outcome of a conversion into words and finds unused names for new files. The functions
 * keep no state; lengths go through SpokenLength, so they read as they do in the queue window.
 */
#include "run_endings.h"

#include <QFileInfo>

#include "queue_model.h"

QString KeptText(const QString& output, double keptSeconds, double ofSeconds) {
    return QStringLiteral("%1 keeps the first %2 of %3")
        .arg(QFileInfo(output).fileName(), SpokenLength(keptSeconds), SpokenLength(ofSeconds));
}

QString DamageText(const MediaInfo& source) {
    if (!source.damaged) return QString();
    const double held = source.lengthSeconds;
    const double claimed = source.durationSeconds;
    // The 0.05 s margin keeps nearly equal lengths from being set against each other as a
    // contradiction. A claim of 240 with 225 held reads "4:00" against "3:45".
    if (claimed > held + 0.05)
        return QStringLiteral(
                   "the source is damaged: its header says %1 but it holds %2; the output holds what "
                   "could be read")
            .arg(SpokenLength(claimed), SpokenLength(held));
    return QStringLiteral(
               "the source is damaged: it ends inside its last part (its header says %1, it holds %2); "
               "the output holds what could be read")
        .arg(SpokenLength(claimed > 0 ? claimed : held), SpokenLength(held));
}

QStringList FirstFew(const QStringList& lines, int few) {
    if (lines.size() <= few) return lines;
    QStringList out = lines.mid(0, few);
    out << QStringLiteral("and %1 more").arg(lines.size() - few);
    return out;
}

QString NextFreeName(const QString& path) {
    const QFileInfo info(path);
    const QString folder = info.path();
    const QString name = info.fileName();
    // Only a dot after the first character starts an extension, so ".clip" is all stem and becomes
    // ".clip (2)".
    const qsizetype dot = name.lastIndexOf('.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2; n < 10000; ++n) {
        const QString candidate = QStringLiteral("%1/%2 (%3)%4").arg(folder, stem).arg(n).arg(extension);
        if (!QFileInfo::exists(candidate)) return candidate;
    }
    // Reached when the numbers 2 to 9999 are all taken; the given path comes back unchanged.
    return path;
}
