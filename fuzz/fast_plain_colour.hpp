// Cases of fast_plain_fuzz for the converting and component copies (qvip8_copycolorconvert,
// qvip8_copyslice), whose rows of memory images are converted directly and whose plain
// path goes through the colour views (QV_COLOUR_REFERENCE): images of up to 200 x 12
// pixels of every element type (8-bit of 8 and fewer bits mostly), colour hints on both
// sides, padded rows, windows (now and then of different sizes), separate memory, one
// memory under two records (overlapping rows), one record (in place), and an abort
// function stopping at a line. Both runs must leave the same status and the same bytes.
// A first parameter byte of 255 takes colours at the conversions' rounding steps instead
// (colour_edges, below).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fast_path_edges.hpp"
#include "fuzz/oracle_shapes.hpp"
#include "qv_colour_views.h"
#include "qv_image.h"
#include "qv_status.h"
#include "tests/reference_switch.hpp"

namespace fp_colour {

using qv_oracle::fail;
using qv_oracle::reader;

inline int elem_size(int type) { return type == 16 ? 4 : type == 32 ? 8 : type; }

struct form {
    int type, bits, just;
};
// Mostly full 8-bit elements, which the rows serve; the others keep the plain path.
inline form pick_form(reader &in)
{
    static const form forms[] = {{1, 8, 0}, {1, 8, 0}, {1, 8, 0}, {1, 8, 0}, {1, 7, 0},
                                 {1, 6, QVIM_JUST_HIGH}, {2, 16, 0}, {2, 12, 0}, {4, 32, 0}, {16, 0, 0}, {32, 0, 0}};
    return forms[in.u8() % (sizeof forms / sizeof forms[0])];
}

// A record over mem + offset: w x h, the given pitch, window from the input inside it
// (or exactly ww x wh where given and it fits).
struct placed {
    size_t offset;
    int w, h, pitch, pixies, hint;
    int x0, y0, x1, y1;
};

inline void make(qvimage &img, unsigned char *mem, const placed &p, const form &f)
{
    const qvxy dims{p.w, p.h};
    if (qvimage_memory(&img, mem + p.offset, &dims, p.pitch, f.type, f.bits, p.pixies, p.hint, 0) != 0)
        fail("image %dx%d pitch %d", p.w, p.h, p.pitch);
    if (f.just) img.data.place.justify = f.just;
    if (qvimage_setwind(&img, p.x0, p.y0, p.x1, p.y1) != 0) fail("window");
}

inline placed place(reader &in, size_t offset, int w, int h, int pixies, int hint, const form &f, int ww, int wh)
{
    placed p{offset, w, h, w * pixies * elem_size(f.type) + in.u8() % 8, pixies, hint, 0, 0, w, h};
    if (ww > 0 && ww <= w && wh <= h) {
        p.x0 = in.u8() % (w - ww + 1);
        p.y0 = in.u8() % (h - wh + 1);
        p.x1 = p.x0 + ww;
        p.y1 = p.y0 + wh;
    } else if (in.u8() & 1) {
        p.x0 = in.u8() % w;
        p.y0 = in.u8() % h;
        p.x1 = p.x0 + 1 + in.u8() % (w - p.x0);
        p.y1 = p.y0 + 1 + in.u8() % (h - p.y0);
    }
    return p;
}

inline size_t end_of(const placed &p) { return p.offset + static_cast<size_t>(p.pitch) * p.h; }

struct stopper {
    qvabort ab;
    int at;
    static int f(qvabort *self, int a, int b)
    {
        const stopper *s = reinterpret_cast<stopper *>(self);
        if (a == 0 && b == 0) return 0;
        return a >= s->at ? 5 : 0;
    }
};

// Runs call(memory, abort) on two equal copies of the memory, the second with the
// colour switch on; fails naming `what` where the statuses or bytes differ.
template <typename Call>
void both_roads(reader &in, size_t bytes, int stop, const Call &call, const char *what, int a, int b)
{
    std::vector<unsigned char> mem[2];
    mem[0].resize(bytes);
    uint32_t s = in.u32() | 1;
    for (auto &c : mem[0]) {
        c = in.u8();
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        c ^= static_cast<unsigned char>(s);
    }
    mem[1] = mem[0];
    int status[2];
    for (int road = 0; road < 2; ++road) {
        if (road) qvtest::set_switch("QV_COLOUR_REFERENCE", "1");
        stopper st{{stopper::f}, stop};
        status[road] = call(mem[road].data(), stop >= 0 ? &st.ab : nullptr);
        qvtest::set_switch("QV_COLOUR_REFERENCE", nullptr);
    }
    if (status[0] != status[1] || mem[0] != mem[1])
        fail("%s %d -> %d: status %d/%d, memory %s", what, a, b, status[0], status[1],
             mem[0] == mem[1] ? "same" : "differs");
}

void colour_edges(reader &in);

// The layouts of the two records: 0 separate, 1 over one memory, 2 one record.
inline void colour_convert(reader &in)
{
    {
        // A first byte of 255: pixels at the conversions' rounding steps.
        reader peek = in;
        if (peek.u8() == 0xFF) {
            colour_edges(peek);
            return;
        }
    }
    static const int from_hints[] = {67, 3, 67, 3, 35, 19, 1, 99, 36};
    static const int to_hints[] = {1, 3, 67, 19, 35, 1, 19, 35, 99, 68, 4, 36};
    const form f = pick_form(in);
    const int from = from_hints[in.u8() % (sizeof from_hints / sizeof from_hints[0])];
    const int to = to_hints[in.u8() % (sizeof to_hints / sizeof to_hints[0])];
    const int w = 1 + in.u8() % 200, h = 1 + in.u8() % 12, layout = in.u8() % 3;
    const int stop = in.u8() % 4 == 0 ? in.u8() % 16 : -1;
    const placed s = place(in, 0, w, h, from & 0xF, from, f, 0, 0);
    const int sw = s.x1 - s.x0, sh = s.y1 - s.y0;
    const bool differ = in.u8() % 16 == 0;
    const size_t at = layout == 1 ? in.u8() % (end_of(s) + 1) : end_of(s);
    const int dw = differ ? 1 + in.u8() % 200 : sw + in.u8() % 9;
    const int dh = differ ? sh : sh + in.u8() % 3;
    const placed d = place(in, at, dw, dh, to & 0xF, to, f, differ ? 0 : sw, sh);
    const size_t bytes = (end_of(s) > end_of(d) ? end_of(s) : end_of(d));
    both_roads(in, bytes, stop,
               [&](unsigned char *m, qvabort *ab) {
                   qvimage a, b;
                   make(a, m, s, f);
                   if (layout == 2) return qvip8_copycolorconvert(ab, &a, &a, 0, to, 0, 0);
                   make(b, m, d, f);
                   return qvip8_copycolorconvert(ab, &a, &b, 0, to, 0, 0);
               },
               "colour convert", from, to);
}

inline void colour_slice(reader &in)
{
    const form f = pick_form(in);
    const int sp = 1 + in.u8() % 4, dp = 1 + in.u8() % 4;
    const int k = in.u8() % (sp + 1), j = in.u8() % (dp + 1);  // now and then out of range
    const int w = 1 + in.u8() % 200, h = 1 + in.u8() % 12, layout = in.u8() % 3;
    const int stop = in.u8() % 4 == 0 ? in.u8() % 16 : -1;
    const placed s = place(in, 0, w, h, sp, sp == 3 ? 67 : 1, f, 0, 0);
    const int sw = s.x1 - s.x0, sh = s.y1 - s.y0;
    const size_t at = layout == 1 ? in.u8() % (end_of(s) + 1) : end_of(s);
    const int dw = sw + in.u8() % 9, dh = sh + in.u8() % 3;
    const placed d = place(in, at, dw, dh, dp, dp == 3 ? 67 : 1, f, sw, sh);
    const size_t bytes = (end_of(s) > end_of(d) ? end_of(s) : end_of(d));
    both_roads(in, bytes, stop,
               [&](unsigned char *m, qvabort *ab) {
                   qvimage a, b;
                   make(a, m, s, f);
                   if (layout == 2) return qvip8_copyslice(ab, &a, &a, k, j < sp ? j : 0);
                   make(b, m, d, f);
                   return qvip8_copyslice(ab, &a, &b, k, j);
               },
               "component copy", k, j);
}

// ---- conversions at their rounding steps (first byte 255 of the converting copy) ----------
// 8-bit RGB or BGR to YCrCb and to brightness-saturation-hue and back, every pixel
// one whose sums lie next to a rounding step or a clamp of the conversion
// (fast_path_edges::colour_edge, in the order of the 2^24 colours from a start
// taken from the input): images of up to 200 x 12, padded rows, in place or into
// a second record; both roads the same status and bytes.
inline void colour_edges(reader &in)
{
    using fast_path_edges::colour_pairs;
    const auto &p = colour_pairs[in.u8() % (sizeof colour_pairs / sizeof colour_pairs[0])];
    const uint32_t start = in.u32() & 0xFFFFFFu;
    const int w = 1 + in.u8() % 200, h = 1 + in.u8() % 12;
    const uint8_t flags = in.u8();
    const int pad = flags & 7;
    const bool same = flags & 8;
    std::vector<uint8_t> px;
    fast_path_edges::colour_edge_pixels(p, start, static_cast<size_t>(w) * h, px);
    const int pitch = 3 * w + pad;
    const size_t bytes = static_cast<size_t>(pitch) * h;
    std::vector<uint8_t> mem[2];
    int status[2];
    for (int road = 0; road < 2; ++road) {
        mem[road].assign(2 * bytes, 0x5A);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                if (3 * i + 2 < px.size())
                    std::memcpy(mem[road].data() + static_cast<size_t>(y) * pitch + 3 * x, px.data() + 3 * i, 3);
            }
        const qvxy dims{w, h};
        qvimage a, b;
        if (qvimage_memory(&a, mem[road].data(), &dims, pitch, QVIM_UINT8, 8, 3, p.from, 0) != 0 ||
            qvimage_memory(&b, mem[road].data() + bytes, &dims, pitch, QVIM_UINT8, 8, 3, p.to, 0) != 0)
            fail("colour edges: image %dx%d", w, h);
        if (road) qvtest::set_switch("QV_COLOUR_REFERENCE", "1");
        status[road] = qvip8_copycolorconvert(nullptr, &a, same ? &a : &b, 0, p.to, 0, 0);
        qvtest::set_switch("QV_COLOUR_REFERENCE", nullptr);
    }
    if (status[0] != status[1] || mem[0] != mem[1])
        fail("colour convert at rounding steps %d -> %d %dx%d pad %d%s from colour 0x%06x: status %d/%d, memory %s", p.from,
             p.to, w, h, pad, same ? " in place" : "", start, status[0], status[1], mem[0] == mem[1] ? "same" : "differs");
}

