// Threshold counts against a plain count over the window, per type, with
// several pixies, thresholds at the ends of the range and abort answers.
#include <gtest/gtest.h>

#include "qv_threshold_counts.h"
#include "tests/ops/ops_helpers.hpp"

using namespace qvtest;

namespace {

// Counts elements, not pixels: each of the m.pixies values at a position counts by itself. The
// threshold is inclusive, and x1 and y1 lie outside the window.
int brute(const mem &m, int x0, int y0, int x1, int y1, double t)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < m.pixies; ++c) n += m.get(x, y, c) >= t;
    return n;
}

}  // namespace

TEST(ThresholdCounts, TypesPixiesAndThresholds)
{
    struct kind {
        int type, bits, pixies;
    };
    for (const kind &k : {kind{1, 8, 1}, kind{1, 8, 3}, kind{2, 12, 1}, kind{2, 16, 2}, kind{4, 32, 1}, kind{16, 0, 3},
                          kind{32, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << k.type << " " << k.bits << " " << k.pixies);
        mem m(k.type, k.bits, k.pixies, 23, 17);
        m.pattern(5);
        m.window(3, 2, 21, 16);
        const bool real = k.type >= 16;
        // Integer types get 0, a third of the maximum and the maximum; the closing 0 only repeats
        // the first case for them.
        const double ts[] = {0, real ? 0.5 : double(m.max() / 3), real ? 0.999 : double(m.max()), real ? 2.0 : 0};
        for (double t : ts) {
            int n = -7;
            // No count can be -7, so a call that returns 0 without storing a result fails below.
            if (real) {
                // The value 0.5 itself counts.
                m.set(5, 5, 0.5);
                ASSERT_EQ(qvipf_pixthresholdcnt(nullptr, &m.img, 0, &n, t), 0);
            } else {
                ASSERT_EQ(qvip8_pixthresholdcnt(nullptr, &m.img, uint32_t(t), 0, &n), 0);
            }
            EXPECT_EQ(n, brute(m, 3, 2, 21, 16, t)) << "threshold " << t;
            if (t == 0) {
                // At threshold 0 every element counts, which checks brute too: columns 3 to 20 and
                // rows 2 to 15 give 18 * 14 = 252 per pixie.
                EXPECT_EQ(n, 18 * 14 * k.pixies);
            }
        }
        int n = 0;
        // Each entry point refuses the other's types with QV_ETYPE.
        if (real) EXPECT_EQ(qvip8_pixthresholdcnt(nullptr, &m.img, 1, 0, &n), QV_ETYPE);
        else EXPECT_EQ(qvipf_pixthresholdcnt(nullptr, &m.img, 0, &n, 1.0), QV_ETYPE);
    }
    // Above the largest value nothing counts.
    mem m(2, 10, 1, 8, 8);
    m.pattern(1);
    int n = -1;
    // 1024 is one more than 10 bits can hold.
    ASSERT_EQ(qvip8_pixthresholdcnt(nullptr, &m.img, 1024, 0, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(qvip8_pixthresholdcnt(nullptr, nullptr, 1, 0, &n), QV_EARG);
    // A missing image is an error, but a null count pointer is accepted.
    EXPECT_EQ(qvip8_pixthresholdcnt(nullptr, &m.img, 1, 0, nullptr), 0);
}

TEST(ThresholdCounts, LongLinesPastTheNarrowCounters)
{
    // Lines longer than an 8- or 16-bit counter can hold, joined or not.
    for (auto [type, w, h] : {std::tuple{1, 700, 3}, std::tuple{2, 70001, 2}}) {
        // The type value doubles as the element's byte count here, hence type * 8 bits.
        mem m(type, type * 8, 1, w, h);
        m.pattern(9);
        for (int x = 0; x < 300; ++x) m.set(x, 0, m.max());  // a long run of hits
        for (uint32_t t : {1u, 7u, m.max()}) {
            int n = -1;
            ASSERT_EQ(qvip8_pixthresholdcnt(nullptr, &m.img, t, 0, &n), 0);
            EXPECT_EQ(n, brute(m, 0, 0, w, h, t)) << type << " " << t;
        }
    }
}

TEST(ThresholdCounts, AbortKeepsPartialOrZero)
{
    mem m(1, 8, 1, 5, 20);
    std::fill(m.px.begin(), m.px.end(), 200);
    for (int answer : {3, -4}) {
        abort_at ab(8, answer);
        int n = -1;
        EXPECT_EQ(qvip8_pixthresholdcnt(ab.get(), &m.img, 100, 0, &n), answer);
        EXPECT_EQ(n, answer > 0 ? 8 * 5 : 0);
    }
}
