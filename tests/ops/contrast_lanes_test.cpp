// The 8- and 16-bit contrast stretch in vector lanes against its plain road
// (QV_DIVIDE_REFERENCE set: a division per element): every line length about the
// lanes' sixteen elements (a line of fewer than four, one shorter than sixteen, and a
// line's last elements overlapping the steps before), windows of fewer than sixteen
// pixels (which keep the in-place kernel), in place and into a second image, at odd pitches,
// in windows, with bits above the bits in use set, and bounds at the edges of the
// arithmetic (a step, bounds at or past the maximum, the widest and narrowest gaps).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qv_frame.h"
#include "qv_point_ops.h"
#include "tests/failing_allocations.hpp"
#include "tests/reference_switch.hpp"

namespace {

struct image {
    std::vector<unsigned char> px;
    qvimage img{};
    image(int type, int bits, int w, int h, int pad, uint32_t seed)
    {
        const int es = type == QVIM_UINT8 ? 1 : 2, pitch = w * es + pad;
        px.resize(static_cast<size_t>(pitch) * h + 1);
        // Elements of every value, bits above the bits in use among them.
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 151 + seed * 29) ^ (i >> 3));
        const qvxy dims{w, h};
        // One byte in: an odd address as well as an odd pitch.
        EXPECT_EQ(qvimage_memory(&img, px.data() + (pad & 1), &dims, pitch, type, bits, 1, QVIM_HINT_GREY, 0), 0);
    }
};

struct bounds {
    uint32_t lo, hi;
};

}  // namespace

TEST(ContrastLanes, EveryLengthAsThePlainRoad)
{
    struct kind {
        int type, bits;
        std::vector<bounds> b;
    };
    const kind kinds[] = {
        {QVIM_UINT8, 8, {{20, 230}, {0, 255}, {0, 1}, {254, 255}, {200, 100}, {255, 300}, {3, 5000}}},
        {QVIM_UINT8, 5, {{2, 29}, {0, 31}, {30, 31}, {10, 4}, {40, 50}}},
        {QVIM_UINT16, 16, {{5000, 60000}, {0, 65535}, {0, 1}, {65534, 65535}, {100, 40}, {1, 70000}, {1000, 47382}}},
        {QVIM_UINT16, 12, {{100, 4000}, {0, 4095}, {4094, 4095}, {9, 3}}},
    };
    const int widths[] = {1, 2, 3, 4, 7, 15, 16, 17, 31, 32, 33, 47, 64, 100};
    for (const kind &k : kinds)
        for (const bounds &b : k.b)
            for (int w : widths)
                for (int form = 0; form < 3; ++form) {  // two images, in place, windows at odd pitches
                    // Narrow windows tall enough for the lanes (from sixteen pixels), whose
                    // lines in a window are shorter than the lanes' sixteen; at 5 bits, tall
                    // enough (twice 2^5 pixels) that the lanes mask each element themselves.
                    const int h = w < 5 ? (k.bits == 5 ? 40 : 10) : w < 20 ? 3 : 2, pad = form == 2 ? 3 : 0;
                    SCOPED_TRACE("type " + std::to_string(k.type) + " bits " + std::to_string(k.bits) + " bounds " +
                                 std::to_string(b.lo) + ".." + std::to_string(b.hi) + " width " + std::to_string(w) +
                                 " form " + std::to_string(form));
                    std::vector<unsigned char> out[2];
                    int status[2];
                    for (int road = 0; road < 2; ++road) {
                        image s(k.type, k.bits, w + pad, h + 1, pad, 7), d(k.type, k.bits, w + pad, h + 1, pad, 9);
                        for (image *m : {&s, &d}) {
                            const int x0 = form == 2 ? 2 : 0, y0 = form == 2 ? 1 : 0;
                            ASSERT_EQ(qvimage_setwind(&m->img, x0, y0, x0 + w, y0 + h), 0);
                        }
                        std::unique_ptr<qvtest::reference_on> on;
                        if (road == 1) on = std::make_unique<qvtest::reference_on>("QV_DIVIDE_REFERENCE");
                        status[road] = qvip8_pixcontrast(nullptr, &s.img, form == 1 ? &s.img : &d.img, b.lo, b.hi);
                        out[road] = s.px;
                        out[road].insert(out[road].end(), d.px.begin(), d.px.end());
                    }
                    ASSERT_EQ(status[0], status[1]);
                    ASSERT_TRUE(out[0] == out[1]);
                }
}

