// Operations inside regions: each checked against its image twin run on a copy
// of the window and merged through the mask painted from the region's runs
// (pixels outside stay as they were), the frames' pairing, generated lines,
// abort answers and buffered road, counts, mass centres and histograms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "qv_converter.h"
#include "qv_copy_ops.h"
#include "qv_histogram_ops.h"
#include "qv_point_ops.h"
#include "qv_sum_kernels.h"
#include "qv_region_ops.h"
#include "region_helpers.hpp"

namespace {

using rgt::region;

// Records whose window set-ups leave them without direct access, so that the
// frames reach every run through their line buffer (Kind: one per kind of
// record, whose own xwind is kept).
template <int Kind>
qvimxwindfunc &own_xwind()
{
    // One slot per Kind, filled by without_maps and shared by the records of that Kind. A later
    // record replaces the earlier one's function, so records under one Kind need the same set-up
    // function; the tests use 1 for converter views and 0 for a plain memory image.
    static qvimxwindfunc f = nullptr;
    return f;
}
// Stands in for the record's xwind. It has the signature of a plain set-up function, with no room
// for extra data, which is why the function to forward to is looked up through Kind.
template <int Kind>
qvxywind *xwind_without_maps(qvimage *img, qvxywind *w, int letter)
{
    // The record's own set-up goes first, since it may install map functions. The assignments
    // below have to come after it to have the last word.
    qvxywind *r = own_xwind<Kind>()(img, w, letter);
    img->imapset = qvimnopimapset;
    img->imap = qvimnopimap;
    img->imapr = qvimnopimapr;
    // Puts this wrapper back whatever the forwarded call stored, so the next window set-up on the
    // same record passes through here again.
    img->xwind = xwind_without_maps<Kind>;
    return r;
}
// Apply this once per record. A second call with the same Kind would store the wrapper as its own
// target, and the next set-up would recurse without end.
template <int Kind>
void without_maps(qvimage &img)
{
    own_xwind<Kind>() = img.xwind;
    // A copy of the window is passed, so the set-up does not read its argument from the very
    // record it is changing.
    qvxywind w = img.window;
    // Runs the wrapper at once, so the map functions are already replaced when the record is
    // copied into a region.
    xwind_without_maps<Kind>(&img, &w, 's');
}

// A memory image of any type with random values within its bits.
struct gimage {
    // img refers to this buffer by address. Copying a gimage gives the copy its own px, but its
    // img still points at the pixels of the source object, so a test that works through the copy's
    // img must first run qvimage_memory on it again.
    std::vector<unsigned char> px;
    qvimage img{};
    // bits counts the used bits of an integer element and is passed as 0 for real types; esize is
    // the bytes of one component, not of a whole pixel.
    int w, h, type, bits, pixies, esize;
    gimage(int w_, int h_, int type_, int bits_, int pixies_ = 1, unsigned seed = 1)
        : w(w_), h(h_), type(type_), bits(bits_), pixies(pixies_)
    {
        // The last branch gives 4 bytes and serves both QVIM_UINT32 and QVIM_FLOAT.
        esize = type == QVIM_UINT8 ? 1 : type == QVIM_UINT16 ? 2 : type == QVIM_DOUBLE ? 8 : 4;
        // Rows follow each other without padding, which the index sums in at() and in the tests
        // rely on. For example, 30 x 20 pixels of three 16-bit components take 30 * 20 * 3 * 2 =
        // 3600 bytes.
        px.resize(static_cast<size_t>(w) * h * pixies * esize);
        qvxy d{w, h};
        // The RGB hint goes with exactly three components; the images with two or five are
        // described as grey.
        EXPECT_EQ(qvimage_memory(&img, px.data(), &d, 0, type, bits, pixies, pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY, 0),
                  0);
        // A fixed seed makes each run repeatable. Tests give source and destination different
        // seeds so that a pixel wrongly copied, or wrongly left alone, shows up as a difference.
        std::mt19937 g(seed);
        const size_t n = static_cast<size_t>(w) * h * pixies;
        for (size_t i = 0; i < n; ++i) {
            if (type == QVIM_FLOAT) {
                // The remainder runs from 0 to 999, so the values span 0 to 1 with both ends
                // possible.
                float v = static_cast<float>(g() % 1000) / 999.0f;
                std::memcpy(&px[i * 4], &v, 4);
            } else if (type == QVIM_DOUBLE) {
                double v = static_cast<double>(g() % 1000) / 999.0;
                std::memcpy(&px[i * 8], &v, 8);
            } else {
                // Shifting a 32-bit one by 32 places is undefined in C++, so full-width elements
                // skip the mask. With 12 bits the mask is 0xFFF.
                uint32_t v = bits >= 32 ? g() : g() & ((1u << bits) - 1);
                std::memcpy(&px[i * esize], &v, esize);  // little-endian low bytes
            }
        }
    }
    size_t pixel_bytes() const { return static_cast<size_t>(pixies) * esize; }
    // Points at the first component of the pixel. In an image 16 wide with three 8-bit components,
    // at(0, 8) is 8 * 16 * 3 = 384 bytes into px.
    const unsigned char *at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * pixel_bytes()]; }
};

std::vector<std::vector<bool>> mask_of(const qvimregion *r, int w, int h)
{
    // Indexed as m[y][x], the row first. The result is what the tests take as the truth about
    // which pixels belong to a region.
    std::vector<std::vector<bool>> m(h, std::vector<bool>(w, false));
    // A scan list comes straight from the test and may reach outside the image, so its runs are
    // read as given and each pixel is checked against the bounds. A negative length gives no pixel
    // because the inner loop does not start.
    if (r->regiontype == QVIMREGSCANLIST) {
        for (auto [x, y, len] : rgt::runs_of(r))
            for (int i = 0; i < len; ++i)
                if (y >= 0 && y < h && x + i >= 0 && x + i < w) m[y][x + i] = true;
        return m;
    }
    qvimregion *list = nullptr;
    // Other shapes are turned into runs by the library's own conversion. The new record belongs to
    // this function and is released after painting.
    const int st = qvirp_xlatetoscanlist(nullptr, r, &list, 0);
    EXPECT_EQ(st, 0) << "type " << r->regiontype << " pixtype " << r->image.data.pixtype;
    // gtest's ASSERT macros need a function returning void, so the failure is recorded with EXPECT
    // and an all-false mask goes back to the caller.
    if (st != 0) return m;
    // There is no bounds check here: converted runs are expected to lie inside the image window,
    // so w and h must cover that window.
    for (auto [x, y, len] : rgt::runs_of(list))
        for (int i = 0; i < len; ++i) m[y][x + i] = true;
    qvirp_regionfree(&list);
    return m;
}

// Shapes on an image of w x h pixels: scan list, ellipse, negative ellipse,
// polygon, window.
std::vector<region> shapes(const qvimage &img, int w, int h)
{
    // check_against_twin picks a shape by its index and loops to a fixed count of six, so adding
    // or removing an entry here means changing that loop too. Each record takes its own copy of
    // img, so changes to the image descriptor must be made before this call.
    std::vector<region> v;
    // The third run covers a whole row, so the list has a run touching both image borders as well
    // as short ones. The run starts and lengths need an image at least 10 wide and 5 high.
    v.push_back(rgt::scanlist(img, {{1, 1, 5}, {3, 2, 7}, {0, 4, w}}));
    v.push_back(rgt::ellipse(img, w / 2, h / 2, w - 6, h - 4, 0.3f));
    v.push_back(rgt::ellipse(img, w / 2, h / 2, w / 2, h / 3, 0.0f, QVIMREGNEGATIVE));
    v.push_back(rgt::polygon(img, QVIMREGPOLYGON, 2, 2, {{0, 0}, {w - 5, 3}, {w / 2, h - 5}}));
    v.push_back(rgt::window(img, 3, 2, w / 2, h / 2));
    // This kind is built from the image and the type alone; no shape fields are filled in.
    v.push_back(region(img, QVIMREGWIND));
    return v;
}

using region_op = std::function<int(qvimregion *, qvimregion *)>;
using image_op = std::function<int(qvimage *, qvimage *)>;
// Both callables must pass the same constants, since check_against_twin compares their status
// codes and their pixels.
struct op_case {
    // Besides labelling failures, the name is compared in check_against_twin to skip three
    // operations on one-component images. Renaming pixiemax, pixiecopy or pixieave has to be done
    // in both places.
    const char *name;
    region_op r;
    image_op i;
};

