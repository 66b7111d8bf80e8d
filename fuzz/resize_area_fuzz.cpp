// The whole-factor box means and the eight-lane sums against the plain paths
// they stand in for (QV_AREA_REFERENCE): the area averaging copy (8- and
// 16-bit, one to five pixies, whole factors, box sizes at the edge of the
// exact quotient, non-whole ratios, boxes of 256 elements and more, overlaps,
// Gaussian weights, windows, sources with and without direct access, lines
// made in the destination or written through transfers; sources
// whose every element is the largest value must give that value back; sources
// whose elements pass their bits in use, whose means must not; rows off their
// elements in the source and the destination), the print chain's area stage (whole lines or pieces, small
// output rooms) and the 8-bit block reduction (blocks of 1 to 258 rows,
// narrower last blocks). Statuses and every byte of the destination agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/strip_fuzz_driver.hpp"
#include "qv_image.h"
#include "qv_print.h"
#include "qv_quantise_ops.h"
#include "qv_resize.h"
#include "fuzz/unmapped_image.hpp"
#include "tests/reference_switch.hpp"

namespace {

struct reader {
    const uint8_t *p;
    size_t n;
    uint32_t byte()
    {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint32_t u16()
    {
        const uint32_t lo = byte();
        return lo | (byte() << 8);
    }
    uint32_t pick(uint32_t k) { return k ? u16() % k : 0; }
};

// A destination length: small, or about the vector widths.
int length(reader &r)
{
    switch (r.pick(3)) {
    case 0: return 1 + static_cast<int>(r.pick(12));
    case 1: {
        const int groups = 1 + static_cast<int>(r.pick(16));
        return 8 * groups + static_cast<int>(r.pick(5)) - 2;
    }
    default: return 1 + static_cast<int>(r.pick(200));
    }
}

// A whole factor: mostly small, sometimes one that puts the box near the
// largest count the exact quotient allows.
int factor(reader &r)
{
    switch (r.pick(8)) {
    case 0: return 15 + static_cast<int>(r.pick(4));
    case 1: return 250 + static_cast<int>(r.pick(10));
    default: return 1 + static_cast<int>(r.pick(9));
    }
}

// A memory image, packed or with rows off their elements: one byte into its
// buffer at a pitch one byte longer than a row (16-bit rows at odd addresses
// every other row).
struct image {
    std::vector<uint8_t> px;
    qvimage img{};
    int w = 0, h = 0, type = 0, pixies = 0;
    size_t row = 0, pitch = 0, off = 0;
    bool make(int w_, int h_, int type_, int bits, int pixies_, bool odd = false)
    {
        w = w_, h = h_, type = type_, pixies = pixies_;
        row = static_cast<size_t>(w) * pixies * (type == QVIM_UINT16 ? 2 : 1);
        pitch = odd ? row + 1 : row;
        off = odd ? 1 : 0;
        px.assign(off + pitch * static_cast<size_t>(h), 0);
        return describe(bits);
    }
    bool describe(int bits)
    {
        qvxy dims{w, h};
        return qvimage_memory(&img, px.data() + off, &dims, off ? static_cast<int>(pitch) : 0, type, bits, pixies,
                              QVIM_HINT_UNKNOWN, 0) == 0;
    }
    // The packed rows moved one byte in, a pitch one byte longer (described anew).
    bool make_odd(int bits)
    {
        std::vector<uint8_t> packed;
        packed.swap(px);
        pitch = row + 1;
        off = 1;
        px.assign(off + pitch * static_cast<size_t>(h), 0);
        for (int y = 0; y < h; ++y) std::memcpy(px.data() + off + pitch * static_cast<size_t>(y), packed.data() + row * y, row);
        return describe(bits);
    }
    uint32_t value(int x, int y, int c) const
    {
        const size_t at = off + pitch * static_cast<size_t>(y) + (static_cast<size_t>(x) * pixies + static_cast<size_t>(c)) *
                                                                 (type == QVIM_UINT16 ? 2 : 1);
        if (type != QVIM_UINT16) return px[at];
        uint16_t t;
        std::memcpy(&t, px.data() + at, 2);
        return t;
    }
};


void reference(bool on)
{
    if (on)
        qvtest::set_switch("QV_AREA_REFERENCE", "1");
    else
        qvtest::set_switch("QV_AREA_REFERENCE", nullptr);
}

// Source values: random, full scale (the largest sums), a step that puts
// box means on halves, or every element at the largest value (answered:
// true), whose boxes must mean that value.
bool fill(image &s, reader &r, int bits, bool wide)
{
    const uint32_t kind = r.byte() % 4, maxv = (1u << bits) - 1;
    if (kind == 3) {
        const size_t n = s.px.size() / (wide ? 2 : 1);
        for (size_t i = 0; i < n; ++i) {
            if (wide) {
                const uint16_t t = static_cast<uint16_t>(maxv);
                std::memcpy(s.px.data() + 2 * i, &t, 2);
            } else {
                s.px[i] = static_cast<uint8_t>(maxv);
            }
        }
        return true;
    }
    const size_t n = s.px.size() / (wide ? 2 : 1);
    for (size_t i = 0; i < n; ++i) {
        uint32_t v = kind == 0 ? (r.byte() * 2654435761u + static_cast<uint32_t>(i) * 40503u) >> 7
                     : kind == 1 ? maxv - static_cast<uint32_t>(i % 2)
                                 : (i % 2 ? maxv : maxv - 1);
        v &= maxv;
        if (wide) {
            const uint16_t t = static_cast<uint16_t>(v);
            std::memcpy(s.px.data() + 2 * i, &t, 2);
        } else {
            s.px[i] = static_cast<uint8_t>(v);
        }
    }
    return false;
}

void copy_case(reader &r)
{
    const bool wide = r.byte() & 1;
    const int type = wide ? QVIM_UINT16 : QVIM_UINT8;
    const int bits = wide ? (r.byte() & 1 ? 16 : 12) : 8;
    const int p = 1 + static_cast<int>(r.pick(5));
    int dw = length(r), dh = 1 + static_cast<int>(r.pick(8)), sw, sh;
    const uint32_t shape = r.byte() % 5;
    if (shape < 3) {  // whole factors
        const int fx = factor(r), fy = factor(r);
        sw = fx * dw;
        sh = fy * dh;
    } else if (shape == 3) {  // any sizes, shrinking or enlarging
        sw = length(r);
        sh = 1 + static_cast<int>(r.pick(30));
    } else {  // boxes of about 256 elements and more, at any ratio
        dw = 1 + static_cast<int>(r.pick(4));
        dh = 1 + static_cast<int>(r.pick(3));
        sw = dw * (1 + static_cast<int>(r.pick(600)));
        sw += static_cast<int>(r.pick(dw + 1));
        sh = dh * (1 + static_cast<int>(r.pick(r.byte() & 1 ? 3 : 300)));
        sh += static_cast<int>(r.pick(dh + 1));
    }
    // At most about a quarter of a million elements on the source side.
    while (static_cast<int64_t>(sw) * sh * p > (1 << 18)) {
        if (dw > 1 && sw % 2 == 0 && dw % 2 == 0) {
            sw /= 2, dw /= 2;
        } else if (sh > 1 && dh > 1 && sh % 2 == 0 && dh % 2 == 0) {
            sh /= 2, dh /= 2;
        } else {
            return;
        }
    }
    const int mode = r.byte() % 3 == 0 ? 'g' : 0;
    static const double overlaps[] = {-1, -1, -1, 0, 0.25, 0.5, 1, 2};
    const double xo = overlaps[r.pick(8)], yo = overlaps[r.pick(8)];
    const int ox = static_cast<int>(r.pick(3)), oy = static_cast<int>(r.pick(3));
    const bool nomap = r.byte() & 1;
    image src;
    if (!src.make(sw + ox + 1, sh + oy + 1, type, bits, p)) return;
    const bool top = fill(src, r, bits, wide);
    // The plain copy's destination lends no lines (written through transfers)
    // while the quick one's lines are made in place, from a mapped source.
    const bool plain_unmapped = r.byte() & 1;
    // Fewer bits in use than the values filled hold (lift not 0): elements
    // above the largest value of the bits in use, which no mean may pass.
    // Layout bit 0: the source's rows off their elements; bit 1 the
    // destinations'. (Read last, so that inputs ending before keep their
    // meaning.)
    const uint32_t lift = r.byte(), layout = r.byte();
    const int used = lift ? 4 + static_cast<int>(lift % static_cast<uint32_t>(bits - 4)) : bits;
    const bool described = layout & 1 ? src.make_odd(used) : used == bits || src.describe(used);
    if (!described) std::abort();
    if (qvimage_setwind(&src.img, ox, oy, ox + sw, oy + sh) != 0) std::abort();
    image out[2];
    int res[2];
    for (int k = 0; k < 2; ++k) {
        if (!out[k].make(dw + 2, dh + 1, type, used, p, layout & 2)) std::abort();
        std::memset(out[k].px.data(), 0x5A, out[k].px.size());
        if (qvimage_setwind(&out[k].img, 1, 1, 1 + dw, 1 + dh) != 0) std::abort();
        unmapped u(&src.img);
        unmapped d(&out[k].img);
        reference(k == 1);
        res[k] = qvip8_copyinterpolate(nullptr, nomap ? &u.rec : &src.img,
                                       k == 1 && plain_unmapped ? &d.rec : &out[k].img, mode, xo, yo);
        reference(false);
    }
    if (res[0] != res[1] || out[0].px != out[1].px) std::abort();
    // Every mean is held at the largest value of the bits in use. Every
    // element at (or above) that value: each box means it (the float sums
    // may stray from it by a small fraction, never to below half of it; a
    // sum above it truncated and stored in the element came out as 0).
    if (res[0] == 0) {
        const uint32_t maxv = (1u << used) - 1;
        for (int y = 1; y <= dh; ++y)
            for (int x = 1; x <= dw; ++x)
                for (int c = 0; c < p; ++c) {
                    const uint32_t v = out[0].value(x, y, c);
                    if (v > maxv || (top && v < maxv / 2)) std::abort();
                }
    }
}

void stage_case(reader &r)
{
    const uint32_t tw = static_cast<uint32_t>(length(r)), th = 1 + r.pick(6);
    uint32_t kx = static_cast<uint32_t>(factor(r)), ky = static_cast<uint32_t>(factor(r));
    while (static_cast<uint64_t>(tw) * kx * th * ky > (1u << 18)) kx = kx > 1 ? kx / 2 : 1, ky = ky > 1 ? ky / 2 : 1;
    if (static_cast<uint64_t>(tw) * kx * th * ky > (1u << 18)) return;
    interp_parms ip{tw * kx, th * ky, tw, th, 0, 0, r.byte() & 1 ? 'g' : 0};
    if (r.byte() % 4 == 0) ip.srcheight -= r.pick(ky);  // the input ends early
    image src;
    if (!src.make(static_cast<int>(ip.srcwidth), static_cast<int>(ip.srcheight ? ip.srcheight : 1), QVIM_UINT8, 8, 1))
        return;
    fill(src, r, 8, false);
    const uint32_t how = r.byte();
    const size_t line = ip.srcwidth;
    const size_t piece = how & 1 ? src.px.size() : line * (1 + how / 2 % 3);
    const size_t room = how & 8 ? size_t{tw} * th : 1 + r.pick(40);
    qv_fuzz::result got[2];
    int init[2];
    for (int k = 0; k < 2; ++k) {
        reference(k == 1);
        void *st = nullptr;
        init[k] = interparea_stateinit(&st, &ip);
        reference(false);
        if (init[k] != 0) continue;
        got[k] = qv_fuzz::drive(st, interparea_encode, src.px.data(), src.px.size(), piece, room, size_t{tw} * th + 1);
        interparea_statedone(&st);
    }
    if (init[0] != init[1] || got[0].last != got[1].last || got[0].out != got[1].out) std::abort();
}

void reduce_case(reader &r)
{
    const int p = 1 + static_cast<int>(r.pick(4));
    int bw = 1 + static_cast<int>(r.pick(r.byte() & 1 ? 20 : 300)), bh = 1 + static_cast<int>(r.pick(r.byte() & 1 ? 20 : 300));
    int w = length(r) * (1 + static_cast<int>(r.pick(bw > 32 ? 2 : 12))), h = 1 + static_cast<int>(r.pick(600));
    while (static_cast<int64_t>(w) * h * p > (1 << 18)) h = h > 1 ? h / 2 : 1, w = h == 1 ? w / 2 : w;
    if (w < 1) w = 1;
    static const int options[] = {1, 1, 5, 9, 13};
    const int opt = options[r.pick(5)];
    image src;
    if (!src.make(w + 1, h + 1, QVIM_UINT8, 8, p)) return;
    fill(src, r, 8, false);
    if (qvimage_setwind(&src.img, 1, 0, w + 1, h) != 0) std::abort();
    const int dw = (w + bw - 1) / bw + static_cast<int>(r.pick(3)), dh = (h + bh - 1) / bh + static_cast<int>(r.pick(3));
    image out[2];
    int res[2];
    for (int k = 0; k < 2; ++k) {
        if (!out[k].make(dw, dh, QVIM_UINT8, 8, p)) std::abort();
        std::memset(out[k].px.data(), 0x5A, out[k].px.size());
        reference(k == 1);
        res[k] = qvip8_spatialquantize(nullptr, &src.img, &out[k].img, bw, bh, opt);
        reference(false);
    }
    if (res[0] != res[1] || out[0].px != out[1].px) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8) return 0;
    reader r{data + 1, size - 1};
    switch (data[0] % 3) {
    case 0: copy_case(r); break;
    case 1: stage_case(r); break;
    default: reduce_case(r); break;
    }
    return 0;
}
