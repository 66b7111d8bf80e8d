// The spectrum view: a half-plane spectrum (W x (H/2 + 1) float pairs) seen
// as the full W x H conjugate-symmetric spectrum. Rows below the stored ones
// are read as the conjugates of the point-mirrored stored pixels; writes to
// them are dropped (each still consumes its pixel of the caller's buffer).
#include <algorithm>
#include <cstring>

#include "image/image_record.hpp"
#include "image/view_kit.hpp"
#include "qv_fft.h"
#include "qv_fft_ops.h"

namespace qv::spectrum {
namespace {

using viewkit::parent_as;

#pragma pack(push, 4)
// Packing to 4 bytes puts the pointer right behind mode with no padding, even where pointers take
// 8 bytes. The assertion below stops the record from growing into the parent reference.
struct state {
    u32 mode;  // scan mode of the last ioset
    qvimacclenfn acclen;
};
#pragma pack(pop)
static_assert(sizeof(state) <= viewkit::parent_at, "spectrum view state overlaps the parent reference");

constexpr i64 kPixel = 8;  // two floats

inline state *st(qvimage *v) { return state_of<state>(v); }
inline qvimage *parent(qvimage *v) { return parent_as<qvimage>(v); }

// Full spectrum size: W from the view's extent, H likewise; stored rows Hc.
inline i64 full_w(const qvimage *v) { return i64{v->extent.se.x} - v->extent.nw.x; }
inline i64 full_h(const qvimage *v) { return i64{v->extent.se.y} - v->extent.nw.y; }
inline i64 stored_h(qvimage *p) { return i64{p->extent.se.y} - p->extent.nw.y; }

inline void conj_pixel(float *px)
{
    px[1] = -px[1];
}

// Clamps count to the length acclen gives for this start point; it needs an ioset that succeeded,
// since that is what fills acclen.
u64 checked(qvimage *v, u32 count, int x, int y) { return std::min<u64>(count, st(v)->acclen(v, x, y)); }

// Y is fixed along a row, so the whole run is either stored, and passes to the parent in one call,
// or mirrored.
template <bool Write>
uint32_t xscan(qvimage *v, uint32_t opt, void *buf, uint32_t count, int x, int y)
{
    qvimage *p = parent(v);
    if (viewkit::is_self(v, p)) return 0;
    opt &= ~u32{0x800};
    const u64 n = checked(v, count, x, y);
    const i64 W = full_w(v), H = full_h(v), Hc = stored_h(p);
    const i64 X = x + i64{v->window.nw.x}, Y = y + i64{v->window.nw.y};
    float *b = static_cast<float *>(buf);
    if (n == 0) return 0;
    if (Y < Hc) {
        if (Write) p->iorite(p, opt, b, static_cast<u32>(n), static_cast<int>(X), static_cast<int>(Y));
        else p->ioread(p, opt, b, static_cast<u32>(n), static_cast<int>(X), static_cast<int>(Y));
        return static_cast<u32>(n);
    }
    if (!Write) {
        for (u64 i = 0; i < n; ++i) {
            // The outer % W keeps column 0 on itself. With W = 8, H = 6 and Hc = 4, pixel (6, 4)
            // comes from (2, 2) and (0, 5) from (0, 1). Row 0 is stored, so H - Y needs no wrap.
            const i64 mx = (W - (X + static_cast<i64>(i)) % W) % W, my = H - Y;
            // Source columns fall as X rises and wrap at column 0, hence one parent read per
            // pixel.
            p->ioread(p, opt, b + 2 * i, 1, static_cast<int>(mx), static_cast<int>(my));
            conj_pixel(b + 2 * i);
        }
    }
    return static_cast<u32>(n);
}

template <bool Write>
uint32_t yscan(qvimage *v, uint32_t opt, void *buf, uint32_t count, int x, int y)
{
    qvimage *p = parent(v);
    if (viewkit::is_self(v, p)) return 0;
    opt &= ~u32{0x800};
    const u64 n = checked(v, count, x, y);
    const i64 W = full_w(v), H = full_h(v), Hc = stored_h(p);
    const i64 X = x + i64{v->window.nw.x}, Y = y + i64{v->window.nw.y};
    float *b = static_cast<float *>(buf);
    u64 done = 0;
    if (Y < Hc) {
        // A column can cross from stored to mirrored rows, so the run is split at Hc. With H = 6,
        // Hc = 4, Y = 2 and n = 4, two pixels go direct and two are mirrored.
        const u64 direct = std::min<u64>(n, static_cast<u64>(Hc - Y));
        if (Write) p->iorite(p, opt, b, static_cast<u32>(direct), static_cast<int>(X), static_cast<int>(Y));
        else p->ioread(p, opt, b, static_cast<u32>(direct), static_cast<int>(X), static_cast<int>(Y));
        done = direct;
    }
    const u64 m = n - done;
    if (m > 0 && !Write) {
        // Rows Y' .. Y' + m - 1 mirror parent rows H - Y' down to H - Y' - (m - 1).
        const i64 y0 = Y + static_cast<i64>(done);
        // The read starts at the lowest mirrored row so that one ascending parent read covers the
        // run: in the same example y0 = 4 and m = 2 give top = 1, fetching rows 1 and 2.
        const i64 mx = (W - X % W) % W, top = H - y0 - static_cast<i64>(m - 1);
        float *run = b + 2 * done;
        p->ioread(p, opt, run, static_cast<u32>(m), static_cast<int>(mx), static_cast<int>(top));
        // Rows 4 and 5 need parent rows 2 and 1, so the run is turned round. Swapping 8-byte units
        // keeps each pixel's two floats in order.
        std::reverse(reinterpret_cast<u64 *>(run), reinterpret_cast<u64 *>(run) + m);
        for (u64 i = 0; i < m; ++i) conj_pixel(run + 2 * i);
    }
    return static_cast<u32>(n);
}

uint32_t iolen(qvimage *v, uint32_t count, int x, int y) { return static_cast<u32>(checked(v, count, x, y)); }

// The accessors are made inert first and replaced only after the checks and the parent's own ioset
// have passed, so a refused call leaves no scan function of an earlier mode in place. Success
// returns 1.
int ioset(qvimage *v, uint32_t mode, uint32_t dtype, uint32_t mask)
{
    st(v)->mode = mode;
    v->ioread = qvimnopio;
    v->iorite = qvimnopio;
    v->iolen = qvimnopiolen;
    qvimage *p = parent(v);
    if (viewkit::is_self(v, p)) return QV_ESTATE;
    if (!viewkit::supported(v, dtype)) return QV_ETYPE;
    // Both components are required because the scans step by whole two-float pixels and negate the
    // second float.
    if (mask != 3) return QV_EPIXIES;
    // The parent is read at its own coordinates: its window is its whole image.
    if (int r = p->ioset(p, mode, dtype, 3); r < 0) return r;
    switch (mode & 6) {
    case 0: v->ioread = xscan<false>; v->iorite = xscan<true>; break;
    case 2: v->ioread = yscan<false>; v->iorite = yscan<true>; break;
    default: return QV_EARG;
    }
    st(v)->acclen = qvimacclenfunc(v, mode);
    v->iolen = iolen;
    return 1;
}

uint32_t aeiou(qvimage *v, uint32_t code, int a3, int a4, void *ptr)
{
    qvimage *p = parent(v);
    if (viewkit::is_self(v, p)) return 0;
    switch (code) {
    case 'b':
    case 'i':
    case 'm': return viewkit::access_word(p->aeiou(p, code, a3, a4, ptr), 0x10000);
    case 'B':
    case 'I': return p->aeiou(p, code, a3, a4, ptr);
    case 'e': return a3 == 0 ? 0 : p->aeiou(p, code, a3, a4, ptr);
    default: return 0;
    }
}

void install_initial(qvimage *v)
{
    viewkit::nop_io(v);
    viewkit::nop_bxt(v);
    viewkit::nop_map(v);
    v->bxts = qvimnopbxts;
    v->ioset = ioset;
}

// When qvimxwind returns nonzero, the scan functions are dropped, because acclen was chosen before
// this call; the caller must run ioset again before pixel access.
qvxywind *xwind(qvimage *v, qvxywind *w, int letter)
{
    qvxywind *pw = w;
    if (!qvimxwind(v, &pw, letter)) return pw;
    install_initial(v);
    return &v->window;
}

}  // namespace
}  // namespace qv::spectrum

