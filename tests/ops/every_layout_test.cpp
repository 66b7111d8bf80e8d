// One call, the same pixels, any memory layout: every public image operation
// gives the same bytes and answers whether its images' rows are packed, padded
// (by a byte, a pixel or 64 bytes), start at an odd address, or run bottom-up
// (a negative pitch). Each image is a window inside a larger extent, so the
// pixels outside the window and the bytes between and around the rows are
// compared too (the extent's pixels as values, the rest as the fill byte).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "qv_average_ops.h"
#include "qv_bmp.h"
#include "qv_colour_views.h"
#include "qv_converter.h"
#include "qv_copy_ops.h"
#include "qv_draw.h"
#include "qv_fft_ops.h"
#include "qv_geometry.h"
#include "qv_histogram_ops.h"
#include "qv_interlace.h"
#include "qv_measure.h"
#include "qv_memory.h"
#include "qv_noise_ops.h"
#include "qv_pair_ops.h"
#include "qv_point_ops.h"
#include "qv_quantise_ops.h"
#include "qv_region.h"
#include "qv_region_ops.h"
#include "qv_resize.h"
#include "qv_spatial_edges.h"
#include "qv_spatial_filters.h"
#include "qv_spatial_morphology.h"
#include "qv_threshold_counts.h"
#include "qv_tweak_ops.h"
#include "tests/bmp_file.hpp"

namespace {

// Where the rows lie: the first `offset` bytes past a 64-byte boundary, each
// `extra` bytes (pixel: one pixel's bytes) past the end of the one above, from
// the top down or from the bottom up.
struct layout {
    const char *name;
    int offset, extra;
    bool bottom_up;
};
// Stands in for a byte count that depends on the image. The placed constructor swaps it for the
// size of one pixel, so the same layout pads by 1 byte for 8-bit grey and by 8 bytes for four
// 16-bit pixies.
constexpr int kPixel = -1;
// The packed layout has to stay first: the test takes entry 0 as the reference and compares each
// later entry with it.
const layout kLayouts[] = {
    {"packed", 0, 0, false},          {"padded by a byte", 0, 1, false}, {"padded by a pixel", 0, kPixel, false},
    {"padded by 64 bytes", 0, 64, false}, {"odd address", 1, 2, false},   {"bottom-up", 0, 0, true},
    {"bottom-up, odd address", 3, 1, true},
};

// A write into a gap is noticed only if it stores some other value, since gaps_kept looks for this
// byte and nothing else.
constexpr unsigned char kGap = 0x5B;  // every byte outside the rows

// Any type other than the three named counts as four bytes, which is right for QVIM_FLOAT. Another
// element type of a different size needs its own branch here, or the row length and the fill go
// wrong.
int elem_bytes(int type) { return type == QVIM_UINT8 ? 1 : type == QVIM_UINT16 ? 2 : type == QVIM_DOUBLE ? 8 : 4; }

// An image: its window of w x h pixels lies at (2, 1) in an extent one pixel
// wider on the right and one taller below.
struct desc {
    // The bits reach the image record only for integer types; real images are set up with 0. They
    // do not limit the fill, which writes random bytes over the whole element. The size is that of
    // the window, not of the extent.
    int type, bits, pixies, w, h, hint = QVIM_HINT_GREY;
};
// Shared by the extent's size, the window's corners and the points of some cases, so changing
// either value also moves what those fixed coordinates mean.
constexpr int kLeft = 2, kTop = 1;

// Owns the memory of one image and the record that points into it. The constructor lays out and
// fills the rows, an operation then works through img, and pixels and gaps_kept afterwards read
// the same memory without going through the library.
struct placed {
    desc d;
    // Extent width and height in pixels, then the bytes of a row that hold pixels and the distance
    // between rows in memory. The pitch here is always positive; only the value handed to the
    // library is negated for bottom-up rows.
    int W, H, rowbytes, pitch;
    std::vector<unsigned char> store;
    unsigned char *first = nullptr;  // lowest row in memory
    qvimage img{};

