// Copies: plain, exchanged, mirrored and flipped (also in place), shifted and
// converted between types; flips of small rows whose records an earlier call
// found fit, against the line transfers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qv_converter.h"
#include "qv_copy_ops.h"
#include "tests/failing_allocations.hpp"
#include "tests/ops/ops_helpers.hpp"
#include "tests/reference_switch.hpp"
#include "tests/seeded_image.hpp"

using namespace qvtest;

namespace {

TEST(CopyOps, CopyEveryTypeThroughMapsAndBuffers)
{
    const int types[][2] = {{1, 8}, {2, 12}, {4, 32}, {16, 0}, {32, 0}};
    for (auto &t : types)
        for (int mapped = 0; mapped < 2; ++mapped) {
            SCOPED_TRACE(testing::Message() << "type " << t[0] << " mapped " << mapped);
            mem a(t[0], t[1], 2, 9, 7), b(t[0], t[1], 2, 6, 5);
            a.pattern();
            a.window(3, 2, 9, 7);
            counting cb(&b.img, mapped == 0);
            qvimage *dst = mapped ? &b.img : &cb.rec;
            ASSERT_EQ(qvip8_copy(nullptr, &a.img, dst), 0);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 6; ++x)
                    for (int c = 0; c < 2; ++c) ASSERT_EQ(b.get(x, y, c), a.get(x + 3, y + 2, c));
        }
    mem a(1, 8, 1, 4, 4), b(1, 8, 1, 5, 4), c(2, 8, 1, 4, 4);
    EXPECT_EQ(qvip8_copy(nullptr, &a.img, &b.img), QV_EARG);
    EXPECT_EQ(qvip8_copy(nullptr, &a.img, &c.img), QV_EARG);
    EXPECT_EQ(qvip8_copy(nullptr, &a.img, &a.img), 0);
    abort_at ab(8, 4);
    mem t1(1, 8, 1, 3, 20), t2(1, 8, 1, 3, 20);
    t1.pattern();
    EXPECT_EQ(qvip8_copy(ab.get(), &t1.img, &t2.img), 4);
    EXPECT_EQ(t2.get(2, 7), t1.get(2, 7));
    EXPECT_EQ(t2.get(2, 8), 0);
}

TEST(CopyOps, ExchangeAndReverse)
{
    mem a(2, 16, 1, 4, 3), b(2, 16, 1, 4, 3);
    a.pattern(1);
    b.pattern(2);
    auto oa = a.px, ob = b.px;
    ASSERT_EQ(qvip8_copyexchange(nullptr, &a.img, &b.img), 0);
    EXPECT_EQ(a.px, ob);
    EXPECT_EQ(b.px, oa);
    for (int mode : {1, 2, 3, 0x8000, 0x8001, 0x8003})
        for (int h : {4, 5}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " h " << h);
            mem s(1, 8, 2, 5, h), d(1, 8, 2, 5, h);
            s.pattern();
            mem o(1, 8, 2, 5, h);
            o.px = s.px;
            ASSERT_EQ(qvip8_copyreverse(nullptr, &s.img, &d.img, mode), 0);
            ASSERT_EQ(qvip8_copyreverse(nullptr, &s.img, &s.img, mode), 0);  // in place
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < 5; ++x)
                    for (int c = 0; c < 2; ++c) {
                        int sy = (mode & 0x8000) ? 0 : (mode & 2) ? h - 1 - y : y;
                        int sx = (mode & 1) ? 4 - x : x;
                        ASSERT_EQ(d.get(x, y, c), o.get(sx, sy, c)) << x << "," << y;
                        ASSERT_EQ(s.get(x, y, c), o.get(sx, sy, c)) << x << "," << y;
                    }
        }
}

