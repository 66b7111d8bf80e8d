// Work in place: the calls the headers and docs/USING.md name as taking their source as
// their destination give exactly what they give into separate memory, whether the
// destination is the source's own record or a second record over the same pixels with
// the same window, and leave every pixel outside the window as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "qv_background_ops.h"
#include "qv_colour_views.h"
#include "qv_copy_ops.h"
#include "qv_histogram_ops.h"
#include "qv_image.h"
#include "qv_interlace.h"
#include "qv_noise_ops.h"
#include "qv_pair_ops.h"
#include "qv_point_ops.h"
#include "qv_quantise_ops.h"
#include "qv_resize.h"
#include "qv_spatial_edges.h"
#include "qv_spatial_filters.h"
#include "qv_spatial_morphology.h"
#include "qv_status.h"
#include "qv_tweak_ops.h"
#include "tests/reference_switch.hpp"

namespace {

// An image over pixels it owns, its window placed inside a margin so that a call that
// writes outside the window shows.
struct pixels {
    int type, bits, pix, W, H;
    // The record made by record() points into this vector, and window_bytes() and outside_bytes()
    // read results back from it. The object must therefore outlive its records, and px must not be
    // resized while one is in use.
    std::vector<unsigned char> px;

    // Bytes per channel value. The final 4 covers both QVIM_UINT32 and QVIM_FLOAT, so a new type
    // of another size needs its own branch here.
    static int elem(int type) { return type == QVIM_UINT8 ? 1 : type == QVIM_UINT16 ? 2 : type == QVIM_DOUBLE ? 8 : 4; }
    // Fills the whole image, margin included, from the seed alone, so equal arguments give equal
    // pixels. Rows are packed with no padding: 19 x 14 pixels of one 16-bit value take 532 bytes.
    pixels(int type_, int bits_, int pix_, int W_, int H_, uint32_t seed, bool binary)
        : type(type_), bits(bits_), pix(pix_), W(W_), H(H_), px(static_cast<size_t>(W_) * H_ * pix_ * elem(type_))
    {
        // The largest value that fits the depth, 0xFFF for 12 bits. The real types pass 0 bits,
        // which gives a mask of 0, but their branches below never use it.
        const uint64_t mask = bits >= 32 ? 0xFFFFFFFFu : (uint64_t{1} << bits) - 1;
        uint32_t s = seed;
        for (size_t i = 0; i < px.size() / elem(type); ++i) {
            // A linear congruential step that relies on unsigned arithmetic wrapping at 32 bits.
            // The low bits of such a sequence repeat after short periods, so the shift below drops
            // eight of them; v then has 24 bits, and 32-bit images hold values up to 0xFFFFFF.
            s = s * 1103515245u + 12345u;
            const uint32_t v = s >> 8;
            unsigned char *p = px.data() + i * elem(type);
            if (type == QVIM_FLOAT) {
                // Real pixels run from 0 to 0.999 in steps of a thousandth.
                const float f = static_cast<float>(v % 1000) / 1000.0f;
                std::memcpy(p, &f, 4);
            } else if (type == QVIM_DOUBLE) {
                const double d = (v % 1000) / 1000.0;
                std::memcpy(p, &d, 8);
            } else {
                // Binary images take one bit of v to choose between 0 and the mask, so an 8-bit
                // one holds only 0 and 255. The copy takes the first elem(type) bytes of the
                // 64-bit value, which are its low bytes on a little-endian machine.
                const uint64_t x = binary ? ((v >> 5) & 1 ? mask : 0) : v & mask;
                std::memcpy(p, &x, static_cast<size_t>(elem(type)));
            }
        }
    }
    // A record over these pixels with the window of w x h pixels at (x0, y0).
    qvimage record(int x0, int y0, int w, int h)
    {
        qvimage img{};
        const qvxy dims{W, H};
        const bool real = type == QVIM_FLOAT || type == QVIM_DOUBLE;
        // Real types are described with 0 bits, and three pixies with the BGR hint. A failure here
        // is recorded against the running test but does not stop it.
        EXPECT_EQ(qvimage_memory(&img, px.data(), &dims, 0, type, real ? 0 : bits, pix,
                                 pix == 3 ? QVIM_HINT_BGR : QVIM_HINT_GREY, 0),
                  0);
        if (real) {
            img.data.use.minimum = 0.0f;
            img.data.place.maximum = 1.0f;
        }
        // The far corner is given as one past the last pixel: a 13 x 9 window at (3, 2) is passed
        // as 3, 2, 16, 11.
        EXPECT_EQ(qvimage_setwind(&img, x0, y0, x0 + w, y0 + h), 0);
        return img;
    }
};

// op(src, dst, side): side is a third image of the same kind in memory of its own, for the
// calls that take more than one input.
using I = qvimage *;
using op_fn = std::function<int(I, I, I)>;

// One call to check, with the kind of image it needs. The name appears in the failure trace, so it
// should tell apart the cases that use the same function.
struct in_place_case {
    const char *name;
    int type, bits, pix;
    bool binary;  // values 0 and the maximum only (the binary filters)
    // Returns the call's status. The destination may share its pixels with the source, or be the
    // very same record, so an op must not assume that s and d differ.
    op_fn op;
};

const uint8_t kSquare3[9] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
// Read as five rows of five, the set cells number 1, 3, 5, 3 and 1: a diamond of 13 cells around
// the centre.
const uint8_t kDiamond5[25] = {0,    0,    0x80, 0,    0,    0,    0x80, 0x80, 0x80, 0,    0x80, 0x80, 0x80,
                               0x80, 0x80, 0,    0x80, 0x80, 0x80, 0,    0,    0,    0x80, 0,    0};

// Since 7 is odd, the 256 entries are all different: 0 gives 3, 36 gives 255 and 37 wraps round to
// 6. Mapping a pixel twice also shows, as 0 would become 3 and then 24. Each call refills the same
// static table with the same values.
uint8_t *byte_table()
{
    static uint8_t t[256];
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i * 7 + 3);
    return t;
}

