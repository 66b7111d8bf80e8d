// Point queue: points drawn into memory images of every element type and
// checked pixel by pixel against a plain model of the points asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "qv_image.h"
#include "qv_point_queue.h"
#include "qv_status.h"
#include "tests/call_cost.hpp"


namespace {

template <typename T>
constexpr int type_code()
{
    if constexpr (std::is_same_v<T, uint8_t>) return QVIM_UINT8;
    else if constexpr (std::is_same_v<T, uint16_t>) return QVIM_UINT16;
    else if constexpr (std::is_same_v<T, uint32_t>) return QVIM_UINT32;
    else if constexpr (std::is_same_v<T, float>) return QVIM_FLOAT;
    else return QVIM_DOUBLE;
}

// The offsets of a disc of thickness t: |i|, |j| <= t / 2 and i*i + j*j at
// most (t / 2)^2 rounded half away from zero.
std::vector<std::pair<int, int>> disc(int t)
{
    std::vector<std::pair<int, int>> d;
    if (t <= 1) return {{0, 0}};
    const int r = t / 2;
    const double h = t * 0.5;
    const int lim = static_cast<int>(std::floor(h * h + 0.5));
    for (int i = -r; i <= r; ++i)
        for (int j = -r; j <= r; ++j)
            if (i * i + j * j <= lim) d.push_back({j, i});
    return d;
}

TEST(PointQueue, DiscShapesOfTheWorkedThicknesses)
{
    EXPECT_EQ(disc(2).size(), 5u);  // a plus sign
    EXPECT_EQ(disc(3).size(), 9u);  // the full 3 x 3 square
    EXPECT_EQ(disc(5).size(), 21u);
}

// One scenario: a W x H image with a window, random points (some outside)
// given in image or window coordinates, drawn with a mode, a constant and a
// thickness; the model applies the same operation with the element's own
// arithmetic.
template <typename T>
void draw_and_check(int mode, int thick, bool window_coords, uint32_t flags)
{
    const int W = 23, H = 17;
    const qvxywind win{{3, 2}, {19, 14}};
    std::vector<T> buf(size_t(W) * H);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<T>(40 + i % 50);
    std::vector<T> model = buf;
    qvimage img;
    qvxy dims{W, H};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, type_code<T>(), 0, 1, 1, 0), 0);
    ASSERT_EQ(qvimage_setwind(&img, win.nw.x, win.nw.y, win.se.x, win.se.y), 0);

    const bool real = std::is_floating_point_v<T>;
    const uint32_t c = 7;
    const double dc = 1.5;
    qvimbltq q;
    // Real values are given as doubles: uint32 constants would stand for the
    // descriptor's range instead.
    const bool dbl = (flags & QVIMBLTQ_DOUBLES) != 0;
    int r = qvimbltq_init(&q, &img, mode, dbl ? nullptr : &c, dbl ? &dc : nullptr, nullptr, flags, 0);
    ASSERT_EQ(r, 0);
    qvimbltq_optioninit(&q, 1, thick);

    std::mt19937 rng(mode * 31 + thick + (window_coords ? 7 : 0));
    std::uniform_int_distribution<int> dx(-4, W + 3), dy(-4, H + 3);
    int expected = 0;
    for (int n = 0; n < 300; ++n) {
        int x = dx(rng), y = dy(rng);
        if (window_coords) q.pointaoi(&q, x - win.nw.x, y - win.nw.y);
        else q.pointabs(&q, x, y);
        for (auto [j, i] : disc(thick)) {
            int px = x + j, py = y + i;
            if (px < win.nw.x || px >= win.se.x || py < win.nw.y || py >= win.se.y) continue;
            ++expected;
            T &m = model[size_t(py) * W + px];
            if constexpr (real) {
                const T v = static_cast<T>((flags & QVIMBLTQ_DOUBLES) ? dc : c);
                m = mode == 's' ? v : mode == '+' ? static_cast<T>(m + v) : mode == '-' ? static_cast<T>(m - v)
                                                                            : static_cast<T>(m * v);
            } else {
                const T v = static_cast<T>(c);
                m = mode == 's' ? v : mode == '+' ? static_cast<T>(m + v) : mode == '-' ? static_cast<T>(m - v)
                                                                            : static_cast<T>(m ^ v);
            }
        }
    }
    EXPECT_EQ(qvimbltq_done(&q), expected);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(buf[size_t(y) * W + x], model[size_t(y) * W + x]) << "pixel " << x << "," << y;
}

