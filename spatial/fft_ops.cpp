// Two-dimensional transforms between a real image and its centred half-plane
// spectrum, the log-magnitude display and its way back, frequency filters and
// the per-pixel time-frequency analysis of a sequence. The real side goes
// through the operation set-up in float (a converter view where the image
// cannot serve floats itself); the spectrum is read and written as float
// pairs by rows or columns.
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "qv_copy_ops.h"
#include "qv_fft.h"
#include "qv_fft_ops.h"
#include "primitives/fft.hpp"
#include "primitives/finite_values.hpp"
#include "primitives/memory.hpp"
#include "primitives/reference_switch.hpp"
#include "primitives/target_clones.hpp"
#include "ops/frame.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

constexpr u32 kFloat = QVIM_FLOAT;
constexpr u32 kAnyType = QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_UINT32 | QVIP8_FLOAT | QVIP8_DOUBLE;

int log2_exact(i64 n)
{
    if (n < 2 || (n & (n - 1)) != 0) return -1;
    int k = 0;
    while ((i64{1} << k) < n) ++k;
    return k;
}

// Twiddles for one length: radix-2 tables (for the half length when `real`),
// or the general tables where the hold does not serve the length (the
// prepared passes and the chirp do not read them), the kept ones where there
// are (the same doubles, computed once per process); and the hold of what the
// transforms of that length in one direction take from memory, taken here,
// before an operation changes anything, so that it answers QV_ENOMEM or its
// whole result, the same floats however much memory is left.
struct plan {
    int n = 0, k = -1;
    const double *twp = nullptr;
    block<double> tw;
    fft_hold hold;
    const double *table() const { return twp; }
    bool make(int len, bool real, bool inverse)
    {
        n = len;
        k = log2_exact(len);
        if (k >= 1) {
            const int m = real ? k - 1 : k;
            if (!(twp = kept_radix2_table(m))) {
                if (!tw.allocate(pfmath_ffft2twiddlesize(m) / sizeof(double) + 1)) return false;
                pfmath_ffft2twiddle(tw.get(), m);
                twp = tw.get();
            }
            // The radix-2 transforms' exponent is positive; the real one runs the half length.
            return hold.take(real ? len / 2 : len, inverse ? -1 : 1, true);
        }
        if (!hold.take(len, inverse ? 1 : -1)) return false;
        if (hold.serves() || (twp = kept_general_table(len))) return true;
        if (!tw.allocate(pfmath_ffftNtwiddlesize(len) / sizeof(double) + 1)) return false;
        pfmath_ffftNtwiddle(tw.get(), len);
        twp = tw.get();
        return true;
    }
    // Complex transform of n values in c (c2 scratch of n values): pfmath_ffft2
    // or pfmath_ffftN.
    void forward(float *c, float *c2) const
    {
        if (k >= 1) {
            fft2_forward(c, k, twp, hold);
        } else {
            fftN_forward(c, c2, n, twp, hold);
            std::memcpy(c, c2, sizeof(float) * 2 * static_cast<size_t>(n));
        }
    }
    // pfmath_ffft2i or pfmath_ffftNi.
    void inverse(float *c, float *c2) const
    {
        if (k >= 1) {
            fft2_inverse_via(c, k, twp, nullptr, hold);
        } else {
            fftN_inverse(c, c2, n, twp, hold);
            std::memcpy(c, c2, sizeof(float) * 2 * static_cast<size_t>(n));
        }
    }
};

// The real image of an operation (prepared for float reads and writes of
// pixie 0) and the spectrum image checked against it.
struct pair_setup {
    qvip8state st;  // every field qvip8init reads it sets first
    bool held = false;
    qvimage *rio = nullptr, *cx = nullptr;
    int W = 0, H = 0, Hc = 0;
    double mask = 0;  // the real image's value mask (reals: its declared maximum)
    // Two complex lines of max(W, H) + 1 values, a() and b(): in the record up
    // to kNearLine values (no heap request for a small image), else from the
    // heap.
    static constexpr size_t kNearLine = 129;
    alignas(16) float near_lines[4 * kNearLine];
    block<float> far_lines;
    float *lines = nullptr;
    size_t line_floats = 0;
    float *a() const { return lines; }
    float *b() const { return lines + line_floats; }

    ~pair_setup() { release(); }
    void release()
    {
        if (held) qvip8initr(&st);
        held = false;
    }
    // zero_lines: a() and b() zeroed, for callers that read them before
    // writing them.
    int open(qvimage *real, qvimage *complex, bool zero_lines = true)
    {
        if (!real || !complex) return QV_EARG;
        if (qvimchkimage(real) <= 0 || qvimchkimage(complex) <= 0) return QV_EARG;
        int r = qvip8init(&st, real, nullptr, nullptr, kAnyType | QVIP8_PIXIES | QVIP8_ANYBITS, 0, kFloat, 1);
        if (r < 0) return r;
        held = true;
        rio = st.block[0].ioimage;
        W = st.block[0].width;
        H = st.block[0].height;
        Hc = pfmath_fftrealsize(H);
        cx = complex;
        if (complex->window.se.x - complex->window.nw.x != W || complex->window.se.y - complex->window.nw.y != Hc)
            return QV_EARG;
        if (complex->data.pixies != 2 || complex->ioset(complex, 0, kFloat, 3) < 0) return QV_EARG;
        mask = is_integer(real) ? static_cast<double>(max_of_image(real))
                                : static_cast<double>(real->data.place.maximum);
        line_floats = 2 * (static_cast<size_t>(W > H ? W : H) + 1);
        if (2 * line_floats <= sizeof near_lines / sizeof(float)) {
            lines = near_lines;
            if (zero_lines) std::memset(near_lines, 0, sizeof(float) * 2 * line_floats);
        } else {
            if (!far_lines.allocate(2 * line_floats, zero_lines)) return QV_ENOMEM;
            lines = far_lines.get();
        }
        return 0;
    }
    void rows() const
    {
        cx->ioset(cx, QVIM_SCAN_X, kFloat, 3);
        rio->ioset(rio, QVIM_SCAN_X, kFloat, 1);
    }
    void columns() const
    {
        cx->ioset(cx, QVIM_SCAN_Y, kFloat, 3);
        rio->ioset(rio, QVIM_SCAN_Y, kFloat, 1);
    }
    void read_crow(float *buf, int r) const { cx->ioread(cx, 0, buf, static_cast<u32>(W), 0, r); }
    void write_crow(float *buf, int r) const { cx->iorite(cx, 0, buf, static_cast<u32>(W), 0, r); }
    void read_ccol(float *buf, int x) const { cx->ioread(cx, 0, buf, static_cast<u32>(Hc), x, 0); }
    void write_ccol(float *buf, int x) const { cx->iorite(cx, 0, buf, static_cast<u32>(Hc), x, 0); }
};

// Columns gathered and transformed together in qvip8_fft (their rows of the
// band are two cache lines), and the band width: the whole window when its
// floats fit kBandFloats, else the widest multiple of kWorkColumns that does.
constexpr int kWorkColumns = 32;
constexpr i64 kBandFloats = i64{1} << 18;

int band_width(int W, int H)
{
    if (static_cast<i64>(W) * H <= kBandFloats) return W;
    i64 b = kBandFloats / H / kWorkColumns * kWorkColumns;
    if (b < kWorkColumns) b = kWorkColumns;
    return b < W ? static_cast<int>(b) : W;
}

// Floats from one gathered column to the next: room for H/2 + 1 complex
// values (or H reals), a multiple of four.
int column_stride(int H)
{
    const int n = H + 2;
    return (n + 3) & ~3;
}

// Columns j < n of the rows `in` (row y at in + y * stride) into cols (column
// j at cols + j * cs), when centred negating (x + y + H) odd where `odd` is the
// parity of x + H for column 0. Negation flips the sign bit, as -v does.
void gather_columns(const float *in, size_t stride, int n, int H, int odd, float *cols, size_t cs, bool centred = true)
{
    // Sign masks of four rows starting at an even row: odd rows, or even rows
    // (none when not centring).
    const __m128 none = _mm_setzero_ps();
    const __m128 neg_odd = centred ? _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f) : none,
                 neg_even = centred ? _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f) : none;
    const int H4 = H & ~3, n4 = n & ~3;
    // Four rows at a time across up to 64 columns, so that rows are read
    // along their length and each column is written along its length, the
    // lines of the 64 columns staying in cache from one step to the next.
    for (int jb = 0; jb < n4; jb += 64) {
        for (int y = 0; y < H4; y += 4) {
            const float *s = in + static_cast<size_t>(y) * stride;
            for (int j = jb, je = jb + 64 < n4 ? jb + 64 : n4; j < je; j += 4) {
                float *d0 = cols + static_cast<size_t>(j) * cs + y;
                const __m128 m0 = ((j + odd) & 1) ? neg_even : neg_odd, m1 = ((j + 1 + odd) & 1) ? neg_even : neg_odd;
                __m128 r0 = _mm_loadu_ps(s + j), r1 = _mm_loadu_ps(s + stride + j);
                __m128 r2 = _mm_loadu_ps(s + 2 * stride + j), r3 = _mm_loadu_ps(s + 3 * stride + j);
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                _mm_storeu_ps(d0, _mm_xor_ps(r0, m0));
                _mm_storeu_ps(d0 + cs, _mm_xor_ps(r1, m1));
                _mm_storeu_ps(d0 + 2 * cs, _mm_xor_ps(r2, m0));
                _mm_storeu_ps(d0 + 3 * cs, _mm_xor_ps(r3, m1));
            }
        }
    }
    for (int j = 0; j < n; ++j) {
        float *d = cols + static_cast<size_t>(j) * cs;
        const int o = (j + odd) & 1;
        for (int y = j < n4 ? H4 : 0; y < H; ++y) {
            const float v = in[static_cast<size_t>(y) * stride + j];
            d[y] = centred && ((y ^ o) & 1) ? -v : v;
        }
    }
}

