/*
 * Reads a style sheet once at construction and applies that stored text to windows on request.
 */
#include "skin_engine.h"

#include "app_folder.h"

#include <QDir>
#include <QFile>
#include <QWidget>

SkinEngine::SkinEngine() : SkinEngine(QString::fromStdString(ApplicationFolder())) {}

SkinEngine::SkinEngine(const QString& folder) : path_(QDir(folder).filePath(QLatin1String(kSkinFileName))) {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return;
    styleSheet_ = QString::fromUtf8(file.readAll());
    // readAll can return part of the file before an error, so the error state decides, and partial
    // text is discarded.
    loaded_ = file.error() == QFileDevice::NoError;
    if (!loaded_) styleSheet_.clear();
}

void SkinEngine::Apply(QWidget* window, int flag) const {
    if (!window || !loaded_) return;
    window->setProperty(kSkinFlagProperty, flag);
    window->setStyleSheet(styleSheet_);
}
