// Cases of fast_plain_fuzz for the spatial operations' quicker paths, each run
// the quicker way and with its switch on, status and bytes compared:
// - the polynomial warp straight from a memory source (QV_WARP_REFERENCE: every
//   pixel through the source's block transfers): 8 and 16 bits, 1 to 4 pixies,
//   sources up to 40 x 24, destinations up to 160 x 96, orders 0 to 5 from up
//   to 16 control points of the input (near an affine map, anywhere, or
//   mapping the destination window across the source window's edges),
//   windows (of no size too), in place, a destination record over the
//   source's pixels;
// - the integer convolution by a kernel that is an outer product of two integer
//   vectors (QV_SEPARABLE_REFERENCE: the NxN pass): N 5 to 11, vectors from the
//   input (constant ones, zeros, signs, large entries near the 31-bit limit),
//   some kernels one coefficient off an outer product, 1 to 3 pixies, widths up
//   to 80, every mode, offsets and divisors, windows, in place, 16-bit
//   destinations, bright and dark sources;
// - binary opening and closing by a rectangle on bit-packed images
//   (QV_OPEN_REFERENCE: the footprint-marking walk): rectangles anywhere in
//   elements up to 72 x 72, origins, rotations, every truth table, widths up to
//   200 around the 64-pixel word, windows, maps refused, in place; counts too;
// - the nearest and bilinear rotations of one-pixie 8-bit images in eight
//   lanes, the bilinear one in bands of 64 pixels over groups of eight lines
//   (QV_ROTATE_REFERENCE: the line kernel): sizes up to 150 x 20, angles,
//   centres, scales and shifts from the input (any double), windows, in place;
// - the rotation and the radial model on any layout against the same pixels
//   packed (rotation_layouts, first byte 0x8C): 8 and 16 bits, 1 to 4 pixies,
//   nearest, bilinear and the other mode letters, windows of sizes up to
//   40 x 16 inside larger extents, each image's rows padded by up to 71
//   bytes, at an odd address, bottom-up; every byte of both buffers compared.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fast_plain_copies.hpp"
#include "fuzz/oracle_shapes.hpp"
#include "qv_geometry.h"
#include "qv_spatial_filters.h"
#include "qv_spatial_morphology.h"
#include "qv_image.h"
#include "qv_status.h"

