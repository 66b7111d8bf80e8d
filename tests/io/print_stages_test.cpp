// Resampling and sharpening stages of the print chain.
#include <cmath>

#include <random>

#include "qv_status.h"
#include "print_test_support.hpp"
#include "tests/reference_switch.hpp"
#include "tests/call_cost.hpp"
#include "tests/reference_switch.hpp"

namespace {

using namespace print_test;

interp_parms sizes(uint32_t sw, uint32_t sh, uint32_t tw, uint32_t th, float xo = 0, float yo = 0, int mode = 0)
{
    return interp_parms{sw, sh, tw, th, xo, yo, mode};
}

TEST(PrintStages, ParameterChecksAndStateInit)
{
    struct interp_case {
        const stage_calls<interp_parms> *s;
        interp_parms p;
        int ok;
    };
    const float nan = std::nanf(""), inf = INFINITY;
    const interp_case cases[] = {
        {&replic, sizes(3, 2, 6, 6), 1},          {&replic, sizes(3, 2, 7, 6), 0},
        {&replic, sizes(3, 2, 6, 5), 0},          {&replic, sizes(0, 2, 0, 2), 0},
        {&bilinear, sizes(2, 2, 3, 3), 1},        {&bilinear, sizes(1, 2, 3, 3), 0},
        {&bilinear, sizes(2, 2, 3, 1), 0},        {&bilinear, sizes(2, 1, 3, 3), 0},
        {&bilinear, sizes(2, 2, 1, 3), 0},        {&area, sizes(1, 1, 1, 1), 1},
        {&area, sizes(4, 4, 0, 2), 0},            {&area, sizes(4, 4, 2, 2, nan, 0), 0},
        {&area, sizes(4, 4, 2, 2, 0, inf), 0},    {&area, sizes(4, 4, 2, 2, -1, -1), 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.s->parmchk(&c.p) != 0, c.ok != 0) << c.s->name << " " << c.p.srcwidth << "x" << c.p.srcheight;
        void *st = nullptr;
        EXPECT_EQ(c.s->stateinit(&st, &c.p), c.ok ? 0 : QV_EARG) << c.s->name;
        c.s->statedone(&st);
        EXPECT_EQ(st, nullptr);
    }
    for (auto *s : {&replic, &bilinear, &area}) {
        const interp_parms p = sizes(4, 4, 8, 8);
        EXPECT_EQ(s->parmchk(nullptr), 0);
        EXPECT_EQ(s->stateinit(nullptr, &p), QV_EARG);
        void *st = nullptr;
        EXPECT_EQ(s->stateinit(&st, nullptr), QV_EARG);
        void *taken = &st;
        EXPECT_EQ(s->stateinit(&taken, &p), QV_EARG);
        EXPECT_EQ(taken, static_cast<void *>(&st));
        stage_cursor in{}, out{};
        EXPECT_EQ(s->encode(nullptr, &in, &out), QV_EARG);
        s->statedone(nullptr);
    }
    const sharpen_parms narrow{2, {0, 0, 0, 0, 1, 0, 0, 0, 0}}, three{3, {0, 0, 0, 0, 1, 0, 0, 0, 0}};
    EXPECT_EQ(impcon3_parmchk(&narrow), 0);
    EXPECT_EQ(impcon3_parmchk(&three), 1);
    EXPECT_EQ(impcon3_parmchk(nullptr), 0);
}

// Every stage refuses input that is not a whole number of lines, consuming nothing.
TEST(PrintStages, PartialLinesRefused)
{
    bytes buf(7, 1);
    auto check = [&](auto &calls, const auto &p) {
        void *st = nullptr;
        ASSERT_EQ(calls.stateinit(&st, &p), 0);
        bytes o(64);
        stage_cursor in{}, out{};
        in.start = in.cur = buf.data();
        in.end = buf.data() + buf.size();
        in.more = 1;
        out.start = out.cur = o.data();
        out.end = o.data() + o.size();
        EXPECT_EQ(calls.encode(st, &in, &out), QV_EARG) << calls.name;
        EXPECT_EQ(in.cur, buf.data());
        EXPECT_EQ(out.cur, o.data());
        calls.statedone(&st);
    };
    check(replic, sizes(3, 3, 6, 6));
    check(bilinear, sizes(3, 3, 5, 5));
    check(area, sizes(3, 3, 2, 2));
    check(conv, sharpen_parms{3, {0, -1, 0, -1, 5, -1, 0, -1, 0}});
}

TEST(PrintStages, ReplicationRepeatsPixelsAndLines)
{
    // 3x2 to 6x6: each pixel twice across, each line three times.
    const bytes src{1, 2, 3, 4, 5, 6};
    const bytes out = run_all_ways(replic, sizes(3, 2, 6, 6), src, 3, 36);
    bytes want;
    for (int y = 0; y < 2; ++y)
        for (int r = 0; r < 3; ++r)
            for (int x = 0; x < 3; ++x) want.insert(want.end(), 2, src[static_cast<size_t>(y * 3 + x)]);
    EXPECT_EQ(out, want);

    // A target of no columns: its lines are empty, however many (2^32 - 1 of them here),
    // and the stage finishes on the line at once with nothing written (it used to step
    // through every empty line, seconds of work for one source line).
    {
        const interp_parms p = sizes(3, 1, 0, 0xFFFFFFFFu);
        void *st = nullptr;
        ASSERT_EQ(replic.stateinit(&st, &p), 0);
        uint8_t line[3] = {1, 2, 3}, room[8] = {};
        stage_cursor in{}, out{};
        in.cur = in.start = line;
        in.end = line + 3;
        in.more = 0;
        out.cur = out.start = room;
        out.end = room + 8;
        EXPECT_EQ(replic.encode(st, &in, &out), 1);
        EXPECT_EQ(out.cur, room);
        EXPECT_EQ(in.cur, line + 3);
        replic.statedone(&st);
    }

    // Larger factors and a 1:1 copy.
    const bytes img = random_bytes(5 * 4, 3);
    for (auto [fx, fy] : {std::pair{1u, 1u}, {3u, 1u}, {1u, 4u}, {5u, 2u}}) {
        const bytes o = run_all_ways(replic, sizes(5, 4, 5 * fx, 4 * fy), img, 5, 20 * fx * fy);
        ASSERT_EQ(o.size(), size_t{20} * fx * fy);
        for (size_t Y = 0; Y < 4 * fy; ++Y)
            for (size_t X = 0; X < 5 * fx; ++X)
                ASSERT_EQ(o[Y * 5 * fx + X], img[(Y / fy) * 5 + X / fx]) << fx << "x" << fy;
    }
}

TEST(PrintStages, BilinearWorkedExampleAndCorners)
{
    const bytes out = run_all_ways(bilinear, sizes(2, 2, 3, 3), bytes{0, 100, 200, 255}, 2, 9);
    // Centre: a = (0 + 100 + 1) / 2 = 50, b = (200 + 255 + 1) / 2 = 228, (50 + 228 + 1) / 2 = 139.
    EXPECT_EQ(out, (bytes{0, 50, 100, 100, 139, 178, 200, 228, 255}));
}

// The vector path against the plain one (QV_BILINEAR_REFERENCE set): the same
// bytes over lines about the vector widths and 4096, divisors whose quick
// quotient needs its correction (from 25796 on) and beyond the vector path's
// reach (above 32767), enlarging and reducing.
TEST(PrintStages, BilinearBytesMatchThePlainPath)
{
    struct shape {
        uint32_t sw, sh, tw, th;
    };
    for (const shape &c : {shape{2480, 2, 4960, 2}, shape{3000, 2, 4097, 2}, shape{31, 9, 33, 17}, shape{97, 40, 64, 7},
                           shape{300, 2, 27001, 2}, shape{20, 2, 32768, 2}, shape{2, 3, 2, 27000},
                           shape{2, 40, 3, 32770}}) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th);
        const bytes img = random_bytes(size_t{c.sw} * c.sh, c.tw);
        const auto quick = run_stage(bilinear, sizes(c.sw, c.sh, c.tw, c.th), img, 0, 0, size_t{c.tw} * c.th);
        qvtest::set_switch("QV_BILINEAR_REFERENCE", "1");
        const auto plain = run_stage(bilinear, sizes(c.sw, c.sh, c.tw, c.th), img, 0, 0, size_t{c.tw} * c.th);
        qvtest::set_switch("QV_BILINEAR_REFERENCE", nullptr);
        EXPECT_EQ(quick.last, 1);
        ASSERT_EQ(quick.out.size(), size_t{c.tw} * c.th);
        ASSERT_TRUE(quick.out == plain.out);
    }
}

