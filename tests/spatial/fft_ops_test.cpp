// Two-dimensional transforms against a double-precision DFT with the same
// conventions (centring, +i on power-of-two axes, -i on others), round trips,
// the log-magnitude display and its inverse, filters, the time-frequency
// analysis and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <thread>
#include <vector>

#include "qv_fft.h"
#include "qv_fft_ops.h"
#include "qv_frame.h"
#include "tests/failing_allocations.hpp"
#include "tests/reference_switch.hpp"
#include "tests/spatial/spatial_helpers.hpp"

using namespace qvtest;

namespace {

using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

bool pow2(int n) { return n >= 2 && (n & (n - 1)) == 0; }

// Spectrum C(u, v), u < W, v < H/2 + 1, of the centred real window.
std::vector<cd> reference(const mem &m)
{
    const int W = m.w, H = m.h, Hc = H / 2 + 1;
    const double sy = pow2(H) ? 1 : -1, sx = pow2(W) ? 1 : -1;
    std::vector<cd> colsp(static_cast<size_t>(W) * Hc);
    for (int x = 0; x < W; ++x)
        for (int v = 0; v < Hc; ++v) {
            cd s = 0;
            for (int y = 0; y < H; ++y) {
                const double f = ((x + y + H) & 1) ? -m.get(x, y) : m.get(x, y);
                s += f * std::polar(1.0, sy * 2 * kPi * double(y) * v / H);
            }
            colsp[static_cast<size_t>(v) * W + x] = s;
        }
    std::vector<cd> out(colsp.size());
    for (int v = 0; v < Hc; ++v)
        for (int u = 0; u < W; ++u) {
            cd s = 0;
            for (int x = 0; x < W; ++x) s += colsp[static_cast<size_t>(v) * W + x] * std::polar(1.0, sx * 2 * kPi * double(x) * u / W);
            out[static_cast<size_t>(v) * W + u] = s;
        }
    return out;
}

// The spectrum (W x Hc complex floats, row by row) computed column by column
// and then row by row with the library's one-dimensional transforms, each
// column read, centred and transformed on its own: the float operations of
// the transform, in their order, for any window. real(x, y) gives the float
// the real image delivers at window point (x, y).
template <typename Real>
std::vector<float> stepwise(int W, int H, Real real)
{
    const int Hc = H / 2 + 1;
    auto twiddles = [](int n, bool half) {
        std::vector<double> tw;
        if (pow2(n)) {
            int k = 0;
            while ((1 << k) < n) ++k;
            tw.resize(pfmath_ffft2twiddlesize(half ? k - 1 : k) / sizeof(double) + 1);
            pfmath_ffft2twiddle(tw.data(), half ? k - 1 : k);
            return std::make_pair(k, tw);
        }
        tw.resize(pfmath_ffftNtwiddlesize(n) / sizeof(double) + 1);
        pfmath_ffftNtwiddle(tw.data(), n);
        return std::make_pair(-1, tw);
    };
    const auto [kc, twc] = twiddles(H, true);
    const auto [kr, twr] = twiddles(W, false);
    std::vector<float> spectrum(2 * static_cast<size_t>(W) * Hc), c(2 * static_cast<size_t>(H) + 2), c2(c.size());
    for (int x = 0; x < W; ++x) {
        for (int y = 0; y < H; ++y) {
            const float v = real(x, y);
            c2[y] = ((x + y + H) & 1) ? -v : v;
        }
        const float *res = c.data();
        if (kc >= 1) {
            std::copy(c2.begin(), c2.begin() + H, c.begin());
            pfmath_ffft2real(c.data(), kc, twc.data(), 0);
            c[H] = c[1];
            c[H + 1] = 0;
            c[1] = 0;
        } else {
            for (int y = 0; y < H; ++y) {
                c[2 * y] = c2[y];
                c[2 * y + 1] = 0;
            }
            pfmath_ffftN(c.data(), c2.data(), H, twc.data());
            res = c2.data();
        }
        for (int r = 0; r < Hc; ++r) {
            spectrum[2 * (static_cast<size_t>(r) * W + x)] = res[2 * r];
            spectrum[2 * (static_cast<size_t>(r) * W + x) + 1] = res[2 * r + 1];
        }
    }
    std::vector<float> l2(2 * static_cast<size_t>(W));
    for (int r = 0; r < Hc; ++r) {
        float *line = spectrum.data() + 2 * static_cast<size_t>(r) * W;
        if (kr >= 1) pfmath_ffft2(line, kr, twr.data());
        else {
            pfmath_ffftN(line, l2.data(), W, twr.data());
            std::copy(l2.begin(), l2.end(), line);
        }
    }
    return spectrum;
}

// The inverse, column at a time, of a W x Hc spectrum (rows as stored):
// rows transformed, then each column read, transformed and centred. Answers
// the W x H real values, column by column (column x at x * H); rowspec, when
// given, receives the spectrum after the row transforms.
std::vector<float> stepwise_inverse(int W, int H, std::vector<float> spectrum, std::vector<float> *rowspec = nullptr)
{
    const int Hc = H / 2 + 1;
    auto order = [](int n) {
        int k = 0;
        while ((1 << k) < n) ++k;
        return pow2(n) ? k : -1;
    };
    const int kc = order(H), kr = order(W);
    std::vector<double> twc(kc >= 1 ? pfmath_ffft2twiddlesize(kc - 1) / sizeof(double) + 1
                                     : pfmath_ffftNtwiddlesize(H) / sizeof(double) + 1),
        twr(kr >= 1 ? pfmath_ffft2twiddlesize(kr) / sizeof(double) + 1 : pfmath_ffftNtwiddlesize(W) / sizeof(double) + 1);
    if (kc >= 1) pfmath_ffft2twiddle(twc.data(), kc - 1);
    else pfmath_ffftNtwiddle(twc.data(), H);
    if (kr >= 1) pfmath_ffft2twiddle(twr.data(), kr);
    else pfmath_ffftNtwiddle(twr.data(), W);
    std::vector<float> l2(2 * static_cast<size_t>(W));
    for (int r = 0; r < Hc; ++r) {
        float *line = spectrum.data() + 2 * static_cast<size_t>(r) * W;
        if (kr >= 1) pfmath_ffft2i(line, kr, twr.data());
        else {
            pfmath_ffftNi(line, l2.data(), W, twr.data());
            std::copy(l2.begin(), l2.end(), line);
        }
    }
    if (rowspec) *rowspec = spectrum;
    std::vector<float> out(static_cast<size_t>(W) * H), c(2 * static_cast<size_t>(H) + 2), c2(c.size());
    for (int x = 0; x < W; ++x) {
        for (int r = 0; r < Hc; ++r) {
            c[2 * r] = spectrum[2 * (static_cast<size_t>(r) * W + x)];
            c[2 * r + 1] = spectrum[2 * (static_cast<size_t>(r) * W + x) + 1];
        }
        const float *vals = c.data();
        if (kc >= 1) {
            c[1] = c[H];
            pfmath_ffft2real(c.data(), kc, twc.data(), 1);
        } else {
            for (int k = Hc; k < H; ++k) {
                c[2 * k] = c[2 * (H - k)];
                c[2 * k + 1] = -c[2 * (H - k) + 1];
            }
            pfmath_ffftNi(c.data(), c2.data(), H, twc.data());
            for (int y = 0; y < H; ++y) c2[y] = c2[2 * y];
            vals = c2.data();
        }
        for (int y = 0; y < H; ++y)
            out[static_cast<size_t>(x) * H + y] = ((x + y + H) & 1) ? -vals[y] : vals[y];
    }
    return out;
}

// Writes columns x < n of vals (column x at x * H) into the window of real
// column by column through the operation set-up's float access.
void write_columns(qvimage *real, const std::vector<float> &vals, int H, int n)
{
    qvip8state st;
    ASSERT_GE(qvip8init(&st, real, nullptr, nullptr,
                        QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_UINT32 | QVIP8_FLOAT | QVIP8_DOUBLE | QVIP8_PIXIES | QVIP8_ANYBITS,
                        0, QVIM_FLOAT, 1),
              0);
    qvimage *io = st.block[0].ioimage;
    io->ioset(io, QVIM_SCAN_Y, QVIM_FLOAT, 1);
    for (int x = 0; x < n; ++x) io->iorite(io, 0, const_cast<float *>(vals.data()) + static_cast<size_t>(x) * H, H, x, 0);
    qvip8initr(&st);
}

cd at(const mem &c, int u, int v) { return {c.get(u, v, 0), c.get(u, v, 1)}; }

int bits_of(int type) { return type == 1 ? 8 : type == 2 ? 16 : 0; }

}  // namespace

