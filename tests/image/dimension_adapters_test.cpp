// Dimension adapters over three- and two-dimensional memory images: planes
// through any two axes, stacked frames, one-frame views and rotated frames,
// read and written through their slots; plane index and window checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qv_copy_ops.h"
#include "qv_image.h"
#include "qv_status.h"
#include "qv_views.h"

namespace {

// A W x H x D uint16 volume whose pixel value encodes its position.
struct Volume {
    int W, H, D;
    std::vector<uint16_t> buf;
    qvimage3 img;
    Volume(int w, int h, int d) : W(w), H(h), D(d), buf(size_t(w) * h * d)
    {
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) buf[idx(x, y, z)] = static_cast<uint16_t>(z * 1000 + y * 40 + x);
        qvxyz dims{w, h, d};
        EXPECT_EQ(qvimage3_memory(&img, buf.data(), &dims, 0, 2, 16, 1, 1, 0), 0);
    }
    size_t idx(int x, int y, int z) const { return (size_t(z) * H + y) * W + x; }
    uint16_t at(int x, int y, int z) const { return buf[idx(x, y, z)]; }
};

std::vector<uint16_t> read2(qvimage *v, int x, int y, uint32_t n, uint32_t mode, uint32_t *moved = nullptr)
{
    std::vector<uint16_t> out(n, 0xEEEE);
    EXPECT_GE(v->ioset(v, mode, QVIM_DT_LOW | 2, 1), 0);
    uint32_t m = v->ioread(v, 0, out.data(), n, x, y);
    if (moved) *moved = m;
    return out;
}

TEST(DimensionAdapters, PlaneOfAFixedFrame)
{
    Volume vol(8, 6, 5);
    qvimage v;
    ASSERT_EQ(qvimage_def2from3(&v, &vol.img, 0, 2, 3, 0), 0);
    EXPECT_EQ(std::string(v.tag, 8), std::string("QVIM3to2"));
    EXPECT_EQ(v.extent.se.x, 8);
    EXPECT_EQ(v.extent.se.y, 6);
    auto row = read2(&v, 0, 5, 8, 0);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(row[x], vol.at(x, 5, 3));
    // Written back through the plane: only frame 3 changes.
    std::vector<uint16_t> w(8, 4242);
    ASSERT_EQ(v.ioset(&v, 0, QVIM_DT_LOW | 2, 1), 1);
    EXPECT_EQ(v.iorite(&v, 0, w.data(), 8, 0, 2), 8u);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(vol.at(x, 2, 3), 4242);
        EXPECT_EQ(vol.at(x, 2, 2), 2000 + 80 + x);
    }
}

TEST(DimensionAdapters, PlaneAlongZScansFrames)
{
    Volume vol(4, 3, 6);
    qvimage v;
    ASSERT_EQ(qvimage_def2from3(&v, &vol.img, 4, 2, 1, 0), 0);  // x along z, y along y, x fixed at 1
    EXPECT_EQ(v.extent.se.x, 6);
    EXPECT_EQ(v.extent.se.y, 3);
    auto row = read2(&v, 0, 2, 6, 0);
    for (int z = 0; z < 6; ++z) EXPECT_EQ(row[z], vol.at(1, 2, z));
    // A wrapping read runs on to the view's next line, not the parent's.
    uint32_t moved = 0;
    auto wrap = read2(&v, 4, 0, 5, QVIM_SCAN_WRAP, &moved);
    EXPECT_EQ(moved, 5u);
    const uint16_t want[5] = {vol.at(1, 0, 4), vol.at(1, 0, 5), vol.at(1, 1, 0), vol.at(1, 1, 1), vol.at(1, 1, 2)};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(wrap[i], want[i]) << i;
    // Columns of the view run along the parent's y.
    ASSERT_EQ(v.ioset(&v, QVIM_SCAN_Y, QVIM_DT_LOW | 2, 1), 1);
    uint16_t col[3];
    EXPECT_EQ(v.ioread(&v, 0, col, 3, 2, 0), 3u);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(col[y], vol.at(1, y, 2));
}

