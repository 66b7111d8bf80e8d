// Cases of fast_plain_fuzz for the arithmetic with a call's constants: each runs
// the public call twice on copies of the same images, the second time with the
// switch on, and fails when status or any byte differs.
// - integer scaling (QV_DIVIDE_REFERENCE: a hardware division per element):
//   8-, 16- and 32-bit images of any bits in use, 1 to 3 pixies, widths up to
//   96, numerators and divisors from the input (zero, one, powers of two, the
//   extremes among them; or a divisor at an edge of its power-of-two range,
//   a numerator whose products meet its multiples and elements that give
//   them), windows and in-place calls, rows at odd pitches and addresses; with one byte more, the
//   float contrast stretch of the same size (bounds and image maximum of any
//   float, elements in and around the bounds or of any bit pattern), and the
//   8- and 16-bit contrast stretch of the same images (bounds from the input or
//   at the edges of the bits in use);
// - product and ratio of two images (the same switch): coefficients from the
//   input with the extremes and signs mixed in, the result into a third image,
//   into either source, in windows, rows at odd pitches and addresses; a first
//   parameter byte of 255 takes them at the edges of their quicker forms
//   (pair_edges, below: fuzz/fast_path_edges.hpp);
// - histogram refit (QV_HISTFIT_REFERENCE: each pick walks its list): 8- and
//   16-bit images of 1 to 4 pixies with few or many values, a flat or a given
//   target, in place or not (or in place a line down, where lists run dry); or
//   8-bit ones of four values about 2^15 pixels, where the (value, neighbour
//   value) table is first taken;
// - the converting copy (QV_CONVERT_REFERENCE), in the histogram refit's
//   operation: fuzz/fast_plain_convert.hpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz/fast_path_edges.hpp"
#include "fuzz/fast_plain_convert.hpp"
#include "fuzz/oracle_shapes.hpp"
#include "qv_histogram_ops.h"
#include "qv_image.h"
#include "qv_pair_ops.h"
#include "qv_point_ops.h"
#include "qv_status.h"

