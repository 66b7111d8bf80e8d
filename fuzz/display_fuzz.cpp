// Display rendering with sizes, layouts, hints, modes, field modes, bits,
// flags, look-up tables, cursors and waterfall blocks drawn from the input,
// over display buffers of exactly the window's size: the line writers run
// without bounds checks, so any write outside the window is caught here.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qv_display.h"
#include "qv_memory.h"
#include "qv_image.h"
#include "qv_status.h"

namespace {

// Hands out the fuzz input a byte at a time. Once it is used up each byte reads as 0, so a short
// input still gives a full, repeatable set of choices.
struct reader {
    const uint8_t *p;
    size_t n;
    uint8_t byte()
    {
        if (!n) return 0;
        --n;
        return *p++;
    }
    int pick(int count) { return byte() % count; }
};

struct image {
    std::vector<uint8_t> px;
    qvimage img{};
    // The buffer holds exactly w * h * pixies elements, without padding, so a write past the end
    // leaves the vector. img works on px in place: px must stay alive and keep its size while img
    // is used. Without fill each byte is 0x5A.
    bool make(int w, int h, int type, int bits, int pixies, int hint, reader *fill)
    {
        const int es = type == QVIM_UINT16 ? 2 : type == QVIM_FLOAT ? 4 : 1;
        px.assign(size_t(w) * h * pixies * es, 0x5A);
        if (fill)
            for (size_t i = 0; i < px.size(); ++i) px[i] = fill->byte();
        if (type == QVIM_FLOAT)
            for (size_t i = 0; i + 4 <= px.size(); i += 4) {
                // The first byte of each four becomes a value from 0 to 1 (51 gives 0.2), as raw
                // bytes could form a NaN or a huge number.
                float f = px[i] / 255.0f;
                std::memcpy(&px[i], &f, 4);
            }
        qvxy d{w, h};
        return qvimage_memory(&img, px.data(), &d, 0, type, bits, pixies, hint, 0) == 0;
    }
};

struct stopper {
    // Must stay the first member: stop_after casts the qvabort pointer back to the whole stopper.
    qvabort ab{};
    int left = 0;
    int counter = 0;
};
int stop_after(qvabort *self, int, int)
{
    auto *s = reinterpret_cast<stopper *>(self);
    // Each call that lets the work go on also raises the counter count_of reports. With left 3,
    // three calls return 0 and bring the counter to 3; the fourth returns 1.
    if (s->left-- <= 0) return 1;
    ++s->counter;
    return 0;
}
int count_of(void *user) { return static_cast<stopper *>(user)->counter; }
void on_block(void *, qvimage *, int, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The settings below take 20 to 22 bytes, so a 16-byte input runs with the last ones read as
    // 0: position (-8, -8) and no cursor.
    if (size < 16) return 0;
    reader r{data, size};
    const int sw = 1 + r.pick(64), sh = 1 + r.pick(64), dw = 1 + r.pick(64), dh = 1 + r.pick(64);
    static const int src_pixies[] = {1, 3, 4, 2};
    static const int src_hints[] = {0, QVIM_HINT_GREY, QVIM_HINT_BGR, QVIM_HINT_BGRPAD, QVIM_HINT_RGBPAD, QVIM_HINT_RGB};
    static const int types[] = {QVIM_UINT8, QVIM_UINT16, QVIM_FLOAT};
    const int st = types[r.pick(3)];
    const int sp = src_pixies[r.pick(4)];
    int sbits = st == QVIM_UINT8 ? 8 : st == QVIM_UINT16 ? 9 + r.pick(8) : 0;
    int shint = src_hints[r.pick(6)];
    // A hint that does not fit the pixie count is replaced, not rejected, so the input is not
    // wasted: three pixies with the grey hint become BGR.
    if (sp == 1) shint = QVIM_HINT_GREY;
    else if (sp == 3 && shint != QVIM_HINT_BGR && shint != QVIM_HINT_RGB) shint = QVIM_HINT_BGR;
    else if (sp == 4 && shint != QVIM_HINT_BGRPAD && shint != QVIM_HINT_RGBPAD) shint = QVIM_HINT_BGRPAD;
    else if (sp == 2) shint = 0;

    static const int disp_kinds[][2] = {{1, QVIM_HINT_GREY}, {2, QVIM_HINT_CBYCRY}, {2, QVIM_HINT_YCBYCR},
                                        {2, QVIM_HINT_CRYCBY}, {2, QVIM_HINT_YCRYCB}, {2, QVIM_HINT_YCRCB},
                                        {3, QVIM_HINT_BGR}, {3, QVIM_HINT_RGB}, {4, QVIM_HINT_BGRPAD},
                                        {4, QVIM_HINT_RGBPAD}, {5, 0}, {3, 0}};
    const auto &dk = disp_kinds[r.pick(12)];
    const int dbits = dk[0] == 1 ? 1 + r.pick(8) : 8;
    static const int lut_pixies[] = {0, 1, 2, 3, 4};
    const int lp = lut_pixies[r.pick(5)];
    const int lw = 1 << r.pick(10);
    const bool deeplut = r.byte() & 1;
    static const int modes[] = {'b', 'n', 'o', '1', 's', 'x'};
    const int mode = modes[r.pick(6)];
    static const int fields[] = {0, 1, 2, 41, 42, 21, 22};
    const int field = fields[r.pick(7)];
    const int bits = r.pick(11) - 1;
    const int flags = r.pick(8);
    const int every = 1 + r.pick(70);
    // Braces evaluate left to right, so x takes its byte before y. Both range from -8 to 71, off
    // either side of a display at most 64 wide and high.
    qvxy pos{r.pick(80) - 8, r.pick(80) - 8};
    const int curlen = r.pick(160);
    const int dir = r.byte() & 1;

    image src, disp, lut, cur;
    // A source the library refuses ends the case quietly, while the display, table and cursor
    // below must be accepted.
    if (!src.make(sw, sh, st, sbits, sp, shint, &r)) return 0;
    if (!disp.make(dw, dh, QVIM_UINT8, dbits, dk[0], dk[1], nullptr)) std::abort();
    qvimage *lutp = nullptr;
    if (lp) {
        if (!lut.make(lw, 1, deeplut ? QVIM_UINT16 : QVIM_UINT8, deeplut ? 12 : 8, lp,
                      lp >= 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY, &r))
            std::abort();
        lutp = &lut.img;
    }
    qvimage *curp = nullptr;
    if (curlen > 0) {
        // The cursor shares the display's pixies and hint but keeps 8 bits even where the display
        // has fewer. At up to 159 pixels it can be longer than the display is wide.
        if (!cur.make(curlen, 1, QVIM_UINT8, 8, dk[0], dk[1], &r)) std::abort();
        curp = &cur.img;
    }

    int a = qvio8_vgadisplay(nullptr, &src.img, lutp, bits, mode, flags, field, &disp.img, &pos, curp);
    // A negative status is an accepted refusal; only values above 1 fail.
    if (a > 1) std::abort();
    qvio8_displaystate *state = nullptr;
    if (qvio8_vgadisplayInit(nullptr, &state, &src.img, lutp, bits, mode, flags, field, &disp.img, &pos, curp) == 0) {
        // After a successful Init, Draw with the same arguments must succeed too. A failed Init
        // must leave state null, since nothing here would release it.
        if (qvio8_vgadisplayDraw(nullptr, &state, &src.img, lutp, bits, mode, flags, field, &disp.img) != 0)
            std::abort();
        qvfreep(&state);
    } else if (state) {
        std::abort();
    }
    if (curp) {
        const int c = qvio8_vgacursor(nullptr, &src.img, mode, field, &disp.img, &pos, curp);
        (void)c;
    }
    qvxy p = pos;
    if (qvio8_vgacoord(&src.img, mode, field, &disp.img, &p) < -1) std::abort();
    // The call takes p by pointer and may change it, so the second variant starts from pos again.
    p = pos;
    if (qvio8_vgacoord1(&src.img, mode, field, &disp.img, &p) < -1) std::abort();

    // The waterfall draws source line 0 for a few counter changes.
    stopper s;
    s.ab.f = stop_after;
    // Grants 1 to 7 calls before the stop: every 20 gives 1 + 6 = 7. Left at 0, the first call
    // would already stop the waterfall.
    s.left = 1 + (every % 7);
    int32_t stats[3];
    qvio8_vgawaterfall(&s.ab, count_of, &s, &src.img, lutp, bits, mode, flags, dir, &disp.img, every,
                       (flags & 1) ? on_block : nullptr, nullptr, stats);
    return 0;
}
