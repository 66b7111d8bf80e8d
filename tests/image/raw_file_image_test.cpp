// Raw file image: files written through the image and read back, with the
// file bytes checked directly; qvimage_filewrite of memory images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "qv_copy_ops.h"
#include "qv_frame.h"
#include "qv_image.h"
#include "qv_rawfile.h"
#include "qv_status.h"

namespace {

// Exercises an image whose pixels live in a plain headerless file. Tests put a small file in place
// or let the image create one, move pixels through the image's own function slots, then compare
// the bytes on disk. A transfer needs a preceding ioset, which fixes scan direction and element
// type, and written pixels are looked for in the file only after qvimage_filedone or bufio_done
// has closed it. Other tests go from a memory image through qvimage_filewrite to a file, with an
// Abort record counting the lines and stopping the write.
std::string temp_path(const char *name)
{
    // The process id keeps test processes that run at the same time from overwriting each other's
    // files.
    return testing::TempDir() + "qv_rawfile_" + std::to_string(getpid()) + "_" + name;
}

std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    // The empty braces make the end-of-stream iterator. A file that cannot be opened gives an
    // empty vector, so callers check the size before they index.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool file_exists(const std::string &path)
{
    struct stat sb;
    return stat(path.c_str(), &sb) == 0;
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &b)
{
    // Opening for output truncates an old file, and the stream closes on return, so the bytes are
    // on disk before an image opens the path.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(RawFileImage, RowsWrittenLandAtTheirBytePositions)
{
    const std::string path = temp_path("rows");
    qvimage img;
    bufio *b = nullptr;
    qvxy dims{100, 10};
    ASSERT_EQ(qvimage_file(&img, &b, path.c_str(), "w+b", &dims, 2, 16, 1, 1, 0), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(img.tag, 7), "QVIMFIB");
    // The scan direction belongs to ioset, not to the transfer calls: 0 moves along a row,
    // QVIM_SCAN_Y down a column. Changing direction takes another ioset, as further down.
    ASSERT_EQ(img.ioset(&img, 0, QVIM_DT_LOW | 2, 1), 1);
    std::vector<uint16_t> line(100);
    for (int y = 0; y < 10; ++y) {
        // The value encodes its position, so a misplaced pixel shows where it came from. The
        // largest, 9 * 1000 + 99 = 9099, fits 16 bits.
        for (int x = 0; x < 100; ++x) line[x] = static_cast<uint16_t>(y * 1000 + x);
        ASSERT_EQ(img.iorite(&img, 0, line.data(), 100, 0, y), 100u);
    }
    // Pixel (3, 2) reads back, as a row and as a column.
    uint16_t v = 0;
    EXPECT_EQ(img.ioread(&img, 0, &v, 1, 3, 2), 1u);
    EXPECT_EQ(v, 2003);
    ASSERT_EQ(img.ioset(&img, QVIM_SCAN_Y, QVIM_DT_LOW | 2, 1), 1);
    uint16_t col[10];
    EXPECT_EQ(img.ioread(&img, 0, col, 10, 7, 0), 10u);
    // Consecutive elements of a column read lie one row apart in the file: 7, 1007, 2007 and so
    // on.
    for (int y = 0; y < 10; ++y) EXPECT_EQ(col[y], y * 1000 + 7);
    EXPECT_EQ(img.aeiou(&img, 'e', 0, 0, nullptr), 0u);
    // Closing must come before file_bytes, which opens the path separately and would not see data
    // still held in the buffer. It also nulls the handle and turns the image into a null image.
    EXPECT_EQ(qvimage_filedone(&img, &b), 0);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(std::string(img.tag), "NULL2");
    auto bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), 2000u);
    EXPECT_EQ(bytes[406] | bytes[407] << 8, 2003);  // 2 * (3 + 2 * 100)
    std::remove(path.c_str());
}