namespace fast_plain_spatial {

using qv_oracle::fail;
using qv_oracle::reader;
using qv_oracle::set_switch;

// Pixel bytes of w x h x pixies elements of es bytes from a seed.
inline std::vector<uint8_t> noise_bytes(size_t n, uint32_t salt)
{
    std::vector<uint8_t> px(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t v = static_cast<uint32_t>(i) * 2654435761u ^ salt;
        v ^= v >> 15;
        v *= 0x9E3779B1u;
        px[i] = static_cast<uint8_t>(v >> 24);
    }
    return px;
}

// Runs call(src, dst) on fresh copies twice (quicker, then with the switch on)
// and fails naming `what` where status or bytes differ.
template <typename Call>
void both_roads(const char *sw, const std::vector<uint8_t> &src0, const std::vector<uint8_t> &dst0, Call call,
                const char *what)
{
    std::vector<uint8_t> out[2], outs[2];
    int status[2];
    for (int road = 0; road < 2; ++road) {
        std::vector<uint8_t> s = src0, d = dst0;
        set_switch(sw, road == 1);
        status[road] = call(s.data(), d.data());
        set_switch(sw, false);
        out[road] = d;
        outs[road] = s;
    }
    if (status[0] != status[1] || out[0] != out[1] || outs[0] != outs[1])
        fail("%s: status %d/%d, destination %s, source %s", what, status[0], status[1],
             out[0] == out[1] ? "same" : "differs", outs[0] == outs[1] ? "same" : "differs");
}

// pitch: bytes from one row to the next (0: rows packed), any number.
inline qvimage memory_image(void *px, int w, int h, int type, int bits, int pixies, int pitch = 0)
{
    qvxy dims{w, h};
    qvimage img;
    if (qvimage_memory(&img, px, &dims, pitch, type, bits, pixies, QVIM_HINT_GREY, 0) != 0) fail("image %dx%d", w, h);
    return img;
}

inline void warp(reader &in)
{
    const bool wide = in.u8() & 1;
    const int pixies = 1 + in.u8() % 4;
    const int sw = 1 + in.u8() % 40, sh = 1 + in.u8() % 24, dw = 1 + in.u8() % 40, dh = 1 + in.u8() % 24;
    const int n = 4 + in.u8() % 13, order = in.u8() % 6, mode = in.u8() & 1 ? 'b' : 'n';
    const uint8_t flags = in.u8();
    const bool inplace = flags & 1, windowed = flags & 2, near_affine = flags & 4;
    // Control points: near an affine map (small perturbations in 1/64) or read as they are.
    const double a = static_cast<int8_t>(in.u8()) / 32.0, b = static_cast<int8_t>(in.u8()) / 32.0;
    const double c = static_cast<int8_t>(in.u8()) / 32.0, d = static_cast<int8_t>(in.u8()) / 32.0;
    std::vector<double> dp(2 * static_cast<size_t>(n)), sp(dp.size());
    for (int i = 0; i < n; ++i) {
        const double x = static_cast<int8_t>(in.u8()) / 4.0, y = static_cast<int8_t>(in.u8()) / 4.0;
        dp[2 * i] = x;
        dp[2 * i + 1] = y;
        if (near_affine) {
            sp[2 * i] = a * x + b * y + static_cast<int8_t>(in.u8()) / 64.0;
            sp[2 * i + 1] = c * x + d * y + static_cast<int8_t>(in.u8()) / 64.0;
        } else {
            const double u = in.f64(), v = in.f64();
            sp[2 * i] = std::isfinite(u) ? u : x;
            sp[2 * i + 1] = std::isfinite(v) ? v : y;
        }
    }
    const int type = wide ? QVIM_UINT16 : QVIM_UINT8, bits = wide ? 16 : 8;
    const size_t es = wide ? 2 : 1;
    int ow = inplace ? sw : dw, oh = inplace ? sh : dh;
    const std::vector<uint8_t> src = noise_bytes(static_cast<size_t>(sw) * sh * pixies * es, in.u32());
    int wx[4] = {0, 0, sw, sh}, wd[4] = {0, 0, ow, oh};
    if (windowed) {
        for (int *w : {wx, wd}) {
            const int W = w[2], H = w[3];
            w[0] = in.u8() % W;
            w[1] = in.u8() % H;
            w[2] = w[0] + 1 + in.u8() % (W - w[0]);
            w[3] = w[1] + 1 + in.u8() % (H - w[1]);
        }
    }
    // A last byte (0 past the input's end): the destination and its window up to
    // four times as large (across the nearest warp's bands of 32 rows and tiles
    // of 32 columns), or a second record over the source's pixels with its own
    // window (rows apart from the source window's or not); with bit 8, an abort
    // callback that answers the next byte's call (1 .. 32; 0 past the input's end:
    // never) with a stop, whose calls both roads must see alike.
    const uint8_t more = in.u8();
    const bool stops = more & 8;
    const int stop_at = stops ? in.u8() % 33 : 0;
    const bool shared = (more & 4) && !inplace;
    if (shared) {
        ow = sw;
        oh = sh;
        wd[0] = wd[0] < sw ? wd[0] : sw - 1;
        wd[1] = wd[1] < sh ? wd[1] : sh - 1;
        wd[2] = wd[2] > sw ? sw : wd[2] > wd[0] ? wd[2] : wd[0] + 1;
        wd[3] = wd[3] > sh ? sh : wd[3] > wd[1] ? wd[3] : wd[1] + 1;
    } else if (!inplace) {
        const int k = 1 + (more & 3);
        ow *= k;
        oh *= k;
        for (int &v : wd) v *= k;
    }
    // With bit 16, a window of no size, chosen by the next byte (0 past the
    // input's end): bit 0 the source's (else the destination's; in place, the
    // one record's), bit 1 without rows (else without columns).
    const bool empty = more & 16;
    if (empty) {
        const uint8_t e = in.u8();
        int *w = (e & 1) || inplace ? wx : wd;
        if (e & 2) w[3] = w[1];
        else w[2] = w[0];
    }
    // With bit 64, the control points map the destination window onto the
    // source window widened by a margin of 0 to 2 pixels on each side (from the
    // next byte, a sixteenth a step, x and y apart; 0 past the input's end), a
    // point now and then a little off: the samples then cross every edge of the
    // source window, where one taken a pixel past it shows (as another value,
    // or past the buffer where the window reaches the image's last column or
    // row: bits 0 and 1 of the byte after, which move the window's far edges
    // there).
    if ((more & 64) && !empty) {
        const uint8_t g = in.u8(), reach = in.u8();
        if (reach & 1) wx[2] = sw;
        if (reach & 2) wx[3] = sh;
        const double mx = (g & 15) / 8.0, my = (g >> 4) / 8.0;
        const int *d = inplace ? wx : wd;
        const double dx0 = d[0], dy0 = d[1], dxw = d[2] - d[0] > 1 ? d[2] - d[0] - 1 : 1,
                     dyw = d[3] - d[1] > 1 ? d[3] - d[1] - 1 : 1;
        for (int i = 0; i < n; ++i) {
            // Corners first, then points spread inside.
            const double fx = i < 4 ? i & 1 : ((i * 5) % 7) / 6.0, fy = i < 4 ? i >> 1 : ((i * 3) % 5) / 4.0;
            dp[2 * i] = dx0 + fx * dxw;
            dp[2 * i + 1] = dy0 + fy * dyw;
            const double off = i >= 4 ? static_cast<int8_t>(in.u8()) / 512.0 : 0;
            sp[2 * i] = wx[0] - mx + fx * (wx[2] - wx[0] - 1 + 2 * mx) + off;
            sp[2 * i + 1] = wx[1] - my + fy * (wx[3] - wx[1] - 1 + 2 * my) - off;
        }
    }
    const std::vector<uint8_t> dst = noise_bytes(static_cast<size_t>(ow) * oh * pixies * es, 77);
    char what[180];
    std::snprintf(what, sizeof what, "warp %s x%d %dx%d to %dx%d, %d points order %d mode %c%s%s%s%s%s",
                  wide ? "16" : "8", pixies, sw, sh, ow, oh, n, order, mode, inplace ? " in place" : "",
                  windowed ? " windowed" : "", shared ? " over the source" : "", empty ? " window of no size" : "",
                  (more & 64) && !empty ? " across the source window's edges" : "");
    fast_plain_copies::stop_record record[2] = {{{fast_plain_copies::stop_record::f}, stop_at, 5, 0, {}},
                                                {{fast_plain_copies::stop_record::f}, stop_at, 5, 0, {}}};
    int road = 0;
    both_roads(
        "QV_WARP_REFERENCE", src, dst,
        [&](uint8_t *s, uint8_t *o) {
            qvimage si = memory_image(s, sw, sh, type, bits, pixies);
            qvimage di = memory_image(shared ? s : o, ow, oh, type, bits, pixies);
            if (qvimage_setwind(&si, wx[0], wx[1], wx[2], wx[3]) != 0) fail("source window");
            if (!inplace && qvimage_setwind(&di, wd[0], wd[1], wd[2], wd[3]) != 0) fail("destination window");
            qvabort *ab = stops ? &record[road].base : nullptr;
            ++road;
            return qvip8_geotranwarp2(ab, &si, inplace ? &si : &di, n, sp.data(), dp.data(), mode, order);
        },
        what);
    if (record[0].calls != record[1].calls)
        fail("%s: abort callback asked %zu/%zu times, or at other lines", what, record[0].calls.size(),
             record[1].calls.size());
}

inline void separable(reader &in)
{
    const int N = 5 + 2 * (in.u8() % 4);
    const uint8_t flags = in.u8();
    std::vector<int32_t> u(static_cast<size_t>(N)), v(u.size());
    const int32_t scale = flags & 1 ? 1 + static_cast<int32_t>(in.u16()) * 8 : 1;
    for (int i = 0; i < N; ++i) {
        u[i] = flags & 2 ? static_cast<int8_t>(in.u8()) / 16 : static_cast<int8_t>(in.u8());
        v[i] = flags & 4 ? static_cast<int8_t>(in.u8()) % 5 : static_cast<int8_t>(in.u8());
    }
    if (flags & 8) u.assign(u.size(), u[0]);
    if (flags & 16) v.assign(v.size(), v[0]);
    std::vector<int32_t> coef(static_cast<size_t>(N) * N);
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)  // products past 32 bits wrap (then rarely an outer product)
            coef[static_cast<size_t>(r) * N + c] =
                static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(u[r]) * v[c] * scale));
    if (flags & 32) {
        int32_t &e = coef[in.u8() % coef.size()];
        e = static_cast<int32_t>(static_cast<uint32_t>(e) + static_cast<uint32_t>(static_cast<int8_t>(in.u8())));
    }
    const int pixies = 1 + in.u8() % 3, w = 1 + in.u8() % 80, h = N + in.u8() % 12;
    const int32_t offset = static_cast<int16_t>(in.u16()) * (flags & 64 ? 1000 : 1);
    const uint8_t dk = in.u8();
    const int32_t divisor = dk < 64 ? 0 : dk < 96 ? -1 : dk < 128 ? static_cast<int32_t>(in.u32()) : dk % 37 - 18;
    const int mode = in.u8() % 4;
    const uint8_t how = in.u8();
    const bool inplace = how & 1, windowed = how & 2, wide = (how & 4) && !inplace;
    // Rows one byte past their packed pitch, and images one byte past an aligned
    // address: the 16-bit destination's rows then lie at odd addresses.
    const int extra = how & 8 ? 1 : 0, at = how & 16 ? 1 : 0;
    const int spitch = w * pixies + extra, dpitch = w * pixies * (wide ? 2 : 1) + extra;
    std::vector<uint8_t> src = noise_bytes(static_cast<size_t>(spitch) * h + at, in.u32());
    const std::vector<uint8_t> dst = noise_bytes(static_cast<size_t>(dpitch) * h + at, 5);
    int win[4] = {0, 0, w, h};
    if (windowed) {
        win[0] = in.u8() % w;
        win[2] = win[0] + 1 + in.u8() % (w - win[0]);
        win[1] = in.u8() % (h - N + 1);
        win[3] = win[1] + N + in.u8() % (h - N - win[1] + 1);
    }
    // Bright or dark sources (sums at their largest or smallest, where a box's
    // 16-bit finish meets its bounds); read last, so older inputs keep their meaning.
    const uint8_t shade = in.u8();
    for (uint8_t &e : src) {
        if (shade % 4 == 1) e = static_cast<uint8_t>(e | (shade & 0xF0));  // bright
        if (shade % 4 == 2) e = static_cast<uint8_t>(e & (shade >> 6));    // dark
        if (shade % 4 == 3) e = e < (shade >> 2) ? 0 : 255;                // white, a few zeros
    }
    char what[160];
    std::snprintf(what, sizeof what, "separable %dx%d x%d %dx%d offset %d divisor %d mode %d%s%s%s%s%s", N, N, pixies,
                  w, h, offset, divisor, mode, inplace ? " in place" : "", windowed ? " windowed" : "",
                  wide ? " 16-bit destination" : "", extra ? " odd pitch" : "", at ? " odd address" : "");
    both_roads(
        "QV_SEPARABLE_REFERENCE", src, dst,
        [&](uint8_t *s, uint8_t *o) {
            qvimage si = memory_image(s + at, w, h, QVIM_UINT8, 8, pixies, spitch);
            qvimage di = memory_image(o + at, w, h, wide ? QVIM_UINT16 : QVIM_UINT8, wide ? 16 : 8, pixies, dpitch);
            if (qvimage_setwind(&si, win[0], win[1], win[2], win[3]) != 0) fail("source window");
            if (qvimage_setwind(&di, win[0], win[1], win[2], win[3]) != 0) fail("destination window");
            return qvip8_NxNconvolve(nullptr, &si, inplace ? &si : &di, N, coef.data(), offset, divisor, mode);
        },
        what);
}

