// Memory image: constructors, line I/O in every element type, pixie
// selection and scan mode, direct maps and block transfers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "qv_image.h"
#include "qv_memory.h"
#include "qv_status.h"

namespace {

// Reads a member of a packed record by value (no reference to a misaligned field).
template <typename T>
T val(T v)
{
    return v;
}

// A tag may fill its eight bytes with no terminator, so the length is bounded by 8 rather than
// left to a plain C-string read.
std::string tag_of(const qvimage &img) { return std::string(img.tag, strnlen(img.tag, 8)); }

TEST(MemoryImage, ConstructorBasics)
{
    std::vector<uint8_t> buf(640 * 480);
    qvimage img;
    qvxy dims{640, 480};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 1, 8, 1, 1, 0), 0);
    EXPECT_EQ(tag_of(img), "QVIMMEM");
    EXPECT_EQ(img.window.se.x, 640);
    EXPECT_EQ(img.window.se.y, 480);
    EXPECT_EQ(img.aeiou(&img, 'b', 0, 0, nullptr), 0x201u);
    EXPECT_EQ(img.aeiou(&img, 'i', 0, 0, nullptr), 0x201u);
    // 0x15555555 is 0xFFFFFFFF / 12 rounded down, and 12 bytes is the size of one int32_t[3] point
    // as the block transfers below take them.
    EXPECT_EQ(img.aeiou(&img, 'B', 0, 0, nullptr), 0x15555555u);
    EXPECT_EQ(img.aeiou(&img, 'I', 0, 0, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(img.aeiou(&img, 'e', 0, 0, nullptr), 0u);
    EXPECT_EQ(img.iowait(&img), 1);
    EXPECT_EQ(img.bxtw(&img, 0, nullptr, nullptr), 1);
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 1, 8, 1, 1, 7), 0);
    EXPECT_EQ(img.aeiou(&img, 'm', 0, 0, nullptr), 8u);
    // The default pitch is the width in bytes: a column map steps by it.
    ASSERT_EQ(img.imapset(&img, 0x402, 1, 1), 0x4005);
    qvimap map{};
    ASSERT_EQ(img.imap(&img, &map, 3, 2), 1);
    EXPECT_EQ(val(map.increment), 640);
    EXPECT_EQ(val(map.address), buf.data() + 2 * 640 + 3);
    // A column map from row 2 of 480 covers the rest of the column: 480 - 2 = 478 pixels.
    EXPECT_EQ(val(map.length), 478u);

    std::vector<uint32_t> rgb(10 * 4 * 3);
    qvxy d2{10, 4};
    ASSERT_EQ(qvimage_memory2(&img, rgb.data(), &d2, 0, 4, 32, 3, 67, 0, 0.5f, 0.25f, 183), 0);
    // Three 4-byte elements make a 12-byte pixel, so the answer falls from 0xFFFFFFFF for one-byte
    // pixels to a twelfth of it. The limit follows the pixel size, not the image size.
    EXPECT_EQ(img.aeiou(&img, 'I', 0, 0, nullptr), 0xFFFFFFFFu / 12);
    // The single unit argument fills both the x and the y hint.
    EXPECT_EQ(img.hints.xunit, 183);
    EXPECT_EQ(img.hints.yunit, 183);
    EXPECT_FLOAT_EQ(img.hints.ysize, 0.25f);
    EXPECT_EQ(img.data.colorhint, 67);
}

// Besides returning an error, a refused constructor leaves the record tagged NULL2, so a caller
// that ignores the status does not keep the previous image. The same record can be constructed
// again afterwards.
TEST(MemoryImage, ConstructorFailures)
{
    std::vector<uint8_t> buf(2000);
    qvimage img;
    qvxy dims{100, 20};
    // The image needs 100 * 20 = 2000 bytes. A stated size of 1000 is refused, and exactly 2000 is
    // enough.
    EXPECT_EQ(qvimage_memory3(&img, buf.data(), 1000, &dims, 0, 1, 8, 1, 1, 0, 1.0f, 1.0f, 0), QV_EARG);
    EXPECT_EQ(tag_of(img), "NULL2");
    EXPECT_EQ(qvimage_memory3(&img, buf.data(), 2000, &dims, 0, 1, 8, 1, 1, 0, 1.0f, 1.0f, 0), 0);
    EXPECT_EQ(tag_of(img), "QVIMMEM");
    qvimdata d{};
    qviminitdata(&d, 1, 8, 1, 1);
    // One byte short of the 2000 needed, which pins the size comparison at its boundary.
    EXPECT_EQ(qvimage_memdata(&img, buf.data(), 1999, &dims, 0, &d, nullptr, 0), QV_EARG);
    EXPECT_EQ(qvimage_memdata(&img, buf.data(), 2000, &dims, 0, &d, nullptr, 0), 0);
    EXPECT_EQ(qvimage_memdata(nullptr, buf.data(), 0, &dims, 0, &d, nullptr, 0), QV_EARG);
    EXPECT_EQ(qvimage_memdata(&img, nullptr, 0, &dims, 0, &d, nullptr, 0), QV_EARG);
    EXPECT_EQ(tag_of(img), "NULL2");
    qvxy zero{0, 20};
    EXPECT_EQ(qvimage_memdata(&img, buf.data(), 0, &zero, 0, &d, nullptr, 0), QV_EARG);
    EXPECT_EQ(qvimage_memdata(&img, buf.data(), 0, &dims, 0, nullptr, nullptr, 0), QV_EARG);
    // An invalid descriptor builds an image on which every set-up fails.
    EXPECT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 3, 8, 1, 1, 0), 0);
    // Type code 3 is not among the element codes used in these tests (1, 2, 4, 16, 32).
    // Construction lets it pass, so callers must check the result of the set-up call to notice it.
    EXPECT_EQ(img.ioset(&img, 0, 3, 1), QV_ETYPE);
    EXPECT_LT(img.imapset(&img, 0, 0, 1), 0);
}

