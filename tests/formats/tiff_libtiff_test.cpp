// TIFF against outside tools, both ways: files the library writes pass libtiff's
// tiffinfo and tiffdump without messages, tiffcp re-encodes them and the pixels
// come back unchanged (also through ImageMagick); files libtiff and ImageMagick
// write (every compression, the predictor, big-endian, several rows per strip,
// several pages, palettes) are read with identical pixels.
#include "tests/formats/tiff_test_util.hpp"
#include "tests/tool_support.hpp"

#include <cmath>

using namespace tiff_test;

namespace {

// Round-trips small synthetic pages between the library's TIFF reader and writer and command-line
// tools, comparing pixels byte for byte, or within a small tolerance where ImageMagick rescales
// samples or converts colours. A kind supplies the constructor arguments of a mem_image, whose
// filled data stays in memory as the expected value while files travel through the tools. The PNM
// helpers bring ImageMagick's output into the same machine byte order, so a plain comparison
// serves there too. A second group of helpers packs samples by hand for bit depths and tag layouts
// that a test wants to control exactly. Tests first ask for their tools, then write, convert, read
// back and remove their temporary files.
struct kind {
    const char *name;
    // bits is 0 for the floating kinds, so code that needs a width for filling must replace it, as
    // k.bits ? k.bits : 64 does.
    int pixtype, bits, pixies, hint;
};

// The 1- and 4-bit kinds still name QVIM_UINT8: pixtype chooses the storage type and bits says how
// much of it is used.
const kind kinds[] = {
    {"grey1", QVIM_UINT8, 1, 1, 1},   {"grey4", QVIM_UINT8, 4, 1, 1},    {"grey8", QVIM_UINT8, 8, 1, 1},
    {"grey16", QVIM_UINT16, 16, 1, 1}, {"grey32", QVIM_UINT32, 32, 1, 1}, {"rgb8", QVIM_UINT8, 8, 3, 67},
    {"rgb16", QVIM_UINT16, 16, 3, 67}, {"cmyk8", QVIM_UINT8, 8, 4, 68},  {"float", QVIM_FLOAT, 0, 1, 1},
    {"double", QVIM_DOUBLE, 0, 1, 1},
};

// Call this inside ASSERT_NO_FATAL_FAILURE: a fatal failure in a helper returns only from the
// helper, and the wrapper is what ends the test as well.
void need_tools()
{
    tooltest::need_tool("tiffcp");
    tooltest::need_tool("tiffinfo");
    tooltest::need_tool("tiffdump");
}

void need_magick()
{
    if (!have_magick()) tooltest::end_for_missing_tool("ImageMagick");
}

// Runs a tool that must succeed without a message.
void quiet(const std::string &cmd)
{
    // The message text is checked apart from the exit status because libtiff's tools can warn
    // about a tag and still exit with 0. Both checks are EXPECT, so the caller goes on to its
    // pixel comparison and reports that too.
    std::string err;
    EXPECT_EQ(run(cmd, &err), 0) << cmd;
    EXPECT_EQ(err, "") << cmd;
}

// Pixels of a binary PGM/PPM (8 or 16 bits, samples big-endian), or empty.
bytes pnm_pixels(const std::string &path, int *maxval = nullptr)
{
    const bytes f = read_file(path);
    // Starts behind the two-byte magic. Only the 'P' is checked, so the caller has to ask the tool
    // for a binary format.
    size_t i = 2;
    // Filled in header order: width, height, maxval. For "P5\n23 17\n255\n" the loop leaves 23, 17
    // and 255, with i on the newline after 255.
    int fields[3], k = 0;
    if (f.size() < 2 || f[0] != 'P') return {};
    while (k < 3 && i < f.size()) {
        while (i < f.size() && (f[i] == ' ' || f[i] == '\n' || f[i] == '\r' || f[i] == '\t')) ++i;
        // A comment line uses up no field; the loop starts over and skips the white space that
        // follows it.
        if (i < f.size() && f[i] == '#') {
            while (i < f.size() && f[i] != '\n') ++i;
            continue;
        }
        int v = 0;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') v = v * 10 + (f[i++] - '0');
        fields[k++] = v;
    }
    // Exactly one white-space byte separates maxval from the pixels. Skipping a run of them here
    // would swallow leading samples whose value happens to be 10 or 32.
    ++i;
    if (maxval) *maxval = fields[2];
    bytes px(f.begin() + static_cast<long>(i), f.end());
    // Above 255 each sample takes two bytes, high byte first. Swapping turns 12 34 into 34 12,
    // which is how a little-endian machine holds 0x1234, so the result can be compared directly
    // with mem_image data.
    if (fields[2] > 255) {
        for (size_t j = 0; j + 1 < px.size(); j += 2) std::swap(px[j], px[j + 1]);
    }
    return px;
}

// A binary PGM/PPM of the given 8- or 16-bit pixels (machine order in, big-endian out).
void write_pnm(const std::string &path, int w, int h, int pixies, int maxval, const bytes &px)
{
    std::string head = std::string(pixies == 3 ? "P6" : "P5") + "\n" + std::to_string(w) + " " + std::to_string(h) +
                       "\n" + std::to_string(maxval) + "\n";
    bytes f(head.begin(), head.end());
    // The swap works on a copy, because the caller's pixels remain the expected value for the
    // later comparison.
    bytes body = px;
    if (maxval > 255) {
        for (size_t j = 0; j + 1 < body.size(); j += 2) std::swap(body[j], body[j + 1]);
    }
    f.insert(f.end(), body.begin(), body.end());
    write_file(path, f);
}

}  // namespace

