// The open-file dialog and the folder picker, each with a hook that answers
// it without a dialog.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Converts a filter list written as "name|patterns|name|patterns|..."
// (patterns separated by ';') into Qt's name filters "name (p1 p2)".
// Names are kept as written; the dialog hides the appended pattern part,
// so users see exactly the names. "*.*" becomes "*". The list ends at the
// first empty name or empty pattern text, which is how "||" ends it; a
// name without patterns is dropped.
QStringList QtNameFilters(const QString& filterList);

struct OpenFileRequest {
    QWidget* owner = nullptr;
    QString title;
    QStringList nameFilters;  // already converted by QtNameFilters
    QString folder;
    bool several = false;     // several files may be picked
};
// Answers with one path, or, when several may be picked, any number of
// paths separated by line feeds; empty for a cancelled dialog.
using OpenFileHook = std::function<QString(const OpenFileRequest&)>;

// Empty hook: the dialog again. Returns the hook it replaces.
OpenFileHook SetOpenFileHook(OpenFileHook hook);

// Lets the user pick one existing file; the full path, or empty when
// cancelled. An empty title gives the dialog's own; an empty folder the
// current directory.
QString GetOpenFileName(QWidget* owner, const QString& title, const QString& filterList,
                        const QString& folder = QString());

// Lets the user pick one or more existing files; their full paths in the
// order picked, or none when cancelled.
QStringList GetOpenFileNames(QWidget* owner, const QString& title, const QString& filterList,
                             const QString& folder = QString());

struct FolderPickerRequest {
    QWidget* owner = nullptr;
    QString title;
    QString startFolder;
};
using FolderPickerHook = std::function<QString(const FolderPickerRequest&)>;

FolderPickerHook SetFolderPickerHook(FolderPickerHook hook);

// Lets the user pick a local folder (folders only); its path, or empty when
// cancelled. An empty start folder opens on the desktop folder (the home
// folder when there is none).
QString PickFolder(QWidget* owner, const QString& title, const QString& startFolder = QString());