    // The content depends on the description and the seed alone, never on the layout. That is what
    // lets two images built with the same seed in different layouts be compared byte for byte.
    placed(const desc &d_, const layout &l, uint32_t seed) : d(d_)
    {
        // A window of 19 x 7 gives an extent of 19 + 2 + 1 = 22 by 7 + 1 + 1 = 9 pixels, so there
        // is at least one pixel outside the window on each side.
        W = d.w + kLeft + 1;
        H = d.h + kTop + 1;
        const int pix = d.pixies * elem_bytes(d.type);
        rowbytes = W * pix;
        // For 22 pixels of 16 bits a row holds 44 bytes. One byte of padding makes the pitch 45,
        // so every second row starts at an odd address even though the first one is aligned.
        pitch = rowbytes + (l.extra == kPixel ? pix : l.extra);
        // The 64 spare bytes cover the move to the boundary, which takes at most 63, so the last
        // row still ends inside the store. The store must not be resized after this, because first
        // and img point into it.
        store.assign(static_cast<size_t>(pitch) * H + l.offset + 64, kGap);
        const auto a = reinterpret_cast<uintptr_t>(store.data());
        // An address 16 past a boundary moves on by 48. The outer remainder turns the 64 that an
        // aligned address would give into 0. The layout's offset is added after that, so offset 1
        // really yields an odd address.
        first = store.data() + (64 - a % 64) % 64 + l.offset;
        // Unsigned arithmetic wraps by definition, so the sequence is the same on every run.
        uint32_t s = seed * 2654435761u + 7u;
        for (int y = 0; y < H; ++y) {
            // Rows are filled from the top of the image down, wherever they lie in memory, and the
            // generator advances only for pixel bytes. Padding or a reversed order therefore
            // leaves the content of each row unchanged.
            unsigned char *r = row(y, l);
            for (int i = 0; i < rowbytes; ++i) {
                s = s * 1103515245u + 12345u;
                // Takes bits 16 to 23, because the low bits of such a generator repeat after very
                // few steps.
                r[i] = static_cast<unsigned char>(s >> 16);
            }
            // Random bytes would form NaNs and huge values when read as reals, so these types have
            // their rows overwritten with a bounded pattern.
            if (d.type == QVIM_FLOAT || d.type == QVIM_DOUBLE)
                for (int i = 0; i < W * d.pixies; ++i) {
                    // Gives multiples of 1/128 from 0 to 159/128, which a float holds exactly.
                    // With seed 1, element 12 of row 1 is (444 + 11 + 5) % 160 = 140, so 1.09375:
                    // some values lie above the maximum of 1 set for the image below.
                    const double v = ((i * 37 + y * 11 + static_cast<int>(seed) * 5) % 160) / 128.0;
                    const float f = static_cast<float>(v);
                    // Copied by bytes because a row may start at an address that is not aligned
                    // for a float or a double, where a direct store through a typed pointer would
                    // be undefined.
                    if (d.type == QVIM_FLOAT) std::memcpy(r + 4 * i, &f, 4);
                    else std::memcpy(r + 8 * i, &v, 8);
                }
        }
        const qvxy dims{W, H};
        const bool real = d.type == QVIM_FLOAT || d.type == QVIM_DOUBLE;
        // The library gets the address of the top row. For bottom-up images that is the highest
        // row in memory, and the negative pitch leads from there down to first.
        EXPECT_EQ(qvimage_memory(&img, row(0, l), &dims, l.bottom_up ? -pitch : pitch, d.type, real ? 0 : d.bits,
                                 d.pixies, d.hint, 0),
                  0);
        // Real images carry no bit count, so their nominal range is given as 0 to 1 instead.
        if (real) {
            img.data.use.minimum = 0.0f;
            img.data.place.maximum = 1.0f;
        }
        // The right and bottom corners are exclusive: columns 2 to 20 for a width of 19. file_into
        // relies on this when it takes the size as the difference of the corners.
        EXPECT_EQ(qvimage_setwind(&img, kLeft, kTop, kLeft + d.w, kTop + d.h), 0);
        bottom_up = l.bottom_up;
    }
    // A copy would own a new store while its first and img still pointed into the old one.
    placed(const placed &) = delete;
    bool bottom_up = false;
    // Takes the layout as an argument because the constructor needs row addresses before it has
    // set the bottom_up member.
    unsigned char *row(int y, const layout &l) const
    {
        return first + static_cast<ptrdiff_t>(l.bottom_up ? H - 1 - y : y) * pitch;
    }
    // The extent's pixels, rows from the top.
    std::vector<unsigned char> pixels() const
    {
        std::vector<unsigned char> r;
        for (int y = 0; y < H; ++y) {
            // Row y counts from the top of the image, so results from bottom-up and top-down
            // memory come out in the same order.
            const unsigned char *p = first + static_cast<ptrdiff_t>(bottom_up ? H - 1 - y : y) * pitch;
            // Takes only the pixel bytes and leaves the padding out, so the length is the same for
            // all layouts: 22 * 9 = 198 bytes for the default 8-bit image.
            r.insert(r.end(), p, p + rowbytes);
        }
        return r;
    }
    // Walks the entire store, including the bytes before the first row and after the last one. It
    // works from the lowest address, so the direction of the rows makes no difference.
    bool gaps_kept() const
    {
        for (size_t i = 0; i < store.size(); ++i) {
            const ptrdiff_t off = store.data() + i - first;
            // With 22 pixel bytes and a pitch of 23, offset 21 is the last pixel of a row, 22 is
            // padding and 23 starts the next row. Bytes before the first row have a negative
            // offset, and the first test rejects them before the remainder is taken.
            const bool in_row = off >= 0 && off < static_cast<ptrdiff_t>(pitch) * H && off % pitch < rowbytes;
            if (!in_row && store[i] != kGap) return false;
        }
        return true;
    }
};

using nums = std::vector<double> &;
using op_fn = std::function<int(qvimage **, nums)>;

// The operation indexes the images by their order in this list and nothing checks the count, so
// the list must hold as many descriptions as the operation uses.
struct opcase {
    std::string name;
    std::vector<desc> images;
    op_fn op;
};

// What one run leaves behind. The pixels of all images are kept, sources included, so an operation
// that altered its source in one layout only would show up as well.
struct outcome {
    int status = 0;
    std::vector<double> numbers;
    std::vector<std::vector<unsigned char>> pixels;
    bool gaps = true;
};

// Builds new images for each run, because operations overwrite them and a second run on the same
// memory would start from other pixels.
outcome run(const opcase &c, const layout &l)
{
    // Held by pointer because placed cannot be copied, and so that the addresses collected in recs
    // stay valid while this vector grows.
    std::vector<std::unique_ptr<placed>> im;
    std::vector<qvimage *> recs;
    for (size_t i = 0; i < c.images.size(); ++i) {
        // Seeds count from 1, so the images of one case differ from each other while image i has
        // the same content in every layout.
        im.push_back(std::make_unique<placed>(c.images[i], l, static_cast<uint32_t>(i + 1)));
        recs.push_back(&im.back()->img);
    }
    outcome o;
    o.status = c.op(recs.data(), o.numbers);
    // The gaps are checked even if the operation failed, so a call that reports an error must
    // still leave them alone.
    for (auto &p : im) {
        o.gaps = o.gaps && p->gaps_kept();
        o.pixels.push_back(p->pixels());
    }
    return o;
}

desc u8(int w = 19, int h = 7, int pixies = 1, int bits = 8) { return {QVIM_UINT8, bits, pixies, w, h}; }
desc u16(int w = 19, int h = 7, int pixies = 1, int bits = 16) { return {QVIM_UINT16, bits, pixies, w, h}; }
desc f32(int w = 19, int h = 7, int pixies = 1) { return {QVIM_FLOAT, 0, pixies, w, h}; }
desc with_hint(desc d, int hint)
{
    d.hint = hint;
    return d;
}

using q = qvimage **;

// A 24-bit top-down BMP of w x h pixels written once per process.
const char *bmp_file(int w, int h)
{
    // Being static, the file takes its size from the first call, and later calls get the same path
    // whatever they ask for. All callers must therefore want one size; both file cases use windows
    // of 19 x 7.
    static const qvtest::temp_bmp file("every_layout", w, h, 24, 29, 3);
    EXPECT_TRUE(file.written) << file.path;
    return file.path.c_str();
}

// The file read into dst through a view of it in dst's form.
int file_into(qvimage *dst)
{
    qvimage file, view;
    void *h = nullptr;
    const int w = dst->window.se.x - dst->window.nw.x, ht = dst->window.se.y - dst->window.nw.y;
    int r = qvimage_bmpread(&file, nullptr, &h, bmp_file(w, ht), nullptr, 0, 1, 0, 0);
    // A failed read returns at once. After a successful one the path always runs on to the call
    // that finishes the read, even if the conversion or the copy fails.
    if (r < 0) return r;
    r = qvimage_converter(&view, &file, &dst->data, 0, 0, static_cast<int>(dst->data.use.bitsused), 0);
    if (r >= 0) r = qvip8_copy(nullptr, &view, dst);
    // Comes after the copy, because the view is built on the file's image. Its own result is
    // dropped so that r still tells how the conversion or the copy went.
    qvimage_bmpreaddone(&file, nullptr, &h);
    return r;
}

// An ellipse region over img, in the caller's storage.
qvimregion *ellipse_over(std::vector<unsigned char> &mem, qvimage *img, int cx, int cy, int w, int h)
{
    mem.assign(QVIMREG_MINSIZE, 0);
    auto *r = reinterpret_cast<qvimregion *>(mem.data());
    // Copies the image record, not its pixels, so an operation on the region changes the caller's
    // image.
    std::memcpy(&r->image, img, sizeof *img);
    r->regiontype = QVIMREGELLIPSE;
    r->allocsize = QVIMREG_MINSIZE;
    r->origin = qvxy{cx, cy};
    r->shape.ellipse = {w, h, 0.3f};
    return r;
}

// Fixes the arguments the rotation cases do not vary and packs the centre into the array the
// library expects.
int rotate2(qvimage *s, qvimage *d, double cx, double cy, double angle, double p, double qf, double xs, double ys,
            int mode)
{
    const double c[2] = {cx, cy};
    return qvip8_geotranrotate2(nullptr, s, d, c, nullptr, nullptr, angle, p, qf, xs, ys, mode);
}

// Builds the list without touching an image; the operations run later, once per layout. Anything a
// lambda needs at that point has to be captured by value or be static.
std::vector<opcase> all_cases()
{
    std::vector<opcase> c;
    auto one = [&](const std::string &name, const desc &d, std::function<int(qvimage *)> op) {
        // The operation is copied into the stored function, since the parameter is gone by the
        // time the case runs.
        c.push_back({name, {d}, [op](q i, nums) { return op(i[0]); }});
    };
    auto two = [&](const std::string &name, const desc &s, const desc &d, std::function<int(qvimage *, qvimage *)> op) {
        c.push_back({name, {s, d}, [op](q i, nums) { return op(i[0], i[1]); }});
    };
    auto three = [&](const std::string &name, const desc &d, std::function<int(qvimage *, qvimage *, qvimage *)> op) {
        c.push_back({name, {d, d, d}, [op](q i, nums) { return op(i[0], i[1], i[2]); }});
    };
    auto stat = [&](const std::string &name, const desc &d, std::function<int(qvimage *, nums)> op) {
        // The number list is passed on by reference, so what the operation puts there lands
        // directly in the outcome of the run.
        c.push_back({name, {d}, [op](q i, nums n) { return op(i[0], n); }});
    };
    // Later cases shrink these windows by up to 6 columns and 1 row. The narrowest, 13 wide,
    // leaves 7; a new kind must stay wider than 6.
    const desc small_kinds[] = {u8(), u8(19, 7, 3), u16(19, 7, 1, 12), u16(13, 5, 4)};
    for (const desc &d : small_kinds) {
        // Type and pixie count together keep the case names distinct, and the name is what
        // identifies a case in a failure message.
        const std::string t = " type " + std::to_string(d.type) + " pixies " + std::to_string(d.pixies);
        // Point operations, in place and into another image.
        two("scale 3/7" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_pixscale(nullptr, s, o, 3, 7); });
        // Source and destination are the same record, so each pixel has to be read before it is
        // overwritten.
        one("negate in place" + t, d, [](qvimage *s) { return qvip8_pixneg(nullptr, s, s); });
        two("add bounded" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_pixadd(nullptr, s, o, 21, 2); });
        two("gamma" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_pixgamma(nullptr, s, o, 0.7); });
        two("contrast" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_pixcontrast(nullptr, s, o, 9, 50); });
        two("threshold" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_pixthreshold(nullptr, s, o, 20, 140, 9); });
        two("shift left" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_pixshl(nullptr, s, o, 3); });
        one("set" + t, d, [](qvimage *s) { return qvip8_pixset(nullptr, s, 0x1234u); });
        // Pair operations.
        three("pair add" + t, d, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairadd(nullptr, a, b, o, 2); });
        three("pair sub" + t, d, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairsub(nullptr, a, b, o, 2); });
        three("pair average" + t, d, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairave(nullptr, a, b, o); });
        three("pair product" + t, d, [](qvimage *a, qvimage *b, qvimage *o) {
            const int32_t k[5] = {2, 0, 3, 1, 641};
            return qvip8_pairprod(nullptr, a, b, o, 0, k);
        });
        c.push_back({"pair blend" + t, {d, d, d, d}, [](q i, nums) { return qvip8_pairblend(nullptr, i[0], i[1], i[2], i[3], 0); }});
        c.push_back({"exchange" + t, {d, d}, [](q i, nums) { return qvip8_copyexchange(nullptr, i[0], i[1]); }});
        three("pair max" + t, d, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairmax(nullptr, a, b, o); });
        // Copies.
        two("copy" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_copy(nullptr, s, o); });
        two("reverse" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_copyreverse(nullptr, s, o, 3); });
        two("shift" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_copyshift(nullptr, s, o, -2, 1); });
        // Rotations: both samplings (and mode 1, bilinear), turned and
        // scaled, shifted, into a window of another size; positions reach past
        // every edge of the source.
        for (int mode : {int{'n'}, int{'b'}, 1}) {
            // The mode is a number by now, so a failure names 'n' as mode 110 and 'b' as mode 98.
            const std::string m = " mode " + std::to_string(mode) + t;
            two("rotate 30" + m, d, d,
                [mode](qvimage *s, qvimage *o) { return rotate2(s, o, 8.3, 3.1, 30, 1.2, 0.9, 0.5, -0.75, mode); });
            two("rotate -113 into another size" + m, d, desc{d.type, d.bits, d.pixies, d.w + 3, d.h + 2},
                [mode](qvimage *s, qvimage *o) { return rotate2(s, o, 5, 2.5, -113.7, 1, 1, -1.25, 0.5, mode); });
            two("rotate 0 shifted past the edges" + m, d, d,
                [mode](qvimage *s, qvimage *o) { return rotate2(s, o, 0, 0, 0, 1, 1, -1.3, -0.7, mode); });
            two("rotate with corner shift" + m, d, desc{d.type, d.bits, d.pixies, d.w - 2, d.h - 1},
                [mode](qvimage *s, qvimage *o) {
                    const int centre[2] = {4, 3};
                    return qvip8_geotranrotate(nullptr, s, o, centre, mode, 17, 1, 1);
                });
            two("radial" + m, d, d, [mode](qvimage *s, qvimage *o) {
                const double coef[8] = {0, 0, 0, 0.1}, centre[2] = {8.5, 3.25};
                return qvip8_geotranpincushion2(nullptr, s, o, 3, coef, centre, 1, 1, 1, mode);
            });
        }
        two("polynomial warp" + t, d, d, [](qvimage *s, qvimage *o) {
            // Four points, x before y. The dp points are the corner pixels of a 19 x 7 window
            // counted from the window's own corner: 0 and 18 across, 0 and 6 down. The 13 x 5
            // images use the same points, some of which lie beyond their window.
            const double dp[8] = {0, 0, 18, 0, 0, 6, 18, 6}, sp[8] = {1.5, -0.5, 17.25, 1, -1, 5.5, 16, 7};
            return qvip8_geotranwarp2(nullptr, s, o, 4, sp, dp, 'b', 0);
        });
        two("piecewise warp" + t, d, d, [](qvimage *s, qvimage *o) {
            // The dp points match the same four corners counted from the extent's corner instead:
            // 2 + 18 = 20 across and 1 + 6 = 7 down. They would need changing along with kLeft and
            // kTop.
            const int dp[8] = {2, 1, 20, 1, 2, 7, 20, 7}, sp[8] = {3, 1, 19, 2, 2, 6, 20, 8};
            return qvip8_geotranwarp(nullptr, s, o, 4, sp, dp, 'n');
        });
        two("nearest resize" + t, d, desc{d.type, d.bits, d.pixies, d.w + 5, d.h + 3},
            [](qvimage *s, qvimage *o) { return qvip8_copyinterpnearest(nullptr, s, o, 0, 0); });
        two("bilinear resize" + t, d, desc{d.type, d.bits, d.pixies, d.w - 4, d.h + 2},
            [](qvimage *s, qvimage *o) { return qvip8_copyinterpbilinear(nullptr, s, o, 0, 0); });
        // Width and height of the destination are swapped, 7 x 19 for a 19 x 7 source, to fit the
        // turned image.
        two("quarter turn" + t, d, desc{d.type, d.bits, d.pixies, d.h, d.w},
            [](qvimage *s, qvimage *o) { return qvip8_copyinterpnearest(nullptr, s, o, 0, QVIP8_ORIENT_LEFT); });
        two("area resize" + t, d, desc{d.type, d.bits, d.pixies, d.w - 6, d.h + 3},
            [](qvimage *s, qvimage *o) { return qvip8_copyinterpolate(nullptr, s, o, 'g', -1, -1); });
        two("skew" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_copyskewlr(nullptr, s, o, 0, -2, 4); });
        // Statistics: answers only.
        stat("histogram" + t, d, [](qvimage *i, nums n) {
            std::vector<uint32_t> bins(64);
            const int r = qvip8_histab2(nullptr, i, bins.data(), bins.size());
            n.assign(bins.begin(), bins.end());
            return r;
        });
        stat("signature" + t, d, [](qvimage *i, nums n) {
            uint16_t crc = 0;
            const int r = qvip8_signature(nullptr, i, &crc);
            // The 16-bit checksum fits a double exactly, as do the 32-bit counts of the other
            // cases, so comparing the numbers for equality loses nothing.
            n = {double(crc)};
            return r;
        });
        // Drawing, through the point queue.
        one("line and box" + t, d, [](qvimage *i) {
            // The line ends in row 9, while the extent of the tallest images here has rows 0 to 8.
            // Drawing thus has to clip, and a missed clip could show up in the gap bytes.
            const qvxy a{1, 0}, b{17, 9};
            // Four values, one for each pixie of the widest pixel among these kinds.
            const uint32_t v[4] = {200, 100, 50, 25};
            const int32_t box[4] = {3, 2, 12, 6};
            const int r = qvip8_drawline(nullptr, i, &a, &b, 0, 1, 's', v, nullptr, nullptr);
            // The box is drawn over the line in the same image, and only if the line succeeded, so
            // an error from the first call is not hidden by the second.
            return r < 0 ? r : qvip8_drawbox(nullptr, i, box, 0, 3, 'x', v, nullptr, nullptr);
        });
        one("bezier" + t, d, [](qvimage *i) {
            // Control points as x, y pairs. Some lie outside the image, such as (5, -3) and (14,
            // 12).
            const int32_t pts[8] = {0, 8, 5, -3, 14, 12, 20, 2};
            const uint32_t v[4] = {90, 91, 92, 93};
            return qvip8_drawbezier(nullptr, i, 4, pts, 2, 2, 's', v, nullptr, nullptr);
        });
        one("ellipse" + t, d, [](qvimage *i) {
            const qvxy ctr{9, 4};
            const uint32_t v[4] = {7, 8, 9, 10};
            return qvip8_drawellipse(nullptr, i, &ctr, 11, 5, 0.4, 0, 1, '+', v, nullptr, nullptr);
        });
        // One pixie only: replication, mass centres, regions.
        if (d.pixies == 1) {
            // The destination is exactly twice the source in both directions, matching the factors
            // 2 and 2.
            two("replicate" + t, d, desc{d.type, d.bits, 1, 2 * d.w, 2 * d.h},
                [](qvimage *s, qvimage *o) { return qvip8_copyreplic(nullptr, s, o, 2, 2); });
            stat("mass centre" + t, d, [](qvimage *i, nums n) {
                double m = 0, x = 0, y = 0;
                const int r = qvip8_masscenter(nullptr, i, &m, &x, &y);
                n = {m, x, y};
                return r;
            });
            two("region negate" + t, d, d, [](qvimage *s, qvimage *o) {
                // One buffer per region, both alive until the call returns. The two ellipses have
                // the same place and shape.
                std::vector<unsigned char> ma, mb;
                return qvirp8_pixneg(nullptr, ellipse_over(ma, s, 10, 4, 13, 5), ellipse_over(mb, o, 10, 4, 13, 5));
            });
            two("region shift" + t, d, d, [](qvimage *s, qvimage *o) {
                std::vector<unsigned char> ma, mb;
                return qvirp8_pixshl(nullptr, ellipse_over(ma, s, 6, 3, 9, 7), ellipse_over(mb, o, 6, 3, 9, 7), 2);
            });
            stat("threshold count" + t, d, [](qvimage *i, nums n) {
                int k = 0;
                const int r = qvip8_pixthresholdcnt(nullptr, i, 100, 0, &k);
                n = {double(k)};
                return r;
            });
            stat("region mass centre" + t, d, [](qvimage *i, nums n) {
                std::vector<unsigned char> m;
                double mass = 0, x = 0, y = 0;
                const int r = qvirp8_masscenter(nullptr, ellipse_over(m, i, 9, 4, 11, 7), &mass, &x, &y);
                n = {mass, x, y};
                return r;
            });
        }
    }
    // Neighbourhoods and filters.
    for (const desc &d : {u8(), u16(19, 7, 1, 12)}) {
        // The type alone tells these two kinds apart; a further kind of the same type would need
        // more in its name.
        const std::string t = " type " + std::to_string(d.type);
        two("3x3 lowpass" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_3x3lowpass(nullptr, s, o, 4); });
        two("3x3 median" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_3x3median(nullptr, s, o); });
        two("sobel" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_3x3sobel(nullptr, s, o, 0); });
        two("3x3 sharpen" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_3x3sharpenl(nullptr, s, o); });
        two("3x3 rank low" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_3x3ranklow(nullptr, s, o); });
        two("3x3 real" + t, d, d, [](qvimage *s, qvimage *o) {
            const float k[9] = {1, 2, 1, 0, -1, 0.5f, 1, 1, 1};
            return qvip8_NxNconvolvef(nullptr, s, o, 3, k, 0.25, 0, 0);
        });
        two("5x5 convolution" + t, d, d, [](qvimage *s, qvimage *o) {
            int32_t k[25];
            // Repeats -1, 1, 3, 0, 2 along each row, so the kernel mixes signs and its 25 weights
            // add up to 25.
            for (int i = 0; i < 25; ++i) k[i] = (i * 7) % 5 - 1;
            return qvip8_NxNconvolve(nullptr, s, o, 5, k, 0, 3, 0);
        });
        two("erode" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_morperode3x3(nullptr, s, o); });
        two("dilate" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_morpdilate3x3(nullptr, s, o); });
        two("roberts" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_2x2roberts(nullptr, s, o, 0); });
        two("kirsch" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_3x3kirsch(nullptr, s, o, 1); });
        two("rank high" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_3x3rankhigh(nullptr, s, o); });
        two("weighted median" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_3x3medianw(nullptr, s, o); });
        two("smear" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_3x3lowpassmear(nullptr, s, o, 30); });
        two("dynamic threshold" + t, d, d,
            [](qvimage *s, qvimage *o) { return qvip8_NxNdynthreshold(nullptr, s, o, 5, 80, 120, 7); });
        two("contrast invert" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_NxNcontrastinvert(nullptr, s, o, 3); });
        c.push_back({"opening by a cross" + t, {d, d}, [](q i, nums n) {
                         // Read row by row this is a plus of five members, with the origin in the
                         // middle.
                         static const uint8_t se[9] = {0, QVMORPH_MEMBER, 0, QVMORPH_MEMBER, QVMORPH_MEMBER | QVMORPH_ORIGIN,
                                                       QVMORPH_MEMBER, 0, QVMORPH_MEMBER, 0};
                         int k = 0;
                         const int r = qvip8_morpopen(nullptr, i[0], i[1], se, 3, 0, 10, &k);
                         n = {double(k)};
                         return r;
                     }});
        two("block quantise" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_spatialquantize(nullptr, s, o, 4, 3, 0); });
        two("normalise lines" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_normalizemeanline(nullptr, s, o, 1, 1); });
        two("normalise columns" + t, d, d,
            [](qvimage *s, qvimage *o) { return qvip8_normalizemeancolumn(nullptr, s, o, 1, 1); });
        two("interlace to fields" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_ilacelinetofield(nullptr, s, o); });
        two("columns to halves" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_xlacecolumntohalves(nullptr, s, o); });
        two("halftone dots" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_halftonedot(nullptr, s, o, 8); });
        two("normal dither" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_dithernormal(nullptr, s, o, 3); });
        // The noise must come out the same for the same arguments, because each layout makes its
        // own call and is compared with the packed one.
        two("noise" + t, d, d, [](qvimage *s, qvimage *o) {
            return qvip8_noiseadd(nullptr, s, o, QVIP8_NOISE_GAUSSIAN, 77, 0, 20, 0.1, 0);
        });
        two("histogram fit" + t, d, d, [](qvimage *s, qvimage *o) {
            // Built on first use and then shared by all runs, so the comparison holds only as long
            // as the call leaves it as it was. The bins run from 1 to 13 and none is empty: 1, 8,
            // 2 for the first three.
            static qvhistab target = [] {
                qvhistab h{};
                h.n = 256;
                for (int i = 0; i < 256; ++i) h.bins[i] = static_cast<uint32_t>(1 + (i * 7) % 13);
                return h;
            }();
            return qvip8_histfit(nullptr, s, o, &target);
        });
        c.push_back({"contrast match" + t, {d, d, d}, [](q i, nums) { return qvip8_contrastmatch(nullptr, i[0], i[1], i[2]); }});
        // The bin count follows the bits in the image record: 256 for 8 bits and 4096 for 12.
        stat("pair histogram" + t, d, [](qvimage *i, nums n) {
            // Absolute differences of the image with itself (all in bin 0).
            std::vector<uint32_t> bins(size_t{1} << i->data.use.bitsused);
            const int r = qvip8_histabpair(nullptr, i, i, bins.data(), bins.size(), 24);
            n.assign(bins.begin(), bins.end());
            return r;
        });
        stat("moments" + t, d, [](qvimage *i, nums n) {
            // The list must have its full length before the call, which writes straight into it.
            n.assign(QV_MOMENTS_COUNT, 0);
            return qvip8_moments(nullptr, i, 1, n.data());
        });
        stat("minimum" + t, d, [](qvimage *i, nums n) {
            qvxy xy{};
            int v = 0, k = 0;
            const int r = qvip8_findpixelmin(nullptr, i, &xy, &v, &k);
            // The position is compared as well as the value. If several pixels share the minimum,
            // the one reported must be chosen by its place in the image and not by its address, or
            // bottom-up rows would give another answer.
            n = {double(xy.x), double(xy.y), double(v), double(k)};
            return r;
        });
        stat("maximum" + t, d, [](qvimage *i, nums n) {
            qvxy xy{};
            int v = 0, k = 0;
            const int r = qvip8_findpixelmax(nullptr, i, &xy, &v, &k);
            n = {double(xy.x), double(xy.y), double(v), double(k)};
            return r;
        });
    }
    // Conversions and colour.
    two("convert 8 to 16", u8(), u16(), [](qvimage *s, qvimage *o) { return qvip8_copyconvert(nullptr, s, o, 0, 's', 0, 0); });
    two("convert 16 to float", u16(), f32(), [](qvimage *s, qvimage *o) { return qvip8_copyconvert(nullptr, s, o, 0, 's', 0, 0); });
    // The float source holds values above its maximum of 1, so the conversion also meets input
    // beyond the nominal range.
    two("convert float to 8", f32(), u8(), [](qvimage *s, qvimage *o) { return qvip8_copyconvert(nullptr, s, o, 0, 's', 0, 0); });
    two("colour to grey", with_hint(u8(19, 7, 3), QVIM_HINT_BGR), u8(),
        [](qvimage *s, qvimage *o) { return qvip8_copycolorconvert(nullptr, s, o, 0, QVIM_HINT_GREY, 0, 0); });
    two("slice", u16(13, 5, 3), u16(13, 5), [](qvimage *s, qvimage *o) { return qvip8_copyslice(nullptr, s, o, 2, 0); });
    two("real scale", f32(), f32(), [](qvimage *s, qvimage *o) { return qvipf_pixscale(nullptr, s, o, 1, 1.7); });
    two("real add", f32(), f32(), [](qvimage *s, qvimage *o) { return qvipf_pixadd(nullptr, s, o, 0, -0.3); });
    c.push_back({"recursive average", {u8(), u8(), u16()},
                 [](q i, nums) { return qvip8_recursiveaverage(nullptr, i[0], i[1], i[2], 4, 0); }});
    two("pixie copy", u8(19, 7, 4), u8(19, 7, 4), [](qvimage *s, qvimage *o) { return qvip8_pixiecopy(nullptr, s, o, 1, 0x5u); });
    // Spectra: forward transform into a complex image, its log magnitude, the inverse.
    two("fft", u8(16, 8), with_hint(f32(16, 5, 2), QVIM_HINT_COMPLEX),
        [](qvimage *s, qvimage *o) { return qvip8_fft(nullptr, s, o); });
    // The complex image has two pixies, and 8 / 2 + 1 = 5 rows for a source 8 rows high: the
    // spectrum of real input is symmetric, so the other rows carry nothing new. It is compared
    // too, which asks for floats equal to the last bit.
    c.push_back({"fft log magnitude", {u8(16, 8), with_hint(f32(16, 5, 2), QVIM_HINT_COMPLEX), u8(16, 8)}, [](q i, nums) {
                     const int r = qvip8_fft(nullptr, i[0], i[1]);
                     return r < 0 ? r : qvip8_fftlogmag(nullptr, i[1], i[2]);
                 }});
    c.push_back({"fft and back", {u8(16, 8), with_hint(f32(16, 5, 2), QVIM_HINT_COMPLEX), u8(16, 8)}, [](q i, nums) {
                     const int r = qvip8_fft(nullptr, i[0], i[1]);
                     // The inverse runs only on a spectrum that was really computed; otherwise the
                     // status of the forward transform is the answer.
                     return r < 0 ? r : qvip8_ffti(nullptr, i[1], i[2], 0);
                 }});
    // A file read into images.
    for (const desc &d : {u8(19, 7, 3), u16(19, 7, 3, 10)})
        one("file read type " + std::to_string(d.type), with_hint(d, QVIM_HINT_BGR), [](qvimage *i) { return file_into(i); });
    return c;
}

