// Operation set-up, the abort protocol and the line frames, followed along
// the road of the negation: kernel choice per type, direct access or
// buffered lines, work in place, converter views for images that cannot
// serve the request themselves.
#include <gtest/gtest.h>

#include <functional>

#include "qv_converter.h"
#include "qv_copy_ops.h"
#include "qv_frame.h"
#include "qv_geometry.h"
#include "qv_point_kernels.h"
#include "qv_pair_ops.h"
#include "qv_point_ops.h"
#include "qv_spatial_filters.h"
#include "qv_find_kernels.h"
#include "qv_colour_views.h"
#include "qv_histogram_ops.h"
#include "qv_quantise_ops.h"
#include "qv_tweak_ops.h"
#include "qv_resample_kernels.h"
#include "image/image_record.hpp"
#include "ops/frame.hpp"
#include "tests/failing_allocations.hpp"
#include "tests/ops/ops_helpers.hpp"

using namespace qvtest;

namespace {

double neg_of(const mem &m, double v)
{
    if (m.type == 16 || m.type == 32) return 0.0 + 1.0 - v;
    return m.max() - v;
}

struct kind {
    int type, bits;
};
const kind kinds[] = {{1, 8}, {1, 6}, {2, 16}, {2, 12}, {4, 32}, {4, 20}, {16, 0}, {32, 0}};

TEST(PixNeg, EveryTypeInPlaceAndOutOfPlaceWithWindows)
{
    for (const kind &k : kinds) {
        for (int inplace = 0; inplace < 2; ++inplace) {
            SCOPED_TRACE(testing::Message() << "type " << k.type << " bits " << k.bits << " inplace " << inplace);
            mem a(k.type, k.bits, 1, 13, 11), b(k.type, k.bits, 1, 13, 11);
            a.pattern();
            mem orig(k.type, k.bits, 1, 13, 11);
            orig.px = a.px;
            // A window smaller than the extent, at its right and bottom edges.
            a.window(4, 3, 13, 11);
            b.window(0, 0, 9, 8);
            qvimage *dst = inplace ? &a.img : &b.img;
            ASSERT_EQ(qvip8_pixneg(nullptr, &a.img, dst), 0);
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 13; ++x) {
                    bool in = x >= 4 && y >= 3;
                    if (inplace) {
                        double want = in ? neg_of(a, orig.get(x, y)) : orig.get(x, y);
                        ASSERT_NEAR(a.get(x, y), want, 1e-6) << x << "," << y;
                    } else {
                        ASSERT_EQ(a.get(x, y), orig.get(x, y));
                        bool din = x < 9 && y < 8;
                        double want = din ? neg_of(a, orig.get(x + 4, y + 3)) : 0.0;
                        ASSERT_NEAR(b.get(x, y), want, 1e-6) << x << "," << y;
                    }
                }
        }
    }
}

TEST(PixNeg, WorkedValues)
{
    mem a(1, 8, 1, 2, 1);
    a.set(0, 0, 0);
    a.set(1, 0, 200);
    ASSERT_EQ(qvip8_pixneg(nullptr, &a.img, &a.img), 0);
    EXPECT_EQ(a.get(0, 0), 255);
    EXPECT_EQ(a.get(1, 0), 55);
    mem s(1, 6, 1, 2, 1);
    s.set(0, 0, 0);
    s.set(1, 0, 40);
    ASSERT_EQ(qvip8_pixneg(nullptr, &s.img, &s.img), 0);
    EXPECT_EQ(s.get(0, 0), 63);
    EXPECT_EQ(s.get(1, 0), 23);
}

TEST(PixNeg, InPlaceNeverTransfersLinesAndBufferedPathsAgree)
{
    mem a(1, 8, 3, 9, 7), b(1, 8, 3, 9, 7), c(1, 8, 3, 9, 7);
    a.pattern();
    std::vector<unsigned char> orig = a.px;
    counting ca(&a.img, false);
    ASSERT_EQ(qvip8_pixneg(nullptr, &ca.rec, &ca.rec), 0);
    EXPECT_EQ(ca.reads, 0);
    EXPECT_EQ(ca.writes, 0);
    for (size_t i = 0; i < orig.size(); ++i) ASSERT_EQ(a.px[i], 255 - orig[i]);
    // Mapped source, unmappable destination: every line through the buffer.
    a.px = orig;
    counting cb(&b.img, true);
    ASSERT_EQ(qvip8_pixneg(nullptr, &a.img, &cb.rec), 0);
    EXPECT_EQ(cb.writes, 7);
    // Both unmappable: the same result.
    counting cs(&a.img, true), cc(&c.img, true);
    ASSERT_EQ(qvip8_pixneg(nullptr, &cs.rec, &cc.rec), 0);
    EXPECT_EQ(cs.reads, 7);
    EXPECT_EQ(b.px, c.px);
    for (size_t i = 0; i < orig.size(); ++i) ASSERT_EQ(b.px[i], 255 - orig[i]);
}

