// The JPEG coding core, compiled into the test: quality scaling, Huffman
// table refusals, the bits of coded blocks, byte stuffing and the reader's
// stop at markers, transforms against the direct DCT formula.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "formats/jpeg_codec.cpp"
#include "tests/formats/file_test_util.hpp"

using namespace qv::jpeg;

namespace {

TEST(JpegCodec, QualityScaling)
{
    struct cas {
        int quality;
        uint32_t entry0, entry_of_51;  // entries of base values 16 and 51
    };
    const cas cases[] = {{50, 16, 51}, {75, 8, 26}, {10, 80, 255}, {100, 1, 1},  {101, 1, 1},
                         {0, 255, 255}, {-7, 255, 255}, {1, 255, 255}, {25, 32, 102}};
    for (const cas &c : cases) {
        SCOPED_TRACE(c.quality);
        uint32_t out[64];
        scaleQuantTable(std_luma8_dqt, out, c.quality);
        EXPECT_EQ(out[0], c.entry0);
        EXPECT_EQ(out[6], c.entry_of_51);
        for (uint32_t v : out) {
            EXPECT_GE(v, 1u);
            EXPECT_LE(v, 255u);
        }
    }
}

TEST(JpegCodec, StandardTablesAreComplete)
{
    // The AC tables code every run/size pair of baseline data once.
    for (const uint8_t *vals : {std_AcLuma8_DHTVal, std_AcChroma8_DHTVal}) {
        std::set<int> seen(vals, vals + 162);
        EXPECT_EQ(seen.size(), 162u);
        for (int r = 0; r < 16; ++r)
            for (int s = 1; s <= 10; ++s) EXPECT_TRUE(seen.count(16 * r + s));
        EXPECT_TRUE(seen.count(0x00) && seen.count(0xF0));
    }
    int n = 0;
    for (int l = 1; l <= 16; ++l) n += std_AcChroma8_DHTBits[l];
    EXPECT_EQ(n, 162);
}

TEST(JpegCodec, HuffmanRefusals)
{
    dhuff t;
    uint8_t vals[256];
    for (int i = 0; i < 256; ++i) vals[i] = static_cast<uint8_t>(i);
    uint8_t counts[17] = {};
    counts[8] = 255;
    EXPECT_EQ(buildDecodeHuffmanTables(counts, vals, 256, &t, 0), 0);
    counts[9] = 1;  // 256 codes
    EXPECT_EQ(buildDecodeHuffmanTables(counts, vals, 256, &t, 0), -1);
    uint8_t three[17] = {0, 3};  // three codes of one bit
    EXPECT_EQ(buildDecodeHuffmanTables(three, vals, 3, &t, 0), -1);
    uint8_t dc[17] = {0, 0, 17};
    uint8_t dcvals[17];
    for (int i = 0; i < 17; ++i) dcvals[i] = static_cast<uint8_t>(i);
    dc[2] = 0, dc[5] = 17;  // values up to 16
    EXPECT_EQ(buildDecodeHuffmanTables(dc, dcvals, 17, &t, 1), -1);
    EXPECT_EQ(buildDecodeHuffmanTables(dc, dcvals, 17, &t, 0), 0);
}

// Writes one block into a file and returns the entropy bytes.
ftest::bytes code_block(const int16_t *coef, int prev)
{
    const std::string path = ftest::tmp_path("jcb.bin");
    bufio io;
    EXPECT_EQ(bufio_init(&io, path.c_str(), "w+b", 0, 0), 0);
    static bitwriter w;
    std::memset(&w, 0, sizeof w);
    w.io = &io;
    ehuff dc, ac;
    buildEncodeHuffmanTables(std_DcLuma8_DHTBits, std_DcLuma8_DHTVal, &dc);
    buildEncodeHuffmanTables(std_AcLuma8_DHTBits, std_AcLuma8_DHTVal, &ac);
    encodeBlock(&w, coef, &dc, &ac, prev);
    finishBits(&w);
    bufio_done(&io);
    const ftest::bytes f = ftest::read_file(path);
    std::remove(path.c_str());
    return f;
}

// Decodes one block from bytes.
int decode_bytes(const ftest::bytes &data, int16_t *coef, int prev, bitreader *r)
{
    const std::string path = ftest::tmp_path("jdb.bin");
    ftest::write_file(path, data);
    bufio io;
    EXPECT_EQ(bufio_init(&io, path.c_str(), "rb", 0, 0), 0);
    static dhuff dc, ac;
    buildDecodeHuffmanTables(std_DcLuma8_DHTBits, std_DcLuma8_DHTVal, 12, &dc, 1);
    buildDecodeHuffmanTables(std_AcLuma8_DHTBits, std_AcLuma8_DHTVal, 162, &ac, 0);
    seekBits(r, 0);
    r->io = &io;
    r->end = data.size();
    const int st = decodeBlock(r, coef, &dc, &ac, prev);
    bufio_done(&io);
    std::remove(path.c_str());
    return st;
}

TEST(JpegCodec, BlockBits)
{
    struct cas {
        const char *what;
        std::vector<std::pair<int, int>> coefs;  // zig-zag position, value
        int prev;
        ftest::bytes want;
    };
    // Luminance codes: DC category 0 "00", 1 "010"; AC EOB "1010", 0x01 "00",
    // ZRL "11111111001", 0x31 "111010", 0x01 at position 63 without EOB.
    const cas cases[] = {
        {"DC only", {{0, 5}}, 5, {0x2B}},                     // 00 1010 11
        {"DC -1", {{0, 4}}, 5, {0x4A}},                        // 010 0 1010
        {"DC +1", {{0, 6}}, 5, {0x5A}},                        // 010 1 1010
        {"19 zeros then 1", {{0, 0}, {20, 1}}, 0, {0x3F, 0xCF, 0x5A}},  // 00 11111111001 111010 1 1010
        {"last coefficient", {{0, 0}, {63, -1}}, 0, {}},
    };
    for (const cas &c : cases) {
        SCOPED_TRACE(c.what);
        int16_t coef[64] = {};
        for (auto [k, v] : c.coefs) coef[zagzig_order[k]] = static_cast<int16_t>(v);
        const ftest::bytes got = code_block(coef, c.prev);
        if (!c.want.empty()) {
            EXPECT_EQ(got, c.want);
        }
        static bitreader r;
        int16_t back[64];
        ASSERT_EQ(decode_bytes(got, back, c.prev, &r), 0);
        EXPECT_EQ(std::memcmp(back, coef, sizeof coef), 0);
    }
}

TEST(JpegCodec, StuffingAndMarkers)
{
    const std::string path = ftest::tmp_path("jst.bin");
    bufio io;
    ASSERT_EQ(bufio_init(&io, path.c_str(), "w+b", 0, 0), 0);
    static bitwriter w;
    std::memset(&w, 0, sizeof w);
    w.io = &io;
    codeBits(&w, 0xFF, 8);
    codeBits(&w, 0x5, 3);
    finishBits(&w);
    bufio_done(&io);
    EXPECT_EQ(ftest::read_file(path), (ftest::bytes{0xFF, 0x00, 0xBF}));

    // The reader feeds 0xFF for 0xFF 0x00 and zeros from a marker on.
    ftest::write_file(path, {0xFF, 0x00, 0xAB, 0xFF, 0xD9, 0x12});
    ASSERT_EQ(bufio_init(&io, path.c_str(), "rb", 0, 0), 0);
    static bitreader r;
    seekBits(&r, 0);
    r.io = &io;
    r.end = 6;
    fillBits(&r);
    EXPECT_EQ(r.bits >> 40, 0xFFAB00u);
    EXPECT_EQ(r.stopped, 1);
    EXPECT_EQ(r.marker, 0xD9);
    EXPECT_EQ(r.markerpos, 3u);
    bufio_done(&io);
    std::remove(path.c_str());
}

// A bit reader over the bytes of data, written to path; open is false when
// the file could not be read back.
struct bytes_reader {
    bufio io{};
    bitreader r{};
    bool open = false;
    bytes_reader(const std::string &path, const ftest::bytes &data)
    {
        ftest::write_file(path, data);
        open = bufio_init(&io, path.c_str(), "rb", 0, 0) == 0;
        seekBits(&r, 0);
        r.io = &io;
        r.end = data.size();
    }
    ~bytes_reader()
    {
        if (open) bufio_done(&io);
    }
};

// Fill bytes (0xFF before a marker's 0xFF and its byte, any number of them):
// 0xFF ... 0xFF 0x00 is one data byte 0xFF, 0xFF ... 0xFF and a marker byte
// one marker, which the reader stops at and restartBits steps over.
TEST(JpegCodec, FillBytesBeforeMarkers)
{
    const std::string path = ftest::tmp_path("jfill.bin");
    struct cas {
        const char *what;
        ftest::bytes data;
        uint64_t first_bits;  // the top 24 bits fed
        int marker;
        uint64_t markerpos, resume;
    };
    const cas cases[] = {
        {"stuffed byte after fill bytes", {0xFF, 0xFF, 0x00, 0xAB, 0xFF, 0xFF, 0xFF, 0xD9}, 0xFFAB00, 0xD9, 4, 8},
        {"plain marker", {0x12, 0xFF, 0xD9, 0x55}, 0x120000, 0xD9, 1, 3},
        {"fill bytes ending the data", {0x12, 0xFF, 0xFF}, 0x120000, -1, 1, 3},
        {"restart marker after fill bytes", {0x34, 0xFF, 0xFF, 0xFF, 0xD5, 0x56}, 0x340000, 0xD5, 1, 5},
    };
    for (const cas &c : cases) {
        SCOPED_TRACE(c.what);
        bytes_reader br(path, c.data);
        ASSERT_TRUE(br.open);
        bitreader &r = br.r;
        fillBits(&r);
        EXPECT_EQ(r.bits >> 40, c.first_bits);
        EXPECT_EQ(r.stopped, 1);
        EXPECT_EQ(r.marker, c.marker);
        EXPECT_EQ(r.markerpos, c.markerpos);
        if (c.marker >= 0) {
            EXPECT_EQ(r.resume, c.resume);
        }
        // Past a restart marker the data go on with the byte after it.
        const int m = restartBits(&r);
        if (c.marker >= 0xD0 && c.marker <= 0xD7) {
            EXPECT_EQ(m, c.marker);
            fillBits(&r);
            EXPECT_EQ(r.bits >> 56, c.data.back());
        } else {
            EXPECT_EQ(m, -1);
        }
        // The same without the bits fed first: restartBits finds the marker.
        seekBits(&r, 0);
        r.end = c.data.size();
        EXPECT_EQ(restartBits(&r), c.marker >= 0xD0 && c.marker <= 0xD7 ? c.marker : -1);
    }
    std::remove(path.c_str());
}

// The data bits left before the next marker: the bits held that came from the
// data (not the zeros fed after a marker) plus 8 for each byte passed, whether
// they are all 1-bits, and so whether they are data no coder wrote: fewer than
// 8 are padding whatever they hold, exactly 8 1-bits (a whole stuffed 0xFF
// byte) are padding at the scan's end only, anything more is corrupt.
TEST(JpegCodec, LeftoverBits)
{
    const std::string path = ftest::tmp_path("jleft.bin");
    struct cas {
        const char *what;
        ftest::bytes data;
        bool fill;     // bits fed before the count
        int used;      // bits then taken
        uint64_t left;
        bool ones;
        int marker;
    };
    const ftest::bytes ones8x9 = {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0};
    auto then = [](ftest::bytes a, const ftest::bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const cas cases[] = {
        {"nothing held, bytes passed", {0xAB, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x34, 0xFF, 0xFF, 0xD9}, false, 0, 32, false,
         0xD9},
        {"held bits only, 7 left", {0xAB, 0xCD, 0xFF, 0xD9}, true, 9, 7, false, 0xD9},
        {"held bits only, 8 left", {0xAB, 0xCD, 0xFF, 0xD9}, true, 8, 8, false, 0xD9},
        {"held bits past the data", {0xAB, 0xFF, 0xD9}, true, 12, 0, true, 0xD9},
        {"held and passed", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF, 0xD0}, true, 60, 4 + 16, false, 0xD0},
        {"no marker", {1, 2, 3}, false, 0, 24, false, -1},
        {"7 one-bits held", {0xAB, 0x7F, 0xFF, 0xD9}, true, 9, 7, true, 0xD9},
        {"1 one-bit held", {0xAB, 0x01, 0xFF, 0xD0}, true, 15, 1, true, 0xD0},
        {"nothing held, a stuffed 0xFF passed", {0xFF, 0x00, 0xFF, 0xD9}, false, 0, 8, true, 0xD9},
        {"nothing held, a stuffed 0xFF passed before RST0", {0xFF, 0x00, 0xFF, 0xD0}, false, 0, 8, true, 0xD0},
        {"8 one-bits held", {0xAB, 0xFF, 0x00, 0xFF, 0xD9}, true, 8, 8, true, 0xD9},
        {"7 one-bits and a 0 held", {0xAB, 0xFE, 0xFF, 0xD9}, true, 8, 8, false, 0xD9},
        {"a 0 and 7 one-bits passed", {0x7F, 0xFF, 0xD9}, false, 0, 8, false, 0xD9},
        {"1 one-bit held, a stuffed 0xFF passed", {0xAB, 0x01, 0xFF, 0x00, 0xFF, 0xD9}, true, 15, 9, true, 0xD9},
        {"nothing held, stuffed 0xFF and fill bytes passed", {0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xD0}, false, 0,
         16, true, 0xD0},
        {"3 one-bits and two stuffed 0xFF held", {0xA7, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xD0}, true, 5, 19, true, 0xD0},
        {"held 1-bits, a stuffed 0xFF passed", then(ones8x9, {0xFF, 0xD9}), true, 60, 4 + 8, true, 0xD9},
        {"held 1-bits, a byte holding a 0 passed", then(ones8x9, {0xFF, 0xFF, 0x00, 0x7F, 0xFF, 0xD9}), true, 60,
         4 + 24, false, 0xD9},
        {"a stuffed 0xFF, then a byte holding a 0", {0xFF, 0x00, 0xFE, 0xFF, 0xD9}, false, 0, 16, false, 0xD9},
        {"a byte holding a 0, then a stuffed 0xFF", {0x7F, 0xFF, 0x00, 0xFF, 0xD9}, false, 0, 16, false, 0xD9},
        {"one-bits held, then a 0 held", {0xFF, 0x00, 0xFE, 0xFF, 0xD9}, true, 0, 16, false, 0xD9},
    };
    for (const cas &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char mode : {'c', 's', 'i'}) {  // counted; verdict at the scan's end, at an interval's end
            bytes_reader br(path, c.data);
            ASSERT_TRUE(br.open);
            bitreader &r = br.r;
            if (c.fill) {
                fillBits(&r);
                r.bits <<= c.used;
                r.n -= c.used;
            }
            if (mode == 'c') {
                bool ones = !c.ones;
                EXPECT_EQ(leftoverBits(&r, &ones), c.left);
                EXPECT_EQ(ones, c.ones);
            } else {
                const bool scan_end = mode == 's';
                EXPECT_EQ(dataLeftOver(&r, scan_end), c.left > 8 || (c.left == 8 && (!c.ones || !scan_end)))
                    << mode;
            }
            EXPECT_EQ(r.stopped, 1);
            EXPECT_EQ(r.marker, c.marker);
        }
    }
    std::remove(path.c_str());
}