// The list is built on the first call and lives to the end of the program, so the reference stays
// valid.
const std::vector<in_place_case> &cases()
{
    // In every entry d is the output, and s stands in the position of the input that the output is
    // to overwrite. Any further input must come from the third argument, because the in-place runs
    // make d and s the same pixels. A new entry keeps to this, with 0 bits for real types.
    static const std::vector<in_place_case> all = {
        // Point operations.
        {"pixmap", QVIM_UINT8, 8, 1, false, [](I s, I d, I) { return qvip8_pixmap(nullptr, s, d, byte_table(), 256); }},
        {"pixshr", QVIM_UINT16, 12, 1, false, [](I s, I d, I) { return qvip8_pixshr(nullptr, s, d, 2); }},
        {"pixscale", QVIM_UINT32, 32, 1, false, [](I s, I d, I) { return qvip8_pixscale(nullptr, s, d, 3, 2); }},
        {"pixcontrast", QVIM_UINT16, 16, 1, false,
         [](I s, I d, I) { return qvip8_pixcontrast(nullptr, s, d, 100, 30000); }},
        {"pixgamma", QVIM_UINT8, 8, 1, false, [](I s, I d, I) { return qvip8_pixgamma(nullptr, s, d, 0.5); }},
        {"pixcontrastperc", QVIM_UINT8, 8, 1, false, [](I s, I d, I) {
             // The two results are written to locals that nothing reads; the test compares only
             // the status and the pixels.
             uint32_t lo, hi;
             return qvip8_pixcontrastperc(nullptr, s, d, 5, 95, &lo, &hi);
         }},
        {"pixthreshold3", QVIM_UINT8, 8, 1, false, [](I s, I d, I) {
             const uint32_t lo = 40, hi = 200, in = 9, out = 250;
             return qvip8_pixthreshold3(nullptr, s, d, &lo, &hi, &in, &out);
         }},
        {"pixiemax of 3 pixies", QVIM_UINT8, 8, 3, false, [](I s, I d, I) { return qvip8_pixiemax(nullptr, s, d); }},
        {"float pixscale", QVIM_FLOAT, 0, 1, false, [](I s, I d, I) { return qvipf_pixscale(nullptr, s, d, 1, 1.5); }},
        {"double pixadd", QVIM_DOUBLE, 0, 1, false, [](I s, I d, I) { return qvipf_pixadd(nullptr, s, d, 0, 0.25); }},
        // Pair and triplet operations: the output one of the inputs.
        {"pairadd, out the first", QVIM_UINT8, 8, 1, false,
         [](I s, I d, I o) { return qvip8_pairadd(nullptr, s, o, d, 2); }},
        {"pairsub, out the second", QVIM_UINT8, 8, 1, false,
         [](I s, I d, I o) { return qvip8_pairsub(nullptr, o, s, d, 2); }},
        {"pairratio, out the first", QVIM_UINT16, 16, 1, false, [](I s, I d, I o) {
             const int32_t coef[4] = {300, 7, 2, 1};
             return qvip8_pairratio(nullptr, s, o, d, 0, coef);
         }},
        {"pairblend, out the destination in", QVIM_UINT8, 8, 1, false, [](I s, I d, I o) {
             // The side image fills both other inputs, so s is the only input that shares pixels
             // with d. The next entry moves s to the second position to overwrite that input
             // instead.
             return qvip8_pairblend(nullptr, o, o, s, d, 0);
         }},
        {"pairblend, out the alpha", QVIM_UINT8, 8, 1, false, [](I s, I d, I o) {
             return qvip8_pairblend(nullptr, o, s, o, d, 0);
         }},
        {"tripletandmaskor, out the mask", QVIM_UINT16, 16, 1, false, [](I s, I d, I o) {
             // Here the middle input is overwritten, while the first and third both read the side
             // image.
             return qvip8_tripletandmaskor(nullptr, o, s, o, d);
         }},
        {"tripletnormalize, out the source", QVIM_UINT8, 8, 1, false, [](I s, I d, I o) {
             return qvip8_tripletnormalize(nullptr, o, o, s, d, 200);
         }},
        // Copies and conversions.
        {"copy", QVIM_UINT16, 16, 1, false, [](I s, I d, I) { return qvip8_copy(nullptr, s, d); }},
        {"copyreverse, mirrored and flipped", QVIM_UINT8, 8, 1, false,
         [](I s, I d, I) { return qvip8_copyreverse(nullptr, s, d, 3); }},
        {"copyreverse from line 0", QVIM_UINT8, 8, 1, false,
         [](I s, I d, I) { return qvip8_copyreverse(nullptr, s, d, 0x8001); }},
        {"copyshift", QVIM_UINT8, 8, 1, false, [](I s, I d, I) { return qvip8_copyshift(nullptr, s, d, 2, 1); }},
        {"copyshift back", QVIM_UINT8, 8, 1, false, [](I s, I d, I) { return qvip8_copyshift(nullptr, s, d, -2, -1); }},
        {"copyconvert", QVIM_FLOAT, 0, 1, false,
         [](I s, I d, I) { return qvip8_copyconvert(nullptr, s, d, 0, 0, 0, 0); }},
        {"copycolorconvert", QVIM_UINT8, 8, 3, false, [](I s, I d, I) {
             // The records of three pixies are made with QVIM_HINT_BGR, so the hint given here
             // differs from the one the source carries.
             return qvip8_copycolorconvert(nullptr, s, d, 0, QVIM_HINT_RGB, 0, 0);
         }},
        {"copyslice", QVIM_UINT8, 8, 3, false, [](I s, I d, I) { return qvip8_copyslice(nullptr, s, d, 2, 0); }},
        // Neighbourhood filters and edges.
        {"3x3lowpass of 3 pixies", QVIM_UINT8, 8, 3, false,
         [](I s, I d, I) { return qvip8_3x3lowpass(nullptr, s, d, 4); }},
        {"3x3sharpenl", QVIM_UINT8, 8, 1, false, [](I s, I d, I) { return qvip8_3x3sharpenl(nullptr, s, d); }},
        {"3x3median", QVIM_UINT16, 16, 1, false, [](I s, I d, I) { return qvip8_3x3median(nullptr, s, d); }},
        {"3x3ranklow", QVIM_UINT8, 8, 1, false, [](I s, I d, I) { return qvip8_3x3ranklow(nullptr, s, d); }},
        {"3x3life", QVIM_UINT8, 8, 1, true, [](I s, I d, I) { return qvip8_3x3life(nullptr, s, d); }},
        {"NxNconvolve, 5 x 5", QVIM_UINT8, 8, 1, false, [](I s, I d, I) {
             // The coefficients cycle through -1, 0 and 1, and the centre, -1 in that cycle, is
             // raised by 9 to 8. The 25 of them add up to 8.
             int32_t c[25];
             for (int i = 0; i < 25; ++i) c[i] = i % 3 - 1 + (i == 12 ? 9 : 0);
             return qvip8_NxNconvolve(nullptr, s, d, 5, c, 0, 0, 0);
         }},
        {"NxNconvolvef, 7 x 7", QVIM_UINT16, 12, 1, false, [](I s, I d, I) {
             // The values cycle through -1.5, 0.5, 2.5, -0.5 and 1.5, all exact in float. They mix
             // signs and add up to 23.5 over the 49 cells.
             float c[49];
             for (int i = 0; i < 49; ++i) c[i] = static_cast<float>(i * 7 % 5) - 1.5f;
             return qvip8_NxNconvolvef(nullptr, s, d, 7, c, 0, 0, 1);
         }},
        {"NxNdynthreshold", QVIM_UINT8, 8, 1, false,
         [](I s, I d, I) { return qvip8_NxNdynthreshold(nullptr, s, d, 5, 10, 90, 1); }},
        {"3x3sobel", QVIM_UINT8, 8, 1, false, [](I s, I d, I) { return qvip8_3x3sobel(nullptr, s, d, 0); }},
        {"2x2roberts", QVIM_UINT8, 8, 1, false, [](I s, I d, I) { return qvip8_2x2roberts(nullptr, s, d, 0); }},
        {"3x3ksrthin", QVIM_UINT8, 8, 1, true, [](I s, I d, I) { return qvip8_3x3ksrthin(nullptr, s, d, 0); }},
        // Morphology.
        {"morperode3x3", QVIM_UINT8, 8, 1, true, [](I s, I d, I) { return qvip8_morperode3x3(nullptr, s, d); }},
        {"morpdilate3x3", QVIM_UINT8, 8, 1, true, [](I s, I d, I) { return qvip8_morpdilate3x3(nullptr, s, d); }},
        {"morperode, 5 x 5", QVIM_UINT8, 8, 1, true,
         [](I s, I d, I) { return qvip8_morperode(nullptr, s, d, kDiamond5, 5, 0, 10, nullptr); }},
        {"morpdilate", QVIM_UINT8, 8, 1, true,
         [](I s, I d, I) { return qvip8_morpdilate(nullptr, s, d, kSquare3, 3, 0, 10, nullptr); }},
        {"morpopen", QVIM_UINT8, 8, 1, true,
         [](I s, I d, I) { return qvip8_morpopen(nullptr, s, d, kDiamond5, 5, 0, 10, nullptr); }},
        {"morpclose", QVIM_UINT8, 8, 1, true,
         [](I s, I d, I) { return qvip8_morpclose(nullptr, s, d, kSquare3, 3, 0, 10, nullptr); }},
        {"binmaxisthin", QVIM_UINT8, 8, 1, true,
         [](I s, I d, I) { return qvip8_binmaxisthin(nullptr, s, d, nullptr, 0, 0, 4, nullptr); }},
        // Resizing copies at one size, neither flipped nor turned.
        {"copyinterpbilinear, mirrored", QVIM_UINT8, 8, 1, false, [](I s, I d, I) {
             return qvip8_copyinterpbilinear(nullptr, s, d, 'b', QVIP8_ORIENT_MIRROR);
         }},
        {"copyinterpnearest", QVIM_UINT16, 16, 1, false,
         [](I s, I d, I) { return qvip8_copyinterpnearest(nullptr, s, d, 'n', 0); }},
        {"copyinterpolate, Gaussian", QVIM_UINT8, 8, 1, false,
         [](I s, I d, I) { return qvip8_copyinterpolate(nullptr, s, d, 'g', -1, -1); }},
        {"copyskewud", QVIM_UINT8, 8, 1, false, [](I s, I d, I) { return qvip8_copyskewud(nullptr, s, d, 0, 2, -3); }},
        {"copyreplic", QVIM_UINT8, 8, 1, false, [](I s, I d, I) { return qvip8_copyreplic(nullptr, s, d, 2, 1); }},
        // Noise, quantising, normalising and tweaks.
        {"noiseadd", QVIM_UINT16, 16, 1, false, [](I s, I d, I) {
             // Three separate runs of this call are compared byte for byte on each set of paths,
             // so equal arguments must produce equal noise every time.
             return qvip8_noiseadd(nullptr, s, d, QVIP8_NOISE_GAUSSIAN, 9, 0, 1000, 0, 0);
         }},
        {"dithernormal", QVIM_UINT8, 8, 1, false, [](I s, I d, I) { return qvip8_dithernormal(nullptr, s, d, 3); }},
        {"halftonedot", QVIM_UINT8, 8, 1, false, [](I s, I d, I) { return qvip8_halftonedot(nullptr, s, d, 8); }},
        {"spatialquantize", QVIM_UINT8, 8, 1, false,
         [](I s, I d, I) { return qvip8_spatialquantize(nullptr, s, d, 4, 3, 1); }},
        {"normalizeintensity", QVIM_UINT16, 16, 1, false,
         [](I s, I d, I) { return qvip8_normalizeintensity(nullptr, s, d); }},
        {"normalizemeancolumn", QVIM_UINT8, 8, 1, false,
         [](I s, I d, I) { return qvip8_normalizemeancolumn(nullptr, s, d, 128, 1); }},
        {"normalizebackground", QVIM_UINT8, 8, 1, false,
         [](I s, I d, I o) { return qvip8_normalizebackground(nullptr, o, s, d, 0); }},
        {"normalizespecklemask", QVIM_UINT8, 8, 1, false, [](I s, I d, I o) {
             // Built once, by a lambda called on the spot. Entries 0, 5, 10 and so on to 255 hold
             // 0x10 and the rest 0; the 0x30 passed below includes that bit, so the two kinds of
             // entry differ under it.
             static const std::vector<uint8_t> table = [] {
                 std::vector<uint8_t> t(256);
                 for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 5 == 0 ? 0x10 : 0);
                 return t;
             }();
             return qvip8_normalizespecklemask(nullptr, o, s, d, table.data(), table.size(), 0x30);
         }},
        {"normalizespecklemask2", QVIM_UINT8, 8, 1, false,
         [](I s, I d, I o) { return qvip8_normalizespecklemask2(nullptr, o, s, d, 7); }},
        {"blend", QVIM_UINT8, 8, 1, false, [](I s, I d, I) { return qvip8_blend(nullptr, s, d); }},
        {"hsbtweak", QVIM_UINT8, 8, 3, false, [](I s, I d, I) {
             const float hs[1] = {20}, ss[1] = {0.8f}, bs[1] = {1.1f}, so[1] = {0}, bo[1] = {0.01f};
             return qvip8_hsbtweak(nullptr, s, d, 1, 1, 1, 0, hs, ss, bs, so, bo, 0);
         }},
        {"contrastmatch", QVIM_UINT8, 8, 1, false, [](I s, I d, I o) { return qvip8_contrastmatch(nullptr, o, s, d); }},
        {"histfit", QVIM_UINT8, 8, 1, false, [](I s, I d, I) { return qvip8_histfit(nullptr, s, d, nullptr); }},
        // Interlace repair and column interleave.
        {"ilacelinetoNfield", QVIM_UINT8, 8, 1, false,
         [](I s, I d, I) { return qvip8_ilacelinetoNfield(nullptr, s, d, 3); }},
        {"ilacelineshift", QVIM_UINT8, 8, 1, false,
         [](I s, I d, I) { return qvip8_ilacelineshift(nullptr, s, d, QV_ILACE_UP); }},
        {"xlacehalvestocolumn", QVIM_UINT16, 16, 1, false,
         [](I s, I d, I) { return qvip8_xlacehalvestocolumn(nullptr, s, d); }},
    };
    return all;
}

