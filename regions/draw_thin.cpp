// Thin outlines written straight into the rows of a plain memory image.
#include "regions/draw_thin.hpp"

#include <algorithm>
#include <cstring>

#include "regions/draw_rows.hpp"

namespace qv::draw {

namespace {

template <int Op>
inline void apply(unsigned char *p, uint8_t v)
{
    if constexpr (Op == 0) *p = v;
    else if constexpr (Op == 1) *p = static_cast<unsigned char>(*p ^ v);
    else if constexpr (Op == 2) *p = static_cast<unsigned char>(*p + v);
    else *p = static_cast<unsigned char>(*p - v);
}

int op_of(int mode)
{
    switch (mode) {
    case 's': return 0;
    case 'x': return 1;
    case '+': return 2;
    case '-': return 3;
    default: return -1;
    }
}

}  // namespace

bool plain_rows::begin(qvimage *img, const qvimbltq &q)
{
    const int op = op_of(q.mode);
    if (op < 0 || img->data.pixtype != QVIM_UINT8 || img->data.pixies != 1 || img->facts.elemsize != 1 ||
        img->facts.pixsize != 1 || !(img->facts.flags & QVIM_FACT_INTEGER))
        return false;
    // A window inside the image (every pixel of it is served), its rows addressed, and the
    // byte the queue's block transfer stores for the caller's value: all modes apply it.
    direct_rows rows;
    if (!rows.open(img)) return false;
    const direct_rows::answer *stored = direct_rows::learn(img, 's', q.constants, q.flags);
    if (!stored) return false;
    base_ = rows.base;
    pitch_ = rows.pitch;
    x0_ = rows.x0;
    y0_ = rows.y0;
    w_ = rows.w;
    h_ = rows.h;
    op_ = op;
    value_ = stored->bytes[0];
    static constexpr qvimbltqpointfunc entries[4] = {put<0>, put<1>, put<2>, put<3>};
    entry_ = entries[op];
    return true;
}

template <int Op>
void plain_rows::put(void *ctx, int x, int y)
{
    static_cast<plain_rows *>(ctx)->change<Op>(x, y);
}

void plain_rows::walk(bool xmajor, int64_t a, int64_t b, int64_t sa, int64_t sb, int64_t err, int64_t minor,
                      int64_t major, int64_t steps)
{
    switch (op_) {
    case 0: walk_op<0>(xmajor, a, b, sa, sb, err, minor, major, steps); break;
    case 1: walk_op<1>(xmajor, a, b, sa, sb, err, minor, major, steps); break;
    case 2: walk_op<2>(xmajor, a, b, sa, sb, err, minor, major, steps); break;
    default: walk_op<3>(xmajor, a, b, sa, sb, err, minor, major, steps); break;
    }
}

template <int Op>
void plain_rows::walk_op(bool xmajor, int64_t a, int64_t b, int64_t sa, int64_t sb, int64_t err, int64_t minor,
                         int64_t major, int64_t steps)
{
    if (steps <= 0) return;
    const uint8_t v = value_;
    if (minor == 0) {
        // A straight line: its pixels are one run of a row or a column, each once.
        const int64_t fixed = b - (xmajor ? y0_ : x0_);
        if (static_cast<uint64_t>(fixed) >= (xmajor ? uint64_t{h_} : uint64_t{w_})) return;
        const int64_t first = a + sa - (xmajor ? x0_ : y0_), last = a + sa * steps - (xmajor ? x0_ : y0_);
        const int64_t lo = std::max<int64_t>(std::min(first, last), 0);
        const int64_t hi = std::min<int64_t>(std::max(first, last), int64_t{xmajor ? w_ : h_} - 1);
        if (lo > hi) return;
        if (xmajor) {
            unsigned char *p = base_ + fixed * pitch_ + lo;
            if constexpr (Op == 0) std::memset(p, v, static_cast<size_t>(hi - lo + 1));
            else
                for (int64_t i = 0; i <= hi - lo; ++i) apply<Op>(p + i, v);
        } else {
            unsigned char *p = base_ + lo * pitch_ + fixed;
            for (int64_t i = 0; i <= hi - lo; ++i, p += pitch_) apply<Op>(p, v);
        }
        count_ += hi - lo + 1;
        return;
    }
    // Window-relative positions: a pixel lies in the window when both are below its size.
    const int64_t ax = xmajor ? sa : 0, ay = xmajor ? 0 : sa, bx = xmajor ? 0 : sb, by = xmajor ? sb : 0;
    int64_t rx = (xmajor ? a : b) - x0_, ry = (xmajor ? b : a) - y0_;
    const int64_t up = 2 * (minor - major), on = 2 * minor;
    const uint64_t w = w_, h = h_;
    unsigned char *const base = base_;
    const int64_t pitch = pitch_;
    int64_t n = 0;
    for (int64_t i = 0; i < steps; ++i) {
        if (err >= 0) {
            rx += bx;
            ry += by;
            err += up;
        } else {
            err += on;
        }
        rx += ax;
        ry += ay;
        if (static_cast<uint64_t>(rx) < w && static_cast<uint64_t>(ry) < h) {
            apply<Op>(base + ry * pitch + rx, v);
            ++n;
        }
    }
    count_ += n;
}

}  // namespace qv::draw
