// The library's radix-2 complex FFT, real 2-D transform built from its line routines, and
// general-length transform, next to FFTW (single precision, FFTW_ESTIMATE, one thread) in the same run.
// FFTW is loaded at run time when present (libfftw3f.so.3); without it those rows are
// skipped.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "qv_fft.h"

namespace {

// The few FFTW entry points used, declared by hand (fftwf_complex is float[2]).
struct fftw_api {
    using plan = void *;
    plan (*plan_dft_1d)(int, float *, float *, int, unsigned) = nullptr;
    plan (*plan_dft_r2c_2d)(int, int, float *, float *, unsigned) = nullptr;
    void (*execute)(plan) = nullptr;
    void (*destroy_plan)(plan) = nullptr;
    bool ok = false;
    fftw_api()
    {
        void *h = dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!h) return;
        plan_dft_1d = reinterpret_cast<decltype(plan_dft_1d)>(dlsym(h, "fftwf_plan_dft_1d"));
        plan_dft_r2c_2d = reinterpret_cast<decltype(plan_dft_r2c_2d)>(dlsym(h, "fftwf_plan_dft_r2c_2d"));
        execute = reinterpret_cast<decltype(execute)>(dlsym(h, "fftwf_execute"));
        destroy_plan = reinterpret_cast<decltype(destroy_plan)>(dlsym(h, "fftwf_destroy_plan"));
        ok = plan_dft_1d && plan_dft_r2c_2d && execute && destroy_plan;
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
// Lengths with small prime factors take the mixed-radix path; a prime the direct sums.
BENCHMARK(BM_qv_direct)->Arg(480)->Arg(1000)->Arg(1009);

BENCHMARK(BM_fftw_complex)->Arg(480)->Arg(1000)->Arg(1009);

}  // namespace
