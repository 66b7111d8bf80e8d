// Blob lists against a connected-component oracle on random images, with
// the filters, hole filling, resumed searches and the double records.
#include "regions/grow_helpers.hpp"

#include <map>

#include "qv_region_grow.h"

using namespace rgt;

namespace {

// Holds the blob list calls to an oracle made by plain flood fill. components() turns a mask into
// the expected blobs in raster order, and the tests drop those the filters would reject, then
// compare what is left record by record, in that same order. The searches write a new value over
// the blobs they meet unless told to keep them, so the tests that search one mask more than once
// work on copies. A search starts from position {-1, 0} and leaves its place there, which lets a
// later call go on; a test that wants a fresh search must set it back.
struct comp {
    pt seed;
    int box[4];
    uint64_t area;
    double xc, yc;
    std::set<pt> px;
};

// 4-connected components of pixels >= 100, in raster order of their seeds.
std::vector<comp> components(image8 &m)
{
    std::vector<comp> v;
    std::set<pt> seen;
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            // A pixel already in an earlier component is passed over, so the seed of each
            // component is its first pixel in raster order, topmost row first and leftmost within
            // it.
            if (m.at(x, y) < 100 || seen.count({x, y})) continue;
            // The box is half open: it starts as the seed's own pixel, so a lone pixel at (5, 7)
            // has the box 5, 7, 6, 8, and width is simply box[2] - box[0].
            comp c{{x, y}, {x, y, x + 1, y + 1}, 0, 0, 0, {}};
            c.px = flood(m.w, m.h, {x, y}, 4, [&](int a, int b) { return m.at(a, b) >= 100; });
            double sx = 0, sy = 0;
            for (auto [a, b] : c.px) {
                seen.insert({a, b});
                c.box[0] = std::min(c.box[0], a), c.box[1] = std::min(c.box[1], b);
                c.box[2] = std::max(c.box[2], a + 1), c.box[3] = std::max(c.box[3], b + 1);
                sx += a, sy += b;
            }
            c.area = c.px.size();
            // The centre is the plain mean of the pixel coordinates, with no half pixel added.
            c.xc = sx / c.area, c.yc = sy / c.area;
            v.push_back(c);
        }
    return v;
}

// Seed, box and area must agree exactly; the centre is a quotient of sums and may differ by
// rounding, so it is allowed 1e-9.
void expect_same(const qvblob &b, const comp &c)
{
    EXPECT_EQ(pt(b.seedx, b.seedy), c.seed);
    EXPECT_EQ((std::vector<int>{b.minx, b.miny, b.maxx, b.maxy}), (std::vector<int>(c.box, c.box + 4)));
    EXPECT_EQ(b.area, c.area);
    EXPECT_NEAR(b.xc, c.xc, 1e-9);
    EXPECT_NEAR(b.yc, c.yc, 1e-9);
}