TEST(FftOps, Sizes)
{
    mem a(1, 8, 1, 256, 256), b(1, 8, 1, 256, 255);
    qvxy d{};
    int t = 0;
    ASSERT_EQ(qvip8_fftsizes(&a.img, &d, &t), 0);
    EXPECT_EQ(d.x, 256);
    EXPECT_EQ(d.y, 129);
    EXPECT_EQ(t, 16);
    ASSERT_EQ(qvip8_fftsizes(&b.img, &d, &t), 0);
    EXPECT_EQ(d.y, 128);
}

TEST(FftOps, ForwardMatchesDirectTransformAndRoundTrips)
{
    struct size { int w, h; };
    const size sizes[] = {{8, 8}, {6, 5}, {5, 8}, {8, 6}, {1, 4}, {4, 1}, {16, 2}, {7, 7}};
    for (int type : {1, 2, 16, 32})
        for (const size &s : sizes) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " " << s.w << "x" << s.h);
            mem real(type, bits_of(type), 1, s.w, s.h), cx(16, 0, 2, s.w, s.h / 2 + 1);
            noise(real, 13);
            ASSERT_EQ(qvip8_fft(nullptr, &real.img, &cx.img), 0);
            const auto ref = reference(real);
            double peak = 0;
            for (const cd &z : ref) peak = std::max(peak, std::abs(z));
            for (int v = 0; v < s.h / 2 + 1; ++v)
                for (int u = 0; u < s.w; ++u)
                    ASSERT_LT(std::abs(at(cx, u, v) - ref[static_cast<size_t>(v) * s.w + u]), 1e-5 * peak + 1e-6)
                        << u << "," << v;
            mem back(type, bits_of(type), 1, s.w, s.h);
            ASSERT_EQ(qvip8_ffti(nullptr, &cx.img, &back.img, 0), 0);
            const double tol = type >= 16 ? 1e-4 : 1.0;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) ASSERT_NEAR(back.get(x, y), real.get(x, y), tol) << x << "," << y;
        }
}

// Every window, pixel type, bits in use and size goes the same way: rows read
// whole in bands, columns gathered and centred in groups, the whole half plane
// transformed in one band or, past its size, band by band with the rows done
// in the spectrum image after. Each value must be bit for bit the one of the
// column-at-a-time transform, whether the spectrum image maps its rows
// (float) or is served through conversion (double, no direct rows).
TEST(FftOps, ForwardBitIdenticalToColumnAtATimeTransform)
{
    struct kind { int type, bits; };
    const kind kinds[] = {{1, 8}, {1, 5}, {2, 12}, {4, 20}, {16, 0}, {32, 0}};
    struct size { int w, h; };
    // Odd and uneven widths (partial groups of columns), odd heights (general
    // column transform), power-of-two and general rows, and sizes past one
    // band (600 x 512, 37 x 8192, 515 x 520). Short general lengths (up to 128
    // outside the prepared passes) go up to eight lines at a time, from two:
    // groups of eight, one and two lines past them, prime lengths up to 127
    // and a factor of 7 (126), and 129, past them (the chirp).
    const size sizes[] = {{1, 1}, {3, 2}, {4, 4}, {5, 7}, {33, 16}, {64, 12}, {70, 9}, {32, 1},
                          {2, 64}, {600, 512}, {37, 8192}, {515, 520}, {17, 17}, {127, 15}, {9, 127},
                          {8, 126}, {129, 18}, {10, 3}, {17, 9}, {17, 1}};
    int big = 0;
    for (const size &s : sizes) {
        const bool large = static_cast<long>(s.w) * s.h > 100000;
        for (const kind &k : kinds) {
            if (large && (++big % 3) != 0) continue;  // the large sizes with a rotating share of the types
            for (int wx : {0, 3})
                for (int wy : {0, 1}) {
                    if (large && (wx || wy)) continue;
                    SCOPED_TRACE(::testing::Message() << "type " << k.type << " bits " << k.bits << " " << s.w << "x"
                                                      << s.h << " window at " << wx << "," << wy);
                    const int Hc = s.h / 2 + 1;
                    mem whole(k.type, k.bits, 1, s.w + wx + 2, s.h + wy + 1);
                    noise(whole, static_cast<uint32_t>(s.w * 31 + s.h + k.type));
                    qvimage real = whole.img;
                    ASSERT_EQ(qvimage_setwind(&real, wx, wy, wx + s.w, wy + s.h), 0);
                    const auto want = stepwise(s.w, s.h, [&](int x, int y) {
                        return static_cast<float>(whole.get(x + wx, y + wy));
                    });
                    for (int road : {0, 1, 2}) {
                        if (large && road != 0 && k.type != 1) continue;
                        SCOPED_TRACE(road == 0   ? "spectrum image of its own"
                                     : road == 1 ? "spectrum through a view without maps"
                                                 : "spectrum in a window");
                        // Its own image: rows running on, one map for all. A window
                        // of a larger image: a map per row. Without maps: the stored
                        // rows of a spectrum view (W x 2 Hc over W x Hc + 1).
                        mem cxall(16, 0, 2, road == 2 ? s.w + 1 : s.w, road == 2 ? Hc + 2 : road == 1 ? Hc + 1 : Hc);
                        qvimage cx = cxall.img, view;
                        const int ox = road == 2 ? 1 : 0, oy = road == 2 ? 2 : 0;
                        if (road == 1) {
                            const qvxy dims{s.w, 2 * Hc};
                            ASSERT_EQ(qvip8_fftcimage(&view, &cxall.img, &dims), 0);
                            cx = view;
                        }
                        ASSERT_EQ(qvimage_setwind(&cx, ox, oy, ox + s.w, oy + Hc), 0);
                        ASSERT_EQ(qvip8_fft(nullptr, &real, &cx), 0);
                        int bad = 0;
                        for (int v = 0; v < Hc; ++v)
                            for (int u = 0; u < s.w; ++u)
                                for (int part = 0; part < 2; ++part) {
                                    const float got = static_cast<float>(cxall.get(u + ox, v + oy, part));
                                    const float w = want[2 * (static_cast<size_t>(v) * s.w + u) + part];
                                    if (std::memcmp(&got, &w, sizeof got) != 0 && ++bad <= 3)
                                        ADD_FAILURE() << u << "," << v << "." << part << ": " << got << " != " << w;
                                }
                        ASSERT_EQ(bad, 0);
                    }
                }
        }
    }
}

// An abort ends the call with the rows and columns done so far written, as a
// column-at-a-time transform stops: spectrum columns before the aborted group
// complete, after it untouched; in the row pass, rows before the aborted row
// transformed, the rest holding their column spectra.
TEST(FftOps, AbortLeavesTheWorkDoneSoFar)
{
    const int W = 80, H = 16, Hc = H / 2 + 1;
    mem real(1, 8, 1, W, H);
    noise(real, 5);
    auto f = [&](int x, int y) { return static_cast<float>(real.get(x, y)); };
    const auto full = stepwise(W, H, f);
    // Column spectra alone: the column pass of a 1-wide window per column.
    std::vector<float> cols(full.size());
    for (int x = 0; x < W; ++x) {
        const auto one = stepwise(1, H, [&](int, int y) { return ((x & 1) ? -1.0f : 1.0f) * f(x, y); });
        for (int r = 0; r < Hc; ++r)
            for (int part = 0; part < 2; ++part)
                cols[2 * (static_cast<size_t>(r) * W + x) + part] = one[2 * r + part];
    }
    // The calls a whole run makes: stage marks (negative second argument),
    // column checks (x, W) at every eighth column, row checks (r, Hc).
    abort_seq none({});
    {
        mem cx(16, 0, 2, W, Hc);
        ASSERT_EQ(qvip8_fft(none.get(), &real.img, &cx.img), 0);
    }
    auto call_of = [&](int a, int b) {
        for (size_t i = 0; i < none.calls.size(); ++i)
            if (none.calls[i] == std::make_pair(a, b)) return static_cast<int>(i) + 1;
        ADD_FAILURE() << "no call " << a << "," << b;
        return 1;
    };
    struct when { int call, col_done, rows_done; };
    const when cases[] = {{call_of(0, W), 0, -1}, {call_of(32, W), 32, -1}, {call_of(72, W), 64, -1},
                          {call_of(0, Hc), W, 0}, {call_of(8, Hc), W, 8}};
    for (const when &c : cases)
        for (int own : {1, 0}) {
            SCOPED_TRACE(::testing::Message() << "call " << c.call << (own ? " own image" : " window"));
            // The spectrum as an image of its own (one map) or a window of a wider one.
            mem cx(16, 0, 2, own ? W : W + 3, Hc);
            qvimage cw = cx.img;
            ASSERT_EQ(qvimage_setwind(&cw, 0, 0, W, Hc), 0);
            for (auto &b : cx.px) b = 0x7F;
            std::vector<int> answers(static_cast<size_t>(c.call), 0);
            answers.back() = 9;
            abort_seq ab(answers);
            ASSERT_EQ(qvip8_fft(ab.get(), &real.img, &cw), 9);
            for (int v = 0; v < Hc; ++v)
                for (int u = 0; u < W; ++u)
                    for (int part = 0; part < 2; ++part) {
                        const float got = static_cast<float>(cx.get(u, v, part));
                        const size_t i = 2 * (static_cast<size_t>(v) * W + u) + part;
                        float want;
                        if (c.rows_done < 0) {
                            if (u >= c.col_done) {
                                EXPECT_EQ(cx.px[cx.index(u, v, part) * 4], 0x7F) << u << "," << v;
                                continue;
                            }
                            want = cols[i];
                        } else {
                            want = v < c.rows_done ? full[i] : cols[i];
                        }
                        ASSERT_EQ(got, want) << u << "," << v << "." << part;
                    }
        }
}

