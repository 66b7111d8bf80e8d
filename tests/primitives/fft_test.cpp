#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "qv_fft.h"
#include "qv_fft_ops.h"
#include "qv_memory.h"
#include "tests/reference_switch.hpp"

// The library's allocators, passed through to its own (found past this
// program), failing from the n-th call on while armed (fail_from >= 0).
namespace {
long fail_from = -1, alloc_calls = 0;
bool failing() { return fail_from >= 0 && alloc_calls++ >= fail_from; }
template <typename F>
F next_of(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
QV_API void *qvmalloc(size_t size)
{
    static const auto real = next_of<void *(*)(size_t)>("qvmalloc");
    return failing() ? nullptr : real(size);
}
QV_API void *qvmallocz(size_t size)
{
    static const auto real = next_of<void *(*)(size_t)>("qvmallocz");
    return failing() ? nullptr : real(size);
}
QV_API void *qvrealloc(void *block, size_t size)
{
    static const auto real = next_of<void *(*)(void *, size_t)>("qvrealloc");
    return size != 0 && failing() ? nullptr : real(block, size);
}
}

namespace {

using cd = std::complex<double>;

// Direct DFT in double: X[k] = scale * sum x[j] e^(sign 2 pi i jk / n).
std::vector<cd> dft(const std::vector<cd> &x, int sign, double scale = 1.0)
{
    const size_t n = x.size();
    std::vector<cd> X(n);
    for (size_t k = 0; k < n; ++k) {
        cd s = 0;
        for (size_t j = 0; j < n; ++j) {
            const double a = sign * 2.0 * M_PI * static_cast<double>((j * k) % n) / static_cast<double>(n);
            s += x[j] * cd(std::cos(a), std::sin(a));
        }
        X[k] = s * scale;
    }
    return X;
}

std::vector<cd> random_signal(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<cd> x(n);
    for (auto &v : x) v = cd(u(rng), u(rng));
    return x;
}

std::vector<float> interleave(const std::vector<cd> &x)
{
    std::vector<float> f(2 * x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        f[2 * i] = static_cast<float>(x[i].real());
        f[2 * i + 1] = static_cast<float>(x[i].imag());
    }
    return f;
}

// Largest deviation, relative to the largest magnitude of the reference.
double deviation(const std::vector<float> &got, const std::vector<cd> &want)
{
    double worst = 0, top = 1e-30;
    for (size_t i = 0; i < want.size(); ++i) {
        worst = std::fmax(worst, std::abs(cd(got[2 * i], got[2 * i + 1]) - want[i]));
        top = std::fmax(top, std::abs(want[i]));
    }
    return worst / top;
}

std::vector<double> radix2_table(int m)
{
    std::vector<double> tw(pfmath_ffft2twiddlesize(m) / sizeof(double) + 1);
    pfmath_ffft2twiddle(tw.data(), m);
    return tw;
}

std::vector<double> direct_table(int n)
{
    std::vector<double> tw(pfmath_ffftNtwiddlesize(n) / sizeof(double) + 1);
    pfmath_ffftNtwiddle(tw.data(), n);
    return tw;
}

}  // namespace

TEST(Fft, SizesAndTables)
{
    // The size queries at the ends of int, computed in size_t.
    struct size_case {
        const char *what;
        size_t got, want;
    };
    const size_case sizes[] = {
        {"radix-2, m = 10", pfmath_ffft2twiddlesize(10), 176},
        {"radix-2, m = 0", pfmath_ffft2twiddlesize(0), 16},
        {"radix-2, m = -1", pfmath_ffft2twiddlesize(-1), 0},
        {"radix-2, m = INT_MIN", pfmath_ffft2twiddlesize(INT_MIN), 0},
        {"radix-2, m = INT_MAX", pfmath_ffft2twiddlesize(INT_MAX), size_t{1} << 35},
        {"general, n = 12", pfmath_ffftNtwiddlesize(12), 192},
        {"general, n = -1", pfmath_ffftNtwiddlesize(-1), 0},
        {"general, n = INT_MAX", pfmath_ffftNtwiddlesize(INT_MAX), size_t{16} * INT_MAX},
    };
    for (const size_case &c : sizes) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(pfmath_fftrealsize(8), 5);
    EXPECT_EQ(pfmath_fftrealsize(7), 4);
    EXPECT_EQ(pfmath_fftrealsize(INT_MAX), 1 << 30);
    auto tw = radix2_table(3);
    EXPECT_EQ(tw[1], -1.0);
    EXPECT_EQ(tw[3 + 2], 1.2246467991473532e-16);
    EXPECT_DOUBLE_EQ(tw[2], 0.0 + std::cos(M_PI / 2));
    EXPECT_DOUBLE_EQ(tw[3 + 2 + 2], std::sin(M_PI / 4));
    auto dt = direct_table(6);
    EXPECT_DOUBLE_EQ(dt[1], std::cos(2 * M_PI / 6));
    EXPECT_DOUBLE_EQ(dt[6 + 1], -std::sin(2 * M_PI / 6));
}

TEST(Fft, Impulses)
{
    auto tw = radix2_table(2);
    float d[8] = {0, 0, 1, 0, 0, 0, 0, 0};
    pfmath_ffft2(d, 2, tw.data());   // +i exponent: 1, i, -1, -i
    const float want2[8] = {1, 0, 0, 1, -1, 0, 0, -1};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(d[i], want2[i], 1e-6) << i;
    auto dt = direct_table(4);
    const float src[8] = {0, 0, 1, 0, 0, 0, 0, 0};
    float out[8];
    pfmath_ffftN(src, out, 4, dt.data());   // -i exponent: 1, -i, -1, i
    const float wantN[8] = {1, 0, 0, -1, -1, 0, 0, 1};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[i], wantN[i], 1e-6) << i;
    float one[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    pfmath_ffft2(one, 2, tw.data());
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(one[2 * k], 1.0f);
        EXPECT_EQ(one[2 * k + 1], 0.0f);
    }
}