// The first Hc complex values of columns j < n (column j at cols + j * cs)
// into rows (row r at out + r * os floats, column j at its complex j).
void scatter_rows(const float *cols, int cs, int n, int Hc, float *out, size_t os)
{
    const int n2 = n & ~1, h2 = Hc & ~1;
    // Two rows at a time across the columns: each row written along its length.
    for (int r = 0; r < h2; r += 2) {
        float *o0 = out + r * os, *o1 = o0 + os;
        for (int j = 0; j < n2; j += 2) {
            const float *a = cols + static_cast<size_t>(j) * cs + 2 * r;
            const __m128 va = _mm_loadu_ps(a), vb = _mm_loadu_ps(a + cs);
            _mm_storeu_ps(o0 + 2 * j, _mm_movelh_ps(va, vb));
            _mm_storeu_ps(o1 + 2 * j, _mm_movehl_ps(vb, va));
        }
    }
    for (int j = 0; j < n; ++j) {
        const float *a = cols + static_cast<size_t>(j) * cs;
        for (int r = j < n2 ? h2 : 0; r < Hc; ++r) {
            out[r * os + 2 * static_cast<size_t>(j)] = a[2 * r];
            out[r * os + 2 * static_cast<size_t>(j) + 1] = a[2 * r + 1];
        }
    }
}

// The reverse of scatter_rows: Hc complex values of columns j < n from rows
// (row r at rows + r * os floats, column j at its complex j) into cols.
void gather_complex(const float *rows, size_t os, int n, int Hc, float *cols, int cs)
{
    const int n2 = n & ~1, h2 = Hc & ~1;
    for (int r = 0; r < h2; r += 2) {
        const float *i0 = rows + r * os, *i1 = i0 + os;
        for (int j = 0; j < n2; j += 2) {
            float *a = cols + static_cast<size_t>(j) * cs + 2 * r;
            const __m128 v0 = _mm_loadu_ps(i0 + 2 * j), v1 = _mm_loadu_ps(i1 + 2 * j);
            _mm_storeu_ps(a, _mm_movelh_ps(v0, v1));
            _mm_storeu_ps(a + cs, _mm_movehl_ps(v1, v0));
        }
    }
    for (int j = 0; j < n; ++j) {
        float *a = cols + static_cast<size_t>(j) * cs;
        for (int r = j < n2 ? h2 : 0; r < Hc; ++r) {
            a[2 * r] = rows[r * os + 2 * static_cast<size_t>(j)];
            a[2 * r + 1] = rows[r * os + 2 * static_cast<size_t>(j) + 1];
        }
    }
}

inline void centre(float *f, int x, int H)
{
    for (int y = 0; y < H; ++y)
        if ((x + y + H) & 1) f[y] = -f[y];
}

// The inverse's quicker path (see qvip8_ffti) gives way to the plain one,
// which runs the one-dimensional inverses whole and writes the real rows
// through the image's access.
constexpr const char *kFftReference = "QV_FFT_REFERENCE";

// dst[i] = src[i] / d for i < n: the division that ends the general inverse.
QV_AVX2_CLONES void divide_into(float *dst, const float *src, size_t n, float d)
{
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] / d;
}

// Eight spectrum rows (row l at line + l * ls floats, W complex values each)
// into fft_inverse_lanes' layout: value i of row l at x[16 i + l] (real
// part) and x[16 i + 8 + l] (imaginary part).
void rows_to_lanes(const float *line, size_t ls, int W, float *x)
{
    int i = 0;
    // Values i and i + 1 of four rows at a time, a 4 x 4 transposition.
    for (; i + 2 <= W; i += 2) {
        float *o = x + 16 * static_cast<size_t>(i);
        const float *from = line + 2 * static_cast<size_t>(i);
        for (int l = 0; l < 8; l += 4) {
            __m128 r0 = _mm_loadu_ps(from + l * ls), r1 = _mm_loadu_ps(from + (l + 1) * ls);
            __m128 r2 = _mm_loadu_ps(from + (l + 2) * ls), r3 = _mm_loadu_ps(from + (l + 3) * ls);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(o + l, r0);
            _mm_storeu_ps(o + 8 + l, r1);
            _mm_storeu_ps(o + 16 + l, r2);
            _mm_storeu_ps(o + 24 + l, r3);
        }
    }
    for (; i < W; ++i)
        for (int l = 0; l < 8; ++l) {
            x[16 * static_cast<size_t>(i) + l] = line[l * ls + 2 * static_cast<size_t>(i)];
            x[16 * static_cast<size_t>(i) + 8 + l] = line[l * ls + 2 * static_cast<size_t>(i) + 1];
        }
}

// The reverse of rows_to_lanes with each float divided by d on the way, as
// the general inverse ends.
void lanes_to_rows_divided(const float *x, int W, float *line, size_t ls, float d)
{
    const __m128 dv = _mm_set1_ps(d);
    int i = 0;
    for (; i + 2 <= W; i += 2) {
        const float *v = x + 16 * static_cast<size_t>(i);
        float *to = line + 2 * static_cast<size_t>(i);
        for (int l = 0; l < 8; l += 4) {
            __m128 r0 = _mm_loadu_ps(v + l), r1 = _mm_loadu_ps(v + 8 + l);
            __m128 r2 = _mm_loadu_ps(v + 16 + l), r3 = _mm_loadu_ps(v + 24 + l);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(to + l * ls, _mm_div_ps(r0, dv));
            _mm_storeu_ps(to + (l + 1) * ls, _mm_div_ps(r1, dv));
            _mm_storeu_ps(to + (l + 2) * ls, _mm_div_ps(r2, dv));
            _mm_storeu_ps(to + (l + 3) * ls, _mm_div_ps(r3, dv));
        }
    }
    for (; i < W; ++i)
        for (int l = 0; l < 8; ++l) {
            line[l * ls + 2 * static_cast<size_t>(i)] = x[16 * static_cast<size_t>(i) + l] / d;
            line[l * ls + 2 * static_cast<size_t>(i) + 1] = x[16 * static_cast<size_t>(i) + 8 + l] / d;
        }
}

// out[y] = c[2 y] / d for y < n: the real parts of a column's inverse,
// divided as the inverse divides them (the imaginary parts are not needed).
QV_AVX2_CLONES void real_parts_divided(float *out, const float *c, size_t n, float d)
{
    for (size_t y = 0; y < n; ++y) out[y] = c[2 * y] / d;
}

// The H complex values of a column whose first Hc are stored in cj: the rest
// are the conjugates of the stored ones mirrored, c[k] = conj c[H - k].
void hermitian_column(const float *cj, float *c, int H, int Hc)
{
    std::memcpy(c, cj, sizeof(float) * 2 * static_cast<size_t>(Hc));
    const __m128 conj = _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f);
    int k = Hc;
    // Values k and k + 1 from H - k and H - k - 1, two at a time.
    for (; k + 2 <= H; k += 2) {
        const __m128 v = _mm_loadu_ps(cj + 2 * static_cast<size_t>(H - k - 1));
        _mm_storeu_ps(c + 2 * static_cast<size_t>(k), _mm_xor_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)), conj));
    }
    for (; k < H; ++k) {
        c[2 * k] = cj[2 * (H - k)];
        c[2 * k + 1] = -cj[2 * (H - k) + 1];
    }
}

// Work room of the eight-at-a-time general transforms (fftN_lanes): 32 floats a value
// of their longest length.
constexpr int kLanesWork = 32 * 128;
// Fewest lines sent through them together (the lanes left over hold zeros): one
// line alone goes its own way, which costs less.
constexpr int kLanesMin = 2;

// count (1 .. 8) spectrum rows (row l at line + l * ls floats, W complex
// values each, W at most kLanesMaxLength) into the lanes of fftN_lanes, the
// lanes past them zero: a transposition of the rows' floats (float c of row
// l to x[8 c + l]), four by four.
constexpr int kLanesMaxLength = 128;
void rows_in_lanes(const float *line, size_t ls, int W, int count, float *x)
{
    if (count == 8) {
        rows_to_lanes(line, ls, W, x);
        return;
    }
    static const float zeros[2 * kLanesMaxLength] = {};
    const float *r[8];
    for (int l = 0; l < 8; ++l) r[l] = l < count ? line + l * ls : zeros;
    const int n = 2 * W;
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        float *o = x + 8 * static_cast<size_t>(c);
        for (int l = 0; l < 8; l += 4) {
            __m128 r0 = _mm_loadu_ps(r[l] + c), r1 = _mm_loadu_ps(r[l + 1] + c);
            __m128 r2 = _mm_loadu_ps(r[l + 2] + c), r3 = _mm_loadu_ps(r[l + 3] + c);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(o + l, r0);
            _mm_storeu_ps(o + 8 + l, r1);
            _mm_storeu_ps(o + 16 + l, r2);
            _mm_storeu_ps(o + 24 + l, r3);
        }
    }
    for (; c < n; ++c)
        for (int l = 0; l < 8; ++l) x[8 * static_cast<size_t>(c) + l] = r[l][c];
}