// tiffcp decodes our file and stores it uncompressed before we read it again, so a mistake shared
// by our encoder and decoder cannot cancel itself out.
TEST(TiffLibtiff, OurFilesPassTiffinfoAndTiffcpKeepsPixels)
{
    ASSERT_NO_FATAL_FAILURE(need_tools());
    // In TIFF, 1 is no compression, 5 is LZW and 32773 is PackBits. 517 is the code the
    // information record gives for a file made with tiffcp's lzw:2, as SeveralPagesFromTiffcp
    // checks: LZW with the horizontal predictor.
    const int compressions[] = {1, 5, 517, 32773};
    for (const kind &k : kinds) {
        for (int c : compressions) {
            // Floating kinds run uncompressed only, so a bits value of 0 reaches the random fill
            // below but not the smooth one.
            if ((k.pixtype == QVIM_FLOAT || k.pixtype == QVIM_DOUBLE) && c != 1) continue;
            SCOPED_TRACE(std::string(k.name) + " compression " + std::to_string(c));
            mem_image m(41, 19, k.pixtype, k.bits, k.pixies, k.hint);
            if (c == 1) fill_random(m, k.bits ? k.bits : 64, 9);
            else fill_smooth(m, k.bits ? k.bits : 64);
            const std::string ours = tmp_path(std::string("ours_") + k.name + ".tif");
            const std::string plain = tmp_path(std::string("plain_") + k.name + ".tif");
            ASSERT_EQ(write_tiff(&m.img, ours, c, 0, nullptr, 300), 0);
            quiet("tiffinfo -D " + ours);
            if (c == 1) quiet("tiffdump " + ours);
            quiet("tiffcp -c none " + ours + " " + plain);
            int st = 0;
            EXPECT_EQ(read_tiff(plain, 0, &st), m.data);
            EXPECT_EQ(st, 0);
            std::remove(ours.c_str());
            std::remove(plain.c_str());
        }
    }
}

TEST(TiffLibtiff, ImageMagickReadsOurPixels)
{
    ASSERT_NO_FATAL_FAILURE(need_magick());
    const kind cases[] = {{"grey8", QVIM_UINT8, 8, 1, 1}, {"grey16", QVIM_UINT16, 16, 1, 1}, {"rgb8", QVIM_UINT8, 8, 3, 67}};
    for (const kind &k : cases) {
        for (int c : {1, 5, 517, 32773}) {
            SCOPED_TRACE(std::string(k.name) + " compression " + std::to_string(c));
            mem_image m(23, 17, k.pixtype, k.bits, k.pixies, k.hint);
            fill_random(m, k.bits, 3);
            const std::string ours = tmp_path("im_ours.tif"), pnm = tmp_path("im_out.pnm");
            ASSERT_EQ(write_tiff(&m.img, ours, c, 0, nullptr, 100), 0);
            std::string err;
            // The ppm: or pgm: prefix fixes the output format, whatever the file's extension. The
            // call must succeed before pnm_pixels has anything to parse, hence ASSERT.
            ASSERT_EQ(run("convert " + ours + " " + (k.pixies == 3 ? "ppm:" : "pgm:") + pnm, &err), 0) << err;
            int maxval = 0;
            EXPECT_EQ(pnm_pixels(pnm, &maxval), m.data);
            // Shows that the depth survived as well as the bytes: 255 for 8 bits, 65535 for 16.
            EXPECT_EQ(maxval, (1 << k.bits) - 1);
            std::remove(ours.c_str());
            std::remove(pnm.c_str());
        }
    }
}

