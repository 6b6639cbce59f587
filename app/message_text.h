// Small helpers of the run path's messages and file names.
#pragma once

#include <QString>

// A text shorter than 100 characters comes back as a 99-character line of
// spaces with the text in its middle (at column (100 - length) / 2);
// longer texts come back unchanged.
QString CenterMessageText(const QString& text);

// A whole number from low to high inclusive; low when high is below low.
int RandomInRange(int low, int high);
