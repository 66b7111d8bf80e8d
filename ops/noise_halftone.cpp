// Noise, dither and halftone simulation. Noise, error diffusion and dither
// run as point kernels of the line frame, which passes each line's image row;
// the clustered-dot halftone feeds the halftone stage line by line.
#include <cmath>
#include <cstring>

#include "qv_halftone.h"
#include "qv_noise_ops.h"
#include "qv_random.h"
#include "ops/frame.hpp"
#include "primitives/finite_values.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

struct noise_parms;
using generator = double (*)(noise_parms &);

// Settings of one noise run plus its running seed. Each generator draws from seed and so advances
// it; scale is set only for the Gaussian and uniform modes, and density is read only by salt and
// pepper.
struct noise_parms {
    double variance = 0, density = 0, scale = 0;
    double low = 0, high = 0;
    generator gen = nullptr;
    u32 seed = 0;
    bool saltpepper = false;
};

double gen_saltpepper(noise_parms &p)
{
    // Doubling one draw lets it choose both sign and hit: below 1 is the dark half, from 1 up the
    // bright half. With density 0.1, a draw of 0.03 gives x = 0.06 and a dark hit, 0.52 gives 1.04
    // and a bright one. The full-range offset relies on the clamp in noise() to land on low or
    // high.
    const double x = 2 * pfrand_acm266(&p.seed);
    if (x < 1 && x <= p.density) return -(p.high - p.low);
    if (x >= 1 && x <= 1 + p.density) return p.high - p.low;
    return 0;
}
double gen_negexponential(noise_parms &p)
{
    // Two draws are used per value. The angle from u2 cancels in a * a + b * b apart from
    // rounding, leaving r squared, which is never negative, so this noise only brightens. Dropping
    // u2 would still change every later value, because it advances the seed.
    const double u1 = pfrand_acm266(&p.seed), u2 = pfrand_acm266(&p.seed);
    const double r = std::sqrt((std::sqrt(p.variance) * -2.0 * 0.5) * std::log(1 - u1));
    const double t = 2 * u2 * M_PI - M_PI;
    const double a = r * std::cos(t), b = r * std::sin(t);
    return a * a + b * b;
}
double gen_gaussian(noise_parms &p)
{
    double a, b;
    // The call yields a pair of values; b is discarded, and scale (the standard deviation)
    // stretches a.
    pfrand_acm267(&a, &b, &p.seed);
    return a * p.scale;
}
double gen_rayleigh(noise_parms &p) { return std::sqrt((-4.6598 * p.variance) * std::log(1 - pfrand_acm266(&p.seed))); }
double gen_uniform(noise_parms &p) { return (pfrand_acm266(&p.seed) - 0.5) * p.scale; }

template <typename T>
inline T to_element(double f)
{
    // Integer elements go through i64, which drops the fraction toward zero: 12.9 is stored as 12.
    // Callers bring f into range first.
    if constexpr (sizeof(T) <= 4 && !std::is_floating_point_v<T>) return static_cast<T>(static_cast<i64>(f));
    else return static_cast<T>(f);
}

// One line of noise: a warm-up of (row mod 5) draws, then every element.
template <typename T>
void noise(void *line, u64 n, i32, i32 y, const void *data)
{
    auto *shared = static_cast<noise_parms *>(const_cast<void *>(data));
    // Work is done on a copy, and only the seed goes back at the end of the line. The next line
    // therefore continues the sequence, and the result depends on the order in which lines are
    // processed.
    noise_parms p = *shared;
    T *l = static_cast<T *>(line);
    // The second modulo keeps the count in 0..4 even for a negative row: row 7 gives 2 warm-up
    // calls, row -1 gives 4.
    const int warm = ((y % 5) + 5) % 5;
    for (int k = 0; k < warm; ++k) p.gen(p);
    for (u64 i = 0; i < n; ++i) {
        const double v = static_cast<double>(l[i]);
        if (p.saltpepper) {
            double f = v + p.gen(p);
            // An inverted range has no valid interval to clamp to, so high is used.
            if (p.low > p.high) f = p.high;
            else f = f < p.low ? p.low : f > p.high ? p.high : f;
            l[i] = to_element<T>(f);
            continue;
        }
        // Out-of-range sums are redrawn rather than clamped, which avoids piling values up at the
        // limits. After eight misses the element keeps its source value. The number of draws thus
        // depends on the pixel data.
        for (int t = 0; t < 8; ++t) {
            const double f = v + p.gen(p);
            if (p.low <= f && f <= p.high) {
                l[i] = to_element<T>(f);
                break;
            }
        }
    }
    shared->seed = p.seed;
}


}  // namespace