// Within 1 of a corner-aligned bilinear interpolation in doubles, enlarging and
// reducing (rows skipped), corners exact.
TEST(PrintStages, BilinearFollowsExactInterpolation)
{
    struct shape {
        uint32_t sw, sh, tw, th;
    };
    for (const shape &c : {shape{7, 5, 19, 13}, shape{9, 11, 4, 3}, shape{16, 16, 17, 40}, shape{30, 20, 8, 29}}) {
        const bytes img = random_bytes(size_t{c.sw} * c.sh, c.sw + c.th);
        const bytes o = run_all_ways(bilinear, sizes(c.sw, c.sh, c.tw, c.th), img, c.sw, size_t{c.tw} * c.th);
        ASSERT_EQ(o.size(), size_t{c.tw} * c.th);
        for (uint32_t Y = 0; Y < c.th; ++Y)
            for (uint32_t X = 0; X < c.tw; ++X) {
                const double x = double(X) * (c.sw - 1) / (c.tw - 1), y = double(Y) * (c.sh - 1) / (c.th - 1);
                const uint32_t x0 = std::min<uint32_t>(uint32_t(x), c.sw - 2), y0 = std::min<uint32_t>(uint32_t(y), c.sh - 2);
                const double fx = x - x0, fy = y - y0;
                auto p = [&](uint32_t xx, uint32_t yy) { return double(img[yy * c.sw + xx]); };
                const double v = (1 - fy) * ((1 - fx) * p(x0, y0) + fx * p(x0 + 1, y0)) +
                                 fy * ((1 - fx) * p(x0, y0 + 1) + fx * p(x0 + 1, y0 + 1));
                ASSERT_NEAR(o[Y * c.tw + X], v, 1.0) << X << "," << Y;
            }
        EXPECT_EQ(o[0], img[0]);
        EXPECT_EQ(o[size_t{c.tw} * c.th - 1], img.back());
        EXPECT_EQ(o[c.tw - 1], img[c.sw - 1]);
    }
}