TEST(BlobList, MatchesComponentsAndFilters)
{
    for (unsigned s = 1; s <= 8; ++s) {
        image8 m(41, 33);
        // The third argument runs through 45, 55 and 35 as s goes 1, 2, 3, so the masks differ in
        // more than their seed.
        random_fill(m, s, 35 + static_cast<int>(s % 3) * 10, 200);
        const auto want = components(m);
        // In the order smallest width, smallest height, largest width, largest height; a blob that
        // meets a limit exactly is kept, as the oracle's comparisons below show.
        const int32_t limits[4] = {2, 2, 6, 5};
        for (uint32_t flags : {0u, unsigned{QVBLOB_REJECTBORDER}, unsigned{QVBLOB_ONESWEEP}}) {
            for (bool lim : {false, true}) {
                for (int maps = 0; maps < 2; ++maps) {
                    image8 work(41, 33);
                    copy_pixels(work, m);
                    // Both forms of the image must lead to the same pixels, since work.px is
                    // checked after the call whichever was passed.
                    qvimage v = maps ? work.img : without_maps(work.img);
                    // One record more than there are components, so that a full search ends at the
                    // bottom of the image and not because the list is full.
                    std::vector<qvblob> out(want.size() + 1);
                    qvxy pos{-1, 0};
                    int32_t rej = -1;
                    // The new value 7 fails the condition >= 100, so an overwritten blob cannot be
                    // found again further down.
                    const int n = qvip8_bloblist(nullptr, &v, &pos, QV_COND_GE, 100, flags, lim ? limits : nullptr,
                                                 7, 0, out.size(), out.data(), &rej);
                    std::vector<const comp *> kept;
                    int nrej = 0;
                    for (auto &c : want) {
                        // Box edges are exclusive at the right and bottom, so touching the last
                        // column or row shows as 41 or 33, the image's own size.
                        const int bw = c.box[2] - c.box[0], bh = c.box[3] - c.box[1];
                        bool r = (flags & QVBLOB_REJECTBORDER) &&
                                 (c.box[0] == 0 || c.box[1] == 0 || c.box[2] == 41 || c.box[3] == 33);
                        // A blob that fails both the border rule and a limit is still one
                        // rejection.
                        r = r || (lim && (bw < 2 || bh < 2 || bw > 6 || bh > 5));
                        if (r) ++nrej;
                        else kept.push_back(&c);
                    }
                    if (flags == QVBLOB_ONESWEEP) {
                        // One sweep may split a blob: only the count of pixels is kept.
                        EXPECT_GE(n, static_cast<int>(kept.size()));
                        continue;
                    }
                    ASSERT_EQ(n, static_cast<int>(kept.size())) << s << " " << flags << " " << lim;
                    EXPECT_EQ(rej, nrej);
                    for (int i = 0; i < n; ++i) expect_same(out[i], *kept[i]);
                    // A finished search leaves the row equal to the image height, one past the
                    // last row.
                    EXPECT_EQ(pos.y, 33);
                    for (auto p : work.px) EXPECT_LT(p, 100);  // every blob overwritten
                }
            }
        }
    }
}

// Splits one search over two calls and expects the records and pixels of a single call, then asks
// for the same blobs as double records.
TEST(BlobList, TwoCallsEqualOneAndDoubleRecords)
{
    image8 m(30, 20);
    random_fill(m, 99, 45, 255);
    image8 a(30, 20), b(30, 20);
    copy_pixels(a, m);
    copy_pixels(b, m);
    std::vector<qvblob> one(400), two(400);
    qvxy p1{-1, 0}, p2{-1, 0};
    const int n = qvip8_bloblist(nullptr, &a.img, &p1, QV_COND_GT, 128, 0, nullptr, 0, 0, one.size(), one.data(), nullptr);
    // More than three blobs are needed, or the call with room for three below would not stop
    // early.
    ASSERT_GT(n, 3);
    ASSERT_EQ(qvip8_bloblist(nullptr, &b.img, &p2, QV_COND_GT, 128, 0, nullptr, 0, 0, 3, two.data(), nullptr), 3);
    // When the list fills up, the position stays on the seed of the last blob recorded, and the
    // next call goes on from there.
    EXPECT_EQ(p2.x, two[2].seedx);
    EXPECT_EQ(p2.y, two[2].seedy);
    // The second part is written straight after the first three records, so two reads like one
    // list of n.
    ASSERT_EQ(qvip8_bloblist(nullptr, &b.img, &p2, QV_COND_GT, 128, 0, nullptr, 0, 0, two.size() - 3, two.data() + 3,
                             nullptr),
              n - 3);
    // Comparing raw bytes also covers the fields this test does not name.
    EXPECT_EQ(std::memcmp(one.data(), two.data(), sizeof(qvblob) * n), 0);
    EXPECT_EQ(a.px, b.px);

    image8 c(30, 20);
    copy_pixels(c, m);
    std::vector<qvblobd> d(400);
    qvxy p3{-1, 0};
    ASSERT_EQ(qvip8_bloblist3(nullptr, &c.img, &p3, QV_COND_GT, 128, 0, nullptr, 0, 0, d.size(), d.data(), nullptr), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(d[i].seedx, one[i].seedx);
        EXPECT_EQ(d[i].maxy, one[i].maxy);
        // The double records hold the same whole number of pixels, so the areas compare exactly.
        EXPECT_EQ(d[i].area, static_cast<double>(one[i].area));
        EXPECT_EQ(d[i].yc, one[i].yc);
    }
    // Room for no records is refused here, whereas qvip8_bloblist answers 0 to it.
    EXPECT_EQ(qvip8_bloblist3(nullptr, &c.img, &p3, QV_COND_GT, 128, 0, nullptr, 0, 0, 0, d.data(), nullptr), QV_ENOMEM);
    // So many records, at more than 8 bytes each, have a byte size that does not fit in size_t;
    // the call must refuse before writing, as d holds only 400.
    EXPECT_EQ(qvip8_bloblist3(nullptr, &c.img, &p3, QV_COND_GT, 128, 0, nullptr, 0, 0, SIZE_MAX / 8, d.data(), nullptr),
              QV_ENOMEM);
}

