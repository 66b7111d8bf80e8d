// Quicker paths against the plain paths they replace, which the library keeps behind
// switches (environment variables the library reads once per process; the target has
// them read again after each change): each case runs one operation twice, the second
// time with the switch on, and the two runs must agree byte for byte, in status, answer
// and count.
// - binary erosion and dilation by a rectangle (bit-packed lines; QV_MORPH_REFERENCE the
//   byte-line engine): widths up to 200 and heights up to 40 around the 64-pixel word,
//   rectangles up to 72 x 72 anywhere in their element, rotations, every truth table,
//   windows, maps refused (line transfers) and in place;
// - region growing (insertion hints and rows skipped whose runs are all flagged;
//   QV_GROW_REFERENCE walks each row list from its head, every row every sweep): images up to 128 x 48 of rows with many runs, 4 and 8 neighbours, the border
//   and one-sweep modes;
// - real convolution (pixels side by side in vector lanes; QV_CONV_REFERENCE computes each
//   alone): 8-bit, float and double sources, N 3, 5, 7 and 9, widths up to 160, every mode,
//   coefficients from the input (the float results compared to the bit).
// - quarter turns by tiles, flips and shifts on direct rows (QV_TURN_REFERENCE): fast_plain_copies.hpp.
// - calls that write part of each pixel or take pixels of several elements, on odd layouts
//   against the aligned one, every byte the call must not write compared too (selector 0x82,
//   fast_plain_copies.hpp).
// - the pair walk's lines at their pitch against the line transfers (selector 0x83,
//   fast_plain_copies.hpp), and the point walk's (selector 0x84).
// - the converting and component copies on memory images (fuzz/fast_plain_colour.hpp).
// - integer scaling, product, ratio, histogram refit and the converting copy (fuzz/fast_plain_arith.hpp).
// - the two-dimensional inverse transform (QV_FFT_REFERENCE): fuzz/fast_plain_fft.hpp.
// - the grey rows and the 16-bit scaling's, product's and ratio's widest lanes, and the float
//   contrast's last step (first bytes 2 modulo 16 from 18 up): fast_plain_colour.hpp, fast_plain_arith.hpp.
// - the spatial operations' cases of fuzz/fast_plain_spatial.hpp (polynomial warp, separable
//   integer convolution, opening and closing by rectangles, nearest rotation, rotations
//   and radial models on any layout).
// - conversion of filled shapes to runs and the one-to-one grey display: see fast_plain_regions.hpp.
// Input: the first byte picks the operation; the others, its parameters and pixels.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fast_plain_arith.hpp"
#include "fuzz/fast_plain_colour.hpp"
#include "fuzz/fast_plain_copies.hpp"
#include "fuzz/fast_plain_fft.hpp"
#include "fuzz/fast_plain_regions.hpp"
#include "fuzz/fast_plain_spatial.hpp"
#include "fuzz/oracle_shapes.hpp"
#include "qv_frame.h"
#include "qv_image.h"
#include "qv_region_grow.h"
#include "qv_spatial_filters.h"
#include "qv_spatial_morphology.h"
#include "qv_status.h"

namespace {

using qv_oracle::fail;
using qv_oracle::reader;
using qv_oracle::set_switch;

// A memory image over px (w x h, one pixie); maps refused when asked, so every line goes
// through the transfers.
qvimage image_of(void *px, int w, int h, int type, int bits, bool nomaps)
{
    qvxy dims{w, h};
    qvimage img;
    if (qvimage_memory(&img, px, &dims, 0, type, bits, 1, QVIM_HINT_GREY, 0) != 0) fail("image %dx%d", w, h);
    if (nomaps) {
        img.imapset = qvimnopimapset;
        img.imap = qvimnopimap;
        img.imapr = qvimnopimapr;
    }
    return img;
}

// Pixels of `count` bytes: blocks of bw x bh, each set (bit 7) with probability on/256,
// low bits from the input too.
void blocks(reader &in, std::vector<uint8_t> &px, int w, int h)
{
    const int bw = 1 + in.u8() % 12, bh = 1 + in.u8() % 8, on = in.u8();
    const uint32_t salt = in.u32();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v = static_cast<uint32_t>(x / bw * 7919 + y / bh * 104729) * 2654435761u ^ salt;
            v ^= v >> 15;
            v *= 0x9E3779B1u;
            px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(((v >> 24) < static_cast<uint32_t>(on) ? 128 : 0) |
                                                                     ((v >> 8) & 0x7F));
        }
}

