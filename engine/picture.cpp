/*
 * Does the pixel work on FFmpeg frames: cropping by moving pointers, painting pad bands, copying a
 * picture inside them, deinterlacing, and turning or mirroring. Work goes plane by plane, with
 * pixel steps and chroma shifts read from FFmpeg's format descriptors. No state is kept between
 * calls, and the functions returning bool give false when the format, alignment or size cannot be
 * handled. CropView makes its destination share the source's buffers; the others write into planes
 * that must already be allocated. For padding, FillPadBands comes first and CopyIntoInner second.
 */
#include "picture.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Layout of one pixel format. Entries at index count and above have no meaning for picture rows,
// so loops stop at count.
struct PlaneGeometry {
    int count = 0;
    int step[4] = {0, 0, 0, 0};  // bytes per pixel of each plane
    int shiftW[4] = {0, 0, 0, 0};
    int shiftH[4] = {0, 0, 0, 0};
};

// Fails for unknown formats, for bitstream formats, whose pixels need not start on a byte, and for
// hardware formats, whose data is not rows in memory. On failure g keeps its defaults.
bool Geometry(int format, PlaneGeometry* g) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL))) return false;
    int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(format));
    if (planes <= 0) return false;
    // A palette's second "plane" is the colour table, not picture rows.
    if (desc->flags & AV_PIX_FMT_FLAG_PAL) planes = 1;
    av_image_fill_max_pixsteps(g->step, nullptr, desc);
    g->count = planes;
    for (int p = 0; p < planes; ++p) {
        // Planes 1 and 2 carry the subsampled components; plane 0 and an alpha plane 3 are full
        // size. For planar RGB both shifts are 0, so the rule does no harm there.
        bool chroma = (p == 1 || p == 2);
        g->shiftW[p] = chroma ? desc->log2_chroma_w : 0;
        g->shiftH[p] = chroma ? desc->log2_chroma_h : 0;
    }
    return true;
}

// A start point must fall on a whole sample in each plane. With 4:2:0, top 3 fails because 3 % 2
// is 1, while top 4 is chroma row 2.
bool Aligned(const PlaneGeometry& g, int top, int left) {
    for (int p = 0; p < g.count; ++p) {
        if (top % (1 << g.shiftH[p]) || left % (1 << g.shiftW[p])) return false;
    }
    return true;
}

// Pointers to the rectangle starting at (top, left) of pic.
bool Offsets(const AVFrame* pic, int top, int left, uint8_t* data[4]) {
    PlaneGeometry g;
    if (!Geometry(pic->format, &g) || !Aligned(g, top, left)) return false;
    // All four pointers are copied first so that entries past g.count, such as a palette's colour
    // table, still reach the caller unmoved.
    for (int p = 0; p < 4; ++p) data[p] = pic->data[p];
    for (int p = 0; p < g.count; ++p)
        data[p] = pic->data[p] + (top >> g.shiftH[p]) * pic->linesize[p] + (left >> g.shiftW[p]) * g.step[p];
    return true;
}

bool IsPlanarYuv8(int format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!desc) return false;
    if (!(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || (desc->flags & AV_PIX_FMT_FLAG_RGB)) return false;
    if (desc->nb_components < 3) return false;
    // FillRectYuv writes with memset, so a sample has to be exactly one byte.
    for (int c = 0; c < desc->nb_components; ++c)
        if (desc->comp[c].depth != 8) return false;
    return true;
}

// Start edges round down and end edges round up, so a chroma sample touched by even one pixel of
// the rectangle is painted. With shift 1, x 2 and w 3 give x0 = 1 and x1 = -((-5) >> 1) = 3, that
// is chroma columns 1 and 2.
void FillRectYuv(AVFrame* pic, int x, int y, int w, int h, const int color[3]) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pic->format));
    for (int p = 0; p < 4 && pic->data[p]; ++p) {
        int sw = (p == 1 || p == 2) ? desc->log2_chroma_w : 0;
        int sh = (p == 1 || p == 2) ? desc->log2_chroma_h : 0;
        // Plane 3 is alpha and is made opaque; color holds only three values.
        int value = p < 3 ? color[p] : 255;
        int x0 = x >> sw, y0 = y >> sh;
        int x1 = -((-(x + w)) >> sw), y1 = -((-(y + h)) >> sh);  // rounded up
        for (int row = y0; row < y1; ++row)
            memset(pic->data[p] + row * pic->linesize[p] + x0, value, static_cast<size_t>(x1 - x0));
    }
}