TEST(Fft, Radix2AgainstDirectDft)
{
    for (int m = 0; m <= 11; ++m) {
        const size_t n = size_t{1} << m;
        auto x = random_signal(n, 100 + m);
        auto tw = radix2_table(m);
        auto f = interleave(x);
        pfmath_ffft2(f.data(), m, tw.data());
        EXPECT_LT(deviation(f, dft(x, +1)), 2e-6 * (m + 1)) << m;
        // The inverse of the forward output gives back the input.
        auto X = dft(x, +1);
        auto g = interleave(X);
        pfmath_ffft2i(g.data(), m, tw.data());
        EXPECT_LT(deviation(g, dft(X, -1, 1.0 / n)), 2e-6 * (m + 1)) << m;
        EXPECT_LT(deviation(g, x), 2e-6 * (m + 1)) << m;
    }
}

TEST(Fft, DirectAgainstDirectDft)
{
    // Beyond the small cases: lengths whose first radix is 4, 5, 3 or 2, with strides that
    // are not multiples of four (54, 125, 405) and group counts that are not (100, 360);
    // a prime and a length with factors 7 and 31 above the small ones.
    for (int n : {1, 2, 3, 5, 6, 7, 12, 31, 100, 243, 48, 54, 125, 360, 405, 257, 434}) {
        auto x = random_signal(static_cast<size_t>(n), 300 + n);
        auto tw = direct_table(n);
        const auto src = interleave(x);
        std::vector<float> out(src.size());
        pfmath_ffftN(src.data(), out.data(), n, tw.data());
        EXPECT_LT(deviation(out, dft(x, -1)), 3e-6 * std::sqrt(n) + 1e-6) << n;
        // Inverse into a second buffer; the source spectrum is not touched.
        const auto spectrum = out;
        std::vector<float> back(src.size());
        pfmath_ffftNi(out.data(), back.data(), n, tw.data());
        EXPECT_EQ(out, spectrum) << n;
        EXPECT_LT(deviation(back, x), 3e-6 * std::sqrt(n) + 1e-6) << n;
        std::vector<cd> X(n);
        for (int k = 0; k < n; ++k) X[k] = cd(out[2 * k], out[2 * k + 1]);
        EXPECT_LT(deviation(back, dft(X, +1, 1.0 / n)), 3e-6 * std::sqrt(n) + 1e-6) << n;
    }
}