void morphology(reader &in)
{
    const int w = 1 + in.u8() % 200, h = 1 + in.u8() % 40;
    const int n = 1 + in.u8() % 72;
    const int rw = 1 + in.u8() % n, rh = 1 + in.u8() % n;
    const int ox = in.u8() % (n - rw + 1), oy = in.u8() % (n - rh + 1);
    std::vector<uint8_t> se(static_cast<size_t>(n) * n, 0);
    for (int y = oy; y < oy + rh; ++y)
        for (int x = ox; x < ox + rw; ++x) se[static_cast<size_t>(y) * n + x] = QVMORPH_MEMBER;
    const uint8_t flags = in.u8();
    if (flags & 1) se[static_cast<size_t>(in.u8() % (n * n))] |= QVMORPH_ORIGIN;
    const bool dilate = flags & 2, nomaps = flags & 4, inplace = flags & 8, windowed = flags & 16;
    const int rot = in.u8() % 9, T = in.u8() % 16;
    std::vector<uint8_t> src(static_cast<size_t>(w) * h), dst0(src.size());
    blocks(in, src, w, h);
    for (size_t i = 0; i < dst0.size(); ++i) dst0[i] = static_cast<uint8_t>(i * 37);
    const int wx0 = windowed ? in.u8() % w : 0, wy0 = windowed ? in.u8() % h : 0;
    const int wx1 = windowed ? wx0 + 1 + in.u8() % (w - wx0) : w, wy1 = windowed ? wy0 + 1 + in.u8() % (h - wy0) : h;

    std::vector<uint8_t> out[2];
    int status[2], count[2];
    for (int road = 0; road < 2; ++road) {
        std::vector<uint8_t> s = src, d = dst0;
        qvimage si = image_of(s.data(), w, h, QVIM_UINT8, 8, nomaps);
        qvimage di = image_of(d.data(), w, h, QVIM_UINT8, 8, nomaps);
        if (windowed && (qvimage_setwind(&si, wx0, wy0, wx1, wy1) != 0 || qvimage_setwind(&di, wx0, wy0, wx1, wy1) != 0))
            fail("window");
        set_switch("QV_MORPH_REFERENCE", road == 1);
        count[road] = -7;
        qvimage *dp = inplace ? &si : &di;
        status[road] = dilate ? qvip8_morpdilate(nullptr, &si, dp, se.data(), n, rot, T, &count[road])
                              : qvip8_morperode(nullptr, &si, dp, se.data(), n, rot, T, &count[road]);
        set_switch("QV_MORPH_REFERENCE", false);
        out[road] = inplace ? s : d;
    }
    if (status[0] != status[1] || count[0] != count[1] || out[0] != out[1])
        fail("%s %dx%d by %dx%d at (%d, %d) in %d, rot %d T %d: status %d/%d count %d/%d bytes %s",
             dilate ? "dilation" : "erosion", w, h, rw, rh, ox, oy, n, rot, T, status[0], status[1], count[0], count[1],
             out[0] == out[1] ? "same" : "differ");
}