// Copies the window row by row into one run of bytes, so that results from different images can be
// compared directly. The window must lie inside the image, as no bounds are checked.
std::vector<unsigned char> window_bytes(const pixels &p, int x0, int y0, int w, int h)
{
    // Bytes per whole pixel: 3 for three 8-bit pixies, 2 for a single 16-bit value.
    const size_t ps = static_cast<size_t>(pixels::elem(p.type)) * p.pix;
    std::vector<unsigned char> out;
    for (int y = y0; y < y0 + h; ++y) {
        // With W = 19, one byte per pixel and a window at (3, 2), the first row starts at byte 2 *
        // 19 + 3 = 41.
        const auto row = p.px.begin() + static_cast<std::ptrdiff_t>((static_cast<size_t>(y) * p.W + x0) * ps);
        out.insert(out.end(), row, row + static_cast<std::ptrdiff_t>(w * ps));
    }
    return out;
}

// The pixels outside the window, in order.
std::vector<unsigned char> outside_bytes(const pixels &p, int x0, int y0, int w, int h)
{
    const size_t ps = static_cast<size_t>(pixels::elem(p.type)) * p.pix;
    std::vector<unsigned char> out;
    for (int y = 0; y < p.H; ++y)
        for (int x = 0; x < p.W; ++x)
            if (x < x0 || x >= x0 + w || y < y0 || y >= y0 + h) {
                const auto at = p.px.begin() + static_cast<std::ptrdiff_t>((static_cast<size_t>(y) * p.W + x) * ps);
                out.insert(out.end(), at, at + static_cast<std::ptrdiff_t>(ps));
            }
    return out;
}

}  // namespace