TEST(PrintStages, AreaAveragesBoxes)
{
    // 4 to 2 across, plain weights: rounded means of pairs ((10 + 11) / 2 = 10.5 -> 11).
    EXPECT_EQ(run_all_ways(area, sizes(4, 1, 2, 1), bytes{10, 11, 40, 60}, 4, 2), (bytes{11, 50}));
    // 3x3 to 1x1: the mean of all nine.
    EXPECT_EQ(run_all_ways(area, sizes(3, 3, 1, 1), bytes{0, 10, 20, 30, 40, 50, 60, 70, 81}, 3, 1), bytes{40});

    // Whole-factor reductions: the rounded mean of each k x k box (x ones and y
    // ones, ring or streamed, must agree with the definition).
    for (auto [kx, ky] : {std::pair{2u, 2u}, {3u, 2u}, {2u, 5u}, {4u, 4u}}) {
        const uint32_t tw = 7, th = 5, sw = tw * kx, sh = th * ky;
        const bytes img = random_bytes(size_t{sw} * sh, kx * 10 + ky);
        const bytes o = run_all_ways(area, sizes(sw, sh, tw, th), img, sw, size_t{tw} * th);
        for (uint32_t Y = 0; Y < th; ++Y)
            for (uint32_t X = 0; X < tw; ++X) {
                unsigned sum = 0;
                for (uint32_t r = 0; r < ky; ++r)
                    for (uint32_t c = 0; c < kx; ++c) sum += img[(Y * ky + r) * sw + X * kx + c];
                const float q = float(sum) / float(kx * ky);
                ASSERT_EQ(o[Y * tw + X], int(double(q) + 0.5)) << kx << "x" << ky << " at " << X << "," << Y;
            }
    }
    // Whole factors straight from the input rows, widths around the vector widths,
    // random and full-scale pixels, plain and Gaussian: the plain path's bytes.
    for (auto [kx, ky] : {std::pair{2u, 2u}, {3u, 3u}, {8u, 8u}, {2u, 3u}, {1u, 2u}, {2u, 1u}})
        for (uint32_t tw : {1u, 16u, 17u, 33u, 65u})
            for (int fill : {0, 1}) {
                SCOPED_TRACE(testing::Message() << kx << "x" << ky << " boxes, " << tw << " wide" << (fill ? ", full" : ""));
                const uint32_t th = 3, sw = tw * kx, sh = th * ky;
                bytes img = random_bytes(size_t{sw} * sh, kx * 100 + ky + tw);
                if (fill)
                    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(255 - i % 2);
                for (int mode : {0, int('g')}) {
                    const interp_parms p = sizes(sw, sh, tw, th, 0, 0, mode);
                    // Input in pieces and output in small rooms take the column sums instead.
                    const bytes fast = fill ? run_stage(area, p, img, 0, 0, size_t{tw} * th).out
                                            : run_all_ways(area, p, img, sw, size_t{tw} * th);
                    qvtest::reference_on ref("QV_AREA_REFERENCE");
                    EXPECT_EQ(fast, run_stage(area, p, img, 0, 0, size_t{tw} * th).out) << "mode " << mode;
                }
            }
    // Halving with the Gaussian falloff: every tap's span holds its box centre, so the
    // weights and the means are the plain ones; thirds are weighed differently.
    {
        const bytes img = random_bytes(12 * 8, 21);
        EXPECT_EQ(run_all_ways(area, sizes(12, 8, 6, 4, 0, 0, 'g'), img, 12, 24),
                  run_all_ways(area, sizes(12, 8, 6, 4, 0, 0, 0), img, 12, 24));
        const bytes img9 = random_bytes(12 * 9, 22);
        EXPECT_NE(run_all_ways(area, sizes(12, 9, 4, 3, 0, 0, 'g'), img9, 12, 12),
                  run_all_ways(area, sizes(12, 9, 4, 3, 0, 0, 0), img9, 12, 12));
    }
    // Automatic vertical overlap: 0.25 when enlarging (ry = 0.5), so output line 1
    // (box 0.25 .. 1.25) mixes three quarters of row 0 with a quarter of row 1; with
    // overlap 0 it holds row 0 only.
    const bytes col{0, 200};
    EXPECT_EQ(run_all_ways(area, sizes(1, 2, 1, 4, 0, -1), col, 1, 4), (bytes{0, 50, 150, 200}));
    EXPECT_EQ(run_all_ways(area, sizes(1, 2, 1, 4, 0, 0), col, 1, 4), (bytes{0, 0, 200, 200}));
    // Reducing (ry = 2): automatic means no overlap.
    const bytes img = random_bytes(6 * 8, 5);
    EXPECT_EQ(run_all_ways(area, sizes(6, 8, 3, 4, -1, -1), img, 6, 12), run_all_ways(area, sizes(6, 8, 3, 4), img, 6, 12));
}