template <typename T>
void all_scenarios(uint32_t flags)
{
    for (int mode : {'s', '+', '-', 'x'})
        for (int thick : {1, 2, 3, 5})
            for (bool wc : {false, true}) {
                SCOPED_TRACE(testing::Message() << "mode " << char(mode) << " thick " << thick << " window " << wc);
                draw_and_check<T>(mode, thick, wc, flags);
                if (testing::Test::HasFatalFailure()) return;
            }
}

TEST(PointQueue, Uint32TargetEveryModeAndThickness) { all_scenarios<uint32_t>(0); }
TEST(PointQueue, DoubleTargetWithDoubleValues) { all_scenarios<double>(QVIMBLTQ_DOUBLES); }
TEST(PointQueue, Uint8TargetThroughConverter) { all_scenarios<uint8_t>(0); }
TEST(PointQueue, Uint16TargetThroughConverter) { all_scenarios<uint16_t>(0); }
TEST(PointQueue, FloatTargetThroughConverter) { all_scenarios<float>(QVIMBLTQ_DOUBLES); }

TEST(PointQueue, ConverterOnlyWhereTheImageRefusesTheValueType)
{
    std::vector<uint8_t> b8(16, 0);
    std::vector<uint32_t> b32(16, 0);
    qvimage i8, i32;
    qvxy d{4, 4};
    ASSERT_EQ(qvimage_memory(&i8, b8.data(), &d, 0, 1, 8, 1, 1, 0), 0);
    ASSERT_EQ(qvimage_memory(&i32, b32.data(), &d, 0, 4, 32, 1, 1, 0), 0);
    ASSERT_EQ(qvimage_setwind(&i8, 1, 1, 3, 3), 0);
    qvimbltq q;
    const uint32_t c = 200;
    ASSERT_EQ(qvimbltq_init(&q, &i8, 's', &c, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(q.target, &q.conv);
    EXPECT_EQ(q.width, 2);
    q.pointabs(&q, 2, 2);
    q.pointabs(&q, 0, 0);
    EXPECT_EQ(qvimbltq_done(&q), 1);
    EXPECT_EQ(b8[2 * 4 + 2], 200);
    EXPECT_EQ(i8.window.nw.x, 1);  // the shared window is the image's own
    ASSERT_EQ(qvimbltq_init(&q, &i32, 's', &c, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(q.target, &i32);
    EXPECT_EQ(qvimbltq_done(&q), 0);
}

TEST(PointQueue, CountingModeCountsOnlyPointsInsideTheWindow)
{
    std::vector<uint8_t> buf(20 * 20, 9);
    qvimage img;
    qvxy dims{20, 20};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 1, 8, 1, 1, 0), 0);
    ASSERT_EQ(qvimage_setwind(&img, 5, 5, 15, 15), 0);
    qvimbltq q;
    ASSERT_EQ(qvimbltq_init(&q, &img, 0, nullptr, nullptr, nullptr, 0, 0), 0);
    for (int x = 0; x < 20; ++x) q.pointabs(&q, x, 8);   // image coordinates
    for (int x = -5; x < 15; ++x) q.pointaoi(&q, x, 3);  // window coordinates
    EXPECT_EQ(q.width, 10);
    EXPECT_EQ(q.height, 10);
    EXPECT_EQ(qvimbltq_done(&q), 20);
    for (uint8_t v : buf) ASSERT_EQ(v, 9);
}

// A memory image whose block transfer slot is watched: the counts of the
// batches handed over, and optionally a transfer that reports failure.
std::vector<uint32_t> batches;
qvimbxtafunc memory_bxta;
bool fail_transfers;
int watched_bxta(qvimage *img, uint32_t flags, void *values, void *points, uint32_t count, int op)
{
    batches.push_back(count);
    int r = memory_bxta(img, flags, values, points, count, op);
    return fail_transfers ? 0 : r;
}
qvimiosetfunc memory_bxts;
int watched_bxts(qvimage *img, uint32_t mode, uint32_t dtype, uint32_t mask)
{
    int r = memory_bxts(img, mode, dtype, mask);
    memory_bxta = img->bxta;
    img->bxta = watched_bxta;
    return r;
}

TEST(PointQueue, BatchesOf1024AndTheRestAtDone)
{
    std::vector<uint32_t> buf(50 * 50, 0);
    qvimage img;
    qvxy dims{50, 50};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 4, 32, 1, 1, 0), 0);
    memory_bxts = img.bxts;
    img.bxts = watched_bxts;
    batches.clear();
    fail_transfers = false;
    qvimbltq q;
    const uint32_t c = 0xDEADBEEF;
    ASSERT_EQ(qvimbltq_init(&q, &img, 's', &c, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(q.batchsize, 1024u);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) q.pointaoi_nodot(&q, x, y);
    EXPECT_EQ(qvimbltq_done(&q), 2500);
    EXPECT_EQ(batches, (std::vector<uint32_t>{1024, 1024, 452}));
    for (uint32_t v : buf) ASSERT_EQ(v, 0xDEADBEEF);
}

TEST(PointQueue, TransfersReportedAsFailedAreNotCounted)
{
    std::vector<uint32_t> buf(10 * 10, 0);
    qvimage img;
    qvxy dims{10, 10};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 4, 32, 1, 1, 0), 0);
    memory_bxts = img.bxts;
    img.bxts = watched_bxts;
    batches.clear();
    fail_transfers = true;
    qvimbltq q;
    const uint32_t c = 1;
    ASSERT_EQ(qvimbltq_init(&q, &img, '+', &c, nullptr, nullptr, 0, 0), 0);
    for (int x = 0; x < 10; ++x) q.pointabs(&q, x, 4);
    EXPECT_EQ(qvimbltq_done(&q), 0);
    fail_transfers = false;
}