TEST(MemoryImage, AllocatingConstructors)
{
    qvimage img;
    void *data = nullptr;
    qvxy dims{33, 17};
    ASSERT_EQ(qvimage_memmalloc(&img, &data, &dims, 2, 12, 3, 67), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(img.aeiou(&img, 'b', 0, 0, nullptr), 2u);  // access word 1
    void *again = data;
    // The data pointer must be null on entry. A non-null one is refused rather than overwritten,
    // which would lose the caller's block; the first allocation is still held by data and is
    // released below.
    EXPECT_EQ(qvimage_memmalloc(&img, &again, &dims, 2, 12, 3, 67), QV_EARG);
    EXPECT_EQ(tag_of(img), "NULL2");
    EXPECT_EQ(qvimage_memfree(&img, &data), 0);
    // Clearing the caller's pointer is what lets the same variable go into the next allocating
    // call, which refuses non-null pointers.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(qvimage_memmalloc(&img, &data, &dims, 2, 12, 0, 67), QV_ENOMEM);
    EXPECT_EQ(data, nullptr);
    qvxy neg{-3, 4};
    EXPECT_EQ(qvimage_memmalloc(&img, &data, &neg, 1, 8, 1, 1), QV_EARG);
    qvxy huge{0x7FFFFFFF, 0x7FFFFFFF};
    // About 2^62 pixels of 32 doubles (256 bytes) come to roughly 2^70 bytes, more than 64 bits
    // can hold. The size calculation must detect this instead of wrapping to a small allocation.
    EXPECT_EQ(qvimage_memmalloc(&img, &data, &huge, 32, 0, 32, 0), QV_ENOMEM);
    EXPECT_EQ(qvimage_memmalloc(nullptr, &data, &dims, 1, 8, 1, 1), QV_EARG);

    // With a null buffer this variant allocates the pixels itself and returns the record too, so
    // the result is released through qvimage_memfree2 and not just dropped.
    qvimage *rec = qvimage_memmalloc2(nullptr, 1, 8, 1, 1, 64, 32, 1.0f, 2.0f, 188);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(tag_of(*rec), "QVIMMEM");
    EXPECT_EQ(rec->hints.xunit, 188);
    EXPECT_EQ(qvimage_memfree2(rec, 0), 0);
    EXPECT_EQ(qvimage_memmalloc2(nullptr, 1, 8, 1, 1, 0, 32, 1.0f, 2.0f, 0), nullptr);
    // Here the caller supplies the 16 * 16 bytes and keeps ownership. The release below passes 1
    // to spare them, and they then go back through qvfreef16, the counterpart of this allocator.
    void *own = qvmallocf16(16 * 16);
    rec = qvimage_memmalloc2(own, 1, 8, 1, 1, 16, 16, 1.0f, 1.0f, 0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(qvimage_memfree2(rec, 1), 0);  // keeps the buffer
    qvfreef16(own);
    qvimage nul;
    qvimage_defnull(&nul);
    // nul lives on the stack, so the refusal has to come before any attempt to free the record.
    EXPECT_EQ(qvimage_memfree2(&nul, 0), QV_EARG);
    EXPECT_EQ(qvimage_memfree2(nullptr, 0), 0);
}

TEST(MemoryImage, IosetRefusals)
{
    std::vector<uint16_t> buf(8 * 4 * 3);
    qvimage img;
    qvxy dims{8, 4};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 2, 16, 3, 3, 0), 0);
    // The image holds 16-bit elements (code 2). Asking for code 1 is refused, since the memory
    // image does not convert between element types.
    EXPECT_EQ(img.ioset(&img, 0, 0x01, 7), QV_ETYPE);
    // Mask 0x5 picks pixies 0 and 2 and leaves a gap, while 0x8 names pixie 3 of an image that has
    // 0 to 2. Line I/O takes one contiguous run of existing pixies.
    EXPECT_EQ(img.ioset(&img, 0, 2, 0x5), QV_EPIXIES);
    EXPECT_EQ(img.ioset(&img, 0, 2, 0x8), QV_EPIXIES);
    EXPECT_EQ(img.ioset(&img, 0x04, 2, 7), QV_ENOTOFFERED);
    EXPECT_EQ(img.ioset(&img, 0x06, 2, 7), QV_ENOTOFFERED);
    // After a refused set-up the read pointer is the qvimnopio stub, so a caller that goes on
    // regardless does not run a transfer left from an earlier set-up.
    EXPECT_EQ(val(img.ioread), qvimnopio);
    // Each element holds its own index, so a value read back names the element it came from.
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint16_t>(i);
    ASSERT_EQ(img.ioset(&img, 0, 2, 0x6), 1);
    uint16_t out[4] = {};
    ASSERT_EQ(img.ioread(&img, 0, out, 2, 1, 1), 2u);
    // Pixel (1, 1) starts at element (8 + 1) * 3 = 27; pixies 1 and 2.
    EXPECT_EQ(out[0], 28);
    EXPECT_EQ(out[1], 29);
    // The second pixel starts three elements on, at 30, so its pixies 1 and 2 are elements 31 and
    // 32. The selected pixies are packed in the output with no hole for pixie 0.
    EXPECT_EQ(out[2], 31);
    EXPECT_EQ(out[3], 32);
    // From x = 1 an 8-pixel line has 7 left, so the request for 100 is cut to 7. A shorter request
    // is returned unchanged, and x = 8, just past the line, gives 0.
    EXPECT_EQ(img.iolen(&img, 100, 1, 1), 7u);
    EXPECT_EQ(img.iolen(&img, 3, 1, 1), 3u);
    EXPECT_EQ(img.iolen(&img, 3, 8, 1), 0u);
}

