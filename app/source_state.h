// The main window's record of the open source and of the run in progress.
// Opening a source fills it; the run path and the status display read and
// update it.
#pragma once

#include <QString>

struct SourceState {
    QString sourcePath;            // empty while no source is open
    double frameRate = 0;          // 0 or less: the probe gave none
    int width = 0, height = 0;     // width below 1: the probe gave none
    double segmentStart = 0;       // seconds
    double segmentEnd = 0;
    double duration = 0;
    QString baseName;              // file name without folder and extension
    int hasVideo = 0;
    QString destinationPath;       // output folder, base name, extension
    int outputKilobytes = 0;
    double speed = 0;              // media seconds per wall second
    double encoded = 0;            // media seconds so far
    double encodingFrameRate = 0;  // frames per wall second
    int elapsed = 0;               // whole seconds since Start
    int needsPreConversion = 0;    // 1 for RealMedia
    QString intermediatePath;
    int preConversionState = 0;    // 0 none, 1 component running, 2 engine phase
    int preConversionFinished = 0;
    double componentPosition = 0;
    double componentPercent = 0;
    double componentRemaining = 0;
};