TEST(PointQueue, BatchSizeOfThirtyTwoDoublePixies)
{
    std::vector<double> buf(4 * 4 * 32, 0.0);
    qvimage img;
    qvxy dims{4, 4};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 32, 0, 32, 0, 0), 0);
    qvimbltq q;
    const double dv[4] = {1, 2, 3, 4};
    ASSERT_EQ(qvimbltq_init(&q, &img, 's', nullptr, dv, nullptr, QVIMBLTQ_ALLPIXIES | QVIMBLTQ_DOUBLES, 0), 0);
    EXPECT_EQ(q.batchsize, 61u);
    q.pointabs(&q, 1, 2);
    EXPECT_EQ(qvimbltq_done(&q), 1);
    const double *px = &buf[(2 * 4 + 1) * 32];
    for (int k = 0; k < 32; ++k) EXPECT_EQ(px[k], k < 4 ? dv[k] : 0.0) << k;
}

TEST(PointQueue, DotSpacingKeepsEveryThirdPointAndTheEndPoints)
{
    std::vector<uint32_t> buf(12, 0);
    qvimage img;
    qvxy dims{12, 1};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 4, 32, 1, 1, 0), 0);
    qvimbltq q;
    const uint32_t c = 1;
    ASSERT_EQ(qvimbltq_init(&q, &img, 's', &c, nullptr, nullptr, 0, 0), 0);
    qvimbltq_optioninit(&q, 3, 1);
    for (int x = 1; x <= 10; ++x) q.pointabs(&q, x, 0);
    q.pointabs_nodot(&q, 11, 0);
    EXPECT_EQ(qvimbltq_done(&q), 4);
    EXPECT_EQ(buf, (std::vector<uint32_t>{0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1}));
    // The spacing alone: every fourth point; a spacing below 1 keeps them all.
    for (int n : {4, 0}) {
        std::fill(buf.begin(), buf.end(), 0u);
        ASSERT_EQ(qvimbltq_init(&q, &img, 's', &c, nullptr, nullptr, 0, 0), 0);
        qvimbltq_dotinit(&q, n);
        for (int x = 1; x <= 10; ++x) q.pointabs(&q, x, 0);
        q.pointabs_nodot(&q, 11, 0);
        if (n == 4) {
            EXPECT_EQ(qvimbltq_done(&q), 3);
            EXPECT_EQ(buf, (std::vector<uint32_t>{0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1}));
        } else {
            EXPECT_EQ(qvimbltq_done(&q), 11);
            EXPECT_EQ(buf, (std::vector<uint32_t>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
        }
    }
}

TEST(PointQueue, ValueModeSetsEachPointToItsOwnValues)
{
    const int W = 6, H = 4, P = 3;
    std::vector<uint32_t> buf(size_t(W) * H * P, 5);
    qvimage img;
    qvxy dims{W, H};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 4, 32, P, 67, 0), 0);
    ASSERT_EQ(qvimage_setwind(&img, 1, 1, 5, 4), 0);
    qvimbltq q;
    ASSERT_EQ(qvimbltq_init(&q, &img, 'v', nullptr, nullptr, nullptr, QVIMBLTQ_ALLPIXIES, 0), 0);
    const uint32_t a[3] = {10, 20, 30}, b[3] = {11, 21, 31}, c[3] = {12, 22, 32};
    q.pointvabs(&q, 2, 2, a);   // image coordinates
    q.pointvaoi(&q, 3, 0, b);   // window coordinates: image (4, 1)
    q.pointvabs(&q, 0, 0, c);   // outside the window: dropped
    q.pointabs(&q, 3, 3);       // plain entries do nothing in this mode
    EXPECT_EQ(qvimbltq_done(&q), 2);
    std::vector<uint32_t> want(buf.size(), 5);
    std::memcpy(&want[(2 * W + 2) * P], a, sizeof a);
    std::memcpy(&want[(1 * W + 4) * P], b, sizeof b);
    EXPECT_EQ(buf, want);
}

