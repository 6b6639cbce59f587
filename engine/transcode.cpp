#include "transcode.h"

int Transcode(AVFormatContext**, int, AVFormatContext**, int, const StreamMap*, int) { return 0; }
