// Images whose rows do not start at a multiple of their element size: a
// memory image takes any pitch in bytes and any buffer address, so a 16-bit
// image of pitch 27 has every other row at an odd address, and one made at
// an odd address has all of them there. Every kernel family (point, pair,
// neighbourhood and convolution, conversions, colour, copies, statistics)
// must give the very bytes and answers it gives on the same pixels laid out
// aligned; the sanitizer build (alignment check on) stops at any typed load
// or store of such an element. The bytes between rows must stay untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "qv_average_ops.h"
#include "qv_bmp.h"
#include "qv_colour_views.h"
#include "qv_converter.h"
#include "qv_copy_ops.h"
#include "qv_histogram_ops.h"
#include "qv_measure.h"
#include "qv_memory.h"
#include "qv_pair_ops.h"
#include "qv_point_ops.h"
#include "qv_spatial_edges.h"
#include "qv_spatial_filters.h"
#include "qv_threshold_counts.h"
#include "tests/bmp_file.hpp"

namespace {

int elem_bytes(int type) { return type == 1 ? 1 : type == 2 ? 2 : type == 32 ? 8 : 4; }

// Where the rows lie: the first at `offset` bytes past a 64-byte boundary,
// each `extra` bytes past the end of the one above.
struct layout {
    int offset, extra;
};

constexpr unsigned char kGap = 0xA5;  // fills the bytes around and between the rows

// An image's description and its first pixels (every bit of every element
// set from the seed, the bits above those in use too).
struct desc {
    int type, bits, pixies, w, h, depth = 1;  // depth above 1: a three-dimensional image
};

struct placed {
    desc d;
    layout l;
    std::vector<unsigned char> store;
    unsigned char *base = nullptr;
    int pitch = 0, rowbytes = 0;
    qvimage img{};
    qvimage3 img3{};

    placed(const desc &d_, const layout &l_, uint32_t seed) : d(d_), l(l_)
    {
        rowbytes = d.w * d.pixies * elem_bytes(d.type);
        pitch = rowbytes + l.extra;
        const int h = d.h * d.depth;  // the frames' rows follow one another at the pitch
        store.assign(static_cast<size_t>(pitch) * h + l.offset + 128, kGap);
        auto a = reinterpret_cast<uintptr_t>(store.data());
        base = store.data() + ((64 - a % 64) % 64) + l.offset;
        uint32_t s = seed * 2654435761u + 12345u;
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < rowbytes; ++i) {
                s = s * 1103515245u + 12345u;
                base[static_cast<size_t>(y) * pitch + i] = static_cast<unsigned char>(s >> 16);
            }
        if (d.type == 16 || d.type == 32) real_values();
        qvxy dims{d.w, d.h};
        qvxyz dims3{d.w, d.h, d.depth};
        qvimdata data{};
        qviminitdata(&data, static_cast<uint32_t>(d.type), d.bits, d.pixies, 1);
        const int r = d.depth > 1
                          ? qvimage3_memdata(&img3, base, 0, &dims3, pitch, pitch * d.h, &data, nullptr, 0)
                          : qvimage_memory(&img, base, &dims, pitch, d.type, d.type >= 16 ? 0 : d.bits, d.pixies, 1, 0);
        EXPECT_EQ(r, 0);
        if (d.type >= 16) {
            img.data.use.minimum = 0.0f;
            img.data.place.maximum = 1.0f;
        }
    }
    placed(const placed &) = delete;