TEST(PointQueue, RealValuesGivenAsUint32SpanTheDescriptorRange)
{
    std::vector<double> buf(4, 0.0);
    qvimage img;
    qvxy dims{4, 1};
    qvimdata d;
    ASSERT_EQ(qviminitdata(&d, QVIM_DOUBLE, 0, 1, 1), 1);
    d.use.minimum = -1.0f;
    d.place.maximum = 3.0f;
    ASSERT_EQ(qvimage_memdata(&img, buf.data(), 0, &dims, 0, &d, nullptr, 0), 0);
    qvimbltq q;
    const uint32_t half = 0x80000000u;
    ASSERT_EQ(qvimbltq_init(&q, &img, 's', &half, nullptr, nullptr, QVIMBLTQ_DOUBLES, 0), 0);
    q.pointabs(&q, 1, 0);
    EXPECT_EQ(qvimbltq_done(&q), 1);
    EXPECT_NEAR(buf[1], -1.0 + 4.0 * (2147483648.0 / 4294967295.0), 1e-12);
    // 'v' with uint32 values through the window-coordinate entry as well.
    ASSERT_EQ(qvimbltq_init(&q, &img, 'v', nullptr, nullptr, nullptr, QVIMBLTQ_DOUBLES, 0), 0);
    const uint32_t top = 0xFFFFFFFFu, zero = 0;
    q.pointvaoi(&q, 2, 0, &top);
    q.pointvabs(&q, 3, 0, &zero);
    EXPECT_EQ(qvimbltq_done(&q), 2);
    EXPECT_DOUBLE_EQ(buf[2], 3.0);
    EXPECT_DOUBLE_EQ(buf[3], -1.0);
}

// Source modes on uint32 images: the path is the diagonal of a 6 x 6 target.
struct SourceModes : testing::Test {
    static constexpr int N = 6;
    std::vector<uint32_t> tbuf = std::vector<uint32_t>(N * N);
    std::vector<uint32_t> sbuf = std::vector<uint32_t>(4 * 3, 0);
    qvimage target, source;
    void SetUp() override
    {
        for (int i = 0; i < N * N; ++i) tbuf[i] = 1000 + i;
        for (int i = 0; i < 12; ++i) sbuf[i] = 500 + i;
        qvxy td{N, N}, sd{4, 3};  // the source line is shorter than the path
        ASSERT_EQ(qvimage_memory(&target, tbuf.data(), &td, 0, 4, 32, 1, 1, 0), 0);
        ASSERT_EQ(qvimage_memory(&source, sbuf.data(), &sd, 0, 4, 32, 1, 1, 0), 0);
    }
    int run(int mode)
    {
        qvimbltq q;
        EXPECT_EQ(qvimbltq_init(&q, &target, mode, nullptr, nullptr, &source, 0, 0), 0);
        for (int i = 0; i < N; ++i) q.pointabs(&q, i, i);
        return qvimbltq_done(&q);
    }
};

TEST_F(SourceModes, ReadPutsThePathIntoTheSourceInScanOrder)
{
    EXPECT_EQ(run('R'), N);
    for (int i = 0; i < N; ++i) EXPECT_EQ(sbuf[i], uint32_t(1000 + i * N + i));
    EXPECT_EQ(sbuf[6], 506u);
}