// Returns an empty text when both are equal. The index counts through the rows without padding:
// with 22 bytes a row, byte 45 is byte 1 of row 2 in the extent, which for 8-bit grey is left of
// the window.
std::string first_difference(const std::vector<unsigned char> &got, const std::vector<unsigned char> &want)
{
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (got[i] != want[i])
            return ": byte " + std::to_string(i) + " is " + std::to_string(got[i]) + ", packed " + std::to_string(want[i]);
    return got.size() == want.size() ? std::string() : ": lengths differ";
}

TEST(EveryLayout, EachCallGivesThePackedBytes)
{
    int ran = 0;
    for (const opcase &oc : all_cases()) {
        SCOPED_TRACE(oc.name);
        const outcome want = run(oc, kLayouts[0]);
        // Without this, a case that fails in the same way in every layout would pass all the
        // comparisons below.
        EXPECT_GE(want.status, 0) << "the case must run on packed images";
        EXPECT_TRUE(want.gaps) << "a byte outside the rows changed";
        ran += want.status >= 0;
        for (size_t li = 1; li < std::size(kLayouts); ++li) {
            SCOPED_TRACE(kLayouts[li].name);
            const outcome got = run(oc, kLayouts[li]);
            EXPECT_EQ(got.status, want.status);
            // Exact equality, with no tolerance for rounding. A NaN would fail here even if both
            // runs gave it, since it does not equal itself.
            EXPECT_EQ(got.numbers, want.numbers);
            EXPECT_TRUE(got.gaps) << "a byte outside the rows changed";
            bool same = true;
            for (size_t i = 0; i < want.pixels.size(); ++i) {
                EXPECT_TRUE(got.pixels[i] == want.pixels[i]) << "image " << i << first_difference(got.pixels[i], want.pixels[i]);
                same = same && got.pixels[i] == want.pixels[i];
            }
            // Only differing pixels end the loop. A difference in status, numbers or gaps is
            // reported and the remaining layouts still run.
            if (!same) break;  // one layout tells; the next case goes on
        }
    }
    // Guards against a list that has lost many of its cases or a library that refuses them. The
    // first loop of all_cases alone builds at least 45 cases for each of its four kinds, 180
    // together.
    EXPECT_GT(ran, 150);
}

}  // namespace