inline void opening(reader &in)
{
    const int n = 1 + (in.u8() & 1 ? in.u8() % 72 : in.u8() % 9);
    const int rw = 1 + in.u8() % n, rh = 1 + in.u8() % n;
    const int ox = in.u8() % (n - rw + 1), oy = in.u8() % (n - rh + 1);
    std::vector<uint8_t> se(static_cast<size_t>(n) * n, 0);
    for (int y = oy; y < oy + rh; ++y)
        for (int x = ox; x < ox + rw; ++x) se[static_cast<size_t>(y) * n + x] = QVMORPH_MEMBER;
    const uint8_t flags = in.u8();
    if (flags & 1) se[static_cast<size_t>(in.u8() % (n * n))] |= QVMORPH_ORIGIN;
    if (flags & 2) se[static_cast<size_t>(in.u8() % (n * n))] ^= QVMORPH_MEMBER;  // often not a rectangle then
    const bool close = flags & 4, nomaps = flags & 8, inplace = flags & 16, windowed = flags & 32;
    const int rot = in.u8() % 10 - 1, T = in.u8() % 16;
    const int w = 1 + in.u8() % 200, h = 1 + in.u8() % 30;
    std::vector<uint8_t> src = noise_bytes(static_cast<size_t>(w) * h, in.u32());
    // Blocks of set pixels: bit 7 from a coarse grid of the noise.
    const int bw = 1 + in.u8() % 9, bh = 1 + in.u8() % 5;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t &v = src[static_cast<size_t>(y) * w + x];
            v = static_cast<uint8_t>((v & 0x7F) | (src[static_cast<size_t>(y / bh * bh) * w + x / bw * bw] & 0x80));
        }
    const std::vector<uint8_t> dst = noise_bytes(src.size(), 9);
    int win[4] = {0, 0, w, h};
    if (windowed) {
        win[0] = in.u8() % w;
        win[1] = in.u8() % h;
        win[2] = win[0] + 1 + in.u8() % (w - win[0]);
        win[3] = win[1] + 1 + in.u8() % (h - win[1]);
    }
    int counts[2] = {-7, -7}, road = 0;
    char what[160];
    std::snprintf(what, sizeof what, "%s by %dx%d at (%d, %d) in %d, rot %d T %d, %dx%d%s%s%s", close ? "closing" : "opening",
                  rw, rh, ox, oy, n, rot, T, w, h, nomaps ? " maps refused" : "", inplace ? " in place" : "",
                  windowed ? " windowed" : "");
    both_roads(
        "QV_OPEN_REFERENCE", src, dst,
        [&](uint8_t *s, uint8_t *o) {
            qvimage si = memory_image(s, w, h, QVIM_UINT8, 8, 1), di = memory_image(o, w, h, QVIM_UINT8, 8, 1);
            for (qvimage *i : {&si, &di}) {
                if (nomaps) {
                    i->imapset = qvimnopimapset;
                    i->imap = qvimnopimap;
                    i->imapr = qvimnopimapr;
                }
                if (qvimage_setwind(i, win[0], win[1], win[2], win[3]) != 0) fail("window");
            }
            qvimage *dp = inplace ? &si : &di;
            int *c = &counts[road++];
            return close ? qvip8_morpclose(nullptr, &si, dp, se.data(), n, rot, T, c)
                         : qvip8_morpopen(nullptr, &si, dp, se.data(), n, rot, T, c);
        },
        what);
    if (counts[0] != counts[1]) fail("%s: count %d/%d", what, counts[0], counts[1]);
}

