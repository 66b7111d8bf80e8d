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
    direct_rows::answer stored;
    if (!direct_rows::learn(img, 's', q.constants, q.flags, stored)) return false;
    base_ = rows.base;
    pitch_ = rows.pitch;
    x0_ = rows.x0;
    y0_ = rows.y0;
    w_ = rows.w;
    h_ = rows.h;
    op_ = op;
    value_ = stored.bytes[0];
    static constexpr qvimbltqpointfunc entries[4] = {put<0>, put<1>, put<2>, put<3>};
    entry_ = entries[op];
    static constexpr qv::raster::pointsfunc batches[4] = {put_all<0>, put_all<1>, put_all<2>, put_all<3>};
    batch_ = batches[op];
    return true;
}

template <int Op>
void plain_rows::put(void *ctx, int x, int y)
{
    static_cast<plain_rows *>(ctx)->change<Op>(x, y);
}

template <int Op>
void plain_rows::put_all(void *ctx, const qv::raster::point *p, size_t n)
{
    auto *self = static_cast<plain_rows *>(ctx);
    const rows r = self->view();
    int64_t changed = 0;
    for (const qv::raster::point *const end = p + n; p != end; ++p) changed += change_at<Op>(r, p->x, p->y);
    self->counted(changed);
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

// In 's', walks of at most this many steps go unpaced (see walk_op).
constexpr int64_t kUnpacedSteps = 256;

template <int Op>
void plain_rows::walk_op(bool xmajor, int64_t a, int64_t b, int64_t sa, int64_t sb, int64_t err, int64_t minor,
                         int64_t major, int64_t steps, bool trimmed)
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
            // Paced as the sloping lines' steps below: a column's bytes fall in few cache sets.
            unsigned char *p = base_ + lo * pitch_ + fixed;
            for (int64_t i = 0;;) {
                apply<Op>(p, v);
                if (++i > hi - lo) break;
                p += pitch_;
                asm volatile("" : "+m"(p), "+m"(i));
            }
        }
        count_ += hi - lo + 1;
        return;
    }
    // Window-relative positions of the first step's pixel and of the last's: after n steps
    // err has gained 2 minor n less 2 major for each minor move and still lies in
    // [2 minor - 2 major, 2 minor), so the minor axis has moved
    // floor((err + 2 minor n - 2 minor + 2 major) / (2 major)) times. The pixels between
    // lie in the box of those two: where both lie in the window no pixel needs a look.
    const int64_t up = 2 * (minor - major), on = 2 * minor;
    const int64_t first_b = b + (err >= 0 ? sb : 0);
    const int64_t moves =
        walk_quotient(static_cast<__int128>(err) + static_cast<__int128>(on) * steps - up, 2 * major);
    const int64_t last_b = b + sb * moves, first_a = a + sa, last_a = a + sa * steps;
    const int64_t fx = (xmajor ? first_a : first_b) - x0_, fy = (xmajor ? first_b : first_a) - y0_;
    const int64_t lx = (xmajor ? last_a : last_b) - x0_, ly = (xmajor ? last_b : last_a) - y0_;
    const uint64_t w = w_, h = h_;
    const int64_t pitch = pitch_;
    if (static_cast<uint64_t>(fx) < w && static_cast<uint64_t>(fy) < h && static_cast<uint64_t>(lx) < w &&
        static_cast<uint64_t>(ly) < h) {
        // A step moves the byte by the major step, and by the minor one where err >= 0:
        // chosen by a mask, with no branch to mispredict on the line's irregular pattern.
        // In 's' a long walk's state (pointer, error, counter) goes through memory each step:
        // that paces the stores, which otherwise miss faster than the cache takes them in
        // (the rows a steep line crosses fall in a few of its sets and evict each other
        // before the bytes land); measured, a pixel then costs a third of the unpaced
        // loop's. A walk of at most kUnpacedSteps stores too few for that and goes unpaced
        // (measured: 10,000 random lines of up to 200 pixels 0.9 times as long, side by side
        // steep lines of 250 pixels too). A byte read and written is paced by its own read:
        // there the state stays in registers, so that more reads are on their way at once
        // (measured on 64 random lines and a 200-vertex star in 2048 x 2048: 'x' 1.35 to
        // 0.95 times 's').
        const int64_t da = xmajor ? sa : sa * pitch, db = xmajor ? sb * pitch : sb;
        // The first pixel, and err after its step: the pointer only ever holds pixels of
        // the walk (all in the window).
        unsigned char *p = base_ + fy * pitch + fx;
        err += on + ((up - on) & ~(err >> 63));
        if (Op != 0 && static_cast<uint64_t>(pitch) * h > (uint64_t{16} << 20)) {
            // A byte read and written waits for its line where a byte written does not, and
            // in an image larger than the caches reach (measured: 33 MB, not 4 MB) for its
            // page too: the walk's pixels some steps ahead are asked for first (a second
            // walk of the same steps, as a number: past the line's end it names bytes that
            // are never touched, and a prefetch of them fetches nothing that matters).
            constexpr int64_t kAhead = 16;
            uintptr_t ahead = reinterpret_cast<uintptr_t>(p);
            int64_t e2 = err;
            for (int64_t i = 0; i < kAhead; ++i) {
                const int64_t mask = ~(e2 >> 63);
                ahead += static_cast<uintptr_t>(da + (db & mask));
                e2 += on + ((up - on) & mask);
            }
            for (int64_t i = 0;;) {
                apply<Op>(p, v);
                if (++i == steps) break;
                const int64_t mask = ~(err >> 63), mask2 = ~(e2 >> 63);
                p += da + (db & mask);
                err += on + ((up - on) & mask);
                ahead += static_cast<uintptr_t>(da + (db & mask2));
                e2 += on + ((up - on) & mask2);
                __builtin_prefetch(reinterpret_cast<const void *>(ahead), 1);
            }
            count_ += steps;
            return;
        }
        if (Op != 0 || steps <= kUnpacedSteps) {
            // Unpaced (above).
            for (int64_t i = 0;;) {
                apply<Op>(p, v);
                if (++i == steps) break;
                const int64_t mask = ~(err >> 63);  // all ones where err >= 0
                p += da + (db & mask);
                err += on + ((up - on) & mask);
            }
            count_ += steps;
            return;
        }
        for (int64_t i = 0;;) {
            apply<Op>(p, v);
            if (++i == steps) break;
            const int64_t mask = ~(err >> 63);  // all ones where err >= 0
            p += da + (db & mask);
            err += on + ((up - on) & mask);
            asm volatile("" : "+m"(p), "+m"(err), "+m"(i));
        }
        count_ += steps;
        return;
    }
    if (Op != 0 && !trimmed) {
        // The steps whose pixels lie in the window make one run (the walk moves one way along
        // each axis and the window is a box): found from the walk's equations, the steps
        // before it passed over and the run walked as above, as one lying in the window (a
        // line crossing the window's edge has its pixels on either side found without a look
        // at each, and in 'x', '+' and '-' read ahead as a whole line's are).
        const int64_t A0 = xmajor ? x0_ : y0_, A1 = A0 + static_cast<int64_t>(xmajor ? w_ : h_) - 1;
        const int64_t B0 = xmajor ? y0_ : x0_, B1 = B0 + static_cast<int64_t>(xmajor ? h_ : w_) - 1;
        int64_t n1 = std::max<int64_t>(1, sa > 0 ? A0 - a : a - A1), n2 = std::min(steps, sa > 0 ? A1 - a : a - A0);
        // The minor moves k after n steps, floor((err + 2 minor n - 2 minor + 2 major) / (2 major)),
        // kept within [k0, k1]: n from ceil((2 major k0 - 2 major + 2 minor - err) / (2 minor)) (for
        // k0 >= 1) to floor((2 major k1 + 2 minor - err - 1) / (2 minor)), both numerators positive.
        const int64_t k0 = sb > 0 ? B0 - b : b - B1, k1 = sb > 0 ? B1 - b : b - B0;
        if (k1 < 0 || n1 > n2) return;
        const __int128 M2 = 2 * static_cast<__int128>(major), m2 = on;
        if (k0 >= 1) n1 = std::max<int64_t>(n1, walk_quotient(M2 * k0 - M2 + m2 - err + m2 - 1, on));
        n2 = std::min<int64_t>(n2, walk_quotient(M2 * k1 + m2 - err - 1, on));
        if (n1 > n2) return;
        const int64_t before = walk_quotient(static_cast<__int128>(err) + static_cast<__int128>(on) * (n1 - 1) - up, 2 * major);
        walk_op<Op>(xmajor, a + sa * (n1 - 1), b + sb * before, sa, sb,
                    static_cast<int64_t>(static_cast<__int128>(err) + static_cast<__int128>(on) * (n1 - 1) - M2 * before),
                    minor, major, n2 - n1 + 1, true);
        return;
    }
    const int64_t ax = xmajor ? sa : 0, ay = xmajor ? 0 : sa, bx = xmajor ? 0 : sb, by = xmajor ? sb : 0;
    int64_t rx = (xmajor ? a : b) - x0_, ry = (xmajor ? b : a) - y0_;
    unsigned char *const base = base_;
    int64_t n = 0;
    for (int64_t i = 0; i < steps; ++i) {
        const int64_t mask = ~(err >> 63);
        rx += ax + (bx & mask);
        ry += ay + (by & mask);
        err += on + ((up - on) & mask);
        if (static_cast<uint64_t>(rx) < w && static_cast<uint64_t>(ry) < h) {
            apply<Op>(base + ry * pitch + rx, v);
            ++n;
        }
    }
    count_ += n;
}

}  // namespace qv::draw
