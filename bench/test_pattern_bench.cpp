// The hue and saturation wheel of qvip8_testpattern on a 4096 x 4096 8-bit RGB image, in
// pixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qv_image.h"
#include "qv_test_pattern.h"

// The whole wheel is redrawn into one preallocated RGB image per iteration, and a failed setup or
// drawing call is reported as a benchmark error, not as a rate.
static void BM_testpattern_wheel_4096_rgb8(benchmark::State &st)
{
    constexpr int kSide = 4096;
    std::vector<uint8_t> px(static_cast<size_t>(kSide) * kSide * 3);
    qvimage img{};
    const qvxy dims{kSide, kSide};
    if (qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 3, QVIM_HINT_RGB, 0) != 0) {
        st.SkipWithError("no image");
        // SkipWithError only marks the run as failed, so the function must return itself.
        return;
    }
    for (auto _ : st) {
        if (qvip8_testpattern(nullptr, &img, 'h', 100) != 0) st.SkipWithError("wheel failed");
        benchmark::DoNotOptimize(px.data());
        benchmark::ClobberMemory();
    }
    // Pixels are counted, not their three bytes.
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * kSide * kSide);
}
BENCHMARK(BM_testpattern_wheel_4096_rgb8)->Unit(benchmark::kMillisecond);