inline void rotation(reader &in)
{
    const int sw = 1 + in.u8() % 150, sh = 1 + in.u8() % 20, dw = 1 + in.u8() % 150, dh = 1 + in.u8() % 20;
    const uint8_t flags = in.u8();
    const bool inplace = flags & 1, windowed = flags & 2, raw = flags & 4;
    auto number = [&](double small) { return raw ? in.f64() : static_cast<int16_t>(in.u16()) * small; };
    const double angle = number(0.01), p = flags & 8 ? number(0.001) : 1, q = flags & 16 ? number(0.001) : 1;
    const double centre[2] = {number(0.25), number(0.25)};
    const double xs = number(0.125), ys = number(0.125);
    const int mode = (flags & 64 ? 'b' : 'n') | (flags & 32 ? QVIP8_GEOT_CORNERSHIFT : 0);
    const int ow = inplace ? sw : dw, oh = inplace ? sh : dh;
    const std::vector<uint8_t> src = noise_bytes(static_cast<size_t>(sw) * sh, in.u32());
    const std::vector<uint8_t> dst = noise_bytes(static_cast<size_t>(ow) * oh, 3);
    int wx[4] = {0, 0, sw, sh}, wd[4] = {0, 0, ow, oh};
    if (windowed)
        for (int *w : {wx, wd}) {
            const int W = w[2], H = w[3];
            w[0] = in.u8() % W;
            w[1] = in.u8() % H;
            w[2] = w[0] + 1 + in.u8() % (W - w[0]);
            w[3] = w[1] + 1 + in.u8() % (H - w[1]);
        }
    char what[200];
    std::snprintf(what, sizeof what, "rotation '%c' %dx%d to %dx%d angle %g p %g q %g centre (%g, %g) shift (%g, %g)%s%s",
                  mode & 0xFF, sw, sh, dw, dh, angle, p, q, centre[0], centre[1], xs, ys, inplace ? " in place" : "",
                  windowed ? " windowed" : "");
    both_roads(
        "QV_ROTATE_REFERENCE", src, dst,
        [&](uint8_t *s, uint8_t *o) {
            qvimage si = memory_image(s, sw, sh, QVIM_UINT8, 8, 1), di = memory_image(o, ow, oh, QVIM_UINT8, 8, 1);
            if (qvimage_setwind(&si, wx[0], wx[1], wx[2], wx[3]) != 0) fail("source window");
            if (!inplace && qvimage_setwind(&di, wd[0], wd[1], wd[2], wd[3]) != 0) fail("destination window");
            return qvip8_geotranrotate2(nullptr, &si, inplace ? &si : &di, centre, nullptr, nullptr, angle, p, q, xs, ys,
                                        mode);
        },
        what);
}