TEST(RawFileImage, WindowsColumnsAndWrappingReads)
{
    const std::string path = temp_path("window");
    std::vector<uint8_t> content(12 * 5);
    // Each byte holds its own offset, y * 12 + x, so a value read back names the pixel it came
    // from.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
    write_bytes(path, content);
    qvimage img;
    bufio *b = nullptr;
    qvxy dims{12, 5};
    ASSERT_EQ(qvimage_file(&img, &b, path.c_str(), "r+b", &dims, 1, 8, 1, 1, 64), 0);
    // The far corner is exclusive: columns 2 to 5 and rows 1 to 3, 4 by 3 pixels. Coordinates
    // passed to the transfers below are relative to this window.
    ASSERT_EQ(qvimage_setwind(&img, 2, 1, 6, 4), 0);
    ASSERT_EQ(img.ioset(&img, QVIM_SCAN_WRAP, QVIM_DT_LOW | 1, 1), 1);
    uint8_t out[12];
    EXPECT_EQ(img.ioread(&img, 0, out, 12, 0, 0), 12u);
    // For i = 5 the read has wrapped to the window's second row: (1 + 1) * 12 + 2 + 1 = 27, which
    // is file pixel (3, 2).
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], (1 + i / 4) * 12 + 2 + i % 4) << i;
    // Window position (1, 2) is in the last row, so only 4 - 1 = 3 pixels remain and the count is
    // cut from 12 to 3.
    EXPECT_EQ(img.ioread(&img, 0, out, 12, 1, 2), 3u);  // the window ends
    ASSERT_EQ(img.ioset(&img, QVIM_SCAN_Y | QVIM_SCAN_WRAP, QVIM_DT_LOW | 1, 1), 1);
    EXPECT_EQ(img.ioread(&img, 0, out, 5, 1, 1), 5u);
    // Window (1, 1) is file pixel (3, 2). The scan takes rows 2 and 3 of column 3, then wraps to
    // the window's top row in column 4: 27, 39, 16, 28, 40.
    const uint8_t want[5] = {2 * 12 + 3, 3 * 12 + 3, 1 * 12 + 4, 2 * 12 + 4, 3 * 12 + 4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], want[i]) << i;
    // Column writes land one row apart.
    uint8_t w[3] = {200, 201, 202};
    // Window (3, 0) is file pixel (5, 1), and three pixels fill that column of the window exactly,
    // down to row 3.
    EXPECT_EQ(img.iorite(&img, 0, w, 3, 3, 0), 3u);
    qvimage_filedone(&img, &b);
    auto bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), content.size());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 12; ++x) {
            // Rows 1 to 3 of column 5 hold 200 to 202, hence 199 + y. The other bytes must be
            // unchanged, which also catches a write that spills beyond the window.
            const uint8_t expect = (x == 5 && y >= 1 && y <= 3) ? static_cast<uint8_t>(199 + y) : content[y * 12 + x];
            ASSERT_EQ(bytes[y * 12 + x], expect) << x << "," << y;
        }
    std::remove(path.c_str());
}