TEST_F(SourceModes, WriteTakesSourcePixelsAcrossLines)
{
    EXPECT_EQ(run('W'), N);
    for (int i = 0; i < N; ++i) EXPECT_EQ(tbuf[i * N + i], uint32_t(500 + i));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(sbuf[i], uint32_t(500 + i));  // source unchanged
    EXPECT_EQ(tbuf[1], 1001u);
}

TEST_F(SourceModes, SwapExchangesTargetAndSource)
{
    EXPECT_EQ(run('b'), N);
    for (int i = 0; i < N; ++i) {
        EXPECT_EQ(tbuf[i * N + i], uint32_t(500 + i));
        EXPECT_EQ(sbuf[i], uint32_t(1000 + i * N + i));
    }
}

TEST_F(SourceModes, PointsBeyondTheSourceArNotDrawn)
{
    std::vector<uint32_t> tiny(2, 77);
    qvimage small;
    qvxy d{2, 1};
    ASSERT_EQ(qvimage_memory(&small, tiny.data(), &d, 0, 4, 32, 1, 1, 0), 0);
    qvimbltq q;
    ASSERT_EQ(qvimbltq_init(&q, &target, 'W', nullptr, nullptr, &small, 0, 0), 0);
    for (int i = 0; i < N; ++i) q.pointabs(&q, i, 0);
    EXPECT_EQ(qvimbltq_done(&q), 2);
    EXPECT_EQ(tbuf[0], 77u);
    EXPECT_EQ(tbuf[1], 77u);
    EXPECT_EQ(tbuf[2], 1002u);
}

TEST(PointQueue, CoordinateModeWritesPairsFromTheStartPosition)
{
    std::vector<uint32_t> src(10 * 4 * 2, 0);
    qvimage s, t;
    qvxy sd{10, 4};
    ASSERT_EQ(qvimage_memory(&s, src.data(), &sd, 0, 4, 32, 2, 0, 0), 0);
    std::vector<uint8_t> tb(8 * 8, 0);
    qvxy td{8, 8};
    ASSERT_EQ(qvimage_memory(&t, tb.data(), &td, 0, 1, 8, 1, 1, 0), 0);
    ASSERT_EQ(qvimage_setwind(&t, 2, 2, 8, 8), 0);
    qvimbltq q;
    ASSERT_EQ(qvimbltq_init(&q, &t, 'c', nullptr, nullptr, &s, 0, 25), 0);
    q.pointabs(&q, 3, 4);   // window (1, 2)
    q.pointaoi(&q, 5, 0);
    q.pointabs(&q, 0, 0);   // outside: dropped
    EXPECT_EQ(qvimbltq_done(&q), 2);
    EXPECT_EQ(src[(2 * 10 + 5) * 2], 1u);
    EXPECT_EQ(src[(2 * 10 + 5) * 2 + 1], 2u);
    EXPECT_EQ(src[(2 * 10 + 6) * 2], 5u);
    EXPECT_EQ(src[(2 * 10 + 6) * 2 + 1], 0u);
    for (uint8_t v : tb) ASSERT_EQ(v, 0);
}

// The thickness entries against the base entry: two queues over two copies of
// one scene, the first given points through pointabs or pointaoi with a
// thickness and dot spacing, the second given each kept point's disc offsets
// one at a time through its base entry (the test keeps the dot count). Every
// mode, the source modes' scan order included, must leave the same target,
// the same source and the same count. Discs are cut by the window edges, runs
// cross batch boundaries, and points near the ends of the int range have
// offsets beyond it.
struct DiscScene {
    static constexpr int W = 40, H = 30, SW = 64, SH = 40;
    std::vector<uint8_t> target = std::vector<uint8_t>(W * H);
    std::vector<uint8_t> source = std::vector<uint8_t>(SW * SH);
    std::vector<uint32_t> coords = std::vector<uint32_t>(SW * SH * 2);
    qvimage timg, simg, cimg;
    DiscScene()
    {
        for (int i = 0; i < W * H; ++i) target[i] = static_cast<uint8_t>(i * 7 + 3);
        for (int i = 0; i < SW * SH; ++i) source[i] = static_cast<uint8_t>(200 - i * 3);
        qvxy td{W, H}, sd{SW, SH};
        EXPECT_EQ(qvimage_memory(&timg, target.data(), &td, 0, QVIM_UINT8, 8, 1, 1, 0), 0);
        EXPECT_EQ(qvimage_setwind(&timg, 5, 4, 33, 25), 0);
        EXPECT_EQ(qvimage_memory(&simg, source.data(), &sd, 0, QVIM_UINT8, 8, 1, 1, 0), 0);
        EXPECT_EQ(qvimage_memory(&cimg, coords.data(), &sd, 0, QVIM_UINT32, 32, 2, 0, 0), 0);
    }
    int open(qvimbltq &q, int mode)
    {
        const uint32_t c = 0x5A;
        qvimage *src = mode == 'c' ? &cimg : (mode == 'R' || mode == 'W' || mode == 'b') ? &simg : nullptr;
        return qvimbltq_init(&q, &timg, mode, &c, nullptr, src, QVIMBLTQ_ALLPIXIES, 11);
    }
};