TEST(CopyOps, ShiftWithinOneImageAndBeyond)
{
    for (int dx : {-2, 0, 1, 3})
        for (int dy : {-1, 0, 2}) {
            SCOPED_TRACE(testing::Message() << dx << "," << dy);
            mem s(1, 8, 1, 6, 5);
            s.pattern();
            mem o(1, 8, 1, 6, 5);
            o.px = s.px;
            ASSERT_EQ(qvip8_copyshift(nullptr, &s.img, &s.img, dx, dy), 0);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 6; ++x) {
                    int sx = x - dx, sy = y - dy;
                    double want = (sx >= 0 && sx < 6 && sy >= 0 && sy < 5) ? o.get(sx, sy) : 0.0;
                    ASSERT_EQ(s.get(x, y), want) << x << "," << y;
                }
        }
    mem s(2, 16, 1, 4, 4), d(2, 16, 1, 4, 4);
    s.pattern();
    d.pattern(3);
    ASSERT_EQ(qvip8_copyshift(nullptr, &s.img, &d.img, 0, 4), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(d.get(x, y), 0);
}

TEST(CopyOps, ConvertPlacementAndScaling)
{
    mem a(1, 8, 1, 2, 1), b(2, 16, 1, 2, 1);
    a.set(0, 0, 0xFF);
    a.set(1, 0, 0x12);
    ASSERT_EQ(qvip8_copyconvert(nullptr, &a.img, &b.img, 'm', 0, 0, 0), 0);
    EXPECT_EQ(b.get(0, 0), 0xFF00);
    EXPECT_EQ(b.get(1, 0), 0x1200);
    ASSERT_EQ(qvip8_copyconvert(nullptr, &a.img, &b.img, 'l', 0, 0, 0), 0);
    EXPECT_EQ(b.get(0, 0), 0x00FF);
    EXPECT_EQ(qvip8_copyconvert(nullptr, &a.img, &b.img, 'x', 0, 0, 0), QV_EARG);
    mem f(16, 0, 1, 2, 1), g(1, 8, 1, 2, 1);
    f.set(0, 0, 0.5);
    f.set(1, 0, 2.0);
    ASSERT_EQ(qvip8_copyconvert(nullptr, &f.img, &g.img, 0, 's', 0, 0), 0);
    EXPECT_EQ(g.get(0, 0), 127);  // 127.5, truncated by the conversion
    EXPECT_EQ(g.get(1, 0), 255);  // clipped to the range
    ASSERT_EQ(qvip8_copyconvert(nullptr, &a.img, &f.img, 0, 's', 0, 0), 0);
    EXPECT_FLOAT_EQ(static_cast<float>(f.get(0, 0)), 1.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(f.get(1, 0)), 18.0f / 255.0f);
    mem d(32, 0, 1, 2, 1);
    ASSERT_EQ(qvip8_copyconvert(nullptr, &b.img, &d.img, 0, 0, 0, 0), 0);
    EXPECT_EQ(d.get(0, 0), 0xFF);
}

// Integer conversions between mapped images run one kernel from the source's
// elements to the destination's (for every placement); images without direct
// access take the road through 32-bit values. Both must give the same
// elements, outside the window included, for every pair of types, bits in
// use, justification, masks, placement and window.
TEST(CopyOps, ConvertDirectMatchesRoadThroughThirtyTwoBits)
{
    struct form {
        int type, bits;
    };
    const form forms[] = {{1, 8}, {1, 5}, {2, 16}, {2, 12}, {2, 3}, {4, 32}, {4, 20}, {4, 9}};
    const int justs[] = {QVIM_JUST_LOW, QVIM_JUST_HIGH};
    const int modes[] = {'m', 'l', 0};
    struct wind {
        int x0, y0, x1, y1;
    };
    const wind winds[] = {{0, 0, 13, 5}, {6, 2, 13, 5}, {0, 0, 1, 1}};
    int cases = 0;
    for (const form &sf : forms)
        for (const form &df : forms)
            for (int sj : justs)
                for (int dj : justs)
                    for (int masks = 0; masks < 4; ++masks)
                        for (int mode : modes)
                            for (int pixies = 1; pixies <= 2; ++pixies)
                                for (const wind &wn : winds) {
                                    SCOPED_TRACE(testing::Message()
                                                 << "src " << sf.type << "/" << sf.bits << " just " << sj << " dst "
                                                 << df.type << "/" << df.bits << " just " << dj << " masks " << masks
                                                 << " mode " << mode << " pixies " << pixies << " window " << wn.x0
                                                 << "," << wn.y0);
                                    mem a(sf.type, sf.bits, pixies, 13, 5), b(df.type, df.bits, pixies, 13, 5),
                                        c(df.type, df.bits, pixies, 13, 5);
                                    // Every bit of the elements set, so that masks and shifts show.
                                    a.bits = b.bits = c.bits = 32;
                                    a.pattern(3);
                                    b.pattern(5);
                                    c.pattern(5);
                                    a.bits = sf.bits;
                                    b.bits = c.bits = df.bits;
                                    a.img.data.place.justify = sj;
                                    b.img.data.place.justify = c.img.data.place.justify = dj;
                                    a.img.data.readmask = a.img.data.writemask = (masks & 1) ? QVIM_DT_MASK : 0;
                                    b.img.data.writemask = c.img.data.writemask = (masks & 2) ? QVIM_DT_MASK : 0;
                                    const int w = wn.x1 - wn.x0, h = wn.y1 - wn.y0;
                                    a.window(13 - w, 5 - h, 13, 5);
                                    b.window(wn.x0, wn.y0, wn.x1, wn.y1);
                                    c.window(wn.x0, wn.y0, wn.x1, wn.y1);
                                    counting da(&a.img, false), db(&b.img, false);
                                    counting ra(&a.img, true), rc(&c.img, true);
                                    ASSERT_EQ(qvip8_copyconvert(nullptr, &da.rec, &db.rec, mode, 0, 0, 0), 0);
                                    ASSERT_EQ(qvip8_copyconvert(nullptr, &ra.rec, &rc.rec, mode, 0, 0, 0), 0);
                                    // Every placement goes straight between the maps.
                                    ASSERT_EQ(da.reads + db.writes, 0);
                                    ASSERT_GT(rc.writes, 0);
                                    ASSERT_EQ(b.px, c.px);
                                    ++cases;
                                }
    EXPECT_EQ(cases, 8 * 8 * 2 * 2 * 4 * 3 * 2 * 3);
}