QV_EXPORT int qvip8_noiseadd(qvabort *ab, qvimage *src, qvimage *dst, int mode, uint32_t seed, double, double variance,
                             double density, double)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    // A variance below 0 has no noise to draw; NaN fails the comparison.
    if (!all_finite(variance, density) || !(variance >= 0)) return QV_EARG;
    noise_parms p;
    p.variance = variance;
    p.density = density;
    p.seed = seed;
    switch (mode) {
    case QVIP8_NOISE_SALTPEPPER: p.gen = gen_saltpepper; p.saltpepper = true; break;
    case QVIP8_NOISE_NEGEXPONENTIAL: p.gen = gen_negexponential; break;
    case QVIP8_NOISE_GAUSSIAN: p.gen = gen_gaussian; p.scale = std::sqrt(variance); break;
    case QVIP8_NOISE_RAYLEIGH: p.gen = gen_rayleigh; break;
    // A uniform spread of width w has variance w * w / 12, so w is the root of 12 * variance.
    // Variance 3 gives width 6, offsets from -3 to 3.
    case QVIP8_NOISE_UNIFORM: p.gen = gen_uniform; p.scale = std::sqrt(12 * variance); break;
    default: return QV_EARG;
    }
    const int t = type_index(src);
    if (t < 0) return QV_ETYPE;
    if (t <= 2) {
        p.low = 0;
        p.high = max_of_image(src);
    } else {
        p.low = src->data.use.minimum;
        p.high = src->data.place.maximum;
    }
    // Indexed by type_index, so the order must match it: three unsigned integer widths, then float
    // and double. The test t <= 2 above depends on the same order.
    static const qvip8pointfunc k[5] = {noise<std::uint8_t>, noise<std::uint16_t>, noise<std::uint32_t>, noise<float>,
                                        noise<double>};
    point_kernels pk;
    pk.fk = pk.nk = k[t];
    // p must stay a non-const object, since the kernel writes the seed back through the const data
    // pointer.
    return point_walk(ab, src, dst, pk, &p, QVIP8_PIXIES | type_flag[t], 0, all_pixies_of(src), 0, 0);
}

QV_EXPORT int qvip8_dithernormal(qvabort *ab, qvimage *src, qvimage *dst, double sd)
{
    // The seed is fixed at 0, so each call starts the same sequence. noiseadd takes the root of
    // the variance again, so the sign of sd has no effect.
    return qvip8_noiseadd(ab, src, dst, QVIP8_NOISE_GAUSSIAN, 0, 0.0, sd * sd, 0.0, 0.0);
}

// ---- Error diffusion ----------------------------------------------------------------

namespace {

// The running error sums, one per element width; reset by a line of image row 0.
std::int32_t diffusion_sum1 = 0;
std::int64_t diffusion_sum2 = 0;

// Turns a line into 0 and mx while carrying the rounding error in sum. For mx 255 the threshold is
// 128: inputs 100, 100, 100 make the sum 100 (write 0), 200 (write 255, leaving -56), then 44
// (write 0). The sum outlives the line, so rows must come in order, starting with row 0, which
// clears it.
template <typename T, typename S>
void diffuse(void *line, u64 n, i32, i32 y, const void *data, S &sum)
{
    const S mx = *static_cast<const u32 *>(data);
    const S t = (mx + 1) / 2;
    T *l = static_cast<T *>(line);
    if (y == 0) sum = 0;
    auto one = [&](T &v) {
        sum += v;
        if (sum >= t) {
            v = static_cast<T>(mx);
            sum -= mx + 1;
        } else {
            v = 0;
        }
    };
    // Odd rows run right to left, so the error left at the end of one row is carried into the
    // pixel directly below it.
    if (y & 1)
        for (u64 i = n; i-- > 0;) one(l[i]);
    else
        for (u64 i = 0; i < n; ++i) one(l[i]);
}
void halftsum1(void *line, u64 n, i32 x, i32 y, const void *data)
{
    diffuse<std::uint8_t>(line, n, x, y, data, diffusion_sum1);
}
void halftsum2(void *line, u64 n, i32 x, i32 y, const void *data)
{
    diffuse<std::uint16_t>(line, n, x, y, data, diffusion_sum2);
}

// The dither seeds, one per element width, never reset.
u32 dither_seed1 = 0;
u32 dither_seed2 = 0;

struct dither_parms {
    u32 maxval;
    i32 bits;
};

// Adds or subtracts a random amount per element, keeping the result within 0..maxval. A draw that
// would leave the range is replaced, up to eight tries in all; after that the element stays as it
// was.
template <typename T, int Shift, u32 SignBit>
void dither(void *line, u64 n, i32, i32, const void *data, u32 &seed)
{
    const auto *p = static_cast<const dither_parms *>(data);
    // A bits value of 0 leaves the shifted draw unmasked instead of switching the dither off.
    const u32 mask = p->bits == 0 ? 0xFFFFFFFFu : max_of_bits(static_cast<u32>(p->bits));
    const i64 mx = p->maxval;
    T *l = static_cast<T *>(line);
    for (u64 i = 0; i < n; ++i) {
        const i64 v = l[i];
        for (int t = 0; t < 8; ++t) {
            const u32 c = pfrand_acm266i(&seed);
            // In both instantiations SignBit lies below Shift, so the sign and the size of the
            // offset come from different bits of the draw.
            const i64 e = (c >> Shift) & mask;
            if (!(c & SignBit)) {
                if (v + e <= mx) {
                    l[i] = static_cast<T>(v + e);
                    // A zero offset is accepted only on the adding side; the subtracting side
                    // redraws it, so zero is not counted twice.
                    break;
                }
            } else if (e != 0 && v - e >= 0) {
                l[i] = static_cast<T>(v - e);
                break;
            }
        }
    }
}
void dither1(void *line, u64 n, i32 x, i32 y, const void *data)
{
    dither<std::uint8_t, 14, 0x80>(line, n, x, y, data, dither_seed1);
}
void dither2(void *line, u64 n, i32 x, i32 y, const void *data)
{
    dither<std::uint16_t, 6, 0x10>(line, n, x, y, data, dither_seed2);
}

}  // namespace