TEST(TiffLibtiff, WeReadWhatTiffcpWrites)
{
    ASSERT_NO_FATAL_FAILURE(need_tools());
    // -r sets the rows per strip, -B and -L the byte order, and :2 the horizontal predictor. With
    // 21 rows, -r 3 gives seven full strips, -r 1 gives 21, and -r 5 gives five, the last holding
    // a single row, so a short final strip is read too.
    const char *opts[] = {"-c none", "-c packbits", "-c lzw", "-c lzw:2", "-r 3 -c lzw:2", "-r 1 -c packbits",
                          "-B -c none", "-B -c lzw", "-B -c lzw:2", "-B -c packbits", "-B -r 5 -c lzw:2", "-L -c lzw:2"};
    const kind cases[] = {{"grey8", QVIM_UINT8, 8, 1, 1}, {"grey16", QVIM_UINT16, 16, 1, 1}, {"grey32", QVIM_UINT32, 32, 1, 1},
                          {"rgb8", QVIM_UINT8, 8, 3, 67}, {"rgb16", QVIM_UINT16, 16, 3, 67}, {"grey1", QVIM_UINT8, 1, 1, 1},
                          {"grey4", QVIM_UINT8, 4, 1, 1}, {"float", QVIM_FLOAT, 0, 1, 1}, {"double", QVIM_DOUBLE, 0, 1, 1}};
    for (const kind &k : cases) {
        mem_image m(45, 21, k.pixtype, k.bits, k.pixies, k.hint);
        fill_smooth(m, k.bits ? k.bits : 64);
        // Replaces the smooth fill for the floating kinds, which have no bit count of their own.
        if (k.pixtype == QVIM_FLOAT || k.pixtype == QVIM_DOUBLE) fill_random(m, 64, 4);
        const std::string src = tmp_path("cp_src.tif"), out = tmp_path("cp_out.tif");
        ASSERT_EQ(write_tiff(&m.img, src), 0);
        for (const char *o : opts) {
            // The skip that uses this flag tests k.bits for 0 first, so grey1 and grey4 are left
            // out while float and double still go through horizontal differencing as 32- and
            // 64-bit samples.
            const bool predictor = std::strstr(o, "lzw:2") != nullptr;
            // libtiff's horizontal differencing takes 8-, 16-, 32- and 64-bit samples only.
            if (predictor && k.bits && k.bits < 8) continue;
            SCOPED_TRACE(std::string(k.name) + " tiffcp " + o);
            quiet(std::string("tiffcp ") + o + " " + src + " " + out);
            int st = 0;
            EXPECT_EQ(read_tiff(out, 0, &st), m.data);
            EXPECT_EQ(st, 0);
        }
        std::remove(src.c_str());
        std::remove(out.c_str());
    }
}

TEST(TiffLibtiff, FloatingPointPredictorIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(need_tools());
    mem_image m(16, 4, QVIM_FLOAT, 0, 1, 1);
    fill_random(m, 64, 1);
    const std::string src = tmp_path("fp_src.tif"), out = tmp_path("fp_out.tif");
    ASSERT_EQ(write_tiff(&m.img, src), 0);
    // lzw:3 asks for the floating-point predictor, which libtiff applies to floating samples only;
    // that is why the source image is QVIM_FLOAT. tiffcp itself must succeed, so the refusal comes
    // from our reader.
    quiet("tiffcp -c lzw:3 " + src + " " + out);
    int st = 0;
    read_tiff(out, 0, &st);
    // The exact status matters: -10, which the SampleFormat test expects for its refusals, would
    // not pass here.
    EXPECT_EQ(st, -11);
    std::remove(src.c_str());
    std::remove(out.c_str());
}

TEST(TiffLibtiff, SeveralPagesFromTiffcp)
{
    ASSERT_NO_FATAL_FAILURE(need_tools());
    std::vector<mem_image> pages;
    std::string list;
    for (int i = 0; i < 3; ++i) {
        pages.emplace_back(30, 12, QVIM_UINT16, 16, 1, 1);
        fill_random(pages.back(), 16, 100 + i);
    }
    // Addresses of the images are taken only after the vector has stopped growing, since growth
    // may move the elements and leave earlier pointers dangling.
    for (int i = 0; i < 3; ++i) {
        const std::string p = tmp_path("page" + std::to_string(i) + ".tif");
        ASSERT_EQ(write_tiff(&pages[i].img, p), 0);
        // Each name brings its own trailing space, so the output name can be appended directly.
        // The order of the names is the order of the pages.
        list += p + " ";
    }
    const std::string out = tmp_path("pages.tif");
    quiet("tiffcp -B -c lzw:2 " + list + out);
    for (int i = 0; i < 3; ++i) {
        int st = 0;
        EXPECT_EQ(read_tiff(out, i, &st), pages[i].data) << i;
    }
    qvimfileinfo info[5];
    std::memset(info, 0, sizeof info);
    // Starting at page 1 of three leaves two pages, so 2 of the 5 offered records count, for pages
    // 1 and 2, while images still gives the file's total of 3.
    EXPECT_EQ(qvimage_tiffinfoN(info, 5, out.c_str(), nullptr, 0, 1), 2);
    EXPECT_EQ(int64_t{info[0].fmt.tiff.page}, 1);
    EXPECT_EQ(int64_t{info[1].fmt.tiff.page}, 2);
    EXPECT_EQ(info[0].images, 3);
    EXPECT_EQ(info[0].fmt.tiff.compression, 517);
    // Also visits the three records beyond the returned count; the memset above gives them a
    // defined starting state.
    for (auto &i : info) qvimage_tiffinfodone(&i);

    // All pages as planes.
    qvimage3 img;
    void *h = nullptr;
    ASSERT_EQ(qvimage3_tiffread(&img, nullptr, &h, out.c_str(), nullptr, 0, 0), 0);
    EXPECT_EQ(img.extent.se.z, 3);
    ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT16, 1), 1);
    // Planes are requested out of order, so the reader has to go back to an earlier page after the
    // last one and cannot rely on a single forward pass.
    for (int z : {2, 0, 1}) {
        std::vector<uint16_t> row(30);
        for (int y = 0; y < 12; ++y) {
            // One row of 30 samples is requested and the return value counts samples; the
            // comparison below covers 60 bytes because each sample takes two.
            ASSERT_EQ(img.ioread(&img, 0, row.data(), 30, 0, y, z), 30u);
            EXPECT_EQ(std::memcmp(row.data(), pages[z].at<uint16_t>(0, y), 60), 0) << z << " " << y;
        }
    }
    EXPECT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr), 0u);
    qvimage3_tiffreaddone(&img, nullptr, &h);
    for (int i = 0; i < 3; ++i) std::remove(tmp_path("page" + std::to_string(i) + ".tif").c_str());
    std::remove(out.c_str());
}