// Window positions visited from (x, y) by n pixels in the scan order of mode.
std::vector<std::pair<int, int>> scan_positions(int W, int H, int x, int y, uint32_t mode, size_t n)
{
    std::vector<std::pair<int, int>> out;
    // This is an independent model of the scan order: bit 0x02 runs down columns and 0x40
    // continues on the next line or column. In an 8 x 5 window from (3, 2), mode 0 visits 5
    // positions, and mode 0x40 visits 5 + 2 * 8 = 21.
    bool col = mode & 2, wrap = mode & 0x40;
    while (out.size() < n) {
        // This check ends a wrapping scan, whose slow coordinate simply grows past the window, and
        // it also gives an empty list for a start beyond the right or bottom edge.
        if (x >= W || y >= H) break;
        out.emplace_back(x, y);
        if (col) {
            if (++y == H) {
                if (!wrap) break;
                y = 0;
                ++x;
            }
        } else if (++x == W) {
            if (!wrap) break;
            x = 0;
            ++y;
        }
    }
    return out;
}

// The primary template has no definition, so using an element type without a code below fails to
// compile instead of passing a wrong code to the library.
template <typename T>
struct typecode;
template <> struct typecode<uint8_t> { static constexpr int v = 1; };
template <> struct typecode<uint16_t> { static constexpr int v = 2; };
template <> struct typecode<uint32_t> { static constexpr int v = 4; };
template <> struct typecode<float> { static constexpr int v = 16; };
template <> struct typecode<double> { static constexpr int v = 32; };

// Typed tests need a fixture template. It holds no state, as the test body builds its own buffers.
template <typename T>
class MemoryLineIo : public ::testing::Test {};
using ElementTypes = ::testing::Types<uint8_t, uint16_t, uint32_t, float, double>;
TYPED_TEST_SUITE(MemoryLineIo, ElementTypes);