namespace fuzz_arith {

using qv_oracle::fail;
using qv_oracle::reader;
using qv_oracle::set_switch;

inline int element_bytes(int type) { return type == QVIM_UINT8 ? 1 : type == QVIM_UINT16 ? 2 : 4; }

// A 32-bit value from the input, often one of the values at the edges of the
// arithmetic.
inline uint32_t edgy_u32(reader &in)
{
    static const uint32_t edges[] = {0,         1,          2,          3,          7,          255,
                                     256,       65535,      65536,      0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                     16777216,  16777215,   0xFFFFFFFE, 641,        1u << 24 | 1, 0x80000001};
    const uint8_t pick = in.u8();
    if (pick < 96) return edges[pick % (sizeof edges / sizeof edges[0])];
    if (pick < 160) return in.u8();
    if (pick < 192) return in.u16();
    return in.u32();
}
inline int32_t edgy_i32(reader &in)
{
    const uint32_t v = edgy_u32(in);
    return static_cast<int32_t>(in.u8() & 1 ? 0u - v : v);
}

// An image of w x h (plus a margin when windowed) over px, filled from the input.
// layout bit 0: rows one byte past their packed pitch (an odd pitch); bit 1: the
// first row one byte past the buffer's start (an odd address). Rows of 16- and
// 32-bit elements then start at addresses that are no multiple of the element.
struct fimage {
    std::vector<uint8_t> px;
    qvimage img{};
    int at = 0, pitch = 0;
    fimage(reader &in, int type, int bits, int pixies, int w, int h, bool fill, int layout = 0)
    {
        at = layout & 2 ? 1 : 0;
        pitch = w * pixies * element_bytes(type) + (layout & 1);
        px.resize(static_cast<size_t>(pitch) * h + static_cast<size_t>(at));
        qvxy dims{w, h};
        if (qvimage_memory(&img, px.data() + at, &dims, pitch, type, bits, pixies, QVIM_HINT_GREY, 0) != 0)
            fail("arith image %dx%d type %d bits %d", w, h, type, bits);
        if (!fill) return;
        const uint32_t salt = in.u32(), few = in.u8();
        for (size_t i = 0; i < px.size(); ++i) {
            uint32_t v = static_cast<uint32_t>(i) * 2654435761u ^ salt;
            v ^= v >> 13;
            // Now and then a run of few distinct values.
            px[i] = static_cast<uint8_t>(few & 1 ? (v >> 20) % (1 + few / 16) * 37 : v >> 8);
        }
    }
};

// Windows the images alike (same size) inside their margins.
inline void windows(reader &in, std::vector<fimage *> imgs, int w, int h, int margin)
{
    for (fimage *f : imgs) {
        const int x0 = in.u8() % (margin + 1), y0 = in.u8() % (margin + 1);
        if (qvimage_setwind(&f->img, x0, y0, x0 + w, y0 + h) != 0) fail("arith window");
    }
}

inline int any_bits(reader &in, int type)
{
    const int width = 8 * element_bytes(type);
    return in.u8() & 1 ? width : 1 + in.u8() % width;
}

// A float from the input: often one at the edges of the arithmetic.
inline float edgy_float(reader &in)
{
    static const float edges[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 255.0f, 65535.0f, 2.5f, -0.5f, 3e38f, -3e38f,
                                  1e-30f, 1.17549435e-38f, 1e-45f, 1e30f, 0x1.fffffep+127f, 16777216.0f, 0.1f};
    const uint8_t pick = in.u8();
    if (pick < 128) return edges[pick % (sizeof edges / sizeof edges[0])];
    if (pick < 200) return static_cast<float>(static_cast<int8_t>(in.u8())) / 8.0f;
    return in.f32();
}

// The float contrast stretch (QV_DIVIDE_REFERENCE: a division per element):
// bounds and the image maximum from the input (any float), elements mostly in
// and around the bounds and now and then any bit pattern (NaN, infinities,
// zeros, subnormals, huge), in two images, in place or in windows.
inline void contrast_float(reader &in, int pixies, int w, int h, uint8_t form)
{
    const int margin = form == 2 ? 3 : 0;
    const float lo = edgy_float(in), hi = edgy_float(in), top = edgy_float(in);
    const uint32_t salt = in.u32();
    const uint8_t wild = in.u8();
    std::vector<uint8_t> out[2];
    int status[2];
    for (int road = 0; road < 2; ++road) {
        reader again = in;
        fimage s(again, QVIM_FLOAT, 0, pixies, w + margin, h + margin, false);
        fimage d(again, QVIM_FLOAT, 0, pixies, w + margin, h + margin, false);
        for (fimage *f : {&s, &d}) f->img.data.place.maximum = top;
        for (size_t i = 0; i < s.px.size() / 4; ++i) {
            uint32_t v = static_cast<uint32_t>(i) * 2654435761u ^ salt;
            v ^= v >> 13;
            v *= 0x9E3779B1u;
            float f;
            if ((v & 255) < (wild & 63)) {
                std::memcpy(&f, &v, sizeof f);
            } else {
                const double u = static_cast<double>(v >> 8) / 16777216.0 * 1.5 - 0.25;
                f = static_cast<float>(static_cast<double>(lo) + (static_cast<double>(hi) - lo) * u);
            }
            std::memcpy(s.px.data() + 4 * i, &f, sizeof f);
        }
        if (form == 2) windows(again, {&s, &d}, w, h, margin);
        set_switch("QV_DIVIDE_REFERENCE", road == 1);
        status[road] = qvipf_pixcontrast(nullptr, &s.img, form == 1 ? &s.img : &d.img, lo, hi);
        set_switch("QV_DIVIDE_REFERENCE", false);
        out[road] = s.px;
        out[road].insert(out[road].end(), d.px.begin(), d.px.end());
    }
    if (status[0] != status[1] || out[0] != out[1])
        fail("float pixcontrast %dx%d pixies %d form %d lo %a hi %a top %a: status %d/%d, pixels %s", w, h, pixies,
             form, static_cast<double>(lo), static_cast<double>(hi), static_cast<double>(top), status[0], status[1],
             out[0] == out[1] ? "same" : "differ");
}

// The 8- and 16-bit contrast stretch (QV_DIVIDE_REFERENCE: a division per element; the
// quick road forms the quotient in vector lanes, a line's last elements and short lines
// included, and takes the rows of memory images straight, whole images as one line): the
// scaling case's images (any bits in use, bits above them set), bounds from the input or at
// the edges of the bits in use, in two images, in place or in windows. The byte after the
// images (0 past the input's end) changes the records over the same rows: bit 0 rows from
// the bottom up; bit 1 (rows at an odd pitch) the destination's rows packed, one byte
// closer together than the source's (so that only one of the two follows on); bit 2 (two
// images, whole) the destination a second record over the source's memory, bit 3 with it
// one row further on (rows that overlap); bit 4 a progress function that lets the call run;
// bit 5 every other element of the source next to a bound (near_bounds).
struct contrast_progress {
    qvabort ab{&contrast_progress::f};
    static int f(qvabort *, int, int) { return 0; }
};
// Sets every other element of f (of `type`) to lo, lo + 1, hi - 1, hi and hi + 1 in turn (held
// at top): the gaps just short of the divisor, whose quotients carry furthest towards the
// next integer, where a quotient one unit off shows first.
inline void near_bounds(fimage &f, int type, uint32_t lo, uint32_t hi, uint32_t top)
{
    const size_t es = static_cast<size_t>(element_bytes(type));
    const uint32_t near[5] = {lo, lo + 1, hi - 1, hi, hi + 1};
    size_t k = 0;
    for (size_t i = 0; i + es <= f.px.size(); i += 2 * es, ++k) {
        const uint32_t v = near[k % 5] < top ? near[k % 5] : top;
        std::memcpy(f.px.data() + i, &v, es);  // the low bytes of the value: little-endian
    }
}

inline void contrast_int(reader &in, int type, int bits, int pixies, int layout, int w, int h, uint8_t form)
{
    if (type == QVIM_UINT32) return;
    const int margin = form == 2 ? 3 : 0;
    const uint32_t top = (uint32_t{1} << bits) - 1;
    const uint8_t pick = in.u8();
    const uint32_t a = edgy_u32(in), b = edgy_u32(in);
    // Bounds as given, or within the bits in use (a few from either end).
    const uint32_t lo = pick & 1 ? a : (pick & 2 ? a % 4 : top - a % 4),
                   hi = pick & 4 ? b : (pick & 8 ? top - b % 3 : lo + 1 + b % 5);
    // The byte after the two images (a salt and a byte each) and their windows.
    reader probe = in;
    for (int i = 0; i < 10 + (form == 2 ? 4 : 0); ++i) probe.u8();
    const uint8_t rec = probe.u8();
    const int W = w + margin, H = h + margin;
    std::vector<uint8_t> out[2];
    int status[2];
    for (int road = 0; road < 2; ++road) {
        reader again = in;
        fimage s(again, type, bits, pixies, W, H, true, layout);
        fimage d(again, type, bits, pixies, W, H, true, layout);
        if (rec & 32) near_bounds(s, type, lo, hi, top);
        // Each record's rows: the first in memory and the pitch.
        struct rows_of {
            unsigned char *base;
            int pitch;
        } sr{s.px.data() + s.at, s.pitch}, dr{d.px.data() + d.at, d.pitch};
        if ((rec & 2) && (layout & 1)) dr.pitch -= 1;  // the destination's rows packed
        for (auto [f, r] : {std::pair<fimage *, rows_of>{&s, sr}, {&d, dr}}) {
            if (!(rec & 3)) continue;
            const qvxy dims{W, H};
            unsigned char *first = rec & 1 ? r.base + static_cast<ptrdiff_t>(H - 1) * r.pitch : r.base;
            if (qvimage_memory(&f->img, first, &dims, rec & 1 ? -r.pitch : r.pitch, type, bits, pixies,
                               QVIM_HINT_GREY, 0) != 0)
                fail("contrast record %dx%d pitch %d", W, H, r.pitch);
        }
        qvimage twin;
        qvimage *dst = form == 1 ? &s.img : &d.img;
        if ((rec & 4) && form == 0) {
            // A second record over the source's memory: the same rows, or one row further on.
            twin = s.img;
            if ((rec & 8) && H > 1) {
                qvimage_setwind(&s.img, 0, 0, W, H - 1);
                qvimage_setwind(&twin, 0, 1, W, H);
            }
            dst = &twin;
        }
        if (form == 2) windows(again, {&s, &d}, w, h, margin);
        contrast_progress progress;
        set_switch("QV_DIVIDE_REFERENCE", road == 1);
        status[road] = qvip8_pixcontrast(rec & 16 ? &progress.ab : nullptr, &s.img, dst, lo, hi);
        set_switch("QV_DIVIDE_REFERENCE", false);
        out[road] = s.px;
        out[road].insert(out[road].end(), d.px.begin(), d.px.end());
    }
    if (status[0] != status[1] || out[0] != out[1])
        fail("pixcontrast %dx%d type %d bits %d pixies %d form %d layout %d records %u lo %u hi %u: status %d/%d, "
             "pixels %s",
             w, h, type, bits, pixies, form, layout, rec, lo, hi, status[0], status[1],
             out[0] == out[1] ? "same" : "differ");
}

// Sets every other element of f (of `type`) to a multiple of step below
// 2^bits or next to one, from the element's index: where a divisor's
// multiply-high form is one unit off, the quotients of exact multiples show it.
inline void multiples(fimage &f, int type, int bits, uint64_t step)
{
    const size_t es = static_cast<size_t>(element_bytes(type));
    const uint64_t top = bits >= 32 ? 0xFFFFFFFFull : (uint64_t{1} << bits) - 1;
    const uint64_t count = top / step;
    if (count == 0) return;
    for (size_t i = 0; i + es <= f.px.size(); i += 2 * es) {
        const uint64_t k = i / es / 2, m = (k % 2 ? count - k / 2 % count : 1 + k / 2 % count) * step;
        const uint64_t v = m - 1 + k / 3 % 3;  // one below, at, one above
        const uint32_t e = static_cast<uint32_t>(v > top ? top : v);
        std::memcpy(f.px.data() + i, &e, es);  // the low bytes of the value: little-endian
    }
}

// A divisor at an edge of (or inside) a power-of-two range 2^(l-1) < d <= 2^l,
// l from the input: the multiply-high forms change from one range to the next.
inline uint32_t range_divisor(uint8_t pick)
{
    const int l = pick % 33;
    const uint64_t hi = l == 32 ? 0xFFFFFFFFull : uint64_t{1} << l;
    const uint64_t d = pick / 33 % 3 == 0 ? (uint64_t{1} << l) / 2 + 1 : pick / 33 % 3 == 1 ? (uint64_t{3} << l) / 4 : hi;
    return static_cast<uint32_t>(d == 0 ? 1 : d);
}

// A numerator near `want` whose products with values up to top meet multiples
// of den: den / g times a factor, g a divisor of den up to top.
inline uint32_t multiple_numerator(uint32_t den, uint64_t top, uint32_t want)
{
    for (uint64_t g = top < den ? top : den; g >= 1; --g) {
        if (den % g != 0) continue;
        const uint64_t base = den / g, c = want <= base ? 1 : want / base;
        return static_cast<uint32_t>(base * c > 0xFFFFFFFFull ? base : base * c);
    }
    return 1;
}

inline void scale(reader &in)
{
    static const int types[3] = {QVIM_UINT8, QVIM_UINT16, QVIM_UINT32};
    const int type = types[in.u8() % 3], bits = any_bits(in, type);
    const uint8_t pb = in.u8();
    const int pixies = 1 + pb % 3, layout = pb >> 6;  // odd pitch, odd address (see fimage)
    const int w = 1 + in.u8() % 96, h = 1 + in.u8() % 8;
    const uint8_t fb = in.u8();
    const uint8_t form = fb % 3;  // 0 two images, 1 in place, 2 windows
    const int margin = form == 2 ? 3 : 0;
    uint32_t num = edgy_u32(in), den = edgy_u32(in);
    // From 192 up: a divisor at a range's edge and a numerator whose products meet its
    // multiples, half the elements such multiples.
    const bool at_multiples = fb >= 192;
    uint64_t step = 1;
    if (at_multiples) {
        const uint64_t top = bits >= 32 ? 0xFFFFFFFFull : (uint64_t{1} << bits) - 1;
        den = range_divisor(static_cast<uint8_t>(den));
        num = multiple_numerator(den, top, num % 2 ? num >> (num % 31) : num % 258);
        uint64_t a = num, b = den;
        while (b) {
            const uint64_t t = a % b;
            a = b;
            b = t;
        }
        step = den / a;
    }
    std::vector<uint8_t> out[2];
    int status[2];
    reader rest = in;
    for (int road = 0; road < 2; ++road) {
        reader again = in;
        fimage s(again, type, bits, pixies, w + margin, h + margin, true, layout);
        fimage d(again, type, bits, pixies, w + margin, h + margin, true, layout);
        if (at_multiples) multiples(s, type, bits, step);
        if (form == 2) windows(again, {&s, &d}, w, h, margin);
        rest = again;
        set_switch("QV_DIVIDE_REFERENCE", road == 1);
        status[road] = qvip8_pixscale(nullptr, &s.img, form == 1 ? &s.img : &d.img, num, den);
        set_switch("QV_DIVIDE_REFERENCE", false);
        out[road] = s.px;
        out[road].insert(out[road].end(), d.px.begin(), d.px.end());
    }
    if (status[0] != status[1] || out[0] != out[1])
        fail("pixscale %dx%d type %d bits %d pixies %d form %d layout %d num %u den %u: status %d/%d, pixels %s", w, h,
             type, bits, pixies, form, layout, num, den, status[0], status[1], out[0] == out[1] ? "same" : "differ");
    // A byte past those the images took (0 past the input's end): the float
    // contrast stretch of the same size and form too (bit 0), and the integer
    // one of the same images (bit 1, from the bytes after).
    const uint8_t more = rest.u8();
    if (more & 2) {
        reader after = rest;
        contrast_int(after, type, bits, pixies, layout, w, h, form);
    }
    if (more & 1) contrast_float(rest, pixies, w, h, form);
}

void pair_edges(reader &in);

inline void pair(reader &in)
{
    {
        // A first byte of 255: the product and ratio at the edges of their quicker forms.
        reader peek = in;
        if (peek.u8() == 0xFF) {
            pair_edges(peek);
            return;
        }
    }
    static const int types[3] = {QVIM_UINT8, QVIM_UINT16, QVIM_UINT32};
    const int type = types[in.u8() % 3], bits = any_bits(in, type);
    const int w = 1 + in.u8() % 96, h = 1 + in.u8() % 6;
    const uint8_t rb = in.u8();
    const bool ratio = rb & 1;
    const int layout = rb >> 6;  // odd pitch, odd address (see fimage)
    const uint8_t form = in.u8() % 4;  // 0 a third image, 1 into b, 2 into a, 3 windows
    const int margin = form == 3 ? 3 : 0;
    int32_t c[5];
    for (int32_t &v : c) v = edgy_i32(in);
    std::vector<uint8_t> out[2];
    int status[2];
    for (int road = 0; road < 2; ++road) {
        reader again = in;
        fimage a(again, type, bits, 1, w + margin, h + margin, true, layout);
        fimage b(again, type, bits, 1, w + margin, h + margin, true, layout);
        fimage o(again, type, bits, 1, w + margin, h + margin, false, layout);
        if (form == 3) windows(again, {&a, &b, &o}, w, h, margin);
        qvimage *dst = form == 1 ? &b.img : form == 2 ? &a.img : &o.img;
        set_switch("QV_DIVIDE_REFERENCE", road == 1);
        status[road] = ratio ? qvip8_pairratio(nullptr, &a.img, &b.img, dst, 0, c)
                             : qvip8_pairprod(nullptr, &a.img, &b.img, dst, 0, c);
        set_switch("QV_DIVIDE_REFERENCE", false);
        out[road] = a.px;
        out[road].insert(out[road].end(), b.px.begin(), b.px.end());
        out[road].insert(out[road].end(), o.px.begin(), o.px.end());
    }
    if (status[0] != status[1] || out[0] != out[1])
        fail("pair%s %dx%d type %d bits %d form %d layout %d {%d,%d,%d,%d,%d}: status %d/%d, pixels %s",
             ratio ? "ratio" : "prod", w, h, type, bits, form, layout, c[0], c[1], c[2], c[3], c[4], status[0], status[1],
             out[0] == out[1] ? "same" : "differ");
}

inline void refit(reader &in)
{
    // The converting copy shares this operation: a first byte from 128 up.
    const uint8_t first = in.u8();
    if (first & 0x80) {
        fuzz_convert::convert(in);
        return;
    }
    // Bit 6: an 8-bit image about the size from which the refit counts pixels in a table of
    // (value, neighbour value) pairs (2^15 pixels, give or take 128; below it a grey image's
    // lines read in the first pass are kept for the second), of four values from the input, so
    // that values and neighbour values meet the table's last row and column.
    // Bits 6 and 5: a 16-bit image about the size below which it holds only the value classes
    // its pixels take (2^15 pixels, half its classes, give or take 128): one pixel in 64 of
    // four values from the input, the others of values spread over the 16 bits. (Not of four
    // values alone: the plain path walks a list of a node for every few of a class's pixels at
    // each pick, which for classes of 2^14 pixels costs minutes under the sanitizers.)
    // Bit 5 without bit 6: an 8-bit image of 2^11 to 2^15 pixels (give or take 64), of one pixie
    // two times in three, where a grey image keeps its pixels' value pairs and sub-classes from
    // the first passes for the last and holds its lists of few nodes whole (in place lines down,
    // the lines that changed find theirs again); most of them up to 320 pixels wide.
    const bool large = first & 0x40, wide = large && (first & 0x20), middle = !large && (first & 0x20);
    const int type = (first & 1 && !large && !middle) || wide ? QVIM_UINT16 : QVIM_UINT8,
              bits = any_bits(in, type);
    int pixies = 1;
    if (!middle || in.u8() % 3 == 0) pixies = 1 + in.u8() % 4;
    int w, h;
    if (large) {
        const int area = 32768 + static_cast<int8_t>(in.u8());
        w = 1 + in.u16() % area;
        h = area / w;
    } else if (middle) {
        const int area = 2048 - 64 + in.u16() % (32768 - 2048 + 128);
        const bool any_width = in.u8() & 1;
        w = 1 + in.u16() % (any_width ? area : 320);
        h = area / w;
    } else {
        w = 1 + in.u8() % 64;
        h = 1 + in.u8() % 32;
    }
    uint16_t palette[4] = {};
    uint32_t salt = 0;
    if (large) {
        for (uint16_t &v : palette) v = wide ? in.u16() : in.u8();
        salt = in.u32();
    }
    const uint8_t form = in.u8();
    const bool in_place = form & 1, given = in.u8() & 1;
    // In place 1 to 4 lines down: the last pass reads lines already written, so that lists run
    // dry, and a grey image picking list by list finds a changed line after `shift` unchanged ones.
    const bool down = in_place && (form & 6) == 6 && h > 1;
    const int shift = std::min(1 + (form >> 3 & 3), h - 1);
    qvhistab target{};
    target.n = 256;
    if (given)
        for (uint32_t &b : target.bins) b = in.u8() % 5 == 0 ? 0 : in.u8();
    std::vector<uint8_t> out[2];
    int status[2];
    for (int road = 0; road < 2; ++road) {
        reader again = in;
        fimage s(again, type, bits, pixies, w, h, !large);
        fimage d(again, type, bits, pixies, w, h, false);
        const size_t size = wide ? 2 : 1;
        for (size_t i = 0; large && i < s.px.size() / size; ++i) {
            uint32_t v = static_cast<uint32_t>(i) * 2654435761u ^ salt;
            v ^= v >> 15;
            const uint16_t e = !wide || (v >> 7 & 63) < 4 ? palette[(v >> 7) & 3] : static_cast<uint16_t>(v >> 13);
            std::memcpy(s.px.data() + i * size, &e, size);  // (the low byte first: the machine's order)
        }
        set_switch("QV_HISTFIT_REFERENCE", road == 1);
        qvimage below = s.img;
        if (down &&
            (qvimage_setwind(&below, 0, shift, w, h) != 0 || qvimage_setwind(&s.img, 0, 0, w, h - shift) != 0))
            fail("histfit: cannot set the windows of a %dx%d image", w, h);
        status[road] = qvip8_histfit(nullptr, &s.img, down ? &below : in_place ? &s.img : &d.img,
                                     given ? &target : nullptr);
        set_switch("QV_HISTFIT_REFERENCE", false);
        out[road] = s.px;
        out[road].insert(out[road].end(), d.px.begin(), d.px.end());
    }
    if (status[0] != status[1] || out[0] != out[1])
        fail("histfit %dx%d type %d bits %d pixies %d%s %s%s (shift %d): status %d/%d, pixels %s", w, h, type, bits,
             pixies, large ? " of four values" : "", given ? "target" : "flat",
             down ? " in place lines down" : in_place ? " in place" : "", down ? shift : 0, status[0],
             status[1], out[0] == out[1] ? "same" : "differ");
}

// ---- product and ratio at the edges of their quicker forms ----------------------------------
// (first byte 255 of the pair operation; fuzz/fast_path_edges.hpp makes the inputs)
// - ratio: a coefficient block from fast_path_edges::ratio_blocks (numerators and
//   denominators at, below and past the float quotient's bounds at either end of
//   the element range, multipliers about the exact terms' bound), on every pair of
//   8-bit values in an image of 65,536 pixels (where a ratio needing doubles takes
//   the table) or in one of 65,535 (where it does not, the pairs shifted by the
//   input), of any bits in use; or on 16-bit elements about their extremes; or
//   (kind bit 4) numerators about 2^24 over the denominators that divide them,
//   up to 256 blocks of fast_path_edges::ratio_divisor_blocks on every numerator;
//   or (bit 5, 8-bit) up to 256 blocks of ratio_blocks on every S and D at and
//   next to 0 and 255;
// - product: 16-bit factors whose products lie one below, at and one above
//   multiples of a divisor at the edges of the estimate's forms (or any below
//   2^16), plain or with odd multipliers and any offsets, quotients up to and
//   past max + 1, rows of 31 elements (sixteen, eight and seven: every lane form
//   of each kind of pair in turn) and then of 95 (the 32-element lanes as well).
// Rows at odd pitches and addresses, into a third image or into a source.
inline void ratio_edges(reader &in)
{
    const uint8_t kind = in.u8();
    const bool wide = kind & 1, table_size = !(kind & 2), divisors = kind & 16, sweep = !wide && !divisors && (kind & 32);
    const int layout = kind >> 6, into = kind >> 2 & 3;  // into: 0 a third image, 1 b, 2 a
    const int bits = wide ? 16 : (in.u8() & 1 ? 8 : 1 + in.u8() % 8);
    const std::int64_t top = wide ? 0xFFFF : 0xFF;
    // divisors: every block of ratio_divisor_blocks from the index on (up to 256 of
    // them), on 256 x 4 pixels (the denominator is constant: every numerator is there).
    const auto blocks = divisors ? fast_path_edges::ratio_divisor_blocks(top) : fast_path_edges::ratio_blocks(top, true);
    // sweep: 256 blocks of ratio_blocks from the index on, on every S and four values of D.
    const size_t first = in.u16() % blocks.size(), runs = divisors || sweep ? 256 : 1;
    const uint32_t shift = in.u16();
    const int w = wide ? 64 : divisors || sweep ? 256 : table_size ? 256 : 255;
    const int h = wide ? (divisors ? 8 : 32) : divisors || sweep ? 4 : table_size ? 256 : 257;
    const uint32_t salt = in.u32();
    for (size_t run = 0; run < runs && first + run < blocks.size(); ++run) {
        const auto &blk = blocks[first + run];
        const int32_t c[4] = {blk[0], blk[1], blk[2], blk[3]};
        std::vector<uint8_t> out[2];
        int status[2];
        for (int road = 0; road < 2; ++road) {
            reader none(nullptr, 0);
            const int type = wide ? QVIM_UINT16 : QVIM_UINT8;
            fimage a(none, type, bits, 1, w, h, false, layout), b(none, type, bits, 1, w, h, false, layout),
                o(none, type, bits, 1, w, h, false, layout);
            uint32_t r = salt | 1;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uint32_t s, d;
                    if (!wide) {
                        const uint32_t i = (static_cast<uint32_t>(y * w + x) + (table_size ? 0 : shift)) & 0xFFFF;
                        s = i & 255;
                        d = i >> 8;
                        if (divisors) s = static_cast<uint32_t>(y * 85), d = static_cast<uint32_t>(x);
                        static const uint32_t ds[] = {0, 1, 254, 255};
                        if (sweep) s = static_cast<uint32_t>(x), d = ds[y];
                    } else {
                        // Extremes and their neighbours half the time, any value otherwise.
                        static const uint32_t ends[] = {0, 1, 2, 255, 256, 32767, 32768, 65533, 65534, 65535};
                        r ^= r << 13, r ^= r >> 17, r ^= r << 5;
                        s = r & 16 ? ends[(r >> 5) % 10] : r >> 16;
                        d = r & 32 ? ends[(r >> 9) % 10] : r & 0xFFFF;
                    }
                    const size_t at = static_cast<size_t>(a.at) + static_cast<size_t>(y) * a.pitch +
                                      static_cast<size_t>(x) * (wide ? 2 : 1);
                    std::memcpy(a.px.data() + at, &s, wide ? 2 : 1);
                    std::memcpy(b.px.data() + at, &d, wide ? 2 : 1);
                }
            qvimage *dst = into == 1 ? &b.img : into == 2 ? &a.img : &o.img;
            set_switch("QV_DIVIDE_REFERENCE", road == 1);
            status[road] = qvip8_pairratio(nullptr, &a.img, &b.img, dst, 0, c);
            set_switch("QV_DIVIDE_REFERENCE", false);
            out[road] = a.px;
            out[road].insert(out[road].end(), b.px.begin(), b.px.end());
            out[road].insert(out[road].end(), o.px.begin(), o.px.end());
        }
        if (status[0] != status[1] || out[0] != out[1])
            fail("pairratio at its edges %dx%d bits %d layout %d into %d {%d,%d,%d,%d}: status %d/%d, pixels %s", w, h,
                 bits, layout, into, c[0], c[1], c[2], c[3], status[0], status[1], out[0] == out[1] ? "same" : "differ");
    }
}