    // Reals in [0, 1.25) with a few halves and exact values, not random bit patterns.
    void real_values()
    {
        const int eb = elem_bytes(d.type);
        for (int y = 0; y < d.h * d.depth; ++y)
            for (int i = 0; i < d.w * d.pixies; ++i) {
                unsigned char *p = base + static_cast<size_t>(y) * pitch + static_cast<size_t>(i) * eb;
                const double v = ((i * 37 + y * 11) % 160) / 128.0;
                if (d.type == 16) {
                    const float f = static_cast<float>(v);
                    std::memcpy(p, &f, 4);
                } else {
                    std::memcpy(p, &v, 8);
                }
            }
    }
    std::vector<unsigned char> rows() const
    {
        std::vector<unsigned char> r;
        for (int y = 0; y < d.h * d.depth; ++y)
            r.insert(r.end(), base + static_cast<size_t>(y) * pitch, base + static_cast<size_t>(y) * pitch + rowbytes);
        return r;
    }
    // Whether every byte outside the rows still holds the gap's value.
    bool gaps_kept() const
    {
        for (size_t i = 0; i < store.size(); ++i) {
            const ptrdiff_t off = store.data() + i - base;
            const bool in_row = off >= 0 && off < static_cast<ptrdiff_t>(pitch) * d.h * d.depth && off % pitch < rowbytes;
            if (!in_row && store[i] != kGap) return false;
        }
        return true;
    }
};

// A call on the images (in the order of the case's descriptions) that may
// note numbers it answers besides its status. A three-dimensional image comes
// as its record's address among the others (as3 gives it back).
using op_fn = std::function<int(qvimage **, std::vector<double> &)>;

struct opcase {
    std::string name;
    std::vector<desc> images;
    op_fn op;
};

struct outcome {
    int status;
    std::vector<double> numbers;
    std::vector<std::vector<unsigned char>> pixels;
};

outcome run(const opcase &c, const layout &l)
{
    std::vector<std::unique_ptr<placed>> im;
    std::vector<qvimage *> recs;
    for (size_t i = 0; i < c.images.size(); ++i) {
        im.push_back(std::make_unique<placed>(c.images[i], l, static_cast<uint32_t>(i + 1)));
        recs.push_back(c.images[i].depth > 1 ? reinterpret_cast<qvimage *>(&im.back()->img3) : &im.back()->img);
    }
    outcome o;
    o.status = c.op(recs.data(), o.numbers);
    for (auto &p : im) {
        EXPECT_TRUE(p->gaps_kept()) << "a byte outside the rows changed";
        o.pixels.push_back(p->rows());
    }
    return o;
}

// Shorthands for the case table.
desc u8(int w = 37, int h = 5, int bits = 8, int pixies = 1) { return {1, bits, pixies, w, h}; }
desc u16(int w = 37, int h = 5, int bits = 16, int pixies = 1) { return {2, bits, pixies, w, h}; }
desc u32(int w = 37, int h = 5, int bits = 32, int pixies = 1) { return {4, bits, pixies, w, h}; }
desc f32(int w = 37, int h = 5, int pixies = 1) { return {16, 0, pixies, w, h}; }
desc f64(int w = 37, int h = 5, int pixies = 1) { return {32, 0, pixies, w, h}; }

qvimage3 *as3(qvimage *i) { return reinterpret_cast<qvimage3 *>(i); }

using q = qvimage **;
using nums = std::vector<double> &;

// A 32-bit BMP file of w x h pixels (rows top down, every byte from the
// seed), written once per process; its reader opened red first hands over the
// first three bytes of each pixel and keeps the fourth of the line it fills.
const char *bmp32_file(int w, int h)
{
    static const qvtest::temp_bmp file("odd_pitch", w, h, 32, 37, 11);
    EXPECT_TRUE(file.written) << file.path;
    return file.path.c_str();
}

// The file copied into dst (the front ends' road: a view of the file in the
// destination's form, then a copy that reads the file straight into the
// destination's lines where they lie in memory).
int file_into(qvimage *dst)
{
    qvimage file, view;
    void *h = nullptr;
    const int w = dst->window.se.x - dst->window.nw.x, ht = dst->window.se.y - dst->window.nw.y;
    int r = qvimage_bmpread(&file, nullptr, &h, bmp32_file(w, ht), nullptr, 0, 1, 0, 0);
    if (r < 0) return r;
    r = qvimage_converter(&view, &file, &dst->data, 0, 0, dst->data.pixtype >= 16 ? 0 : static_cast<int>(dst->data.use.bitsused), 0);
    if (r >= 0) r = qvip8_copy(nullptr, &view, dst);
    qvimage_bmpreaddone(&file, nullptr, &h);
    return r;
}