void FillRect(AVFrame* pic, int x, int y, int w, int h, const int color[3]) {
    // Empty bands end here. A negative width would otherwise turn into a huge size_t in memset.
    if (w <= 0 || h <= 0) return;
    if (IsPlanarYuv8(pic->format)) {
        FillRectYuv(pic, x, y, w, h, color);
        return;
    }
    uint8_t* data[4];
    // Formats on this path ignore color and are filled with black. A misaligned corner leaves the
    // picture unchanged, with no report to the caller.
    if (!Offsets(pic, y, x, data)) return;
    ptrdiff_t linesize[4] = {pic->linesize[0], pic->linesize[1], pic->linesize[2], pic->linesize[3]};
    // Refused only for formats without a black (bitstream, hardware), which
    // never reach an encoder's picture here.
    av_image_fill_black(data, linesize, static_cast<AVPixelFormat>(pic->format), AVCOL_RANGE_MPEG, w, h);
}

}  // namespace

// No pixels are copied: dst takes a reference to src's buffers and its plane pointers move to the
// corner, while the line sizes stay the same. av_frame_ref also copies src's width and height, so
// the cropped size must be set on dst separately. dst must be blank on entry, and src must be
// reference counted, since otherwise av_frame_ref allocates a copy while the pointers set here
// lead into src's memory.
bool CropView(AVFrame* dst, const AVFrame* src, int top, int left) {
    uint8_t* data[4];
    // Checked before the reference is taken, so a misaligned corner leaves dst untouched.
    if (!Offsets(src, top, left, data)) return false;
    if (av_frame_ref(dst, src) < 0) return false;
    for (int p = 0; p < 4; ++p) dst->data[p] = data[p];
    return true;
}

// Top and bottom bands span the full width and the side bands fill only the rows between them, so
// corners belong to the former. Paint before copying the inner picture: in 4:2:0 with height 10,
// top 2 and bottom 3, the bottom band starts at row 7 and covers chroma row 3, which the inner
// picture's last row also uses.
void FillPadBands(AVFrame* pic, int top, int bottom, int left, int right, const int color[3]) {
    const int w = pic->width, h = pic->height;
    FillRect(pic, 0, 0, w, top, color);
    FillRect(pic, 0, h - bottom, w, bottom, color);
    FillRect(pic, 0, top, left, h - top - bottom, color);
    FillRect(pic, w - right, top, right, h - top - bottom, color);
}

// The size comes from src but the format from pic, so both must share a format and src must fit
// between the corner and pic's edges. Nothing here checks that. A misaligned corner copies
// nothing.
void CopyIntoInner(AVFrame* pic, const AVFrame* src, int top, int left) {
    uint8_t* data[4];
    if (!Offsets(pic, top, left, data)) return;
    av_image_copy(data, pic->linesize, const_cast<const uint8_t**>(src->data), src->linesize,
                  static_cast<AVPixelFormat>(pic->format), src->width, src->height);
}

// The listed formats store one byte per sample in each plane, which lets DeinterlacePlane use a
// width in samples as a byte count.
bool CanDeinterlace(int format, int width, int height) {
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUV411P:
        case AV_PIX_FMT_GRAY8:
            break;
        default:
            return false;
    }
    return width > 0 && height >= 4;
}

namespace {

inline uint8_t Clip8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Keeps even rows and replaces each odd row with a vertical filter weighted -1, 4, 2, 4, -1. dst
// must not overlap src, because row y - 2 is itself an odd row and would be read back already
// filtered.
void DeinterlacePlane(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width, int height) {
    // Rows beyond the plane repeat the nearest edge row, so row 1 reads row 0 for both m2 and m1.
    auto row = [&](int y) {
        if (y < 0) y = 0;
        if (y >= height) y = height - 1;
        return src + static_cast<ptrdiff_t>(y) * srcStride;
    };
    for (int y = 0; y < height; ++y) {
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        if ((y & 1) == 0) {
            memcpy(out, row(y), static_cast<size_t>(width));
            continue;
        }
        const uint8_t* m2 = row(y - 2);
        const uint8_t* m1 = row(y - 1);
        const uint8_t* c0 = row(y);
        const uint8_t* p1 = row(y + 1);
        const uint8_t* p2 = row(y + 2);
        for (int x = 0; x < width; ++x) {
            int sum = -m2[x] + 4 * m1[x] + 2 * c0[x] + 4 * p1[x] - p2[x];
            // The weights add up to 8, so adding 4 and shifting by 3 divides with rounding: a flat
            // area of 100 gives 804 >> 3 = 100. Clipping is needed because the negative weights
            // overshoot: 0, 255, 255, 255, 0 gives 2554 >> 3 = 319, stored as 255.
            out[x] = Clip8((sum + 4) >> 3);
        }
    }
}

}  // namespace