// The reverse of rows_in_lanes for its count rows (nothing else written).
void lanes_to_rows(const float *x, int W, float *line, size_t ls, int count)
{
    const int n = 2 * W;
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        const float *v = x + 8 * static_cast<size_t>(c);
        for (int l = 0; l < count; l += 4) {
            __m128 r[4] = {_mm_loadu_ps(v + l), _mm_loadu_ps(v + 8 + l), _mm_loadu_ps(v + 16 + l), _mm_loadu_ps(v + 24 + l)};
            _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
            for (int q = 0; q < 4 && l + q < count; ++q) _mm_storeu_ps(line + (l + q) * ls + c, r[q]);
        }
    }
    for (; c < n; ++c)
        for (int l = 0; l < count; ++l) line[l * ls + c] = x[8 * static_cast<size_t>(c) + l];
}

// count (1 .. 8) columns of the rows `in` (row y at in + y * stride, column l
// at in[y * stride + l]), H values each, straight into fftN_lanes' layout:
// value y of column l at x[16 y + l], its imaginary part x[16 y + 8 + l]
// zero, the lanes past count zeros (their sign aside); centred as
// gather_columns centres them (negated where y + l + odd is odd, a flip of
// the sign bit). Only the count columns' floats are read.
void columns_to_lanes(const float *in, size_t stride, int count, int H, int odd, float *x)
{
    const __m128 neg_odd_lanes = _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f), neg_even_lanes = _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f);
    // Sign masks of even and odd rows.
    const __m128 e = odd ? neg_even_lanes : neg_odd_lanes, o = odd ? neg_odd_lanes : neg_even_lanes;
    const __m128 zero = _mm_setzero_ps();
    float t[8] = {};
    for (int y = 0; y < H; ++y) {
        const float *s = in + static_cast<size_t>(y) * stride;
        if (count < 8) {
            std::memcpy(t, s, sizeof(float) * static_cast<size_t>(count));
            s = t;
        }
        float *d = x + 16 * static_cast<size_t>(y);
        const __m128 m = (y & 1) ? o : e;
        _mm_storeu_ps(d, _mm_xor_ps(_mm_loadu_ps(s), m));
        _mm_storeu_ps(d + 4, _mm_xor_ps(_mm_loadu_ps(s + 4), m));
        _mm_storeu_ps(d + 8, zero);
        _mm_storeu_ps(d + 12, zero);
    }
}

// Values k < Hc of count (1 .. 8) lanes of fftN_lanes' layout y into
// spectrum rows (row k at out + k * os floats, lane l at its complex l);
// nothing past the count lanes is written.
void lanes_to_spectrum(const float *y, int count, int Hc, float *out, size_t os)
{
    for (int k = 0; k < Hc; ++k) {
        const float *v = y + 16 * static_cast<size_t>(k);
        const __m128 r0 = _mm_loadu_ps(v), r1 = _mm_loadu_ps(v + 4), i0 = _mm_loadu_ps(v + 8), i1 = _mm_loadu_ps(v + 12);
        float *o = out + static_cast<size_t>(k) * os;
        if (count == 8) {
            _mm_storeu_ps(o, _mm_unpacklo_ps(r0, i0));
            _mm_storeu_ps(o + 4, _mm_unpackhi_ps(r0, i0));
            _mm_storeu_ps(o + 8, _mm_unpacklo_ps(r1, i1));
            _mm_storeu_ps(o + 12, _mm_unpackhi_ps(r1, i1));
        } else {
            float t[16];
            _mm_storeu_ps(t, _mm_unpacklo_ps(r0, i0));
            _mm_storeu_ps(t + 4, _mm_unpackhi_ps(r0, i0));
            _mm_storeu_ps(t + 8, _mm_unpacklo_ps(r1, i1));
            _mm_storeu_ps(t + 12, _mm_unpackhi_ps(r1, i1));
            std::memcpy(o, t, sizeof(float) * 2 * static_cast<size_t>(count));
        }
    }
}

// count (1 .. 8) spectrum columns (column l at rows + 2 l, row k at rows +
// k * os floats: its Hc stored values, the rest their mirrored conjugates,
// value k = conj value H - k) into fftN_lanes' layout, the lanes past count
// zero. Only the count columns' floats are read.
void spectrum_to_lanes(const float *rows, size_t os, int count, int H, int Hc, float *x)
{
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (int k = 0; k < Hc; ++k) {
        const float *s = rows + static_cast<size_t>(k) * os;
        __m128 a, b, c, d;
        if (count == 8) {
            a = _mm_loadu_ps(s);
            b = _mm_loadu_ps(s + 4);
            c = _mm_loadu_ps(s + 8);
            d = _mm_loadu_ps(s + 12);
        } else {
            float t[16];
            std::memcpy(t, s, sizeof(float) * 2 * static_cast<size_t>(count));
            for (int i = 2 * count; i < 16; ++i) t[i] = 0.0f;
            a = _mm_loadu_ps(t);
            b = _mm_loadu_ps(t + 4);
            c = _mm_loadu_ps(t + 8);
            d = _mm_loadu_ps(t + 12);
        }
        const __m128 re0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), im0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 re1 = _mm_shuffle_ps(c, d, _MM_SHUFFLE(2, 0, 2, 0)), im1 = _mm_shuffle_ps(c, d, _MM_SHUFFLE(3, 1, 3, 1));
        float *o = x + 16 * static_cast<size_t>(k);
        _mm_storeu_ps(o, re0);
        _mm_storeu_ps(o + 4, re1);
        _mm_storeu_ps(o + 8, im0);
        _mm_storeu_ps(o + 12, im1);
        // Value H - k, the conjugate, where it is not stored itself.
        if (k > 0 && H - k >= Hc) {
            float *m = x + 16 * static_cast<size_t>(H - k);
            _mm_storeu_ps(m, re0);
            _mm_storeu_ps(m + 4, re1);
            _mm_storeu_ps(m + 8, _mm_xor_ps(im0, sign));
            _mm_storeu_ps(m + 12, _mm_xor_ps(im1, sign));
        }
    }
}

// Values y < H of count (1 .. 8) lanes of fftN_lanes' layout (their real
// parts) into real rows (row y at out + y * os floats, lane l at out[l]),
// centred (negated where y + l + odd is odd); nothing past the count lanes
// is written.
void lanes_to_real_rows(const float *v, int count, int H, int odd, float *out, size_t os)
{
    const __m128 neg_odd_lanes = _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f), neg_even_lanes = _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f);
    const __m128 e = odd ? neg_even_lanes : neg_odd_lanes, o = odd ? neg_odd_lanes : neg_even_lanes;
    for (int y = 0; y < H; ++y) {
        const float *s = v + 16 * static_cast<size_t>(y);
        const __m128 m = (y & 1) ? o : e;
        const __m128 a = _mm_xor_ps(_mm_loadu_ps(s), m), b = _mm_xor_ps(_mm_loadu_ps(s + 4), m);
        float *d = out + static_cast<size_t>(y) * os;
        if (count == 8) {
            _mm_storeu_ps(d, a);
            _mm_storeu_ps(d + 4, b);
        } else {
            float t[8];
            _mm_storeu_ps(t, a);
            _mm_storeu_ps(t + 4, b);
            std::memcpy(d, t, sizeof(float) * static_cast<size_t>(count));
        }
    }
}

// count (1 .. 8) gathered spectrum columns (column l at cols + l * cs, its Hc
// stored values, the rest their mirrored conjugates) through the general
// inverse together, the real parts (as pfmath_ffftNi gives them) in place.
void inverse_column_lanes(float *cols, size_t cs, int count, int H, int Hc, const double *tw, float *work, bool wide)
{
    float *x = work, *y = work + 16 * static_cast<size_t>(H);
    if (count < 8) std::memset(x, 0, sizeof(float) * 16 * static_cast<size_t>(H));
    for (int l = 0; l < count; ++l) {
        const float *c = cols + l * cs;
        for (int k = 0; k < Hc; ++k) {
            x[16 * k + l] = c[2 * k];
            x[16 * k + 8 + l] = c[2 * k + 1];
        }
        for (int k = Hc; k < H; ++k) {
            x[16 * k + l] = c[2 * (H - k)];
            x[16 * k + 8 + l] = -c[2 * (H - k) + 1];
        }
    }
    fftN_lanes(x, y, H, tw, lanes_way::inverse_real_parts, wide);
    for (int v = 0; v < H; ++v)
        for (int l = 0; l < count; ++l) cols[l * cs + v] = y[16 * v + l];
}

