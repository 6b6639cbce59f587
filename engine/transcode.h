// The engine's work function: binds output streams to input streams, opens
// the codecs, writes the headers and moves every packet to its outputs.
#pragma once

#include <cstdint>

#include "engine_state.h"

// 0 when the run completed (also after an abort), 1 after a setup error,
// -12 when memory, a metadata map or a header write failed.
int Transcode(AVFormatContext** outputFiles, int outputCount, AVFormatContext** inputFiles, int inputCount,
              const StreamMap* streamMaps, int streamMapCount);