// Long power-of-two lengths (about the prepared passes' old end, 2^16, and past it, where
// they once gave way to double twiddle recurrences, which now serve past 2^20 or where memory
// for the passes runs out: 2^17 with every allocation refused) against the closed form of an
// impulse's spectrum, e^(+2 pi i j k / n), and back through the inverse. (2^20 and past it
// cost seconds under the sanitizers: the benchmark runs them.)
TEST(Fft, Radix2LongImpulses)
{
    struct length {
        int m;
        bool refused;  // every allocation refused during the transforms
    };
    for (const length c : {length{12, false}, length{13, false}, length{14, false}, length{15, false},
                           length{16, false}, length{17, false}, length{18, false}, length{17, true}}) {
        const int m = c.m;
        const size_t n = size_t{1} << m, j = 3 + n / 7;
        auto tw = radix2_table(m);
        std::vector<float> f(2 * n, 0.0f);
        f[2 * j] = 1.0f;
        f[2 * j + 1] = -0.5f;
        SCOPED_TRACE(::testing::Message() << "2^" << m << (c.refused ? ", memory refused" : ""));
        if (c.refused) fail_from = 0;
        pfmath_ffft2(f.data(), m, tw.data());
        fail_from = -1;
        double worst = 0;
        // Past 2^17 every 61st bin and the last one (the sines cost more than the transform).
        const size_t step = m > 17 ? 61 : 1;
        for (size_t k = 0; k < n; k = k + step < n || k == n - 1 ? k + step : n - 1) {
            const double a = 2.0 * M_PI * static_cast<double>((j * k) % n) / static_cast<double>(n);
            worst = std::fmax(worst, std::abs(cd(f[2 * k], f[2 * k + 1]) - cd(1.0, -0.5) * cd(std::cos(a), std::sin(a))));
        }
        EXPECT_LT(worst, 1e-5) << m;
        if (c.refused) fail_from = 0;
        pfmath_ffft2i(f.data(), m, tw.data());
        fail_from = -1;
        worst = 0;
        for (size_t k = 0; k < n; ++k)
            worst = std::fmax(worst, std::abs(cd(f[2 * k], f[2 * k + 1]) - (k == j ? cd(1.0, -0.5) : cd(0.0, 0.0))));
        EXPECT_LT(worst, 1e-6) << m;
    }
}

// More lengths and directions than the transforms keep prepared, interleaved and then
// repeated in the opposite order: every repeat gives the same values as the first call.
TEST(Fft, RepeatedLengthsGiveTheSameResults)
{
    const int lengths[] = {48, 64, 100, 257, 300, 434, 480};
    std::vector<std::vector<float>> first;
    for (int n : lengths) {
        const auto src = interleave(random_signal(static_cast<size_t>(n), 700 + n));
        auto tw = direct_table(n);
        std::vector<float> f(src.size()), b(src.size());
        pfmath_ffftN(src.data(), f.data(), n, tw.data());
        pfmath_ffftNi(src.data(), b.data(), n, tw.data());
        first.push_back(f);
        first.push_back(b);
    }
    for (int i = static_cast<int>(std::size(lengths)) - 1; i >= 0; --i) {
        const int n = lengths[i];
        const auto src = interleave(random_signal(static_cast<size_t>(n), 700 + n));
        auto tw = direct_table(n);
        std::vector<float> f(src.size()), b(src.size());
        pfmath_ffftNi(src.data(), b.data(), n, tw.data());
        pfmath_ffftN(src.data(), f.data(), n, tw.data());
        EXPECT_EQ(f, first[2 * i]) << n;
        EXPECT_EQ(b, first[2 * i + 1]) << n;
    }
}

// Threads transforming more lengths at once than the transforms keep prepared, so
// prepared tables are dropped while other threads may still use them: every result
// matches the one computed alone.
TEST(Fft, ConcurrentLengthsMatchSingleThreaded)
{
    const int lengths[] = {64, 96, 100, 128, 160, 180, 200, 240, 256, 300, 331, 512};
    std::vector<std::vector<float>> src, want;
    for (int n : lengths) {
        src.push_back(interleave(random_signal(static_cast<size_t>(n), 900 + n)));
        std::vector<float> out(src.back().size());
        auto tw = direct_table(n);
        pfmath_ffftN(src.back().data(), out.data(), n, tw.data());
        want.push_back(out);
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round)
                for (size_t i = 0; i < std::size(lengths); ++i) {
                    const size_t k = (i + static_cast<size_t>(t) * 5) % std::size(lengths);
                    const int n = lengths[k];
                    auto tw = direct_table(n);
                    std::vector<float> out(src[k].size());
                    pfmath_ffftN(src[k].data(), out.data(), n, tw.data());
                    mismatches[static_cast<size_t>(t)] += out != want[k];
                }
        });
    for (auto &th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
}