// A DC code that does not decode takes no bit and leaves every coefficient 0,
// so decoding again from there fails the same way (the file reader copies such
// MCUs instead); a code failing after the DC code is -1, the DC value kept.
TEST(JpegCodec, UndecodableDcCodeTakesNoBits)
{
    const std::string path = ftest::tmp_path("jdcfail.bin");
    static dhuff dc, ac;
    ASSERT_EQ(buildDecodeHuffmanTables(std_DcLuma8_DHTBits, std_DcLuma8_DHTVal, 12, &dc, 1), 0);
    ASSERT_EQ(buildDecodeHuffmanTables(std_AcLuma8_DHTBits, std_AcLuma8_DHTVal, 162, &ac, 0), 0);
    struct cas {
        const char *what;
        ftest::bytes data;
        int want;
    };
    // Luminance DC codes are at most 9 bits, AC codes at most 16: ones match none.
    const cas cases[] = {
        {"ones", {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}, dc_undecodable},
        {"DC category 0, then ones", {0x3F, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}, -1},
    };
    for (const cas &c : cases) {
        SCOPED_TRACE(c.what);
        bytes_reader br(path, c.data);
        ASSERT_TRUE(br.open);
        bitreader &r = br.r;
        fillBits(&r);
        const uint64_t bits = r.bits;
        const int n = r.n;
        for (int pass = 0; pass < 2; ++pass) {
            int16_t coef[64];
            std::fill(std::begin(coef), std::end(coef), int16_t{7});
            ASSERT_EQ(decodeBlock(&r, coef, &dc, &ac, 5), c.want);
            EXPECT_EQ(coef[0], c.want == dc_undecodable ? 0 : 5);
            EXPECT_EQ(std::count(coef + 1, coef + 64, 0), 63);
            if (c.want != dc_undecodable) {
                EXPECT_LT(r.n, n);
                break;
            }
            EXPECT_EQ(r.bits, bits);
            EXPECT_EQ(r.n, n);
        }
    }
    std::remove(path.c_str());
}