// The unscaled inverse: spectrum rows gathered into columns in bands, the
// real rows written whole. Every pixel is bit for bit what the column at a
// time inverse writes through the same float access, over pixel types, bits
// in use, windows, odd sizes and the three spectrum roads; an abort at a
// column leaves the columns before it written. A whole call leaves each
// spectrum row as its inverse along x (qv_fft_ops.h), bit for bit.
TEST(FftOps, InverseBitIdenticalToColumnAtATimeInverse)
{
    struct kind { int type, bits; };
    const kind kinds[] = {{1, 8}, {1, 5}, {2, 12}, {4, 20}, {16, 0}, {32, 0}};
    struct size { int w, h; };
    // As the forward's sizes (short general lengths up to eight lines at a time, at and past 128).
    const size sizes[] = {{1, 1},   {3, 2},     {4, 4},   {5, 7},   {33, 16}, {64, 12},  {70, 9},   {32, 1},  {2, 64},
                          {600, 512}, {515, 520}, {17, 17}, {127, 15}, {9, 127}, {8, 126}, {129, 18},
                          {10, 3},    {17, 9},    {17, 1}};
    int big = 0;
    for (const size &s : sizes) {
        const bool large = static_cast<long>(s.w) * s.h > 100000;
        const int Hc = s.h / 2 + 1;
        for (const kind &k : kinds) {
            if (large && (++big % 3) != 0) continue;
            mem spectrum(16, 0, 2, s.w, Hc);
            noise(spectrum, static_cast<uint32_t>(s.w + 7 * s.h));
            for (auto i = 0u; i < spectrum.px.size() / 4; ++i) {  // centred values, a spread of signs and sizes
                float v;
                std::memcpy(&v, &spectrum.px[4 * i], 4);
                v = (v - 0.5f) * 40.0f;
                std::memcpy(&spectrum.px[4 * i], &v, 4);
            }
            const std::vector<float> stored(reinterpret_cast<const float *>(spectrum.px.data()),
                                            reinterpret_cast<const float *>(spectrum.px.data()) + spectrum.px.size() / 4);
            std::vector<float> rowspec;
            const auto vals = stepwise_inverse(s.w, s.h, stored, &rowspec);
            for (int wx : {0, 3}) {
                if (large && wx) continue;
                mem want(k.type, k.bits, 1, s.w + wx + 1, s.h + 1);
                qvimage wreal = want.img;
                ASSERT_EQ(qvimage_setwind(&wreal, wx, 1, wx + s.w, 1 + s.h), 0);
                write_columns(&wreal, vals, s.h, s.w);
                for (int road : {0, 1, 2}) {
                    if (large && road != 0 && k.type != 1) continue;
                    for (int stop_at : {-1, 8, 40}) {
                        if (stop_at >= s.w || (large && stop_at >= 0)) continue;
                        SCOPED_TRACE(::testing::Message() << "type " << k.type << " bits " << k.bits << " " << s.w << "x"
                                                          << s.h << " window at " << wx << " road " << road
                                                          << " abort at column " << stop_at);
                        mem cxall(16, 0, 2, road == 2 ? s.w + 1 : s.w, road == 2 ? Hc + 2 : road == 1 ? Hc + 1 : Hc);
                        const int ox = road == 2 ? 1 : 0, oy = road == 2 ? 2 : 0;
                        for (int v = 0; v < Hc; ++v)
                            for (int u = 0; u < s.w; ++u)
                                for (int part = 0; part < 2; ++part) cxall.set(u + ox, v + oy, spectrum.get(u, v, part), part);
                        qvimage cx = cxall.img, view;
                        if (road == 1) {
                            const qvxy dims{s.w, 2 * Hc};
                            ASSERT_EQ(qvip8_fftcimage(&view, &cxall.img, &dims), 0);
                            cx = view;
                        }
                        ASSERT_EQ(qvimage_setwind(&cx, ox, oy, ox + s.w, oy + Hc), 0);
                        mem got(k.type, k.bits, 1, s.w + wx + 1, s.h + 1);
                        qvimage real = got.img;
                        ASSERT_EQ(qvimage_setwind(&real, wx, 1, wx + s.w, 1 + s.h), 0);
                        if (stop_at < 0) {
                            ASSERT_EQ(qvip8_ffti(nullptr, &cx, &real, 0), 0);
                            ASSERT_TRUE(got.px == want.px);
                            for (int v = 0; v < Hc; ++v)
                                for (int u = 0; u < s.w; ++u)
                                    for (int part = 0; part < 2; ++part) {
                                        const float left = static_cast<float>(cxall.get(u + ox, v + oy, part));
                                        const float row = rowspec[2 * (static_cast<size_t>(v) * s.w + u) + part];
                                        ASSERT_EQ(std::memcmp(&left, &row, sizeof left), 0) << u << "," << v << "." << part;
                                    }
                        } else {
                            // Answers 4 at the check of column stop_at (second argument W).
                            struct at_column {
                                qvabort base;
                                int x, w;
                                static int f(qvabort *self, int a, int b)
                                {
                                    auto *me = reinterpret_cast<at_column *>(self);
                                    return a == me->x && b == me->w ? 4 : 0;
                                }
                            } ab{{at_column::f}, stop_at, s.w};
                            ASSERT_EQ(qvip8_ffti(&ab.base, &cx, &real, 0), 4);
                            mem part(k.type, k.bits, 1, s.w + wx + 1, s.h + 1);
                            qvimage preal = part.img;
                            ASSERT_EQ(qvimage_setwind(&preal, wx, 1, wx + s.w, 1 + s.h), 0);
                            write_columns(&preal, vals, s.h, stop_at);
                            ASSERT_TRUE(got.px == part.px);
                        }
                    }
                }
            }
        }
    }
}

