// Thin outlines written straight into a plain memory image: the pixels a thin outline hands
// (thickness 0 or 1) change the bytes of the image's rows in place, with no point queue and
// no block transfer between, where the image allows it. The drawing tail chooses this path
// (see draw_tail.hpp); views, converters, file images and every other pixel type keep the
// queue's block transfers.
#pragma once

#include <cstdint>

#include <emmintrin.h>

#include "primitives/raster_ellipses.hpp"
#include "qv_image.h"
#include "qv_point_queue.h"

namespace qv::draw {

// n / d for 0 <= n < 2^127 and 0 < d < 2^63, in one 64-bit division where n fits in 64
// bits (the usual case: a walk's error terms are far smaller).
inline int64_t walk_quotient(__int128 n, int64_t d)
{
    if (n <= static_cast<__int128>(INT64_MAX))
        return static_cast<int64_t>(static_cast<uint64_t>(n) / static_cast<uint64_t>(d));
    return static_cast<int64_t>(n / d);
}

// The rows of a memory image of one 8-bit pixie whose window lies inside it, addressed
// directly. Each pixel of the window handed here is set ('s'), exclusive-ored ('x'), added
// to ('+') or subtracted from ('-') with the byte the queue's block transfer stores for the
// caller's value (found once, by that transfer, on a one-pixel image of the same
// description), and counted, as the image counts what the queue hands it. Pixels outside
// the window are dropped, uncounted.
class plain_rows {
public:
    // Readies the rows for the queue q (opened on img, options set): false, and nothing
    // else changed, where this image, pixel type or mode takes the block transfers; true
    // otherwise, with the image's maps set to row order.
    bool begin(qvimage *img, const qvimbltq &q);
    // The point entry (the rasterisers' form, ctx this).
    qvimbltqpointfunc entry() const { return entry_; }
    // The same for points handed at once (ctx this): one loop, the count added once.
    qv::raster::pointsfunc batch() const { return batch_; }
    // 0 's', 1 'x', 2 '+', 3 '-': the Op of change.
    int op() const { return op_; }
    // The entry's work, inline: (x, y) changed and counted where it lies in the window.
    template <int Op>
    [[gnu::always_inline]] void change(int x, int y)
    {
        const uint32_t rx = static_cast<uint32_t>(x) - static_cast<uint32_t>(x0_);
        const uint32_t ry = static_cast<uint32_t>(y) - static_cast<uint32_t>(y0_);
        if (rx >= w_ || ry >= h_) return;
        apply_at<Op>(base_ + static_cast<int64_t>(ry) * pitch_ + rx);
        ++count_;
    }
    // change for the pixels x + i of row y whose bit i is set in v (all in the window).
    template <int Op>
    void change_word(int x, int y, uint32_t v)
    {
        const uint32_t rx = static_cast<uint32_t>(x) - static_cast<uint32_t>(x0_);
        unsigned char *p = base_ + static_cast<int64_t>(static_cast<uint32_t>(y) - static_cast<uint32_t>(y0_)) * pitch_ + rx;
        count_ += __builtin_popcount(v);
        if (w_ - rx >= 32) {
            // All 32 bytes lie in the window: each half of v that holds a pixel changes its 16
            // bytes at once, the others by nothing (with no branch on where the bits lie, which
            // follow the outline's irregular pattern).
            for (int k = 0; k < 2; ++k, v >>= 16)
                if (v & 0xFFFFu) change16<Op>(p + 16 * k, v & 0xFFFFu);
            return;
        }
        for (; v != 0; v &= v - 1) apply_at<Op>(p + __builtin_ctz(v));
    }
    // change_word for 16 pixels (v below 2^16).
    template <int Op>
    void change_half(int x, int y, uint32_t v)
    {
        const uint32_t rx = static_cast<uint32_t>(x) - static_cast<uint32_t>(x0_);
        unsigned char *p = base_ + static_cast<int64_t>(static_cast<uint32_t>(y) - static_cast<uint32_t>(y0_)) * pitch_ + rx;
        count_ += __builtin_popcount(v);
        if (w_ - rx >= 16) {
            change16<Op>(p, v);
            return;
        }
        for (; v != 0; v &= v - 1) apply_at<Op>(p + __builtin_ctz(v));
    }
    // For a pixel (x, y) of the window changed n + 1 times: n of those changes taken back
    // (an exclusive-or where n is odd, n values subtracted after '+' or added after '-', in the
    // byte's arithmetic modulo 256) and uncounted.
    void unrepeat(int x, int y, int64_t n)
    {
        unsigned char *p = base_ + static_cast<int64_t>(static_cast<uint32_t>(y) - static_cast<uint32_t>(y0_)) * pitch_ +
                           (static_cast<uint32_t>(x) - static_cast<uint32_t>(x0_));
        const auto times = static_cast<unsigned char>(static_cast<uint64_t>(n) * value_);
        if (op_ == 1) {
            if (n & 1) *p = static_cast<unsigned char>(*p ^ value_);
        } else if (op_ == 2) {
            *p = static_cast<unsigned char>(*p - times);
        } else if (op_ == 3) {
            *p = static_cast<unsigned char>(*p + times);
        }
        count_ -= n;
    }
    // The steps t = tlo .. thi of a Bresenham walk along a (major) and b (minor): a starts
    // at a0 + sa (tlo - 1), b at b, err in [2 minor - 2 major, 2 minor); each step moves a
    // by sa, and b by sb where err >= 0 (err then loses 2 (major - minor), else gains 2 minor).
    void walk(bool xmajor, int64_t a, int64_t b, int64_t sa, int64_t sb, int64_t err, int64_t minor, int64_t major,
              int64_t steps);
    // The pixels changed so far.
    int64_t count() const { return count_; }
    // The rows as plain values, for a loop that keeps them in registers (a byte written
    // through the image could be any object to the compiler): change each pixel of the
    // window with change_at, then add their number with counted.
    struct rows {
        unsigned char *base;
        int64_t pitch;
        int32_t x0, y0;
        uint32_t w, h;
        uint8_t value;
    };
    rows view() const { return rows{base_, pitch_, x0_, y0_, w_, h_, value_}; }
    template <int Op>
    [[gnu::always_inline]] static bool change_at(const rows &r, int x, int y)
    {
        const uint32_t rx = static_cast<uint32_t>(x) - static_cast<uint32_t>(r.x0);
        const uint32_t ry = static_cast<uint32_t>(y) - static_cast<uint32_t>(r.y0);
        if (rx >= r.w || ry >= r.h) return false;
        unsigned char *p = r.base + static_cast<int64_t>(ry) * r.pitch + rx;
        if constexpr (Op == 0) *p = r.value;
        else if constexpr (Op == 1) *p = static_cast<unsigned char>(*p ^ r.value);
        else if constexpr (Op == 2) *p = static_cast<unsigned char>(*p + r.value);
        else *p = static_cast<unsigned char>(*p - r.value);
        return true;
    }
    void counted(int64_t n) { count_ += n; }

private:
    // The bytes p[i], 0 <= i < 16, whose bit i is set in b changed by value_, the others
    // stored as they were.
    template <int Op>
    [[gnu::always_inline]] void change16(unsigned char *p, uint32_t b) const
    {
        // Each of b's two bytes repeated eight times, a bit of each picked: 0xFF where set.
        const __m128i pick = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
        constexpr uint64_t kEach = 0x0101010101010101ull;
        const __m128i spread = _mm_set_epi64x(static_cast<long long>((b >> 8) * kEach),
                                              static_cast<long long>((b & 0xFFu) * kEach));
        const __m128i m = _mm_cmpeq_epi8(_mm_and_si128(spread, pick), pick);
        const __m128i w = _mm_and_si128(_mm_set1_epi8(static_cast<char>(value_)), m);
        __m128i *q = reinterpret_cast<__m128i *>(p);
        const __m128i old = _mm_loadu_si128(q);
        __m128i now;
        if constexpr (Op == 0) now = _mm_or_si128(_mm_andnot_si128(m, old), w);
        else if constexpr (Op == 1) now = _mm_xor_si128(old, w);
        else if constexpr (Op == 2) now = _mm_add_epi8(old, w);
        else now = _mm_sub_epi8(old, w);
        _mm_storeu_si128(q, now);
    }
    template <int Op>
    [[gnu::always_inline]] void apply_at(unsigned char *p) const
    {
        if constexpr (Op == 0) *p = value_;
        else if constexpr (Op == 1) *p = static_cast<unsigned char>(*p ^ value_);
        else if constexpr (Op == 2) *p = static_cast<unsigned char>(*p + value_);
        else *p = static_cast<unsigned char>(*p - value_);
    }
    template <int Op>
    static void put(void *ctx, int x, int y);
    template <int Op>
    static void put_all(void *ctx, const qv::raster::point *p, size_t n);
    // walk for one Op; trimmed: the steps were cut to those in the window already (where
    // their ends still do not both lie there, each step is looked at).
    template <int Op>
    void walk_op(bool xmajor, int64_t a, int64_t b, int64_t sa, int64_t sb, int64_t err, int64_t minor,
                 int64_t major, int64_t steps, bool trimmed = false);
    unsigned char *base_ = nullptr;  // the window's first pixel
    int64_t pitch_ = 0;
    int32_t x0_ = 0, y0_ = 0;        // the window's corner
    uint32_t w_ = 0, h_ = 0;          // and size
    int op_ = 0;                      // 0 's', 1 'x', 2 '+', 3 '-'
    uint8_t value_ = 0;               // the stored byte of the caller's value
    int64_t count_ = 0;
    qvimbltqpointfunc entry_ = nullptr;
    qv::raster::pointsfunc batch_ = nullptr;
};

}  // namespace qv::draw
