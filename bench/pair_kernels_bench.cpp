// Throughput of the 8-bit bounded pair add next to memcpy, in bytes of line per
// second (a line of n bytes copied, or n destination bytes combined with n source bytes).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "qv_pair_kernels.h"

static std::vector<uint8_t> ramp(size_t n, unsigned step)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * step);
    return v;
}

static void BM_pair_memcpy(benchmark::State &st)
{
    const size_t n = static_cast<size_t>(st.range(0));
    std::vector<uint8_t> a = ramp(n, 7), b(n);
    for (auto _ : st) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_pair_memcpy)->Arg(4096)->Arg(1 << 20);

// Bound at the full range (npfpix1_pairaddb255) and at a block maximum (npfpix1_pairaddb).
static void BM_pairaddb255_u8(benchmark::State &st)
{
    const size_t n = static_cast<size_t>(st.range(0));
    std::vector<uint8_t> a = ramp(n, 7), b = ramp(n, 13);
    for (auto _ : st) {
        npfpix1_pairaddb255(a.data(), b.data(), n, 0, 0, nullptr);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_pairaddb255_u8)->Arg(4096)->Arg(1 << 20);

static void BM_pairaddb_u8(benchmark::State &st)
{
    const size_t n = static_cast<size_t>(st.range(0));
    std::vector<uint8_t> a = ramp(n, 7), b = ramp(n, 13);
    const int32_t parms[1] = {200};
    for (auto _ : st) {
        npfpix1_pairaddb(a.data(), b.data(), n, 0, 0, parms);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_pairaddb_u8)->Arg(4096)->Arg(1 << 20);