// The scaled inverse: the centred columns are kept in the spectrum image (its
// first H floats per column, the rest as the row transforms left it) while
// the largest value is found, then scaled to the value mask and written. The
// real pixels and the spectrum image's final floats are bit for bit those of
// the column-at-a-time inverse; an abort in the first column pass leaves the
// real image untouched and the columns before it in the spectrum image.
TEST(FftOps, ScaledInverseBitIdenticalToColumnAtATimeInverse)
{
    struct kind { int type, bits; };
    const kind kinds[] = {{1, 8}, {2, 12}, {16, 0}};
    struct size { int w, h; };
    const size sizes[] = {{1, 1}, {3, 2}, {5, 7}, {33, 16}, {70, 9}, {64, 12}, {600, 512}, {17, 17}, {9, 127}};
    for (const size &s : sizes)
        for (const kind &k : kinds)
            for (int road : {0, 1, 2})
                for (int stop_at : {-1, 40}) {
                    const bool large = static_cast<long>(s.w) * s.h > 100000;
                    if (stop_at >= s.w || (large && (road != 0 || k.type != 1))) continue;
                    SCOPED_TRACE(::testing::Message() << "type " << k.type << " " << s.w << "x" << s.h << " road "
                                                      << road << " abort at column " << stop_at);
                    const int W = s.w, H = s.h, Hc = H / 2 + 1;
                    mem spectrum(16, 0, 2, W, Hc);
                    noise(spectrum, static_cast<uint32_t>(3 * W + H));
                    std::vector<float> stored(reinterpret_cast<const float *>(spectrum.px.data()),
                                              reinterpret_cast<const float *>(spectrum.px.data()) + spectrum.px.size() / 4);
                    for (float &v : stored) v = (v - 0.3f) * 10.0f;
                    std::vector<float> rowspec;
                    const auto vals = stepwise_inverse(W, H, stored, &rowspec);
                    float top = 0;
                    for (float v : vals)
                        if (v > top) top = v;
                    const double mask = k.type == 16 ? 1.0 : double((1u << k.bits) - 1);
                    const float f = top == 0 ? 1.0f : static_cast<float>(mask / top);
                    std::vector<float> scaled(vals);
                    for (float &v : scaled) v *= f;
                    // The spectrum image's floats afterwards: column x's first H
                    // floats its centred values (for columns done), then the rest.
                    const int done = stop_at < 0 ? W : stop_at;
                    std::vector<float> after(rowspec);
                    for (int x = 0; x < done; ++x)
                        for (int y = 0; y < H; ++y)
                            after[2 * (static_cast<size_t>(y / 2) * W + x) + (y & 1)] = vals[static_cast<size_t>(x) * H + y];
                    mem want(k.type, k.bits, 1, W, H);
                    if (stop_at < 0) write_columns(&want.img, scaled, H, W);
                    mem cxall(16, 0, 2, road == 2 ? W + 1 : W, road == 2 ? Hc + 2 : road == 1 ? Hc + 1 : Hc);
                    const int ox = road == 2 ? 1 : 0, oy = road == 2 ? 2 : 0;
                    for (int v = 0; v < Hc; ++v)
                        for (int u = 0; u < W; ++u)
                            for (int part = 0; part < 2; ++part)
                                cxall.set(u + ox, v + oy, stored[2 * (static_cast<size_t>(v) * W + u) + part], part);
                    qvimage cx = cxall.img, view;
                    if (road == 1) {
                        const qvxy dims{W, 2 * Hc};
                        ASSERT_EQ(qvip8_fftcimage(&view, &cxall.img, &dims), 0);
                        cx = view;
                    }
                    ASSERT_EQ(qvimage_setwind(&cx, ox, oy, ox + W, oy + Hc), 0);
                    mem got(k.type, k.bits, 1, W, H);
                    struct at_column {
                        qvabort base;
                        int x, w;
                        static int f(qvabort *self, int a, int b)
                        {
                            auto *me = reinterpret_cast<at_column *>(self);
                            return a == me->x && b == me->w ? 4 : 0;
                        }
                    } ab{{at_column::f}, stop_at, W};
                    ASSERT_EQ(qvip8_ffti(&ab.base, &cx, &got.img, QV_FFTI_SCALE), stop_at < 0 ? 0 : 4);
                    ASSERT_TRUE(got.px == want.px);
                    int bad = 0;
                    for (int v = 0; v < Hc; ++v)
                        for (int u = 0; u < W; ++u)
                            for (int part = 0; part < 2; ++part) {
                                const float g = static_cast<float>(cxall.get(u + ox, v + oy, part));
                                const float w = after[2 * (static_cast<size_t>(v) * W + u) + part];
                                if (std::memcmp(&g, &w, sizeof g) != 0 && ++bad <= 3)
                                    ADD_FAILURE() << u << "," << v << "." << part << ": " << g << " != " << w;
                            }
                    ASSERT_EQ(bad, 0);
                }
}

// The inverse's quicker path (columns eight at a time through the prepared
// passes, divisions folded into the copies, real rows written straight into a
// float image) against the plain one (QV_FFT_REFERENCE): the same status and
// the same bytes in the real image and in the spectrum image afterwards, over
// column lengths of the prepared passes (40 to 2000), 2160 above their
// per-call scratch limit, powers of two, a prime on the chirp (131) and small
// lengths on the mixed radix; widths about the group of eight and the
// 32-column group (whose columns are read and written together; 43 = 32 + 8 +
// 3 with every real image kind), 1 x N and N x 1; 8-bit, 16-bit and float
// real images, a float window on padded rows, rows a multiple of 512 bytes
// apart (left to the row buffer), a real image over the spectrum's own
// memory, the three spectrum roads, both modes and aborts.
TEST(FftOps, QuickInverseMatchesPlainPath)
{
    struct size { int w, h; };
    const size sizes[] = {{9, 40}, {8, 45}, {17, 36}, {33, 1000}, {1, 40}, {40, 1}, {1000, 2}, {7, 2000}, {16, 2160},
                          {12, 131}, {9, 17}, {128, 40}, {24, 64}, {1, 1}, {3, 5}, {43, 40},
                          // Powers of two: rows and half columns below and at the prepared
                          // passes' shortest (32), at and past their stack scratch (2048);
                          // columns eight and 32 at a time and the rest one by one.
                          {32, 64}, {16, 32}, {64, 8}, {4096, 2}, {2, 4096}, {41, 64}, {9, 256},
                          // Rows of the prepared passes eight at a time: one group exactly (8
                          // rows), one group and one left at an odd length, rows and columns
                          // of 96 (a radix-8 pass); 36 rows of 36, where the aborts at 8 and
                          // 24 stop the row pass.
                          {36, 14}, {45, 17}, {96, 96}, {36, 70}};
    struct real_kind { int type, bits, pad; };  // pad: extra columns, the window starting at 1
    const real_kind kinds[] = {{16, 0, 0}, {1, 8, 0}, {16, 0, 3}, {2, 12, 0}};
    struct result {
        int status;
        std::vector<unsigned char> real, spectrum;
    };
    for (const size &s : sizes) {
        const int W = s.w, H = s.h, Hc = H / 2 + 1;
        // Larger sizes only plainly (kept quick under the sanitisers).
        const bool large = static_cast<long>(W) * H > 5000, huge = static_cast<long>(W) * H > 40000;
        for (const real_kind &k : kinds)
            for (int road : {0, 1, 2})
                for (int mode : {0, int{QV_FFTI_SCALE}})
                    for (int stop_at : {-1, 8, 24}) {  // checks come every eighth column
                        // The other roads, the scaled mode and the aborts on the float
                        // image alone.
                        const bool first = k.type == 16 && !k.pad;
                        if (stop_at >= W || ((road != 0 || mode != 0 || stop_at >= 0) && !first) ||
                            (large && (road != 0 || stop_at >= 0 || mode != 0 || k.type == 2)) ||
                            (huge && k.type != 16))
                            continue;
                        SCOPED_TRACE(::testing::Message() << W << "x" << H << " type " << k.type << " pad " << k.pad
                                                          << " road " << road << " mode " << mode << " abort at " << stop_at);
                        auto run = [&](bool plain) {
                            mem cxall(16, 0, 2, road == 2 ? W + 1 : W, road == 2 ? Hc + 2 : road == 1 ? Hc + 1 : Hc);
                            const int ox = road == 2 ? 1 : 0, oy = road == 2 ? 2 : 0;
                            uint32_t r = static_cast<uint32_t>(W * 7919 + H);
                            for (int v = 0; v < Hc; ++v)
                                for (int u = 0; u < W; ++u)
                                    for (int part = 0; part < 2; ++part) {
                                        r = r * 1664525u + 1013904223u;
                                        // A spread of signs and sizes, with zeros of both signs.
                                        const int pick = (r >> 24) % 16;
                                        const double val = pick == 0 ? 0.0 : pick == 1 ? -0.0
                                                                                        : ((r >> 8) % 20001 - 10000.0) / 64.0;
                                        cxall.set(u + ox, v + oy, val, part);
                                    }
                            qvimage cx = cxall.img, view;
                            if (road == 1) {
                                const qvxy dims{W, 2 * Hc};
                                EXPECT_EQ(qvip8_fftcimage(&view, &cxall.img, &dims), 0);
                                cx = view;
                            }
                            EXPECT_EQ(qvimage_setwind(&cx, ox, oy, ox + W, oy + Hc), 0);
                            mem out(k.type, k.bits, 1, W + k.pad, H);
                            qvimage real = out.img;
                            if (k.pad) {
                                EXPECT_EQ(qvimage_setwind(&real, 1, 0, 1 + W, H), 0);
                            }
                            struct at_column {
                                qvabort base;
                                int x, w;
                                static int f(qvabort *self, int a, int b)
                                {
                                    auto *me = reinterpret_cast<at_column *>(self);
                                    return a == me->x && b == me->w ? 4 : 0;
                                }
                            } ab{{at_column::f}, stop_at, W};
                            result res;
                            if (plain) {
                                qvtest::reference_on on("QV_FFT_REFERENCE");
                                res.status = qvip8_ffti(&ab.base, &cx, &real, mode);
                            } else {
                                res.status = qvip8_ffti(&ab.base, &cx, &real, mode);
                            }
                            res.real = out.px;
                            res.spectrum = cxall.px;
                            return res;
                        };
                        const result fast = run(false), plain = run(true);
                        EXPECT_EQ(fast.status, stop_at < 0 ? 0 : 4);
                        EXPECT_EQ(fast.status, plain.status);
                        EXPECT_TRUE(fast.real == plain.real);
                        EXPECT_TRUE(fast.spectrum == plain.spectrum);
                    }
    }
}

