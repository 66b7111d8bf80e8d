// Dynamic threshold and contrast inversion against window sums computed
// directly, with the first and last full windows at the edges, and the
// worked examples.
#include <gtest/gtest.h>

#include <cmath>

#include "qv_intmath.h"
#include "qv_spatial_filters.h"
#include "tests/spatial/spatial_helpers.hpp"

using namespace qvtest;

namespace {

// Sums the square of side 2h + 1 centred on (cx, cy). Nothing here checks bounds, so the centre
// must lie at least h pixels from every edge; callers either clamp it or visit full windows only.
uint64_t window_sum(const mem &s, int cx, int cy, int h)
{
    uint64_t t = 0;
    for (int y = cy - h; y <= cy + h; ++y)
        for (int x = cx - h; x <= cx + h; ++x) t += static_cast<uint64_t>(s.get(x, y));
    return t;
}

}  // namespace

TEST(DynamicThreshold, EveryPixelAgainstItsClampedWindow)
{
    struct kase {
        int type, bits, N;
        // Inclusive limits in percent of the window mean.
        uint32_t lo, hi;
        int value;
    };
    const kase cases[] = {{1, 8, 3, 80, 120, 200}, {1, 8, 5, 90, 105, 0}, {2, 12, 3, 50, 150, 7}, {2, 16, 7, 95, 100, 65535}};
    for (const kase &k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << " N " << k.N);
        mem s(k.type, k.bits, 1, 13, 11), d(k.type, k.bits, 1, 13, 11);
        noise(s, static_cast<uint32_t>(k.N));
        ASSERT_EQ(qvip8_NxNdynthreshold(nullptr, &s.img, &d.img, k.N, k.lo, k.hi, k.value), 0);
        const int h = k.N / 2;
        const uint64_t nn = uint64_t(k.N) * k.N;
        const uint32_t max = s.max();
        // Expected values are cut to the stored element, 8 bits for type 1 and 16 for type 2,
        // before they are compared.
        const uint32_t elem = k.type == 1 ? 0xFF : 0xFFFF;
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 13; ++x) {
                // Near an edge the window stops at the last full position while the tested pixel
                // stays where it is: with N = 3, pixel (0, 0) is judged by the window centred on
                // (1, 1).
                const uint64_t S = window_sum(s, std::clamp(x, h, 12 - h), std::clamp(y, h, 10 - h), h);
                // The percentage is applied before the mean is truncated. With S = 700, nn = 9 and
                // 80 percent this gives 56000 / 9 = 6222, then 62; truncating the mean to 77 first
                // would give 61.
                const uint64_t lo = (k.lo * S / nn) / 100, hi = (k.hi * S / nn) / 100;
                const uint64_t c = static_cast<uint64_t>(s.get(x, y));
                const uint32_t want = (lo <= c && c <= hi) ? uint32_t(k.value) : max - uint32_t(k.value);
                ASSERT_EQ(d.get(x, y), want & elem) << x << "," << y;
            }
    }
}

