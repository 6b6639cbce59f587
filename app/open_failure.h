// Why a file could not be opened, in the words of the person who chose it:
// one phrase for the queue's line and a sentence under the program's
// "could not be opened" message.
#pragma once

#include <QString>

#include "media_probe.h"

enum class OpenFailure {
    NotKnown,      // not a video or sound file the converter knows
    Empty,         // nothing in it
    NoPermission,  // it may not be read
    Gone,          // nothing under that name any more
    Folder,        // a folder, not a file
    Other,         // the system's own words
};

struct OpenFailureCause {
    OpenFailure kind = OpenFailure::Other;
    QString words;  // "the file is empty": lower case, no full stop
};

// From the probe's report of a file it could not open, or of one it opened
// without finding a picture or a sound in it (report.error 0).
OpenFailureCause DescribeOpenFailure(const QString& path, const ProbeReport& report);

// The words as a sentence of their own ("The file is empty.").
QString AsSentence(const QString& words);
