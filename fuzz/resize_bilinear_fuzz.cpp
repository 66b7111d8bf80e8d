// The 8-bit bilinear resizing copy and the bilinear print stage against their
// plain per-pixel paths (QV_BILINEAR_REFERENCE; the copy's quick path in both
// its lane widths, QV_BILINEAR_LANES): sizes about the vector widths,
// 4096 and the divisors where the quick quotient needs its correction step,
// lengths spread over every divisor range the byte kernels take (everyday
// widths among them) along rows and down columns, windows in larger images,
// one to four pixies, every orientation, sources with and without direct
// access, tall sources shrunk to under half down long columns, sources of
// nearly equal values, rows off their elements (an odd pitch at an odd
// address; in 16-bit elements against packed rows); results, statuses and
// every byte of the destination image must agree. And BGR shown on an RGB display: every displayed byte the source's
// with red and blue exchanged, nothing outside the display's window touched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qv_display.h"
#include "qv_image.h"
#include "qv_print.h"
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
        const uint32_t lo = byte();  // first, apart: two reads in one expression come in any order
        return lo | (byte() << 8);
    }
    uint32_t pick(uint32_t k) { return k ? u16() % k : 0; }
};

// A line length: small, about the vector widths, about 4096, large where the
// quotient's estimate needs correcting (divisors from 25796 on) and past the
// kernels' reach (divisors above 32767); or, in the last class, any length up
// to 400 times a power of two from 1 to 128 (every divisor range of the byte
// kernels, each power's range as likely as the next) or an everyday width
// (640 ... 16384, give or take two).
int length(reader &r)
{
    static const int widths[] = {320,  480,  576,  600,  640,  720,  768,  800,  1000, 1024, 1080, 1200,
                                 1280, 1366, 1440, 1536, 1600, 1920, 2048, 2160, 2560, 3840, 8192, 16384};
    constexpr uint32_t kWidths = sizeof widths / sizeof widths[0];
    switch (r.pick(6)) {
    case 0: return 1 + static_cast<int>(r.pick(40));
    case 1: {
        const int near16 = 16 * (1 + static_cast<int>(r.pick(12)));
        return near16 + static_cast<int>(r.pick(5)) - 2;
    }
    case 2: return 4094 + static_cast<int>(r.pick(8));
    case 3: return 25790 + static_cast<int>(r.pick(7000));
    case 4: return 32766 + static_cast<int>(r.pick(5));
    default: {
        const uint32_t k = r.pick(10);
        if (k < 8) return 1 + static_cast<int>(r.pick(400u << k));
        const int everyday = widths[r.pick(kWidths)];
        return everyday + static_cast<int>(r.pick(5)) - 2;
    }
    }
}

// A memory image of 8- or 16-bit elements, packed or with rows off their
// elements: one byte into its buffer at a pitch one byte longer than a row
// (16-bit rows at odd addresses every other row).
struct image {
    std::vector<uint8_t> px;
    qvimage img{};
    int w = 0, h = 0, pixies = 0, hint = 0, type = QVIM_UINT8;
    size_t row = 0, pitch = 0, off = 0;
    bool make(int w_, int h_, int pixies_, int hint_, int type_ = QVIM_UINT8, bool odd = false)
    {
        w = w_, h = h_, pixies = pixies_, hint = hint_, type = type_;
        row = static_cast<size_t>(w) * pixies * elem();
        pitch = odd ? row + 1 : row;
        off = odd ? 1 : 0;
        px.assign(off + pitch * static_cast<size_t>(h), 0);
        return describe();
    }
    size_t elem() const { return type == QVIM_UINT16 ? 2 : 1; }
    bool describe()
    {
        qvxy dims{w, h};
        return qvimage_memory(&img, px.data() + off, &dims, off ? static_cast<int>(pitch) : 0, type,
                              type == QVIM_UINT16 ? 16 : 8, pixies, hint, 0) == 0;
    }
    // The packed rows moved one byte in, a pitch one byte longer (described anew).
    bool make_odd()
    {
        std::vector<uint8_t> packed;
        packed.swap(px);
        pitch = row + 1;
        off = 1;
        px.assign(off + pitch * static_cast<size_t>(h), 0);
        for (int y = 0; y < h; ++y) std::memcpy(px.data() + off + pitch * static_cast<size_t>(y), packed.data() + row * y, row);
        return describe();
    }
    uint8_t *at(size_t i) { return px.data() + off + i / (row / elem()) * pitch + i % (row / elem()) * elem(); }
    uint32_t value(size_t i)
    {
        if (type != QVIM_UINT16) return *at(i);
        uint16_t t;
        std::memcpy(&t, at(i), 2);
        return t;
    }
};


void reference(bool on)
{
    if (on) qvtest::set_switch("QV_BILINEAR_REFERENCE", "1");
    else qvtest::set_switch("QV_BILINEAR_REFERENCE", nullptr);
}