// Large enough that 8-bit elements would take a table: the lanes, whole lines joined.
TEST(ContrastLanes, LargeImagesAsThePlainRoad)
{
    for (int type : {QVIM_UINT8, QVIM_UINT16}) {
        const int bits = type == QVIM_UINT8 ? 8 : 16;
        const uint32_t lo = type == QVIM_UINT8 ? 17 : 3000, hi = type == QVIM_UINT8 ? 201 : 51000;
        std::vector<unsigned char> out[2];
        for (int road = 0; road < 2; ++road) {
            image s(type, bits, 123, 45, 0, 3);
            std::unique_ptr<qvtest::reference_on> on;
            if (road == 1) on = std::make_unique<qvtest::reference_on>("QV_DIVIDE_REFERENCE");
            ASSERT_EQ(qvip8_pixcontrast(nullptr, &s.img, &s.img, lo, hi), 0);
            out[road] = s.px;
        }
        EXPECT_TRUE(out[0] == out[1]) << "type " << type;
    }
}

// Every 16-bit value through the lanes against the plain road, at divisors whose quotient
// the lanes take in one multiplication (below 2^15, 2^15 and just past it, 55000, 65535, a
// step) and at divisors that keep two steps (46382 and 65534 fail the one-step bound; past
// 2^16), the bounds at the edges of the values: the lanes' quotients at every gap to the
// divisor and past it.
TEST(ContrastLanes, EverySixteenBitValueAtDivisorsOfBothQuotientForms)
{
    const bounds cases[] = {{0, 3},     {7, 32775}, {0, 32768}, {1, 32770}, {5000, 60000},
                            {0, 65535}, {9, 9},     {0, 46382}, {1, 65535}, {3, 70000}};
    const int w = 4096, h = 16;
    for (const bounds &b : cases) {
        SCOPED_TRACE("bounds " + std::to_string(b.lo) + ".." + std::to_string(b.hi));
        std::vector<unsigned char> out[2];
        for (int road = 0; road < 2; ++road) {
            image s(QVIM_UINT16, 16, w, h, 0, 1);
            for (int v = 0; v < 65536; ++v) {
                const uint16_t e = static_cast<uint16_t>(v);
                std::memcpy(s.px.data() + 2 * static_cast<size_t>(v), &e, 2);
            }
            std::unique_ptr<qvtest::reference_on> on;
            if (road == 1) on = std::make_unique<qvtest::reference_on>("QV_DIVIDE_REFERENCE");
            ASSERT_EQ(qvip8_pixcontrast(nullptr, &s.img, &s.img, b.lo, b.hi), 0);
            out[road] = s.px;
        }
        ASSERT_TRUE(out[0] == out[1]);
    }
}