// Conversions with a real type on either side: between mapped images one
// kernel computes what the road through lines of doubles computes (the
// source's conversion to double, the scaling, the conversion to the
// destination), so both must store the same bytes. The sources hold NaN of
// both signs, infinities, -0, values just past the clamps and the float
// limits; the lines are long enough for the vector loops and their tails.
TEST(CopyOps, ConvertRealDirectMatchesRoadThroughDoubles)
{
    struct form {
        int type, bits, just;
    };
    const form forms[] = {{1, 8, QVIM_JUST_ALL},   {1, 5, QVIM_JUST_LOW},  {1, 6, QVIM_JUST_HIGH},
                          {2, 16, QVIM_JUST_ALL},  {2, 12, QVIM_JUST_LOW}, {2, 12, QVIM_JUST_HIGH},
                          {4, 32, QVIM_JUST_ALL},  {4, 20, QVIM_JUST_LOW}, {4, 20, QVIM_JUST_HIGH},
                          {16, 0, 0},              {32, 0, 0}};
    struct range {
        float lo, hi;
    };
    const range ranges[] = {{0.0f, 1.0f}, {-2.5f, 300.0f}, {7.0f, 7.0f}};
    struct wind {
        int x0, y0, x1, y1;
    };
    const int W = 45, H = 3;
    const wind winds[] = {{0, 0, W, H}, {3, 1, 40, 3}, {5, 1, 6, 2}};
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double specials[] = {nan,     -nan,     inf,        -inf,        0.0,       -0.0,        1e-40,
                               0.5,     0.999,    1.0,        1.0000001,   -0.5,      -1.0,        254.9,
                               255.0,   255.5,    256.0,      4095.5,      65535.0,   65535.9,     65536.0,
                               2147483647.5, 2147483648.0, 4294967295.0, 4294967296.0, 1e10, 3.4028234663852886e38,
                               3.4028235677973366e38, 1e39, -1e39, 299.99, -2.5, 7.0};
    const int nspecial = static_cast<int>(sizeof specials / sizeof specials[0]);
    int cases = 0;
    for (const form &sf : forms)
        for (const form &df : forms) {
            if (sf.type < 16 && df.type < 16) continue;  // integer pairs: the test above
            for (int masks = 0; masks < 2; ++masks)
                for (int scale : {0, int{'s'}})
                    for (const range &rg : ranges)
                        for (int pixies = 1; pixies <= 2; ++pixies)
                            for (const wind &wn : winds) {
                                if (&rg != ranges && (scale == 0 || (sf.type < 16 && df.type < 16))) continue;
                                SCOPED_TRACE(testing::Message()
                                             << "src " << sf.type << "/" << sf.bits << "/" << sf.just << " dst "
                                             << df.type << "/" << df.bits << "/" << df.just << " masks " << masks
                                             << " scale " << scale << " range " << rg.lo << ".." << rg.hi
                                             << " pixies " << pixies << " window " << wn.x0 << "," << wn.y0);
                                mem a(sf.type, sf.bits, pixies, W, H), b(df.type, df.bits, pixies, W, H),
                                    c(df.type, df.bits, pixies, W, H);
                                // Integer sources: every bit of the elements set, so that masks and shifts show.
                                if (sf.type < 16) {
                                    a.bits = 32;
                                    a.pattern(3);
                                    a.bits = sf.bits;
                                    a.img.data.place.justify = sf.just;
                                    a.img.data.readmask = a.img.data.writemask = masks ? QVIM_DT_MASK : 0;
                                } else {
                                    for (int y = 0; y < H; ++y)
                                        for (int x = 0; x < W; ++x)
                                            for (int k = 0; k < pixies; ++k) {
                                                const int i = (y * W + x) * pixies + k;
                                                a.set(x, y, i < nspecial ? specials[i] : (i % 97) * 3.7 - 40.0, k);
                                            }
                                    a.img.data.use.minimum = rg.lo;
                                    a.img.data.place.maximum = rg.hi;
                                }
                                for (mem *m : {&b, &c}) {
                                    m->bits = 32;
                                    m->pattern(5);
                                    m->bits = df.bits;
                                    if (df.type < 16) {
                                        m->img.data.place.justify = df.just;
                                        m->img.data.writemask = masks ? QVIM_DT_MASK : 0;
                                    } else {
                                        m->img.data.use.minimum = rg.lo;
                                        m->img.data.place.maximum = rg.hi;
                                    }
                                }
                                const int w = wn.x1 - wn.x0, h = wn.y1 - wn.y0;
                                a.window(W - w, H - h, W, H);
                                b.window(wn.x0, wn.y0, wn.x1, wn.y1);
                                c.window(wn.x0, wn.y0, wn.x1, wn.y1);
                                counting da(&a.img, false), db(&b.img, false);
                                counting ra(&a.img, true), rc(&c.img, true);
                                ASSERT_EQ(qvip8_copyconvert(nullptr, &da.rec, &db.rec, 0, scale, 0, 0), 0);
                                ASSERT_EQ(qvip8_copyconvert(nullptr, &ra.rec, &rc.rec, 0, scale, 0, 0), 0);
                                ASSERT_EQ(da.reads + db.writes, 0);  // straight between the maps
                                ASSERT_GT(rc.writes, 0);
                                ASSERT_EQ(b.px, c.px);
                                ++cases;
                            }
        }
    EXPECT_EQ(cases, 40 * 2 * 4 * 2 * 3);
}