// One image in place and two images, for a point operation on descriptions ds.
void point_cases(std::vector<opcase> &out, const std::string &name, const std::vector<desc> &ds,
                 const std::function<int(qvimage *, qvimage *)> &op)
{
    for (const desc &d : ds) {
        const std::string t = " type " + std::to_string(d.type) + " bits " + std::to_string(d.bits);
        out.push_back({name + t + " in place", {d}, [op](q i, nums) { return op(i[0], i[0]); }});
        out.push_back({name + t, {d, d}, [op](q i, nums) { return op(i[0], i[1]); }});
    }
}

// Pair operations: out = b op a into a third image, and over b.
void pair_cases(std::vector<opcase> &out, const std::string &name, const std::vector<desc> &ds,
                const std::function<int(qvimage *, qvimage *, qvimage *)> &op)
{
    for (const desc &d : ds) {
        const std::string t = " type " + std::to_string(d.type) + " bits " + std::to_string(d.bits);
        out.push_back({name + t, {d, d, d}, [op](q i, nums) { return op(i[0], i[1], i[2]); }});
        out.push_back({name + t + " over b", {d, d}, [op](q i, nums) { return op(i[0], i[1], i[1]); }});
    }
}

std::vector<opcase> all_cases()
{
    std::vector<opcase> c;
    const std::vector<desc> ints = {u8(), u8(37, 5, 6), u16(), u16(37, 5, 12), u32(), u32(37, 5, 20)};
    const std::vector<desc> narrow = {u8(), u8(37, 5, 6), u16(), u16(37, 5, 12), u16(13, 2)};
    const std::vector<desc> reals = {f32(), f64()};
    const std::vector<desc> wide16 = {u16(37, 5, 16, 3), u16(13, 2)};

    // Point operations, over the kernels' quicker and plain forms.
    point_cases(c, "scale 3/7", ints, [](qvimage *s, qvimage *d) { return qvip8_pixscale(nullptr, s, d, 3, 7); });
    point_cases(c, "scale 200/641", ints, [](qvimage *s, qvimage *d) { return qvip8_pixscale(nullptr, s, d, 200, 641); });
    point_cases(c, "scale 70000/3", ints, [](qvimage *s, qvimage *d) { return qvip8_pixscale(nullptr, s, d, 70000, 3); });
    point_cases(c, "scale 5/3 bits", {u16(37, 5, 12)}, [](qvimage *s, qvimage *d) { return qvip8_pixscale(nullptr, s, d, 5, 3); });
    point_cases(c, "contrast", narrow, [](qvimage *s, qvimage *d) { return qvip8_pixcontrast(nullptr, s, d, 9, 50); });
    point_cases(c, "contrast pivot", narrow,
                [](qvimage *s, qvimage *d) { return qvip8_pixcontrastpivot(nullptr, s, d, 30, 1.5); });
    point_cases(c, "gamma", narrow, [](qvimage *s, qvimage *d) { return qvip8_pixgamma(nullptr, s, d, 0.7); });
    point_cases(c, "and", ints, [](qvimage *s, qvimage *d) { return qvip8_pixand(nullptr, s, d, 0x5A5A5A5Au); });
    point_cases(c, "negate", ints, [](qvimage *s, qvimage *d) { return qvip8_pixneg(nullptr, s, d); });
    point_cases(c, "shift left", ints, [](qvimage *s, qvimage *d) { return qvip8_pixshl(nullptr, s, d, 3); });
    point_cases(c, "rotate right", ints, [](qvimage *s, qvimage *d) { return qvip8_pixrotr(nullptr, s, d, 5); });
    point_cases(c, "msb", ints, [](qvimage *s, qvimage *d) { return qvip8_pixmsb(nullptr, s, d); });
    point_cases(c, "gray code", ints, [](qvimage *s, qvimage *d) { return qvip8_pixgraycode(nullptr, s, d, 1); });
    point_cases(c, "bit reversal", ints, [](qvimage *s, qvimage *d) { return qvip8_pixreverse(nullptr, s, d); });
    for (int mode : {1, 2, 3, 4})
        point_cases(c, "add mode " + std::to_string(mode), narrow,
                    [mode](qvimage *s, qvimage *d) { return qvip8_pixadd(nullptr, s, d, 21, mode); });
    point_cases(c, "threshold", narrow, [](qvimage *s, qvimage *d) { return qvip8_pixthreshold(nullptr, s, d, 20, 40, 9); });
    point_cases(c, "threshold2", narrow,
                [](qvimage *s, qvimage *d) { return qvip8_pixthreshold2(nullptr, s, d, 20, 40, 9, 3); });
    point_cases(c, "table", {u16(37, 5, 10)}, [](qvimage *s, qvimage *d) {
        static std::vector<uint16_t> t = [] {
            std::vector<uint16_t> v(1024);
            for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint16_t>(i * 7 % 1021);
            return v;
        }();
        return qvip8_pixmaps(nullptr, s, d, t.data(), t.size());
    });
    point_cases(c, "pixie minimum", {u16(13, 3, 16, 3), u32(13, 3, 32, 3)},
                [](qvimage *s, qvimage *d) { return qvip8_pixiemin(nullptr, s, d); });
    point_cases(c, "set", ints, [](qvimage *s, qvimage *) { return qvip8_pixset(nullptr, s, 0x12345u); });
    point_cases(c, "real scale", reals, [](qvimage *s, qvimage *d) { return qvipf_pixscale(nullptr, s, d, 1, 1.7); });
    point_cases(c, "real add", reals, [](qvimage *s, qvimage *d) { return qvipf_pixadd(nullptr, s, d, 0, -0.3); });
    point_cases(c, "real contrast", reals,
                [](qvimage *s, qvimage *d) { return qvipf_pixcontrast(nullptr, s, d, 0.1, 0.9); });

    // Pair operations.
    for (int mode : {1, 2})
        pair_cases(c, "pair add " + std::to_string(mode), ints,
                   [mode](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairadd(nullptr, a, b, o, mode); });
    pair_cases(c, "pair sub", ints, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairsub(nullptr, a, b, o, 2); });
    pair_cases(c, "pair average", ints, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairave(nullptr, a, b, o); });
    pair_cases(c, "pair max", ints, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairmax(nullptr, a, b, o); });
    pair_cases(c, "pair xor", ints, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairxor(nullptr, a, b, o); });
    pair_cases(c, "pair insdiff", narrow,
               [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairinsdiff(nullptr, a, b, o, 9); });
    for (const auto &k : {std::vector<int32_t>{1, 3, 1, 2, 7}, std::vector<int32_t>{2, 0, 3, 1, 641},
                          std::vector<int32_t>{1, 0, 1, 0, 65535}, std::vector<int32_t>{-1, 70000, 5, -3, 0}})
        pair_cases(c, "pair product " + std::to_string(k[4]), ints,
                   [k](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairprod(nullptr, a, b, o, 0, k.data()); });
    for (const auto &k : {std::vector<int32_t>{255, 0, 1, 1}, std::vector<int32_t>{3, 1, 2, 0}})
        pair_cases(c, "pair ratio " + std::to_string(k[0]), ints,
                   [k](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairratio(nullptr, a, b, o, 0, k.data()); });
    pair_cases(c, "pair overlay", wide16, [](qvimage *a, qvimage *b, qvimage *o) {
        const int32_t key[3] = {1, 2, 3};
        return qvip8_pairoverlay(nullptr, a, b, o, 0, key);
    });
    pair_cases(c, "real pair product", reals, [](qvimage *a, qvimage *b, qvimage *o) {
        const double k[5] = {1.5, 0.25, -2, 1, 3};
        return qvipf_pairprod(nullptr, a, b, o, 0, k);
    });
    pair_cases(c, "real pair add", reals, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairadd(nullptr, a, b, o, 1); });
    for (const desc &d : narrow)
        c.push_back({"pair blend type " + std::to_string(d.type), {d, d, d, d},
                     [](q i, nums) { return qvip8_pairblend(nullptr, i[0], i[1], i[2], i[3], 0); }});

    // Neighbourhoods and convolutions: fixed 3x3 sets, general, separable
    // (an outer product, not mirrored) and box coefficients, real ones.
    const std::vector<desc> hood = {u8(37, 7), u16(37, 7), u16(37, 7, 12), u16(13, 7)};
    auto hood_cases = [&](const std::string &name, const std::vector<desc> &ds,
                          const std::function<int(qvimage *, qvimage *)> &op) {
        for (const desc &d : ds)
            c.push_back({name + " type " + std::to_string(d.type) + " bits " + std::to_string(d.bits) + " width " +
                             std::to_string(d.w),
                         {d, d}, [op](q i, nums) { return op(i[0], i[1]); }});
    };
    hood_cases("3x3 lowpass", hood, [](qvimage *s, qvimage *d) { return qvip8_3x3lowpass(nullptr, s, d, 4); });
    hood_cases("3x3 lowpassf", hood, [](qvimage *s, qvimage *d) { return qvip8_3x3lowpassf(nullptr, s, d); });
    hood_cases("3x3 sharpen", hood, [](qvimage *s, qvimage *d) { return qvip8_3x3sharpenl(nullptr, s, d); });
    hood_cases("3x3 median", hood, [](qvimage *s, qvimage *d) { return qvip8_3x3median(nullptr, s, d); });
    hood_cases("3x3 rank low", hood, [](qvimage *s, qvimage *d) { return qvip8_3x3ranklow(nullptr, s, d); });
    hood_cases("3x3 smear", hood, [](qvimage *s, qvimage *d) { return qvip8_3x3lowpassmear(nullptr, s, d, 30); });
    hood_cases("sobel", hood, [](qvimage *s, qvimage *d) { return qvip8_3x3sobel(nullptr, s, d, 0); });
    hood_cases("3x3 general", hood, [](qvimage *s, qvimage *d) {
        const int32_t k[9] = {1, -2, 3, 0, 5, 1, -1, 2, 2};
        return qvip8_NxNconvolve(nullptr, s, d, 3, k, 4, 0, 1);
    });
    hood_cases("5x5 separable", hood, [](qvimage *s, qvimage *d) {
        const int32_t r[5] = {1, 2, 3, 0, 5}, v[5] = {2, 1, 4, 1, 1};
        int32_t k[25];
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) k[y * 5 + x] = v[y] * r[x];
        return qvip8_NxNconvolve(nullptr, s, d, 5, k, 0, 0, 0);
    });
    hood_cases("5x5 box", hood, [](qvimage *s, qvimage *d) {
        int32_t k[25];
        for (int32_t &x : k) x = 1;
        return qvip8_NxNconvolve(nullptr, s, d, 5, k, 0, 0, 0);
    });
    hood_cases("3x3 real", {u8(37, 7), u16(37, 7), f32(37, 7), f64(37, 7)}, [](qvimage *s, qvimage *d) {
        const float k[9] = {1, 2, 1, 0, -1, 0.5f, 1, 1, 1};
        return qvip8_NxNconvolvef(nullptr, s, d, 3, k, 0.25, 0, 0);
    });

    // Copies and conversions.
    auto copy_case = [&](const std::string &name, const desc &s, const desc &d,
                         const std::function<int(qvimage *, qvimage *)> &op) {
        c.push_back({name, {s, d}, [op](q i, nums) { return op(i[0], i[1]); }});
    };
    for (const desc &d : {u16(), u32(), f64(), u16(13, 3, 16, 3)})
        copy_case("copy type " + std::to_string(d.type), d, d, [](qvimage *s, qvimage *t) { return qvip8_copy(nullptr, s, t); });
    for (const desc &d : {u16(), u32(), f32()}) {
        copy_case("reverse type " + std::to_string(d.type), d, d,
                  [](qvimage *s, qvimage *t) { return qvip8_copyreverse(nullptr, s, t, 1); });
        copy_case("shift type " + std::to_string(d.type), d, d,
                  [](qvimage *s, qvimage *t) { return qvip8_copyshift(nullptr, s, t, 3, 1); });
    }
    const std::pair<desc, desc> converts[] = {{u8(), u16()}, {u16(37, 5, 12), u8()}, {u16(), u32()}, {u32(), u16()},
                                              {u16(), f32()}, {f32(), u16()}, {f64(), f32()}, {u32(), f64()}};
    for (const auto &[s, d] : converts)
        for (int scale : {0, int{'s'}})
            copy_case("convert " + std::to_string(s.type) + " to " + std::to_string(d.type) + " scale " +
                          std::to_string(scale),
                      s, d, [scale](qvimage *a, qvimage *b) { return qvip8_copyconvert(nullptr, a, b, 0, scale, 0, 0); });
    copy_case("convert bits 12 to 16", u16(37, 5, 12), u16(),
              [](qvimage *a, qvimage *b) { return qvip8_copyconvert(nullptr, a, b, 'l', 0, 0, 0); });

    // Colour: component copies of wider elements, converting copies.
    copy_case("slice 16", u16(13, 3, 16, 3), u16(13, 3), [](qvimage *a, qvimage *b) { return qvip8_copyslice(nullptr, a, b, 1, 0); });
    copy_case("slice 32", u32(13, 3, 32, 3), u32(13, 3, 32, 3),
              [](qvimage *a, qvimage *b) { return qvip8_copyslice(nullptr, a, b, 2, 0); });
    copy_case("slice float", f32(13, 3, 3), f32(13, 3), [](qvimage *a, qvimage *b) { return qvip8_copyslice(nullptr, a, b, 0, 0); });

    // Pixels of several elements: an 8-bit pixel of 3 or 4 pixies lies off
    // its size at these layouts with every element whole, a 16-bit one of 4
    // pixies has its elements split at odd addresses.
    const std::vector<desc> multi = {u8(37, 5, 8, 4), u8(37, 5, 8, 3), u16(13, 3, 16, 4), u16(13, 3, 12, 3)};
    point_cases(c, "pixies scale 3/7", multi, [](qvimage *s, qvimage *d) { return qvip8_pixscale(nullptr, s, d, 3, 7); });
    point_cases(c, "pixies negate", multi, [](qvimage *s, qvimage *d) { return qvip8_pixneg(nullptr, s, d); });
    point_cases(c, "pixies contrast", multi, [](qvimage *s, qvimage *d) { return qvip8_pixcontrast(nullptr, s, d, 9, 50); });
    pair_cases(c, "pixies pair add", multi, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairadd(nullptr, a, b, o, 2); });
    pair_cases(c, "pixies pair max", multi, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairmax(nullptr, a, b, o); });
    for (const desc &d : multi) {
        const std::string t = " type " + std::to_string(d.type) + " pixies " + std::to_string(d.pixies);
        copy_case("pixies copy" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_copy(nullptr, s, o); });
        copy_case("pixies reverse" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_copyreverse(nullptr, s, o, 3); });
        copy_case("pixies shift" + t, d, d, [](qvimage *s, qvimage *o) { return qvip8_copyshift(nullptr, s, o, -2, 1); });
    }

    // Calls that write part of each pixel: one pixie of several, the others
    // (a pad among them) kept as the caller had them on every layout.
    for (const desc &d : {u8(37, 5, 8, 4), u8(37, 5, 8, 3), u16(13, 3, 16, 4), u16(13, 3, 16, 3), f32(13, 3, 3)}) {
        const std::string t = " type " + std::to_string(d.type) + " pixies " + std::to_string(d.pixies);
        copy_case("one pixie copied" + t, d, d,
                  [](qvimage *s, qvimage *o) { return qvip8_copyslice(nullptr, s, o, 0, 2); });
        if (d.type != 16)
            copy_case("pixie spread" + t, d, d,
                      [](qvimage *s, qvimage *o) { return qvip8_pixiecopy(nullptr, s, o, 1, 0x5u); });
    }
    for (const desc &d : {u8(37, 5, 8, 4), u16(37, 5, 16, 4), u16(37, 5, 10, 4)})
        c.push_back({"file read into 4 pixies type " + std::to_string(d.type) + " bits " + std::to_string(d.bits),
                     {d}, [](q i, nums) { return file_into(i[0]); }});
    for (const desc &d : {u8(37, 5, 8, 3), u16(13, 3, 16, 3)}) {
        const std::string t = " type " + std::to_string(d.type);
        desc one = d;
        one.pixies = 1;
        const uint32_t lo[3] = {20, 30, 40}, hi[3] = {200, 180, 60000}, in[3] = {1, 2, 3}, out[3] = {7, 8, 9};
        copy_case("band threshold 3 to 3" + t, d, d, [=](qvimage *s, qvimage *o) {
            return qvip8_pixthreshold3(nullptr, s, o, lo, hi, in, out);
        });
        copy_case("band threshold 3 to 1" + t, d, one, [=](qvimage *s, qvimage *o) {
            return qvip8_pixthreshold3(nullptr, s, o, lo, hi, in, out);
        });
    }

    // Averages over the frames of a three-dimensional image and running
    // averages in a wider accumulator.
    for (const desc &d : {u8(), u16(), u16(37, 5, 12)}) {
        desc frames = d;
        frames.depth = 3;
        const std::string t = " type " + std::to_string(d.type) + " bits " + std::to_string(d.bits);
        c.push_back({"frame average" + t, {frames, d}, [](q i, nums) { return qvip8_averagebufs(nullptr, as3(i[0]), i[1]); }});
        c.push_back({"frame integrate" + t, {frames, d},
                     [](q i, nums) { return qvip8_integratebufs(nullptr, as3(i[0]), i[1], 2, 0); }});
        for (int mode : {int{QVIP8_STATS_MEAN}, int{QVIP8_STATS_STDDEV}})
            c.push_back({"frame stats " + std::to_string(mode) + t, {frames, d},
                         [mode](q i, nums) { return qvip8_pixelstatsbufs(nullptr, as3(i[0]), i[1], 0, mode, 1.5); }});
        for (const desc &acc : {u16(37, 5, 16), u32()}) {
            if (acc.type == d.type) continue;
            const std::string a = t + " into " + std::to_string(acc.type);
            c.push_back({"recursive average" + a, {d, d, acc},
                         [](q i, nums) { return qvip8_recursiveaverage(nullptr, i[0], i[1], i[2], 4, 0); }});
            c.push_back({"fifo average" + a, {d, d, d, acc},
                         [](q i, nums) { return qvip8_fifoaverage(nullptr, i[0], i[1], i[2], i[3], 3); }});
        }
        desc three = d;
        three.pixies = 3;
        c.push_back({"multispectral" + t, {d, d, d, three}, [](q i, nums) {
                         const uint32_t c1[3] = {1, 2, 3}, c2[3] = {3, 2, 1}, c3[3] = {2, 2, 2};
                         return qvip8_multispectralaverage(nullptr, i[0], i[1], i[2], i[3], c1, c2, c3, 'a');
                     }});
    }
    for (const desc &d : {f32(), f64()})
        c.push_back({"recursive average type " + std::to_string(d.type), {d, d, d},
                     [](q i, nums) { return qvip8_recursiveaverage(nullptr, i[0], i[1], i[2], 4, 0); }});

    // Statistics: answers only.
    auto stat_case = [&](const std::string &name, const desc &d, const std::function<int(qvimage *, nums)> &op) {
        c.push_back({name + " type " + std::to_string(d.type), {d}, [op](q i, nums n) { return op(i[0], n); }});
    };
    for (const desc &d : {u16(), u16(37, 5, 12)}) {
        stat_case("histogram", d, [](qvimage *i, nums n) {
            std::vector<uint32_t> bins(256);
            const int r = qvip8_histab2(nullptr, i, bins.data(), bins.size());
            n.assign(bins.begin(), bins.end());
            return r;
        });
        stat_case("maximum", d, [](qvimage *i, nums n) {
            qvxy xy{};
            int v = 0, k = 0;
            const int r = qvip8_findpixelmax(nullptr, i, &xy, &v, &k);
            n = {double(xy.x), double(xy.y), double(v), double(k)};
            return r;
        });
    }
    for (const desc &d : {u16(), u16(37, 5, 12), u32()}) {
        stat_case("mass centre", d, [](qvimage *i, nums n) {
            double m = 0, x = 0, y = 0;
            const int r = qvip8_masscenter(nullptr, i, &m, &x, &y);
            n = {m, x, y};
            return r;
        });
        stat_case("threshold count", d, [](qvimage *i, nums n) {
            int k = 0;
            const int r = qvip8_pixthresholdcnt(nullptr, i, 100, 0, &k);
            n = {double(k)};
            return r;
        });
        stat_case("signature", d, [](qvimage *i, nums n) {
            uint16_t crc = 0;
            const int r = qvip8_signature(nullptr, i, &crc);
            n = {double(crc)};
            return r;
        });
    }
    for (const desc &d : reals)
        stat_case("real threshold count", d, [](qvimage *i, nums n) {
            int k = 0;
            const int r = qvipf_pixthresholdcnt(nullptr, i, 0, &k, 0.5);
            n = {double(k)};
            return r;
        });
    return c;
}