TEST(PixNeg, UnmappableSourceThroughConverterView)
{
    // The view presents an 8-bit image as 16-bit elements holding 8-bit
    // values: the frame reads it through the view's converting path, which no
    // direct map serves.
    mem a(1, 8, 1, 6, 5), d(2, 8, 1, 6, 5);
    a.pattern();
    qvimdata desc;
    ASSERT_GE(qviminitdata(&desc, 2, 8, 1, 1), 0);
    qvimage view;
    ASSERT_EQ(qvimage_converter(&view, &a.img, &desc, 0, 0, 0, 0), 0);
    ASSERT_EQ(qvip8_pixneg(nullptr, &view, &d.img), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(d.get(x, y), 255 - a.get(x, y)) << x << "," << y;
    qvip8state st;
    ASSERT_EQ(qvip8init(&st, &view, nullptr, nullptr, 0x80002, 1, 0, 1), 0);
    EXPECT_LT(st.block[0].imapresult, 0);
    qvip8initr(&st);
    // The same view as destination and source: negated twice through the view
    // is the identity on the parent's 8-bit values seen at 16 bits.
    std::vector<unsigned char> before = a.px;
    ASSERT_EQ(qvip8_pixneg(nullptr, &view, &view), 0);
    ASSERT_EQ(qvip8_pixneg(nullptr, &view, &view), 0);
    EXPECT_EQ(a.px, before);
}

TEST(Abort, StopsAtLineEightReleasesAndRestoresWindows)
{
    mem a(1, 8, 1, 5, 20);
    a.pattern();
    std::vector<unsigned char> orig = a.px;
    a.window(0, 2, 5, 20);
    abort_at ab(8, 7);
    EXPECT_EQ(qvip8_pixneg(ab.get(), &a.img, &a.img), 7);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 5; ++x) {
            bool done = y >= 2 && y < 10;
            ASSERT_EQ(a.get(x, y), done ? 255 - orig[y * 5 + x] : orig[y * 5 + x]) << y;
        }
    ASSERT_GE(ab.calls.size(), 2u);
    EXPECT_EQ(ab.calls[0], std::make_pair(0, 0));
    EXPECT_EQ(ab.calls[1], std::make_pair(0, 18));
    EXPECT_EQ(ab.calls.back(), std::make_pair(8, 18));
    EXPECT_EQ(a.img.window.nw.y, 2);
}

TEST(Abort, NonzeroStartReturnsTheSecondAnswer)
{
    struct twice {
        qvabort base;
        int n = 0;
        static int f(qvabort *s, int, int) { return ++reinterpret_cast<twice *>(s)->n == 1 ? 5 : 9; }
    } t{{twice::f}};
    mem a(1, 8, 1, 4, 4);
    a.pattern();
    std::vector<unsigned char> orig = a.px;
    EXPECT_EQ(qvip8_pixneg(&t.base, &a.img, &a.img), 9);
    EXPECT_EQ(a.px, orig);
}

TEST(Abort, WholeImageSwitchIsUndoneOnStop)
{
    mem a(1, 8, 1, 4, 20);
    a.window(1, 1, 3, 3);
    qvip8state st;
    ASSERT_EQ(qvip8init(&st, &a.img, nullptr, nullptr, 0x100000 | 0x80001, 1, 0, 1), 0);
    EXPECT_EQ(st.block[0].width, 2);
    EXPECT_EQ(a.img.window.se.y, 20);
    qvip8initr(&st);
    EXPECT_EQ(a.img.window.nw.x, 1);
    EXPECT_EQ(a.img.window.se.y, 3);
    qvip8initr(&st);  // harmless again
}