inline void product_edges(reader &in)
{
    static const uint32_t edge_divisors[] = {1,     2,     3,     5,     7,     255,   256,   257,   641,
                                             21843, 21844, 21845, 21846, 21847, 32767, 32768, 32769, 43690,
                                             65519, 65521, 65533, 65534, 65535};
    const uint8_t kind = in.u8();
    const int layout = kind >> 6, into = kind >> 2 & 3;
    const bool coefficients = kind & 1;
    const int bits = kind & 2 ? 16 : 1 + in.u8() % 16;
    const uint8_t pick = in.u8();
    uint32_t div = pick < 192 ? edge_divisors[pick % (sizeof edge_divisors / sizeof edge_divisors[0])] : in.u16();
    if (div == 0) div = 1;
    int32_t a = 1, b = 0, c = 1, d = 0;
    if (coefficients) {
        a = static_cast<int32_t>(in.u16() | 1u);
        b = static_cast<int32_t>(in.u16());
        c = static_cast<int32_t>(in.u16() | 1u);
        d = static_cast<int32_t>(in.u16());
        if (in.u8() & 1) a = -a;  // the same factors modulo 2^16 from a negative multiplier
    }
    const uint32_t mx = bits >= 16 ? 0xFFFFu : (1u << bits) - 1;
    const uint32_t salt = in.u32();
    const int32_t coef[5] = {a, b, c, d, static_cast<int32_t>(div)};
    // Rows of 31 elements, then of 95 (three 32-element steps less one: the widest
    // lanes too, whether or not the rows are joined).
    for (const int w : {31, 95}) {
        constexpr int h = 12;
        std::vector<std::pair<uint16_t, uint16_t>> pairs;
        fast_path_edges::product_edge_pairs(div, mx, a, b, c, d, salt, static_cast<size_t>(w) * h, pairs);
        std::vector<uint8_t> out[2];
        int status[2];
        for (int road = 0; road < 2; ++road) {
            reader none(nullptr, 0);
            fimage fa(none, QVIM_UINT16, bits, 1, w, h, false, layout), fb(none, QVIM_UINT16, bits, 1, w, h, false, layout),
                fo(none, QVIM_UINT16, bits, 1, w, h, false, layout);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const auto &p = pairs[static_cast<size_t>(y) * w + x];
                    const size_t at = static_cast<size_t>(fa.at) + static_cast<size_t>(y) * fa.pitch + static_cast<size_t>(x) * 2;
                    std::memcpy(fa.px.data() + at, &p.first, 2);
                    std::memcpy(fb.px.data() + at, &p.second, 2);
                }
            qvimage *dst = into == 1 ? &fb.img : into == 2 ? &fa.img : &fo.img;
            set_switch("QV_DIVIDE_REFERENCE", road == 1);
            status[road] = qvip8_pairprod(nullptr, &fa.img, &fb.img, dst, 0, coef);
            set_switch("QV_DIVIDE_REFERENCE", false);
            out[road] = fa.px;
            out[road].insert(out[road].end(), fb.px.begin(), fb.px.end());
            out[road].insert(out[road].end(), fo.px.begin(), fo.px.end());
        }
        if (status[0] != status[1] || out[0] != out[1])
            fail("pairprod at remainder edges 16-bit %d x %d bits %d layout %d into %d {%d,%d,%d,%d,%u}: status %d/%d, "
                 "pixels %s",
                 w, h, bits, layout, into, a, b, c, d, div, status[0], status[1], out[0] == out[1] ? "same" : "differ");
    }
}