namespace {

// Where the two images of a call lie: rows padded past their packed bytes, the first row at an
// odd address, rows from the bottom up, pixies per pixel, the destination's rows packed while
// the source's are padded, the window inside a margin of a pixel, and what the destination is
// (a second image, the source's record, a second record over the source's rows, or one over
// them one row further on); `progress`: a progress function that lets the call run.
struct layout {
    const char *name;
    int pad, at;
    bool bottom_up;
    int pixies;
    bool dst_packed, margin;
    int dst;  // 0 a second image, 1 the source, 2 a second record of its rows, 3 one row further on
    bool progress;
};
const layout layouts[] = {
    {"packed", 0, 0, false, 1, false, false, 0, false},
    {"padded by 1 byte", 1, 0, false, 1, false, false, 0, false},
    {"odd address, padded by 3", 3, 1, false, 1, false, false, 0, false},
    {"bottom-up", 0, 0, true, 1, false, false, 0, false},
    {"bottom-up, odd address, padded", 5, 1, true, 1, false, false, 0, false},
    {"three pixies", 0, 0, false, 3, false, false, 0, false},
    {"source padded, destination packed", 1, 0, false, 1, true, false, 0, false},
    {"windows in a margin", 2, 0, false, 1, false, true, 0, false},
    {"in place", 0, 0, false, 1, false, false, 1, false},
    {"in place, bottom-up, windows", 1, 1, true, 1, false, true, 1, false},
    {"second record of the same rows", 1, 0, false, 1, false, false, 2, false},
    {"second record one row further on", 0, 0, false, 1, false, false, 3, false},
    {"with a progress function", 1, 0, false, 1, false, false, 0, true},
};

struct rows_image {
    std::vector<unsigned char> px;  // the rows with 8 guard bytes either side
    qvimage img{};
};

int never_stop(qvabort *, int, int) { return 0; }

// Elements of every kind for the bounds: 0, 1, either side of both bounds, the top two
// values, and a spread of others.
void fill(rows_image &m, int es, uint32_t lo, uint32_t hi, uint32_t seed)
{
    const uint32_t top = es == 1 ? 0xFF : 0xFFFF;
    const uint32_t edges[] = {0, 1, lo - 1, lo, lo + 1, hi - 1, hi, hi + 1, top - 1, top};
    for (size_t i = 0; i + es <= m.px.size(); i += es) {
        const uint32_t k = static_cast<uint32_t>(i / es);
        uint32_t v = k % 3 == 0 ? edges[(k / 3 + seed) % 10] : (k * 2654435761u ^ seed) >> 7;
        v &= top;
        std::memcpy(m.px.data() + i, &v, es);  // the low bytes: little-endian
    }
}

// An image of w x h pixels (plus the margin) with rows as the layout has them.
void make(rows_image &m, const layout &l, bool dst, int type, int w, int h)
{
    const int es = type == QVIM_UINT8 ? 1 : 2, edge = l.margin ? 1 : 0, W = w + 2 * edge, H = h + 2 * edge;
    const int pad = dst && l.dst_packed ? 0 : l.pad;
    const int pitch = W * l.pixies * es + pad;
    m.px.assign(static_cast<size_t>(pitch) * H + 16 + l.at, 0);
    unsigned char *first = m.px.data() + 8 + l.at + (l.bottom_up ? static_cast<ptrdiff_t>(H - 1) * pitch : 0);
    const qvxy dims{W, H};
    ASSERT_EQ(qvimage_memory(&m.img, first, &dims, l.bottom_up ? -pitch : pitch, type, 8 * es, l.pixies,
                             l.pixies == 1 ? QVIM_HINT_GREY : QVIM_HINT_BGR, 0),
              0);
    ASSERT_EQ(qvimage_setwind(&m.img, edge, edge, edge + w, edge + h), 0);
}

// The bytes of both images (guards included) after the call, and its status.
struct outcome {
    int status;
    std::vector<unsigned char> bytes;
};

outcome stretch(const layout &l, int type, int w, int h, uint32_t lo, uint32_t hi, bool plain)
{
    rows_image s, d;
    make(s, l, false, type, w, l.dst == 3 ? h + 1 : h);
    make(d, l, true, type, w, h);
    const int es = type == QVIM_UINT8 ? 1 : 2;
    fill(s, es, lo, hi, 3);
    fill(d, es, lo, hi, 5);
    qvimage twin = s.img, *dst = &d.img;
    if (l.dst == 1) dst = &s.img;
    if (l.dst == 2) dst = &twin;
    if (l.dst == 3) {
        const qvxywind win = s.img.window;
        EXPECT_EQ(qvimage_setwind(&s.img, win.nw.x, win.nw.y, win.se.x, win.se.y - 1), 0);
        EXPECT_EQ(qvimage_setwind(&twin, win.nw.x, win.nw.y + 1, win.se.x, win.se.y), 0);
        dst = &twin;
    }
    qvabort progress{never_stop};
    std::unique_ptr<qvtest::reference_on> on;
    if (plain) on = std::make_unique<qvtest::reference_on>("QV_DIVIDE_REFERENCE");
    outcome o;
    o.status = qvip8_pixcontrast(l.progress ? &progress : nullptr, &s.img, dst, lo, hi);
    o.bytes = s.px;
    o.bytes.insert(o.bytes.end(), d.px.begin(), d.px.end());
    return o;
}

}  // namespace

