// The two-rows pass of the 8-bit bilinear interpolation, compiled into the
// test: where neither divisor's fused estimate is exact, each output's two
// horizontal quotients and its vertical one may all need the correcting step.
// Images large enough to reach such divisors through the copy (a destination
// of about 25,800 pixels a side) cost too much for a test, so the pass is
// called on a short line built to need all three corrections at once, and
// compared with the plain integer arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "tests/kernels/switches_from_environment.hpp"
#include "kernels/lerp_bytes.cpp"

namespace {

using namespace qv;
using namespace qv::lerp8;

// A sum s = a d + w (0 <= w < d) whose fused estimate misses its quotient.
struct missed {
    u32 a, w, quotient;
};

std::vector<missed> misses(const divisor &q)
{
    std::vector<missed> out;
    const u32 d = q.d, half = d / 2;
    for (u32 k = 1; k <= 255; ++k)
        for (const u32 s : {k * d - half, k * d - half - 1}) {
            const u32 exact = (s + half) / d;
            if (estimate_fused(q, s) != exact) out.push_back({s / d, s % d, exact});
        }
    return out;
}

// Row bytes and weights of one output that needs every correction: the top
// and bottom sums (bytes a, a + 1 at the same weight w) and the vertical sum
// t (E - f) + (t + 1) f of their quotients t, t + 1 all miss their estimates.
struct forcing {
    u8 top0, top1, bottom0, bottom1;
    u32 w, f;
};

bool find_forcing(const divisor &qh, const divisor &qv, forcing &out)
{
    const std::vector<missed> h = misses(qh), v = misses(qv);
    for (const missed &mv : v)
        for (const missed &t : h)
            for (const missed &b : h)
                if (t.w == b.w && t.quotient == mv.a && b.quotient == mv.a + 1 && b.a + 1 <= 255) {
                    out = {static_cast<u8>(t.a), static_cast<u8>(t.a + 1), static_cast<u8>(b.a),
                           static_cast<u8>(b.a + 1), t.w, mv.w};
                    return true;
                }
    return false;
}

TEST(LerpBytes, TwoRowsPassCorrectsBothQuotientsAtOnce)
{
    if (!across_rows_available()) GTEST_SKIP() << "the two-rows pass needs AVX2 and FMA";
    // Divisor pairs (horizontal, vertical) beyond the two-step vertical form,
    // neither exact by its fused estimate.
    const u32 pairs[][2] = {{25796, 25796}, {25998, 25998}, {25998, 25796}};
    for (const auto &pr : pairs) {
        SCOPED_TRACE(testing::Message() << pr[0] << " by " << pr[1]);
        divisor qh, qv;
        ASSERT_TRUE(qh.init(pr[0]) && qv.init(pr[1]));
        ASSERT_TRUE(!qh.exact_fused && !qv.exact_fused && qv.d > kTwoStepMost);
        forcing fc{};
        ASSERT_TRUE(find_forcing(qh, qv, fc));
        // Two vector blocks and a tail; every third output forced, the others
        // from a fixed sequence (weights 0 and d among them). Each output reads
        // its own two bytes, so every group fits one load.
        constexpr size_t n = 2 * 32 + 5;
        std::vector<u8> top(2 * n), bottom(2 * n);
        std::vector<u32> i0(n), i1(n), w(n);
        u32 lcg = 12345;
        auto next = [&]() { return lcg = lcg * 1103515245u + 12345u, lcg >> 8; };
        for (size_t e = 0; e < n; ++e) {
            i0[e] = static_cast<u32>(2 * e);
            i1[e] = static_cast<u32>(2 * e + 1);
            if (e % 3 == 0) {
                top[2 * e] = fc.top0, top[2 * e + 1] = fc.top1;
                bottom[2 * e] = fc.bottom0, bottom[2 * e + 1] = fc.bottom1;
                w[e] = fc.w;
            } else {
                top[2 * e] = static_cast<u8>(next()), top[2 * e + 1] = static_cast<u8>(next());
                bottom[2 * e] = static_cast<u8>(next()), bottom[2 * e + 1] = static_cast<u8>(next());
                w[e] = e % 3 == 1 ? next() % (qh.d + 1) : e % 2 ? qh.d : 0;
            }
        }
        across_plan plan;
        ASSERT_TRUE(plan.make(i0.data(), i1.data(), w.data(), qh.d, n, 2 * n));
        for (const u32 f : {fc.f, u32{0}, qv.d, qv.d / 2, next() % (qv.d + 1)}) {
            SCOPED_TRACE(f);
            std::vector<u8> out(n, 0xA5);
            across_rows(top.data(), bottom.data(), plan, qh, f, qv, out.data(), false, nullptr, 0);
            for (size_t e = 0; e < n; ++e) {
                const u8 t = qh.of(top[i0[e]], top[i1[e]], w[e]), b = qh.of(bottom[i0[e]], bottom[i1[e]], w[e]);
                ASSERT_EQ(out[e], qv.of(t, b, f)) << "output " << e;
            }
        }
    }
}

// The divisors' checks are kept for the process: divisors taken in turn (more of them than
// a few), in several threads at once, each give the answer of the checks made afresh.
TEST(LerpBytes, DivisorChecksKeptForAnyNumberInTurn)
{
    const u32 ds[] = {1, 2, 3, 95, 109, 122, 136, 149, 255, 8190, 8191, 25796, 25998, 32767};
    std::vector<std::pair<bool, bool>> want;
    for (const u32 d : ds) {
        divisor q;
        q.d = d;
        q.rcp = 1.0f / static_cast<float>(d);
        q.halfup = static_cast<float>(d / 2) + 0.5f;
        q.halfrcp = q.halfup * q.rcp;
        want.emplace_back(exact_for(q, estimate), exact_for(q, estimate_fused));
    }
    // The fused estimate misses for some of these (the two-rows pass above needs them).
    ASSERT_FALSE(want[11].second);
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (size_t i = 0; i < std::size(ds); ++i) {
                    const size_t k = (i + static_cast<size_t>(t) * 5) % std::size(ds);
                    divisor q;
                    if (!q.init(ds[k]) || q.exact != want[k].first || q.exact_fused != want[k].second) ++wrong[t];
                }
        });
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    divisor q;
    EXPECT_FALSE(q.init(0));
    EXPECT_FALSE(q.init(kMaxDivisor + 1));
}

}  // namespace