// A plane of the parent's x and y hands wrapping transfers to the parent in
// one piece where the parent's next line is the view's: they must stay within
// the view's window and follow its lines, whatever the windows of view and
// parent, reading and writing.
TEST(DimensionAdapters, PlaneOfXAndYWrapsAsTheView)
{
    struct window_case {
        int px0, pz0, px1;  // parent window in x and its first frame
        int vx0, vy0, vx1, vy1;
    };
    const window_case cases[] = {
        {0, 0, 8, 0, 0, 8, 6},  // everything whole
        {0, 0, 8, 0, 2, 8, 4},  // full-width view rows 2 .. 3
        {0, 0, 8, 1, 0, 7, 6},  // narrower view: lines restart at its x 1
        {2, 1, 7, 0, 1, 5, 5},  // parent window narrower than the volume
    };
    for (const window_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "parent x " << c.px0 << ".." << c.px1 << " view " << c.vx0 << ","
                                        << c.vy0 << ".." << c.vx1 << "," << c.vy1);
        Volume vol(8, 6, 5);
        ASSERT_EQ(qvimage3_setwind(&vol.img, c.px0, 0, c.pz0, c.px1, 6, 5), 0);
        qvimage v;
        ASSERT_EQ(qvimage_def2from3(&v, &vol.img, 0, 2, 2, 0), 0);
        ASSERT_EQ(qvimage_setwind(&v, c.vx0, c.vy0, c.vx1, c.vy1), 0);
        const int w = c.vx1 - c.vx0, h = c.vy1 - c.vy0;
        // From the second pixel of the window's first line to its end, asked for more.
        uint32_t moved = 0;
        auto got = read2(&v, 1, 0, uint32_t(w * h + 10), QVIM_SCAN_WRAP, &moved);
        ASSERT_EQ(moved, uint32_t(w * h - 1));
        for (int i = 0; i < w * h - 1; ++i) {
            const int x = (i + 1) % w, y = (i + 1) / w;
            ASSERT_EQ(got[i], vol.at(c.px0 + c.vx0 + x, c.vy0 + y, c.pz0 + 2)) << i;
        }
        EXPECT_EQ(got[w * h - 1], 0xEEEE);
        // Two whole lines written from the window's first: nothing else changes.
        const std::vector<uint16_t> before = vol.buf;
        std::vector<uint16_t> put(size_t(2 * w), 7);
        ASSERT_EQ(v.iorite(&v, 0, put.data(), uint32_t(2 * w), 0, 0), uint32_t(2 * w));
        for (int z = 0; z < 5; ++z)
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x) {
                    const bool in = z == c.pz0 + 2 && y >= c.vy0 && y < c.vy0 + 2 && x >= c.px0 + c.vx0 &&
                                    x < c.px0 + c.vx0 + w;
                    ASSERT_EQ(vol.at(x, y, z), in ? 7 : before[vol.idx(x, y, z)]) << x << "," << y << "," << z;
                }
    }
}

TEST(DimensionAdapters, StackedFrames)
{
    Volume vol(8, 6, 5);
    qvimage v;
    ASSERT_EQ(qvimage_def2from3(&v, &vol.img, 9, 9, 99, 0x80), 0);  // axes and fixed ignored
    EXPECT_EQ(v.extent.se.x, 8);
    EXPECT_EQ(v.extent.se.y, 30);
    auto row = read2(&v, 0, 14, 8, 0);  // frame 2, row 2
    for (int x = 0; x < 8; ++x) EXPECT_EQ(row[x], vol.at(x, 2, 2));
    // A column crosses frames.
    ASSERT_EQ(v.ioset(&v, QVIM_SCAN_Y, QVIM_DT_LOW | 2, 1), 1);
    std::vector<uint16_t> col(30);
    EXPECT_EQ(v.ioread(&v, 0, col.data(), 30, 3, 0), 30u);
    for (int y = 0; y < 30; ++y) ASSERT_EQ(col[y], vol.at(3, y % 6, y / 6)) << y;
    // Points through the generic block transfer.
    ASSERT_EQ(v.bxts(&v, 0, QVIM_DT_LOW | 2, 1), 1);
    int32_t pts[2][3] = {{1, 7, 0}, {7, 29, 0}};
    uint16_t vals[2] = {11, 22};
    EXPECT_EQ(v.bxta(&v, 0x80, vals, pts, 2, QVIM_BXT_WRITE), 2);
    EXPECT_EQ(vol.at(1, 1, 1), 11);
    EXPECT_EQ(vol.at(7, 5, 4), 22);
    EXPECT_EQ(v.imapset(&v, 0, 2, 1), QV_ENOTOFFERED);
}