// Where two rows' bytes first differ, for the failure message.
std::string first_difference(const std::vector<unsigned char> &got, const std::vector<unsigned char> &want)
{
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (got[i] != want[i])
            return ": byte " + std::to_string(i) + " is " + std::to_string(got[i]) + ", aligned " + std::to_string(want[i]);
    return got.size() == want.size() ? std::string() : ": lengths differ";
}

TEST(OddPitch, EveryFamilyGivesTheAlignedBytes)
{
    // Odd pitch (rows alternate), odd base (every row odd), rows on two- but
    // not four-byte boundaries, on four- but not eight-byte ones.
    const layout odd[] = {{0, 1}, {1, 0}, {2, 2}, {4, 4}};
    int ran = 0;
    for (const opcase &oc : all_cases()) {
        SCOPED_TRACE(oc.name);
        const outcome want = run(oc, layout{0, 0});
        EXPECT_GE(want.status, 0) << "the case must run on aligned images";
        ran += want.status >= 0;
        for (const layout &l : odd) {
            SCOPED_TRACE(testing::Message() << "offset " << l.offset << " extra " << l.extra);
            const outcome got = run(oc, l);
            EXPECT_EQ(got.status, want.status);
            EXPECT_EQ(got.numbers, want.numbers);
            bool same = true;
            for (size_t i = 0; i < want.pixels.size(); ++i) {
                EXPECT_TRUE(got.pixels[i] == want.pixels[i]) << "image " << i << first_difference(got.pixels[i], want.pixels[i]);
                same = same && got.pixels[i] == want.pixels[i];
            }
            if (!same) break;  // one layout tells; the next case goes on
        }
    }
    EXPECT_GT(ran, 100);
}

}  // namespace
