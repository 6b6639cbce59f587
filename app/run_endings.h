// What a person is told when a file or a queue has been converted, stopped
// or could not be: the words the messages, the notifications and the queue
// window share.
#pragma once

#include <QString>
#include <QStringList>

#include "media_probe.h"

// How many files a summary names before "and N more".
inline constexpr int kFewLines = 4;
// The notification's button that deletes what stopped runs kept.
inline constexpr char kDeleteKeptKey[] = "delete-kept";

// What a stopped conversion kept: "clip.wmv keeps the first 1:15 of 4:00".
QString KeptText(const QString& output, double keptSeconds, double ofSeconds);

// A source that ends before its own end, with the length its header claims
// and the length it holds; empty for a whole source.
QString DamageText(const MediaInfo& source);

// The first `few` lines, then "and N more".
QStringList FirstFew(const QStringList& lines, int few);

// The name a new file gets beside one that stays: "clip (2).wmv", the
// first of them that is free.
QString NextFreeName(const QString& path);