// One image of rotation_layouts: a window of w x h at (left, top) in an extent
// one pixel larger on the right and below, rows `pad` bytes apart beyond their
// pixels, the first `offset` bytes past a 64-byte boundary, top-down or
// bottom-up; every byte outside the rows holds `fill`.
struct laid_image {
    static constexpr uint8_t fill = 0xC3;
    int W = 0, H = 0, row = 0, pitch = 0;
    bool bottom_up = false;
    std::vector<uint8_t> store;
    uint8_t *first = nullptr;
    qvimage img{};

    laid_image(int w, int h, int left, int top, int pix, int pad, int offset, bool up, int type, int pixies,
               uint32_t salt)
        : W(w + left + 1), H(h + top + 1), row(W * pix), pitch(W * pix + pad), bottom_up(up)
    {
        store.assign(static_cast<size_t>(pitch) * H + 72, fill);
        const auto a = reinterpret_cast<uintptr_t>(store.data());
        first = store.data() + (64 - a % 64) % 64 + offset;
        const std::vector<uint8_t> px = noise_bytes(static_cast<size_t>(row) * H, salt);
        for (int y = 0; y < H; ++y) std::memcpy(at(y), px.data() + static_cast<size_t>(y) * row, static_cast<size_t>(row));
        const qvxy dims{W, H};
        if (qvimage_memory(&img, at(0), &dims, up ? -pitch : pitch, type, type == QVIM_UINT8 ? 8 : 16, pixies,
                           QVIM_HINT_GREY, 0) != 0 ||
            qvimage_setwind(&img, left, top, left + w, top + h) != 0)
            fail("rotation layouts: image");
    }
    laid_image(const laid_image &) = delete;
    uint8_t *at(int y) { return first + static_cast<ptrdiff_t>(bottom_up ? H - 1 - y : y) * pitch; }
    // The extent's rows from the top, then whether every other byte kept its fill.
    std::vector<uint8_t> bytes()
    {
        std::vector<uint8_t> r;
        for (int y = 0; y < H; ++y) r.insert(r.end(), at(y), at(y) + row);
        bool kept = true;
        for (size_t i = 0; i < store.size(); ++i) {
            const ptrdiff_t off = store.data() + i - first;
            if (!(off >= 0 && off < static_cast<ptrdiff_t>(pitch) * H && off % pitch < row)) kept = kept && store[i] == fill;
        }
        r.push_back(kept);
        return r;
    }
};