// Copies the first Hc spectrum rows' G groups of 8 complex values (16 floats) into
// work, group g's rows one after another from work + g * stride, the rows ahead
// fetched early. Split: each group's eight real parts first, then its eight
// imaginary parts (fft_inverse_lanes' layout); else as they lie.
template <int G, bool Split>
void gather_column_groups(const float *spectrum, size_t os, int Hc, float *work, size_t stride)
{
    constexpr int ahead = 16;
    for (int r = 0; r < Hc; ++r) {
        const float *from = spectrum + r * os;
        if (r + ahead < Hc)
            for (int g = 0; g < G; ++g) __builtin_prefetch(from + ahead * os + 16 * g);
        for (int g = 0; g < G; ++g) {
            float *to = work + stride * g + 16 * static_cast<size_t>(r);
            const float *v = from + 16 * g;
            if constexpr (Split) {
                const __m128 v0 = _mm_loadu_ps(v), v1 = _mm_loadu_ps(v + 4), v2 = _mm_loadu_ps(v + 8), v3 = _mm_loadu_ps(v + 12);
                _mm_storeu_ps(to, _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
                _mm_storeu_ps(to + 4, _mm_shuffle_ps(v2, v3, _MM_SHUFFLE(2, 0, 2, 0)));
                _mm_storeu_ps(to + 8, _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)));
                _mm_storeu_ps(to + 12, _mm_shuffle_ps(v2, v3, _MM_SHUFFLE(3, 1, 3, 1)));
            } else {
                std::memcpy(to, v, 16 * sizeof(float));
            }
        }
    }
}

// The inverse of 8 G spectrum columns, eight at a time (see
// fft_inverse_lanes), the Hc values of column l at spectrum + 2 l + r * os
// (r < Hc), into real rows at out (column l of row y at out + l + y * op),
// centred as the column at a time inverse centres them (column l is the
// window's column x + l). The 8 G columns are read together from each
// spectrum row and written together to each real row, so that a row of
// either image is visited once for all of them. work: room for 32 G H floats.
template <int G>
void inverse_column_runs(const fft_inverse_lanes &lanes, const float *spectrum, size_t os, int H, int Hc, int x,
                         float *out, size_t op, float *work)
{
    const size_t q = 16 * static_cast<size_t>(H);
    constexpr int ahead = 16;
    gather_column_groups<G, true>(spectrum, os, Hc, work, 2 * q);
    // The mirrored half (value k the conjugate of value H - k) is read so by
    // the passes.
    const float *R[G];
    for (int g = 0; g < G; ++g) {
        float *X = work + 2 * q * g;
        R[g] = lanes.run_real_parts(X, X + q, Hc);
    }
    const __m128 d = _mm_set1_ps(static_cast<float>(H));
    const __m128 odd_lanes = _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f), even_lanes = _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f);
    for (int y = 0; y < H; ++y) {
        // Real parts divided, negated where x + l + y + H is odd.
        const __m128 m = ((x + y + H) & 1) ? even_lanes : odd_lanes;
        float *o = out + y * op;
        if (y + ahead < H)
            for (int g = 0; g < G; ++g) __builtin_prefetch(o + ahead * op + 8 * g, 1);
        for (int g = 0; g < G; ++g) {
            const float *v = R[g] + 16 * static_cast<size_t>(y);
            const __m128 re0 = _mm_loadu_ps(v), re1 = _mm_loadu_ps(v + 4);
            _mm_storeu_ps(o + 8 * g, _mm_xor_ps(_mm_div_ps(re0, d), m));
            _mm_storeu_ps(o + 8 * g + 4, _mm_xor_ps(_mm_div_ps(re1, d), m));
        }
    }
}

// The same for a power-of-two column length H through fft_real_inverse_lanes:
// the Hc = H/2 + 1 stored values of each column in, H real rows out (complex
// value p of a column's half-length inverse gives its rows 2 p and 2 p + 1),
// divided by H/2 as a multiplication by its exact reciprocal. work: room for
// G (16 H + 16) floats.
template <int G>
void inverse_real_column_runs(const fft_real_inverse_lanes &lanes, const float *spectrum, size_t os, int H, int Hc,
                              int x, float *out, size_t op, float *work)
{
    const size_t half = static_cast<size_t>(H) / 2, q = 16 * (half + 1), each = q + 16 * half;
    constexpr int ahead = 16;
    gather_column_groups<G, false>(spectrum, os, Hc, work, each);
    const float *R[G];
    for (int g = 0; g < G; ++g) R[g] = lanes.run(work + each * g, work + each * g + q);
    const __m128 s = _mm_set1_ps(1.0f / static_cast<float>(half));
    const __m128 odd_lanes = _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f), even_lanes = _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f);
    // Rows 2 p and 2 p + 1 differ in parity: one negates the odd lanes, the other the even.
    const __m128 m0 = ((x + H) & 1) ? even_lanes : odd_lanes, m1 = ((x + H) & 1) ? odd_lanes : even_lanes;
    for (size_t p = 0; p < half; ++p) {
        float *o = out + 2 * p * op;
        if (p + ahead < half)
            for (int g = 0; g < G; ++g) {
                __builtin_prefetch(o + 2 * ahead * op + 8 * g, 1);
                __builtin_prefetch(o + (2 * ahead + 1) * op + 8 * g, 1);
            }
        for (int g = 0; g < G; ++g) {
            const float *v = R[g] + 16 * p;
            const __m128 v0 = _mm_loadu_ps(v), v1 = _mm_loadu_ps(v + 4), v2 = _mm_loadu_ps(v + 8), v3 = _mm_loadu_ps(v + 12);
            const __m128 re0 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)), re1 = _mm_shuffle_ps(v2, v3, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 im0 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)), im1 = _mm_shuffle_ps(v2, v3, _MM_SHUFFLE(3, 1, 3, 1));
            _mm_storeu_ps(o + 8 * g, _mm_xor_ps(_mm_mul_ps(re0, s), m0));
            _mm_storeu_ps(o + 8 * g + 4, _mm_xor_ps(_mm_mul_ps(re1, s), m0));
            _mm_storeu_ps(o + op + 8 * g, _mm_xor_ps(_mm_mul_ps(im0, s), m1));
            _mm_storeu_ps(o + op + 8 * g + 4, _mm_xor_ps(_mm_mul_ps(im1, s), m1));
        }
    }
}

// Every eighth row of the row walkers: a nonzero answer is confirmed by a
// second question, whose answer becomes the result.
inline int walker_check(qvabort *ab, int r, int n)
{
    if (!ab || !ab->f || (r & 7) != 0) return 0;
    if (ab->f(ab, r, n) == 0) return 0;
    return ab->f(ab, r, n);
}

// Largest squared magnitude of the spectrum.
double largest_power(const pair_setup &p)
{
    float *c = p.a();
    double m = 0;
    for (int r = 0; r < p.Hc; ++r) {
        p.read_crow(c, r);
        for (int i = 0; i < p.W; ++i) {
            const double v = double(c[2 * i]) * c[2 * i] + double(c[2 * i + 1]) * c[2 * i + 1];
            if (v > m) m = v;
        }
    }
    return m;
}

double display_scale(const pair_setup &p, double M)
{
    if (M <= 0) return 0;
    const double half = p.mask >= 1 && std::floor(p.mask) == p.mask ? std::floor(p.mask / 2) : p.mask / 2;
    return half / std::log(1 + M);
}

}  // namespace

QV_EXPORT int qvip8_fftsizes(const qvimage *real, qvxy *dims, int *pixtype)
{
    if (real && dims) {
        dims->x = real->window.se.x - real->window.nw.x;
        dims->y = pfmath_fftrealsize(real->window.se.y - real->window.nw.y);
    }
    if (pixtype) *pixtype = QVIM_FLOAT;
    return 0;
}