std::vector<op_case> op_cases()
{
    static const uint8_t lut8[256] = {};
    // Static storage lets the lambdas below use the tables without capturing them, and keeps the
    // tables alive after this function returns.
    static std::vector<uint8_t> lut(256);
    static std::vector<uint32_t> lut32(4096);
    // The product wraps modulo 2^32. The multiplier is odd, so the 4096 entries all differ and
    // fill the high bits too: entry 2 holds 1013904226.
    for (uint32_t i = 0; i < 4096; ++i) lut32[i] = i * 2654435761u;
    // Seven is odd, so this is a permutation of the 256 byte values; entry 37 is 262 wrapped to 6.
    // No entry equals its own index, because that would need 6 * i + 3 to be a multiple of 256 and
    // it is odd. A pixel the map skipped therefore stands out.
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(i * 7 + 3);
    (void)lut8;
    // The threshold3 lambdas copy these local arrays by value, as they are called after this
    // function has returned. The middle component has its low bound above its high bound, and the
    // last one covers the full 8-bit range.
    const uint32_t lo3[3] = {10, 200, 0}, hi3[3] = {200, 10, 255}, in3[3] = {1, 2, 3};
    // Many cases sit on an edge: a shift of 40, wider than any element, a scale with denominator
    // 0, equal contrast bounds, and a high bound below the low one. In contrastf_one_float the
    // bounds differ as doubles but round to the same float, as 2^-40 is far below the float
    // spacing at 0.5.
    std::vector<op_case> v = {
        {"neg", [](auto s, auto d) { return qvirp8_pixneg(nullptr, s, d); },
         [](auto s, auto d) { return qvip8_pixneg(nullptr, s, d); }},
        {"xor", [](auto s, auto d) { return qvirp8_pixxor(nullptr, s, d, 0x5A5); },
         [](auto s, auto d) { return qvip8_pixxor(nullptr, s, d, 0x5A5); }},
        {"shr", [](auto s, auto d) { return qvirp8_pixshr(nullptr, s, d, 3); },
         [](auto s, auto d) { return qvip8_pixshr(nullptr, s, d, 3); }},
        {"shl40", [](auto s, auto d) { return qvirp8_pixshl(nullptr, s, d, 40); },
         [](auto s, auto d) { return qvip8_pixshl(nullptr, s, d, 40); }},
        {"rotl", [](auto s, auto d) { return qvirp8_pixrotl(nullptr, s, d, 3); },
         [](auto s, auto d) { return qvip8_pixrotl(nullptr, s, d, 3); }},
        {"msb", [](auto s, auto d) { return qvirp8_pixmsb(nullptr, s, d); },
         [](auto s, auto d) { return qvip8_pixmsb(nullptr, s, d); }},
        {"gray", [](auto s, auto d) { return qvirp8_pixgraycode(nullptr, s, d, 1); },
         [](auto s, auto d) { return qvip8_pixgraycode(nullptr, s, d, 1); }},
        {"gray1", [](auto s, auto d) { return qvirp8_pixgraycode(nullptr, s, d, 0); },
         [](auto s, auto d) { return qvip8_pixgraycode(nullptr, s, d, 0); }},
        {"reverse", [](auto s, auto d) { return qvirp8_pixreverse(nullptr, s, d); },
         [](auto s, auto d) { return qvip8_pixreverse(nullptr, s, d); }},
        {"map", [](auto s, auto d) { return qvirp8_pixmap(nullptr, s, d, lut.data(), 256); },
         [](auto s, auto d) { return qvip8_pixmap(nullptr, s, d, lut.data(), 256); }},
        {"threshold", [](auto s, auto d) { return qvirp8_pixthreshold(nullptr, s, d, 40, 90, 5); },
         [](auto s, auto d) { return qvip8_pixthreshold(nullptr, s, d, 40, 90, 5); }},
        {"threshold2", [](auto s, auto d) { return qvirp8_pixthreshold2(nullptr, s, d, 40, 900, 1, 250); },
         [](auto s, auto d) { return qvip8_pixthreshold2(nullptr, s, d, 40, 900, 1, 250); }},
        {"contrast", [](auto s, auto d) { return qvirp8_pixcontrast(nullptr, s, d, 20, 200); },
         [](auto s, auto d) { return qvip8_pixcontrast(nullptr, s, d, 20, 200); }},
        {"contrast_equal", [](auto s, auto d) { return qvirp8_pixcontrast(nullptr, s, d, 20, 20); },
         [](auto s, auto d) { return qvip8_pixcontrast(nullptr, s, d, 20, 20); }},
        {"contrastf", [](auto s, auto d) { return qvirpf_pixcontrast(nullptr, s, d, 0.2, 0.7); },
         [](auto s, auto d) { return qvipf_pixcontrast(nullptr, s, d, 0.2, 0.7); }},
        {"contrastf_step", [](auto s, auto d) { return qvirpf_pixcontrast(nullptr, s, d, 0.7, 0.2); },
         [](auto s, auto d) { return qvipf_pixcontrast(nullptr, s, d, 0.7, 0.2); }},
        {"contrastf_one_float",
         [](auto s, auto d) { return qvirpf_pixcontrast(nullptr, s, d, 0.5, 0.5 + 0x1p-40); },
         [](auto s, auto d) { return qvipf_pixcontrast(nullptr, s, d, 0.5, 0.5 + 0x1p-40); }},
        {"pivot", [](auto s, auto d) { return qvirp8_pixcontrastpivot(nullptr, s, d, 200, 1.5); },
         [](auto s, auto d) { return qvip8_pixcontrastpivot(nullptr, s, d, 200, 1.5); }},
        {"gamma", [](auto s, auto d) { return qvirp8_pixgamma(nullptr, s, d, 0.6); },
         [](auto s, auto d) { return qvip8_pixgamma(nullptr, s, d, 0.6); }},
        {"scale", [](auto s, auto d) { return qvirp8_pixscale(nullptr, s, d, 3, 2); },
         [](auto s, auto d) { return qvip8_pixscale(nullptr, s, d, 3, 2); }},
        {"scale_den0", [](auto s, auto d) { return qvirp8_pixscale(nullptr, s, d, 3, 0); },
         [](auto s, auto d) { return qvip8_pixscale(nullptr, s, d, 3, 0); }},
        {"add_wrap", [](auto s, auto d) { return qvirp8_pixadd(nullptr, s, d, -10, 0); },
         [](auto s, auto d) { return qvip8_pixadd(nullptr, s, d, -10, 0); }},
        {"add_bound", [](auto s, auto d) { return qvirp8_pixadd(nullptr, s, d, 100, 2); },
         [](auto s, auto d) { return qvip8_pixadd(nullptr, s, d, 100, 2); }},
        {"sub_bound", [](auto s, auto d) { return qvirp8_pixadd(nullptr, s, d, -100, 2); },
         [](auto s, auto d) { return qvip8_pixadd(nullptr, s, d, -100, 2); }},
        {"scalef", [](auto s, auto d) { return qvirpf_pixscale(nullptr, s, d, 1, 1.7); },
         [](auto s, auto d) { return qvipf_pixscale(nullptr, s, d, 1, 1.7); }},
        {"addf", [](auto s, auto d) { return qvirpf_pixadd(nullptr, s, d, 1, -0.25); },
         [](auto s, auto d) { return qvipf_pixadd(nullptr, s, d, 1, -0.25); }},
        {"threshold3", [=](auto s, auto d) { return qvirp8_pixthreshold3(nullptr, s, d, lo3, hi3, in3, nullptr); },
         [=](auto s, auto d) { return qvip8_pixthreshold3(nullptr, s, d, lo3, hi3, in3, nullptr); }},
        {"and", [](auto s, auto d) { return qvirp8_pixand(nullptr, s, d, 0xC3C3u); },
         [](auto s, auto d) { return qvip8_pixand(nullptr, s, d, 0xC3C3u); }},
        {"or", [](auto s, auto d) { return qvirp8_pixor(nullptr, s, d, 0x1818u); },
         [](auto s, auto d) { return qvip8_pixor(nullptr, s, d, 0x1818u); }},
        {"rotr", [](auto s, auto d) { return qvirp8_pixrotr(nullptr, s, d, 5); },
         [](auto s, auto d) { return qvip8_pixrotr(nullptr, s, d, 5); }},
        {"mapl", [](auto s, auto d) { return qvirp8_pixmapl(nullptr, s, d, lut32.data(), lut32.size()); },
         [](auto s, auto d) { return qvip8_pixmapl(nullptr, s, d, lut32.data(), lut32.size()); }},
        {"pixieave", [](auto s, auto d) { return qvirp8_pixieave(nullptr, s, d); },
         [](auto s, auto d) { return qvip8_pixieave(nullptr, s, d); }},
        {"pixiemax", [](auto s, auto d) { return qvirp8_pixiemax(nullptr, s, d); },
         [](auto s, auto d) { return qvip8_pixiemax(nullptr, s, d); }},
        {"pixiecopy", [](auto s, auto d) { return qvirp8_pixiecopy(nullptr, s, d, 1, 5); },
         [](auto s, auto d) { return qvip8_pixiecopy(nullptr, s, d, 1, 5); }},
        {"copy", [](auto s, auto d) { return qvirp8_copy(nullptr, s, d); },
         [](auto s, auto d) { return qvip8_copy(nullptr, s, d); }},
    };
    return v;
}