// ---- grey rows straight from the pixels -------------------------------------------------
// RGB and BGR to grey on whole 8-bit images (the rows the direct road converts, 32
// pixels a vector step where the processor has AVX2): widths 1 to 200 (every tail),
// rows packed or padded, components mostly 0 and 255 (the pair sums at their
// largest) or any value. Each input runs at its own width and then, on the same
// bytes, at the widths about the vector steps (a step less one, whole steps, and
// one pixel alone past one, two or three steps), so that every input reaches the
// last pixel of each kind of tail.
inline void grey_rows(reader &in)
{
    const int from = in.u8() & 1 ? QVIM_HINT_BGR : QVIM_HINT_RGB;
    const int given = 1 + in.u8() % 200, h = 1 + in.u8() % 4;
    const int spad = in.u8() % 4, dpad = in.u8() % 4;
    const uint8_t mode = in.u8();
    const uint32_t salt = in.u32() | 1;
    static const int edges[] = {0, 1, 31, 32, 33, 63, 64, 65, 97};
    for (const int edge : edges) {
        const int w = edge ? edge : given;
        if (edge == given) continue;
        const size_t sbytes = static_cast<size_t>(3 * w + spad) * h, dbytes = static_cast<size_t>(w + dpad) * h;
        reader again = in;
        char what[48];
        std::snprintf(what, sizeof what, "grey rows %dx%d pads %d/%d", w, h, spad, dpad);
        both_roads(again, sbytes + dbytes, -1,
                   [&](unsigned char *m, qvabort *ab) {
                       uint32_t r = salt;
                       for (size_t i = 0; i < sbytes; ++i) {
                           r ^= r << 13;
                           r ^= r >> 17;
                           r ^= r << 5;
                           if (mode & 1) m[i] = r % 3 == 0 ? 0 : 255 - (mode & 2 ? r >> 29 : 0);
                           else m[i] = static_cast<unsigned char>(r);
                       }
                       qvimage a, b;
                       const qvxy dims{w, h};
                       if (qvimage_memory(&a, m, &dims, 3 * w + spad, QVIM_UINT8, 8, 3, from, 0) != 0 ||
                           qvimage_memory(&b, m + sbytes, &dims, w + dpad, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0) != 0)
                           fail("grey rows %dx%d", w, h);
                       return qvip8_copycolorconvert(ab, &a, &b, 0, QVIM_HINT_GREY, 0, 0);
                   },
                   what, from, QVIM_HINT_GREY);
    }
}

}  // namespace fp_colour