TEST(DimensionAdapters, PlaneBlockTransferRewritesPointsToParentCoordinates)
{
    Volume vol(5, 4, 3);
    qvimage v;
    ASSERT_EQ(qvimage_def2from3(&v, &vol.img, 2, 4, 3, 0), 0);  // x along y, y along z, x fixed at 3
    ASSERT_EQ(v.bxts(&v, 0, QVIM_DT_LOW | 2, 1), 1);
    int32_t pts[2][3] = {{1, 2, 0}, {9, 0, 0}};  // the second lies outside the view
    uint16_t vals[2] = {0, 0};
    EXPECT_EQ(v.bxta(&v, 0x880, vals, pts, 2, QVIM_BXT_READ), 1);
    EXPECT_EQ(vals[0], vol.at(3, 1, 2));
    // Without the parent's own address form: bxtp alone shows the rewrite.
    int32_t one[3] = {2, 1, 0};
    EXPECT_TRUE(v.bxtp(&v, 0x80, vals, one, 1, 2) & 0x80);
    EXPECT_FALSE(one[0] == 2 && one[1] == 1 && one[2] == 0);
}

TEST(DimensionAdapters, PlaneRefusals)
{
    Volume vol(4, 4, 4);
    qvimage v;
    EXPECT_EQ(qvimage_def2from3(&v, &vol.img, 2, 2, 0, 0), QV_EARG);
    EXPECT_EQ(std::string(v.tag), "NULL2");
    EXPECT_EQ(qvimage_def2from3(&v, &vol.img, 0, 3, 0, 0), QV_EARG);
    EXPECT_EQ(qvimage_def2from3(&v, &vol.img, 0, 2, 4, 0), QV_EARG);   // frame beyond the window
    EXPECT_EQ(qvimage_def2from3(&v, &vol.img, 0, 2, -1, 0), QV_EARG);
    EXPECT_EQ(qvimage_def2from3(&v, nullptr, 0, 2, 0, 0), QV_EARG);
    EXPECT_EQ(qvimage_def2from3(nullptr, &vol.img, 0, 2, 0, 0), QV_EARG);
    ASSERT_EQ(qvimage3_setwind(&vol.img, 0, 0, 1, 4, 4, 3), 0);
    EXPECT_EQ(qvimage_def2from3(&v, &vol.img, 0, 2, 2, 0), QV_EARG);  // window holds frames 1, 2 only
    ASSERT_EQ(qvimage_def2from3(&v, &vol.img, 0, 2, 1, 0), 0);
    auto row = read2(&v, 0, 0, 4, 0);
    EXPECT_EQ(row[0], vol.at(0, 0, 2));
    EXPECT_EQ(v.ioset(&v, QVIM_SCAN_Z, 2, 1), QV_ENOTOFFERED);
}

