// Copying the generic options given so far onto a new stream or file.
#pragma once

struct AVCodecContext;
struct AVFormatContext;

// Copies each collected name whose holder value is a number and whose option
// carries all of requiredFlags (AV_OPT_FLAG_*) from the holder of the given
// media slot onto target.
void CopyGenericCodecOptions(AVCodecContext* target, int slot, int requiredFlags);
void CopyGenericFormatOptions(AVFormatContext* target, int requiredFlags);
