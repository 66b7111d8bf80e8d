// Pattern generation on a 4096 x 4096 8-bit image: the cosine grating and the tiled
// Gaussian profiles, in pixels written per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qv_image.h"
#include "qv_patterns.h"

namespace {

// Both benchmarks draw repeatedly into the same in-memory grey image, so allocation and image
// setup are not timed. image8 ties the pixel storage to the qvimage laid over it; keep the vector
// unresized and the object uncopied while the image is in use.
constexpr int side = 4096;

struct image8 {
    std::vector<uint8_t> px = std::vector<uint8_t>(size_t{side} * side);
    qvimage img{};
    image8()
    {
        const qvxy dims{side, side};
        qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0);
    }
};

void BM_patterncos(benchmark::State &st)
{
    image8 im;
    const int32_t cycles[2] = {7, 5};
    for (auto _ : st) {
        benchmark::DoNotOptimize(qvip8_patterncos(nullptr, &im.img, cycles));
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * side * side);
}
BENCHMARK(BM_patterncos)->Unit(benchmark::kMillisecond);

void BM_patterns_gaussian(benchmark::State &st)
{
    image8 im;
    // Value-initialisation zeroes the parameters that are not assigned below.
    qvpatternparms p{};
    p.nx = 8;
    p.ny = 8;
    p.cycles = 1;
    p.mult = 1;
    p.xwidth = 100;
    p.ywidth = 60;
    for (auto _ : st) {
        // The status returned is only kept from being optimised away; a failing call would not
        // stop the benchmark.
        benchmark::DoNotOptimize(qvip8_patterns(nullptr, &im.img, &p, 'g'));
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * side * side);
}
BENCHMARK(BM_patterns_gaussian)->Unit(benchmark::kMillisecond);

}  // namespace