TEST(Init, RefusalsInOrder)
{
    mem a(1, 8, 1, 4, 4), b(1, 8, 1, 5, 4), c(1, 8, 3, 4, 4), f(16, 0, 1, 4, 4), s(1, 6, 1, 4, 4);
    qvip8state st;
    EXPECT_EQ(qvip8init(&st, nullptr, nullptr, nullptr, 0x80001, 1, 0, 1), QV_EARG);
    EXPECT_EQ(qvip8init(&st, &a.img, nullptr, nullptr, 0x80001, 1, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8init(&st, &a.img, nullptr, nullptr, 0x80001, 5, 0, 1), QV_EARG);
    EXPECT_EQ(qvip8init(&st, &c.img, nullptr, nullptr, 0x1, 1, 0, 7), QV_EPIXIES);
    EXPECT_EQ(qvip8init(&st, &f.img, nullptr, nullptr, 0x80007, 1, 0, 1), QV_ETYPE);
    ASSERT_EQ(qvip8init(&st, &f.img, nullptr, nullptr, 0x80007, 1, 0x101, 1), 0);
    EXPECT_NE(st.block[0].ioimage, &f.img);  // reached through its converter
    qvip8initr(&st);
    EXPECT_EQ(qvip8init(&st, &a.img, nullptr, &b.img, 0x80001, 1, 0, 1), QV_EARG);
    ASSERT_EQ(qvip8init(&st, &a.img, nullptr, &b.img, 0x80101, 1, 0, 1), 0);
    qvip8initr(&st);
    EXPECT_EQ(qvip8init(&st, &a.img, nullptr, &s.img, 0x80001, 1, 0, 1), QV_EARG);
    EXPECT_EQ(qvip8init(&st, &a.img, nullptr, &s.img, 0x80401, 1, 0, 1), 0);
    EXPECT_EQ(st.valuemask, 63u);
    qvip8initr(&st);
    EXPECT_EQ(qvip8init(&st, &a.img, nullptr, &c.img, 0x80001, 1, 0, 1), QV_EARG);
    a.window(2, 2, 2, 4);
    EXPECT_EQ(qvip8init(&st, &a.img, nullptr, nullptr, 0x80001, 1, 0, 1), QV_EARG);
}

TEST(Init, BuffersAreZeroed)
{
    mem a(2, 16, 3, 7, 2);
    qvip8state st;
    ASSERT_EQ(qvip8init(&st, &a.img, nullptr, nullptr, 0x80002, 4, 0, 7), 0);
    for (int i = 0; i < 4; ++i) {
        const unsigned char *b = static_cast<unsigned char *>(st.bufs[i]);
        for (int j = 0; j < 7 * 3 * 2; ++j) ASSERT_EQ(b[j], 0);
    }
    qvip8initr(&st);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(st.bufs[i], nullptr);
}

// The line buffers of a call whose buffers fit 512 bytes together (each
// rounded up to 64) take no allocation; a byte more and they come from the
// heap, where a failure answers QV_ENOMEM and leaves the destination as it was.
TEST(Init, SmallLineBuffersTakeNoAllocation)
{
    struct shape {
        const char *name;
        int width;
        bool pair;  // two line buffers (a pair walk) rather than one (a point walk)
        bool heap;
    };
    const shape shapes[] = {{"one buffer of 512", 512, false, false},
                            {"one buffer of 513", 513, false, true},
                            {"two buffers of 256", 256, true, false},
                            {"two buffers of 257", 257, true, true}};
    for (const shape &sh : shapes) {
        SCOPED_TRACE(sh.name);
        mem a(1, 8, 1, sh.width, 3), b(1, 8, 1, sh.width, 3), out(1, 8, 1, sh.width, 3);
        a.pattern();
        b.pattern();
        for (size_t i = 0; i < b.px.size(); ++i) b.px[i] = static_cast<unsigned char>(b.px[i] / 3);
        auto call = [&] {
            return sh.pair ? qvip8_pairadd(nullptr, &a.img, &b.img, &out.img, QVIP8_PAIRADD_WRAP)
                           : qvip8_pixneg(nullptr, &a.img, &out.img);
        };
        {
            fail_allocations none(0);
            ASSERT_EQ(call(), sh.heap ? QV_ENOMEM : 0);
            EXPECT_EQ(alloc_calls, sh.heap ? 1 : 0);
        }
        for (size_t i = 0; i < out.px.size(); ++i) {
            const unsigned want = sh.pair ? (a.px[i] + b.px[i]) & 0xFF : 255u - a.px[i];
            ASSERT_EQ(out.px[i], sh.heap ? 0u : want) << i;
        }
        if (sh.heap) {
            ASSERT_EQ(call(), 0);
            for (size_t i = 0; i < out.px.size(); ++i)
                ASSERT_EQ(out.px[i], sh.pair ? (a.px[i] + b.px[i]) & 0xFF : 255u - a.px[i]) << i;
        }
    }
}

TEST(Selectors, ConditionsAndKernels)
{
    EXPECT_EQ(qvip8mapcond(2, 0), 0);
    EXPECT_EQ(qvip8mapcond(2, 1), 1);
    EXPECT_EQ(qvip8mapcond(0x82, 0), 1);
    EXPECT_EQ(qvip8mapcond(0x82, 1), 0);
    EXPECT_EQ(qvip8mapcond(3, 0), -1);
    EXPECT_EQ(qvip8mapcond(93, 0), 7);
    qvip8findfunc up, dn;
    EXPECT_EQ(qvip8selectfindfunc(4, 2, 0, &up, &dn), QV_ETYPE);
    EXPECT_EQ(reinterpret_cast<void *>(up), reinterpret_cast<void *>(npfpix0_findnop));
    EXPECT_EQ(reinterpret_cast<void *>(dn), reinterpret_cast<void *>(npfpix0_findnop));
    EXPECT_EQ(qvip8selectfindfunc(2, 19, 0, &up, &dn), 0);
    EXPECT_EQ(reinterpret_cast<void *>(up), reinterpret_cast<void *>(npfpix2_findgtup));
    EXPECT_EQ(reinterpret_cast<void *>(dn), reinterpret_cast<void *>(npfpix2_findgtdn));
    qvip8find2func f2;
    EXPECT_EQ(qvip8selectfind2func(1, 20, 1, &f2), 0);
    EXPECT_EQ(reinterpret_cast<void *>(f2), reinterpret_cast<void *>(npfpix1_find2ne));
    EXPECT_EQ(reinterpret_cast<void *>(qvip8selectreplicateifunc(-3, nullptr, nullptr)),
              reinterpret_cast<void *>(npfpix1_replicate_3i));
    EXPECT_EQ(reinterpret_cast<void *>(qvip8selectreplicateifunc(5, nullptr, nullptr)),
              reinterpret_cast<void *>(npfpix1_replicate_fi));
    qvip8replicatefunc o1, o2;
    EXPECT_EQ(reinterpret_cast<void *>(qvip8selectreplicatenfunc(-1, &o1, &o2)),
              reinterpret_cast<void *>(npfpix1_replicate_1n));
    EXPECT_EQ(o1, o2);
    EXPECT_EQ(qvip8comptype(), 0x101);
}

// A kernel that records the positions it is handed.
struct positions {
    std::vector<std::pair<int, int>> seen;
};
void record_pos(void *, uint64_t, int32_t x, int32_t y, const void *data)
{
    const_cast<positions *>(static_cast<const positions *>(data))->seen.push_back({x, y});
}

TEST(LineFrames, PositionsConstantsAndColumns)
{
    mem a(1, 8, 1, 6, 4);
    a.window(1, 1, 6, 4);
    positions p;
    ASSERT_EQ(qvip8_1byn(nullptr, &a.img, nullptr, record_pos, record_pos, &p, 0x80001, 0, 1, 0, 0), 0);
    ASSERT_EQ(p.seen.size(), 3u);
    EXPECT_EQ(p.seen[2], std::make_pair(1, 3));
    p.seen.clear();
    ASSERT_EQ(qvip8_1byn(nullptr, &a.img, nullptr, record_pos, record_pos, &p, 0x4080001, 0, 1, 11, 12), 0);
    EXPECT_EQ(p.seen[1], std::make_pair(11, 12));
    p.seen.clear();
    ASSERT_EQ(qvip8_1byn(nullptr, &a.img, nullptr, record_pos, record_pos, &p, 0x80801, 0, 1, 0, 0), 0);
    EXPECT_EQ(p.seen.size(), 5u);  // columns
    EXPECT_EQ(p.seen[4], std::make_pair(5, 1));
}

TEST(LineFrames, ThresholdFrameRefusesColumnsAndFillsFromOneLine)
{
    mem a(1, 8, 1, 4, 3);
    a.pattern();
    std::vector<unsigned char> orig = a.px;
    auto k1 = [](void *, size_t, long, const void *) {};
    auto k2 = [](const void *, void *, size_t, long, long, const void *) {};
    EXPECT_EQ(qvip8_1byn2(nullptr, &a.img, &a.img, k1, k2, k1, k2, nullptr, 0x82001, 0, 1), QV_EARG);
    EXPECT_EQ(a.px, orig);
    auto fill = [](void *line, size_t n, long, const void *) { std::memset(line, 9, n); };
    ASSERT_EQ(qvip8_1byn2(nullptr, nullptr, &a.img, fill, k2, fill, k2, nullptr, 0x80001, 0, 1), 0);
    for (unsigned char v : a.px) ASSERT_EQ(v, 9);
}

TEST(LineFrames, PairFrameSingleLineAndAbort)
{
    mem a(1, 8, 1, 4, 12), b(1, 8, 1, 4, 12), c(1, 8, 1, 4, 12);
    a.pattern(1);
    b.pattern(2);
    std::vector<unsigned char> ob = b.px;
    auto add = [](const void *l1, void *l2, uint64_t n, int64_t, int64_t, void *) {
        for (uint64_t i = 0; i < n; ++i)
            static_cast<uint8_t *>(l2)[i] = static_cast<uint8_t>(static_cast<uint8_t *>(l2)[i] + static_cast<const uint8_t *>(l1)[i]);
    };
    ASSERT_EQ(qvip8run1by2(nullptr, &a.img, &b.img, &c.img, add, add, nullptr, 0x80001, 0, 1, 0, 0, 1), 0);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(c.get(x, y), static_cast<uint8_t>(ob[y * 4 + x] + static_cast<int>(a.get(x, 0))));
    abort_at ab(8, 3);
    b.px = ob;
    EXPECT_EQ(qvip8run1by2(ab.get(), &a.img, &b.img, &b.img, add, add, nullptr, 0x80001, 0, 1, 0, 0, 0), 3);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(b.get(x, y), y < 8 ? static_cast<uint8_t>(ob[y * 4 + x] + static_cast<int>(a.get(x, y))) : ob[y * 4 + x]);
    // Three lines: the result in the third, stored into a fourth.
    auto sum3 = [](const void *l1, const void *l2, void *l3, uint64_t n, const void *) {
        for (uint64_t i = 0; i < n; ++i)
            static_cast<uint8_t *>(l3)[i] = static_cast<uint8_t>(static_cast<const uint8_t *>(l1)[i] +
                                                                 static_cast<const uint8_t *>(l2)[i]);
    };
    mem d(1, 8, 1, 4, 12);
    counting cd(&d.img, true);
    ASSERT_EQ(qvip8run1by3(nullptr, &a.img, &b.img, &c.img, &cd.rec, sum3, sum3, nullptr, 0x80001, 0, 1), 0);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(d.get(x, y), static_cast<uint8_t>(static_cast<int>(a.get(x, y) + b.get(x, y))));
}

}  // namespace

