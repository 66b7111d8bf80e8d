// The library's radix-2 complex FFT, real 2-D transform built from its line routines,
// general-length transform and the two-dimensional transforms of an image window
// (qvip8_fft, qvip8_ffti) at a prime width, next to FFTW (single precision, FFTW_ESTIMATE,
// one thread) in the same run.
// FFTW is loaded at run time when present (libfftw3f.so.3); without it those rows are
// skipped.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "qv_fft.h"
#include "qv_fft_ops.h"
#include "qv_image.h"

namespace {

// The few FFTW entry points used, declared by hand (fftwf_complex is float[2]).
struct fftw_api {
    using plan = void *;
    plan (*plan_dft_1d)(int, float *, float *, int, unsigned) = nullptr;
    plan (*plan_dft_r2c_2d)(int, int, float *, float *, unsigned) = nullptr;
    plan (*plan_dft_c2r_2d)(int, int, float *, float *, unsigned) = nullptr;
    void (*execute)(plan) = nullptr;
    void (*destroy_plan)(plan) = nullptr;
    bool ok = false;
    fftw_api()
    {
        void *h = dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!h) return;
        plan_dft_1d = reinterpret_cast<decltype(plan_dft_1d)>(dlsym(h, "fftwf_plan_dft_1d"));
        plan_dft_r2c_2d = reinterpret_cast<decltype(plan_dft_r2c_2d)>(dlsym(h, "fftwf_plan_dft_r2c_2d"));
        plan_dft_c2r_2d = reinterpret_cast<decltype(plan_dft_c2r_2d)>(dlsym(h, "fftwf_plan_dft_c2r_2d"));
        execute = reinterpret_cast<decltype(execute)>(dlsym(h, "fftwf_execute"));
        destroy_plan = reinterpret_cast<decltype(destroy_plan)>(dlsym(h, "fftwf_destroy_plan"));
        ok = plan_dft_1d && plan_dft_r2c_2d && plan_dft_c2r_2d && execute && destroy_plan;
    }
};
const fftw_api &fftw()
{
    static fftw_api api;
    return api;
}
constexpr unsigned fftw_estimate = 1u << 6;
constexpr int fftw_forward = -1;

std::vector<float> signal(size_t floats)
{
    std::vector<float> v(floats);
    for (size_t i = 0; i < floats; ++i) v[i] = static_cast<float>(std::sin(0.37 * i) + 0.25 * std::cos(1.9 * i));
    return v;
}

void BM_qv_complex(benchmark::State &st)
{
    const int n = static_cast<int>(st.range(0)), m = static_cast<int>(std::log2(n));
    std::vector<double> tw(pfmath_ffft2twiddlesize(m) / sizeof(double));
    pfmath_ffft2twiddle(tw.data(), m);
    const auto src = signal(2 * static_cast<size_t>(n));
    auto data = src;
    for (auto _ : st) {
        std::memcpy(data.data(), src.data(), src.size() * sizeof(float));
        pfmath_ffft2(data.data(), m, tw.data());
        benchmark::DoNotOptimize(data.data());
    }
    st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_qv_complex)->Arg(1024)->Arg(4096);

void BM_fftw_complex(benchmark::State &st)
{
    if (!fftw().ok) {
        st.SkipWithError("FFTW not found");
        return;
    }
    const int n = static_cast<int>(st.range(0));
    const auto src = signal(2 * static_cast<size_t>(n));
    auto in = src;
    std::vector<float> out(src.size());
    void *plan = fftw().plan_dft_1d(n, in.data(), out.data(), fftw_forward, fftw_estimate);
    for (auto _ : st) {
        std::memcpy(in.data(), src.data(), src.size() * sizeof(float));
        fftw().execute(plan);
        benchmark::DoNotOptimize(out.data());
    }
    fftw().destroy_plan(plan);
    st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_fftw_complex)->Arg(1024)->Arg(4096);