// 8-bit to float scaled onto the destination's range [lo, hi]: every one of
// the 256 values stores float(v * (hi - lo) / 255 + lo, kept within [lo, hi])
// computed in double, bit for bit, whichever float form or table the copy
// picks for the range (0..1 takes the factor split in two products, 0..255 a
// plain product, others the bounds or the table). The window's lines lie in
// larger memory images of other pitches, so that all but the first are found
// by the pitch; with a progress record the lines still go by eights between
// its calls.
TEST(CopyOps, ConvertEightBitToFloatScaledEveryValue)
{
    struct range {
        float lo, hi;
    };
    const range ranges[] = {{0.0f, 1.0f},     {0.0f, 255.0f},   {-1.0f, 1.0f},     {0.5f, 7.25f},
                            {0.0f, 1e-3f},    {-300.0f, 1e6f},  {1e30f, 3e38f},    {0.0f, 1e-40f},
                            {3.0f, 3.0f},     {0.0f, 3.4e38f},  {-1.0f, 0.0f},     {0.1f, 0.9f},
                            {0.0f, 65535.0f}, {2.0f, 1.0f}};
    const int W = 300, H = 20, X0 = 23, Y0 = 1;
    for (const range &rg : ranges)
        for (const bool progress : {false, true}) {
            SCOPED_TRACE(testing::Message() << "range " << rg.lo << ".." << rg.hi << (progress ? " progress" : ""));
            mem a(1, 8, 1, W, H), b(16, 0, 1, W + 7, H + 2);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) a.set(x, y, (x - X0 + 3 * y) & 0xFF);
            b.img.data.use.minimum = rg.lo;
            b.img.data.place.maximum = rg.hi;
            a.window(X0, Y0, X0 + 256, H);
            b.window(5, 2, 5 + 256, H + 1);
            abort_at ab(-1, 0);
            ASSERT_EQ(qvip8_copyconvert(progress ? ab.get() : nullptr, &a.img, &b.img, 0, 's', 0, 0), 0);
            const double lo = rg.lo, hi = rg.hi, factor = lo == hi ? 1.0 : (hi - lo) / 255.0;
            for (int y = Y0; y < H; ++y)
                for (int x = X0; x < X0 + 256; ++x) {
                    double v = a.get(x, y) * factor + lo;
                    v = v < lo ? lo : v;
                    v = v > hi ? hi : v;
                    const float want = static_cast<float>(v), got = static_cast<float>(b.get(x - X0 + 5, y - Y0 + 2));
                    ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0)
                        << "value " << a.get(x, y) << " line " << y << ": " << got << " for " << want;
                }
            if (progress) {
                std::vector<int> lines;
                for (auto &c : ab.calls)
                    if (c.second > 0) lines.push_back(c.first);
                EXPECT_EQ(lines, (std::vector<int>{0, 8, 16}));
            }
        }
}