namespace {

TEST(Init3, ChecksSizesAndConverts)
{
    std::vector<uint8_t> a(4 * 3 * 2), b(4 * 3 * 2), c(5 * 3 * 2);
    std::vector<float> f(4 * 3 * 2);
    qvimage3 ia, ib, ic, iff;
    qvxyz d{4, 3, 2}, dc{5, 3, 2};
    ASSERT_EQ(qvimage3_memory(&ia, a.data(), &d, 0, 1, 8, 1, 1, 0), 0);
    ASSERT_EQ(qvimage3_memory(&ib, b.data(), &d, 0, 1, 8, 1, 1, 0), 0);
    ASSERT_EQ(qvimage3_memory(&ic, c.data(), &dc, 0, 1, 8, 1, 1, 0), 0);
    ASSERT_EQ(qvimage3_memory(&iff, f.data(), &d, 0, 16, 0, 1, 1, 0), 0);
    qvip8state3 st;
    ASSERT_EQ(qvip8init3(&st, &ia, nullptr, &ib, 0x80001, 2, 0, 1), 0);
    EXPECT_EQ(st.block[0].depth, 2);
    EXPECT_EQ(st.valuemask, 255u);
    qvip8init3r(&st);
    EXPECT_EQ(qvip8init3(&st, &ia, nullptr, &ic, 0x80001, 1, 0, 1), QV_EARG);
    EXPECT_EQ(qvip8init3(&st, &iff, nullptr, nullptr, 0x80001, 1, 0, 1), QV_ETYPE);
    ASSERT_EQ(qvip8init3(&st, &iff, nullptr, nullptr, 0x80001, 1, 0x101, 1), 0);
    EXPECT_EQ(st.block[0].ioimage, &st.block[0].conv);
    f[5] = 77.0f;
    qvimage3 *io = st.block[0].ioimage;
    uint8_t line[4];
    ASSERT_EQ(io->ioread(io, 0, line, 4, 0, 1, 0), 4u);
    EXPECT_EQ(line[1], 77);
    qvip8init3r(&st);
}

}  // namespace