// The rows of memory images taken straight (whole images as one line where both images' rows
// follow on), on every layout, against the plain road: every width from 1 to 40 (about the
// lanes' sixteen elements and the few formed one at a time), elements at and either side of
// both bounds and at the top, bounds at the edges of the arithmetic (a step, bounds at or past
// the top, divisors past 16 bits).
TEST(ContrastLanes, RowsOfMemoryImagesOnEveryLayoutAsThePlainRoad)
{
    const bounds b8[] = {{20, 230}, {0, 255}, {254, 255}, {200, 100}, {255, 300}, {3, 5000}, {0, 1}, {7, 70000}};
    const bounds b16[] = {{5000, 60000}, {0, 65535}, {65534, 65535}, {100, 40},
                          {1, 70000},    {65535, 65536}, {0, 1}, {3, 200000}};
    for (int type : {QVIM_UINT8, QVIM_UINT16})
        for (const layout &l : layouts)
            for (int w = 1; w <= 40; ++w) {
                const int h = w % 3 == 0 ? 1 : 3;
                for (const bounds &b : type == QVIM_UINT8 ? b8 : b16) {
                    // Every width at the first bounds, every third at the others.
                    if (&b != (type == QVIM_UINT8 ? b8 : b16) && w % 3 != 1 && w != 16 && w != 32) continue;
                    const outcome quick = stretch(l, type, w, h, b.lo, b.hi, false);
                    const outcome plain = stretch(l, type, w, h, b.lo, b.hi, true);
                    ASSERT_EQ(quick.status, plain.status) << l.name << " width " << w;
                    ASSERT_TRUE(quick.bytes == plain.bytes) << l.name << " type " << type << " width " << w
                                                            << " bounds " << b.lo << ".." << b.hi;
                }
            }
}

// The rows of memory images need no memory of the library's; where a road does ask for some,
// each request refused alone and every one from it on gives the plain road's bytes or
// QV_ENOMEM.
TEST(ContrastLanes, RowsUnderFailingAllocations)
{
    for (int type : {QVIM_UINT8, QVIM_UINT16})
        for (const layout &l : layouts)
            for (int w : {1, 17, 64}) {
                const uint32_t lo = type == QVIM_UINT8 ? 20 : 5000, hi = type == QVIM_UINT8 ? 230 : 60000;
                const outcome plain = stretch(l, type, w, 9, lo, hi, true);
                long requests = 0;
                {
                    fail_allocations count(1L << 40);
                    const outcome quick = stretch(l, type, w, 9, lo, hi, false);
                    requests = alloc_calls;
                    ASSERT_TRUE(quick.bytes == plain.bytes) << l.name << " width " << w;
                }
                if (!l.progress) {
                    EXPECT_EQ(requests, 0) << l.name << " width " << w;
                }
                for (long k = 0; k <= requests; ++k)
                    for (bool alone : {true, false}) {
                        fail_allocations refuse(k, alone);
                        const outcome quick = stretch(l, type, w, 9, lo, hi, false);
                        if (quick.status == QV_ENOMEM) continue;
                        ASSERT_EQ(quick.status, 0) << l.name;
                        ASSERT_TRUE(quick.bytes == plain.bytes) << l.name << " width " << w << " request " << k;
                    }
            }
}
