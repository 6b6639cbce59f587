// What the status panel shows, computed from the source record: the
// source's properties, and the progress figures of the run's phase.
#pragma once

#include <QString>
#include <map>

#include "source_state.h"

// Label id to text; labels not in the map keep what they show.
using LabelTexts = std::map<int, QString>;

// Start, end, frame rate, picture size, and the two paths in two lines each.
LabelTexts MediaInformationTexts(const SourceState& source);

// The two lines of a path: up to 35 characters on the first, the rest on
// the second.
std::pair<QString, QString> SplitPath(const QString& path);

// The six progress labels for the run's phase: without a pre-conversion
// the engine fills the whole percent scale; with one, the component fills
// the first half and the engine the second. Nothing outside a run phase.
LabelTexts ProgressTexts(const SourceState& source);
