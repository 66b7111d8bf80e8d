// Building chain-code paths whose record grows a step at a time: long lines
// through qvirp_pathextend, and a boundary's worth of single steps through
// qvirp_pathextend1, in points appended per second. The record grows by half
// as much again each time it is full (in steps of 256 bytes), so these show
// whether each growth costs a copy of the whole record at every step (time in
// the square of the length) or amortised constant time. bench/compare/rows_paths.cpp
// times the same kinds of path (1,000,000 single steps, 12 lines of 200,000) against a
// vector of nibbles and, with scripts/bench --against, against an older build.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "qv_region.h"

namespace {

// A zigzag of `segments` lines, each `span` pixels long, from (0, 0).
int64_t zigzag(int segments, int32_t span)
{
    qvimregion *p = nullptr;
    int32_t xy[2] = {0, 0};
    if (qvirp_pathcreate(&p, xy) != 0) return -1;
    for (int s = 1; s <= segments; ++s) {
        xy[0] = (s & 1) ? span : 0;
        xy[1] = s;
        if (qvirp_pathextend(&p, xy) != 0) break;
    }
    const int64_t n = p->shape.path.N;
    qvirp_regionfree(&p);
    return n;
}

// 12 lines of 200,000 pixels.
void BM_path_extend_12x200000(benchmark::State &st)
{
    int64_t n = 0;
    for (auto _ : st) benchmark::DoNotOptimize(n = zigzag(12, 200000));
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * n);
}
BENCHMARK(BM_path_extend_12x200000)->Unit(benchmark::kMillisecond);

// 176 vertices across an image 262,144 pixels wide (175 lines, 46 million points).
void BM_path_extend_wide_176(benchmark::State &st)
{
    int64_t n = 0;
    for (auto _ : st) benchmark::DoNotOptimize(n = zigzag(175, 262143));
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * n);
}
BENCHMARK(BM_path_extend_wide_176)->Unit(benchmark::kMillisecond);

// 2,000,000 single steps, eight to a side of a small square spiral's turns.
void BM_path_extend1_2000000(benchmark::State &st)
{
    constexpr int kSteps = 2000000;
    for (auto _ : st) {
        qvimregion *p = nullptr;
        int32_t xy[2] = {0, 0};
        if (qvirp_pathcreate(&p, xy) != 0) break;
        static const int dirs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        for (int k = 0; k < kSteps; ++k) {
            const int *d = dirs[(k / 8) & 3];
            xy[0] += d[0];
            xy[1] += d[1];
            if (qvirp_pathextend1(&p, xy) != 0) break;
        }
        benchmark::DoNotOptimize(p->shape.path.N);
        qvirp_regionfree(&p);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * kSteps);
}
BENCHMARK(BM_path_extend1_2000000)->Unit(benchmark::kMillisecond);

}  // namespace
