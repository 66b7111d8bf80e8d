// fast_plain_fuzz's case for the quarter turns and the flips and shifts on direct
// rows (QV_TURN_REFERENCE sends them through the line transfers): the nearest copy
// transposing, turning and anti-transposing (resampled or not, both nearest rules),
// the reversing copy in every mode and the shifting copy by any amount, between memory
// images of pixels of 1 to 16 bytes, sizes up to 150 about the tiles' widths, padded or
// bottom-up rows, windows, a source that lends no rows, in place, two records over one
// buffer, and a progress stop at a chosen call; a transpose or a flip after earlier
// calls between other images with the same records (flag 128: the known roads; the
// flip's two earlier calls in modes of their own, into a record of the source's values
// where the call is in place or between windows of one buffer). Both roads must agree
// in status, in every byte of both buffers and in the progress calls. Also the pair and
// point walks against the line transfers (pairs and points, below).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "fuzz/file_fuzz_driver.hpp"
#include "fuzz/oracle_shapes.hpp"
#include "fuzz/unmapped_image.hpp"
#include "qv_bmp.h"
#include "qv_colour_views.h"
#include "qv_converter.h"
#include "qv_copy_ops.h"
#include "qv_image.h"
#include "qv_io.h"
#include "qv_pair_ops.h"
#include "qv_point_ops.h"
#include "qv_resize.h"
#include "tests/reference_switch.hpp"

