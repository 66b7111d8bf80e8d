// Throughput of the 8-bit find kernel (first element above a level) and the
// 16-bit running averages, in bytes of data line per second, next to memcpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qv_average_kernels.h"
#include "qv_find_kernels.h"

namespace {

// Each benchmark builds its buffers before the timed loop, runs one kernel call per iteration and
// derives the byte rate from the iteration count. The find cases plant their single match at the
// far end, so a scan cannot finish early. The recursive averages share run_average, which owns the
// source, destination and accumulator lines and takes the kernel call as a lambda; the fifo
// average needs two input lines and sets up its own. Accumulators are not reset between
// iterations, so each pass continues from the previous one's state.
constexpr size_t line = 4096;

void BM_memcpy_line(benchmark::State &st)
{
    std::vector<uint8_t> a(line, 1), b(line);
    for (auto _ : st) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * line);
}
BENCHMARK(BM_memcpy_line);

// The only element above the level is the last one: the whole line is scanned.
// Arg: increment (1 contiguous, -1 reversed, 2 strided).
void BM_find8_gt_up(benchmark::State &st)
{
    const ptrdiff_t inc = st.range(0);
    // 16384 bytes leave room for each increment: with 2 the last element read is at offset 8190,
    // with -1 the scan runs from 16383 down to 12288.
    std::vector<uint8_t> buf(2 * line * 2, 100);
    uint8_t *start = inc < 0 ? buf.data() + buf.size() - 1 : buf.data();
    // The cast keeps the product signed, so an increment of -1 gives an offset of -4095 instead of
    // a huge unsigned value.
    start[(static_cast<ptrdiff_t>(line) - 1) * inc] = 200;
    for (auto _ : st) {
        int r = npfpix1_findgtup(start, inc, line, 150);
        benchmark::DoNotOptimize(r);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * line);
}
BENCHMARK(BM_find8_gt_up)->Arg(1)->Arg(-1)->Arg(2);

void BM_find8_map1_up(benchmark::State &st)
{
    // The map has one entry per byte value; only 200 is marked, and only the last pixel holds it.
    std::vector<uint8_t> d(line, 100), map(256, 0);
    map[200] = 1;
    d.back() = 200;
    for (auto _ : st) {
        int r = npfpix1_findmap1up(d.data(), 1, line, 1, map.data());
        benchmark::DoNotOptimize(r);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * line);
}
BENCHMARK(BM_find8_map1_up);

// 16-bit data, 32-bit accumulator (the exact pair), and 16-bit accumulator.
// Bytes counted: the data line read (2 bytes per element).
template <typename A, typename F>
void run_average(benchmark::State &st, F kernel)
{
    const size_t n = line / 2;
    std::vector<uint16_t> src(n), dst(n);
    std::vector<A> acc(n, 0);
    // The ramp wraps at 16 bits: i = 1771 gives 65527 and i = 1772 gives 28.
    for (size_t i = 0; i < n; ++i) src[i] = static_cast<uint16_t>(i * 37);
    for (auto _ : st) {
        kernel(src.data(), dst.data(), acc.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::DoNotOptimize(acc.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n * 2);
}

void BM_ave16_recurse2_acc32(benchmark::State &st)
{
    run_average<uint32_t>(st, [](const uint16_t *s, uint16_t *d, uint32_t *a, size_t n) {
        npfpix24_recurseave2_i(s, d, a, 2, 4, n, 4);
    });
}
BENCHMARK(BM_ave16_recurse2_acc32);

void BM_ave16_recurse_k10_acc32(benchmark::State &st)
{
    run_average<uint32_t>(st, [](const uint16_t *s, uint16_t *d, uint32_t *a, size_t n) {
        npfpix24_recurseave_i(s, d, a, 2, 4, n, 10);
    });
}
BENCHMARK(BM_ave16_recurse_k10_acc32);

void BM_ave16_recurse_k10_acc16(benchmark::State &st)
{
    run_average<uint16_t>(st, [](const uint16_t *s, uint16_t *d, uint16_t *a, size_t n) {
        // The second step is 2 here, not 4, in keeping with the uint16_t accumulator; it changes
        // together with the template argument.
        npfpix22_recurseave_i(s, d, a, 2, 2, n, 10);
    });
}
BENCHMARK(BM_ave16_recurse_k10_acc16);

void BM_ave16_recursep2_acc32(benchmark::State &st)
{
    run_average<uint32_t>(st, [](const uint16_t *s, uint16_t *d, uint32_t *a, size_t n) {
        npfpix24_recurseavep2_i(s, d, a, 2, 4, n, 4, 1);
    });
}
BENCHMARK(BM_ave16_recursep2_acc32);

void BM_ave16_fifo2_acc32(benchmark::State &st)
{
    const size_t n = line / 2;
    std::vector<uint16_t> o(n, 3), nw(n, 9), out(n);
    std::vector<uint32_t> acc(n, 0);
    for (auto _ : st) {
        npfpix24_fifoave2_i(o.data(), nw.data(), out.data(), acc.data(), 2, 4, n, 3);
        benchmark::DoNotOptimize(out.data());
    }
    // Two input lines are passed but one is counted, 4096 bytes, which keeps the rate per element
    // comparable with the other averages.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n * 2);
}
BENCHMARK(BM_ave16_fifo2_acc32);

}  // namespace