void grow(reader &in)
{
    const int w = 1 + in.u8() % 128, h = 1 + in.u8() % 48;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h);
    // Noise of the input's density over stripes every `step` columns, broken at random.
    const int density = in.u8(), step = 2 + in.u8() % 6, gaps = 1 + in.u8() % 8;
    uint32_t r = in.u32() | 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            r ^= r << 13;
            r ^= r >> 17;
            r ^= r << 5;
            const bool stripe = x % step == 0 && (r >> 8) % gaps != 0;
            px[static_cast<size_t>(y) * w + x] = stripe || (r >> 24) < static_cast<uint32_t>(density) ? 1 : 0;
        }
    const int sx = in.u8() % w, sy = in.u8() % h;
    px[static_cast<size_t>(sy) * w + sx] = 0;
    const uint8_t flags = in.u8();
    const int conn = flags & 1 ? 8 : 4;
    const int mode = flags & 2 ? QVIRP_GROW_BORDER : flags & 4 ? QVIRP_GROW_ONESWEEP : 0;
    qvip8findfunc up, dn;
    qvip8find2func f2;
    if (qvip8selectfindfunc(QVIM_UINT8, QV_COND_NE, 0, &up, &dn) < 0 || qvip8selectfind2func(QVIM_UINT8, QV_COND_NE, 1, &f2) < 0)
        fail("kernels");
    std::vector<uint8_t> runs[2];
    int status[2];
    for (int road = 0; road < 2; ++road) {
        qvimage img = image_of(px.data(), w, h, QVIM_UINT8, 8, flags & 8);
        qvip8state st;
        if (qvip8init(&st, &img, nullptr, nullptr, 3, 1, 0, 1) < 0) fail("state");
        set_switch("QV_GROW_REFERENCE", road == 1);
        qvimregion *res = nullptr;
        const qvxy seed{sx, sy};
        status[road] = qvip8_xxconreg(nullptr, &st, up, dn, f2, &seed, 0, nullptr, conn, mode, &res);
        set_switch("QV_GROW_REFERENCE", false);
        qvip8initr(&st);
        if (res) {
            const char *p = reinterpret_cast<const char *>(res);
            runs[road].assign(p, p + res->allocsize);
            // The image record inside holds pointers of this call's state only where it
            // copies the caller's image: the same on both roads.
        }
        qvirp_regionfree(&res);
    }
    if (status[0] != status[1] || runs[0] != runs[1])
        fail("growth %dx%d seed (%d, %d) conn %d mode %d: status %d/%d, records of %zu/%zu bytes %s", w, h, sx, sy, conn,
             mode, status[0], status[1], runs[0].size(), runs[1].size(), runs[0] == runs[1] ? "same" : "differ");
}

