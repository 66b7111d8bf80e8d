// Chain-code paths built a step or a line at a time (the rows of bench/path_growth_bench.cpp),
// against the same nibbles appended to a std::vector<uint8_t>, which is what a program
// keeping its own growable chain code pays. The record grows by half as much again each
// time it is full, so both sides cost amortised constant time for each step.
#include <cstdint>
#include <vector>

#include "harness.hpp"
#include "qv_region.h"

namespace {

constexpr int kSteps = 1000000;
const int kDirs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

int32_t steps_built = 0;
std::vector<uint8_t> nibbles;

// A square spiral of single steps, eight to a side of each turn.
void extend1_steps()
{
    qvimregion *p = nullptr;
    int32_t xy[2] = {0, 0};
    if (qvirp_pathcreate(&p, xy) != 0) return;
    for (int k = 0; k < kSteps; ++k) {
        const int *d = kDirs[(k / 8) & 3];
        xy[0] += d[0];
        xy[1] += d[1];
        if (qvirp_pathextend1(&p, xy) != 0) break;
    }
    steps_built = p->shape.path.N;
    qvirp_regionfree(&p);
}

void vector_steps()
{
    std::vector<uint8_t> v;
    for (int k = 0; k < kSteps; ++k) {
        const uint8_t code = static_cast<uint8_t>(((k / 8) & 3) * 2);
        if (k & 1) v.back() = static_cast<uint8_t>(v.back() | code << 4);
        else v.push_back(code);
    }
    nibbles.swap(v);
}

// 12 lines of 200,000 pixels in a zigzag.
void extend_lines()
{
    qvimregion *p = nullptr;
    int32_t xy[2] = {0, 0};
    if (qvirp_pathcreate(&p, xy) != 0) return;
    for (int s = 1; s <= 12; ++s) {
        xy[0] = (s & 1) ? 200000 : 0;
        xy[1] = s;
        if (qvirp_pathextend(&p, xy) != 0) break;
    }
    steps_built = p->shape.path.N;
    qvirp_regionfree(&p);
}

void vector_lines()
{
    std::vector<uint8_t> v;
    int64_t k = 0;
    for (int s = 1; s <= 12; ++s)
        for (int i = 0; i < 200000; ++i, ++k) {
            const uint8_t code = i == 0 ? 7 : ((s & 1) ? 0 : 4);
            if (k & 1) v.back() = static_cast<uint8_t>(v.back() | code << 4);
            else v.push_back(code);
        }
    nibbles.swap(v);
}

}  // namespace

QV_COMPARE_ROWS
{
    bench::add("path extend1 1000000 steps / vector<uint8_t> nibbles", extend1_steps, vector_steps,
               [] { return steps_built == kSteps && nibbles.size() == kSteps / 2; });
    bench::add("path extend 12 lines of 200000 / vector<uint8_t> nibbles", extend_lines, vector_lines,
               [] { return steps_built == 12 * 200000 && nibbles.size() == 12 * 200000 / 2; });
}