// The copy of the source's values spread over 16 bits, once between packed
// images and once between images whose rows lie off their elements: the
// same status and every element alike.
void wide_copy(const image &src8, int sw, int sh, int ox, int oy, int tw, int th, int orient, bool nomap)
{
    image src[2], out[2];
    int res[2];
    for (int k = 0; k < 2; ++k) {
        if (!src[k].make(src8.w, src8.h, src8.pixies, 0, QVIM_UINT16)) std::abort();
        for (size_t i = 0; i < src8.px.size(); ++i) {
            const uint16_t v = static_cast<uint16_t>(src8.px[i] * 257u ^ static_cast<uint32_t>(i) * 40503u);
            std::memcpy(src[k].px.data() + 2 * i, &v, 2);
        }
        if ((k == 1 && !src[k].make_odd()) || qvimage_setwind(&src[k].img, ox, oy, ox + sw, oy + sh) != 0) std::abort();
        if (!out[k].make(tw + 2, th + 1, src8.pixies, 0, QVIM_UINT16, k == 1)) std::abort();
        std::memset(out[k].px.data(), 0x5A, out[k].px.size());
        if (qvimage_setwind(&out[k].img, 1, 1, 1 + tw, 1 + th) != 0) std::abort();
        unmapped u(&src[k].img);
        res[k] = qvip8_copyinterpbilinear(nullptr, nomap ? &u.rec : &src[k].img, &out[k].img, 'b', orient);
    }
    if (res[0] != res[1]) std::abort();
    const size_t n = static_cast<size_t>(tw + 2) * static_cast<size_t>(th + 1) * static_cast<size_t>(src8.pixies);
    for (size_t i = 0; i < n; ++i)
        if (out[0].value(i) != out[1].value(i)) std::abort();
}

// narrow: source elements from three neighbouring values only (base, base + 1,
// base + 2), so that neighbours differ by one and the sums a d + w, among them
// the few whose quick quotient errs (a near 254, w near d / 2), come up often.
void copy_case(reader &r, bool narrow, int base)
{
    const int p = 1 + static_cast<int>(r.pick(4));
    static const int hints[] = {0, QVIM_HINT_GREY, 0, QVIM_HINT_BGR, QVIM_HINT_BGRPAD};
    int sw = length(r), sh = 1 + static_cast<int>(r.pick(r.byte() & 1 ? 40 : 6));
    int dw = length(r), dh = 1 + static_cast<int>(r.pick(r.byte() & 1 ? 40 : 6));
    const uint32_t swaps = r.byte();
    if (swaps & 1) std::swap(sw, dw);
    if (swaps & 2) std::swap(dw, dh);  // a tall destination: long columns, large divisors down them
    // At most 2^17 bytes on either side (well within a second under the sanitizers).
    if (swaps & 4) {
        // A tall source: with a tall destination, shrinking to under half down
        // long columns (two rows a line in one pass, large divisors down them).
        std::swap(sw, sh);
        while (static_cast<int64_t>(sw) * sh * p > (1 << 17)) sw = sw / 2 > 0 ? sw / 2 : 1, sh = sw == 1 ? sh / 2 : sh;
    }
    while (static_cast<int64_t>(sw) * sh * p > (1 << 17)) sh = sh / 2 > 0 ? sh / 2 : 1, sw = sh == 1 ? sw / 2 : sw;
    while (static_cast<int64_t>(dw) * dh * p > (1 << 17)) dh = dh / 2 > 0 ? dh / 2 : 1, dw = dh == 1 ? dw / 2 : dw;
    if (sw < 1) sw = 1;
    if (dw < 1) dw = 1;
    static const int orients[] = {0, 33, 41, 56, 63, 'd', 'l', 'r'};
    const int orient = orients[r.pick(8)];
    const bool turned = orient == 33 || orient == 63 || orient == 'l' || orient == 'r';
    const int ox = static_cast<int>(r.pick(3)), oy = static_cast<int>(r.pick(3)), mx = static_cast<int>(r.pick(3));
    const bool nomap = r.byte() & 1;
    image src;
    if (!src.make(sw + ox + mx, sh + oy + 1, p, hints[p])) return;
    for (auto &v : src.px)
        v = narrow ? static_cast<uint8_t>(base + static_cast<int>(r.byte() % 3))
                   : static_cast<uint8_t>(r.byte() * 37 + (&v - src.px.data()));
    const int tw = turned ? dh : dw, th = turned ? dw : dh;
    // Layout bit 0: rows off their elements in the source and the
    // destinations; bit 1: the copy in 16-bit elements instead, with rows off
    // their elements against packed rows. (Read last, so that inputs ending
    // before keep their meaning.)
    const uint32_t layout = r.byte();
    if (layout & 2) {
        wide_copy(src, sw, sh, ox, oy, tw, th, orient, nomap);
        return;
    }
    if ((layout & 1) && !src.make_odd()) std::abort();
    if (qvimage_setwind(&src.img, ox, oy, ox + sw, oy + sh) != 0) std::abort();
    // The quick path in 256-bit lanes, the plain path, the quick path in 128-bit lanes.
    image out[3];
    int res[3];
    for (int k = 0; k < 3; ++k) {
        if (!out[k].make(tw + 2, th + 1, p, hints[p], QVIM_UINT8, layout & 1)) std::abort();
        std::memset(out[k].px.data(), 0x5A, out[k].px.size());
        if (qvimage_setwind(&out[k].img, 1, 1, 1 + tw, 1 + th) != 0) std::abort();
        unmapped u(&src.img);
        reference(k == 1);
        qvtest::set_switch("QV_BILINEAR_LANES", k == 2 ? "128" : "256");
        res[k] = qvip8_copyinterpbilinear(nullptr, nomap ? &u.rec : &src.img, &out[k].img, 'b', orient);
        qvtest::set_switch("QV_BILINEAR_LANES", nullptr);
        reference(false);
    }
    for (int k : {0, 2})
        if (res[k] != res[1] || out[k].px != out[1].px) std::abort();
}

