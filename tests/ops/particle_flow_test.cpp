// Particle-flow tracking against a brute-force enumeration of every track on
// small particle sets, in the four tracking modes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "qv_particles.h"
#include "qv_status.h"

namespace {

// Holds one vector of blobs per frame, plus the pointer and count arrays that the tracker takes.
// Call done() after the last add(), since add() can reallocate a frame and leave its entry in ptrs
// dangling. Changing a blob in place needs no new done(), because the pointers still lead to the
// same storage.
struct sequence {
    std::vector<std::vector<qvblob>> f;
    std::vector<const qvblob *> ptrs;
    std::vector<uint64_t> counts;
    void add(int frame, double x, double y, uint64_t area)
    {
        // Frames may be added in any order; a frame number that is skipped becomes an empty frame.
        if (f.size() <= size_t(frame)) f.resize(frame + 1);
        qvblob b{};
        b.xc = x;
        b.yc = y;
        b.area = area;
        f[frame].push_back(b);
    }
    void done()
    {
        ptrs.clear();
        counts.clear();
        for (auto &v : f) {
            ptrs.push_back(v.data());
            counts.push_back(v.size());
        }
    }
    int n() const { return int(f.size()); }
};

// A negative deviation is a percentage of the first step's length, a positive one a distance. A
// negative attrtol is in ten-thousandths of the start particle's area, otherwise it is an absolute
// area difference.
struct params {
    double mindist = 0, maxdist = 100, deviation = 1;
    uint64_t minattr = 0, maxattr = UINT64_MAX;
    int64_t attrtol = 1000;
    int update = 0, attrmode = 0;
};

// Every track in index order; the lowest cost wins, the first of equal ones.
std::vector<uint64_t> brute(const sequence &s, const params &p, uint64_t start, uint64_t cap)
{
    // Needs at least two frames, and at least one particle in every frame after the first, because
    // index 0 of each is read before any count is checked.
    std::vector<uint64_t> out;
    const int n = s.n();
    for (uint64_t j = start; j < s.counts[0]; ++j) {
        const qvblob &a = s.f[0][j];
        // The area limits apply to start particles only; later particles are held to the tolerance
        // K alone.
        if (a.area < p.minattr || a.area > p.maxattr) continue;
        // Only whole tracks count: cap 5 with two frames gives 5 / 2 = 2 tracks.
        if (out.size() / n >= cap / n) break;
        // Integer division rounds the tolerance down: area 105 with attrtol -1000 gives 105 * 1000
        // / 10000 = 10.
        const uint64_t K = p.attrtol >= 0 ? uint64_t(p.attrtol) : a.area * uint64_t(-p.attrtol) / 10000;
        double best = DBL_MAX;
        std::vector<uint64_t> bt, t(n, 0);
        t[0] = j;
        // Odometer over frames 1 .. n-1.
        for (;;) {
            bool ok = true;
            double cost = 0;
            const qvblob &b = s.f[1][t[1]];
            double dx = b.xc - a.xc, dy = b.yc - a.yc, d2 = dx * dx + dy * dy;
            auto diff = [](uint64_t u, uint64_t v) { return u > v ? u - v : v - u; };
            // Written as a negated range test so that a NaN distance is rejected too.
            if (!(d2 >= p.mindist * p.mindist && d2 <= p.maxdist * p.maxdist) || diff(b.area, a.area) > K) ok = false;
            // For a first step of length 20 and deviation -10, D is 10 * 20 / 100 = 2. It stays
            // fixed for the rest of the track.
            double D = p.deviation > 0 ? p.deviation : -p.deviation * std::sqrt(d2) / 100;
            double px = b.xc, py = b.yc, vx = dx, vy = dy;
            uint64_t ref = b.area;
            // With neither flag set, areas are compared with the start particle. With exactly one
            // set, the reference is the previous particle's area; with both, it stays at the frame
            // 1 area.
            bool tracking = p.update || p.attrmode;
            for (int k = 2; ok && k < n; ++k) {
                const qvblob &q = s.f[k][t[k]];
                double ex = q.xc - (px + vx), ey = q.yc - (py + vy), e2 = ex * ex + ey * ey;
                if (e2 > D * D || diff(q.area, tracking ? ref : a.area) > K) {
                    ok = false;
                    break;
                }
                // The first step adds no cost, so with two frames every candidate costs 0 and the
                // first one in range is kept.
                cost += e2;
                if (p.update) {
                    // With update set, position and velocity follow the particles actually chosen;
                    // otherwise the prediction keeps extending the straight line of the first
                    // step, so errors are measured from that line.
                    vx = q.xc - px;
                    vy = q.yc - py;
                    px = q.xc;
                    py = q.yc;
                    if (!p.attrmode) ref = q.area;
                } else {
                    px += vx;
                    py += vy;
                    if (p.attrmode) ref = q.area;
                }
            }
            if (ok && cost < best) {
                best = cost;
                bt = t;
            }
            // The last frame's index turns fastest. With four particles per frame, (j, 0, 3) is
            // followed by (j, 1, 0); once frame 1 wraps, k reaches 0 and the search ends.
            int k = n - 1;
            while (k >= 1 && ++t[k] >= s.counts[k]) t[k--] = 0;
            if (k < 1) break;
        }
        // Nothing marks particles as used, so several tracks may share one.
        if (!bt.empty()) out.insert(out.end(), bt.begin(), bt.end());
    }
    return out;
}

int run(const sequence &s, const params &p, uint64_t start, uint64_t cap, std::vector<uint64_t> &paths,
        uint64_t *next, qvabort *ab = nullptr)
{
    // The filler 777 shows which entries were never written. When the result is 0 the vector keeps
    // its full length of filler. An abort code is positive as well and also drives the resize.
    paths.assign(cap, 777);
    int r = qvip_particleflow(ab, s.n(), const_cast<const qvblob **>(s.ptrs.data()), s.counts.data(), start,
                              paths.data(), p.mindist, p.maxdist, p.deviation, cap, next, p.minattr, p.maxattr,
                              p.attrtol, p.update, p.attrmode);
    if (r > 0) paths.resize(size_t(r) * s.n());
    return r;
}

TEST(ParticleFlow, StraightTrackAmongDistractors)
{
    sequence s;
    for (int k = 0; k < 5; ++k) {
        s.add(k, 50 + 7 * k, 40, 10);      // a far particle moving differently
        // The zigzag stays within deviation 1: the line predicts y = 20.4, 20.6 and 20.8 for
        // frames 2 to 4, and the misses are 0.4, 0.4 and 0.8.
        s.add(k, 10 + 3 * k, 20 + 0.2 * (k % 2), 10);
        s.add(k, 30, 30 + k, 10);
    }
    s.done();
    params p;
    p.maxdist = 5;
    std::vector<uint64_t> paths;
    uint64_t next = 99;
    int r = run(s, p, 1, 5, paths, &next);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(paths, (std::vector<uint64_t>{1, 1, 1, 1, 1}));
    EXPECT_EQ(next, 2u);
    p.maxdist = 2;  // particle 1's first step is too long; particle 2 moves by (0, 1)
    ASSERT_EQ(run(s, p, 1, 5, paths, &next), 1);
    EXPECT_EQ(paths[0], 2u);
    // Relative deviation: 10 % of a first step of 20 allows 2 pixels.
    sequence t;
    for (int k = 0; k < 3; ++k) t.add(k, 20.0 * k, 0, 10);
    t.f[2][0].yc = 1.9;
    t.done();
    p.maxdist = 25;
    p.deviation = -10;
    EXPECT_EQ(run(t, p, 0, 3, paths, &next), 1);
    t.f[2][0].yc = 2.1;
    EXPECT_EQ(run(t, p, 0, 3, paths, &next), 0);
    // Relative area tolerance: -500 is 5 % of the start area.
    t.f[2][0].yc = 0;
    // The tolerance is 1000 * 500 / 10000 = 50, so 1050 and 950 both just pass against the start
    // area, while 949 differs by 51.
    t.f[0][0].area = 1000;
    t.f[1][0].area = 1050;
    t.f[2][0].area = 950;
    p.attrtol = -500;
    EXPECT_EQ(run(t, p, 0, 3, paths, &next), 1);
    t.f[2][0].area = 949;
    EXPECT_EQ(run(t, p, 0, 3, paths, &next), 0);
}

TEST(ParticleFlow, MatchesBruteForceInEveryMode)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jit(-1.5, 1.5);
    for (int trial = 0; trial < 40; ++trial) {
        sequence s;
        const int frames = 3 + trial % 3;
        for (int k = 0; k < frames; ++k)
            for (int i = 0; i < 4; ++i)
                s.add(k, 10 * i + 2.0 * k * (1 + i % 2) + jit(rng), 5 * i + k + jit(rng), 100 + (rng() % 21));
        s.done();
        for (int mode = 0; mode < 4; ++mode) {
            params p;
            // Bit 0 of mode selects update and bit 1 attrmode, which covers all four combinations.
            p.update = mode & 1;
            p.attrmode = mode >> 1;
            p.maxdist = 6;
            p.mindist = trial % 2 ? 1 : 0;
            p.deviation = trial % 4 < 2 ? 2.5 : -60;
            p.attrtol = trial % 3 == 0 ? 8 : -1000;
            p.minattr = trial % 5 == 0 ? 105 : 0;
            const uint64_t cap = uint64_t(frames) * (trial % 7 == 0 ? 2 : 4);
            std::vector<uint64_t> want = brute(s, p, trial % 2, cap), got;
            uint64_t next = 0;
            int r = run(s, p, trial % 2, cap, got, &next);
            ASSERT_GE(r, 0);
            // Drops the filler that run() leaves behind, so that an empty result compares equal to
            // an empty want.
            if (r == 0) got.clear();
            ASSERT_EQ(got, want) << "trial " << trial << " mode " << mode;
        }
    }
}