// A 12-bit image stored in the low bits, requested filling the element from
// the top and in the other byte order: reads and writes adjust on the way,
// and a converting write leaves the caller's buffer as it was.
TEST(RawFileImage, BitAdjustmentAndByteOrder)
{
    const std::string path = temp_path("adjust");
    qvimage img;
    bufio *b = nullptr;
    qvxy dims{3, 2};
    ASSERT_EQ(qvimage_file(&img, &b, path.c_str(), "w+b", &dims, 2, 12, 1, 1, 0), 0);
    // The first pass writes the three pixels of row 1, the second the two pixels of column 1, so
    // the adjustment is tested for contiguous and for spaced elements.
    for (uint32_t scan : {0u, uint32_t(QVIM_SCAN_Y)}) {
        ASSERT_EQ(img.ioset(&img, scan, QVIM_DT_TOP | 2, 1), 1);
        // Twelve significant bits sit at the top of each element, with the low four zero. 0xABC0
        // is therefore stored as 0x0ABC and shifted back up when read.
        const uint16_t top[3] = {0xABC0, 0x0010, 0xFFF0};
        uint16_t copy[3];
        std::memcpy(copy, top, sizeof top);
        const int x = scan ? 1 : 0, y = scan ? 0 : 1;
        EXPECT_EQ(img.iorite(&img, 0, copy, scan ? 2 : 3, x, y), scan ? 2u : 3u);
        EXPECT_EQ(std::memcmp(copy, top, sizeof top), 0);
        uint16_t back[3] = {};
        EXPECT_EQ(img.ioread(&img, 0, back, scan ? 2 : 3, x, y), scan ? 2u : 3u);
        for (int i = 0; i < (scan ? 2 : 3); ++i) EXPECT_EQ(back[i], top[i]) << scan << " " << i;
    }
    // Only the byte order differs from the file now, so no shift takes place: 0x3412 becomes
    // 0x1234 and is stored low byte first as 34 12.
    ASSERT_EQ(img.ioset(&img, 0, QVIM_DT_LOW | QVIM_DT_SWAP | 2, 1), 1);
    const uint16_t swapped[3] = {0x3412, 0x0100, 0xFF0F};
    uint16_t copy[3];
    std::memcpy(copy, swapped, sizeof copy);
    EXPECT_EQ(img.iorite(&img, 0, copy, 3, 0, 0), 3u);
    EXPECT_EQ(std::memcmp(copy, swapped, sizeof copy), 0);
    qvimage_filedone(&img, &b);
    auto bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), 12u);
    const uint8_t want[12] = {0x34, 0x12, 0x01, 0x00, 0xFF, 0x0F,   // row 0: byte order changed
                              0xBC, 0x0A, 0x01, 0x00, 0xFF, 0x0F};  // row 1: shifted down by 4
    // Column writes put (0xABC, 0x001) at (1, 0) and (1, 1); the row write
    // of row 0 came last.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bytes[i], want[i]) << i;
    std::remove(path.c_str());
}

TEST(RawFileImage, RefusalsAndReadsPastTheEnd)
{
    const std::string path = temp_path("short");
    // Ten bytes stand in for an image described as 100 * 10 * 2 = 2000 bytes. Opening it for
    // reading still succeeds below; the shortage shows up only when pixels are read.
    write_bytes(path, std::vector<uint8_t>(10, 5));
    qvimage img;
    bufio *b = nullptr;
    qvxy dims{100, 10};
    EXPECT_EQ(qvimage_file(&img, nullptr, path.c_str(), "rb", &dims, 2, 16, 1, 1, 0), QV_EARG);
    EXPECT_EQ(qvimage_file(&img, &b, nullptr, "rb", &dims, 2, 16, 1, 1, 0), QV_EARG);
    // The handle must be null on entry. This pointer serves only as a non-null value and does not
    // point to a bufio, so the refusal has to come without using it.
    bufio *set = reinterpret_cast<bufio *>(&img);
    EXPECT_EQ(qvimage_file(&img, &set, path.c_str(), "wb", &dims, 2, 16, 1, 1, 0), QV_EARG);
    // Mode "wb" would have truncated the file, so ten remaining bytes prove that the arguments are
    // checked before the file is opened.
    EXPECT_EQ(file_bytes(path).size(), 10u);  // not touched
    qvxy bad{0, 10};
    EXPECT_EQ(qvimage_file(&img, &b, path.c_str(), "rb", &bad, 2, 16, 1, 1, 0), QV_ESTATE);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(qvimage_file(&img, &b, path.c_str(), "rb", &dims, 2, 16, 3, 3, 0), QV_EPIXIES);
    EXPECT_LT(qvimage_file(&img, &b, (path + ".missing").c_str(), "rb", &dims, 2, 16, 1, 1, 0), 0);
    ASSERT_EQ(qvimage_file(&img, &b, path.c_str(), "rb", &dims, 2, 16, 1, 1, 0), 0);
    // Bits and byte order can be adjusted, but the element size, the number kind and the pixie
    // count must match the file; a mismatch is refused rather than converted.
    EXPECT_EQ(img.ioset(&img, 0, 1, 1), QV_ETYPE);
    EXPECT_EQ(img.ioset(&img, 0, QVIM_FLOAT, 1), QV_ETYPE);
    EXPECT_EQ(img.ioset(&img, 0, 2, 3), QV_EPIXIES);
    EXPECT_EQ(img.ioset(&img, QVIM_SCAN_Z, 2, 1), QV_ENOTOFFERED);
    EXPECT_EQ(img.imapset(&img, 0, 2, 1), QV_ENOTOFFERED);
    ASSERT_EQ(img.ioset(&img, 0, QVIM_DT_LOW | 2, 1), 1);
    // The filler differs from both the file's bytes and zero, so a zero found later was put there
    // by the read.
    std::vector<uint16_t> line(100, 0xEEEE);
    // The full count comes back although the file holds only five pixels. A caller learns of the
    // missing data from the 'e' query, not from the count.
    EXPECT_EQ(img.ioread(&img, 0, line.data(), 100, 0, 0), 100u);
    EXPECT_EQ(line[4], 0x0505);
    // Pixel 4 uses bytes 8 and 9, the last in the file. Pixel 5 would start at byte 10, so it is
    // filled with zero.
    EXPECT_EQ(line[5], 0);  // past the end
    EXPECT_EQ(img.aeiou(&img, 'e', 0, 0, nullptr), uint32_t(QV_EDATA));
    // The error stays until a query passes 1. That query still reports it and clears it, so the
    // next one answers 0.
    EXPECT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr), uint32_t(QV_EDATA));
    EXPECT_EQ(img.aeiou(&img, 'e', 0, 0, nullptr), 0u);
    // Unchecked positions outside the image move nothing.
    ASSERT_EQ(img.ioset(&img, QVIM_SCAN_NOCHECK, QVIM_DT_LOW | 2, 1), 1);
    EXPECT_EQ(img.ioread(&img, 0, line.data(), 4, -3, 0), 0u);
    EXPECT_EQ(img.ioread(&img, 0, line.data(), 4, 0, 10), 0u);
    EXPECT_EQ(img.iorite(&img, 0, line.data(), 4, 0, -1), 0u);
    EXPECT_EQ(img.aeiou(&img, 'B', 0, 0, nullptr), 0x15555555u);
    EXPECT_EQ(img.aeiou(&img, 'I', 0, 0, nullptr), 0xFFFFFFFFu / 2);
    EXPECT_EQ(img.aeiou(&img, 'b', 0, 0, nullptr), 0x2002u);
    EXPECT_EQ(img.aeiou(&img, 'i', 0, 0, nullptr), 0x2001u);
    qvimage_filedone(&img, &b);
    std::remove(path.c_str());
}