TEST(PointQueue, DiscsEqualTheirPointsThroughTheBaseEntry)
{
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> px(-8, DiscScene::W + 7), py(-8, DiscScene::H + 7), step(-1, 1);
    std::vector<std::pair<int, int>> pts;
    for (int k = 0; k < 60; ++k) pts.push_back({px(rng), py(rng)});
    // A walk with steps of one pixel: discs that overlap (drawn twice in 'x').
    int x = 2, y = 6;
    for (int k = 0; k < 80; ++k) {
        x += 1;
        y += step(rng);
        pts.push_back({x, y});
    }
    pts.push_back({INT_MAX - 1, 10});
    pts.push_back({INT_MIN + 1, INT_MIN});
    pts.push_back({10, INT_MAX});
    for (int mode : {0, int{'s'}, int{'x'}, int{'+'}, int{'R'}, int{'W'}, int{'b'}, int{'c'}})
        for (int thick : {2, 5, 11})
            for (int dot : {1, 3})
                for (bool aoi : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << " thick " << thick << " dot " << dot
                                                    << " window coordinates " << aoi);
                    DiscScene a, b;
                    qvimbltq qa, qb;
                    ASSERT_EQ(a.open(qa, mode), 0);
                    ASSERT_EQ(b.open(qb, mode), 0);
                    qvimbltq_optioninit(&qa, dot, thick);
                    const auto d = disc(thick);
                    int countdown = dot;
                    for (auto [x0, y0] : pts) {
                        // Window coordinates: the same pixels as the image coordinates.
                        const int64_t ox = aoi ? 5 : 0, oy = aoi ? 4 : 0;
                        const int qx = static_cast<int>(std::max<int64_t>(int64_t{x0} - ox, INT_MIN));
                        const int qy = static_cast<int>(std::max<int64_t>(int64_t{y0} - oy, INT_MIN));
                        (aoi ? qa.pointaoi : qa.pointabs)(&qa, qx, qy);
                        if (dot > 1 && --countdown > 0) continue;
                        countdown = dot;
                        for (auto [j, i] : d) {
                            const int64_t ex = int64_t{qx} + j, ey = int64_t{qy} + i;
                            if (ex < INT_MIN || ex > INT_MAX || ey < INT_MIN || ey > INT_MAX) continue;
                            (aoi ? qb.pointaoi_base : qb.pointabs_base)(&qb, static_cast<int>(ex), static_cast<int>(ey));
                        }
                    }
                    const int na = qvimbltq_done(&qa), nb = qvimbltq_done(&qb);
                    EXPECT_EQ(na, nb);
                    EXPECT_GT(na, thick == 11 && dot == 1 ? 1024 : 0);  // the widest discs fill batches
                    EXPECT_EQ(a.target, b.target);
                    EXPECT_EQ(a.source, b.source);
                    EXPECT_EQ(a.coords, b.coords);
                }
}