TEST(BlobList, WorkedCasesHolesAndKeep)
{
    image8 m(20, 16);
    // This pixel lies left of the ring but lower, in row 7 against the ring's row 2, so it comes
    // second in the list.
    m.at(5, 7) = 200;
    // A ring 7 x 7 with a 3 x 3 hole, and two blobs touching at a corner.
    for (int y = 2; y < 9; ++y)
        for (int x = 10; x < 17; ++x) m.at(x, y) = (x >= 12 && x < 15 && y >= 4 && y < 7) ? 0 : 200;
    m.at(2, 12) = m.at(3, 13) = 200;
    // Taken before the search with QVBLOB_KEEP, which must find the ring and still leave all
    // pixels as they were.
    const auto before = m.px;
    qvblob out[8];
    qvxy pos{-1, 0};
    int32_t rej = 0;
    ASSERT_EQ(qvip8_bloblist(nullptr, &m.img, &pos, QV_COND_GE, 100, QVBLOB_KEEP, nullptr, 0, 0, 1, out, &rej), 1);
    // 7 x 7 = 49 pixels less the 3 x 3 hole gives 40; with the hole filled, the next search gives
    // 49.
    EXPECT_EQ(out[0].area, 40u);  // ring, image kept
    EXPECT_EQ(m.px, before);
    // The search above stopped at the ring's seed, so without this reset the next would go on from
    // there.
    pos = {-1, 0};
    ASSERT_EQ(qvip8_bloblist(nullptr, &m.img, &pos, QV_COND_GE, 100, QVBLOB_FILLHOLES, nullptr, 0, 0, 8, out, &rej), 4);
    EXPECT_EQ(out[0].area, 49u);
    EXPECT_EQ((std::vector<int>{out[0].minx, out[0].miny, out[0].maxx, out[0].maxy}), (std::vector<int>{10, 2, 17, 9}));
    EXPECT_EQ(m.at(13, 5), 0);
    EXPECT_EQ(out[1].seedx, 5);
    EXPECT_EQ(out[1].seedy, 7);
    EXPECT_EQ((std::vector<int>{out[1].minx, out[1].miny, out[1].maxx, out[1].maxy}), (std::vector<int>{5, 7, 6, 8}));
    EXPECT_EQ(out[1].area, 1u);
    // Pixel centres lie on whole coordinates: a lone pixel at (5, 7) has its centre at 5.0, 7.0
    // and not at 5.5, 7.5.
    EXPECT_EQ(out[1].xc, 5.0);
    EXPECT_EQ(out[1].yc, 7.0);
    EXPECT_EQ(out[2].area, 1u);  // corner contact: two blobs
    EXPECT_EQ(out[3].area, 1u);
    for (auto p : m.px) EXPECT_EQ(p, 0);

    // Limits {3, 3, 10, 10}: 2 wide rejected, 10 wide accepted; the last
    // column rejected with the border flag and still overwritten.
    image8 l(24, 12);
    // Columns 1 and 2, rows 2 to 4: tall enough at 3, but one short of the smallest width.
    for (int x = 1; x < 3; ++x) l.at(x, 2) = l.at(x, 3) = l.at(x, 4) = 200;
    for (int x = 5; x < 15; ++x) l.at(x, 5) = l.at(x, 6) = l.at(x, 7) = 200;
    l.at(23, 9) = 200;
    const int32_t lim[4] = {3, 3, 10, 10};
    pos = {-1, 0};
    ASSERT_EQ(qvip8_bloblist(nullptr, &l.img, &pos, QV_COND_GE, 100, QVBLOB_REJECTBORDER, lim, 0, 0, 8, out, &rej), 1);
    // The narrow blob and the pixel in the last column; the latter is both on the border and too
    // small, yet adds one only.
    EXPECT_EQ(rej, 2);
    EXPECT_EQ(out[0].maxx - out[0].minx, 10);
    EXPECT_EQ(l.at(23, 9), 0);
}