inline void pair_edges(reader &in)
{
    if (in.u8() & 1) product_edges(in);
    else ratio_edges(in);
}

// ---- the widest lanes' constants --------------------------------------------------------
// Cases aimed at the choices of the 16-bit scaling, product and ratio in the widest
// lanes the processor has (32, 16 and 8 elements a step) and at the float contrast's
// masked last step, each the public call on both roads (QV_DIVIDE_REFERENCE):
// 0 16-bit scaling with a divisor about num m / (max + 1) (m the largest element
//   the source's bits let through): the ceiling on the edge of binding, the mask
//   where bits above those in use are set;
// 1 16-bit product with quotients about 2^16 (a lane that reaches max + 1 is held
//   at max), divisors narrow and wide, and the coefficients 65535 - S;
// 2 16-bit ratio with zero denominators and quotients about whole numbers;
// 3 float contrast, bounds whose elements' estimates lie next to a halfway point
//   between floats, one such element at a position from the input in rows of 1
//   to 47 (whole images and windows).
// Rows of 1 to 100 elements: every tail of every step.
inline void wide_lanes(reader &in, int kind)
{
    const int w = 1 + in.u8() % 100, h = 1 + in.u8() % 4;
    const bool window = in.u8() & 1;
    const int margin = window ? 3 : 0;
    if (kind == 3) {
        static const float found[][4] = {{-0x1.3f705p-2f, 0x1.2712a8p-1f, 0x1.0a6eaap+7f, 0x1.053c08p+0f},
                                         {-0x1.b302dp+1f, 0x1.db617cp+1f, 0x1.610e94p+8f, 0x1.f6c5cp-6f},
                                         {-0x1.60abap+1f, 0x1.3146ap+0f, 0x1.b9fc5p+7f, 0x1.7e18aep+0f}};
        const float *f = found[in.u8() % 3];
        const int cw = 1 + w % 47, at = in.u8() % cw, fill = in.u8();
        std::vector<uint8_t> out[2];
        int status[2];
        for (int road = 0; road < 2; ++road) {
            reader again = in;
            fimage s(again, QVIM_FLOAT, 0, 1, cw + margin, h, false), d(again, QVIM_FLOAT, 0, 1, cw + margin, h, false);
            for (fimage *x : {&s, &d}) x->img.data.place.maximum = f[2];
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < cw + margin; ++x) {
                    const float v = x == at + (window ? margin : 0) ? f[3] : 0.25f + 0.125f * static_cast<float>((x + fill) % 11);
                    std::memcpy(s.px.data() + static_cast<size_t>(y) * s.pitch + 4 * x, &v, 4);
                }
            if (window)
                for (fimage *x : {&s, &d})
                    if (qvimage_setwind(&x->img, margin, 0, margin + cw, h) != 0) fail("contrast window");
            set_switch("QV_DIVIDE_REFERENCE", road == 1);
            status[road] = qvipf_pixcontrast(nullptr, &s.img, &d.img, f[0], f[1]);
            set_switch("QV_DIVIDE_REFERENCE", false);
            out[road] = d.px;
        }
        if (status[0] != status[1] || out[0] != out[1])
            fail("float pixcontrast lanes %dx%d near element at %d: status %d/%d, pixels %s", cw, h, at, status[0],
                 status[1], out[0] == out[1] ? "same" : "differ");
        return;
    }
    const int sb = in.u8() & 1 ? 16 : 1 + in.u8() % 16, db = in.u8() & 1 ? 16 : 1 + in.u8() % 16;
    const uint32_t salt = in.u32();
    const uint32_t m = (1u << sb) - 1, mx = (1u << db) - 1;
    uint32_t num = 1 + in.u8() % 64, den = 1;
    int32_t c[5] = {1, 0, 1, 0, 1};
    if (kind == 0) {
        const uint64_t edge = uint64_t{num} * m / (mx + 1) + in.u8() % 5;  // the edge, two below to two above
        den = static_cast<uint32_t>(edge > 2 ? edge - 2 : 1);
    } else if (kind == 1) {
        static const int32_t divs[] = {1, 2, 3, 255, 21845, 21846, 40000, 65521, 65534};
        c[4] = divs[in.u8() % 9];
        if (in.u8() & 1) c[0] = -1, c[1] = 65535;
    } else {
        static const int32_t blocks[][4] = {{64, 0, 1, 0}, {1, 0, 1, 0}, {3, 2, 1, -5}, {255, 0, 255, 0}, {1, 0, -1, 65535}};
        std::memcpy(c, blocks[in.u8() % 5], sizeof(int32_t) * 4);
    }
    std::vector<uint8_t> out[2];
    int status[2];
    for (int road = 0; road < 2; ++road) {
        reader again = in;
        fimage a(again, QVIM_UINT16, kind == 0 ? sb : 16, 1, w + margin, h, false);
        fimage b(again, QVIM_UINT16, 16, 1, w + margin, h, false);
        fimage o(again, QVIM_UINT16, db, 1, w + margin, h, false);
        uint32_t r = salt | 1;
        for (size_t i = 0; i + 2 <= a.px.size(); i += 2) {
            r ^= r << 13;
            r ^= r >> 17;
            r ^= r << 5;
            uint32_t x = r & 0xFFFF, y = (r >> 16) & 0xFFFF;
            const int pick = static_cast<int>(r % 7);
            if (kind == 0 && pick < 3) x = pick == 0 ? m : pick == 1 ? (m | ~m) & 0xFFFF : m - (r >> 5) % 3;
            if (kind == 1 && pick < 4) {  // a product whose quotient is about 2^16, or far above
                const uint32_t div = static_cast<uint32_t>(c[4]);
                const uint32_t s = x < div ? div : x | 1;
                x = s;
                const uint64_t at = (uint64_t{65536} * div + s - 1) / s + (r >> 8) % 5 - 2;
                y = pick == 3 ? 0xFFFF - (r >> 9) % 64 : static_cast<uint32_t>(at > 0xFFFF ? 0xFFFF : at);
                if (c[0] == -1) x = 0xFFFF - x;
            }
            if (kind == 2 && pick < 3) {  // zero denominators; numerators about whole multiples
                x = pick == 0 ? 0 : x % 300 + 1;
                y = static_cast<uint32_t>((x * ((r >> 7) % 200) + (r >> 3) % 3 + 0xFFFF) % 0x10000u);
            }
            std::memcpy(a.px.data() + i, &x, 2);
            std::memcpy(b.px.data() + i, &y, 2);
        }
        if (window)
            for (fimage *x : {&a, &b, &o})
                if (qvimage_setwind(&x->img, margin, 0, margin + w, h) != 0) fail("lanes window");
        set_switch("QV_DIVIDE_REFERENCE", road == 1);
        status[road] = kind == 0   ? qvip8_pixscale(nullptr, &a.img, &o.img, num, den)
                       : kind == 1 ? qvip8_pairprod(nullptr, &a.img, &b.img, &o.img, 0, c)
                                   : qvip8_pairratio(nullptr, &a.img, &b.img, &o.img, 0, c);
        set_switch("QV_DIVIDE_REFERENCE", false);
        out[road] = o.px;
    }
    if (status[0] != status[1] || out[0] != out[1])
        fail("16-bit lanes kind %d %dx%d bits %d -> %d num %u den %u {%d,%d,%d,%d,%d}: status %d/%d, pixels %s", kind, w,
             h, sb, db, num, den, c[0], c[1], c[2], c[3], c[4], status[0], status[1], out[0] == out[1] ? "same" : "differ");
}

}  // namespace fuzz_arith