// Two records over one memory, 8-bit lines of pitch 64 and 16-bit lines of
// pitch 128, whose window lines meet on one line only (line 4, the
// destination 8 bytes into its source) and whose earlier lines overwrite the
// source of later ones: every line converts as if read whole before it is
// written, in line order, both where it goes straight between the maps and
// where it meets its source.
TEST(CopyOps, ConvertLinesThatMeetTheirSourceInOneMemory)
{
    std::vector<unsigned char> buf(2048), want;
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i * 37 + 11);
    want = buf;
    qvimage s, d;
    qvxy sdims{64, 32}, ddims{64, 16};
    ASSERT_EQ(qvimage_memory(&s, buf.data(), &sdims, 64, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    ASSERT_EQ(qvimage_memory(&d, buf.data(), &ddims, 128, QVIM_UINT16, 16, 1, QVIM_HINT_GREY, 0), 0);
    ASSERT_EQ(qvimage_setwind(&s, 0, 4, 20, 20), 0);
    ASSERT_EQ(qvimage_setwind(&d, 4, 0, 24, 16), 0);
    for (int i = 0; i < 16; ++i) {
        unsigned char line[20];
        std::memcpy(line, want.data() + 64 * (4 + i), 20);
        for (int x = 0; x < 20; ++x) {
            const uint16_t v = line[x];
            std::memcpy(want.data() + 128 * i + 8 + 2 * x, &v, 2);
        }
    }
    ASSERT_EQ(qvip8_copyconvert(nullptr, &s, &d, 'l', 0, 0, 0), 0);
    EXPECT_EQ(buf, want);
}

TEST(CopyOps, ConvertTopBitsWorkedValues)
{
    mem a(2, 16, 1, 3, 1), b(1, 8, 1, 3, 1), c(4, 32, 1, 3, 1);
    a.set(0, 0, 0xABCD);
    a.set(1, 0, 0x00FF);
    a.set(2, 0, 0xFF00);
    ASSERT_EQ(qvip8_copyconvert(nullptr, &a.img, &b.img, 'm', 0, 0, 0), 0);
    EXPECT_EQ(b.get(0, 0), 0xAB);
    EXPECT_EQ(b.get(1, 0), 0x00);
    EXPECT_EQ(b.get(2, 0), 0xFF);
    ASSERT_EQ(qvip8_copyconvert(nullptr, &a.img, &c.img, 'm', 0, 0, 0), 0);
    EXPECT_EQ(c.get(0, 0), 0xABCD0000u);
    EXPECT_EQ(c.get(2, 0), 0xFF000000u);
}

// ---- Known flips -------------------------------------------------------------------
//
// A flip or mirror of small rows between memory images whose records (their
// values, not their memory) earlier calls found fit goes without the frame.
// Each case makes two such calls on other images first, then the call itself;
// QV_TURN_REFERENCE sends all of them through the line transfers, which must
// leave the same bytes, answers and progress calls.

using kind = qvtest::pixel_kind;
// Pixels of 1, 2, 2 (12 bits), 3, 4, 4, 4, 8, 8, 12 and 16 bytes; elements of 1, 2, 4 and 8.
const kind kinds[] = {{QVIM_UINT8, 8, 1, 1},  {QVIM_UINT16, 16, 1, 2}, {QVIM_UINT16, 12, 1, 2}, {QVIM_UINT8, 8, 3, 1},
                      {QVIM_UINT8, 8, 4, 1},  {QVIM_FLOAT, 0, 1, 4},   {QVIM_UINT32, 32, 1, 4}, {QVIM_DOUBLE, 0, 1, 8},
                      {QVIM_UINT16, 16, 4, 2}, {QVIM_FLOAT, 0, 3, 4},  {QVIM_DOUBLE, 0, 2, 8}};

using pic = qvtest::seeded_image;

using outcome = qvtest::call_outcome;

// Runs a scenario (it makes its images and calls) as it is and under the reference switch.
void same_both_ways(const std::function<outcome()> &run, const std::string &what)
{
    const outcome fast = run();
    outcome plain;
    {
        reference_on ref("QV_TURN_REFERENCE");
        plain = run();
    }
    ASSERT_EQ(fast.status, plain.status) << what;
    ASSERT_TRUE(fast.src == plain.src) << what << ": source bytes differ";
    ASSERT_TRUE(fast.dst == plain.dst) << what << ": destination bytes differ";
    ASSERT_TRUE(fast.calls == plain.calls) << what << ": progress calls differ";
}

// Layouts of the call (the earlier one has the same record values):
// 0 packed; 1 rows padded by one byte (odd pitch); 2 rows at an odd address
// (the earlier call's at an even one); 3 bottom-up; 4 windows of larger
// images (the source bottom-up, odd padding); 5 in place (the earlier call
// between two images); 6 two windows of one image whose rows overlap (the
// earlier call's over two images); 7 between two images (the earlier call in
// place).
struct flip_case {
    const kind &k;
    int W, H, mode, layout;
};
std::string name_of(const flip_case &c)
{
    return "mode " + std::to_string(c.mode) + " type " + std::to_string(c.k.type) + "x" + std::to_string(c.k.pixies) +
           " bits " + std::to_string(c.k.bits) + " " + std::to_string(c.W) + "x" + std::to_string(c.H) + " layout " +
           std::to_string(c.layout);
}

int pad_of(const flip_case &c) { return c.layout == 1 ? 1 : c.layout == 4 ? 5 : 0; }

// Two images of the case's layout (the earlier calls' when `earlier`) from a
// seed; in place and overlapping, the second is a record over the first's memory.
struct flip_pair {
    pic a, b;
    qvimage other{};
    qvimage *src = &a.img, *dst = &b.img;
    // Images 3 and 2 larger where they hold windows; padded by 1 (odd) or 5
    // bytes; the source bottom-up in layouts 3 and 4, the destination in 3.
    flip_pair(const flip_case &c, uint32_t seed, bool earlier)
        : a(c.k, c.W + (c.layout >= 4 ? 3 : 0), c.H + (c.layout >= 4 ? 2 : 0), seed, pad_of(c),
            c.layout == 3 || c.layout == 4, c.layout == 2 && !earlier ? 1 : 0),
          b(c.k, c.W + (c.layout >= 4 ? 3 : 0), c.H + (c.layout >= 4 ? 2 : 0), seed + 1, pad_of(c), c.layout == 3,
            c.layout == 2 && !earlier ? 1 : 0)
    {
        if (c.layout == 4) {
            a.window(2, 1, 2 + c.W, 1 + c.H);
            b.window(1, 2, 1 + c.W, 2 + c.H);
        } else if (c.layout == 6) {
            a.window(0, 0, c.W, c.H);
            b.window(1, 1, 1 + c.W, 1 + c.H);
        } else if (c.layout == 7) {
            a.window(1, 1, 1 + c.W, 1 + c.H);
            b.window(1, 1, 1 + c.W, 1 + c.H);
        }
        const bool one = (c.layout == 5 && !earlier) || (c.layout == 6 && !earlier) || (c.layout == 7 && earlier);
        if (!one) return;
        if (c.layout == 6) {
            other = a.img;
            EXPECT_EQ(qvimage_setwind(&other, 1, 1, 1 + c.W, 1 + c.H), 0);
            dst = &other;
        } else {
            dst = &a.img;
        }
    }
};

// The earlier calls (records are kept at their second call), then the case's
// call under a progress record and failing allocations where given.
outcome known_flip(const flip_case &c, uint32_t seed, qvabort *ab = nullptr, long fail_at = -1)
{
    for (uint32_t i = 0; i < 2; ++i) {
        flip_pair first(c, seed + 100 + i, true);
        if (qvip8_copyreverse(nullptr, first.src, first.dst, c.mode) != 0) ADD_FAILURE() << "earlier call";
    }
    flip_pair now(c, seed, false);
    int r;
    {
        fail_allocations f(fail_at);
        r = qvip8_copyreverse(ab, now.src, now.dst, c.mode);
    }
    return outcome{r, now.a.px, now.b.px, {}};
}

// Every kind, layout and mode, each at a size of a rotation about the words
// and vectors rows are moved by (1 .. 64 pixels; the widest past the room).
TEST(KnownFlips, MatchTheLineTransfersInEveryTypeSizeAndLayout)
{
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 9}, {7, 2}, {17, 9}, {33, 16}, {64, 1}, {3, 16}, {64, 9}, {16, 5}};
    const int modes[] = {0, 1, 2, 3, 0x8001};
    int n = 0;
    for (const kind &k : kinds)
        for (int layout = 0; layout < 8; ++layout)
            for (const int mode : modes) {
                const auto [W, H] = sizes[n++ % 9];
                const flip_case c{k, W, H, mode, layout};
                same_both_ways([&] { return known_flip(c, static_cast<uint32_t>(n)); }, name_of(c));
            }
}