// dst must already have src's format and size; only src is checked.
bool DeinterlacePicture(AVFrame* dst, const AVFrame* src) {
    if (!CanDeinterlace(src->format, src->width, src->height)) return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(src->format));
    int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(src->format));
    for (int p = 0; p < planes; ++p) {
        int sw = (p == 1 || p == 2) ? desc->log2_chroma_w : 0;
        int sh = (p == 1 || p == 2) ? desc->log2_chroma_h : 0;
        // Negating around the shift rounds up, so a width of 5 with shift 1 gives 3 chroma columns
        // and the last odd column is not lost.
        int w = -((-src->width) >> sw);
        int h = -((-src->height) >> sh);
        DeinterlacePlane(dst->data[p], dst->linesize[p], src->data[p], src->linesize[p], w, h);
    }
    return true;
}

bool CanOrient(int format, int rotation) {
    PlaneGeometry g;
    if (!Geometry(format, &g)) return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    // Geometry counts only the index plane of a palette picture, so a turn would leave dst's
    // colour table unwritten.
    if (desc->flags & AV_PIX_FMT_FLAG_PAL) return false;
    // A quarter turn swaps the chroma grid's axes: only a square grid survives it.
    return rotation % 180 == 0 || desc->log2_chroma_w == desc->log2_chroma_h;
}

namespace {

// Copies part of one plane of `step`-byte pixels: destination columns x0
// to x1 and rows y0 to y1 (ends excluded). Along a destination row the
// source pixel moves by a fixed stride (one pixel or one row, either way),
// so the inner loop is a strided copy. Tiles keep both sides in cache across
// a quarter turn.
template <int step>
void OrientRect(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int srcW, int srcH, int rotation,
                bool mirror, int x0, int x1, int y0, int y1) {
    const bool quarter = rotation == 90 || rotation == 270;
    const ptrdiff_t pixel = step, row = srcStride;
    // Source of destination (x, y), before the mirror: 0: (x, y); 90: (y,
    // H-1-x); 180: (W-1-x, H-1-y); 270: (W-1-y, x). The mirror then takes
    // W-1 minus that column.
    auto at = [&](int x, int y) {
        int sx, sy;
        // Angles other than 90, 180 and 270 take the default branch here and below, and are copied
        // unturned.
        switch (rotation) {
            case 90:
                sx = y;
                sy = srcH - 1 - x;
                break;
            case 180:
                sx = srcW - 1 - x;
                sy = srcH - 1 - y;
                break;
            case 270:
                sx = srcW - 1 - y;
                sy = x;
                break;
            default:
                sx = x;
                sy = y;
                break;
        }
        if (mirror) sx = srcW - 1 - sx;
        return src + static_cast<ptrdiff_t>(sy) * row + static_cast<ptrdiff_t>(sx) * pixel;
    };
    // Source step for one destination pixel to the right, which must agree with at(). At 90
    // degrees x + 1 means one source row up. The mirror changes only the source column, which is
    // constant along a destination row in a quarter turn, so it matters just for 0 and 180.
    ptrdiff_t delta = 0;
    switch (rotation) {
        case 90:
            delta = -row;
            break;
        case 180:
            delta = mirror ? pixel : -pixel;
            break;
        case 270:
            delta = row;
            break;
        default:
            delta = mirror ? -pixel : pixel;
            break;
    }
    constexpr int kTile = 32;
    // Without a quarter turn both sides run along rows, so one tile spans the full width. An empty
    // range gives tile 0, but then the loop over tx never starts.
    const int tile = quarter ? kTile : x1 - x0;
    for (int ty = y0; ty < y1; ty += kTile) {
        const int yEnd = ty + kTile < y1 ? ty + kTile : y1;
        for (int tx = x0; tx < x1; tx += tile) {
            const int xEnd = tx + tile < x1 ? tx + tile : x1;
            for (int y = ty; y < yEnd; ++y) {
                uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride + static_cast<ptrdiff_t>(tx) * step;
                const uint8_t* in = at(tx, y);
                for (int x = tx; x < xEnd; ++x, out += step, in += delta) memcpy(out, in, step);
            }
        }
    }
}

// Eight rows of eight bytes become eight columns: out[c][r] = in[r][c].
void Transpose8x8(const uint8_t* const in[8], uint8_t* const out[8]) {
#if defined(__SSE2__)
    __m128i r[8];
    // Loads and stores move exactly eight bytes and need no alignment, so nothing outside the
    // block is touched.
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in[i]));
    // Each round of interleaving doubles the run of rows gathered per column: two rows after the
    // bytes, four after the 16-bit units, all eight after the 32-bit units. Each c[i] then holds
    // column 2i in its low half and column 2i + 1 in its high half, which the 8-byte shift brings
    // down for storing.
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                          _mm_unpackhi_epi32(b1, b3)};
    for (int i = 0; i < 4; ++i) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[2 * i]), c[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[2 * i + 1]), _mm_srli_si128(c[i], 8));
    }
#else
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) out[c][r] = in[r][c];
#endif
}

