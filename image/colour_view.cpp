// The colour-space converter view, in two and three dimensions (one template
// over the dimension): a parent image seen in another colour layout (grey,
// BGR or RGB with or without a pad component, YCrCb, brightness-saturation-
// hue, CMY, CMYK) of the same element type. Whole pixels are read from the
// parent into a stack chunk and converted by a colour kernel; writing converts
// back, and writing one component reads, converts, changes and rewrites whole
// pixels. Pad components the view produces are 0.
#include <cstring>

#include "qv_colour_views.h"
#include "qv_bits.h"
#include "image/view_kit.hpp"
#include "image/view_kit_slots.hpp"
#include "primitives/colour_tables.hpp"

namespace qv::clrview {
namespace {

using namespace qv::viewkit;
using colour::kernel_set;

// Private state (the parent reference sits apart at byte 248).
#pragma pack(push, 4)  // image records sit at any multiple of 4
struct state {
    pfclxfunc rk, wk;          // parent to view, view to parent
    pfbixfunc rcopy, wcopy;    // element copies of the pixel type
    const void *rarg, *warg;   // coefficient tables, or null
    i32 rval, wval;            // largest component value of the view's bits
    i32 chunk;                 // pixels per chunk
    i32 pixie;                 // selected pixie count, or the single pixie's index
    i32 scan;                  // coordinate advance: 0 x, 1 y, 2 z
    void *acc_a, *acc_b;       // access lengths with and without wrapping
    qvimbxt bx;                // generic block-transfer context
    u8 rbits, wbits;           // the kernel's argument is the view's bits in use
    u8 rsize, wsize;           // the conversion changes the component count
    u8 share;
    u8 viewpad;                // the view has a pad component no kernel writes
    u8 parentpad;              // the parent has a pad component
};
#pragma pack(pop)
static_assert(sizeof(state) <= state_room, "colour view state overlaps the parent reference");

template <typename Img>
state *st_of(Img *v) { return state_of<state>(v); }

// ---- Hint pairs -------------------------------------------------------------------------

enum family { f_none, f_grey, f_bgr, f_rgb, f_ycc, f_bsh, f_cmy, f_cmyk };

family family_of(int hint)
{
    switch (hint) {
    case 1: return f_grey;
    case 3:
    case 4: return f_bgr;
    case 36:
    case 67: return f_rgb;
    case 19: return f_ycc;
    case 35: return f_bsh;
    case 99: return f_cmy;
    case 68: return f_cmyk;
    default: return f_none;
    }
}
bool padded(int hint) { return hint == 4 || hint == 36; }

struct pair_choice {
    pfclxfunc rk, wk;
    const void *rarg, *warg;
    bool bitsarg;  // both kernels take the view's bits in use
    bool rsize, wsize;
};

// Kernels converting from colour family `from` (BGR or RGB) into `to` and back.
bool choose_colour(family colour, family other, bool rgb_first, const kernel_set &k, int type, bool full8,
                   pair_choice &c)
{
    // Kernels named "RGB/BGR to X" and "X to RGB/BGR"; the caller swaps the
    // directions when the view is the colour side.
    bool bgr = colour == f_bgr;
    pfclxfunc to = nullptr, from = nullptr;
    const void *targ = nullptr, *farg = nullptr;
    bool bits = false;
    switch (other) {
    case f_grey:
        to = k.grey_from_colour;
        from = k.colour_from_grey;
        targ = bgr ? k.to_grey_bgr : k.to_grey_rgb;
        farg = bgr ? k.from_grey_bgr : k.from_grey_rgb;
        break;
    case f_ycc:
        if (type != 1 && type != 2) return false;
        if (type == 1 && full8) {
            to = bgr ? k.BGRtoYCrCb8 : k.RGBtoYCrCb8;
            from = bgr ? k.YCrCb8toBGR : k.YCrCb8toRGB;
        } else {
            to = bgr ? k.BGRtoYCrCb : k.RGBtoYCrCb;
            from = bgr ? k.YCrCbtoBGR : k.YCrCbtoRGB;
        }
        targ = k.to_ycc;
        farg = k.from_ycc;
        break;
    case f_bsh:
        to = bgr ? k.BGRtoBSH : k.RGBtoBSH;
        from = bgr ? k.BSHtoBGR : k.BSHtoRGB;
        bits = true;
        break;
    case f_cmy:
        to = bgr ? k.BGRtoCMY : k.RGBtoCMY;
        from = bgr ? k.CMYtoBGR : k.CMYtoRGB;
        bits = true;
        break;
    case f_cmyk:
        to = bgr ? k.BGRtoCMYK : k.RGBtoCMYK;
        from = bgr ? k.CMYKtoBGR : k.CMYKtoRGB;
        bits = true;
        break;
    default: return false;
    }
    if (!to || !from) return false;
    if (rgb_first) {  // parent is the colour side: read converts to the other layout
        c.rk = to;
        c.wk = from;
        c.rarg = targ;
        c.warg = farg;
    } else {
        c.rk = from;
        c.wk = to;
        c.rarg = farg;
        c.warg = targ;
    }
    c.bitsarg = bits && type != 16 && type != 32;
    return true;
}

// The kernels for a view of hint `view` over a parent of hint `parent`.
bool choose_pair(int view, int parent, int type, bool full8, pair_choice &c)
{
    const kernel_set *k = colour::kernels_for_pixel_type(type);
    if (!k || view == parent) return false;
    c = pair_choice{};
    family fv = family_of(view), fp = family_of(parent);
    if (fv == f_none || fp == f_none) return false;
    const bool vcol = fv == f_bgr || fv == f_rgb, pcol = fp == f_bgr || fp == f_rgb;
    if (vcol && pcol) {
        // BGR pad with RGB pad is not served, in either direction.
        if ((view == 4 && parent == 36) || (view == 36 && parent == 4)) return false;
        c.rk = c.wk = (fv == fp) ? k->RGBxtoRGBx : k->RGBxtoBGRx;
        return true;
    }
    bool ok;
    if (pcol) {
        if (fv == f_grey) c.wsize = true;
        if (fv == f_cmyk) c.rsize = c.wsize = true;
        ok = choose_colour(fp, fv, true, *k, type, full8, c);
    } else if (vcol) {
        // A padded view is served from grey, YCrCb, CMY and CMYK, not from BSH.
        if (fp == f_bsh && padded(view)) return false;
        if (fp == f_grey) c.rsize = true;
        if (fp == f_cmyk) c.rsize = c.wsize = true;
        ok = choose_colour(fv, fp, false, *k, type, full8, c);
    } else {
        return false;
    }
    return ok;
}

// ---- Transfers ----------------------------------------------------------------------------

template <typename Img>
const void *read_arg(Img *v, const state *s) { return s->rbits ? static_cast<const void *>(&v->data.use.bitsused) : s->rarg; }
template <typename Img>
const void *write_arg(Img *v, const state *s) { return s->wbits ? static_cast<const void *>(&v->data.use.bitsused) : s->warg; }

template <typename Img>
walk walk_of(const Img *v)
{
    const state *s = st_of(const_cast<Img *>(v));
    return walk{s->acc_a, s->acc_b, s->scan, s->share != 0, s->share == 0};
}

// Component 3 of each of n pixels set to 0.
inline void clear_pads(unsigned char *buf, u64 n, i64 bpp, i64 es)
{
    for (u64 i = 0; i < n; ++i) std::memset(buf + i * bpp + 3 * es, 0, static_cast<size_t>(es));
}

// Reads convert whole pixels of the parent through the chunk; One: only the
// selected pixie of each converted pixel reaches the caller.
template <int N, bool One>
u32 read_px(img_t<N> *v, u32 opt, void *vbuf, u32 count, pt p)
{
    state *s = st_of(v);
    line_run r(v, walk_of(v), vbuf, count, p);
    unsigned char *&buf = r.buf;
    const i64 pb = r.par->facts.pixsize, vb = v->facts.pixsize, es = v->facts.elemsize;
    if (One && s->viewpad && s->pixie == 3) {
        // The pad alone: no kernel produces it, it reads as 0.
        std::memset(buf, 0, static_cast<size_t>(r.remaining * es));
        return static_cast<u32>(r.remaining);
    }
    alignas(16) unsigned char chunk[chunk_bytes];
    [[maybe_unused]] alignas(16) unsigned char conv[One ? chunk_bytes : 1];
    return r.reads(u64(s->chunk), opt & ~u32{0x800}, chunk, [&](u32 moved) {
        if constexpr (One) {
            s->rk(chunk, conv, pb, vb, moved, s->rval, read_arg(v, s));
            s->rcopy(conv + s->pixie * es, buf, vb, es, moved, 0, 0);
            buf += u64{moved} * es;
        } else {
            s->rk(chunk, buf, pb, vb, moved, s->rval, read_arg(v, s));
            if (s->viewpad) clear_pads(buf, moved, vb, es);
            buf += u64{moved} * vb;
        }
    });
}

// Writes convert the caller's pixels into the parent's form; One: the parent's
// pixels are read, the selected pixie changed in their converted form, and
// written back.
template <int N, bool One>
u32 write_px(img_t<N> *v, u32 opt, void *vbuf, u32 count, pt p)
{
    state *s = st_of(v);
    line_run r(v, walk_of(v), vbuf, count, p);
    unsigned char *&buf = r.buf;
    img_t<N> *par = r.par;
    const i64 pb = par->facts.pixsize, vb = v->facts.pixsize, es = v->facts.elemsize;
    alignas(16) unsigned char chunk[chunk_bytes];
    const u32 ropt = opt & ~u32{0x800};
    const u32 wopt = ropt | QVIM_IO_SCRATCH;
    if constexpr (!One) {
        return r.writes(u64(s->chunk), wopt, chunk, u64(vb), [&](u64 k) {
            // The parent's pad component is written as 0.
            if (s->parentpad) std::memset(chunk, 0, static_cast<size_t>(k * pb));
            s->wk(buf, chunk, vb, pb, k, s->wval, write_arg(v, s));
        });
    } else {
        // The pad alone has no place in the parent: nothing changes there.
        if (s->viewpad && s->pixie == 3) return static_cast<u32>(r.remaining);
        alignas(16) unsigned char conv[chunk_bytes];
        return r.chunks(u64(s->chunk), [&](u64 k, const pt &pp) {
            u32 got = pread(par, ropt, chunk, static_cast<u32>(k), pp);
            if (got == 0) return got;
            s->rk(chunk, conv, pb, vb, got, s->rval, read_arg(v, s));
            s->wcopy(buf, conv + s->pixie * es, es, vb, got, 0, 0);
            s->wk(conv, chunk, vb, pb, got, s->wval, write_arg(v, s));
            u32 moved = pwrite(par, wopt, chunk, got, pp);
            buf += u64{moved} * es;
            return moved;
        });
    }
}

template <int N>
u32 iolen(img_t<N> *v, u32 count, const pt &p)
{
    img_t<N> *par = parent_of(v);
    const walk w = walk_of(v);
    u32 n = static_cast<u32>(run_length(v, w, p, count));
    return plen(par, n, to_parent(v, w.share, p));
}

template <int N>
int ioset(img_t<N> *v, u32 mode, u32 dtype, u32 pixiemask)
{
    nop_io(v);
    img_t<N> *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    state *s = st_of(v);
    if (!supported(v, dtype)) return QV_ETYPE;
    s->acc_a = acclenfunc(v, mode);
    s->acc_b = s->share ? s->acc_a : acclenfunc(v, mode & ~u32{0x40});
    int scan = scan_of<N>(mode);
    if (scan < 0) return QV_EARG;
    s->scan = scan;
    int r = par->ioset(par, mode, (dtype & ~u32{0xD00}) | 0x200, all_pixies(par->data.pixies));
    if (r < 0) return r;
    int n = pfbit_count(pixiemask);
    bool all = n == v->data.pixies;
    if (!all) {
        int i = n == 1 ? __builtin_ctz(pixiemask) : -1;
        if (i < 0 || i >= v->data.pixies) return QV_EPIXIES;
        s->pixie = i;
    } else {
        s->pixie = n;
    }
    v->ioread = all ? entry<N>::template io<read_px<N, false>> : entry<N>::template io<read_px<N, true>>;
    v->iorite = all ? entry<N>::template io<write_px<N, false>> : entry<N>::template io<write_px<N, true>>;
    v->iolen = entry<N>::template len<iolen<N>>;
    return 1;
}

// ---- Block transfer through the generic block transfer --------------------------------------

template <typename Img>
qvimbxt *bx_of(Img *v) { return &st_of(v)->bx; }
template <int N>
using gbxt = generic_bxt<N, bx_of<img_t<N>>>;

// ---- Queries and window ------------------------------------------------------------------------

template <int N>
u32 aeiou(img_t<N> *v, u32 code, int a3, int a4, void *ptr)
{
    return view_aeiou(v, code, a3, a4, ptr, 0x40000u, 2);
}

template <int N>
void initial_slots(img_t<N> *v)
{
    nop_io(v);
    nop_map(v);
    v->ioset = ioset<N>;
    gbxt<N>::install(v);
}

template <int N>
wind_t<N> *xwind(img_t<N> *v, wind_t<N> *w, int letter)
{
    return view_xwind(v, w, letter, st_of(v)->share != 0, [](img_t<N> *r) { initial_slots<N>(r); });
}

// ---- Construction --------------------------------------------------------------------------------

// 2^b - 1 for b bits in use, all 32 bits for 0 or 32 and beyond.
i32 value_of_bits(u32 b) { return static_cast<i32>(b == 0 ? 0xFFFFFFFFu : low_bits(b)); }

template <int N>
int build(img_t<N> *v, img_t<N> *parent_arg, int hint, int mode)
{
    if (!v) return QV_EARG;
    if (!parent_arg) {
        make_null(v);
        return QV_EARG;
    }
    img_t<N> *par = resolve_arg(v, parent_arg);
    // Copies of what is needed from the parent: the parent may be the view's own record.
    const qvimdata pdata = par->data;
    img_t<N> geometry;
    std::memcpy(&geometry, par, offsetof(qvimage, tag));
    const qvimhints phints = par->hints;
    const int type = static_cast<int>(pdata.pixtype);
    if (!colour::kernels_for_pixel_type(type) || !copy_kernel(static_cast<u32>(type))) {
        make_null(v);
        return QV_ETYPE;
    }
    const bool isint = type == 1 || type == 2 || type == 4;
    pair_choice c{};
    if (pdata.pixies != (pdata.colorhint & 0xF) || (hint & 0xF) == 0 ||
        !choose_pair(hint, pdata.colorhint, type, isint && used_bits(pdata) == 8, c)) {
        make_null(v);
        return QV_EPIXIES;
    }
    state *s = st_of(v);
    s->share = start_view(v, parent_arg, &geometry, mode);
    v->data = pdata;
    v->data.pixies = hint & 0xF;
    v->data.colorhint = hint;
    if (isint) {
        v->data.byteorder = 0;
        v->data.readmask = 0;
        if (v->data.place.justify == QVIM_JUST_HIGH) v->data.place.justify = QVIM_JUST_LOW;
    }
    v->hints = phints;
    qviminitfacts(&v->facts, &v->data);
    s->rk = c.rk;
    s->wk = c.wk;
    s->rarg = c.rarg;
    s->warg = c.warg;
    s->rbits = s->wbits = c.bitsarg ? 1 : 0;
    s->rsize = c.rsize ? 1 : 0;
    s->wsize = c.wsize ? 1 : 0;
    s->rcopy = s->wcopy = copy_kernel(static_cast<u32>(type));
    s->rval = s->wval = isint ? value_of_bits(used_bits(v)) : -1;
    s->viewpad = padded(hint) && !padded(pdata.colorhint);
    s->parentpad = padded(pdata.colorhint);
    const i64 pbpp = i64{pdata.pixies} * qvimdatasize(static_cast<u32>(type));
    s->chunk = chunk_pixels(v->facts.pixsize, pbpp);
    set_tag(v->tag, N == 2 ? "QVIMCLR" : "QVIMCLR3");
    v->aeiou = aeiou<N>;
    v->xwind = xwind<N>;
    initial_slots<N>(v);
    if (par == v) return 0;  // refused by ioset
    wind_t<N> cur = *window_of(v);
    v->xwind(v, &cur, 's');
    return 0;
}

}  // namespace
}  // namespace qv::clrview

QV_EXPORT int qvimage_colorconverter(qvimage *view, qvimage *parent, int hint, int mode)
{
    return qv::clrview::build<2>(view, parent, hint, mode);
}

QV_EXPORT int qvimage3_colorconverter(qvimage3 *view, qvimage3 *parent, int hint, int mode)
{
    return qv::clrview::build<3>(view, parent, hint, mode);
}