TEST(TiffLibtiff, ImageMagickFilesAndPalettes)
{
    ASSERT_NO_FATAL_FAILURE(need_magick());
    ASSERT_NO_FATAL_FAILURE(need_tools());
    // Grey and RGB through ImageMagick from PGM/PPM.
    for (int pixies : {1, 3}) {
        for (int maxval : {255, 65535}) {
            SCOPED_TRACE(std::to_string(pixies) + " " + std::to_string(maxval));
            // Bytes per sample. It selects the pixel type and, times 8, the bit count, so the
            // image matches what write_pnm stores for this maxval.
            const int es = maxval > 255 ? 2 : 1;
            mem_image m(33, 14, es == 2 ? QVIM_UINT16 : QVIM_UINT8, es * 8, pixies, pixies == 3 ? 67 : 1);
            fill_random(m, es * 8, 7);
            const std::string pnm = tmp_path("src.pnm"), tif = tmp_path("im.tif");
            write_pnm(pnm, 33, 14, pixies, maxval, m.data);
            for (const char *c : {"None", "LZW", "RLE"}) {
                quiet("convert " + pnm + " -compress " + c + " " + tif);
                int st = 0;
                EXPECT_EQ(read_tiff(tif, 0, &st), m.data) << c;
                EXPECT_EQ(st, 0);
            }
            std::remove(pnm.c_str());
            std::remove(tif.c_str());
        }
    }
    // A palette file: the colours we deliver equal ImageMagick's decoding of it.
    mem_image rgb(20, 10, QVIM_UINT8, 8, 3, 67);
    // Four reds, three greens and two blues meet in all combinations, giving 24 distinct colours.
    // That is well under 256, so a palette can hold each of them.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            uint8_t *p = rgb.at<uint8_t>(x, y);
            p[0] = static_cast<uint8_t>((x % 4) * 80);
            p[1] = static_cast<uint8_t>((y % 3) * 100);
            p[2] = static_cast<uint8_t>(x < 10 ? 30 : 200);
        }
    const std::string pnm = tmp_path("pal.ppm"), tif = tmp_path("pal.tif"), back = tmp_path("pal_back.ppm");
    write_pnm(pnm, 20, 10, 3, 255, rgb.data);
    for (const char *o : {"-c none", "-c lzw", "-c packbits"}) {
        SCOPED_TRACE(o);
        quiet("convert " + pnm + " -type Palette -depth 8 " + tif);
        quiet(std::string("tiffcp ") + o + " " + tif + " " + tif + ".2");
        quiet("convert " + tif + ".2 ppm:" + back);
        int st = 0;
        qvimdata d{};
        // Without a palette argument the reader delivers colours. They are compared with
        // ImageMagick's decoding of the same file, not with the source image, so the test does not
        // depend on how the palette was chosen.
        EXPECT_EQ(read_tiff(tif + ".2", 0, &st, &d), pnm_pixels(back));
        EXPECT_EQ(st, 0);
        EXPECT_EQ(d.pixies, 3);
        EXPECT_EQ(d.colorhint, 67);
        // With a palette record: the indices and a 256 x 1 RGB palette.
        qvimage img, pal;
        void *h = nullptr;
        // Passing a palette image changes what is delivered: one index sample per pixel with hint
        // 17, instead of the three samples with hint 67 seen above.
        ASSERT_EQ(qvimage_tiffread(&img, &pal, &h, (tif + ".2").c_str(), nullptr, 0, 0, 0), 0);
        EXPECT_EQ(img.data.colorhint, 17);
        EXPECT_EQ(img.data.pixies, 1);
        EXPECT_EQ(pal.extent.se.x, 256);
        EXPECT_EQ(pal.data.pixies, 3);
        const bytes idx = read_pixels(&img);
        const bytes colours = read_pixels(&pal);
        bytes mapped;
        // Looks each index up in the interleaved palette: index 5 takes bytes 15, 16 and 17. The
        // result must equal the colours of the direct reading.
        for (uint8_t i : idx) mapped.insert(mapped.end(), colours.begin() + 3 * i, colours.begin() + 3 * i + 3);
        EXPECT_EQ(mapped, pnm_pixels(back));
        qvimage_tiffreaddone(&img, &pal, &h);
    }
    for (const auto &p : {pnm, tif, tif + ".2", back}) std::remove(p.c_str());
}