// A quarter turn of a byte plane, whole 8x8 blocks at a time; the edges
// that do not fill a block go pixel by pixel.
void TurnBytePlane(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int srcW, int srcH, int rotation) {
    const int dstW = srcH, dstH = srcW;
    const int fullW = dstW / 8 * 8, fullH = dstH / 8 * 8;
    const uint8_t* in[8];
    uint8_t* out[8];
    // 64x64 tiles of 8x8 blocks: a tile's source and destination lines
    // both stay in the first-level cache.
    constexpr int kTile = 64;
    for (int ty = 0; ty < fullH; ty += kTile)
        for (int tx = 0; tx < fullW; tx += kTile)
            for (int by = ty; by < std::min(ty + kTile, fullH); by += 8) {
                for (int bx = tx; bx < std::min(tx + kTile, fullW); bx += 8) {
                    // 90: destination row y is source column y read upwards; 270:
                    // source column W-1-y read downwards.
                    for (int i = 0; i < 8; ++i) {
                        if (rotation == 90) {
                            in[i] = src + static_cast<ptrdiff_t>(srcH - 1 - bx - i) * srcStride + by;
                            out[i] = dst + static_cast<ptrdiff_t>(by + i) * dstStride + bx;
                        } else {
                            // Source columns are taken from the right edge, and out runs backwards
                            // to reverse them. With srcW 16 and by 0, the block reads columns 8 to
                            // 15, and column 15 goes to out[7], destination row 0.
                            in[i] = src + static_cast<ptrdiff_t>(bx + i) * srcStride + (srcW - 8 - by);
                            out[i] = dst + static_cast<ptrdiff_t>(by + 7 - i) * dstStride + bx;
                        }
                    }
                    Transpose8x8(in, out);
                }
            }
    // The right strip takes the full height, including the corner, and the bottom strip only the
    // columns left of it, so no pixel is done twice. A 20x13 source gives a 13x20 result: blocks
    // cover 8x16, then columns 8 to 12 of all rows, then columns 0 to 7 of rows 16 to 19.
    OrientRect<1>(dst, dstStride, src, srcStride, srcW, srcH, rotation, false, fullW, dstW, 0, dstH);
    OrientRect<1>(dst, dstStride, src, srcStride, srcW, srcH, rotation, false, 0, fullW, fullH, dstH);
}

template <int step>
void OrientPlane(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int srcW, int srcH, int rotation,
                 bool mirror) {
    const bool quarter = rotation == 90 || rotation == 270;
    if constexpr (step == 1) {
        // The block path moves single bytes and has no mirror, so wider pixels and mirrored turns
        // use OrientRect.
        if (quarter && !mirror) return TurnBytePlane(dst, dstStride, src, srcStride, srcW, srcH, rotation);
    }
    OrientRect<step>(dst, dstStride, src, srcStride, srcW, srcH, rotation, mirror, 0, quarter ? srcH : srcW, 0,
                     quarter ? srcW : srcH);
}

}  // namespace

// Turns clockwise by rotation degrees, after flipping src left to right if mirror is set. dst must
// be allocated apart from src, with width and height swapped for a quarter turn; the plane
// functions check no bounds and rely on the size test here.
bool OrientPicture(AVFrame* dst, const AVFrame* src, int rotation, bool mirror) {
    if (!CanOrient(src->format, rotation) || dst->format != src->format) return false;
    const bool quarter = rotation == 90 || rotation == 270;
    if (dst->width != (quarter ? src->height : src->width) || dst->height != (quarter ? src->width : src->height))
        return false;
    PlaneGeometry g;
    // The result can be ignored because CanOrient has already succeeded with the same format.
    Geometry(src->format, &g);
    for (int p = 0; p < g.count; ++p) {
        const int w = -((-src->width) >> g.shiftW[p]);
        const int h = -((-src->height) >> g.shiftH[p]);
        auto run = [&](auto plane) {
            plane(dst->data[p], dst->linesize[p], src->data[p], src->linesize[p], w, h, rotation, mirror);
        };
        // The pixel size becomes a template argument, so each memcpy has a constant length.
        // Interleaved chroma moves as a unit: NV12 has step 1 for luma and step 2 for its Cb/Cr
        // pairs.
        switch (g.step[p]) {
            case 1:
                run(OrientPlane<1>);
                break;
            case 2:
                run(OrientPlane<2>);
                break;
            case 3:
                run(OrientPlane<3>);
                break;
            case 4:
                run(OrientPlane<4>);
                break;
            case 6:
                run(OrientPlane<6>);
                break;
            case 8:
                run(OrientPlane<8>);
                break;
            default:
                // Earlier planes may already be written by now, so dst's contents mean nothing
                // after false.
                return false;
        }
    }
    return true;
}
