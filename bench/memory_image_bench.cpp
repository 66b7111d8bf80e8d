// Line I/O throughput of memory images: plain row copies, pixie subsets,
// column order and bit-placement conversion, in bytes of pixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qv_image.h"

namespace {

// ioset fixes the transfer mode, data type and pixie mask once, and the timed loop then only calls
// ioread. One iteration reads the whole image into a single reused line buffer, by rows, or by
// columns when bit 1 of mode is set. The captures at the end each pick one combination.
void read_lines(benchmark::State &st, int pixtype, int bits, int pixies, uint32_t mode, uint32_t dtype,
                uint32_t mask, int elem)
{
    const int W = 1024, H = 256;
    std::vector<unsigned char> buf(size_t(W) * H * pixies * elem, 7);
    std::vector<unsigned char> line(size_t(W > H ? W : H) * pixies * elem);
    qvimage img;
    qvxy dims{W, H};
    qvimage_memory(&img, buf.data(), &dims, 0, pixtype, bits, pixies, 0, 0);
    if (img.ioset(&img, mode, dtype, mask) != 1) {
        st.SkipWithError("ioset refused");
        return;
    }
    // Only selected pixies count as throughput: mask 7 counts three per pixel, while mask 2 on the
    // same RGB image counts one, 262144 bytes per iteration.
    const int sel = __builtin_popcount(mask);
    const bool col = mode & 2;
    for (auto _ : st) {
        for (int i = 0; i < (col ? W : H); ++i)
            img.ioread(&img, 0, line.data(), col ? H : W, col ? i : 0, col ? 0 : i);
        benchmark::DoNotOptimize(line.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * W * H * sel * elem);
}

}  // namespace

BENCHMARK_CAPTURE(read_lines, u8_rows, 1, 8, 1, 0u, 1u, 1u, 1);
BENCHMARK_CAPTURE(read_lines, rgb8_rows, 1, 8, 3, 0u, 1u, 7u, 1);
BENCHMARK_CAPTURE(read_lines, rgb8_one_pixie, 1, 8, 3, 0u, 1u, 2u, 1);
BENCHMARK_CAPTURE(read_lines, u16_columns, 2, 16, 1, 0x2u, 2u, 1u, 2);
BENCHMARK_CAPTURE(read_lines, u16_12bit_top, 2, 12, 1, 0u, 0x102u, 1u, 2);
BENCHMARK_CAPTURE(read_lines, f32_rows, 16, 0, 1, 0u, 16u, 1u, 4);