// Walks over memory images find window lines at the image's pitch from the
// first line they map; over records that pass the maps through (the counting
// kind, whose query answers are its inner image's), every line is mapped on
// its own. Both roads must give the same bytes, for point, copy, converting,
// pair and neighbourhood walks, over types, bits in use, odd widths, windows
// and a bottom-up buffer (negative pitch).
TEST(LineFrames, PitchedLinesMatchLineByLineMaps)
{
    // The query: a memory image names itself and its pitch once its maps are
    // in row order; a record passing the query on names another image.
    {
        mem m(1, 8, 1, 9, 4);
        qv::line_pitch lp{};
        ASSERT_EQ(m.img.imapset(&m.img, 0, QVIM_UINT8 | 0x200, 1), 0x4005);
        ASSERT_EQ(m.img.aeiou(&m.img, qv::query_line_pitch, 0, 0, &lp), 1u);
        EXPECT_EQ(lp.image, &m.img);
        EXPECT_EQ(lp.pitch, 9);
        counting pass(&m.img, false);
        pass.rec.imapset(&pass.rec, 0, QVIM_UINT8 | 0x200, 1);
        lp = {};
        pass.rec.aeiou(&pass.rec, qv::query_line_pitch, 0, 0, &lp);
        EXPECT_NE(lp.image, &pass.rec);
    }
    using opfn = std::function<int(qvimage *, qvimage *)>;
    struct opcase {
        const char *name;
        int stype, sbits, dtype, dbits;
        opfn op;
    };
    const opcase ops[] = {
        {"negate 8", 1, 8, 1, 8, [](qvimage *s, qvimage *d) { return qvip8_pixneg(nullptr, s, d); }},
        {"negate 12", 2, 12, 2, 12, [](qvimage *s, qvimage *d) { return qvip8_pixneg(nullptr, s, d); }},
        {"add 40 bounded 12", 2, 12, 2, 12, [](qvimage *s, qvimage *d) { return qvip8_pixadd(nullptr, s, d, 40, 2); }},
        {"copy 8", 1, 8, 1, 8, [](qvimage *s, qvimage *d) { return qvip8_copy(nullptr, s, d); }},
        {"copy 5 to 16", 1, 5, 2, 16,
         [](qvimage *s, qvimage *d) { return qvip8_copyconvert(nullptr, s, d, 'l', 0, 0, 0); }},
        {"copy 8 to float scaled", 1, 8, 16, 0,
         [](qvimage *s, qvimage *d) { return qvip8_copyconvert(nullptr, s, d, 0, 's', 0, 0); }},
        {"pair add bounded", 1, 8, 1, 8,
         [](qvimage *s, qvimage *d) {
             // d's own pixels are b; the result goes over them.
             return qvip8_pairadd(nullptr, s, d, d, 2);
         }},
        {"3x3 lowpass", 1, 7, 1, 7, [](qvimage *s, qvimage *d) { return qvip8_3x3lowpass(nullptr, s, d, 4); }},
        // Destination lines whose maps run on into the lines below.
        {"rotate 30 nearest", 1, 8, 1, 8,
         [](qvimage *s, qvimage *d) {
             const double c[2] = {2.5, 3};
             return qvip8_geotranrotate2(nullptr, s, d, c, nullptr, nullptr, 30, 1, 1, 0, 0, 'n');
         }},
        {"rotate 30 bilinear 16", 2, 16, 2, 16,
         [](qvimage *s, qvimage *d) {
             const double c[2] = {2.5, 3};
             return qvip8_geotranrotate2(nullptr, s, d, c, nullptr, nullptr, 30, 1, 1, 0, 0, 'b');
         }},
    };
    for (const opcase &oc : ops)
        for (int w : {1, 3, 8, 33})
            for (const bool windowed : {false, true})
                for (const bool bottom_up : {false, true}) {
                    SCOPED_TRACE(testing::Message() << oc.name << " width " << w << (windowed ? " windowed" : "")
                                                    << (bottom_up ? " bottom-up" : ""));
                    const int h = 6, W = w + (windowed ? 5 : 0), H = h + (windowed ? 3 : 0);
                    std::vector<unsigned char> got[2];
                    for (int road = 0; road < 2; ++road) {
                        mem s(oc.stype, oc.sbits, 1, W, H), d(oc.dtype, oc.dbits, 1, W, H);
                        s.pattern(3);
                        d.pattern(8);
                        // Bottom-up: the same buffer described from its last row with a negative pitch.
                        auto flip = [&](mem &m) {
                            const int bpp = int(m.px.size() / (size_t(m.w) * m.h));
                            qvxy dims{m.w, m.h};
                            ASSERT_EQ(qvimage_memory(&m.img, m.px.data() + size_t(m.h - 1) * m.w * bpp, &dims,
                                                     -m.w * bpp, m.type, m.type >= 16 ? 0 : m.bits, 1, 1, 0),
                                      0);
                            if (m.type >= 16) {
                                m.img.data.use.minimum = 0.0f;
                                m.img.data.place.maximum = 1.0f;
                            }
                        };
                        if (bottom_up) {
                            flip(s);
                            flip(d);
                        }
                        if (windowed) {
                            s.window(4, 2, 4 + w, 2 + h);
                            d.window(1, 1, 1 + w, 1 + h);
                        }
                        counting cs(&s.img, false), cd(&d.img, false);
                        ASSERT_EQ(road == 0 ? oc.op(&s.img, &d.img) : oc.op(&cs.rec, &cd.rec), 0);
                        got[road] = d.px;
                    }
                    EXPECT_EQ(got[0], got[1]);
                }
}