// Constants of several pixies, repeated for every point of every batch, and
// combined pixie by pixie; discs overlap, so 'x' undoes where drawn twice.
TEST(PointQueue, ConstantsOfEveryPixieAcrossBatches)
{
    const int W = 30, H = 20, P = 3;
    std::vector<uint16_t> buf(size_t(W) * H * P);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint16_t>(i * 13);
    std::vector<uint16_t> model = buf;
    qvimage img;
    qvxy dims{W, H};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, QVIM_UINT16, 16, P, 67, 0), 0);
    ASSERT_EQ(qvimage_setwind(&img, 2, 1, 27, 18), 0);
    const uint32_t c[4] = {0x0F0F, 0x3300, 0x0055, 0xFFFF};  // the fourth has no pixie
    qvimbltq q;
    ASSERT_EQ(qvimbltq_init(&q, &img, 'x', c, nullptr, nullptr, QVIMBLTQ_ALLPIXIES, 0), 0);
    qvimbltq_optioninit(&q, 1, 5);
    int expected = 0;
    for (int n = 0; n < 200; ++n) {
        const int x = (n * 7) % (W + 6) - 3, y = (n * 5) % (H + 4) - 2;
        q.pointabs(&q, x, y);
        for (auto [j, i] : disc(5)) {
            const int ex = x + j, ey = y + i;
            if (ex < 2 || ex >= 27 || ey < 1 || ey >= 18) continue;
            ++expected;
            for (int k = 0; k < P; ++k) model[(size_t(ey) * W + ex) * P + k] ^= static_cast<uint16_t>(c[k]);
        }
    }
    EXPECT_GT(expected, int(q.batchsize));
    EXPECT_EQ(qvimbltq_done(&q), expected);
    EXPECT_EQ(buf, model);
}

TEST(PointQueue, SetupRefusals)
{
    std::vector<uint32_t> buf(16);
    std::vector<uint8_t> b8(16);
    qvimage img, one, three;
    qvxy d{4, 4};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &d, 0, 4, 32, 1, 1, 0), 0);
    ASSERT_EQ(qvimage_memory(&one, b8.data(), &d, 0, 1, 8, 1, 1, 0), 0);
    qvxy d3{1, 4};
    ASSERT_EQ(qvimage_memory(&three, b8.data(), &d3, 0, 1, 8, 3, 3, 0), 0);
    qvimbltq q;
    EXPECT_EQ(qvimbltq_init(&q, &img, 'q', nullptr, nullptr, nullptr, 0, 0), QV_EARG);
    EXPECT_EQ(qvimbltq_init(&q, &img, 'W', nullptr, nullptr, nullptr, 0, 0), QV_EARG);
    EXPECT_EQ(qvimbltq_init(&q, &img, 'b', nullptr, nullptr, nullptr, 0, 0), QV_EARG);
    EXPECT_EQ(qvimbltq_init(&q, &img, 'c', nullptr, nullptr, &one, 0, 0), QV_EARG);
    EXPECT_EQ(qvimbltq_init(&q, &img, 'c', nullptr, nullptr, nullptr, 0, 0), QV_EARG);
    EXPECT_EQ(qvimbltq_init(&q, &img, 'W', nullptr, nullptr, &three, QVIMBLTQ_ALLPIXIES, 0), QV_EARG);
    // After a refusal the entries do nothing.
    q.pointabs(&q, 1, 1);
    q.pointvaoi(&q, 1, 1, nullptr);
    // A queue with no point answers 0.
    ASSERT_EQ(qvimbltq_init(&q, &img, 's', nullptr, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(qvimbltq_done(&q), 0);
    q.pointabs(&q, 1, 1);  // harmless after done
    EXPECT_EQ(qvimbltq_done(&q), 0);
}

}  // namespace

// Discs far wider than the image: only the window's rows are walked, and the pixels
// and the count are those of the disc rule (radius 45000 here, its edge crossing the
// window; each window pixel of the model in drawing order, row by row, left to right).
TEST(PointQueue, ThickDiscsWalkOnlyTheWindowsRows)
{
    const int thick = 90001, r = thick / 2;
    const int64_t lim = static_cast<int64_t>(std::floor(thick * 0.5 * (thick * 0.5) + 0.5));
    const std::pair<int, int> pts[] = {{45010, 10}, {-44980, 20}, {19, 45020}, {20, -44990}, {31825, 31824}, {9, 9}};
    for (int mode : {0, int{'s'}, int{'x'}, int{'c'}}) {
        SCOPED_TRACE(mode);
        DiscScene a, b;
        qvimbltq qa, qb;
        ASSERT_EQ(a.open(qa, mode), 0);
        ASSERT_EQ(b.open(qb, mode), 0);
        qvimbltq_optioninit(&qa, 1, thick);
        for (auto [x0, y0] : pts) {
            qa.pointabs(&qa, x0, y0);
            for (int y = 4; y < 25; ++y)
                for (int x = 5; x < 33; ++x) {
                    const int64_t dx = x - x0, dy = y - y0;
                    if (std::llabs(dx) <= r && std::llabs(dy) <= r && dx * dx + dy * dy <= lim) qb.pointabs_base(&qb, x, y);
                }
        }
        const int na = qvimbltq_done(&qa), nb = qvimbltq_done(&qb);
        EXPECT_EQ(na, nb);
        EXPECT_GT(na, 28 * 21);
        EXPECT_EQ(a.target, b.target);
        EXPECT_EQ(a.coords, b.coords);
    }
    // Thickness 2^30 with two points on a 4 x 4 image: every pixel twice, at once.
    std::vector<uint8_t> px(16, 0);
    qvimage img;
    qvxy dims{4, 4};
    ASSERT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, 1, 0), 0);
    const uint32_t c = 7;
    qvimbltq q;
    ASSERT_EQ(qvimbltq_init(&q, &img, 's', &c, nullptr, nullptr, 0, 0), 0);
    int n = 0;
    const callcost::cost cost = callcost::of([&] {
        qvimbltq_optioninit(&q, 1, 1 << 30);
        q.pointabs(&q, 1, 2);
        q.pointaoi(&q, 3, 0);
        n = qvimbltq_done(&q);
    });
    EXPECT_EQ(n, 32);
    for (uint8_t v : px) EXPECT_EQ(v, 7);
    if (callcost::bounded) {
        EXPECT_LT(cost.cpu_seconds, 0.05);
    }
}

