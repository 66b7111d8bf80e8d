// Throughput of the neighbourhood, convolution and resampling line kernels, in output
// pixels per second (items per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qv_neighbour_kernels.h"
#include "qv_resample_kernels.h"

namespace {

// Synthetic lines are prepared outside the timed loops, and each iteration then produces one
// output line from them. The neighbourhood kernels receive an array of row pointers, while the
// resamplers take one source and one destination with their lengths. Rates count output pixels,
// leaving out the borders where a window does not fit, so kernels of different sizes can be
// compared per result.
std::vector<uint8_t> ramp8(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    // As a byte, i * 37 alone repeats every 256 elements; the XOR with i >> 3 stretches the period
    // to 2048.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 37 + seed * 101) ^ (i >> 3));
    return v;
}

// 8-bit 3x3 lowpass over three 4096-pixel lines: the weighted kernel (centre weight 1) and
// the fixed 1-2-1 kernel.
void BM_lowpass3x3_u8(benchmark::State &st)
{
    const size_t w = 4096;
    auto a = ramp8(w, 1), b = ramp8(w, 2), c = ramp8(w, 3);
    std::vector<uint8_t> out(w);
    const uint8_t *lines[3] = {a.data(), b.data(), c.data()};
    const int32_t parms[1] = {255};
    // The argument is the centre weight: 1 makes the nine weights sum to 9, and 8 makes them sum
    // to 16.
    const int32_t coef[9] = {1, 1, 1, 1, static_cast<int32_t>(st.range(0)), 1, 1, 1, 1};
    for (auto _ : st) {
        pfpix1_3lowpass(lines, out.data(), 3, w, parms, coef);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * (w - 2));
}
BENCHMARK(BM_lowpass3x3_u8)->Arg(1)->Arg(8);

void BM_lowpass421_u8(benchmark::State &st)
{
    const size_t w = 4096;
    auto a = ramp8(w, 1), b = ramp8(w, 2), c = ramp8(w, 3);
    std::vector<uint8_t> out(w);
    const uint8_t *lines[3] = {a.data(), b.data(), c.data()};
    for (auto _ : st) {
        pfpix1_3lowpass421(lines, out.data(), 3, w, nullptr, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * (w - 2));
}
BENCHMARK(BM_lowpass421_u8);

// 8-bit generic 5x5 convolution of one 4096-pixel output line (mode 0, divisor 25, and
// mode 1 with a signed kernel).
void BM_conv5x5_u8(benchmark::State &st)
{
    const size_t w = 4096;
    std::vector<std::vector<uint8_t>> rows;
    for (unsigned r = 0; r < 5; ++r) rows.push_back(ramp8(w, r));
    std::vector<uint8_t> out(w);
    // The output line comes first and the five source rows follow, hence six pointers for a 5x5
    // kernel.
    uint8_t *lines[6] = {out.data(), rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), rows[4].data()};
    std::vector<int32_t> coef(25);
    // For argument 0 the weights alternate 1 and 2, thirteen ones and twelve twos, and their sum
    // is the 37 passed to pfpix1_line5conv8. Otherwise they cycle through -1, 0 and 1 and sum to
    // -1.
    for (int i = 0; i < 25; ++i) coef[i] = st.range(0) ? (i % 3) - 1 : 1 + (i % 2);
    for (auto _ : st) {
        if (st.range(0)) pfpix1_lineNconv16m(w, 5, lines, coef.data(), 0, 3, 1);
        else pfpix1_line5conv8(w, 5, lines, coef.data(), 0, 37, 0);
        benchmark::DoNotOptimize(out.data());
    }
    // A 5-pixel window fits at w - 4 = 4092 positions along the line.
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * (w - 4));
}
BENCHMARK(BM_conv5x5_u8)->Arg(0)->Arg(1);

// Linear resampling of an 8-bit and a 16-bit line, 4096 -> 3000.
void BM_linterp_u8(benchmark::State &st)
{
    auto src = ramp8(4096, 5);
    std::vector<uint8_t> dst(3000);
    for (auto _ : st) {
        npfpix1_linterp(src.data(), dst.data(), src.size(), dst.size());
        benchmark::DoNotOptimize(dst.data());
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * 3000);
}
BENCHMARK(BM_linterp_u8);

void BM_linterp_u16(benchmark::State &st)
{
    std::vector<uint16_t> src(4096);
    // The product wraps at 16 bits: i = 67 gives 65459 and i = 68 gives 900.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(i * 977);
    std::vector<uint16_t> dst(3000);
    for (auto _ : st) {
        npfpix2_linterp(src.data(), dst.data(), src.size(), dst.size());
        benchmark::DoNotOptimize(dst.data());
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * 3000);
}
BENCHMARK(BM_linterp_u16);

}  // namespace
