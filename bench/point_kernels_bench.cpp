// Throughput of the hot 8-bit line kernels on 1 MiB lines next to memcpy, in
// bytes of line per second: inversion, saturating add, table translation
// (in place and from a source line) and histogram.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "qv_point_kernels.h"
#include "qv_sum_kernels.h"

namespace {

// Each benchmark starts from the same pseudo-random line, runs its kernel once per iteration and
// reports through bytes(), which counts the line once even where a second buffer is written.
// Several kernels work in place, so a pass sees what the previous pass left behind, not fresh
// data.
constexpr size_t kLine = 1 << 20;

std::vector<uint8_t> test_line()
{
    std::vector<uint8_t> v(kLine);
    uint32_t x = 12345;
    // The generator has a fixed seed, so runs see identical data. Bits 16 to 23 are used because
    // the low bits of a generator modulo 2^32 have short periods.
    for (auto &e : v) { x = x * 1103515245u + 12345u; e = static_cast<uint8_t>(x >> 16); }
    return v;
}

void bytes(benchmark::State &st) { st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kLine); }

}  // namespace

static void BM_line_memcpy_1MiB(benchmark::State &st)
{
    auto a = test_line();
    std::vector<uint8_t> b(kLine);
    for (auto _ : st) {
        std::memcpy(b.data(), a.data(), kLine);
        benchmark::DoNotOptimize(b.data());
        // The barrier makes the compiler treat memory as read here, so the stores of each pass
        // cannot be dropped or merged with the next.
        benchmark::ClobberMemory();
    }
    bytes(st);
}
BENCHMARK(BM_line_memcpy_1MiB);

static void BM_npfpix1_neg255(benchmark::State &st)
{
    auto a = test_line();
    for (auto _ : st) {
        npfpix1_neg255(a.data(), kLine, 0, 0, nullptr);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    bytes(st);
}
BENCHMARK(BM_npfpix1_neg255);

static void BM_npfpix1_addbound255(benchmark::State &st)
{
    auto a = test_line();
    // The saturating add is in place, so the data drifts: with an addend of 1 even a zero pixel
    // reaches 255 after 255 passes, and later passes see a constant line.
    const uint32_t k[1] = {static_cast<uint32_t>(st.range(0))};
    for (auto _ : st) {
        npfpix1_addbound255(a.data(), kLine, 0, 0, k);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    bytes(st);
}
BENCHMARK(BM_npfpix1_addbound255)->Arg(0)->Arg(1)->Arg(1000);

static void BM_npfpix1_addbound(benchmark::State &st)
{
    auto a = test_line();
    const uint32_t k[2] = {1, 200};
    for (auto _ : st) {
        npfpix1_addbound(a.data(), kLine, 0, 0, k);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    bytes(st);
}
BENCHMARK(BM_npfpix1_addbound);

static void BM_npfpix1_xlat(benchmark::State &st)
{
    auto a = test_line();
    uint8_t table[256];
    // This table is its own inverse: 10 maps to 245 and back to 10, so repeated passes in place
    // keep the spread of values.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
    for (auto _ : st) {
        npfpix1_xlat(a.data(), kLine, 0, 0, table);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    bytes(st);
}
BENCHMARK(BM_npfpix1_xlat);

static void BM_npfpix1_2xlat_i(benchmark::State &st)
{
    auto a = test_line();
    std::vector<uint8_t> b(kLine);
    uint8_t table[256];
    // Because 7 is odd, the products modulo 256 are all different, so the table is a permutation;
    // 37 maps to 3.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i * 7);
    for (auto _ : st) {
        npfpix1_2xlat_i(a.data(), b.data(), 0, 0, kLine, 0, table);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    bytes(st);
}
BENCHMARK(BM_npfpix1_2xlat_i);

static void BM_npfpix1_hist(benchmark::State &st)
{
    auto a = test_line();
    if (st.range(0) == 0) std::memset(a.data(), 77, kLine);  // one value: worst case for one counter
    // The bins are not cleared between passes, so any counts the kernel adds up carry over;
    // unsigned overflow simply wraps.
    std::vector<uint32_t> bins(256);
    for (auto _ : st) {
        npfpix1_hist(a.data(), kLine, 0, 0, bins.data());
        benchmark::DoNotOptimize(bins.data());
        benchmark::ClobberMemory();
    }
    bytes(st);
}
BENCHMARK(BM_npfpix1_hist)->Arg(0)->Arg(1);