// Every element type, pixie count, contiguous pixie selection and scan mode:
// reads deliver the reference pixels in scan order, writes store them, the
// window offsets and line padding are honoured, and nothing outside the
// transferred pixels changes.
TYPED_TEST(MemoryLineIo, ReadWriteEverySelectionAndScan)
{
    using T = TypeParam;
    const int X = 11, Y = 7;
    for (int pixies : {1, 2, 3, 4}) {
        // Five spare elements per line make a wrapping scan skip the padding. This counts
        // elements, whereas the constructor takes the pitch in bytes, hence the multiplication by
        // sizeof(T) there.
        const int pitch_elems = X * pixies + 5;  // padded lines
        std::vector<T> buf(static_cast<size_t>(Y) * pitch_elems);
        // Values stay below 251, so they are exact in uint8_t as well as in float and double. The
        // period of 251 does not line up with the line pitches used here, so a read from the wrong
        // line shows up.
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<T>((i * 7 + 3) % 251);
        const std::vector<T> orig = buf;
        qvimage img;
        qvxy dims{X, Y};
        ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, pitch_elems * int(sizeof(T)), typecode<T>::v, 0, pixies,
                                 0, 0),
                  0);
        ASSERT_EQ(qvimage_setwind(&img, 2, 1, 10, 6), 0);  // 8 x 5 window
        const int W = 8, H = 5;
        for (int first = 0; first < pixies; ++first)
            for (int cnt = 1; first + cnt <= pixies; ++cnt)
                for (uint32_t mode : {0u, 2u, 0x40u, 0x42u}) {
                    // For first 1 and cnt 2 this is ((1 << 2) - 1) << 1 = 6, that is pixies 1 and
                    // 2.
                    uint32_t mask = ((1u << cnt) - 1) << first;
                    SCOPED_TRACE(::testing::Message() << "pixies " << pixies << " mask " << mask << " mode " << mode);
                    ASSERT_EQ(img.ioset(&img, mode, typecode<T>::v, mask), 1);
                    for (auto start : {std::pair<int, int>{0, 0}, {3, 2}, {7, 4}, {W - 1, 0}}) {
                        // The limit of 1000 is far above the window's 40 pixels, so the scan ends
                        // at the edge of a line, a column or the window and not at the requested
                        // count.
                        auto pos = scan_positions(W, H, start.first, start.second, mode, 1000);
                        // Four extra elements of 99 stand guard behind the expected data; the
                        // first of them is checked after the read to catch an overrun.
                        std::vector<T> line(pos.size() * cnt + 4, T(99));
                        uint32_t n = img.ioread(&img, 0, line.data(), 1000, start.first, start.second);
                        ASSERT_EQ(n, pos.size());
                        for (size_t i = 0; i < pos.size(); ++i)
                            for (int k = 0; k < cnt; ++k) {
                                // The window starts at (2, 1), which is added to the window
                                // position. With 3 pixies the pitch is 38, so window pixel (3, 2)
                                // at pixie 1 is element 3 * 38 + 5 * 3 + 1 = 130.
                                size_t e = size_t(pos[i].second + 1) * pitch_elems + size_t(pos[i].first + 2) * pixies +
                                           first + k;
                                ASSERT_EQ(line[i * cnt + k], orig[e]) << i << " " << k;
                            }
                        EXPECT_EQ(line[pos.size() * cnt], T(99));
                        // Write back negated-ish values, check, then restore.
                        for (size_t i = 0; i < pos.size() * cnt; ++i) line[i] = static_cast<T>(200 - i % 50);
                        ASSERT_EQ(img.iorite(&img, 0, line.data(), 1000, start.first, start.second), pos.size());
                        std::vector<T> want = orig;
                        for (size_t i = 0; i < pos.size(); ++i)
                            for (int k = 0; k < cnt; ++k) {
                                size_t e = size_t(pos[i].second + 1) * pitch_elems + size_t(pos[i].first + 2) * pixies +
                                           first + k;
                                want[e] = line[i * cnt + k];
                            }
                        // Comparing the whole buffer, padding included, also catches writes to
                        // unselected pixies, to the gap between lines and to pixels outside the
                        // window.
                        ASSERT_EQ(buf, want);
                        // The next read is compared with orig, so the buffer has to be back in its
                        // initial state before another start position is tried.
                        buf = orig;
                    }
                    // Positions outside the window move nothing.
                    T dummy[8];
                    EXPECT_EQ(img.ioread(&img, 0, dummy, 1, W, 0), 0u);
                    EXPECT_EQ(img.ioread(&img, 0, dummy, 1, -1, 0), 0u);
                    EXPECT_EQ(img.ioread(&img, 0, dummy, 1, 0, H), 0u);
                }
    }
}

TEST(MemoryImage, WrapAndLineLengths)
{
    std::vector<uint8_t> buf(640 * 480);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 13);
    qvimage img;
    qvxy dims{640, 480};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 1, 8, 1, 1, 0), 0);
    std::vector<uint8_t> line(1000);
    ASSERT_EQ(img.ioset(&img, 0, 1, 1), 1);
    // From x = 630 a 640-pixel line has 10 pixels left, and without the wrap bit the transfer
    // stops there.
    EXPECT_EQ(img.ioread(&img, 0, line.data(), 1000, 630, 0), 10u);
    ASSERT_EQ(img.ioset(&img, 0x40, 1, 1), 1);
    ASSERT_EQ(img.ioread(&img, 0, line.data(), 1000, 630, 0), 1000u);
    // The window spans whole lines without padding, so a wrapped row scan equals one contiguous
    // stretch of memory and a single memcmp can check it.
    EXPECT_EQ(std::memcmp(line.data(), buf.data() + 630, 1000), 0);
    // The last pixel of the image in both wrapping orders.
    EXPECT_EQ(img.ioread(&img, 0, line.data(), 1000, 639, 479), 1u);
    ASSERT_EQ(img.ioset(&img, 0x42, 1, 1), 1);
    EXPECT_EQ(img.ioread(&img, 0, line.data(), 1000, 639, 479), 1u);
    EXPECT_EQ(line[0], buf.back());
    // Unchecked mode: positions are taken as given.
    ASSERT_EQ(img.ioset(&img, 0x2000, 1, 1), 1);
    // Since this mode does not check positions, the caller must keep the request inside the image.
    // Here x runs from 3 to 7 on a 640-pixel line.
    EXPECT_EQ(img.ioread(&img, 0, line.data(), 5, 3, 3), 5u);
}