QV_EXPORT int qvip8_fft(qvabort *ab, qvimage *real, qvimage *complex)
{
    QV_ABORT_START(ab);
    pair_setup p;
    // Its two lines are scratch, each float written before it is read.
    if (int r = p.open(real, complex, false)) return r;
    plan col, row;
    if (!col.make(p.H, true, false) || !row.make(p.W, false, false)) return QV_ENOMEM;
    float *c = p.a(), *c2 = p.b();
    const int W = p.W, H = p.H, Hc = p.Hc;
    stage(ab, 1, 2);
    // Columns are taken in bands of B columns: the band's rows are read whole
    // (row scan, one call per row) or read where they lie, its columns
    // gathered and centred in groups and transformed one by one (short general
    // lengths eight at a time), and the group's spectrum columns stored.
    // Where the spectrum image maps its whole window as one run of rows, they
    // go straight into it and the row transforms run there in place.
    // Otherwise they go to the band's spectrum rows, written whole; when the
    // band is the whole window the row transforms run on those rows first.
    const int B = band_width(W, H);
    const int Hs = column_stride(H);
    // Short general lengths outside the prepared passes go up to eight lines
    // at a time (the same floats as one at a time), and the real rows are read
    // where they lie, except on the plain path.
    const bool col_fit = col.k < 1 && fft_small_lanes_fit(H), row_fit = row.k < 1 && fft_small_lanes_fit(W);
    const bool plain = reference_switch(kFftReference);
    const bool col_lanes = !plain && col_fit, row_lanes = !plain && row_fit;
    // The lanes' form, asked once for the call.
    const bool wide = (col_lanes || row_lanes) && fft_lanes_wide();
    float work[kLanesWork];
    p.rows();
    mapper whole{p.cx};
    float *direct = nullptr;
    if (run_on_maps(p.cx, kFloat, 3))
        direct = static_cast<float *>(whole.at(0, 0, static_cast<i64>(W) * Hc, 2 * sizeof(float)));
    struct release_map {
        mapper &m;
        ~release_map() { m.release(); }
    } hold{whole};
    // The real rows where they lie when the image holds its window's rows as
    // plain floats at one positive pitch, apart from a spectrum written in
    // place (which the column pass writes while later columns are still to be
    // read): row y at src + y * src_pitch floats. Only for a window in one
    // band, at a pitch that is not a multiple of 512 bytes: columns read down
    // rows that far apart meet in a few cache sets, which the band's copy
    // avoids.
    mapper rmap{p.rio};
    release_map hold_real{rmap};
    const float *src = nullptr;
    size_t src_pitch = 0;
    if (!plain && B >= W) {
        const int ms = p.rio->imapset(p.rio, QVIM_SCAN_X, kFloat, 1);
        const float *l0 = ms > 0 && (ms & QVIM_MAP_DIRECT) ? static_cast<float *>(rmap.line(0, W, sizeof(float))) : nullptr;
        if (l0 && rmap.pitched_lines(0, W, sizeof(float)) >= H && rmap.pitch > 0 &&
            rmap.pitch % static_cast<i64>(sizeof(float)) == 0 && rmap.pitch % 512 != 0) {
            const size_t fp = static_cast<size_t>(rmap.pitch) / sizeof(float);
            bool apart = true;
            if (direct) {
                const std::uintptr_t r0 = reinterpret_cast<std::uintptr_t>(l0),
                                     r1 = reinterpret_cast<std::uintptr_t>(l0 + fp * static_cast<size_t>(H - 1) + W),
                                     s0 = reinterpret_cast<std::uintptr_t>(direct),
                                     s1 = reinterpret_cast<std::uintptr_t>(direct + 2 * static_cast<size_t>(W) * Hc);
                apart = r1 <= s0 || s1 <= r0;
            }
            if (apart) {
                src = l0;
                src_pitch = fp;
            }
        }
        if (!src) rmap.release();
    }
    // The band's rows (unless read where they lie), the gathered columns and
    // (unless the spectrum's rows are at hand) the band's spectrum rows, in one
    // block, each part from a multiple of 16 floats.
    auto up16 = [](size_t n) { return (n + 15) & ~size_t{15}; };
    const size_t in_floats = src ? 0 : up16(static_cast<size_t>(B) * H), col_floats = up16(static_cast<size_t>(kWorkColumns) * Hs);
    small_block<float, 4096> work_mem(in_floats + col_floats + (direct ? 0 : static_cast<size_t>(B) * 2 * Hc));
    if (!work_mem) return QV_ENOMEM;
    float *const in = work_mem.get(), *const cols = in + in_floats, *const out = direct ? nullptr : cols + col_floats;
    // Spectrum rows: row r at spectra + r * ostride floats, column x0 of the band at 0.
    const size_t ostride = direct ? 2 * static_cast<size_t>(W) : 2 * static_cast<size_t>(B);
    // Writes columns [0, n) of the band's spectrum rows [r0, Hc) at x0.
    auto write_band = [&](int x0, int n, int r0) {
        if (direct || n <= 0) return;
        for (int r = r0; r < Hc; ++r) p.cx->iorite(p.cx, 0, out + r * ostride, static_cast<u32>(n), x0, r);
    };
    for (int x0 = 0; x0 < W; x0 += B) {
        const int nb = W - x0 < B ? W - x0 : B;
        float *spectra = direct ? direct + 2 * static_cast<size_t>(x0) : out;
        // The band's rows: row y at band + y * bs floats.
        const float *band = src ? src + x0 : in;
        const size_t bs = src ? src_pitch : static_cast<size_t>(nb);
        bool read = src != nullptr;
        for (int j0 = 0; j0 < nb; j0 += kWorkColumns) {
            const int nw = nb - j0 < kWorkColumns ? nb - j0 : kWorkColumns;
            for (int x = x0 + j0; x < x0 + j0 + nw; ++x)
                if (int ans = abort_check(ab, x, W)) {
                    write_band(x0, j0, 0);
                    return ans;
                }
            if (!read) {
                for (int y = 0; y < H; ++y)
                    p.rio->ioread(p.rio, 0, in + static_cast<size_t>(y) * nb, static_cast<u32>(nb), x0, y);
                read = true;
            }
            int j = 0;
            if (col_lanes)
                // Up to eight columns at a time, from the band's rows into the
                // lanes (centred on the way) and from the lanes into the
                // spectrum rows.
                for (; j + kLanesMin <= nw; j += 8) {
                    const int n = nw - j < 8 ? nw - j : 8;
                    float *sums = work + 16 * static_cast<size_t>(H);
                    columns_to_lanes(band + j0 + j, bs, n, H, (x0 + j0 + j + H) & 1, work);
                    fftN_lanes(work, sums, H, col.table(), lanes_way::forward, wide);
                    lanes_to_spectrum(sums, n, Hc, spectra + 2 * static_cast<size_t>(j0 + j), ostride);
                }
            if (j < nw) {
                // Column x of the window, centred: negated where x + y + H is odd.
                const int n = nw - j;
                gather_columns(band + j0 + j, bs, n, H, (x0 + j0 + j + H) & 1, cols, Hs);
                for (int i = 0; i < n; ++i) {
                    float *cj = cols + static_cast<size_t>(i) * Hs;
                    if (col.k >= 1) {
                        fft2_real_via(cj, col.k, col.table(), 0, nullptr, col.hold);
                        cj[H] = cj[1];
                        cj[H + 1] = 0;
                        cj[1] = 0;
                    } else {
                        for (int y = 0; y < H; ++y) {
                            c[2 * y] = cj[y];
                            c[2 * y + 1] = 0;
                        }
                        fftN_forward(c, c2, H, col.table(), col.hold);
                        std::memcpy(cj, c2, sizeof(float) * 2 * static_cast<size_t>(Hc));
                    }
                }
                scatter_rows(cols, Hs, n, Hc, spectra + 2 * static_cast<size_t>(j0 + j), ostride);
            }
        }
        if (nb < W) write_band(x0, nb, 0);
    }
    stage(ab, 2, 2);
    // Both images are still set to rows (the column pass reads and writes rows).
    if (direct || B >= W) {
        // The whole half plane at hand: rows transformed there (and written
        // unless they are the image's own).
        float *spectra = direct ? direct : out;
        for (int r = 0; r < Hc; ++r) {
            if (int ans = abort_check(ab, r, Hc)) {
                write_band(0, W, r);
                return ans;
            }
            float *line = spectra + r * ostride;
            if (row_lanes && (r & 7) == 0 && r + kLanesMin <= Hc) {
                // Up to eight rows from r, where the next abort check falls after them.
                const int n = Hc - r < 8 ? Hc - r : 8;
                rows_in_lanes(line, ostride, W, n, work);
                fftN_lanes(work, work + 16 * static_cast<size_t>(W), W, row.table(), lanes_way::forward, wide);
                lanes_to_rows(work + 16 * static_cast<size_t>(W), W, line, ostride, n);
                if (!direct)
                    for (int i = 0; i < n; ++i) p.cx->iorite(p.cx, 0, line + i * ostride, static_cast<u32>(W), 0, r + i);
                r += n - 1;
                continue;
            }
            row.forward(line, c2);
            if (!direct) p.cx->iorite(p.cx, 0, line, static_cast<u32>(W), 0, r);
        }
    } else {
        // Rows of the spectrum image, in place where it maps them.
        mapper m{p.cx};
        const int ms = p.cx->imapset(p.cx, QVIM_SCAN_X, kFloat, 3);
        if (ms <= 0 || !(ms & QVIM_MAP_DIRECT)) m.credit = 0;
        for (int r = 0; r < Hc; ++r) {
            if (int ans = abort_check(ab, r, Hc)) return ans;
            if (float *line = static_cast<float *>(m.line(r, W, 2 * sizeof(float)))) {
                row.forward(line, c2);
                m.release();
                continue;
            }
            p.read_crow(c, r);
            row.forward(c, c2);
            p.write_crow(c, r);
        }
    }
    int ans;
    if (abort_start(ab, &ans)) return ans;
    return 0;
}

