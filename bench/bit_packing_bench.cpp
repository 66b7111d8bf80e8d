// Throughput of the bit packers next to memcpy, in bytes of source per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "qv_bits.h"

// Measures npfbit8_stuff at 1 and 4 bits against a memcpy of the same 4096 source bytes, so the
// rates compare directly even where the packed output is smaller.
static void BM_memcpy(benchmark::State &st)
{
    std::vector<uint8_t> a(4096, 1), b(4096);
    for (auto _ : st) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 4096);
}
BENCHMARK(BM_memcpy);

static void BM_pack8(benchmark::State &st)
{
    const int bits = static_cast<int>(st.range(0));
    std::vector<uint8_t> a(4096), b(4096);
    // Since 37 is odd, the bytes run through all 256 values, 16 times over; i = 7 gives 259,
    // stored as 3.
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 37);
    for (auto _ : st) {
        npfbit8_stuff(a.data(), b.data(), a.size(), bits, 3);
        benchmark::DoNotOptimize(b.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 4096);
}
BENCHMARK(BM_pack8)->Arg(1)->Arg(4);