// A float real image laid over the spectrum's own memory (the real rows are
// not written straight where they would overwrite spectrum rows still to be
// read): the quicker path leaves the bytes the plain one leaves.
TEST(FftOps, QuickInverseIntoTheSpectrumsMemory)
{
    for (const int H : {40, 1000}) {
        const int W = 16, Hc = H / 2 + 1;
        auto run = [&](bool plain) {
            std::vector<float> buf(2 * static_cast<size_t>(W) * Hc + static_cast<size_t>(W) * H);
            for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<float>((i * 2654435761u) % 1000) / 16.0f - 30.0f;
            qvimage cx, real;
            const qvxy cd{W, Hc}, rd{W, H};
            EXPECT_EQ(qvimage_memory(&cx, buf.data(), &cd, 0, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX, 0), 0);
            // The real rows start inside the spectrum's second half.
            EXPECT_EQ(qvimage_memory(&real, buf.data() + W * Hc, &rd, 0, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY, 0), 0);
            real.data.use.minimum = 0.0f;
            real.data.place.maximum = 1.0f;
            int st;
            if (plain) {
                qvtest::reference_on on("QV_FFT_REFERENCE");
                st = qvip8_ffti(nullptr, &cx, &real, 0);
            } else {
                st = qvip8_ffti(nullptr, &cx, &real, 0);
            }
            EXPECT_EQ(st, 0);
            return buf;
        };
        const auto fast = run(false), plain = run(true);
        EXPECT_EQ(0, std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(float))) << "H " << H;
    }
}

// The short general lengths go eight rows or columns at a time, one AVX vector a value
// where the processor has AVX2 and two SSE vectors otherwise (QV_FFT_LANES_BASELINE
// asks for those here): both forms give the bytes of the line-at-a-time path
// (QV_FFT_REFERENCE), forward and inverse, at 1, 2, 7, 8, 9, 15, 16 and 17 columns of
// lengths 9 and 126 (2 3^2 7: the general radix) and as many rows (H / 2 + 1) of
// lengths 9 and 127 (a prime: the direct sums).
// The forward reads a float image's rows where they lie, except where they share
// memory with a spectrum written in place (its columns are written while later
// columns are still to be read): real rows laid over the spectrum's memory (at its
// start, its middle, or just past its end, where they may be read in place) give
// the plain path's bytes, which reads every row before it writes. Also about
// the other limits of the reading in place: rows 512 bytes apart (128 floats,
// copied) or not, a window in one band (2^18 floats) or more.
TEST(FftOps, ForwardOfRowsLyingInTheSpectrumsMemory)
{
    struct size { int w, h; };
    for (const size s : {size{17, 9}, size{9, 9}, size{64, 64}, size{40, 17}, size{1, 1}, size{128, 9}, size{127, 9},
                         size{2047, 128}, size{2049, 128}}) {
        const int W = s.w, H = s.h, Hc = H / 2 + 1;
        const size_t sfloats = 2 * static_cast<size_t>(W) * Hc;
        for (const size_t at : {size_t{0}, sfloats / 2, sfloats}) {
            if (W > 1000 && at != sfloats) continue;
            SCOPED_TRACE(::testing::Message() << W << "x" << H << " rows at " << at);
            auto run = [&](bool plain) {
                std::vector<float> buf(sfloats + static_cast<size_t>(W) * H);
                for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<float>((i * 2654435761u) % 1000) / 16.0f - 30.0f;
                qvimage cx, real;
                const qvxy cd{W, Hc}, rd{W, H};
                EXPECT_EQ(qvimage_memory(&cx, buf.data(), &cd, 0, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX, 0), 0);
                EXPECT_EQ(qvimage_memory(&real, buf.data() + at, &rd, 0, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY, 0), 0);
                real.data.use.minimum = 0.0f;
                real.data.place.maximum = 1.0f;
                qvtest::reference_on on("QV_FFT_REFERENCE", plain ? "1" : "0");
                EXPECT_EQ(qvip8_fft(nullptr, &real, &cx), 0);
                return buf;
            };
            const auto fast = run(false), plain = run(true);
            EXPECT_EQ(0, std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(float)));
        }
    }
}

TEST(FftOps, EightLinesAtATimeBothFormsMatchLineAtATime)
{
    struct size { int w, h; };
    std::vector<size> sizes;
    for (const int lines : {1, 2, 7, 8, 9, 15, 16, 17}) {
        sizes.push_back({lines, 9});
        sizes.push_back({lines, 126});
        sizes.push_back({9, 2 * lines - 1});
        sizes.push_back({127, 2 * lines - 1});
    }
    enum form { fast, baseline, plain };
    for (const size &s : sizes) {
        const int W = s.w, H = s.h, Hc = H / 2 + 1;
        SCOPED_TRACE(::testing::Message() << W << "x" << H);
        std::vector<float> img(static_cast<size_t>(W) * H), spectrum_in(2 * static_cast<size_t>(W) * Hc);
        uint32_t r = static_cast<uint32_t>(W * 7919 + H);
        for (float &v : img) v = static_cast<float>((r = r * 1664525u + 1013904223u) >> 20) / 16.0f - 100.0f;
        for (float &v : spectrum_in) v = static_cast<float>((r = r * 1664525u + 1013904223u) >> 20) / 16.0f - 100.0f;
        std::vector<float> fwd[3], inv[3];
        for (const form f : {fast, baseline, plain}) {
            qvtest::reference_on on(f == plain ? "QV_FFT_REFERENCE" : "QV_FFT_LANES_BASELINE", f == fast ? "0" : "1");
            fwd[f].assign(spectrum_in.size(), 1.0f);
            inv[f].assign(img.size(), 1.0f);
            std::vector<float> sp = spectrum_in;
            qvimage ri, si, ro, so;
            const qvxy rd{W, H}, sd{W, Hc};
            ASSERT_EQ(qvimage_memory(&ri, img.data(), &rd, 0, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY, 0), 0);
            ASSERT_EQ(qvimage_memory(&so, fwd[f].data(), &sd, 0, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX, 0), 0);
            ASSERT_EQ(qvip8_fft(nullptr, &ri, &so), 0);
            ASSERT_EQ(qvimage_memory(&si, sp.data(), &sd, 0, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX, 0), 0);
            ASSERT_EQ(qvimage_memory(&ro, inv[f].data(), &rd, 0, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY, 0), 0);
            ro.data.use.minimum = 0.0f;
            ro.data.place.maximum = 1.0f;
            ASSERT_EQ(qvip8_ffti(nullptr, &si, &ro, 0), 0);
        }
        for (const form f : {fast, baseline}) {
            EXPECT_EQ(0, std::memcmp(fwd[f].data(), fwd[plain].data(), fwd[f].size() * sizeof(float))) << "forward, form " << f;
            EXPECT_EQ(0, std::memcmp(inv[f].data(), inv[plain].data(), inv[f].size() * sizeof(float))) << "inverse, form " << f;
        }
    }
}

