// Display line writers: one display line from one line of 8-bit source values
// (bit reduction, rounding or dithering for grey displays, look-up tables,
// grey-to-colour expansion, red/blue order, 4:2:2 packing), with the
// cross-hair cursor exchanged while the picture is drawn; the choice of the
// writer and its tables; the cursor buffers' preparation and clean-up.
#include <cstring>

#include "qv_colour_kernels.h"
#include "qv_colour_views.h"
#include "qv_converter.h"
#include "qv_point_kernels.h"
#include "qv_status.h"
#include "image/image_record.hpp"
#include "io/display.hpp"

namespace qv::display {
namespace {

constexpr u32 kDisplayMode = QVIM_SCAN_NOCHECK;            // sizes are within the window by construction
constexpr u32 kDisplayType = QVIM_UINT8 | QVIM_DT_LOW;     // 8-bit values at their own bits

inline bool rgb_hint(int h) { return h == QVIM_HINT_RGBPAD || h == QVIM_HINT_RGB; }
inline bool bgr_hint(int h) { return h == QVIM_HINT_BGR || h == QVIM_HINT_BGRPAD; }
inline u32 mask_of(int n) { return n >= 32 ? 0xFFFFFFFFu : (u32{1} << n) - 1; }

// ---- Cursor exchange --------------------------------------------------------

// Exchanges the cursor pixels of display row y with the rendered row in buf
// (dw pixels of s->p bytes): the whole row on the cursor row, else the pixel
// at the cursor column with the vertical pixel y.
inline void cursor_exchange(state *s, u8 *buf, int y)
{
    const size_t p = static_cast<size_t>(s->p);
    u8 *cb = s->curbuf[0];
    if (y == s->cy) {
        u8 *h = cb + static_cast<size_t>(s->z.dh) * p;
        const size_t n = static_cast<size_t>(s->z.dw) * p;
        for (size_t i = 0; i < n; ++i) {
            u8 t = buf[i];
            buf[i] = h[i];
            h[i] = t;
        }
    } else {
        u8 *a = buf + static_cast<size_t>(s->cx) * p;
        u8 *b = cb + static_cast<size_t>(y) * p;
        for (size_t i = 0; i < p; ++i) {
            u8 t = a[i];
            a[i] = b[i];
            b[i] = t;
        }
    }
    s->exchanged = true;
}

// Writes a finished display row held in a modifiable buffer.
inline void emit(state *s, u8 *buf, int y)
{
    if (s->curactive) cursor_exchange(s, buf, y);
    s->display->iorite(s->display, 0, buf, static_cast<u32>(s->z.dw), 0, y);
}

// Writes a row that must not be modified (direct source memory): the row
// first, then the cursor pixel alone, saving the rendered pixel.
inline void emit_const(state *s, const u8 *row, int y)
{
    qvimage *d = s->display;
    const u32 dw = static_cast<u32>(s->z.dw);
    if (!s->curactive) {
        d->iorite(d, 0, const_cast<u8 *>(row), dw, 0, y);
        return;
    }
    const size_t p = static_cast<size_t>(s->p);
    u8 *cb = s->curbuf[0];
    if (y == s->cy) {
        u8 *h = cb + static_cast<size_t>(s->z.dh) * p;
        d->iorite(d, 0, h, dw, 0, y);
        std::memcpy(h, row, dw * p);
    } else {
        d->iorite(d, 0, const_cast<u8 *>(row), dw, 0, y);
        u8 *v = cb + static_cast<size_t>(y) * p;
        d->iorite(d, 0, v, 1, s->cx, y);
        std::memcpy(v, row + static_cast<size_t>(s->cx) * p, p);
    }
    s->exchanged = true;
}

// ---- Grey displays ------------------------------------------------------------

void drawline11rite(state *s, const u8 *line, u32 flags, int y)
{
    const size_t n = static_cast<size_t>(s->z.dw);
    const bool inplace = (flags & (kLineChangeable | kLineBuffer)) == (kLineChangeable | kLineBuffer);
    if (s->bits == 8 && !s->applylut) {
        if (inplace) emit(s, const_cast<u8 *>(line), y);
        else emit_const(s, line, y);
        return;
    }
    u8 *out = inplace ? const_cast<u8 *>(line) : s->line;
    npfpix1_2xlat_i(line, out, 0, 0, n, 0, s->shift);
    emit(s, out, y);
}

void drawline11slow(state *s, const u8 *line, u32, int y)
{
    const size_t n = static_cast<size_t>(s->z.dw);
    u8 *out = s->line;
    if (s->applylut) {
        const u8 *lt = s->tables;
        for (size_t i = 0; i < n; ++i) out[i] = lt[line[i]];
    } else {
        std::memcpy(out, line, n);
    }
    if (s->dither) {
        // The dither output table holds the shifted values already.
        unsigned e = 0;
        const u8 *o = s->dout, *de = s->derr;
        for (size_t i = 0; i < n; ++i) {
            const unsigned k = (static_cast<unsigned>(out[i]) >> 2) * 64u + e;
            out[i] = o[k];
            e = de[k];
        }
        emit(s, out, y);
        return;
    } else if (s->bits != 8) {
        const u8 *r = s->round;
        for (size_t i = 0; i < n; ++i) out[i] = r[out[i]];
    }
    if (s->bits != 8) {
        const u8 *t = s->shift;
        for (size_t i = 0; i < n; ++i) out[i] = t[out[i]];
    }
    emit(s, out, y);
}

// ---- Grey source on colour displays ------------------------------------------

void drawline13rite(state *s, const u8 *line, u32, int y)
{
    const size_t n = static_cast<size_t>(s->z.dw);
    const int dp = s->dpix;
    u8 *out = s->line;
    if (dp == 3) {
        for (size_t i = 0; i < n; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = line[i];
    } else if (dp == 4) {
        for (size_t i = 0; i < n; ++i) out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = out[4 * i + 3] = line[i];
    } else {
        for (size_t i = 0; i < n; ++i) {
            u8 *q = out + i * static_cast<size_t>(dp);
            q[0] = q[1] = q[2] = line[i];
        }
    }
    emit(s, out, y);
}

void drawline13lutrite(state *s, const u8 *line, u32, int y)
{
    const size_t n = static_cast<size_t>(s->z.dw);
    const size_t dp = static_cast<size_t>(s->dpix);
    const u8 *pal = s->tables;
    u8 *out = s->line;
    for (size_t i = 0; i < n; ++i) {
        const u8 *e = pal + 4u * line[i];
        u8 *q = out + i * dp;
        q[0] = e[0];
        q[1] = e[1];
        q[2] = e[2];
    }
    emit(s, out, y);
}

// ---- Colour on colour ------------------------------------------------------------

// Red and blue exchanged in pixels of P bytes (src may equal dst).
template <int P>
inline void swap_rb(const u8 *src, u8 *dst, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const u8 *a = src + i * P;
        u8 *q = dst + i * P;
        const u8 r0 = a[0], g = a[1], b2 = a[2];
        q[0] = b2;
        q[1] = g;
        q[2] = r0;
        if (P == 4) q[3] = a[3];
    }
}

// Row y of a plain 8-bit display (pixels of s->p bytes) in memory, where the
// display maps its rows whole; null otherwise. Release with s->dmap.release().
u8 *display_row(state *s, int y)
{
    qvimage *d = s->display;
    if (s->dmap.img != d) {
        s->dmap = qv::frame::mapper{d};
        const bool plain = (d->data.pixtype & 0xFF) == QVIM_UINT8 && qv::used_bits(d) == 8;
        if (!plain || d->imapset(d, 0, kDisplayType, s->dmask) < 0) s->dmap.credit = 0;
    }
    return static_cast<u8 *>(s->dmap.line(y, s->z.dw, s->p));
}

void drawline3rite(state *s, const u8 *line, u32 flags, int y)
{
    const size_t n = static_cast<size_t>(s->z.dw);
    const size_t sp = static_cast<size_t>(s->srcpix);
    if (!s->swap) {
        if (flags & kLineChangeable) emit(s, const_cast<u8 *>(line), y);
        else emit_const(s, line, y);
        return;
    }
    if (sp == 3 && !s->curactive) {
        // Swapped straight into the display's row where it lies in memory
        // (apart from the line, or the line itself).
        u8 *row = display_row(s, y);
        const size_t bytes = 3 * n;
        const bool apart = row && (row == line || row + bytes <= line || line + bytes <= row);
        if (apart) npfclx1_RGBxtoBGRx_2n(line, row, 3, 3, n, 0, nullptr);
        s->dmap.release();
        if (apart) return;
    }
    u8 *out = (flags & kLineChangeable) ? const_cast<u8 *>(line) : s->line;
    if (sp == 3) npfclx1_RGBxtoBGRx_2n(line, out, 3, 3, n, 0, nullptr);
    else swap_rb<4>(line, out, n);
    emit(s, out, y);
}

void drawline3xrite(state *s, const u8 *line, u32, int y)
{
    const size_t n = static_cast<size_t>(s->z.dw);
    const size_t sp = static_cast<size_t>(s->srcpix), dp = static_cast<size_t>(s->dpix);
    const size_t i0 = s->swap ? 2 : 0, i2 = s->swap ? 0 : 2;
    u8 *out = s->line;
    for (size_t i = 0; i < n; ++i) {
        const u8 *a = line + i * sp;
        u8 *q = out + i * dp;
        q[0] = a[i0];
        q[1] = a[1];
        q[2] = a[i2];
    }
    emit(s, out, y);
}

// Applies the three planes to n source pixels into 3-byte (stride dp) pixels.
inline void planes_apply(const state *s, const u8 *line, u8 *out, size_t n, size_t dp)
{
    const size_t sp = static_cast<size_t>(s->srcpix);
    const size_t i0 = s->swap ? 2 : 0, i2 = s->swap ? 0 : 2;
    const u8 *p0 = s->tables, *p1 = s->tables + 256, *p2 = s->tables + 512;
    for (size_t i = 0; i < n; ++i) {
        const u8 *a = line + i * sp;
        u8 *q = out + i * dp;
        q[0] = p0[a[i0]];
        q[1] = p1[a[1]];
        q[2] = p2[a[i2]];
    }
}

void drawline3lutrite(state *s, const u8 *line, u32, int y)
{
    planes_apply(s, line, s->line, static_cast<size_t>(s->z.dw), static_cast<size_t>(s->dpix));
    emit(s, s->line, y);
}

// ---- 4:2:2 displays ----------------------------------------------------------------

// Packs n pixels of blue-green-red (Bgr) or red-green-blue input of stride
// ss bytes into the line buffer and writes the line. No cursor exchange.
template <bool ChromaFirst>
inline void pack422(state *s, const u8 *src, i64 ss, bool bgr, int y)
{
    const size_t n = static_cast<size_t>(s->z.dw);
    if (ChromaFirst) {
        if (bgr) npfclx1_BGRtoUYVY_std(src, s->line, ss, 2, n, s->phase, nullptr);
        else npfclx1_RGBtoUYVY_std(src, s->line, ss, 2, n, s->phase, nullptr);
    } else {
        if (bgr) npfclx1_BGRtoYUYV_std(src, s->line, ss, 2, n, s->phase, nullptr);
        else npfclx1_RGBtoYUYV_std(src, s->line, ss, 2, n, s->phase, nullptr);
    }
    s->display->iorite(s->display, 0, s->line, static_cast<u32>(n), 0, y);
}

template <bool ChromaFirst>
void colour422(state *s, const u8 *line, u32, int y)
{
    pack422<ChromaFirst>(s, line, s->srcpix, !s->swap, y);
}

template <bool ChromaFirst>
void colour422lut(state *s, const u8 *line, u32, int y)
{
    planes_apply(s, line, s->scratch, static_cast<size_t>(s->z.dw), 3);
    pack422<ChromaFirst>(s, s->scratch, 3, true, y);
}

template <bool ChromaFirst>
void grey422lut(state *s, const u8 *line, u32, int y)
{
    const size_t n = static_cast<size_t>(s->z.dw);
    const u32 *pal = reinterpret_cast<const u32 *>(s->tables);
    u32 *q = reinterpret_cast<u32 *>(s->scratch);
    for (size_t i = 0; i < n; ++i) q[i] = pal[line[i]];
    pack422<ChromaFirst>(s, s->scratch, 4, true, y);
}

// Luma only: the chroma bytes hold the neutral 128 put there at set-up.
template <bool LumaFirst, bool Lut>
void grey422(state *s, const u8 *line, u32, int y)
{
    const size_t n = static_cast<size_t>(s->z.dw);
    u8 *out = s->line + (LumaFirst ? 0 : 1);
    if (Lut) {
        const u8 *t = s->tables;
        for (size_t i = 0; i < n; ++i) out[2 * i] = t[line[i]];
    } else {
        for (size_t i = 0; i < n; ++i) out[2 * i] = line[i];
    }
    s->display->iorite(s->display, 0, s->line, static_cast<u32>(n), 0, y);
}

// The 4:2:2 writers by display hint: hints 18 and 50 put the chroma byte
// first, 34 and 66 the luma byte; the hints of a pair differ in phase only.
constexpr writer_fn drawline3VYUYrite = colour422<true>;
constexpr writer_fn drawline3UYVYrite = colour422<true>;
constexpr writer_fn drawline3YVYUrite = colour422<false>;
constexpr writer_fn drawline3YUYVrite = colour422<false>;
constexpr writer_fn drawline3VYUYlutrite = colour422lut<true>;
constexpr writer_fn drawline3UYVYlutrite = colour422lut<true>;
constexpr writer_fn drawline3YVYUlutrite = colour422lut<false>;
constexpr writer_fn drawline3YUYVlutrite = colour422lut<false>;
constexpr writer_fn drawline13VYUYlutrite = grey422lut<true>;
constexpr writer_fn drawline13UYVYlutrite = grey422lut<true>;
constexpr writer_fn drawline13YVYUlutrite = grey422lut<false>;
constexpr writer_fn drawline13YUYVlutrite = grey422lut<false>;
constexpr writer_fn drawline1UYVYrite = grey422<false, false>;
constexpr writer_fn drawline1YUYVrite = grey422<true, false>;
constexpr writer_fn drawline1UYVYlutrite = grey422<false, true>;
constexpr writer_fn drawline1YUYVlutrite = grey422<true, true>;

// ---- Tables ---------------------------------------------------------------------------

void build_shift(state *s, const u8 *lut)
{
    const int sh = 8 - s->bits;
    for (int v = 0; v < 256; ++v) s->shift[v] = static_cast<u8>((lut ? lut[v] : v) >> sh);
}

void build_round(state *s)
{
    const int b = s->bits;
    const int add = b <= 7 ? 1 << (7 - b) : 0;
    const int keep = ((1 << b) - 1) << (8 - b);
    for (int v = 0; v < 256; ++v) {
        int r = v + add;
        if (r > 255) r = 255;
        s->round[v] = static_cast<u8>(r & keep);
    }
}

// Two 64 x 64 tables indexed by (v >> 2) * 64 + e, e the carried error in
// units of 4 as a 6-bit two's-complement number: the output (a multiple of
// 16 up to 240) and the next error.
void build_dither(state *s)
{
    for (int q = 0; q < 64; ++q) {
        for (int e = 0; e < 64; ++e) {
            const int es = e >= 32 ? e - 64 : e;
            const int g = 4 * q + 4 * es;
            int o;
            if (g < 0) o = 0;
            else if (g > 240) o = 240;
            else {
                o = (g & 0xF0) + ((g & 8) ? 16 : 0);
                if (o > 240) o = 240;
            }
            const int d = g - o;
            const int k = q * 64 + e;
            s->dout[k] = static_cast<u8>(o);
            s->derr[k] = d < -128 ? u8{32} : static_cast<u8>(((d > 127 ? 127 : d) & 0xFF) >> 2);
        }
    }
}

enum class tablekind { single, triple, palette };

// Reads the LUT image as 8-bit values seen as 256 entries into the table
// area. -5 for a short read; view and set-up failures are returned.
int read_lut(state *s, tablekind kind)
{
    qvimage *lut = s->lut;
    qvimdata d{};
    int r = qviminitdata(&d, QVIM_UINT8, 8, lut->data.pixies, lut->data.colorhint);
    if (r < 0) return r;
    d.place.justify = QVIM_JUST_ALL;
    r = qvimage_converter(&s->lutconv, lut, &d, 0, 0, 8, 1);
    if (r < 0) return r;
    r = qvimage_lutconvert(&s->lut256, &s->lutconv, 256, 1);
    if (r < 0) return r;
    qvimage *v = &s->lut256;
    const int lp = lut->data.pixies;
    const int hint = lut->data.colorhint;
    auto read = [&](u32 mask, u8 *dst) -> int {
        int a = v->ioset(v, 0, kDisplayType, mask);
        if (a < 0) return a;
        if (v->ioread(v, 0, dst, 256, 0, 0) < 256) return QV_ESTATE;
        return 0;
    };
    u8 *t = s->tables;
    switch (kind) {
    case tablekind::single:
        return read(lp == 1 ? 1u : 2u, t);
    case tablekind::triple:
        if (lp < 3) {
            if ((r = read(1u, t)) < 0) return r;
            std::memcpy(t + 256, t, 256);
            std::memcpy(t + 512, t, 256);
            return 0;
        }
        for (int i = 0; i < 3; ++i) {
            const int c = rgb_hint(hint) ? 2 - i : i;
            if ((r = read(u32{1} << c, t + 256 * i)) < 0) return r;
        }
        return 0;
    case tablekind::palette:
        if (lp >= 4) {
            if ((r = read(0xFu, t)) < 0) return r;
        } else {
            u8 *tmp = s->scratch;  // at least 1024 bytes
            if ((r = read(0x7u, tmp)) < 0) return r;
            for (int i = 0; i < 256; ++i) {
                t[4 * i] = tmp[3 * i];
                t[4 * i + 1] = tmp[3 * i + 1];
                t[4 * i + 2] = tmp[3 * i + 2];
                t[4 * i + 3] = 0;
            }
        }
        if (rgb_hint(hint))
            for (int i = 0; i < 256; ++i) {
                u8 x = t[4 * i];
                t[4 * i] = t[4 * i + 2];
                t[4 * i + 2] = x;
            }
        return 0;
    }
    return 0;
}

int set_display(state *s, u32 mask)
{
    int r = s->display->ioset(s->display, kDisplayMode, kDisplayType, mask);
    if (r < 0) return r;
    s->dmask = mask;
    return 0;
}

}  // namespace

int choose_writer(state *s)
{
    qvimage *src = s->source, *disp = s->display;
    const int sp = src->data.pixies;
    const int dp = disp->data.pixies;
    s->srcpix = sp;
    if (sp != 1 && sp != 3 && sp != 4) return QV_EPIXIES;
    int dh = disp->data.colorhint;
    // Grey and colour displays without a hint take the usual layout; a 4:2:2
    // display must name its component order (no default: the check below refuses it).
    if (dh == 0) dh = dp == 1 ? QVIM_HINT_GREY : dp == 3 ? QVIM_HINT_BGR : dp == 4 ? QVIM_HINT_BGRPAD : 0;
    s->dhint = dh;
    s->dpix = dp;
    const int sh = src->data.colorhint;
    const lutkind lk = s->lk;
    int r;
    if (dp == 2) {
        if (dh != QVIM_HINT_CBYCRY && dh != QVIM_HINT_YCBYCR && dh != QVIM_HINT_CRYCBY && dh != QVIM_HINT_YCRYCB)
            return QV_EPIXIES;
        s->is422 = true;
        const bool chroma_first = dh == QVIM_HINT_CBYCRY || dh == QVIM_HINT_CRYCBY;
        const int par = disp->window.nw.x & 1;
        s->phase = (dh == QVIM_HINT_CRYCBY || dh == QVIM_HINT_YCRYCB) ? par ^ 1 : par;
        s->swap = rgb_hint(sh);
        if (sp == 1) {
            if (lk == lutkind::colour) {
                s->writer = chroma_first ? (dh == QVIM_HINT_CBYCRY ? drawline13VYUYlutrite : drawline13UYVYlutrite)
                                         : (dh == QVIM_HINT_YCBYCR ? drawline13YVYUlutrite : drawline13YUYVlutrite);
                if ((r = read_lut(s, tablekind::palette)) < 0) return r;
            } else if (lk == lutkind::grey) {
                s->writer = chroma_first ? drawline1UYVYlutrite : drawline1YUYVlutrite;
                if ((r = read_lut(s, tablekind::single)) < 0) return r;
            } else {
                s->writer = chroma_first ? drawline1UYVYrite : drawline1YUYVrite;
            }
            // The chroma bytes stay neutral for every line.
            const size_t n = static_cast<size_t>(s->z.dw);
            for (size_t i = 0; i < n; ++i) s->line[2 * i + (chroma_first ? 0 : 1)] = 128;
        } else if (lk == lutkind::colour) {
            s->writer = chroma_first ? (dh == QVIM_HINT_CBYCRY ? drawline3VYUYlutrite : drawline3UYVYlutrite)
                                     : (dh == QVIM_HINT_YCBYCR ? drawline3YVYUlutrite : drawline3YUYVlutrite);
            if ((r = read_lut(s, tablekind::triple)) < 0) return r;
        } else {
            s->writer = chroma_first ? (dh == QVIM_HINT_CBYCRY ? drawline3VYUYrite : drawline3UYVYrite)
                                     : (dh == QVIM_HINT_YCBYCR ? drawline3YVYUrite : drawline3YUYVrite);
        }
        s->p = 2;
        return set_display(s, 3u);
    }
    if (sp == 1 && dp == 1) {
        s->bits7 = s->bits == 7;
        const bool eight = qv::used_bits(disp) == 8;
        if (s->applylut && (r = read_lut(s, tablekind::single)) < 0) return r;
        s->p = 1;
        if (s->dither) {
            build_dither(s);
            build_shift(s, nullptr);
            if (s->bits != 8)
                for (int k = 0; k < 4096; ++k) s->dout[k] = s->shift[s->dout[k]];
            s->writer = drawline11slow;
            return set_display(s, 1u);
        }
        if (eight) {
            build_shift(s, s->applylut ? s->tables : nullptr);
            s->writer = drawline11rite;
            s->plaingrey = s->bits == 8 && !s->applylut;
            return set_display(s, mask_of(dp));
        }
        build_round(s);
        build_shift(s, nullptr);
        s->writer = drawline11slow;
        return set_display(s, 1u);
    }
    if (dp == 1) return QV_EPIXIES;  // colour on grey (the set-up views it as grey first)
    s->swap = (rgb_hint(sh) && bgr_hint(dh)) || (bgr_hint(sh) && rgb_hint(dh));
    s->p = dp;
    if (sp == 1) {
        if (lk == lutkind::colour) {
            if ((r = read_lut(s, tablekind::palette)) < 0) return r;
            s->writer = drawline13lutrite;
        } else {
            s->writer = drawline13rite;
        }
        return set_display(s, mask_of(dp));
    }
    if (lk == lutkind::colour) {
        if ((r = read_lut(s, tablekind::triple)) < 0) return r;
        s->writer = drawline3lutrite;
        return set_display(s, mask_of(dp));
    }
    if (set_display(s, mask_of(sp)) >= 0) {
        s->writer = drawline3rite;
        s->dpix = sp;
        s->p = sp;
        if (bgr_hint(dh)) s->dhint = sp == 3 ? QVIM_HINT_BGR : QVIM_HINT_BGRPAD;
        else if (rgb_hint(dh)) s->dhint = sp == 3 ? QVIM_HINT_RGB : QVIM_HINT_RGBPAD;
        return 0;
    }
    s->writer = drawline3xrite;
    return set_display(s, mask_of(dp));
}

int cursor_prepare(state *s, qvimage *cursor, int nbufs, int hint, int npix, u32 dtype)
{
    if (hint == 0) hint = npix == 1 ? QVIM_HINT_GREY : npix == 2 ? QVIM_HINT_YCBYCR : npix == 3 ? QVIM_HINT_BGR
                          : npix == 4 ? QVIM_HINT_BGRPAD : 0;
    qvimage *c = cursor;
    if (cursor->data.colorhint != 0 && hint != 0 && cursor->data.colorhint != hint) {
        int r = qvimage_colorconverter(&s->curview, cursor, hint, 0);
        if (r < 0) return r;
        c = &s->curview;
    }
    s->cursorimg = c;
    s->curdtype = dtype;
    // Wrapping read with bounds checks: a cursor image shorter than the
    // cursor answers fewer pixels rather than being read past its end.
    int r = c->ioset(c, QVIM_SCAN_WRAP, dtype, mask_of(npix));
    if (r < 0) return r;
    const u32 n = static_cast<u32>(s->z.dw) + static_cast<u32>(s->z.dh);
    if (c->ioread(c, 0, s->curbuf[0], n, 0, 0) < n) return QV_EARG;
    if (nbufs > 1) std::memcpy(s->curbuf[1], s->curbuf[0], s->curbytes);
    return 0;
}

int cursor_cleanup(state *s, int which)
{
    qvimage *c = s->cursorimg;
    if (!c) return 0;
    const u32 n = static_cast<u32>(s->z.dw) + static_cast<u32>(s->z.dh);
    int r = c->ioset(c, QVIM_SCAN_WRAP, s->curdtype, mask_of(s->p / static_cast<int>(qvimdatasize(s->curdtype))));
    if (r < 0) return r;
    if (c->iorite(c, 0, s->curbuf[which], n, 0, 0) < n) return QV_EARG;
    return 0;
}

}  // namespace qv::display
