// The soft-font loader over arbitrary files; an accepted font has both descriptor queries
// answered for every code (each descriptor inside the block) and a text drawn ink only and
// with a background box into small 8- and 16-bit images, then it is unloaded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_pcl_font.h"
#include "qv_status.h"

namespace {

void draw_into(const qvip8pclfont *font, int pixtype, int pixies, const uint8_t *text, int length)
{
    const int w = 48, h = 24;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * pixies * (pixtype == QVIM_UINT16 ? 2 : 1), 3);
    const qvxy dims{w, h};
    qvimage img;
    if (qvimage_memory(&img, px.data(), &dims, 0, pixtype, pixtype == QVIM_UINT16 ? 16 : 8, pixies,
                       pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY, 0) != 0)
        std::abort();
    qvimage_setwind(&img, 2, 1, 45, 23);
    const qvxywind before = img.window;
    const uint32_t fore[4] = {250, 1, 2, 3}, back[4] = {5, 6, 7, 8};
    // Ink only, then boxed with gaps, each from a few positions, continuing the same x.
    for (int background : {-1, 0})
        for (const qvxy start : {qvxy{2, 22}, qvxy{20, 12}, qvxy{44, 1}}) {
            qvxy pos = start;
            for (int round = 0; round < 2; ++round) {
                const int r = qvip8_pclfontdraw(nullptr, &img, font, &pos, text, length, 0, 0, round, 2 - round,
                                                background, back, fore);
                if (r > length) std::abort();
                if (r < 0) break;
            }
            if (std::memcmp(&img.window, &before, sizeof before) != 0) std::abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qv_fuzz::memfile in(data, size);
    qvip8pclfont *font = nullptr;
    if (qvip8_pclfontload(in.path.c_str(), &font, nullptr) != 0) {
        if (font) std::abort();
        return 0;
    }
    const auto *block = reinterpret_cast<const uint8_t *>(font);
    const uint8_t *end = block + sizeof(qvip8pclfont) + size;
    const auto *desc = static_cast<const uint8_t *>(qvip8_pclfontinfo(font));
    uint8_t out[64];
    if (!desc || desc + 64 > end || qvip8_pclfontinfo2(font, out, 64) != 0 || std::memcmp(out, desc, 64) != 0)
        std::abort();
    for (int code = 0; code < 256; ++code) {
        const auto *c = static_cast<const uint8_t *>(qvip8_pclfontcinfo(font, code));
        const int r = qvip8_pclfontcinfo2(font, code, out, 16);
        if ((c == nullptr) != (r == QV_EABSENT)) std::abort();
        if (!c) continue;
        uint16_t width, height;
        std::memcpy(&width, c + QVIP8_PCLCHAR_WIDTH, 2);
        std::memcpy(&height, c + QVIP8_PCLCHAR_HEIGHT, 2);
        if (c + QVIP8_PCLCHAR_BITMAP + size_t{height} * ((width + 7u) / 8u) > end) std::abort();
        if (std::memcmp(out, c, 16) != 0) std::abort();
    }
    // Every code once, and a short text of the codes present.
    uint8_t all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    uint8_t some[8];
    int n = 0;
    for (int code = 0; code < 256 && n < 8; ++code)
        if (qvip8_pclfontcinfo(font, code)) some[n++] = static_cast<uint8_t>(code);
    for (int pixtype : {QVIM_UINT8, QVIM_UINT16})
        for (int pixies : {1, 3}) {
            draw_into(font, pixtype, pixies, all, 256);
            if (n > 0) draw_into(font, pixtype, pixies, some, n);
        }
    qvip8_pclfontunload(&font);
    if (font) std::abort();
    return 0;
}