// A length past 2^17 (a chirp of 262440 = 2^3 3^8 5, whose passes are past 2^18), whose
// tables were once made again at each call: a repeated call asks for no more than its
// scratch memory and gives the same floats.
TEST(Fft, LongLengthsKeepTheirTables)
{
    {
        const int n = 131101;
        const auto src = interleave(random_signal(static_cast<size_t>(n), 40 + n));
        auto tw = direct_table(n);
        std::vector<float> first(src.size()), again(src.size());
        pfmath_ffftN(src.data(), first.data(), n, tw.data());
        fail_from = 1 << 30;  // counting only
        alloc_calls = 0;
        pfmath_ffftN(src.data(), again.data(), n, tw.data());
        fail_from = -1;
        EXPECT_LE(alloc_calls, 1) << n;
        EXPECT_EQ(again, first) << n;
    }
}

// Threads making the tables of long lengths at once (pushed out of the kept ones
// first), and using them: every result matches the one computed alone.
TEST(Fft, ConcurrentLongLengthsMatchSingleThreaded)
{
    const int lengths[] = {131101, 65537};
    std::vector<std::vector<float>> src, want;
    std::vector<std::vector<double>> tables;
    for (int n : lengths) {
        src.push_back(interleave(random_signal(static_cast<size_t>(n), 950 + n)));
        tables.push_back(direct_table(n));
        std::vector<float> out(src.back().size());
        pfmath_ffftN(src.back().data(), out.data(), n, tables.back().data());
        want.push_back(out);
    }
    for (int n : {131, 137, 139, 149, 32, 36, 48, 54, 60, 64, 72, 75}) {
        const auto x = interleave(random_signal(static_cast<size_t>(n), n));
        auto tw = direct_table(n);
        std::vector<float> out(x.size());
        pfmath_ffftN(x.data(), out.data(), n, tw.data());
    }
    std::vector<int> mismatches(3, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < std::size(lengths); ++i) {
                const size_t k = (i + static_cast<size_t>(t)) % std::size(lengths);
                std::vector<float> out(src[k].size());
                pfmath_ffftN(src[k].data(), out.data(), lengths[k], tables[k].data());
                mismatches[static_cast<size_t>(t)] += out != want[k];
            }
        });
    for (auto &th : threads) th.join();
    for (int t = 0; t < 3; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
}