QV_EXPORT int qvip8_fftcimage(qvimage *view, qvimage *parent, const qvxy *dims)
{
    using namespace qv;
    if (!view) return QV_EARG;
    qvimage *p = viewkit::resolve<qvimage>(view, parent);
    // dims is the full size, while the parent holds only the stored rows: dims 8 x 6 needs a
    // parent of 8 x 4.
    if (!p || !dims || (p->data.pixtype & 0xFF) != QVIM_FLOAT || p->data.pixies != 2 ||
        p->extent.se.x - p->extent.nw.x != dims->x || p->extent.se.y - p->extent.nw.y != pfmath_fftrealsize(dims->y) ||
        p->facts.pixsize != spectrum::kPixel || dims->x < 1 || dims->y < 1) {
        qvimage_defnull(view);
        return QV_EARG;
    }
    // Copied before the memset, so the values survive even if p lies in the view's own storage.
    const qvimdata d = p->data;
    const qvimhints h = p->hints;
    std::memset(view, 0, sizeof *view);
    view->extent.se.x = dims->x;
    view->extent.se.y = dims->y;
    view->window = view->extent;
    viewkit::store_parent(view, parent);
    view->data = d;
    view->data.colorhint = QVIM_HINT_COMPLEX;
    view->hints = h;
    qviminitfacts(&view->facts, &view->data);
    set_tag(view->tag, "QVIPFFTD");
    view->aeiou = spectrum::aeiou;
    view->xwind = spectrum::xwind;
    // The window is saved, nulled and set again through xwind, which also installs the initial
    // accessors; xwind must already be assigned here.
    qvxywind w = view->window;
    qvimnullwind(view);
    view->xwind(view, &w, 's');
    return QV_OK;
}