// The lines a walk finds at a memory image's pitch come with the very map the
// image would give (address, length, increment), for maps in row order that
// stop at each line's end or run on into the lines below, lines as long as the
// window's or shorter (or longer, which a line's own row cannot hold: never
// found by the pitch), windows and bottom-up buffers, rows asked in any order;
// the image's maps through a record that passes them on are the oracle. A walk
// learns the pitch from its first whole line (the run-on maps too).
TEST(LineFrames, PitchedLinesCarryTheImagesOwnMaps)
{
    for (const int w : {1, 3, 8, 33})
        for (const bool windowed : {false, true})
            for (const bool bottom_up : {false, true})
                for (const bool runs_on : {false, true})
                    for (const int shorter : {0, 1, -1}) {
                        const int len = w - shorter;
                        if (len < 1) continue;
                        SCOPED_TRACE(testing::Message() << "width " << w << (windowed ? " windowed" : "")
                                                        << (bottom_up ? " bottom-up" : "") << (runs_on ? " run-on" : "")
                                                        << " lines of " << len);
                        const int h = 5, W = windowed ? w + 4 : w, H = windowed ? h + 3 : h;
                        mem m(1, 8, 1, W, H);
                        if (bottom_up) {
                            qvxy dims{W, H};
                            ASSERT_EQ(qvimage_memory(&m.img, m.px.data() + size_t(H - 1) * W, &dims, -W, 1, 8, 1, 1, 0), 0);
                        }
                        // A window over the middle rows and the right-hand columns (the
                        // whole width unwindowed, where maps may run on).
                        if (windowed) m.window(4, 2, 4 + w, 2 + h);
                        counting pass(&m.img, false);
                        const int mode = runs_on ? 0x40 : 0;
                        const int granted = m.img.imapset(&m.img, mode, QVIM_UINT8 | 0x200, 1);
                        ASSERT_GT(granted, 0);
                        ASSERT_EQ(pass.rec.imapset(&pass.rec, mode, QVIM_UINT8 | 0x200, 1), granted);
                        const bool ran_on = (granted & 0x8) != 0;
                        qv::frame::mapper fast{&m.img}, plain{&pass.rec};
                        const int order[] = {2, 0, 1, 4, 3, 2, 0};
                        for (const int y : order) {
                            void *a = fast.line(y, len, 1), *b = plain.line(y, len, 1);
                            ASSERT_EQ(a, b) << "line " << y;
                            if (a) {
                                EXPECT_EQ(fast.map.length, plain.map.length) << "line " << y;
                                EXPECT_EQ(fast.map.increment, plain.map.increment) << "line " << y;
                            }
                            fast.release();
                            plain.release();
                        }
                        // The pitch is asked for once a second line is wanted (here by
                        // pitched_lines).
                        EXPECT_EQ(plain.pitched_lines(0, len, 1), 0);
                        EXPECT_EQ(plain.base, nullptr);
                        EXPECT_EQ(fast.pitched_lines(0, len, 1), len <= w ? h : 0);
                        // The first whole line taught the pitch where every window row holds the line.
                        EXPECT_EQ(fast.base != nullptr, len <= w);
                        if (!windowed && !bottom_up && w > 1) {
                            EXPECT_EQ(ran_on, runs_on);
                        }
                    }
}