TEST(JpegCodec, TransformsMatchTheDct)
{
    float blk[64], orig[64];
    for (int i = 0; i < 64; ++i) orig[i] = blk[i] = static_cast<float>((i * 37) % 101) - 50.0f;
    fftBlockFloat(blk);
    // F(u, v) * 8 a(u) a(v) / (8 a(u) a(v)) against the definition.
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s += orig[8 * y + x] * std::cos((2 * y + 1) * u * M_PI / 16) * std::cos((2 * x + 1) * v * M_PI / 16);
            const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
            const double f = 0.25 * cu * cv * s;
            EXPECT_NEAR(blk[8 * u + v] / (8 * aanscalefactor[u] * aanscalefactor[v]), f, 1e-2)
                << u << "," << v;
        }
    // Dequantising with all-ones tables and inverting gives the samples back.
    uint32_t ones[64];
    for (auto &q : ones) q = 1;
    float m[64], d[64];
    buildQuantTableFloat(ones, m);
    buildDequantTableFloat(ones, d);
    for (int i = 0; i < 64; ++i) blk[i] = blk[i] * m[i] * d[i];
    ifftBlockFloat(blk);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(blk[i], orig[i], 1e-3);
}

// The sample stores run in vector lanes; each sample must be what the plain
// scalar formulas give, over values inside, at and beyond every limit.
uint8_t grey_sample(float v)
{
    v = v < -129.0f ? -129.0f : v;
    v = v > 128.0f ? 128.0f : v;
    int t = static_cast<int>(v) + 128;
    return static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
}
float component(float v)
{
    v = v < 0.0f ? 0.0f : v;
    return v > 255.0f ? 255.0f : v;
}
uint8_t colour_sample(float v) { return static_cast<uint8_t>(static_cast<int>(component(v))); }