inline void rotation_layouts(reader &in)
{
    const uint8_t kind = in.u8();
    const bool wide = kind & 1, radial = kind & 32, raw = kind & 64;
    const int pixies = 1 + (kind >> 1) % 4;
    static const int modes[] = {'n', 'b', 1, 'n' | QVIP8_GEOT_CORNERSHIFT, 'b' | QVIP8_GEOT_CORNERSHIFT, 'x'};
    const int mode = modes[in.u8() % 6];
    const int sw = 1 + in.u8() % 40, sh = 1 + in.u8() % 16;
    const int dw = radial ? sw : 1 + in.u8() % 40, dh = radial ? sh : 1 + in.u8() % 16;
    auto number = [&](double small) { return raw ? in.f64() : static_cast<int16_t>(in.u16()) * small; };
    const double angle = number(0.01), p = kind & 128 ? number(0.001) : 1, q = kind & 128 ? number(0.001) : 1;
    const double centre[2] = {number(0.25), number(0.25)};
    const double xs = number(0.125), ys = number(0.125), k3 = number(0.0005);
    // Each image: its pad, and a byte of offset (two bits), bottom-up, margins.
    struct place { int pad, offset, left, top; bool up; } pl[2];
    for (place &l : pl) {
        l.pad = in.u8() % 72;
        const uint8_t g = in.u8();
        l = {l.pad, g & 3, (g >> 3) & 3, (g >> 5) & 3, (g & 4) != 0};
    }
    const uint32_t salt = in.u32();
    const int type = wide ? QVIM_UINT16 : QVIM_UINT8, pix = pixies * (wide ? 2 : 1);
    struct result {
        int status;
        std::vector<uint8_t> src, dst;
    };
    auto run = [&](bool packed) {
        laid_image s(sw, sh, pl[0].left, pl[0].top, pix, packed ? 0 : pl[0].pad, packed ? 0 : pl[0].offset,
                     !packed && pl[0].up, type, pixies, salt);
        laid_image d(dw, dh, pl[1].left, pl[1].top, pix, packed ? 0 : pl[1].pad, packed ? 0 : pl[1].offset,
                     !packed && pl[1].up, type, pixies, salt ^ 0x5555u);
        const double coef[8] = {0, 0, 0, k3};
        const int st = radial ? qvip8_geotranpincushion2(nullptr, &s.img, &d.img, 3, coef, centre, 1, 1, 1, mode & 0xFF)
                              : qvip8_geotranrotate2(nullptr, &s.img, &d.img, centre, nullptr, nullptr, angle, p, q, xs,
                                                     ys, mode);
        return result{st, s.bytes(), d.bytes()};
    };
    const result want = run(true), got = run(false);
    if (got.status != want.status || got.src != want.src || got.dst != want.dst)
        fail("rotation layouts: %s mode 0x%x %d bits %d pixies %dx%d to %dx%d angle %g p %g q %g centre (%g, %g) shift "
             "(%g, %g) k %g, source pad %d at +%d%s, destination pad %d at +%d%s: status %d/%d, source %s, "
             "destination %s",
             radial ? "radial" : "rotation", radial ? mode & 0xFF : mode, wide ? 16 : 8, pixies, sw, sh, dw, dh, angle, p, q, centre[0],
             centre[1], xs, ys, k3, pl[0].pad, pl[0].offset, pl[0].up ? " bottom-up" : "", pl[1].pad, pl[1].offset,
             pl[1].up ? " bottom-up" : "", got.status, want.status, got.src == want.src ? "same" : "differs",
             got.dst == want.dst ? "same" : "differs");
}

}  // namespace fast_plain_spatial