// Progress stops at the first and later checks or none (41 rows: checks at 0,
// 8, 16; 33 rows: the middle row's at 16), apart and in place, and failing allocations at each
// request about the frame's room for two line buffers (256 bytes a row fits,
// past it the frame asks the heap): both roads stop alike and fail alike, and
// rows that fit ask the heap for nothing.
TEST(KnownFlips, StopAndFailAlike)
{
    for (const kind &k : {kinds[0], kinds[3], kinds[7]})
        for (int H : {41, 33})
            for (int mode : {2, 3})
                for (int stop_at : {1, 3, 4}) {
                    const flip_case c{k, 5, H, mode, (H + stop_at) % 2 ? 0 : 5};
                    same_both_ways(
                        [&] {
                            abort_at ab(8 * (stop_at - 1), 3 + stop_at);
                            outcome o = known_flip(c, 9, ab.get());
                            o.calls = ab.calls;
                            return o;
                        },
                        name_of(c) + " stopped at call " + std::to_string(stop_at));
                }
    int refused = 0, fitting = 0;
    const std::pair<const kind *, int> edges[] = {{&kinds[0], 256}, {&kinds[0], 257}, {&kinds[3], 85},
                                                  {&kinds[3], 86},   {&kinds[1], 128}, {&kinds[1], 129},
                                                  {&kinds[10], 16},  {&kinds[10], 17}};
    for (auto [k, W] : edges)
        for (int mode : {1, 2})
            for (long f = 0; f < 3; ++f) {
                const flip_case c{*k, W, 3, mode, 0};
                const bool fits = W * k->pixies * k->elem <= 256;
                same_both_ways(
                    [&] {
                        outcome o = known_flip(c, 5, nullptr, f);
                        refused += o.status == QV_ENOMEM;
                        fitting += o.status == 0 && f == 0 && fits;
                        return o;
                    },
                    name_of(c) + " failing from allocation " + std::to_string(f));
            }
    EXPECT_EQ(fitting, 2 * 4 * 2);   // both roads, every fitting edge, both modes
    EXPECT_GE(refused, 2 * 4 * 2);  // and each edge past the room at its first request
}

