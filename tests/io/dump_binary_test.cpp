// Native raw, bit-packed and hexadecimal dumps, checked against numpy and xxd.
#include "io/dump_test_util.hpp"

#include <sstream>

#include "qv_converter.h"
#include "qv_status.h"

using dtest::bytes;
using dtest::volume;

namespace {

std::string file_of(const std::string &p) { return "'" + p + "'"; }

// ---- Native raw ------------------------------------------------------------------

TEST(RawDump, SizesAndResultsAgainstTheWindow)
{
    volume v(4, 2, 1, QVIM_UINT16, 16, 3);
    const std::string p = dtest::tmp("raw48.bin");
    ASSERT_EQ(qvio8_binwrite(nullptr, &v.img, p.c_str()), 1);
    EXPECT_EQ(ftest::read_file(p), v.data);
    struct { int h; int result; } cases[] = {{2, 1}, {1, 0}, {3, QV_EDATA}};
    for (auto c : cases) {
        SCOPED_TRACE(c.h);
        volume r(4, c.h, 1, QVIM_UINT16, 16, 3);
        r.clear();
        EXPECT_EQ(qvio8_binread(nullptr, &r.img, p.c_str(), 0), c.result);
        const size_t n = std::min<size_t>(r.data.size(), v.data.size());
        EXPECT_TRUE(std::equal(r.data.begin(), r.data.begin() + n, v.data.begin()));
        // Bytes the file lacks read as 0.
        for (size_t i = n; i < r.data.size(); ++i) ASSERT_EQ(r.data[i], 0);
    }
    std::remove(p.c_str());
}

// Every element type, 1 and 3 pixies, 2-D windows and 3-D planes: numpy reads
// the file as (planes, rows, width, pixies) of the element type and finds the
// formula; the file reads back into a cleared image unchanged. A 4-byte file
// window makes most lines cross a window boundary.
TEST(RawDump, NumpyReadsEveryTypeAndTheFileReadsBack)
{
    const int types[] = {QVIM_UINT8, QVIM_UINT16, QVIM_UINT32, QVIM_FLOAT, QVIM_DOUBLE};
    std::string script = "import numpy as np\n";
    std::vector<std::string> paths;
    int k = 0;
    for (int setting : {0, 2}) {
        dtest::setting s(setting);
        for (int t : types) {
            for (int pixies : {1, 3}) {
                for (bool three : {false, true}) {
                    SCOPED_TRACE(testing::Message() << t << " " << pixies << " " << three << " " << setting);
                    volume v(5, 3, three ? 2 : 1, t, t == QVIM_UINT16 ? 12 : 8 * (t == 32 ? 8 : t == 16 ? 4 : t), pixies);
                    const std::string p = dtest::tmp("raw" + std::to_string(k++) + ".bin");
                    paths.push_back(p);
                    if (three) ASSERT_EQ(qvio8_binwriteseq(nullptr, &v.img3, p.c_str()), 1);
                    else ASSERT_EQ(qvio8_binwrite(nullptr, &v.img, p.c_str()), 1);
                    std::ostringstream py;
                    const int bits = v.real() ? 16 : v.bits;
                    py << "a = np.fromfile(" << "'" << p << "', dtype=np." << v.np_type() << ").reshape(" << v.d
                       << ", 3, 5, " << pixies << ")\n"
                       << "z, y, x, p = np.indices(a.shape)\n"
                       << "assert (a == (" << dtest::py_formula << " % (1 << " << bits << "))).all(), '" << p
                       << "'\n";
                    script += py.str();
                    const bytes want = v.data;
                    v.clear();
                    if (three) EXPECT_EQ(qvio8_binreadseq(nullptr, &v.img3, p.c_str(), 0, 0, 0), 1);
                    else EXPECT_EQ(qvio8_binread(nullptr, &v.img, p.c_str(), 0), 1);
                    EXPECT_EQ(v.data, want);
                }
            }
        }
    }
    dtest::expect_python(script + "print('ok')\n");
    for (auto &p : paths) std::remove(p.c_str());
}

// Images without direct memory access (here a converter view presenting
// 16-bit values as 32-bit ones) go through the file window line by line,
// lines crossing its edges through a buffer: for every window size from 2
// bytes the file holds the widened values and reads back.
TEST(RawDump, ThroughTheFileWindow)
{
    volume v(5, 7, 3, QVIM_UINT16, 16, 3);
    bytes wide;
    for (size_t i = 0; i < v.data.size(); i += 2) wide.insert(wide.end(), {v.data[i], v.data[i + 1], 0, 0});
    const bytes want = v.data;
    const std::string p = dtest::tmp("windowed.bin");
    qvimdata d;
    ASSERT_EQ(qviminitdata(&d, QVIM_UINT32, 16, 3, 0), 1);
    for (int setting : {0, 1, 5, 7}) {
        SCOPED_TRACE(setting);
        dtest::setting s(setting);
        qvimage3 view;
        ASSERT_EQ(qvimage3_converter(&view, &v.img3, &d, 0, 0, 0, 0), 0);
        ASSERT_EQ(qvio8_binwriteseq(nullptr, &view, p.c_str()), 1);
        EXPECT_EQ(ftest::read_file(p), wide);
        v.clear();
        EXPECT_EQ(qvio8_binreadseq(nullptr, &view, p.c_str(), 0, 0, 0), 1);
        EXPECT_EQ(v.data, want);
        qvimage flat;
        ASSERT_EQ(qvimage_converter(&flat, &v.img, &d, 0, 0, 0, 0), 0);
        ASSERT_EQ(qvimage_setwind(&flat, 1, 2, 4, 20), 0);
        ASSERT_EQ(qvio8_binwrite(nullptr, &flat, p.c_str()), 1);
        bytes part;
        for (int y = 2; y < 20; ++y)
            part.insert(part.end(), wide.begin() + (y * 5 + 1) * 12, wide.begin() + (y * 5 + 4) * 12);
        EXPECT_EQ(ftest::read_file(p), part);
    }
    std::remove(p.c_str());
}

// A window inside the image: only its pixels go to the file and come back.
TEST(RawDump, WindowOnly)
{
    volume v(6, 4, 1, QVIM_UINT8, 8, 1);
    ASSERT_EQ(qvimage_setwind(&v.img, 1, 1, 4, 3), 0);
    const std::string p = dtest::tmp("win.bin");
    ASSERT_EQ(qvio8_binwrite(nullptr, &v.img, p.c_str()), 1);
    bytes want;
    for (int y = 1; y < 3; ++y)
        for (int x = 1; x < 4; ++x) want.push_back(static_cast<uint8_t>(v.get(0, y, x, 0)));
    EXPECT_EQ(ftest::read_file(p), want);
    std::remove(p.c_str());
}

// A foreign header skipped by offset and plane separators by gap, the files
// put together with dd.
TEST(RawDump, OffsetAndGapSkipBytesBuiltWithDd)
{
    ftest::need_tool("dd");
    volume v(3, 2, 2, QVIM_UINT16, 16, 1);
    const std::string planes = dtest::tmp("planes.bin"), out = dtest::tmp("gapped.bin");
    ASSERT_EQ(qvio8_binwriteseq(nullptr, &v.img3, planes.c_str()), 1);
    // 512 bytes of header, plane 0 (12 bytes), 5 bytes of gap, plane 1.
    const std::string q = file_of(out), src = file_of(planes);
    const std::string cmd = "dd if=/dev/urandom of=" + q + " bs=512 count=1 2>/dev/null && " +
                            "dd if=" + src + " of=" + q + " bs=12 count=1 seek=512 oflag=seek_bytes conv=notrunc 2>/dev/null && " +
                            "dd if=/dev/urandom of=" + q + " bs=5 count=1 seek=524 oflag=seek_bytes conv=notrunc 2>/dev/null && " +
                            "dd if=" + src + " of=" + q + " bs=12 skip=1 count=1 seek=529 oflag=seek_bytes conv=notrunc 2>/dev/null";
    bool ok = false;
    ftest::run(cmd, &ok);
    ASSERT_TRUE(ok);
    const bytes want = v.data;
    v.clear();
    EXPECT_EQ(qvio8_binreadseq(nullptr, &v.img3, out.c_str(), 0, 512, 5), 1);
    EXPECT_EQ(v.data, want);
    // The first plane alone through the two-dimensional reader: bytes are left.
    volume one(3, 2, 1, QVIM_UINT16, 16, 1);
    one.clear();
    EXPECT_EQ(qvio8_binread(nullptr, &one.img, out.c_str(), 512), 0);
    EXPECT_TRUE(std::equal(one.data.begin(), one.data.end(), want.begin()));
    // An offset beyond the end: the window reads as zeros, the file is short.
    EXPECT_EQ(qvio8_binread(nullptr, &one.img, out.c_str(), 1u << 20), QV_EDATA);
    std::remove(planes.c_str());
    std::remove(out.c_str());
}

TEST(RawDump, ArgumentsAndFiles)
{
    volume v(2, 2, 1, QVIM_UINT8, 8, 1);
    EXPECT_EQ(qvio8_binwrite(nullptr, nullptr, "x"), QV_EARG);
    EXPECT_EQ(qvio8_binread(nullptr, &v.img, "/nonexistent/dir/f.bin", 0), QV_EOPENREAD);
    EXPECT_EQ(qvio8_binwrite(nullptr, &v.img, "/nonexistent/dir/f.bin"), QV_EOPENWRITE);
    volume real(2, 2, 1, QVIM_FLOAT, 0, 1), wide(2, 2, 1, QVIM_UINT32, 32, 1);
    EXPECT_EQ(qvio8_bin1write(nullptr, &real.img, "x", 0), QV_ETYPE);
    EXPECT_EQ(qvio8_bin1read(nullptr, &wide.img, "x", 0, 0), QV_ETYPE);
}

// The abort answers of the raw writers: 1 finishes with the lines so far,
// other positive answers keep the partial file, negative ones remove it.
TEST(RawDump, AbortAnswers)
{
    volume v(4, 20, 1, QVIM_UINT8, 8, 1);
    const std::string p = dtest::tmp("abort.bin");
    struct { int answer; int result; bool kept; } cases[] = {{1, 1, true}, {5, 5, true}, {-3, -3, false}};
    for (auto c : cases) {
        SCOPED_TRACE(c.answer);
        std::remove(p.c_str());
        ftest::abort_rec ab(c.answer, 3);  // entry, line 0, line 8 answer 0; line 16 stops
        EXPECT_EQ(qvio8_binwrite(ab.rec(), &v.img, p.c_str()), c.result);
        EXPECT_EQ(ftest::exists(p), c.kept);
        if (c.kept) {
            EXPECT_EQ(ftest::read_file(p), bytes(v.data.begin(), v.data.begin() + 16 * 4));
        }
        ASSERT_GE(ab.calls.size(), 5u);
        EXPECT_EQ(ab.calls[3], std::make_pair(16, 20));
        EXPECT_EQ(ab.calls[4], std::make_pair(16, 20));
    }
    std::remove(p.c_str());
}

// ---- Bit-packed ----------------------------------------------------------------------

TEST(PackedDump, SingleByteExamples)
{
    std::vector<uint8_t> px = {255, 0, 255, 0, 0, 0, 0, 128};
    qvimage img = ftest::mem_image(px, 8, 1, QVIM_UINT8, 8, 1, 1);
    const std::string p = dtest::tmp("packed1.bin");
    struct { int flags; bytes file; } cases[] = {{1, {0xA1}}, {0, {0x85}}, {3, px}, {2, px}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(qvio8_bin1write(nullptr, &img, p.c_str(), c.flags), 1);
        EXPECT_EQ(ftest::read_file(p), c.file);
    }
    ftest::write_file(p, {0xA1});
    std::vector<uint8_t> back(8, 7);
    qvimage dst = ftest::mem_image(back, 8, 1, QVIM_UINT8, 8, 1, 1);
    EXPECT_EQ(qvio8_bin1read(nullptr, &dst, p.c_str(), 1, 0), 1);
    EXPECT_EQ(back, (std::vector<uint8_t>{128, 0, 128, 0, 0, 0, 0, 128}));
    std::remove(p.c_str());
}

// numpy.packbits of the top b bits of every value, per line, in either bit
// order, for 1 bit and the bits in use of 8- and 16-bit images whose lines
// end inside a byte; the files read back to those top bits.
TEST(PackedDump, NumpyPackbitsOfTheTopBits)
{
    struct { int type, bits; } kinds[] = {{QVIM_UINT8, 8}, {QVIM_UINT8, 5}, {QVIM_UINT16, 12}, {QVIM_UINT16, 16}};
    std::string script = "import numpy as np\n";
    std::vector<std::string> paths;
    int k = 0;
    for (int setting : {0, 1}) {
        dtest::setting s(setting);
        for (auto kd : kinds) {
            for (int flags : {0, 1, 2, 3}) {
                for (bool three : {false, true}) {
                    SCOPED_TRACE(testing::Message() << kd.type << "/" << kd.bits << " flags " << flags << " " << three);
                    volume v(5, 3, three ? 2 : 1, kd.type, kd.bits, 3);  // 15 values a line
                    const int b = (flags & 2) ? kd.bits : 1;
                    const std::string p = dtest::tmp("pk" + std::to_string(k++) + ".bin");
                    paths.push_back(p);
                    if (three) ASSERT_EQ(qvio8_bin1writeseq(nullptr, &v.img3, p.c_str(), flags), 1);
                    else ASSERT_EQ(qvio8_bin1write(nullptr, &v.img, p.c_str(), flags), 1);
                    std::ostringstream py;
                    py << "z, y, x, p = np.indices((" << v.d << ", 3, 5, 3))\n"
                       << "f = (" << dtest::py_formula << " % (1 << " << kd.bits << ")) >> " << (kd.bits - b) << "\n"
                       << "sh = np.arange(" << b << ")" << ((flags & 1) ? "[::-1]" : "") << "\n"
                       << "bits = ((f[..., None] >> sh) & 1).astype(np.uint8).reshape(" << v.d * 3 << ", -1)\n"
                       << "want = np.packbits(bits, axis=1, bitorder='" << ((flags & 1) ? "big" : "little")
                       << "').tobytes()\n";
                    // A field as wide as the element is the element's native bytes.
                    if (b == 8 * v.elem) py << "want = f.astype('<u" << v.elem << "').tobytes()\n";
                    py << "assert open('" << p << "', 'rb').read() == want, '" << p << "'\n";
                    script += py.str();
                    // Reading gives each value's top b bits.
                    volume r(5, 3, three ? 2 : 1, kd.type, kd.bits, 3);
                    r.clear();
                    if (three) EXPECT_EQ(qvio8_bin1readseq(nullptr, &r.img3, p.c_str(), flags, 0, 0), 1);
                    else EXPECT_EQ(qvio8_bin1read(nullptr, &r.img, p.c_str(), flags, 0), 1);
                    for (int z = 0; z < v.d; ++z)
                        for (int y = 0; y < 3; ++y)
                            for (int x = 0; x < 5; ++x)
                                for (int c = 0; c < 3; ++c) {
                                    const uint64_t top = static_cast<uint64_t>(v.get(z, y, x, c)) >> (kd.bits - b)
                                                                                                << (kd.bits - b);
                                    ASSERT_EQ(r.get(z, y, x, c), top) << z << " " << y << " " << x << " " << c;
                                }
                }
            }
        }
    }
    dtest::expect_python(script + "print('ok')\n");
    for (auto &p : paths) std::remove(p.c_str());
}

// ---- Sequence handle -------------------------------------------------------------------

TEST(RawSequence, AppendsWindowsAndChecksThem)
{
    volume v(100, 100, 1, QVIM_UINT8, 8, 1);
    const std::string p = dtest::tmp("seq.bin");
    void *h = reinterpret_cast<void *>(&v);
    EXPECT_EQ(qvio8_binwriteseqinit(nullptr, &h, p.c_str(), &v.img, 0), QV_EARG);  // handle already set
    h = nullptr;
    EXPECT_EQ(qvio8_binwriteseqinit(nullptr, &h, nullptr, &v.img, 0), QV_EARG);
    EXPECT_EQ(qvio8_binwriteseqdone(nullptr, &h, p.c_str()), QV_EARG);
    ASSERT_EQ(qvio8_binwriteseqinit(nullptr, &h, p.c_str(), &v.img, 0), 0);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(qvio8_binwriteseqadd(nullptr, &h, p.c_str(), &v.img), 1);
    // A window of another width, type or bits would not fit the line.
    volume narrow(99, 100, 1, QVIM_UINT8, 8, 1), deep(100, 100, 1, QVIM_UINT16, 16, 1), bits(100, 100, 1, QVIM_UINT8, 7, 1);
    for (qvimage *bad : {&narrow.img, &deep.img, &bits.img}) EXPECT_EQ(qvio8_binwriteseqadd(nullptr, &h, p.c_str(), bad), QV_EARG);
    // A stopped add leaves the file as it was; the handle goes on.
    ftest::abort_rec stop(2, 2);
    EXPECT_EQ(qvio8_binwriteseqadd(stop.rec(), &h, p.c_str(), &v.img), 2);
    EXPECT_EQ(qvio8_binwriteseqadd(nullptr, &h, p.c_str(), &v.img), 1);
    EXPECT_EQ(qvio8_binwriteseqdone(nullptr, &h, p.c_str()), 0);
    EXPECT_EQ(h, nullptr);
    bytes want;
    for (int i = 0; i < 4; ++i) want.insert(want.end(), v.data.begin(), v.data.end());
    EXPECT_EQ(ftest::read_file(p), want);
    std::remove(p.c_str());
}

TEST(RawSequence, PackedFormAndNegativeStop)
{
    volume v(5, 4, 1, QVIM_UINT16, 12, 3);
    const std::string p = dtest::tmp("seqpk.bin"), one = dtest::tmp("seqpk1.bin");
    void *h = nullptr;
    ASSERT_EQ(qvio8_binwriteseqinit(nullptr, &h, p.c_str(), &v.img, QVDUMP_PACKED | QVDUMP_BITSUSED | QVDUMP_MSBFIRST), 0);
    EXPECT_EQ(qvio8_binwriteseqadd(nullptr, &h, p.c_str(), &v.img), 1);
    EXPECT_EQ(qvio8_binwriteseqadd(nullptr, &h, p.c_str(), &v.img), 1);
    EXPECT_EQ(qvio8_binwriteseqdone(nullptr, &h, p.c_str()), 0);
    ASSERT_EQ(qvio8_bin1write(nullptr, &v.img, one.c_str(), QVDUMP_BITSUSED | QVDUMP_MSBFIRST), 1);
    bytes want = ftest::read_file(one);
    EXPECT_EQ(want.size(), 4u * ((15 * 12 + 7) / 8));
    want.insert(want.end(), want.begin(), want.end());
    EXPECT_EQ(ftest::read_file(p), want);

    volume real(2, 2, 1, QVIM_FLOAT, 0, 1);
    EXPECT_EQ(qvio8_binwriteseqinit(nullptr, &h, p.c_str(), &real.img, QVDUMP_PACKED), QV_ETYPE);
    ASSERT_EQ(qvio8_binwriteseqinit(nullptr, &h, p.c_str(), &v.img, 0), 0);
    EXPECT_EQ(qvio8_binwriteseqadd(nullptr, &h, p.c_str(), &v.img), 1);
    ftest::abort_rec stop(-4, 1);  // the entry ask passes, line 0 stops
    EXPECT_EQ(qvio8_binwriteseqadd(stop.rec(), &h, p.c_str(), &v.img), -4);
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(ftest::exists(p));
    std::remove(one.c_str());
}

// ---- Hexadecimal -------------------------------------------------------------------------

TEST(HexDump, ExampleAndEitherCase)
{
    std::vector<uint8_t> px(4);
    const uint16_t vals[2] = {10, 65535};
    std::memcpy(px.data(), vals, 4);
    qvimage img = ftest::mem_image(px, 2, 1, QVIM_UINT16, 16, 1, 1);
    const std::string p = dtest::tmp("hex.txt");
    ASSERT_EQ(qvio8_hexwrite(nullptr, &img, p.c_str(), '\n'), 1);
    const std::string text = "000AFFFF\n";
    EXPECT_EQ(ftest::read_file(p), bytes(text.begin(), text.end()));
    std::fill(px.begin(), px.end(), 0);
    EXPECT_EQ(qvio8_hexread(nullptr, &img, p.c_str()), 1);
    EXPECT_EQ(std::memcmp(px.data(), vals, 4), 0);

    struct { const char *file; int result; uint16_t a, b; } cases[] = {
        {"-- 000a:\nffFf\n", 1, 10, 65535},  // lower case, any separators before a value
        {"000A", QV_EDATA, 10, 0},          // ends before the window is filled
        {"00xA1234", QV_EDATA, 10, 0x1234}, // a bad digit inside a value
        {"", QV_EDATA, 0, 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.file);
        ftest::write_file(p, bytes(c.file, c.file + std::strlen(c.file)));
        std::fill(px.begin(), px.end(), 0);
        EXPECT_EQ(qvio8_hexread(nullptr, &img, p.c_str()), c.result);
        uint16_t got[2];
        std::memcpy(got, px.data(), 4);
        if (c.result == 1 || c.a) {
            EXPECT_EQ(got[0], c.a);
        }
        if (c.result == 1 || c.b) {
            EXPECT_EQ(got[1], c.b);
        }
    }
    volume wide(2, 2, 1, QVIM_UINT32, 32, 1);
    EXPECT_EQ(qvio8_hexwrite(nullptr, &wide.img, p.c_str(), 0), QV_ETYPE);
    std::remove(p.c_str());
}

// Each line of a uint8 dump is xxd's plain upper-case dump of the raw line,
// each line of a uint16 dump that of the big-endian raw line.
TEST(HexDump, LinesMatchXxd)
{
    ftest::need_tool("xxd");
    for (int type : {QVIM_UINT8, QVIM_UINT16}) {
        SCOPED_TRACE(type);
        dtest::setting s(3);
        volume v(7, 5, 1, type, type == QVIM_UINT8 ? 8 : 16, 3);
        const std::string hex = dtest::tmp("x.txt"), raw = dtest::tmp("x.raw");
        ASSERT_EQ(qvio8_hexwrite(nullptr, &v.img, hex.c_str(), '\n'), 1);
        bytes be;
        for (size_t i = 0; i < v.data.size(); i += v.elem)
            for (int k = v.elem - 1; k >= 0; --k) be.push_back(v.data[i + k]);
        ftest::write_file(raw, be);
        bool ok = false;
        const bytes want = ftest::run("xxd -p -u -c " + std::to_string(7 * 3 * v.elem) + " '" + raw + "'", &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(ftest::read_file(hex), want);
        const bytes keep = v.data;
        v.clear();
        EXPECT_EQ(qvio8_hexread(nullptr, &v.img, hex.c_str()), 1);
        EXPECT_EQ(v.data, keep);
        std::remove(hex.c_str());
        std::remove(raw.c_str());
    }
}

}  // namespace