QV_EXPORT int qvip8_halftsum(qvabort *ab, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const int t = type_index(src);
    if (t != 0 && t != 1) return QV_ETYPE;
    u32 mx = max_of_image(src);
    point_kernels pk;
    pk.fk = pk.nk = t == 0 ? halftsum1 : halftsum2;
    // Mask 1 limits the walk to pixie 0, so the single running sum follows one plane only.
    return point_walk(ab, src, dst, pk, &mx, type_flag[t], 0, 1, 0, 0);
}

QV_EXPORT int qvip8_dither(qvabort *ab, qvimage *src, qvimage *dst, int bits)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const int t = type_index(src);
    if (t != 0 && t != 1) return QV_ETYPE;
    // The unsigned cast lets one comparison reject negative values too: -1 becomes 4294967295.
    if (static_cast<u32>(bits) > used_bits(src)) return QV_EARG;
    dither_parms p{max_of_image(src), bits};
    point_kernels pk;
    pk.fk = pk.nk = t == 0 ? dither1 : dither2;
    return point_walk(ab, src, dst, pk, &p, QVIP8_PIXIES | type_flag[t], 0, all_pixies_of(src), 0, 0);
}

// ---- Clustered-dot halftone ---------------------------------------------------------

namespace {

struct released {
    qvip8state *st;
    ~released() { qvip8initr(st); }
};
// Owns the halftone stage state. The null test covers leaving the function before a state has been
// stored. Being declared after the frame guard, it is destroyed first.
struct stage_state {
    void *st = nullptr;
    ~stage_state()
    {
        if (st) i2tonep_statedone(&st);
    }
};

}  // namespace

QV_EXPORT int qvip8_halftonedot(qvabort *ab, qvimage *src, qvimage *dst, int cell)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, QVIP8_UINT8, 2, 0x101, 1);
    if (r < 0) return r;
    released g{&st};
    const i64 width = st.block[0].width, height = st.block[0].height;
    halftone_parms hp{static_cast<i32>(width), static_cast<i32>(height), cell};
    stage_state ss;
    r = i2tonep_stateinit(&ss.st, &hp);
    if (r < 0) return r;
    qvimage *sio = st.block[0].ioimage, *dio = st.block[2].ioimage;
    auto *ib = static_cast<std::uint8_t *>(st.bufs[0]);
    auto *ob = static_cast<std::uint8_t *>(st.bufs[1]);
    stage_cursor in{}, out{};
    in.start = ib;
    // The input cursor starts used up, so the first pass of the loop reads row 0.
    in.cur = in.end = ib + width;
    in.size = width;
    in.more = 1;
    out.start = out.cur = ob;
    out.end = ob + width;
    out.size = width;
    // j counts source rows read and i output lines written. They advance separately, because the
    // stage may take input without completing a line, or give output without needing a new row.
    i64 i = 0, j = 0, asked = -1;
    while (i < height) {
        if (in.cur == in.end) {
            if (j == height) {
                // With all rows read, the cursor stays empty and more = 0 tells the stage that no
                // input follows; the loop goes on calling it until height lines are out.
                in.more = 0;
            } else {
                sio->ioread(sio, 0, ib, static_cast<u32>(width), 0, static_cast<int>(j));
                in.cur = ib;
                in.end = ib + width;
                ++j;
            }
        }
        // The abort record is asked once before output lines 0, 8, 16, ...
        if (i % 8 == 0 && i != asked) {
            asked = i;
            if (int a = abort_check(ab, i, height)) return a;
        }
        // Cursor positions before the call, compared afterwards to detect a pass without progress,
        // which would otherwise loop forever.
        const std::uint8_t *ic = in.cur, *oc = out.cur;
        r = i2tonep_encode(ss.st, &in, &out);
        if (r < 0) return r;
        // A line is written only when the output buffer is full; a partly filled one is kept and
        // continued by the next call.
        if (out.cur == out.end) {
            dio->iorite(dio, QVIM_IO_SCRATCH, ob, static_cast<u32>(out.cur - out.start), 0, static_cast<int>(i));
            out.cur = out.start;
            ++i;
        } else if (in.cur == ic && out.cur == oc) {
            return QV_ESTATE;  // the stage neither took nor gave bytes: it cannot go on
        }
    }
    return 0;
}