// The eight-line transforms move columns straight between the images' rows and
// their lanes (up to eight at a time, the last group short): on padded rows, with
// the spectrum not held as one run (its rows through its access) and the real rows
// written where they lie, each call writes its window's values, the same as the
// plain path's on packed images, and not a byte around them. Sizes at the groups'
// edges and about the scratch held in the call's records (lines of up to 128 values,
// bands of up to 1024 floats) or asked of the heap.
TEST(FftOps, EightLinesAtATimeOnPaddedRowsWriteOnlyTheirWindow)
{
    struct size { int w, h; };
    const size sizes[] = {{2, 9},  {3, 9},  {7, 9},  {9, 9},  {10, 9},   {15, 9},  {17, 9}, {23, 9},
                          {17, 3}, {70, 9}, {71, 9}, {108, 9}, {109, 9}, {128, 3}, {129, 3}, {9, 127},
                          {17, 25}, {33, 15}};
    constexpr float kSentinel = -12345.5f;
    for (const size &s : sizes) {
        const int W = s.w, H = s.h, Hc = H / 2 + 1;
        SCOPED_TRACE(::testing::Message() << W << "x" << H);
        std::vector<float> img(static_cast<size_t>(W) * H), spectrum_in(2 * static_cast<size_t>(W) * Hc);
        uint32_t r = static_cast<uint32_t>(W * 7919 + H);
        for (float &v : img) v = static_cast<float>((r = r * 1664525u + 1013904223u) >> 20) / 16.0f - 100.0f;
        for (float &v : spectrum_in) v = static_cast<float>((r = r * 1664525u + 1013904223u) >> 20) / 16.0f - 100.0f;
        // The plain path on packed images.
        std::vector<float> want_fwd(spectrum_in.size()), want_inv(img.size());
        {
            reference_on on("QV_FFT_REFERENCE");
            std::vector<float> sp = spectrum_in;
            qvimage ri, si, ro, so;
            const qvxy rd{W, H}, sd{W, Hc};
            ASSERT_EQ(qvimage_memory(&ri, img.data(), &rd, 0, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY, 0), 0);
            ASSERT_EQ(qvimage_memory(&so, want_fwd.data(), &sd, 0, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX, 0), 0);
            ASSERT_EQ(qvip8_fft(nullptr, &ri, &so), 0);
            ASSERT_EQ(qvimage_memory(&si, sp.data(), &sd, 0, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX, 0), 0);
            ASSERT_EQ(qvimage_memory(&ro, want_inv.data(), &rd, 0, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY, 0), 0);
            ro.data.use.minimum = 0.0f;
            ro.data.place.maximum = 1.0f;
            ASSERT_EQ(qvip8_ffti(nullptr, &si, &ro, 0), 0);
        }
        // Padded: real rows of W + 3 floats (window from x = 2), spectrum rows of W + 2
        // complex values and one more row (window from (1, 1)).
        const int rw = W + 3, sw = W + 2, sh = Hc + 1;
        for (const bool baseline : {false, true}) {
            SCOPED_TRACE(baseline ? "baseline form" : "processor's form");
            reference_on form("QV_FFT_LANES_BASELINE", baseline ? "1" : "0");
            std::vector<float> rbuf(static_cast<size_t>(rw) * H, kSentinel), sbuf(2 * static_cast<size_t>(sw) * sh, kSentinel);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) rbuf[static_cast<size_t>(y) * rw + 2 + x] = img[static_cast<size_t>(y) * W + x];
            qvimage ri, si;
            const qvxy rd{rw, H}, sd{sw, sh};
            ASSERT_EQ(qvimage_memory(&ri, rbuf.data(), &rd, 0, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY, 0), 0);
            ASSERT_EQ(qvimage_memory(&si, sbuf.data(), &sd, 0, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX, 0), 0);
            ASSERT_EQ(qvimage_setwind(&ri, 2, 0, 2 + W, H), 0);
            ASSERT_EQ(qvimage_setwind(&si, 1, 1, 1 + W, 1 + Hc), 0);
            ri.data.use.minimum = 0.0f;
            ri.data.place.maximum = 1.0f;
            ASSERT_EQ(qvip8_fft(nullptr, &ri, &si), 0);
            int wrong = 0;
            for (int v = 0; v < sh; ++v)
                for (int u = 0; u < 2 * sw; ++u) {
                    const float got = sbuf[static_cast<size_t>(v) * 2 * sw + u];
                    const bool in = v >= 1 && u >= 2 && u < 2 + 2 * W;
                    const float want = in ? want_fwd[static_cast<size_t>(v - 1) * 2 * W + u - 2] : kSentinel;
                    wrong += std::memcmp(&got, &want, sizeof got) != 0;
                }
            EXPECT_EQ(wrong, 0) << "forward";
            // The inverse of the plain path's input, back into the padded real rows.
            for (int v = 0; v < Hc; ++v)
                std::memcpy(&sbuf[(static_cast<size_t>(v) + 1) * 2 * sw + 2], &spectrum_in[static_cast<size_t>(v) * 2 * W],
                            sizeof(float) * 2 * W);
            std::fill(rbuf.begin(), rbuf.end(), kSentinel);
            ASSERT_EQ(qvip8_ffti(nullptr, &si, &ri, 0), 0);
            wrong = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < rw; ++x) {
                    const float got = rbuf[static_cast<size_t>(y) * rw + x];
                    const float want = x >= 2 && x < 2 + W ? want_inv[static_cast<size_t>(y) * W + x - 2] : kSentinel;
                    wrong += std::memcmp(&got, &want, sizeof got) != 0;
                }
            EXPECT_EQ(wrong, 0) << "inverse";
        }
    }
}

TEST(FftOps, ConstantWindowHasOnlyTheCentredZeroFrequency)
{
    for (int n : {8, 6}) {
        mem real(1, 8, 1, n, n), cx(16, 0, 2, n, n / 2 + 1);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) real.set(x, y, 10);
        ASSERT_EQ(qvip8_fft(nullptr, &real.img, &cx.img), 0);
        for (int v = 0; v <= n / 2; ++v)
            for (int u = 0; u < n; ++u) {
                const double want = (u == n / 2 && v == n / 2) ? 10.0 * n * n : 0.0;
                EXPECT_NEAR(std::abs(at(cx, u, v)), want, 1e-3) << n << ": " << u << "," << v;
            }
    }
}

TEST(FftOps, ScaledInverseReachesTheValueMask)
{
    mem real(1, 8, 1, 8, 6), cx(16, 0, 2, 8, 4), back(1, 8, 1, 8, 6);
    noise(real, 2);
    ASSERT_EQ(qvip8_fft(nullptr, &real.img, &cx.img), 0);
    ASSERT_EQ(qvip8_ffti(nullptr, &cx.img, &back.img, QV_FFTI_SCALE), 0);
    double top = 0, rtop = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            top = std::max(top, back.get(x, y));
            rtop = std::max(rtop, real.get(x, y));
        }
    EXPECT_EQ(top, 255);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_NEAR(back.get(x, y), real.get(x, y) * 255.0 / rtop, 1.0);
}

TEST(FftOps, RefusesMismatchedSpectra)
{
    mem real(1, 8, 1, 8, 8), tall(16, 0, 2, 8, 8), one(16, 0, 1, 8, 5), ok(16, 0, 2, 8, 5);
    EXPECT_EQ(qvip8_fft(nullptr, &real.img, &tall.img), QV_EARG);
    EXPECT_EQ(qvip8_fft(nullptr, &real.img, &one.img), QV_EARG);
    EXPECT_EQ(qvip8_ffti(nullptr, &tall.img, &real.img, 0), QV_EARG);
    EXPECT_EQ(qvip8_fftlogmag(nullptr, &tall.img, &real.img), QV_EARG);
    EXPECT_EQ(qvip8_fftlmagscale(nullptr, &real.img, &tall.img), QV_EARG);
    EXPECT_EQ(qvip8_fftfilterz(nullptr, &real.img, &tall.img, 'g', 1), QV_EARG);
    EXPECT_EQ(qvip8_fftfilterz(nullptr, &real.img, &ok.img, 'x', 1), QV_EARG);
    EXPECT_EQ(qvip8_fft(nullptr, nullptr, &ok.img), QV_EARG);
    // The first nonzero abort answer ends the call.
    abort_at ab(0, 6);
    EXPECT_EQ(qvip8_fft(ab.get(), &real.img, &ok.img), 6);
}

TEST(FftOps, LogMagnitudeDisplayAndBack)
{
    const int n = 16;
    mem real(1, 8, 1, n, n), cx(16, 0, 2, n, n / 2 + 1), disp(1, 8, 1, n, n);
    noise(real, 5);
    ASSERT_EQ(qvip8_fft(nullptr, &real.img, &cx.img), 0);
    ASSERT_EQ(qvip8_fftlogmag(nullptr, &cx.img, &disp.img), 0);
    double top = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) top = std::max(top, disp.get(x, y));
    EXPECT_EQ(top, 127);
    for (int y = n / 2 + 1; y < n; ++y)
        for (int x = 0; x < n; ++x) ASSERT_EQ(disp.get(x, y), disp.get((n - x) % n, n - y)) << x << "," << y;

    // With a float display the way back is the identity, and an edited
    // display is followed: the log magnitudes afterwards are the edited ones.
    mem fd(16, 0, 1, n, n), fd2(16, 0, 1, n, n), cx2(16, 0, 2, n, n / 2 + 1);
    fd.img.data.place.maximum = 255.0f;
    fd2.img.data.place.maximum = 255.0f;
    ASSERT_EQ(qvip8_fftlogmag(nullptr, &cx.img, &fd.img), 0);
    cx2.px = cx.px;
    ASSERT_EQ(qvip8_fftlmagscale(nullptr, &fd.img, &cx2.img), 0);
    for (int v = 0; v <= n / 2; ++v)
        for (int u = 0; u < n; ++u) ASSERT_LT(std::abs(at(cx2, u, v) - at(cx, u, v)), 1e-3 * (1 + std::abs(at(cx, u, v))));
    // Halve everything but the peak (which keeps the scale).
    double peak = 0;
    int pu = 0, pv = 0;
    for (int v = 0; v <= n / 2; ++v)
        for (int u = 0; u < n; ++u)
            if (std::norm(at(cx, u, v)) > peak) {
                peak = std::norm(at(cx, u, v));
                pu = u;
                pv = v;
            }
    for (int v = 0; v <= n / 2; ++v)
        for (int u = 0; u < n; ++u)
            if (u != pu || v != pv) fd.set(u, v, fd.get(u, v) / 2);
    ASSERT_EQ(qvip8_fftlmagscale(nullptr, &fd.img, &cx2.img), 0);
    ASSERT_EQ(qvip8_fftlogmag(nullptr, &cx2.img, &fd2.img), 0);
    for (int v = 0; v <= n / 2; ++v)
        for (int u = 0; u < n; ++u) ASSERT_NEAR(fd2.get(u, v), fd.get(u, v), 1e-2) << u << "," << v;

    // An all-zero spectrum displays as 0 and is left alone.
    mem zero(16, 0, 2, n, n / 2 + 1), zd(1, 8, 1, n, n);
    zd.set(3, 3, 9);
    ASSERT_EQ(qvip8_fftlogmag(nullptr, &zero.img, &zd.img), 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) ASSERT_EQ(zd.get(x, y), 0);
    ASSERT_EQ(qvip8_fftlmagscale(nullptr, &zd.img, &zero.img), 0);
}