// Each call over a small window (a pixel at a time in most of them) and a wider one (the
// quicker line paths), in place through the source's own record and through a second
// record over the same pixels, against the call into an image of its own; then all again
// down the plain reference paths, which must keep the same promise.
TEST(InPlace, NamedCallsGiveTheOutOfPlaceResult)
{
    struct shape {
        int W, H, x0, y0, w, h;
    };
    // Both windows leave at least two pixels free on every side: the first ends at column 16 of 19
    // and row 11 of 14, the second at column 45 of 48 and row 21 of 24. Without a margin on some
    // side, a stray write there would go unseen.
    const shape shapes[] = {{19, 14, 3, 2, 13, 9}, {48, 24, 5, 4, 40, 17}};
    const char *const references[] = {"QV_AREA_REFERENCE",  "QV_BILINEAR_REFERENCE", "QV_COLOUR_REFERENCE",
                                      "QV_CONVERT_REFERENCE", "QV_CONV_REFERENCE",   "QV_DIVIDE_REFERENCE",
                                      "QV_HISTFIT_REFERENCE", "QV_MORPH_REFERENCE",  "QV_OPEN_REFERENCE",
                                      "QV_SEPARABLE_REFERENCE", "QV_TURN_REFERENCE"};
    for (int plain = 0; plain < 2; ++plain) {
        SCOPED_TRACE(plain ? "reference paths" : "quick paths");
        // Declared inside the loop so that the switches last for one pass and cover every case in
        // it. On the first pass the vector stays empty.
        std::vector<std::unique_ptr<qvtest::reference_on>> on;
        if (plain)
            for (const char *name : references) on.push_back(std::make_unique<qvtest::reference_on>(name));
        for (const in_place_case &c : cases())
            for (const shape &sh : shapes) {
                SCOPED_TRACE(::testing::Message() << c.name << ", window " << sh.w << " x " << sh.h);
                // The untouched original: every run works on a copy of it, and the margin is
                // checked against it.
                const pixels start(c.type, c.bits, c.pix, sh.W, sh.H, 12345, c.binary);
                // Another seed keeps the second input different from the source, so mixing up the
                // two inputs can change the result. It is never binary, which does no harm because
                // the binary cases ignore it.
                pixels side(c.type, c.bits, c.pix, sh.W, sh.H, 777, false);
                // One record serves all three runs, which is sound only while the ops treat it
                // purely as input.
                qvimage other = side.record(sh.x0, sh.y0, sh.w, sh.h);
                // Out of place: the destination starts as a copy of the source's pixels, so that
                // pixels a call leaves alone agree too.
                pixels a = start, b = start;
                qvimage src = a.record(sh.x0, sh.y0, sh.w, sh.h), dst = b.record(sh.x0, sh.y0, sh.w, sh.h);
                const int expected_status = c.op(&src, &dst, &other);
                // Zero and positive statuses are accepted, and the in-place runs must return the
                // same one. A negative status leaves the test function at once, so the cases after
                // it are not run.
                ASSERT_GE(expected_status, 0);
                const std::vector<unsigned char> expected = window_bytes(b, sh.x0, sh.y0, sh.w, sh.h);
                // Taken from the original pixels, not from the out-of-place destination, so a call
                // that wrote outside the window in both runs would still be caught.
                const std::vector<unsigned char> around = outside_bytes(start, sh.x0, sh.y0, sh.w, sh.h);
                for (int second_record = 0; second_record < 2; ++second_record) {
                    SCOPED_TRACE(second_record ? "a second record over the same pixels" : "the source's own record");
                    // A fresh copy each time, since the previous run has overwritten its own
                    // source.
                    pixels p = start;
                    // Both records describe the same pixels and window. On the first pass only one
                    // is used, as source and destination together, so anything the call changes in
                    // the destination's record it changes in the source's too. On the second pass
                    // the call gets two different record addresses with shared pixels, so
                    // comparing the record pointers would not reveal the overlap.
                    qvimage one = p.record(sh.x0, sh.y0, sh.w, sh.h), two = p.record(sh.x0, sh.y0, sh.w, sh.h);
                    EXPECT_EQ(c.op(&one, second_record ? &two : &one, &other), expected_status);
                    // The comparison is exact to the byte, for real types as well, with no
                    // tolerance for rounding. Comparing inside EXPECT_TRUE keeps a failure from
                    // printing both byte vectors; the traces above identify the case.
                    EXPECT_TRUE(window_bytes(p, sh.x0, sh.y0, sh.w, sh.h) == expected);
                    EXPECT_TRUE(outside_bytes(p, sh.x0, sh.y0, sh.w, sh.h) == around);
                }
            }
    }
}