TEST(MemoryImage, WindowAtExtentEdges)
{
    const int X = 9, Y = 6;
    std::vector<uint16_t> buf(X * Y);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint16_t>(i);
    qvimage img;
    qvxy dims{X, Y};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 2, 16, 1, 1, 0), 0);
    // The south-east corner is exclusive. The cases are the first pixel, the last pixel, the three
    // rightmost columns over the full height, and the two bottom lines over the full width.
    struct { int nwx, nwy, sex, sey; } wins[] = {{0, 0, 1, 1}, {X - 1, Y - 1, X, Y}, {X - 3, 0, X, Y}, {0, Y - 2, X, Y}};
    for (auto w : wins) {
        ASSERT_EQ(qvimage_setwind(&img, w.nwx, w.nwy, w.sex, w.sey), 0);
        for (uint32_t mode : {0u, 2u, 0x40u, 0x42u}) {
            ASSERT_EQ(img.ioset(&img, mode, 2, 1), 1);
            // One element more than the 54 pixels of the image leaves room for a guard even when a
            // window is read completely; the stored values stop at 53, so 0xFFFF cannot be
            // mistaken for a pixel.
            std::vector<uint16_t> out(X * Y + 1, 0xFFFF);
            uint32_t n = img.ioread(&img, 0, out.data(), X * Y + 1, 0, 0);
            auto pos = scan_positions(w.sex - w.nwx, w.sey - w.nwy, 0, 0, mode, X * Y + 1);
            ASSERT_EQ(n, pos.size());
            for (size_t i = 0; i < pos.size(); ++i)
                EXPECT_EQ(out[i], buf[(pos[i].second + w.nwy) * X + pos[i].first + w.nwx]);
            EXPECT_EQ(out[n], 0xFFFF);
        }
        // Lines can run on into one map only when the window is as wide as the image, which holds
        // for the last case alone. The two results differ by 0x8. The set-up is repeated for each
        // window because a window change drops it.
        ASSERT_EQ(img.imapset(&img, 0x40, 2, 1), (w.sex - w.nwx == X) ? 0x400D : 0x4005);
        qvimap map{};
        ASSERT_EQ(img.imap(&img, &map, 0, 0), 1);
        EXPECT_EQ(val(map.address), buf.data() + w.nwy * X + w.nwx);
        EXPECT_EQ(img.imap(&img, &map, w.sex - w.nwx, 0), 0);
        EXPECT_EQ(val(map.count), 0);
    }
}

