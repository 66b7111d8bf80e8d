// Three-dimensional memory image: constructors, frame order, maps, block transfers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qv_image.h"
#include "qv_status.h"

namespace {

// Reads a member of a packed record by value (no reference to a misaligned field).
template <typename T>
T val(T v)
{
    return v;
}

// A full tag such as QVIMMEM3 fills all eight characters, so the length is capped at 8 rather than
// relying on a terminating null; shorter tags such as NULL3 end at their null.
std::string tag_of(const qvimage3 &img) { return std::string(img.tag, strnlen(img.tag, 8)); }

// Pitches are checked through the maps: the increment of a map along y is the line pitch in bytes,
// that of a map along z the frame pitch.
TEST(MemoryImage3, ConstructorsAndPitches)
{
    std::vector<uint16_t> buf(64 * 48 * 10);
    qvimage3 img;
    qvxyz dims{64, 48, 10};
    ASSERT_EQ(qvimage3_memory(&img, buf.data(), &dims, 0, 2, 16, 1, 1, 0), 0);
    EXPECT_EQ(tag_of(img), "QVIMMEM3");
    EXPECT_EQ(img.window.se.z, 10);
    ASSERT_EQ(img.imapset(&img, 0x402, 2, 1), 0x4005);
    qvimap map{};
    ASSERT_EQ(img.imap(&img, &map, 0, 0, 0), 1);
    EXPECT_EQ(val(map.increment), 128);
    // The same z order without 0x400 is refused, since neighbouring pixels of a frame-wise line
    // are not adjacent in memory.
    EXPECT_EQ(img.imapset(&img, 0x04, 2, 1), QV_ENOTOFFERED);
    ASSERT_EQ(img.imapset(&img, 0x404, 2, 1), 0x4005);
    ASSERT_EQ(img.imap(&img, &map, 1, 2, 3), 1);
    // One frame is 64 x 48 x 2 = 6144 bytes. Starting at frame 3 of 10 leaves 7 pixels along z,
    // and the address is that of pixel (1, 2, 3).
    EXPECT_EQ(val(map.increment), 6144);
    EXPECT_EQ(val(map.length), 7u);
    EXPECT_EQ(val(map.address), reinterpret_cast<unsigned char *>(buf.data()) + 3 * 6144 + 2 * 128 + 2);
    EXPECT_EQ(img.imapset(&img, 0x06, 2, 1), QV_EARG);

    // Padded lines with a frame pitch of 0: frames follow xdim x ydim x bpp apart.
    std::vector<uint16_t> pad(128 * 48 * 2);
    qvimdata d{};
    qviminitdata(&d, 2, 16, 1, 1);
    qvxyz d2{64, 48, 2};
    ASSERT_EQ(qvimage3_memdata(&img, pad.data(), 0, &d2, 256, 0, &d, nullptr, 0), 0);
    ASSERT_EQ(img.imapset(&img, 0x404, 2, 1), 0x4005);
    ASSERT_EQ(img.imap(&img, &map, 0, 0, 0), 1);
    // The line pitch of 256 does not enter the default: 64 x 48 x 2 gives 6144, whereas 48 padded
    // lines take 12288 bytes, which the next call passes explicitly.
    EXPECT_EQ(val(map.increment), 6144);
    ASSERT_EQ(qvimage3_memdata(&img, pad.data(), 0, &d2, 256, 12288, &d, nullptr, 0), 0);
    ASSERT_EQ(img.imapset(&img, 0x404, 2, 1), 0x4005);
    ASSERT_EQ(img.imap(&img, &map, 0, 0, 0), 1);
    EXPECT_EQ(val(map.increment), 12288);
    // Two frames of 12288 bytes need 24576: one byte less is refused and leaves a NULL3 record,
    // the exact size is accepted. The calls above pass a size of 0 and are not held to it.
    EXPECT_EQ(qvimage3_memdata(&img, pad.data(), 2 * 12288 - 1, &d2, 256, 12288, &d, nullptr, 0), QV_EARG);
    EXPECT_EQ(tag_of(img), "NULL3");
    EXPECT_EQ(qvimage3_memdata(&img, pad.data(), 2 * 12288, &d2, 256, 12288, &d, nullptr, 0), 0);
    qvxyz flat{64, 48, 0};
    EXPECT_EQ(qvimage3_memdata(&img, pad.data(), 0, &flat, 0, 0, &d, nullptr, 0), QV_EARG);

    ASSERT_EQ(qvimage3_memory2(&img, buf.data(), &dims, 0, 2, 12, 1, 1, 0, 0.1f, 0.2f, 183, 40.0f, 131), 0);
    EXPECT_EQ(img.hints.zunit, 131);
    EXPECT_FLOAT_EQ(img.hints.zsize, 40.0f);
    // 100 bytes cannot hold the 64 x 48 x 10 x 2 = 61440 that these dimensions need.
    EXPECT_EQ(qvimage3_memory3(&img, buf.data(), 100, &dims, 0, 2, 12, 1, 1, 0, 0.1f, 0.2f, 183, 40.0f, 131),
              QV_EARG);
}

TEST(MemoryImage3, Allocation)
{
    qvimage3 img;
    void *data = nullptr;
    qvxyz dims{8, 6, 4};
    ASSERT_EQ(qvimage3_memmalloc(&img, &data, &dims, 1, 8, 3, 3), 0);
    EXPECT_EQ(qvimage3_memfree(&img, &data), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(tag_of(img), "NULL3");
    qvxyz bad{8, 6, 0};
    EXPECT_EQ(qvimage3_memmalloc(&img, &data, &bad, 1, 8, 3, 3), QV_EARG);
    // The byte count of these dimensions exceeds 64 bits, so the call must report failure instead
    // of allocating a wrapped, smaller size.
    qvxyz huge{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    EXPECT_EQ(qvimage3_memmalloc(&img, &data, &huge, 32, 0, 32, 0), QV_ENOMEM);
    qvimage3 *rec = qvimage3_memmalloc2(nullptr, 2, 10, 1, 1, 5, 5, 1.0f, 1.0f, 0, 3, 2.0f, 131);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->hints.zunit, 131);
    EXPECT_EQ(qvimage3_memmalloc2(nullptr, 2, 10, 1, 1, 5, 5, 1.0f, 1.0f, 0, 0, 2.0f, 131), nullptr);
    EXPECT_EQ(qvimage3_memfree2(rec, 0), 0);
    // A two-dimensional memory image is not a three-dimensional one.
    qvimage *two = qvimage_memmalloc2(nullptr, 1, 8, 1, 1, 4, 4, 1.0f, 1.0f, 0);
    ASSERT_NE(two, nullptr);
    // The refusal must leave the record allocated, because the two-dimensional call below still
    // has to free it.
    EXPECT_EQ(qvimage3_memfree2(reinterpret_cast<qvimage3 *>(two), 0), QV_EARG);
    EXPECT_EQ(qvimage_memfree2(two, 0), 0);
}

// Reference position sequence for a 3-D scan from (x, y, z).
struct p3 {
    int x, y, z;
};
// Independent model of the transfer order, in window coordinates. The scanned axis runs fastest,
// then the other two in the order x, y, z. A wrap restarts at 0, not at the starting coordinate,
// and the scan ends after n positions or once a coordinate leaves the window. For 4 x 3 x 3 from
// (2, 1, 1) along x with wrapping: (2, 1, 1), (3, 1, 1), (0, 2, 1) and so on, 18 positions in all.
std::vector<p3> scan3(int W, int H, int D, p3 s, int axis, bool wrap, size_t n)
{
    std::vector<p3> out;
    // These point into the by-value start s, so stepping through them moves the position that is
    // pushed next.
    int *c[3] = {&s.x, &s.y, &s.z};
    const int size[3] = {W, H, D};
    int order[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}};
    int *ax = order[axis];
    while (out.size() < n) {
        if (s.x >= W || s.y >= H || s.z >= D) break;
        out.push_back(s);
        if (++*c[ax[0]] == size[ax[0]]) {
            if (!wrap) break;
            *c[ax[0]] = 0;
            if (++*c[ax[1]] == size[ax[1]]) {
                *c[ax[1]] = 0;
                ++*c[ax[2]];
            }
        }
    }
    return out;
}

TEST(MemoryImage3, LineIoInEveryScanOrder)
{
    const int X = 6, Y = 5, Z = 4, P = 2;
    // With padding, a line is 6 x 2 + 3 = 15 elements and a frame 15 x 5 + 7 = 82, so a pitch
    // computed from the dimensions alone would hit wrong elements.
    const int pitch = X * P + 3;             // elements, padded lines
    const int frame = pitch * Y + 7;         // elements, padded frames
    std::vector<uint16_t> buf(size_t(frame) * Z);
    // 82 x 4 = 328 elements each hold their own index, so a wrong value read names the element it
    // came from.
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint16_t>(i);
    const std::vector<uint16_t> orig = buf;
    qvimdata d{};
    qviminitdata(&d, 2, 16, P, 2);
    qvimage3 img;
    qvxyz dims{X, Y, Z};
    ASSERT_EQ(qvimage3_memdata(&img, buf.data(), buf.size() * 2, &dims, pitch * 2, frame * 2, &d, nullptr, 0), 0);
    ASSERT_EQ(qvimage3_setwind(&img, 1, 1, 1, 5, 4, 4), 0);  // 4 x 3 x 3
    const int W = 4, H = 3, D = 3;
    for (int axis = 0; axis < 3; ++axis)
        for (bool wrap : {false, true})
            for (uint32_t mask : {1u, 2u, 3u}) {
                // Bit 0x02 scans along y, 0x04 along z, neither along x; 0x40 adds wrapping.
                uint32_t mode = uint32_t(axis == 0 ? 0 : axis == 1 ? 2 : 4) | (wrap ? 0x40u : 0u);
                SCOPED_TRACE(::testing::Message() << "mode " << mode << " mask " << mask);
                ASSERT_EQ(img.ioset(&img, mode, 2, mask), 1);
                // Mask 2 picks the second pixie alone, which then lies packed, one element per
                // pixel, in the caller's buffer.
                int first = mask == 2 ? 1 : 0, cnt = mask == 3 ? 2 : 1;
                // First, middle and last pixel of the window; from the last one every mode moves
                // exactly one pixel.
                for (p3 s : {p3{0, 0, 0}, p3{2, 1, 1}, p3{3, 2, 2}}) {
                    // 200 exceeds the window's 36 pixels, so the returned count must be what is
                    // left in the scan.
                    auto pos = scan3(W, H, D, s, axis, wrap, 200);
                    std::vector<uint16_t> out(200 * 2, 0xFFFF);
                    ASSERT_EQ(img.ioread(&img, 0, out.data(), 200, s.x, s.y, s.z), pos.size());
                    for (size_t i = 0; i < pos.size(); ++i)
                        for (int k = 0; k < cnt; ++k) {
                            // Each + 1 turns a window coordinate into an image coordinate, as the
                            // window starts at (1, 1, 1).
                            size_t e = size_t(pos[i].z + 1) * frame + size_t(pos[i].y + 1) * pitch +
                                       size_t(pos[i].x + 1) * P + first + k;
                            ASSERT_EQ(out[i * cnt + k], orig[e]);
                        }
                    // Values from 60000 up cannot occur in the original contents, which end at
                    // 327.
                    for (size_t i = 0; i < pos.size() * cnt; ++i) out[i] = static_cast<uint16_t>(60000 + i);
                    ASSERT_EQ(img.iorite(&img, 0, out.data(), 200, s.x, s.y, s.z), pos.size());
                    // The whole buffer is compared, so a write into padding, an unselected pixie
                    // or a pixel outside the window shows up too.
                    std::vector<uint16_t> want = orig;
                    for (size_t i = 0; i < pos.size(); ++i)
                        for (int k = 0; k < cnt; ++k)
                            want[size_t(pos[i].z + 1) * frame + size_t(pos[i].y + 1) * pitch + size_t(pos[i].x + 1) * P +
                                 first + k] = out[i * cnt + k];
                    ASSERT_EQ(buf, want);
                    // Restored because the next start position reads against the original contents
                    // again.
                    buf = orig;
                }
                EXPECT_EQ(img.iolen(&img, 500, 0, 0, D), 0u);
            }
    EXPECT_EQ(img.ioset(&img, 0x06, 2, 1), QV_ENOTOFFERED);
}

TEST(MemoryImage3, FrameOrderExample)
{
    const int X = 8, Y = 6, Z = 10;
    std::vector<uint8_t> buf(X * Y * Z);
    // The largest value is 9 x 20 + 6 = 186, so nothing wraps in a byte and the frames have
    // separate value ranges.
    for (int z = 0; z < Z; ++z)
        for (int i = 0; i < X * Y; ++i) buf[z * X * Y + i] = static_cast<uint8_t>(z * 20 + i % 7);
    qvimage3 img;
    qvxyz dims{X, Y, Z};
    ASSERT_EQ(qvimage3_memory(&img, buf.data(), &dims, 0, 1, 8, 1, 1, 0), 0);
    ASSERT_EQ(img.ioset(&img, 0x04, 1, 1), 1);
    uint8_t out[32];
    ASSERT_EQ(img.ioread(&img, 0, out, 10, 3, 4, 0), 10u);
    for (int z = 0; z < 10; ++z) EXPECT_EQ(out[z], buf[z * X * Y + 4 * X + 3]);
    ASSERT_EQ(img.ioset(&img, 0x44, 1, 1), 1);
    ASSERT_EQ(img.ioread(&img, 0, out, 25, 3, 4, 0), 25u);
    // After ten frames the scan returns to frame 0 one column on: pixel 10 is x 4, z 0, and pixel
    // 24 is x 5, z 4.
    for (int i = 0; i < 25; ++i) {
        int x = 3 + i / 10, z = i % 10;
        EXPECT_EQ(out[i], buf[z * X * Y + 4 * X + x]);
    }
}

TEST(MemoryImage3, MapsAndBlockTransfer)
{
    const int X = 5, Y = 4, Z = 3;
    std::vector<uint8_t> buf(X * Y * Z, 0);
    qvimage3 img;
    qvxyz dims{X, Y, Z};
    ASSERT_EQ(qvimage3_memory(&img, buf.data(), &dims, 0, 1, 8, 1, 1, 0), 0);
    // With the window covering the whole unpadded volume, one map runs through all 60 pixels; bit
    // 0x8 of the result is what the lower window below loses.
    EXPECT_EQ(img.imapset(&img, 0x40, 1, 1), 0x400D);
    qvimap map{};
    ASSERT_EQ(img.imap(&img, &map, 0, 0, 0), 1);
    EXPECT_EQ(val(map.length), uint64_t(X * Y * Z));
    // A window lower than the extent does not run on from frame to frame.
    ASSERT_EQ(qvimage3_setwind(&img, 0, 1, 0, X, Y, Z), 0);
    EXPECT_EQ(img.imapset(&img, 0x40, 1, 1), 0x4005);
    ASSERT_EQ(qvimage3_setwind(&img, 1, 1, 1, X, Y, Z), 0);
    ASSERT_EQ(img.bxts(&img, 0, 1, 1), 1);
    // Points count from the window's corner (1, 1, 1): the first is image pixel (1, 1, 1), the
    // second (4, 3, 2), and the third would be in frame 3 of 0 to 2.
    int32_t pts[3][3] = {{0, 0, 0}, {3, 2, 1}, {0, 0, 2}};
    uint8_t v[3] = {5, 6, 7};
    ASSERT_EQ(img.bxta(&img, 0x80, v, pts, 3, 3), 2);  // the third lies beyond the extent
    EXPECT_EQ(buf[1 * X * Y + 1 * X + 1], 5);
    EXPECT_EQ(buf[2 * X * Y + 3 * X + 4], 6);
    // Outside the window but inside the extent, at image pixel (0, 0, 0): points are limited by
    // the extent, so negative coordinates can be valid.
    int32_t p2[1][3] = {{-1, -1, -1}};
    uint8_t w = 9;
    ASSERT_EQ(img.bxta(&img, 0x80, &w, p2, 1, 3), 1);
    EXPECT_EQ(buf[0], 9);
}

}  // namespace