// 512 x 512 real image: every row through the real transform (257 complex outputs packed
// into 256), then the 256 packed columns through the complex transform.
void BM_qv_real2d_512(benchmark::State &st)
{
    const int n = 512, m = 9;
    std::vector<double> tw_rows(pfmath_ffft2twiddlesize(m - 1) / sizeof(double));
    std::vector<double> tw_cols(pfmath_ffft2twiddlesize(m) / sizeof(double));
    pfmath_ffft2twiddle(tw_rows.data(), m - 1);
    pfmath_ffft2twiddle(tw_cols.data(), m);
    const auto src = signal(static_cast<size_t>(n) * n);
    auto img = src;
    std::vector<float> col(2 * n);
    for (auto _ : st) {
        std::memcpy(img.data(), src.data(), src.size() * sizeof(float));
        for (int y = 0; y < n; ++y) pfmath_ffft2real(img.data() + static_cast<size_t>(y) * n, m, tw_rows.data(), 0);
        for (int x = 0; x < n / 2; ++x) {
            for (int y = 0; y < n; ++y) {
                col[2 * y] = img[static_cast<size_t>(y) * n + 2 * x];
                col[2 * y + 1] = img[static_cast<size_t>(y) * n + 2 * x + 1];
            }
            pfmath_ffft2(col.data(), m, tw_cols.data());
            for (int y = 0; y < n; ++y) {
                img[static_cast<size_t>(y) * n + 2 * x] = col[2 * y];
                img[static_cast<size_t>(y) * n + 2 * x + 1] = col[2 * y + 1];
            }
        }
        benchmark::DoNotOptimize(img.data());
    }
    st.SetItemsProcessed(st.iterations() * n * n);
}
BENCHMARK(BM_qv_real2d_512);

void BM_fftw_real2d_512(benchmark::State &st)
{
    if (!fftw().ok) {
        st.SkipWithError("FFTW not found");
        return;
    }
    const int n = 512;
    const auto src = signal(static_cast<size_t>(n) * n);
    auto in = src;
    std::vector<float> out(2 * static_cast<size_t>(n) * (n / 2 + 1));
    void *plan = fftw().plan_dft_r2c_2d(n, n, in.data(), out.data(), fftw_estimate);
    for (auto _ : st) {
        std::memcpy(in.data(), src.data(), src.size() * sizeof(float));
        fftw().execute(plan);
        benchmark::DoNotOptimize(out.data());
    }
    fftw().destroy_plan(plan);
    st.SetItemsProcessed(st.iterations() * n * n);
}
BENCHMARK(BM_fftw_real2d_512);

// A length that is not a power of two goes through the general transform.
void BM_qv_direct(benchmark::State &st)
{
    const int n = static_cast<int>(st.range(0));
    std::vector<double> tw(pfmath_ffftNtwiddlesize(n) / sizeof(double));
    pfmath_ffftNtwiddle(tw.data(), n);
    const auto src = signal(2 * static_cast<size_t>(n));
    std::vector<float> out(src.size());
    for (auto _ : st) {
        pfmath_ffftN(src.data(), out.data(), n, tw.data());
        benchmark::DoNotOptimize(out.data());
    }
    st.SetItemsProcessed(st.iterations() * n);
}
// Lengths 2^a 3^b 5^c take the prepared passes (480, 1000), others the chirp convolution
// (1009; primes past 2^15 and 2^16 through passes of 2^16 < L <= 2^18 and, for 131101, of
// 262440, whose tables are made at each call).
BENCHMARK(BM_qv_direct)->Arg(480)->Arg(1000)->Arg(1009)->Arg(32771)->Arg(65521)->Arg(65537)->Arg(131101);

BENCHMARK(BM_fftw_complex)->Arg(480)->Arg(1000)->Arg(1009)->Arg(32771)->Arg(65521)->Arg(65537)->Arg(131101);