void convolution(reader &in)
{
    static const int sizes[] = {3, 5, 7, 9};
    const int N = sizes[in.u8() % 4];
    const int w = 1 + in.u8() % 160, h = 1 + in.u8() % 12;
    const uint8_t kind = in.u8() % 3;
    const int type = kind == 0 ? QVIM_UINT8 : kind == 1 ? QVIM_FLOAT : QVIM_DOUBLE;
    const size_t es = kind == 0 ? 1 : kind == 1 ? 4 : 8;
    std::vector<uint8_t> src(static_cast<size_t>(w) * h * es);
    const uint32_t salt = in.u32();
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        uint32_t v = static_cast<uint32_t>(i) * 2654435761u ^ salt;
        v ^= v >> 13;
        v *= 0x9E3779B1u;
        if (kind == 0) src[i] = static_cast<uint8_t>(v >> 24);
        else if (kind == 1) {
            const float f = static_cast<float>(v >> 8) * (v & 1 ? 1e-4f : 0.0731f);
            std::memcpy(&src[i * 4], &f, 4);
        } else {
            const double d = static_cast<double>(v >> 8) * (v & 1 ? 1e-4 : 0.0731);
            std::memcpy(&src[i * 8], &d, 8);
        }
    }
    std::vector<float> coef(static_cast<size_t>(N) * N);
    const uint8_t cflags = in.u8();
    for (size_t i = 0; i < coef.size(); ++i) {
        // Small multiples of 1/64 and, where asked, values from the input's bytes.
        coef[i] = static_cast<float>(static_cast<int8_t>(in.u8())) / 64.0f;
        if ((cflags & 1) && (i % 5 == 0)) {
            const float f = in.f32();
            if (f == f && f > -1e6f && f < 1e6f) coef[i] = f;
        }
    }
    if (cflags & 2) {
        coef.front() = 1e4f;
        coef.back() = -1e4f;
    }
    const double offset = static_cast<int8_t>(in.u8()) / 8.0;
    const double divisor = cflags & 4 ? 0.0 : 1.0 + in.u8() % 7;
    const int mode = in.u8() % 4;
    std::vector<uint8_t> out[2];
    int status[2];
    for (int road = 0; road < 2; ++road) {
        std::vector<uint8_t> s = src;
        std::vector<float> d(static_cast<size_t>(w) * h, -1.0f);
        qvimage si = image_of(s.data(), w, h, type, kind == 0 ? 8 : 0, false);
        qvimage di = image_of(d.data(), w, h, QVIM_FLOAT, 0, false);
        set_switch("QV_CONV_REFERENCE", road == 1);
        status[road] = qvip8_NxNconvolvef(nullptr, &si, &di, N, coef.data(), offset, divisor, mode);
        set_switch("QV_CONV_REFERENCE", false);
        const uint8_t *p = reinterpret_cast<const uint8_t *>(d.data());
        out[road].assign(p, p + d.size() * 4);
    }
    if (status[0] != status[1] || out[0] != out[1])
        fail("convolution N %d %dx%d type %d mode %d divisor %g offset %g: status %d/%d, results %s", N, w, h, type, mode,
             divisor, offset, status[0], status[1], out[0] == out[1] ? "same" : "differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) return 0;
    reader in(data, size);
    // The operation is the first byte's low four bits (a seed keeps its operation as
    // operations are added); numbers without an operation run the convolution.
    const uint8_t op = in.u8();
    // 2 with the top bit set: odd layouts against aligned ones (fast_plain_copies.hpp).
    if (op == 0x82) {
        fast_plain_copies::layouts(in);
        return 0;
    }
    // 12 with the top bit set: rotations and radial models on any layout.
    if (op == 0x8C) {
        fast_plain_spatial::rotation_layouts(in);
        return 0;
    }
    // 3 with the top bit set: the pair walk against the line transfers (fast_plain_copies.hpp).
    if (op == 0x83) {
        fast_plain_copies::pairs(in);
        return 0;
    }
    // 4 with the top bit set: the point walk against the line transfers (fast_plain_copies.hpp).
    if (op == 0x84) {
        fast_plain_copies::points(in);
        return 0;
    }
    // Other first bytes 2 modulo 16 from 18 up (2 itself keeps the convolution): the grey
    // rows and the widest lanes' constants, by the byte's high half.
    if (op % 16 == 2 && op >= 16) {
        if (op >> 4 <= 3) fp_colour::grey_rows(in);
        else fuzz_arith::wide_lanes(in, ((op >> 4) - 4) % 4);
        return 0;
    }
    switch (op % 16) {
    case 0: morphology(in); break;
    case 1: grow(in); break;
    case 3: fast_plain_copies::copies(in); break;
    case 4: fp_colour::colour_convert(in); break;
    case 5: fp_colour::colour_slice(in); break;
    case 6: fuzz_arith::scale(in); break;
    case 7: fuzz_arith::pair(in); break;
    case 8: fuzz_arith::refit(in); break;
    case 9: fast_plain_spatial::warp(in); break;
    case 10: fast_plain_spatial::separable(in); break;
    case 11: fast_plain_spatial::opening(in); break;
    case 12: fast_plain_spatial::rotation(in); break;
    case 13: fast_plain_regions::region_runs(in); break;
    case 14: fast_plain_regions::display_rows(in); break;
    case 15: fp_fft::inverse(in); break;
    default: convolution(in); break;
    }
    return 0;
}