// A record changed after the earlier calls (the same record, or one of other
// values over the same memory) whose key must miss where the frame would
// answer otherwise: rows of another pitch, a window moved, another size,
// type, bits, pixies, byte order or read mask. Each must give what the line
// transfers give (an error where the frame refuses the pair).
TEST(KnownFlips, RecordsChangedAfterTheEarlierCallsTakeWhatTheyAre)
{
    const kind &k8 = kinds[0], &k12 = kinds[2];
    struct change {
        const char *what;
        const kind &k;
        std::function<void(pic &, pic &)> apply;
    };
    const int W = 9, H = 7;
    const change changes[] = {
        {"none", k8, [](pic &, pic &) {}},
        {"destination pitch", k8, [&](pic &, pic &d) { d = pic(k8, W, H, 7, 3); }},
        {"source rows bottom-up", k8, [&](pic &s, pic &) { s = pic(k8, W, H, 8, 0, true); }},
        {"destination window moved", k8, [&](pic &, pic &d) { d.window(1, 1, W, H); }},
        {"source size", k8, [&](pic &s, pic &) { s.window(0, 0, W - 1, H); }},
        {"destination type", k8, [&](pic &, pic &d) { d = pic(kinds[1], W, H, 7); }},
        {"destination bits", k8, [](pic &, pic &d) { d.img.data.use.bitsused = 7; }},
        {"destination pixies", k8, [&](pic &, pic &d) { d = pic(kinds[3], W, H, 7); }},
        {"destination byte order", k12, [](pic &, pic &d) { d.img.data.byteorder = QVIM_DT_SWAP; }},
        {"both byte orders", k12,
         [](pic &s, pic &d) { s.img.data.byteorder = d.img.data.byteorder = QVIM_DT_SWAP; }},
        {"source read mask", k12, [](pic &s, pic &) { s.img.data.readmask = QVIM_DT_MASK; }},
    };
    for (const change &ch : changes)
        for (int mode : {1, 2})
            same_both_ways(
                [&] {
                    pic s(ch.k, W, H, 3), d(ch.k, W, H, 4);
                    // Values above the 12 bits in use, which a mask would clear.
                    if (&ch.k == &k12)
                        for (size_t i = 1; i < s.px.size(); i += 2) s.px[i] |= 0xF0;
                    for (int i = 0; i < 2; ++i)
                        if (qvip8_copyreverse(nullptr, &s.img, &d.img, mode) != 0) ADD_FAILURE() << "earlier call";
                    ch.apply(s, d);
                    const int r = qvip8_copyreverse(nullptr, &s.img, &d.img, mode);
                    return outcome{r, s.px, d.px, {}};
                },
                std::string(ch.what) + " changed, mode " + std::to_string(mode));
}