// The numbers are handed to gimage unchanged, so bits is 0 for the two real types.
struct type_case {
    int type, bits, pixies;
};

// Runs the region operation on src -> dst (dst may be src) for every shape and
// compares with the image twin merged through the mask.
// views: 0 regions on the memory images, 1 on converter views of both (no
// direct access), 2 the destination's on a converter view only.
// fill, where given, sets the source's values (and descriptor) in place of
// the random ones.
void check_against_twin(const op_case &oc, const type_case &tc, int w, int h, bool inplace, int views = 0,
                        const std::function<void(gimage &)> &fill = nullptr)
{
    // One-pixie sources: the region forms of the across-component operations
    // write nothing, where the image forms copy (checked on their own below).
    if (tc.pixies == 1 && (std::strcmp(oc.name, "pixiemax") == 0 || std::strcmp(oc.name, "pixiecopy") == 0 ||
                            std::strcmp(oc.name, "pixieave") == 0))
        return;
    // Both images are rebuilt for each shape, so an operation starts from the same pixels whatever
    // the previous shape wrote.
    for (size_t si = 0; si < 6; ++si) {
        gimage src(w, h, tc.type, tc.bits, tc.pixies, 7), dst(w, h, tc.type, tc.bits, tc.pixies, 9);
        if (fill) fill(src);
        // These copies hold equal pixels, but their descriptors still point into src and dst until
        // the two qvimage_memory calls below attach them to their own buffers. Without that the
        // twin would write into the images under test.
        gimage twin_src = src, twin_dst = dst;
        twin_src.img.data = src.img.data;
        qvxy d{w, h};
        ASSERT_EQ(qvimage_memory(&twin_src.img, twin_src.px.data(), &d, 0, tc.type, tc.bits, tc.pixies,
                                 tc.pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY, 0), 0);
        ASSERT_EQ(qvimage_memory(&twin_dst.img, twin_dst.px.data(), &d, 0, tc.type, tc.bits, tc.pixies,
                                 tc.pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY, 0), 0);
        // Attaching the buffer set the descriptor up afresh, so anything fill had put into it is
        // gone and has to be set again. The pixel values come out the same as before.
        if (fill) fill(twin_src);
        // In place, the source image is also the one written and examined; the twin has to follow
        // the same choice, or the expected pixels would be read from an image nobody wrote.
        gimage &target = inplace ? src : dst;
        gimage &twin_target = inplace ? twin_src : twin_dst;
        // Taken before the call, this supplies the expected value of the pixels outside the region
        // and of the whole image when the call is refused.
        const std::vector<unsigned char> before = target.px;
        qvimage sv, dv;
        ASSERT_EQ(qvimage_converter(&sv, &src.img, nullptr, 0, 0, 0, 0), 0);
        ASSERT_EQ(qvimage_converter(&dv, &target.img, nullptr, 0, 0, 0, 0), 0);
        // Both views come from qvimage_converter and can share one Kind. This has to happen before
        // shapes(), since each region copies the descriptor, replaced functions included.
        without_maps<1>(sv);
        without_maps<1>(dv);
        auto rs = shapes(views == 1 ? sv : src.img, w, h);
        auto rd = shapes(views >= 1 ? dv : target.img, w, h);
        // The image form works on the whole twin, inside and outside the shape; the mask later
        // decides which of its pixels count.
        const int want = oc.i(&twin_src.img, &twin_target.img);
        // In place passes the same record twice, not two equal records. Otherwise the two lists
        // describe the same shape, so pairing runs by index matches each pixel with the one at the
        // same position.
        const int got = oc.r(rs[si].r(), inplace ? rs[si].r() : rd[si].r());
        // Operations and types are combined freely, so some combinations are refused. The region
        // form must then give the same status as the image form.
        ASSERT_EQ(got, want) << oc.name << " shape " << si;
        if (want != 0) {
            // Both forms refused with the same code, so there is no twin result to compare; the
            // target must still hold its first pixels before the loop moves to the next shape.
            EXPECT_EQ(target.px, before) << oc.name << ": a refused call writes nothing";
            continue;
        }
        auto m = mask_of(rs[si].r(), w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Inside the mask the twin's result is expected, outside it the pixel as it was
                // before the call.
                const unsigned char *expect = m[y][x] ? twin_target.at(x, y) : &before[(static_cast<size_t>(y) * w + x) *
                                                                                       target.pixel_bytes()];
                // Compares raw bytes with no tolerance, so for real types even the sign of a zero
                // has to agree with the twin.
                ASSERT_EQ(std::memcmp(target.at(x, y), expect, target.pixel_bytes()), 0)
                    << oc.name << " type " << tc.type << " bits " << tc.bits << " shape " << si << " at " << x << ","
                    << y << (m[y][x] ? " inside" : " outside");
            }
    }
}

TEST(RegionPointOps, MatchImageTwinInsideTheRegionAndLeaveOutsideAlone)
{
    const type_case types[] = {{QVIM_UINT8, 8, 1}, {QVIM_UINT8, 6, 1}, {QVIM_UINT16, 12, 1}, {QVIM_UINT32, 32, 1},
                               {QVIM_UINT32, 12, 1}, {QVIM_FLOAT, 0, 1}, {QVIM_DOUBLE, 0, 1}, {QVIM_UINT8, 8, 3}};
    // 40 x 30 pixels: uint8 takes the table route; 20 x 20: the frame route.
    const int sizes[][2] = {{40, 30}, {20, 20}};
    // Each combination runs in place and into a second image, and each of those calls goes through
    // the six shapes.
    for (const auto &oc : op_cases())
        for (const auto &tc : types)
            for (const auto &sz : sizes) {
                check_against_twin(oc, tc, sz[0], sz[1], true);
                check_against_twin(oc, tc, sz[0], sz[1], false);
            }
}

// The same through converter views: every run read and written through the
// line buffers, and the mixed case of a mapped source and a buffered
// destination.
TEST(RegionPointOps, MatchImageTwinThroughViewsWithoutDirectAccess)
{
    const type_case types[] = {{QVIM_UINT8, 8, 1}, {QVIM_UINT16, 12, 1}, {QVIM_FLOAT, 0, 1}, {QVIM_UINT8, 8, 3}};
    for (const auto &oc : op_cases())
        for (const auto &tc : types) {
            // Mode 1 puts both regions on views, first in place and then between two images; mode
            // 2 leaves the source mapped and buffers just the destination.
            check_against_twin(oc, tc, 20, 20, true, 1);
            check_against_twin(oc, tc, 40, 30, false, 1);
            check_against_twin(oc, tc, 20, 20, false, 2);
        }
}

// Real contrast on rows longer than the kernels' blocks of 256 elements, with
// elements whose products (v - low) max leave the normal doubles (below them,
// past the largest) among ordinary ones, and a step (high below low): inside
// the region the image twin's values to the bit, outside none changed.
TEST(RegionPointOps, RealContrastWithWideProductsMatchesImageTwin)
{
    // Passed as fill, this runs on the source and again on its twin, so it must depend on nothing
    // but the element index.
    auto fill = [](gimage &g) {
        // The maximum is the factor in the products: 4.5e307 * 4 is 1.8e308, just past the largest
        // double of about 1.798e308.
        g.img.data.place.maximum = 4.0f;
        // Dividing by 8 counts doubles, so this filler fits QVIM_DOUBLE images and no others.
        const size_t n = g.px.size() / 8;
        for (size_t i = 0; i < n; ++i) {
            // The first test wins where both apply, as at index 1517 = 37 * 41. Times four, 1e-315
            // stays far below the smallest normal double of about 2.2e-308. The other elements
            // form a ramp from 0 to 1e-300, which the contrast bounds below cut through.
            const double v = i % 37 == 0 ? 1e-315 : i % 41 == 0 ? 4.5e307 : 1e-300 * double(i % 1000) / 999.0;
            std::memcpy(&g.px[i * 8], &v, 8);
        }
    };
    const op_case cases[] = {
        {"contrast, products below the normal doubles",
         [](auto s, auto d) { return qvirpf_pixcontrast(nullptr, s, d, 0, 1e-300); },
         [](auto s, auto d) { return qvipf_pixcontrast(nullptr, s, d, 0, 1e-300); }},
        {"contrast, products past the largest double",
         [](auto s, auto d) { return qvirpf_pixcontrast(nullptr, s, d, 1e-301, 1e308); },
         [](auto s, auto d) { return qvipf_pixcontrast(nullptr, s, d, 1e-301, 1e308); }},
        {"contrast step", [](auto s, auto d) { return qvirpf_pixcontrast(nullptr, s, d, 5e-301, 1e-301); },
         [](auto s, auto d) { return qvipf_pixcontrast(nullptr, s, d, 5e-301, 1e-301); }},
    };
    const type_case dbl = {QVIM_DOUBLE, 0, 1};
    // A row of 600 splits into 256 + 256 + 88 elements, so the whole-row runs cross two block
    // borders and end in a partial block.
    for (const auto &oc : cases)
        for (bool inplace : {true, false}) check_against_twin(oc, dbl, 600, 8, inplace, 0, fill);
}

