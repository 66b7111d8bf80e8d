// Rotations by 30 degrees about the centre and the radial model on sources of
// several layouts: rows packed, padded by a byte (the rows in place at their
// pitch) and bottom-up (a packed copy of the window), at 1 x 1, 17 x 9,
// 64 x 64 and 1024 x 1024; 8-bit nearest and bilinear, 16-bit bilinear of
// three pixies. The destination is packed. The "peer" of each row is the same
// call on the packed source, so its ratio is the layout's cost; with
// --against, new / old of each layout.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.hpp"
#include "qv_geometry.h"

namespace {

// An image of w x h pixels in a buffer of its own, rows `extra` bytes apart
// beyond their pixels, top-down or bottom-up.
struct laid {
    std::vector<unsigned char> store;
    qvimage img{};
    laid(int w, int h, int type, int pixies, int extra, bool up, unsigned seed)
    {
        const int eb = type == QVIM_UINT8 ? 1 : 2;
        const long row = static_cast<long>(w) * pixies * eb, pitch = row + extra;
        store.assign(static_cast<size_t>(pitch * h + 64), 0);
        const auto a = reinterpret_cast<uintptr_t>(store.data());
        unsigned char *base = store.data() + (64 - a % 64) % 64;
        uint32_t s = seed * 2654435761u + 1;
        for (long i = 0; i < pitch * h; ++i) {
            s = s * 1103515245u + 12345u;
            base[i] = static_cast<unsigned char>(s >> 16);
        }
        img = bench::wrap(up ? base + (h - 1) * pitch : base, w, h, up ? -pitch : pitch, type, type == QVIM_UINT8 ? 8 : 16,
                          pixies);
    }
};

QV_COMPARE_ROWS
{
    struct kind { const char *name; int type, pixies, mode; };
    const kind kinds[] = {{"8-bit 'n'", QVIM_UINT8, 1, 'n'}, {"8-bit 'b'", QVIM_UINT8, 1, 'b'},
                          {"16-bit 3 pixies 'b'", QVIM_UINT16, 3, 'b'}};
    struct layout { const char *name; int extra; bool up; };
    const layout layouts[] = {{"packed", 0, false}, {"padded", 1, false}, {"bottom-up", 0, true}};
    for (const int n : {1, 17, 64, 1024})
        for (const kind &k : kinds) {
            const int h = n == 17 ? 9 : n;
            auto *packed = new laid(n, h, k.type, k.pixies, 0, false, 1);
            auto *dst = new laid(n, h, k.type, k.pixies, 0, false, 2);
            auto *c = new double[2]{(n - 1) / 2.0, (h - 1) / 2.0};
            for (const layout &l : layouts) {
                auto *src = l.extra == 0 && !l.up ? packed : new laid(n, h, k.type, k.pixies, l.extra, l.up, 1);
                const std::string size = std::to_string(n) + "x" + std::to_string(h);
                const int mode = k.mode;
                bench::add("rotate 30 " + std::string(k.name) + " " + size + " " + l.name + " / packed",
                           [=] { qvip8_geotranrotate2(nullptr, &src->img, &dst->img, c, nullptr, nullptr, 30, 1, 1, 0, 0, mode); },
                           [=] {
                               qvip8_geotranrotate2(nullptr, &packed->img, &dst->img, c, nullptr, nullptr, 30, 1, 1, 0, 0,
                                                    mode);
                           });
                if (k.type == QVIM_UINT8 && k.mode == 'b') {
                    static const double coef[8] = {0, 0, 0, 0.1};
                    bench::add("radial 'b' " + size + " " + l.name + " / packed",
                               [=] { qvip8_geotranpincushion2(nullptr, &src->img, &dst->img, 3, coef, c, 1, 1, 1, 'b'); },
                               [=] { qvip8_geotranpincushion2(nullptr, &packed->img, &dst->img, 3, coef, c, 1, 1, 1, 'b'); });
                }
            }
        }
}

}  // namespace