// Discs whose bound on i*i + j*j passes the int32 range (thickness above 92681) keep their
// whole radius: the field holds -1 (radius^2, even thickness) or -2 (radius^2 + radius, odd),
// and a disc centred just within its reach of the window paints the pixels it covers there.
TEST(PointQueue, DiscsBeyondTheInt32BoundReachTheirWholeRadius)
{
    struct {
        int thick;
        int32_t limit;
    } cases[] = {{92681, 2147441940}, {92682, -1}, {92683, -2}, {200000, -1}, {INT_MAX - 1, -1}, {INT_MAX, -2}};
    for (auto c : cases) {
        const int r = c.thick / 2;
        const int64_t lim = int64_t{r} * r + (c.thick % 2 ? r : 0);
        // Centres right of the window (x 5..32, y 4..24), at and around the disc's reach.
        const std::pair<int64_t, int64_t> pts[] = {{32 + int64_t{r}, 10}, {31 + int64_t{r}, 10}, {20 + int64_t{r}, 14},
                                                   {33 + int64_t{r}, 24}, {16 + int64_t{r} / 2, 14}};
        for (int mode : {0, int{'s'}, int{'x'}}) {
            SCOPED_TRACE(testing::Message() << "thick " << c.thick << " mode " << mode);
            DiscScene a, b;
            qvimbltq qa, qb;
            ASSERT_EQ(a.open(qa, mode), 0);
            ASSERT_EQ(b.open(qb, mode), 0);
            qvimbltq_optioninit(&qa, 1, c.thick);
            EXPECT_EQ(qa.radius, r);
            EXPECT_EQ(qa.limit, c.limit);
            int64_t want = 0;
            for (auto [x0, y0] : pts) {
                if (x0 > INT_MAX) continue;
                qa.pointabs(&qa, static_cast<int>(x0), static_cast<int>(y0));
                for (int y = 4; y < 25; ++y)
                    for (int x = 5; x < 33; ++x) {
                        const int64_t dx = x - x0, dy = y - y0;
                        if (std::llabs(dx) <= r && std::llabs(dy) <= r && dx * dx + dy * dy <= lim) {
                            qb.pointabs_base(&qb, x, y);
                            ++want;
                        }
                    }
            }
            EXPECT_GT(want, 0);
            EXPECT_EQ(qvimbltq_done(&qa), qvimbltq_done(&qb));
            EXPECT_EQ(a.target, b.target);
        }
    }
}

// The count of points handled stops at INT_MAX: 40000 discs that each cover a 256 x 256
// window are 2.6 billion pixels.
TEST(PointQueue, HandledCountStopsAtIntMax)
{
    std::vector<uint8_t> px(256 * 256, 0);
    qvimage img;
    qvxy dims{256, 256};
    ASSERT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, 1, 0), 0);
    qvimbltq q;
    ASSERT_EQ(qvimbltq_init(&q, &img, 0, nullptr, nullptr, nullptr, 0, 0), 0);
    qvimbltq_optioninit(&q, 1, INT_MAX);
    for (int i = 0; i < 40000; ++i) q.pointabs(&q, i - 20000, 128);
    EXPECT_EQ(qvimbltq_done(&q), INT_MAX);
}