// A flat field stays flat under any weights, Gaussian included; strong reductions and
// enlargements with overlaps run through the ring with every piece and room size.
TEST(PrintStages, AreaKeepsFlatFieldsInEveryMode)
{
    struct shape {
        uint32_t sw, sh, tw, th;
        float xo, yo;
    };
    for (int mode : {0, int{'g'}})
        for (const shape &c : {shape{12, 40, 5, 3, 0, 0}, shape{5, 3, 12, 11, -1, -1}, shape{9, 9, 4, 7, 1.5f, 2.25f},
                               shape{31, 17, 2, 2, 0.5f, 0.5f}}) {
            const bytes flat(size_t{c.sw} * c.sh, 77);
            const bytes o = run_all_ways(area, sizes(c.sw, c.sh, c.tw, c.th, c.xo, c.yo, mode), flat, c.sw,
                                         size_t{c.tw} * c.th);
            EXPECT_EQ(o, bytes(size_t{c.tw} * c.th, 77)) << mode << " " << c.sw << "x" << c.sh;
        }
    // The Gaussian falloff weighs the box centre more than plain area weights.
    const bytes ramp{0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255};
    const bytes plain = run_all_ways(area, sizes(12, 1, 1, 1, 0, 0, 0), ramp, 12, 1);
    const bytes gauss = run_all_ways(area, sizes(12, 1, 1, 1, 0, 0, 'g'), bytes{0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0}, 12, 1);
    EXPECT_EQ(plain, bytes{128});
    EXPECT_GT(gauss[0], 85);  // plain weights would give a third of 255
}