TEST(ParticleFlow, TwoFramesCapacityNextAndArguments)
{
    sequence s;
    for (int i = 0; i < 4; ++i) s.add(0, 10.0 * i, 0, 5);
    s.add(1, 1, 0, 5);
    // Closer to start particle 0 than the blob before it (0.5 against 1), yet index 0 must win.
    s.add(1, 0.5, 0, 5);
    s.add(1, 11, 0, 5);
    s.add(1, 21, 0, 5);
    s.add(1, 31, 0, 5);
    s.done();
    params p;
    p.maxdist = 2;
    std::vector<uint64_t> paths;
    uint64_t next = 0;
    // Two frames: the first frame-1 particle in range wins.
    ASSERT_EQ(run(s, p, 0, 8, paths, &next), 4);
    EXPECT_EQ(paths, (std::vector<uint64_t>{0, 0, 1, 2, 2, 3, 3, 4}));
    EXPECT_EQ(next, 4u);
    // Capacity for two tracks: next is the following start particle.
    ASSERT_EQ(run(s, p, 0, 5, paths, &next), 2);
    EXPECT_EQ(next, 2u);
    ASSERT_EQ(run(s, p, 2, 5, paths, &next), 2);
    EXPECT_EQ(next, 4u);

    const qvblob **f = const_cast<const qvblob **>(s.ptrs.data());
    uint64_t out[8];
    auto call = [&](int n, const qvblob **fr, const uint64_t *c, uint64_t start, uint64_t *pa, double mn, double mx,
                    double dev, uint64_t cap) {
        // A value no call should leave behind, so a later next of 0 proves that the function wrote
        // it.
        next = 55;
        return qvip_particleflow(nullptr, n, fr, c, start, pa, mn, mx, dev, cap, &next, 0, UINT64_MAX, 0, 0, 0);
    };
    EXPECT_EQ(call(2, nullptr, s.counts.data(), 0, out, 0, 2, 1, 8), QV_EARG);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(call(2, f, nullptr, 0, out, 0, 2, 1, 8), QV_EARG);
    EXPECT_EQ(call(2, f, s.counts.data(), 0, nullptr, 0, 2, 1, 8), QV_EARG);
    EXPECT_EQ(call(1, f, s.counts.data(), 0, out, 0, 2, 1, 8), QV_EARG);
    EXPECT_EQ(call(2, f, s.counts.data(), 0, out, -1, 2, 1, 8), QV_EARG);
    EXPECT_EQ(call(2, f, s.counts.data(), 0, out, 0, 0, 1, 8), QV_EARG);
    EXPECT_EQ(call(2, f, s.counts.data(), 0, out, 0, 2, 0, 8), QV_EARG);
    EXPECT_EQ(call(2, f, s.counts.data(), 0, out, 0, 2, NAN, 8), QV_EARG);
    // Start 4 is one past the last of the four start particles.
    EXPECT_EQ(call(2, f, s.counts.data(), 4, out, 0, 2, 1, 8), QV_EARG);
    EXPECT_EQ(call(2, f, s.counts.data(), 0, out, 0, 2, 1, 1), QV_EARG);
    // With an empty first frame, a start beyond its end is not an error: the result is zero
    // tracks.
    const uint64_t none[2] = {0, 5};
    EXPECT_EQ(call(2, f, none, 3, out, 0, 2, 1, 8), 0);
    EXPECT_EQ(next, 0u);
}