// In place over a window of a memory image the lines the pitch finds go to the
// kernel one after another, up to the next abort question: the same pixels,
// answers and questions as through a record that maps each line alone, over
// widths about the vector widths, heights about the abort checks' eight lines,
// windows and bottom-up buffers, stopped at a check or not.
TEST(LineFrames, PitchedLinesInPlaceMatchLineByLineMaps)
{
    using opfn = std::function<int(qvabort *, qvimage *)>;
    struct opcase {
        const char *name;
        int type, bits;
        opfn op;
    };
    const opcase ops[] = {
        {"negate 8", 1, 8, [](qvabort *a, qvimage *i) { return qvip8_pixneg(a, i, i); }},
        {"negate 12", 2, 12, [](qvabort *a, qvimage *i) { return qvip8_pixneg(a, i, i); }},
        {"add 40 bounded 12", 2, 12, [](qvabort *a, qvimage *i) { return qvip8_pixadd(a, i, i, 40, 2); }},
        {"xor 0x5a 8", 1, 8, [](qvabort *a, qvimage *i) { return qvip8_pixxor(a, i, i, 0x5a); }},
    };
    for (const opcase &oc : ops)
        for (int w : {1, 15, 16, 17, 33, 64})
            for (int h : {1, 7, 9, 17})
                for (const bool bottom_up : {false, true})
                    for (int stop : {-1, 8, 16}) {
                        SCOPED_TRACE(testing::Message() << oc.name << " " << w << "x" << h << (bottom_up ? " bottom-up" : "")
                                                        << " stop " << stop);
                        const int W = w + 5, H = h + 3;
                        std::vector<unsigned char> got[2];
                        int status[2];
                        std::vector<std::pair<int, int>> asked[2];
                        for (int road = 0; road < 2; ++road) {
                            mem m(oc.type, oc.bits, 1, W, H);
                            m.pattern(5);
                            if (bottom_up) {
                                const int bpp = int(m.px.size() / (size_t(W) * H));
                                qvxy dims{W, H};
                                ASSERT_EQ(qvimage_memory(&m.img, m.px.data() + size_t(H - 1) * W * bpp, &dims, -W * bpp,
                                                         m.type, m.bits, 1, 1, 0),
                                          0);
                            }
                            m.window(4, 2, 4 + w, 2 + h);
                            counting c(&m.img, false);
                            abort_at ab(stop, 3);
                            status[road] = oc.op(stop >= 0 ? ab.get() : nullptr, road == 0 ? &m.img : &c.rec);
                            got[road] = m.px;
                            asked[road] = ab.calls;
                        }
                        EXPECT_EQ(status[0], status[1]);
                        EXPECT_EQ(got[0], got[1]);
                        EXPECT_EQ(asked[0], asked[1]);
                    }
}