TEST(JpegCodec, SampleStoresMatchTheScalarFormulas)
{
    const float edges[] = {-1000.0f, -129.5f, -129.0f, -128.5f, -128.0f, -127.99f, -0.5f, -0.0f, 0.0f, 0.49f,
                           0.99f,    1.0f,    126.99f, 127.0f,  127.5f,  128.0f,   128.5f, 255.0f, 400.0f};
    uint32_t seed = 3;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed) >> 8) / 32768.0f;  // -256 ... 256
    };
    for (int round = 0; round < 200; ++round) {
        alignas(32) float b[3][64];
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 64; ++i) b[c][i] = round < 3 ? edges[(i + 7 * c + round * 5) % 19] : next() * (round % 3 + 1) * 0.5f;
        const uint64_t stride = 37;  // rows further apart than a block
        uint8_t grey[8 * 37], colour[8 * 37];
        std::memset(grey, 0xAA, sizeof grey);
        std::memset(colour, 0xAA, sizeof colour);
        storeGreyBlock(b[0], grey, stride);
        storeColourBlock(b[0], b[1], b[2], colour, stride);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                const int i = 8 * r + c;
                SCOPED_TRACE(testing::Message() << "round " << round << " at " << i);
                ASSERT_EQ(grey[r * stride + c], grey_sample(b[0][i]));
                const float Y = component(b[0][i] + 128.0f), Cb = component(b[1][i] + 128.0f) - 128.0f,
                            Cr = component(b[2][i] + 128.0f) - 128.0f;
                const uint8_t *p = colour + r * stride + 3 * c;
                ASSERT_EQ(p[0], colour_sample(Y + 1.402f * Cr));
                ASSERT_EQ(p[1], colour_sample(Y - 0.34414f * Cb - 0.71414f * Cr));
                ASSERT_EQ(p[2], colour_sample(Y + 1.772f * Cb));
            }
        // Chroma blocks of one value each: the flat store gives the bytes of
        // the general one.
        alignas(32) float fcb[64], fcr[64];
        for (int i = 0; i < 64; ++i) fcb[i] = b[1][5], fcr[i] = b[2][9];
        uint8_t general[8 * 37], flat[8 * 37];
        std::memset(general, 0xAA, sizeof general);
        std::memset(flat, 0xAA, sizeof flat);
        storeColourBlock(b[0], fcb, fcr, general, stride);
        storeColourBlockFlatChroma(b[0], b[1][5], b[2][9], flat, stride);
        ASSERT_EQ(std::memcmp(general, flat, sizeof flat), 0) << round;
        for (int r = 0; r < 8; ++r) {
            for (uint64_t c = 8; c < stride && r * stride + c < sizeof grey; ++c) ASSERT_EQ(grey[r * stride + c], 0xAA);
            for (uint64_t c = 24; c < stride && r * stride + c < sizeof colour; ++c) ASSERT_EQ(colour[r * stride + c], 0xAA);
        }
    }
}

