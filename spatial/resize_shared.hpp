// What the resizing copies share: the orient codes' meaning, the line
// geometry of the orienting copies, per-type pick and reversal kernels, and
// the sparse reading of source rows as runs.
#pragma once

#include <cstdint>

#include "qv_frame.h"
#include "qv_image.h"
#include "qv_point_kernels.h"
#include "qv_resample_kernels.h"
#include "primitives/memory.hpp"
#include "ops/frame.hpp"
#include "spatial/op_state.hpp"

namespace qv::resize {

// What an orient code asks of the destination lines.
struct orientation {
    bool flip = false;       // lines produced in reverse order
    bool mirror = false;     // each line reversed end to end
    bool transpose = false;  // destination lines are columns
};

inline orientation decode_orient(int code)
{
    switch (code) {
    case 33: case 236: return {false, false, true};
    case 41: case 228: return {true, false, false};
    case 56: case 245: return {false, true, false};
    case 63: case 242: return {true, true, true};
    case 'd': return {true, true, false};
    case 'l': return {false, true, true};
    case 'r': return {true, false, true};
    default: return {};
    }
}

// Kernels of one element type.
template <typename T> struct kernels;
#define QV_RESIZE_KERNELS(L, TT)                                                                                \
    template <> struct kernels<TT> {                                                                            \
        static void pick_i(const TT *s, TT *d, u64 n, const u32 *inc) { npfpix##L##_resamplepick_i(s, d, 0, n, inc); } \
        static void pick_n(const TT *s, TT *d, i64 inc, u64 n, const u32 *l) { npfpix##L##_resamplepick_n(s, d, inc, n, l); } \
        static void reverse(TT *l, u64 n) { npfpix##L##_transpose(l, n); }                                      \
        static void reverse_n(TT *l, i64 inc, u64 n) { npfpix##L##_transpose_n(l, inc, n); }                    \
    };
QV_RESIZE_KERNELS(1, u8)
QV_RESIZE_KERNELS(2, u16)
QV_RESIZE_KERNELS(f, float)
QV_RESIZE_KERNELS(d, double)
#undef QV_RESIZE_KERNELS

// Reverses a line of n pixels of p pixies, per pixie.
template <typename T>
inline void reverse_pixels(T *line, int p, i64 n)
{
    if (p == 1) {
        kernels<T>::reverse(line, static_cast<u64>(n));
        return;
    }
    for (int k = 0; k < p; ++k)
        kernels<T>::reverse_n(line + k, static_cast<i64>(p * sizeof(T)), static_cast<u64>(n));
}

// Line geometry shared by the orienting copies.
struct lines_of {
    i64 W = 0, H = 0;    // source window
    i64 nL = 0, nP = 0;  // destination lines and their length
    int p = 1;           // pixies
    lines_of() = default;
    lines_of(spatial::op_state &s, const orientation &o, int pixies)
        : W(s.src().width), H(s.src().height),
          nL(o.transpose ? s.dst().width : s.dst().height),
          nP(o.transpose ? s.dst().height : s.dst().width), p(pixies) {}
};

// Writes destination line y (a row, or a column when transposing).
inline void write_line(qvimage *dio, u32 opt, void *buf, i64 n, i64 y, bool transpose)
{
    const int Y = static_cast<int>(y);
    dio->iorite(dio, opt, buf, static_cast<u32>(n), transpose ? Y : 0, transpose ? 0 : Y);
}

// The source columns a resize reads, as runs of the source row. A source that
// lends no row in place (a file image, a view) is read run by run into a short
// row when the runs hold at most half the row: a source declaring very wide
// rows then costs what the destination samples, not its declared width. Runs
// less than k_join pixels apart are joined, as one longer read costs less than
// two calls.
struct column_runs {
    static constexpr i64 k_join = 64;
    block<i64> from, len;  // run r: source pixels from[r] .. from[r] + len[r] - 1
    size_t n = 0;
    i64 held = 0;          // pixels of the short row

    // Room for `most` picks and the row's last pixel (see add_last).
    bool reserve(size_t most) { return from.allocate(most + 1) && len.allocate(most + 1); }
    // Adds source pixels lo .. hi (lo never below an earlier lo, at most
    // `most` runs) and answers where lo lies in the short row.
    i64 add(i64 lo, i64 hi)
    {
        if (n && lo <= from[n - 1] + len[n - 1] + k_join) {
            const i64 end = from[n - 1] + len[n - 1];
            if (hi + 1 > end) {
                held += hi + 1 - end;
                len[n - 1] = hi + 1 - from[n - 1];
            }
        } else {
            from[n] = lo;
            len[n] = hi - lo + 1;
            held += len[n];
            ++n;
        }
        return held - len[n - 1] + (lo - from[n - 1]);
    }
    // Reads the runs of window row y into row, one after another.
    void read(qvimage *io, void *row, i64 y, i64 pix) const
    {
        auto *p = static_cast<unsigned char *>(row);
        for (size_t r = 0; r < n; ++r) {
            io->ioread(io, 0, p, static_cast<u32>(len[r]), static_cast<int>(from[r]), static_cast<int>(y));
            p += len[r] * pix;
        }
    }
    // Adds the last pixel of a row of W, read with every row though no pick
    // uses it: a row the file holds only in part (a file that ends early) is
    // then reported as missing, as reading the whole row would report it.
    void add_last(i64 W) { add(W - 1, W - 1); }
    // True when reading the runs pays: they hold at most half a row of W.
    bool pays(i64 W) const { return held <= W / 2; }
};

// True when the source maps its first row in place (a memory image or a view
// of one): such rows are used where they lie, whatever their width.
inline bool lends_rows(qvimage *io, i64 W, i64 pix)
{
    frame::mapper m{io};
    const bool lends = m.line(0, W, pix) != nullptr;
    m.release();
    return lends;
}

// Line y of the window (len pixels of pix bytes) where the image lends it in
// place with its elements (of type T) whole; else null, and the caller reads
// or writes it through the image's transfers. A pitch is in bytes and may be
// odd: rows of wider elements then lie off their elements every other row,
// which the line maps do not lend (frame::element_alignment, the one rule).
template <typename T>
inline T *line_in_place(frame::mapper &m, int y, i64 len, i64 pix)
{
    static_assert(alignof(T) <= 8, "the line maps align elements up to 8 bytes");
    return static_cast<T *>(m.line(y, len, pix));
}

// The kinds and options every resizing copy takes.
constexpr u32 kResizeFlags = QVIP8_ANYSIZE | QVIP8_PIXIES;

}  // namespace qv::resize