// A converter view kept from direct access: every run goes through the buffer.
TEST(RegionFrames, BufferedRoadThroughAConverterViewMatchesMappedRoad)
{
    gimage a(24, 16, QVIM_UINT8, 8, 1, 3);
    gimage b = a;
    qvxy d{24, 16};
    // The copy's descriptor still points at a's pixels; this attaches it to its own, so the two
    // roads work on separate but equal images.
    ASSERT_EQ(qvimage_memory(&b.img, b.px.data(), &d, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    qvimage view;
    ASSERT_EQ(qvimage_converter(&view, &b.img, nullptr, 0, 0, 0, 0), 0);
    without_maps<1>(view);
    auto ra = rgt::ellipse(a.img, 12, 8, 18, 11, 0.4f);
    auto rb = rgt::ellipse(view, 12, 8, 18, 11, 0.4f);
    ASSERT_EQ(qvirp8_pixneg(nullptr, ra.r(), ra.r()), 0);
    ASSERT_EQ(qvirp8_pixneg(nullptr, rb.r(), rb.r()), 0);
    // Compares the complete buffers, so a stray write outside the ellipse on either road shows as
    // well.
    EXPECT_EQ(a.px, b.px);
    // 3 -> 1 band threshold from an unmapped source into a mapped destination.
    gimage rgb(24, 16, QVIM_UINT8, 8, 3, 5), g1(24, 16, QVIM_UINT8, 8, 1, 6), g2 = g1;
    // Same as for b: without a buffer of its own, g2 would share g1's pixels and the comparison
    // below would prove nothing.
    ASSERT_EQ(qvimage_memory(&g2.img, g2.px.data(), &d, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    qvimage rgbview;
    ASSERT_EQ(qvimage_converter(&rgbview, &rgb.img, nullptr, 0, 0, 0, 0), 0);
    without_maps<1>(rgbview);
    // A selected pixel becomes 200 and any other pixel in the ellipse 10. The third band accepts 0
    // to 255, so it cannot reject an 8-bit value.
    const uint32_t lo[3] = {0, 50, 0}, hi[3] = {128, 200, 255}, in[1] = {200}, out[1] = {10};
    auto s1 = rgt::ellipse(rgb.img, 12, 8, 18, 11), s2 = rgt::ellipse(rgbview, 12, 8, 18, 11);
    auto d1 = rgt::ellipse(g1.img, 12, 8, 18, 11), d2 = rgt::ellipse(g2.img, 12, 8, 18, 11);
    ASSERT_EQ(qvirp8_pixthreshold3(nullptr, s1.r(), d1.r(), lo, hi, in, out), 0);
    ASSERT_EQ(qvirp8_pixthreshold3(nullptr, s2.r(), d2.r(), lo, hi, in, out), 0);
    EXPECT_EQ(g1.px, g2.px);
    auto m = mask_of(d1.r(), 24, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            if (m[y][x]) {
                const unsigned char *p = rgb.at(x, y);
                // Worked out by hand from the source, so the check does not rest on the two roads
                // agreeing with each other. The third band needs no term because its range takes
                // in all values.
                bool sel = p[0] <= 128 && p[1] >= 50 && p[1] <= 200;
                ASSERT_EQ(*g1.at(x, y), sel ? 200 : 10) << x << "," << y;
            }
}

TEST(RegionFrames, RunsArePairedByIndexOverTheShorterRun)
{
    gimage s(16, 8, QVIM_UINT8, 8, 1, 11), d(16, 8, QVIM_UINT8, 8, 1, 12);
    const auto before = d.px;
    auto rs = rgt::scanlist(s.img, {{0, 0, 4}, {2, 1, 6}, {5, 2, 2}});
    // Two more runs than the source has: they find no partner and must stay as they were.
    auto rd = rgt::scanlist(d.img, {{1, 3, 2}, {0, 4, 8}, {3, 5, 5}, {0, 6, 16}, {0, 7, 16}});
    ASSERT_EQ(qvirp8_copy(nullptr, rs.r(), rd.r()), 0);
    std::vector<unsigned char> want = before;
    // Copies m pixels into the expected image, where 16 is the image width.
    auto put = [&](int sx, int sy, int dx, int dy, int m) {
        for (int i = 0; i < m; ++i) want[dy * 16 + dx + i] = *s.at(sx + i, sy);
    };
    // Each length is the shorter of the pair: min(4, 2) = 2, then min(6, 8) = 6, then min(2, 5) =
    // 2.
    put(0, 0, 1, 3, 2);
    put(2, 1, 0, 4, 6);
    put(5, 2, 3, 5, 2);
    EXPECT_EQ(d.px, want);
}

// The position goes into the value, so the bytes written reveal which x and y the frame passed in.
void position_kernel(void *line, uint64_t n, int32_t x, int32_t y, const void *)
{
    auto *p = static_cast<uint8_t *>(line);
    for (uint64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(10 + i + x + y);
}

TEST(RegionFrames, DestinationOnlyWritesOneGeneratedLineAtEveryRunStart)
{
    gimage d(16, 6, QVIM_UINT8, 8, 1, 2);
    auto before = d.px;
    auto rd = rgt::scanlist(d.img, {{3, 1, 4}, {9, 2, 2}, {0, 4, 16}});
    // The one kernel fills both kernel places, so the result does not depend on which of them the
    // frame calls.
    auto k = reinterpret_cast<qvip8pointfunc>(position_kernel);
    ASSERT_EQ(qvirp8_1byn(nullptr, nullptr, rd.r(), k, k, nullptr, 0x80001, 0, 1, 0, 0), 0);
    auto want = before;
    // Each run starts with 10, the value for x + y = 0. Had the kernel been run at the position of
    // this run, (3, 1), its first byte would be 10 + 3 + 1 = 14.
    for (int i = 0; i < 4; ++i) want[1 * 16 + 3 + i] = static_cast<uint8_t>(10 + i);
    for (int i = 0; i < 2; ++i) want[2 * 16 + 9 + i] = static_cast<uint8_t>(10 + i);
    for (int i = 0; i < 16; ++i) want[4 * 16 + i] = static_cast<uint8_t>(10 + i);
    EXPECT_EQ(d.px, want);
}

TEST(RegionFrames, CallerListsAreClippedToTheImage)
{
    gimage s(8, 4, QVIM_UINT8, 8, 1, 2);
    gimage v = s;
    qvxy d{8, 4};
    ASSERT_EQ(qvimage_memory(&v.img, v.px.data(), &d, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    qvimage view;
    ASSERT_EQ(qvimage_converter(&view, &v.img, nullptr, 0, 0, 0, 0), 0);
    // The same list is tried on a memory image and on a converter view of an equal copy.
    for (qvimage *img : {&s.img, &view}) {
        // On 8 x 4 pixels the first run shrinks to x 0 to 7 and the third to x 6 and 7. The second
        // lies below the last row, and the fourth has a negative length and so no pixels.
        auto r = rgt::scanlist(*img, {{-5, 0, 100}, {2, 9, 3}, {6, 2, 50}, {1, 3, -4}});
        ASSERT_EQ(qvirp8_pixset(nullptr, r.r(), 7), 0);
    }
    for (auto *img : {&s, &v}) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(*img->at(x, 0), 7);
        EXPECT_EQ(*img->at(6, 2), 7);
        EXPECT_EQ(*img->at(7, 2), 7);
    }
    EXPECT_EQ(s.px, v.px);
}

// ab must stay the first member: the library gets its address, and stop_cb casts that address back
// to the whole structure.
struct stop_at {
    qvabort ab;
    std::vector<std::pair<int, int>> calls;
    int a, answer;
};
int stop_cb(qvabort *self, int a, int b)
{
    auto *s = reinterpret_cast<stop_at *>(self);
    s->calls.emplace_back(a, b);
    // A nonzero return asks for a stop. The opening call comes with b equal to 0 and is passed
    // over, whatever a is set to.
    return a == s->a && b > 0 ? s->answer : 0;
}

TEST(RegionFrames, AbortAnswerBeforeRunEightStopsTheWalk)
{
    gimage img(16, 20, QVIM_UINT8, 8, 1, 4);
    auto before = img.px;
    std::vector<rgt::run> rl;
    // Twelve full-width rows in an image of twenty, so rows 12 to 19 are outside the region and
    // rows 8 to 11 are inside it but after the stop.
    for (int y = 0; y < 12; ++y) rl.emplace_back(0, y, 16);
    auto r = rgt::scanlist(img.img, rl);
    stop_at s{{stop_cb}, {}, 8, 42};
    // The callback's own number comes back as the result of the operation, unchanged.
    EXPECT_EQ(qvirp8_pixneg(&s.ab, r.r(), r.r()), 42);
    // After an opening call with zeros, the walk asks before run 0 and before run 8, giving the
    // run index and the total of 12. Runs 1 to 7 pass without a question.
    const std::vector<std::pair<int, int>> want = {{0, 0}, {0, 12}, {8, 12}};
    EXPECT_EQ(s.calls, want);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(*img.at(x, y), y < 8 ? 255 - before[y * 16 + x] : before[y * 16 + x]) << x << "," << y;
    // The same answer from the counts and histograms.
    int32_t cnt = -1;
    // The callback appends to calls, so the list is emptied before a walk whose calls are checked
    // afresh.
    s.calls.clear();
    EXPECT_EQ(qvirp8_pixthresholdcnt(&s.ab, r.r(), 0, 0, &cnt), 42);
    EXPECT_EQ(cnt, 8 * 16);  // the runs counted before the stop
    // Left uninitialised, so the total of 128 below also needs the histogram call to clear the
    // bins before it counts.
    uint32_t bins[256];
    EXPECT_EQ(qvirp8_histab2(&s.ab, r.r(), bins, 256), 42);
    uint64_t total = 0;
    for (uint32_t b : bins) total += b;
    EXPECT_EQ(total, 8u * 16u);

    // The threshold frame and the pair frame answer the same way.
    gimage rgb(16, 20, QVIM_UINT8, 8, 3, 5);
    const auto rgb_before = rgb.px;
    auto rr = rgt::scanlist(rgb.img, rl);
    // The bounds accept all 8-bit values, so each pixel reached becomes 1, 2, 3. That makes row 7,
    // the last one before the stop, easy to tell from row 8.
    const uint32_t lo[3] = {0, 0, 0}, hi[3] = {255, 255, 255}, in[3] = {1, 2, 3};
    s.calls.clear();
    EXPECT_EQ(qvirp8_pixthreshold3(&s.ab, rr.r(), rr.r(), lo, hi, in, nullptr), 42);
    EXPECT_EQ(s.calls.back(), std::make_pair(8, 12));
    EXPECT_EQ(rgb.at(0, 7)[2], 3);
    // Row 8 to the end of the image is 12 rows of 16 * 3 bytes, all of which must be untouched.
    EXPECT_EQ(std::memcmp(rgb.at(0, 8), &rgb_before[8 * 16 * 3], 12 * 16 * 3), 0);
    std::vector<uint32_t> pb(511);
    s.calls.clear();
    EXPECT_EQ(qvirp8_histabpair(&s.ab, r.r(), r.r(), pb.data(), 511, 0), 42);
    // Comparing a region with itself gives differences of 0, which signed mode counts in bin 255,
    // the middle of 511. Eight rows of 16 pixels were reached.
    EXPECT_EQ(pb[255], 8u * 16u);
}

TEST(RegionFrames, PairFrameRefusesAThirdRegion)
{
    gimage a(8, 8, QVIM_UINT8, 8), b(8, 8, QVIM_UINT8, 8);
    auto ra = rgt::ellipse(a.img, 4, 4, 6, 6), rb = rgt::ellipse(b.img, 4, 4, 6, 6), rc = rgt::ellipse(b.img, 4, 4, 6, 6);
    uint32_t bins[256];
    // Going through void (*)(void) first is the usual way to convert between unlike function
    // pointer types without a compiler warning.
    auto k = reinterpret_cast<qvip8pairfunc>(reinterpret_cast<void (*)(void)>(npfpix1_histdiffabs));
    EXPECT_EQ(qvirp8run1by2(nullptr, ra.r(), rb.r(), rc.r(), k, k, bins, 0x80000, 0x201, 1, 0, 0), QV_EARG);
    // A missing second region is refused with the same code as a third one that is a record of its
    // own.
    EXPECT_EQ(qvirp8run1by2(nullptr, ra.r(), nullptr, nullptr, k, k, bins, 0x80000, 0x201, 1, 0, 0), QV_EARG);
}

TEST(RegionPointOps, ArgumentAndTypeRules)
{
    // The 6-bit image makes the table rules visible: 2^6 = 64 entries are needed. Despite its
    // name, rgb has five components, a number that qvirp8_pixiemin refuses.
    gimage g(20, 20, QVIM_UINT8, 6), rgb(20, 20, QVIM_UINT8, 8, 5), u32img(20, 20, QVIM_UINT32, 32);
    auto r = rgt::ellipse(g.img, 10, 10, 12, 12);
    std::vector<uint8_t> lut(64);
    EXPECT_EQ(qvirp8_pixmap(nullptr, r.r(), r.r(), lut.data(), 63), QV_EARG);
    EXPECT_EQ(qvirp8_pixmap(nullptr, r.r(), r.r(), nullptr, 64), QV_EARG);
    EXPECT_EQ(qvirp8_pixmaps(nullptr, r.r(), r.r(), nullptr, 64), QV_EARG);
    EXPECT_EQ(qvirp8_pixcontrastperc(nullptr, r.r(), r.r(), 101, 5, nullptr, nullptr), QV_EARG);
    auto before = g.px;
    // With one component there is nothing to reduce, so the call reports success and leaves the
    // pixels alone.
    EXPECT_EQ(qvirp8_pixiemin(nullptr, r.r(), r.r()), 0);
    EXPECT_EQ(g.px, before);
    auto r5 = rgt::ellipse(rgb.img, 10, 10, 12, 12);
    EXPECT_EQ(qvirp8_pixiemin(nullptr, r5.r(), r5.r()), QV_EPIXIES);
    EXPECT_EQ(qvirp8_pixiecopy(nullptr, r5.r(), r5.r(), -1, 3), QV_EARG);
    auto r32 = rgt::ellipse(u32img.img, 10, 10, 12, 12);
    // On 32-bit elements the shaped region is refused by its type, while a QVIMREGWIND region on
    // the same image is accepted just below.
    EXPECT_EQ(qvirp8_pixset(nullptr, r32.r(), 5), QV_ETYPE);
    auto w32 = region(u32img.img, QVIMREGWIND);
    EXPECT_EQ(qvirp8_pixset(nullptr, w32.r(), 5), 0);
    for (int y = 0; y < 20; ++y) ASSERT_EQ(*reinterpret_cast<const uint32_t *>(u32img.at(19, y)), 5u);
    EXPECT_EQ(qvirp8_pixneg(nullptr, nullptr, r.r()), QV_EARG);
    const uint32_t lo[1] = {1}, hi[1] = {2};
    // With neither an inside nor an outside value there is nothing to write, which counts as an
    // argument error.
    EXPECT_EQ(qvirp8_pixthreshold3(nullptr, r.r(), r.r(), lo, hi, nullptr, nullptr), QV_EARG);
}

// The real parameters of the region forms follow their image twins: a value
// that is not a finite number, or one the kernel cannot use (beyond the float
// range for float images, a gamma outside 0 to its 32-bit thousandths), is
// refused before a pixel inside the shape is written.
TEST(RegionPointOps, UnusableRealParametersAreRefused)
{
    struct rcase {
        const char *name;
        int type;
        std::vector<double> bad;  // beyond NaN, +inf and -inf
        int (*call)(qvimregion *r, double v);
    };
    // The bad values sit just past a limit where one exists: 2147484.0 in thousandths is
    // 2147484000, above 2^31 - 1 = 2147483647, and 1e39 is above the largest float of about
    // 3.4e38. An empty list means that just the three non-finite values are tried.
    const rcase cases[] = {
        {"gamma", QVIM_UINT8, {-1, 1e300, 2147484.0},
         [](qvimregion *r, double v) { return qvirp8_pixgamma(nullptr, r, r, v); }},
        {"pivot gain", QVIM_UINT8, {}, [](qvimregion *r, double v) { return qvirp8_pixcontrastpivot(nullptr, r, r, 100, v); }},
        {"contrast float", QVIM_FLOAT, {1e39}, [](qvimregion *r, double v) { return qvirpf_pixcontrast(nullptr, r, r, v, 0.8); }},
        {"contrast double", QVIM_DOUBLE, {}, [](qvimregion *r, double v) { return qvirpf_pixcontrast(nullptr, r, r, 0.1, v); }},
        {"scale float", QVIM_FLOAT, {-1e39}, [](qvimregion *r, double v) { return qvirpf_pixscale(nullptr, r, r, 1, v); }},
        {"add double", QVIM_DOUBLE, {}, [](qvimregion *r, double v) { return qvirpf_pixadd(nullptr, r, r, 0, v); }},
        {"set3 float", QVIM_FLOAT, {1e39},
         [](qvimregion *r, double v) {
             const double vals[3] = {v, v, v};
             return qvirpf_pixset3(nullptr, r, vals);
         }},
        {"thresholdcnt float", QVIM_FLOAT, {1e39},
         [](qvimregion *r, double v) {
             int32_t n = -1;
             const int st = qvirpf_pixthresholdcnt(nullptr, r, 0, &n, v);
             // A refused count must also set its result to zero. If n is left at another value, 1
             // is returned instead, which makes the caller's comparison with QV_EARG fail.
             return st == QV_EARG && n != 0 ? 1 : st;
         }},
    };
    for (const rcase &c : cases) {
        SCOPED_TRACE(c.name);
        gimage g(20, 16, c.type, c.type == QVIM_UINT8 ? 8 : 0);
        auto r = rgt::ellipse(g.img, 10, 8, 12, 10);
        std::vector<double> values = {NAN, INFINITY, -INFINITY};
        values.insert(values.end(), c.bad.begin(), c.bad.end());
        for (double v : values) {
            SCOPED_TRACE(v);
            const auto before = g.px;
            EXPECT_EQ(c.call(r.r(), v), QV_EARG);
            EXPECT_EQ(g.px, before);
        }
        // An ordinary value has to be accepted by the same call. Otherwise the refusals above
        // could come from the set-up and not from the value.
        EXPECT_GE(c.call(r.r(), 0.5), 0);
    }
}

TEST(RegionPointOps, SetsAndPercentileContrastInsideTheRegion)
{
    gimage g(30, 20, QVIM_UINT16, 12, 3, 8);
    auto r = rgt::ellipse(g.img, 15, 10, 20, 14, 0.2f);
    auto before = g.px;
    // 0x1234 is wider than the image's 12 bits, yet the test expects it stored whole: the set does
    // not cut values to the bits in use.
    const uint32_t v[3] = {1, 0x1234, 4095};
    ASSERT_EQ(qvirp8_pixset3(nullptr, r.r(), v), 0);
    auto m = mask_of(r.r(), 30, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            for (int c = 0; c < 3; ++c) {
                uint16_t got;
                // Copied out with memcpy because px is a byte buffer, which should not be read
                // through a pointer to a wider type.
                std::memcpy(&got, g.at(x, y) + 2 * c, 2);
                uint16_t old;
                std::memcpy(&old, &before[(static_cast<size_t>(y) * 30 + x) * 6 + 2 * c], 2);
                ASSERT_EQ(got, m[y][x] ? static_cast<uint16_t>(v[c]) : old);
            }
    gimage f(12, 9, QVIM_DOUBLE, 0, 2, 1);
    auto rf = rgt::ellipse(f.img, 6, 4, 8, 6);
    // Two values are enough here, as the set reads one for each component of the image.
    const double dv[2] = {0.25, -3.5};
    ASSERT_EQ(qvirpf_pixset3(nullptr, rf.r(), dv), 0);
    auto mf = mask_of(rf.r(), 12, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            if (mf[y][x]) {
                double p[2];
                std::memcpy(p, f.at(x, y), 16);
                ASSERT_EQ(p[0], 0.25);
                ASSERT_EQ(p[1], -3.5);
            }
    // Percentiles from the region's own histogram.
    gimage c(32, 32, QVIM_UINT8, 8, 1, 21);
    // Columns 0 to 15 hold 20 to 35 and the right half 240, so a histogram of the whole image
    // would give 240 as the upper bound.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) c.px[y * 32 + x] = static_cast<uint8_t>(x < 16 ? 20 + x : 240);
    auto rc = rgt::window(c.img, 0, 0, 16, 32);
    uint32_t lo = 0, hi = 0;
    // Percentiles 0 and 100 pick the smallest and largest value in the window, 20 and 35. These
    // are then stretched to 0 and 255, while column 16, just outside, keeps its 240.
    ASSERT_EQ(qvirp8_pixcontrastperc(nullptr, rc.r(), rc.r(), 0, 100, &lo, &hi), 0);
    EXPECT_EQ(lo, 20u);
    EXPECT_EQ(hi, 35u);
    EXPECT_EQ(c.px[0], 0);
    EXPECT_EQ(c.px[15], 255);
    EXPECT_EQ(c.px[16], 240);
}

TEST(RegionCounts, CountsAndMassCentres)
{
    gimage g(20, 12, QVIM_UINT8, 8, 1, 5);
    // Two runs over x 10, 11 and 12 in rows 5 and 6: six pixels, an x sum of 2 * 33 = 66 and a y
    // sum of 3 * 5 + 3 * 6 = 33.
    auto r = rgt::scanlist(g.img, {{10, 5, 3}, {10, 6, 3}});
    uint64_t n = 0, xs = 0, ys = 0;
    ASSERT_EQ(qvirp8_masscenterbin(nullptr, r.r(), &n, &xs, &ys, 1), 0);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(xs, 66u);
    EXPECT_EQ(ys, 33u);
    std::fill(g.px.begin(), g.px.end(), 0);
    ASSERT_EQ(qvirp8_masscenterbin(nullptr, r.r(), &n, &xs, &ys, 0), 0);
    EXPECT_EQ(n, 0u);
    // Set to 1 beforehand so that the zeros must come from the call. With no mass the centre is
    // reported as 0, not as the NaN a division by zero would give.
    double mass = 1, xc = 1, yc = 1;
    ASSERT_EQ(qvirp8_masscenter(nullptr, r.r(), &mass, &xc, &yc), 0);
    EXPECT_EQ(mass, 0.0);
    EXPECT_EQ(xc, 0.0);
    EXPECT_EQ(qvirp8_masscenterpow(nullptr, r.r(), &mass, &xc, &yc, 0, 2.0), QV_EARG);

    // Against brute force over a negative ellipse on a 3-pixie image.
    gimage c(25, 18, QVIM_UINT16, 10, 3, 6);
    auto e = rgt::ellipse(c.img, 12, 9, 14, 10, 0.5f, QVIMREGNEGATIVE);
    auto m = mask_of(e.r(), 25, 18);
    uint64_t want_cnt = 0, nz = 0, nzx = 0, nzy = 0;
    double wm = 0, wx = 0, wy = 0, wp = 0, wpx = 0;
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 25; ++x) {
            if (!m[y][x]) continue;
            uint16_t p[3];
            std::memcpy(p, c.at(x, y), 6);
            // Each component is compared by itself, so one pixel can add up to three to the count.
            for (int k = 0; k < 3; ++k) want_cnt += p[k] >= 500;
            if (p[0]) {
                ++nz;
                nzx += x;
                nzy += y;
            }
            wm += p[0];
            wx += p[0] * double(x);
            wy += p[0] * double(y);
            double v = p[0] / 1023.0, v8 = v * v * v * v * v * v * v * v;
            wp += v8;
            wpx += v8 * x;
        }
    int32_t cnt = -1;
    ASSERT_EQ(qvirp8_pixthresholdcnt(nullptr, e.r(), 500, 0, &cnt), 0);
    EXPECT_EQ(cnt, static_cast<int32_t>(want_cnt));
    // No unsigned value is below 0, so this counts every component in the region, three for each
    // pixel of the mask.
    ASSERT_EQ(qvirp8_pixthresholdcnt(nullptr, e.r(), 0, 0, &cnt), 0);
    uint64_t area = 0;
    for (auto &row : m)
        for (bool b : row) area += b;
    EXPECT_EQ(cnt, static_cast<int32_t>(3 * area));
    auto first = rgt::ellipse(c.img, 12, 9, 14, 10, 0.5f, QVIMREGNEGATIVE);
    // The nonzero-pixel and weighted centres read the first pixie of a 1-pixie image.
    gimage one(25, 18, QVIM_UINT16, 10, 1, 6);
    auto e1 = rgt::ellipse(one.img, 12, 9, 14, 10, 0.5f, QVIMREGNEGATIVE);
    // The sums are started again for the one-component image, whose pixels differ from those of c.
    nz = nzx = nzy = 0;
    wm = wx = wy = 0;
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 25; ++x) {
            if (!m[y][x]) continue;
            uint16_t v;
            std::memcpy(&v, one.at(x, y), 2);
            if (v) {
                ++nz;
                nzx += x;
                nzy += y;
            }
            wm += v;
            wx += v * double(x);
            wy += v * double(y);
        }
    // With 0 as the last argument pixels of value zero are left out, as in the nz sums above.
    ASSERT_EQ(qvirp8_masscenterbin(nullptr, e1.r(), &n, &xs, &ys, 0), 0);
    EXPECT_EQ(n, nz);
    EXPECT_EQ(xs, nzx);
    EXPECT_EQ(ys, nzy);
    ASSERT_EQ(qvirp8_masscenter(nullptr, e1.r(), &mass, &xc, &yc), 0);
    EXPECT_DOUBLE_EQ(mass, wm);
    // The sums are whole numbers small enough to be exact in a double; the centres involve a
    // division and get a small relative tolerance.
    EXPECT_NEAR(xc, wx / wm, 1e-12 * (wx / wm));
    EXPECT_NEAR(yc, wy / wm, 1e-12 * (wy / wm));
    (void)first;
    (void)wp;
    (void)wpx;
    // Real thresholds.
    gimage f(10, 10, QVIM_FLOAT, 0, 1, 3);
    // The window starts at (2, 2) and is 5 x 5, so it covers 2 to 6 in both directions, as the
    // loops below do.
    auto rf = rgt::window(f.img, 2, 2, 5, 5);
    int want = 0;
    for (int y = 2; y < 7; ++y)
        for (int x = 2; x < 7; ++x) {
            float v;
            std::memcpy(&v, f.at(x, y), 4);
            want += v >= 0.5f;
        }
    // The threshold is the last argument here, after the result pointer, unlike in the integer
    // form.
    ASSERT_EQ(qvirpf_pixthresholdcnt(nullptr, rf.r(), 0, &cnt, 0.5), 0);
    EXPECT_EQ(cnt, want);
    EXPECT_EQ(qvirp8_pixthresholdcnt(nullptr, rf.r(), 0, 0, &cnt), QV_ETYPE);
}

TEST(RegionHistograms, BinsCountsAndPairs)
{
    gimage g(30, 20, QVIM_UINT16, 12, 1, 4);
    auto r = rgt::ellipse(g.img, 15, 10, 22, 15);
    auto m = mask_of(r.r(), 30, 20);
    std::vector<uint32_t> want256(256), want4096(4096);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            if (m[y][x]) {
                uint16_t v;
                std::memcpy(&v, g.at(x, y), 2);
                // 4096 values in 256 bins put 16 neighbouring values in each, hence the shift by
                // 4: 0xABC goes to bin 0xAB.
                ++want256[v >> 4];
                ++want4096[v];
            }
    // Filled with 99, so a bin the call fails to clear is noticed.
    std::vector<uint32_t> bins(8192, 99);
    ASSERT_EQ(qvirp8_histab2(nullptr, r.r(), bins.data(), 256), 0);
    EXPECT_EQ(std::vector<uint32_t>(bins.begin(), bins.begin() + 256), want256);
    // More bins than values: each value keeps a bin of its own and the surplus from 4096 up must
    // be zeroed, not left as it was.
    ASSERT_EQ(qvirp8_histab2(nullptr, r.r(), bins.data(), 8192), 0);
    EXPECT_EQ(std::vector<uint32_t>(bins.begin(), bins.begin() + 4096), want4096);
    for (int i = 4096; i < 8192; ++i) ASSERT_EQ(bins[i], 0u);
    // The accumulate flag adds to the bins already there, so the same region counted again doubles
    // them.
    ASSERT_EQ(qvirp8_histab3(nullptr, r.r(), bins.data(), 4096, QVIRP_HIST_ACCUMULATE), 0);
    EXPECT_EQ(bins[100], 2 * want4096[100]);
    EXPECT_EQ(qvirp8_histab2(nullptr, r.r(), bins.data(), 100), QV_EARG);
    EXPECT_EQ(qvirp8_histab2(nullptr, r.r(), bins.data(), 0), QV_EARG);
    qvhistab256 h;
    ASSERT_EQ(qvirp8_histab(nullptr, r.r(), &h), 0);
    EXPECT_EQ(h.n, 256);
    EXPECT_EQ(std::vector<uint32_t>(h.bins, h.bins + 256), want256);

    // 6 bits used with higher bits set: masked before counting.
    gimage s(8, 8, QVIM_UINT8, 6);
    std::fill(s.px.begin(), s.px.end(), 200);
    auto rs = rgt::ellipse(s.img, 4, 4, 6, 6);
    std::vector<uint32_t> b64(64);
    ASSERT_EQ(qvirp8_histab2(nullptr, rs.r(), b64.data(), 64), 0);
    uint64_t area = 0;
    for (auto &row : mask_of(rs.r(), 8, 8))
        for (bool b : row) area += b;
    // 200 is 128 + 64 + 8, so its lowest six bits are 8 and all the pixels land in that bin.
    EXPECT_EQ(b64[200 & 63], area);
    // No bits in use (a descriptor set by hand) counts by the element's own
    // width, as for the image histograms: 0x1234 in bin 0x1234 >> 10 of 64,
    // none past (it went to bin 0x1234).
    gimage z(8, 8, QVIM_UINT16, 16);
    // Low byte first, as little-endian memory has it, giving 0x1234 in each element.
    for (size_t i = 0; i + 1 < z.px.size(); i += 2) z.px[i] = 0x34, z.px[i + 1] = 0x12;
    z.img.data.use.bitsused = 0;
    auto rz = rgt::ellipse(z.img, 4, 4, 6, 6);
    // One bin more than is asked for; the 9 in the last must survive, which shows that nothing is
    // written past the end.
    std::vector<uint32_t> z64(65, 9);
    ASSERT_EQ(qvirp8_histab2(nullptr, rz.r(), z64.data(), 64), 0);
    // area is carried over from the 6-bit image above, so the two ellipses and image sizes must
    // stay the same. Sixteen bits into 64 bins leave a shift of 10, and 0x1234 >> 10 is 4.
    EXPECT_EQ(z64[0x1234 >> 10], area);
    EXPECT_EQ(z64[64], 9u);
    EXPECT_EQ(qvirp8_histabpair(nullptr, rz.r(), rz.r(), z64.data(), 1, QVIRP_HISTPAIR_ABS), QV_EARG);

    // Pairs: signed mode needs 511 bins on 8 bits, squared 65026.
    gimage a(10, 6, QVIM_UINT8, 8), bimg(10, 6, QVIM_UINT8, 8);
    std::fill(a.px.begin(), a.px.end(), 0);
    std::fill(bimg.px.begin(), bimg.px.end(), 255);
    // Index 12 in an image 10 wide is the pixel x 2, y 1, the last one of the shorter run below.
    a.px[12] = 9;
    bimg.px[12] = 9;
    // The first run of five pairs with one of three, so three pixels are compared; the second run
    // has no partner and adds nothing.
    auto ra = rgt::scanlist(a.img, {{0, 1, 5}, {0, 3, 10}});
    auto rb = rgt::scanlist(bimg.img, {{0, 1, 3}});
    std::vector<uint32_t> pb(65026, 5);
    EXPECT_EQ(qvirp8_histabpair(nullptr, ra.r(), rb.r(), pb.data(), 510, 0), QV_EARG);
    ASSERT_EQ(qvirp8_histabpair(nullptr, ra.r(), rb.r(), pb.data(), 511, 0), 0);
    // Signed differences are stored with an offset of 255: -255 goes to bin 0, which two pixels
    // reach, and 0 to bin 255.
    EXPECT_EQ(pb[0], 2u);    // 0 - 255
    EXPECT_EQ(pb[255], 1u);  // 9 - 9
    ASSERT_EQ(qvirp8_histabpair(nullptr, ra.r(), rb.r(), pb.data(), 256, QVIRP_HISTPAIR_ABS), 0);
    EXPECT_EQ(pb[255], 2u);
    EXPECT_EQ(qvirp8_histabpair(nullptr, ra.r(), rb.r(), pb.data(), 65025, QVIRP_HISTPAIR_SQR), QV_EARG);
    ASSERT_EQ(qvirp8_histabpair(nullptr, ra.r(), rb.r(), pb.data(), 65026, QVIRP_HISTPAIR_SQR), 0);
    // The two pixels that differ by 255 fall in bin 255 * 255 = 65025, the last of the 65026.
    EXPECT_EQ(pb[65025], 2u);
    EXPECT_EQ(pb[0], 1u);
    // 16-bit squared mode asks for 65535^2 + 1 bins: any other count is refused.
    gimage w16(4, 4, QVIM_UINT16, 16);
    auto r16 = rgt::ellipse(w16.img, 2, 2, 3, 3);
    EXPECT_EQ(qvirp8_histabpair(nullptr, r16.r(), r16.r(), pb.data(), 65026, QVIRP_HISTPAIR_SQR), QV_EARG);
}

}  // namespace

namespace {

// The frame hands its data pointer through to the kernels, which count themselves here, so a test
// can tell which road each run took.
struct kernel_calls {
    int mapped = 0, buffered = 0;
    std::vector<std::pair<int, int>> at;
};
void on_mapped(void *line, uint64_t n, int32_t x, int32_t y, const void *d)
{
    // The const can be cast away because the tests pass the address of a structure that is not
    // const.
    auto *c = static_cast<kernel_calls *>(const_cast<void *>(d));
    ++c->mapped;
    c->at.emplace_back(x, y);
    auto *p = static_cast<uint8_t *>(line);
    for (uint64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}
// Has the same effect on the pixels as on_mapped; just the counter tells the two apart.
void on_buffer(void *line, uint64_t n, int32_t x, int32_t y, const void *d)
{
    auto *c = static_cast<kernel_calls *>(const_cast<void *>(d));
    ++c->buffered;
    c->at.emplace_back(x, y);
    auto *p = static_cast<uint8_t *>(line);
    for (uint64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

TEST(RegionFrames, MappedRunsWorkInPlaceAndDifferentMemoryGoesThroughTheBuffer)
{
    gimage a(16, 8, QVIM_UINT8, 8, 1, 3), b(16, 8, QVIM_UINT8, 8, 1, 4);
    const auto a0 = a.px;
    auto ra = rgt::scanlist(a.img, {{1, 1, 5}, {0, 3, 16}, {4, 6, 2}});
    auto fk = reinterpret_cast<qvip8pointfunc>(on_mapped), nk = reinterpret_cast<qvip8pointfunc>(on_buffer);
    kernel_calls c;
    // The same record is source and destination, so each run is worked where it lies and the
    // kernel sees the run's own start position.
    ASSERT_EQ(qvirp8_1byn(nullptr, ra.r(), ra.r(), fk, nk, &c, 0x80001, 0, 1, 0, 0), 0);
    EXPECT_EQ(c.mapped, 3);
    EXPECT_EQ(c.buffered, 0);
    EXPECT_EQ(c.at, (std::vector<std::pair<int, int>>{{1, 1}, {0, 3}, {4, 6}}));
    EXPECT_EQ(*a.at(0, 3), static_cast<uint8_t>(~a0[3 * 16]));
    // Different memory: the first pair stops direct access, every pair is
    // then worked in the buffer; constants replace the positions under 0x4000000.
    auto rb = rgt::scanlist(b.img, {{2, 0, 5}, {0, 2, 16}, {8, 7, 2}});
    kernel_calls d;
    ASSERT_EQ(qvirp8_1byn(nullptr, ra.r(), rb.r(), fk, nk, &d, 0x4080001, 0, 1, 5, 6), 0);
    EXPECT_EQ(d.mapped, 0);
    EXPECT_EQ(d.buffered, 3);
    EXPECT_EQ(d.at, (std::vector<std::pair<int, int>>{{5, 6}, {5, 6}, {5, 6}}));
    // The first call has already inverted a in place, so the expected bytes come from a as it is
    // now, not from a0.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(*b.at(2 + i, 0), static_cast<uint8_t>(~*a.at(1 + i, 1)));
}

}  // namespace

namespace {

// One counter for each kernel form, so the test can check which of the three the frame chose for
// each run.
struct thresh_calls {
    int k1 = 0, k2 = 0, k3 = 0;
};
void invert_k1(void *line, size_t n, long, const void *d)
{
    ++static_cast<thresh_calls *>(const_cast<void *>(d))->k1;
    auto *p = static_cast<uint8_t *>(line);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}
void invert_k3(void *line, size_t n, long, const void *d)
{
    ++static_cast<thresh_calls *>(const_cast<void *>(d))->k3;
    auto *p = static_cast<uint8_t *>(line);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}
// The one form with separate source and destination; the other two change a single line where it
// stands. All three invert, so the expected pixels do not depend on the route.
void invert_k2(const void *from, void *to, size_t n, long, long, const void *d)
{
    ++static_cast<thresh_calls *>(const_cast<void *>(d))->k2;
    for (size_t i = 0; i < n; ++i) static_cast<uint8_t *>(to)[i] = static_cast<uint8_t>(~static_cast<const uint8_t *>(from)[i]);
}

}  // namespace

// The threshold-kernel frame: in place on mapped memory (k1), from mapped
// source memory to other memory (k2), and through the buffer for a source
// without direct access (k3); runs paired by index over the shorter length.
TEST(RegionFrames, ThresholdKernelFormsByMemory)
{
    for (int route = 0; route < 4; ++route) {
        SCOPED_TRACE(route);
        gimage a(16, 8, QVIM_UINT8, 8, 1, 3), b(16, 8, QVIM_UINT8, 8, 1, 4);
        const auto a0 = a.px, b0 = b.px;
        // Copying the descriptor shares a's pixels; just the access functions of this copy are
        // replaced.
        qvimage unmapped = a.img;  // the same pixels without direct access
        // Kind 0 keeps the set-up function of the memory image apart from that of the converter
        // view stored under Kind 1 below.
        without_maps<0>(unmapped);
        qvimage view;  // route 3: a converter view kept from direct access
        ASSERT_EQ(qvimage_converter(&view, &a.img, nullptr, 0, 0, 0, 0), 0);
        without_maps<1>(view);
        // Routes 0 and 1 read the mapped image, route 2 the copy without maps and route 3 the
        // view. All four see the same pixels.
        auto rs = rgt::scanlist(route == 2 ? unmapped : route == 3 ? view : a.img, {{1, 1, 5}, {0, 3, 16}, {4, 6, 2}});
        auto rd = rgt::scanlist(b.img, {{2, 0, 4}, {0, 2, 16}, {8, 7, 2}});
        thresh_calls c;
        ASSERT_EQ(qvirp8_1byn2(nullptr, rs.r(), route == 0 ? rs.r() : rd.r(), invert_k1, invert_k2, invert_k3, nullptr,
                               &c, 0x80001, 0, 1),
                  0);
        EXPECT_EQ(c.k1, route == 0 ? 3 : 0);
        EXPECT_EQ(c.k2, route == 1 ? 3 : 0);
        EXPECT_EQ(c.k3, route >= 2 ? 3 : 0);
        auto want_a = a0, want_b = b0;
        if (route == 0) {
            // In place a run is its own partner, so the full lengths 5, 16 and 2 are inverted.
            for (auto [x, y, len] : {std::tuple{1, 1, 5}, std::tuple{0, 3, 16}, std::tuple{4, 6, 2}})
                for (int i = 0; i < len; ++i) want_a[y * 16 + x + i] = static_cast<uint8_t>(~a0[y * 16 + x + i]);
        } else {
            // Each row holds the source x and y, the destination x and y, and the pixels worked.
            // The first pair has lengths 5 and 4, so four are done.
            const int pairs[3][5] = {{1, 1, 2, 0, 4}, {0, 3, 0, 2, 16}, {4, 6, 8, 7, 2}};
            for (auto &p : pairs)
                for (int i = 0; i < p[4]; ++i)
                    want_b[p[3] * 16 + p[2] + i] = static_cast<uint8_t>(~a0[p[1] * 16 + p[0] + i]);
        }
        // Both images are checked on each route: b must stay untouched in place, and a must stay
        // untouched on the other three.
        EXPECT_EQ(a.px, want_a);
        EXPECT_EQ(b.px, want_b);
    }
}