void stage_case(reader &r)
{
    interp_parms ip{};
    ip.srcwidth = static_cast<uint32_t>(length(r));
    ip.srcheight = 1 + r.pick(12);
    ip.dstwidth = static_cast<uint32_t>(length(r));
    ip.dstheight = 1 + r.pick(12);
    if (r.byte() & 1) std::swap(ip.srcwidth, ip.dstwidth);
    if (r.byte() & 1) std::swap(ip.dstwidth, ip.dstheight);  // long columns: large divisors down them
    if (static_cast<uint64_t>(ip.srcwidth) * ip.srcheight > (1u << 17)) ip.srcheight = 1 + (1u << 17) / ip.srcwidth;
    if (static_cast<uint64_t>(ip.dstwidth) * ip.dstheight > (1u << 17)) ip.dstheight = 1 + (1u << 17) / ip.dstwidth;
    std::vector<uint8_t> in(static_cast<size_t>(ip.srcwidth) * ip.srcheight);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(r.byte() * 61 + i);
    std::vector<uint8_t> out[2];
    int res[2];
    for (int k = 0; k < 2; ++k) {
        out[k].assign(static_cast<size_t>(ip.dstwidth) * ip.dstheight, 0);
        reference(k == 1);
        void *st = nullptr;
        res[k] = interpbilinear_stateinit(&st, &ip);
        reference(false);
        if (res[k] != 0) continue;
        stage_cursor ci{}, co{};
        ci.start = ci.cur = in.data();
        ci.end = in.data() + in.size();
        co.start = co.cur = out[k].data();
        co.end = out[k].data() + out[k].size();
        res[k] = interpbilinear_encode(st, &ci, &co);
        interpbilinear_statedone(&st);
    }
    if (res[0] != res[1] || out[0] != out[1]) std::abort();
}

void display_case(reader &r)
{
    const int sw = 1 + static_cast<int>(r.pick(200)), sh = 1 + static_cast<int>(r.pick(8));
    const int dw = 1 + static_cast<int>(r.pick(200)), dh = 1 + static_cast<int>(r.pick(8));
    const int dx = static_cast<int>(r.pick(3)), dy = static_cast<int>(r.pick(3));
    image src, disp;
    if (!src.make(sw, sh, 3, QVIM_HINT_BGR) || !disp.make(dw + dx + 1, dh + dy, 3, QVIM_HINT_RGB)) std::abort();
    for (size_t i = 0; i < src.px.size(); ++i) src.px[i] = static_cast<uint8_t>(r.byte() + 7 * i);
    std::memset(disp.px.data(), 0xA5, disp.px.size());
    if (qvimage_setwind(&disp.img, dx, dy, dx + dw, dy + dh) != 0) std::abort();
    if (qvio8_vgadisplay(nullptr, &src.img, nullptr, 8, '1', 0, 0, &disp.img, nullptr, nullptr) < 0) std::abort();
    const int w = sw < dw ? sw : dw, h = sh < dh ? sh : dh, W = dw + dx + 1;
    for (int y = 0; y < dh + dy; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) {
                const int X = x - dx, Y = y - dy;
                const bool shown = X >= 0 && X < w && Y >= 0 && Y < h;
                const uint8_t want = shown ? src.px[(static_cast<size_t>(Y) * sw + X) * 3 + 2 - c] : 0xA5;
                if (disp.px[(static_cast<size_t>(y) * W + x) * 3 + c] != want) std::abort();
            }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8) return 0;
    reader r{data + 1, size - 1};
    switch (data[0] % 4) {
    // The selector's high bits: one copy in four from narrow values, their
    // base from 253 down in steps of 16.
    case 0: case 1: copy_case(r, (data[0] >> 2) % 4 == 1, 253 - 16 * (data[0] >> 4)); break;
    case 2: stage_case(r); break;
    default: display_case(r); break;
    }
    return 0;
}