TEST(DimensionAdapters, OneFrameViewOfATwoDimensionalImage)
{
    const int W = 60, H = 50;
    std::vector<uint16_t> buf(size_t(W) * H);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint16_t>(i);
    qvimage p;
    qvxy d{W, H};
    ASSERT_EQ(qvimage_memory(&p, buf.data(), &d, 0, 2, 16, 1, 1, 0), 0);
    ASSERT_EQ(qvimage_setwind(&p, 10, 10, 50, 40), 0);
    qvimage3 v;
    ASSERT_EQ(qvimage_def3from2(&v, &p, 0), 0);
    EXPECT_EQ(std::string(v.tag, 8), std::string("QVIM2to3"));
    EXPECT_EQ(v.extent.se.x, 40);
    EXPECT_EQ(v.extent.se.y, 30);
    EXPECT_EQ(v.extent.se.z, 1);
    ASSERT_GE(v.ioset(&v, 0, QVIM_DT_LOW | 2, 1), 0);
    uint16_t line[40];
    EXPECT_EQ(v.ioread(&v, 0, line, 40, 0, 1, 1), 0u);  // z = 1: nothing
    EXPECT_EQ(v.ioread(&v, 0, line, 40, 0, 1, 0), 40u);
    for (int x = 0; x < 40; ++x) EXPECT_EQ(line[x], buf[size_t(11) * W + 10 + x]);
    // A narrower view window: a wrapping read stays inside it.
    ASSERT_EQ(qvimage3_setwind(&v, 2, 0, 0, 5, 30, 1), 0);
    ASSERT_GE(v.ioset(&v, QVIM_SCAN_WRAP, QVIM_DT_LOW | 2, 1), 0);
    uint16_t w[5];
    EXPECT_EQ(v.ioread(&v, 0, w, 5, 1, 0, 0), 5u);
    const uint16_t want[5] = {buf[10 * W + 13], buf[10 * W + 14], buf[11 * W + 12], buf[11 * W + 13],
                              buf[11 * W + 14]};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(w[i], want[i]) << i;
    // Direct maps at frame 0, cut to the view's line.
    EXPECT_GE(v.imapset(&v, 0, QVIM_DT_LOW | 2, 1), 0);
    qvimap m{};
    EXPECT_EQ(v.imap(&v, &m, 0, 0, 1), 0);
    EXPECT_EQ(v.imap(&v, &m, 1, 2, 0), 1);
    EXPECT_EQ(static_cast<void *>(m.address), static_cast<void *>(&buf[12 * W + 13]));
    EXPECT_EQ(uint64_t{m.length}, uint64_t{2u});
    v.imapr(&v, &m);
    // Shared window: setting the view's sets the parent's.
    qvimage3 s;
    ASSERT_EQ(qvimage_def3from2(&s, &p, 1), 0);
    EXPECT_EQ(s.extent.se.x, W);
    EXPECT_EQ(s.window.nw.x, 10);
    ASSERT_EQ(qvimage3_setwind(&s, 0, 5, 0, 20, 25, 1), 0);
    EXPECT_EQ(p.window.nw.y, 5);
    EXPECT_EQ(p.window.se.x, 20);
    EXPECT_EQ(qvimage_def3from2(&s, nullptr, 0), QV_EARG);
    EXPECT_EQ(std::string(s.tag), "NULL3");
}