// Covers the refusals, which must leave the image alone, then window coordinates and the abort
// callback.
TEST(BlobList, RefusalsEmptyAndAborts)
{
    image8 m(12, 10);
    qvblob out[4];
    qvxy pos{-1, 0};
    int32_t rej = -1;
    EXPECT_EQ(qvip8_bloblist(nullptr, &m.img, &pos, QV_COND_GE, 100, 0, nullptr, 0, 0, 4, out, &rej), 0);
    EXPECT_EQ(rej, 0);
    // An empty image is searched to its end, which is no error.
    EXPECT_EQ(pos.y, 10);
    m.at(3, 3) = 200;
    pos = {-1, 0};
    EXPECT_EQ(qvip8_bloblist(nullptr, &m.img, &pos, QV_COND_GE, 100, 0, nullptr, 0, 0, 0, out, &rej), 0);
    // The new value 150 would itself pass >= 100, so overwritten pixels would be found again; such
    // a pair is refused.
    EXPECT_EQ(qvip8_bloblist(nullptr, &m.img, &pos, QV_COND_GE, 100, 0, nullptr, 150, 0, 4, out, &rej), QV_EARG);
    EXPECT_EQ(qvip8_bloblist(nullptr, &m.img, &pos, 92, 100, 0, nullptr, 0, 0, 4, out, &rej), QV_EARG);
    EXPECT_EQ(qvip8_bloblist(nullptr, &m.img, nullptr, QV_COND_GE, 100, 0, nullptr, 0, 0, 4, out, &rej), QV_EARG);
    EXPECT_EQ(qvip8_bloblist(nullptr, &m.img, &pos, QV_COND_GE, 100, 0, nullptr, 0, 0, 4, nullptr, &rej), QV_EARG);
    std::vector<float> fl(120);
    qvimage fimg;
    qvxy dims{12, 10};
    ASSERT_EQ(qvimage_memory(&fimg, fl.data(), &dims, 0, QVIM_FLOAT, 32, 1, QVIM_HINT_GREY, 0), 0);
    EXPECT_EQ(qvip8_bloblist(nullptr, &fimg, &pos, QV_COND_GE, 100, 0, nullptr, 0, 0, 4, out, &rej), QV_ETYPE);
    // Neither the refusals nor the call with no room has overwritten the blob.
    EXPECT_EQ(m.at(3, 3), 200);

    // Window coordinates: the window's corner is (0, 0) of the records.
    image8 w(12, 10);
    w.at(5, 4) = w.at(6, 4) = 200;
    w.at(0, 0) = 200;  // outside the window: never found nor changed
    // at() goes on counting from the whole image while the records count from the window: (5, 4)
    // becomes (5 - 2, 4 - 1) = (3, 3).
    w.window(2, 1, 12, 10);
    pos = {-1, 0};
    ASSERT_EQ(qvip8_bloblist(nullptr, &w.img, &pos, QV_COND_GE, 100, 0, nullptr, 9, 0, 4, out, &rej), 1);
    EXPECT_EQ((std::vector<int>{out[0].seedx, out[0].seedy, out[0].minx, out[0].miny, out[0].maxx, out[0].maxy}),
              (std::vector<int>{3, 3, 3, 3, 5, 4}));
    EXPECT_EQ(w.at(5, 4), 9);
    EXPECT_EQ(w.at(6, 4), 9);
    EXPECT_EQ(w.at(0, 0), 200);

    // Marks (1, 0) and (-1, 0) around each search are ignored; a stop asked
    // with (row, height) is returned with the second answer.
    struct rec : qvabort {
        std::vector<std::pair<int, int>> calls;
    } ab;
    ab.f = [](qvabort *self, int a, int b) {
        auto *r = static_cast<rec *>(self);
        r->calls.emplace_back(a, b);
        // The second argument tells the calls apart: 0 for the marks, the height 10 for the rows.
        // The marks answer 9 here, so a result of 5 shows that their answer was dropped.
        return (a == 8 && b == 10) ? 5 : (a == 1 || a == -1) && b == 0 ? 9 : 0;
    };
    pos = {-1, 0};
    EXPECT_EQ(qvip8_bloblist(&ab, &m.img, &pos, QV_COND_GE, 100, 0, nullptr, 0, 0, 4, out, &rej), 5);
    // The blob in row 3 was recorded before the stop at row 8, and its record stays.
    EXPECT_EQ(out[0].seedx, 3);
    // The closing mark (1, 0) comes even when the search was stopped.
    EXPECT_EQ(ab.calls.back(), std::make_pair(1, 0));
}

}  // namespace