QV_EXPORT int qvip8_ffti(qvabort *ab, qvimage *complex, qvimage *real, int mode)
{
    QV_ABORT_START(ab);
    pair_setup p;
    // Its two lines are scratch, each float written before it is read.
    if (int r = p.open(real, complex, false)) return r;
    plan col, row;
    if (!col.make(p.H, true, true) || !row.make(p.W, false, true)) return QV_ENOMEM;
    float *c = p.a(), *c2 = p.b();
    const int W = p.W, H = p.H, Hc = p.Hc;
    const bool scale = mode == QV_FFTI_SCALE;
    const int stages = scale ? 3 : 2;
    // The quicker path folds the general inverses' division into the copies
    // around them (the rows' copy back, the columns' real parts; their
    // imaginary parts are dropped undivided) and lays the real rows straight
    // into a float image held in memory; power-of-two lengths run their
    // passes into a second buffer (no copy to land in place) and divide by
    // multiplying with the length's exact reciprocal. Every value is the same
    // float.
    const bool plain = reference_switch(kFftReference);
    // The short lengths' lanes' form, asked once for the call where they run.
    const bool wide =
        !plain && ((row.k < 1 && fft_small_lanes_fit(W)) || (col.k < 1 && fft_small_lanes_fit(H))) && fft_lanes_wide();
    float work[kLanesWork];
    stage(ab, 1, stages);
    p.rows();
    // Rows in place where the spectrum image maps its window as one run of
    // rows (or row by row), else read, transformed and written back.
    mapper whole{p.cx};
    float *direct = nullptr;
    if (run_on_maps(p.cx, kFloat, 3))
        direct = static_cast<float *>(whole.at(0, 0, static_cast<i64>(W) * Hc, 2 * sizeof(float)));
    struct release_map {
        mapper &m;
        ~release_map() { m.release(); }
    } hold{whole};
    // The column pass's work memory: room for kWorkColumns gathered columns,
    // or for the quicker path's kColumnRuns runs of eight (32 kColumnRuns H
    // floats) where the columns' length may take them (not a short general
    // one, which goes through the eight-line transforms' own room). The same
    // on every path, so that all paths ask for the same memory.
    const int Hs = column_stride(H);
    constexpr int kColumnRuns = kWorkColumns / 8;
    const bool column_runs = !(col.k < 1 && fft_small_lanes_fit(H));
    const size_t col_floats = static_cast<size_t>(column_runs ? 32 * kColumnRuns : kWorkColumns) * Hs;
    // Columns in bands of B (see below).
    const int B = band_width(W, H);
    const size_t ostride = direct ? 2 * static_cast<size_t>(W) : 2 * static_cast<size_t>(B);
    // Real rows of the band at rs floats from one another: a whole number of
    // 16-byte steps, never a power of two of them.
    const size_t rs = ((static_cast<size_t>(B) + 3) & ~size_t{3}) + 4;
    // All the memory both paths need is taken before anything changes (as
    // the transforms' holds were), so that a refusal leaves the images as
    // they were; the quicker path's extras are asked for after it, and
    // where one is refused that path does without.
    // (A small image's rows and columns are held in the call's records.)
    small_block<float, 4096> rows(rs * H), cols_room(col_floats);
    block<float> cin, larger_cols;
    float *cols = cols_room.get();
    size_t cols_size = col_floats;
    if (!rows || !cols || (!direct && !cin.allocate(static_cast<size_t>(B) * 2 * Hc))) return QV_ENOMEM;
    {
        mapper m{p.cx};
        if (direct) m.credit = 0;
        // On the quicker path, rows of the general inverse's prepared passes
        // held as one run go eight at a time through them (the same floats
        // as one at a time), starting at multiples of eight, where the abort
        // checks fall, in the column pass's memory where it has room for
        // them, else in a larger block that takes its place (the rows go one
        // by one where that is refused).
        const fft_inverse_lanes row_lanes(!plain && direct && row.k < 1 && Hc >= 8 ? W : 0);
        const size_t lane_floats = 32 * static_cast<size_t>(W);
        if (row_lanes.ready() && lane_floats > cols_size && larger_cols.allocate(lane_floats)) {
            cols = larger_cols.get();
            cols_size = lane_floats;
        }
        const bool eight = row_lanes.ready() && cols_size >= lane_floats;
        // Short general lengths outside the prepared passes: up to eight rows
        // at a time through the mixed radix (the same floats as one at a time).
        const bool small_eight = !plain && direct && row.k < 1 && fft_small_lanes_fit(W);
        for (int r = 0; r < Hc; ++r) {
            if (int ans = abort_check(ab, r, Hc)) return ans;
            if (small_eight && (r & 7) == 0 && r + kLanesMin <= Hc) {
                const int n = Hc - r < 8 ? Hc - r : 8;
                float *line = direct + 2 * static_cast<size_t>(r) * W;
                const size_t ls = 2 * static_cast<size_t>(W);
                rows_in_lanes(line, ls, W, n, work);
                fftN_lanes(work, work + 16 * static_cast<size_t>(W), W, row.table(), lanes_way::inverse, wide);
                lanes_to_rows(work + 16 * static_cast<size_t>(W), W, line, ls, n);
                r += n - 1;
                continue;
            }
            if (eight && (r & 7) == 0 && r + 8 <= Hc) {
                float *line = direct + 2 * static_cast<size_t>(r) * W;
                const size_t ls = 2 * static_cast<size_t>(W);
                rows_to_lanes(line, ls, W, cols);
                const float *sums = row_lanes.run(cols, cols + 16 * static_cast<size_t>(W));
                lanes_to_rows_divided(sums, W, line, ls, static_cast<float>(W));
                r += 7;
                continue;
            }
            float *line = direct ? direct + 2 * static_cast<size_t>(r) * W
                                 : static_cast<float *>(m.line(r, W, 2 * sizeof(float)));
            if (!line) p.read_crow(c, r);
            float *l = line ? line : c;
            if (plain) row.inverse(l, c2);
            else if (row.k >= 1) fft2_inverse_via(l, row.k, row.table(), c2, row.hold);
            else if (fft_inverse_unscaled(l, c2, W, row.table(), row.hold))
                divide_into(l, c2, 2 * static_cast<size_t>(W), static_cast<float>(W));
            else
                std::memcpy(l, c2, sizeof(float) * 2 * static_cast<size_t>(W));
            if (line) m.release();
            else p.write_crow(c, r);
        }
    }
    stage(ab, 2, stages);
    // Columns in bands of B: the band's spectrum rows gathered into columns in
    // groups of kWorkColumns, each column transformed back in place. The
    // quicker path takes kWorkColumns columns as kColumnRuns runs of eight
    // together.
    // On the quicker path the real rows go straight into the image where it
    // maps its window's rows as plain floats at one positive pitch and they
    // share no byte with the spectrum, held in memory as one run of rows
    // (rows stays unused then). A pitch of a multiple of 512 bytes is left to
    // rows: columns written down rows that far apart meet in a few cache sets.
    // real_at(x) is where column x's row 0 goes.
    mapper rmap{p.rio};
    release_map hold_real{rmap};
    float *rdirect = nullptr;
    size_t rpitch = rs;
    if (!plain && direct) {
        const int ms = p.rio->imapset(p.rio, QVIM_SCAN_X, kFloat, 1);
        float *l0 = ms > 0 && (ms & QVIM_MAP_DIRECT) ? static_cast<float *>(rmap.line(0, W, sizeof(float))) : nullptr;
        if (l0 && rmap.pitched_lines(0, W, sizeof(float)) >= H && rmap.pitch > 0 &&
            rmap.pitch % static_cast<i64>(sizeof(float)) == 0 && rmap.pitch % 512 != 0) {
            const size_t fp = static_cast<size_t>(rmap.pitch) / sizeof(float);
            const float *rend = l0 + fp * static_cast<size_t>(H - 1) + W, *send = direct + 2 * static_cast<size_t>(W) * Hc;
            const std::uintptr_t r0 = reinterpret_cast<std::uintptr_t>(l0), r1 = reinterpret_cast<std::uintptr_t>(rend),
                                 s0 = reinterpret_cast<std::uintptr_t>(direct), s1 = reinterpret_cast<std::uintptr_t>(send);
            if (r1 <= s0 || s1 <= r0) {
                rdirect = l0;
                rpitch = fp;
            }
        }
        if (!rdirect) rmap.release();
    }
    auto real_at = [&](int x0, int j0) { return rdirect ? rdirect + x0 + j0 : rows.get() + j0; };
    // The quicker path's columns eight at a time, in cols (taken here, where
    // the one-column inverse would first take the passes): the general
    // inverse's passes, or for a power-of-two length the real inverse's
    // separation and its half length's passes.
    const fft_inverse_lanes lanes(!plain && !scale && col.k < 1 ? H : 0);
    const fft_real_inverse_lanes real_lanes(!plain && !scale && col.k >= 1 ? H : 0);
    // One gathered column (Hc complex values) transformed into H real values
    // in place.
    auto inverse_column = [&](float *cj) {
        if (col.k >= 1) {
            cj[1] = cj[H];
            fft2_real_via(cj, col.k, col.table(), 1, plain ? nullptr : c2, col.hold);
        } else if (plain) {
            std::memcpy(c, cj, sizeof(float) * 2 * static_cast<size_t>(Hc));
            for (int k = Hc; k < H; ++k) {
                c[2 * k] = c[2 * (H - k)];
                c[2 * k + 1] = -c[2 * (H - k) + 1];
            }
            fftN_inverse(c, c2, H, col.table(), col.hold);
            for (int y = 0; y < H; ++y) cj[y] = c2[2 * y];
        } else {
            hermitian_column(cj, c, H, Hc);
            if (fft_inverse_unscaled(c, c2, H, col.table(), col.hold))
                real_parts_divided(cj, c2, static_cast<size_t>(H), static_cast<float>(H));
            else
                for (int y = 0; y < H; ++y) cj[y] = c2[2 * y];
        }
    };
    // nw gathered columns (column j at cols + j Hs) through inverse_column, on
    // the quicker path up to eight at a time where their length is a short
    // general one.
    const bool col_eight = !plain && col.k < 1 && fft_small_lanes_fit(H);
    auto inverse_columns = [&](float *cl, int nw) {
        int j = 0;
        if (col_eight)
            for (; j + kLanesMin <= nw; j += 8)
                inverse_column_lanes(cl + static_cast<size_t>(j) * Hs, Hs, nw - j < 8 ? nw - j : 8, H, Hc, col.table(), work,
                                     wide);
        for (; j < nw; ++j) inverse_column(cl + static_cast<size_t>(j) * Hs);
    };
    if (!scale) {
        // Each column centred on the way back into the band's real rows, which
        // are written whole.
        // Writes columns [0, n) of the band's real rows at x0.
        auto write_band = [&](int x0, int n) {
            if (n <= 0 || rdirect) return;
            for (int y = 0; y < H; ++y)
                p.rio->iorite(p.rio, 0, rows.get() + static_cast<size_t>(y) * rs, static_cast<u32>(n), x0, y);
        };
        for (int x0 = 0; x0 < W; x0 += B) {
            const int nb = W - x0 < B ? W - x0 : B;
            const float *spectra = direct ? direct + 2 * static_cast<size_t>(x0) : cin.get();
            bool read = false;
            for (int j0 = 0; j0 < nb; j0 += kWorkColumns) {
                int nw = nb - j0 < kWorkColumns ? nb - j0 : kWorkColumns;
                // Each column is checked before it is done: an abort at column
                // x leaves the columns before it transformed and written.
                int stop = 0;
                for (int x = x0 + j0; x < x0 + j0 + nw; ++x)
                    if ((stop = abort_check(ab, x, W)) != 0) {
                        nw = x - x0 - j0;
                        break;
                    }
                if (nw == 0) {
                    write_band(x0, j0);
                    return stop;
                }
                if (!read && !direct)
                    for (int r = 0; r < Hc; ++r)
                        p.cx->ioread(p.cx, 0, cin.get() + r * ostride, static_cast<u32>(nb), x0, r);
                read = true;
                int done = 0;
                if (lanes.ready()) {
                    for (; done + kWorkColumns <= nw; done += kWorkColumns)
                        inverse_column_runs<kColumnRuns>(lanes, spectra + 2 * static_cast<size_t>(j0 + done), ostride, H, Hc,
                                                x0 + j0 + done, real_at(x0, j0 + done), rpitch, cols);
                    for (; done + 8 <= nw; done += 8)
                        inverse_column_runs<1>(lanes, spectra + 2 * static_cast<size_t>(j0 + done), ostride, H, Hc,
                                               x0 + j0 + done, real_at(x0, j0 + done), rpitch, cols);
                } else if (real_lanes.ready()) {
                    for (; done + kWorkColumns <= nw; done += kWorkColumns)
                        inverse_real_column_runs<kColumnRuns>(real_lanes, spectra + 2 * static_cast<size_t>(j0 + done), ostride,
                                                              H, Hc, x0 + j0 + done, real_at(x0, j0 + done), rpitch, cols);
                    for (; done + 8 <= nw; done += 8)
                        inverse_real_column_runs<1>(real_lanes, spectra + 2 * static_cast<size_t>(j0 + done), ostride, H, Hc,
                                                    x0 + j0 + done, real_at(x0, j0 + done), rpitch, cols);
                }
                if (col_eight)
                    // Up to eight columns at a time, from the spectrum rows into
                    // the lanes and from the lanes into the real rows, centred.
                    for (; done + kLanesMin <= nw; done += 8) {
                        const int n = nw - done < 8 ? nw - done : 8, j1 = j0 + done;
                        float *sums = work + 16 * static_cast<size_t>(H);
                        spectrum_to_lanes(spectra + 2 * static_cast<size_t>(j1), ostride, n, H, Hc, work);
                        fftN_lanes(work, sums, H, col.table(), lanes_way::inverse_real_parts, wide);
                        lanes_to_real_rows(sums, n, H, (x0 + j1 + H) & 1, real_at(x0, j1), rpitch);
                    }
                if (done < nw) {
                    const int j1 = j0 + done;
                    gather_complex(spectra + 2 * static_cast<size_t>(j1), ostride, nw - done, Hc, cols, Hs);
                    inverse_columns(cols, nw - done);
                    // Centred as the columns are laid back into rows: negated where
                    // x + y + H is odd (the transposition swaps the roles of x and y).
                    gather_columns(cols, static_cast<size_t>(Hs), H, nw - done, (x0 + j1 + H) & 1, real_at(x0, j1),
                                   rpitch);
                }
                if (stop) {
                    write_band(x0, j0 + nw);
                    return stop;
                }
            }
            write_band(x0, nb);
        }
        return 0;
    }
    // Scaled: the same bands; the centred columns go back into the spectrum
    // image (its first H floats of each column) while the largest value is
    // found, then are read again, scaled and written to the real rows.
    auto read_band = [&](int x0, int nb) {
        if (!direct)
            for (int r = 0; r < Hc; ++r) p.cx->ioread(p.cx, 0, cin.get() + r * ostride, static_cast<u32>(nb), x0, r);
    };
    auto write_spec = [&](int x0, int n) {
        if (!direct && n > 0)
            for (int r = 0; r < Hc; ++r) p.cx->iorite(p.cx, 0, cin.get() + r * ostride, static_cast<u32>(n), x0, r);
    };
    auto write_real = [&](int x0, int n) {
        if (n > 0 && !rdirect)
            for (int y = 0; y < H; ++y)
                p.rio->iorite(p.rio, 0, rows.get() + static_cast<size_t>(y) * rs, static_cast<u32>(n), x0, y);
    };
    // Columns of group j0 of the band to do before an abort: nw, or fewer
    // with *stop set to the answer.
    auto checked = [&](int x, int nw, int *stop) {
        for (int i = 0; i < nw; ++i)
            if ((*stop = abort_check(ab, x + i, W)) != 0) return i;
        return nw;
    };
    float top = 0;
    for (int x0 = 0; x0 < W; x0 += B) {
        const int nb = W - x0 < B ? W - x0 : B;
        float *spectra = direct ? direct + 2 * static_cast<size_t>(x0) : cin.get();
        bool read = false;
        for (int j0 = 0; j0 < nb; j0 += kWorkColumns) {
            int stop = 0;
            const int nw = checked(x0 + j0, nb - j0 < kWorkColumns ? nb - j0 : kWorkColumns, &stop);
            if (nw > 0) {
                if (!read) read_band(x0, nb);
                read = true;
                gather_complex(spectra + 2 * static_cast<size_t>(j0), ostride, nw, Hc, cols, Hs);
                inverse_columns(cols, nw);
                for (int j = 0; j < nw; ++j) {
                    float *cj = cols + static_cast<size_t>(j) * Hs;
                    centre(cj, x0 + j0 + j, H);
                    for (int y = 0; y < H; ++y)
                        if (cj[y] > top) top = cj[y];
                }
                scatter_rows(cols, Hs, nw, Hc, spectra + 2 * static_cast<size_t>(j0), ostride);
            }
            if (stop) {
                write_spec(x0, j0 + nw);
                return stop;
            }
        }
        write_spec(x0, nb);
    }
    stage(ab, 3, 3);
    const float f = top == 0 ? 1.0f : static_cast<float>(p.mask / top);
    for (int x0 = 0; x0 < W; x0 += B) {
        const int nb = W - x0 < B ? W - x0 : B;
        const float *spectra = direct ? direct + 2 * static_cast<size_t>(x0) : cin.get();
        bool read = false;
        for (int j0 = 0; j0 < nb; j0 += kWorkColumns) {
            int stop = 0;
            const int nw = checked(x0 + j0, nb - j0 < kWorkColumns ? nb - j0 : kWorkColumns, &stop);
            if (nw > 0) {
                if (!read) read_band(x0, nb);
                read = true;
                gather_complex(spectra + 2 * static_cast<size_t>(j0), ostride, nw, Hc, cols, Hs);
                for (int j = 0; j < nw; ++j) {
                    float *cj = cols + static_cast<size_t>(j) * Hs;
                    for (int y = 0; y < H; ++y) cj[y] *= f;
                }
                gather_columns(cols, static_cast<size_t>(Hs), H, nw, 0, real_at(x0, j0), rpitch, false);
            }
            if (stop) {
                write_real(x0, j0 + nw);
                return stop;
            }
        }
        write_real(x0, nb);
    }
    return 0;
}