TEST(DynamicThreshold, UniformImagesAndRefusals)
{
    mem s(1, 8, 1, 6, 6), d(1, 8, 1, 6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) s.set(x, y, 77);
    // The range is 0 to 154 around a mean of 77, so every pixel is inside and takes the value.
    ASSERT_EQ(qvip8_NxNdynthreshold(nullptr, &s.img, &d.img, 3, 0, 200, 10), 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(d.get(x, y), 10);
    // highpct 100: a pixel above the integer mean of its window is outside.
    s.set(2, 2, 90);
    // Around (2, 2) the sum is 8 * 77 + 90 = 706, so the upper limit is 78 and 90 falls outside,
    // giving 255 - 0. The window of (4, 4) misses the changed pixel, and 77 equals its limit,
    // which still counts as inside.
    ASSERT_EQ(qvip8_NxNdynthreshold(nullptr, &s.img, &d.img, 3, 0, 100, 0), 0);
    EXPECT_EQ(d.get(2, 2), 255);
    EXPECT_EQ(d.get(4, 4), 0);
    for (int n : {1, 2, 4}) EXPECT_EQ(qvip8_NxNdynthreshold(nullptr, &s.img, &d.img, n, 0, 100, 0), QV_EARG);
    // Fewer lines than the window.
    EXPECT_EQ(qvip8_NxNdynthreshold(nullptr, &s.img, &d.img, 7, 0, 100, 0), QV_EARG);
    // Null images are refused before the abort callback is asked.
    abort_seq ab({1, 2});
    EXPECT_EQ(qvip8_NxNdynthreshold(ab.get(), nullptr, &d.img, 3, 0, 100, 0), QV_EARG);
    EXPECT_TRUE(ab.calls.empty());
    // The refused call above must not use up an answer, since this one expects the second of the
    // sequence.
    EXPECT_EQ(qvip8_NxNdynthreshold(ab.get(), &s.img, &d.img, 3, 0, 100, 0), 2);
    mem f(16, 0, 1, 6, 6);
    EXPECT_EQ(qvip8_NxNdynthreshold(nullptr, &f.img, &f.img, 3, 0, 100, 0), QV_ETYPE);
}

TEST(ContrastInversion, MeanOverDeviation)
{
    for (int type : {1, 2})
        for (int N : {3, 5}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " N " << N);
            mem s(type, type == 1 ? 8 : 10, 1, 12, 9), d(type, type == 1 ? 8 : 10, 1, 12, 9);
            noise(s, static_cast<uint32_t>(N + type));
            ASSERT_EQ(qvip8_NxNcontrastinvert(nullptr, &s.img, &d.img, N), 0);
            const int h = N / 2;
            const uint64_t nn = uint64_t(N) * N;
            EXPECT_EQ(expect_neighbourhood(d, 12, 9, 1, h, h, true, [&](int x, int y, int) {
                          const uint64_t S = window_sum(s, x, y, h);
                          // Mean and variance are each rounded to nearest, and deviations are
                          // taken from the rounded mean, so the integer steps must stay in this
                          // order.
                          const uint64_t m = (S + nn / 2) / nn;
                          uint64_t V = 0;
                          for (int j = -h; j <= h; ++j)
                              for (int i = -h; i <= h; ++i) {
                                  const int64_t dd = int64_t(s.get(x + i, y + j)) - int64_t(m);
                                  V += uint64_t(dd * dd);
                              }
                          const uint64_t sd = uint64_t(pfmath_longsqrt((V + nn / 2) / nn));
                          // A zero deviation yields the mean itself, which also avoids dividing by
                          // zero.
                          const uint64_t r = sd ? (m + sd / 2) / sd : m;
                          return double(std::min<uint64_t>(r, s.max()));
                      }), 0);
        }
    // Mean 100, deviation 10 over a 5x5 window gives 10; a uniform window its mean (capped).
    mem s(1, 8, 1, 5, 5), d(1, 8, 1, 5, 5);
    // The sum is 2500 and the squared deviations total 2400, so the rounded variance is 96. The
    // root has to come out as 10: a root of 9 would give 104 / 9 = 11.
    for (int i = 0; i < 25; ++i) s.set(i % 5, i / 5, i == 12 ? 100 : (i < 12 ? 90 : 110));
    ASSERT_EQ(qvip8_NxNcontrastinvert(nullptr, &s.img, &d.img, 5), 0);
    EXPECT_EQ(d.get(2, 2), 10);
    // With 6 bits the maximum is 63, so the mean of 50 passes uncapped.
    mem u(1, 6, 1, 3, 3), ud(1, 6, 1, 3, 3);
    for (int i = 0; i < 9; ++i) u.set(i % 3, i / 3, 50);
    ASSERT_EQ(qvip8_NxNcontrastinvert(nullptr, &u.img, &ud.img, 3), 0);
    EXPECT_EQ(ud.get(1, 1), 50);
    for (int n : {1, 2, 4}) EXPECT_EQ(qvip8_NxNcontrastinvert(nullptr, &s.img, &d.img, n), QV_EARG);
}