// A box is clipped to the source, so any vertical overlap past the source gives the
// lines of the overlap that just reaches it (the source's height), at the cost of the
// source's rows, not of the overlap.
TEST(PrintStages, AreaOverlapPastTheSourceCostsTheSource)
{
    struct big {
        uint32_t sw, sh, tw, th;
        float yo;
    };
    for (int mode : {0, int{'g'}})
        for (const big &c : {big{2, 2, 1, 1, 3e7f}, big{20, 20, 10, 10, 5e7f}, big{7, 5, 3, 9, 1e30f}}) {
            SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " overlap " << c.yo << " mode " << mode);
            const bytes img = random_bytes(size_t{c.sw} * c.sh, c.sw + mode);
            const size_t n = size_t{c.tw} * c.th;
            const interp_parms far = sizes(c.sw, c.sh, c.tw, c.th, 0.5f, c.yo, mode);
            const interp_parms reaching = sizes(c.sw, c.sh, c.tw, c.th, 0.5f, float(c.sh), mode);
            const bytes reach = run_all_ways(area, reaching, img, c.sw, n);
            stage_test::run_result r;
            const callcost::cost cost = callcost::of([&] { r = run_stage(area, far, img, 0, 0, n); });
            EXPECT_EQ(r.last, 1);
            EXPECT_EQ(r.out, reach);
            if (callcost::bounded) {
                EXPECT_LT(cost.cpu_seconds, 0.1);
                EXPECT_LT(cost.peak_rise_kib, 16 * 1024);
            }
        }
    // Random shapes: every overlap from the source's height on gives the same lines,
    // in pieces and rooms of every size, the input whole or ended early.
    std::mt19937 rng(59);
    for (int t = 0; t < 60; ++t) {
        const uint32_t sw = 1 + rng() % 12, sh = 1 + rng() % 12, tw = 1 + rng() % 12, th = 1 + rng() % 12;
        const float xo = float(rng() % 8) / 4, yo = float(sh) * (1 + float(rng() % 64) / 4);
        const int mode = t % 2 ? 'g' : 0;
        const size_t rows = t % 5 == 4 ? 1 + rng() % sh : sh;
        SCOPED_TRACE(testing::Message() << sw << "x" << sh << " to " << tw << "x" << th << " overlaps " << xo << ","
                                        << yo << " rows " << rows);
        const bytes img = random_bytes(size_t{sw} * rows, 100 + t);
        const size_t n = size_t{tw} * th;
        EXPECT_EQ(run_all_ways(area, sizes(sw, sh, tw, th, xo, yo, mode), img, sw, n),
                  run_all_ways(area, sizes(sw, sh, tw, th, xo, float(sh), mode), img, sw, n));
    }
}

sharpen_parms kernel(uint32_t w, std::initializer_list<int32_t> k)
{
    sharpen_parms p{w, {}};
    std::copy(k.begin(), k.end(), p.kernel);
    return p;
}

