/*
 * Asks the user for files or a folder, through a Qt dialog or a hook that stands in for it. Each
 * function first builds its request, with filters converted or the start folder resolved, so a
 * hook sees the same values the dialog would get. The hooks live in function-local statics and are
 * swapped by the setters, which return the previous one. A cancelled dialog comes back as an empty
 * result.
 */
#include "file_dialogs.h"

#include <QFileDialog>
#include <QStandardPaths>
#include <utility>

#include "window_fit.h"

namespace {

OpenFileHook& OpenHook() {
    static OpenFileHook hook;
    return hook;
}

FolderPickerHook& FolderHook() {
    static FolderPickerHook hook;
    return hook;
}

// Builds one filter's pattern list, dropping empty parts and duplicates: "*.avi; *.*;*.avi"
// becomes "*.avi *".
QString QtPatterns(const QString& patterns) {
    QStringList out;
    for (const QString& part : patterns.split(QLatin1Char(';'))) {
        QString p = part.trimmed();
        if (p.isEmpty()) continue;
        // "*.*" matched every file on the old platform; here it would need a dot.
        if (p == QLatin1String("*.*")) p = QStringLiteral("*");
        // Qt separates patterns by blanks, so a blank inside one cannot be kept.
        p.remove(QLatin1Char(' '));
        if (!out.contains(p)) out << p;
    }
    return out.join(QLatin1Char(' '));
}

}  // namespace

QStringList QtNameFilters(const QString& filterList) {
    QStringList filters;
    const QStringList parts = filterList.split(QLatin1Char('|'));
    // Names and patterns are read in pairs, so a last name without a partner is never reached.
    // "Video|*.avi|All|*.*||" gives "Video (*.avi)" and "All (*)", then stops at the empty name.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& name = parts[i];
        if (name.isEmpty() || parts[i + 1].isEmpty()) break;
        const QString patterns = QtPatterns(parts[i + 1]);
        // Pattern text such as ";" is not empty but holds no pattern; only this pair is skipped,
        // and later pairs are still read.
        if (patterns.isEmpty()) continue;
        filters << name + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

OpenFileHook SetOpenFileHook(OpenFileHook hook) { return std::exchange(OpenHook(), std::move(hook)); }

QString GetOpenFileName(QWidget* owner, const QString& title, const QString& filterList, const QString& folder) {
    const OpenFileRequest request{owner, title, QtNameFilters(filterList), folder};
    if (OpenHook()) return OpenHook()(request);

    QFileDialog dialog(owner, title, folder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The names already show their patterns; the appended part is for Qt.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setNameFilters(request.nameFilters);
    KeepOnScreen(&dialog);
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

QStringList GetOpenFileNames(QWidget* owner, const QString& title, const QString& filterList, const QString& folder) {
    const OpenFileRequest request{owner, title, QtNameFilters(filterList), folder, true};
    if (OpenHook()) {
        const QString answer = OpenHook()(request);
        // Skipping empty parts lets a hook end its answer with a line feed without adding an empty
        // path.
        return answer.isEmpty() ? QStringList() : answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QFileDialog dialog(owner, title, folder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setNameFilters(request.nameFilters);
    KeepOnScreen(&dialog);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

FolderPickerHook SetFolderPickerHook(FolderPickerHook hook) { return std::exchange(FolderHook(), std::move(hook)); }

QString PickFolder(QWidget* owner, const QString& title, const QString& startFolder) {
    QString start = startFolder;
    if (start.isEmpty()) start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (start.isEmpty()) start = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    // The request carries the resolved folder, so a hook given no start folder still sees the
    // desktop or home path.
    const FolderPickerRequest request{owner, title, start};
    if (FolderHook()) return FolderHook()(request);

    QFileDialog dialog(owner, title, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // Limits the dialog to local files, since callers get a plain path and not a URL.
    dialog.setSupportedSchemes({QStringLiteral("file")});
    KeepOnScreen(&dialog);
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList folders = dialog.selectedFiles();
    return folders.isEmpty() ? QString() : folders.first();
}