// Every call that reads the bits in use takes 0 as the element's width: a
// uint8 image {10, 20, 30, 200} (in every pixie) with 0 bits in use gives what
// it gives with 8, which for the identities is the image unchanged (the colour
// tweak and the mean normalisation wrote 0 over every pixel, the table view
// refused). Results are the destination's pixels and, for the histogram and
// the table view, what they hand back.
TEST(BitsInUse, ZeroIsTheElementWidthInEveryCall)
{
    const uint8_t vals[4] = {10, 20, 30, 200};
    using run_fn = std::function<int(mem &src, mem &dst, std::vector<uint32_t> &out)>;
    const std::vector<float> zero(1, 0.0f), one(1, 1.0f);
    struct c {
        const char *what;
        int pixies;
        bool identity;
        run_fn run;
    } cases[] = {
        {"hsbtweak, identity tables", 3, true,
         [&](mem &s, mem &d, std::vector<uint32_t> &) {
             return qvip8_hsbtweak(nullptr, &s.img, &d.img, 1, 1, 1, 0, zero.data(), one.data(), one.data(),
                                   zero.data(), zero.data(), 0);
         }},
        {"normalizemeanline to the line's mean", 1, true,
         [](mem &s, mem &d, std::vector<uint32_t> &) { return qvip8_normalizemeanline(nullptr, &s.img, &d.img, 65, 1); }},
        {"normalizemeancolumn", 1, false,
         [](mem &s, mem &d, std::vector<uint32_t> &) { return qvip8_normalizemeancolumn(nullptr, &s.img, &d.img, 50, 1); }},
        {"contrastmatch to itself", 1, false,
         [](mem &s, mem &d, std::vector<uint32_t> &) { return qvip8_contrastmatch(nullptr, &s.img, &s.img, &d.img); }},
        {"pixneg", 1, false, [](mem &s, mem &d, std::vector<uint32_t> &) { return qvip8_pixneg(nullptr, &s.img, &d.img); }},
        {"pixgamma 0.5", 1, false,
         [](mem &s, mem &d, std::vector<uint32_t> &) { return qvip8_pixgamma(nullptr, &s.img, &d.img, 0.5); }},
        {"pixmaplut, identity table", 1, true,
         [](mem &s, mem &d, std::vector<uint32_t> &) {
             mem lut(1, 8, 1, 256, 1);
             for (int i = 0; i < 256; ++i) lut.set(i, 0, i);
             lut.img.data.use.bitsused = s.img.data.use.bitsused;
             return qvip8_pixmaplut(nullptr, &lut.img, &s.img, &d.img);
         }},
        {"histab3, 256 bins", 1, true,
         [](mem &s, mem &, std::vector<uint32_t> &out) {
             out.assign(256, 0);
             return qvip8_histab3(nullptr, &s.img, out.data(), out.size(), 0);
         }},
        {"lut2 view, identity tables", 1, true,
         [](mem &s, mem &, std::vector<uint32_t> &out) {
             std::vector<uint8_t> t(256);
             for (int i = 0; i < 256; ++i) t[size_t(i)] = static_cast<uint8_t>(i);
             qvimage v;
             int r = qvimage_lut2a(&v, &s.img, 0, t.data(), nullptr, nullptr, nullptr, t.data(), nullptr, nullptr,
                                   nullptr, 0, 0, 0, 0);
             if (r < 0) return r;
             r = v.ioset(&v, 0, 1, 1);
             if (r < 0) return r;
             uint8_t got[4] = {};
             if (v.ioread(&v, 0, got, 4, 0, 0) != 4u) return -1000;
             out.assign(got, got + 4);
             return 0;
         }},
    };
    for (const c &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> pixels[2];
        std::vector<uint32_t> out[2];
        for (int zero_bits = 0; zero_bits < 2; ++zero_bits) {
            mem src(1, 8, k.pixies, 4, 1), dst(1, 8, k.pixies, 4, 1);
            for (int x = 0; x < 4; ++x)
                for (int p = 0; p < k.pixies; ++p) src.set(x, 0, vals[(x + p) % 4], p);
            if (zero_bits) src.img.data.use.bitsused = dst.img.data.use.bitsused = 0;
            ASSERT_EQ(k.run(src, dst, out[zero_bits]), 0) << zero_bits;
            pixels[zero_bits].assign(dst.px.begin(), dst.px.end());
            if (!k.identity) continue;
            if (out[zero_bits].size() == 4) {
                for (int x = 0; x < 4; ++x) EXPECT_EQ(out[zero_bits][size_t(x)], vals[x]) << zero_bits;
            } else if (out[zero_bits].empty()) {
                for (int x = 0; x < 4; ++x)
                    for (int p = 0; p < k.pixies; ++p) EXPECT_EQ(dst.get(x, 0, p), vals[(x + p) % 4]) << zero_bits;
            }
        }
        EXPECT_EQ(pixels[0], pixels[1]);
        EXPECT_EQ(out[0], out[1]);
    }
}

// A line goes to the kernels in place where its elements are whole, whatever
// its pixels' size: 8-bit pixels of 3 or 4 pixies at any address, 16-bit ones
// at even addresses, floats and doubles at multiples of 4 and 8. Only a line
// whose elements are split goes through the line buffer (one read of the
// source's transfers each), and the result is the same either way.
TEST(LineFrames, LinesInPlaceWhereTheirElementsAreWhole)
{
    struct layout_case {
        int type, pixies, elem;
    };
    const layout_case cases[] = {{QVIM_UINT8, 1, 1},  {QVIM_UINT8, 3, 1},  {QVIM_UINT8, 4, 1}, {QVIM_UINT16, 1, 2},
                                 {QVIM_UINT16, 4, 2}, {QVIM_UINT16, 3, 2}, {QVIM_UINT32, 2, 4}, {QVIM_FLOAT, 4, 4},
                                 {QVIM_DOUBLE, 2, 8}};
    for (const layout_case &c : cases)
        for (int offset = 0; offset < 8; ++offset)
            for (int extra : {0, 1, 2, 4}) {
                SCOPED_TRACE(testing::Message() << "type " << c.type << " pixies " << c.pixies << " offset " << offset
                                                << " extra " << extra);
                const int w = 5, h = 4, pix = c.pixies * c.elem, pitch = w * pix + extra;
                alignas(64) unsigned char src[64 + 4 * (5 * 16 + 4)] = {}, dst[sizeof src] = {};
                for (size_t i = 0; i < sizeof src; ++i) src[i] = static_cast<unsigned char>(i % 61);
                qvimage si, di;
                const qvxy dims{w, h};
                const int bits = c.type >= 16 ? 0 : 8 * c.elem;
                ASSERT_EQ(qvimage_memory(&si, src + offset, &dims, pitch, c.type, bits, c.pixies, QVIM_HINT_GREY, 0), 0);
                ASSERT_EQ(qvimage_memory(&di, dst + offset, &dims, pitch, c.type, bits, c.pixies, QVIM_HINT_GREY, 0), 0);
                if (c.type >= 16) {
                    si.data.place.maximum = di.data.place.maximum = 1.0f;
                }
                counting cs(&si, false), cd(&di, false);
                ASSERT_EQ(qvip8_pixneg(nullptr, &cs.rec, &cd.rec), 0);
                int split = 0;
                for (int y = 0; y < h; ++y) split += (offset + y * pitch) % c.elem != 0;
                EXPECT_EQ(cs.reads, split);
                EXPECT_EQ(cd.writes, split);
            }
}