TEST(RawFileImage, PointsThroughTheGenericBlockTransfer)
{
    const std::string path = temp_path("points");
    write_bytes(path, std::vector<uint8_t>(8 * 4, 10));
    qvimage img;
    bufio *b = nullptr;
    qvxy dims{8, 4};
    ASSERT_EQ(qvimage_file(&img, &b, path.c_str(), "r+b", &dims, 1, 8, 1, 1, 0), 0);
    // Without bxts no block transfer is set up, so the call returns 0 and the null value and point
    // pointers do no harm.
    EXPECT_EQ(img.bxta(&img, 0, nullptr, nullptr, 1, 3), 0);  // before bxts
    ASSERT_EQ(img.bxts(&img, 0, QVIM_DT_LOW | 1, 1), 1);
    int32_t pts[2][3] = {{1, 1, 0}, {7, 3, 0}};
    uint8_t vals[2] = {5, 250};
    // The return value counts the points handled. Each value is added to the byte in place: 10 + 5
    // = 15 at (1, 1), and 10 + 250 = 260, kept as 260 - 256 = 4, at (7, 3).
    EXPECT_EQ(img.bxta(&img, 0, vals, pts, 2, QVIM_BXT_ADD), 2);
    qvimage_filedone(&img, &b);
    auto bytes = file_bytes(path);
    EXPECT_EQ(bytes[1 * 8 + 1], 15);
    EXPECT_EQ(bytes[3 * 8 + 7], 4);  // 8-bit wrap
    EXPECT_EQ(bytes[0], 10);
    std::remove(path.c_str());
}

// An abort record with state of its own. The base must stay the first member, because abort_fn
// casts the qvabort pointer it receives back to Abort.
struct Abort {
    qvabort base;
    int stop_at;
    int calls;
};
// Counts each call and answers nonzero from line stop_at on. qvimage_filewrite hands that answer,
// 3, back as its own result.
int abort_fn(qvabort *self, int line, int)
{
    Abort *a = reinterpret_cast<Abort *>(self);
    ++a->calls;
    return line >= a->stop_at ? 3 : 0;
}