// More records in turn than the table holds (12 sizes, three rounds: kept,
// pushed out, kept again), and the same in four threads at once, each on
// images of its own: every call gives the bytes the line transfers give.
TEST(KnownFlips, RecordsInTurnAndInThreads)
{
    const kind &k = kinds[0];
    auto size_of = [](int n) { return std::pair<int, int>{3 + n, 2 + n % 5}; };
    auto call = [&](int n, int mode, uint32_t seed) {
        const auto [W, H] = size_of(n);
        pic s(k, W, H, seed), d(k, W, H, seed + 1);
        const int r = qvip8_copyreverse(nullptr, &s.img, &d.img, mode);
        return outcome{r, s.px, d.px, {}};
    };
    std::vector<outcome> want;
    {
        reference_on ref("QV_TURN_REFERENCE");
        for (int n = 0; n < 12; ++n) want.push_back(call(n, 1 + n % 3, static_cast<uint32_t>(n)));
    }
    for (int round = 0; round < 3; ++round)
        for (int n = 0; n < 12; ++n) {
            const outcome got = call(n, 1 + n % 3, static_cast<uint32_t>(n));
            ASSERT_TRUE(got.status == want[n].status && got.dst == want[n].dst) << "size " << n << " round " << round;
        }
    int wrong[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                const int n = (i + 5 * t) % 12;
                const outcome got = call(n, 1 + n % 3, static_cast<uint32_t>(n));
                wrong[t] += got.status != want[n].status || got.dst != want[n].dst;
            }
        });
    for (auto &th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