TEST(PrintStages, ConvolutionEdgesAndCorners)
{
    const sharpen_parms sharp = kernel(5, {0, -1, 0, -1, 5, -1, 0, -1, 0});
    // A flat field keeps its value everywhere, edges and corners included.
    EXPECT_EQ(run_all_ways(conv, sharp, bytes(5 * 4, 100), 5, 20), bytes(20, 100));
    // A single bright pixel stays 255, its neighbours clamp to 0: inside and in a corner.
    bytes dot(5 * 4, 0);
    dot[1 * 5 + 2] = 255;
    dot[3 * 5 + 4] = 255;
    EXPECT_EQ(run_all_ways(conv, sharp, dot, 5, 20), dot);

    // A box kernel gives the rounded mean of the neighbours that exist: corners of
    // four, edges of six, the centre of nine.
    const bytes img{10, 20, 30, 40, 50, 60, 70, 80, 91};
    const bytes box = run_all_ways(conv, kernel(3, {1, 1, 1, 1, 1, 1, 1, 1, 1}), img, 3, 9);
    auto mean = [&](std::initializer_list<int> idx) {
        int s = 0, n = 0;
        for (int i : idx) s += img[size_t(i)], ++n;
        return uint8_t((s + n / 2) / n);
    };
    EXPECT_EQ(box, (bytes{mean({0, 1, 3, 4}), mean({0, 1, 2, 3, 4, 5}), mean({1, 2, 4, 5}), mean({0, 1, 3, 4, 6, 7}),
                          mean({0, 1, 2, 3, 4, 5, 6, 7, 8}), mean({1, 2, 4, 5, 7, 8}), mean({3, 4, 6, 7}),
                          mean({3, 4, 5, 6, 7, 8}), mean({4, 5, 7, 8})}));

    // Sum 0: no division. A horizontal difference, its edge divisors 1 and -1.
    const bytes rows{10, 50, 30, 90, 10, 50, 30, 90};
    EXPECT_EQ(run_all_ways(conv, kernel(4, {0, 0, 0, -1, 0, 1, 0, 0, 0}), rows, 4, 8),
              (bytes{50, 20, 40, 30, 50, 20, 40, 30}));
    // Negative results clamp to 0, large ones to 255; the edge divisors -3 and 3, -9
    // and 9 bring the edge columns back to their neighbour.
    EXPECT_EQ(run_all_ways(conv, kernel(4, {0, 0, 0, 3, 0, -3, 0, 0, 0}), rows, 4, 8),
              (bytes{50, 0, 0, 30, 50, 0, 0, 30}));
    EXPECT_EQ(run_all_ways(conv, kernel(4, {0, 0, 0, -9, 0, 9, 0, 0, 0}), rows, 4, 8),
              (bytes{50, 180, 255, 30, 50, 180, 255, 30}));
    // The two-line image: a top line and a bottom line.
    EXPECT_EQ(run_all_ways(conv, kernel(3, {0, -1, 0, -1, 5, -1, 0, -1, 0}), bytes(3 * 2, 9), 3, 6), bytes(6, 9));
}

TEST(PrintStages, ConvolutionNeedsTwoLines)
{
    const sharpen_parms p = kernel(3, {0, -1, 0, -1, 5, -1, 0, -1, 0});
    EXPECT_EQ(run_stage(conv, p, bytes(3, 1), 0, 0, 3).last, QV_EARG);
    EXPECT_EQ(run_stage(conv, p, bytes{}, 0, 0, 3).last, QV_EARG);
    // Finished: 1 again.
    void *st = nullptr;
    ASSERT_EQ(impcon3_stateinit(&st, &p), 0);
    bytes in(6, 5), o(16);
    stage_cursor ci{}, co{};
    ci.start = ci.cur = in.data();
    ci.end = in.data() + 6;
    co.start = co.cur = o.data();
    co.end = o.data() + o.size();
    EXPECT_EQ(impcon3_encode(st, &ci, &co), 1);
    EXPECT_EQ(co.cur - o.data(), 6);
    EXPECT_EQ(impcon3_encode(st, &ci, &co), 1);
    EXPECT_EQ(co.cur - o.data(), 6);
    impcon3_statedone(&st);
}

// The resampling stages finish with an empty input and answer 1 again after it.
TEST(PrintStages, FinishedStagesStayFinished)
{
    for (auto *s : {&replic, &bilinear, &area}) {
        const interp_parms p = sizes(2, 2, 4, 4);
        void *st = nullptr;
        ASSERT_EQ(s->stateinit(&st, &p), 0);
        bytes in{1, 2, 3, 4}, o(64);
        stage_cursor ci{}, co{};
        ci.start = ci.cur = in.data();
        ci.end = in.data() + 4;
        co.start = co.cur = o.data();
        co.end = o.data() + o.size();
        EXPECT_EQ(s->encode(st, &ci, &co), 1) << s->name;
        EXPECT_EQ(co.cur - o.data(), 16) << s->name;
        EXPECT_EQ(s->encode(st, &ci, &co), 1) << s->name;
        EXPECT_EQ(co.cur - o.data(), 16) << s->name;
        s->statedone(&st);
    }
}

}  // namespace