TEST(RawFileImage, FileWriteOfAWindow)
{
    const int W = 640, H = 480;
    std::vector<uint8_t> buf(size_t(W) * H);
    // One row further adds 640 * 7 + 1 = 4481, or 129 modulo 256, so neighbouring rows differ and
    // a repeated or skipped row is noticed.
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 7 + i / W);
    qvimage img;
    qvxy dims{W, H};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 1, 8, 1, 1, 0), 0);
    const std::string path = temp_path("whole");
    // The stop line lies far beyond the 480 rows, so this record only counts: one call for each
    // line written.
    Abort never{{abort_fn}, 1 << 30, 0};
    EXPECT_EQ(qvimage_filewrite(&never.base, &img, path.c_str(), nullptr, 0), 0);
    EXPECT_EQ(never.calls, H);
    EXPECT_EQ(file_bytes(path), buf);
    // A window of a three-pixie 16-bit image: row order, pixies interleaved.
    std::vector<uint16_t> rgb(5 * 4 * 3);
    // The high byte is the element index, at most 59, and the low byte is 1, so lost elements and
    // exchanged bytes both show.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint16_t>(0x100 * i + 1);
    qvimage c;
    qvxy cd{5, 4};
    ASSERT_EQ(qvimage_memory(&c, rgb.data(), &cd, 0, 2, 16, 3, 67, 0), 0);
    ASSERT_EQ(qvimage_setwind(&c, 1, 1, 3, 3), 0);
    EXPECT_EQ(qvimage_filewrite(nullptr, &c, path.c_str(), "wb", 4096), 0);
    auto bytes = file_bytes(path);
    // The window holds 2 by 2 pixels of three 2-byte pixies, 24 bytes. The path still held the
    // 307200-byte file from above, so the size also proves that the old contents were dropped.
    ASSERT_EQ(bytes.size(), 2u * 2 * 3 * 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int k = 0; k < 3; ++k) {
                // For x = 0, y = 1, k = 2 the file offset is ((2 + 0) * 3 + 2) * 2 = 16, and the
                // source element is (2 * 5 + 1) * 3 + 2 = 35, because the window starts at (1, 1).
                const size_t at = ((size_t(y) * 2 + x) * 3 + k) * 2;
                EXPECT_EQ(bytes[at] | bytes[at + 1] << 8, rgb[((size_t(y) + 1) * 5 + x + 1) * 3 + k]);
            }
    std::remove(path.c_str());
}

TEST(RawFileImage, FileWriteStoppedOrFailedRemovesTheFile)
{
    std::vector<uint8_t> buf(16 * 8, 1);
    qvimage img;
    qvxy dims{16, 8};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 1, 8, 1, 1, 0), 0);
    const std::string path = temp_path("stopped");
    Abort stop{{abort_fn}, 3, 0};
    EXPECT_EQ(qvimage_filewrite(&stop.base, &img, path.c_str(), "wb", 0), 3);
    EXPECT_EQ(stop.calls, 5);  // lines 0, 1, 2, then line 3 twice
    EXPECT_FALSE(file_exists(path));
    // An image that refuses line I/O: its refusal, and no file left.
    qvimage nul;
    qvimage_defnop(&nul, &dims, &img.data, nullptr);
    // Only this slot is replaced, so the refusal comes from ioset, before a line is read, and its
    // code must reach the caller unchanged.
    nul.ioset = [](qvimage *, uint32_t, uint32_t, uint32_t) { return int(QV_ETYPE); };
    EXPECT_EQ(qvimage_filewrite(nullptr, &nul, path.c_str(), nullptr, 0), QV_ETYPE);
    EXPECT_FALSE(file_exists(path));
    // An image that moves nothing: a read failure.
    qvimage_defnop(&nul, &dims, &img.data, nullptr);
    EXPECT_EQ(qvimage_filewrite(nullptr, &nul, path.c_str(), nullptr, 0), QV_EIO);
    EXPECT_FALSE(file_exists(path));
    // A file that cannot be created.
    EXPECT_EQ(qvimage_filewrite(nullptr, &img, "/nonexistent-dir/x.raw", nullptr, 0), QV_EOPENWRITE);
}

