// Throughput of the window signature (CRC-16 of the pixel bytes) in bytes of
// image per second, 8-bit 4096 x 4096 and a 16-bit three-pixie image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qv_image.h"
#include "qv_measure.h"

namespace {

void BM_signature(benchmark::State &st)
{
    const int w = 4096, h = static_cast<int>(st.range(0)), pixies = static_cast<int>(st.range(1));
    const int type = pixies == 1 ? QVIM_UINT8 : QVIM_UINT16;
    const size_t bytes = size_t(w) * h * pixies * (type == QVIM_UINT8 ? 1 : 2);
    std::vector<uint8_t> px(bytes);
    for (size_t i = 0; i < bytes; ++i) px[i] = uint8_t(i * 2654435761u >> 24);
    qvimage img;
    qvxy dims{w, h};
    qvimage_memory(&img, px.data(), &dims, 0, type, type == QVIM_UINT8 ? 8 : 16, pixies, 0, 0);
    uint16_t crc = 0;
    for (auto _ : st) {
        qvip8_signature(nullptr, &img, &crc);
        benchmark::DoNotOptimize(crc);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_signature)->Args({4096, 1})->Args({1024, 3});

}  // namespace