// base must stay the first member, because f() casts the qvabort pointer back to the whole record.
struct abort_rec {
    qvabort base{f};
    int at_start = -1;   // answer when asked with (at_start, n)
    long zero_calls = 0, stop_after = -1;
    static int f(qvabort *self, int a, int b)
    {
        auto *me = reinterpret_cast<abort_rec *>(self);
        if (b > 0) return a == me->at_start ? 31 : 0;
        if (a == 0 && b == 0) {
            ++me->zero_calls;
            if (me->zero_calls == 1) return 0;  // the start call
            // With stop_after 3, the fourth (0, 0) call is the one that answers 32; a negative
            // value never stops.
            if (me->stop_after >= 0 && me->zero_calls > me->stop_after) return 32;
        }
        return 0;
    }
};

TEST(ParticleFlow, AbortKeepsTracksAndLongSequencesNeedNoCallStack)
{
    sequence s;
    for (int i = 0; i < 12; ++i) {
        s.add(0, 10.0 * i, 0, 5);
        s.add(1, 10.0 * i + 1, 0, 5);
        s.add(2, 10.0 * i + 2, 0, 5);
    }
    s.done();
    params p;
    p.maxdist = 2;
    std::vector<uint64_t> paths;
    uint64_t next = 0;
    abort_rec ab;
    ab.at_start = 8;
    // The callback's nonzero answer comes back as the result, and next names the start particle at
    // which the search stopped.
    EXPECT_EQ(run(s, p, 0, 36, paths, &next, &ab.base), 31);
    EXPECT_EQ(next, 8u);
    EXPECT_EQ(paths[7 * 3], 7u);  // the eighth track was written
    abort_rec deep;
    deep.stop_after = 3;
    EXPECT_EQ(run(s, p, 0, 36, paths, &next, &deep.base), 32);

    // 100000 frames, one particle each: a recursive search would need as many frames of the call stack.
    sequence l;
    for (int k = 0; k < 100000; ++k) l.add(k, k, 0, 1);
    l.done();
    p.maxdist = 1.5;
    // The capacity holds exactly one track of 100000 entries; the last must be 0 rather than the
    // filler, so the track was written to its end.
    ASSERT_EQ(run(l, p, 0, 100000, paths, &next), 1);
    EXPECT_EQ(paths[99999], 0u);
}

}  // namespace