// The scalar inverse butterfly along one line of eight values p[0], p[s], ...
void idct_line(float *p, int s)
{
    float tmp0 = p[0], tmp1 = p[2 * s], tmp2 = p[4 * s], tmp3 = p[6 * s];
    float tmp10 = tmp0 + tmp2, tmp11 = tmp0 - tmp2;
    float tmp13 = tmp1 + tmp3, tmp12 = (tmp1 - tmp3) * 1.4142135f - tmp13;
    tmp0 = tmp10 + tmp13;
    tmp3 = tmp10 - tmp13;
    tmp1 = tmp11 + tmp12;
    tmp2 = tmp11 - tmp12;
    const float tmp4i = p[s], tmp5i = p[3 * s], tmp6i = p[5 * s], tmp7i = p[7 * s];
    const float z13 = tmp6i + tmp5i, z10 = tmp6i - tmp5i, z11 = tmp4i + tmp7i, z12 = tmp4i - tmp7i;
    const float tmp7 = z11 + z13;
    tmp11 = (z11 - z13) * 1.4142135f;
    const float z5 = (z10 + z12) * 1.847759f;
    tmp10 = 1.0823922f * z12 - z5;
    tmp12 = -2.613126f * z10 + z5;
    const float tmp6 = tmp12 - tmp7, tmp5 = tmp11 - tmp6, tmp4 = tmp10 + tmp5;
    p[0] = tmp0 + tmp7;
    p[7 * s] = tmp0 - tmp7;
    p[s] = tmp1 + tmp6;
    p[6 * s] = tmp1 - tmp6;
    p[2 * s] = tmp2 + tmp5;
    p[5 * s] = tmp2 - tmp5;
    p[4 * s] = tmp3 + tmp4;
    p[3 * s] = tmp3 - tmp4;
}

