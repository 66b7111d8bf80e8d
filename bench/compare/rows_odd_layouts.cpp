// Odd layouts against aligned ones: the same call on the same pixels, once on
// images whose rows start at a multiple of 64 bytes and once on images whose
// buffer starts past such a multiple and whose pitch is not a multiple of the
// element size, so that rows alternate between whole and split elements
// (16-bit, float: address + 1, pitch + 1) or lie off their pixels' size with
// whole elements (8-bit, 4 pixies: address + 2, pitch + 2). 1024 x 1024.
// The "peer" of each row is our own call on the other layout: the ratio of the
// "odd layout" rows is odd / aligned, that of the "aligned layout" rows
// aligned / odd; with --against, new / old of each layout.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "qv_copy_ops.h"
#include "qv_pair_ops.h"
#include "qv_point_ops.h"
#include "qv_resize.h"
#include "qv_spatial_filters.h"

namespace {

constexpr int N = 1024;

// An image of w x h pixels in a buffer of its own: rows at `offset` bytes past
// a 64-byte boundary, `extra` bytes between one row's end and the next row.
struct placed {
    std::vector<unsigned char> store;
    qvimage img{};
    placed(int w, int h, int type, int bits, int pixies, int hint, int offset, int extra, unsigned seed)
    {
        const int eb = type == QVIM_UINT8 ? 1 : type == QVIM_UINT16 ? 2 : type == QVIM_DOUBLE ? 8 : 4;
        const long row = static_cast<long>(w) * pixies * eb, pitch = row + extra;
        store.assign(static_cast<size_t>(pitch * h + offset + 64), 0);
        auto a = reinterpret_cast<uintptr_t>(store.data());
        unsigned char *base = store.data() + (64 - a % 64) % 64 + offset;
        uint32_t s = seed * 2654435761u + 1;
        for (int y = 0; y < h; ++y)
            for (long i = 0; i < row; i += eb) {
                s = s * 1103515245u + 12345u;
                unsigned char *p = base + y * pitch + i;
                if (type == QVIM_FLOAT) {
                    const float f = static_cast<float>((s >> 8) % 1000) / 999.0f;
                    std::memcpy(p, &f, 4);
                } else {
                    for (int k = 0; k < eb; ++k) p[k] = static_cast<unsigned char>(s >> (8 + 8 * k));
                }
            }
        qvxy dims{w, h};
        if (qvimage_memory(&img, base, &dims, static_cast<int>(pitch), type, bits, pixies, hint, 0) != 0) std::exit(1);
        if (type == QVIM_FLOAT) {
            img.data.use.minimum = 0.0f;
            img.data.place.maximum = 1.0f;
        }
    }
};

struct layout {
    int offset, extra;
};

// A source and a destination of one description on each layout.
struct pair_on {
    placed *src, *dst;
};

using call = std::function<void(qvimage *, qvimage *)>;

void rows(const std::string &name, int type, int bits, int pixies, int hint, layout odd, int dw, int dh, call f)
{
    auto *a = new pair_on{new placed(N, N, type, bits, pixies, hint, 0, 0, 1),
                          new placed(dw, dh, type, bits, pixies, hint, 0, 0, 2)};
    auto *o = new pair_on{new placed(N, N, type, bits, pixies, hint, odd.offset, odd.extra, 1),
                          new placed(dw, dh, type, bits, pixies, hint, odd.offset, odd.extra, 2)};
    const std::string how = " +" + std::to_string(odd.offset) + "/+" + std::to_string(odd.extra);
    bench::add("odd layout" + how + ": " + name + " / aligned", [=] { f(&o->src->img, &o->dst->img); },
               [=] { f(&a->src->img, &a->dst->img); });
    bench::add("aligned layout: " + name + " / odd" + how, [=] { f(&a->src->img, &a->dst->img); },
               [=] { f(&o->src->img, &o->dst->img); });
}

}  // namespace

QV_COMPARE_ROWS
{
    const layout one{1, 1}, two{2, 2};
    static const int32_t prod[5] = {1, 0, 1, 0, 40000}, prod255[5] = {1, 0, 1, 0, 255}, ratio[4] = {64, 0, 1, 0};
    rows("qvipf_pixcontrast float 1024", QVIM_FLOAT, 0, 1, QVIM_HINT_GREY, one, N, N,
         [](qvimage *s, qvimage *d) { qvipf_pixcontrast(nullptr, s, d, 0.1, 0.9); });
    rows("copy 8-bit 4 pixies 1024", QVIM_UINT8, 8, 4, QVIM_HINT_RGBPAD, two, N, N,
         [](qvimage *s, qvimage *d) { qvip8_copy(nullptr, s, d); });
    rows("pixscale 3/4 16-bit 1024", QVIM_UINT16, 16, 1, QVIM_HINT_GREY, one, N, N,
         [](qvimage *s, qvimage *d) { qvip8_pixscale(nullptr, s, d, 3, 4); });
    rows("copyreverse 1 16-bit 1024", QVIM_UINT16, 16, 1, QVIM_HINT_GREY, one, N, N,
         [](qvimage *s, qvimage *d) { qvip8_copyreverse(nullptr, s, d, 1); });
    rows("area copy 16-bit 1024->640", QVIM_UINT16, 16, 1, QVIM_HINT_GREY, one, 640, 640,
         [](qvimage *s, qvimage *d) { qvip8_copyinterpolate(nullptr, s, d, 0, -1, -1); });
    rows("3x3 lowpass 16-bit 1024", QVIM_UINT16, 16, 1, QVIM_HINT_GREY, one, N, N,
         [](qvimage *s, qvimage *d) { qvip8_3x3lowpass(nullptr, s, d, 4); });
    rows("pairprod {1,0,1,0,40000} 16-bit 1024", QVIM_UINT16, 16, 1, QVIM_HINT_GREY, one, N, N,
         [](qvimage *s, qvimage *d) { qvip8_pairprod(nullptr, s, s, d, 0, prod); });
    rows("pairprod {1,0,1,0,255} 16-bit 1024", QVIM_UINT16, 16, 1, QVIM_HINT_GREY, one, N, N,
         [](qvimage *s, qvimage *d) { qvip8_pairprod(nullptr, s, s, d, 0, prod255); });
    rows("pairratio 64b/a 16-bit 1024", QVIM_UINT16, 16, 1, QVIM_HINT_GREY, one, N, N,
         [](qvimage *s, qvimage *d) { qvip8_pairratio(nullptr, s, s, d, 0, ratio); });
}