TEST(MemoryImage, DirectMap)
{
    std::vector<uint8_t> buf(640 * 480 * 3);
    qvimage img;
    qvxy dims{640, 480};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 1, 8, 3, 3, 0), 0);
    EXPECT_EQ(img.imapset(&img, 0, 2, 7), QV_ETYPE);
    // Line I/O accepts a subset of the pixies, but a direct map exposes the pixels as they lie in
    // memory, so here the mask has to name all three.
    EXPECT_EQ(img.imapset(&img, 0, 1, 3), QV_EPIXIES);
    // A plain column map is refused, while the same direction with 0x400 added is accepted further
    // down. The caller then has to step by the returned increment, a whole line, instead of one
    // pixel.
    EXPECT_EQ(img.imapset(&img, 0x02, 1, 7), QV_ENOTOFFERED);
    EXPECT_EQ(img.imapset(&img, 0x04, 1, 7), QV_EARG);
    EXPECT_EQ(img.imapset(&img, 0x06, 1, 7), QV_EARG);
    EXPECT_EQ(img.imapset(&img, 0x0, 0x801, 7), QV_ETYPE);
    ASSERT_EQ(img.imapset(&img, 0, 1, 7), 0x4005);
    qvimap map{};
    ASSERT_EQ(img.imap(&img, &map, 0, 0), 1);
    EXPECT_EQ(val(map.count), 1);
    EXPECT_EQ(val(map.increment), 3);
    EXPECT_EQ(val(map.length), 640u);
    img.imapr(&img, &map);
    EXPECT_EQ(val(map.count), 0);
    ASSERT_EQ(img.imapset(&img, 0x40, 1, 7), 0x400D);
    ASSERT_EQ(img.imap(&img, &map, 0, 0), 1);
    // With wrapping accepted the map covers the unpadded image in one run: 640 * 480 = 307200
    // pixels.
    EXPECT_EQ(val(map.length), 307200u);
    ASSERT_EQ(img.imapset(&img, 0x442, 1, 7), 0x4005);
    ASSERT_EQ(img.imap(&img, &map, 5, 470), 1);
    EXPECT_EQ(val(map.increment), 640 * 3);
    // The wrap bit has no effect on a column map: it ends at the bottom of its column, 480 - 470 =
    // 10 pixels, and the set-up result lacks 0x8.
    EXPECT_EQ(val(map.length), 10u);
    EXPECT_EQ(val(map.address), buf.data() + 470 * 1920 + 15);
    // Padded lines do not run on.
    qvxy d2{100, 10};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &d2, 104, 1, 8, 1, 1, 0), 0);
    // The pitch of 104 leaves 4 bytes between 100-pixel lines. A run-on map would expose those as
    // pixels, so the result lacks 0x8 although wrapping was asked for.
    EXPECT_EQ(img.imapset(&img, 0x40, 1, 1), 0x4005);
    // An accepted window change drops the map set-up.
    ASSERT_EQ(qvimage_setwind(&img, 0, 0, 50, 5), 0);
    EXPECT_EQ(img.imap(&img, &map, 0, 0), 0);
}

TEST(MemoryImage, OffsetsBeyond4GiB)
{
    // Only addresses are computed: the buffer is never touched.
    alignas(16) static unsigned char anchor[16];
    qvimage img;
    qvxy dims{70000, 70000};
    ASSERT_EQ(qvimage_memory(&img, anchor, &dims, 0, 1, 8, 1, 1, 0), 0);
    ASSERT_EQ(img.imapset(&img, 0, 1, 1), 0x4005);
    qvimap map{};
    ASSERT_EQ(img.imap(&img, &map, 69999, 69999), 1);
    // The offset is 4,899,999,999, above 2^32 = 4,294,967,296. The int64_t operand keeps the
    // expected value from overflowing int, and a 32-bit product in the library would give another
    // address.
    EXPECT_EQ(static_cast<unsigned char *>(map.address) - anchor, int64_t{69999} * 70000 + 69999);
    ASSERT_EQ(qvimage_setwind(&img, 100, 65000, 70000, 70000), 0);
    ASSERT_EQ(img.imapset(&img, 0x402, 1, 1), 0x4005);
    ASSERT_EQ(img.imap(&img, &map, 1, 2), 1);
    // Window position (1, 2) is image position (101, 65002). The window origin must be added in 64
    // bits too, as 65002 * 70000 is already beyond 2^32.
    EXPECT_EQ(static_cast<unsigned char *>(map.address) - anchor, int64_t{65002} * 70000 + 101);
    EXPECT_EQ(val(map.increment), 70000);
    // Wide uint32 pixels: x times bytes per pixel beyond 4 GiB as well.
    qvxy wide{2000000, 300};
    // Each pixel has 32 elements of 4 bytes, 128 bytes in all, so one line takes 256,000,000 bytes
    // and the map below has to reach offset 76,799,999,872.
    ASSERT_EQ(qvimage_memory(&img, anchor, &wide, 0, 4, 32, 32, 0, 0), 0);
    ASSERT_EQ(img.imapset(&img, 0, 4, 0xFFFFFFFFu), 0x4005);
    ASSERT_EQ(img.imap(&img, &map, 1999999, 299), 1);
    EXPECT_EQ(static_cast<unsigned char *>(map.address) - anchor,
              int64_t{299} * 2000000 * 128 + int64_t{1999999} * 128);
}