QV_EXPORT int qvip8_fftlogmag(qvabort *ab, qvimage *complex, qvimage *display)
{
    QV_ABORT_START(ab);
    pair_setup p;
    if (int r = p.open(display, complex)) return r;
    float *c = p.a(), *f = p.b();
    const int W = p.W, H = p.H, Hc = p.Hc;
    stage(ab, 1, 4);
    p.rows();
    const double S = display_scale(p, largest_power(p));
    stage(ab, 2, 4);
    for (int r = 0; r < Hc && r < H; ++r) {
        if (int ans = walker_check(ab, r, Hc)) return ans;
        p.read_crow(c, r);
        for (int i = 0; i < W; ++i) {
            const double v = 1 + double(c[2 * i]) * c[2 * i] + double(c[2 * i + 1]) * c[2 * i + 1];
            f[i] = static_cast<float>(S * std::log(v > 1 ? v : 1));
        }
        p.rio->iorite(p.rio, 0, f, static_cast<u32>(W), 0, r);
    }
    p.release();
    if (H <= Hc) return 0;
    // The rows below by point symmetry: row y from row H - y, column x from
    // column (W - x) mod W, as reversed copies of sub-windows of the display.
    const int x0 = display->window.nw.x, y0 = display->window.nw.y, n = H - Hc;
    qvimage from = *display, to = *display;
    if (qvimage_setwind(&from, x0, y0 + 1, x0 + 1, y0 + 1 + n) < 0 || qvimage_setwind(&to, x0, y0 + Hc, x0 + 1, y0 + H) < 0)
        return QV_EARG;
    stage(ab, 3, 4);
    if (int r = qvip8_copyreverse(ab, &from, &to, 2)) return r;
    if (W > 1) {
        from = *display;
        to = *display;
        if (qvimage_setwind(&from, x0 + 1, y0 + 1, x0 + W, y0 + 1 + n) < 0 ||
            qvimage_setwind(&to, x0 + 1, y0 + Hc, x0 + W, y0 + H) < 0)
            return QV_EARG;
        stage(ab, 4, 4);
        if (int r = qvip8_copyreverse(ab, &from, &to, 3)) return r;
    }
    return 0;
}