namespace {

// The mask m decides which pixels form a blob, while the sums and moments come from v at the same
// places.
TEST(BlobList, StatisticsFromTheValueImage)
{
    image8 m(26, 18), v(26, 18);
    random_fill(m, 5, 45, 200);
    std::mt19937 g(11);
    for (auto &p : v.px) p = static_cast<uint8_t>(g() % 256);
    const auto want = components(m);
    std::vector<qvblobstats> out(want.size() + 2);
    qvxy pos{-1, 0};
    int32_t rej = -1;
    const int n = qvip8_bloblist2(nullptr, &m.img, &v.img, &pos, QV_COND_GE, 100, 0, nullptr, 0, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, 0, out.size(), out.data(), &rej);
    ASSERT_EQ(n, static_cast<int>(want.size()));
    EXPECT_EQ(rej, 0);
    for (int i = 0; i < n; ++i) {
        const comp &c = want[i];
        const qvblobstats &b = out[i];
        EXPECT_EQ(pt(b.seed.x, b.seed.y), c.seed);
        EXPECT_EQ((std::vector<int>(b.bounds, b.bounds + 4)), (std::vector<int>(c.box, c.box + 4)));
        // Sums of whole numbers, at most 26 * 18 * 255 * 255 = 30431700 for the squares, so
        // doubles hold them without rounding.
        double sum = 0, sumsq = 0, m10 = 0, m01 = 0;
        for (auto [x, y] : c.px) {
            const double val = v.at(x, y);
            sum += val, sumsq += val * val, m10 += x * val, m01 += y * val;
        }
        EXPECT_EQ(b.histstat.count, c.area);
        EXPECT_DOUBLE_EQ(b.histstat.sum, sum);
        EXPECT_DOUBLE_EQ(b.histstat.sumsq, sumsq);
        EXPECT_DOUBLE_EQ(b.moments[QV_MOMENTS_RAW], sum);
        // In the moments array a power of x moves the index by 4 and a power of y by 1. The 1 in
        // the tolerance keeps it above zero when the moment is 0, as for a blob wholly in column
        // 0.
        EXPECT_NEAR(b.moments[QV_MOMENTS_RAW + 4], m10, 1e-6 * (1 + m10));
        EXPECT_NEAR(b.moments[QV_MOMENTS_RAW + 1], m01, 1e-6 * (1 + m01));
        EXPECT_EQ(b.shape.pixels, static_cast<double>(c.area));
    }
    // Value images other than uint8 and uint16 are refused before any work.
    std::vector<float> fl(26 * 18);
    qvimage fimg;
    qvxy dims{26, 18};
    ASSERT_EQ(qvimage_memory(&fimg, fl.data(), &dims, 0, QVIM_FLOAT, 32, 1, QVIM_HINT_GREY, 0), 0);
    pos = {-1, 0};
    EXPECT_EQ(qvip8_bloblist2(nullptr, &m.img, &fimg, &pos, QV_COND_GE, 100, 0, nullptr, 0, nullptr, nullptr, nullptr,
                              nullptr, nullptr, 0, out.size(), out.data(), &rej),
              QV_ETYPE);
    // No room for records answers 0, as with qvip8_bloblist.
    EXPECT_EQ(qvip8_bloblist2(nullptr, &m.img, &v.img, &pos, QV_COND_GE, 100, 0, nullptr, 0, nullptr, nullptr, nullptr,
                              nullptr, nullptr, 0, 0, out.data(), &rej),
              0);
}

}  // namespace