// The decoder's transform paths (the inverse transform in place, and the
// dequantise-transform-store paths kept in registers) against the plain road:
// products, columns then rows one line at a time, the scalar store. Every
// sample and every transform output must be the same bits.
TEST(JpegCodec, DecodePathsMatchThePlainRoad)
{
    uint32_t seed = 11;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    struct cas {
        const char *what;
        int nonzero;     // coefficients set (the rest 0), in zig-zag order
        int magnitude;   // largest absolute value
        int quality;
    };
    const cas cases[] = {{"DC only", 1, 1000, 75},   {"low band", 6, 300, 75},     {"half", 32, 200, 50},
                         {"dense", 64, 100, 90},     {"dense extreme", 64, 2047, 10}, {"sparse q100", 10, 1023, 100},
                         {"one AC extreme", 2, 2047, 5}, {"first row only", -8, 500, 75},
                         {"first row extreme", -8, 2047, 10}, {"first row and one below", -9, 300, 75}};
    for (const cas &c : cases) {
        uint32_t q[64];
        scaleQuantTable(std_luma8_dqt, q, c.quality);
        alignas(32) float dq[64];
        buildDequantTableFloat(q, dq);
        for (int round = 0; round < 300; ++round) {
            SCOPED_TRACE(testing::Message() << c.what << " round " << round);
            alignas(32) int16_t coef[64] = {};
            // A negative count sets natural positions 0 ... -count - 1 (the
            // first row, and one more).
            const int count = c.nonzero < 0 ? -c.nonzero : c.nonzero;
            for (int k = 0; k < count; ++k) {
                const int v = static_cast<int>(next() % (2 * c.magnitude + 1)) - c.magnitude;
                const int at = c.nonzero < 0 ? k : zagzig_order[k];
                coef[at] = static_cast<int16_t>(round == 0 ? (k & 1 ? -c.magnitude : c.magnitude) : round == 1 ? 0 : v);
            }
            // The plain road.
            float want[64];
            for (int i = 0; i < 64; ++i) want[i] = static_cast<float>(coef[i]) * dq[i];
            for (int col = 0; col < 8; ++col) idct_line(want + col, 8);
            for (int row = 0; row < 8; ++row) idct_line(want + 8 * row, 1);
            uint8_t want_grey[64];
            for (int i = 0; i < 64; ++i) want_grey[i] = grey_sample(want[i]);

            alignas(32) float inplace[64], fused[64];
            for (int i = 0; i < 64; ++i) inplace[i] = static_cast<float>(coef[i]) * dq[i];
            ifftBlockFloat(inplace);
            idctBlockFloat(coef, dq, fused);
            ASSERT_EQ(std::memcmp(inplace, want, sizeof want), 0);
            ASSERT_EQ(std::memcmp(fused, want, sizeof want), 0);
            // The marked forms, told which zig-zag positions hold coefficients.
            uint64_t marks = 1;
            for (int k = 1; k < 64; ++k)
                if (coef[zagzig_order[k]]) marks |= uint64_t{1} << k;
            idctBlockFloatMarked(coef, dq, fused, marks);
            ASSERT_EQ(std::memcmp(fused, want, sizeof want), 0);
            for (int marked = 0; marked < 2; ++marked) {
                uint8_t grey[8 * 13];
                std::memset(grey, 0xAA, sizeof grey);
                if (marked) decodeGreyBlockMarked(coef, dq, grey, 13, marks);
                else decodeGreyBlock(coef, dq, grey, 13);
                for (int r = 0; r < 8; ++r) {
                    ASSERT_EQ(std::memcmp(grey + 13 * r, want_grey + 8 * r, 8), 0) << r << " marked " << marked;
                    for (int x = 8; x < 13 && 13 * r + x < 8 * 13; ++x) ASSERT_EQ(grey[13 * r + x], 0xAA) << r;
                }
            }
        }
    }
}

