// Throughput of contiguous element conversions on 1 MiB source lines next to
// memcpy of the same bytes; bytes per second count the source bytes read plus
// the destination bytes written.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qv_convert.h"

namespace {

// Measures element conversion kernels that share one signature, with memcpy as the yardstick. Each
// conversion benchmark names its source and destination types, kernel, shift and mask, and the run
// template does the buffer setup, timing and byte accounting. The in-place byte reversal has its
// own loop because it needs a single buffer for both sides.
constexpr std::size_t k_line = 1 << 20;  // source bytes per call

// S and D must match the element types the kernel works on, since the kernel receives untyped
// pointers plus the two element sizes and the compiler cannot check the pairing.
template <typename S, typename D>
void run(benchmark::State &st, pfbixfunc k, int shift, std::uint32_t mask)
{
    // The source size is fixed, so the element count varies: 1048576 for uint8, 524288 for uint16
    // and 262144 for float.
    const std::size_t n = k_line / sizeof(S);
    std::vector<S> src(n);
    // Values run from 0 to 299 in a scattered order. Stored as uint8 they wrap, so 256 becomes 0
    // and 299 becomes 43, while uint16 and float sources keep values above 255.
    for (std::size_t i = 0; i < n; ++i) src[i] = static_cast<S>((i * 2654435761u) % 300);
    std::vector<D> dst(n);
    for (auto _ : st) {
        k(src.data(), dst.data(), sizeof(S), sizeof(D), n, shift, mask);
        // Together with the clobber below, this makes the compiler treat the output as used, so
        // the work cannot be dropped or moved out of the loop.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // For uint8 to uint16 this is 1048576 x (1 + 2), or 3 MiB per iteration; for float to uint8 it
    // is 262144 x (4 + 1), or 1.25 MiB. Rates are thus comparable by bytes moved, not by elements.
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(n * (sizeof(S) + sizeof(D))));
}

// memcpy of the same source and destination byte counts as the conversion
// (read plus write).
void copy_bytes(benchmark::State &st, std::size_t dst_bytes)
{
    std::vector<unsigned char> a(k_line, 1), b(dst_bytes);
    // Capped at the source length so that memcpy cannot read past the end of a.
    const std::size_t n = dst_bytes < k_line ? dst_bytes : k_line;
    for (auto _ : st) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(2 * n));
}

void BM_memcpy_1MiB(benchmark::State &st) { copy_bytes(st, k_line); }
void BM_convert_1to1_i(benchmark::State &st) { run<std::uint8_t, std::uint8_t>(st, npfbix_1to1_i, 0, 0); }
void BM_convert_1to1_n(benchmark::State &st) { run<std::uint8_t, std::uint8_t>(st, npfbix_1to1_n, 0, 0); }
void BM_convert_1to1_ri(benchmark::State &st) { run<std::uint8_t, std::uint8_t>(st, npfbix_1to1_ri, 2, 0); }
void BM_convert_1to2_i(benchmark::State &st) { run<std::uint8_t, std::uint16_t>(st, npfbix_1to2_i, 0, 0); }
void BM_convert_1to2_l8i(benchmark::State &st) { run<std::uint8_t, std::uint16_t>(st, npfbix_1to2_l8i, 0, 0); }
void BM_convert_2to1_ri(benchmark::State &st) { run<std::uint16_t, std::uint8_t>(st, npfbix_2to1_ri, 4, 0); }
void BM_convert_2to1_r8i(benchmark::State &st) { run<std::uint16_t, std::uint8_t>(st, npfbix_2to1_r8i, 0, 0); }
void BM_convert_1tof_n(benchmark::State &st) { run<std::uint8_t, float>(st, npfbix_1tof_n, 0, 0); }
void BM_convert_1tof_kn(benchmark::State &st) { run<std::uint8_t, float>(st, npfbix_1tof_kn, 0, 255); }
void BM_convert_fto1_an(benchmark::State &st) { run<float, std::uint8_t>(st, npfbix_fto1_an, 0, 255); }
void BM_convert_fto1_akn(benchmark::State &st) { run<float, std::uint8_t>(st, npfbix_fto1_akn, 0, 255); }
void BM_convert_2to2_sbi(benchmark::State &st) { run<std::uint16_t, std::uint16_t>(st, npfbix_2to2_sbi, 0, 0); }

// Byte reversal in place, as the converter view runs it on a chunk.
void BM_convert_2to2_sbi_in_place(benchmark::State &st)
{
    std::vector<std::uint16_t> buf(k_line / 2, 0x1234);
    for (auto _ : st) {
        // The output of one iteration is the input of the next, so the elements alternate between
        // 0x1234 and 0x3412. Nothing is restored between calls, which keeps the timing to the
        // conversion itself.
        npfbix_2to2_sbi(buf.data(), buf.data(), 2, 2, buf.size(), 0, 0);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    // Counts 1 MiB read and 1 MiB written although both are the same memory, matching the
    // accounting of the two-buffer version.
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(2 * k_line));
}

}  // namespace

BENCHMARK(BM_memcpy_1MiB);
BENCHMARK(BM_convert_1to1_i);
BENCHMARK(BM_convert_1to1_n);
BENCHMARK(BM_convert_1to1_ri);
BENCHMARK(BM_convert_1to2_i);
BENCHMARK(BM_convert_1to2_l8i);
BENCHMARK(BM_convert_2to1_ri);
BENCHMARK(BM_convert_2to1_r8i);
BENCHMARK(BM_convert_1tof_n);
BENCHMARK(BM_convert_1tof_kn);
BENCHMARK(BM_convert_fto1_an);
BENCHMARK(BM_convert_fto1_akn);
BENCHMARK(BM_convert_2to2_sbi);
BENCHMARK(BM_convert_2to2_sbi_in_place);
