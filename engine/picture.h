// Picture helpers of the video output: cropping as a pointer offset, padding
// bands, and the classic field deinterlacer. Plain loops over planes; no
// per-pixel calls.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

// Makes dst a view of src whose top-left corner is (top, left); no pixels
// are copied and dst shares src's buffers. The bands must fit the format's
// chroma subsampling. Returns false for formats it cannot view into.
bool CropView(AVFrame* dst, const AVFrame* src, int top, int left);

// Fills the four bands of pic (its own width and height) with the colour
// (Y, Cb, Cr). Formats other than planar YUV get black bands.
void FillPadBands(AVFrame* pic, int top, int bottom, int left, int right, const int color[3]);

// Copies src into pic at (top, left).
void CopyIntoInner(AVFrame* pic, const AVFrame* src, int top, int left);

// True for the formats the deinterlacer handles.
bool CanDeinterlace(int format, int width, int height);

// Deinterlaces src into dst (same format and size, already allocated):
// top-field lines are kept, the others are rebuilt from their vertical
// neighbours with the [-1 4 2 4 -1]/8 filter.
bool DeinterlacePicture(AVFrame* dst, const AVFrame* src);

// True when OrientPicture can turn pictures of this format by rotation
// degrees (quarter turns need the same chroma subsampling on both axes).
bool CanOrient(int format, int rotation);

// Writes src, mirrored left to right when mirror, then turned clockwise by
// rotation (0, 90, 180 or 270), into dst: allocated by the caller in src's
// format with the turned size.
bool OrientPicture(AVFrame* dst, const AVFrame* src, int rotation, bool mirror);