// The one-step decoding of short AC codes with their extra bits against the
// code-by-code road (the same table without its one-step entries): coded
// blocks of every kind and random bits (undecodable codes, runs past the
// block's end) must give the same coefficients, answers and bit positions.
TEST(JpegCodec, OneStepAcDecodingMatchesCodeByCode)
{
    static dhuff dc, ac, slow;
    ASSERT_EQ(buildDecodeHuffmanTables(std_DcLuma8_DHTBits, std_DcLuma8_DHTVal, 12, &dc, 1), 0);
    ASSERT_EQ(buildDecodeHuffmanTables(std_AcChroma8_DHTBits, std_AcChroma8_DHTVal, 162, &ac, 0), 0);
    slow = ac;
    std::memset(slow.fastac, 0, sizeof slow.fastac);
    int fast_entries = 0;
    for (uint32_t f : ac.fastac) fast_entries += f != 0;
    EXPECT_GT(fast_entries, 200);

    // Coded blocks: small and large coefficients, long zero runs, end of block.
    ftest::bytes coded;
    {
        const std::string path = ftest::tmp_path("jfast.bin");
        bufio io;
        ASSERT_EQ(bufio_init(&io, path.c_str(), "w+b", 0, 0), 0);
        static bitwriter w;
        std::memset(&w, 0, sizeof w);
        w.io = &io;
        ehuff edc, eac;
        buildEncodeHuffmanTables(std_DcLuma8_DHTBits, std_DcLuma8_DHTVal, &edc);
        buildEncodeHuffmanTables(std_AcChroma8_DHTBits, std_AcChroma8_DHTVal, &eac);
        uint32_t seed = 5;
        int prev = 0;
        for (int b = 0; b < 400; ++b) {
            int16_t coef[64] = {};
            const int n = b % 64 + 1, mag = 1 << (b % 10);
            for (int k = 0; k < n; ++k) {
                seed = seed * 1664525u + 1013904223u;
                if ((seed >> 28) < 6) continue;  // zero runs
                coef[zagzig_order[k]] = static_cast<int16_t>(static_cast<int>((seed >> 8) % (2 * mag + 1)) - mag);
            }
            encodeBlock(&w, coef, &edc, &eac, prev);
            prev = coef[0];
        }
        finishBits(&w);
        bufio_done(&io);
        coded = ftest::read_file(path);
        std::remove(path.c_str());
    }
    ftest::bytes noise = ftest::pattern(6000, 9);
    for (size_t i = 0; i < noise.size(); ++i) {
        // Mostly plain bits, stretches of mostly ones (long and undecodable codes).
        if ((i / 64) % 3 == 2) noise[i] |= 0xE7;
        if (noise[i] == 0xFF) noise[i] = 0xFE;
    }
    for (const ftest::bytes *data : {&coded, &noise}) {
        SCOPED_TRACE(data == &coded ? "coded blocks" : "random bits");
        const std::string path = ftest::tmp_path("jfast2.bin");
        ftest::write_file(path, *data);
        bufio io1, io2;
        ASSERT_EQ(bufio_init(&io1, path.c_str(), "rb", 0, 0), 0);
        ASSERT_EQ(bufio_init(&io2, path.c_str(), "rb", 0, 0), 0);
        bufio io3;
        ASSERT_EQ(bufio_init(&io3, path.c_str(), "rb", 0, 0), 0);
        static bitreader r1, r2, r3;
        seekBits(&r1, 0);
        seekBits(&r2, 0);
        seekBits(&r3, 0);
        r1.io = &io1;
        r2.io = &io2;
        r3.io = &io3;
        r1.end = r2.end = r3.end = data->size();
        int prev1 = 0, prev2 = 0, prev3 = 0, errors = 0;
        for (int b = 0; b < 400 && !r1.stopped; ++b) {
            int16_t c1[64], c2[64], c3[64];
            uint64_t marks = 0;
            const int a1 = decodeBlock(&r1, c1, &dc, &ac, prev1), a2 = decodeBlock(&r2, c2, &dc, &slow, prev2);
            // The marking decoder: the same, and marks where it put coefficients.
            const int a3 = decodeBlockMarked(&r3, c3, &dc, &ac, prev3, &marks);
            ASSERT_EQ(a1, a2) << b;
            ASSERT_EQ(a1, a3) << b;
            errors += a1 < 0;
            ASSERT_EQ(std::memcmp(c1, c2, sizeof c1), 0) << b;
            ASSERT_EQ(std::memcmp(c1, c3, sizeof c1), 0) << b;
            uint64_t nonzero = 1;
            for (int k = 1; k < 64; ++k)
                if (c1[zagzig_order[k]]) nonzero |= uint64_t{1} << k;
            ASSERT_EQ(marks, nonzero) << b;
            ASSERT_EQ(r1.n, r2.n) << b;
            ASSERT_EQ(r1.bits, r2.bits) << b;
            ASSERT_EQ(r1.n, r3.n) << b;
            ASSERT_EQ(r1.bits, r3.bits) << b;
            prev1 = c1[0];
            prev2 = c2[0];
            prev3 = c3[0];
        }
        bufio_done(&io3);
        if (data == &noise) EXPECT_GT(errors, 0);
        else EXPECT_EQ(errors, 0);
        bufio_done(&io1);
        bufio_done(&io2);
        std::remove(path.c_str());
    }
}