TEST(RawFileImage, ReadAndWrittenThroughCopies)
{
    const std::string path = temp_path("copies");
    std::vector<uint16_t> in(9 * 7);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint16_t>(0x1234 + 97 * i);
    qvimage src;
    qvxy d{9, 7};
    ASSERT_EQ(qvimage_memory(&src, in.data(), &d, 0, 2, 16, 1, 1, 0), 0);
    qvimage file;
    bufio *b = nullptr;
    // Mode "w+b" creates the file and allows reading too, so one image serves as destination of
    // the first copy and source of the second.
    ASSERT_EQ(qvimage_file(&file, &b, path.c_str(), "w+b", &d, 2, 16, 1, 1, 256), 0);
    ASSERT_EQ(qvip8_copy(nullptr, &src, &file), 0);
    std::vector<uint16_t> out(in.size(), 0);
    qvimage dst;
    ASSERT_EQ(qvimage_memory(&dst, out.data(), &d, 0, 2, 16, 1, 1, 0), 0);
    // The copy back runs while the file is still open, so it must see pixels that may not have
    // left the buffer yet.
    ASSERT_EQ(qvip8_copy(nullptr, &file, &dst), 0);
    EXPECT_EQ(out, in);
    EXPECT_EQ(file.aeiou(&file, 'e', 0, 0, nullptr), 0u);
    qvimage_filedone(&file, &b);
    auto bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), in.size() * 2);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(bytes[2 * i] | bytes[2 * i + 1] << 8, in[i]) << i;
    std::remove(path.c_str());
}

}  // namespace

// Over a buffered file the caller opened and keeps: rows read from their byte
// positions, a row written lands in the file once the caller closes it; one
// pixie only, a positive size, and every pointer given.
TEST(RawFileImage, OverTheCallersOpenFile)
{
    const std::string path = temp_path("callers");
    std::vector<uint8_t> content(10 * 4);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(3 * i + 1);
    write_bytes(path, content);
    bufio b{};
    // The caller opens the file before the image is built on it, and the image borrows the bufio.
    // The caller therefore ends with bufio_done, not qvimage_filedone.
    ASSERT_EQ(bufio_init(&b, path.c_str(), "r+b", 0, 0), 0);
    qvimdata d{};
    qviminitdata(&d, 1, 8, 1, 1);
    const qvxy dims{10, 4};
    qvimage img;
    ASSERT_EQ(qvimage_filebufio(&img, &b, &dims, &d), 0);
    ASSERT_EQ(img.ioset(&img, 0, QVIM_DT_LOW | 1, 1), 1);
    uint8_t row[10];
    EXPECT_EQ(img.ioread(&img, 0, row, 10, 0, 2), 10u);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(row[x], content[20 + x]) << x;
    const uint8_t w[4] = {9, 8, 7, 6};
    // Position (3, 1) is byte 1 * 10 + 3 = 13, so the four values cover bytes 13 to 16, the range
    // tested below.
    EXPECT_EQ(img.iorite(&img, 0, const_cast<uint8_t *>(w), 4, 3, 1), 4u);
    bufio_done(&b);
    auto bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), content.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], i >= 13 && i < 17 ? w[i - 13] : content[i]) << i;
    // A copy of the valid descriptor with one field changed, so the refusal can only be due to the
    // pixie count.
    qvimdata three = d;
    three.pixies = 3;
    const qvxy none{0, 4};
    ASSERT_EQ(bufio_init(&b, path.c_str(), "rb", 0, 0), 0);
    EXPECT_EQ(qvimage_filebufio(&img, &b, &dims, &three), QV_EPIXIES);
    EXPECT_EQ(qvimage_filebufio(&img, &b, &none, &d), QV_ESTATE);
    EXPECT_EQ(qvimage_filebufio(&img, nullptr, &dims, &d), QV_EARG);
    EXPECT_EQ(qvimage_filebufio(&img, &b, &dims, nullptr), QV_EARG);
    // The refused calls leave the file open and in the caller's hands, so it still has to be
    // closed here.
    bufio_done(&b);
    std::remove(path.c_str());
}