namespace {

// Samples as TIFF stores them: one run of bits, most significant first, each row
// ending on a byte boundary.
bytes bit_run(const std::vector<uint32_t> &v, int bits, size_t w)
{
    bytes out;
    // Holds the bits not yet written, n of them. At most 7 are left over when the next sample of
    // up to 32 bits arrives, so 64 bits are ample. Samples must already be below 2^bits, because a
    // higher bit would be ORed into its predecessor.
    uint64_t acc = 0;
    int n = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        acc = acc << bits | v[i];
        n += bits;
        // With 12 bits, 0x123 gives the byte 12 and leaves the four bits of 3; adding 0x456 makes
        // 0x3456, which gives 34 and 56.
        while (n >= 8) {
            n -= 8;
            out.push_back(static_cast<uint8_t>(acc >> n));
        }
        // Drops the bits already written; when n is 0 the mask is 0 and clears everything.
        acc &= (uint64_t{1} << n) - 1;
        // At the end of a row the leftover bits move to the top of a last byte padded with zeros:
        // a lone 4-bit remainder of 3 becomes 0x30. The next row then starts on a fresh byte.
        if ((i + 1) % w == 0 && n) {
            out.push_back(static_cast<uint8_t>(acc << (8 - n)));
            acc = 0;
            n = 0;
        }
    }
    return out;
}

// Samples of `bytes_each` whole bytes, low byte first or high byte first.
bytes byte_units(const std::vector<uint32_t> &v, int bytes_each, bool high_first)
{
    // With three bytes, 0x010203 becomes 03 02 01 low byte first and 01 02 03 high byte first.
    bytes out;
    for (uint32_t x : v)
        for (int j = 0; j < bytes_each; ++j) out.push_back(static_cast<uint8_t>(x >> (8 * (high_first ? bytes_each - 1 - j : j))));
    return out;
}

// A grey page of w x h samples of `bits` bits with the given strip.
bytes grey_page_of(bool mm, uint32_t w, uint32_t h, int bits, const bytes &strip)
{
    builder b;
    // Set before header(), because the byte-order mark is the first thing in a TIFF file. The
    // strip arrives as finished bytes, so the caller must already have ordered them to suit mm.
    b.mm = mm;
    b.header();
    // Tags 258 and 279 are BitsPerSample and StripByteCounts. The count is that of the packed
    // bytes: three rows of five 17-bit samples take 11 bytes each, 33 in all.
    b.grey_page(4, w, h, strip,
                {{258, 3, 1, b.shorts({static_cast<uint32_t>(bits)})},
                 {279, 4, 1, b.longs({static_cast<uint32_t>(strip.size())})}});
    return b.f;
}

std::vector<uint32_t> values_of(const bytes &px)
{
    // Only for images with four-byte samples in machine order; memcpy avoids reading the byte
    // buffer through a wider pointer.
    std::vector<uint32_t> v(px.size() / 4);
    std::memcpy(v.data(), px.data(), v.size() * 4);
    return v;
}

// ImageMagick's 16-bit grey values of a file.
std::vector<uint32_t> magick16(const std::string &path)
{
    const std::string pgm = tmp_path("wide.pgm");
    std::string err;
    EXPECT_EQ(run(std::string(magick) + " " + path + " -depth 16 pgm:" + pgm, &err), 0) << err;
    const bytes px = pnm_pixels(pgm);
    std::remove(pgm.c_str());
    std::vector<uint32_t> v(px.size() / 2);
    // pnm_pixels has already swapped each pair, so the low byte comes first here.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint32_t>(px[2 * i] | px[2 * i + 1] << 8);
    return v;
}