// The encoder's forward paths (samples loaded, converted and transformed in
// registers) against the plain road: the grey block loaded with
// loadMono8BlockFloat and transformed by fftBlockFloat; the colour blocks
// converted pixel by pixel into transposed blocks and transformed by
// fftTransposedBlockFloat. Same bits, over flat, extreme, noisy and smooth
// pixels at several columns.
TEST(JpegCodec, ForwardPathsMatchThePlainRoad)
{
    const int w = 40;
    ftest::bytes px(static_cast<size_t>(w) * 8 * 3);
    for (int kind = 0; kind < 5; ++kind) {
        const ftest::bytes noise = ftest::pattern(px.size(), 17 + kind);
        for (size_t i = 0; i < px.size(); ++i) {
            const int x = static_cast<int>(i % (w * 3)) / 3, y = static_cast<int>(i / (w * 3));
            px[i] = kind == 0   ? 200
                    : kind == 1 ? ((x + y + static_cast<int>(i)) & 1 ? 255 : 0)
                    : kind == 2 ? noise[i]
                    : kind == 3 ? static_cast<uint8_t>(128 + 100 * std::sin(0.3 * x + 0.2 * y + static_cast<double>(i % 3)))
                                : static_cast<uint8_t>(noise[i] | 0xF0);
        }
        const uint8_t *rows[8];
        for (int r = 0; r < 8; ++r) rows[r] = px.data() + static_cast<size_t>(r) * w * 3;
        for (uint64_t x : {0, 8, 16, 32}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " column " << x);
            alignas(32) float want[64], got[64];
            loadMono8BlockFloat(rows, want, x);
            fftBlockFloat(want);
            forwardGreyBlock(rows, x, got);
            ASSERT_EQ(std::memcmp(want, got, sizeof want), 0);
            forwardGreyBlockPlain(rows, x, got);
            ASSERT_EQ(std::memcmp(want, got, sizeof want), 0);

            alignas(32) float wy[64], wu[64], wv[64], gy[64], gu[64], gv[64];
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    const uint8_t *p = rows[r] + 3 * (x + c);
                    const float R = p[0], G = p[1], B = p[2];
                    wy[8 * c + r] = 0.299f * R + 0.587f * G + 0.114f * B - 128.0f;
                    wu[8 * c + r] = -0.1687f * R - 0.3313f * G + 0.5f * B;
                    wv[8 * c + r] = 0.5f * R - 0.4187f * G - 0.0813f * B;
                }
            fftTransposedBlockFloat(wy);
            fftTransposedBlockFloat(wu);
            fftTransposedBlockFloat(wv);
            // The same pixels stored blue first, through the forms that take them so.
            ftest::bytes swapped = px;
            for (size_t i = 0; i + 2 < swapped.size(); i += 3) std::swap(swapped[i], swapped[i + 2]);
            const uint8_t *brows[8];
            for (int r = 0; r < 8; ++r) brows[r] = swapped.data() + static_cast<size_t>(r) * w * 3;
            for (int form = 0; form < 4; ++form) {
                SCOPED_TRACE(form);
                auto *forward = form == 0   ? forwardColourBlocks
                                : form == 1 ? forwardColourBlocksPlain
                                : form == 2 ? forwardColourBlocksBgr
                                            : forwardColourBlocksBgrPlain;
                forward(form < 2 ? rows : brows, x, gy, gu, gv);
                ASSERT_EQ(std::memcmp(wy, gy, sizeof wy), 0);
                ASSERT_EQ(std::memcmp(wu, gu, sizeof wu), 0);
                ASSERT_EQ(std::memcmp(wv, gv, sizeof wv), 0);
            }
        }
    }
}

// The block coder (nonzero coefficients found by a mask, bytes written four
// at a time) against the plain road: every zig-zag position in turn, zero
// runs counted one by one, bits added one code at a time. Blocks of every
// density and size, and runs long enough for zero-run codes.
void plain_encode(bitwriter *w, const int16_t *coef, const ehuff *dc, const ehuff *ac, int prevdc)
{
    auto bits_of = [](int v) { return v ? 32 - __builtin_clz(static_cast<uint32_t>(v < 0 ? -v : v)) : 0; };
    const int diff = coef[0] - prevdc, s = bits_of(diff);
    const uint32_t extra = static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << s) - 1);
    codeBits(w, dc->code[s], dc->len[s]);
    codeBits(w, extra, s);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int v = coef[zagzig_order[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16) codeBits(w, ac->code[0xF0], ac->len[0xF0]);
        const int n = bits_of(v);
        codeBits(w, ac->code[16 * run + n], ac->len[16 * run + n]);
        codeBits(w, static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << n) - 1), n);
        run = 0;
    }
    if (run > 0) codeBits(w, ac->code[0], ac->len[0]);
}

TEST(JpegCodec, BlockCoderMatchesThePlainRoad)
{
    ehuff dc, ac;
    buildEncodeHuffmanTables(std_DcChroma8_DHTBits, std_DcChroma8_DHTVal, &dc);
    buildEncodeHuffmanTables(std_AcLuma8_DHTBits, std_AcLuma8_DHTVal, &ac);
    ftest::bytes out[2];
    for (int road = 0; road < 2; ++road) {
        const std::string path = ftest::tmp_path("jcoder.bin");
        bufio io;
        ASSERT_EQ(bufio_init(&io, path.c_str(), "w+b", 0, 0), 0);
        static bitwriter w;
        std::memset(&w, 0, sizeof w);
        w.io = &io;
        uint32_t seed = 21;
        int prev = 0;
        for (int b = 0; b < 3000; ++b) {
            int16_t coef[64] = {};
            const int density = b % 9, mag = 1 << (b % 10);
            for (int i = 0; i < 64; ++i) {
                seed = seed * 1664525u + 1013904223u;
                if (static_cast<int>(seed >> 29) >= density) continue;  // density 0: DC and zeros only
                coef[i] = static_cast<int16_t>(static_cast<int>((seed >> 8) % (2 * mag + 1)) - mag);
            }
            if (b % 13 == 0) coef[zagzig_order[63]] = 5;  // a long run ended by the last position
            if (road) plain_encode(&w, coef, &dc, &ac, prev);
            else encodeBlock(&w, coef, &dc, &ac, prev);
            prev = coef[0];
        }
        finishBits(&w);
        bufio_done(&io);
        out[road] = ftest::read_file(path);
        std::remove(path.c_str());
    }
    EXPECT_GT(out[0].size(), 10000u);
    EXPECT_EQ(out[0], out[1]);
}

}  // namespace
