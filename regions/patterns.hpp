// Pieces shared by the synthetic patterns: the profile generator, the tile rules that
// scale or raise a value by its tile's index, the cut of a window into cells, and the
// store of one line of values into an image line with every pixie the same.
#pragma once

#include <climits>
#include <cstdint>

#include "qv_frame.h"
#include "ops/frame.hpp"
#include "qv_image.h"
#include "qv_patterns.h"

namespace qv::patterns {

// The operation frame's set-up for every pattern: any of the five pixel types, several
// pixies, all of them written.
constexpr std::uint32_t frame_flags = qv::frame::any_type_pixies;

// Fills one profile of count entries: as values 0..maxval (ints) or as reals (reals, the
// other pointer null). letter 'c' cosine of cycles half-periods, 'l' logarithmic and 'r'
// linear fall of slope cycles, each mirrored into the second half and inverted when asked;
// 'g' a Gaussian of full width `width` centred at count/2 (phase 0) or at entry 0, never
// mirrored or inverted. mult other than 1 multiplies the 'c', 'l', 'r' values and wraps
// them into the range (integers: the low bits ANDed with maxval; reals: modulo 1).
// QV_EARG, with nothing written, for another letter, 'g' with mult other than 1, an
// integer 'l' with maxval 1 and a 'g' width that is 0 or not finite.
int patset(std::uint32_t *ints, double *reals, std::int64_t count, int letter, int invert, int phase, double width,
           std::int32_t cycles, std::int32_t mult, std::uint32_t maxval);

// Scales or raises a value by its tile's index (q across, r down), from the flags of a
// parameter record: raise bit on both axes, the tile's index r*nx + q out of nx*ny; on one
// axis, its column or row out of nx or ny; else scale by (q + 1)/nx and (r + 1)/ny.
struct tile_rule {
    bool hx = false, vy = false, sx = false, sy = false;
    std::int64_t nx = 1, ny = 1, n = 1;  // counts below 1 taken as 1
    std::uint64_t maxval = 0;
    double min = 0.0, range = 1.0;

    tile_rule() = default;
    // use_flags false (the 'g' profiles) leaves every rule off.
    tile_rule(const qvpatternparms &p, bool use_flags, std::uint32_t maxval_, double min_, double range_);
    bool any() const { return hx || vy || sx || sy; }
    // The integer rule; the result is held to 0..maxval (a partial tile past the last
    // whole one would otherwise lift a value beyond it).
    std::uint32_t apply(std::uint64_t s, std::int64_t q, std::int64_t r) const;
    // The real rule on a value s in [min, max].
    double apply(double s, std::int64_t q, std::int64_t r) const;
};

// A cell along one axis: its index and its pixels [begin, end) relative to the window.
struct span {
    std::int64_t index, begin, end;
};

// Cuts len pixels into n cells (n below 1 as 1), cell i spanning i*len/n to (i+1)*len/n,
// and hands every cell that holds a pixel to f in order, as f(span) -> int; stops at the
// first nonzero answer and returns it. Empty cells (more cells than pixels) are passed
// over, so the walk is bounded by the pixels, not by n.
template <typename F>
int each_cell(std::int64_t n, std::int64_t len, F f)
{
    if (n < 1) n = 1;
    for (std::int64_t x = 0; x < len;) {
        // The cell holding pixel x: the least i with (i + 1)*len/n > x.
        const std::int64_t i = ((x + 1) * n + len - 1) / len - 1;
        const std::int64_t end = (i + 1) * len / n;
        if (int r = f(span{i, x, end})) return r;
        x = end;
    }
    return 0;
}

// Stage mark k of m through the abort record (answer not used); counts beyond an int are
// held at INT_MAX.
inline void stage(qvabort *ab, std::int64_t k, std::int64_t m)
{
    if (!ab || !ab->f) return;
    const int kk = k > INT_MAX ? INT_MAX : static_cast<int>(k);
    const int mm = m > INT_MAX ? INT_MAX : static_cast<int>(m);
    ab->f(ab, kk, -mm);
}

// The image's real range: min and max - min.
inline void real_range(const qvimage *img, double &min, double &range)
{
    min = img->data.use.minimum;
    range = static_cast<double>(img->data.place.maximum) - min;
}

// Writes w values into a line of T elements with `pixies` pixies each, every pixie of a
// pixel the same. The values are already within T's range.
template <typename T, typename V>
inline void store(void *line, const V *v, std::int64_t w, int pixies)
{
    T *out = static_cast<T *>(line);
    if (pixies == 1) {
        for (std::int64_t x = 0; x < w; ++x) out[x] = static_cast<T>(v[x]);
        return;
    }
    for (std::int64_t x = 0; x < w; ++x) {
        const T t = static_cast<T>(v[x]);
        for (int k = 0; k < pixies; ++k) out[x * pixies + k] = t;
    }
}

}  // namespace qv::patterns