// A W x H float window into its half-plane spectrum and back (qvip8_ffti overwrites
// the spectrum, so each call starts from a copy of it, timed), against FFTW's
// real-to-complex and complex-to-real plans of the same sizes (the image transposed, so
// that FFTW's half plane runs along y as ours does; the inverse's input copied too).
struct window_images {
    int W, H, Hc;
    std::vector<float> real, back, spectrum, spectrum0;
    qvimage r{}, b{}, c{};
    window_images(int w, int h) : W(w), H(h), Hc(h / 2 + 1)
    {
        real = signal(static_cast<size_t>(W) * H);
        back.assign(real.size(), 0.0f);
        spectrum.assign(2 * static_cast<size_t>(W) * Hc, 0.0f);
        const qvxy rd{W, H}, cd{W, Hc};
        qvimage_memory(&r, real.data(), &rd, 0, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY, 0);
        qvimage_memory(&b, back.data(), &rd, 0, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY, 0);
        qvimage_memory(&c, spectrum.data(), &cd, 0, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX, 0);
        r.data.use.minimum = b.data.use.minimum = -2.0f;
        r.data.place.maximum = b.data.place.maximum = 2.0f;
        qvip8_fft(nullptr, &r, &c);
        spectrum0 = spectrum;
    }
};

void BM_qv_fft2d(benchmark::State &st)
{
    window_images im(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    for (auto _ : st) {
        if (qvip8_fft(nullptr, &im.r, &im.c) != 0) st.SkipWithError("qvip8_fft failed");
        benchmark::DoNotOptimize(im.spectrum.data());
    }
    st.SetItemsProcessed(st.iterations() * im.W * im.H);
}
void BM_qv_ffti2d(benchmark::State &st)
{
    window_images im(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    for (auto _ : st) {
        std::memcpy(im.spectrum.data(), im.spectrum0.data(), im.spectrum.size() * sizeof(float));
        if (qvip8_ffti(nullptr, &im.c, &im.b, 0) != 0) st.SkipWithError("qvip8_ffti failed");
        benchmark::DoNotOptimize(im.back.data());
    }
    st.SetItemsProcessed(st.iterations() * im.W * im.H);
}
void BM_fftw_r2c_2d(benchmark::State &st)
{
    if (!fftw().ok) {
        st.SkipWithError("FFTW not found");
        return;
    }
    const int W = static_cast<int>(st.range(0)), H = static_cast<int>(st.range(1)), Hc = H / 2 + 1;
    auto in = signal(static_cast<size_t>(W) * H);
    std::vector<float> out(2 * static_cast<size_t>(W) * Hc);
    void *plan = fftw().plan_dft_r2c_2d(W, H, in.data(), out.data(), fftw_estimate);
    for (auto _ : st) {
        fftw().execute(plan);
        benchmark::DoNotOptimize(out.data());
    }
    fftw().destroy_plan(plan);
    st.SetItemsProcessed(st.iterations() * W * H);
}
void BM_fftw_c2r_2d(benchmark::State &st)
{
    if (!fftw().ok) {
        st.SkipWithError("FFTW not found");
        return;
    }
    const int W = static_cast<int>(st.range(0)), H = static_cast<int>(st.range(1)), Hc = H / 2 + 1;
    const auto spec0 = signal(2 * static_cast<size_t>(W) * Hc);
    auto in = spec0;
    std::vector<float> out(static_cast<size_t>(W) * H);
    void *plan = fftw().plan_dft_c2r_2d(W, H, in.data(), out.data(), fftw_estimate);
    for (auto _ : st) {
        std::memcpy(in.data(), spec0.data(), spec0.size() * sizeof(float));
        fftw().execute(plan);
        benchmark::DoNotOptimize(out.data());
    }
    fftw().destroy_plan(plan);
    st.SetItemsProcessed(st.iterations() * W * H);
}
// A prime width past 2^15 and below 2^16 (its rows through the chirp), and its transpose.
BENCHMARK(BM_qv_fft2d)->Args({65521, 2})->Args({2, 65521})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fftw_r2c_2d)->Args({65521, 2})->Args({2, 65521})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_qv_ffti2d)->Args({65521, 2})->Args({2, 65521})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fftw_c2r_2d)->Args({65521, 2})->Args({2, 65521})->Unit(benchmark::kMillisecond);

}  // namespace