QV_EXPORT int qvip8_fftlmagscale(qvabort *ab, qvimage *display, qvimage *complex)
{
    QV_ABORT_START(ab);
    pair_setup p;
    if (int r = p.open(display, complex)) return r;
    float *c = p.a(), *L = p.b();
    const int W = p.W, Hc = p.Hc;
    stage(ab, 1, 2);
    p.rows();
    const double S = display_scale(p, largest_power(p));
    stage(ab, 2, 2);
    if (S == 0) return 0;
    for (int r = 0; r < Hc && r < p.H; ++r) {
        if (int ans = walker_check(ab, r, Hc)) return ans;
        p.rio->ioread(p.rio, 0, L, static_cast<u32>(W), 0, r);
        p.read_crow(c, r);
        for (int i = 0; i < W; ++i) {
            const double z2 = double(c[2 * i]) * c[2 * i] + double(c[2 * i + 1]) * c[2 * i + 1];
            if (z2 == 0) continue;
            const double t = std::expm1(L[i] / S);
            const double g = t > 0 ? std::sqrt(t / z2) : 0;
            c[2 * i] = static_cast<float>(c[2 * i] * g);
            c[2 * i + 1] = static_cast<float>(c[2 * i + 1] * g);
        }
        p.write_crow(c, r);
    }
    return 0;
}

QV_EXPORT int qvip8_fftfilterz(qvabort *ab, qvimage *real, qvimage *complex, int mode, double value)
{
    QV_ABORT_START(ab);
    if (mode != QV_FFT_GAUSS_LOW && mode != QV_FFT_GAUSS_HIGH && mode != QV_FFT_POWER) return QV_EARG;
    if (!all_finite(value)) return QV_EARG;
    pair_setup p;
    if (int r = p.open(real, complex)) return r;
    float *c = p.a();
    const int W = p.W, H = p.H, Hc = p.Hc;
    double sigma = 0, D = 0, half = 0;
    if (mode != QV_FFT_POWER) {
        sigma = mode == QV_FFT_GAUSS_LOW ? std::fabs(value) : -std::fabs(value);
        half = (W >> 1) > (H >> 1) ? (W >> 1) : (H >> 1);
        D = 2 * sigma * sigma * half * half / 65536.0;
        if (sigma == 0 || half == 0) return 0;
    }
    p.rows();
    if (mode == QV_FFT_POWER) {
        // |z|^value grows with |z| for value > 0 and falls for value < 0: the
        // smallest and the largest nonzero magnitude bound every result, so
        // a power that carries either beyond the float range is refused
        // before any value changes.
        double lo = 0, hi = 0;
        for (int r = 0; r < Hc; ++r) {
            p.read_crow(c, r);
            for (int i = 0; i < W; ++i) {
                const double z2 = double(c[2 * i]) * c[2 * i] + double(c[2 * i + 1]) * c[2 * i + 1];
                if (z2 == 0) continue;
                if (lo == 0 || z2 < lo) lo = z2;
                if (z2 > hi) hi = z2;
            }
        }
        if (hi > 0 && !all_float_finite(std::pow(std::sqrt(lo), value), std::pow(std::sqrt(hi), value)))
            return QV_EARG;
    }
    for (int r = 0; r < Hc; ++r) {
        if (int ans = walker_check(ab, r, Hc)) return ans;
        p.read_crow(c, r);
        for (int i = 0; i < W; ++i) {
            float &re = c[2 * i], &im = c[2 * i + 1];
            if (mode == QV_FFT_POWER) {
                const double z2 = double(re) * re + double(im) * im;
                if (z2 == 0) continue;
                const double mag = std::pow(std::sqrt(z2), value), a = std::atan2(double(im), double(re));
                re = static_cast<float>(mag * std::cos(a));
                im = static_cast<float>(mag * std::sin(a));
            } else {
                double dx = (W >> 1) - (W - i), dy = (H >> 1) - r;
                if (mode == QV_FFT_GAUSS_HIGH) {
                    dx = (W >> 1) - std::fabs(dx);
                    dy = (H >> 1) - std::fabs(dy);
                }
                // D underflows to 0 for the tiniest sigma: the exponent is then
                // taken apart, and anything off the centre becomes 0.
                const double e = D > 0 ? (dx * dx + dy * dy) / D
                                       : (dx * dx + dy * dy) * 32768.0 / (half * half) / sigma / sigma;
                const double g = std::exp(-e);
                re = static_cast<float>(re * g);
                im = static_cast<float>(im * g);
            }
        }
        p.write_crow(c, r);
    }
    return 0;
}

QV_EXPORT int qvip8_timefreqanalysis(qvabort *ab, qvimage3 *sequence, qvimage *result, int mode)
{
    QV_ABORT_START(ab);
    if (!sequence || !result) return QV_EARG;
    qvip8state rs;
    int r = qvip8init(&rs, nullptr, nullptr, result, QVIP8_UINT8 | QVIP8_UINT16, 1, kFloat, 1);
    if (r < 0) return r;
    struct rel2 {
        qvip8state *s;
        ~rel2() { qvip8initr(s); }
    } g2{&rs};
    qvip8state3 ss;
    r = qvip8init3(&ss, sequence, nullptr, nullptr, QVIP8_UINT8 | QVIP8_UINT16, 0, kFloat, 1);
    if (r < 0) return r;
    struct rel3 {
        qvip8state3 *s;
        ~rel3() { qvip8init3r(s); }
    } g3{&ss};
    const int W = ss.block[0].width, H = ss.block[0].height, D = ss.block[0].depth;
    if (rs.block[2].width != W || rs.block[2].height != H || result->data.pixtype != sequence->data.pixtype)
        return QV_EARG;
    plan pl;
    block<float> vals, c, c2;
    if (D < 1 || !pl.make(D, false, false) || !vals.allocate(static_cast<size_t>(D)) || !c.allocate(2 * static_cast<size_t>(D)) ||
        !c2.allocate(2 * static_cast<size_t>(D)))
        return QV_ENOMEM;
    qvimage3 *sio = ss.block[0].ioimage;
    qvimage *rio = rs.block[2].ioimage;
    if ((r = sio->ioset(sio, QVIM_SCAN_Z, kFloat, 1)) < 0) return r;
    const double smask = max_of_image(sequence);
    const u32 rmask = max_of_image(result);
    float *row = static_cast<float *>(rs.bufs[0]);
    const int K = (D + 1) / 2;
    for (int y = 0; y < H; ++y) {
        if (ab && ab->f)
            if (int ans = ab->f(ab, y, H)) return ans;
        for (int x = 0; x < W; ++x) {
            sio->ioread(sio, QVIM_IO_SCRATCH, vals.get(), static_cast<u32>(D), x, y, 0);
            for (int k = 0; k < D; ++k) {
                c[2 * k] = vals[k];
                c[2 * k + 1] = 0;
            }
            pl.forward(c.get(), c2.get());
            if (mode == 0) {
                float top = 0;
                for (int k = 0; k < D; ++k) {
                    vals[k] = std::log(c[2 * k] * c[2 * k] + 1 + c[2 * k + 1] * c[2 * k + 1]);
                    if (vals[k] > top) top = vals[k];
                }
                const float f = static_cast<float>(top == 0 ? smask : smask / top);
                for (int k = 0; k < D; ++k) vals[k] *= f;
                sio->iorite(sio, QVIM_IO_SCRATCH, vals.get(), static_cast<u32>(D), x, y, 0);
            } else if (mode == QV_TFA_DOMINANT) {
                int best = 1;
                float bv = -1;
                for (int k = 1; k < K; ++k) {
                    const float v = c[2 * k] * c[2 * k] + 1 + c[2 * k + 1] * c[2 * k + 1];
                    if (v > bv) {
                        bv = v;
                        best = k;
                    }
                }
                row[x] = static_cast<float>((rmask * static_cast<u32>(best)) / static_cast<u32>(K));
            } else if (mode == QV_TFA_MEAN) {
                double sw = 0, skw = 0;
                for (int k = 1; k < K; ++k) {
                    const double w = std::log(double(c[2 * k]) * c[2 * k] + 1 + double(c[2 * k + 1]) * c[2 * k + 1]);
                    sw += w;
                    skw += k * w;
                }
                const double m = sw == 0 ? 0 : skw / sw;
                row[x] = static_cast<float>(rmask * m / K);
            }
        }
        if (mode == QV_TFA_DOMINANT || mode == QV_TFA_MEAN)
            rio->iorite(rio, QVIM_IO_SCRATCH, row, static_cast<u32>(W), 0, y);
    }
    return 0;
}