TEST(MemoryImage, BlockTransferPoints)
{
    std::vector<uint8_t> buf(20 * 10, 0);
    qvimage img;
    qvxy dims{20, 10};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 1, 8, 1, 1, 0), 0);
    ASSERT_EQ(qvimage_setwind(&img, 5, 2, 15, 8), 0);
    // Without a set-up the call returns 0 before it looks at the points or values, which is why
    // null pointers can be passed here.
    EXPECT_EQ(img.bxta(&img, 0x80, nullptr, nullptr, 0, 3), 0);  // not set up
    EXPECT_EQ(img.bxts(&img, 0, 2, 1), QV_ETYPE);
    ASSERT_EQ(img.bxts(&img, 0, 1, 1), 1);
    int32_t pts[3][3] = {{0, 0, 0}, {9, 5, 0}, {3, 1, 0}};
    uint8_t vals[3] = {11, 22, 33};
    // Flag 0x80 says the entries are window coordinates. The window origin (5, 2) turns (9, 5)
    // into image pixel (14, 7), offset 7 * 20 + 14 = 154.
    ASSERT_EQ(img.bxta(&img, 0x80, vals, pts, 3, 3), 3);
    EXPECT_EQ(buf[2 * 20 + 5], 11);
    EXPECT_EQ(buf[7 * 20 + 14], 22);
    EXPECT_EQ(buf[3 * 20 + 8], 33);
    int64_t off;
    // The call has replaced the first 8 bytes of each entry with a byte offset. The entries are
    // int32_t and may not be aligned for int64_t, so the offset is copied out instead of read
    // through a cast.
    std::memcpy(&off, pts[1], 8);
    EXPECT_EQ(off, 7 * 20 + 14);
    // The rewritten entries address the same pixels without the flag.
    uint8_t add[3] = {1, 1, 250};
    // Operation 1 adds in the element type: 11 + 1 = 12, 22 + 1 = 23, and 33 + 250 = 283, which
    // becomes 27 modulo 256. Leaving out 0x80 matters now, because the entries hold offsets.
    ASSERT_EQ(img.bxta(&img, 0, add, pts, 3, 1), 3);
    EXPECT_EQ(buf[2 * 20 + 5], 12);
    EXPECT_EQ(buf[3 * 20 + 8], 27);  // 33 + 250 wraps
    uint8_t back[3] = {};
    ASSERT_EQ(img.bxta(&img, 0, back, pts, 3, 2), 3);
    EXPECT_EQ(back[0], 12);
    EXPECT_EQ(back[1], 23);
    EXPECT_EQ(back[2], 27);
    uint8_t ex[3] = {1, 2, 3};
    // Operation 0 exchanges: the buffer takes 1, 2, 3 and the caller's array receives the old
    // pixels, so the value array must be writable.
    ASSERT_EQ(img.bxta(&img, 0, ex, pts, 3, 0), 3);
    EXPECT_EQ(ex[0], 12);
    EXPECT_EQ(buf[2 * 20 + 5], 1);
    uint8_t sub[3] = {2, 0, 0};
    ASSERT_EQ(img.bxta(&img, 0, sub, pts, 3, 5), 3);
    EXPECT_EQ(buf[2 * 20 + 5], 255);
    uint8_t x[3] = {0xF0, 0, 0};
    // On integer elements operation 4 is an exclusive or: 255 ^ 0xF0 = 0x0F. The float test below
    // shows the same number multiplying.
    ASSERT_EQ(img.bxta(&img, 0, x, pts, 3, 4), 3);
    EXPECT_EQ(buf[2 * 20 + 5], 0x0F);
    // The result still counts the three points served, so the return value does not tell a caller
    // that the operation was unknown.
    ASSERT_EQ(img.bxta(&img, 0, x, pts, 3, 9), 3);  // unknown op: nothing changes
    EXPECT_EQ(buf[2 * 20 + 5], 0x0F);

    // Points outside the window but inside the extent are served; points
    // outside the extent are skipped and not counted.
    int32_t edge[4][3] = {{-5, -2, 0}, {14, 7, 0}, {-6, 0, 0}, {15, 0, 0}};
    uint8_t ev[4] = {1, 2, 3, 4};
    const std::vector<uint8_t> before = buf;
    ASSERT_EQ(img.bxta(&img, 0x80, ev, edge, 4, 3), 2);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[9 * 20 + 19], 2);
    size_t changed = 0;
    for (size_t i = 0; i < buf.size(); ++i) changed += buf[i] != before[i];
    EXPECT_EQ(changed, 2u);
    // A garbage offset is refused too.
    int64_t bad = 1 << 30;
    int32_t raw[3];
    std::memcpy(raw, &bad, 8);
    raw[2] = 0;
    EXPECT_EQ(img.bxta(&img, 0, ev, raw, 1, 3), 0);
}

