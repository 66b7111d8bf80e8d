// The few FFTW (single precision) entry points the Fourier rows time, found at run time
// in libfftw3f.so.3 and declared by hand (fftwf_complex is float[2]), so that the rows
// build without FFTW's headers.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <dlfcn.h>

namespace bench {

struct fftw_api {
    using plan = void *;
    plan (*plan_dft_1d)(int, float *, float *, int, unsigned) = nullptr;
    plan (*plan_dft_r2c_1d)(int, float *, float *, unsigned) = nullptr;
    plan (*plan_dft_r2c_2d)(int, int, float *, float *, unsigned) = nullptr;
    plan (*plan_dft_c2r_2d)(int, int, float *, float *, unsigned) = nullptr;
    void (*execute)(plan) = nullptr;
    fftw_api()
    {
        void *h = dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!h) return;
        plan_dft_1d = reinterpret_cast<decltype(plan_dft_1d)>(dlsym(h, "fftwf_plan_dft_1d"));
        plan_dft_r2c_1d = reinterpret_cast<decltype(plan_dft_r2c_1d)>(dlsym(h, "fftwf_plan_dft_r2c_1d"));
        plan_dft_r2c_2d = reinterpret_cast<decltype(plan_dft_r2c_2d)>(dlsym(h, "fftwf_plan_dft_r2c_2d"));
        plan_dft_c2r_2d = reinterpret_cast<decltype(plan_dft_c2r_2d)>(dlsym(h, "fftwf_plan_dft_c2r_2d"));
        execute = reinterpret_cast<decltype(execute)>(dlsym(h, "fftwf_execute"));
    }
    bool ok() const { return plan_dft_1d && plan_dft_r2c_1d && plan_dft_r2c_2d && plan_dft_c2r_2d && execute; }
};

// FFTW's planner flags and sign used by the rows.
constexpr unsigned fftw_measure = 0, fftw_estimate = 1u << 6;
constexpr int fftw_forward = -1;

// The entry points, found once; a run without FFTW stops here.
inline fftw_api &fftw()
{
    static fftw_api api;
    if (!api.ok()) {
        std::fprintf(stderr, "FFTW (libfftw3f.so.3) not found\n");
        std::exit(1);
    }
    return api;
}

// Buffers of one case, kept for the run (the rows hold pointers to them).
template <typename T>
T *keep(std::size_t count)
{
    auto *v = new std::vector<T>(count);
    return v->data();
}

}  // namespace bench