TEST(FftOps, Filters)
{
    const int W = 8, H = 6, Hc = 4;
    mem real(16, 0, 1, W, H), cx(16, 0, 2, W, Hc);
    noise(cx, 3);
    const std::vector<unsigned char> orig = cx.px;
    ASSERT_EQ(qvip8_fftfilterz(nullptr, &real.img, &cx.img, 'g', 0), 0);
    EXPECT_EQ(cx.px, orig);
    for (int mode : {'g', 'G'}) {
        cx.px = orig;
        ASSERT_EQ(qvip8_fftfilterz(nullptr, &real.img, &cx.img, mode, 40), 0);
        const double D = 2 * 40.0 * 40.0 * 16 / 65536;
        mem ref(16, 0, 2, W, Hc);
        ref.px = orig;
        for (int r = 0; r < Hc; ++r)
            for (int i = 0; i < W; ++i) {
                double dx = (W >> 1) - (W - i), dy = (H >> 1) - r;
                if (mode == 'G') {
                    dx = (W >> 1) - std::fabs(dx);
                    dy = (H >> 1) - std::fabs(dy);
                }
                const double g = std::exp(-(dx * dx + dy * dy) / D);
                for (int c = 0; c < 2; ++c) EXPECT_NEAR(cx.get(i, r, c), ref.get(i, r, c) * g, 1e-6);
            }
    }
    // The limits of sigma: a huge one keeps everything, a tiny one only the
    // zero frequency (low pass, at (W/2, H/2)) or the corner row and column
    // frequency (high pass, at (0, 0)); where D underflows as where it does not.
    mem kept0(16, 0, 2, W, Hc);
    kept0.px = orig;
    for (int mode : {'g', 'G'})
        for (double sigma : {1e-100, 1e-300, 5e-324, 1e300}) {
            SCOPED_TRACE(testing::Message() << char(mode) << " sigma " << sigma);
            cx.px = orig;
            ASSERT_EQ(qvip8_fftfilterz(nullptr, &real.img, &cx.img, mode, sigma), 0);
            for (int r = 0; r < Hc; ++r)
                for (int i = 0; i < W; ++i) {
                    const bool kept = sigma > 1 || (mode == 'g' ? i == W / 2 && r == H / 2 : i == 0 && r == 0);
                    for (int c = 0; c < 2; ++c) ASSERT_EQ(cx.get(i, r, c), kept ? kept0.get(i, r, c) : 0.0);
                }
        }
    cx.px = orig;
    ASSERT_EQ(qvip8_fftfilterz(nullptr, &real.img, &cx.img, 'r', 2), 0);
    mem ref(16, 0, 2, W, Hc);
    ref.px = orig;
    for (int r = 0; r < Hc; ++r)
        for (int i = 0; i < W; ++i) {
            const cd z = at(ref, i, r), want = z * std::abs(z);
            EXPECT_LT(std::abs(at(cx, i, r) - want), 1e-5);
        }
}

TEST(FftOps, TimeFrequencyAnalysis)
{
    const int W = 3, H = 2, D = 8, K = (D + 1) / 2;
    std::vector<uint8_t> data(static_cast<size_t>(W) * H * D);
    auto px = [&](int x, int y, int z) -> uint8_t & { return data[(static_cast<size_t>(z) * H + y) * W + x]; };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int z = 0; z < D; ++z) {
                const int f = 1 + (x + y) % 3;  // frequency 1, 2 or 3
                px(x, y, z) = static_cast<uint8_t>(100 + 80 * std::cos(2 * kPi * f * z / D) + 5 * x);
            }
    qvimage3 seq;
    qvxyz dims{W, H, D};
    ASSERT_EQ(qvimage3_memory(&seq, data.data(), &dims, 0, 1, 8, 1, 1, 0), 0);
    mem res(1, 8, 1, W, H);
    ASSERT_EQ(qvip8_timefreqanalysis(nullptr, &seq, &res.img, 'm'), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) EXPECT_EQ(res.get(x, y), (255 * (1 + (x + y) % 3)) / K) << x << "," << y;
    // Mean frequency against a direct computation.
    ASSERT_EQ(qvip8_timefreqanalysis(nullptr, &seq, &res.img, 'c'), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double sw = 0, skw = 0;
            for (int k = 1; k < K; ++k) {
                cd s = 0;
                for (int z = 0; z < D; ++z) s += double(px(x, y, z)) * std::polar(1.0, 2 * kPi * z * k / D);
                const double w = std::log(std::norm(s) + 1);
                sw += w;
                skw += k * w;
            }
            EXPECT_NEAR(res.get(x, y), 255 * (skw / sw) / K, 1.0) << x << "," << y;
        }
    // Mode 0 replaces each sequence by its scaled log power spectrum.
    ASSERT_EQ(qvip8_timefreqanalysis(nullptr, &seq, &res.img, 0), 0);
    int top = 0;
    for (int z = 0; z < D; ++z) top = std::max<int>(top, px(1, 1, z));
    EXPECT_GE(top, 254);
    mem wrong(1, 8, 1, W + 1, H);
    EXPECT_EQ(qvip8_timefreqanalysis(nullptr, &seq, &wrong.img, 'm'), QV_EARG);
    EXPECT_EQ(qvip8_timefreqanalysis(nullptr, nullptr, &res.img, 'm'), QV_EARG);
}