namespace fast_plain_copies {

using qv_oracle::fail;
using qv_oracle::reader;

struct kind {
    int type, bits, pixies, elem;
};
constexpr kind kinds[] = {{QVIM_UINT8, 8, 1, 1},  {QVIM_UINT8, 8, 3, 1},  {QVIM_UINT16, 16, 1, 2}, {QVIM_UINT16, 11, 1, 2},
                          {QVIM_UINT8, 8, 4, 1},  {QVIM_FLOAT, 0, 1, 4},  {QVIM_UINT16, 16, 4, 2}, {QVIM_DOUBLE, 0, 1, 8},
                          {QVIM_FLOAT, 0, 3, 4},  {QVIM_DOUBLE, 0, 2, 8}, {QVIM_UINT8, 5, 2, 1},   {QVIM_UINT32, 32, 1, 4},
                          {QVIM_UINT16, 16, 3, 2}};

// A side (1 .. 150): often about the tiles' widths (4 to 64 pixels) or 1.
int side(reader &in)
{
    static const int near[] = {1, 2, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129};
    const uint8_t c = in.u8();
    if (c & 1) return near[(c >> 1) % (sizeof near / sizeof near[0])];
    return 1 + (c >> 1) % 150;
}

struct stop_record {
    qvabort base;
    int at = 0, answer = 0, n = 0;
    std::vector<std::pair<int, int>> calls;
    static int f(qvabort *self, int a, int b)
    {
        auto *me = reinterpret_cast<stop_record *>(self);
        me->calls.push_back({a, b});
        return ++me->n == me->at ? me->answer : 0;
    }
};

struct image_layout {
    int w, h, pad;
    bool bottom_up, windowed;
    int x0, y0;  // window corner; its size is the operation's
};

// A memory image over buf (filled from the salt) as its layout asks.
qvimage make(std::vector<uint8_t> &buf, const kind &k, const image_layout &s, int ww, int wh, uint32_t salt)
{
    const int pitch = s.w * k.pixies * k.elem + s.pad;
    buf.assign(static_cast<size_t>(pitch) * s.h, 0);
    uint32_t r = salt | 1;
    for (auto &b : buf) {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        b = static_cast<uint8_t>(r >> 11);
    }
    if (k.type == QVIM_FLOAT || k.type == QVIM_DOUBLE)
        for (size_t i = static_cast<size_t>(k.elem) - 1; i < buf.size(); i += static_cast<size_t>(k.elem)) buf[i] &= 0x3F;
    const qvxy dims{s.w, s.h};
    qvimage img;
    uint8_t *data = s.bottom_up ? buf.data() + static_cast<size_t>(pitch) * (s.h - 1) : buf.data();
    if (qvimage_memory(&img, data, &dims, s.bottom_up ? -pitch : pitch, k.type, k.bits, k.pixies,
                       k.pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY, 0) != 0)
        fail("copies: image %dx%d type %d", s.w, s.h, k.type);
    if (s.windowed && qvimage_setwind(&img, s.x0, s.y0, s.x0 + ww, s.y0 + wh) != 0) fail("copies: window");
    return img;
}

// An image of at least ww x wh: padded, bottom-up or a window of a larger one as the input says.
image_layout layout_of(reader &in, int ww, int wh)
{
    const uint8_t f = in.u8();
    image_layout s{ww, wh, (f & 1) ? 1 + in.u8() % 40 : 0, (f & 2) != 0, (f & 4) != 0, 0, 0};
    if (s.windowed) {
        s.x0 = in.u8() % 6;
        s.y0 = in.u8() % 6;
        s.w = ww + s.x0 + in.u8() % 5;
        s.h = wh + s.y0 + in.u8() % 5;
    }
    return s;
}

inline void copies(reader &in)
{
    const int op = in.u8() % 3;
    const kind &k = kinds[in.u8() % (sizeof kinds / sizeof kinds[0])];
    const int W = side(in), H = side(in);
    static const int orients[] = {33, 236, 63, 242, 'l', 'r', 41, 56, 'd', 0};
    const int orient = orients[in.u8() % 10];
    const uint8_t flags = in.u8();
    const bool resample = op == 0 && (flags & 1), parity = flags & 2, unmapped_source = flags & 4,
               in_place = flags & 8, shared = flags & 16, stop = flags & 32, known = op <= 1 && (flags & 128);
    const bool turned = op == 0 && (orient == 33 || orient == 236 || orient == 63 || orient == 242 || orient == 'l' ||
                                     orient == 'r');
    int dw = turned ? H : W, dh = turned ? W : H;
    if (resample) {
        dw = side(in);
        dh = side(in);
    }
    int mode = op == 1 ? in.u8() % 4 : 0;
    if (op == 1 && (flags & 64)) mode |= 0x8000;
    const int dx = op == 2 ? static_cast<int8_t>(in.u8()) : 0, dy = op == 2 ? static_cast<int8_t>(in.u8()) : 0;
    const image_layout ss = layout_of(in, W, H), ds = layout_of(in, dw, dh);
    // Two records over one buffer: the destination a window of the source's image.
    image_layout os = ss;
    os.windowed = true;
    os.x0 = in.u8() % (ss.w);
    os.y0 = in.u8() % (ss.h);
    const bool fits = os.x0 + dw <= ss.w && os.y0 + dh <= ss.h;
    const bool into_source = in_place && (op != 0 || (dw == W && dh == H)), into_window = !into_source && shared && fits;
    const uint32_t salt = in.u32();
    const int stop_at = 1 + in.u8() % 12, answer = 1 + in.u8() % 3;

    std::vector<uint8_t> out[2][2];
    int status[2];
    std::vector<std::pair<int, int>> calls[2];
    for (int road = 0; road < 2; ++road) {
        std::vector<uint8_t> sb, db;
        qvimage si = make(sb, k, ss, W, H, salt), di = make(db, k, ds, dw, dh, salt * 3 + 1);
        qvimage other{};
        qvimage *src = &si, *dst = &di;
        unmapped view(&si);
        if (unmapped_source) src = &view.rec;
        if (into_source) dst = &si;
        else if (into_window) {
            other = si;
            if (qvimage_setwind(&other, os.x0, os.y0, os.x0 + dw, os.y0 + dh) != 0) fail("copies: shared window");
            dst = &other;
        }
        stop_record ab{{stop_record::f}, stop_at, answer, 0, {}};
        qvabort *abp = stop ? &ab.base : nullptr;
        if (road == 0 && known) {
            // Earlier calls between other images with the same records: a transpose at
            // the very size, or a flip of small rows, then goes the known road, without
            // the frame (in place, or over rows that overlap, the flip's earlier calls
            // are between two buffers of the source's values).
            std::vector<uint8_t> fb, gb;
            const bool like_source = op == 1 && (into_source || into_window);
            qvimage fi = make(fb, k, ss, W, H, salt + 7),
                    gi = like_source ? make(gb, k, ss, W, H, salt + 9) : make(gb, k, ds, dw, dh, salt + 9);
            if (op == 1 && into_window && qvimage_setwind(&gi, os.x0, os.y0, os.x0 + dw, os.y0 + dh) != 0)
                fail("copies: earlier calls' window");
            if (op == 0) qvip8_copyinterpnearest(nullptr, &fi, &gi, parity ? 'o' : 'n', orient);
            else  // records are kept at their second call
                for (int i = 0; i < 2; ++i) qvip8_copyreverse(nullptr, &fi, &gi, (mode & 3) ^ (flags & 1) ^ i);
        }
        if (road == 1) qvtest::set_switch("QV_TURN_REFERENCE", "1");
        if (op == 0) status[road] = qvip8_copyinterpnearest(abp, src, dst, parity ? 'o' : 'n', orient);
        else if (op == 1) status[road] = qvip8_copyreverse(abp, src, dst, mode);
        else status[road] = qvip8_copyshift(abp, src, dst, dx, dy);
        qvtest::set_switch("QV_TURN_REFERENCE", nullptr);
        out[road][0] = sb;
        out[road][1] = db;
        calls[road] = ab.calls;
    }
    if (status[0] != status[1] || out[0][0] != out[1][0] || out[0][1] != out[1][1] || calls[0] != calls[1])
        fail("copies: op %d type %d x%d bits %d, %dx%d to %dx%d, orient %d mode %d shift (%d, %d), flags 0x%x: "
             "status %d/%d, source %s, destination %s, progress calls %zu/%zu",
             op, k.type, k.pixies, k.bits, W, H, dw, dh, orient, mode, dx, dy, flags, status[0], status[1],
             out[0][0] == out[1][0] ? "same" : "differs", out[0][1] == out[1][1] ? "same" : "differs", calls[0].size(),
             calls[1].size());
}

// The kinds of the pair and point walks' images, one picked by the input's next byte.
inline const kind &walk_kind(reader &in)
{
    static const kind kinds[] = {{QVIM_UINT8, 8, 1, 1},   {QVIM_UINT8, 5, 1, 1}, {QVIM_UINT16, 16, 1, 2},
                                 {QVIM_UINT16, 11, 1, 2}, {QVIM_UINT32, 32, 1, 4}, {QVIM_FLOAT, 0, 1, 4},
                                 {QVIM_DOUBLE, 0, 1, 8},  {QVIM_UINT8, 8, 3, 1}};
    return kinds[in.u8() % (sizeof kinds / sizeof kinds[0])];
}

// The pair walk (first byte 0x83 of fast_plain_fuzz): lines the three images hold at
// their pitch go to the kernel in one run, against the same call on records that lend
// no rows (every line through the line transfers). Subtraction wrapping and bounded,
// bounded addition with and without line 0 of a for every line, minimum and AND, into a
// third image, into b or into a, windows, padded, odd and bottom-up rows, and a progress
// stop at a chosen call: status, every byte of the three buffers and the progress calls
// must agree.
inline void pairs(reader &in)
{
    const int op = in.u8() % 6;
    const kind &k = walk_kind(in);
    const int W = side(in), H = side(in);
    const uint8_t flags = in.u8();
    const int where = flags % 3;  // 0 a third image, 1 into b, 2 into a
    const bool stop = flags & 4;
    const image_layout la = layout_of(in, W, H), lb = layout_of(in, W, H), lo = layout_of(in, W, H);
    const uint32_t salt = in.u32();
    const int stop_at = 1 + in.u8() % 12, answer = 1 + in.u8() % 3;

    std::vector<uint8_t> out[2][3];
    int status[2];
    std::vector<std::pair<int, int>> calls[2];
    for (int road = 0; road < 2; ++road) {
        std::vector<uint8_t> ab, bb, ob;
        qvimage a = make(ab, k, la, W, H, salt), b = make(bb, k, lb, W, H, salt * 3 + 1),
                o = make(ob, k, lo, W, H, salt * 5 + 2);
        unmapped ua(&a), ub(&b), uo(&o);
        qvimage *pa = road ? &ua.rec : &a, *pb = road ? &ub.rec : &b, *po = road ? &uo.rec : &o;
        if (where == 1) po = pb;
        if (where == 2) po = pa;
        stop_record rec{{stop_record::f}, stop_at, answer, 0, {}};
        qvabort *abp = stop ? &rec.base : nullptr;
        switch (op) {
        case 0: status[road] = qvip8_pairsub(abp, pa, pb, po, 1); break;
        case 1: status[road] = qvip8_pairsub(abp, pa, pb, po, 2); break;
        case 2: status[road] = qvip8_pairadd(abp, pa, pb, po, 2); break;
        case 3: status[road] = qvip8_pairadd(abp, pa, pb, po, 2 | QVIP8_PAIR_SINGLE); break;
        case 4: status[road] = qvip8_pairmin(abp, pa, pb, po); break;
        default: status[road] = qvip8_pairand(abp, pa, pb, po); break;
        }
        out[road][0] = ab;
        out[road][1] = bb;
        out[road][2] = ob;
        calls[road] = rec.calls;
    }
    if (status[0] != status[1] || out[0][0] != out[1][0] || out[0][1] != out[1][1] || out[0][2] != out[1][2] ||
        calls[0] != calls[1])
        fail("pairs: op %d type %d x%d bits %d, %dx%d into %d, flags 0x%x: status %d/%d, a %s, b %s, third %s, "
             "progress calls %zu/%zu",
             op, k.type, k.pixies, k.bits, W, H, where, flags, status[0], status[1],
             out[0][0] == out[1][0] ? "same" : "differs", out[0][1] == out[1][1] ? "same" : "differs",
             out[0][2] == out[1][2] ? "same" : "differs", calls[0].size(), calls[1].size());
}

// The point walk (first byte 0x84 of fast_plain_fuzz): lines found by the first map,
// by maps that run on to the window's end or by the pitch, against the same call on
// records that lend no rows (every line through the line transfers). Negation,
// contrast stretches and thresholds over the pair walk's kinds, into another image,
// in place or into a window of the source's own buffer, on windows, padded, odd and
// bottom-up rows, with a progress stop at a chosen call: status, every byte of both
// buffers and the progress calls must agree.
inline void points(reader &in)
{
    const int op = in.u8() % 4;
    const kind &k = walk_kind(in);
    const int W = side(in), H = side(in);
    const uint8_t flags = in.u8();
    const int where = flags % 3;  // 0 another image, 1 in place, 2 a window of the source's buffer
    const bool stop = flags & 4;
    const image_layout ls = layout_of(in, W, H), ld = layout_of(in, W, H);
    const int ox = in.u8() % 4, oy = in.u8() % 4;
    const uint32_t lo = in.u16(), hi = in.u16(), value = in.u16();
    const uint32_t salt = in.u32();
    const int stop_at = 1 + in.u8() % 12, answer = 1 + in.u8() % 3;

    std::vector<uint8_t> out[2][2];
    int status[2];
    std::vector<std::pair<int, int>> calls[2];
    for (int road = 0; road < 2; ++road) {
        std::vector<uint8_t> sb, db;
        qvimage s = make(sb, k, ls, W, H, salt), d = make(db, k, ld, W, H, salt * 7 + 3);
        // The destination over the source's own buffer: its window moved by (ox, oy)
        // where the source's image holds it (lines of the two may overlap).
        qvimage shared = s;
        const bool fits = ls.windowed && ls.x0 + ox + W <= ls.w && ls.y0 + oy + H <= ls.h;
        if (where == 2 && fits && qvimage_setwind(&shared, ls.x0 + ox, ls.y0 + oy, ls.x0 + ox + W, ls.y0 + oy + H) != 0)
            fail("points: shared window");
        unmapped us(&s), ud(&d), ush(&shared);
        qvimage *ps = road ? &us.rec : &s;
        qvimage *pd = where == 1 ? ps : where == 2 && fits ? (road ? &ush.rec : &shared) : (road ? &ud.rec : &d);
        stop_record rec{{stop_record::f}, stop_at, answer, 0, {}};
        qvabort *abp = stop ? &rec.base : nullptr;
        switch (op) {
        case 0: status[road] = qvip8_pixneg(abp, ps, pd); break;
        case 1: status[road] = qvip8_pixcontrast(abp, ps, pd, lo, hi); break;
        case 2: status[road] = qvip8_pixthreshold(abp, ps, pd, lo, hi, value); break;
        default: status[road] = qvip8_pixthreshold2(abp, ps, pd, lo, hi, value, value ^ 0xFFu); break;
        }
        out[road][0] = sb;
        out[road][1] = db;
        calls[road] = rec.calls;
    }
    if (status[0] != status[1] || out[0][0] != out[1][0] || out[0][1] != out[1][1] || calls[0] != calls[1])
        fail("points: op %d type %d x%d bits %d, %dx%d where %d, flags 0x%x: status %d/%d, source %s, "
             "destination %s, progress calls %zu/%zu",
             op, k.type, k.pixies, k.bits, W, H, where, flags, status[0], status[1],
             out[0][0] == out[1][0] ? "same" : "differs", out[0][1] == out[1][1] ? "same" : "differs",
             calls[0].size(), calls[1].size());
}

// Odd layouts against the aligned one: a call that writes part of each pixel
// (a file's pixels read into a pad destination, one pixie copied into
// another, a pixie spread over others) or takes pixels of several elements,
// once on images whose buffers start at a 64-byte boundary with packed rows
// and once on images that start `offset` bytes past it with rows `extra`
// bytes apart beyond their pixels (elements whole or split). Every byte of the
// rows must be the aligned run's, and every byte around and between them
// (which no call may write) the caller's; a front-end read into an RGB-pad
// destination must leave the fourth component of every pixel as it was.
struct odd_kind {
    int type, bits, pixies;
};
constexpr odd_kind odd_kinds[] = {{QVIM_UINT8, 8, 4}, {QVIM_UINT8, 8, 3}, {QVIM_UINT16, 16, 4},
                                  {QVIM_UINT16, 12, 4}, {QVIM_UINT16, 16, 3}, {QVIM_FLOAT, 0, 4}};
constexpr int odd_calls = 7;

// A 32-bit BMP of w x h pixels (rows top down or bottom up) from the salt.
inline std::vector<uint8_t> bmp32(int w, int h, bool top_down, uint32_t salt)
{
    const uint32_t data = static_cast<uint32_t>(w * h * 4), total = 54 + data;
    std::vector<uint8_t> f(total, 0);
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put(2, total, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(w), 4);
    put(22, static_cast<uint32_t>(top_down ? -h : h), 4);
    put(26, 1, 2);
    put(28, 32, 2);
    put(34, data, 4);
    uint32_t r = salt | 1;
    for (uint32_t i = 0; i < data; ++i) {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        f[54 + i] = static_cast<uint8_t>(r >> 9);
    }
    return f;
}

inline void layouts(reader &in)
{
    const int call = in.u8() % odd_calls;
    const odd_kind &k = odd_kinds[in.u8() % (sizeof odd_kinds / sizeof odd_kinds[0])];
    const int w = 1 + in.u8() % 40, h = 1 + in.u8() % 6;
    const int offset = in.u8() % 8, extra = in.u8() % 9;
    const uint8_t flags = in.u8();
    const uint32_t salt = in.u32();
    const int eb = static_cast<int>(qvimdatasize(static_cast<uint32_t>(k.type)));
    const int row = w * k.pixies * eb;
    constexpr uint8_t fill = 0xA5;
    const qv_fuzz::memfile file;
    const std::vector<uint8_t> bmp = bmp32(w, h, flags & 1, salt);
    file.put(bmp.data(), bmp.size());

    // One run on a layout: the rows of both images packed, or a note of a
    // byte outside them that changed.
    struct result {
        int status = 0;
        std::vector<uint8_t> rows[2];
        long outside = -1;
        long pad = -1;  // the first pad byte of the destination's rows a read changed
    };
    auto run = [&](int off, int ext) {
        result res;
        const int pitch = row + ext;
        std::vector<uint8_t> store[2];
        uint8_t *base[2];
        qvimage img[2];
        for (int i = 0; i < 2; ++i) {
            store[i].assign(static_cast<size_t>(pitch) * h + 128, fill);
            const auto a = reinterpret_cast<uintptr_t>(store[i].data());
            base[i] = store[i].data() + (64 - a % 64) % 64 + off;
            uint32_t r = salt * (2 * i + 3) | 1;
            for (int y = 0; y < h; ++y)
                for (int b = 0; b < row; ++b) {
                    r ^= r << 13;
                    r ^= r >> 17;
                    r ^= r << 5;
                    uint8_t v = static_cast<uint8_t>(r >> 7);
                    if (k.type == QVIM_FLOAT && b % 4 == 3) v &= 0x3F;  // finite values in [0, 2)
                    base[i][static_cast<size_t>(y) * pitch + b] = v;
                }
            const qvxy dims{w, h};
            if (qvimage_memory(&img[i], base[i], &dims, pitch, k.type, k.bits, k.pixies,
                               k.pixies == 4 ? QVIM_HINT_RGBPAD : QVIM_HINT_RGB, 0) != 0)
                fail("layouts: image %dx%d type %d", w, h, k.type);
            if (k.type == QVIM_FLOAT) img[i].data.place.maximum = 2.0f;
        }
        qvimage *s = &img[0], *d = &img[1];
        const uint32_t all = (1u << k.pixies) - 1;
        switch (call) {
        case 0: {
            if (flags & 2) {
                // The front end itself (red first into the RGB order), with
                // or without the colour bit: an RGB-pad destination keeps
                // the fourth component of every pixel as it was set.
                const std::vector<uint8_t> before(base[1], base[1] + static_cast<size_t>(pitch) * h);
                res.status = qvio8_bmpread(nullptr, d, nullptr, file.path.c_str(), nullptr, flags & 4 ? 0x100 : 0);
                for (int y = 0; y < h && k.pixies == 4; ++y)
                    for (int b = 0; b < row; ++b) {
                        const size_t at = static_cast<size_t>(y) * pitch + static_cast<size_t>(b);
                        if (b % (4 * eb) >= 3 * eb && base[1][at] != before[at] && res.pad < 0) res.pad = y * row + b;
                    }
                break;
            }
            // The front ends' road in blue-first order: the file seen in the
            // destination's form, copied.
            qvimage f, v;
            void *hd = nullptr;
            res.status = qvimage_bmpread(&f, nullptr, &hd, file.path.c_str(), nullptr, 0, 0, 0, 0);
            if (res.status >= 0 && k.pixies == 4)
                res.status = qvimage_converter(&v, &f, &d->data, 0, 0, k.type == QVIM_FLOAT ? 0 : k.bits, 0);
            if (res.status >= 0 && k.pixies == 4) res.status = qvip8_copy(nullptr, &v, d);
            qvimage_bmpreaddone(&f, nullptr, &hd);
            break;
        }
        case 1: res.status = qvip8_copyslice(nullptr, s, d, flags % k.pixies, (flags >> 3) % k.pixies); break;
        case 2: res.status = qvip8_pixiecopy(nullptr, s, d, flags % k.pixies, (flags >> 2) & all); break;
        case 3: res.status = qvip8_pixscale(nullptr, s, flags & 4 ? s : d, 3, 7); break;
        case 4: res.status = qvip8_pairmax(nullptr, s, d, d); break;
        case 5: res.status = qvip8_copyreverse(nullptr, s, d, flags & 3); break;
        default: res.status = qvip8_copy(nullptr, s, d); break;
        }
        for (int i = 0; i < 2; ++i)
            for (size_t j = 0; j < store[i].size(); ++j) {
                const ptrdiff_t at = store[i].data() + j - base[i];
                if (at >= 0 && at < static_cast<ptrdiff_t>(pitch) * h && at % pitch < row) {
                    res.rows[i].push_back(store[i][j]);
                } else if (store[i][j] != fill && res.outside < 0) {
                    res.outside = static_cast<long>(at) + 100000L * i;
                }
            }
        return res;
    };
    const result want = run(0, 0), got = run(offset, extra);
    if (got.status != want.status || got.outside >= 0 || want.outside >= 0 || got.rows[0] != want.rows[0] ||
        got.rows[1] != want.rows[1] || got.pad >= 0 || want.pad >= 0) {
        long at = -1;
        for (size_t j = 0; j < got.rows[1].size() && j < want.rows[1].size(); ++j)
            if (got.rows[1][j] != want.rows[1][j]) {
                at = static_cast<long>(j);
                break;
            }
        fail("layouts: call %d type %d bits %d pixies %d, %dx%d at +%d pitch +%d, flags 0x%x: status %d/%d, "
             "byte outside the rows changed at %ld/%ld, pad byte changed at %ld/%ld, source %s, destination %s "
             "(first at %ld)",
             call, k.type, k.bits, k.pixies, w, h, offset, extra, flags, got.status, want.status, got.outside,
             want.outside, got.pad, want.pad, got.rows[0] == want.rows[0] ? "same" : "differs",
             got.rows[1] == want.rows[1] ? "same" : "differs", at);
    }
}

}  // namespace fast_plain_copies