// Whether ImageMagick's 16-bit values are those of samples v of `bits` bits: its
// scaling rounds, so each lies within 1 of v >> (bits - 16) (of v scaled up for
// fewer bits).
::testing::AssertionResult magick_reads(const std::vector<uint32_t> &got, const std::vector<uint32_t> &v, int bits)
{
    // Checked first because the loop indexes both vectors by v's size; a failed conversion that
    // yields no pixels is reported here as well.
    if (got.size() != v.size()) return ::testing::AssertionFailure() << got.size() << " values for " << v.size();
    for (size_t i = 0; i < v.size(); ++i) {
        // Wider samples lose their low bits: at 20 bits 0x12345 is expected as 0x1234. Narrower
        // ones are scaled with rounding: at 12 bits 4095 gives 65535 and 0x345 gives 13395. The
        // product needs 64 bits, and 1 << bits is evaluated only for bits up to 16.
        const int64_t want = bits > 16 ? v[i] >> (bits - 16) : (int64_t{v[i]} * 65535 + ((1 << bits) - 1) / 2) / ((1 << bits) - 1);
        if (std::llabs(int64_t{got[i]} - want) > 1)
            return ::testing::AssertionFailure() << "value " << i << ": " << got[i] << " for " << v[i];
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

// Samples of 12, 17, 20, 31 and 32 bits in both byte orders read as ImageMagick reads
// them (one run of bits, most significant first; 32 bits as whole elements in the
// file's order), and our own pages of 17, 20 and 31 bits read back by ImageMagick
// with the values written.
TEST(TiffLibtiff, WideSamplesAreOneRunOfBits)
{
    tooltest::need_tool(magick);
    const uint32_t w = 5, h = 3;
    for (int bits : {12, 17, 20, 31, 32}) {
        // Shifting a 32-bit value by 32 is undefined, so the full mask is written out.
        const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        // Chosen for their bit patterns: the lowest bit alone, all ones, and 0x80000, the top bit
        // of a 20-bit sample. Masking adapts them to each depth, so at 12 bits 0x12345 becomes
        // 0x345.
        std::vector<uint32_t> v = {1, 0x12345, 0xFFFFF, 0x80000, 0xFFFFFFFF};
        uint32_t x = 0x9E3779B9u;
        while (v.size() < w * h) v.push_back(x = x * 1664525u + 1013904223u);
        for (auto &e : v) e &= mask;
        for (bool mm : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (mm ? " MM" : " II"));
            const std::string path = tmp_path("wide.tif");
            // Below 32 bits the strip is the same for both byte orders and only the header and
            // tags differ; at 32 bits the sample bytes themselves follow mm.
            write_file(path, grey_page_of(mm, w, h, bits, bits == 32 ? byte_units(v, 4, mm) : bit_run(v, bits, w)));
            int st = 0;
            qvimdata d;
            const bytes px = read_tiff(path, 0, &st, &d);
            ASSERT_EQ(st, 0);
            // 12-bit samples come back in two bytes and the wider ones in four, so they need
            // different unpacking before the comparison.
            if (bits == 12) {
                ASSERT_EQ(px.size(), v.size() * 2);
                std::vector<uint32_t> got(v.size());
                for (size_t i = 0; i < v.size(); ++i) got[i] = static_cast<uint32_t>(px[2 * i] | px[2 * i + 1] << 8);
                EXPECT_EQ(got, v);
            } else {
                EXPECT_EQ(values_of(px), v);
            }
            EXPECT_TRUE(magick_reads(magick16(path), v, bits));
            std::remove(path.c_str());
        }
        if (bits == 12 || bits == 32) continue;
        SCOPED_TRACE(std::to_string(bits) + " ours");
        // With 37 samples a row ends inside a byte at each of these depths: 17 bits make 629 bits,
        // or 79 bytes with 3 bits of padding. Wrong row padding would shift all later rows.
        mem_image m(37, 9, QVIM_UINT32, bits, 1, QVIM_HINT_GREY);
        fill_random(m, bits, 17);
        const std::string ours = tmp_path("wide_ours.tif");
        for (int c : {1, 5, 32773}) {
            ASSERT_EQ(write_tiff(&m.img, ours, c), 0);
            int st = 0;
            EXPECT_EQ(read_tiff(ours, 0, &st), m.data) << c;
            EXPECT_TRUE(magick_reads(magick16(ours), values_of(m.data), bits)) << c;
        }
        std::remove(ours.c_str());
    }
}

// 24-bit samples follow the file's byte order, as libtiff keeps them: tiffcp's "II"
// and "MM" copies of one page hold low-byte-first and high-byte-first triples and both
// read as the values; a page we append to an "MM" file stores them high byte first.
TEST(TiffLibtiff, TwentyFourBitSamplesFollowTheByteOrder)
{
    ASSERT_NO_FATAL_FAILURE(need_tools());
    const uint32_t w = 7, h = 3;
    std::vector<uint32_t> v;
    // Most values have unequal outer bytes, such as 0x110203 for i = 1, so reading the triples in
    // the wrong order changes the result.
    for (uint32_t i = 0; i < w * h; ++i) v.push_back((i * 0x10203u + (i << 20)) & 0xFFFFFF);
    const std::string src = tmp_path("t24.tif"), copy = tmp_path("t24_copy.tif");
    write_file(src, grey_page_of(false, w, h, 24, byte_units(v, 3, false)));
    for (bool mm : {false, true}) {
        SCOPED_TRACE(mm ? "tiffcp -B" : "tiffcp -L");
        // The copy stays uncompressed so that the sample bytes can be searched for in the file as
        // they are.
        quiet(std::string("tiffcp -c none ") + (mm ? "-B " : "-L ") + src + " " + copy);
        const bytes f = read_file(copy);
        ASSERT_GE(f.size(), 2u);
        EXPECT_EQ(f[0], mm ? 'M' : 'I');
        const bytes triples = byte_units(v, 3, mm);
        EXPECT_NE(std::search(f.begin(), f.end(), triples.begin(), triples.end()), f.end());
        int st = 0;
        EXPECT_EQ(values_of(read_tiff(copy, 0, &st)), v);
        EXPECT_EQ(st, 0);
        // A 24-bit page of ours appended: read back, and by libtiff as the same triples.
        mem_image m(w, h, QVIM_UINT32, 24, 1, QVIM_HINT_GREY);
        std::memcpy(m.data.data(), v.data(), v.size() * 4);
        // The last argument appends to the file tiffcp has just written, so the new page must
        // adopt that file's byte order. It becomes page 1.
        ASSERT_EQ(write_tiff(&m.img, copy, 1, 1), 0);
        EXPECT_EQ(values_of(read_tiff(copy, 1, &st)), v);
        EXPECT_EQ(st, 0);
        const std::string second = tmp_path("t24_second.tif");
        // The ",1" after the name makes tiffcp copy only the second directory, which is the
        // appended page.
        quiet(std::string("tiffcp -c none ") + (mm ? "-B " : "-L ") + copy + ",1 " + second);
        const bytes g = read_file(second);
        EXPECT_NE(std::search(g.begin(), g.end(), triples.begin(), triples.end()), g.end());
        const bytes ours = read_file(copy);
        // The search starts at the file's length before the append. From the beginning it would
        // find the first page's identical triples and prove nothing about ours.
        EXPECT_NE(std::search(ours.begin() + static_cast<long>(f.size()), ours.end(), triples.begin(), triples.end()),
                  ours.end());
        std::remove(second.c_str());
    }
    for (const auto &p : {src, copy}) std::remove(p.c_str());
}

// Our YCbCr pages state YCbCrSubSampling 1,1, so libtiff and ImageMagick take each
// pixel's chroma as its own: ImageMagick's samples are ours, and its colours lie
// within 2 of ours converted to RGB.
TEST(TiffLibtiff, ImageMagickReadsOurYCbCrPages)
{
    ASSERT_NO_FATAL_FAILURE(need_tools());
    tooltest::need_tool(magick);
    const int w = 19, h = 7;
    mem_image m(w, h, QVIM_UINT8, 8, 3, 19);  // Y, Cr, Cb
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = m.at<uint8_t>(x, y);
            // The ramps stay inside a byte without wrapping: Y reaches at most 30 + 162 + 30 =
            // 222, Cr lies within 98 to 158 and Cb within 102 to 154.
            p[0] = static_cast<uint8_t>(30 + 9 * x + 5 * y);
            p[1] = static_cast<uint8_t>(128 + (x * 7 + y * 3) % 61 - 30);
            p[2] = static_cast<uint8_t>(128 - (x * 5 + y * 11) % 53 + 26);
        }
    const std::string path = tmp_path("ycc.tif");
    for (int c : {1, 5}) {
        SCOPED_TRACE(c);
        qvimfileinfo info;
        std::memset(&info, 0, sizeof info);
        info.fmt.tiff.compression = c;
        ASSERT_EQ(qvimage_tiffwrite(nullptr, &m.img, nullptr, path.c_str(), nullptr, 0, 0, &info, 0, 0, 1), 0);
        std::string out;
        ASSERT_EQ(run("tiffinfo " + path, nullptr, &out), 0);
        EXPECT_NE(out.find("YCbCr Subsampling: 1, 1"), std::string::npos) << out;
        int st = 0;
        EXPECT_EQ(read_tiff(path, 0, &st), m.data);
        bool ok = false;
        // Setting the colourspace only relabels the image and converts nothing, so the raw stored
        // samples come out. The second call below leaves this out and gets converted colours.
        const bytes raw = tooltest::run(std::string(magick) + " " + path + " -set colorspace sRGB -depth 8 rgb:-", &ok);
        ASSERT_TRUE(ok);
        bytes want = m.data;  // the file's order: Y, Cb, Cr
        for (size_t i = 0; i < want.size(); i += 3) std::swap(want[i + 1], want[i + 2]);
        EXPECT_EQ(raw, want);
        const bytes rgb = tooltest::run(std::string(magick) + " " + path + " -depth 8 rgb:-", &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(rgb.size(), m.data.size());
        for (size_t i = 0; i < rgb.size(); i += 3) {
            const double Y = m.data[i], cr = m.data[i + 1] - 128.0, cb = m.data[i + 2] - 128.0;
            // Full-range YCbCr to RGB, with 128 as zero chroma. The first pixel has Y 30, Cr 98
            // and Cb 154, which gives about -12.1, 42.5 and 76.1; clamping turns the negative red
            // into 0 before the comparison.
            const double conv[3] = {Y + 1.402 * cr, Y - 0.344136 * cb - 0.714136 * cr, Y + 1.772 * cb};
            for (int k = 0; k < 3; ++k)
                EXPECT_LE(std::fabs(std::clamp(conv[k], 0.0, 255.0) - rgb[i + k]), 2.0) << i / 3 << " " << k;
        }
    }
    std::remove(path.c_str());
}

// SampleFormat given once for three samples (as several writers store it) or three
// times for one sample: values that all agree hold for every sample, the page reads
// with the samples libtiff reads (tiffcp's copy, which states the format per sample,
// reads the same) and the information record shows the format for every sample.
// Values that differ say nothing certain about any sample and are refused.
TEST(TiffLibtiff, SampleFormatGivenOnceForSeveralSamples)
{
    ASSERT_NO_FATAL_FAILURE(need_tools());
    struct sf_case {
        const char *name;
        uint32_t spp, bits;
        // Written whole into tag 339 with its own count, independent of spp. Agreement alone is
        // not enough for acceptance: four equal values for one sample are read, five are refused.
        std::vector<uint32_t> formats;
        // The status expected from both the pixel reader and the information call; a negative one
        // ends the case after those two checks.
        int want;
        bool libtiff;  // libtiff reads the file (it refuses fewer values than samples, but one)
    } cases[] = {
        {"one unsigned value for RGB", 3, 8, {1}, 0, true},
        {"one float value for RGB", 3, 32, {3}, 0, true},
        {"three unsigned values for grey", 1, 16, {1, 1, 1}, 0, true},
        {"three float values for grey", 1, 32, {3, 3, 3}, 0, true},
        {"two float values for RGB", 3, 32, {3, 3}, 0, false},
        {"four unsigned values for grey", 1, 8, {1, 1, 1, 1}, 0, true},
        {"three differing values for grey", 1, 32, {3, 1, 3}, -10, false},
        {"two differing values for RGB", 3, 32, {1, 3}, -10, false},
        {"five equal values for grey", 1, 8, {1, 1, 1, 1, 1}, -10, false},
    };
    const uint32_t w = 6, h = 4;
    const std::string path = tmp_path("sf.tif"), copy = tmp_path("sf_copy.tif");
    for (const sf_case &c : cases) {
        SCOPED_TRACE(c.name);
        builder b;
        b.header();
        // No row padding is needed, as the depths used are whole bytes: RGB with 32 bits takes 6 x
        // 4 x 3 x 4 = 288 bytes.
        bytes px(size_t{w} * h * c.spp * c.bits / 8);
        // SampleFormat 3 is IEEE floating point. The values are steps of 0.75 from -9.5, which a
        // float holds exactly, so no NaN patterns arise.
        if (c.formats[0] == 3) {
            for (size_t i = 0; i < px.size() / 4; ++i) {
                const float f = static_cast<float>(i) * 0.75f - 9.5f;
                std::memcpy(px.data() + 4 * i, &f, 4);
            }
        } else {
            for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + 11);
        }
        // The pixels go in before the directory because tag 273, StripOffsets, needs the position
        // returned here.
        const uint32_t at = b.data(px);
        bytes formats, bits;
        for (uint32_t f : c.formats) b.put16(formats, f);
        for (uint32_t i = 0; i < c.spp; ++i) b.put16(bits, c.bits);
        // Entries are listed in ascending tag order, as TIFF requires. Tag 258 carries one value
        // per sample, so only the count of tag 339 is unusual.
        b.ifd(4, {{256, 3, 1, b.shorts({w})},
                  {257, 3, 1, b.shorts({h})},
                  {258, 3, c.spp, bits},
                  {259, 3, 1, b.shorts({1})},
                  {262, 3, 1, b.shorts({c.spp == 3 ? 2u : 1u})},
                  {273, 4, 1, b.longs({at})},
                  {277, 3, 1, b.shorts({c.spp})},
                  {278, 4, 1, b.longs({h})},
                  {279, 4, 1, b.longs({static_cast<uint32_t>(px.size())})},
                  {339, 3, static_cast<uint32_t>(c.formats.size()), formats}});
        write_file(path, b.f);
        int st = 0;
        qvimdata d{};
        const bytes ours = read_tiff(path, 0, &st, &d);
        ASSERT_EQ(st, c.want);
        qvimfileinfo info;
        std::memset(&info, 0, sizeof info);
        EXPECT_EQ(qvimage_tiffinfo(&info, path.c_str(), nullptr, 0, 0), c.want);
        if (c.want < 0) continue;
        EXPECT_EQ(ours, px);
        EXPECT_EQ(d.pixtype, static_cast<uint32_t>(c.formats[0] == 3 ? QVIM_FLOAT : c.bits == 16 ? QVIM_UINT16 : QVIM_UINT8));
        // The record must state the format for each sample, even when the file gives a single
        // value for three.
        for (uint32_t i = 0; i < c.spp; ++i) EXPECT_EQ(info.fmt.tiff.sampleformat[i], static_cast<int32_t>(c.formats[0])) << i;
        qvimage_tiffinfodone(&info);
        if (!c.libtiff) continue;
        quiet("tiffcp -c none " + path + " " + copy);
        const bytes theirs = read_tiff(copy, 0, &st);
        EXPECT_EQ(st, 0);
        // tiffcp's copy went through libtiff's own reading of the tag, so equal pixels mean that
        // both readers understood the samples alike.
        EXPECT_EQ(theirs, ours);
    }
    std::remove(path.c_str());
    std::remove(copy.c_str());
}