// Each allocation request of a transform refused in turn (the kept tables of
// the one-dimensional transforms dropped before every call, so that they are
// among the requests): the call answers 0 with every byte of the destination
// as with memory to spare, or QV_ENOMEM with the destination untouched, never
// another rounding. The inverse both ways (QV_FFT_REFERENCE), the forward
// transform and the time-frequency analysis; lengths of the chirp (131, 136,
// 236, 257; 32771 past its old end, through passes longer than 2^16; 131101,
// whose tables are made for the call, not kept), of the prepared passes (40;
// 4096 past their stack scratch) and powers of two through the real
// transform's half length.
TEST(FftOps, RefusedMemoryGivesTheFullResultOrNone)
{
    // Lengths enough to push every earlier entry out of both kept-table caches.
    auto drop_tables = [] {
        unarmed u;
        for (int n : {137, 139, 149, 151, 32, 36, 48, 54, 60, 64, 72, 75}) {
            std::vector<float> src(2 * static_cast<size_t>(n), 1.0f), out(src.size());
            std::vector<double> tw(pfmath_ffftNtwiddlesize(n) / sizeof(double) + 1);
            pfmath_ffftNtwiddle(tw.data(), n);
            pfmath_ffftN(src.data(), out.data(), n, tw.data());
        }
    };
    enum op { inverse, inverse_plain, forward, time_freq };
    struct item { op what; int w, h; };
    const item items[] = {{inverse, 236, 257},   {inverse_plain, 136, 131}, {inverse, 40, 131},  {inverse_plain, 131, 40},
                          {inverse, 4096, 2},    {inverse, 2, 4096},        {forward, 136, 131}, {forward, 4096, 4},
                          {forward, 131, 40},    {time_freq, 3, 257},       {time_freq, 2, 4096},
                          {inverse, 32771, 2},   {inverse_plain, 2, 32771}, {forward, 1, 131101},
                          {forward, 17, 17},     {inverse, 127, 18},
                          {forward, 17, 9},      {inverse, 17, 9},          {forward, 128, 9},   {forward, 129, 9},
                          {inverse, 128, 9},     {inverse, 129, 9},         {forward, 71, 9},    {inverse, 109, 9}};
    for (const item &it : items) {
        const int W = it.w, H = it.h, Hc = H / 2 + 1;
        SCOPED_TRACE(::testing::Message() << "op " << it.what << " " << W << "x" << H);
        struct result {
            int status;
            std::vector<float> before, dst;  // the destination's values before and after
        };
        // One call on fresh images; fail: the request refused (-1 none).
        auto run = [&](long fail, long *calls) {
            drop_tables();
            result r;
            std::vector<float> spectrum(2 * static_cast<size_t>(W) * Hc), real(static_cast<size_t>(W) * H);
            for (size_t i = 0; i < spectrum.size(); ++i)
                spectrum[i] = static_cast<float>((i * 2654435761u) % 2001) / 32.0f - 31.0f;
            for (size_t i = 0; i < real.size(); ++i) real[i] = static_cast<float>((i * 40503u) % 997) / 997.0f;
            std::vector<uint8_t> seq(static_cast<size_t>(W) * H);
            for (size_t i = 0; i < seq.size(); ++i) seq[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
            std::vector<uint8_t> tf(static_cast<size_t>(W), 0x5A);
            qvimage cx, rl, res;
            qvimage3 sq;
            const qvxy cd{W, Hc}, rd{W, H}, td{W, 1};
            const qvxyz sd{W, 1, H};
            EXPECT_EQ(qvimage_memory(&cx, spectrum.data(), &cd, 0, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX, 0), 0);
            EXPECT_EQ(qvimage_memory(&rl, real.data(), &rd, 0, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY, 0), 0);
            EXPECT_EQ(qvimage_memory(&res, tf.data(), &td, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
            EXPECT_EQ(qvimage3_memory(&sq, seq.data(), &sd, 0, QVIM_UINT8, 8, 1, 1, 0), 0);
            rl.data.use.minimum = 0.0f;
            rl.data.place.maximum = 1.0f;
            auto destination = [&] {
                switch (it.what) {
                case forward: return spectrum;
                case time_freq: return std::vector<float>(seq.begin(), seq.end());
                default: return real;
                }
            };
            r.before = destination();
            {
                fail_allocations f(fail, true);
                switch (it.what) {
                case inverse: r.status = qvip8_ffti(nullptr, &cx, &rl, 0); break;
                case inverse_plain: {
                    qvtest::reference_on on("QV_FFT_REFERENCE");
                    r.status = qvip8_ffti(nullptr, &cx, &rl, 0);
                    break;
                }
                case forward: r.status = qvip8_fft(nullptr, &rl, &cx); break;
                case time_freq: r.status = qvip8_timefreqanalysis(nullptr, &sq, &res, 0); break;
                }
                *calls = alloc_calls;
            }
            r.dst = destination();
            return r;
        };
        long calls = 0;
        const result full = run(-1, &calls);
        ASSERT_EQ(full.status, 0);
        for (long fail = 0;; ++fail) {
            const result got = run(fail, &calls);
            if (calls <= fail) break;  // nothing refused
            const bool none = got.status == QV_ENOMEM &&
                              std::memcmp(got.dst.data(), got.before.data(), got.dst.size() * sizeof(float)) == 0;
            const bool whole = got.status == 0 &&
                               std::memcmp(got.dst.data(), full.dst.data(), got.dst.size() * sizeof(float)) == 0;
            if (!none && !whole) {  // the first such request of the item is enough
                ADD_FAILURE() << "request " << fail << " refused: status " << got.status << ", "
                              << (got.status == QV_ENOMEM ? "destination changed" : "other values");
                break;
            }
        }
    }
}

// Threads transforming short sizes at once, whose caller's tables (radix-2 and
// general up to 128 values) are made at first use and then kept for the process:
// every spectrum is, byte for byte, the one computed alone afterwards.
TEST(FftOps, ConcurrentShortSizesMatchAlone)
{
    struct size { int w, h; };
    const size sizes[] = {{17, 9}, {9, 17}, {7, 13}, {1, 1}, {5, 3}, {101, 31}, {16, 8}, {2, 64}, {127, 2}};
    constexpr int kSizes = static_cast<int>(sizeof sizes / sizeof sizes[0]), kThreads = 4;
    auto transform = [&](int i) {
        const int W = sizes[i].w, H = sizes[i].h, Hc = H / 2 + 1;
        std::vector<float> real(static_cast<size_t>(W) * H), spectrum(2 * static_cast<size_t>(W) * Hc);
        for (size_t k = 0; k < real.size(); ++k) real[k] = static_cast<float>((k * 40503u) % 997) / 997.0f;
        qvimage rl, cx;
        const qvxy rd{W, H}, cd{W, Hc};
        if (qvimage_memory(&rl, real.data(), &rd, 0, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY, 0) != 0 ||
            qvimage_memory(&cx, spectrum.data(), &cd, 0, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX, 0) != 0)
            return std::vector<float>();
        rl.data.use.minimum = 0.0f;
        rl.data.place.maximum = 1.0f;
        if (qvip8_fft(nullptr, &rl, &cx) != 0) return std::vector<float>();
        return spectrum;
    };
    std::vector<std::vector<float>> got(kThreads * kSizes);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int j = 0; j < kSizes; ++j) {
                const int i = (j + 2 * t) % kSizes;
                got[static_cast<size_t>(t * kSizes + i)] = transform(i);
            }
        });
    for (auto &th : threads) th.join();
    for (int i = 0; i < kSizes; ++i) {
        const auto alone = transform(i);
        ASSERT_FALSE(alone.empty()) << sizes[i].w << "x" << sizes[i].h;
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(got[static_cast<size_t>(t * kSizes + i)], alone) << sizes[i].w << "x" << sizes[i].h << ", thread " << t;
    }
}

TEST(SpectrumView, MirroredRowsAndColumns)
{
    const int W = 8, H = 8, Hc = 5;
    mem half(16, 0, 2, W, Hc);
    noise(half, 8);
    qvimage view;
    const qvxy dims{W, H};
    ASSERT_EQ(qvip8_fftcimage(&view, &half.img, &dims), 0);
    EXPECT_EQ(view.window.se.x, W);
    EXPECT_EQ(view.window.se.y, H);
    EXPECT_EQ(view.data.colorhint, QVIM_HINT_COMPLEX);
    auto full = [&](int x, int y) {
        return y < Hc ? at(half, x, y) : std::conj(at(half, (W - x) % W, H - y));
    };
    ASSERT_EQ(view.ioset(&view, 0, 16, 3), 1);
    std::vector<float> line(2 * H);
    for (int y = 0; y < H; ++y) {
        ASSERT_EQ(view.ioread(&view, 0, line.data(), W, 0, y), uint32_t(W));
        for (int x = 0; x < W; ++x) EXPECT_EQ(cd(line[2 * x], line[2 * x + 1]), full(x, y)) << x << "," << y;
    }
    ASSERT_EQ(view.ioset(&view, 2, 16, 3), 1);
    for (int x = 0; x < W; ++x)
        for (int y0 : {0, 3, 6}) {
            const uint32_t n = static_cast<uint32_t>(H - y0);
            ASSERT_EQ(view.ioread(&view, 0, line.data(), n, x, y0), n);
            for (int k = 0; k < static_cast<int>(n); ++k)
                EXPECT_EQ(cd(line[2 * k], line[2 * k + 1]), full(x, y0 + k)) << x << "," << y0 + k;
        }
    // A whole column written through the view changes only the stored rows.
    const std::vector<unsigned char> before = half.px;
    for (int k = 0; k < H; ++k) {
        line[2 * k] = 100.0f + k;
        line[2 * k + 1] = -1.0f;
    }
    ASSERT_EQ(view.iorite(&view, 0, line.data(), H, 2, 0), uint32_t(H));
    for (int y = 0; y < Hc; ++y)
        for (int x = 0; x < W; ++x) {
            if (x == 2) EXPECT_EQ(at(half, x, y), cd(100.0 + y, -1.0));
            else EXPECT_EQ(at(half, x, y), cd(0, 0) + cd(reinterpret_cast<const float *>(before.data())[2 * (y * W + x)],
                                                        reinterpret_cast<const float *>(before.data())[2 * (y * W + x) + 1]));
        }
    EXPECT_EQ(view.ioset(&view, 0, 16, 1), QV_EPIXIES);
    // Refusals leave a null image.
    mem one(16, 0, 1, W, Hc), tall(16, 0, 2, W, H);
    EXPECT_EQ(qvip8_fftcimage(&view, &one.img, &dims), QV_EARG);
    EXPECT_EQ(qvip8_fftcimage(&view, &tall.img, &dims), QV_EARG);
    EXPECT_EQ(qvip8_fftcimage(&view, &half.img, nullptr), QV_EARG);
    EXPECT_EQ(qvip8_fftcimage(nullptr, &half.img, &dims), QV_EARG);
}