TEST(DimensionAdapters, RotatedFrames)
{
    Volume vol(6, 4, 5);
    qvimage3 v;
    ASSERT_EQ(qvimage3_def3from3(&v, &vol.img, 3, 0, 0, 0), 0);
    EXPECT_EQ(std::string(v.tag, 8), std::string("QVIM3to3"));
    EXPECT_EQ(v.ioset(&v, 0, QVIM_DT_LOW | 2, 1), 1);
    uint16_t line[6];
    EXPECT_EQ(v.ioread(&v, 0, line, 6, 0, 1, 4), 6u);  // view frame 4 -> parent frame 2
    for (int x = 0; x < 6; ++x) EXPECT_EQ(line[x], vol.at(x, 1, 2));
    // A negative offset still names a frame of the parent.
    ASSERT_EQ(qvimage3_def3from3(&v, &vol.img, -7, 0, 0, 0), 0);
    ASSERT_EQ(v.ioset(&v, QVIM_SCAN_Z, QVIM_DT_LOW | 2, 1), 1);
    uint16_t frames[5];
    EXPECT_EQ(v.ioread(&v, 0, frames, 5, 2, 3, 0), 5u);
    for (int z = 0; z < 5; ++z) EXPECT_EQ(frames[z], vol.at(2, 3, ((z - 7) % 5 + 5) % 5)) << z;
    // A wrapping row read over the end of a frame goes to the view's next frame.
    ASSERT_EQ(qvimage3_def3from3(&v, &vol.img, 1, 0, 0, 1), 0);
    ASSERT_EQ(v.ioset(&v, QVIM_SCAN_WRAP, QVIM_DT_LOW | 2, 1), 1);
    std::vector<uint16_t> run(8);
    EXPECT_EQ(v.ioread(&v, 0, run.data(), 8, 2, 3, 4), 4u);  // the last frame ends after 4 pixels
    EXPECT_EQ(v.ioread(&v, 0, run.data(), 8, 2, 3, 3), 8u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run[i], vol.at(2 + i, 3, 4));
    for (int i = 4; i < 8; ++i) EXPECT_EQ(run[i], vol.at(i - 4, 0, 0));
    EXPECT_EQ(v.ioset(&v, 6, 2, 1), QV_EARG);
    EXPECT_EQ(v.imapset(&v, 0, 2, 1), QV_ENOTOFFERED);
    // Points go to the rotated frame.
    ASSERT_EQ(v.bxts(&v, 0, QVIM_DT_LOW | 2, 1), 1);
    int32_t pt[3] = {1, 1, 4};
    uint16_t val = 0;
    EXPECT_EQ(v.bxta(&v, 0x880, &val, pt, 1, QVIM_BXT_READ), 1);
    EXPECT_EQ(val, vol.at(1, 1, 0));
    qvimage3 empty;
    qvxyz d0{2, 2, 1};
    uint16_t one[4];
    ASSERT_EQ(qvimage3_memory(&empty, one, &d0, 0, 2, 16, 1, 1, 0), 0);
    empty.extent.se.z = 0;
    EXPECT_EQ(qvimage3_def3from3(&v, &empty, 0, 0, 0, 0), QV_EARG);
}

TEST(DimensionAdapters, ReadAndWrittenThroughCopies)
{
    Volume vol(8, 6, 5);
    // The x-z plane at y = 2, copied out.
    qvimage plane;
    ASSERT_EQ(qvimage_def2from3(&plane, &vol.img, 0, 4, 2, 0), 0);
    std::vector<uint16_t> out(8 * 5, 0);
    qvimage dst;
    qvxy d{8, 5};
    ASSERT_EQ(qvimage_memory(&dst, out.data(), &d, 0, 2, 16, 1, 1, 0), 0);
    ASSERT_EQ(qvip8_copy(nullptr, &plane, &dst), 0);
    for (int z = 0; z < 5; ++z)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(out[z * 8 + x], vol.at(x, 2, z)) << x << "," << z;
    // A plain image copied into the stacked view fills every frame.
    qvimage stacked;
    ASSERT_EQ(qvimage_def2from3(&stacked, &vol.img, 0, 0, 0, 0x80), 0);
    std::vector<uint16_t> in(8 * 30);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint16_t>(50000 + i);
    qvimage src;
    qvxy sd{8, 30};
    ASSERT_EQ(qvimage_memory(&src, in.data(), &sd, 0, 2, 16, 1, 1, 0), 0);
    ASSERT_EQ(qvip8_copy(nullptr, &src, &stacked), 0);
    EXPECT_EQ(vol.buf, in);
}

TEST(DimensionAdapters, AccessWordRaisesTheLayerCount)
{
    Volume vol(2, 2, 2);
    qvimage v;
    ASSERT_EQ(qvimage_def2from3(&v, &vol.img, 0, 2, 0, 0), 0);
    const uint32_t a = vol.img.aeiou(&vol.img, 'm', 0, 0, nullptr);
    EXPECT_EQ(v.aeiou(&v, 'm', 0, 0, nullptr), (a & ~0xFFu) | ((a & 0xFF) + 1));
    EXPECT_EQ(v.aeiou(&v, 'B', 0, 0, nullptr), 0x15555555u);
}

}  // namespace