TEST(MemoryImage, BlockTransferTypesAndPixies)
{
    std::vector<float> f(4 * 4, 2.0f);
    qvimage img;
    qvxy dims{4, 4};
    ASSERT_EQ(qvimage_memory(&img, f.data(), &dims, 0, 16, 0, 1, 1, 0), 0);
    ASSERT_EQ(img.bxts(&img, 0, 16, 1), 1);
    int32_t pts[2][3] = {{1, 1, 0}, {3, 3, 0}};
    float mul[2] = {1.5f, -4.0f};
    // On floats operation 4 multiplies: 2.0 * 1.5 = 3 at element 1 * 4 + 1 = 5, and 2.0 * -4 = -8
    // at element 15.
    ASSERT_EQ(img.bxta(&img, 0x80, mul, pts, 2, 4), 2);
    EXPECT_FLOAT_EQ(f[5], 3.0f);
    EXPECT_FLOAT_EQ(f[15], -8.0f);

    std::vector<uint32_t> u(5 * 3 * 4, 0);
    qvxy d2{5, 3};
    ASSERT_EQ(qvimage_memory(&img, u.data(), &d2, 0, 4, 32, 4, 0, 0), 0);
    EXPECT_EQ(img.bxts(&img, 0, 4, 0x5), QV_EPIXIES);
    ASSERT_EQ(img.bxts(&img, 0, 4, 0x6), 1);
    int32_t p2[2][3] = {{4, 2, 0}, {0, 1, 0}};
    uint32_t v2[4] = {7, 8, 0xFFFFFFFFu, 1};
    // Two selected pixies consume two values per point: 7 and 8 go to pixel (4, 2), the other pair
    // to (0, 1). Pixel (4, 2) starts at element (2 * 5 + 4) * 4 = 56, so 57 and 58 change and 56
    // keeps its zero.
    ASSERT_EQ(img.bxta(&img, 0x80, v2, p2, 2, 3), 2);
    EXPECT_EQ(u[(2 * 5 + 4) * 4 + 1], 7u);
    EXPECT_EQ(u[(2 * 5 + 4) * 4 + 2], 8u);
    EXPECT_EQ(u[(2 * 5 + 4) * 4 + 0], 0u);
    EXPECT_EQ(u[(1 * 5 + 0) * 4 + 1], 0xFFFFFFFFu);
    uint32_t inc[4] = {1, 1, 1, 1};
    ASSERT_EQ(img.bxta(&img, 0, inc, p2, 2, 1), 2);
    EXPECT_EQ(u[(1 * 5 + 0) * 4 + 1], 0u);  // wraps in 32 bits

    std::vector<double> dd(3 * 3 * 2, 1.0);
    qvxy d3{3, 3};
    ASSERT_EQ(qvimage_memory(&img, dd.data(), &d3, 0, 32, 0, 2, 2, 0), 0);
    ASSERT_EQ(img.bxts(&img, 0, 32, 3), 1);
    int32_t p3[1][3] = {{2, 2, 0}};
    double v3[2] = {0.25, 0.5};
    // Operation 5 subtracts on doubles as well: 1 - 0.25 = 0.75 and 1 - 0.5 = 0.5, in elements 16
    // and 17 of pixel (2, 2).
    ASSERT_EQ(img.bxta(&img, 0x80, v3, p3, 1, 5), 1);
    EXPECT_DOUBLE_EQ(dd[16], 0.75);
    EXPECT_DOUBLE_EQ(dd[17], 0.5);
}

// Line I/O and block transfers beyond 4 GiB of buffer: a sparse mapping holds
// the image, and only the pages touched are backed.
TEST(MemoryImage, TransfersBeyond4GiB)
{
    const size_t X = 70000, Y = 70000;
    const size_t bytes = X * Y;
    // The mapping spans 4.9 billion bytes, and MAP_NORESERVE asks for no swap to be set aside for
    // it. A system that still refuses skips the test instead of failing it.
    void *m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) GTEST_SKIP() << "no sparse mapping of " << bytes << " bytes";
    auto *base = static_cast<uint8_t *>(m);
    qvimage img;
    qvxy dims{int(X), int(Y)};
    ASSERT_EQ(qvimage_memory(&img, base, &dims, 0, 1, 8, 1, 1, 0), 0);
    const size_t far = (Y - 2) * X + 100;  // beyond 2^32
    ASSERT_GT(far, size_t{1} << 32);
    for (int i = 0; i < 8; ++i) base[far + i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(img.ioset(&img, 0, 1, 1), 1);
    uint8_t line[8] = {};
    ASSERT_EQ(img.ioread(&img, 0, line, 8, 100, int(Y - 2)), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(line[i], i + 1);
    ASSERT_EQ(img.bxts(&img, 0, 1, 1), 1);
    int32_t pt[3] = {int32_t(X - 1), int32_t(Y - 1), 0};
    uint8_t v = 77;
    ASSERT_EQ(img.bxta(&img, 0x80, &v, pt, 1, 3), 1);
    EXPECT_EQ(base[bytes - 1], 77);
    qvimbxt bx{};
    ASSERT_EQ(qvimbxts(&bx, &img, 0, 1, 1), 1);
    int32_t p2[3] = {int32_t(X - 2), int32_t(Y - 1), 0};
    uint8_t w = 5;
    // This set-up lives in a separate qvimbxt record instead of the image. The points are window
    // coordinates although 0x80 is not passed: (X - 2, Y - 1) lands on the last byte but one.
    ASSERT_EQ(qvimbxta(&bx, &img, 0, &w, p2, 1, 3), 1);
    EXPECT_EQ(base[bytes - 2], 5);
    munmap(m, bytes);
}

}  // namespace
