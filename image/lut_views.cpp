// The look-up-table views. The palette view presents a one-line image of 2^n
// entries (a palette stored as an image) as a one-line image of 2^k entries,
// stretching or shrinking it by powers of two. The per-pixie table view passes
// every pixie of an unsigned-integer image through its own table on reading
// and another on writing, and can show a one-pixie image as two to four
// pixies, each the output of its read table (pseudo-colour).
#include <cstring>

#include "qv_colour_views.h"
#include "qv_bits.h"
#include "qv_intmath.h"
#include "qv_point_kernels.h"
#include "image/view_kit.hpp"
#include "image/view_kit_slots.hpp"

namespace qv::lutview {
namespace {

using namespace qv::viewkit;

// ==== Palette view ====================================================================

#pragma pack(push, 4)  // image records sit at any multiple of 4
struct pal_state {
    i32 n;          // log2 of the parent's width
    i32 k;          // log2 of the view's length
    i32 subsample;  // nonzero: a shorter view samples every 2^(n-k)th entry
    i32 selected;   // pixies selected by the last ioset
    void *acc;      // access length of the scan mode
    i32 scan;
    qvimbxt bx;
};
#pragma pack(pop)
static_assert(sizeof(pal_state) <= state_room, "palette view state overlaps the parent reference");

pal_state *pal(qvimage *v) { return state_of<pal_state>(v); }

template <bool Write>
u32 pal_io(qvimage *v, u32 opt, void *vbuf, u32 count, int x, int y)
{
    pal_state *s = pal(v);
    qvimage *par = parent_of(v);
    auto *buf = static_cast<unsigned char *>(vbuf);
    pt p{{x, y, 0}};
    u64 a = acc(v, s->acc, p);
    u64 remaining = a < count ? a : count;
    const u64 step = u64(s->selected) * static_cast<u64>(v->facts.elemsize);
    opt &= ~u32{0x800};
    u32 total = 0;
    for (; remaining > 0; --remaining) {
        i64 X = i64{v->window.nw.x} + p.c[0];
        i64 px = X;
        if (s->k > s->n) px = X >> (s->k - s->n);
        else if (s->k < s->n && s->subsample) px = X << (s->n - s->k);
        const int py = v->window.nw.y + p.c[1];
        u32 moved = Write ? par->iorite(par, opt, buf, 1, static_cast<int>(px), py)
                          : par->ioread(par, opt, buf, 1, static_cast<int>(px), py);
        if (moved == 0) break;
        ++total;
        buf += step;
        advance(v, s->scan, p, 1);
    }
    return total;
}
u32 pal_read(qvimage *v, u32 o, void *b, u32 c, int x, int y) { return pal_io<false>(v, o, b, c, x, y); }
u32 pal_write(qvimage *v, u32 o, void *b, u32 c, int x, int y) { return pal_io<true>(v, o, b, c, x, y); }
u32 pal_len(qvimage *v, u32 count, int x, int y)
{
    u64 a = acc(v, pal(v)->acc, pt{{x, y, 0}});
    return static_cast<u32>(a < count ? a : count);
}

int pal_ioset(qvimage *v, u32 mode, u32 dtype, u32 mask)
{
    nop_lines(v);
    qvimage *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    pal_state *s = pal(v);
    s->acc = acclenfunc(v, mode);
    if ((dtype & 0xFF) != static_cast<u32>(v->data.pixtype)) return QV_ETYPE;
    if (mask > all_pixies(v->data.pixies)) return QV_EPIXIES;
    s->selected = pfbit_count(mask);
    int r = par->ioset(par, mode, dtype, mask);
    if (r < 0) return r;
    int scan = scan_of<2>(mode);
    if (scan < 0) return QV_ENOTOFFERED;
    s->scan = scan;
    v->ioread = pal_read;
    v->iorite = pal_write;
    v->iolen = pal_len;
    return 1;
}

qvimbxt *pal_bx(qvimage *v) { return &pal(v)->bx; }
using pal_bxt = generic_bxt<2, pal_bx>;

u32 pal_aeiou(qvimage *v, u32 code, int a3, int a4, void *ptr)
{
    return view_aeiou(v, code, a3, a4, ptr, 0x10000u, 2);
}

void pal_initial(qvimage *v)
{
    nop_io(v);
    nop_map(v);
    v->ioset = pal_ioset;
    pal_bxt::install(v);
    v->bxts = pal_bxt::bxts_kept;
}
qvxywind *pal_xwind(qvimage *v, qvxywind *w, int letter) { return view_xwind(v, w, letter, false, pal_initial); }

int build_palette(qvimage *v, qvimage *parent_arg, int length, int subsample)
{
    if (!v) return QV_EARG;
    if (!parent_arg) {
        make_null(v);
        return QV_EARG;
    }
    qvimage *par = resolve_arg(v, parent_arg);
    const qvimdata pdata = par->data;
    const qvimhints phints = par->hints;
    const i64 height = i64{par->extent.se.y} - par->extent.nw.y;
    const i64 width = i64{par->extent.se.x} - par->extent.nw.x;
    int n = (height == 1 && width > 0 && width <= 0x7FFFFFFF) ? pfmath_ilog2e(static_cast<u32>(width)) : -1;
    int k = length > 0 ? pfmath_ilog2e(static_cast<u32>(length)) : -1;
    if (n < 0 || k < 0) {
        make_null(v);
        return QV_EARG;
    }
    std::memset(v, 0, sizeof *v);
    store_parent(v, parent_arg);
    pal_state *s = pal(v);
    s->n = n;
    s->k = k;
    s->subsample = subsample;
    v->extent.se.x = length;
    v->extent.se.y = 1;
    v->window = v->extent;
    v->data = pdata;
    v->hints = phints;
    qviminitfacts(&v->facts, &v->data);
    set_tag(v->tag, "QVIMLUT");
    v->aeiou = pal_aeiou;
    v->xwind = pal_xwind;
    pal_initial(v);
    v->xwind(v, nullptr, 's');
    return 0;
}

// ==== Per-pixie table view ============================================================

#pragma pack(push, 4)  // image records sit at any multiple of 4
struct tab_state {
    i32 xfer;       // selected pixies, then bytes per transferred pixel
    i32 first;      // the first selected pixie
    i32 chunk;      // pixels per scratch piece
    i32 scan;
    void *acc;      // access length of the scan mode
    void *acc_line; // the same without wrapping
    packed_ptr<const void> rt[4], wt[4];  // read and write tables
    u8 share;
    u8 tables;      // pixies with tables
    u8 full;        // the value is the table index (full-range tables)
    u8 es;          // element size of the parent
    u8 expand;      // the view shows more pixies than the parent has
    qvimbxt bx;
};
#pragma pack(pop)
static_assert(sizeof(tab_state) <= state_room, "table view state overlaps the parent reference");

tab_state *tab(qvimage *v) { return state_of<tab_state>(v); }

// v <- table[v] (full range) or table[v AND (2^bits - 1)], in place with a stride.
void xlat_in_place(const tab_state *s, void *line, i64 stride, u64 n, int bits, const void *t)
{
    switch (s->es) {
    case 1:
        (s->full ? npfpix1_xlat_n : npfpix1_xlats_n)(static_cast<u8 *>(line), stride, n, bits, 0,
                                                      static_cast<const u8 *>(t));
        break;
    case 2:
        (s->full ? npfpix2_xlat_n : npfpix2_xlats_n)(static_cast<u16 *>(line), stride, n, bits, 0,
                                                      static_cast<const u16 *>(t));
        break;
    default:
        (s->full ? npfpix4_xlat_n : npfpix4_xlats_n)(static_cast<u32 *>(line), stride, n, bits, 0,
                                                      static_cast<const u32 *>(t));
        break;
    }
}
void xlat_two(const tab_state *s, const void *src, void *dst, i64 ss, i64 ds, u64 n, int bits, const void *t)
{
    switch (s->es) {
    case 1:
        (s->full ? npfpix1_2xlat_n : npfpix1_2xlats_n)(static_cast<const u8 *>(src), static_cast<u8 *>(dst), ss, ds,
                                                        n, bits, static_cast<const u8 *>(t));
        break;
    case 2:
        (s->full ? npfpix2_2xlat_n : npfpix2_2xlats_n)(static_cast<const u16 *>(src), static_cast<u16 *>(dst), ss,
                                                        ds, n, bits, static_cast<const u16 *>(t));
        break;
    default:
        (s->full ? npfpix4_2xlat_n : npfpix4_2xlats_n)(static_cast<const u32 *>(src), static_cast<u32 *>(dst), ss,
                                                        ds, n, bits, static_cast<const u32 *>(t));
        break;
    }
}

int bits_of(const qvimage *v) { return static_cast<int>(used_bits(v)); }

// Every piece is held to the window line (acc_line).
walk walk_of(qvimage *v)
{
    const tab_state *s = tab(v);
    return walk{s->acc, s->acc_line, s->scan, s->share != 0, true};
}

// Translates the selected pixies of n pixels at px in place through their
// tables; one pixie selected: element `first` only.
void xlat_selected(qvimage *v, const tab_state *s, unsigned char *px, u64 n, const packed_ptr<const void> *tables)
{
    const i64 bpp = s->xfer;
    if (s->xfer == s->es) {
        if (s->first < s->tables) xlat_in_place(s, px, bpp, n, bits_of(v), tables[s->first].get());
    } else {
        for (int i = 0; i < s->tables; ++i) xlat_in_place(s, px + i * s->es, bpp, n, bits_of(v), tables[i].get());
    }
}

// Reads straight into the caller's buffer, then translates the pixels in place.
u32 tab_read(qvimage *v, u32 opt, void *vbuf, u32 count, const pt &p)
{
    tab_state *s = tab(v);
    line_run r(v, walk_of(v), vbuf, count, p);
    opt &= ~u32{0x800};
    return r.chunks(~u64{0}, [&](u64 k, const pt &pp) {
        u32 got = pread(r.par, opt, r.buf, static_cast<u32>(k), pp);
        if (got == 0) return got;
        xlat_selected(v, s, r.buf, got, s->rt);
        r.buf += u64{got} * s->xfer;
        return got;
    });
}

// One parent pixie expanded into the view's pixies through the read tables;
// pixies without a table are produced as 0.
u32 tab_read_expand(qvimage *v, u32 opt, void *vbuf, u32 count, const pt &p)
{
    tab_state *s = tab(v);
    line_run r(v, walk_of(v), vbuf, count, p);
    const i64 bpp = s->xfer, es = s->es;
    const int pixies = v->data.pixies;
    alignas(16) unsigned char scratch[chunk_bytes];
    return r.reads(u64(s->chunk), opt & ~u32{0x800}, scratch, [&](u32 got) {
        unsigned char *buf = r.buf;
        for (int i = 0; i < s->tables; ++i)
            xlat_two(s, scratch, buf + i * es, es, bpp, got, bits_of(v), s->rt[i].get());
        for (int i = s->tables; i < pixies; ++i) {
            for (u32 j = 0; j < got; ++j) std::memset(buf + j * bpp + i * es, 0, static_cast<size_t>(es));
        }
        r.buf += u64{got} * bpp;
    });
}

// Copies the caller's pixels into scratch, translates them through the write
// tables and writes the piece; the caller's buffer is never changed.
u32 tab_write(qvimage *v, u32 opt, void *vbuf, u32 count, const pt &p)
{
    tab_state *s = tab(v);
    line_run r(v, walk_of(v), vbuf, count, p);
    alignas(16) unsigned char scratch[chunk_bytes];
    return r.writes(u64(s->chunk), opt & ~u32{0x800}, scratch, u64(s->xfer), [&](u64 k) {
        std::memcpy(scratch, r.buf, static_cast<size_t>(k * s->xfer));
        xlat_selected(v, s, scratch, k, s->wt);
    });
}

u32 tab_len(qvimage *v, u32 count, int x, int y)
{
    qvimage *par = parent_of(v);
    if (par == v) return 0;
    return plen(par, count, to_parent(v, tab(v)->share != 0, pt{{x, y, 0}}));
}

int tab_ioset(qvimage *v, u32 mode, u32 dtype, u32 mask)
{
    nop_lines(v);
    qvimage *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    tab_state *s = tab(v);
    if (!supported(v, dtype)) return QV_ETYPE;
    int first = 0;
    int n = qvimcolormap(v->data.pixies, mask, &first);
    if (n != 1 && n != v->data.pixies) return QV_EPIXIES;
    s->first = first;
    s->acc = acclenfunc(v, mode);
    s->acc_line = acclenfunc(v, mode & ~u32{0x40});
    s->chunk = chunk_pixels(v->facts.pixsize, par->facts.pixsize);
    int scan = scan_of<2>(mode);
    if (scan < 0) return QV_ENOTOFFERED;
    s->scan = scan;
    s->xfer = n * s->es;
    int r = par->ioset(par, mode, (dtype & ~u32{0xF00}) | 0x200, s->expand ? 1u : mask);
    // A parent that refuses leaves the view's I/O doing nothing.
    if (r < 0) return r;
    if (s->expand) v->ioread = n == 1 ? entry<2>::io<tab_read> : entry<2>::io<tab_read_expand>;
    else v->ioread = entry<2>::io<tab_read>;
    v->iorite = s->expand ? qvimnopio : entry<2>::io<tab_write>;
    v->iolen = tab_len;
    return r;
}

qvimbxt *tab_bx(qvimage *v) { return &tab(v)->bx; }
using tab_bxt = generic_bxt<2, tab_bx>;

u32 tab_aeiou(qvimage *v, u32 code, int a3, int a4, void *ptr)
{
    qvimage *par = parent_of(v);
    if (par == v) return 0;
    // The private area of this view is its own: saving and restoring it is
    // left to the caller's copy, never to the parent.
    if (code == QVIM_Q_SAVE || code == QVIM_Q_RESTORE) return 0;
    return passed_query(par->aeiou(par, code, a3, a4, ptr), code, 0x40000u, 2);
}

void tab_initial(qvimage *v)
{
    nop_io(v);
    nop_map(v);
    v->ioset = tab_ioset;
    tab_bxt::install(v);
}
qvxywind *tab_xwind(qvimage *v, qvxywind *w, int letter)
{
    return view_xwind(v, w, letter, tab(v)->share != 0, tab_initial);
}

int build_tables(qvimage *v, qvimage *parent_arg, int mode, void *const r[4], void *const w[4], int pixies, int hint,
                 u32 flags)
{
    if (!v) return QV_EARG;
    qvimage *par = parent_arg ? resolve_arg(v, parent_arg) : nullptr;
    if (!par || par->data.pixies > 4 || par->data.pixies < 1 || !r || !w || pixies < 0 || pixies > 4 ||
        (pixies != 0 && ((hint & 0xF) > 4 || par->data.pixies > 1))) {
        make_null(v);
        return QV_EARG;
    }
    const qvimdata pdata = par->data;
    const qvimhints phints = par->hints;
    qvimage geometry;
    std::memcpy(&geometry, par, offsetof(qvimage, tag));
    const int type = pdata.pixtype;
    if (type != 1 && type != 2 && type != 4) {
        make_null(v);
        return QV_ETYPE;
    }
    // The tables hold 2^bits entries, bits the parent's bits in use (0 in
    // use: the element's width, like every other reader of the field).
    const int vp = pixies ? pixies : pdata.pixies;
    const int tables = (flags & 0x1) ? (vp < 3 ? vp : 3) : vp;
    for (int i = 0; i < tables; ++i) {
        if (!r[i] || !w[i]) {
            make_null(v);
            return QV_EARG;
        }
    }
    tab_state *s = tab(v);
    s->share = start_view(v, parent_arg, &geometry, mode);
    s->es = static_cast<u8>(type);
    s->full = ((flags & 0x2) || used_bits(pdata) == 8u * static_cast<u32>(type)) ? 1 : 0;
    s->tables = static_cast<u8>(tables);
    for (int i = 0; i < tables; ++i) {
        s->rt[i].set(r[i]);
        s->wt[i].set(w[i]);
    }
    v->data = pdata;
    if (pixies) {
        v->data.pixies = pixies;
        v->data.colorhint = hint;
    }
    s->expand = v->data.pixies != pdata.pixies ? 1 : 0;
    v->data.readmask = 0;
    v->data.byteorder = 0;
    if (v->data.place.justify == QVIM_JUST_HIGH) v->data.place.justify = QVIM_JUST_LOW;
    v->hints = phints;
    qviminitfacts(&v->facts, &v->data);
    set_tag(v->tag, "QVIMLUT2");
    v->aeiou = tab_aeiou;
    v->xwind = tab_xwind;
    tab_initial(v);
    if (par == v) return 0;
    qvxywind cur = v->window;
    v->xwind(v, &cur, 's');
    return 0;
}

}  // namespace
}  // namespace qv::lutview

QV_EXPORT int qvimage_lutconvert(qvimage *view, qvimage *parent, int length, int subsample)
{
    return qv::lutview::build_palette(view, parent, length, subsample);
}

QV_EXPORT int qvimage_lut2(qvimage *view, qvimage *parent, int mode, void *rluts[4], void *wluts[4], int pixies,
                           int hint, int, uint32_t flags)
{
    return qv::lutview::build_tables(view, parent, mode, rluts, wluts, pixies, hint, flags);
}

QV_EXPORT int qvimage_lut2a(qvimage *view, qvimage *parent, int mode, void *r0, void *r1, void *r2, void *r3, void *w0,
                            void *w1, void *w2, void *w3, int pixies, int hint, int, uint32_t flags)
{
    void *r[4] = {r0, r1, r2, r3};
    void *w[4] = {w0, w1, w2, w3};
    return qv::lutview::build_tables(view, parent, mode, r, w, pixies, hint, flags);
}