// A chirp length whose scratch the library keeps between calls (one block, handed
// to one thread at a time): after a first call has left it kept, two threads at
// once give the floats of that call, and a transform back gives the signal again.
TEST(Fft, KeptChirpScratchTakenInTurnByThreads)
{
    const int n = 1048573;  // prime: a chirp of 2^21 values
    const auto tw = direct_table(n);
    const auto src = interleave(random_signal(static_cast<size_t>(n), 4242));
    std::vector<float> want(src.size());
    pfmath_ffftN(src.data(), want.data(), n, tw.data());
    int mismatches[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            std::vector<float> out(src.size());
            pfmath_ffftN(src.data(), out.data(), n, tw.data());
            mismatches[t] += out != want;
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(mismatches[0] + mismatches[1], 0);
    std::vector<float> back(src.size());
    pfmath_ffftNi(want.data(), back.data(), n, tw.data());
    double worst = 0;
    for (size_t i = 0; i < src.size(); ++i) worst = std::max(worst, std::fabs(double(back[i]) - src[i]));
    EXPECT_LT(worst, 3e-6 * std::sqrt(n) + 1e-6);
}

TEST(Fft, RealTransform)
{
    float pair[2] = {3.0f, 5.0f};
    pfmath_ffft2real(pair, 1, nullptr, 0);
    EXPECT_EQ(pair[0], 8.0f);
    EXPECT_EQ(pair[1], -2.0f);
    for (int m = 1; m <= 11; ++m) {
        const size_t n = size_t{1} << m;
        std::mt19937 rng(500 + m);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> x(n);
        std::vector<cd> xc(n);
        for (size_t i = 0; i < n; ++i) xc[i] = x[i] = u(rng);
        auto tw = radix2_table(m - 1);
        auto f = x;
        pfmath_ffft2real(f.data(), m, tw.data(), 0);
        auto X = dft(xc, +1);
        std::vector<cd> want(n / 2);
        want[0] = cd(X[0].real(), X[n / 2].real());
        for (size_t k = 1; k < n / 2; ++k) want[k] = X[k];
        EXPECT_LT(deviation(f, want), 3e-6 * (m + 1)) << m;
        pfmath_ffft2real(f.data(), m, tw.data(), 1);
        double worst = 0;
        for (size_t i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs(f[i] - x[i]));
        EXPECT_LT(worst, 3e-6 * (m + 1)) << m;
    }
}

TEST(Fft, InvPresetPostset)
{
    float d[4] = {2, 4, -6, 8};
    pfmath_fftinvpreset(d, 2);
    EXPECT_EQ(d[1], -4);
    EXPECT_EQ(d[3], -8);
    pfmath_fftinvpostset(d, 2);
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(d[1], 2);
    EXPECT_EQ(d[2], -3);
    EXPECT_EQ(d[3], 4);
}

// The two-dimensional inverse's quicker path (primitives' eight-column passes
// taken once per call, spatial/fft_ops.cpp) against its plain path
// (QV_FFT_REFERENCE) with allocations failing from each request on, the
// prepared tables dropped before every call so that both paths ask for them:
// the same status and the same bytes in the real and spectrum images (both
// paths ask for what they need in the same order before they change
// anything; the quicker path's extras come after, and where they are refused
// it goes row by row or column by column as the plain path does), on
// column lengths of the prepared passes (40) and of the chirp (131), and
// powers of two: columns eight at a time (64), rows (4096) or half columns
// (4096) that take scratch memory for each call of the passes, and rows of
// the prepared passes eight at a time (40, nine rows).
TEST(Fft, QuickInverseUnderFailingAllocations)
{
    // Lengths enough to push every earlier entry out of both kept-table caches.
    auto drop_tables = [] {
        for (int n : {131, 137, 139, 149, 32, 36, 48, 54, 60, 64, 72, 75}) {
            const auto src = interleave(random_signal(static_cast<size_t>(n), n));
            auto tw = direct_table(n);
            std::vector<float> out(src.size());
            pfmath_ffftN(src.data(), out.data(), n, tw.data());
        }
    };
    struct size { int w, h; };
    for (const size s : {size{12, 40}, size{9, 131}, size{4096, 1}, size{1, 8192}, size{16, 64}, size{40, 16}}) {
        const int W = s.w, H = s.h, Hc = H / 2 + 1;
        struct result {
            int status;
            long calls;
            std::vector<float> real, spectrum;
        };
        auto run = [&](bool plain, long fail) {
            result r;
            r.spectrum.resize(2 * static_cast<size_t>(W) * Hc);
            for (size_t i = 0; i < r.spectrum.size(); ++i)
                r.spectrum[i] = static_cast<float>((i * 2654435761u) % 2001) / 32.0f - 31.0f;
            r.real.assign(static_cast<size_t>(W) * H, 0.0f);
            qvimage cx, real;
            const qvxy cd{W, Hc}, rd{W, H};
            EXPECT_EQ(qvimage_memory(&cx, r.spectrum.data(), &cd, 0, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX, 0), 0);
            EXPECT_EQ(qvimage_memory(&real, r.real.data(), &rd, 0, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY, 0), 0);
            real.data.use.minimum = 0.0f;
            real.data.place.maximum = 1.0f;
            drop_tables();
            alloc_calls = 0;
            fail_from = fail;
            if (plain) {
                qvtest::reference_on on("QV_FFT_REFERENCE");
                r.status = qvip8_ffti(nullptr, &cx, &real, 0);
            } else {
                r.status = qvip8_ffti(nullptr, &cx, &real, 0);
            }
            fail_from = -1;
            r.calls = alloc_calls;
            return r;
        };
        for (long fail = 0;; ++fail) {
            const result plain = run(true, fail), fast = run(false, fail);
            SCOPED_TRACE(::testing::Message() << W << "x" << H << " failing from request " << fail);
            EXPECT_EQ(fast.status, plain.status);
            EXPECT_EQ(0, std::memcmp(fast.real.data(), plain.real.data(), fast.real.size() * sizeof(float)));
            EXPECT_EQ(0, std::memcmp(fast.spectrum.data(), plain.spectrum.data(), fast.spectrum.size() * sizeof(float)));
            if (plain.calls <= fail) {  // nothing failed
                EXPECT_EQ(plain.status, 0);
                break;
            }
        }
    }
}
